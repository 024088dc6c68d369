// What the engine asks of the render back end.
//
// The back end lives outside this library: it installs the three process-wide
// objects below and fills the shader caches. Without one the pointers stay
// null, and the engine reaches the back end only through the null-safe helper
// functions at the end of this file, never through the pointers directly.
#pragma once

#include "engine/foundation/zelkmutex.h"
#include "engine/resources/zelkpixelformat.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <vector>

namespace Zelk {

class MaterialTemplate;
class SurfaceData;

// One packed vertex element: offset in bits 4-11, format code in 12-19,
// semantic in 20-27, semantic index in 28-31.
using VertexElement = uint32_t;

// Values the back end hands to the engine and gets back unread in its own
// create calls.
using BackendArg = uintptr_t;

enum TextureType : uint32_t {
    TEX_TYPE_2D = 0,
    TEX_TYPE_VOLUME = 1,
    TEX_TYPE_CUBE = 2,
};

// A texture's shape; stored raw, 28 bytes.
struct TextureDesc {
    uint32_t type;     // TextureType
    uint32_t width;
    uint32_t height;
    uint32_t depth;    // 1 unless volume
    uint32_t mipCount; // 0: derived from the size
    PixelFormat format;
    uint32_t faceMask; // cube only: bit i = face i present
};
static_assert(sizeof(TextureDesc) == 28, "TextureDesc is stored raw");

class RenderDevice {
public:
    RenderDevice() = default;
    RenderDevice(const RenderDevice&) = delete;
    RenderDevice& operator=(const RenderDevice&) = delete;
    virtual ~RenderDevice() = default;

    // A nonzero handle, or 0 when the device could not make one. Callers
    // cache a nonzero handle and ask again after a 0.
    virtual uint32_t createVertexDeclaration(std::span<const VertexElement> declaration) = 0;
    // False for a compressed format makes the texture code decode it to
    // PF_A8R8G8B8 in software.
    virtual bool supportsFormat(PixelFormat format) = 0;
};

// A vertex or index buffer on the device.
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;

    // Ends a buffer its caller owns (the non-dynamic forms).
    virtual void destroy() = 0;
    // Copies the bytes to the device at `offset` (the engine passes 0);
    // false when they did not get there.
    virtual bool upload(const void* bytes, uint64_t byteCount, uint64_t offset) = 0;

    // Set at creation, so the first user fills the buffer.
    bool needsUpload() const { return m_needsUpload; }
    void setNeedsUpload(bool value) { m_needsUpload = value; }

protected:
    virtual ~DeviceBuffer() = default;

private:
    bool m_needsUpload = true;
};

// Index counts are counts of 16-bit indices, passed whole in 64 bits.
// The caller owns what the two plain forms return; the dynamic forms' buffers
// stay the back end's.
class HardwareBufferManager {
public:
    HardwareBufferManager() = default;
    HardwareBufferManager(const HardwareBufferManager&) = delete;
    HardwareBufferManager& operator=(const HardwareBufferManager&) = delete;
    virtual ~HardwareBufferManager() = default;

    virtual DeviceBuffer* createVertexBuffer(uint64_t byteSize, uint64_t vertexSize,
                                             BackendArg arg) = 0;
    virtual DeviceBuffer* createIndexBuffer(uint64_t indexCount, BackendArg arg1,
                                            BackendArg arg2) = 0;
    virtual DeviceBuffer* createDynamicVertexBuffer(uint64_t byteSize, uint64_t vertexSize,
                                                    BackendArg arg) = 0;
    virtual DeviceBuffer* createDynamicIndexBuffer(uint64_t indexCount, BackendArg arg1,
                                                   BackendArg arg2) = 0;
};

class HardwarePixelBufferPool;

