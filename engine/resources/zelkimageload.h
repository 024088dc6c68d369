// Image files into textures: the kind test, the JPEG entry and the level
// the GIF readers fill from a decoded frame. TextureData::load is the way
// in (zelktexture.h); this is what its readers share.
//
// Hostile files: every size and offset read from a header is taken in 64
// bits and checked against the bytes the file holds before memory is
// touched. A header shorter than its format's is refused; a level may be
// short of data (the rest is zero), but not by more than the whole file
// holds, so a few bytes cannot make the loader fill gigabytes; mip counts
// are capped at the chain the size allows; PNG and GIF images whose level
// would pass MAX_LEVEL_BYTES are refused before they are decoded.
#pragma once

#include <cstdint>

namespace Zelk {

class TextureData;

// The JPEG decoder entry. No JPEG decoder is built in: it answers 999.
int32_t decodeJpeg(const uint8_t* data, uint64_t size);

// Makes `texture` a 2-D PF_A8R8G8B8 texture of one level from width x height
// pixels of R, G, B, A (rows of width x 4 bytes), in the engine's colour
// order. The descriptor's other fields are set as a fresh image's. False
// when the level cannot be allocated.
bool setRgbaImage(TextureData& texture, const uint8_t* rgba, uint32_t width, uint32_t height);

// Copies `count` R, G, B, A pixels, red and blue exchanged when `swap`.
void copyRgbaPixels(const uint8_t* in, uint8_t* out, uint64_t count, bool swap);

// The chain a width x height image can have: floor(log2(max(w, h))) + 1,
// and 1 for an empty size.
uint32_t maxMipLevels(uint32_t width, uint32_t height);

} // namespace Zelk
