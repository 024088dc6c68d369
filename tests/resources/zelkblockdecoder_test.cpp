#include "engine/resources/zelkblockdecoder.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::hexBytes;
using ZelkTest::runCommand;
using ZelkTest::TempDir;

namespace {

using Pixel = std::array<int, 4>;

Pixel pixelAt(const std::vector<uint8_t>& image, uint32_t width, uint32_t x, uint32_t y)
{
    const uint8_t* p = image.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// One block decoded into a 4 x 4 image.
template <class Decode>
std::vector<uint8_t> decodeOne(Decode decode, const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> image(4 * 4 * 4, 0xCD);
    decode(0, 0, 4, block.data(), image.data());
    return image;
}

// Bytes a shell command prints.
std::vector<uint8_t> commandBytes(const std::string& command)
{
    std::string out;
    EXPECT_EQ(runCommand(command, &out), 0) << command;
    return std::vector<uint8_t>(out.begin(), out.end());
}

// A 16 x 16 picture with colour and alpha that vary everywhere; ImageMagick's
// plasma with a fixed seed is the same on every run.
std::string makePicture(const TempDir& dir, bool withAlpha)
{
    const std::string png = dir.file(withAlpha ? "alpha.png" : "opaque.png");
    std::string command = "convert -size 16x16 -seed 3 plasma:red-blue ";
    if (withAlpha)
        command += "\\( -size 16x16 gradient:white-black \\) -alpha off -compose CopyOpacity -composite ";
    EXPECT_EQ(runCommand(command + "'" + png + "'"), 0);
    return png;
}

} // namespace

TEST(BlockDecoder, DXT1Modes)
{
    // colour 0 = 0xF800 (red), colour 1 = 0x001F (blue), codes 0 1 2 3 on
    // every row (index word 0xE4E4E4E4).
    const auto fourColour = decodeOne(decodeDXT1Block, hexBytes("00 f8  1f 00  e4 e4 e4 e4"));
    // The same with the two colours exchanged: three-colour mode.
    const auto threeColour = decodeOne(decodeDXT1Block, hexBytes("1f 00  00 f8  e4 e4 e4 e4"));
    const Pixel four[4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
    const Pixel three[4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 255}};
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(pixelAt(fourColour, 4, x, y), four[x]) << x << "," << y;
            EXPECT_EQ(pixelAt(threeColour, 4, x, y), three[x]) << x << "," << y;
        }
    }
}

TEST(BlockDecoder, DXT1EndpointExpansion)
{
    // 5:6:5 endpoints expand exactly to v x 255 / 31 (or / 63), rounded.
    struct Case {
        const char* block;
        Pixel colour0;
    };
    const Case cases[] = {
        {"ff ff  00 00  00 00 00 00", {255, 255, 255, 255}},
        {"00 00  00 00  00 00 00 00", {0, 0, 0, 255}},
        {"21 08  00 00  00 00 00 00", {8, 4, 8, 255}},   // 1, 1, 1
        {"ef 7b  00 00  00 00 00 00", {123, 125, 123, 255}}, // 15, 31, 15
        {"10 84  00 00  00 00 00 00", {132, 130, 132, 255}}, // 16, 32, 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const auto image = decodeOne(decodeDXT1Block, hexBytes(c.block));
        EXPECT_EQ(pixelAt(image, 4, 0, 0), c.colour0);
        EXPECT_EQ(pixelAt(image, 4, 3, 3), c.colour0);
    }
}

TEST(BlockDecoder, DXT3AlphaNibbles)
{
    // Alpha bytes 0xF0: pixel 2k gets the low nibble 0, pixel 2k + 1 the
    // high nibble 15; then the red/blue colour block, which DXT3 decodes in
    // DXT1's three-colour rule too (codes 3: black).
    const auto image = decodeOne(decodeDXT3Block,
                                 hexBytes("f0 f0 f0 f0 f0 f0 f0 f0  1f 00  00 f8  ff ff ff ff"));
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(pixelAt(image, 4, x, y), (Pixel{0, 0, 0, x % 2 ? 255 : 0})) << x << "," << y;
    }
}

