// CPU work on a texture's image levels: mip chains, 16-bit conversion,
// premultiplied alpha, software decoding of compressed levels and copies
// between levels.
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkblockdecoder.h"
#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelktexture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace Zelk {

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelktexture";
// Passed with LOG_UNIT to ZELK_LOG when genMipmaps finds a base size that cannot form a mip chain.
constexpr int32_t LINE_MIPMAPS_WRONG = 2304;

// The mode while no engine root runs; a running root holds its own.
std::atomic<int32_t> g_colourOrder{EngineRoot::COLOUR_ORDER_BGRA};

// The limit for values that must fit the int32_t fields of a SurfaceData. Pitches and padded sizes
// are checked against it in 64-bit before any narrowing cast.
constexpr uint64_t kInt32Max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// Reads a 16-bit pixel in host byte order through memcpy, so the pointer may sit at any byte
// offset.
uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Writes a 16-bit pixel in host byte order through memcpy, so the pointer may sit at any byte
// offset.
void store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

// count is in 4-byte pixels. Bytes 0 and 2 of each pixel are exchanged, so R,G,B,A becomes B,G,R,A
// and applying it twice restores the input.
void swapRedBlue(uint8_t* pixels, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i, pixels += 4)
        std::swap(pixels[0], pixels[2]);
}

// ---------------------------------------------------------------- box filters
//
// Each combines s samples (2 or 4 pointers to source pixels) into `out`.

struct PlainBox {
    // The number of channels averaged per pixel: 3 for PF_R8G8B8, 4 for the plain A8R8G8B8 filter.
    uint32_t bytes;
    void operator()(const uint8_t* const* samples, uint32_t s, uint8_t* out) const
    {
        // Two samples divide by 2 and four by 4, truncating. For example, 10 + 11 + 11 + 11 = 43,
        // and 43 >> 2 = 10.
        const uint32_t shift = s == 2 ? 1 : 2;
        for (uint32_t b = 0; b < bytes; ++b) {
            uint32_t sum = 0;
            for (uint32_t i = 0; i < s; ++i)
                sum += samples[i][b];
            out[b] = static_cast<uint8_t>(sum >> shift);
        }
    }
};

// Colour is the alpha-weighted mean, so clear samples add no colour. Alpha is the plain mean of
// the sample alphas.
struct AlphaWeightedBox {
    void operator()(const uint8_t* const* samples, uint32_t s, uint8_t* out) const
    {
        uint32_t alphaSum = 0;
        for (uint32_t i = 0; i < s; ++i)
            alphaSum += samples[i][3];
        // When every sample is clear, alphaSum is 0 and 1 is used as the divisor. Every product is
        // then 0, so colour is 0, and alpha is 1 >> shift = 0.
        const uint32_t divisor = alphaSum ? alphaSum : 1;
        for (uint32_t b = 0; b < 3; ++b) {
            uint32_t sum = 0;
            for (uint32_t i = 0; i < s; ++i)
                sum += samples[i][b] * samples[i][3];
            out[b] = static_cast<uint8_t>(sum / divisor);
        }
        out[3] = static_cast<uint8_t>(divisor >> (s == 2 ? 1 : 2));
    }
};

