/*
 * Decides by extension which paths are images, loads them into new or reused textures, and builds
 * the manager's white texture. findImageExtension matches the suffix from the last dot against a
 * fixed table. loadImageResource uses that match to choose a GIF texture or a plain one, to refuse
 * new GIF loads while animation is off, and to append an underscore to the file name when the load
 * flags ask. The animated GIF switch lives in the running engine root when there is one, and
 * otherwise in a file-local flag.
 */
#include "engine/resources/zelkresimage.h"

#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelktexture.h"
#include "engine/resources/zelktexturegif.h"

#include <atomic>
#include <cstring>
#include <string>
#include <strings.h>

namespace Zelk {

namespace {

// The switch while no engine root runs; a running root holds its own.
std::atomic<bool> g_animatedGif{true};

// Each entry holds the extension, whether TEXLOAD_UNDERSCORE_FILE applies and whether it is a GIF.
// The underscore-suffixed forms are entries of their own, so "a.png_" matches ".png_", whose
// underscoreFile is false.
constexpr ImageExtension kImageExtensions[] = {
    {".dds", false, false}, {".png", true, false},   {".png_", false, false},  {".bmp", false, false},
    {".tga", false, false}, {".jpg", true, false},   {".jpg_", false, false},  {".pvr", false, false},
    {".webp", true, false}, {".webp_", false, false}, {".gif", true, true},    {".gif_", false, true},
};

} // namespace

const ImageExtension* findImageExtension(const char* path)
{
    // strrchr takes the last dot, so "tex.backup.PNG" yields ".PNG", which strcasecmp matches to
    // ".png". A null path or one without a dot gives null, and so does a dot that sits only in a
    // directory name, as in "dir.v2/file".
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (!dot)
        return nullptr;
    for (const ImageExtension& e : kImageExtensions)
        if (strcasecmp(dot, e.text) == 0)
            return &e;
    return nullptr;
}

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

RefPtr<Resource> loadImageResource(const FixedString& path, int32_t loadFlags, RefPtr<Resource> existing)
{
    const ImageExtension* ext = findImageExtension(path.c_str());
    RefPtr<TextureData> texture;
    if (existing) {
        // Only a texture can be loaded again as an image.
        texture = dynamicRefCast<TextureData>(std::move(existing));
        if (!texture)
            return RefPtr<Resource>();
        // The old levels are emptied before the file is read, so a failed reload returns null and
        // leaves the texture without surfaces.
        texture->releaseSurfaces();
    } else {
        // The GIF switch is checked only for new textures; a reload into an existing texture goes
        // ahead whatever it says.
        if (ext && ext->gif && !animatedGifEnabled())
            return RefPtr<Resource>();
        texture = RefPtr<TextureData>::adopt(ext && ext->gif ? new TextureDataGif() : new TextureData());
    }
    std::string fileName = path.text();
    // Example: "a.png" with the flag set opens "a.png_", while "a.dds" ignores the flag because
    // its entry has underscoreFile false. The key set below stays the unsuffixed path.
    if ((static_cast<uint32_t>(loadFlags) & TEXLOAD_UNDERSCORE_FILE) && ext && ext->underscoreFile)
        fileName += '_';
    if (!texture->load(fileName.c_str(), static_cast<uint32_t>(loadFlags)))
        return RefPtr<Resource>();
    texture->setKey(path);
    return texture;
}

RefPtr<TextureData> createWhiteTexture()
{
    TextureDesc desc{};
    desc.type = TEX_TYPE_2D;
    desc.width = 4;
    desc.height = 4;
    desc.depth = 1;
    desc.mipCount = 1;
    desc.format = PF_A8R8G8B8;
    RefPtr<TextureData> texture = RefPtr<TextureData>::adopt(new TextureData(desc));
    int32_t elemBytes = 0;
    int32_t rowPitch = 0;
    int32_t slicePitch = 0;
    // Each row is filled with 0xFF across its full row pitch, which in A8R8G8B8 makes every pixel
    // opaque white.
    if (auto* pixels = static_cast<uint8_t*>(texture->lock(0, 0, false, elemBytes, rowPitch, slicePitch))) {
        for (uint32_t y = 0; y < desc.height; ++y)
            std::memset(pixels + static_cast<size_t>(y) * rowPitch, 0xFF, static_cast<size_t>(rowPitch));
    }
    texture->unlock();
    texture->setKey(FixedString("whitetexture"));
    return texture;
}

} // namespace Zelk
