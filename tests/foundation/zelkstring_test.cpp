/*
 * Checks the string layer the engine keys rest on. StringPool::intern maps equal byte runs to one
 * shared pointer, and FixedString wraps that pointer so equality and hashing work on the pointer.
 * hashString gives fixed key values, utf8ToUtf16 converts under a capacity and a byte budget, and
 * HashTable chains FixedString keys in buckets. Several expectations are checked against iconv
 * output fetched through ZelkTest::runCommand, so those tests need a shell with printf and iconv.
 */
#include "engine/foundation/zelkhashtable.h"
#include "engine/foundation/zelkstring.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

using namespace Zelk;

TEST(StringPool, SameTextSamePointer)
{
    // A length of -1 reads up to the terminating zero, while a positive length takes that many
    // bytes. So "abcdef" with 3 interns as "abc" and must give the same pointer as the first two
    // calls.
    const char* a = StringPool::intern("abc", -1);
    const char* b = StringPool::intern("abc", 3);
    const char* c = StringPool::intern("abcdef", 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_STREQ(a, "abc");
    // A null source interns to null rather than to an empty string.
    EXPECT_EQ(StringPool::intern(nullptr, -1), nullptr);
}

TEST(StringPool, EmbeddedZeroByteInternsToOneHandle)
{
    // The array is not zero-terminated, so the explicit length is its only bound and all three
    // bytes, including the zero, form the key.
    const char text[] = {'a', '\0', 'b'};
    const char* p = StringPool::intern(text, 3);
    EXPECT_EQ(StringPool::intern(text, 3), p);
    // "a" alone is a different text.
    EXPECT_NE(StringPool::intern("a", -1), p);
}

TEST(FixedString, NullAndEmptyDiffer)
{
    // A default-constructed handle has no text, while "" interns to a real empty string.
    // equals(nullptr) matches only the former, yet both report length 0, and text() gives "" for
    // the null handle.
    FixedString null;
    FixedString empty("");
    EXPECT_TRUE(null.isNull());
    ASSERT_FALSE(empty.isNull());
    EXPECT_NE(null, empty);
    EXPECT_FALSE(null.equals(""));
    EXPECT_TRUE(null.equals(nullptr));
    EXPECT_TRUE(empty.equals(""));
    EXPECT_FALSE(empty.equals(nullptr));
    EXPECT_EQ(null.length(), 0u);
    EXPECT_STREQ(null.text(), "");
}

TEST(FixedString, HandlesOfEqualTextsAreEqualKeys)
{
    std::string s = "mesh";
    // One handle is built from a std::string and the other by assign, and both must reach the same
    // pooled pointer. So operator==, the hash coder and the ordering std::map uses all treat them
    // as one key, and m[b] overwrites the entry instead of adding one.
    FixedString a(s);
    FixedString b;
    b.assign("mesh");
    EXPECT_EQ(a, b);
    EXPECT_EQ(FixedStringHashCoder()(a), FixedStringHashCoder()(b));
    std::map<FixedString, int> m;
    m[a] = 1;
    m[b] = 2;
    EXPECT_EQ(m.size(), 1u);
    EXPECT_TRUE(a.equals("mesh"));
    EXPECT_FALSE(a.equals("mes"));
}

TEST(FixedString, HashOfHandleFollowsPointer)
{
    FixedString s("hash me");
    // The hash reads only the low 32 bits of the pooled pointer, so equal texts hash equal because
    // they share a pointer, not because their bytes are read.
    uint32_t p = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.c_str()));
    EXPECT_EQ(FixedStringHashCoder()(s), (p - 0x61C8864Fu) * 0x9E3779B1u);
    // The null handle has its own fixed hash value, pinned here.
    EXPECT_EQ(FixedStringHashCoder()(FixedString()), 0xFFE6CC61u);
}

