/*
 * Decodes a GIF held in memory through giflib and plays its frames. CGifDevice keeps the fully
 * read file. CGifAnimate registers with the device, takes its per-frame delays and sizes two
 * screen-sized canvases. It asks the device to compose each frame: compose first applies the
 * disposal to the current and saved canvases, then blit paints the image. The device clears its
 * players' pointers when it is destroyed, so device and players may be destroyed in either order.
 */
#include "engine/resources/zelkgifdevice.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Zelk {
namespace CGif {

namespace {

// What giflib reads from: the bytes not yet handed out.
struct MemoryReader {
    const uint8_t* next;
    // Shrinks with each read until reads answer 0.
    size_t remaining;
};

// giflib's input callback: copies at most the bytes left and returns that count; 0 once UserData
// is cleared or for a non-positive request.
int readMemory(GifFileType* gif, GifByteType* out, int wanted)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (!reader || wanted <= 0)
        return 0;
    const size_t n = std::min(static_cast<size_t>(wanted), reader->remaining);
    std::memcpy(out, reader->next, n);
    reader->next += n;
    reader->remaining -= n;
    return static_cast<int>(n);
}

// The image's graphic control block, when it has one long enough.
const ExtensionBlock* graphicControl(const SavedImage& image)
{
    // Only the first graphic control block counts; one shorter than the 4 bytes read elsewhere
    // gives null even if a later one would do.
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = image.ExtensionBlocks[i];
        if (block.Function == GRAPHICS_EXT_FUNC_CODE)
            return block.ByteCount >= 4 ? &block : nullptr;
    }
    return nullptr;
}

// Shorter delays, 0 included, are raised to this; images without a graphic control block get it
// too.
constexpr int32_t kMinDelayMs = 50;

constexpr size_t kGifHeaderBytes = 13; // signature, version, screen descriptor
constexpr size_t kImageDescriptorBytes = 9; // after its separator
constexpr uint8_t kExtensionIntroducer = '!';
constexpr uint8_t kImageSeparator = ',';
constexpr uint8_t kHasColourTable = 0x80;

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The bytes of a colour table that a flags byte announces.
size_t colourTableBytes(uint8_t flags)
{
    // Bits 0 to 2 give 2^(n+1) entries of 3 bytes: flags 0x87 gives 3 << 8 = 768 bytes, 0x80 gives
    // 6; without bit 0x80, none.
    return flags & kHasColourTable ? 3u << ((flags & 7) + 1) : 0;
}

} // namespace

// ------------------------------------------------------------ CGifPixelBuffer

CGifPixelBuffer::~CGifPixelBuffer()
{
    std::free(m_data);
}

bool CGifPixelBuffer::resize(int64_t bytes)
{
    // Refused sizes change nothing, so m_byteSize always fits int32 and counts whole pixels.
    if (bytes < 0 || bytes % 4 != 0 || bytes > std::numeric_limits<int32_t>::max())
        return false;
    if (bytes == m_byteSize)
        return true;
    // Size 0 still asks for one byte, so success always leaves a block; on failure the old block
    // is freed and the buffer left empty.
    auto* grown = static_cast<uint8_t*>(std::realloc(m_data, bytes ? static_cast<size_t>(bytes) : 1));
    if (!grown) {
        std::free(m_data);
        m_data = nullptr;
        m_byteSize = 0;
        return false;
    }
    // New pixels are clear, so a disposal that brings back a canvas never
    // saved shows nothing rather than stale memory.
    if (bytes > m_byteSize)
        std::memset(grown + m_byteSize, 0, static_cast<size_t>(bytes - m_byteSize));
    m_data = grown;
    m_byteSize = static_cast<int32_t>(bytes);
    return true;
}

void CGifPixelBuffer::copyFrom(const CGifPixelBuffer& other)
{
    // Only the overlap is copied; a larger destination keeps its tail.
    const int32_t n = std::min(m_byteSize, other.m_byteSize);
    if (n > 0 && m_data != other.m_data)
        std::memcpy(m_data, other.m_data, static_cast<size_t>(n));
}