// For two samples, colour is alpha-weighted and alpha is averaged. For four samples, only samples
// with alpha above 100 are plainly averaged, alpha included, and the output is all zero when none
// qualify.
struct AlphaThresholdBox {
    void operator()(const uint8_t* const* samples, uint32_t s, uint8_t* out) const
    {
        if (s == 2) {
            const uint32_t a1 = samples[0][3];
            const uint32_t a2 = samples[1][3];
            const uint32_t a = (a1 + a2) >> 1;
            // The divisor 2a stands in for a1 + a2 and falls one short when that sum is odd. A
            // zero average uses 2 so the division is defined.
            const uint32_t divisor = a ? 2 * a : 2;
            for (uint32_t b = 0; b < 3; ++b) {
                // One opaque and one clear sample weigh 255 against 254.
                const uint32_t v = (samples[0][b] * a1 + samples[1][b] * a2) / divisor;
                // The clamp handles this case: colour 255 at alpha 255 beside a clear sample gives
                // 65025 / 254 = 256, which is clamped to 255.
                out[b] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
            }
            out[3] = static_cast<uint8_t>(a);
            return;
        }
        uint32_t sums[4] = {};
        uint32_t counted = 0;
        for (uint32_t i = 0; i < s; ++i) {
            // Samples at or below the alpha cutoff are left out of every channel, alpha included,
            // so mostly clear texels neither tint nor thin the result.
            if (samples[i][3] <= 100)
                continue;
            ++counted;
            for (uint32_t b = 0; b < 4; ++b)
                sums[b] += samples[i][b];
        }
        for (uint32_t b = 0; b < 4; ++b)
            out[b] = static_cast<uint8_t>(counted ? sums[b] / counted : 0);
    }
};

// Each 5-6-5 field is summed and shifted on its own, so no carry crosses fields. For example, reds
// 31, 31, 30, 30 sum to 122, and 122 >> 2 = 30.
struct Box565 {
    void operator()(const uint8_t* const* samples, uint32_t s, uint8_t* out) const
    {
        uint32_t r = 0, g = 0, b = 0;
        for (uint32_t i = 0; i < s; ++i) {
            const uint16_t v = load16(samples[i]);
            r += v >> 11;
            g += (v >> 5) & 63;
            b += v & 31;
        }
        const uint32_t shift = s == 2 ? 1 : 2;
        store16(out, static_cast<uint16_t>(((r >> shift) << 11) | ((g >> shift) << 5) | (b >> shift)));
    }
};

// Only samples with the top (alpha) bit set are averaged, and the output keeps that bit. When none
// is set the output is 0.
struct OpaqueBox1555 {
    void operator()(const uint8_t* const* samples, uint32_t s, uint8_t* out) const
    {
        uint32_t r = 0, g = 0, b = 0, counted = 0;
        for (uint32_t i = 0; i < s; ++i) {
            const uint16_t v = load16(samples[i]);
            if (!(v & 0x8000))
                continue;
            ++counted;
            r += (v >> 10) & 31;
            g += (v >> 5) & 31;
            b += v & 31;
        }
        if (!counted) {
            store16(out, 0);
            return;
        }
        // Each quotient is at most 31, so every field fits in its 5 bits.
        store16(out, static_cast<uint16_t>(0x8000 | ((r / counted) << 10) | ((g / counted) << 5) |
                                           (b / counted)));
    }
};

// Fills slice 0 of `dst` from slice 0 of `src`, a level twice its size:
// destination row i from source rows 2i and 2i + 1 (row 0 twice for a
// one-row source), pixel j from pixels 2j and 2j + 1 of both rows, or from
// pixel 0 of both rows (two samples) for a one-pixel-wide source. Only the
// part of `dst` that half the source covers is written, so a level of an
// unexpected size is never read or written out of bounds.
template <class Combine>
void boxFilter(const SurfaceData& src, SurfaceData& dst, Combine combine)
{
    // The written region is clamped both to dst's own size and to half the source, at least 1. For
    // a 5 x 3 source, dw and dh are at most 2 x 1, so column 4 and row 2 of the source are never
    // read.
    const int32_t sw = src.getWidth();
    const int32_t sh = src.getHeight();
    const int32_t dw = std::min(dst.getWidth(), std::max(sw / 2, 1));
    const int32_t dh = std::min(dst.getHeight(), std::max(sh / 2, 1));
    // The element size comes from the source. genMipmaps checks that both levels hold the
    // texture's format before calling.
    const size_t e = static_cast<size_t>(src.getElemBytes());
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    for (int32_t i = 0; i < dh; ++i) {
        // A one-row source uses row 0 for both rows, so four samples still weigh two distinct
        // pixels equally.
        const uint8_t* row0 = src.getRow(sh == 1 ? 0 : 2 * i, 0);
        const uint8_t* row1 = src.getRow(sh == 1 ? 0 : 2 * i + 1, 0);
        uint8_t* out = dst.getRow(i, 0);
        // With a width of 1, dw is 1, and each output pixel combines the first pixels of the two
        // rows as two samples.
        if (sw == 1) {
            const uint8_t* samples[2] = {row0, row1};
            combine(samples, 2, out);
            continue;
        }
        for (int32_t j = 0; j < dw; ++j, out += e) {
            // Since dw <= sw / 2, pixel 2j + 1 is at most sw - 1 and stays inside the row.
            const size_t at = static_cast<size_t>(2 * j) * e;
            const uint8_t* samples[4] = {row0 + at, row0 + at + e, row1 + at, row1 + at + e};
            combine(samples, 4, out);
        }
    }
}