// A device texture, handed out by a pool and shared by the textures that use
// it. The pool that created it owns it.
class HardwarePixelBuffer {
public:
    HardwarePixelBuffer() = default;
    HardwarePixelBuffer(const HardwarePixelBuffer&) = delete;
    HardwarePixelBuffer& operator=(const HardwarePixelBuffer&) = delete;
    virtual ~HardwarePixelBuffer() = default;

    // Takes the buffer out of use; the engine passes 1.
    virtual void onRelease(int32_t reason) = 0;

    // The pixels must be uploaded (again).
    bool isDirty() const { return m_dirty; }
    void setDirty(bool value) { m_dirty = value; }
    // The back end's own; the engine clears it after each upload.
    bool backendFlag() const { return m_backendFlag; }
    void setBackendFlag(bool value) { m_backendFlag = value; }
    // Number of textures holding the buffer.
    int32_t getUseCount() const { return m_useCount; }
    void setUseCount(int32_t count) { m_useCount = count; }
    HardwarePixelBufferPool* getPool() const { return m_pool; }
    void setPool(HardwarePixelBufferPool* pool) { m_pool = pool; }

private:
    bool m_dirty = false;
    bool m_backendFlag = false;
    int32_t m_useCount = 0;
    HardwarePixelBufferPool* m_pool = nullptr;
};

// Buffers of one texture shape. The manager that created it owns it. The
// bookkeeping (zelkpixelbufferpool.cpp) keeps the free list and the set of
// buffers in use, each under its own lock.
class HardwarePixelBufferPool {
public:
    HardwarePixelBufferPool() = default;
    HardwarePixelBufferPool(const HardwarePixelBufferPool&) = delete;
    HardwarePixelBufferPool& operator=(const HardwarePixelBufferPool&) = delete;
    virtual ~HardwarePixelBufferPool() = default;

    // A new buffer, or null when the device has none to give.
    virtual HardwarePixelBuffer* createBuffer() = 0;
    // Moves one image level (surface `levelIndex` of the texture: face x
    // mipCount + mip) into the buffer; false when it did not get there.
    virtual bool upload(HardwarePixelBuffer* buffer, uint32_t levelIndex,
                        const SurfaceData* surface) = 0;

    // The last free buffer, or a new one from the back end; marked dirty
    // with one more use. Null when the back end gives none.
    HardwarePixelBuffer* acquire();
    // Takes the buffer out of the in-use set and out of use.
    void release(HardwarePixelBuffer* buffer);
    // For the back end: a buffer ready to be handed out again.
    void addFreeBuffer(HardwarePixelBuffer* buffer);

    size_t freeCount() const;
    size_t inUseCount() const;
    bool isInUse(const HardwarePixelBuffer* buffer) const;

private:
    std::vector<HardwarePixelBuffer*> m_free;
    std::set<const HardwarePixelBuffer*> m_inUse;
    mutable Mutex m_freeLock;
    mutable Mutex m_inUseLock;
};

// The whole shape a pool serves: two shapes never share a pool, even when
// their 32-bit hashes collide.
struct PixelBufferPoolKey {
    uint32_t hash;
    uint32_t usage;
    TextureDesc desc; // normalised

    auto tie() const
    {
        return std::make_tuple(hash, usage, desc.type, desc.width, desc.height, desc.depth,
                               desc.mipCount, static_cast<int32_t>(desc.format), desc.faceMask);
    }
    friend bool operator<(const PixelBufferPoolKey& a, const PixelBufferPoolKey& b)
    {
        return a.tie() < b.tie();
    }
};

class HardwarePixelBufferManager {
public:
    HardwarePixelBufferManager() = default;
    HardwarePixelBufferManager(const HardwarePixelBufferManager&) = delete;
    HardwarePixelBufferManager& operator=(const HardwarePixelBufferManager&) = delete;
    virtual ~HardwarePixelBufferManager() = default;

    // A new pool for the usage and shape, or null.
    virtual HardwarePixelBufferPool* createPool(uint32_t usage, const TextureDesc& desc) = 0;

