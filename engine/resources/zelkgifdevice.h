// GIF decoding: a device holds one whole decoded GIF file (giflib), a player
// composes its frames one after the other onto a canvas of 32-bit R, G, B, A
// pixels, following each frame's disposal method.
//
// Hostile files: giflib refuses what it cannot read (open answers false),
// but allocates each image's raster from its descriptor before reading it;
// `measure` tells what a file would cost before it is opened. Everything
// after that is bounded by the canvas: colour indices outside
// the colour map are skipped, image rectangles are clipped to the screen,
// and a screen whose canvas would pass 2^31 bytes gets an empty canvas
// (frames then draw nothing).
//
// No locks: a device and its players are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GifFileType;
struct SavedImage;

namespace Zelk {
namespace CGif {

class CGifAnimate;

// What a GIF file costs once read: its screen (a player's canvases are
// screen-sized) and one byte for each pixel of every image giflib keeps.
struct GifLayout {
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    uint64_t rasterBytes = 0;
};

// A malloc'd block of 4-byte pixels.
class CGifPixelBuffer {
public:
    CGifPixelBuffer() = default;
    virtual ~CGifPixelBuffer();
    CGifPixelBuffer(const CGifPixelBuffer&) = delete;
    CGifPixelBuffer& operator=(const CGifPixelBuffer&) = delete;

    // Grows or allocates the block to `bytes`. False, unchanged, for a size
    // that is not a multiple of 4 or above 2^31 - 4; false with an empty
    // buffer when memory runs out.
    bool resize(int64_t bytes);
    // Copies the smaller of the two sizes from `other`.
    void copyFrom(const CGifPixelBuffer& other);
    // Every pixel set to (r, g, b, alpha).
    void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha);
    void swap(CGifPixelBuffer& other);

    uint8_t* data() const { return m_data; }
    int32_t byteSize() const { return m_byteSize; }
    int64_t pixelCount() const { return m_byteSize / 4; }

private:
    uint8_t* m_data = nullptr;
    int32_t m_byteSize = 0;
};

// A canvas and the frame it shows (-1: none).
class CGifFrame {
public:
    CGifFrame() = default;
    virtual ~CGifFrame() = default;
    CGifFrame(const CGifFrame&) = delete;
    CGifFrame& operator=(const CGifFrame&) = delete;

    CGifPixelBuffer& canvas() { return m_canvas; }
    const CGifPixelBuffer& canvas() const { return m_canvas; }
    int32_t index() const { return m_index; }
    void setIndex(int32_t index) { m_index = index; }

private:
    CGifPixelBuffer m_canvas;
    int32_t m_index = -1;
};

class CGifDevice {
public:
    CGifDevice() = default;
    // Closes the file; players still registered lose their device.
    virtual ~CGifDevice();
    CGifDevice(const CGifDevice&) = delete;
    CGifDevice& operator=(const CGifDevice&) = delete;

    // Reads a whole GIF file from memory; the bytes need not outlive the
    // call. False for no data or a file giflib cannot read (nothing kept).
    bool open(const uint8_t* data, size_t size);
    // The layout `open` would give the file, from its block structure alone:
    // the screen and every image up to the trailer, the end of the bytes or
    // the first block giflib refuses. Nothing is decoded or allocated. False
    // when the bytes hold no GIF screen.
    static bool measure(const uint8_t* data, size_t size, GifLayout& layout);
    // The layout of the open file; all zero without one.
    GifLayout layout() const;

    // Screen size and images; 0 without a file.
    int32_t screenWidth() const;
    int32_t screenHeight() const;
    int32_t imageCount() const;

    // Milliseconds image i is shown: its graphic control delay, at least 50.
    // 0 without a file or for an index out of range.
    int32_t frameDelay(int32_t i) const;
    // Draws image i onto `canvas` (screen-sized rows), leaving pixels of
    // `transparentIndex` (-1: none) as they are. False without a file, for
    // an index out of range, or without any colour map.
    bool blit(int32_t i, CGifPixelBuffer& canvas, int32_t transparentIndex) const;
    // Applies image i's disposal to `canvas` and `saved`, then draws it.
    bool compose(int32_t i, CGifPixelBuffer& canvas, CGifPixelBuffer& saved) const;

    void addAnimate(CGifAnimate* animate);
    // Removes the first entry equal to `animate`.
    void removeAnimate(CGifAnimate* animate);
    bool hasAnimates() const { return !m_animates.empty(); }
    size_t animateCount() const { return m_animates.size(); }

private:
    void close();
    const SavedImage* image(int32_t i) const;

    GifFileType* m_gif = nullptr;
    std::vector<CGifAnimate*> m_animates; // not owned
};

// Plays a device's frames in order onto a reused canvas.
class CGifAnimate {
public:
    // Takes the device's metrics and registers with it (null: a player of
    // nothing, whose every frame request answers null).
    explicit CGifAnimate(CGifDevice* device);
    // Unregisters from a device that still exists.
    virtual ~CGifAnimate();
    CGifAnimate(const CGifAnimate&) = delete;
    CGifAnimate& operator=(const CGifAnimate&) = delete;

    // Null without a device or images; otherwise the current frame (also
    // when drawing it failed).
    CGifFrame* firstFrame();
    CGifFrame* nextFrame();
    // Frame i, composed through every frame before it when going backwards.
    // Null for i out of range.
    CGifFrame* seek(int32_t i);
    // The frame shown `ms` milliseconds into the loop, or -1 for a negative
    // time or a loop of length 0.
    int32_t frameAt(int64_t ms) const;

    int32_t currentIndex() const { return m_current.index(); }
    const CGifFrame& current() const { return m_current; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t frameCount() const { return m_frameCount; }
    int64_t totalTime() const { return m_totalTime; }
    const std::vector<int32_t>& delays() const { return m_delays; }
    CGifDevice* device() const { return m_device; }

private:
    friend class CGifDevice;
    bool composeAt(int32_t i);

    CGifDevice* m_device; // not owned; cleared when the device goes first
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_frameCount = 0;
    int64_t m_totalTime = 0;
    std::vector<int32_t> m_delays;
    CGifFrame m_previous;
    CGifFrame m_current;
};

} // namespace CGif
} // namespace Zelk
