/*
 * Tests line rendering and the ground grid: geometry, colours, bounds, the depth-test macro,
 * factory creation, and the renderable object's flags and memory report. Frame owns a byte buffer
 * wrapped by a dynamic vertex pool, plus a context pool and a renderer over both. render writes
 * vertices into that pool and takes one shader context per draw, and the tests read both back. A
 * FakeBackend records vertex declaration requests so tests can count them.
 */
#include "engine/runtime/zelklines.h"

#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkshadercontext.h"
#include "tests/runtime/runtimetestutil.h"
#include "tests/support/fakebackend.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkRuntimeTest::floatsOf;
using ZelkRuntimeTest::TechniqueManager;
using ZelkRuntimeTest::valueNumbersOf;

namespace {

// The dynamic vertex pool's storage and the pools a renderer draws from.
struct Frame {
    // Members build in declaration order: storage comes first so the pool can wrap its bytes, then
    // the pools the renderer points at. The default is 4096 bytes; some cases pass less so the
    // pool runs out.
    explicit Frame(size_t vertexBytes = 4096) : storage(vertexBytes), vertices(storage.data(), storage.size()) {}

    std::vector<uint8_t> storage;
    DynamicVertexPool vertices;
    ShaderContextPool contexts;
    Renderer renderer{&contexts, &vertices};
    RenderView view;
};

// Copies exactly the bytes the context drew, vertex count times vertex size, from its dynamic
// range. The cast takes the buffer to be a DynamicVertexBuffer.
std::vector<uint8_t> rangeBytes(const ShaderContext& c)
{
    auto* range = static_cast<DynamicVertexBuffer*>(c.getVertexBuffer());
    const uint8_t* p = range->getDataPtr();
    return std::vector<uint8_t>(p, p + range->getVertexCount() * range->getVertexSize());
}

struct GridLine {
    Vector3 from, to;
    uint32_t colour;
};

// Vertices pair up into segments, each taking its first vertex's colour; an odd trailing vertex is
// dropped.
std::vector<GridLine> linesOf(const RenderLines& lines)
{
    std::vector<GridLine> out;
    const auto& v = lines.getLines();
    for (size_t i = 0; i + 1 < v.size(); i += 2)
        out.push_back({{v[i].x, v[i].y, v[i].z}, {v[i + 1].x, v[i + 1].y, v[i + 1].z}, v[i].colour});
    return out;
}

constexpr uint32_t MAIN = GroundGrid::MAIN_COLOUR;
constexpr uint32_t MINOR = 0xFF8C8C8Cu;

} // namespace

TEST(GroundGrid, LinesAndTheirColours)
{
    struct Case {
        int32_t first, second, interval;
        std::vector<uint32_t> firstColours, secondColours;
    };
    // The first count divides the 40 extent along z and the second divides the 20 extent along x;
    // n divisions give n + 1 lines. The expected colours put main at both ends and at the middle
    // index (4 / 2 = 2, 3 / 2 = 1) and minor elsewhere. With 10 divisions and interval 5, index 5
    // is main too.
    const Case cases[] = {
        {4, 4, 0, {MAIN, MINOR, MAIN, MINOR, MAIN}, {MAIN, MINOR, MAIN, MINOR, MAIN}},
        {10, 4, 5,
         {MAIN, MINOR, MINOR, MINOR, MINOR, MAIN, MINOR, MINOR, MINOR, MINOR, MAIN},
         {MAIN, MINOR, MAIN, MINOR, MAIN}},
        // A count below 1 leaves its set out; nothing divides by it.
        {0, 3, 0, {}, {MAIN, MAIN, MINOR, MAIN}},
        {-2, 0, 0, {}, {}},
        {1, 1, 1, {MAIN, MAIN}, {MAIN, MAIN}},
    };
    for (const Case& c : cases) {
        GroundGrid grid;
        grid.setSize(40.0f, 20.0f, c.first, c.second);
        grid.setMajorInterval(c.interval);
        grid.update(0);
        const auto lines = linesOf(grid);
        ASSERT_EQ(lines.size(), c.firstColours.size() + c.secondColours.size()) << c.first << "x" << c.second;
        for (size_t i = 0; i < c.firstColours.size(); ++i) {
            EXPECT_EQ(lines[i].colour, c.firstColours[i]) << c.first << " first " << i;
            // Across the second extent (x), stepping along the first (z).
            const float z = float(i) * 40.0f / float(c.first) - 20.0f;
            EXPECT_EQ(lines[i].from, Vector3(-10, 0, z));
            EXPECT_EQ(lines[i].to, Vector3(10, 0, z));
        }
        for (size_t i = 0; i < c.secondColours.size(); ++i) {
            const GridLine& l = lines[c.firstColours.size() + i];
            EXPECT_EQ(l.colour, c.secondColours[i]) << c.second << " second " << i;
            // For second = 4: x = -10, -5, 0, 5, 10, each line running from z = -20 to 20.
            const float x = float(i) * 20.0f / float(c.second) - 10.0f;
            EXPECT_EQ(l.from, Vector3(x, 0, -20));
            EXPECT_EQ(l.to, Vector3(x, 0, 20));
        }
    }
}

