// Debug drawing: a batch of coloured lines (and one triangle fan) drawn
// through the dynamic vertex pool, and the ground grid built from it.
#pragma once

#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkrenderable.h"

#include <cstdint>
#include <vector>

namespace Zelk {

class Material;

class RenderLines : public RenderableObject {
    ZELK_DECLARE_CLASS()
public:
    // One vertex as the device reads it: position, colour, and a texture
    // coordinate that is always (0, 0).
    struct LineVertex {
        float x, y, z;
        uint32_t colour;
        uint32_t u, v;
    };
    static_assert(sizeof(LineVertex) == 24);

    // A material on the template "line" ("DEPTH_TEST" = 1 when depth-tested)
    // and the vertex declaration. Asks the device for the declaration's
    // handle when a back end is installed; otherwise (also when the class
    // factory runs during a read) the handle stays 0 and is asked for again
    // at the first draw.
    explicit RenderLines(bool depthTest = false);
    ~RenderLines() override;

    void addLine(const Vector3& from, const Vector3& to, uint32_t colour);
    // Appends one vertex to the triangle fan, which is drawn once and then
    // emptied.
    void addFanVertex(const Vector3& position, uint32_t colour);
    // Empties both lists and the box.
    void clear();

    // Bounds from the box of the line ends (untransformed), or zero.
    void update(uint32_t elapsedMs) override;
    // Bounds so large that the batch is never culled.
    void updateTransform() override;
    // Lines (at least two vertices) as one line list, then the fan (at least
    // three) as one triangle fan; the world is the identity. With no vertex
    // range for the lines nothing is drawn; with none for the fan, or no
    // context, it stays for the next render.
    void render(Renderer& renderer, const RenderView& view) override;

    const std::vector<LineVertex>& getLines() const { return m_lines; }
    const std::vector<LineVertex>& getFan() const { return m_triangles; }
    const BoundingBox& getBox() const { return m_box; }
    Material* getMaterial() const { return m_material; }
    const VertexDeclaration& getDeclaration() const { return m_declaration; }
    uint32_t getDeclarationHandle() const { return m_declarationHandle; }

private:
    enum class DrawResult { Skipped, NoRange, Drawn };
    // One draw of `vertices`: Skipped when the pool gave no context.
    DrawResult drawVertices(Renderer& renderer, const RenderView& view, const std::vector<LineVertex>& vertices,
                            uint32_t primitiveType, uint64_t primitiveCount, int32_t debugLine);

    std::vector<LineVertex> m_lines;
    std::vector<LineVertex> m_triangles;
    BoundingBox m_box;
    Material* m_material = nullptr;
    uint32_t m_declarationHandle = 0;
    VertexDeclaration m_declaration;
};

// A grid of lines on the ground plane (y = 0), rebuilt at every update: the
// first set has firstCount + 1 lines across the first extent (along z), the
// second secondCount + 1 lines across the second extent (along x). Lines 0,
// K/2 and K of a set of count K have the main colour, every multiple of the
// major interval the major colour, the rest the minor colour.
class GroundGrid : public RenderLines {
    ZELK_DECLARE_CLASS()
public:
    static constexpr uint32_t MAIN_COLOUR = 0xFFFFFFFFu;
    static constexpr uint32_t MINOR_COLOUR = 0xFF8C8C8Cu;
    static constexpr uint32_t MAJOR_COLOUR = 0xFF8C8C8Cu;
    static constexpr float DEFAULT_EXTENT = 1000.0f;
    static constexpr int32_t DEFAULT_COUNT = 10;

    GroundGrid() = default;
    ~GroundGrid() override;

    void update(uint32_t elapsedMs) override;
    // The ground quad, two triangles at y = -0.1 (first extent along x,
    // second along z; the lines use them the other way round). Needs room
    // for 2 triangles and indices that fit 16 bits.
    void getGeometry(Vector3* positions, uint16_t* indices, uint32_t baseIndex, uint32_t room,
                     uint32_t& vertexCount, uint32_t& triangleCount) override;

    // A count below 1 leaves its set of lines out.
    void setSize(float firstExtent, float secondExtent, int32_t firstCount, int32_t secondCount)
    {
        m_firstExtent = firstExtent;
        m_secondExtent = secondExtent;
        m_firstCount = firstCount;
        m_secondCount = secondCount;
    }
    // 0 or less: no major lines.
    void setMajorInterval(int32_t interval) { m_majorInterval = interval; }
    void setColours(uint32_t mainColour, uint32_t minorColour, uint32_t majorColour)
    {
        m_mainColour = mainColour;
        m_minorColour = minorColour;
        m_majorColour = majorColour;
    }

    // Colour of line i of a set of `count` lines.
    uint32_t lineColour(int32_t i, int32_t count) const;

private:
    uint32_t m_mainColour = MAIN_COLOUR;
    uint32_t m_minorColour = MINOR_COLOUR;
    uint32_t m_majorColour = MAJOR_COLOUR;
    int32_t m_majorInterval = 0;
    float m_firstExtent = DEFAULT_EXTENT;
    float m_secondExtent = DEFAULT_EXTENT;
    int32_t m_firstCount = DEFAULT_COUNT;
    int32_t m_secondCount = DEFAULT_COUNT;
};

} // namespace Zelk
