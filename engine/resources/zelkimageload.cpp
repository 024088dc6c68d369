// TextureData::load and its format readers: PNG (LodePNG), PVR versions 2
// and 3, KTX with its "_alpha" companion, GIF (first frame), JPEG
// (recognised and refused), WebP (recognised, no decoder), and DDS and
// other kinds accepted by name.
#include "engine/resources/zelkimageload.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkinflate.h"
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelkgifdevice.h"
#include "engine/resources/zelkrenderbackend.h"
#include "engine/resources/zelktexture.h"

#include <lodepng.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace Zelk {

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelktexture";
constexpr int32_t LINE_WRONG_IMAGE_PATH = 752;
constexpr int32_t LINE_OVER_BUDGET = 760;
constexpr int32_t LINE_TRY_JPEG = 1955;
constexpr int32_t LINE_JPEG_FAILED = 1967;
constexpr int32_t LINE_PNG_DATA_SHORT = 2196;
constexpr int32_t LINE_PNG_FAILED = 2203;
constexpr int32_t LINE_PVR_FLIPPED = 2802;
constexpr int32_t LINE_PVR_VERSION = 2892;
constexpr int32_t LINE_PVR_FORMAT = 2948;

// LodePNG's own code for an allocation it could not make.
constexpr unsigned kLodePngNoMemory = 83;

constexpr uint32_t kJpegNoDecoder = 999;

// The budget while no engine root holds one.
std::atomic<uint64_t> g_imageBudget{EngineRoot::DEFAULT_IMAGE_BUDGET};

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t readU64(const uint8_t* p)
{
    return static_cast<uint64_t>(readU32(p)) | (static_cast<uint64_t>(readU32(p + 4)) << 32);
}

uint32_t readBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

bool kindIs(const char* kind, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (strcasecmp(kind, n) == 0)
            return true;
    return false;
}

bool rgbaOrder()
{
    return colourOrderMode() == EngineRoot::COLOUR_ORDER_RGBA;
}

void beginImage(TextureData& texture, uint32_t width, uint32_t height, PixelFormat format, uint32_t mips)
{
    TextureDesc& d = texture.desc();
    d.type = TEX_TYPE_2D;
    d.width = width;
    d.height = height;
    d.depth = 1;
    d.mipCount = mips;
    d.format = format;
    d.faceMask = 0;
}

// The load flags PNG and GIF share.
void applyImageFlags(TextureData& texture, uint32_t flags)
{
    texture.setDeferMipmaps((flags & TEXLOAD_DEFER_MIPMAPS) != 0);
    if (flags & TEXLOAD_DISCARD_PIXELS)
        texture.setKeepCPUData(false);
}

void finishMipChain(TextureData& texture, uint32_t flags)
{
    texture.setRequestedMips(static_cast<int32_t>(flags & TEXLOAD_MIP_MASK));
    if (!texture.getDeferMipmaps())
        texture.genMipmaps(flags & TEXLOAD_MIP_MASK, 0, 0);
}

// A level may be short of data, but not by more than the whole file holds:
// a few hostile bytes must not make the loader fill gigabytes.
bool tooShort(uint64_t need, uint64_t have, uint64_t fileSize)
{
    return need > have && need - have > fileSize;
}

// The least a w x h x d level of `format` takes, saturating; asked before
// the level is allocated, so a refused size never reaches the allocator.
uint64_t leastLevelBytes(PixelFormat format, uint64_t w, uint64_t h, uint64_t d)
{
    if (!PixelUtil::isCompressed(format))
        return PixelUtil::getMemorySize(w, h, d, format);
    return mulSat(PixelUtil::getMemorySize(w, h, 1, format), d);
}

// Copies up to `have` bytes into the level's `need` bytes and clears the
// rest. False when the level is short by more than the whole file holds.
bool fillLevel(SurfaceData& level, const uint8_t* data, uint64_t have, uint64_t fileSize)
{
    const uint64_t need = level.getPixelBytes();
    if (tooShort(need, have, fileSize))
        return false;
    const uint64_t used = std::min(need, have);
    if (used)
        std::memcpy(level.getPixels(), data, used);
    if (need > used)
        std::memset(level.getPixels() + used, 0, need - used);
    return true;
}

// ---------------------------------------------------------- decoded sizes