void CGifPixelBuffer::fill(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha)
{
    const uint8_t pixel[4] = {r, g, b, alpha};
    for (int64_t i = 0; i < pixelCount(); ++i)
        std::memcpy(m_data + i * 4, pixel, 4);
}

void CGifPixelBuffer::swap(CGifPixelBuffer& other)
{
    // Ownership moves without copying; compose uses this for disposal 3.
    std::swap(m_data, other.m_data);
    std::swap(m_byteSize, other.m_byteSize);
}

// ----------------------------------------------------------------- CGifDevice

CGifDevice::~CGifDevice()
{
    close();
    // Players learn the device is gone, so their destructors skip removeAnimate.
    for (CGifAnimate* a : m_animates)
        a->m_device = nullptr;
    m_animates.clear();
}

void CGifDevice::close()
{
    if (!m_gif)
        return;
    int error = 0;
    DGifCloseFile(m_gif, &error);
    m_gif = nullptr;
}

bool CGifDevice::open(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return false;
    // The old file is dropped first, so a failed open leaves no file at all.
    close();
    MemoryReader reader{data, size};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, &readMemory, &error);
    if (!gif)
        return false;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return false;
    }
    // Everything is read: the reader on the stack must not be reached again.
    gif->UserData = nullptr;
    m_gif = gif;
    return true;
}

bool CGifDevice::measure(const uint8_t* data, size_t size, GifLayout& layout)
{
    layout = GifLayout();
    if (!data || size < kGifHeaderBytes || std::memcmp(data, "GIF", 3) != 0)
        return false;
    layout.screenWidth = readU16(data + 6);
    layout.screenHeight = readU16(data + 8);
    // Width sits at 6, height at 8 and the global table flags at 10; records start after that
    // table.
    size_t at = kGifHeaderBytes + colourTableBytes(data[10]);
    // Data sub-blocks up to their terminator; false when the bytes end first.
    auto skipSubBlocks = [&]() {
        // A length byte, then that many bytes; a zero length ends the chain, and a length running
        // past the end answers false.
        while (at < size) {
            const size_t n = data[at++];
            if (n == 0)
                return true;
            at += n;
        }
        return false;
    };
    // Stops at the trailer, an unknown record or the end of the bytes, still answering true with
    // what was counted so far.
    while (at < size) {
        const uint8_t record = data[at++];
        if (record == kExtensionIntroducer) {
            ++at; // the label
            if (!skipSubBlocks())
                break;
        } else if (record == kImageSeparator) {
            // Descriptor: left, top, width and height at 0, 2, 4 and 6, then flags at 8.
            if (size - at < kImageDescriptorBytes)
                break;
            // giflib sizes the raster as soon as it has the descriptor.
            layout.rasterBytes += uint64_t(readU16(data + at + 4)) * readU16(data + at + 6);
            at += kImageDescriptorBytes + colourTableBytes(data[at + 8]);
            ++at; // the LZW code size
            if (!skipSubBlocks())
                break;
        } else {
            break; // the trailer, or a record giflib refuses
        }
    }
    return true;
}

GifLayout CGifDevice::layout() const
{
    GifLayout layout;
    layout.screenWidth = screenWidth();
    layout.screenHeight = screenHeight();
    for (int32_t i = 0; i < imageCount(); ++i) {
        const GifImageDesc& d = m_gif->SavedImages[i].ImageDesc;
        if (d.Width > 0 && d.Height > 0)
            layout.rasterBytes += uint64_t(d.Width) * uint64_t(d.Height);
    }
    return layout;
}

int32_t CGifDevice::screenWidth() const
{
    return m_gif ? m_gif->SWidth : 0;
}

int32_t CGifDevice::screenHeight() const
{
    return m_gif ? m_gif->SHeight : 0;
}

int32_t CGifDevice::imageCount() const
{
    // Without SavedImages the file counts as having no images.
    return m_gif && m_gif->SavedImages ? m_gif->ImageCount : 0;
}

