// The JSON reader under the scene loader: what it accepts and refuses, how
// it reads numbers and strings, and the object rules the loader relies on.
#include "platform/maxsdk/scenejson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace MaxSDK::Json;

namespace {

// A parsed text; the std::string gives the reader the 0 it needs after it.
struct Parsed {
    // Parses from the member, not from the moved-from argument. A plain string in the document
    // points into this text, as StringsDecodeTheirEscapes checks by address, so text must stay
    // alive while doc is read. On refusal ok is false and error is filled.
    explicit Parsed(std::string t) : text(std::move(t)) { ok = doc.parse(text, error); }
    std::string text;
    Document doc;
    Error error;
    bool ok = false;
    Value root() const { return doc.root(); }
};

// Compares doubles by bit pattern, so 0.0 and -0.0, which == calls equal, count as different, and
// a result one unit off in the last place is caught.
uint64_t bitsOf(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

} // namespace

// Each refusal must give the exact message and the byte offset where it was found. The offset is
// the offending byte, or the start of a bad literal or number: "[1,]" fails at 3, the ']', while
// "[tru]" and "[1e999]" fail at 1, where the token begins, and "[-]" fails at 2, where a digit was
// wanted.
TEST(SceneJson, RefusesWhatIsNotJson)
{
    struct Case {
        std::string text;
        size_t offset;
        const char* message;
    };
    // In the UTF-8 cases the offset is the first byte that cannot continue a well-formed sequence.
    // 0x80 and 0xC0 are no lead bytes, so they fail at offset 1. After 0xED or 0xF4 the second
    // byte is out of range, so those fail at offset 2. A cut sequence is found at the closing
    // quote, offset 3. A null message marks the long overflowing number, whose message is checked
    // only by its start.
    const Case cases[] = {
        {"", 0, "syntax error: unexpected end of input; expected a value"},
        {"  ", 2, "syntax error: unexpected end of input; expected a value"},
        {"[1,]", 3, "syntax error: unexpected ']'; expected a value"},
        {"[1 2]", 3, "syntax error: unexpected '2'; expected ',' or ']'"},
        {"{\"a\" 1}", 5, "syntax error: unexpected '1'; expected ':'"},
        {"{\"a\": 1,}", 8, "syntax error: unexpected '}'; expected a string (an object key)"},
        {"{1: 2}", 1, "syntax error: unexpected '1'; expected a string (an object key)"},
        {"[1] [2]", 4, "syntax error: unexpected '['; expected end of input"},
        {"[1]\x01", 3, "syntax error: unexpected byte 0x01; expected end of input"},
        {"[tru]", 1, "syntax error: invalid literal"},
        {"[nul", 1, "syntax error: invalid literal"},
        {"[01]", 2, "syntax error: unexpected '1'; expected ',' or ']'"},
        {"[-]", 2, "syntax error: invalid number; expected a digit"},
        {"[1.]", 3, "syntax error: invalid number; expected a digit after '.'"},
        {"[1e+]", 4, "syntax error: invalid number; expected a digit in the exponent"},
        {"[+1]", 1, "syntax error: unexpected '+'; expected a value"},
        {"[.5]", 1, "syntax error: unexpected '.'; expected a value"},
        {"[1e999]", 1, "number overflow parsing '1e999'"},
        {"[-1" + std::string(400, '0') + "]", 1, nullptr},
        {"\"abc", 4, "syntax error: invalid string: missing closing quote"},
        {"\"a\tb\"", 2, "syntax error: invalid string: control character U+0009 must be escaped"},
        {"\"\\x\"", 1, "syntax error: invalid string: forbidden character after backslash"},
        {"\"\\u12G4\"", 1, "syntax error: invalid string: '\\u' must be followed by 4 hex digits"},
        {"\"\\uDC00\"", 1, "syntax error: invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
        {"\"\\uD800x\"", 1,
         "syntax error: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        // Ill-formed UTF-8: a lone continuation, an overlong form, an encoded
        // surrogate, a value past U+10FFFF, a cut sequence.
        {"\"\x80\"", 1, "syntax error: invalid string: ill-formed UTF-8 byte"},
        {"\"\xC0\xAF\"", 1, "syntax error: invalid string: ill-formed UTF-8 byte"},
        {"\"\xED\xA0\x80\"", 2, "syntax error: invalid string: ill-formed UTF-8 byte"},
        {"\"\xF4\x90\x80\x80\"", 2, "syntax error: invalid string: ill-formed UTF-8 byte"},
        {"\"\xE4\xB8\"", 3, "syntax error: invalid string: ill-formed UTF-8 byte"},
        {"\xEF\xBB", 0, "syntax error: invalid byte-order mark"},
        // A 0 byte inside the text is not its end.
        {std::string("{}\0{}", 5), 2, "syntax error: unexpected byte 0x00; expected end of input"},
    };
    for (const Case& c : cases) {
        const Parsed p(c.text);
        EXPECT_FALSE(p.ok) << c.text;
        // A refused parse leaves no root: the Value it gives tests false.
        EXPECT_FALSE(p.root()) << c.text;
        EXPECT_EQ(p.error.offset, c.offset) << c.text;
        if (c.message) {
            EXPECT_EQ(p.error.message, c.message) << c.text;
        } else {
            // rfind at position 0 tests that the message starts with this prefix; -1 followed by
            // 400 zeros is far beyond the range of a double.
            EXPECT_EQ(p.error.message.rfind("number overflow parsing '-1000", 0), 0u) << c.text;
        }
    }
}

TEST(SceneJson, AcceptsEveryKindOfValue)
{
    // A full byte-order mark, leading spaces and a trailing CR, LF and tab are all skipped; -0 is
    // still a number, and 1.5e2 reads as 150.
    const Parsed p("\xEF\xBB\xBF {\"a\": [true, false, null, \"x\", -0, 1.5e2, {}, []], \"b\": {\"c\": 7}}\r\n\t");
    ASSERT_TRUE(p.ok) << p.error.message;
    const Value root = p.root();
    ASSERT_TRUE(root.isObject());
    EXPECT_EQ(root.size(), 2u);
    const Value a = root.find("a");
    ASSERT_TRUE(a.isArray());
    ASSERT_EQ(a.size(), 8u);
    const Kind kinds[] = {Kind::Boolean, Kind::Boolean, Kind::Null,   Kind::String,
                          Kind::Number,  Kind::Number,  Kind::Object, Kind::Array};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(a.at(i).kind(), kinds[i]) << i;
    EXPECT_TRUE(a.at(0).boolean());
    EXPECT_FALSE(a.at(1).boolean());
    EXPECT_EQ(a.at(3).string(), "x");
    EXPECT_EQ(a.at(5).number().d, 150.0);
    EXPECT_EQ(a.at(6).size(), 0u);
    // at() past the end gives a Value that tests false rather than failing, and find() of a
    // missing key does the same.
    EXPECT_FALSE(a.at(8));
    EXPECT_EQ(root.find("b").find("c").number().u, 7u);
    EXPECT_FALSE(root.find("c"));
    // A value of its own is a document too.
    const Parsed scalar("42");
    ASSERT_TRUE(scalar.ok);
    EXPECT_EQ(scalar.root().number().u, 42u);
}

// Every whole number that fits 64 bits keeps an exact integer: up to UINT64_MAX as Unsigned, down
// to INT64_MIN as Signed. One past either end, 2^64 or -2^63-1, falls back to Float. 134217728 is
// 2^27 and 268435456 is 2^28, and the cases sit on both sides of each.
TEST(SceneJson, WholeNumbersKeepTheirIntegers)
{
    struct Case {
        const char* text;
        Number::Type type;
        uint64_t u;
        int64_t i;
    };
    // Around the slot's own range (2^27 either way), 64 bits, and past them.
    const Case cases[] = {
        {"0", Number::Unsigned, 0, 0},
        {"134217727", Number::Unsigned, 134217727u, 0},
        {"134217728", Number::Unsigned, 134217728u, 0},
        {"-134217728", Number::Signed, 0, -134217728},
        {"-134217729", Number::Signed, 0, -134217729},
        {"268435455", Number::Unsigned, 268435455u, 0},
        {"268435456", Number::Unsigned, 268435456u, 0},
        {"-268435456", Number::Signed, 0, -268435456},
        {"-268435457", Number::Signed, 0, -268435457},
        {"4294967295", Number::Unsigned, 4294967295u, 0},
        {"18446744073709551615", Number::Unsigned, UINT64_MAX, 0},
        {"-9223372036854775808", Number::Signed, 0, INT64_MIN},
        {"18446744073709551616", Number::Float, 0, 0},
        {"-9223372036854775809", Number::Float, 0, 0},
        {"100000000000000000000000", Number::Float, 0, 0},
    };
    for (const Case& c : cases) {
        const Parsed p(std::string("[") + c.text + "]");
        ASSERT_TRUE(p.ok) << c.text;
        const Number n = p.root().at(0).number();
        EXPECT_EQ(n.type, c.type) << c.text;
        if (c.type == Number::Unsigned) {
            EXPECT_EQ(n.u, c.u) << c.text;
        }
        if (c.type == Number::Signed) {
            EXPECT_EQ(n.i, c.i) << c.text;
        }
        // Whatever the type, d is filled too and must match strtod's rounding; for UINT64_MAX that
        // is 2^64, since a double cannot hold it exactly.
        EXPECT_EQ(bitsOf(n.d), bitsOf(std::strtod(c.text, nullptr))) << c.text;
    }
}

TEST(SceneJson, ShortDecimalsInTheirSlotReadAsTheOthers)
{
    // Decimals kept in their slot (up to 8 places, digits below 2^24) and
    // their neighbours kept beside the tape read alike: as strtod reads them,
    // as numbers that are no whole numbers.
    const char* const cases[] = {"1.6777215", "1.6777216", "-1.6777215", "-1.6777216", "1677721.5", "1677721.6",
                                 "0.00000001", "0.000000001", "0.16777215", "0.16777216", "0.0", "-0.0", "2.0",
                                 "-0.5", "99.99999999", "12.3456", "-160.1234", "0.000000000000000000001"};
    for (const char* text : cases) {
        // Each text appears twice in one array, and both elements are checked. Every one reads as
        // Float, even 2.0 and 0.0, so the decimal point alone decides the type. -0.0 keeps its
        // sign, which bitsOf catches.
        const Parsed p(std::string("[") + text + ", " + text + "]");
        ASSERT_TRUE(p.ok) << text;
        for (const Value v : p.root().elements()) {
            const Number n = v.number();
            EXPECT_EQ(n.type, Number::Float) << text;
            EXPECT_EQ(bitsOf(n.d), bitsOf(std::strtod(text, nullptr))) << text;
            double d = 1;
            EXPECT_TRUE(v.toDouble(d));
            EXPECT_EQ(bitsOf(d), bitsOf(n.d)) << text;
            int64_t whole = 7;
            // smallInteger refuses a value that is not whole and must leave its output untouched,
            // so the 7 it was given survives.
            EXPECT_FALSE(v.smallInteger(whole)) << text;
            EXPECT_EQ(whole, 7) << text;
        }
    }
}

TEST(SceneJson, ValuesAroundADiscardedStretchStayReadable)
{
    // Three nodes of long and short decimals, big whole numbers and texts;
    // the middle one is given back, the others read as before. Under
    // AddressSanitizer any read of the middle one would be reported.
    std::string text = "{\"nodes\": [";
    for (int n = 0; n < 3; ++n) {
        text += n ? ", {\"name\": \"n" : "{\"name\": \"n";
        text += std::to_string(n) + "\", \"values\": [";
        for (int i = 0; i < 20000; ++i) {
            text += i ? ", " : "";
            // Three token forms per node. i%3==0 gives ten decimal places, with the node index in
            // the integer part: node 2, i 3 gives "200003.0123456789". i%3==1 gives a short ".5".
            // i%3==2 gives a whole number above 2^32, such as 1000000000002 for i 2.
            text += i % 3 == 0 ? std::to_string(n * 100000 + i) + ".0123456789"
                    : i % 3 == 1 ? std::to_string(i) + ".5"
                                 : std::to_string(1000000000000ll + i);
        }
        text += "]}";
    }
    text += "], \"after\": \"end\"}";
    Parsed p(text);
    ASSERT_TRUE(p.ok) << p.error.message;
    const Value nodes = p.root().find("nodes");
    const Value middle = nodes.at(1), last = nodes.at(2);
    // discard takes the start of the stretch to give back and the start of the first value kept
    // after it, and returns that byte range; the checks pin it to the offsets of the n1 and n2
    // objects in the text.
    const auto range = p.doc.discard(middle.position(), last.position());
    EXPECT_EQ(range.first, text.find("{\"name\": \"n1\""));
    EXPECT_EQ(range.second, text.find("{\"name\": \"n2\""));
    for (const Value node : {nodes.at(0), last}) {
        // The node's name picks n, so the same tokens can be rebuilt and compared.
        const int n = node.find("name").string() == "n0" ? 0 : 2;
        int i = 0;
        for (const Value v : node.find("values").elements()) {
            double d = 0;
            ASSERT_TRUE(v.toDouble(d));
            const std::string token = i % 3 == 0 ? std::to_string(n * 100000 + i) + ".0123456789"
                                      : i % 3 == 1 ? std::to_string(i) + ".5"
                                                   : std::to_string(1000000000000ll + i);
            EXPECT_EQ(bitsOf(d), bitsOf(std::strtod(token.c_str(), nullptr))) << token;
            ++i;
        }
        // All 20000 values of each kept node must still be there, none lost with the discarded
        // stretch.
        EXPECT_EQ(i, 20000);
    }
    // A member after the whole nodes array must read too.
    EXPECT_EQ(p.root().find("after").string(), "end");
}

TEST(SceneJson, DecimalsReadAsStrtodReadsThem)
{
    // Short decimals take the exact fast path, long ones and large exponents
    // the library's: either way the double is the correctly rounded one.
    std::mt19937_64 random(1234);
    std::string text = "[";
    std::vector<std::string> tokens;
    for (int i = 0; i < 20000; ++i) {
        char buf[64];
        // random()>>11 keeps 53 bits, the width of a double's significand, so the integer is exact
        // before ldexp scales it by 2^-60 up to 2^19.
        const double magnitude = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 80) - 60);
        const int precision = static_cast<int>(random() % 20);
        // Four forms in turn: fixed with 0 to 7 places, negative scientific with up to 19 fraction
        // digits, %g with 1 to 20 significant digits, and "0." followed by a number zero-padded to
        // 1 + precision digits (precision 3 and value 42 give "0.0042").
        switch (i % 4) {
        case 0: std::snprintf(buf, sizeof buf, "%.*f", precision % 8, magnitude); break;
        case 1: std::snprintf(buf, sizeof buf, "-%.*e", precision, magnitude); break;
        case 2: std::snprintf(buf, sizeof buf, "%.*g", precision + 1, magnitude); break;
        default: std::snprintf(buf, sizeof buf, "0.%0*llu", 1 + precision, static_cast<unsigned long long>(random() % 1000000)); break;
        }
        tokens.emplace_back(buf);
        text += (i ? "," : "") + tokens.back();
    }
    // Edge values are appended: the smallest subnormal, a value just below the smallest normal,
    // and the largest double. They also include 1e-400, which underflows to 0 and is accepted,
    // unlike 1e999, and 0.1, which has no exact binary form. Last is 2^53+1, halfway between two
    // doubles, which must round to even, 2^53.
    text += ",4.9e-324,2.2250738585072011e-308,1.7976931348623157e308,1e-400,0.1,9007199254740993.0]";
    for (const char* extra : {"4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308", "1e-400", "0.1",
                              "9007199254740993.0"})
        tokens.emplace_back(extra);
    const Parsed p(text);
    ASSERT_TRUE(p.ok) << p.error.message;
    size_t i = 0;
    for (const Value v : p.root().elements()) {
        ASSERT_LT(i, tokens.size());
        const Number n = v.number();
        const double expected = std::strtod(tokens[i].c_str(), nullptr);
        // Tokens with no fraction or exponent, as some %.0f or %g output is, may read as integers;
        // those are compared by value.
        if (n.type == Number::Float) {
            EXPECT_EQ(bitsOf(n.d), bitsOf(expected)) << tokens[i];
        } else {
            EXPECT_EQ(n.d, expected) << tokens[i];
        }
        double d = -1;
        EXPECT_TRUE(v.toDouble(d));
        EXPECT_EQ(bitsOf(d), bitsOf(n.d)) << tokens[i];
        ++i;
    }
    // The count must match, so no token was dropped or split.
    EXPECT_EQ(i, tokens.size());
}

TEST(SceneJson, StringsDecodeTheirEscapes)
{
    const Parsed p(R"(["plain", "tab\there", "\"\\\/\b\f\n\r", "\u00e9\u4e2d", "\ud83d\ude00", "中文", "\u0000x"])");
    ASSERT_TRUE(p.ok) << p.error.message;
    const std::string expected[] = {"plain",           "tab\there", "\"\\/\b\f\n\r", "\xC3\xA9\xE4\xB8\xAD",
                                    "\xF0\x9F\x98\x80", "中文",      std::string("\0x", 2)};
    size_t i = 0;
    for (const Value v : p.root().elements()) {
        EXPECT_EQ(v.string(), expected[i]) << i;
        ++i;
    }
    EXPECT_EQ(i, 7u);
    // A plain string is read in place.
    std::string scratch;
    const std::string_view plain = p.root().at(0).string(scratch);
    // Offset 2 skips the '[' and the opening quote: the view points into the parsed text, so
    // nothing was copied into scratch.
    EXPECT_EQ(plain.data(), p.text.data() + 2);
}

