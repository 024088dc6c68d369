/*
 * Tests the Windows-style code page conversions: WideCharToMultiByte and MultiByteToWideChar with
 * CP_ACP follow whatever setSystemCodePage chose, and the results are checked against the iconv
 * command-line tool and against fixed bytes. The CodePageTest fixture saves the process's system
 * code page in SetUp and restores it in TearDown, because every test switches it and later tests
 * would otherwise inherit that choice. toBytes and toWide wrap the usual two-call pattern: a size
 * query with a null buffer, then a conversion into a buffer of exactly that size. The tests cover
 * terminators, default characters, invalid UTF-8, exact conversion, numbered pages, lead bytes,
 * character lengths and the environment setting.
 */
#include "platform/winui/winui.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace Platform;

namespace {

// Keeps the system code page of the process as it was.
class CodePageTest : public ::testing::Test {
protected:
    // The name is saved as systemCodePage reports it, so TearDown can hand it straight back to
    // setSystemCodePage.
    void SetUp() override { m_saved = systemCodePage(); }
    // EXPECT rather than ASSERT, so a failed restore is reported without skipping the rest of the
    // teardown.
    void TearDown() override { EXPECT_TRUE(setSystemCodePage(m_saved)); }

private:
    std::string m_saved;
};

// What the iconv tool makes of UTF-8 text.
std::string iconvTool(const std::string& utf8, const std::string& to)
{
    std::string out;
    const int status =
        ZelkTest::runCommand("printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t " + to, &out);
    // A nonzero exit, such as iconv failing on a character it cannot convert, is reported along
    // with the text.
    EXPECT_EQ(status, 0) << utf8;
    return out;
}

std::string toBytes(UINT codePage, const std::u16string& wide)
{
    // The empty case returns early because a length of 0 makes the conversion fail (see
    // SizeQueriesAndTheTerminator), so without it the size query would return 0 and the check
    // below would report that failure.
    if (wide.empty())
        return {};
    // With a null output buffer and size 0 the call returns the bytes needed; since an explicit
    // length is passed, no terminator is counted.
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    // The second call must fill exactly the n bytes the query promised.
    EXPECT_EQ(WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                                  nullptr),
              n);
    return out;
}

// The flags are passed unchanged to both calls, so a caller can ask for MB_ERR_INVALID_CHARS; this
// helper is not used with it here.
std::u16string toWide(UINT codePage, const std::string& bytes, DWORD flags = 0)
{
    if (bytes.empty())
        return {};
    const int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    return out;
}

} // namespace

TEST_F(CodePageTest, MatchesTheIconvTool)
{
    // The empty string relies on the helpers' early return; the path keeps backslashes, which are
    // trail-byte values in some double-byte pages.
    const std::string texts[] = {"", "VellPlugin.cfg", "正在导出:", "D:\\美术\\贴图\\木头.dds"};
    for (const char* page : {"UTF-8", "GBK"}) {
        ASSERT_TRUE(setSystemCodePage(page));
        for (const std::string& utf8 : texts) {
            const std::u16string wide = utf8ToUtf16String(utf8);
            const std::string expected = iconvTool(utf8, page);
            const std::string bytes = toBytes(CP_ACP, wide);
            // Compared as hex so a mismatch shows the differing bytes readably.
            EXPECT_EQ(ZelkTest::toHex({bytes.begin(), bytes.end()}), ZelkTest::toHex({expected.begin(), expected.end()}))
                << page << " " << utf8;
            // The reverse direction must turn iconv's bytes back into the same UTF-16.
            EXPECT_EQ(toWide(CP_ACP, expected), wide) << page << " " << utf8;
        }
    }
    // Hand-written GBK bytes of "正在导出:".
    ASSERT_TRUE(setSystemCodePage("GBK"));
    // Fixed bytes, so this test does not rest on the iconv tool alone.
    EXPECT_EQ(toBytes(CP_ACP, u"正在导出:"), "\xD5\xFD\xD4\xDA\xB5\xBC\xB3\xF6:");
    EXPECT_EQ(systemCodePage(), "GBK");
}

