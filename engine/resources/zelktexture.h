// Textures: the abstract Texture the renderer sees, TextureData with its
// image levels (SurfaceData) in memory, the placeholder and render-target
// textures, and the helpers through which stored records refer to a texture
// by path.
#pragma once

#include "engine/foundation/zelkobject.h"
#include "engine/foundation/zelkstring.h"
#include "engine/resources/zelkdebugobject.h"
#include "engine/resources/zelkpixelbufferpool.h"
#include "engine/resources/zelkpixelformat.h"
#include "engine/resources/zelkrenderbackend.h"
#include "engine/resources/zelkresource.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace Zelk {

class Archive;
class DataStream;
class TextureData;

// Texture load flags: the low byte is the number of mipmap levels asked for.
enum TextureLoadFlags : uint32_t {
    TEXLOAD_MIP_MASK = 0xFF,
    TEXLOAD_PREMULTIPLY_ALPHA = 0x100,
    TEXLOAD_CONVERT_16BIT = 0x200,
    TEXLOAD_DEFER_MIPMAPS = 0x400,
    TEXLOAD_DISCARD_PIXELS = 0x800,
    TEXLOAD_UNDERSCORE_FILE = 0x1000,
};

// No single image level may be larger than this.
constexpr uint64_t MAX_LEVEL_BYTES = uint64_t(1) << 31;

// log2 of the larger side plus 1 when both sides are nonzero powers of two,
// else 1.
uint32_t deriveMipCount(uint32_t width, uint32_t height);
// The levels TextureData::genMipmaps makes a chain of for a width x height
// level 0: both sides halved until both are 0, and 0 levels where a side
// above 1 is odd on the way. A chain needs more than 1.
uint32_t mipChainLevels(uint32_t width, uint32_t height);
// What the device buffer of `desc` takes: level 0, plus 3/8 of it for a chain.
uint64_t deviceMemoryEstimate(const TextureDesc& desc);
// The levels a texture of `desc` holds: its mipmap levels (derived when the
// descriptor says 0), times 6 faces for a cube.
uint64_t levelCount(const TextureDesc& desc);
// True for a descriptor a stored texture may carry: known type and format,
// level 0 no larger than MAX_LEVEL_BYTES.
bool isValidTextureDesc(const TextureDesc& desc);

// One image level: one face and mipmap level of a texture.
class SurfaceData : public BaseObject {
    ZELK_DECLARE_CLASS()
public:
    SurfaceData() = default;
    ~SurfaceData() override;
    SurfaceData(const SurfaceData&) = delete;
    SurfaceData& operator=(const SurfaceData&) = delete;

    // Sets the shape and pitches and allocates slicePitch x depth bytes,
    // uninitialised. Call on a surface without pixels (or after takePixels).
    // False for a negative size, a level above MAX_LEVEL_BYTES or when memory
    // runs out; the surface then has no pixels.
    bool allocate(PixelFormat format, int32_t width, int32_t height, int32_t depth);
    // The pitches allocate gives a width x height level of `format`: rows
    // padded to 4 bytes unless there is one, compressed slices padded to 4.
    // Saturates at 2^64 - 1 (allocate refuses a pitch above 2^31 - 1).
    static void pitchesOf(PixelFormat format, uint64_t width, uint64_t height, uint64_t& rowPitch,
                          uint64_t& slicePitch);
    uint8_t* getRow(int32_t y, int32_t z) const
    {
        return m_pixels + static_cast<int64_t>(z) * m_slicePitch + static_cast<int64_t>(y) * m_rowPitch;
    }
    // 56 plus the pixel bytes.
    virtual uint64_t getMemorySize();

    void serialize(Archive& archive, int32_t version) override;

    PixelFormat getFormat() const { return m_format; }
    int32_t getWidth() const { return m_width; }
    int32_t getHeight() const { return m_height; }
    int32_t getDepth() const { return m_depth; }
    int32_t getElemBytes() const { return m_elemBytes; }
    int32_t getRowPitch() const { return m_rowPitch; }
    int32_t getSlicePitch() const { return m_slicePitch; }
    uint8_t* getPixels() const { return m_pixels; }
    // slicePitch x depth.
    uint64_t getPixelBytes() const;

    // Hands the pixel block (malloc'd) to the caller; the surface keeps its
    // shape but has no pixels.
    uint8_t* takePixels();
    // Frees the pixel block.
    void freePixels();

