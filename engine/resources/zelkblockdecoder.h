// Software decoders of block-compressed texture data: S3TC (DXT1, DXT3,
// DXT5), ETC1 and PVRTC (2 and 4 bits per pixel).
//
// Every decoder writes 32-bit pixels, 4 bytes each, into an image whose rows
// are `width` pixels long (the row pitch in pixels is the image width). The
// byte order of what they write differs, and the caller puts it right for the
// engine's colour order:
//
//   DXT1, DXT3, DXT5: red, green, blue, alpha
//   ETC1:             blue, green, red, alpha (always 255)
//   PVRTC:            red, green, blue, alpha
//
// Preconditions (the decoders check none of them, except where said):
// - a block decoder's `block` holds its block's bytes (8 for DXT1 and ETC1,
//   16 for DXT3 and DXT5);
// - a DXT block decoder writes the 4 x 4 pixels whose top-left pixel is
//   (x, y): x + 4 <= width, and `pixels` holds rows y to y + 3. Callers round
//   the image up to whole blocks and copy the visible part out;
// - the ETC1 decoder clips its block to width x height itself.
// The PVRTC decoder checks its whole input: see decodePVRTC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zelk {

// One S3TC colour block (two 5:6:5 colours and sixteen 2-bit codes) onto
// `dest`, the block's top-left pixel, with rows `pitch` pixels apart; pixel
// k takes alphas[k]. Colour 1 below colour 0 selects four colours, anything
// else three and black.
void decodeDXTColourBlock(const uint8_t* block, uint8_t* dest, uint32_t pitch,
                          const uint8_t alphas[16]);

// Three-colour blocks give opaque black for code 3.
void decodeDXT1Block(uint32_t x, uint32_t y, uint32_t width, const uint8_t* block, uint8_t* pixels);
// 4-bit alphas, then a colour block decoded as DXT1 decodes it.
void decodeDXT3Block(uint32_t x, uint32_t y, uint32_t width, const uint8_t* block, uint8_t* pixels);
// Interpolated alphas; the colour block always in four-colour mode.
void decodeDXT5Block(uint32_t x, uint32_t y, uint32_t width, const uint8_t* block, uint8_t* pixels);

// One ETC1 block; pixels outside width x height are not written.
void decodeETC1Block(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint8_t* block,
                     uint8_t* pixels);

// Bytes of PVRTC data a width x height image needs: at least 2 x 2 blocks of
// 8 bytes, each 4 x 4 (four-bit) or 8 x 4 (two-bit) pixels.
uint64_t pvrtcDataSize(uint32_t width, uint32_t height, bool twoBit);

// A whole PVRTC image (blocks in Morton order) into width x height pixels.
// Decodes only when width and height are powers of two and `dataSize` holds
// pvrtcDataSize bytes; anything else writes nothing and answers 0. Otherwise
// answers (width x height) / 2.
int32_t decodePVRTC(const uint8_t* blocks, uint64_t dataSize, uint32_t width, uint32_t height,
                    uint8_t* pixels, bool twoBit);

} // namespace Zelk
