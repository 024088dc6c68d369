// Renderable objects: movable objects that fill shader contexts when the
// drawing side asks them to render, and can list themselves in a memory
// report. LoadWrap is how an asynchronous texture load reports back.
#pragma once

#include "engine/resources/zelkdebugobject.h"
#include "engine/runtime/zelkmovableobject.h"

#include <cstdint>
#include <string>

namespace Zelk {

class Renderer;
class TextureData;
struct RenderView;

// What a finished texture load calls back; `handle` is the loader's handle
// for the load it was given when it started.
class LoadWrap {
public:
    using LoadHandle = const void*;

    virtual ~LoadWrap() = default;
    virtual void onLoaded(TextureData* texture, LoadHandle handle) = 0;
};

class RenderableObject : public MovableObject, public DebugObject {
    ZELK_DECLARE_CLASS()
public:
    static constexpr int32_t DEFAULT_RENDER_PRIORITY = 2;
    static constexpr uint32_t DEFAULT_FLAGS = 3;

    RenderableObject() = default;
    ~RenderableObject() override;

    // Fills the shader contexts of this frame from the renderer's pools.
    virtual void render(Renderer& renderer, const RenderView& view) = 0;
    // This object's own bytes, counted through the memory profile.
    virtual uint64_t getMemoryUsage();
    // The top byte of the flags of every context the object takes.
    virtual void setRenderPriority(int32_t priority) { m_renderPriority = priority; }
    int32_t getRenderPriority() const { return m_renderPriority; }
    // Triangles for the drawing side's own use (shadow or collision
    // shapes). `room` is the number of triangles the output takes: positions
    // must hold 3 x room vertices and indices 3 x room entries. Indices start
    // at `baseIndex`. The base writes nothing and answers 0 and 0.
    virtual void getGeometry(Vector3* positions, uint16_t* indices, uint32_t baseIndex, uint32_t room,
                             uint32_t& vertexCount, uint32_t& triangleCount);
    // Sets or clears bit (bit & 31) of the flag word the drawing side reads.
    virtual void setFlag(uint32_t bit) { m_flags |= 1u << (bit & 31u); }
    virtual void clearFlag(uint32_t bit) { m_flags &= ~(1u << (bit & 31u)); }
    uint32_t getFlags() const { return m_flags; }

    // "RenderableObject,<MiB>,<name>".
    uint64_t dumpMemory(FILE* file) override;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }

protected:
    int32_t m_renderPriority = DEFAULT_RENDER_PRIORITY;
    uint32_t m_flags = DEFAULT_FLAGS;
    std::string m_name;
};

} // namespace Zelk