    // Copies a width x height rectangle of slice `z` from `source` at
    // (sourceX, sourceY) to (x, y), clipped to both surfaces. Equal formats
    // copy bytes; PF_R8G8B8 into PF_A8R8G8B8 adds alpha 255 and the reverse
    // drops it; any other pair copies nothing. Negative places copy nothing.
    void blit(int32_t x, int32_t y, const SurfaceData* source, int32_t sourceX, int32_t sourceY,
              int32_t width, int32_t height, int32_t z = 0);
    // PF_A8R8G8B8 and PF_R8G8B8 levels become 16-bit: kind 1 PF_A1R5G5B5,
    // kind 4 PF_A4R4G4B4, any other PF_R5G6B5; rows padded to 4 bytes, every
    // slice converted. Other formats, and a failed allocation, change nothing.
    void convertTo16Bit(int32_t kind);
    // A block-compressed level becomes PF_A8R8G8B8 of the same size, in the
    // engine's colour order. Blocks the level's bytes do not hold, and
    // formats without a decoder (DXT2, DXT4), give zero pixels. A failed
    // allocation leaves the level as it was.
    void decompressToRGBA();

private:
    // True when the stored shape can be addressed through its pitches.
    bool hasValidLayout() const;
    void loadPixels(Archive& archive);
    // Exchanges shape and pixels with `other`.
    void swapContents(SurfaceData& other);

    PixelFormat m_format = PF_UNKNOWN;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_depth = 0;
    int32_t m_elemBytes = 0;
    int32_t m_rowPitch = 0;
    int32_t m_slicePitch = 0;
    uint8_t* m_pixels = nullptr; // malloc'd, owned
};

// What every texture offers the renderer.
class Texture : public Resource, public DebugObject {
    ZELK_DECLARE_CLASS()
public:
    virtual void getDesc(TextureDesc& out) const = 0;
    // The device pixel buffer, created and filled on demand; null without a
    // back end.
    virtual HardwarePixelBuffer* getHardware() = 0;
    // One image level for CPU access, or null.
    virtual void* lock(uint32_t face, uint32_t mip, bool readOnly, int32_t& elemBytes,
                       int32_t& rowPitch, int32_t& slicePitch) = 0;
    virtual void unlock() = 0;
    virtual TextureData* getAlphaTexture() const { return nullptr; }
    virtual uint64_t getMemorySize() = 0;
    // Per-frame hook (animated textures).
    virtual void update() {}
    virtual bool isTexture() const { return true; }

    // "Texture,<MiB>,<name>".
    uint64_t dumpMemory(FILE* file) override;
};

// The texture the engine loads and stores, with its levels in memory until
// they are uploaded.
class TextureData : public Texture {
    ZELK_DECLARE_CLASS()
public:
    enum LockMode : int32_t { LOCK_NONE = 0, LOCK_READ = 1, LOCK_WRITE = 2 };

    // Faces x levels a texture can address.
    static constexpr uint32_t MAX_FACES = 6;
    static constexpr uint32_t MAX_MIPS = 32;

    // Keeps the CPU levels of every texture after upload (and blocks the
    // 16-bit conversion). Nothing sets it by default.
    static bool keepAllPixels;

    TextureData();
    // Normalises the descriptor, then allocateSurfaces.
    explicit TextureData(const TextureDesc& desc);
    ~TextureData() override;
    TextureData(const TextureData&) = delete;
    TextureData& operator=(const TextureData&) = delete;

    void getDesc(TextureDesc& out) const override { out = m_desc; }
    HardwarePixelBuffer* getHardware() override;
    void* lock(uint32_t face, uint32_t mip, bool readOnly, int32_t& elemBytes, int32_t& rowPitch,
               int32_t& slicePitch) override;
    void unlock() override;
    TextureData* getAlphaTexture() const override { return m_alphaTexture; }
    uint64_t getMemorySize() override;

    // The 28 descriptor bytes, then the levels as a vector of object records.
    void serialize(Archive& archive, int32_t version) override;

    // Derives a zero mipCount, then creates every level (cube: the faces in
    // faceMask only; the others stay null).
    void allocateSurfaces();
    // A new level of the descriptor's format for `mip`, or null.
    SurfaceData* createSurface(uint32_t mip) const;
    // The level at face x mipCount + mip; a write lock creates it when
    // missing. Null for a read of a missing level.
    SurfaceData* lockSurface(uint32_t face, uint32_t mip, bool readOnly);
    // Releases every level and hands the device buffer back.
    void releaseSurfaces();

    // Fills the texture from an image file (opened through the file manager
    // when `stream` is null), recognised by its first bytes or else by the
    // path's extension; compressed levels the device cannot sample are then
    // decoded. The readers and their hostile-input rules: zelkimageload.h.
    bool load(const char* path, uint32_t flags, DataStream* stream = nullptr);
    // The first frame of a GIF as one PF_A8R8G8B8 level.
    virtual bool loadGif(const char* path, DataStream& stream, uint32_t flags);
    // ".png", ".ktx", ".jpg", ".webp", ".riff", ".pvr" or ".gif" by the
    // first bytes, or null.
    static const char* sniffImageType(const uint8_t* bytes, uint64_t size);

    // CPU pixel work on the levels.

    // Builds the whole mip chain below `baseLevel` with box filters (any
    // `levels` but 1; filter 0 weights colour by alpha, 2 averages all four
    // bytes, others average the samples with alpha above 100). Both sides
    // must be powers of two, or 1, and not both 1: otherwise a warning and
    // no change. A level that cannot be allocated is skipped.
    void genMipmaps(uint32_t levels, int32_t filter, uint32_t baseLevel);
    // Every level to 16 bits (SurfaceData::convertTo16Bit); nothing while
    // keepAllPixels is set or for formats other than 32- and 24-bit.
    void convertTo16Bit(int32_t kind);
    // Decodes the levels of this texture and of its chain of alpha textures
    // whose compressed format the render device cannot sample.
    void decompressUnsupported();