TEST(SceneJson, ObjectKeysAsTheLoaderUsesThem)
{
    // A repeated key means its last value; an escaped key is the key it
    // decodes to; members listed in order go in byte order of their keys.
    const Parsed p(R"({"b": 1, "a": 2, "\u0062": 3, "B": 4, "ab": 5})");
    ASSERT_TRUE(p.ok) << p.error.message;
    const Value root = p.root();
    EXPECT_EQ(root.size(), 5u);
    // Three members are named b once decoded, and find returns the last of them, 3. Keys match by
    // exact bytes, so "A" does not find "a".
    EXPECT_EQ(root.find("b").number().u, 3u);
    EXPECT_EQ(root.find("a").number().u, 2u);
    EXPECT_FALSE(root.find("A"));
    // sortedMembers keeps one entry per distinct key (4 of 5), each with its last value, in byte
    // order. "B" (0x42) comes before "a" (0x61), and "a" comes before "ab" as its prefix.
    const auto sorted = root.sortedMembers();
    ASSERT_EQ(sorted.size(), 4u);
    const char* keys[] = {"B", "a", "ab", "b"};
    const uint64_t values[] = {4, 2, 5, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sorted[i].first, keys[i]);
        EXPECT_EQ(sorted[i].second.number().u, values[i]);
    }
    // Document order is kept by members().
    std::string order;
    for (const Value::Member m : root.members())
        order += m.key.string();
    // members() yields every member with its decoded key, duplicates included, in document order:
    // b, a, b, B, ab.
    EXPECT_EQ(order, "babBab");
}

