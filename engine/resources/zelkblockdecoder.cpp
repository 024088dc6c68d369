/*
 * Decodes block-compressed textures into buffers of 4 bytes per pixel: DXT1, DXT3, DXT5 and ETC1
 * one 4 x 4 block per call at a pixel position, PVRTC a whole image per call. The three DXT
 * variants each build a 16-entry alpha list, then share decodeColours for the 565 colour palette
 * and 2-bit indices. ETC1 passes its block to the Android etc1 library and copies the result with
 * clipping. PVRTC walks every pixel, finds the 2 x 2 blocks around it in Morton order, unpacks a
 * PvrNeighbourhood only when those blocks change, and blends two interpolated colours by the
 * pixel's modulation weight.
 */
#include "engine/resources/zelkblockdecoder.h"

#include <android/ETC1/etc1.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace Zelk {

namespace {

// Signed and wider than a byte so the palette's weighted sums, up to 3 x 255, do not wrap.
struct Colour {
    int32_t r, g, b;
};

// Both readers are little-endian regardless of the host.
uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Exact rounding of v x 255 / 31 and v x 255 / 63 without a division.
int32_t expand5(uint32_t v)
{
    // Worked values: v = 31 gives t = 7921, then (7921 + 247) >> 5 = 255; v = 0 gives 0.
    const int32_t t = static_cast<int32_t>(v) * 255 + 16;
    return (t + (t >> 5)) >> 5;
}

int32_t expand6(uint32_t v)
{
    // Worked value: v = 63 gives t = 16097, then (16097 + 251) >> 6 = 255.
    const int32_t t = static_cast<int32_t>(v) * 255 + 32;
    return (t + (t >> 6)) >> 6;
}

Colour expand565(uint16_t c)
{
    return {expand5(c >> 11), expand6((c >> 5) & 63), expand5(c & 31)};
}

void decodeColours(const uint8_t* block, uint8_t* dest, uint32_t pitch, const uint8_t alphas[16],
                   bool alwaysFour)
{
    const uint16_t c0 = readU16(block);
    const uint16_t c1 = readU16(block + 2);
    const uint32_t codes = readU32(block + 4);
    const Colour a = expand565(c0);
    const Colour b = expand565(c1);
    Colour palette[4] = {a, b, {}, {}};
    // Equal endpoints do not satisfy c1 < c0, so they take the three-colour branch.
    if (alwaysFour || c1 < c0) {
        palette[2] = {(2 * a.r + b.r) / 3, (2 * a.g + b.g) / 3, (2 * a.b + b.b) / 3};
        palette[3] = {(a.r + 2 * b.r) / 3, (a.g + 2 * b.g) / 3, (a.b + 2 * b.b) / 3};
    } else {
        palette[2] = {(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2};
        // The fourth entry is black; alpha comes only from `alphas`, never from this palette.
        palette[3] = {0, 0, 0};
    }
    uint8_t rgb[4][3];
    for (int32_t i = 0; i < 4; ++i) {
        rgb[i][0] = static_cast<uint8_t>(palette[i].r);
        rgb[i][1] = static_cast<uint8_t>(palette[i].g);
        rgb[i][2] = static_cast<uint8_t>(palette[i].b);
    }
    for (uint32_t row = 0; row < 4; ++row) {
        // `pitch` counts pixels, not bytes; all 16 pixels are written with no clipping, so the
        // block must lie wholly inside the buffer.
        uint8_t* p = dest + static_cast<size_t>(row) * pitch * 4;
        for (uint32_t col = 0; col < 4; ++col, p += 4) {
            const uint32_t k = row * 4 + col;
            // Two bits per pixel, row-major, lowest bits first: pixel k uses bits 2k and 2k+1.
            std::memcpy(p, rgb[(codes >> (2 * k)) & 3], 3);
            p[3] = alphas[k];
        }
    }
}

uint8_t* blockOrigin(uint32_t x, uint32_t y, uint32_t width, uint8_t* pixels)
{
    // Rows are `width` pixels of 4 bytes each.
    return pixels + (static_cast<size_t>(y) * width + x) * 4;
}

bool isPowerOfTwo(uint32_t v)
{
    // Zero is rejected; v & (v - 1) clears the lowest set bit, leaving zero only for a single set
    // bit.
    return v != 0 && (v & (v - 1)) == 0;
}

// ------------------------------------------------------------------- PVRTC

const int32_t kRepVals0[4] = {0, 3, 5, 8};
const int32_t kRepVals1[4] = {0, 4, 4, 8};

struct PvrColour {
    int32_t r, g, b, a;
};

// Colour A (lower half, bit 0 is the mode) or colour B of a colour word,
// 5 bits per colour channel and 4 of alpha.
PvrColour unpackPvrColour(uint32_t word, bool colourB)
{
    // Masking bit 0 off colour A makes its blue field one bit shorter than colour B's.
    const uint32_t raw = colourB ? word >> 16 : word & 0xFFFE;
    PvrColour c;
    // With bit 15 set the colour is opaque, 5 bits per channel; colour A's 4-bit blue gets its top
    // bit copied into bit 0.
    if (raw & 0x8000) {
        c.r = (raw >> 10) & 31;
        c.g = (raw >> 5) & 31;
        c.b = raw & 31;
        if (!colourB)
            c.b |= c.b >> 4;
        c.a = 15;
    } else {
        // Otherwise each 4-bit channel moves up to 5 bits with its top bit copied down; colour A's
        // blue has 3 bits and gets its top two bits copied down. Alpha gets 3 bits placed above a
        // zero low bit, on the 0 to 15 scale.
        c.r = (raw >> 7) & 0x1E;
        c.r |= c.r >> 4;
        c.g = (raw >> 3) & 0x1E;
        c.g |= c.g >> 4;
        c.b = (raw & 0xF) << 1;
        c.b |= colourB ? c.b >> 4 : c.b >> 3;
        c.a = (raw >> 11) & 0xE;
    }
    return c;
}

// Place of block (bx, by) in the Morton-ordered data of a bw x bh grid.
uint64_t mortonIndex(uint32_t bx, uint32_t by, uint32_t bw, uint32_t bh)
{
    // Bits are interleaved only up to the shorter side, with y in even bits and x in odd; the
    // longer side's leftover bits go above. For a 2 x 2 grid, block (1, 0) is index 2 and block
    // (0, 1) is index 1.
    const uint32_t m = std::min(bw, bh);
    uint64_t index = 0;
    uint32_t shift = 0;
    for (; (uint64_t(1) << shift) < m; ++shift) {
        index |= static_cast<uint64_t>((by >> shift) & 1) << (2 * shift);
        index |= static_cast<uint64_t>((bx >> shift) & 1) << (2 * shift + 1);
    }
    const uint32_t rest = (bh < bw ? bx : by) >> shift;
    return index | (static_cast<uint64_t>(rest) << (2 * shift));
}

// The 2 x 2 block neighbourhood of a pixel, unpacked.
class PvrNeighbourhood {
public:
    explicit PvrNeighbourhood(bool twoBit) : m_twoBit(twoBit), m_blockW(twoBit ? 8 : 4) {}

    // The blocks P, Q, R, S: each a modulation word, then a colour word.
    void unpack(const uint8_t* const blocks[4])
    {
        for (int32_t i = 0; i < 4; ++i) {
            const uint32_t modulation = readU32(blocks[i]);
            const uint32_t colours = readU32(blocks[i] + 4);
            m_a[i] = unpackPvrColour(colours, false);
            m_b[i] = unpackPvrColour(colours, true);
            // Block i lands in the grid at column (i & 1) x block width and row (i >> 1) x 4, so
            // P, Q, R, S are top-left, top-right, bottom-left, bottom-right.
            unpackModulation(modulation, colours & 1, (i & 1) * m_blockW, (i >> 1) * 4);
        }
    }

    // The pixel at grid cell (u, v) in R, G, B, A order.
    void pixel(uint32_t u, uint32_t v, uint8_t* out) const
    {
        const PvrColour a = interpolate(m_a, u, v);
        const PvrColour b = interpolate(m_b, u, v);
        const int32_t value = m_value[v][u];
        const int32_t mode = m_mode[v][u];
        int32_t weight;
        bool punchThrough = false;
        // Weights are out of 8: the final blend is (a x 8 + weight x (b - a)) >> 3.
        if (mode == 0) {
            weight = kRepVals0[value];
        } else if (m_twoBit) {
            // Cells off the checkerboard carry no value of their own and take the rounded mean of
            // their four neighbours' weights. decodePVRTC only asks for u in 4..11 and v in 2..5,
            // so those neighbours stay inside the arrays.
            if (((u ^ v) & 1) == 0)
                weight = kRepVals0[value];
            else
                weight = (kRepVals0[m_value[v - 1][u]] + kRepVals0[m_value[v + 1][u]] +
                          kRepVals0[m_value[v][u - 1]] + kRepVals0[m_value[v][u + 1]] + 2) /
                         4;
        } else {
            // In 4-bit mode 1, value 2 also forces alpha to zero.
            weight = kRepVals1[value];
            punchThrough = value == 2;
        }
        out[0] = static_cast<uint8_t>((a.r * 8 + weight * (b.r - a.r)) >> 3);
        out[1] = static_cast<uint8_t>((a.g * 8 + weight * (b.g - a.g)) >> 3);
        out[2] = static_cast<uint8_t>((a.b * 8 + weight * (b.b - a.b)) >> 3);
        out[3] = punchThrough ? 0 : static_cast<uint8_t>((a.a * 8 + weight * (b.a - a.a)) >> 3);
    }

private:
    // The 4-bit format uses 2 bits per cell. The 2-bit format uses 1 bit per cell in mode 0,
    // giving 0 or 3, and in mode 1 gives 2 bits only to checkerboard cells, leaving the rest 0 for
    // pixel() to fill.
    void unpackModulation(uint32_t bits, uint32_t mode, uint32_t left, uint32_t top)
    {
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < m_blockW; ++x) {
                int32_t& value = m_value[top + y][left + x];
                m_mode[top + y][left + x] = static_cast<int32_t>(mode);
                if (!m_twoBit) {
                    value = bits & 3;
                    bits >>= 2;
                } else if (mode) {
                    value = 0;
                    if (((x ^ y) & 1) == 0) {
                        value = bits & 3;
                        bits >>= 2;
                    }
                } else {
                    value = (bits & 1) ? 3 : 0;
                    bits >>= 1;
                }
            }
        }
    }