// False for formats that have no filter: the level is left as created.
bool fillLevel(const SurfaceData& src, SurfaceData& dst, PixelFormat format, int32_t filter)
{
    // For PF_A8R8G8B8, filter 0 selects the alpha-weighted box, 2 the plain average, and any other
    // value the threshold box.
    switch (format) {
    case PF_R8G8B8:
        boxFilter(src, dst, PlainBox{3});
        return true;
    case PF_A8R8G8B8:
        if (filter == 0)
            boxFilter(src, dst, AlphaWeightedBox{});
        else if (filter == 2)
            boxFilter(src, dst, PlainBox{4});
        else
            boxFilter(src, dst, AlphaThresholdBox{});
        return true;
    case PF_R5G6B5:
        boxFilter(src, dst, Box565{});
        return true;
    case PF_A1R5G5B5:
        boxFilter(src, dst, OpaqueBox1555{});
        return true;
    default:
        return false;
    }
}

// --------------------------------------------------------- 16-bit conversion

struct Rgba {
    uint32_t r, g, b, a;
};

// Channels are truncated to their field widths. RGBA order puts alpha in the low bits, the other
// order puts it high, and the default 5-6-5 target drops alpha. For example, in BGRA order r=255,
// g=128, b=0, a=255 packs to A4R4G4B4 as 0xFF80.
uint16_t pack16(const Rgba& c, PixelFormat target, bool rgbaOrder)
{
    switch (target) {
    case PF_A4R4G4B4:
        if (rgbaOrder)
            return static_cast<uint16_t>(((c.r >> 4) << 12) | ((c.g >> 4) << 8) | ((c.b >> 4) << 4) |
                                         (c.a >> 4));
        return static_cast<uint16_t>(((c.a >> 4) << 12) | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) |
                                     (c.b >> 4));
    case PF_A1R5G5B5:
        if (rgbaOrder)
            return static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 3) << 6) | ((c.b >> 3) << 1) |
                                         (c.a >> 7));
        return static_cast<uint16_t>(((c.a >> 7) << 15) | ((c.r >> 3) << 10) | ((c.g >> 3) << 5) |
                                     (c.b >> 3));
    default:
        return static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
    }
}

// ------------------------------------------------------------ block decoding

enum class BlockKind { None, DXT1, DXT3, DXT5, ETC1, PVRTC4, PVRTC2 };

// RGB and RGBA PVRTC at the same bit rate share one kind. Any other format gives None, which
// decompressToRGBA does not decode and needsRedBlueSwap leaves alone.
BlockKind blockKind(PixelFormat format)
{
    switch (format) {
    case PF_DXT1:
        return BlockKind::DXT1;
    case PF_DXT3:
        return BlockKind::DXT3;
    case PF_DXT5:
        return BlockKind::DXT5;
    case PF_ETC1:
        return BlockKind::ETC1;
    case PF_RGB_PVRTC_4B:
    case PF_RGBA_PVRTC_4B:
        return BlockKind::PVRTC4;
    case PF_RGB_PVRTC_2B:
    case PF_RGBA_PVRTC_2B:
        return BlockKind::PVRTC2;
    default:
        return BlockKind::None;
    }
}