TEST(GroundGrid, MajorColourOnMultiplesOfTheInterval)
{
    GroundGrid grid;
    // Expected for 12 divisions and interval 3: colour 1 at both ends and at the middle (0, 6,
    // 12), colour 3 at the other multiples of 3 (3, 9), colour 2 elsewhere (4).
    grid.setColours(1, 2, 3);
    grid.setMajorInterval(3);
    EXPECT_EQ(grid.lineColour(0, 12), 1u);
    EXPECT_EQ(grid.lineColour(6, 12), 1u);
    EXPECT_EQ(grid.lineColour(3, 12), 3u);
    EXPECT_EQ(grid.lineColour(9, 12), 3u);
    EXPECT_EQ(grid.lineColour(4, 12), 2u);
    EXPECT_EQ(grid.lineColour(12, 12), 1u);
}

TEST(GroundGrid, GroundQuadNeedsRoomForTwoTriangles)
{
    GroundGrid grid;
    grid.setSize(40.0f, 20.0f, 4, 4);
    Vector3 positions[6];
    uint16_t indices[6] = {};
    // Nonzero starting values show that a refusal writes 0 to both counts.
    uint32_t vertices = 9, triangles = 9;
    // The fourth argument is room in triangles; the quad needs 2, so 1 yields nothing.
    grid.getGeometry(positions, indices, 10, 1, vertices, triangles);
    EXPECT_EQ(vertices, 0u);
    EXPECT_EQ(triangles, 0u);
    // The highest index would be 65533 + 3.
    grid.getGeometry(positions, indices, 65533, 2, vertices, triangles);  // 65536 does not fit 16 bits
    EXPECT_EQ(vertices, 0u);
    // Null positions also yield nothing.
    grid.getGeometry(nullptr, indices, 0, 2, vertices, triangles);
    EXPECT_EQ(vertices, 0u);

    // Success: 4 corners at half the extents (plus or minus 20, plus or minus 10), 0.1 below the
    // lines' plane, and 2 triangles indexed from the base 10.
    grid.getGeometry(positions, indices, 10, 2, vertices, triangles);
    EXPECT_EQ(vertices, 4u);
    EXPECT_EQ(triangles, 2u);
    // The first extent on x, the second on z: the other way round from the lines.
    EXPECT_EQ(positions[0], Vector3(-20, -0.1f, 10));
    EXPECT_EQ(positions[1], Vector3(-20, -0.1f, -10));
    EXPECT_EQ(positions[2], Vector3(20, -0.1f, 10));
    EXPECT_EQ(positions[3], Vector3(20, -0.1f, -10));
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{10, 11, 12, 11, 12, 13}));

    RenderLines plain;
    // A plain RenderLines has no ground quad.
    plain.getGeometry(positions, indices, 0, 100, vertices, triangles);
    EXPECT_EQ(vertices, 0u);
    EXPECT_EQ(triangles, 0u);
}

