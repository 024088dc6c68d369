// Pixel layouts of textures and the size questions the texture code asks.
#pragma once

#include <cstdint>

namespace Zelk {

// Stored as a signed 32-bit value; the number is the row of the format table.
enum PixelFormat : int32_t {
    PF_UNKNOWN = 0,
    PF_L8 = 1,
    PF_L16 = 2,
    PF_A8 = 3,
    PF_A4L4 = 4,
    PF_BYTE_LA = 5,
    PF_R5G6B5 = 6,
    PF_B5G6R5 = 7,
    PF_A4R4G4B4 = 8,
    PF_A1R5G5B5 = 9,
    PF_R8G8B8 = 10,
    PF_B8G8R8 = 11,
    PF_A8R8G8B8 = 12,
    PF_A8B8G8R8 = 13,
    PF_B8G8R8A8 = 14,
    PF_A2R10G10B10 = 15,
    PF_A2B10G10R10 = 16,
    PF_DXT1 = 17,
    PF_DXT2 = 18,
    PF_DXT3 = 19,
    PF_DXT4 = 20,
    PF_DXT5 = 21,
    PF_FLOAT16_RGB = 22,
    PF_FLOAT16_RGBA = 23,
    PF_FLOAT32_RGB = 24,
    PF_FLOAT32_RGBA = 25,
    PF_X8R8G8B8 = 26,
    PF_X8B8G8R8 = 27,
    PF_R8G8B8A8 = 28,
    PF_D24X8 = 29,
    PF_SHORT_RGBA = 30,
    PF_R3G3B2 = 31,
    PF_FLOAT16_R = 32,
    PF_FLOAT32_R = 33,
    PF_SHORT_GR = 34,
    PF_FLOAT16_GR = 35,
    PF_FLOAT32_GR = 36,
    PF_SHORT_RGB = 37,
    PF_D24S8 = 38,
    PF_D16 = 39,
    PF_RGB_PVRTC_4B = 40,
    PF_RGB_PVRTC_2B = 41,
    PF_RGBA_PVRTC_4B = 42,
    PF_RGBA_PVRTC_2B = 43,
    PF_ETC1 = 44,
};

constexpr int32_t PIXEL_FORMAT_COUNT = 45;

// Bits of PixelFormatDesc::flags.
enum PixelFormatFlags : uint32_t {
    PFF_HASALPHA = 0x01,
    PFF_COMPRESSED = 0x02,
    PFF_FLOAT = 0x04,
    PFF_DEPTH = 0x08,
    PFF_NATIVEENDIAN = 0x10,
    PFF_LUMINANCE = 0x20,
};

// Values of PixelFormatDesc::componentType.
enum PixelComponentType : uint32_t {
    PCT_BYTE = 0,
    PCT_SHORT = 1,
    PCT_FLOAT16 = 2,
    PCT_FLOAT32 = 3,
};

struct PixelFormatDesc {
    const char* name;
    uint32_t elemBytes; // 0 for compressed formats
    uint32_t flags;
    uint32_t componentType;
    uint8_t componentCount;
    uint8_t redBits, greenBits, blueBits, alphaBits;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint8_t redShift, greenShift, blueShift, alphaShift;
};

// Sizes worked out from stored headers saturate at UINT64_MAX instead of
// wrapping, so a hostile size can only make a check or an allocation fail.
inline uint64_t mulSat(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
inline uint64_t addSat(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Formats come from stored bytes, so a number outside the table answers as
// PF_UNKNOWN (no bytes, not compressed) rather than indexing past it.
class PixelUtil {
public:
    static const PixelFormatDesc& getDesc(PixelFormat format);
    static uint32_t getNumElemBytes(PixelFormat format);
    static bool isCompressed(PixelFormat format);
    // Bytes of one image. Products saturate at UINT64_MAX instead of wrapping,
    // so a hostile size can only make an allocation fail, never come out small.
    static uint64_t getMemorySize(uint64_t width, uint64_t height, uint64_t depth,
                                  PixelFormat format);
    // Bytes of one compressed 2-D image; throws InvalidParametersException for
    // a format without a block layout.
    static uint64_t getCompressedMemorySize(uint64_t width, uint64_t height, PixelFormat format);
};

} // namespace Zelk
