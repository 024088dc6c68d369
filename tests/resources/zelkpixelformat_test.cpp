/*
 * Checks the pixel format table and PixelUtil's queries on it: each format number has a descriptor
 * with a name, bytes per element, flags and channel masks, and getMemorySize works out image bytes
 * for plain and block-compressed formats. Sizes are 64-bit and saturate at UINT64_MAX instead of
 * wrapping. Numbers outside the table resolve to the PF_UNKNOWN descriptor. Asking for the
 * compressed size of a format with no block layout throws InvalidParametersException, which is
 * also logged as severe and shown in a message box.
 */
#include "engine/resources/zelkpixelformat.h"

#include "engine/foundation/zelkexception.h"
#include "platform/winui/messagebox.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace Zelk;

namespace {

// One format's expected entry: its enum value, the name its descriptor gives, its bytes per pixel
// and its flag bits.
struct FormatRow {
    int32_t number;
    const char* name;
    uint32_t elemBytes;
    uint32_t flags;
};

// Rows are in enum order with no gaps, so a row's position equals its number; compressed rows
// carry 0 bytes per element.
const FormatRow kFormats[] = {
    {0, "PF_UNKNOWN", 0, 0x00},
    {1, "PF_L8", 1, 0x30},
    {2, "PF_L16", 2, 0x30},
    {3, "PF_A8", 1, 0x11},
    {4, "PF_A4L4", 1, 0x31},
    {5, "PF_BYTE_LA", 2, 0x21},
    {6, "PF_R5G6B5", 2, 0x10},
    {7, "PF_B5G6R5", 2, 0x10},
    {8, "PF_A4R4G4B4", 2, 0x11},
    {9, "PF_A1R5G5B5", 2, 0x11},
    {10, "PF_R8G8B8", 3, 0x10},
    {11, "PF_B8G8R8", 3, 0x10},
    {12, "PF_A8R8G8B8", 4, 0x11},
    {13, "PF_A8B8G8R8", 4, 0x11},
    {14, "PF_B8G8R8A8", 4, 0x11},
    {15, "PF_A2R10G10B10", 4, 0x11},
    {16, "PF_A2B10G10R10", 4, 0x11},
    {17, "PF_DXT1", 0, 0x03},
    {18, "PF_DXT2", 0, 0x03},
    {19, "PF_DXT3", 0, 0x03},
    {20, "PF_DXT4", 0, 0x03},
    {21, "PF_DXT5", 0, 0x03},
    {22, "PF_FLOAT16_RGB", 6, 0x04},
    {23, "PF_FLOAT16_RGBA", 8, 0x04},
    {24, "PF_FLOAT32_RGB", 12, 0x04},
    {25, "PF_FLOAT32_RGBA", 16, 0x04},
    {26, "PF_X8R8G8B8", 4, 0x10},
    {27, "PF_X8B8G8R8", 4, 0x10},
    {28, "PF_R8G8B8A8", 4, 0x11},
    {29, "PF_D24X8", 4, 0x08},
    {30, "PF_SHORT_RGBA", 8, 0x01},
    {31, "PF_R3G3B2", 1, 0x10},
    {32, "PF_FLOAT16_R", 2, 0x04},
    {33, "PF_FLOAT32_R", 4, 0x04},
    {34, "PF_SHORT_GR", 4, 0x10},
    {35, "PF_FLOAT16_GR", 4, 0x04},
    {36, "PF_FLOAT32_GR", 8, 0x04},
    {37, "PF_SHORT_RGB", 6, 0x00},
    {38, "PF_D24S8", 4, 0x08},
    {39, "PF_D16", 2, 0x08},
    {40, "PF_RGB_PVRTC_4B", 0, 0x03},
    {41, "PF_RGB_PVRTC_2B", 0, 0x03},
    {42, "PF_RGBA_PVRTC_4B", 0, 0x03},
    {43, "PF_RGBA_PVRTC_2B", 0, 0x03},
    {44, "PF_ETC1", 0, 0x03},
};

// Casts any integer, including ones outside the enum, to a PixelFormat, so out-of-range lookups
// can be tested.
PixelFormat pf(int32_t n)
{
    return static_cast<PixelFormat>(n);
}

} // namespace

TEST(PixelFormat, TableHasEveryFormatInOrder)
{
    // The table must list every format, so adding a format to the enum fails this test until a row
    // is added for it.
    ASSERT_EQ(std::size(kFormats), size_t(PIXEL_FORMAT_COUNT));
    for (const FormatRow& row : kFormats) {
        SCOPED_TRACE(row.name);
        const PixelFormatDesc& d = PixelUtil::getDesc(pf(row.number));
        EXPECT_STREQ(d.name, row.name);
        EXPECT_EQ(d.elemBytes, row.elemBytes);
        EXPECT_EQ(d.flags, row.flags);
        EXPECT_EQ(PixelUtil::getNumElemBytes(pf(row.number)), row.elemBytes);
        const bool compressed = (row.number >= 17 && row.number <= 21) || row.number >= 40;
        EXPECT_EQ(PixelUtil::isCompressed(pf(row.number)), compressed);
        // Compressed formats have no per-pixel size.
        if (compressed) {
            EXPECT_EQ(d.elemBytes, 0u);
        }
    }
    // Pins the last value, so the enum cannot be renumbered unnoticed.
    EXPECT_EQ(PF_ETC1, 44);
    EXPECT_EQ(PixelUtil::getNumElemBytes(PF_DXT1), 0u);
}