    const TextureDesc& desc() const { return m_desc; }
    TextureDesc& desc() { return m_desc; }
    const std::vector<SurfaceData*>& getSurfaces() const { return m_surfaces; }
    // Takes over the caller's reference.
    void appendSurface(SurfaceData* surface) { m_surfaces.push_back(surface); }
    HardwarePixelBuffer* getHardwareBuffer() const { return m_hardware; }
    bool getDeferMipmaps() const { return m_deferMipmaps; }
    void setDeferMipmaps(bool defer) { m_deferMipmaps = defer; }
    int32_t getRequestedMips() const { return m_requestedMips; }
    void setRequestedMips(int32_t mips) { m_requestedMips = mips; }
    bool isVerifiedSource() const { return m_verifiedSource; }
    void setVerifiedSource(bool verified) { m_verifiedSource = verified; }
    int32_t getLockMode() const { return m_lockMode; }
    // Takes over the caller's reference; the old companion is released.
    void setAlphaTexture(TextureData* alpha);

private:
    void clearSurfaceList();

    TextureDesc m_desc{};
    std::vector<SurfaceData*> m_surfaces; // one reference each; entries may be null
    HardwarePixelBuffer* m_hardware = nullptr;
    bool m_deferMipmaps = false;
    int32_t m_requestedMips = 256;
    bool m_verifiedSource = false;
    int32_t m_lockMode = LOCK_NONE;
    TextureData* m_alphaTexture = nullptr; // one reference
};

// A placeholder with no image.
class DummyTexture : public Texture {
    ZELK_DECLARE_CLASS()
public:
    DummyTexture() = default;
    // Leaves the caller's descriptor untouched.
    void getDesc(TextureDesc&) const override {}
    HardwarePixelBuffer* getHardware() override { return nullptr; }
    void* lock(uint32_t, uint32_t, bool, int32_t&, int32_t&, int32_t&) override { return nullptr; }
    void unlock() override {}
    uint64_t getMemorySize() override { return 0; }
};

// A render target; its device buffer comes from the back end.
class RT_TEXTURE : public Texture {
    ZELK_DECLARE_CLASS()
public:
    RT_TEXTURE();
    ~RT_TEXTURE() override;
    RT_TEXTURE(const RT_TEXTURE&) = delete;
    RT_TEXTURE& operator=(const RT_TEXTURE&) = delete;

    void getDesc(TextureDesc& out) const override { out = m_desc; }
    HardwarePixelBuffer* getHardware() override { return m_hardware; }
    void* lock(uint32_t, uint32_t, bool, int32_t&, int32_t&, int32_t&) override { return nullptr; }
    void unlock() override {}
    // 136 plus the device estimate.
    uint64_t getMemorySize() override;

    void setDesc(const TextureDesc& desc) { m_desc = desc; }
    // The buffer holds one use of the texture; it is handed back at the end.
    void setHardware(HardwarePixelBuffer* buffer) { m_hardware = buffer; }

private:
    TextureDesc m_desc{};
    HardwarePixelBuffer* m_hardware = nullptr;
};

// Texture references inside stored records.

// A new reference to the texture the resource manager has under `path`, or
// null (no manager, empty path, nothing loads, or not a texture: a ".zmod"
// path gives model data, which is released).
Texture* fetchTexture(const FixedString& path, uint32_t loadFlags);
// Reads a resource path and fetches the texture; a texture that results
// drops its CPU levels after upload. Null for an empty path.
Texture* readTextureReference(Archive& archive, uint32_t loadFlags);
// The texture's resource key, or an empty path for null.
void writeTextureReference(Archive& archive, const Texture* texture);

// Multiplies bytes 0 to 2 of each of `count` 4-byte pixels by byte 3 / 255.
void premultiplyAlpha(uint8_t* pixels, size_t count);

// The byte order of decoded 24- and 32-bit pixels: the engine root's
// colour-order mode (EngineRoot::COLOUR_ORDER_BGRA or COLOUR_ORDER_RGBA).
// BGRA until an engine root sets it.
int32_t colourOrderMode();
void setColourOrderMode(int32_t mode);

// The engine root's animated-GIF switch: while off, GIF paths load nothing.
// On until an engine root sets it.
bool animatedGifEnabled();
void setAnimatedGifEnabled(bool enabled);

// The engine root's image budget: the bytes one image load may decode into
// (its levels, mip chain and software-decoded levels, and the decoder's
// canvases), checked before any of them is allocated.
// EngineRoot::DEFAULT_IMAGE_BUDGET until an engine root sets it.
uint64_t imageBudget();
void setImageBudget(uint64_t bytes);

} // namespace Zelk
