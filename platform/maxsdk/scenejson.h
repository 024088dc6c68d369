// The JSON reader under the scene loader: one pass over the text checks it
// (RFC 8259: UTF-8, no comments; a leading byte-order mark is skipped),
// reads every number, and records each value in a tape of 32-bit slots.
// Strings, keys and containers are kept as the offset of their first byte
// and decoded only when they are read; small whole numbers and short
// decimals live in their slot, other numbers beside the tape. A scene thus
// costs its text, four bytes per value, eight more per long decimal number,
// and what is built from it.
//
// Hostile text: any byte string can be given. Nesting depth is bounded only
// by memory (the scan keeps its own stack, it never recurses); a text longer
// than MAX_TEXT_BYTES is refused before it is scanned. A number whose value
// does not fit a double is refused by the scan, as a syntax error is.
//
// Objects behave as the loader's callers have always seen them: a key given
// twice means its last value (find), and keys that are listed or compared
// in order go in byte order (sortedMembers), not document order.
#pragma once

#include "platform/maxsdk/pagebuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace MaxSDK::Json {

enum class Kind : uint8_t { Null, Boolean, Number, String, Array, Object };

// A number as it reads: a whole number that fits 64 bits keeps its integer
// (Signed when it is below 0, else Unsigned); anything else is a double.
struct Number {
    enum Type : uint8_t { Unsigned, Signed, Float };
    Type type = Unsigned;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0.0;
};

struct Error {
    size_t offset = 0;   // the byte the scan stopped at
    std::string message; // "syntax error: ..." or "number overflow parsing '...'"
};

class Document;

// A handle to one value of a parsed document (two words; copy it freely).
// A default-made Value is "absent": false in a test, and nothing else may be
// asked of it.
class Value {
public:
    Value() = default;
    explicit operator bool() const { return m_doc != nullptr; }

    inline Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isBoolean() const { return kind() == Kind::Boolean; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    // Only for booleans.
    bool boolean() const;
    // Only for numbers.
    inline Number number() const;
    // The value as a double; false (and `d` untouched) for anything but a
    // number.
    inline bool toDouble(double& d) const;
    // The value of a whole number small enough to be kept in its slot
    // (within 2^27 either way); false (and `v` untouched) for anything else.
    inline bool smallInteger(int64_t& v) const;
    // Only for strings: the decoded text (UTF-8). It points into the document
    // when the string has no escapes, else into `scratch`.
    std::string_view string(std::string& scratch) const;
    std::string string() const;
    // Only for strings: whether the decoded text equals `text`, which must
    // hold no '"' and no '\\' (the keys a reader looks for never do).
    inline bool equals(std::string_view text) const;

    // Where the value lies in the document (values further on in the text
    // lie further on), and where what follows it and all it holds begins.
    size_t position() const { return m_slot; }
    size_t positionAfter() const { return next(); }

    // Arrays: the number of elements; objects: of members (a repeated key
    // counted each time). 0 for anything else.
    size_t size() const;
    // Arrays: element i (walks from the first), absent past the end.
    Value at(size_t i) const;
    // Objects: the value of the last member named `key`, or absent.
    Value find(std::string_view key) const;

    // Elements of an array, or keys and values of an object's members, in
    // document order. Anything else has none.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Value;
        Iterator(const Document* doc, uint32_t slot) : m_doc(doc), m_slot(slot) {}
        Value operator*() const { return Value(m_doc, m_slot); }
        inline Iterator& operator++();
        bool operator!=(const Iterator& other) const { return m_slot != other.m_slot; }
        bool operator==(const Iterator& other) const { return m_slot == other.m_slot; }

    private:
        const Document* m_doc;
        uint32_t m_slot;
    };
    struct Range {
        Iterator first, last;
        Iterator begin() const { return first; }
        Iterator end() const { return last; }
    };
    // The elements of an array; none for anything else.
    inline Range elements() const;

    struct Member;
    class MemberIterator {
    public:
        MemberIterator(const Document* doc, uint32_t slot) : m_doc(doc), m_slot(slot) {}
        inline Member operator*() const;
        inline MemberIterator& operator++();
        bool operator!=(const MemberIterator& other) const { return m_slot != other.m_slot; }

    private:
        const Document* m_doc;
        uint32_t m_slot;
    };
    struct MemberRange {
        MemberIterator first, last;
        MemberIterator begin() const { return first; }
        MemberIterator end() const { return last; }
    };
    inline MemberRange members() const;
    // An object's members with decoded keys in byte order of the keys, each
    // key once with its last value.
    std::vector<std::pair<std::string, Value>> sortedMembers() const;

private:
    friend class Document;
    Value(const Document* doc, uint32_t slot) : m_doc(doc), m_slot(slot) {}
    inline uint32_t next() const;
    inline uint32_t raw() const;
    bool equalsEscaped(std::string_view text) const;

