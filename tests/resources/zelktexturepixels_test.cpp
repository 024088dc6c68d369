#include "engine/resources/zelkblockdecoder.h"
#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelktexture.h"
#include "tests/resources/imagetestutil.h"
#include "tests/support/fakebackend.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::FakeBackend;
using ZelkTest::hexBytes;
using ZelkTest::LogCapture;
using ZelkTest::ScopedColourOrder;

namespace {

// A 2-D texture with one level holding `pixels` (row after row, rows padded
// as the level's pitch wants).
RefPtr<TextureData> textureWith(PixelFormat format, uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels,
                                uint32_t depth = 1)
{
    auto t = RefPtr<TextureData>::adopt(new TextureData(TextureDesc{TEX_TYPE_2D, w, h, depth, 1, format, 0}));
    SurfaceData* s = t->getSurfaces().at(0);
    const size_t rowBytes = PixelUtil::isCompressed(format) ? s->getRowPitch() : size_t(w) * s->getElemBytes();
    const size_t rows = PixelUtil::isCompressed(format) ? (h + 3) / 4 : h;
    std::memset(s->getPixels(), 0, s->getPixelBytes());
    size_t at = 0;
    for (uint32_t z = 0; z < depth; ++z)
        for (size_t y = 0; y < rows && at < pixels.size(); ++y, at += rowBytes)
            std::memcpy(s->getRow(int32_t(y), int32_t(z)), pixels.data() + at, std::min(rowBytes, pixels.size() - at));
    return t;
}

std::vector<uint8_t> rowBytes(const SurfaceData* s, int32_t y, size_t count, int32_t z = 0)
{
    const uint8_t* p = s->getRow(y, z);
    return std::vector<uint8_t>(p, p + count);
}

uint16_t value16(const SurfaceData* s, int32_t x, int32_t y)
{
    uint16_t v;
    std::memcpy(&v, s->getRow(y, 0) + x * 2, 2);
    return v;
}

} // namespace

TEST(TexturePixels, MipChainLengths)
{
    struct Case {
        uint32_t w, h;
        uint32_t levels;                    // 0: refused with the warning
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        {4, 4, 3, {{4, 4}, {2, 2}, {1, 1}}},
        {8, 1, 4, {{8, 1}, {4, 1}, {2, 1}, {1, 1}}},
        {2, 8, 4, {{2, 8}, {1, 4}, {1, 2}, {1, 1}}},
        {256, 64, 9, {}},
        {6, 4, 0, {}},
        {4, 3, 0, {}},
        {1, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto t = textureWith(PF_A8R8G8B8, c.w, c.h, {});
        LogCapture log;
        t->genMipmaps(0, 0, 0);
        if (c.levels == 0) {
            EXPECT_TRUE(log.has("zelktexture", 2304, LOG_WARNING,
                                "genMipmaps wrong: w=" + std::to_string(c.w) + ", h=" + std::to_string(c.h)));
            EXPECT_EQ(t->getSurfaces().size(), 1u);
            EXPECT_EQ(t->desc().mipCount, 1u);
            continue;
        }
        EXPECT_EQ(log.count(), 0u);
        EXPECT_EQ(t->desc().mipCount, c.levels);
        ASSERT_EQ(t->getSurfaces().size(), c.levels);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(t->getSurfaces()[i]->getWidth(), c.sizes[i].first) << i;
            EXPECT_EQ(t->getSurfaces()[i]->getHeight(), c.sizes[i].second) << i;
        }
    }
}