TEST(SceneJson, DeepAndUnclosedNestingCostsNoStack)
{
    // 200000 nested arrays parse; 199999 steps of at(0) reach the innermost one, which is empty.
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    const Parsed closed(deep);
    ASSERT_TRUE(closed.ok);
    Value v = closed.root();
    for (int i = 0; i < 199999; ++i)
        v = v.at(0);
    EXPECT_TRUE(v.isArray());
    EXPECT_EQ(v.size(), 0u);
    // Brackets that never close take two slots for one byte each.
    const Parsed open(std::string(300000, '[') + std::string(300000, '{'));
    EXPECT_FALSE(open.ok);
    // After the first '{' at offset 300000 a key is expected, so the second '{', at 300001, is
    // refused.
    EXPECT_EQ(open.error.offset, 300001u);
}

TEST(SceneJson, NeedsTheZeroAfterTheText)
{
    const std::string text = "[1, 2]";
    Document doc;
    Error error;
    // A view that ends before the string does is not followed by a 0.
    EXPECT_FALSE(doc.parse(std::string_view(text).substr(0, 4), error));
    EXPECT_EQ(error.message, "syntax error: the text does not end in a 0 byte");
    // The std::string itself is followed by its 0 and parses.
    EXPECT_TRUE(doc.parse(text, error));
    EXPECT_EQ(doc.root().size(), 2u);
    EXPECT_EQ(lineColumn("ab\ncd\n", 4), "line 2, column 2");
}