// Decodes one slice of `bytes` bytes into a zeroed w x h image (w and h
// multiples of 4), in the decoder's own byte order. Blocks beyond the bytes
// stay zero.
void decodeSlice(BlockKind kind, const uint8_t* data, uint64_t bytes, uint32_t w, uint32_t h,
                 uint8_t* out)
{
    // PVRTC is decoded in one call over the whole slice with its byte count, rather than block by
    // block. The flag selects the 2-bit variant.
    if (kind == BlockKind::PVRTC4 || kind == BlockKind::PVRTC2) {
        decodePVRTC(data, bytes, w, h, out, kind == BlockKind::PVRTC2);
        return;
    }
    // Each block covers 4 x 4 pixels. DXT3 and DXT5 blocks take 16 bytes; DXT1 and ETC1 blocks
    // take 8. For example, an 8 x 8 DXT1 slice needs 4 blocks, or 32 bytes.
    const uint64_t blockBytes = (kind == BlockKind::DXT3 || kind == BlockKind::DXT5) ? 16 : 8;
    uint64_t at = 0;
    for (uint32_t y = 0; y < h; y += 4) {
        for (uint32_t x = 0; x < w; x += 4, at += blockBytes) {
            // A short slice ends the walk here, and the remaining blocks keep the zeros the caller
            // wrote.
            if (at + blockBytes > bytes)
                return;
            const uint8_t* block = data + at;
            switch (kind) {
            case BlockKind::DXT1:
                decodeDXT1Block(x, y, w, block, out);
                break;
            case BlockKind::DXT3:
                decodeDXT3Block(x, y, w, block, out);
                break;
            case BlockKind::DXT5:
                decodeDXT5Block(x, y, w, block, out);
                break;
            case BlockKind::ETC1:
                decodeETC1Block(x, y, w, h, block, out);
                break;
            default:
                return;
            }
        }
    }
}

// Whether a decoder's output must have red and blue exchanged to reach the
// engine's colour order: the ETC1 glue writes B, G, R, the others R, G, B.
bool needsRedBlueSwap(BlockKind kind, bool rgbaOrder)
{
    if (kind == BlockKind::None)
        return false;
    // ETC1 output is swapped only in RGBA mode, and output from the other decoders only in BGRA
    // mode.
    return kind == BlockKind::ETC1 ? rgbaOrder : !rgbaOrder;
}

} // namespace

// A running engine root's setting wins. The atomic is read only while no root exists, and its
// value is not handed to a root.
int32_t colourOrderMode()
{
    if (const EngineRoot* root = EngineRoot::getSingletonPtr())
        return root->getColourOrder();
    return g_colourOrder.load();
}

// Writes to the root when one exists; otherwise the atomic holds the mode.
void setColourOrderMode(int32_t mode)
{
    if (EngineRoot* root = EngineRoot::getSingletonPtr())
        root->setColourOrder(mode);
    else
        g_colourOrder.store(mode);
}

// Bytes 0 to 2 are scaled by byte 3 over 255, truncating, and alpha is left as is. For example,
// 200 at alpha 128 becomes 25600 / 255 = 100.
void premultiplyAlpha(uint8_t* pixels, size_t count)
{
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        const uint32_t a = pixels[3];
        pixels[0] = static_cast<uint8_t>(pixels[0] * a / 255);
        pixels[1] = static_cast<uint8_t>(pixels[1] * a / 255);
        pixels[2] = static_cast<uint8_t>(pixels[2] * a / 255);
    }
}

// ---------------------------------------------------------------- SurfaceData