TEST(TexturePixels, MipChainLeftAlone)
{
    // One level asked for, a base level past the list, or an empty base.
    auto one = textureWith(PF_A8R8G8B8, 4, 4, {});
    one->genMipmaps(1, 0, 0);
    EXPECT_EQ(one->getSurfaces().size(), 1u);
    one->genMipmaps(0, 0, 1);
    EXPECT_EQ(one->getSurfaces().size(), 1u);

    auto empty = RefPtr<TextureData>::adopt(new TextureData());
    empty->desc() = TextureDesc{TEX_TYPE_2D, 4, 4, 1, 1, PF_A8R8G8B8, 0};
    int32_t e, r, s;
    empty->lock(0, 1, false, e, r, s); // entry 0 stays null, entry 1 exists
    empty->unlock();
    ASSERT_EQ(empty->getSurfaces().size(), 2u);
    empty->genMipmaps(0, 0, 0);
    EXPECT_EQ(empty->getSurfaces().size(), 2u);
    EXPECT_EQ(empty->desc().mipCount, 1u);
}

TEST(TexturePixels, MipChainKeepsExistingEntriesAndCutsExtras)
{
    // A 4 x 4 texture with five entries: 3 levels are kept, 2 released; the
    // existing level 1 is refilled rather than replaced.
    auto t = textureWith(PF_A8R8G8B8, 4, 4, std::vector<uint8_t>(64, 200));
    int32_t e, r, s;
    t->lock(0, 4, false, e, r, s);
    t->unlock();
    t->lock(0, 1, false, e, r, s);
    t->unlock();
    const SurfaceData* level1 = t->getSurfaces()[1];
    t->genMipmaps(0, 2, 0);
    ASSERT_EQ(t->getSurfaces().size(), 3u);
    EXPECT_EQ(t->getSurfaces()[1], level1);
    EXPECT_EQ(rowBytes(t->getSurfaces()[2], 0, 4), (std::vector<uint8_t>{200, 200, 200, 200}));
}