TEST(StringPool, InternFromManyThreadsGivesOneNode)
{
    // Each thread keeps only its last result in its own slot, and 200 interns per thread widen the
    // window in which the first insertion races.
    std::vector<const char*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < 200; ++i)
                seen[t] = StringPool::intern("shared-text", -1);
        });
    for (auto& th : threads)
        th.join();
    for (auto p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST(HashString, AllZeroTableValues)
{
    // Keys stored in package files depend on these.
    for (uint32_t type = 0; type < 4; ++type)
        EXPECT_EQ(hashString("", type, -1), 0x7FED7FEDu);
    // modelHash on "a" gives 0x7FED7FED + 0xEEEEEEEE, which wraps to 0x6EDC6EDB, the value
    // expected here. The empty text leaves the start value 0x7FED7FED untouched.
    EXPECT_EQ(hashString("a", 3, -1), 0x6EDC6EDBu);
    // A budget of 1 byte hashes only the "a" of "abc", so the result equals the hash of "a" alone.
    EXPECT_EQ(hashString("abc", 3, 1), 0x6EDC6EDBu);
}

// Reference model of the hash over bytes, with the zero table.
static uint32_t modelHash(const std::string& bytes)
{
    // Uses the same start values and per-byte step that hashString is expected to follow here,
    // with all arithmetic wrapping modulo 2^32 in uint32_t.
    uint32_t a = 0x7FED7FED, b = 0xEEEEEEEE;
    // unsigned char keeps bytes above 0x7F positive, which the Chinese-text test depends on.
    for (unsigned char c : bytes) {
        a = a + b;
        b = b * 33 + c + a + 3;
    }
    return a;
}

TEST(HashString, ChineseTextInTwoEncodings)
{
    std::string gbk;
    // Four characters of two bytes each in GBK give the 8 bytes asserted next, while the UTF-8
    // literal below takes 12 bytes.
    ASSERT_EQ(ZelkTest::runCommand("printf '材质错误' | iconv -f UTF-8 -t GBK", &gbk), 0);
    ASSERT_EQ(gbk.size(), 8u);
    std::string utf8 = "材质错误";
    // With explicit sizes the hash covers every byte, and types 1 and 2 are expected to agree with
    // modelHash on these bytes.
    EXPECT_EQ(hashString(utf8.data(), 1, static_cast<ptrdiff_t>(utf8.size())), modelHash(utf8));
    EXPECT_EQ(hashString(gbk.data(), 2, static_cast<ptrdiff_t>(gbk.size())), modelHash(gbk));
    // Bytes are taken unsigned: the high bytes must not sign-extend.
    EXPECT_NE(hashString(gbk.data(), 2, -1), hashString(utf8.data(), 2, -1));
}

TEST(Utf8ToUtf16, AgainstIconv)
{
    const std::string text = "正在导出: abc é";
    std::string le;
    // iconv writes UTF-16LE without a byte-order mark, so each byte pair is one code unit with the
    // low byte first.
    ASSERT_EQ(ZelkTest::runCommand("printf '正在导出: abc é' | iconv -f UTF-8 -t UTF-16LE", &le), 0);
    std::u16string expected;
    for (size_t i = 0; i + 1 < le.size(); i += 2)
        expected += static_cast<char16_t>(static_cast<unsigned char>(le[i]) |
                                          (static_cast<unsigned char>(le[i + 1]) << 8));
    // The buffer is prefilled with '?', so the check on out[n] proves the converter wrote the zero
    // after the last unit.
    std::vector<char16_t> out(64, u'?');
    size_t n = utf8ToUtf16(out.data(), out.size(), text.c_str(), -1);
    EXPECT_EQ(std::u16string(out.data(), n), expected);
    EXPECT_EQ(out[n], 0);
}

TEST(Utf8ToUtf16, CapacityAndBudget)
{
    char16_t out[8];
    const char e_acute[] = "\xC3\xA9";
    // Two UTF-8 bytes decode to the single unit 0x00E9. The return value counts units, not bytes,
    // and leaves out the terminator.
    EXPECT_EQ(utf8ToUtf16(out, 8, e_acute, -1), 1u);
    EXPECT_EQ(out[0], 0x00E9);

    // The capacity includes the terminator: with room for 3, two characters fit and the third slot
    // gets the zero.
    EXPECT_EQ(utf8ToUtf16(out, 3, "abc", -1), 2u);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'b');
    EXPECT_EQ(out[2], 0);

    out[0] = u'x';
    out[1] = u'y';
    // With room for one, only the terminator is written, and out[1] still holds 'y', so nothing
    // lands past the capacity.
    EXPECT_EQ(utf8ToUtf16(out, 1, "abc", -1), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], u'y');

    out[0] = u'x';
    // Zero capacity writes nothing at all, not even a terminator.
    EXPECT_EQ(utf8ToUtf16(out, 0, "abc", -1), 0u);
    EXPECT_EQ(out[0], u'x');

    // The byte budget stops inside a sequence without reading further.
    EXPECT_EQ(utf8ToUtf16(out, 8, "\xE6\xAD\xA3", 2), 1u);
    // The zero byte ends conversion inside the 5-byte budget, so only "ab" is counted.
    EXPECT_EQ(utf8ToUtf16(out, 8, "ab\0cd", 5), 2u);
    // Above U+FFFF the high bits are lost.
    EXPECT_EQ(utf8ToUtf16(out, 8, "\xF0\x9F\x98\x80", -1), 1u);
    // The four-byte sequence for U+1F600 yields one unit that keeps only the low 16 bits, 0xF600.
    EXPECT_EQ(out[0], static_cast<char16_t>(0x1F600 & 0xFFFF));
}