TEST(BlockDecoder, DXT5Alphas)
{
    struct Case {
        const char* alphaBytes;
        int expected[16];
    };
    const Case cases[] = {
        // alpha 0 = 255, alpha 1 = 0, every code 7: (1 x 255 + 6 x 0) / 7.
        {"ff 00  ff ff ff ff ff ff", {36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36}},
        // alpha 0 = 0, alpha 1 = 255: codes 6 and 7 are 0 and 255. Code
        // field: pixel k takes bits 3k..3k+2; 6 then 7 repeated is
        // 0b111110 per pair, 0xFBEFBE per 8 pixels.
        {"00 ff  be ef fb be ef fb", {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}},
        // Codes 0 to 7 on 40 and 200 (six-step mode): 40 200 and
        // ((6 - c) x 40 + (c - 1) x 200) / 5 for c = 2..5, then 0 and 255.
        {"28 c8  88 c6 fa 88 c6 fa", {40, 200, 72, 104, 136, 168, 0, 255, 40, 200, 72, 104, 136, 168, 0, 255}},
        // Codes 0 to 7 on 200 and 40 (eight-step mode).
        {"c8 28  88 c6 fa 88 c6 fa", {200, 40, 177, 154, 131, 108, 85, 62, 200, 40, 177, 154, 131, 108, 85, 62}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alphaBytes);
        const auto image = decodeOne(decodeDXT5Block, hexBytes(std::string(c.alphaBytes) + "00 f8 1f 00 00 00 00 00"));
        for (uint32_t k = 0; k < 16; ++k)
            EXPECT_EQ(pixelAt(image, 4, k % 4, k / 4)[3], c.expected[k]) << k;
    }
}

TEST(BlockDecoder, DXT5ColourAlwaysFourColours)
{
    // Colour 0 below colour 1 would be three-colour mode in DXT1; DXT5
    // interpolates all the same.
    const auto image = decodeOne(decodeDXT5Block,
                                 hexBytes("ff ff 00 00 00 00 00 00  1f 00  00 f8  e4 e4 e4 e4"));
    EXPECT_EQ(pixelAt(image, 4, 2, 0), (Pixel{85, 0, 170, 255}));
    EXPECT_EQ(pixelAt(image, 4, 3, 0), (Pixel{170, 0, 85, 255}));
}

TEST(BlockDecoder, BlocksLandAtTheirPlace)
{
    // An 8 x 4 image of two blocks: the second (all blue) starts at x = 4.
    std::vector<uint8_t> image(8 * 4 * 4, 0);
    const auto red = hexBytes("00 f8 00 f8 00 00 00 00");
    const auto blue = hexBytes("1f 00 1f 00 00 00 00 00");
    decodeDXT1Block(0, 0, 8, red.data(), image.data());
    decodeDXT1Block(4, 0, 8, blue.data(), image.data());
    EXPECT_EQ(pixelAt(image, 8, 3, 3), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(image, 8, 4, 0), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(image, 8, 7, 3), (Pixel{0, 0, 255, 255}));
}

