#include "engine/resources/zelktexturegif.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkmutex.h"
#include "engine/foundation/zelkthread.h"
#include "engine/resources/zelkgifdevice.h"
#include "engine/resources/zelkimageload.h"

#include <map>
#include <string>

namespace Zelk {

using CGif::CGifAnimate;
using CGif::CGifDevice;
using CGif::CGifFrame;

namespace {

// Decoded GIFs by texture name, owned here. The lock is re-entrant: the
// texture holds it around a lookup and the registration that follows.
struct DeviceCache {
    Mutex lock;
    std::map<std::string, CGifDevice*> devices;
};

DeviceCache& deviceCache()
{
    static DeviceCache cache;
    return cache;
}

// What the device the name gets would hold: the cached one's, or else what
// the file's blocks announce. False when neither is known (the open fails).
bool layoutFor(DeviceCache& cache, const char* name, DataStream& stream, CGif::GifLayout& layout)
{
    const auto it = name ? cache.devices.find(name) : cache.devices.end();
    if (it != cache.devices.end()) {
        layout = it->second->layout();
        return true;
    }
    const uint8_t* data = stream.getPtr();
    return data && CGifDevice::measure(data, static_cast<size_t>(stream.size()), layout);
}

} // namespace

TextureDataGif::~TextureDataGif()
{
    if (m_animation)
        releaseAnimation();
}

bool TextureDataGif::fitsBudget(int32_t width, int32_t height, int32_t frameCount)
{
    if (width > MAX_WIDTH || height > MAX_HEIGHT)
        return false;
    // An empty screen shows nothing worth replaying.
    if (width <= 0 || height <= 0)
        return false;
    return frameCount <= MAX_WIDTH * (FRAME_ALLOWANCE + 12) * MAX_HEIGHT / (width * height) - 12;
}

size_t TextureDataGif::cachedDeviceCount()
{
    DeviceCache& cache = deviceCache();
    ScopedLock guard(&cache.lock);
    return cache.devices.size();
}

bool TextureDataGif::loadGif(const char* path, DataStream& stream, uint32_t flags)
{
    m_loadFlags = static_cast<int32_t>(flags);
    if (!openAnimation(path, stream))
        return false;
    if (!showFrame(0))
        return false;
    if (m_updateMode == UPDATE_SINCE_LOAD)
        m_startTime = getMilliseconds();
    if (m_animation->frameCount() > 1 &&
        !fitsBudget(m_animation->width(), m_animation->height(), m_animation->frameCount()))
        releaseAnimation();
    return true;
}

bool TextureDataGif::openAnimation(const char* name, DataStream& stream)
{
    if (m_animation)
        releaseAnimation();
    // The player registers under the cache's lock, so no release elsewhere
    // sees the device unused between its lookup and the registration.
    DeviceCache& cache = deviceCache();
    ScopedLock guard(&cache.lock);
    // The device, this player's canvases and the level, before any is made.
    CGif::GifLayout layout;
    if (layoutFor(cache, name, stream, layout) &&
        !withinImageBudget(name, gifDecodedBytes(layout, static_cast<uint32_t>(m_loadFlags))))
        return false;
    CGifDevice* device = getDevice(name, stream);
    if (!device)
        return false;
    m_animation = new CGifAnimate(device);
    return true;
}

void TextureDataGif::releaseAnimation()
{
    DeviceCache& cache = deviceCache();
    ScopedLock guard(&cache.lock);
    CGifDevice* device = m_animation ? m_animation->device() : nullptr;
    delete m_animation;
    m_animation = nullptr;
    if (device)
        releaseDevice(device);
}

CGifDevice* TextureDataGif::getDevice(const char* name, DataStream& stream)
{
    if (!name || !*name)
        return nullptr;
    DeviceCache& cache = deviceCache();
    ScopedLock guard(&cache.lock);
    auto it = cache.devices.find(name);
    if (it != cache.devices.end())
        return it->second;
    auto* device = new CGifDevice();
    const uint8_t* data = stream.getPtr();
    if (!data || !device->open(data, static_cast<size_t>(stream.size()))) {
        delete device;
        return nullptr;
    }
    cache.devices.emplace(name, device);
    return device;
}

void TextureDataGif::releaseDevice(CGifDevice* device)
{
    DeviceCache& cache = deviceCache();
    ScopedLock guard(&cache.lock);
    for (auto it = cache.devices.begin(); it != cache.devices.end(); ++it) {
        if (it->second != device)
            continue;
        if (!device->hasAnimates()) {
            delete device;
            cache.devices.erase(it);
        }
        return;
    }
}

bool TextureDataGif::showFrame(uint32_t ms)
{
    const int32_t f = m_animation->frameAt(ms);
    if (f == m_animation->currentIndex())
        return true;
    const CGifFrame* frame = m_animation->seek(f);
    if (!frame)
        return false;
    const uint32_t w = static_cast<uint32_t>(m_animation->width());
    const uint32_t h = static_cast<uint32_t>(m_animation->height());
    // A screen too large for a canvas has nothing to show.
    if (static_cast<uint64_t>(frame->canvas().byteSize()) < static_cast<uint64_t>(w) * h * 4)
        return false;
    releaseSurfaces();
    setDeferMipmaps((m_loadFlags & TEXLOAD_DEFER_MIPMAPS) != 0);
    if (m_loadFlags & TEXLOAD_DISCARD_PIXELS)
        setKeepCPUData(false);
    // Only the mip count survives the first frame.
    m_loadFlags &= TEXLOAD_MIP_MASK;
    if (!setRgbaImage(*this, frame->canvas().data(), w, h))
        return false;
    setRequestedMips(m_loadFlags);
    if (!getDeferMipmaps())
        genMipmaps(static_cast<uint32_t>(m_loadFlags), 0, 0);
    return true;
}

uint32_t TextureDataGif::elapsed()
{
    const uint32_t now = getMilliseconds();
    m_lastTime = now;
    return m_startTime < now ? now - m_startTime : 0;
}

void TextureDataGif::update()
{
    if (m_updateMode != UPDATE_ENGINE_CLOCK || !m_animation || m_animation->frameCount() <= 1)
        return;
    showFrame(elapsed());
}

HardwarePixelBuffer* TextureDataGif::getHardware()
{
    if (!animatedGifEnabled()) {
        if (m_animation)
            releaseAnimation();
        return nullptr;
    }
    if (m_updateMode == UPDATE_SINCE_LOAD && m_animation && m_animation->frameCount() > 1)
        showFrame(elapsed());
    return TextureData::getHardware();
}

} // namespace Zelk