// What one level costs once loaded: its pixels as SurfaceData lays them
// out, and for a compressed format the device cannot sample the RGBA level
// the software decoder makes of it.
uint64_t loadedLevelBytes(PixelFormat format, uint64_t w, uint64_t h, uint64_t d)
{
    uint64_t row;
    uint64_t slice;
    SurfaceData::pitchesOf(format, w, h, row, slice);
    uint64_t bytes = mulSat(slice, d);
    if (PixelUtil::isCompressed(format) && !isPixelFormatSupported(format)) {
        SurfaceData::pitchesOf(PF_A8R8G8B8, addSat(w, 3) & ~uint64_t(3), addSat(h, 3) & ~uint64_t(3), row, slice);
        bytes = addSat(bytes, mulSat(slice, d));
    }
    return bytes;
}

// The levels of `format` a file's w x h x d image and its `mips` stored
// levels below it take.
uint64_t storedChainBytes(PixelFormat format, uint32_t w, uint32_t h, uint32_t d, uint32_t mips)
{
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < mips && i < 32; ++i)
        bytes = addSat(bytes, loadedLevelBytes(format, std::max<uint32_t>(w >> i, 1), std::max<uint32_t>(h >> i, 1),
                                               std::max<uint32_t>(d >> i, 1)));
    return bytes;
}

// Level 0 of a decoded w x h image and, unless `flags` ask for one level,
// the chain TextureData::genMipmaps builds of it, now or at the first upload.
uint64_t builtChainBytes(PixelFormat format, uint32_t w, uint32_t h, uint32_t flags)
{
    const uint32_t chain = (flags & TEXLOAD_MIP_MASK) == 1 ? 1 : std::max<uint32_t>(mipChainLevels(w, h), 1);
    return storedChainBytes(format, w, h, 1, chain);
}

// ------------------------------------------------------------------- PNG

// The bytes LodePNG inflates a w x h image of `bpp` bits a pixel into:
// every row of every pass, each with its filter byte.
uint64_t pngInflatedBytes(uint64_t w, uint64_t h, uint64_t bpp, bool interlaced)
{
    auto rows = [bpp](uint64_t pw, uint64_t ph) {
        return pw && ph ? mulSat(ph, addSat(1, addSat(mulSat(pw, bpp), 7) / 8)) : 0;
    };
    if (!interlaced)
        return rows(w, h);
    // Adam7: each pass starts at (x0, y0) and takes every dx-th column and
    // dy-th row.
    static constexpr uint64_t x0[7] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr uint64_t y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint64_t dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static constexpr uint64_t dy[7] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p) {
        const uint64_t pw = w > x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0;
        const uint64_t ph = h > y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0;
        total = addSat(total, rows(pw, ph));
    }
    return total;
}

// The IDAT bytes the file holds (a chunk cut short counts what is there),
// up to IEND.
uint64_t pngIdatBytes(const uint8_t* data, uint64_t size)
{
    constexpr uint64_t kSignature = 8;
    constexpr uint64_t kChunkHead = 8; // length, type
    constexpr uint64_t kChunkCrc = 4;
    uint64_t total = 0;
    for (uint64_t at = kSignature; at <= size && size - at >= kChunkHead;) {
        const uint64_t length = readBE32(data + at);
        const uint8_t* type = data + at + 4;
        at += kChunkHead;
        const uint64_t held = std::min(length, size - at);
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        if (std::memcmp(type, "IDAT", 4) == 0)
            total += held;
        at += held + kChunkCrc;
    }
    return total;
}

// Whether the header's image can come from the file's compressed bytes and
// fits the budget once decoded: LodePNG's inflated rows and the RGBA image
// it makes of them, and the levels (at most 4 bytes a pixel). Logs why not.
bool pngFits(const char* path, const uint8_t* data, uint64_t size, const LodePNGState& state, unsigned w,
             unsigned h, uint32_t flags)
{
    const uint64_t inflated =
        pngInflatedBytes(w, h, lodepng_get_bpp(&state.info_png.color), state.info_png.interlace_method != 0);
    const uint64_t packed = pngIdatBytes(data, size);
    if (inflated > zlibInflateBound(packed)) {
        ZELK_LOG(LOG_UNIT, LINE_PNG_DATA_SHORT, LOG_ERROR,
                 "png data too short for its size: %s is %u x %u, %llu bytes inflated, from %llu compressed bytes",
                 path, w, h, static_cast<unsigned long long>(inflated), static_cast<unsigned long long>(packed));
        return false;
    }
    const uint64_t rgba = mulSat(mulSat(w, h), 4);
    return withinImageBudget(path, addSat(addSat(inflated, rgba), builtChainBytes(PF_A8R8G8B8, w, h, flags)));
}