void SurfaceData::blit(int32_t x, int32_t y, const SurfaceData* source, int32_t sourceX,
                       int32_t sourceY, int32_t width, int32_t height, int32_t z)
{
    // A null surface or pixel buffer, a negative origin, or a slice index outside either surface
    // copies nothing.
    if (!source || !m_pixels || !source->m_pixels || x < 0 || y < 0 || sourceX < 0 || sourceY < 0 ||
        z < 0 || z >= m_depth || z >= source->m_depth)
        return;
    // The arithmetic is done in 64 bits so size minus offset cannot overflow. For example, width
    // 100 from sourceX 30 of a 64-wide source into a 50-wide destination at x 10 gives min(100,
    // 34) = 34, then min(34, 40) = 34.
    int64_t w = std::min<int64_t>(width, int64_t(source->m_width) - sourceX);
    int64_t h = std::min<int64_t>(height, int64_t(source->m_height) - sourceY);
    w = std::min<int64_t>(w, int64_t(m_width) - x);
    h = std::min<int64_t>(h, int64_t(m_height) - y);
    if (w <= 0 || h <= 0)
        return;
    const PixelFormat from = source->m_format;
    // Identical uncompressed formats copy raw rows. Beyond that, only R8G8B8 to A8R8G8B8 (alpha
    // set to 255) and the reverse (alpha dropped) are handled, and any other pair writes nothing.
    const bool same = from == m_format && !PixelUtil::isCompressed(from);
    const bool addAlpha = m_format == PF_A8R8G8B8 && from == PF_R8G8B8;
    const bool dropAlpha = m_format == PF_R8G8B8 && from == PF_A8R8G8B8;
    if (!same && !addAlpha && !dropAlpha)
        return;
    const size_t se = static_cast<size_t>(source->m_elemBytes);
    const size_t de = static_cast<size_t>(m_elemBytes);
    for (int64_t r = 0; r < h; ++r) {
        const uint8_t* in = source->getRow(static_cast<int32_t>(sourceY + r), z) + sourceX * se;
        uint8_t* out = getRow(static_cast<int32_t>(y + r), z) + x * de;
        if (same) {
            std::memcpy(out, in, static_cast<size_t>(w) * de);
            continue;
        }
        for (int64_t i = 0; i < w; ++i, in += se, out += de) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            if (addAlpha)
                out[3] = 255;
        }
    }
}

void SurfaceData::convertTo16Bit(int32_t kind)
{
    if ((m_format != PF_A8R8G8B8 && m_format != PF_R8G8B8) || !m_pixels)
        return;
    // kind 1 selects A1R5G5B5, kind 4 selects A4R4G4B4, and any other value selects R5G6B5.
    const PixelFormat target = kind == 1 ? PF_A1R5G5B5 : kind == 4 ? PF_A4R4G4B4 : PF_R5G6B5;
    // Rows are padded to a multiple of 4 bytes. For example, a width of 3 needs 6 bytes, which
    // rounds up to 8.
    const uint64_t pitch = (2 * static_cast<uint64_t>(m_width) + 3) & ~uint64_t(3);
    const uint64_t slice = pitch * static_cast<uint64_t>(m_height);
    const uint64_t total = slice * static_cast<uint64_t>(m_depth);
    // If a limit is exceeded, or the allocation below fails, the surface keeps its 24- or 32-bit
    // pixels unchanged.
    if (slice > kInt32Max || total > MAX_LEVEL_BYTES)
        return;
    // An empty image still allocates one byte, so a null result means a real allocation failure.
    auto* pixels = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    if (!pixels)
        return;
    // In RGBA order byte 0 holds red; otherwise byte 2 does. 24-bit input is given alpha 255.
    const bool rgbaOrder = colourOrderMode() == EngineRoot::COLOUR_ORDER_RGBA;
    const bool hasAlpha = m_elemBytes == 4;
    const size_t e = static_cast<size_t>(m_elemBytes);
    for (int32_t z = 0; z < m_depth; ++z) {
        for (int32_t y = 0; y < m_height; ++y) {
            const uint8_t* in = getRow(y, z);
            uint8_t* out = pixels + static_cast<uint64_t>(z) * slice + static_cast<uint64_t>(y) * pitch;
            for (int32_t x = 0; x < m_width; ++x, in += e, out += 2) {
                Rgba c;
                c.r = rgbaOrder ? in[0] : in[2];
                c.g = in[1];
                c.b = rgbaOrder ? in[2] : in[0];
                c.a = hasAlpha ? in[3] : 255;
                store16(out, pack16(c, target, rgbaOrder));
            }
        }
    }
    // The old buffer is freed and the fields are switched only after every pixel has been packed.
    freePixels();
    m_pixels = pixels;
    m_format = target;
    m_elemBytes = 2;
    m_rowPitch = static_cast<int32_t>(pitch);
    m_slicePitch = static_cast<int32_t>(slice);
}