TEST(RenderLines, BoundsFromTheBoxThenNeverCulled)
{
    RenderLines lines;
    lines.update(0);
    // With no lines the bounds have zero radius.
    EXPECT_EQ(lines.getBounds().radius, 0.0f);
    lines.addLine(Vector3(-1, 0, 2), Vector3(3, 4, 2), 0xFFFFFFFFu);
    lines.update(0);
    // The box from (-1, 0, 2) to (3, 4, 2) has centre (1, 2, 2), half size (2, 2, 0) and radius
    // sqrt(4 + 4 + 0) = sqrt(8).
    EXPECT_EQ(lines.getBounds().centre, Vector3(1, 2, 2));
    EXPECT_EQ(lines.getBounds().halfSize, Vector3(2, 2, 0));
    EXPECT_FLOAT_EQ(lines.getBounds().radius, std::sqrt(8.0f));
    // updateTransform replaces the bounds with a box of half size 2^31 at the origin, so no view
    // culls the lines.
    lines.updateTransform();
    EXPECT_EQ(lines.getBounds().centre, Vector3(0, 0, 0));
    EXPECT_EQ(lines.getBounds().halfSize, Vector3(2147483648.0f, 2147483648.0f, 2147483648.0f));
    // clear empties both the lines and the box.
    lines.clear();
    EXPECT_FALSE(lines.getBox().isValid());
    EXPECT_TRUE(lines.getLines().empty());
}

TEST(RenderLines, LinesDrawAsOneLineListWithTheirExactVertices)
{
    TechniqueManager templates;
    ZelkTest::FakeBackend backend;
    RenderLines lines;
    // With a backend present, construction creates exactly one declaration.
    ASSERT_EQ(backend.calls(ZelkTest::BackendOp::VertexDeclaration), 1u);
    ASSERT_NE(lines.getDeclarationHandle(), 0u);
    // Position float3 at 0, colour at 12, texture coordinate float2 at 16.
    EXPECT_EQ(backend.declarations()[0],
              (std::vector<VertexElement>{makeVertexElement(VET_FLOAT3, VES_POSITION, 0, 0),
                                          makeVertexElement(VET_UBYTE4, VES_COLOUR, 0, 12),
                                          makeVertexElement(VET_FLOAT2, VES_TEXTURE_COORDINATES, 0, 16)}));
    lines.setRenderPriority(9);
    lines.addLine(Vector3(1, 2, 3), Vector3(-2, 0.5f, 0), 0xFF00FF00u);
    lines.addLine(Vector3(0, 0, 0), Vector3(0, 0, 1), 0x80112233u);

    Frame frame;
    frame.view.passKey = 0x42;
    // Placed where element 12 of the world-view-projection will show it, since the world is
    // identity.
    frame.view.viewProjection[3][0] = 7.0f;
    lines.render(frame.renderer, frame.view);
    ASSERT_EQ(frame.contexts.usedContexts().size(), 1u);
    const ShaderContext& c = *frame.contexts.usedContexts()[0];
    EXPECT_EQ(c.primitiveType, uint32_t(PT_LINE_LIST));
    // Two lines, four vertices, drawn as one line list without indices.
    EXPECT_EQ(c.primitiveCount, 2u);
    EXPECT_EQ(c.declaration, lines.getDeclarationHandle());
    EXPECT_EQ(c.flags, (9u << 24) | 1u);  // priority byte, alpha draw mode
    EXPECT_EQ(c.envKey.passKey, 0x42u);
    EXPECT_EQ(c.getIndexData(), nullptr);
    EXPECT_STREQ(c.getSourceFile(), "zelklines");
    EXPECT_EQ(c.getSourceLine(), 72);
    EXPECT_EQ(c.getOwner(), &lines);
    // Each vertex takes 24 bytes: 12 of position, 4 of colour and 8 of texture coordinates, which
    // are written as zero.
    EXPECT_EQ(ZelkTest::toHex(rangeBytes(c)),
              ZelkTest::toHex(ZelkTest::hexBytes(
                  // x 1.0      y 2.0       z 3.0       colour      u           v
                  "0000803f 00000040 00004040 00ff00ff 00000000 00000000"
                  // x -2.0     y 0.5       z 0.0
                  "000000c0 0000003f 00000000 00ff00ff 00000000 00000000"
                  // (0, 0, 0)                          colour 0x80112233
                  "00000000 00000000 00000000 33221180 00000000 00000000"
                  // (0, 0, 1)
                  "00000000 00000000 0000803f 33221180 00000000 00000000")));
    // g_WorldViewProj twice with the same value: once given, once as a
    // built-in constant of the identity world.
    const auto numbers = valueNumbersOf(frame.contexts, c);
    ASSERT_GE(numbers.size(), 2u);
    EXPECT_EQ(numbers[0], SAC_WORLD_VIEW_PROJ);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), SAC_WORLD_VIEW_PROJ), 2);
    const auto values = ZelkRuntimeTest::valuesOf(frame.contexts, c);
    const auto second = std::find_if(values.begin() + 1, values.end(),
                                     [](const auto& v) { return v.number == SAC_WORLD_VIEW_PROJ; });
    // 64 bytes are the 16 floats of a 4 x 4 matrix.
    EXPECT_EQ(std::memcmp(frame.contexts.valueData(values[0]), frame.contexts.valueData(*second), 64), 0);
    // Float 12 is view-projection [3][0], passed through unchanged by the identity world.
    EXPECT_EQ(floatsOf(frame.contexts, c, SAC_WORLD_VIEW_PROJ)[12], 7.0f);
    // The lines stay for the next frame.
    EXPECT_EQ(lines.getLines().size(), 4u);
}