TEST(WideStringPair, KeepsBothEncodings)
{
    // The narrow text is kept as given, and the wide text holds its UTF-16 form. A null source
    // gives an empty narrow string and a wide buffer whose first unit is zero.
    WideStringPair p("材质");
    EXPECT_STREQ(p.narrow(), "材质");
    EXPECT_EQ(std::u16string(p.wide()), u"材质");
    WideStringPair n(nullptr);
    EXPECT_STREQ(n.narrow(), "");
    EXPECT_EQ(n.wide()[0], 0);
}

TEST(TrimString, Cases)
{
    // Each case gives the input, which sides to trim and the expected result.
    struct Case {
        const char* in;
        bool left, right;
        const char* out;
    } cases[] = {
        {" \tname\r", true, true, "name"},
        {"   ", true, true, ""},
        {"name\n", true, true, "name\n"},
        {"  x  ", true, false, "x  "},
        {"  x  ", false, true, "  x"},
        {"", true, true, ""},
    };
    // The "name\n" case shows that spaces, tabs and carriage returns are trimmed but a newline is
    // kept. An all-space string trims to empty.
    for (const auto& c : cases) {
        std::string s = c.in;
        trimString(s, c.left, c.right);
        EXPECT_EQ(s, c.out) << '"' << c.in << '"';
    }
}

TEST(HashTable, InsertFindsOrAppends)
{
    HashTable<int> table(1);  // one bucket: every key collides
    FixedString a("first"), b("second");
    // insert returns the element for a key and creates it when absent. New elements go after
    // existing ones in the bucket chain, so a heads the bucket and b follows it.
    auto* ea = table.insert(a);
    ea->value = 1;
    auto* eb = table.insert(b);
    eb->value = 2;
    // Inserting an existing key returns its element instead of adding a second one, which is why
    // size later reads 2.
    EXPECT_EQ(table.insert(a), ea);
    EXPECT_EQ(table.bucketHead(0), ea);
    EXPECT_EQ(ea->next, eb);
    EXPECT_EQ(table.find(b)->value, 2);
    EXPECT_EQ(table.find(FixedString("third")), nullptr);
    // Each element caches its key's FixedStringHashCoder value.
    EXPECT_EQ(ea->hash, FixedStringHashCoder()(a));
    EXPECT_EQ(table.size(), 2u);
    EXPECT_TRUE(table.erase(a));
    // Erasing the head relinks the bucket, so the next element becomes the head.
    EXPECT_EQ(table.bucketHead(0), eb);
    table.clear();
    EXPECT_EQ(table.find(b), nullptr);
    EXPECT_EQ(table.size(), 0u);
}

TEST(HashTable, ManyKeysAcrossBuckets)
{
    // 5000 keys in 2048 buckets force chains of several elements. forEach must reach each element
    // once, and each key must still carry its own value.
    HashTable<int> table(2048);
    for (int i = 0; i < 5000; ++i)
        table.insert(FixedString(std::to_string(i)))->value = i;
    int visited = 0;
    table.forEach([&](const HashTable<int>::Element& e) {
        EXPECT_EQ(std::to_string(e.value), e.key.text());
        ++visited;
    });
    EXPECT_EQ(visited, 5000);
    EXPECT_EQ(table.find(FixedString("1234"))->value, 1234);
}
