#include "engine/resources/zelkgifdevice.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk::CGif;
using ZelkTest::hexBytes;
using ZelkTest::runCommand;
using ZelkTest::TempDir;

namespace {

using Pixel = std::array<int, 4>;

const Pixel kRed{255, 0, 0, 255};
const Pixel kLime{0, 255, 0, 255};
const Pixel kBlue{0, 0, 255, 255};
const Pixel kWhite{255, 255, 255, 255};

Pixel pixelAt(const CGifFrame& frame, int64_t index)
{
    const uint8_t* p = frame.canvas().data() + index * 4;
    return {p[0], p[1], p[2], p[3]};
}

// GIF files made by ImageMagick and gifsicle in a fresh folder.
class GifFiles {
public:
    // A w x h picture of one colour (ImageMagick's colour names), or a
    // convert command's drawing arguments.
    std::string picture(const std::string& name, const std::string& size, const std::string& what)
    {
        const std::string path = m_dir.file(name + ".gif");
        EXPECT_EQ(runCommand("convert -size " + size + " " + what + " '" + path + "'"), 0) << what;
        return "'" + path + "'";
    }
    // gifsicle with these arguments; the result's bytes.
    std::vector<uint8_t> gifsicle(const std::string& args)
    {
        const std::string out = m_dir.file("out" + std::to_string(m_count++) + ".gif");
        EXPECT_EQ(runCommand("gifsicle " + args + " > '" + out + "'"), 0) << args;
        return ZelkTest::readFileBytes(out);
    }
    std::string path(const std::string& name) const { return m_dir.file(name); }

private:
    TempDir m_dir;
    int m_count = 0;
};

std::unique_ptr<CGifDevice> openDevice(const std::vector<uint8_t>& bytes)
{
    auto device = std::make_unique<CGifDevice>();
    EXPECT_TRUE(device->open(bytes.data(), bytes.size()));
    return device;
}

// A GIF written out from the format, for what no tool writes: a global
// colour table of two entries (black, white), then images whose raster is
// coded with 3-bit LZW codes, a clear code after every two pixels so the
// code width never grows. Indices 0 to 3.
struct HandImage {
    uint16_t left, top, w, h;
    std::vector<uint8_t> indices;
};

std::vector<uint8_t> handMadeGif(uint16_t screenW, uint16_t screenH, const std::vector<HandImage>& images,
                                 uint8_t background = 0)
{
    auto put16 = [](std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, screenW);
    put16(out, screenH);
    out.push_back(0x80);       // global table of 2 entries, 1 bit
    out.push_back(background); // background colour index
    out.push_back(0);          // aspect
    for (uint8_t c : hexBytes("00 00 00  ff ff ff"))
        out.push_back(c);
    for (const HandImage& img : images) {
        out.push_back(0x2C); // image descriptor
        put16(out, img.left);
        put16(out, img.top);
        put16(out, img.w);
        put16(out, img.h);
        out.push_back(0); // no local table, not interlaced
        out.push_back(2); // minimum code size: clear 4, end 5
        std::vector<uint32_t> codes = {4};
        for (size_t i = 0; i < img.indices.size(); ++i) {
            if (i > 0 && i % 2 == 0)
                codes.push_back(4);
            codes.push_back(img.indices[i]);
        }
        codes.push_back(5);
        std::vector<uint8_t> packed((codes.size() * 3 + 7) / 8, 0);
        for (size_t i = 0; i < codes.size(); ++i)
            for (int b = 0; b < 3; ++b)
                if (codes[i] & (1u << b))
                    packed[(i * 3 + b) / 8] |= static_cast<uint8_t>(1u << ((i * 3 + b) % 8));
        for (size_t at = 0; at < packed.size(); at += 255) {
            const size_t n = std::min<size_t>(255, packed.size() - at);
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

} // namespace

TEST(GifDevice, FrameDelays)
{
    // Delays of 3, 0 and 7 hundredths and none: 30 ms is raised to 50.
    GifFiles files;
    const std::string r = files.picture("r", "4x4", "xc:red");
    const std::string g = files.picture("g", "4x4", "xc:lime");
    const std::string b = files.picture("b", "4x4", "xc:blue");
    auto device = openDevice(files.gifsicle("--delay 3 " + r + " --delay 0 " + g + " --delay 7 " + b +
                                            " --no-delay " + r));
    ASSERT_EQ(device->imageCount(), 4);
    EXPECT_EQ(device->frameDelay(0), 50);
    EXPECT_EQ(device->frameDelay(1), 50);
    EXPECT_EQ(device->frameDelay(2), 70);
    EXPECT_EQ(device->frameDelay(3), 50);
    EXPECT_EQ(device->frameDelay(4), 0);
    EXPECT_EQ(device->frameDelay(-1), 0);

    CGifAnimate player(device.get());
    EXPECT_EQ(player.frameCount(), 4);
    EXPECT_EQ(player.totalTime(), 220);
    EXPECT_EQ(player.width(), 4);
    EXPECT_EQ(player.height(), 4);
}

TEST(GifDevice, FrameAtTime)
{
    GifFiles files;
    const std::string r = files.picture("r", "2x2", "xc:red");
    auto device = openDevice(files.gifsicle("--delay 10 " + r + " --delay 5 " + r + " --delay 20 " + r));
    CGifAnimate player(device.get());
    struct Case {
        int64_t ms;
        int32_t frame;
    };
    for (const Case& c : {Case{0, 0}, Case{99, 0}, Case{100, 1}, Case{149, 1}, Case{150, 2}, Case{349, 2},
                          Case{350, 0}, Case{-1, -1},
                          // 2^32 ms is 46 ms into a loop: time past 32 bits still plays.
                          Case{int64_t(1) << 32, 0}, Case{(int64_t(1) << 32) + 54, 1}}) {
        EXPECT_EQ(player.frameAt(c.ms), c.frame) << c.ms;
    }
}

TEST(GifDevice, PlacementAndTransparency)
{
    // A lime 4 x 4 screen, then a 2 x 2 image at (2, 1) of red, blue, blue,
    // white with blue transparent: red lands at pixel 6, white at 11, and
    // the blue pixels keep the lime below them.
    GifFiles files;
    const std::string g = files.picture("g", "4x4", "xc:lime");
    const std::string small =
        files.picture("s", "2x2", "xc:blue -fill red -draw 'point 0,0' -fill white -draw 'point 1,1'");
    auto device = openDevice(files.gifsicle("--logical-screen 4x4 " + g + " --position 2,1 --transparent '#0000ff' " + small));
    CGifAnimate player(device.get());
    const CGifFrame* frame = player.seek(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->index(), 1);
    for (int64_t i = 0; i < 16; ++i) {
        const Pixel expected = i == 6 ? kRed : i == 11 ? kWhite : kLime;
        EXPECT_EQ(pixelAt(*frame, i), expected) << i;
    }
}

TEST(GifDevice, Disposal)
{
    // Frame 1 (disposal 2) clears to the background colour, red here, before
    // it is drawn; frame 2 (disposal 3) is drawn onto the canvas saved then.
    GifFiles files;
    const std::string g = files.picture("g", "4x4", "xc:lime");
    const std::string r = files.picture("r", "2x2", "xc:red");
    const std::string b = files.picture("b", "2x2", "xc:blue");
    auto device = openDevice(files.gifsicle("--background '#ff0000' " + g + " --disposal background " + r +
                                            " --disposal previous --position 2,2 " + b));
    CGifAnimate player(device.get());
    const CGifFrame* frame = player.firstFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(pixelAt(*frame, 15), kLime);
    frame = player.nextFrame();
    for (int64_t i = 0; i < 16; ++i)
        EXPECT_EQ(pixelAt(*frame, i), kRed) << i;
    frame = player.nextFrame();
    EXPECT_EQ(frame->index(), 2);
    for (int64_t i = 0; i < 16; ++i) {
        const bool blue = i == 10 || i == 11 || i == 14 || i == 15;
        EXPECT_EQ(pixelAt(*frame, i), blue ? kBlue : kLime) << i;
    }
    // Past the last frame the player starts again.
    frame = player.nextFrame();
    EXPECT_EQ(frame->index(), 0);
    EXPECT_EQ(pixelAt(*frame, 15), kLime);
}

TEST(GifDevice, SeekComposesInOrder)
{
    // Eight frames that each add one white pixel (frame i at pixel i): the
    // canvas shows exactly the frames composed so far, so seek(2) from
    // frame 5 must replay 0, 1 and 2 only.
    GifFiles files;
    std::string args = "--logical-screen 8x1 " + files.picture("base", "8x1", "xc:black");
    const std::string dot = files.picture("dot", "1x1", "xc:white");
    for (int i = 1; i < 8; ++i)
        args += " --position " + std::to_string(i) + ",0 " + dot;
    auto device = openDevice(files.gifsicle(args));
    CGifAnimate player(device.get());
    ASSERT_NE(player.seek(5), nullptr);
    EXPECT_EQ(pixelAt(player.current(), 5), kWhite);
    const CGifFrame* frame = player.seek(2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->index(), 2);
    for (int64_t i = 0; i < 8; ++i)
        EXPECT_EQ(pixelAt(*frame, i)[0], (i >= 1 && i <= 2) ? 255 : 0) << i;
    EXPECT_EQ(player.seek(2), frame);
    EXPECT_EQ(player.seek(8), nullptr);
    EXPECT_EQ(player.seek(-1), nullptr);
}

TEST(GifDevice, InterlacedFirstFrameMatchesImageMagick)
{
    GifFiles files;
    const std::string plain = files.picture("p", "16x16", "-seed 3 plasma:red-blue -colors 64");
    auto bytes = files.gifsicle("--interlace " + plain);
    const std::string interlaced = files.path("il.gif");
    ZelkTest::writeFileBytes(interlaced, bytes);
    std::string reference;
    ASSERT_EQ(runCommand("convert '" + interlaced + "[0]' -depth 8 rgba:-", &reference), 0);
    ASSERT_EQ(reference.size(), 16u * 16 * 4);
    auto device = openDevice(bytes);
    CGifAnimate player(device.get());
    const CGifFrame* frame = player.firstFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->canvas().byteSize(), 16 * 16 * 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->canvas().data()), reference.size()), reference);
}