bool loadPng(TextureData& texture, const char* path, const uint8_t* data, uint64_t size, uint32_t flags)
{
    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    unsigned w = 0;
    unsigned h = 0;
    unsigned error = lodepng_inspect(&w, &h, &state, data, static_cast<size_t>(size));
    // An image whose level could never be allocated is refused before
    // LodePNG inflates anything, as its own allocation would fail.
    if (!error && static_cast<uint64_t>(w) * h * 4 > MAX_LEVEL_BYTES)
        error = kLodePngNoMemory;
    if (!error && !pngFits(path, data, size, state, w, h, flags)) {
        lodepng_state_cleanup(&state);
        return false;
    }
    unsigned char* pixels = nullptr;
    if (!error)
        error = lodepng_decode(&pixels, &w, &h, &state, data, static_cast<size_t>(size));
    if (error || !pixels) {
        ZELK_LOG(LOG_UNIT, LINE_PNG_FAILED, LOG_ERROR, "lodepng_decode_memory failed with: %d", static_cast<int>(error));
        std::free(pixels);
        lodepng_state_cleanup(&state);
        return false;
    }
    const bool alpha = lodepng_can_have_alpha(&state.info_png.color) != 0;
    lodepng_state_cleanup(&state);

    applyImageFlags(texture, flags);
    beginImage(texture, w, h, alpha ? PF_A8R8G8B8 : PF_R8G8B8, 1);
    SurfaceData* level = texture.createSurface(0);
    if (!level) {
        std::free(pixels);
        return false;
    }
    const bool swap = !rgbaOrder();
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = pixels + static_cast<uint64_t>(y) * w * 4;
        uint8_t* out = level->getRow(static_cast<int32_t>(y), 0);
        if (alpha) {
            copyRgbaPixels(in, out, w, swap);
            if (flags & TEXLOAD_PREMULTIPLY_ALPHA)
                premultiplyAlpha(out, w);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x, in += 4, out += 3) {
            out[0] = swap ? in[2] : in[0];
            out[1] = in[1];
            out[2] = swap ? in[0] : in[2];
        }
    }
    texture.appendSurface(level);
    std::free(pixels);
    finishMipChain(texture, flags);
    if (flags & TEXLOAD_CONVERT_16BIT)
        texture.convertTo16Bit(alpha ? 1 : 0);
    return true;
}

// ------------------------------------------------------------------ JPEG

bool loadJpeg(TextureData& texture, const char* path, const uint8_t* data, uint64_t size)
{
    texture.setName(path);
    ZELK_LOG(LOG_UNIT, LINE_TRY_JPEG, LOG_WARNING, "[%s] try decode as jpg.", path);
    if (!data || size == 0)
        return false;
    const int32_t result = decodeJpeg(data, size);
    ZELK_LOG(LOG_UNIT, LINE_JPEG_FAILED, LOG_WARNING, "[%s] can not decode as jpg. ret=[%d] ", path, result);
    return false;
}

// ------------------------------------------------------------------- PVR

constexpr uint64_t kPvrHeaderBytes = 52;
constexpr uint32_t kPvr3Version = 0x03525650; // 'P' 'V' 'R' 3
constexpr uint32_t kPvrFlipped = 0x10000;

enum class PvrResult { Loaded, Refused, NotThisVersion };

