// The engine's math types and a few conversions.
#pragma once

#include "engine/foundation/zelkbounds.h"
#include "engine/foundation/zelkmatrix4.h"
#include "engine/foundation/zelkquaternion.h"
#include "engine/foundation/zelkvector.h"

#include <cstddef>
#include <cstdint>

namespace Zelk {

// Reverse the byte order of each element in place.
void swapBytes32(uint32_t* values, size_t count);
void swapBytes16(uint16_t* values, size_t count);

// Each channel (1.0 = full) times 255, truncated toward zero and held to
// 0..255 (NaN gives 0); alpha in bits 24-31, then red, green, blue.
uint32_t colourToARGB(float r, float g, float b, float a);

} // namespace Zelk