void SurfaceData::decompressToRGBA()
{
    if (!PixelUtil::isCompressed(m_format) || m_width < 0 || m_height < 0 || m_depth < 0)
        return;
    const BlockKind kind = blockKind(m_format);
    // Decoders work on whole 4 x 4 blocks, so the size is padded up. For example, a 5 x 3 level
    // decodes as 8 x 4 and is then cropped.
    const uint32_t w = (static_cast<uint32_t>(m_width) + 3) & ~3u;
    const uint32_t h = (static_cast<uint32_t>(m_height) + 3) & ~3u;
    if (w > kInt32Max || h > kInt32Max)
        return;
    SurfaceData whole;
    if (!whole.allocate(PF_A8R8G8B8, static_cast<int32_t>(w), static_cast<int32_t>(h), m_depth))
        return;
    const uint64_t wholeBytes = whole.getPixelBytes();
    // Clearing the buffer first leaves blocks that are not decoded as transparent black.
    if (wholeBytes)
        std::memset(whole.m_pixels, 0, wholeBytes);
    const bool rgbaOrder = colourOrderMode() == EngineRoot::COLOUR_ORDER_RGBA;
    // Each slice holds m_slicePitch bytes of blocks, and that count bounds decodeSlice's reads.
    const uint64_t sliceBytes = static_cast<uint64_t>(m_slicePitch);
    // With no pixels, or with a compressed format that has no decoder, the result is an all-zero
    // RGBA level of the original size.
    if (m_pixels && kind != BlockKind::None) {
        for (int32_t z = 0; z < m_depth; ++z) {
            const uint8_t* data = m_pixels + static_cast<uint64_t>(z) * sliceBytes;
            uint8_t* out = whole.getRow(0, z);
            decodeSlice(kind, data, sliceBytes, w, h, out);
            if (needsRedBlueSwap(kind, rgbaOrder))
                swapRedBlue(out, static_cast<uint64_t>(w) * h);
        }
    }
    // When no padding was added, the decoded surface is taken over as it is.
    if (static_cast<uint32_t>(m_width) == w && static_cast<uint32_t>(m_height) == h) {
        swapContents(whole);
        return;
    }
    SurfaceData visible;
    // If the cropped allocation fails, the surface keeps its compressed data.
    if (!visible.allocate(PF_A8R8G8B8, m_width, m_height, m_depth))
        return;
    for (int32_t z = 0; z < m_depth; ++z)
        visible.blit(0, 0, &whole, 0, 0, m_width, m_height, z);
    swapContents(visible);
}

// Every field is swapped, the pixel pointer included, so the old contents end up in the other
// surface.
void SurfaceData::swapContents(SurfaceData& other)
{
    std::swap(m_format, other.m_format);
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_depth, other.m_depth);
    std::swap(m_elemBytes, other.m_elemBytes);
    std::swap(m_rowPitch, other.m_rowPitch);
    std::swap(m_slicePitch, other.m_slicePitch);
    std::swap(m_pixels, other.m_pixels);
}

