#include "engine/resources/zelkimageload.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelktexture.h"
#include "tests/resources/imagetestutil.h"
#include "tests/support/fakebackend.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::hexBytes;
using ZelkTest::imageDir;
using ZelkTest::LogCapture;
using ZelkTest::madeImage;
using ZelkTest::ScopedColourOrder;
using ZelkTest::ScopedImageBudget;

namespace {

constexpr int32_t BGRA = EngineRoot::COLOUR_ORDER_BGRA;
constexpr int32_t RGBA = EngineRoot::COLOUR_ORDER_RGBA;

// ImageMagick PNGs: colour and alpha varying everywhere, grey without
// transparency, a palette whose tRNS gives one entry alpha 128.
std::string rgbaPng()
{
    return madeImage("rgba.png", "convert -size 8x8 -seed 5 plasma:red-blue \\( -size 8x8 gradient:white-black \\)"
                                 " -alpha off -compose CopyOpacity -composite PNG32:$OUT");
}
std::string greyPng()
{
    return madeImage("grey.png", "convert -size 8x4 gradient:white-black -colorspace Gray -type Grayscale $OUT");
}
std::string palettePng()
{
    return madeImage("palette.png",
                     "convert -size 2x2 xc:'rgba(255,0,0,0.5)' -fill blue -draw 'point 0,0' -type PaletteAlpha $OUT");
}

// A PNG written out chunk by chunk, each with its CRC: the signature, IHDR
// (width, height, bit depth, colour type, compression 0, filter 0,
// interlace), the given bytes in IDAT chunks of at most `idatChunk` bytes,
// IEND.
std::vector<uint8_t> pngFile(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType, uint8_t interlace,
                             const std::vector<uint8_t>& idat, size_t idatChunk = SIZE_MAX)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int shift = 24; shift >= 0; shift -= 8)
            v.push_back(static_cast<uint8_t>(x >> shift));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        be32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    std::vector<uint8_t> ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, interlace});
    chunk("IHDR", ihdr);
    for (size_t at = 0; at < idat.size(); at += idatChunk) {
        const size_t n = std::min(idatChunk, idat.size() - at);
        chunk("IDAT", std::vector<uint8_t>(idat.begin() + at, idat.begin() + at + n));
    }
    chunk("IEND", {});
    return out;
}

// The file without its last `bytes` bytes.
std::vector<uint8_t> cutShort(std::vector<uint8_t> file, size_t bytes)
{
    file.resize(file.size() - bytes);
    return file;
}