TEST(PixelFormat, MasksMatchBitsAndShifts)
{
    for (int32_t n = 0; n < PIXEL_FORMAT_COUNT; ++n) {
        const PixelFormatDesc& d = PixelUtil::getDesc(pf(n));
        SCOPED_TRACE(d.name);
        const uint8_t bits[4] = {d.redBits, d.greenBits, d.blueBits, d.alphaBits};
        const uint32_t masks[4] = {d.redMask, d.greenMask, d.blueMask, d.alphaMask};
        const uint8_t shifts[4] = {d.redShift, d.greenShift, d.blueShift, d.alphaShift};
        for (int c = 0; c < 4; ++c) {
            // Channels with no bits or no mask are skipped.
            if (bits[c] == 0 || masks[c] == 0)
                continue;
            // Computed in 64 bits because a 32-bit channel, as in PF_FLOAT32_RGBA, needs 1 << 32,
            // which a 32-bit shift cannot hold.
            const uint64_t expected = ((uint64_t(1) << bits[c]) - 1) << shifts[c];
            EXPECT_EQ(masks[c], expected) << "component " << c;
        }
    }
    const PixelFormatDesc& argb = PixelUtil::getDesc(PF_A8R8G8B8);
    EXPECT_EQ(argb.componentType, uint32_t(PCT_BYTE));
    EXPECT_EQ(argb.componentCount, 4);
    EXPECT_EQ(argb.alphaMask, 0xFF000000u);
    EXPECT_EQ(argb.alphaShift, 24);
    const PixelFormatDesc& f32 = PixelUtil::getDesc(PF_FLOAT32_RGBA);
    EXPECT_EQ(f32.componentType, uint32_t(PCT_FLOAT32));
    EXPECT_EQ(f32.redBits, 32);
}

TEST(PixelFormat, ImageSizes)
{
    struct Case {
        uint64_t w, h, d;
        PixelFormat format;
        uint64_t bytes;
    };
    // Plain formats multiply width, height, depth and bytes per element, e.g. 2 x 2 x 2 x 16 =
    // 128; a zero side or PF_UNKNOWN gives 0.
    const Case cases[] = {
        {4, 4, 1, PF_A8R8G8B8, 64},
        {3, 1, 1, PF_R8G8B8, 9},
        {2, 2, 2, PF_FLOAT32_RGBA, 128},
        {0, 4, 1, PF_A8R8G8B8, 0},
        {7, 3, 1, PF_UNKNOWN, 0},
        // 4 x 4 blocks, partial blocks counted; depth does not count.
        {1, 1, 1, PF_DXT1, 8},
        {4, 4, 1, PF_DXT1, 8},
        {5, 5, 1, PF_DXT1, 32},
        {4, 4, 6, PF_DXT1, 8},
        {0, 0, 1, PF_DXT1, 0},
        {1, 1, 1, PF_DXT3, 16},
        {5, 5, 1, PF_DXT3, 64},
        {8, 4, 1, PF_DXT5, 32},
        {6, 2, 1, PF_ETC1, 16},
        // PVRTC: whole blocks only, never fewer than 2 x 2.
        {4, 4, 1, PF_RGBA_PVRTC_4B, 32},
        {16, 8, 1, PF_RGBA_PVRTC_4B, 64},
        {1, 1, 1, PF_RGB_PVRTC_4B, 32},
        {18, 13, 1, PF_RGB_PVRTC_4B, 4 * 3 * 8},
        {16, 16, 1, PF_RGB_PVRTC_2B, 64},
        {8, 8, 1, PF_RGB_PVRTC_2B, 32},
        {40, 4, 1, PF_RGBA_PVRTC_2B, 5 * 2 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PixelUtil::getDesc(c.format).name);
        EXPECT_EQ(PixelUtil::getMemorySize(c.w, c.h, c.d, c.format), c.bytes)
            << c.w << " x " << c.h << " x " << c.d;
    }
}

