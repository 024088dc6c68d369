/*
 * Draws debug lines and triangle fans as dynamic vertex data through the line material, and builds
 * a ground grid on top of that. Line pairs persist and extend a local box until clear, and update
 * turns that box into the bounds. Render copies each vertex list into a frame range from the
 * renderer and binds a context that carries the view-projection matrix. Fan vertices are dropped
 * once drawn, so they must be added again every frame, while lines stay. GroundGrid rebuilds its
 * lines from its extents and counts on every update and offers a two-triangle quad as its
 * geometry.
 */
#include "engine/runtime/zelklines.h"

#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/runtime/zelkshadercontext.h"

#include <cstring>
#include <limits>

namespace Zelk {

namespace {

// Where this unit's contexts say they were filled (their debug source). The
// unit and lines are part of what the engine reports and are fixed values,
// not source lines: keep them as they are.
constexpr const char* SOURCE_UNIT = "zelklines";
constexpr int32_t LINE_LINE_LIST = 72;
constexpr int32_t LINE_TRIANGLE_FAN = 90;

BaseObject* makeRenderLines()
{
    // Objects made by the class factory get no depth test.
    return new RenderLines(false);
}

} // namespace

ZELK_IMPLEMENT_CLASS(RenderLines, &RenderableObject::s_classInfo, 100, makeRenderLines);
ZELK_IMPLEMENT_CLASS(GroundGrid, &RenderLines::s_classInfo, 100, defaultFactory<GroundGrid>);

// ---- RenderLines ----

RenderLines::RenderLines(bool depthTest) : m_material(new Material(FixedString("line")))
{
    if (depthTest)
        m_material->setParamInt(FixedString("DEPTH_TEST"), 1);
    // These three elements must match LineVertex field for field, because drawVertices copies the
    // vectors byte for byte into ranges built from this declaration.
    addVertexElement(m_declaration, VET_FLOAT3, VES_POSITION, 0);
    addVertexElement(m_declaration, VET_UBYTE4, VES_COLOUR, 0);
    addVertexElement(m_declaration, VET_FLOAT2, VES_TEXTURE_COORDINATES, 0);
    // Null-safe: without a device this asks nothing and answers 0.
    m_declarationHandle = createVertexDeclaration(m_declaration);
    m_flags = DEFAULT_FLAGS;
}

RenderLines::~RenderLines()
{
    safeRelease(m_material);
}

void RenderLines::addLine(const Vector3& from, const Vector3& to, uint32_t colour)
{
    // Each line is a pair of vertices with texture coordinates left at 0.
    m_lines.push_back({from.x, from.y, from.z, colour, 0, 0});
    m_lines.push_back({to.x, to.y, to.z, colour, 0, 0});
    m_box.merge(from);
    m_box.merge(to);
}

void RenderLines::addFanVertex(const Vector3& position, uint32_t colour)
{
    // Fan vertices do not extend the box, so they never widen the bounds.
    m_triangles.push_back({position.x, position.y, position.z, colour, 0, 0});
}

void RenderLines::clear()
{
    m_lines.clear();
    m_triangles.clear();
    m_box = BoundingBox();
}

void RenderLines::update(uint32_t)
{
    // With no lines, the bounds fall back to a default volume.
    m_bounds = m_box.isValid() ? BoundingVolume::fromMinMax(m_box.min, m_box.max) : BoundingVolume();
}

void RenderLines::updateTransform()
{
    MovableObject::updateTransform();
    // Replaces the bounds with a very large box around the local origin; which bounds hold depends
    // on whether update or this ran last.
    const float half = 2147483648.0f;
    const Vector3 halfSize(half, half, half);
    m_bounds = BoundingVolume(Vector3(), halfSize, halfSize.length());
}

void RenderLines::render(Renderer& renderer, const RenderView& view)
{
    // Retried each frame in case the declaration could not be made at construction.
    if (m_declarationHandle == 0)
        m_declarationHandle = createVertexDeclaration(m_declaration);
    const size_t lineVertices = m_lines.size();
    // An odd vertex count drops the last vertex: 5 vertices draw 2 lines. With no range available,
    // all drawing stops for this frame, the fan included, and the fan is kept.
    if (lineVertices >= 2 &&
        drawVertices(renderer, view, m_lines, PT_LINE_LIST, lineVertices / 2, LINE_LINE_LIST) == DrawResult::NoRange)
        return;
    const size_t fanVertices = m_triangles.size();
    // n fan vertices give n - 2 triangles; the list is cleared only when actually drawn, so a
    // skipped context leaves it for the next frame.
    if (fanVertices >= 3 && drawVertices(renderer, view, m_triangles, PT_TRIANGLE_FAN, fanVertices - 2,
                                         LINE_TRIANGLE_FAN) == DrawResult::Drawn)
        m_triangles.clear();
}

RenderLines::DrawResult RenderLines::drawVertices(Renderer& renderer, const RenderView& view,
                                                  const std::vector<LineVertex>& vertices, uint32_t primitiveType,
                                                  uint64_t primitiveCount, int32_t debugLine)
{
    DynamicVertexBuffer* range = renderer.allocateVertices(m_declaration, vertices.size(), false);
    if (!range)
        return DrawResult::NoRange;
    if (uint8_t* p = range->getDataPtr())
        std::memcpy(p, vertices.data(), vertices.size() * sizeof(LineVertex));
    ShaderContext* c = renderer.getBoundContext(m_renderPriority, view, m_material, m_declarationHandle, range,
                                                nullptr, primitiveType, primitiveCount, true);
    // The vertices are already copied and only the binding is missing, which the caller treats
    // differently from a missing range.
    if (!c)
        return DrawResult::Skipped;
    c->setDebugSource(SOURCE_UNIT, debugLine, this);
    c->addValueParam(SAC_WORLD_VIEW_PROJ, &view.viewProjection, SPT_FLOAT4X4, 1);
    c->bindAutoConstants(renderer, nullptr, view, nullptr);
    return DrawResult::Drawn;
}

// ---- GroundGrid ----

GroundGrid::~GroundGrid() = default;

uint32_t GroundGrid::lineColour(int32_t i, int32_t count) const
{
    if (i == 0 || i == count || i == count / 2)
        return m_mainColour;
    if (m_majorInterval > 0 && i % m_majorInterval == 0)
        return m_majorColour;
    return m_minorColour;
}

void GroundGrid::update(uint32_t elapsedMs)
{
    // Rebuilt from scratch on every update, so changes to extents, counts or colours show on the
    // next frame.
    clear();
    const float a = m_firstExtent;
    const float b = m_secondExtent;
    if (m_firstCount >= 1) {
        for (int32_t i = 0; i <= m_firstCount; ++i) {
            // count + 1 lines are spread evenly over the extent and centred on 0: a firstCount of
            // 4 with extent 100 places them at z -50, -25, 0, 25 and 50.
            const float z = static_cast<float>(i) * a / static_cast<float>(m_firstCount) - a / 2;
            addLine(Vector3(-b / 2, 0.0f, z), Vector3(b / 2, 0.0f, z), lineColour(i, m_firstCount));
        }
    }
    if (m_secondCount >= 1) {
        for (int32_t i = 0; i <= m_secondCount; ++i) {
            const float x = static_cast<float>(i) * b / static_cast<float>(m_secondCount) - b / 2;
            addLine(Vector3(x, 0.0f, -a / 2), Vector3(x, 0.0f, a / 2), lineColour(i, m_secondCount));
        }
    }
    // Refreshes the bounds from the box that the new lines just built.
    RenderLines::update(elapsedMs);
}

void GroundGrid::getGeometry(Vector3* positions, uint16_t* indices, uint32_t baseIndex, uint32_t room,
                             uint32_t& vertexCount, uint32_t& triangleCount)
{
    vertexCount = 0;
    triangleCount = 0;
    // The base index limit keeps b + 3 inside 16 bits; any refusal leaves both counts at 0.
    if (room < 2 || !positions || !indices || baseIndex > std::numeric_limits<uint16_t>::max() - 3u)
        return;
    const float e1 = m_firstExtent / 2;
    const float e2 = m_secondExtent / 2;
    // The quad lies at y -0.1, just below the grid lines at y 0.
    positions[0] = Vector3(-e1, -0.1f, e2);
    positions[1] = Vector3(-e1, -0.1f, -e2);
    positions[2] = Vector3(e1, -0.1f, e2);
    positions[3] = Vector3(e1, -0.1f, -e2);
    const uint16_t b = static_cast<uint16_t>(baseIndex);
    // The two triangles share the edge from b + 1 to b + 2.
    const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 3)};
    std::memcpy(indices, quad, sizeof quad);
    vertexCount = 4;
    triangleCount = 2;
}

} // namespace Zelk
