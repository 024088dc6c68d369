/*
 * Checks the string-table and ASCII case helpers of the platform layer. LoadStringW reads the
 * plugin module's table. A found entry is copied with truncation and a terminator, and capacity
 * zero hands back a pointer to the stored text. Missing ids, other modules and bad arguments give
 * 0. The case helpers change only 'A' to 'Z' and compare units as unsigned values.
 */
#include "platform/winui/winui.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(StringTable, EntryOneIsTheLibraryDescriptionAndTwoAndThreeAreAbsent)
{
    char16_t buffer[512];
    // 14 is the text's length in UTF-16 units, without the terminator.
    EXPECT_EQ(LoadStringW(pluginInstance(), IDS_LIBDESCRIPTION, buffer, 512), 14);
    EXPECT_EQ(std::u16string(buffer), u"VellPluginv3.0");

    // Id 0 and unused ids count as missing too: the buffer becomes empty and the error is set each
    // time.
    for (UINT id : {UINT(IDS_CATEGORY), UINT(IDS_CLASS_NAME), 7u, 0u}) {
        buffer[0] = u'x';
        EXPECT_EQ(LoadStringW(pluginInstance(), id, buffer, 512), 0) << id;
        EXPECT_EQ(buffer[0], 0) << id;
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    }
}

TEST(StringTable, TruncatesToTheCapacityWithATerminator)
{
    struct Case {
        int capacity;
        int copied;
        const char16_t* text;
    };
    // Capacity includes the terminator, so capacity 5 copies 4 units plus NUL and capacity 1
    // writes only the NUL.
    for (const Case& c : {Case{15, 14, u"VellPluginv3.0"}, Case{14, 13, u"VellPluginv3."}, Case{5, 4, u"Vell"},
                          Case{1, 0, u""}}) {
        char16_t buffer[32];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(LoadStringW(pluginInstance(), IDS_LIBDESCRIPTION, buffer, c.capacity), c.copied) << c.capacity;
        EXPECT_EQ(std::u16string(buffer), c.text) << c.capacity;
        EXPECT_EQ(buffer[c.capacity], u'#') << "nothing past the capacity";
    }
}

TEST(StringTable, CapacityZeroHandsOutTheTextItself)
{
    const char16_t* view = nullptr;
    // With capacity 0 the buffer argument is a place for a pointer to the stored text, so the view
    // is read with the returned length.
    EXPECT_EQ(LoadStringW(pluginInstance(), IDS_LIBDESCRIPTION, reinterpret_cast<LPWSTR>(&view), 0), 14);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::u16string(view, 14), u"VellPluginv3.0");
}

TEST(StringTable, OtherModulesAndBadArgumentsGiveNothing)
{
    char16_t buffer[32] = {u'x'};
    // A handle of another module yields 0 and clears the buffer, and null handles and buffers also
    // yield 0. A negative capacity yields 0 without touching the buffer.
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), IDS_LIBDESCRIPTION, buffer, 32), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(LoadStringW(nullptr, IDS_LIBDESCRIPTION, buffer, 32), 0);
    EXPECT_EQ(LoadStringW(pluginInstance(), IDS_LIBDESCRIPTION, nullptr, 32), 0);
    buffer[0] = u'x';
    EXPECT_EQ(LoadStringW(pluginInstance(), IDS_LIBDESCRIPTION, buffer, -1), 0);
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_NE(GetModuleHandleW(nullptr), pluginInstance());
    EXPECT_EQ(GetModuleHandleW(u"other.dll"), nullptr);
}

// Only 'A' to 'Z' change: a GBK character's second byte in that range is
// lowered as the system lowers it, and letters beyond ASCII stay.
TEST(AsciiCase, LowersOnlyTheAsciiCapitals)
{
    EXPECT_EQ(lowerAscii(std::string("D:\\Models\\Hero.ZMOD")), "d:\\models\\hero.zmod");
    // The 'X' after the byte 0x81 is lowered, while '@', '[', '`' and '{', just outside the letter
    // ranges, stay.
    EXPECT_EQ(lowerAscii(std::string("\x81X@[`{")), "\x81x@[`{");
    EXPECT_EQ(lowerAscii(std::u16string(u"ÀÉ Box01")), u"ÀÉ box01");
    EXPECT_EQ(lowerAscii(u'Z'), u'z');
    EXPECT_EQ(lowerAscii('['), '[');
}

TEST(AsciiCase, ComparesAsLoweredUnsignedUnits)
{
    EXPECT_TRUE(equalIgnoringAsciiCase("aabb", "AABB"));
    EXPECT_FALSE(equalIgnoringAsciiCase("AABB01", "AABB"));
    EXPECT_TRUE(equalIgnoringAsciiCase(u"True", u"true"));
    // The result is -1, 0 or 1. "box" is a prefix of "Box01" once case is ignored, so the shorter
    // string sorts first.
    EXPECT_EQ(compareIgnoringAsciiCase(u"apple", u"BANANA"), -1);
    EXPECT_EQ(compareIgnoringAsciiCase(u"Box", u"box"), 0);
    EXPECT_EQ(compareIgnoringAsciiCase(u"box", u"Box01"), -1);
    // '_' (0x5F) sorts after 'A' to 'Z' but before their lower case.
    EXPECT_EQ(compareIgnoringAsciiCase("_", "a"), -1);
    // Bytes above 0x7F are larger than any ASCII byte.
    EXPECT_EQ(compareIgnoringAsciiCase("\xC0", "z"), 1);
}
