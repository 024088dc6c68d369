// The resource manager's image branch. Textures are not built yet: no image
// loads, and the manager has no white texture.
#include "engine/resources/zelkresourcemanager.h"

namespace Zelk {

Resource* loadImageResource(const FixedString&, int32_t, Resource* existing)
{
    safeRelease(existing);
    return nullptr;
}

Resource* createWhiteTexture()
{
    return nullptr;
}

TextureData* ResourceManager::getWhiteTexture() const
{
    return nullptr;
}

} // namespace Zelk