TEST(RenderLines, FanDrawsOnceAndWhatCannotDrawStays)
{
    TechniqueManager templates;
    struct Case {
        const char* what;
        int lineCount, fanVertices;
        size_t storage;
        bool withContexts;
        std::vector<uint32_t> types;
        size_t fanLeft;
    };
    // A fan needs 3 vertices for a triangle, so 2 stay undrawn; a fan of n draws n - 2 triangles
    // and is then emptied. At 24 bytes a vertex, 48 bytes hold only the two line vertices, so the
    // fan stays; two lines (96 bytes) fit nowhere, so nothing draws. Without a context pool
    // nothing draws and the fan stays.
    const Case cases[] = {
        {"two fan vertices", 0, 2, 4096, true, {}, 2},
        {"lines and a fan", 1, 5, 4096, true, {PT_LINE_LIST, PT_TRIANGLE_FAN}, 0},
        {"fan alone", 0, 4, 4096, true, {PT_TRIANGLE_FAN}, 0},
        // Room for the two line vertices (48 bytes) only.
        {"pool exhausted by the fan", 1, 3, 48, true, {PT_LINE_LIST}, 3},
        {"pool exhausted by the lines", 2, 3, 48, true, {}, 3},
        {"no contexts", 1, 3, 4096, false, {}, 3},
    };
    for (const Case& k : cases) {
        // false turns the depth test off, which plays no part in these cases.
        RenderLines lines(false);
        for (int i = 0; i < k.lineCount; ++i)
            lines.addLine(Vector3(0, 0, 0), Vector3(1, 1, 1), 0xFFFFFFFFu);
        for (int i = 0; i < k.fanVertices; ++i)
            lines.addFanVertex(Vector3(float(i), 0, 0), 0xFF0000FFu);
        Frame frame(k.storage);
        // A renderer of its own so the context pool can be withheld; frame.contexts is still read
        // back and stays empty then.
        Renderer renderer(k.withContexts ? &frame.contexts : nullptr, &frame.vertices);
        lines.render(renderer, frame.view);
        std::vector<uint32_t> types;
        for (const ShaderContext* c : frame.contexts.usedContexts())
            types.push_back(c->primitiveType);
        EXPECT_EQ(types, k.types) << k.what;
        EXPECT_EQ(lines.getFan().size(), k.fanLeft) << k.what;
        for (const ShaderContext* c : frame.contexts.usedContexts()) {
            if (c->primitiveType == PT_TRIANGLE_FAN) {
                EXPECT_EQ(c->primitiveCount, uint64_t(k.fanVertices - 2)) << k.what;
                EXPECT_EQ(c->getSourceLine(), 90) << k.what;
            }
        }
    }
}