    PvrColour interpolate(const PvrColour c[4], uint32_t u, uint32_t v) const
    {
        // du and dv run 0..3 in 4-bit mode, since u and v lie in 2..5. mix weighs horizontally out
        // of `scale` and vertically out of 4, giving factors of 16 and 32 in the two modes.
        const int32_t du = static_cast<int32_t>(u) - static_cast<int32_t>(m_blockW / 2);
        const int32_t dv = static_cast<int32_t>(v) - 2;
        const int32_t scale = m_twoBit ? 8 : 4;
        auto mix = [&](int32_t p, int32_t q, int32_t r, int32_t s) {
            const int32_t top = p * scale + du * (q - p);
            const int32_t bottom = r * scale + du * (s - r);
            return top * 4 + dv * (bottom - top);
        };
        PvrColour out{mix(c[0].r, c[1].r, c[2].r, c[3].r), mix(c[0].g, c[1].g, c[2].g, c[3].g),
                      mix(c[0].b, c[1].b, c[2].b, c[3].b), mix(c[0].a, c[1].a, c[2].a, c[3].a)};
        // The shifts bring 5-bit channels to x 8 and alpha to x 16. Adding the top bits then fills
        // out the range: 31 x 8 = 248 plus 7 gives 255, and 15 x 16 = 240 plus 15 gives 255.
        if (m_twoBit) {
            out.r >>= 2;
            out.g >>= 2;
            out.b >>= 2;
            out.a >>= 1;
        } else {
            out.r >>= 1;
            out.g >>= 1;
            out.b >>= 1;
        }
        out.r += out.r >> 5;
        out.g += out.g >> 5;
        out.b += out.b >> 5;
        out.a += out.a >> 4;
        return out;
    }