TEST(GifDevice, HostileRastersStayInTheCanvas)
{
    // Indices 2 and 3 are past the two-entry colour table and are skipped;
    // an image reaching past the right edge is clipped, not wrapped into
    // the next row; one below the screen draws nothing.
    auto device = openDevice(handMadeGif(4, 2,
                                         {{0, 0, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1}},
                                          {2, 0, 4, 1, {0, 2, 3, 0}},
                                          {0, 5, 2, 1, {0, 0}}},
                                         /*background beyond the table*/ 9));
    CGifAnimate player(device.get());
    // Frame 0 clears to black (the background index is past the table).
    EXPECT_EQ(pixelAt(*player.firstFrame(), 0), kWhite);
    const CGifFrame* frame = player.nextFrame();
    const Pixel black{0, 0, 0, 255};
    const Pixel expected[8] = {kWhite, kWhite, black, kWhite, kWhite, kWhite, kWhite, kWhite};
    for (int64_t i = 0; i < 8; ++i)
        EXPECT_EQ(pixelAt(*frame, i), expected[i]) << i;
    frame = player.nextFrame();
    EXPECT_EQ(frame->index(), 2);
    for (int64_t i = 0; i < 8; ++i)
        EXPECT_EQ(pixelAt(*frame, i), expected[i]) << i;
}