    const Document* m_doc = nullptr;
    uint32_t m_slot = 0;
};

struct Value::Member {
    Value key; // a string
    Value value;
};

class Document {
public:
    // Texts are indexed by 31-bit offsets.
    static constexpr size_t MAX_TEXT_BYTES = 0x7FFFFFFFu;

    // Checks and indexes `text`, which must outlive the document and every
    // Value taken from it, and must be followed by a readable 0 byte (as a
    // std::string's text is): the scan stops on it instead of checking
    // bounds. False with `error` set when the text is not JSON (or is longer
    // than MAX_TEXT_BYTES); the document is then empty.
    bool parse(std::string_view text, Error& error);
    // The document's one top-level value; absent before a successful parse.
    Value root() const { return m_slots ? Value(this, 0) : Value(); }
    std::string_view text() const { return m_text; }
    // Slots of the tape in use: the position past the last value.
    size_t slotCount() const { return m_slots; }
    // Gives back the memory of the values from position `from` up to `to`
    // (Value::position, or slotCount()), none of which may be read again:
    // their slots and their numbers kept beside the tape. Answers the part
    // [first, second) of the text that only they cover, which the owner of
    // the text may give back as well.
    std::pair<size_t, size_t> discard(size_t from, size_t to);

    // Slot layout. Without NUMBER the slot is the offset of a string, a
    // literal, or an array or object (whose next slot is the one after its
    // last member). A number is NUMBER with either FLOAT and the index of its
    // double, or BOXED and the index of its whole number, or DECIMAL and a
    // short decimal, or a whole number in the low 28 bits, two's complement.
    // A short decimal has 1 to 8 digits after the point and all its digits
    // make a number below 2^24: it keeps its sign, its digit count after the
    // point less one, and its digits, and reads as the digits divided by the
    // power of ten, as the scan would have read it.
    static constexpr uint32_t NUMBER = 0x80000000u;
    static constexpr uint32_t FLOAT = 0x40000000u;
    static constexpr uint32_t BOXED = 0x20000000u;
    static constexpr uint32_t DECIMAL = 0x10000000u;
    static constexpr uint32_t FLOAT_INDEX = 0x3FFFFFFFu;
    static constexpr uint32_t BOXED_INDEX = 0x1FFFFFFFu;
    static constexpr uint32_t INLINE_BITS = 0x0FFFFFFFu;
    static constexpr int64_t INLINE_MIN = -(int64_t{1} << 27);
    static constexpr int64_t INLINE_MAX = (int64_t{1} << 27) - 1;
    static constexpr uint32_t DECIMAL_NEGATIVE = 0x08000000u;
    static constexpr int DECIMAL_PLACES_SHIFT = 24;
    static constexpr uint32_t DECIMAL_PLACES = 0x7u;
    static constexpr uint32_t DECIMAL_DIGITS = 0x00FFFFFFu;
    static constexpr int DECIMAL_MAX_PLACES = 8;

    // A whole number too large for its slot.
    struct Boxed {
        int64_t bits; // the value, or the bits of an unsigned one
        bool negative;
    };

private:
    friend class Value;
    std::string_view m_text;
    PageBuffer m_tapeBuffer;
    PageBuffer m_floatBuffer;
    PageBuffer m_boxedBuffer;
    const uint32_t* m_tape = nullptr;
    const double* m_floats = nullptr;
    const Boxed* m_boxed = nullptr;
    size_t m_slots = 0;
    size_t m_floatCount = 0;
    size_t m_boxedCount = 0;
    // Offsets of the strings (keys included) that hold an escape, in order.
    std::vector<uint32_t> m_escaped;
};

namespace detail {

// Decimals of up to 19 digits whose exponent lies within 22 either way are
// one exactly rounded product or quotient of two exact doubles: what a
// correctly rounding strtod gives.
inline constexpr double POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of a short decimal's slot.
inline double decimalValue(uint32_t r)
{
    const double d = static_cast<double>(r & Document::DECIMAL_DIGITS) /
                     POW10[((r >> Document::DECIMAL_PLACES_SHIFT) & Document::DECIMAL_PLACES) + 1];
    return r & Document::DECIMAL_NEGATIVE ? -d : d;
}

// A whole number kept in its slot.
inline int64_t inlineValue(uint32_t r)
{
    return static_cast<int32_t>(r << 4) >> 4;
}

constexpr std::array<Kind, 256> makeKindTable()
{
    std::array<Kind, 256> t{};
    for (auto& k : t)
        k = Kind::Null;
    t[static_cast<unsigned char>('{')] = Kind::Object;
    t[static_cast<unsigned char>('[')] = Kind::Array;
    t[static_cast<unsigned char>('"')] = Kind::String;
    t[static_cast<unsigned char>('t')] = Kind::Boolean;
    t[static_cast<unsigned char>('f')] = Kind::Boolean;
    return t;
}
// The kind of a value that is not a number, from its first byte.
inline constexpr std::array<Kind, 256> KIND_OF_BYTE = makeKindTable();

} // namespace detail