// DDS files made by ImageMagick, decoded here and by ImageMagick itself.
TEST(BlockDecoder, DXTAgainstImageMagick)
{
    TempDir dir;
    struct Case {
        const char* compression;
        bool alpha;
        size_t blockBytes;
        void (*decode)(uint32_t, uint32_t, uint32_t, const uint8_t*, uint8_t*);
    };
    const Case cases[] = {
        {"dxt1", false, 8, decodeDXT1Block},
        {"dxt5", true, 16, decodeDXT5Block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        const std::string png = makePicture(dir, c.alpha);
        const std::string dds = dir.file(std::string(c.compression) + ".dds");
        ASSERT_EQ(runCommand("convert '" + png + "' -define dds:compression=" + c.compression +
                             " -define dds:mipmaps=0 '" + dds + "'"),
                  0);
        std::vector<uint8_t> file = ZelkTest::readFileBytes(dds);
        // The 128-byte DDS header, then 16 blocks in row order.
        ASSERT_EQ(file.size(), 128 + 16 * c.blockBytes);
        const std::vector<uint8_t> reference = commandBytes("convert '" + dds + "' rgba:-");
        ASSERT_EQ(reference.size(), 16u * 16 * 4);

        std::vector<uint8_t> image(16 * 16 * 4, 0);
        for (uint32_t b = 0; b < 16; ++b)
            c.decode(b % 4 * 4, b / 4 * 4, 16, file.data() + 128 + b * c.blockBytes, image.data());
        int worst = 0;
        for (size_t i = 0; i < image.size(); ++i)
            worst = std::max(worst, std::abs(int(image[i]) - int(reference[i])));
        EXPECT_LE(worst, 1);
    }
}

// ETC1 blocks made by the Android ETC1 tool, compared with its own decoding.
TEST(BlockDecoder, ETC1AgainstEtc1tool)
{
    TempDir dir;
    const std::string png = makePicture(dir, false);
    const std::string pkm = dir.file("a.pkm");
    const std::string back = dir.file("back.png");
    ASSERT_EQ(runCommand("etc1tool '" + png + "' --encode -o '" + pkm + "'"), 0);
    ASSERT_EQ(runCommand("etc1tool '" + pkm + "' --decode -o '" + back + "'"), 0);
    const std::vector<uint8_t> file = ZelkTest::readFileBytes(pkm);
    // A 16-byte PKM header ("PKM 10", type, padded and real sizes), then the
    // blocks in row order.
    ASSERT_EQ(file.size(), 16 + 16 * 8u);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 6), "PKM 10");
    const std::vector<uint8_t> rgb = commandBytes("convert '" + back + "' -depth 8 rgb:-");
    ASSERT_EQ(rgb.size(), 16u * 16 * 3);

    std::vector<uint8_t> image(16 * 16 * 4, 0);
    for (uint32_t b = 0; b < 16; ++b)
        decodeETC1Block(b % 4 * 4, b / 4 * 4, 16, 16, file.data() + 16 + b * 8, image.data());
    for (uint32_t p = 0; p < 16 * 16; ++p) {
        // Blue, green, red in memory, opaque.
        const Pixel expected{rgb[p * 3 + 2], rgb[p * 3 + 1], rgb[p * 3], 255};
        ASSERT_EQ(pixelAt(image, 16, p % 16, p / 16), expected) << p;
    }
}

TEST(BlockDecoder, ETC1ClipsToTheImage)
{
    // A 6 x 6 image: the block at (4, 4) writes only its 2 x 2 top-left
    // pixels, and nothing past the 144 bytes of the image.
    const auto block = hexBytes("b8 19 33 4b 71 98 65 21");
    std::vector<uint8_t> image(6 * 6 * 4 + 4, 0xCD);
    decodeETC1Block(4, 4, 6, 6, block.data(), image.data());
    EXPECT_EQ(image[6 * 6 * 4], 0xCD);
    EXPECT_EQ(pixelAt(image, 6, 5, 5)[3], 255);
    EXPECT_EQ(pixelAt(image, 6, 3, 5)[3], 0xCD);
}

namespace {

// A PVRTC block: modulation word, then colour word (little-endian).
void putBlock(std::vector<uint8_t>& data, size_t index, uint32_t modulation, uint32_t colours)
{
    for (int i = 0; i < 4; ++i) {
        data[index * 8 + i] = static_cast<uint8_t>(modulation >> (8 * i));
        data[index * 8 + 4 + i] = static_cast<uint8_t>(colours >> (8 * i));
    }
}

// An opaque colour word with both colours 5-bit (r, g, b) and the mode bit.
// Colour A keeps 4 bits of blue and repeats its top bit, so b is odd when
// its top bit is set and even when not, to come out equal in both.
uint32_t opaqueColours(uint32_t r, uint32_t g, uint32_t b, uint32_t mode)
{
    const uint32_t raw = 0x8000 | (r << 10) | (g << 5) | b;
    return (raw << 16) | (raw & 0xFFFE) | mode;
}

int expand5To8(int v)
{
    return v * 8 + (v >> 2);
}

} // namespace

TEST(PvrtcDecoder, FlatImage)
{
    struct Case {
        uint32_t w, h;
        bool twoBit;
    };
    for (const Case& c : {Case{4, 4, false}, Case{16, 8, false}, Case{16, 16, true}, Case{8, 4, true}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.twoBit ? " 2bpp" : " 4bpp"));
        const uint64_t size = pvrtcDataSize(c.w, c.h, c.twoBit);
        std::vector<uint8_t> data(size);
        for (size_t b = 0; b < size / 8; ++b)
            putBlock(data, b, 0x5A5A5A5A, opaqueColours(20, 10, 17, 0));
        std::vector<uint8_t> image(c.w * c.h * 4, 0);
        EXPECT_EQ(decodePVRTC(data.data(), size, c.w, c.h, image.data(), c.twoBit),
                  int32_t(c.w * c.h / 2));
        for (uint32_t p = 0; p < c.w * c.h; ++p)
            ASSERT_EQ(pixelAt(image, c.w, p % c.w, p / c.w),
                      (Pixel{expand5To8(20), expand5To8(10), expand5To8(17), 255}))
                << p;
    }
}