PvrResult loadPvr2(TextureData& texture, const char* path, const uint8_t* data, uint64_t size)
{
    if (size < kPvrHeaderBytes || std::memcmp(data + 44, "PVR!", 4) != 0)
        return PvrResult::NotThisVersion;
    const uint32_t height = readU32(data + 4);
    const uint32_t width = readU32(data + 8);
    const uint32_t flags = readU32(data + 16);
    if (flags & kPvrFlipped)
        ZELK_LOG(LOG_UNIT, LINE_PVR_FLIPPED, LOG_WARNING, "WARNING: Image is flipped. Regenerate it using PVRTexTool");
    const uint32_t pixelType = flags & 0xFF;
    const PixelFormat format = pixelType == 0x18   ? PF_RGBA_PVRTC_2B
                               : pixelType == 0x19 ? PF_RGBA_PVRTC_4B
                                                   : PF_A8R8G8B8;
    beginImage(texture, width, height, format, 0);
    const uint8_t* payload = data + kPvrHeaderBytes;
    const uint64_t dataSize = std::min<uint64_t>(readU32(data + 20), size - kPvrHeaderBytes);
    // The levels follow from the data, down to 1 x 1 and no further; all of
    // them are sized before the first is allocated.
    struct Level {
        uint32_t w, h;
        uint64_t offset, have;
    };
    std::vector<Level> levels;
    uint64_t total = 0;
    uint64_t offset = 0;
    uint32_t w = width;
    uint32_t h = height;
    while (offset < dataSize) {
        if (w > INT32_MAX || h > INT32_MAX)
            return PvrResult::Refused;
        const uint64_t bytes = PixelUtil::getMemorySize(w, h, 1, format);
        if (tooShort(bytes, dataSize - offset, size))
            return PvrResult::Refused;
        const uint64_t have = std::min(bytes, dataSize - offset);
        levels.push_back(Level{w, h, offset, have});
        total = addSat(total, loadedLevelBytes(format, w, h, 1));
        offset += have;
        if (bytes == 0 || (w == 1 && h == 1))
            break;
        w = std::max<uint32_t>(w / 2, 1);
        h = std::max<uint32_t>(h / 2, 1);
    }
    if (levels.empty() || !withinImageBudget(path, total))
        return PvrResult::Refused;
    for (const Level& l : levels) {
        auto* level = new SurfaceData();
        if (!level->allocate(format, static_cast<int32_t>(l.w), static_cast<int32_t>(l.h), 1) ||
            !fillLevel(*level, payload + l.offset, l.have, size)) {
            level->destroy();
            return PvrResult::Refused;
        }
        texture.appendSurface(level);
    }
    texture.desc().mipCount = static_cast<uint32_t>(levels.size());
    texture.desc().format = texture.getSurfaces()[0]->getFormat();
    return PvrResult::Loaded;
}

bool pvr3Format(uint64_t code, PixelFormat& format)
{
    switch (code) {
    case 0: format = PF_RGB_PVRTC_2B; return true;
    case 1: format = PF_RGBA_PVRTC_2B; return true;
    case 2: format = PF_RGB_PVRTC_4B; return true;
    case 3: format = PF_RGBA_PVRTC_4B; return true;
    case 6: format = PF_ETC1; return true;
    case 0x0005060500626772ull: format = PF_R5G6B5; return true;
    case 0x0105050561626772ull: format = PF_A1R5G5B5; return true;
    case 0x0404040461626772ull: format = PF_A4R4G4B4; return true;
    case 0x0808080861626772ull: format = PF_A8R8G8B8; return true;
    default: return false;
    }
}

// Copies one level of tightly packed file data into the level, row by row
// where the level pads its rows.
bool fillPackedLevel(SurfaceData& level, const uint8_t* data, uint64_t have, uint64_t fileSize)
{
    const uint64_t rowBytes = static_cast<uint64_t>(level.getElemBytes()) * level.getWidth();
    if (PixelUtil::isCompressed(level.getFormat()) || rowBytes == static_cast<uint64_t>(level.getRowPitch()))
        return fillLevel(level, data, have, fileSize);
    if (tooShort(rowBytes * level.getHeight(), have, fileSize))
        return false;
    std::memset(level.getPixels(), 0, level.getPixelBytes());
    for (int32_t y = 0; y < level.getHeight(); ++y) {
        const uint64_t at = static_cast<uint64_t>(y) * rowBytes;
        if (at >= have)
            break;
        std::memcpy(level.getRow(y, 0), data + at, std::min(rowBytes, have - at));
    }
    return true;
}