inline uint32_t Value::raw() const
{
    return m_doc->m_tape[m_slot];
}

inline Kind Value::kind() const
{
    const uint32_t r = raw();
    if (r & Document::NUMBER)
        return Kind::Number;
    return detail::KIND_OF_BYTE[static_cast<unsigned char>(m_doc->m_text[r])];
}

inline Number Value::number() const
{
    const uint32_t r = raw();
    Number n;
    if (r & Document::FLOAT) {
        n.type = Number::Float;
        n.d = m_doc->m_floats[r & Document::FLOAT_INDEX];
        return n;
    }
    int64_t v;
    if (r & Document::BOXED) {
        const Document::Boxed& b = m_doc->m_boxed[r & Document::BOXED_INDEX];
        if (!b.negative) {
            n.type = Number::Unsigned;
            n.u = static_cast<uint64_t>(b.bits);
            n.d = static_cast<double>(n.u);
            return n;
        }
        v = b.bits;
    } else if (r & Document::DECIMAL) {
        n.type = Number::Float;
        n.d = detail::decimalValue(r);
        return n;
    } else {
        v = detail::inlineValue(r);
    }
    if (v >= 0) {
        n.type = Number::Unsigned;
        n.u = static_cast<uint64_t>(v);
    } else {
        n.type = Number::Signed;
        n.i = v;
    }
    n.d = static_cast<double>(v);
    return n;
}

inline bool Value::toDouble(double& d) const
{
    const uint32_t r = raw();
    if (!(r & Document::NUMBER))
        return false;
    if (r & Document::FLOAT)
        d = m_doc->m_floats[r & Document::FLOAT_INDEX];
    else if (r & Document::BOXED)
        d = number().d;
    else if (r & Document::DECIMAL)
        d = detail::decimalValue(r);
    else
        d = static_cast<double>(detail::inlineValue(r));
    return true;
}

inline bool Value::smallInteger(int64_t& v) const
{
    const uint32_t r = raw();
    if ((r & (Document::NUMBER | Document::FLOAT | Document::BOXED | Document::DECIMAL)) != Document::NUMBER)
        return false;
    v = detail::inlineValue(r);
    return true;
}

inline bool Value::equals(std::string_view wanted) const
{
    // The raw text is `wanted` closed by a quote: equal. Otherwise only a
    // string with an escape can still decode to it.
    const std::string_view text = m_doc->m_text;
    const size_t start = raw() + 1;
    const size_t length = wanted.size();
    if (text.size() - start > length && text[start + length] == '"' &&
        (length == 0 || (text[start] == wanted[0] && text.compare(start, length, wanted) == 0)))
        return true;
    return !m_doc->m_escaped.empty() && equalsEscaped(wanted);
}

inline uint32_t Value::next() const
{
    const uint32_t r = raw();
    if (r & Document::NUMBER)
        return m_slot + 1;
    const unsigned char c = static_cast<unsigned char>(m_doc->m_text[r]);
    return c == '[' || c == '{' ? m_doc->m_tape[m_slot + 1] : m_slot + 1;
}

inline Value::Iterator& Value::Iterator::operator++()
{
    m_slot = Value(m_doc, m_slot).next();
    return *this;
}

inline Value::Member Value::MemberIterator::operator*() const
{
    return {Value(m_doc, m_slot), Value(m_doc, m_slot + 1)};
}

inline Value::MemberIterator& Value::MemberIterator::operator++()
{
    m_slot = Value(m_doc, m_slot + 1).next();
    return *this;
}

inline Value::Range Value::elements() const
{
    if (kind() != Kind::Array)
        return {Iterator(m_doc, m_slot), Iterator(m_doc, m_slot)};
    return {Iterator(m_doc, m_slot + 2), Iterator(m_doc, m_doc->m_tape[m_slot + 1])};
}

inline Value::MemberRange Value::members() const
{
    if (kind() != Kind::Object)
        return {MemberIterator(m_doc, m_slot), MemberIterator(m_doc, m_slot)};
    return {MemberIterator(m_doc, m_slot + 2), MemberIterator(m_doc, m_doc->m_tape[m_slot + 1])};
}

// "line L, column C" (1-based, columns in bytes) of a byte offset.
std::string lineColumn(std::string_view text, size_t offset);

} // namespace MaxSDK::Json
