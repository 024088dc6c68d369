/*
 * Implements the texture classes. SurfaceData holds one image level as a malloc'd block addressed
 * through its row and slice pitches. TextureData keeps its levels in a face-major list indexed
 * face × mipCount + mip. It uploads that list to a device pixel buffer whenever getHardware finds
 * the buffer dirty, which a write unlock sets. Loading checks the descriptor, then each level's
 * stored layout, before any pixel bytes are read, and sizes every level from its shape rather than
 * its stored byte count. The reference helpers turn stored resource paths into texture references
 * through the resource manager.
 */
#include "engine/resources/zelktexture.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkresourcemanager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace Zelk {

ZELK_IMPLEMENT_CLASS(SurfaceData, &BaseObject::s_classInfo, 100, &defaultFactory<SurfaceData>);
ZELK_IMPLEMENT_CLASS(Texture, &Resource::s_classInfo, 100, nullptr);
ZELK_IMPLEMENT_CLASS(TextureData, &Texture::s_classInfo, 100, &defaultFactory<TextureData>);
ZELK_IMPLEMENT_CLASS(DummyTexture, &Texture::s_classInfo, 100, &defaultFactory<DummyTexture>);
ZELK_IMPLEMENT_CLASS(RT_TEXTURE, &Texture::s_classInfo, 100, &defaultFactory<RT_TEXTURE>);

bool TextureData::keepAllPixels = false;