    bool m_twoBit;
    uint32_t m_blockW;
    PvrColour m_a[4]{};
    PvrColour m_b[4]{};
    // Cells of the 2 x 2 blocks: 8 rows of up to 16.
    int32_t m_mode[8][16]{};
    int32_t m_value[8][16]{};
};

} // namespace

void decodeDXTColourBlock(const uint8_t* block, uint8_t* dest, uint32_t pitch,
                          const uint8_t alphas[16])
{
    decodeColours(block, dest, pitch, alphas, false);
}

void decodeDXT1Block(uint32_t x, uint32_t y, uint32_t width, const uint8_t* block, uint8_t* pixels)
{
    uint8_t alphas[16];
    std::memset(alphas, 255, sizeof(alphas));
    decodeColours(block, blockOrigin(x, y, width, pixels), width, alphas, false);
}

void decodeDXT3Block(uint32_t x, uint32_t y, uint32_t width, const uint8_t* block, uint8_t* pixels)
{
    uint8_t alphas[16];
    for (uint32_t k = 0; k < 16; ++k) {
        const uint8_t byte = block[k / 2];
        // Low nibble first; x 17 maps 0..15 onto 0..255, so 15 becomes 255.
        alphas[k] = static_cast<uint8_t>(((k & 1) ? byte >> 4 : byte & 15) * 17);
    }
    decodeColours(block + 8, blockOrigin(x, y, width, pixels), width, alphas, false);
}