TEST(TexturePixels, BoxFilters)
{
    struct Case {
        const char* what;
        PixelFormat format;
        int32_t filter;
        uint32_t w, h;
        const char* pixels; // the source level, row after row
        const char* result; // the one pixel of the level below
    };
    const Case cases[] = {
        {"alpha-weighted, all clear", PF_A8R8G8B8, 0, 2, 2,
         "0a 14 1e 00  ff ff ff 00  10 10 10 00  20 20 20 00", "00 00 00 00"},
        {"alpha-weighted, one opaque", PF_A8R8G8B8, 0, 2, 2,
         "0a 14 1e ff  ff ff ff 00  10 10 10 00  20 20 20 00", "0a 14 1e 3f"},
        {"alpha-weighted, halves", PF_A8R8G8B8, 0, 2, 2,
         "64 00 00 80  c8 00 00 80  00 00 00 00  00 00 00 00", "96 00 00 40"},
        {"plain over four bytes", PF_A8R8G8B8, 2, 2, 2,
         "0a 14 1e ff  ff ff ff 00  10 10 10 00  20 20 20 00", "4e 50 53 3f"},
        {"threshold, none above 100", PF_A8R8G8B8, 1, 2, 2,
         "0a 14 1e 64  ff ff ff 00  10 10 10 32  20 20 20 64", "00 00 00 00"},
        {"threshold, two above 100", PF_A8R8G8B8, 1, 2, 2,
         "0a 14 1e 65  ff ff ff 00  14 1e 28 ff  20 20 20 64", "0f 19 23 b2"},
        // One pixel wide: two samples. 255 x 255 / (2 x 127) is 256, held at 255.
        {"threshold, two samples", PF_A8R8G8B8, 1, 1, 2, "ff 80 00 ff  00 00 00 00", "ff 80 00 7f"},
        {"threshold, two clear samples", PF_A8R8G8B8, 1, 1, 2, "ff 80 00 01  00 00 00 00", "7f 40 00 00"},
        {"plain 24-bit", PF_R8G8B8, 0, 2, 2, "01 02 03  05 06 07  09 0a 0b  0d 0e 0f", "07 08 09"},
        // One row: row 0 counts twice, so four samples of two pixels.
        {"plain 24-bit, one row", PF_R8G8B8, 0, 2, 1, "01 02 03  05 06 07", "03 04 05"},
        // Fields 31/0/0, 0/63/0, 0/0/31, 31/63/31: 15, 31, 15.
        {"5:6:5 per field", PF_R5G6B5, 0, 2, 2, "00 f8  e0 07  1f 00  ff ff", "ef 7b"},
        // Two opaque samples with red 20: red 20 and the alpha bit.
        {"1:5:5:5 opaque only", PF_A1R5G5B5, 0, 1, 2, "00 d0  00 d0", "00 d0"},
        // One opaque red 20 and three clear: only the opaque one counts.
        {"1:5:5:5 one opaque", PF_A1R5G5B5, 0, 2, 2, "00 d0  1f 7c  ff 7f  1f 00", "00 d0"},
        {"1:5:5:5 none opaque", PF_A1R5G5B5, 0, 2, 2, "00 50  1f 7c  ff 7f  1f 00", "00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = textureWith(c.format, c.w, c.h, hexBytes(c.pixels));
        t->genMipmaps(0, c.filter, 0);
        ASSERT_EQ(t->getSurfaces().size(), 2u);
        const SurfaceData* below = t->getSurfaces()[1];
        const std::vector<uint8_t> expected = hexBytes(c.result);
        EXPECT_EQ(ZelkTest::toHex(rowBytes(below, 0, expected.size())), ZelkTest::toHex(expected));
    }
}

TEST(TexturePixels, OtherFormatsGetUnfilledLevels)
{
    auto t = textureWith(PF_L8, 4, 4, std::vector<uint8_t>(16, 9));
    t->genMipmaps(0, 0, 0);
    EXPECT_EQ(t->getSurfaces().size(), 3u);
    EXPECT_EQ(t->desc().mipCount, 3u);
}

TEST(TexturePixels, PremultiplyAlpha)
{
    std::vector<uint8_t> pixels = hexBytes("c8 64 32 80  ff ff ff ff  ff 10 20 00");
    premultiplyAlpha(pixels.data(), 3);
    EXPECT_EQ(pixels, hexBytes("64 32 19 80  ff ff ff ff  00 00 00 00"));
}

TEST(TexturePixels, SixteenBitValues)
{
    // One pixel of red 0xF0, green 0x80, blue 0x10, alpha 0xC0 (0xFF when
    // the source is 24-bit), as the memory order of each mode holds it.
    struct Case {
        int32_t mode;
        PixelFormat source;
        int32_t kind;
        PixelFormat target;
        uint16_t value;
    };
    const Case cases[] = {
        // R4 G4 B4 A4 in mode 2, A4 R4 G4 B4 in mode 1
        {EngineRoot::COLOUR_ORDER_RGBA, PF_A8R8G8B8, 4, PF_A4R4G4B4, 0xF81C},
        {EngineRoot::COLOUR_ORDER_BGRA, PF_A8R8G8B8, 4, PF_A4R4G4B4, 0xCF81},
        {EngineRoot::COLOUR_ORDER_BGRA, PF_R8G8B8, 4, PF_A4R4G4B4, 0xFF81},
        // R5 G5 B5 A1 in mode 2, A1 R5 G5 B5 in mode 1
        {EngineRoot::COLOUR_ORDER_RGBA, PF_A8R8G8B8, 1, PF_A1R5G5B5, 0xF405},
        {EngineRoot::COLOUR_ORDER_BGRA, PF_A8R8G8B8, 1, PF_A1R5G5B5, 0xFA02},
        {EngineRoot::COLOUR_ORDER_RGBA, PF_R8G8B8, 1, PF_A1R5G5B5, 0xF405},
        // R5 G6 B5 in both
        {EngineRoot::COLOUR_ORDER_RGBA, PF_A8R8G8B8, 0, PF_R5G6B5, 0xF402},
        {EngineRoot::COLOUR_ORDER_BGRA, PF_A8R8G8B8, 0, PF_R5G6B5, 0xF402},
        {EngineRoot::COLOUR_ORDER_BGRA, PF_R8G8B8, 7, PF_R5G6B5, 0xF402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " source " << c.source << " kind " << c.kind);
        ScopedColourOrder order(c.mode);
        const bool rgba = c.mode == EngineRoot::COLOUR_ORDER_RGBA;
        std::vector<uint8_t> pixel = rgba ? hexBytes("f0 80 10 c0") : hexBytes("10 80 f0 c0");
        if (c.source == PF_R8G8B8)
            pixel.pop_back();
        auto t = textureWith(c.source, 1, 1, pixel);
        t->convertTo16Bit(c.kind);
        EXPECT_EQ(t->desc().format, c.target);
        const SurfaceData* s = t->getSurfaces()[0];
        EXPECT_EQ(s->getFormat(), c.target);
        EXPECT_EQ(s->getElemBytes(), 2);
        EXPECT_EQ(value16(s, 0, 0), c.value);
    }
}

TEST(TexturePixels, SixteenBitLayout)
{
    // 3 x 1 of 24-bit: a 6-byte row padded to 8.
    auto t = textureWith(PF_R8G8B8, 3, 1, std::vector<uint8_t>(9, 0xFF));
    t->convertTo16Bit(0);
    const SurfaceData* s = t->getSurfaces()[0];
    EXPECT_EQ(s->getRowPitch(), 8);
    EXPECT_EQ(s->getSlicePitch(), 8);
    EXPECT_EQ(value16(s, 2, 0), 0xFFFF);

    // Every slice of a volume is converted.
    TextureDesc volume{TEX_TYPE_VOLUME, 2, 2, 3, 1, PF_A8R8G8B8, 0};
    auto v = RefPtr<TextureData>::adopt(new TextureData(volume));
    SurfaceData* vs = v->getSurfaces()[0];
    std::memset(vs->getPixels(), 0xFF, vs->getPixelBytes());
    v->convertTo16Bit(4);
    EXPECT_EQ(vs->getSlicePitch(), 8);
    EXPECT_EQ(vs->getPixelBytes(), 24u);
    for (int32_t z = 0; z < 3; ++z)
        EXPECT_EQ(rowBytes(vs, 1, 4, z), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF})) << z;
}

