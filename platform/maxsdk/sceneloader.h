// Loads a scene file (JSON, described in docs/scene-format.md) into an
// in-memory host scene. Never throws: a bad file gives an error text that
// names the place (a JSON pointer, and the node's name where there is one).
#pragma once

#include "platform/maxsdk/memscene.h"

#include <memory>
#include <string>
#include <string_view>

namespace MaxSDK {

struct SceneLoadResult {
    std::unique_ptr<MemScene> scene;
    // UTF-8, empty on success.
    std::string error;
    explicit operator bool() const { return scene != nullptr; }
};

// Files larger than this are refused before they are read.
constexpr size_t MAX_SCENE_FILE_BYTES = 256u << 20;
// Deepest node tree accepted (nested or through "parent" references).
constexpr int MAX_SCENE_TREE_DEPTH = 1000;

SceneLoadResult loadSceneText(std::string_view json);
SceneLoadResult loadSceneFile(const std::string& path);

} // namespace MaxSDK
