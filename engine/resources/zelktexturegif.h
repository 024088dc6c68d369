// The animated GIF texture: one image level, rewritten with the frame the
// engine clock selects. The decoded file is shared: one GIF device per
// texture name in a process-wide cache, freed when no texture plays it any
// more. An animation too costly to replay (larger than 512 x 512, or more
// frames than the budget allows for its size) is dropped at load, and the
// texture keeps its first frame as a still image. A GIF whose device,
// canvases and level would pass the image budget (zelkimageload.h) is not
// loaded at all.
#pragma once

#include "engine/resources/zelktexture.h"

#include <cstddef>
#include <cstdint>

namespace Zelk {

namespace CGif {
class CGifAnimate;
class CGifDevice;
} // namespace CGif

// No class record of its own: it answers TextureData's.
class TextureDataGif : public TextureData {
public:
    // Frame-selection modes.
    static constexpr int32_t UPDATE_ENGINE_CLOCK = 0; // frames follow the engine clock
    static constexpr int32_t UPDATE_SINCE_LOAD = 1;   // frames follow the time since load

    // The budget of an animation: frames are kept only while
    // width x height x (frames + 12) <= 512 x 512 x 28.
    static constexpr int32_t MAX_WIDTH = 512;
    static constexpr int32_t MAX_HEIGHT = 512;
    static constexpr int32_t FRAME_ALLOWANCE = 16;

    TextureDataGif() = default;
    ~TextureDataGif() override;

    // Opens the animation (the device shared by `path`), shows frame 0 and
    // keeps the animation when it has more than one frame and fits the
    // budget. False when the GIF cannot be read or its first frame shown.
    bool loadGif(const char* path, DataStream& stream, uint32_t flags) override;
    // Shows the frame the engine clock selects (engine-clock mode, more
    // than one frame); an unchanged frame costs nothing.
    void update() override;
    // Null, and the animation dropped, while animated GIFs are switched off.
    HardwarePixelBuffer* getHardware() override;

    const CGif::CGifAnimate* getAnimation() const { return m_animation; }
    int32_t getUpdateMode() const { return m_updateMode; }
    void setUpdateMode(int32_t mode) { m_updateMode = mode; }

    // Whether an animation of this size and length stays animated.
    static bool fitsBudget(int32_t width, int32_t height, int32_t frameCount);
    // Devices in the cache, for tests and memory reports.
    static size_t cachedDeviceCount();

private:
    bool openAnimation(const char* name, DataStream& stream);
    bool showFrame(uint32_t ms);
    void releaseAnimation();
    // Ms into the animation now, by the update mode.
    uint32_t elapsed();

    static CGif::CGifDevice* getDevice(const char* name, DataStream& stream);
    static void releaseDevice(CGif::CGifDevice* device);

    CGif::CGifAnimate* m_animation = nullptr; // owned
    int32_t m_loadFlags = 0;
    int32_t m_updateMode = UPDATE_ENGINE_CLOCK;
    uint32_t m_startTime = 0;
    uint32_t m_lastTime = 0;
};

} // namespace Zelk