const SavedImage* CGifDevice::image(int32_t i) const
{
    if (i < 0 || i >= imageCount())
        return nullptr;
    return &m_gif->SavedImages[i];
}

int32_t CGifDevice::frameDelay(int32_t i) const
{
    const SavedImage* img = image(i);
    if (!img)
        return 0;
    const ExtensionBlock* gcb = graphicControl(*img);
    if (!gcb)
        return kMinDelayMs;
    // Hundredths of a second: bytes 3, 0 give 30 ms, raised to 50; 10, 0 give 100 ms.
    const int32_t delay = (gcb->Bytes[1] + 256 * gcb->Bytes[2]) * 10;
    return std::max(delay, kMinDelayMs);
}

bool CGifDevice::blit(int32_t i, CGifPixelBuffer& canvas, int32_t transparentIndex) const
{
    const SavedImage* img = image(i);
    if (!img)
        return false;
    const GifImageDesc& d = img->ImageDesc;
    // A local colour map wins over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : m_gif->SColorMap;
    if (!map || !map->Colors)
        return false;
    // No raster or no area draws nothing but still succeeds.
    if (!img->RasterBits || d.Width <= 0 || d.Height <= 0)
        return true;
    const int64_t screenW = m_gif->SWidth;
    const int64_t pixels = canvas.pixelCount();
    const int64_t left = d.Left;
    const int64_t top = d.Top;
    // Columns past the screen's right edge are dropped, never wrapped into
    // the next row.
    const int64_t visibleW = std::min<int64_t>(d.Width, screenW - left);
    uint8_t* out = canvas.data();
    // Example: on a screen 100 wide, an image at left 90 and 20 wide gets visibleW 10; a left of
    // 100 or more draws nothing.
    for (int64_t y = 0; y < d.Height && visibleW > 0; ++y) {
        const int64_t rowStart = (top + y) * screenW + left;
        // Rows past the canvas end stop the image, as every row does on an empty canvas.
        if (rowStart >= pixels)
            break;
        const GifByteType* raster = img->RasterBits + y * d.Width;
        for (int64_t x = 0; x < visibleW; ++x) {
            const int32_t index = raster[x];
            const int64_t p = rowStart + x;
            // Skipped pixels keep what the canvas already shows.
            if (index == transparentIndex || index >= map->ColorCount || p >= pixels)
                continue;
            const GifColorType& c = map->Colors[index];
            uint8_t* px = out + p * 4;
            px[0] = c.Red;
            px[1] = c.Green;
            px[2] = c.Blue;
            px[3] = 255;
        }
    }
    return true;
}

bool CGifDevice::compose(int32_t i, CGifPixelBuffer& canvas, CGifPixelBuffer& saved) const
{
    GifColorType background{0, 0, 0};
    // Falls back to black when the background index lies outside the global map.
    if (imageCount() > 0 && m_gif->SColorMap && m_gif->SColorMap->Colors &&
        m_gif->SBackGroundColor >= 0 && m_gif->SBackGroundColor < m_gif->SColorMap->ColorCount)
        background = m_gif->SColorMap->Colors[m_gif->SBackGroundColor];
    bool transparent = false;
    int32_t disposal = 0;
    int32_t transparentIndex = -1;
    if (const SavedImage* img = image(i)) {
        if (const ExtensionBlock* gcb = graphicControl(*img)) {
            // Flags byte: bit 0 marks a transparent index, bits 2 to 4 hold the disposal.
            transparent = gcb->Bytes[0] & 1;
            disposal = (gcb->Bytes[0] >> 2) & 7;
            if (transparent)
                transparentIndex = gcb->Bytes[3];
        }
    }
    // The disposal read is that of the frame about to be drawn.
    if (i == 0 || disposal == 2) {
        if (i > 0)
            saved.copyFrom(canvas);
        canvas.fill(background.Red, background.Green, background.Blue, transparent ? 0 : 255);
    } else if (disposal == 3) {
        canvas.swap(saved);
    }
    return blit(i, canvas, transparentIndex);
}

