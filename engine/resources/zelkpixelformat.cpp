/*
 * Describes each pixel format by a row of a constant table indexed by the format number, and
 * answers size questions from that table. getDesc sends any number outside the table to the
 * unknown row. getMemorySize multiplies width, height, depth and bytes per element for plain
 * formats and hands compressed ones to a per-family block count, with all products saturating at
 * UINT64_MAX.
 */
#include "engine/resources/zelkpixelformat.h"

#include "engine/foundation/zelkexception.h"

namespace Zelk {

namespace {

// Row order is the format number. Fields: name, elemBytes, flags,
// componentType, componentCount, bits (r g b a), masks (r g b a), shifts (r g b a).
const PixelFormatDesc s_formats[PIXEL_FORMAT_COUNT] = {
    {"PF_UNKNOWN", 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_L8", 1, 0x30, 0, 1, 8, 0, 0, 0, 0xFF, 0x0, 0x0, 0x0, 0, 0, 0, 0},
    {"PF_L16", 2, 0x30, 1, 1, 16, 0, 0, 0, 0xFFFF, 0x0, 0x0, 0x0, 0, 0, 0, 0},
    {"PF_A8", 1, 0x11, 0, 1, 0, 0, 0, 8, 0x0, 0x0, 0x0, 0xFF, 0, 0, 0, 0},
    {"PF_A4L4", 1, 0x31, 0, 2, 4, 0, 0, 4, 0xF, 0x0, 0x0, 0xF0, 0, 0, 0, 4},
    {"PF_BYTE_LA", 2, 0x21, 0, 2, 8, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_R5G6B5", 2, 0x10, 0, 3, 5, 6, 5, 0, 0xF800, 0x7E0, 0x1F, 0x0, 11, 5, 0, 0},
    {"PF_B5G6R5", 2, 0x10, 0, 3, 5, 6, 5, 0, 0x1F, 0x7E0, 0xF800, 0x0, 0, 5, 11, 0},
    {"PF_A4R4G4B4", 2, 0x11, 0, 4, 4, 4, 4, 4, 0xF00, 0xF0, 0xF, 0xF000, 8, 4, 0, 12},
    {"PF_A1R5G5B5", 2, 0x11, 0, 4, 5, 5, 5, 1, 0x7C00, 0x3E0, 0x1F, 0x8000, 10, 5, 0, 15},
    {"PF_R8G8B8", 3, 0x10, 0, 3, 8, 8, 8, 0, 0xFF0000, 0xFF00, 0xFF, 0x0, 16, 8, 0, 0},
    {"PF_B8G8R8", 3, 0x10, 0, 3, 8, 8, 8, 0, 0xFF, 0xFF00, 0xFF0000, 0x0, 0, 8, 16, 0},
    {"PF_A8R8G8B8", 4, 0x11, 0, 4, 8, 8, 8, 8, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 16, 8, 0, 24},
    {"PF_A8B8G8R8", 4, 0x11, 0, 4, 8, 8, 8, 8, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 8, 16, 24},
    {"PF_B8G8R8A8", 4, 0x11, 0, 4, 8, 8, 8, 8, 0xFF00, 0xFF0000, 0xFF000000, 0xFF, 8, 16, 24, 0},
    {"PF_A2R10G10B10", 4, 0x11, 0, 4, 10, 10, 10, 2, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 20, 10, 0, 30},
    {"PF_A2B10G10R10", 4, 0x11, 0, 4, 10, 10, 10, 2, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 10, 20, 30},
    {"PF_DXT1", 0, 0x03, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_DXT2", 0, 0x03, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_DXT3", 0, 0x03, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_DXT4", 0, 0x03, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_DXT5", 0, 0x03, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_FLOAT16_RGB", 6, 0x04, 2, 3, 16, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_FLOAT16_RGBA", 8, 0x04, 2, 4, 16, 16, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_FLOAT32_RGB", 12, 0x04, 3, 3, 32, 32, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_FLOAT32_RGBA", 16, 0x04, 3, 4, 32, 32, 32, 32, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_X8R8G8B8", 4, 0x10, 0, 3, 8, 8, 8, 0, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 16, 8, 0, 24},
    {"PF_X8B8G8R8", 4, 0x10, 0, 3, 8, 8, 8, 0, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 8, 16, 24},
    {"PF_R8G8B8A8", 4, 0x11, 0, 4, 8, 8, 8, 8, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, 24, 16, 8, 0},
    {"PF_D24X8", 4, 0x08, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_SHORT_RGBA", 8, 0x01, 1, 4, 16, 16, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_R3G3B2", 1, 0x10, 0, 3, 3, 3, 2, 0, 0xE0, 0x1C, 0x3, 0x0, 5, 2, 0, 0},
    {"PF_FLOAT16_R", 2, 0x04, 2, 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_FLOAT32_R", 4, 0x04, 3, 1, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_SHORT_GR", 4, 0x10, 1, 2, 16, 16, 0, 0, 0xFFFF, 0xFFFF0000, 0x0, 0x0, 0, 16, 0, 0},
    {"PF_FLOAT16_GR", 4, 0x04, 2, 2, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_FLOAT32_GR", 8, 0x04, 3, 2, 32, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_SHORT_RGB", 6, 0x00, 1, 3, 16, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_D24S8", 4, 0x08, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_D16", 2, 0x08, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_RGB_PVRTC_4B", 0, 0x03, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_RGB_PVRTC_2B", 0, 0x03, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_RGBA_PVRTC_4B", 0, 0x03, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_RGBA_PVRTC_2B", 0, 0x03, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"PF_ETC1", 0, 0x03, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Whole and partial 4-pixel blocks along one side; (n + 3) / 4 without the
// wrap for n near the top of the range.
uint64_t blocksOf4(uint64_t n)
{
    // Example: n = 5 gives 1 + 1 = 2 blocks, n = 8 gives 2, and n = 0 gives 0.
    return n / 4 + (n % 4 != 0 ? 1 : 0);
}

// 0 and 1 both become 2; larger counts pass through unchanged.
uint64_t atLeast2(uint64_t n)
{
    return n < 2 ? 2 : n;
}

} // namespace

const PixelFormatDesc& PixelUtil::getDesc(PixelFormat format)
{
    const int32_t n = static_cast<int32_t>(format);
    // A format of -1 or 45 reads row 0, whose zero elemBytes and zero flags make it uncompressed
    // with no bytes per element.
    return s_formats[(n >= 0 && n < PIXEL_FORMAT_COUNT) ? n : PF_UNKNOWN];
}

uint32_t PixelUtil::getNumElemBytes(PixelFormat format)
{
    // Bytes per pixel from the row: 0 for compressed formats and for any number outside the table.
    return getDesc(format).elemBytes;
}

bool PixelUtil::isCompressed(PixelFormat format)
{
    // True only for rows whose flags include the compressed bit, which are the DXT, PVRTC and ETC1
    // rows.
    return (getDesc(format).flags & PFF_COMPRESSED) != 0;
}

uint64_t PixelUtil::getMemorySize(uint64_t width, uint64_t height, uint64_t depth,
                                  PixelFormat format)
{
    if (isCompressed(format))
        return getCompressedMemorySize(width, height, format);
    // Example: 256 x 256 x 1 in PF_A8R8G8B8 gives 256 * 256 * 1 * 4 = 262144 bytes, and an unknown
    // format gives 0.
    return mulSat(mulSat(mulSat(width, height), depth), getNumElemBytes(format));
}

uint64_t PixelUtil::getCompressedMemorySize(uint64_t width, uint64_t height, PixelFormat format)
{
    switch (format) {
    case PF_DXT1:
    case PF_ETC1:
        // 8 bytes per 4 x 4 block: a 5 x 5 image has 2 x 2 blocks, so it takes 32 bytes.
        return mulSat(mulSat(blocksOf4(width), blocksOf4(height)), 8);
    case PF_DXT2:
    case PF_DXT3:
    case PF_DXT4:
    case PF_DXT5:
        // 16 bytes per block, so a 5 x 5 image takes 64 bytes.
        return mulSat(mulSat(blocksOf4(width), blocksOf4(height)), 16);
    // PVRTC counts whole blocks only, and never fewer than 2 x 2 of them.
    case PF_RGB_PVRTC_4B:
    case PF_RGBA_PVRTC_4B:
        // Partial blocks are dropped before the minimum applies: a 4 x 4 image gives 1 x 1 blocks,
        // raised to 2 x 2, so 32 bytes.
        return mulSat(mulSat(atLeast2(width / 4), atLeast2(height / 4)), 8);
    case PF_RGB_PVRTC_2B:
    case PF_RGBA_PVRTC_2B:
        // Blocks here are 8 pixels wide and 4 high: a 16 x 8 image gives 2 x 2 blocks, so 32
        // bytes.
        return mulSat(mulSat(atLeast2(width / 8), atLeast2(height / 4)), 8);
    default:
        break;
    }
    // Each row with the compressed flag has a case above, so getMemorySize never gets here. Only a
    // direct call with another format throws.
    throw InvalidParametersException("Invalid compressed pixel format", "PixelUtil::getMemorySize",
                                     "zelkpixelformat", 774);
}

} // namespace Zelk
