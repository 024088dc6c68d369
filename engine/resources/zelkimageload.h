// Image files into textures: the kind test, the JPEG entry and the level
// the GIF readers fill from a decoded frame. TextureData::load is the way
// in (zelktexture.h); this is what its readers share.
//
// Hostile files: every size and offset read from a header is taken in 64
// bits and checked against the bytes the file holds before memory is
// touched. A header shorter than its format's is refused; a level may be
// short of data (the rest is zero), but not by more than the whole file
// holds; mip counts are capped at the chain the size allows. Before
// anything is allocated, each kind's decoded size (levels, mip chain,
// software-decoded levels, a KTX companion's levels, the decoder's
// canvases) is held to the image budget (imageBudget, zelktexture.h), and a
// PNG whose rows could not inflate from the IDAT bytes it holds is refused
// before LodePNG is called; both say so in the log with the file and size.
#pragma once

#include <cstdint>

namespace Zelk {

namespace CGif {
struct GifLayout;
}

class TextureData;

// True when an image of `path` that decodes into `bytes` fits the image
// budget; otherwise logs that it is too large to load, with both sizes.
bool withinImageBudget(const char* path, uint64_t bytes);

// What a GIF of that layout costs decoded and shown: giflib's rasters, a
// player's two screen-sized canvases, level 0 and the mip chain `flags`
// ask for.
uint64_t gifDecodedBytes(const CGif::GifLayout& layout, uint32_t flags);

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