void CGifDevice::addAnimate(CGifAnimate* animate)
{
    // Duplicates are kept; removeAnimate takes out one at a time.
    m_animates.push_back(animate);
}

void CGifDevice::removeAnimate(CGifAnimate* animate)
{
    auto it = std::find(m_animates.begin(), m_animates.end(), animate);
    if (it != m_animates.end())
        m_animates.erase(it);
}

// ---------------------------------------------------------------- CGifAnimate

CGifAnimate::CGifAnimate(CGifDevice* device) : m_device(device)
{
    // Without images the player stays 0 x 0 with no delays, so frameAt answers -1.
    if (device && device->imageCount() > 0) {
        m_width = device->screenWidth();
        m_height = device->screenHeight();
        m_frameCount = device->imageCount();
        m_delays.reserve(static_cast<size_t>(m_frameCount));
        for (int32_t i = 0; i < m_frameCount; ++i) {
            m_delays.push_back(device->frameDelay(i));
            m_totalTime += m_delays.back();
        }
    }
    // A size past resize's limit leaves both canvases empty, and frames then draw nothing.
    const int64_t bytes = static_cast<int64_t>(m_width) * m_height * 4;
    m_previous.canvas().resize(bytes);
    m_current.canvas().resize(bytes);
    // Every player registers, images or not, so the device's list counts
    // exactly the players that point at it.
    if (device)
        device->addAnimate(this);
}

CGifAnimate::~CGifAnimate()
{
    if (m_device)
        m_device->removeAnimate(this);
}

bool CGifAnimate::composeAt(int32_t i)
{
    // m_previous holds the saved canvas that disposal 2 fills and disposal 3 swaps back.
    return m_device->compose(i, m_current.canvas(), m_previous.canvas());
}

CGifFrame* CGifAnimate::firstFrame()
{
    if (!m_device || m_device->imageCount() <= 0)
        return nullptr;
    // If composing fails, the indices stay as they were.
    if (composeAt(0)) {
        m_current.setIndex(0);
        m_previous.setIndex(-1);
    }
    return &m_current;
}

CGifFrame* CGifAnimate::nextFrame()
{
    if (!m_device || m_device->imageCount() <= 0)
        return nullptr;
    const int32_t old = m_current.index();
    // Wraps to 0 after the last frame; index -1 (nothing composed yet) also leads to 0.
    const int32_t n = old + 1 < m_frameCount ? old + 1 : 0;
    if (composeAt(n)) {
        m_current.setIndex(n);
        m_previous.setIndex(n == 0 ? -1 : old);
    }
    return &m_current;
}

CGifFrame* CGifAnimate::seek(int32_t i)
{
    if (i < 0 || i >= m_frameCount)
        return nullptr;
    const int32_t at = m_current.index();
    if (i == at)
        return &m_current;
    CGifFrame* frame = nullptr;
    // Each canvas depends on the frames before it, so going back recomposes from 0: from 5 to 3
    // composes 0, 1, 2 and 3.
    if (i < at) {
        frame = firstFrame();
        for (int32_t k = 0; k < i && frame; ++k)
            frame = nextFrame();
        return frame;
    }
    // From index -1, a seek to 2 steps through 0, 1 and 2.
    for (int32_t k = at; k < i; ++k) {
        frame = nextFrame();
        if (!frame)
            break;
    }
    return frame;
}

int32_t CGifAnimate::frameAt(int64_t ms) const
{
    if (ms < 0 || m_totalTime <= 0)
        return -1;
    // With delays 100 and 50 the loop is 150 ms; 170 wraps to 20, which falls in frame 0, and 120
    // is 20 ms into frame 1.
    ms %= m_totalTime;
    for (size_t i = 0; i < m_delays.size(); ++i) {
        if (ms < m_delays[i])
            return static_cast<int32_t>(i);
        ms -= m_delays[i];
    }
    return -1;
}

} // namespace CGif
} // namespace Zelk