// The zlib stream of h rows of filter byte 0 and `rowBytes` zero bytes.
std::vector<uint8_t> zeroRows(uint32_t rowBytes, uint32_t h)
{
    const std::vector<uint8_t> raw(static_cast<size_t>(rowBytes + 1) * h, 0);
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(n);
    EXPECT_EQ(compress2(packed.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    packed.resize(n);
    return packed;
}

constexpr uint8_t kGrey = 0;
constexpr uint8_t kRgba = 6;

// The image folder mounted as a directory package, as the engine root does.
class ImageLoadTest : public testing::Test {
protected:
    ImageLoadTest() { ZelkTest::mountDirectory(m_files); }

    static std::string fixture(const std::string& name) { return imageDir().file(name); }

    // A fresh texture loaded from a file.
    static RefPtr<TextureData> loaded(const std::string& path, uint32_t flags, bool expect = true)
    {
        auto t = RefPtr<TextureData>::adopt(new TextureData());
        EXPECT_EQ(t->load(path.c_str(), flags), expect) << path;
        return t;
    }

    FileManager m_files;
};

} // namespace

TEST_F(ImageLoadTest, SniffImageType)
{
    struct Case {
        const char* bytes;
        const char* kind;
    };
    const std::string pvr3 = "50 56 52 03" + std::string(48 * 3, ' ');
    const Case cases[] = {
        {"89 50 4e 47", ".png"},
        {"ab 4b 54 58", ".ktx"},
        {"ff d8", ".jpg"},
        {"52 49 46 46 00 00 00 00 57 45 42 50", ".webp"},
        {"52 49 46 46 00 00 00 00 57 41 56 45", ".riff"},
        {"52 49 46 46", ".riff"},
        {"47 49 46 38 39 61", ".gif"},
        {"89 50 4e", nullptr}, // too short to say
        {"ff", nullptr},
        {"42 4d 00 00", nullptr},
    };
    for (const Case& c : cases) {
        const auto b = hexBytes(c.bytes);
        const char* kind = TextureData::sniffImageType(b.data(), b.size());
        EXPECT_STREQ(kind, c.kind) << c.bytes;
    }
    // PVR: "PVR!" at 44 or 'P' 'V' 'R' 3 first, in at least 52 bytes.
    std::vector<uint8_t> v2(52, 0);
    std::memcpy(v2.data() + 44, "PVR!", 4);
    EXPECT_STREQ(TextureData::sniffImageType(v2.data(), v2.size()), ".pvr");
    EXPECT_EQ(TextureData::sniffImageType(v2.data(), 51), nullptr);
    std::vector<uint8_t> v3(52, 0);
    std::memcpy(v3.data(), "PVR\x03", 4);
    EXPECT_STREQ(TextureData::sniffImageType(v3.data(), v3.size()), ".pvr");
    EXPECT_EQ(TextureData::sniffImageType(nullptr, 10), nullptr);
}

TEST_F(ImageLoadTest, PngPixelsInBothColourOrders)
{
    struct Case {
        std::string path;
        PixelFormat format;
    };
    const Case cases[] = {
        {rgbaPng(), PF_A8R8G8B8},
        {greyPng(), PF_R8G8B8},
        {palettePng(), PF_A8R8G8B8},
    };
    for (int32_t mode : {BGRA, RGBA}) {
        ScopedColourOrder order(mode);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.path << " mode " << mode);
            auto t = loaded(c.path, 1);
            EXPECT_EQ(t->desc().format, c.format);
            EXPECT_EQ(t->getName(), c.path);
            ASSERT_EQ(t->getSurfaces().size(), 1u);
            const auto reference = ZelkTest::imageMagickRgba(c.path);
            EXPECT_EQ(ZelkTest::levelPixels(t->getSurfaces()[0]),
                      ZelkTest::inColourOrder(reference, mode, c.format == PF_A8R8G8B8));
        }
    }
    // The palette's one translucent entry.
    ScopedColourOrder order(RGBA);
    auto p = loaded(palettePng(), 1);
    EXPECT_EQ(ZelkTest::levelPixels(p->getSurfaces()[0])[7], 128);
}

TEST_F(ImageLoadTest, OpaqueRedInBothOrders)
{
    const std::string red = madeImage("red.png", "convert -size 1x1 xc:red PNG32:$OUT");
    {
        ScopedColourOrder order(BGRA);
        EXPECT_EQ(ZelkTest::levelPixels(loaded(red, 1)->getSurfaces()[0]), hexBytes("00 00 ff ff"));
    }
    ScopedColourOrder order(RGBA);
    EXPECT_EQ(ZelkTest::levelPixels(loaded(red, 1)->getSurfaces()[0]), hexBytes("ff 00 00 ff"));
}