TEST(GifDevice, ScreenTooLargeForACanvas)
{
    // 65535 x 65535 x 4 bytes does not fit a canvas: the player gets empty
    // canvases and draws nothing.
    auto device = openDevice(handMadeGif(65535, 65535, {{0, 0, 2, 1, {1, 1}}}));
    CGifAnimate player(device.get());
    EXPECT_EQ(player.width(), 65535);
    const CGifFrame* frame = player.firstFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->canvas().byteSize(), 0);
}

TEST(GifDevice, OpenRefuses)
{
    CGifDevice device;
    EXPECT_FALSE(device.open(nullptr, 10));
    const std::vector<uint8_t> garbage = hexBytes("47 49 46 38 39 61 04 00");
    EXPECT_FALSE(device.open(garbage.data(), 0));
    EXPECT_FALSE(device.open(garbage.data(), garbage.size()));
    // A GIF cut inside its image data.
    std::vector<uint8_t> cut = handMadeGif(4, 2, {{0, 0, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1}}});
    cut.resize(cut.size() - 6);
    EXPECT_FALSE(device.open(cut.data(), cut.size()));
    EXPECT_EQ(device.imageCount(), 0);
    EXPECT_EQ(device.frameDelay(0), 0);
    CGifPixelBuffer canvas;
    EXPECT_FALSE(device.blit(0, canvas, -1));
}

