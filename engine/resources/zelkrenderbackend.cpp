/*
 * Holds the three process-wide back-end pointers in atomics and wraps each back-end call in a
 * helper that first checks for a missing object. A back end installs its objects through the
 * setters, which swap atomically and return what was there, while readers go through the getters.
 * CountedObject keeps its reference count atomic as well.
 */
#include "engine/resources/zelkrenderbackend.h"

namespace Zelk {

namespace {
// Set by the back end on its own thread while the loader thread may read them.
constinit std::atomic<RenderDevice*> g_renderDevice{nullptr};
constinit std::atomic<HardwareBufferManager*> g_bufferManager{nullptr};
constinit std::atomic<HardwarePixelBufferManager*> g_pixelBufferManager{nullptr};
} // namespace

void CountedObject::addRef()
{
    m_refCount.fetch_add(1);
}

void CountedObject::release()
{
    // fetch_sub returns the count before the drop, so a result of 1 means this call took the last
    // reference and deletes the object.
    if (m_refCount.fetch_sub(1) == 1)
        delete this;
}

RenderDevice* getRenderDevice()
{
    return g_renderDevice.load();
}

RenderDevice* setRenderDevice(RenderDevice* device)
{
    // exchange hands back the previous object, which the caller still has to dispose of; nothing
    // here owns it.
    return g_renderDevice.exchange(device);
}

HardwareBufferManager* getHardwareBufferManager()
{
    return g_bufferManager.load();
}

HardwareBufferManager* setHardwareBufferManager(HardwareBufferManager* manager)
{
    return g_bufferManager.exchange(manager);
}

HardwarePixelBufferManager* getHardwarePixelBufferManager()
{
    return g_pixelBufferManager.load();
}

HardwarePixelBufferManager* setHardwarePixelBufferManager(HardwarePixelBufferManager* manager)
{
    return g_pixelBufferManager.exchange(manager);
}

uint32_t createVertexDeclaration(std::span<const VertexElement> declaration)
{
    RenderDevice* device = getRenderDevice();
    if (!device || declaration.empty())
        return 0;
    return device->createVertexDeclaration(declaration);
}

bool isPixelFormatSupported(PixelFormat format)
{
    RenderDevice* device = getRenderDevice();
    return device ? device->supportsFormat(format) : true;
}

DeviceBuffer* createVertexBuffer(uint64_t byteSize, uint64_t vertexSize, BackendArg arg)
{
    HardwareBufferManager* manager = getHardwareBufferManager();
    return manager ? manager->createVertexBuffer(byteSize, vertexSize, arg) : nullptr;
}

DeviceBuffer* createIndexBuffer(uint64_t indexCount, BackendArg arg1, BackendArg arg2)
{
    HardwareBufferManager* manager = getHardwareBufferManager();
    return manager ? manager->createIndexBuffer(indexCount, arg1, arg2) : nullptr;
}

DeviceBuffer* createDynamicVertexBuffer(uint64_t byteSize, uint64_t vertexSize, BackendArg arg)
{
    HardwareBufferManager* manager = getHardwareBufferManager();
    return manager ? manager->createDynamicVertexBuffer(byteSize, vertexSize, arg) : nullptr;
}

DeviceBuffer* createDynamicIndexBuffer(uint64_t indexCount, BackendArg arg1, BackendArg arg2)
{
    HardwareBufferManager* manager = getHardwareBufferManager();
    return manager ? manager->createDynamicIndexBuffer(indexCount, arg1, arg2) : nullptr;
}

bool uploadDeviceBuffer(DeviceBuffer* buffer, const void* bytes, uint64_t byteCount)
{
    // Null bytes are accepted only with a zero byte count, and that call still goes to the device.
    if (!buffer || (!bytes && byteCount > 0))
        return false;
    if (!buffer->upload(bytes, byteCount, 0))
        return false;
    // The flag is cleared only after a successful upload, so on failure needsUpload stays set and
    // the next user tries again.
    buffer->setNeedsUpload(false);
    return true;
}

void destroyDeviceBuffer(DeviceBuffer* buffer)
{
    if (buffer)
        buffer->destroy();
}

HardwarePixelBufferPool* createPixelBufferPool(uint32_t usage, const TextureDesc& desc)
{
    HardwarePixelBufferManager* manager = getHardwarePixelBufferManager();
    // Asks the back end directly and does not record the pool in the manager's map, unlike
    // HardwarePixelBufferManager::acquire.
    return manager ? manager->createPool(usage, desc) : nullptr;
}

} // namespace Zelk
