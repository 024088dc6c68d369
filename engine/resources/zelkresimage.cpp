// The resource manager's image branch and its white texture.
#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelktexture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <strings.h>

namespace Zelk {

namespace {

// The switch while no engine root runs; a running root holds its own.
std::atomic<bool> g_animatedGif{true};

bool extensionIs(const char* ext, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (ext && strcasecmp(ext, n) == 0)
            return true;
    return false;
}

} // namespace

bool animatedGifEnabled()
{
    if (const EngineRoot* root = EngineRoot::getSingletonPtr())
        return root->isAnimatedGifEnabled();
    return g_animatedGif.load();
}

void setAnimatedGifEnabled(bool enabled)
{
    if (EngineRoot* root = EngineRoot::getSingletonPtr())
        root->setAnimatedGifEnabled(enabled);
    else
        g_animatedGif.store(enabled);
}

Resource* loadImageResource(const FixedString& path, int32_t loadFlags, Resource* existing)
{
    const char* text = path.c_str();
    const char* ext = text ? std::strrchr(text, '.') : nullptr;
    TextureData* texture = nullptr;
    if (existing) {
        texture = dynamic_cast<TextureData*>(existing);
        if (!texture) {
            // Only a texture can be loaded again as an image.
            existing->release();
            return nullptr;
        }
        texture->releaseSurfaces();
    } else {
        if (extensionIs(ext, {".gif", ".gif_"}) && !animatedGifEnabled())
            return nullptr;
        // Animated GIF textures are not built yet: a GIF loads its first
        // frame into a plain texture.
        texture = new TextureData();
    }
    std::string fileName = text ? text : "";
    if ((static_cast<uint32_t>(loadFlags) & TEXLOAD_UNDERSCORE_FILE) &&
        extensionIs(ext, {".png", ".jpg", ".webp", ".gif"}))
        fileName += '_';
    if (!texture->load(fileName.c_str(), static_cast<uint32_t>(loadFlags))) {
        texture->release();
        return nullptr;
    }
    texture->setKey(path);
    return texture;
}

TextureData* createWhiteTexture()
{
    TextureDesc desc{};
    desc.type = TEX_TYPE_2D;
    desc.width = 4;
    desc.height = 4;
    desc.depth = 1;
    desc.mipCount = 1;
    desc.format = PF_A8R8G8B8;
    auto* texture = new TextureData(desc);
    int32_t elemBytes = 0;
    int32_t rowPitch = 0;
    int32_t slicePitch = 0;
    if (auto* pixels = static_cast<uint8_t*>(texture->lock(0, 0, false, elemBytes, rowPitch, slicePitch))) {
        for (uint32_t y = 0; y < desc.height; ++y)
            std::memset(pixels + static_cast<size_t>(y) * rowPitch, 0xFF, static_cast<size_t>(rowPitch));
    }
    texture->unlock();
    texture->setKey(FixedString("whitetexture"));
    return texture;
}

TextureData* ResourceManager::getWhiteTexture() const
{
    return m_whiteTexture;
}

} // namespace Zelk