TEST(TexturePixels, SixteenBitLeftAlone)
{
    auto l8 = textureWith(PF_L8, 2, 2, {});
    l8->convertTo16Bit(0);
    EXPECT_EQ(l8->getSurfaces()[0]->getFormat(), PF_L8);

    TextureData::keepAllPixels = true;
    auto kept = textureWith(PF_A8R8G8B8, 2, 2, {});
    kept->convertTo16Bit(0);
    TextureData::keepAllPixels = false;
    EXPECT_EQ(kept->desc().format, PF_A8R8G8B8);
    EXPECT_EQ(kept->getSurfaces()[0]->getFormat(), PF_A8R8G8B8);
}

TEST(TexturePixels, Blit)
{
    SurfaceData rgb;
    ASSERT_TRUE(rgb.allocate(PF_R8G8B8, 2, 2, 1));
    const auto rgbBytes = hexBytes("01 02 03  04 05 06  00 00  07 08 09  0a 0b 0c  00 00");
    std::memcpy(rgb.getPixels(), rgbBytes.data(), rgbBytes.size());

    SurfaceData argb;
    ASSERT_TRUE(argb.allocate(PF_A8R8G8B8, 3, 3, 1));
    std::memset(argb.getPixels(), 0xEE, argb.getPixelBytes());
    // Placed at (2, 1): only one column fits.
    argb.blit(2, 1, &rgb, 0, 0, 5, 5);
    EXPECT_EQ(rowBytes(&argb, 1, 12), hexBytes("ee ee ee ee  ee ee ee ee  01 02 03 ff"));
    EXPECT_EQ(rowBytes(&argb, 2, 12), hexBytes("ee ee ee ee  ee ee ee ee  07 08 09 ff"));
    EXPECT_EQ(rowBytes(&argb, 0, 12), hexBytes("ee ee ee ee  ee ee ee ee  ee ee ee ee"));

    // Back to 24-bit from (2, 1): the alpha is dropped.
    SurfaceData back;
    ASSERT_TRUE(back.allocate(PF_R8G8B8, 1, 2, 1));
    back.blit(0, 0, &argb, 2, 1, 1, 2);
    EXPECT_EQ(rowBytes(&back, 0, 3), hexBytes("01 02 03"));
    EXPECT_EQ(rowBytes(&back, 1, 3), hexBytes("07 08 09"));

    // Other pairs and places outside copy nothing.
    SurfaceData r565;
    ASSERT_TRUE(r565.allocate(PF_R5G6B5, 2, 2, 1));
    std::memset(r565.getPixels(), 0, r565.getPixelBytes());
    r565.blit(0, 0, &argb, 0, 0, 2, 2);
    argb.blit(0, 0, &r565, 0, 0, 2, 2);
    argb.blit(-1, 0, &rgb, 0, 0, 2, 2);
    argb.blit(0, 0, &rgb, 2, 0, 2, 2);
    argb.blit(0, 0, nullptr, 0, 0, 2, 2);
    EXPECT_EQ(rowBytes(&r565, 0, 4), hexBytes("00 00 00 00"));
    EXPECT_EQ(rowBytes(&argb, 0, 8), hexBytes("ee ee ee ee  ee ee ee ee"));
}

