/*
 * Checks the exporter's text helpers. Conversion between UTF-16 and a narrow code page is compared
 * byte for byte with what the iconv tool produces. Copying into a fixed text field must cut only
 * between whole characters and never write past the field. Resource strings are read from the
 * attached module, and the host directory is taken from the current scene or joined with a
 * relative path. Each conversion case switches the active code page through ScopedCodePage for its
 * own scope only.
 */
#include "exporter/vlexputil.h"

#include "platform/maxsdk/memscene.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

using VLEXPTest::ScopedCodePage;

namespace {

// What the iconv tool makes of UTF-8 text in another character set.
std::string iconvBytes(const std::string& utf8, const std::string& charset)
{
    std::string out;
    // The text reaches the shell inside single quotes, and printf '%s' passes it on unchanged, so
    // backslashes in the paths reach iconv as they are; a nonzero exit fails the current test.
    EXPECT_EQ(ZelkTest::runCommand("printf '%s' '" + utf8 + "' | iconv -f UTF-8 -t " + charset, &out), 0);
    return out;
}

// UTF-16 form of UTF-8 test text, through the platform's own converter, so wide inputs and
// expected wide results come from one source.
std::u16string u16(const std::string& utf8)
{
    return Platform::utf8ToUtf16String(utf8);
}

} // namespace