void decodeDXT5Block(uint32_t x, uint32_t y, uint32_t width, const uint8_t* block, uint8_t* pixels)
{
    const int32_t a0 = block[0];
    const int32_t a1 = block[1];
    uint64_t codes = 0;
    // Six bytes after the two endpoints give 48 bits, 3 per pixel, lowest first.
    for (int32_t i = 0; i < 6; ++i)
        codes |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    uint8_t palette[8];
    for (int32_t c = 0; c < 8; ++c) {
        int32_t a;
        if (c == 0)
            a = a0;
        else if (c == 1)
            a = a1;
        else if (a0 > a1)
            a = ((8 - c) * a0 + (c - 1) * a1) / 7;
        else if (c == 6)
            a = 0;
        else if (c == 7)
            a = 255;
        else
            a = ((6 - c) * a0 + (c - 1) * a1) / 5;
        palette[c] = static_cast<uint8_t>(a);
    }
    uint8_t alphas[16];
    for (uint32_t k = 0; k < 16; ++k)
        alphas[k] = palette[(codes >> (3 * k)) & 7];
    decodeColours(block + 8, blockOrigin(x, y, width, pixels), width, alphas, true);
}

void decodeETC1Block(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint8_t* block,
                     uint8_t* pixels)
{
    // The decoder reads the block's two big-endian halves itself and writes
    // 4 x 4 pixels of R, G, B.
    etc1_byte rgb[ETC1_DECODED_BLOCK_SIZE];
    etc1_decode_block(block, rgb);
    // Unlike the DXT decoders, this one clips at the image's width and height, so edge blocks of
    // odd-sized images stay in bounds.
    for (uint32_t row = 0; row < 4 && y + row < height; ++row) {
        for (uint32_t col = 0; col < 4 && x + col < width; ++col) {
            const etc1_byte* s = rgb + 3 * (row * 4 + col);
            uint8_t* p = blockOrigin(x + col, y + row, width, pixels);
            // The decoder's first and third channels change places here, and alpha is opaque.
            p[0] = s[2];
            p[1] = s[1];
            p[2] = s[0];
            p[3] = 255;
        }
    }
}

