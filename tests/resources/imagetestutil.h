// Image files for the texture tests: made once per test binary by the real
// tools (ImageMagick, gifsicle, cjpeg) and by the PVR/KTX fixture script.
#pragma once

#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelktexture.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ZelkTest {

// The folder of made images, shared by every test of the binary.
inline const TempDir& imageDir()
{
    static TempDir dir;
    static bool made = [] {
        const std::string out = dir.str();
        EXPECT_EQ(runCommand("bash '" + dataPath("images/make-fixtures.sh") + "' '" + out + "'"), 0);
        return true;
    }();
    (void)made;
    return dir;
}

// A file made once in the image folder by `command`, in which $OUT stands
// for the file's path (quoted). Returns the path.
inline std::string madeImage(const std::string& name, const std::string& command)
{
    const std::string path = imageDir().file(name);
    if (!std::filesystem::exists(path)) {
        std::string c = command;
        for (size_t at = c.find("$OUT"); at != std::string::npos; at = c.find("$OUT"))
            c.replace(at, 4, "'" + path + "'");
        EXPECT_EQ(runCommand(c), 0) << c;
    }
    return path;
}

// What a command prints, as bytes.
inline std::vector<uint8_t> commandOutput(const std::string& command)
{
    std::string out;
    EXPECT_EQ(runCommand(command, &out), 0) << command;
    return std::vector<uint8_t>(out.begin(), out.end());
}

// ImageMagick's own decoding of (a frame of) an image: R, G, B, A bytes.
inline std::vector<uint8_t> imageMagickRgba(const std::string& path)
{
    return commandOutput("convert '" + path + "' -depth 8 rgba:-");
}

// The pixels of a level, row after row without padding.
inline std::vector<uint8_t> levelPixels(const Zelk::SurfaceData* s)
{
    std::vector<uint8_t> out;
    const size_t row = static_cast<size_t>(s->getWidth()) * s->getElemBytes();
    for (int32_t y = 0; y < s->getHeight(); ++y)
        out.insert(out.end(), s->getRow(y, 0), s->getRow(y, 0) + row);
    return out;
}

// R, G, B, A pixels in the byte order of a colour mode (4 or, without
// alpha, 3 bytes a pixel).
inline std::vector<uint8_t> inColourOrder(const std::vector<uint8_t>& rgba, int32_t mode, bool alpha)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const bool swap = mode != Zelk::EngineRoot::COLOUR_ORDER_RGBA;
        out.push_back(swap ? rgba[i + 2] : rgba[i]);
        out.push_back(rgba[i + 1]);
        out.push_back(swap ? rgba[i] : rgba[i + 2]);
        if (alpha)
            out.push_back(rgba[i + 3]);
    }
    return out;
}

// Sets the colour-order mode for a scope and puts the default back.
class ScopedColourOrder {
public:
    explicit ScopedColourOrder(int32_t mode) { Zelk::setColourOrderMode(mode); }
    ~ScopedColourOrder() { Zelk::setColourOrderMode(Zelk::EngineRoot::COLOUR_ORDER_BGRA); }
    ScopedColourOrder(const ScopedColourOrder&) = delete;
    ScopedColourOrder& operator=(const ScopedColourOrder&) = delete;
};

// Sets the image budget for a scope and puts the default back.
class ScopedImageBudget {
public:
    explicit ScopedImageBudget(uint64_t bytes) { Zelk::setImageBudget(bytes); }
    ~ScopedImageBudget() { Zelk::setImageBudget(Zelk::EngineRoot::DEFAULT_IMAGE_BUDGET); }
    ScopedImageBudget(const ScopedImageBudget&) = delete;
    ScopedImageBudget& operator=(const ScopedImageBudget&) = delete;
};

// A 35-byte GIF whose screen and one image claim any size, and whose raster
// is a single pixel of colour 0: what a hostile file needs to make a loader
// size canvases and rasters from its header.
inline std::vector<uint8_t> claimingGif(uint16_t screenW, uint16_t screenH, uint16_t imageW = 1,
                                        uint16_t imageH = 1)
{
    auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
    auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
    return {
        'G', 'I', 'F', '8', '9', 'a',
        lo(screenW), hi(screenW), lo(screenH), hi(screenH),
        0x80, 0x00, 0x00,                  // a global table of 2 colours, background 0, no aspect
        0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, // black, white
        ',', 0x00, 0x00, 0x00, 0x00,        // an image at (0, 0)
        lo(imageW), hi(imageW), lo(imageH), hi(imageH),
        0x00,                               // no local table, not interlaced
        0x02,                               // LZW code size 2: 3-bit codes
        0x02, 0x44, 0x01, 0x00,             // one sub-block: clear (4), 0, end (5); terminator
        ';',
    };
}

} // namespace ZelkTest
