// The root of the engine's resource layer: it starts and stops the file
// manager, the resource manager and the material manager, mounts the one
// package the exporter uses and holds the switches the texture code reads.
// One root at a time, reachable process-wide.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Zelk {

class FileManager;
class MaterialManager;
class ResourceManager;

class EngineRoot {
public:
    // Colour orders of decoded pixels.
    static constexpr int32_t COLOUR_ORDER_BGRA = 1;
    static constexpr int32_t COLOUR_ORDER_RGBA = 2;
    // What one image load may decode into, levels and canvases together.
    static constexpr uint64_t DEFAULT_IMAGE_BUDGET = uint64_t(512) << 20;

    // Starts the engine. `hostDir` is the host's directory in the system code
    // page; the material templates are read from "shaders\materials.xml"
    // under it. A missing template file leaves no templates, silently.
    explicit EngineRoot(const char* hostDir);
    // Stops the loader thread and deletes the three managers.
    ~EngineRoot();
    EngineRoot(const EngineRoot&) = delete;
    EngineRoot& operator=(const EngineRoot&) = delete;

    // The running root, or null.
    static EngineRoot* getSingletonPtr();

    FileManager* getFileManager() const { return m_fileManager; }
    ResourceManager* getResourceManager() const { return m_resourceManager; }
    MaterialManager* getMaterialManager() const { return m_materialManager; }
    // The template file's path as it was asked for.
    const std::string& getTemplatePath() const { return m_templatePath; }

    // While off, the resource manager refuses ".gif" and ".gif_" paths.
    bool isAnimatedGifEnabled() const { return m_animatedGif.load() != 0; }
    void setAnimatedGifEnabled(bool enabled) { m_animatedGif.store(enabled ? 1 : 0); }
    int32_t getColourOrder() const { return m_colourOrder.load(); }
    void setColourOrder(int32_t mode) { m_colourOrder.store(mode); }
    // Bytes one image load may decode into: a larger image is refused
    // before anything is allocated for it.
    uint64_t getImageBudget() const { return m_imageBudget.load(); }
    void setImageBudget(uint64_t bytes) { m_imageBudget.store(bytes); }

    // `dir` and `rest` with one '\' between them, added only where `dir`
    // does not already end in '\' or '/'; an empty `dir` gives `rest`.
    static std::string joinPath(const std::string& dir, const char* rest);

private:
    ResourceManager* m_resourceManager = nullptr;
    FileManager* m_fileManager = nullptr;
    MaterialManager* m_materialManager = nullptr;
    std::string m_templatePath;
    // Read by the loader thread's image loads.
    std::atomic<uint8_t> m_animatedGif{1};
    std::atomic<int32_t> m_colourOrder{COLOUR_ORDER_BGRA};
    std::atomic<uint64_t> m_imageBudget{DEFAULT_IMAGE_BUDGET};
};

} // namespace Zelk
