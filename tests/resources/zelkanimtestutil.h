// Helpers of the animation, skeleton and model tests: records to bytes and
// back, and little encoders for writing stored bodies out by hand.
#pragma once

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace ZelkAnimTest {

// The bytes written by `fill(archive)` in saving mode.
template <class F>
std::vector<uint8_t> saveWith(F fill, bool* failed = nullptr)
{
    Zelk::MemoryDataStream out(1 << 22);
    Zelk::Archive ar(&out, Zelk::Archive::SAVING);
    fill(ar);
    if (failed)
        *failed = ar.failed();
    const uint8_t* p = out.getPtr();
    return std::vector<uint8_t>(p, p + out.tell());
}

inline std::vector<uint8_t> saveRecord(Zelk::BaseObject* object)
{
    bool failed = true;
    auto bytes = saveWith([&](Zelk::Archive& ar) { ar.writeObject(object); }, &failed);
    EXPECT_FALSE(failed);
    return bytes;
}

// Runs `read(archive)` over the bytes in loading mode; answers whether the
// archive is still sound and how many bytes were left unread.
template <class F>
bool loadWith(const std::vector<uint8_t>& bytes, F read, uint64_t* left = nullptr)
{
    std::vector<uint8_t> copy = bytes;
    Zelk::MemoryDataStream in("", copy.data(), copy.size(), nullptr);
    Zelk::Archive ar(&in, Zelk::Archive::LOADING);
    read(ar);
    if (left)
        *left = ar.remaining();
    return !ar.failed();
}

// One object record of class T (null for any other class or a failed load).
template <class T>
T* loadRecord(const std::vector<uint8_t>& bytes, bool* sound = nullptr, uint64_t* left = nullptr)
{
    T* object = nullptr;
    bool ok = loadWith(bytes, [&](Zelk::Archive& ar) { object = ar.readObjectAs<T>(); }, left);
    if (sound)
        *sound = ok;
    return object;
}

// Little-endian encoders.
class Bytes {
public:
    Bytes& u8(uint8_t v)
    {
        m_b.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return raw(&v, 2); }
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f32(float v) { return raw(&v, 4); }
    Bytes& floats(std::initializer_list<float> vs)
    {
        for (float v : vs)
            f32(v);
        return *this;
    }
    // An interned string: 16-bit length and the bytes.
    Bytes& str(const std::string& s)
    {
        u16(static_cast<uint16_t>(s.size()));
        return raw(s.data(), s.size());
    }
    // An object record header.
    Bytes& header(uint16_t version, const std::string& name)
    {
        u16(version);
        u8(static_cast<uint8_t>(name.size()));
        return raw(name.data(), name.size());
    }
    Bytes& append(const std::vector<uint8_t>& more)
    {
        m_b.insert(m_b.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& raw(const void* p, size_t n)
    {
        const auto* c = static_cast<const uint8_t*>(p);
        m_b.insert(m_b.end(), c, c + n);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return m_b; }
    operator const std::vector<uint8_t>&() const { return m_b; }

private:
    std::vector<uint8_t> m_b;
};

// The 12-byte resource-file header.
inline std::vector<uint8_t> fileHeader()
{
    return Bytes().u32(0x23456789u).u32(100).u32(1).bytes();
}

} // namespace ZelkAnimTest