// What measure reads from the blocks is what open then holds, the screen and
// a byte for every pixel of every image, over local colour tables, comments,
// loop and application extensions, placed and interlaced images, an image
// wider than its screen, and hand-made rasters.
TEST(GifDevice, MeasureReadsWhatOpenHolds)
{
    GifFiles files;
    const std::string a = files.picture("a", "5x3", "-seed 1 plasma: -colors 16");
    const std::string b = files.picture("b", "7x2", "-seed 2 plasma:red-blue -colors 4");
    const std::string local = files.path("local.gif");
    // The middle frame's colours are its own: a local table between images.
    ASSERT_EQ(runCommand("convert " + a + " " + b + " " + a + " -comment zelk '" + local + "'"), 0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } gifs[] = {
        {"ImageMagick: a local table, a comment, an image wider than the screen", ZelkTest::readFileBytes(local)},
        {"gifsicle: loop, comment and application extensions, placed and interlaced images",
         files.gifsicle("--loopcount -c 'made here' " + a + " --position 1,1 " + b +
                        " --app-extension ZELKTEST1 abc -i " + b)},
        {"rasters reaching past the screen and below it",
         handMadeGif(4, 2, {{0, 0, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1}}, {2, 0, 4, 1, {0, 2, 3, 0}}, {0, 5, 2, 1, {0, 0}}})},
        {"a screen too large for a canvas", handMadeGif(65535, 65535, {{0, 0, 2, 1, {1, 1}}})},
    };
    for (const auto& [what, gif] : gifs) {
        SCOPED_TRACE(what);
        const auto device = openDevice(gif);
        GifLayout measured;
        ASSERT_TRUE(CGifDevice::measure(gif.data(), gif.size(), measured));
        const GifLayout held = device->layout();
        EXPECT_GT(held.rasterBytes, 0u);
        EXPECT_EQ(measured.screenWidth, held.screenWidth);
        EXPECT_EQ(measured.screenHeight, held.screenHeight);
        EXPECT_EQ(measured.rasterBytes, held.rasterBytes);
    }
    // Cut inside its image data, a file still counts the raster giflib sizes
    // from the descriptor before it fails; bytes without a screen count none.
    std::vector<uint8_t> cut = handMadeGif(4, 2, {{0, 0, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1}}});
    cut.resize(cut.size() - 6);
    GifLayout measured;
    ASSERT_TRUE(CGifDevice::measure(cut.data(), cut.size(), measured));
    EXPECT_EQ(measured.rasterBytes, 8u);
    EXPECT_FALSE(CGifDevice::measure(cut.data(), 12, measured));
    EXPECT_FALSE(CGifDevice::measure(nullptr, cut.size(), measured));
    const std::vector<uint8_t> png = hexBytes("89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49");
    EXPECT_FALSE(CGifDevice::measure(png.data(), png.size(), measured));
    EXPECT_EQ(measured.rasterBytes, 0u);
}

TEST(GifDevice, PlayersAndTheirDevice)
{
    auto device = std::make_unique<CGifDevice>();
    const auto bytes = handMadeGif(2, 1, {{0, 0, 2, 1, {1, 0}}});
    ASSERT_TRUE(device->open(bytes.data(), bytes.size()));
    auto first = std::make_unique<CGifAnimate>(device.get());
    CGifAnimate second(device.get());
    EXPECT_EQ(device->animateCount(), 2u);
    first.reset();
    EXPECT_EQ(device->animateCount(), 1u);
    // The device goes first: its player answers null from then on.
    device.reset();
    EXPECT_EQ(second.device(), nullptr);
    EXPECT_EQ(second.firstFrame(), nullptr);
    EXPECT_EQ(second.nextFrame(), nullptr);
    EXPECT_EQ(second.seek(0), nullptr);

    // A device without images still counts its player, so whoever shares
    // the device sees it in use.
    CGifDevice empty;
    CGifAnimate idle(&empty);
    EXPECT_TRUE(empty.hasAnimates());
    EXPECT_EQ(idle.frameCount(), 0);
    EXPECT_EQ(idle.firstFrame(), nullptr);
    EXPECT_EQ(idle.frameAt(0), -1);
}

TEST(GifDevice, PixelBuffer)
{
    CGifPixelBuffer a;
    EXPECT_FALSE(a.resize(6));
    EXPECT_FALSE(a.resize(int64_t(1) << 31));
    EXPECT_EQ(a.byteSize(), 0);
    ASSERT_TRUE(a.resize(8));
    EXPECT_EQ(a.data()[7], 0); // new pixels are clear
    a.fill(1, 2, 3, 4);
    CGifPixelBuffer b;
    ASSERT_TRUE(b.resize(16));
    b.fill(9, 9, 9, 9);
    b.copyFrom(a); // the smaller size: 8 bytes
    EXPECT_EQ(std::vector<uint8_t>(b.data(), b.data() + 16),
              hexBytes("01 02 03 04 01 02 03 04 09 09 09 09 09 09 09 09"));
    a.swap(b);
    EXPECT_EQ(a.byteSize(), 16);
    EXPECT_EQ(b.byteSize(), 8);
}