bool loadPvr3(TextureData& texture, const char* path, const uint8_t* data, uint64_t size)
{
    if (size < kPvrHeaderBytes || readU32(data) != kPvr3Version) {
        ZELK_LOG(LOG_UNIT, LINE_PVR_VERSION, LOG_WARNING, "pvr file version mismatch");
        return false;
    }
    PixelFormat format;
    if (!pvr3Format(readU64(data + 8), format)) {
        ZELK_LOG(LOG_UNIT, LINE_PVR_FORMAT, LOG_WARNING, "Cannot support pvr pixelformat");
        return false;
    }
    const uint32_t height = readU32(data + 24);
    const uint32_t width = readU32(data + 28);
    const uint32_t mips = std::min(readU32(data + 44), maxMipLevels(width, height));
    beginImage(texture, width, height, format, mips);
    if (!withinImageBudget(path, storedChainBytes(format, width, height, 1, mips)))
        return false;
    uint64_t offset = std::min<uint64_t>(kPvrHeaderBytes + readU32(data + 48), size);
    for (uint32_t i = 0; i < mips; ++i) {
        const uint64_t w = std::max<uint64_t>(width >> i, 1);
        const uint64_t h = std::max<uint64_t>(height >> i, 1);
        const uint64_t bytes = PixelUtil::getMemorySize(w, h, 1, format);
        const uint64_t have = std::min(bytes, size - offset);
        if (tooShort(bytes, have, size))
            return false;
        SurfaceData* level = texture.createSurface(i);
        if (!level)
            return false;
        if (!fillPackedLevel(*level, data + offset, have, size)) {
            level->destroy();
            return false;
        }
        offset += have;
        texture.appendSurface(level);
    }
    return true;
}

bool loadPvr(TextureData& texture, const char* path, const uint8_t* data, uint64_t size)
{
    texture.setName(path);
    switch (loadPvr2(texture, path, data, size)) {
    case PvrResult::Loaded:
        return true;
    case PvrResult::Refused:
        return false;
    case PvrResult::NotThisVersion:
        break;
    }
    return loadPvr3(texture, path, data, size);
}

// ------------------------------------------------------------------- KTX

constexpr uint64_t kKtxHeaderBytes = 64;
constexpr uint32_t kKtxSameOrder = 0x04030201;
constexpr uint32_t kKtxSwapped = 0x01020304;

PixelFormat ktxFormat(uint32_t glInternalFormat, PixelFormat current)
{
    switch (glInternalFormat) {
    case 0x8C00: return PF_RGB_PVRTC_4B;
    case 0x8C01: return PF_RGB_PVRTC_2B;
    case 0x8C02: return PF_RGBA_PVRTC_4B;
    case 0x8C03: return PF_RGBA_PVRTC_2B;
    case 0x8D64: return PF_ETC1;
    default: return current;
    }
}

void swapUnits(uint8_t* bytes, uint64_t units, uint32_t unitSize)
{
    for (uint64_t i = 0; i < units; ++i, bytes += unitSize)
        std::reverse(bytes, bytes + unitSize);
}

// `spent`: what the image loaded with this file took of the budget; this
// file's levels are added.
bool loadKtxFile(TextureData& texture, const char* path, const uint8_t* data, uint64_t size, uint64_t& spent)
{
    if (!data || size < kKtxHeaderBytes)
        return false;
    const uint32_t endianness = readU32(data + 12);
    if (endianness != kKtxSameOrder && endianness != kKtxSwapped)
        return false;
    const bool swapped = endianness == kKtxSwapped;
    auto field = [&](uint64_t at) { return swapped ? swap32(readU32(data + at)) : readU32(data + at); };
    const uint32_t typeSize = field(20);
    if (swapped && typeSize != 1 && typeSize != 2 && typeSize != 4)
        return false;
    const uint32_t width = field(36);
    const uint32_t height = field(40);
    const uint32_t depth = std::max<uint32_t>(field(44), 1);
    const uint32_t mips = std::min(std::max<uint32_t>(field(56), 1), maxMipLevels(width, height));
    TextureDesc& d = texture.desc();
    beginImage(texture, width, height, ktxFormat(field(28), d.format), mips);
    d.depth = depth;
    const uint64_t levelBytes = storedChainBytes(d.format, width, height, depth, mips);
    if (!withinImageBudget(path, addSat(spent, levelBytes)))
        return false;
    spent = addSat(spent, levelBytes);
    uint64_t offset = std::min<uint64_t>(kKtxHeaderBytes + field(60), size);
    for (uint32_t i = 0; i < mips; ++i) {
        uint64_t imageSize = 0;
        if (size - offset >= 4) {
            imageSize = field(offset);
            offset += 4;
        }
        const uint64_t stored = std::min(imageSize, size - offset);
        const uint64_t least = leastLevelBytes(d.format, std::max<uint64_t>(width >> i, 1),
                                               std::max<uint64_t>(height >> i, 1), std::max<uint64_t>(depth >> i, 1));
        if (tooShort(least, stored, size))
            return false;
        SurfaceData* level = texture.createSurface(i);
        if (!level)
            return false;
        if (!fillLevel(*level, data + offset, stored, size)) {
            level->destroy();
            return false;
        }
        const uint64_t kept = std::min(stored, level->getPixelBytes());
        if (swapped && typeSize > 1)
            swapUnits(level->getPixels(), std::min(imageSize, kept) / typeSize, typeSize);
        offset = std::min(size, offset + ((imageSize + 3) & ~uint64_t(3)));
        texture.appendSurface(level);
    }
    return true;
}

