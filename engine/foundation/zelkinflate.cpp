/*
 * Runs zlib's uncompress on caller buffers after refusing sizes that zlib's uLong cannot hold.
 */
#include "engine/foundation/zelkinflate.h"

#include <zlib.h>

#include <limits>

namespace Zelk {

int inflateZlib(const uint8_t* packed, size_t packedSize, uint8_t* out, size_t* outSize)
{
    constexpr uint64_t limit = std::numeric_limits<uLong>::max();
    // A wider size would be truncated when narrowed to uLong.
    if (!outSize || packedSize > limit || *outSize > limit) {
        if (outSize)
            *outSize = 0;
        return Z_BUF_ERROR;
    }
    uLongf produced = static_cast<uLongf>(*outSize);
    int code = uncompress(out, &produced, packed, static_cast<uLong>(packedSize));
    // zlib reports what it produced also when it fails.
    *outSize = static_cast<size_t>(produced);
    return code;
}

} // namespace Zelk