TEST(PvrtcDecoder, PunchThroughGivesAlphaZero)
{
    // Four-bit mode 1 with every modulation value 2.
    const uint64_t size = pvrtcDataSize(8, 8, false);
    std::vector<uint8_t> data(size);
    for (size_t b = 0; b < size / 8; ++b)
        putBlock(data, b, 0xAAAAAAAA, opaqueColours(31, 0, 0, 1));
    std::vector<uint8_t> image(8 * 8 * 4, 0xCD);
    decodePVRTC(data.data(), size, 8, 8, image.data(), false);
    for (uint32_t p = 0; p < 64; ++p)
        ASSERT_EQ(image[p * 4 + 3], 0) << p;
}

TEST(PvrtcDecoder, TwoBitInterpolatedModulation)
{
    // Two-bit mode 1, stored values 2 (weight 5/8): the cells between them
    // average their four neighbours to the same weight. Colour A black,
    // colour B white: every pixel (0 x 8 + 5 x 255) >> 3 = 159.
    const uint64_t size = pvrtcDataSize(16, 8, true);
    std::vector<uint8_t> data(size);
    const uint32_t colours = (0xFFFFu << 16) | 0x8000 | 1;
    for (size_t b = 0; b < size / 8; ++b)
        putBlock(data, b, 0xAAAAAAAA, colours);
    std::vector<uint8_t> image(16 * 8 * 4, 0);
    decodePVRTC(data.data(), size, 16, 8, image.data(), true);
    for (uint32_t p = 0; p < 16 * 8; ++p)
        ASSERT_EQ(pixelAt(image, 16, p % 16, p / 16), (Pixel{159, 159, 159, 255})) << p;
}

TEST(PvrtcDecoder, MortonOrder)
{
    // Block (bx, by) shows its own colour A unmixed at pixel
    // (4 bx + 2, 4 by + 2). Each block's red is its place in the data, so
    // the pixels read back the Morton index of their block, here written
    // out for a wide (16 x 8: 4 x 2 blocks) and a tall (8 x 16) image.
    struct Case {
        uint32_t w, h;
        uint32_t index[4][4]; // [by][bx]
    };
    const Case cases[] = {
        {16, 8, {{0, 2, 4, 6}, {1, 3, 5, 7}}},
        {8, 16, {{0, 2}, {1, 3}, {4, 6}, {5, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const uint64_t size = pvrtcDataSize(c.w, c.h, false);
        ASSERT_EQ(size, 64u);
        std::vector<uint8_t> data(size);
        for (uint32_t i = 0; i < 8; ++i)
            putBlock(data, i, 0, opaqueColours(i * 3, 0, 0, 0));
        std::vector<uint8_t> image(c.w * c.h * 4, 0);
        decodePVRTC(data.data(), size, c.w, c.h, image.data(), false);
        for (uint32_t by = 0; by < c.h / 4; ++by) {
            for (uint32_t bx = 0; bx < c.w / 4; ++bx) {
                const Pixel p = pixelAt(image, c.w, bx * 4 + 2, by * 4 + 2);
                EXPECT_EQ(p[0], expand5To8(int(c.index[by][bx]) * 3)) << bx << "," << by;
            }
        }
    }
}

TEST(PvrtcDecoder, RefusesWhatItCannotDecode)
{
    struct Case {
        uint32_t w, h;
        int64_t shortBy; // bytes fewer than the image needs
    };
    const Case cases[] = {
        {12, 8, 0}, // not a power of two
        {8, 6, 0},
        {0, 8, 0},
        {8, 8, 1}, // one byte short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " short " << c.shortBy);
        const uint64_t need = pvrtcDataSize(c.w, c.h, false) - c.shortBy;
        // Exactly the bytes given, so a read past them shows under ASan.
        std::vector<uint8_t> data(need, 0x55);
        std::vector<uint8_t> image(size_t(c.w) * c.h * 4 + 4, 0xCD);
        EXPECT_EQ(decodePVRTC(data.data(), need, c.w, c.h, image.data(), false), 0);
        for (uint8_t b : image)
            ASSERT_EQ(b, 0xCD);
    }
}