namespace {

// An 8 x 8 DXT1 image of four blocks: red, green, blue, white.
const char* kFourBlocks = "00 f8 00 f8 00 00 00 00  e0 07 e0 07 00 00 00 00"
                          "1f 00 1f 00 00 00 00 00  ff ff ff ff 00 00 00 00";

} // namespace

TEST(TexturePixels, DecompressPartialBlocks)
{
    // 6 x 6 decodes through an 8 x 8 image and keeps its top-left 6 x 6.
    ScopedColourOrder order(EngineRoot::COLOUR_ORDER_BGRA);
    auto t = textureWith(PF_DXT1, 6, 6, hexBytes(kFourBlocks));
    SurfaceData* s = t->getSurfaces()[0];
    s->decompressToRGBA();
    EXPECT_EQ(s->getFormat(), PF_A8R8G8B8);
    EXPECT_EQ(s->getWidth(), 6);
    EXPECT_EQ(s->getHeight(), 6);
    EXPECT_EQ(s->getRowPitch(), 24);
    // B, G, R, A in mode 1.
    EXPECT_EQ(rowBytes(s, 3, 24), hexBytes("00 00 ff ff  00 00 ff ff  00 00 ff ff  00 00 ff ff"
                                           "00 ff 00 ff  00 ff 00 ff"));
    EXPECT_EQ(rowBytes(s, 5, 24), hexBytes("ff 00 00 ff  ff 00 00 ff  ff 00 00 ff  ff 00 00 ff"
                                           "ff ff ff ff  ff ff ff ff"));
}

