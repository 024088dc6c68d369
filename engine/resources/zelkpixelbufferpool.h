// Sharing device pixel buffers out through pools, one pool per usage and
// texture shape. The pool and manager classes are in zelkrenderbackend.h; the
// back end creates them, the engine keeps their lists and counts.
#pragma once

#include "engine/resources/zelkrenderbackend.h"

#include <cstdint>

namespace Zelk {

// Depth 1 unless volume, faceMask 0 unless cube: the fields that cannot
// matter for the type are not part of its shape.
TextureDesc normaliseTextureDesc(const TextureDesc& desc);

// The 32-bit hash of a usage and a normalised descriptor.
uint32_t pixelBufferPoolHash(uint32_t usage, const TextureDesc& normalised);
// The key of the pool that serves `usage` and `desc` (normalised here).
PixelBufferPoolKey makePixelBufferPoolKey(uint32_t usage, const TextureDesc& desc);

// A buffer from the process-wide pixel-buffer manager; null without a back end.
HardwarePixelBuffer* acquirePixelBuffer(uint32_t usage, const TextureDesc& desc);
// Drops one use of the buffer; the last use sends it back through its own
// pool. The pointer becomes null either way.
void handBackPixelBuffer(HardwarePixelBuffer*& buffer);

} // namespace Zelk
