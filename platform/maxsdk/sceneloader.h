// Loads a scene file (JSON, described in docs/scene-format.md) into an
// in-memory host scene. Never throws: a bad file gives an error text that
// names the place (a JSON pointer, and the node's name where there is one).
//
// Hostile files: any bytes may be given. A file over the size limit is
// refused before it is read; nesting of any depth is scanned without
// recursion; node trees deeper than MAX_SCENE_TREE_DEPTH and material or map
// nesting deeper than 32 levels are refused. Every index is checked against
// the array it indexes before the scene is built.
#pragma once

#include "platform/maxsdk/memscene.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace MaxSDK {

// The names of the export types in an "export" block, by type number.
inline constexpr const char* SCENE_EXPORT_TYPE_NAMES[] = {"animated", "static", "splice", "animation"};

// The "export" block of a scene file: what the command-line host puts into
// the exporter's settings before it exports, and what its command line sets
// over it. Fields the file leaves out stay empty. Texts are UTF-8, paths as
// written in the file.
struct SceneExportBlock {
    std::optional<int> type;                  // 0 animated, 1 static, 2 for splicing, 3 one animation
    std::optional<std::string> output;        // the file name handed to the exporter
    std::optional<std::array<int, 2>> frames; // first and last frame: the scene's animation range
    std::optional<bool> normals;
    std::optional<bool> vertexColours;
    std::optional<bool> tangents;
    std::optional<int> uvSets;                // 0 to 8
    std::optional<float> positionThreshold;
    std::optional<float> rotationThreshold;   // degrees
    std::optional<float> scaleThreshold;
    std::optional<std::string> sourceRoot;
    std::optional<std::string> targetRoot;

    // Takes every field that `over` holds; the others stay as they are.
    void merge(const SceneExportBlock& over);
};

struct SceneLoadResult {
    std::unique_ptr<MemScene> scene;
    // UTF-8, empty on success.
    std::string error;
    // The file's "export" block, when it has one.
    std::optional<SceneExportBlock> exportBlock;
    explicit operator bool() const { return scene != nullptr; }
};

// Largest scene file read unless the caller sets another limit.
constexpr size_t DEFAULT_MAX_SCENE_FILE_BYTES = size_t{1} << 30;
// Largest scene text the loader can index, whatever the limit.
constexpr size_t MAX_SCENE_TEXT_BYTES = 0x7FFFFFFFu;
// Deepest node tree accepted (nested or through "parent" references).
constexpr int MAX_SCENE_TREE_DEPTH = 1000;

struct SceneLoadOptions {
    // Files larger than this are refused before they are read (at most
    // MAX_SCENE_TEXT_BYTES is ever read).
    size_t maxFileBytes = DEFAULT_MAX_SCENE_FILE_BYTES;
};

SceneLoadResult loadSceneText(std::string_view json);
SceneLoadResult loadSceneFile(const std::string& path, const SceneLoadOptions& options = {});

} // namespace MaxSDK
