// The resource manager's image branch: which paths are images, loading one
// into a texture, and the manager's white texture.
#pragma once

#include "engine/foundation/zelkobject.h"
#include "engine/foundation/zelkstring.h"
#include "engine/resources/zelkresource.h"

#include <cstdint>

namespace Zelk {

class TextureData;

// One extension that the resource manager loads as an image. Extensions are
// compared ignoring letter case.
struct ImageExtension {
    const char* text;    // with its '.'
    bool underscoreFile; // TEXLOAD_UNDERSCORE_FILE opens the path with "_" appended
    bool gif;            // refused while animated GIF textures are off
};

// The image extension of `path` (the text from its last '.' to its end), or
// null when the path is not an image's.
const ImageExtension* findImageExtension(const char* path);
inline bool isImagePath(const char* path)
{
    return findImageExtension(path) != nullptr;
}

// A texture loaded from the image file at `path`, keyed by the path. With
// `existing` (which must be a texture) its levels are emptied and the image
// loads into it. Null when the image cannot be read, when a GIF path comes
// while animated GIF textures are off, or when `existing` is no texture.
RefPtr<Resource> loadImageResource(const FixedString& path, int32_t loadFlags, RefPtr<Resource> existing);

// The manager's 4 x 4 white texture, key "whitetexture".
RefPtr<TextureData> createWhiteTexture();

} // namespace Zelk