namespace {

// Upper bound for any size that must later fit an int32_t field.
constexpr uint64_t kInt32Max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

bool isKnownFormat(int32_t format)
{
    return format >= 0 && format < PIXEL_FORMAT_COUNT;
}

bool isPowerOfTwo(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

// Floor of log2, e.g. 1024 gives 10 and 1000 gives 9; 0 and 1 both give 0.
uint32_t log2Floor(uint32_t v)
{
    uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// max(size >> mip, 1) without shifting by the type's width or more.
uint32_t levelSize(uint32_t size, uint32_t mip)
{
    return std::max<uint32_t>(mip < 32 ? size >> mip : 0, 1);
}

} // namespace

// For example, 256 x 64 gives log2(256) + 1 = 9 levels, while 100 x 64 gives 1 because 100 is not
// a power of two.
uint32_t deriveMipCount(uint32_t width, uint32_t height)
{
    if (!isPowerOfTwo(width) || !isPowerOfTwo(height))
        return 1;
    return log2Floor(std::max(width, height)) + 1;
}

// For example, a level 0 of 1024 bytes with a chain gives 1024 + 384 = 1408. Any mipCount other
// than 1, including 0, counts as a chain.
uint64_t deviceMemoryEstimate(const TextureDesc& desc)
{
    if (!isKnownFormat(desc.format))
        return 0;
    const uint64_t e = PixelUtil::getMemorySize(desc.width, desc.height, desc.depth, desc.format);
    if (desc.mipCount == 1)
        return e;
    // Guards the e * 3 product; a result that would overflow saturates instead.
    if (e > std::numeric_limits<uint64_t>::max() / 3)
        return std::numeric_limits<uint64_t>::max();
    return e + (e * 3) / 8;
}

uint64_t levelCount(const TextureDesc& desc)
{
    // For example, a 128 x 128 cube with mipCount 0 derives 8 mips and gives 6 x 8 = 48 levels.
    const uint64_t mips = desc.mipCount ? desc.mipCount : deriveMipCount(desc.width, desc.height);
    return (desc.type == TEX_TYPE_CUBE ? TextureData::MAX_FACES : 1) * mips;
}

bool isValidTextureDesc(const TextureDesc& desc)
{
    if (desc.type > TEX_TYPE_CUBE || !isKnownFormat(desc.format))
        return false;
    // Sizes are checked against the int32_t range before the memory size is computed from them.
    if (desc.width > kInt32Max || desc.height > kInt32Max || desc.depth > kInt32Max)
        return false;
    return PixelUtil::getMemorySize(desc.width, desc.height, desc.depth, desc.format) <= MAX_LEVEL_BYTES;
}

// ---------------------------------------------------------------- SurfaceData

SurfaceData::~SurfaceData()
{
    freePixels();
}

bool SurfaceData::allocate(PixelFormat format, int32_t width, int32_t height, int32_t depth)
{
    // The shape is stored before any check, so a refused level still reports its shape but has
    // zero pitches and no pixels.
    m_format = format;
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_pixels = nullptr;
    m_elemBytes = m_rowPitch = m_slicePitch = 0;
    if (width < 0 || height < 0 || depth < 0 || !isKnownFormat(format))
        return false;
    uint64_t rowPitch;
    uint64_t slicePitch;
    pitchesOf(format, static_cast<uint64_t>(width), static_cast<uint64_t>(height), rowPitch, slicePitch);
    if (!PixelUtil::isCompressed(format))
        m_elemBytes = static_cast<int32_t>(PixelUtil::getNumElemBytes(format));
    // The depth is below 2^31, so the total wraps only where a pitch passes
    // 2^31 and refuses the level anyway.
    const uint64_t total = slicePitch * static_cast<uint64_t>(depth);
    if (rowPitch > kInt32Max || slicePitch > kInt32Max || total > MAX_LEVEL_BYTES)
        return false;
    m_rowPitch = static_cast<int32_t>(rowPitch);
    m_slicePitch = static_cast<int32_t>(slicePitch);
    // An empty level succeeds with null pixels.
    if (total == 0)
        return true;
    m_pixels = static_cast<uint8_t*>(std::malloc(total));
    return m_pixels != nullptr;
}

// For an uncompressed 3-byte format at width 5 and height 4, the row of 15 bytes pads to 16 and
// the slice is 64. At height 1 the row stays 15 and the slice is 15.
void SurfaceData::pitchesOf(PixelFormat format, uint64_t width, uint64_t height, uint64_t& rowPitch,
                            uint64_t& slicePitch)
{
    // Rounds up to a multiple of 4; a value within 3 of the maximum is returned as is, so it
    // cannot wrap to a small number.
    auto roundUp4 = [](uint64_t v) { return v > std::numeric_limits<uint64_t>::max() - 3 ? v : (v + 3) & ~uint64_t(3); };
    if (PixelUtil::isCompressed(format)) {
        rowPitch = PixelUtil::getMemorySize(width, 1, 1, format);
        slicePitch = roundUp4(PixelUtil::getMemorySize(width, height, 1, format));
        return;
    }
    rowPitch = mulSat(PixelUtil::getNumElemBytes(format), width);
    if (height != 1)
        rowPitch = roundUp4(rowPitch);
    slicePitch = mulSat(rowPitch, height);
}

uint64_t SurfaceData::getPixelBytes() const
{
    if (m_slicePitch <= 0 || m_depth <= 0)
        return 0;
    return static_cast<uint64_t>(m_slicePitch) * static_cast<uint64_t>(m_depth);
}

uint64_t SurfaceData::getMemorySize()
{
    MemProfile::push();
    MemProfile::add(56 + getPixelBytes());
    return MemProfile::pop();
}

uint8_t* SurfaceData::takePixels()
{
    uint8_t* p = m_pixels;
    m_pixels = nullptr;
    return p;
}

void SurfaceData::freePixels()
{
    std::free(m_pixels);
    m_pixels = nullptr;
}

// Loading calls this before touching pixels: every stored pitch must cover what the width, height
// and format need, and the whole level must stay within MAX_LEVEL_BYTES.
bool SurfaceData::hasValidLayout() const
{
    if (!isKnownFormat(m_format) || m_width < 0 || m_height < 0 || m_depth < 0 || m_rowPitch < 0 ||
        m_slicePitch < 0)
        return false;
    if (m_elemBytes != static_cast<int32_t>(PixelUtil::getNumElemBytes(m_format)))
        return false;
    const auto w = static_cast<uint64_t>(m_width);
    const auto h = static_cast<uint64_t>(m_height);
    uint64_t minRow;
    uint64_t minSlice;
    if (PixelUtil::isCompressed(m_format)) {
        minRow = m_width ? PixelUtil::getMemorySize(w, 1, 1, m_format) : 0;
        minSlice = (m_width && m_height) ? PixelUtil::getMemorySize(w, h, 1, m_format) : 0;
    } else {
        minRow = static_cast<uint64_t>(m_elemBytes) * w;
        // The slice minimum uses the stored row pitch, which may be wider than elemBytes x width,
        // so padded rows still fit inside a slice.
        minSlice = static_cast<uint64_t>(m_rowPitch) * h;
    }
    if (static_cast<uint64_t>(m_rowPitch) < minRow || static_cast<uint64_t>(m_slicePitch) < minSlice)
        return false;
    return getPixelBytes() <= MAX_LEVEL_BYTES;
}

void SurfaceData::serialize(Archive& ar, int32_t)
{
    // Saving and loading share this field order. On load each entry is overwritten by the archive.
    uint32_t fields[7] = {static_cast<uint32_t>(m_format),     static_cast<uint32_t>(m_width),
                          static_cast<uint32_t>(m_height),     static_cast<uint32_t>(m_depth),
                          static_cast<uint32_t>(m_elemBytes),  static_cast<uint32_t>(m_rowPitch),
                          static_cast<uint32_t>(m_slicePitch)};
    if (ar.isSaving()) {
        for (uint32_t& f : fields)
            ar << f;
        // getPixelBytes is at most MAX_LEVEL_BYTES for a layout that passed the load checks, so it
        // fits the 32-bit count.
        uint32_t count = m_pixels ? static_cast<uint32_t>(getPixelBytes()) : 0;
        ar << count;
        if (count)
            ar.serializeBytes(m_pixels, count);
        return;
    }
    for (uint32_t& f : fields)
        ar << f;
    // Any pixels held are freed before the new shape is taken, so the old block is never addressed
    // with the new pitches.
    freePixels();
    m_format = static_cast<PixelFormat>(static_cast<int32_t>(fields[0]));
    m_width = static_cast<int32_t>(fields[1]);
    m_height = static_cast<int32_t>(fields[2]);
    m_depth = static_cast<int32_t>(fields[3]);
    m_elemBytes = static_cast<int32_t>(fields[4]);
    m_rowPitch = static_cast<int32_t>(fields[5]);
    m_slicePitch = static_cast<int32_t>(fields[6]);
    if (ar.failed())
        return;
    // Every later use addresses the pixels through these fields.
    if (!hasValidLayout()) {
        ar.setFailed();
        return;
    }
    loadPixels(ar);
}

// The stored count is read as stored; the level always gets the bytes its
// shape needs, short data zero-filled and surplus data skipped.
void SurfaceData::loadPixels(Archive& ar)
{
    // Reads the stored byte count, then fills exactly getPixelBytes bytes.
    uint32_t count = 0;
    ar << count;
    if (ar.failed())
        return;
    // The pixels are the archive's counted raw array, read by hand so that
    // the level gets the bytes its shape needs whatever the count says.
    if (!ar.acceptCount(count, Archive::CountForm::RAW_ARRAY)) {
        // A count the archive will not accept is treated as no stored bytes, so the whole level is
        // zero-filled.
        count = 0;
    } else if (count > ar.remaining()) {
        ar.setFailed(ArchiveFailure::SHORT_READ);
        return;
    }
    const uint64_t need = getPixelBytes();
    // A level may be short of data, but all the levels of a load together
    // not by more than the whole file holds.
    if (need > count && !ar.allowFill(need - count)) {
        ar.setFailed();
        return;
    }
    if (need) {
        m_pixels = static_cast<uint8_t*>(std::malloc(need));
        if (!m_pixels) {
            ar.setFailed();
            return;
        }
    }
    // For example, a need of 64 with a count of 48 reads 48 bytes and zeroes 16. A count of 100
    // reads 64 and then skips 36.
    const uint64_t used = std::min<uint64_t>(count, need);
    ar.serializeBytes(m_pixels, used);
    if (used < need)
        std::memset(m_pixels + used, 0, need - used);
    uint64_t surplus = count - used;
    uint8_t scratch[4096];
    // Surplus bytes are consumed in 4 KiB chunks through a stack buffer, so the next record starts
    // at the right place; the loop stops as soon as the archive fails.
    while (surplus > 0 && !ar.failed()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(surplus, sizeof(scratch)));
        ar.serializeBytes(scratch, n);
        surplus -= n;
    }
}

// -------------------------------------------------------------------- Texture

uint64_t Texture::dumpMemory(FILE* file)
{
    // Reports the size in MiB, with the texture's name as the last column.
    const uint64_t bytes = getMemorySize();
    if (file)
        std::fprintf(file, "%s,%lf,%s\n", "Texture", static_cast<double>(bytes) / 1024 / 1024,
                     getName().c_str());
    return bytes;
}

// ---------------------------------------------------------------- TextureData

TextureData::TextureData() = default;

TextureData::TextureData(const TextureDesc& desc) : m_desc(normaliseTextureDesc(desc))
{
    // Builds every level the normalised descriptor calls for at once.
    allocateSurfaces();
}

TextureData::~TextureData()
{
    safeRelease(m_alphaTexture);
    m_alphaTexture = nullptr;
    releaseSurfaces();
}

void TextureData::setAlphaTexture(TextureData* alpha)
{
    // Passing the companion already held changes nothing. Any other pointer releases the old
    // reference and keeps the new one.
    if (alpha == m_alphaTexture)
        return;
    safeRelease(m_alphaTexture);
    m_alphaTexture = alpha;
}

void TextureData::allocateSurfaces()
{
    if (m_desc.mipCount == 0)
        m_desc.mipCount = deriveMipCount(m_desc.width, m_desc.height);
    const uint32_t mips = m_desc.mipCount;
    clearSurfaceList();
    if (m_desc.type == TEX_TYPE_CUBE) {
        // Cube levels are face-major. With 3 mips, face 2 mip 1 sits at 2 x 3 + 1 = 7. Faces
        // outside faceMask leave their slots null.
        m_surfaces.assign(static_cast<size_t>(MAX_FACES) * mips, nullptr);
        for (uint32_t f = 0; f < MAX_FACES; ++f) {
            if (!(m_desc.faceMask & (1u << f)))
                continue;
            for (uint32_t m = 0; m < mips; ++m)
                m_surfaces[static_cast<size_t>(f) * mips + m] = createSurface(m);
        }
        return;
    }
    m_surfaces.reserve(mips);
    for (uint32_t m = 0; m < mips; ++m)
        m_surfaces.push_back(createSurface(m));
}

SurfaceData* TextureData::createSurface(uint32_t mip) const
{
    // Each side shrinks with the mip but never below 1. For example, width 100 at mip 3 gives 12,
    // and at mip 10 gives 1.
    const uint32_t w = levelSize(m_desc.width, mip);
    const uint32_t h = levelSize(m_desc.height, mip);
    const uint32_t d = levelSize(m_desc.depth, mip);
    if (w > kInt32Max || h > kInt32Max || d > kInt32Max)
        return nullptr;
    auto* s = new SurfaceData();
    if (!s->allocate(m_desc.format, static_cast<int32_t>(w), static_cast<int32_t>(h),
                     static_cast<int32_t>(d))) {
        // A level whose allocation fails is destroyed at once, so the slot stays null rather than
        // holding a level without pixels.
        s->destroy();
        return nullptr;
    }
    return s;
}

SurfaceData* TextureData::lockSurface(uint32_t face, uint32_t mip, bool readOnly)
{
    // The mode is recorded even when no level is returned, and unlock reads it.
    m_lockMode = readOnly ? LOCK_READ : LOCK_WRITE;
    // For example, with mipCount 10, face 5 mip 9 is index 59. A write beyond the list grows it,
    // but never past 6 x 32 = 192 slots.
    const uint64_t index = static_cast<uint64_t>(face) * m_desc.mipCount + mip;
    if (index >= m_surfaces.size()) {
        // A write creates the level, but only one a texture can have.
        if (readOnly || face >= MAX_FACES || mip >= MAX_MIPS ||
            index >= static_cast<uint64_t>(MAX_FACES) * MAX_MIPS)
            return nullptr;
        m_surfaces.resize(static_cast<size_t>(index) + 1, nullptr);
    }
    SurfaceData*& entry = m_surfaces[static_cast<size_t>(index)];
    // A read of a missing level returns null without creating it. Levels created here take their
    // size from the mip alone.
    if (!entry && !readOnly)
        entry = createSurface(mip);
    return entry;
}

void* TextureData::lock(uint32_t face, uint32_t mip, bool readOnly, int32_t& elemBytes,
                        int32_t& rowPitch, int32_t& slicePitch)
{
    SurfaceData* s = lockSurface(face, mip, readOnly);
    if (!s)
        return nullptr;
    // The caller gets the level's layout only when a level exists; otherwise its output arguments
    // are left untouched.
    elemBytes = s->getElemBytes();
    rowPitch = s->getRowPitch();
    slicePitch = s->getSlicePitch();
    return s->getPixels();
}

void TextureData::unlock()
{
    // Only a write lock marks the buffer dirty, so the next getHardware uploads the changed
    // levels.
    if (m_lockMode == LOCK_WRITE && m_hardware)
        m_hardware->setDirty(true);
    m_lockMode = LOCK_NONE;
}

void TextureData::clearSurfaceList()
{
    for (SurfaceData* s : m_surfaces)
        safeRelease(s);
    m_surfaces.clear();
}

void TextureData::releaseSurfaces()
{
    clearSurfaceList();
    handBackPixelBuffer(m_hardware);
}

HardwarePixelBuffer* TextureData::getHardware()
{
    bool builtChain = false;
    // A deferred chain is built only for a single-level texture whose requested mip count differs
    // from 1, and only when an upload is about to happen.
    if ((!m_hardware || m_hardware->isDirty()) && m_deferMipmaps &&
        static_cast<uint32_t>(m_requestedMips) != m_desc.mipCount && m_desc.mipCount == 1 &&
        m_surfaces.size() == 1) {
        genMipmaps(static_cast<uint32_t>(m_requestedMips), 0, 0);
        builtChain = true;
    }
    // The buffer is acquired after any chain is built, so it gets the descriptor as genMipmaps
    // leaves it. A zero width gets no buffer.
    if (!m_hardware && m_desc.width > 0)
        m_hardware = acquirePixelBuffer(0, m_desc);
    if (!m_hardware)
        return nullptr;
    if (m_hardware->isDirty()) {
        m_hardware->setDirty(false);
        HardwarePixelBufferPool* pool = m_hardware->getPool();
        // Level i is uploaded to slot i of the buffer; null levels, such as masked cube faces, are
        // skipped.
        for (size_t i = 0; i < m_surfaces.size(); ++i) {
            if (m_surfaces[i] && pool)
                pool->upload(m_hardware, static_cast<uint32_t>(i), m_surfaces[i]);
        }
        m_hardware->setBackendFlag(false);
        // CPU levels are dropped after upload unless this texture or the global switch keeps them.
        if (!getKeepCPUData() && !keepAllPixels)
            clearSurfaceList();
    }
    // A chain built only for the upload is cut back to level 0 and mipCount to 1, so the CPU side
    // stays as it was loaded.
    if (builtChain && m_surfaces.size() > 1) {
        for (size_t i = 1; i < m_surfaces.size(); ++i)
            safeRelease(m_surfaces[i]);
        m_surfaces.resize(1);
        m_desc.mipCount = 1;
    }
    return m_hardware;
}

uint64_t TextureData::getMemorySize()
{
    MemProfile::push();
    MemProfile::add(208);
    uint64_t c = 0;
    // With no levels held, only the list's pointer storage, 8 bytes per slot of capacity, is
    // counted.
    if (m_surfaces.empty()) {
        c = 8 * static_cast<uint64_t>(m_surfaces.capacity());
    } else {
        for (SurfaceData* s : m_surfaces) {
            if (s)
                c += s->getMemorySize();
        }
    }
    MemProfile::add(c);
    MemProfile::add(deviceMemoryEstimate(m_desc));
    // The name carries the CPU size once; the trailing '_' marks it done.
    if (!m_surfaces.empty() && (m_name.empty() || m_name.back() != '_')) {
        char text[64];
        std::snprintf(text, sizeof(text), ",s=%lf _", static_cast<double>(c) / 1024 / 1024);
        m_name += text;
    }
    return MemProfile::pop();
}

void TextureData::serialize(Archive& ar, int32_t)
{
    if (ar.isLoading()) {
        // A body fills an empty texture; anything held is let go first.
        releaseSurfaces();
        ar << m_desc;
        if (ar.failed())
            return;
        // The descriptor is checked before any level is read, since levelCount and the level
        // records depend on it.
        if (!isValidTextureDesc(m_desc)) {
            ar.setFailed();
            return;
        }
        // The descriptor says how many levels there are (faces x mipmaps,
        // the index space of its levels); records beyond that are read and
        // dropped.
        ar.serializeObjectVectorKeeping(m_surfaces, levelCount(m_desc));
        // Levels in a compressed format the device cannot sample are decoded only after a load
        // that did not fail.
        if (!ar.failed())
            decompressUnsupported();
        return;
    }
    ar << m_desc;
    ar << m_surfaces;
}

// ------------------------------------------------------------------ RT_TEXTURE

RT_TEXTURE::RT_TEXTURE()
{
    // A 1 x 1 x 1 single-level descriptor until setDesc gives the real one.
    m_desc.width = 1;
    m_desc.height = 1;
    m_desc.depth = 1;
    m_desc.mipCount = 1;
    setName("rt-texture");
}

RT_TEXTURE::~RT_TEXTURE()
{
    handBackPixelBuffer(m_hardware);
}

uint64_t RT_TEXTURE::getMemorySize()
{
    MemProfile::push();
    MemProfile::add(136 + deviceMemoryEstimate(m_desc));
    return MemProfile::pop();
}

// --------------------------------------------------------- texture references

Texture* fetchTexture(const FixedString& path, uint32_t loadFlags)
{
    ResourceManager* manager = ResourceManager::getSingletonPtr();
    if (!manager || path.empty())
        return nullptr;
    // The manager's new reference is adopted; a result that is not a texture is released by the
    // temporary, and a texture's reference is detached to the caller.
    return dynamicRefCast<Texture>(
               RefPtr<Resource>::adopt(manager->getResource(path, static_cast<int32_t>(loadFlags))))
        .detach();
}

Texture* readTextureReference(Archive& ar, uint32_t loadFlags)
{
    const FixedString path = ar.readResourcePath();
    // A failed path read returns null without asking the manager.
    if (ar.failed())
        return nullptr;
    Texture* texture = fetchTexture(path, loadFlags);
    if (texture)
        texture->setKeepCPUData(false);
    return texture;
}

void writeTextureReference(Archive& ar, const Texture* texture)
{
    // A null texture is written as an empty path, which fetchTexture turns back into null.
    ar.writeResourcePath(texture ? texture->getKey() : FixedString());
}

} // namespace Zelk