TEST(PixelFormat, LargeImagesSizeIn64BitsAndSaturate)
{
    // Past 32 bits without wrapping.
    EXPECT_EQ(PixelUtil::getMemorySize(65536, 65536, 1, PF_A8R8G8B8), uint64_t(1) << 34);
    // 65536 x 65536 x 4 x 16 bytes = 2^38; 2^20 square in DXT5 is 2^36 blocks of 16 bytes, 2^40.
    EXPECT_EQ(PixelUtil::getMemorySize(65536, 65536, 4, PF_FLOAT32_RGBA), uint64_t(1) << 38);
    EXPECT_EQ(PixelUtil::getMemorySize(1u << 20, 1u << 20, 1, PF_DXT5), uint64_t(1) << 40);
    // A size from hostile bytes may not wrap to something small.
    EXPECT_EQ(PixelUtil::getMemorySize(uint64_t(1) << 32, uint64_t(1) << 32, 1, PF_L8), UINT64_MAX);
    EXPECT_EQ(PixelUtil::getMemorySize(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, PF_A8R8G8B8),
              UINT64_MAX);
    EXPECT_EQ(PixelUtil::getMemorySize(UINT64_MAX, UINT64_MAX, 1, PF_DXT1), UINT64_MAX);
    // (w + 3) / 4 would wrap to 0 blocks here.
    EXPECT_EQ(PixelUtil::getMemorySize(UINT64_MAX, 1, 1, PF_DXT1), UINT64_MAX);
    // UINT64_MAX / 8 is 2^61 - 1, which rounds up to 2^59 blocks across and one block down, times
    // 8 bytes = 2^62: large but representable, so no saturation.
    EXPECT_EQ(PixelUtil::getMemorySize(UINT64_MAX / 8, 4, 1, PF_DXT1), uint64_t(1) << 62);
    EXPECT_EQ(PixelUtil::getMemorySize(UINT64_MAX, UINT64_MAX, 1, PF_RGB_PVRTC_2B), UINT64_MAX);
}

TEST(PixelFormat, OutOfRangeFormatsAnswerAsUnknown)
{
    // Just past the last format, far past it, negative, and both int32 extremes.
    const int32_t numbers[] = {45, 99, -1, INT32_MIN, INT32_MAX};
    const PixelFormatDesc& unknown = PixelUtil::getDesc(PF_UNKNOWN);
    for (int32_t n : numbers) {
        SCOPED_TRACE(n);
        // The very same descriptor object comes back, not just an equal one.
        EXPECT_EQ(&PixelUtil::getDesc(pf(n)), &unknown);
        EXPECT_EQ(PixelUtil::getNumElemBytes(pf(n)), 0u);
        EXPECT_FALSE(PixelUtil::isCompressed(pf(n)));
        // getMemorySize gives 0 for these numbers rather than throwing.
        EXPECT_EQ(PixelUtil::getMemorySize(16, 16, 1, pf(n)), 0u);
    }
    // A format read from stored bytes.
    const uint8_t stored[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Four 0xFF bytes read as an int32 give -1 on any byte order.
    int32_t raw;
    std::memcpy(&raw, stored, 4);
    EXPECT_STREQ(PixelUtil::getDesc(pf(raw)).name, "PF_UNKNOWN");
}

TEST(PixelFormat, CompressedSizeOfAFormatWithoutBlocksThrows)
{
    // The exact text the exception builds from its number, type, description, source, file and
    // line.
    const std::string text = "ZELK EXCEPTION(2:InvalidParametersException): Invalid compressed "
                             "pixel format in PixelUtil::getMemorySize at zelkpixelformat (line 774)";
    const PixelFormat formats[] = {PF_A8R8G8B8, PF_UNKNOWN, pf(99)};
    for (PixelFormat f : formats) {
        SCOPED_TRACE(int32_t(f));
        // A fresh recorder and log capture for each format, so each throw is counted on its own.
        Platform::ScopedMessageBoxRecorder boxes;
        ZelkTest::LogCapture log;
        try {
            // None of these formats has a block layout: a plain format, PF_UNKNOWN and a number
            // outside the table.
            PixelUtil::getCompressedMemorySize(4, 4, f);
            ADD_FAILURE() << "no exception";
        } catch (const InvalidParametersException& e) {
            EXPECT_EQ(e.getFullDescription(), text);
            EXPECT_EQ(e.getDescription(), "Invalid compressed pixel format");
            EXPECT_EQ(e.getSource(), "PixelUtil::getMemorySize");
            EXPECT_EQ(e.getFile(), "zelkpixelformat");
            EXPECT_EQ(e.getLine(), 774);
        }
        // Throwing also logs the same text as severe from zelkexception and raises exactly one
        // message box with it.
        EXPECT_TRUE(log.has("zelkexception", 59, LOG_SEVERE, text));
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.text(0), text);
        EXPECT_EQ(boxes.caption(0), "LOG_SEVERE");
    }
    // Every compressed format of the table has a layout.
    Platform::ScopedMessageBoxRecorder boxes;
    // Every format that isCompressed accepts has a block layout, so none of them throws or raises
    // a box.
    for (int32_t n = 0; n < PIXEL_FORMAT_COUNT; ++n) {
        if (PixelUtil::isCompressed(pf(n))) {
            EXPECT_GT(PixelUtil::getCompressedMemorySize(8, 8, pf(n)), 0u);
        }
    }
    EXPECT_EQ(boxes.count(), 0u);
}