TEST(TextConversion, AgainstIconv)
{
    struct Case {
        const char* codePage;
        std::string utf8;
    };
    const Case cases[] = {
        {"UTF-8", ""},
        {"UTF-8", "Box01 d:\\art\\wood.dds"},
        {"UTF-8", "正在导出:"},
        {"GBK", ""},
        {"GBK", "Box01"},
        {"GBK", "正在导出:"},
        {"GBK", "D:\\美术\\贴图\\木头.dds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " '" + c.utf8 + "'");
        ScopedCodePage page(c.codePage);
        ASSERT_TRUE(page.ok());
        const std::u16string wide = u16(c.utf8);
        // Empty text expects empty bytes without running iconv.
        const std::string expected = c.utf8.empty() ? std::string() : iconvBytes(c.utf8, c.codePage);

        // Preset with text so the check shows that the result replaces the old contents instead of
        // appending to them.
        std::string narrow = "stale";
        VLEXP::wideToMultiByte(narrow, wide.c_str(), 0);
        EXPECT_EQ(ZelkTest::toHex({narrow.begin(), narrow.end()}),
                  ZelkTest::toHex({expected.begin(), expected.end()}));

        std::u16string back = u"stale";
        // Converting iconv's bytes back must give the original wide text, so each case checks both
        // directions.
        VLEXP::multiByteToWide(back, expected.c_str(), 0);
        EXPECT_EQ(back, wide);
    }
}

TEST(TextConversion, NullTextGivesEmpty)
{
    // A null source must clear the output, whatever it held.
    std::string narrow = "stale";
    VLEXP::wideToMultiByte(narrow, nullptr, 0);
    EXPECT_EQ(narrow, "");
    std::u16string wide = u"stale";
    VLEXP::multiByteToWide(wide, nullptr, 0);
    EXPECT_EQ(wide, u"");
}

TEST(TextConversion, FieldCopyCutsBetweenCharacters)
{
    struct Case {
        const char* codePage;
        std::string utf8;
        size_t bytes; // kept before the terminator
    };
    std::string ascii300(300, 'a');
    std::string han100;
    for (int i = 0; i < 100; ++i)
        han100 += "汉";
    std::string han200 = han100 + han100;
    std::string clefs;
    for (int i = 0; i < 70; ++i)
        clefs += "\xF0\x9D\x84\x9E"; // U+1D11E, a surrogate pair
    // The field is 256 bytes, leaving 255 for text before the terminator. Three-byte UTF-8
    // characters fit 85 times (255 bytes); after one ASCII byte only 84 fit (253), since an 85th
    // would need 256. Four-byte characters fit 63 times (252). Two-byte GBK characters fit 127
    // times (254), and still 127 after one ASCII byte, for exactly 255.
    const Case cases[] = {
        {"UTF-8", "short", 5},
        {"UTF-8", std::string(255, 'b'), 255},
        {"UTF-8", ascii300, 255},
        {"UTF-8", han100, 255},           // 85 characters of 3 bytes
        {"UTF-8", "a" + han100, 253},     // 1 + 84 * 3: the 85th no longer fits
        {"UTF-8", clefs, 252},            // 63 characters of 4 bytes
        {"GBK", han200, 254},             // 127 characters of 2 bytes
        {"GBK", "a" + han200, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + std::to_string(c.utf8.size()) + " bytes");
        ScopedCodePage page(c.codePage);
        char field[260];
        // The whole buffer is filled with 'x', so bytes 256 to 259 show whether the copy wrote
        // past the 256 it was given.
        std::memset(field, 'x', sizeof field);
        const size_t n = VLEXP::copyToTextField(field, 256, u16(c.utf8));
        EXPECT_EQ(n, c.bytes);
        EXPECT_EQ(std::strlen(field), c.bytes);
        // Nothing past the field was touched.
        EXPECT_EQ(std::string(field + 256, 4), "xxxx");
        // The kept text is a prefix of the whole, converted back cleanly.
        std::u16string back;
        VLEXP::multiByteToWide(back, field, 0);
        EXPECT_EQ(u16(c.utf8).substr(0, back.size()), back);
        // A cut through the middle of a character would show up as U+FFFD on the way back.
        EXPECT_EQ(back.find(u'\uFFFD'), std::u16string::npos);
    }
}

TEST(ResString, SharedBufferAndMissingEntries)
{
    // With no module attached there is nothing to read, so id 1 gives null.
    VLEXP::attachModule(nullptr);
    EXPECT_EQ(VLEXP::getResString(1), nullptr);

    VLEXP::attachModule(Platform::pluginInstance());
    EXPECT_EQ(VLEXP::getModuleHandle(), Platform::pluginInstance());
    const MaxSDK::MCHAR* description = VLEXP::getResString(1);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(std::u16string(description), u"VellPluginv3.0");
    EXPECT_EQ(VLEXP::getResString(2), nullptr);
    EXPECT_EQ(VLEXP::getResString(3), nullptr);
    // One buffer for all: the first answer now reads what the last call left.
    EXPECT_EQ(VLEXP::getResString(7), nullptr);
    EXPECT_EQ(std::u16string(description), u"");
}

TEST(HostRootDir, FromTheRunningHost)
{
    {
        // The scene lives only in this block; the assertion after it checks that no host interface
        // remains once the scene is gone.
        MaxSDK::MemScene scene;
        scene.setHostDir(u"C:\\Program Files\\Host\\");
        scene.makeCurrent();
        EXPECT_EQ(std::u16string(VLEXP::getHostRootDir()), u"C:\\Program Files\\Host\\");
    }
    // No host: an empty directory, not a crash.
    ASSERT_EQ(MaxSDK::GetCOREInterface(), nullptr);
    EXPECT_EQ(std::u16string(VLEXP::getHostRootDir()), u"");
}

TEST(HostRootDir, JoinAddsASeparatorOnlyWhereMissing)
{
    struct Case {
        std::u16string dir, rest, joined;
    };
    // A trailing backslash or slash already separates, a missing one gets a backslash, and an
    // empty directory leaves the rest unchanged.
    const Case cases[] = {
        {u"C:\\Host\\", u"plugins\\VellPlugin.cfg", u"C:\\Host\\plugins\\VellPlugin.cfg"},
        {u"C:\\Host", u"plugins\\VellPlugin.cfg", u"C:\\Host\\plugins\\VellPlugin.cfg"},
        {u"/opt/host/", u"shaders\\materials.xml", u"/opt/host/shaders\\materials.xml"},
        {u"", u"plugins\\VellPlugin.cfg", u"plugins\\VellPlugin.cfg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VLEXP::joinHostPath(c.dir, c.rest), c.joined);
}