TEST(RenderLines, DepthTestIsAMacroOfTheLineMaterial)
{
    TechniqueManager templates;
    // The macro id of DEPTH_TEST, taken from the registry the templates use.
    const int32_t depthTest = templates.getRegistry()->getMacroId(FixedString("DEPTH_TEST"));
    for (bool tested : {false, true}) {
        RenderLines lines(tested);
        lines.addLine(Vector3(0, 0, 0), Vector3(1, 0, 0), 0xFFFFFFFFu);
        Frame frame;
        lines.render(frame.renderer, frame.view);
        ASSERT_EQ(frame.contexts.usedContexts().size(), 1u);
        const ShaderContext& c = *frame.contexts.usedContexts()[0];
        EXPECT_EQ(c.getMaterialTemplate(), templates.named("line"));
        // The first macro slot carries DEPTH_TEST with 0 or 1, and the next slot's id is 0.
        EXPECT_EQ(c.envKey.macroIds[0], depthTest);
        EXPECT_EQ(c.envKey.macroValues[0], tested ? 1 : 0) << tested;
        EXPECT_EQ(c.envKey.macroIds[1], 0);
    }
}

TEST(RenderLines, FactoriesNeedNoBackEnd)
{
    for (const char* name : {"RenderLines", "GroundGrid"}) {
        const ClassInfo* info = ClassInfo::findClass(name);
        ASSERT_NE(info, nullptr) << name;
        // Created before any backend exists: no declaration handle, and a material with no
        // template.
        BaseObject* o = info->create();
        ASSERT_NE(o, nullptr) << name;
        auto* lines = dynamic_cast<RenderLines*>(o);
        ASSERT_NE(lines, nullptr) << name;
        EXPECT_EQ(lines->getDeclarationHandle(), 0u);
        EXPECT_EQ(lines->getMaterial()->getTemplate(), nullptr);
        lines->update(0);

        // The handle is asked for again once a device is there.
        ZelkTest::FakeBackend backend;
        Frame frame;
        lines->render(frame.renderer, frame.view);
        EXPECT_NE(lines->getDeclarationHandle(), 0u) << name;
        EXPECT_EQ(backend.calls(ZelkTest::BackendOp::VertexDeclaration), 1u) << name;
        o->release();
    }
    EXPECT_STREQ(ClassInfo::findClass("GroundGrid")->parent->name, "RenderLines");
    EXPECT_STREQ(ClassInfo::findClass("RenderLines")->parent->name, "RenderableObject");
    // RenderableObject has no factory and cannot be created by name.
    EXPECT_EQ(ClassInfo::findClass("RenderableObject")->factory, nullptr);
}

TEST(RenderableObject, FlagsPriorityAndMemoryReport)
{
    RenderLines lines;
    // Default flags 3 (bits 0 and 1) and render priority 2.
    EXPECT_EQ(lines.getFlags(), 3u);
    EXPECT_EQ(lines.getRenderPriority(), 2);
    lines.setFlag(3);
    lines.setFlag(35);  // bit 35 & 31 = 3 again
    // Bits 0, 1, 3 and 31 give 0x8000000B.
    lines.setFlag(31);
    EXPECT_EQ(lines.getFlags(), 0x8000000Bu);
    lines.clearFlag(0);
    // Bit numbers wrap at 32 here too: 63 & 31 = 31 clears the top bit, leaving 0x0000000A.
    lines.clearFlag(63);
    EXPECT_EQ(lines.getFlags(), 0x0000000Au);

    lines.setName("grid");
    const size_t depth = MemProfile::depth();
    // 400 bytes, and the report must leave MemProfile's depth as it was.
    EXPECT_EQ(lines.getMemoryUsage(), 400u);
    EXPECT_EQ(MemProfile::depth(), depth);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(lines.dumpMemory(f), 400u);
    std::rewind(f);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    // Class name, size in megabytes (400 / 1048576, about 0.000381) and object name.
    EXPECT_STREQ(line, "RenderableObject,0.000381,grid\n");
    // A null file still returns the size.
    EXPECT_EQ(lines.dumpMemory(nullptr), 400u);
}
