// Interned strings, the engine's string hash and small text utilities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Zelk {

// The process-wide pool of interned texts. Pooled characters never move and
// are never freed.
class StringPool {
public:
    static constexpr uint32_t BUCKET_COUNT = 5171;

    // Characters of the pooled text equal to the first `length` bytes of
    // `text` (NUL-terminated when `length` is negative); null for null text
    // or when memory runs out.
    static const char* intern(const char* text, ptrdiff_t length);
    static void addRef(const char* pooled);
    // How many texts the pool holds.
    static size_t size();
};

// Handle of an interned text; equality, hashing and ordering use the pointer.
class FixedString {
public:
    FixedString() = default;
    FixedString(const char* text) { assign(text); }
    FixedString(const std::string& text) : m_str(StringPool::intern(text.data(), static_cast<ptrdiff_t>(text.size()))) {}
    FixedString(const char* text, ptrdiff_t length) : m_str(StringPool::intern(text, length)) {}
    FixedString(const FixedString& o) : m_str(o.m_str) { StringPool::addRef(m_str); }
    FixedString& operator=(const FixedString& o)
    {
        m_str = o.m_str;
        StringPool::addRef(m_str);
        return *this;
    }
    FixedString& operator=(const char* text)
    {
        assign(text);
        return *this;
    }

    void assign(const char* text) { m_str = StringPool::intern(text, -1); }
    size_t length() const { return m_str ? std::strlen(m_str) : 0; }
    bool isNull() const { return m_str == nullptr; }
    bool empty() const { return !m_str || !*m_str; }
    // True when both are null, or both texts are equal.
    bool equals(const char* text) const
    {
        if (!m_str || !text)
            return m_str == text;
        return std::strcmp(m_str, text) == 0;
    }
    const char* c_str() const { return m_str; }
    // The text, "" for a null handle.
    const char* text() const { return m_str ? m_str : ""; }
    std::string str() const { return m_str ? std::string(m_str) : std::string(); }

    friend bool operator==(const FixedString& a, const FixedString& b) { return a.m_str == b.m_str; }
    friend bool operator!=(const FixedString& a, const FixedString& b) { return a.m_str != b.m_str; }
    // Address order, not alphabetical.
    friend bool operator<(const FixedString& a, const FixedString& b)
    {
        return reinterpret_cast<uintptr_t>(a.m_str) < reinterpret_cast<uintptr_t>(b.m_str);
    }

private:
    const char* m_str = nullptr;
};

struct FixedStringHashCoder {
    uint32_t operator()(const FixedString& key) const
    {
        uint32_t p = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key.c_str()));
        return p * 0x9E3779B1u + 0xFFE6CC61u;
    }
};

// The engine's 32-bit string hash over `length` bytes (up to the NUL when
// negative). `type` selects one of four rows of the hash table (0..3).
uint32_t hashString(const void* bytes, uint32_t type, ptrdiff_t length);

// Decodes UTF-8 into at most capacity - 1 units and a terminating 0; returns
// the units written before the terminator. Capacity 1 writes only the
// terminator, capacity 0 nothing. No validation, no surrogate pairs.
size_t utf8ToUtf16(char16_t* out, size_t capacity, const char* bytes, ptrdiff_t byteCount);

// An 8-bit text together with its UTF-16 decoding.
class WideStringPair {
public:
    explicit WideStringPair(const char* text);
    ~WideStringPair();
    WideStringPair(const WideStringPair&) = delete;
    WideStringPair& operator=(const WideStringPair&) = delete;

    const char* narrow() const { return m_narrow; }
    const char16_t* wide() const { return m_wide; }

private:
    char* m_narrow;
    char16_t* m_wide;
};

// Removes spaces, tabs and carriage returns (not line feeds) from the chosen ends.
void trimString(std::string& text, bool left = true, bool right = true);

} // namespace Zelk

template <>
struct std::hash<Zelk::FixedString> {
    size_t operator()(const Zelk::FixedString& s) const noexcept { return Zelk::FixedStringHashCoder()(s); }
};