TEST_F(CodePageTest, SizeQueriesAndTheTerminator)
{
    ASSERT_TRUE(setSystemCodePage("GBK"));
    const char16_t* text = u"导出a";
    // -1: up to and including the terminator, which counts.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr), 6);
    // An explicit length of 3 units stops before the terminator: 4 + 1 = 5.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 3, nullptr, 0, nullptr, nullptr), 5);
    char out[8];
    // Filling with '#' shows which bytes the call wrote.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 8, nullptr, nullptr), 6);
    EXPECT_EQ(std::string(out), "\xB5\xBC\xB3\xF6"
                                "a");
    // out[6] is the first byte past the 6 written, so it must still be '#'.
    EXPECT_EQ(out[6], '#');

    // Too small: fails and writes nothing past the end.
    std::memset(out, '#', sizeof out);
    // Cleared so the error checked below can only come from this call.
    SetLastError(0);
    // 5 bytes is one short of the 6 needed, so the call must fail.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 5, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // out[5] lies just past the 5-byte buffer that was passed in.
    EXPECT_EQ(out[5], '#');

    const char* bytes = "\xB5\xBC\xB3\xF6"
                        "a";
    // The 5 bytes become 3 UTF-16 units, plus 1 for the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 5, nullptr, 0), 3);
    char16_t wide[6];
    std::fill(std::begin(wide), std::end(wide), u'#');
    // Room for 2 units when 3 are needed, so the call fails and leaves wide[2] untouched.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 5, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(wide[2], u'#');
    // Passing -1 writes the terminator, so the std::u16string below stops after the 3 characters.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, -1, wide, 6), 4);
    EXPECT_EQ(std::u16string(wide), u"导出a");
    EXPECT_EQ(wide[4], u'#');

    // An empty text with its terminator is one unit; a length of 0 fails.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"", -1, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", -1, nullptr, 0), 1);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Only -1 means "up to the terminator"; other negative lengths are rejected.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, -2, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, nullptr, 0), 0);
    // A negative output size is rejected even though the source is valid.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 3, wide, -1), 0);
}

TEST_F(CodePageTest, UnmappableCharactersBecomeTheDefaultCharacter)
{
    ASSERT_TRUE(setSystemCodePage("GBK"));
    BOOL used = FALSE;
    char out[16] = {};
    // Thai, an emoji (a surrogate pair) and a lone surrogate: none is in GBK.
    const char16_t text[] = {u'a', 0x0E01, 0xD83D, 0xDE00, 0xDC00, u'b'};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 6, out, 16, nullptr, &used), 5);
    EXPECT_EQ(std::string(out), "a???b");
    EXPECT_TRUE(used);
    // Only the first 2 units: the Thai letter takes the given "*" in place of '?'.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 2, out, 16, "*", &used), 2);
    EXPECT_EQ(std::string(out, 2), "a*");
    // used is reset to FALSE when every character maps.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", 2, out, 16, nullptr, &used), 2);
    EXPECT_FALSE(used);
    // Bytes that are not GBK.
    EXPECT_EQ(toWide(CP_ACP, "a\x81"), (std::u16string{u'a', 0xFFFD}));
    // 0xFF lies outside the lead range 81-FE, so it alone is replaced and 'b' survives.
    EXPECT_EQ(toWide(CP_ACP, "\xFF"
                             "b"),
              (std::u16string{0xFFFD, u'b'}));
}