// "a/b.ktx" gives "a/b_alpha.ktx"; a path without '.' has no companion.
std::string companionPath(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    if (!dot)
        return std::string();
    return std::string(path, dot) + "_alpha" + dot;
}

bool loadKtx(TextureData& texture, const char* path, const uint8_t* data, uint64_t size)
{
    texture.setName(path);
    // The companion's levels count with the texture's.
    uint64_t spent = 0;
    if (!loadKtxFile(texture, path, data, size, spent))
        return false;
    const std::string alphaPath = companionPath(path);
    FileManager* files = FileManager::getInstance();
    if (alphaPath.empty() || !files)
        return true;
    std::unique_ptr<DataStream> stream(files->openFile(alphaPath.c_str(), true));
    if (!stream)
        return true;
    RefPtr<TextureData> alpha = RefPtr<TextureData>::adopt(new TextureData());
    alpha->setName(alphaPath.c_str());
    alpha->setVerifiedSource(stream->isVerified());
    if (!loadKtxFile(*alpha, alphaPath.c_str(), stream->getPtr(), stream->size(), spent))
        return false;
    texture.setAlphaTexture(alpha.detach());
    return true;
}

} // namespace

// -------------------------------------------------------------- shared parts

uint64_t imageBudget()
{
    if (const EngineRoot* root = EngineRoot::getSingletonPtr())
        return root->getImageBudget();
    return g_imageBudget.load();
}

void setImageBudget(uint64_t bytes)
{
    if (EngineRoot* root = EngineRoot::getSingletonPtr())
        root->setImageBudget(bytes);
    else
        g_imageBudget.store(bytes);
}

bool withinImageBudget(const char* path, uint64_t bytes)
{
    const uint64_t budget = imageBudget();
    if (bytes <= budget)
        return true;
    ZELK_LOG(LOG_UNIT, LINE_OVER_BUDGET, LOG_ERROR, "image too large to load: %s needs %llu bytes, the budget is %llu",
             path ? path : "", static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(budget));
    return false;
}

uint64_t gifDecodedBytes(const CGif::GifLayout& layout, uint32_t flags)
{
    const auto w = static_cast<uint32_t>(std::max(layout.screenWidth, 0));
    const auto h = static_cast<uint32_t>(std::max(layout.screenHeight, 0));
    const uint64_t canvases = mulSat(mulSat(w, h), 2 * 4);
    return addSat(addSat(layout.rasterBytes, canvases), builtChainBytes(PF_A8R8G8B8, w, h, flags));
}

int32_t decodeJpeg(const uint8_t*, uint64_t)
{
    return static_cast<int32_t>(kJpegNoDecoder);
}

void copyRgbaPixels(const uint8_t* in, uint8_t* out, uint64_t count, bool swap)
{
    if (count == 0)
        return;
    if (!swap) {
        std::memcpy(out, in, count * 4);
        return;
    }
    for (uint64_t i = 0; i < count; ++i, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
    }
}