    // A buffer from the pool of this usage and shape, the pool made on first
    // demand. Null when the back end refuses the pool or the buffer. Called
    // from one thread at a time: the pool map has no lock.
    HardwarePixelBuffer* acquire(uint32_t usage, const TextureDesc& desc);
    // The pool of this usage and shape, or null when none was made yet.
    HardwarePixelBufferPool* findPool(uint32_t usage, const TextureDesc& desc) const;
    size_t poolCount() const { return m_pools.size(); }

private:
    // Not owned: the back end's manager owns its pools.
    std::map<PixelBufferPoolKey, HardwarePixelBufferPool*> m_pools;
};

// Reference-counted base of the back end's shader objects: one reference at
// creation, deleted by the release that drops the last.
class CountedObject {
public:
    CountedObject() = default;
    CountedObject(const CountedObject&) = delete;
    CountedObject& operator=(const CountedObject&) = delete;

    virtual void addRef();
    virtual void release();
    int32_t getRefCount() const { return m_refCount.load(); }

protected:
    virtual ~CountedObject() = default;

private:
    std::atomic<int32_t> m_refCount{1};
};

inline void safeRelease(CountedObject* object)
{
    if (object)
        object->release();
}

// A shader program the back end compiled; kept in the material manager's cache.
class CompiledShader : public CountedObject {
public:
    // Drops the device program so that it is built again.
    virtual void reset() = 0;
    virtual bool isReady() const = 0;
};

// One technique for one shader environment.
class ShaderTechImpl : public CountedObject {
public:
    // Writes at most `capacity` parameter numbers; returns how many.
    virtual int32_t getParamIds(int32_t* ids, int32_t capacity) = 0;
};

// The back end's description of a technique's passes, found by the name
// "template_technique". The material manager owns and deletes it.
class TechPassData {
public:
    TechPassData() = default;
    TechPassData(const TechPassData&) = delete;
    TechPassData& operator=(const TechPassData&) = delete;
    virtual ~TechPassData() = default;

    MaterialTemplate* getTemplate() const { return m_template; }
    void setTemplate(MaterialTemplate* owner) { m_template = owner; }

private:
    MaterialTemplate* m_template = nullptr;
};

// The process-wide back-end objects, null until a back end installs them.
// Each setter returns the previous object; none of them owns anything.
RenderDevice* getRenderDevice();
RenderDevice* setRenderDevice(RenderDevice* device);
HardwareBufferManager* getHardwareBufferManager();
HardwareBufferManager* setHardwareBufferManager(HardwareBufferManager* manager);
HardwarePixelBufferManager* getHardwarePixelBufferManager();
HardwarePixelBufferManager* setHardwarePixelBufferManager(HardwarePixelBufferManager* manager);

// Null-safe calls: without the back-end object each answers 0, null or false.

// 0 also for an empty declaration, which no device can describe.
uint32_t createVertexDeclaration(std::span<const VertexElement> declaration);
// Without a device nothing samples textures, so nothing needs decoding: true.
bool isPixelFormatSupported(PixelFormat format);
DeviceBuffer* createVertexBuffer(uint64_t byteSize, uint64_t vertexSize, BackendArg arg);
DeviceBuffer* createIndexBuffer(uint64_t indexCount, BackendArg arg1, BackendArg arg2);
DeviceBuffer* createDynamicVertexBuffer(uint64_t byteSize, uint64_t vertexSize, BackendArg arg);
DeviceBuffer* createDynamicIndexBuffer(uint64_t indexCount, BackendArg arg1, BackendArg arg2);
// Uploads at offset 0 and clears needsUpload only when the bytes got there,
// so a caller keeps its CPU copy after a failed upload.
bool uploadDeviceBuffer(DeviceBuffer* buffer, const void* bytes, uint64_t byteCount);
void destroyDeviceBuffer(DeviceBuffer* buffer);
HardwarePixelBufferPool* createPixelBufferPool(uint32_t usage, const TextureDesc& desc);

} // namespace Zelk