uint64_t pvrtcDataSize(uint32_t width, uint32_t height, bool twoBit)
{
    // At least 2 blocks per side: 8 x 8 in 4-bit mode gives 2 x 2 blocks of 8 bytes, which is 32.
    const uint64_t bw = std::max<uint32_t>(2, width / (twoBit ? 8 : 4));
    const uint64_t bh = std::max<uint32_t>(2, height / 4);
    return bw * bh * 8;
}

int32_t decodePVRTC(const uint8_t* blocks, uint64_t dataSize, uint32_t width, uint32_t height,
                    uint8_t* pixels, bool twoBit)
{
    // Rejects null buffers, sides that are not powers of two, and data too short for the grid,
    // returning 0.
    if (!blocks || !pixels || !isPowerOfTwo(width) || !isPowerOfTwo(height) ||
        dataSize < pvrtcDataSize(width, height, twoBit))
        return 0;
    const uint32_t blockW = twoBit ? 8 : 4;
    // Because width and height are powers of two, bw and bh are too, so the `& (bw - 1)` and `&
    // (bh - 1)` wraps below are valid.
    const uint32_t bw = std::max<uint32_t>(2, width / blockW);
    const uint32_t bh = std::max<uint32_t>(2, height / 4);
    PvrNeighbourhood grid(twoBit);
    // No real index equals all ones, so the first pixel always unpacks.
    uint64_t shown[4] = {~uint64_t(0), 0, 0, 0};
    for (uint32_t y = 0; y < height; ++y) {
        // Subtracting 2, or half a block width, centres pixels between blocks; the mask wraps row
        // 0 to the last block row, so edges blend with the opposite side.
        const uint32_t by0 = ((y - 2) & (height - 1)) / 4;
        const uint32_t by1 = (by0 + 1) & (bh - 1);
        // Maps y into the neighbourhood's rows 2..5: y & 3 = 0 gives 4 and y & 3 = 2 gives 2.
        const uint32_t v = (y & 3) | ((~y & 2) << 1);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t bx0 = ((x - blockW / 2) & (width - 1)) / blockW;
            const uint32_t bx1 = (bx0 + 1) & (bw - 1);
            const uint64_t at[4] = {mortonIndex(bx0, by0, bw, bh), mortonIndex(bx1, by0, bw, bh),
                                    mortonIndex(bx0, by1, bw, bh), mortonIndex(bx1, by1, bw, bh)};
            // Consecutive pixels usually share the same four blocks, so unpacking happens only
            // when an index changes.
            if (!std::equal(at, at + 4, shown)) {
                const uint8_t* four[4];
                for (int32_t i = 0; i < 4; ++i) {
                    four[i] = blocks + at[i] * 8;
                    shown[i] = at[i];
                }
                grid.unpack(four);
            }
            // Same mapping across: in 4-bit mode x = 0 gives u = 4, and in 2-bit mode x = 0 gives
            // u = 8.
            const uint32_t u = (x & (blockW - 1)) | ((~x & (blockW / 2)) << 1);
            grid.pixel(u, v, pixels + (static_cast<size_t>(y) * width + x) * 4);
        }
    }
    // Returns width x height / 2, capped at INT32_MAX; 256 x 256 gives 32768.
    const uint64_t half = (static_cast<uint64_t>(width) * height) / 2;
    return static_cast<int32_t>(std::min<uint64_t>(half, INT32_MAX));
}

} // namespace Zelk