TEST_F(ImageLoadTest, PngFlags)
{
    ScopedColourOrder order(RGBA);
    const std::string png = rgbaPng();
    const auto reference = ZelkTest::imageMagickRgba(png);

    // 0: the whole chain; 0x100: premultiplied.
    auto chain = loaded(png, 0);
    EXPECT_EQ(chain->getSurfaces().size(), 4u);
    EXPECT_EQ(chain->desc().mipCount, 4u);
    EXPECT_EQ(chain->getRequestedMips(), 0);
    auto premultiplied = loaded(png, TEXLOAD_PREMULTIPLY_ALPHA | 1);
    std::vector<uint8_t> expected = reference;
    premultiplyAlpha(expected.data(), expected.size() / 4);
    EXPECT_EQ(ZelkTest::levelPixels(premultiplied->getSurfaces()[0]), expected);

    // 0x201: one 16-bit level with its alpha bit.
    auto sixteen = loaded(png, TEXLOAD_CONVERT_16BIT | 1);
    EXPECT_EQ(sixteen->desc().format, PF_A1R5G5B5);
    ASSERT_EQ(sixteen->getSurfaces().size(), 1u);
    EXPECT_EQ(sixteen->getSurfaces()[0]->getFormat(), PF_A1R5G5B5);
    // The grey PNG has no alpha: 5:6:5.
    EXPECT_EQ(loaded(greyPng(), TEXLOAD_CONVERT_16BIT | 1)->desc().format, PF_R5G6B5);

    // 0x401 and 0x408: one level now, the chain at the first upload.
    for (uint32_t flags : {0x401u, 0x408u}) {
        auto deferred = loaded(png, flags);
        EXPECT_EQ(deferred->getSurfaces().size(), 1u) << flags;
        EXPECT_TRUE(deferred->getDeferMipmaps()) << flags;
        EXPECT_EQ(deferred->getRequestedMips(), int32_t(flags & 0xFF));
    }
    // 0x800: the levels go after upload.
    EXPECT_TRUE(loaded(png, 1)->getKeepCPUData());
    EXPECT_FALSE(loaded(png, TEXLOAD_DISCARD_PIXELS | 1)->getKeepCPUData());
}

TEST_F(ImageLoadTest, TruncatedPng)
{
    auto bytes = ZelkTest::readFileBytes(rgbaPng());
    bytes.resize(bytes.size() / 2);
    const std::string cut = imageDir().file("cut.png");
    ZelkTest::writeFileBytes(cut, bytes);
    LogCapture log;
    loaded(cut, 0, false);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].unit, "zelktexture");
    EXPECT_EQ(records[0].line, 2203);
    EXPECT_EQ(records[0].level, LOG_ERROR);
    EXPECT_EQ(records[0].text.rfind("lodepng_decode_memory failed with: ", 0), 0u) << records[0].text;
}

TEST_F(ImageLoadTest, KindByBytesThenByName)
{
    // A PNG named .dds loads as PNG; bytes without a signature are taken
    // by name: ".bmp" is accepted with no levels, no '.' is refused.
    const std::string asDds = imageDir().file("png-named.dds");
    ZelkTest::writeFileBytes(asDds, ZelkTest::readFileBytes(rgbaPng()));
    auto dds = loaded(asDds, 1);
    EXPECT_EQ(dds->getSurfaces().size(), 1u);
    EXPECT_EQ(dds->desc().format, PF_A8R8G8B8);

    const std::string bmp = imageDir().file("x.bmp");
    ZelkTest::writeFileText(bmp, "BM not really");
    auto byName = loaded(bmp, 0);
    EXPECT_TRUE(byName->getSurfaces().empty());
    EXPECT_EQ(byName->getName(), bmp);

    const std::string bare = imageDir().file("x");
    ZelkTest::writeFileText(bare, "BM not really");
    LogCapture log;
    loaded(bare, 0, false);
    EXPECT_TRUE(log.has("zelktexture", 752, LOG_ERROR, "wrong image file path: " + bare));

    // A missing file gives false and no message.
    LogCapture quiet;
    loaded(imageDir().file("missing.png"), 0, false);
    EXPECT_EQ(quiet.count(), 0u);
}

TEST_F(ImageLoadTest, JpegIsRecognisedAndRefused)
{
    const std::string jpg = madeImage("photo.jpg", "convert -size 8x8 -seed 5 plasma: ppm:- | cjpeg -quality 90 > $OUT");
    LogCapture log;
    auto t = loaded(jpg, 0, false);
    EXPECT_TRUE(log.has("zelktexture", 1955, LOG_WARNING, "[" + jpg + "] try decode as jpg."));
    EXPECT_TRUE(log.has("zelktexture", 1967, LOG_WARNING, "[" + jpg + "] can not decode as jpg. ret=[999] "));
    EXPECT_EQ(t->getName(), jpg);
}