uint32_t maxMipLevels(uint32_t width, uint32_t height)
{
    uint32_t side = std::max(width, height);
    uint32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

bool setRgbaImage(TextureData& texture, const uint8_t* rgba, uint32_t width, uint32_t height)
{
    beginImage(texture, width, height, PF_A8R8G8B8, 1);
    SurfaceData* level = texture.createSurface(0);
    if (!level)
        return false;
    // An empty image still gets its one-pixel level; it shows nothing.
    if (width == 0 || height == 0)
        std::memset(level->getPixels(), 0, level->getPixelBytes());
    const bool swap = !rgbaOrder();
    for (uint32_t y = 0; y < height && level->getPixels(); ++y)
        copyRgbaPixels(rgba + static_cast<uint64_t>(y) * width * 4, level->getRow(static_cast<int32_t>(y), 0), width,
                       swap);
    texture.appendSurface(level);
    return true;
}

const char* TextureData::sniffImageType(const uint8_t* bytes, uint64_t size)
{
    if (!bytes)
        return nullptr;
    if (size >= 4 && bytes[0] == 0x89 && std::memcmp(bytes + 1, "PNG", 3) == 0)
        return ".png";
    if (size >= 4 && bytes[0] == 0xAB && std::memcmp(bytes + 1, "KTX", 3) == 0)
        return ".ktx";
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return ".jpg";
    if (size >= 4 && std::memcmp(bytes, "RIFF", 4) == 0)
        return size >= 12 && std::memcmp(bytes + 8, "WEBP", 4) == 0 ? ".webp" : ".riff";
    if (size >= kPvrHeaderBytes && (std::memcmp(bytes + 44, "PVR!", 4) == 0 || readU32(bytes) == kPvr3Version))
        return ".pvr";
    if (size >= 3 && std::memcmp(bytes, "GIF", 3) == 0)
        return ".gif";
    return nullptr;
}

bool TextureData::load(const char* path, uint32_t flags, DataStream* stream)
{
    std::unique_ptr<DataStream> owned;
    if (!path)
        path = "";
    if (!stream) {
        FileManager* files = FileManager::getInstance();
        if (!files)
            return false;
        owned.reset(files->openFile(path, true));
        stream = owned.get();
        if (!stream)
            return false;
    }
    // A verified data file hands out its payload and the payload's size.
    const uint8_t* data = stream->getPtr();
    const uint64_t size = data ? stream->size() : 0;
    m_verifiedSource = stream->isVerified();

    const char* kind = sniffImageType(data, size);
    if (!kind)
        kind = std::strrchr(path, '.');
    if (!kind) {
        ZELK_LOG(LOG_UNIT, LINE_WRONG_IMAGE_PATH, LOG_ERROR, "wrong image file path: %s", path);
        return false;
    }
    bool loaded;
    if (kindIs(kind, {".png", ".png_"})) {
        setName(path);
        loaded = loadPng(*this, path, data, size, flags);
    } else if (kindIs(kind, {".jpg", ".jpg_"})) {
        loaded = loadJpeg(*this, path, data, size);
    } else if (kindIs(kind, {".pvr"})) {
        loaded = loadPvr(*this, path, data, size);
    } else if (kindIs(kind, {".ktx"})) {
        loaded = loadKtx(*this, path, data, size);
    } else if (kindIs(kind, {".webp", ".webp_"})) {
        // Recognised, but no WebP decoder is built in.
        loaded = false;
    } else if (kindIs(kind, {".gif", ".gif_"})) {
        loaded = loadGif(path, *stream, flags);
    } else {
        // DDS and every other kind are accepted by name, without pixels.
        setName(path);
        loaded = true;
    }
    if (loaded)
        decompressUnsupported();
    return loaded;
}

bool TextureData::loadGif(const char* path, DataStream& stream, uint32_t flags)
{
    setName(path);
    const uint8_t* data = stream.getPtr();
    if (!data || stream.size() == 0)
        return false;
    // What giflib and the player would take is known from the file's blocks.
    CGif::GifLayout layout;
    if (CGif::CGifDevice::measure(data, static_cast<size_t>(stream.size()), layout) &&
        !withinImageBudget(path, gifDecodedBytes(layout, flags)))
        return false;
    CGif::CGifDevice device;
    if (!device.open(data, static_cast<size_t>(stream.size())))
        return false;
    CGif::CGifAnimate player(&device);
    const CGif::CGifFrame* frame = player.firstFrame();
    const uint64_t bytes = static_cast<uint64_t>(player.width()) * static_cast<uint32_t>(player.height()) * 4;
    // A screen too large for a canvas has none to copy from.
    if (!frame || static_cast<uint64_t>(frame->canvas().byteSize()) < bytes)
        return false;
    applyImageFlags(*this, flags);
    if (!setRgbaImage(*this, frame->canvas().data(), static_cast<uint32_t>(player.width()),
                      static_cast<uint32_t>(player.height())))
        return false;
    finishMipChain(*this, flags);
    return true;
}

} // namespace Zelk