TEST_F(CodePageTest, InvalidUtf8AndLoneSurrogates)
{
    ASSERT_TRUE(setSystemCodePage("UTF-8"));
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    // Without flags the lone surrogate becomes the UTF-8 bytes of U+FFFD.
    EXPECT_EQ(toBytes(CP_ACP, std::u16string(lone, 3)), "a\xEF\xBF\xBD"
                                                        "b");
    // With WC_ERR_INVALID_CHARS the same input fails instead of being replaced.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // UTF-8 takes no default character, as on Windows.
    BOOL used = FALSE;
    // Passing a used-default pointer with CP_UTF8 is rejected, even for a size query.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A lead byte followed by an ASCII byte is one bad sequence; 'b' is kept.
    EXPECT_EQ(toWide(CP_UTF8, "a\xE6"
                              "b"),
              (std::u16string{u'a', 0xFFFD, u'b'}));
    EXPECT_EQ(toWide(CP_UTF8, "a\xE6\xAD"), (std::u16string{u'a', 0xFFFD})); // cut short at the end
    // Each byte of the overlong pair gets its own U+FFFD.
    EXPECT_EQ(toWide(CP_UTF8, "\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD})); // overlong
    EXPECT_EQ(toWide(CP_UTF8, "\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
    // MB_ERR_INVALID_CHARS turns the truncated sequence into a failure.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xE6", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // Embedded zero bytes are text like any other.
    EXPECT_EQ(toWide(CP_UTF8, std::string("a\0b", 3)), (std::u16string{u'a', 0, u'b'}));
}

TEST_F(CodePageTest, ExactConversionRefusesWhatWouldBeLost)
{
    // held says whether toMultiByteExact should succeed without losing any character.
    const struct {
        const char* codePage;
        std::u16string text;
        bool held;
    } cases[] = {
        {"GBK", u"out\\乗.zmod", true},
        {"GBK", u"😀", false},
        {"GBK", std::u16string{u'a', char16_t(0xD800), u'z'}, false},
        {"GBK", u"", true},
        {"CP1252", u"café", true},
        {"CP1252", u"贴图", false},
        {"UTF-8", u"😀贴图", true},
        {"UTF-8", u"a\xDC00", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(setSystemCodePage(c.codePage));
        // The "earlier" contents show that out is overwritten in both outcomes, and left empty on
        // failure.
        std::string out = "earlier";
        EXPECT_EQ(toMultiByteExact(CP_ACP, c.text, out), c.held) << c.codePage << " " << utf16ToUtf8(c.text);
        // What it gives is what the conversion gives; nothing when a
        // character would be lost.
        EXPECT_EQ(out, c.held ? toBytes(CP_ACP, c.text) : std::string()) << c.codePage;
    }
    std::string out;
    // An unknown code page number fails outright.
    EXPECT_FALSE(toMultiByteExact(123456, u"a", out));
}

TEST_F(CodePageTest, ChoosingCodePages)
{
    // An unknown name is refused, and the page stays as it was.
    EXPECT_FALSE(setSystemCodePage("NO-SUCH-CHARSET"));
    ASSERT_TRUE(setSystemCodePage("CP936"));
    EXPECT_EQ(toBytes(CP_ACP, u"导"), "\xB5\xBC");
    // An empty name selects UTF-8.
    ASSERT_TRUE(setSystemCodePage(""));
    EXPECT_EQ(systemCodePage(), "UTF-8");
    // CP_OEMCP follows the same choice, so this gives the UTF-8 bytes.
    EXPECT_EQ(toBytes(CP_OEMCP, u"导"), "\xE5\xAF\xBC");
    // By number, whatever the system code page.
    EXPECT_EQ(toBytes(936, u"导"), "\xB5\xBC");
    EXPECT_EQ(toBytes(1252, u"\u00e9"), "\xE9");
    // An unknown number fails, with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(WideCharToMultiByte(12345, 0, u"a", 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The lead-byte ranges Windows gives for its double-byte code pages, but for
// Big5's user-defined rows (81-A0, FA-FE), which glibc's table lacks.
TEST_F(CodePageTest, LeadBytesOfTheSystemCodePage)
{
    struct Case {
        const char* charset;
        // Inclusive ranges of lead bytes; an empty list means the page has none.
        std::vector<std::pair<int, int>> leads;
    };
    const Case cases[] = {
        {"UTF-8", {}},
        {"CP1252", {}},
        {"GBK", {{0x81, 0xFE}}},
        {"CP932", {{0x81, 0x9F}, {0xE0, 0xFC}}},
        {"CP950", {{0xA1, 0xF9}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(setSystemCodePage(c.charset)) << c.charset;
        // All 256 byte values are checked, so bytes outside the ranges must be reported as
        // non-lead too.
        for (int b = 0; b < 256; ++b) {
            bool lead = false;
            for (const auto& [first, last] : c.leads)
                lead = lead || (b >= first && b <= last);
            // Compared as != FALSE because the function returns a BOOL, not a bool.
            EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(b)) != FALSE, lead) << c.charset << " byte " << b;
        }
    }
    // By number, whatever the system code page.
    EXPECT_TRUE(IsDBCSLeadByteEx(936, 0x81));
    EXPECT_FALSE(IsDBCSLeadByteEx(CP_UTF8, 0xE4));
    EXPECT_FALSE(IsDBCSLeadByteEx(12345, 0x81));
    // The error comes from the unknown page number on the line above.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Characters whose second byte is 0x5C, as the iconv tool makes them.
TEST_F(CodePageTest, CharacterLengthsKeepTrailBytesWithTheirLead)
{
    struct Case {
        const char* charset;
        const char* character;
    };
    for (const Case& c : {Case{"GBK", "乗"}, Case{"GBK", "圽"}, Case{"CP932", "ソ"}, Case{"CP950", "功"}}) {
        // The bytes come from iconv; the two asserts below check that the character really ends in
        // a backslash.
        const std::string bytes = ZelkTest::iconvBytes(c.character, c.charset);
        ASSERT_EQ(bytes.size(), 2u) << c.character;
        ASSERT_EQ(bytes[1], '\\') << c.character;
        // Layout: 'a' at 0, the character at 1-2, a real backslash at 3, 'b' at 4.
        const std::string text = "a" + bytes + "\\b";
        ASSERT_TRUE(setSystemCodePage(c.charset));
        EXPECT_EQ(charLengthAt(text, 0), 1u);
        // The trailing 0x5C at index 2 stays with its lead byte instead of counting as a separate
        // backslash.
        EXPECT_EQ(charLengthAt(text, 1), 2u) << c.character;
        EXPECT_EQ(charLengthAt(text, 3), 1u);
        // Index 5 is the end of the text, which gives 0.
        EXPECT_EQ(charLengthAt(text, 5), 0u);
        // A lead byte at the end, or before a byte no character ends with.
        EXPECT_EQ(charLengthAt(bytes.substr(0, 1), 0), 1u);
        // A lone lead byte counts as 1 when it is at the end, before '/', or before a zero byte.
        EXPECT_EQ(charLengthAt(bytes.substr(0, 1) + "/", 0), 1u);
        EXPECT_EQ(charLengthAt(std::string(bytes.substr(0, 1)) + '\0', 0), 1u);
        ASSERT_TRUE(setSystemCodePage("UTF-8"));
        // Under UTF-8 the same byte no longer starts a two-byte character.
        EXPECT_EQ(charLengthAt(text, 1), 1u) << c.character;
    }
}

// The environment is read once, at the first conversion of the process, so
// each case runs in a fresh copy of this test binary.
TEST(CodePageEnvironment, ChoosesTheSystemCodePage)
{
    // Set only in a child process started below; the child checks what the environment chose.
    if (const char* expected = std::getenv("ZELK_CODEPAGE_EXPECT")) {
        EXPECT_EQ(systemCodePage(), expected);
        EXPECT_TRUE(setSystemCodePage("UTF-8"));
        // An explicit setSystemCodePage call replaces the value the environment gave.
        EXPECT_EQ(systemCodePage(), "UTF-8") << "a setting wins over the environment";
        return;
    }
    // The test re-runs its own executable, found through /proc/self/exe, so each environment value
    // is read fresh.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Case {
        const char* value;
        const char* expected;
    };
    // An unknown name and an empty value both fall back to UTF-8.
    for (const Case& c : {Case{"GBK", "GBK"}, Case{"NO-SUCH-CHARSET", "UTF-8"}, Case{"", "UTF-8"}}) {
        const std::string command = std::string("ZELK_CODEPAGE='") + c.value + "' ZELK_CODEPAGE_EXPECT='" +
                                    c.expected + "' '" + self +
                                    "' --gtest_filter=CodePageEnvironment.* > /dev/null 2>&1";
        // The child's exit status is 0 only if its own expectations passed; its output is
        // discarded.
        EXPECT_EQ(ZelkTest::runCommand(command), 0) << c.value;
    }
}