TEST_F(ImageLoadTest, WebpHasNoDecoder)
{
    const std::string webp = imageDir().file("x.webp");
    ZelkTest::writeFileBytes(webp, hexBytes("52 49 46 46 04 00 00 00 57 45 42 50"));
    auto t = loaded(webp, 0, false);
    EXPECT_TRUE(t->getName().empty());
}

TEST_F(ImageLoadTest, PvrFiles)
{
    struct Level {
        int32_t w, h;
        uint64_t bytes;
    };
    struct Case {
        const char* file;
        PixelFormat format;
        std::vector<Level> levels;
        uint8_t firstByte;   // level 0 byte 0
        uint64_t dataBytes;  // bytes of level 0 from the file; the rest is zero
    };
    const Case cases[] = {
        {"argb-8x8.pvr", PF_A8R8G8B8, {{8, 8, 256}, {4, 4, 64}, {2, 2, 16}, {1, 1, 4}}, 0, 256},
        {"pvrtc-4x4.pvr", PF_RGBA_PVRTC_4B, {{4, 4, 32}}, 7, 32},
        {"v2-short-data.pvr", PF_A8R8G8B8, {{8, 8, 256}}, 0, 200},
        {"argb-8x8-v3.pvr", PF_A8R8G8B8, {{8, 8, 256}, {4, 4, 64}, {2, 2, 16}, {1, 1, 4}}, 0, 256},
        // Three levels asked for; each takes one 8-byte block. The 4
        // metadata bytes are skipped.
        {"etc1-4x4.pvr", PF_ETC1, {{4, 4, 8}, {2, 2, 8}, {1, 1, 8}}, 1, 8},
        // A mip count of 0xFFFFFFFF stops at the chain an 8 x 8 image has.
        {"v3-mips-ffffffff.pvr", PF_ETC1, {{8, 8, 32}, {4, 4, 8}, {2, 2, 8}, {1, 1, 8}}, 0, 32},
        // Metadata past the end: the levels are there, without data.
        {"v3-meta-fffffff0.pvr", PF_ETC1, {{8, 8, 32}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        auto t = loaded(fixture(c.file), 0);
        EXPECT_EQ(log.count(), 0u);
        EXPECT_EQ(t->desc().format, c.format);
        EXPECT_EQ(t->desc().mipCount, c.levels.size());
        ASSERT_EQ(t->getSurfaces().size(), c.levels.size());
        for (size_t i = 0; i < c.levels.size(); ++i) {
            const SurfaceData* s = t->getSurfaces()[i];
            EXPECT_EQ(s->getWidth(), c.levels[i].w) << i;
            EXPECT_EQ(s->getHeight(), c.levels[i].h) << i;
            EXPECT_EQ(s->getPixelBytes(), c.levels[i].bytes) << i;
        }
        const SurfaceData* top = t->getSurfaces()[0];
        if (c.dataBytes) {
            EXPECT_EQ(top->getPixels()[0], c.firstByte);
        }
        for (uint64_t b = c.dataBytes; b < top->getPixelBytes(); ++b)
            ASSERT_EQ(top->getPixels()[b], 0) << b;
        EXPECT_EQ(t->getName(), fixture(c.file));
    }
    // Level 1 of the v2 file continues the data where level 0 ended.
    auto argb = loaded(fixture("argb-8x8.pvr"), 0);
    EXPECT_EQ(argb->getSurfaces()[1]->getPixels()[0], 0);  // byte 256 of the ramp
    EXPECT_EQ(argb->getSurfaces()[3]->getPixels()[3], 83); // byte 339
}

TEST_F(ImageLoadTest, PvrSixteenBitRowsArePadded)
{
    // 3 x 2 R5G6B5: 6-byte rows in the file, 8-byte rows in the level.
    auto t = loaded(fixture("r565-3x2.pvr"), 0);
    const SurfaceData* s = t->getSurfaces().at(0);
    EXPECT_EQ(s->getRowPitch(), 8);
    EXPECT_EQ(ZelkTest::levelPixels(s), hexBytes("01 02 03 04 05 06  07 08 09 0a 0b 0c"));
}

TEST_F(ImageLoadTest, PvrMessagesAndRefusals)
{
    {
        LogCapture log;
        auto t = loaded(fixture("flipped.pvr"), 0);
        EXPECT_TRUE(log.has("zelktexture", 2802, LOG_WARNING, "WARNING: Image is flipped. Regenerate it using PVRTexTool"));
        EXPECT_EQ(t->getSurfaces().size(), 4u);
    }
    {
        LogCapture log;
        loaded(fixture("unknown-format.pvr"), 0, false);
        EXPECT_TRUE(log.has("zelktexture", 2948, LOG_WARNING, "Cannot support pvr pixelformat"));
    }
    {
        // Too short for either header; by name a PVR.
        LogCapture log;
        loaded(fixture("v3-cut.pvr"), 0, false);
        EXPECT_TRUE(log.has("zelktexture", 2892, LOG_WARNING, "pvr file version mismatch"));
    }
    // No levels asked for: accepted, empty.
    auto none = loaded(fixture("etc1-no-levels.pvr"), 0);
    EXPECT_TRUE(none->getSurfaces().empty());
    EXPECT_EQ(none->desc().mipCount, 0u);
    // Sizes no level can have, or data far short of what they need.
    for (const char* f : {"v2-huge.pvr", "v2-short-huge.pvr", "v3-huge.pvr"}) {
        LogCapture log;
        loaded(fixture(f), 0, false);
    }
}

TEST_F(ImageLoadTest, KtxWithCompanion)
{
    auto t = loaded(fixture("t.ktx"), 0);
    EXPECT_EQ(t->desc().format, PF_ETC1);
    ASSERT_EQ(t->getSurfaces().size(), 2u);
    // Level 0 after the 8 key/value bytes and its 4-byte size.
    EXPECT_EQ(t->getSurfaces()[0]->getPixels()[0], 1);
    EXPECT_EQ(t->getSurfaces()[1]->getPixels()[0], 50);
    TextureData* alpha = t->getAlphaTexture();
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getSurfaces().size(), 1u);
    EXPECT_EQ(alpha->getSurfaces()[0]->getPixels()[0], 100);

    // A companion that is there but not a KTX fails the whole load.
    loaded(fixture("bad.ktx"), 0, false);
}

TEST_F(ImageLoadTest, KtxFiles)
{
    struct Case {
        const char* file;
        bool loads;
        PixelFormat format;
        size_t levels;
        const char* level0; // hex, or null
    };
    const Case cases[] = {
        // Big-endian with 16-bit units: swapped back in pairs.
        {"swapped16.ktx", true, PF_ETC1, 1, "02 01 04 03 06 05 08 07"},
        {"swapped-typesize3.ktx", false, PF_UNKNOWN, 0, nullptr},
        {"bad-endianness.ktx", false, PF_UNKNOWN, 0, nullptr},
        // A format the engine has no name for keeps the texture's.
        {"unknown-format.ktx", true, PF_UNKNOWN, 1, nullptr},
        {"ktx-mips-ffffffff.ktx", true, PF_ETC1, 4, nullptr},
        {"ktx-kv-ffffffff.ktx", true, PF_ETC1, 1, "00 00 00 00 00 00 00 00"},
        {"ktx-level-ffffffff.ktx", true, PF_ETC1, 1, "00 01 02 03 04 05 06 07"},
        {"ktx-huge.ktx", false, PF_UNKNOWN, 0, nullptr},
        {"ktx-deep.ktx", false, PF_UNKNOWN, 0, nullptr},
        {"ktx-cut.ktx", false, PF_UNKNOWN, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto t = loaded(fixture(c.file), 0, c.loads);
        if (!c.loads)
            continue;
        EXPECT_EQ(t->desc().format, c.format);
        ASSERT_EQ(t->getSurfaces().size(), c.levels);
        if (c.level0) {
            const SurfaceData* s = t->getSurfaces()[0];
            EXPECT_EQ(std::vector<uint8_t>(s->getPixels(), s->getPixels() + 8), hexBytes(c.level0));
        }
    }
}

TEST_F(ImageLoadTest, KtxReadsTheBufferNotTheStreamPosition)
{
    // The stream is at its end, as after a verification pass: the reader
    // parses the whole buffer all the same.
    auto bytes = ZelkTest::readFileBytes(fixture("swapped16.ktx"));
    MemoryDataStream in("", bytes.data(), bytes.size(), nullptr);
    in.seek(bytes.size());
    auto t = RefPtr<TextureData>::adopt(new TextureData());
    EXPECT_TRUE(t->load("mem.ktx", 0, &in));
    EXPECT_EQ(t->getSurfaces().size(), 1u);
}

TEST_F(ImageLoadTest, GifFirstFrame)
{
    const std::string gif = madeImage("two.gif", "convert -size 6x4 -seed 2 plasma: -colors 32 miff:- | "
                                                 "convert - \\( -size 6x4 xc:blue \\) -loop 0 $OUT");
    const std::string first = imageDir().file("two.gif") + "[0]";
    const auto reference = ZelkTest::imageMagickRgba(first);
    for (int32_t mode : {BGRA, RGBA}) {
        ScopedColourOrder order(mode);
        auto t = loaded(gif, 1);
        EXPECT_EQ(t->desc().format, PF_A8R8G8B8);
        ASSERT_EQ(t->getSurfaces().size(), 1u);
        EXPECT_EQ(ZelkTest::levelPixels(t->getSurfaces()[0]), ZelkTest::inColourOrder(reference, mode, true));
        EXPECT_EQ(t->getName(), gif);
    }
    auto deferred = loaded(gif, 0x401);
    EXPECT_TRUE(deferred->getDeferMipmaps());
    EXPECT_EQ(deferred->getSurfaces().size(), 1u);
    // Not a GIF that giflib reads.
    const std::string bad = imageDir().file("bad.gif");
    ZelkTest::writeFileText(bad, "GIF89a");
    loaded(bad, 0, false);
}

// Hostile headers against the budget: a GIF's screen sizes two canvases and
// a level, its images giflib's rasters; all of it is counted before the
// file is opened. With one level asked for, a W x H screen with one 1 x 1
// image costs 1 + 12 W H bytes.
TEST_F(ImageLoadTest, GifScreensAgainstTheBudget)
{
    constexpr uint64_t kBudget = 1 + 12 * 64 * 64; // a 64 x 64 screen exactly
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint64_t budget;
        uint32_t flags;
        uint64_t needs; // 0: loads
    };
    const Case cases[] = {
        {"below the budget", ZelkTest::claimingGif(32, 32), kBudget, 1, 0},
        {"at the budget", ZelkTest::claimingGif(64, 64), kBudget, 1, 0},
        {"a row above it", ZelkTest::claimingGif(64, 65), kBudget, 1, 1 + 12 * 64 * 65},
        // 1 + 8 x 4096 for the canvases, then 16384 + 4096 + ... + 4 for the chain.
        {"at the budget but for its mip chain", ZelkTest::claimingGif(64, 64), kBudget, 0, 1 + 32768 + 21844},
        {"a 1 x 1 screen whose image claims 4 GiB of raster", ZelkTest::claimingGif(1, 1, 65535, 65535),
         kBudget, 1, 65535ull * 65535 + 12},
        // The reported files: 35 bytes, 1.7 and 4.7 GB resident when loaded.
        {"12000 x 12000 at the default", ZelkTest::claimingGif(12000, 12000), EngineRoot::DEFAULT_IMAGE_BUDGET, 1,
         1 + 12ull * 12000 * 12000},
        {"20000 x 20000 at the default", ZelkTest::claimingGif(20000, 20000), EngineRoot::DEFAULT_IMAGE_BUDGET, 1,
         1 + 12ull * 20000 * 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.file.size(), 35u);
        const std::string path = imageDir().file("claims.gif");
        ZelkTest::writeFileBytes(path, c.file);
        ScopedImageBudget budget(c.budget);
        LogCapture log;
        auto t = loaded(path, c.flags, c.needs == 0);
        if (c.needs == 0) {
            EXPECT_EQ(log.count(), 0u);
            EXPECT_EQ(t->getSurfaces().size(), 1u);
            continue;
        }
        EXPECT_TRUE(t->getSurfaces().empty());
        ASSERT_EQ(log.count(), 1u);
        EXPECT_TRUE(log.has("zelktexture", 760, LOG_ERROR,
                            "image too large to load: " + path + " needs " + std::to_string(c.needs) +
                                " bytes, the budget is " + std::to_string(c.budget)))
            << log.records()[0].text;
    }
}

// A PNG header claims rows that LodePNG would inflate into one buffer: rows
// that no deflate stream of the IDAT bytes held could give are refused
// before LodePNG runs, and what could be decoded is held to the budget
// (its inflated rows, the RGBA image and the levels).
TEST_F(ImageLoadTest, PngHeadersAgainstTheirDataAndTheBudget)
{
    // Ten IDAT bytes can inflate to 10 x 1032 + 64 = 10384 bytes at most:
    // 16 grey rows of 648 pixels and their filter bytes exactly.
    const std::vector<uint8_t> tenBytes = hexBytes("78 9c 01 02 03 04 05 06 07 08");
    // 4 x 4 RGBA of zeros: rows 4 x 17, RGBA 64, one level 64 bytes.
    const std::vector<uint8_t> small = zeroRows(16, 4);
    constexpr uint64_t kSmallCost = 4 * 17 + 64 + 64;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint64_t budget;
        const char* message; // null: loads
    };
    const Case cases[] = {
        {"rows at what the IDAT bytes can give", pngFile(648, 16, 8, kGrey, 0, tenBytes),
         EngineRoot::DEFAULT_IMAGE_BUDGET, "lodepng_decode_memory failed with: "},
        {"one column more", pngFile(649, 16, 8, kGrey, 0, tenBytes), EngineRoot::DEFAULT_IMAGE_BUDGET,
         "png data too short for its size: $PATH is 649 x 16, 10400 bytes inflated, from 10 compressed bytes"},
        // The IDAT chunks count together, and a chunk cut short by the end of
        // the file counts the bytes it holds (IEND's 12, the CRC's 4 and five
        // of the ten are gone).
        {"rows at what five IDAT chunks can give", pngFile(648, 16, 8, kGrey, 0, tenBytes, 2),
         EngineRoot::DEFAULT_IMAGE_BUDGET, "lodepng_decode_memory failed with: "},
        {"one column more than five chunks can give", pngFile(649, 16, 8, kGrey, 0, tenBytes, 2),
         EngineRoot::DEFAULT_IMAGE_BUDGET,
         "png data too short for its size: $PATH is 649 x 16, 10400 bytes inflated, from 10 compressed bytes"},
        {"an IDAT cut short", cutShort(pngFile(648, 16, 8, kGrey, 0, tenBytes), 12 + 4 + 5),
         EngineRoot::DEFAULT_IMAGE_BUDGET,
         "png data too short for its size: $PATH is 648 x 16, 10384 bytes inflated, from 5 compressed bytes"},
        // The reported 70-byte file: LodePNG asked for 1.6 GB before failing.
        {"20000 x 20000 RGBA from 10 bytes", pngFile(20000, 20000, 8, kRgba, 0, tenBytes),
         EngineRoot::DEFAULT_IMAGE_BUDGET,
         "png data too short for its size: $PATH is 20000 x 20000, 1600020000 bytes inflated, from 10 compressed "
         "bytes"},
        // Adam7: seven passes of rows, each row with its filter byte.
        {"interlaced 20000 x 20000 from 10 bytes", pngFile(20000, 20000, 8, kRgba, 1, tenBytes),
         EngineRoot::DEFAULT_IMAGE_BUDGET,
         "png data too short for its size: $PATH is 20000 x 20000, 1600037500 bytes inflated, from 10 compressed "
         "bytes"},
        {"a decodable image below the budget", pngFile(4, 4, 8, kRgba, 0, small), kSmallCost + 1, nullptr},
        {"at the budget", pngFile(4, 4, 8, kRgba, 0, small), kSmallCost, nullptr},
        {"above it", pngFile(4, 4, 8, kRgba, 0, small), kSmallCost - 1,
         "image too large to load: $PATH needs 196 bytes, the budget is 195"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = imageDir().file("claims.png");
        ZelkTest::writeFileBytes(path, c.file);
        ScopedImageBudget budget(c.budget);
        LogCapture log;
        auto t = loaded(path, 1, c.message == nullptr);
        if (!c.message) {
            EXPECT_EQ(log.count(), 0u);
            ASSERT_EQ(t->getSurfaces().size(), 1u);
            EXPECT_EQ(t->desc().width, 4u);
            continue;
        }
        std::string expected = c.message;
        if (const size_t at = expected.find("$PATH"); at != std::string::npos)
            expected.replace(at, 5, path);
        ASSERT_EQ(log.count(), 1u);
        EXPECT_EQ(log.records()[0].text.rfind(expected, 0), 0u) << log.records()[0].text;
        EXPECT_TRUE(t->getSurfaces().empty());
    }
}

// Images the tools make load under the default budget, and the setting
// moves the limit.
TEST_F(ImageLoadTest, TheBudgetSettingMovesTheLimit)
{
    const std::string png = madeImage("plasma1024.png", "convert -size 1024x1024 -seed 3 plasma: PNG32:$OUT");
    const std::string gif = madeImage("plasma1024.gif", "convert -size 1024x1024 -seed 3 plasma: -colors 64 $OUT");
    EXPECT_EQ(imageBudget(), EngineRoot::DEFAULT_IMAGE_BUDGET);
    for (const std::string& path : {png, gif}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(loaded(path, 0)->getSurfaces().size(), 11u);
        {
            // Level 0 alone is 4 MiB.
            ScopedImageBudget budget(4u << 20);
            LogCapture log;
            loaded(path, 0, false);
            ASSERT_EQ(log.count(), 1u);
            EXPECT_EQ(log.records()[0].line, 760);
        }
        EXPECT_EQ(imageBudget(), EngineRoot::DEFAULT_IMAGE_BUDGET);
        EXPECT_EQ(loaded(path, 0)->getSurfaces().size(), 11u);
    }
}

// Stored levels count as they are allocated, software-decoded ones too, and
// a KTX companion's levels with the texture's.
TEST_F(ImageLoadTest, PvrAndKtxLevelsAgainstTheBudget)
{
    struct Case {
        const char* file;
        uint64_t cost;   // loads at this budget, not one byte below
        const char* who; // the file the refusal names
    };
    const Case cases[] = {
        {"argb-8x8.pvr", 256 + 64 + 16 + 4, "argb-8x8.pvr"},
        {"argb-8x8-v3.pvr", 256 + 64 + 16 + 4, "argb-8x8-v3.pvr"},
        // 32 + 8 bytes of ETC1, then the companion's 32.
        {"t.ktx", 40 + 32, "t_alpha.ktx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        {
            ScopedImageBudget budget(c.cost);
            EXPECT_FALSE(loaded(fixture(c.file), 0)->getSurfaces().empty());
        }
        ScopedImageBudget budget(c.cost - 1);
        LogCapture log;
        loaded(fixture(c.file), 0, false);
        EXPECT_TRUE(log.has("zelktexture", 760, LOG_ERROR,
                            "image too large to load: " + fixture(c.who) + " needs " + std::to_string(c.cost) +
                                " bytes, the budget is " + std::to_string(c.cost - 1)));
    }
    // A device that cannot sample ETC1 has each level decoded: 8 x 8 and
    // 4 x 4 RGBA (256 + 64) beside the blocks, and 256 for the companion's.
    ZelkTest::FakeBackend backend;
    backend.setSupportedFormats({PF_A8R8G8B8});
    ScopedImageBudget budget(40 + 256 + 64 + 32 + 256 - 1);
    LogCapture log;
    loaded(fixture("t.ktx"), 0, false);
    EXPECT_TRUE(log.has("zelktexture", 760, LOG_ERROR,
                        "image too large to load: " + fixture("t_alpha.ktx") + " needs 648 bytes, the budget is 647"));
}