TEST(TexturePixels, DecodedPixelsFollowTheColourOrder)
{
    // A DXT1 red block, an ETC1 block and a PVRTC image decode to red in
    // the engine's order whatever order their decoder writes.
    struct Case {
        PixelFormat format;
        std::vector<uint8_t> data;
        int red;
    };
    // ETC1 differential block: base colour 31/0/0 in both halves, table 0,
    // every pixel's modifier -2 (index bits 1, 0): red 253, the others 0.
    const std::vector<uint8_t> etc1 = hexBytes("f8 00 00 02  ff ff 00 00");
    // PVRTC opaque red in both colours.
    std::vector<uint8_t> pvrtc(32);
    for (int b = 0; b < 4; ++b) {
        const uint32_t colours = (0xFC00u << 16) | 0xFC00u;
        std::memcpy(pvrtc.data() + b * 8 + 4, &colours, 4);
    }
    const Case cases[] = {
        {PF_DXT1, hexBytes("00 f8 00 f8 00 00 00 00"), 255},
        {PF_ETC1, etc1, 253},
        {PF_RGBA_PVRTC_4B, pvrtc, 255},
    };
    for (int32_t mode : {EngineRoot::COLOUR_ORDER_BGRA, EngineRoot::COLOUR_ORDER_RGBA}) {
        ScopedColourOrder order(mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " mode " << mode);
            auto t = textureWith(c.format, 4, 4, c.data);
            SurfaceData* s = t->getSurfaces()[0];
            s->decompressToRGBA();
            ASSERT_EQ(s->getFormat(), PF_A8R8G8B8);
            const uint8_t r = static_cast<uint8_t>(c.red);
            const std::vector<uint8_t> red = mode == EngineRoot::COLOUR_ORDER_RGBA
                                                 ? std::vector<uint8_t>{r, 0, 0, 255}
                                                 : std::vector<uint8_t>{0, 0, r, 255};
            EXPECT_EQ(rowBytes(s, 2, 4), red);
        }
    }
}

TEST(TexturePixels, UndecodableBlocksGiveZeroPixels)
{
    // DXT2 has no decoder; a 12 x 8 PVRTC level is not a power of two.
    for (PixelFormat f : {PF_DXT2, PF_DXT4}) {
        auto t = textureWith(f, 4, 4, std::vector<uint8_t>(16, 0xAB));
        SurfaceData* s = t->getSurfaces()[0];
        s->decompressToRGBA();
        EXPECT_EQ(s->getFormat(), PF_A8R8G8B8);
        EXPECT_EQ(rowBytes(s, 3, 16), std::vector<uint8_t>(16, 0)) << f;
    }
    auto p = textureWith(PF_RGB_PVRTC_4B, 12, 8, std::vector<uint8_t>(48, 0xAB));
    SurfaceData* ps = p->getSurfaces()[0];
    ps->decompressToRGBA();
    EXPECT_EQ(ps->getWidth(), 12);
    EXPECT_EQ(rowBytes(ps, 7, 48), std::vector<uint8_t>(48, 0));
}

TEST(TexturePixels, DecompressUnsupported)
{
    // The device samples ETC1 but not DXT1: the texture is decoded, its
    // ETC1 alpha texture is not, and the DXT1 companion of that one is.
    FakeBackend backend;
    backend.setSupportedFormats({PF_A8R8G8B8, PF_ETC1});
    auto t = textureWith(PF_DXT1, 8, 8, hexBytes(kFourBlocks));
    auto alpha = textureWith(PF_ETC1, 4, 4, hexBytes("f8 00 00 02 00 00 00 00"));
    auto alphaOfAlpha = textureWith(PF_DXT1, 4, 4, hexBytes("00 f8 00 f8 00 00 00 00"));
    alphaOfAlpha->addRef();
    alpha->setAlphaTexture(alphaOfAlpha.get());
    alpha->addRef();
    t->setAlphaTexture(alpha.get());
    t->decompressUnsupported();
    EXPECT_EQ(t->desc().format, PF_A8R8G8B8);
    EXPECT_EQ(t->getSurfaces()[0]->getFormat(), PF_A8R8G8B8);
    EXPECT_EQ(alpha->desc().format, PF_ETC1);
    EXPECT_EQ(alpha->getSurfaces()[0]->getFormat(), PF_ETC1);
    EXPECT_EQ(alphaOfAlpha->desc().format, PF_A8R8G8B8);

}

TEST(TexturePixels, NothingDecodedWithoutADevice)
{
    auto t = textureWith(PF_DXT1, 4, 4, hexBytes("00 f8 00 f8 00 00 00 00"));
    t->decompressUnsupported();
    EXPECT_EQ(t->desc().format, PF_DXT1);
    EXPECT_EQ(t->getSurfaces()[0]->getFormat(), PF_DXT1);
}
