// zlib streams (RFC 1950) inflated into a caller's buffer, and the bound
// that keeps a size taken from a file from sizing a buffer on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zelk {

// Deflate cannot stand for more than 1032 output bytes per input byte; the
// slack covers the stream's header and trailer. A size claimed for the
// inflated form of `packedSize` bytes beyond this cannot be honest.
constexpr uint64_t ZLIB_MAX_RATIO = 1032;
constexpr uint64_t zlibInflateBound(uint64_t packedSize)
{
    return packedSize * ZLIB_MAX_RATIO + 64;
}

// zlib's uncompress: inflates `packedSize` bytes into at most `*outSize`
// bytes at `out` and sets `*outSize` to the length produced, also on
// failure. Returns zlib's code (0, Z_OK, on success). Sizes beyond zlib's
// length type are refused with Z_BUF_ERROR before anything is read.
int inflateZlib(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t* outSize);

} // namespace Zelk
