/*
 * Turns a usage and a texture descriptor into a pool key, and hands pixel buffers out of pools and
 * back into them. A descriptor is normalised before hashing, so fields that cannot matter for its
 * type never split pools. The manager maps each key to a pool made on first demand, and the pool
 * reuses its free list before asking the back end. handBackPixelBuffer drops one use and releases
 * the buffer through its pool when no use remains.
 */
#include "engine/resources/zelkpixelbufferpool.h"

namespace Zelk {

TextureDesc normaliseTextureDesc(const TextureDesc& desc)
{
    TextureDesc d = desc;
    if (d.type != TEX_TYPE_VOLUME)
        d.depth = 1;
    if (d.type != TEX_TYPE_CUBE)
        d.faceMask = 0;
    return d;
}

// Folds the usage and every descriptor field into 32 bits with wrapping unsigned arithmetic. The
// map key still compares all fields after the hash, so two shapes with the same hash still get
// separate pools.
uint32_t pixelBufferPoolHash(uint32_t usage, const TextureDesc& d)
{
    constexpr uint32_t K = 0x7FED7FEDu;
    constexpr uint32_t M = 0x11111112u;
    const uint32_t format = static_cast<uint32_t>(d.format);
    uint32_t h = usage * K - d.faceMask * M;
    h = h + (h + d.depth) * K - format * M;
    h = h + (h + d.height) * K - d.mipCount * M;
    return h + (h + d.type) * K - d.width * M;
}

PixelBufferPoolKey makePixelBufferPoolKey(uint32_t usage, const TextureDesc& desc)
{
    const TextureDesc d = normaliseTextureDesc(desc);
    return PixelBufferPoolKey{pixelBufferPoolHash(usage, d), usage, d};
}

HardwarePixelBuffer* HardwarePixelBufferPool::acquire()
{
    HardwarePixelBuffer* buffer = nullptr;
    {
        ScopedLock lock(&m_freeLock);
        if (!m_free.empty()) {
            buffer = m_free.back();
            m_free.pop_back();
        }
    }
    if (!buffer) {
        // The back end is called outside both locks.
        buffer = createBuffer();
        if (!buffer)
            return nullptr;
        buffer->setPool(this);
    }
    buffer->setDirty(true);
    // A buffer fresh from createBuffer starts at 0 uses and leaves here with 1.
    buffer->setUseCount(buffer->getUseCount() + 1);
    {
        ScopedLock lock(&m_inUseLock);
        m_inUse.insert(buffer);
    }
    return buffer;
}

void HardwarePixelBufferPool::release(HardwarePixelBuffer* buffer)
{
    if (!buffer)
        return;
    {
        ScopedLock lock(&m_inUseLock);
        m_inUse.erase(buffer);
    }
    buffer->onRelease(1);
}

void HardwarePixelBufferPool::addFreeBuffer(HardwarePixelBuffer* buffer)
{
    if (!buffer)
        return;
    buffer->setPool(this);
    ScopedLock lock(&m_freeLock);
    m_free.push_back(buffer);
}

size_t HardwarePixelBufferPool::freeCount() const
{
    ScopedLock lock(&m_freeLock);
    return m_free.size();
}

size_t HardwarePixelBufferPool::inUseCount() const
{
    ScopedLock lock(&m_inUseLock);
    return m_inUse.size();
}

bool HardwarePixelBufferPool::isInUse(const HardwarePixelBuffer* buffer) const
{
    ScopedLock lock(&m_inUseLock);
    return m_inUse.count(buffer) != 0;
}

HardwarePixelBuffer* HardwarePixelBufferManager::acquire(uint32_t usage, const TextureDesc& desc)
{
    // The descriptor is normalised here, so a 2-D descriptor with depth 6 finds the same pool as
    // one with depth 1, and createPool receives the normalised shape.
    const PixelBufferPoolKey key = makePixelBufferPoolKey(usage, desc);
    auto it = m_pools.find(key);
    if (it == m_pools.end()) {
        HardwarePixelBufferPool* pool = createPool(usage, key.desc);
        // A refused pool is asked for again next time.
        if (!pool)
            return nullptr;
        it = m_pools.emplace(key, pool).first;
    }
    return it->second->acquire();
}

HardwarePixelBufferPool* HardwarePixelBufferManager::findPool(uint32_t usage,
                                                              const TextureDesc& desc) const
{
    auto it = m_pools.find(makePixelBufferPoolKey(usage, desc));
    return it == m_pools.end() ? nullptr : it->second;
}

HardwarePixelBuffer* acquirePixelBuffer(uint32_t usage, const TextureDesc& desc)
{
    HardwarePixelBufferManager* manager = getHardwarePixelBufferManager();
    return manager ? manager->acquire(usage, desc) : nullptr;
}

void handBackPixelBuffer(HardwarePixelBuffer*& buffer)
{
    if (!buffer)
        return;
    // With 2 uses the buffer drops to 1 and stays out. With 1 it drops to 0 and goes back through
    // its pool, or straight to onRelease when it has no pool.
    const int32_t uses = buffer->getUseCount() - 1;
    buffer->setUseCount(uses);
    if (uses < 1) {
        if (HardwarePixelBufferPool* pool = buffer->getPool())
            pool->release(buffer);
        else
            buffer->onRelease(1);
    }
    buffer = nullptr;
}

} // namespace Zelk