// ---------------------------------------------------------------- TextureData

uint32_t mipChainLevels(uint32_t width, uint32_t height)
{
    // Halvings are counted until both sides reach 0. For example, 8 x 2 gives 4, matching the
    // levels 8x2, 4x1, 2x1 and 1x1. An odd side above 1 returns 0, so 12 x 4 gives 0 once 12
    // halves to 3.
    uint32_t n = 0;
    for (uint32_t w = width, h = height; w > 0 || h > 0; w /= 2, h /= 2, ++n)
        if ((w > 1 && (w & 1)) || (h > 1 && (h & 1)))
            return 0;
    return n;
}

void TextureData::genMipmaps(uint32_t levels, int32_t filter, uint32_t baseLevel)
{
    // A request for one level, or a base level the texture lacks, leaves the levels untouched.
    if (levels == 1 || baseLevel >= m_surfaces.size())
        return;
    const uint32_t n = mipChainLevels(m_desc.width, m_desc.height);
    // n is 0 when a side is not a power of two and 1 for a 1 x 1 texture. Both cases are logged
    // and change nothing.
    if (n <= 1) {
        ZELK_LOG(LOG_UNIT, LINE_MIPMAPS_WRONG, LOG_WARNING, "genMipmaps wrong: w=%d, h=%d",
                 static_cast<int32_t>(m_desc.width), static_cast<int32_t>(m_desc.height));
        return;
    }
    const SurfaceData* source = m_surfaces[baseLevel];
    if (!source)
        return;
    // Levels past the full chain are released, and the table is resized to exactly n entries, with
    // new entries null.
    for (size_t i = n; i < m_surfaces.size(); ++i)
        safeRelease(m_surfaces[i]);
    m_surfaces.resize(n, nullptr);
    // Each level is filtered from the last level that was filled. A level that cannot be created
    // or filtered is skipped, so the next level halves the same source again, and boxFilter then
    // writes only the part that half the source covers.
    for (uint32_t k = baseLevel + 1; k < n; ++k) {
        SurfaceData*& entry = m_surfaces[k];
        if (!entry)
            entry = createSurface(k);
        if (!entry)
            continue;
        if (entry->getFormat() == m_desc.format && source->getFormat() == m_desc.format &&
            entry->getPixels() && source->getPixels() && fillLevel(*source, *entry, m_desc.format, filter))
            source = entry;
    }
    // mipCount becomes n even when some levels were skipped or left unfiltered.
    m_desc.mipCount = n;
}

void TextureData::convertTo16Bit(int32_t kind)
{
    // While keepAllPixels is set, the texture keeps its format and pixels.
    if (keepAllPixels || (m_desc.format != PF_A8R8G8B8 && m_desc.format != PF_R8G8B8))
        return;
    const SurfaceData* first = nullptr;
    // The texture takes its format from the first non-null level after that level's conversion. If
    // that level refused to convert, the format stays as it was.
    for (SurfaceData* s : m_surfaces) {
        if (!s)
            continue;
        s->convertTo16Bit(kind);
        if (!first)
            first = s;
    }
    if (first)
        m_desc.format = first->getFormat();
}

void TextureData::decompressUnsupported()
{
    // Walks this texture and then its chain of alpha textures. Each one whose compressed format is
    // not supported becomes A8R8G8B8, and each of its levels is decoded.
    for (TextureData* t = this; t; t = t->m_alphaTexture) {
        if (!PixelUtil::isCompressed(t->m_desc.format) || isPixelFormatSupported(t->m_desc.format))
            continue;
        // The description changes before the levels are decoded. A level that fails to decode
        // keeps its compressed data.
        t->m_desc.format = PF_A8R8G8B8;
        for (SurfaceData* s : t->m_surfaces) {
            if (s)
                s->decompressToRGBA();
        }
    }
}

} // namespace Zelk
