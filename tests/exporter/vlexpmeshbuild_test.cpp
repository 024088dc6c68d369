/*
 * Tests how the skin-patch splitter's vertex and index lists become engine vertex and index data.
 * buildVertexData picks a declaration from the export options, the number of mapping sets found,
 * and whether the mesh is skinned. It writes each vertex at its elements' offsets and takes the
 * bounds from the positions. buildIndexData copies the indices and can swap each triangle's last
 * two corners. The splitter only holds the input lists.
 */
#include "exporter/vlexpmeshbuild.h"

#include "engine/resources/zelkvertexdata.h"
#include "exporter/vlexpskinpatch.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace VLEXP;

namespace {

// Settings are zeroed except the four fields that shape the vertex layout.
EXPORT_SETTING_T options(bool normals, bool tangents, bool colour, int32_t uvSets)
{
    EXPORT_SETTING_T s{};
    s.normals = normals;
    s.tangents = tangents;
    s.vertexColour = colour;
    s.uvSetCount = uvSets;
    return s;
}

// Each element gets distinct values, so the byte layout test can tell them apart. Only uv sets 0
// and 1, the first two weights and the first bone index are set; the rest stay zero.
VLEXP::VertexData sample()
{
    VLEXP::VertexData v{};
    const float position[3] = {1, 2, 3}, normal[3] = {0, 1, 0}, tangent[3] = {1, 0, 0}, binormal[3] = {0, 0, 1};
    std::copy(position, position + 3, v.position);
    std::copy(normal, normal + 3, v.normal);
    std::copy(tangent, tangent + 3, v.tangent);
    std::copy(binormal, binormal + 3, v.binormal);
    v.uv[0][0] = 0.25f, v.uv[0][1] = 0.5f;
    v.uv[1][0] = 0.75f, v.uv[1][1] = 1.0f;
    v.colour[0] = 1.0f, v.colour[1] = 0.5f, v.colour[2] = 0.0f, v.colour[3] = 1.0f;
    v.weights[0] = 200, v.weights[1] = 55;
    v.boneIndices[0] = 3;
    return v;
}

// Uses the vertex size as the stride into the packed bytes, so it needs vertex < getVertexCount().
std::vector<uint8_t> bytesOf(const Zelk::VertexData& data, size_t vertex)
{
    const uint8_t* p = data.getVertexBytes().data() + vertex * data.getVertexSize();
    return std::vector<uint8_t>(p, p + data.getVertexSize());
}

} // namespace

TEST(VertexBuilding, DeclarationsFollowTheOptions)
{
    using namespace Zelk;
    struct Case {
        const char* name;
        EXPORT_SETTING_T options;
        int32_t setsFound;
        bool skinned;
        std::vector<VertexElement> declaration;
        uint32_t size;
    };
    // Sizes: position and normal are 12 each, so 24. Two sets at 8 each give 40. Everything gives
    // 4×12 + 4 colour + 16 + 4 + 4 = 76, eight sets give 12 + 64 = 76, and no sets give 12. One
    // set found and two asked still gives two sets; none found gives none.
    const Case cases[] = {
        {"normals and two sets from one channel", options(true, false, false, 2), 1, false,
         {0x00102000, 0x004020C0, makeVertexElement(VET_FLOAT2, VES_TEXTURE_COORDINATES, 0, 24),
          makeVertexElement(VET_FLOAT2, VES_TEXTURE_COORDINATES, 1, 32)},
         40},
        {"no mapping channel", options(true, false, false, 2), 0, false, {0x00102000, 0x004020C0}, 24},
        {"everything, two sets, skinned", options(true, true, true, 2), 2, true,
         {makeVertexElement(VET_FLOAT3, VES_POSITION, 0, 0), makeVertexElement(VET_FLOAT3, VES_NORMAL, 0, 12),
          makeVertexElement(VET_FLOAT3, VES_TANGENT, 0, 24), makeVertexElement(VET_FLOAT3, VES_BINORMAL, 0, 36),
          makeVertexElement(VET_UBYTE4, VES_COLOUR, 0, 48),
          makeVertexElement(VET_FLOAT2, VES_TEXTURE_COORDINATES, 0, 52),
          makeVertexElement(VET_FLOAT2, VES_TEXTURE_COORDINATES, 1, 60),
          makeVertexElement(VET_UBYTE4, VES_BLEND_WEIGHTS, 0, 68),
          makeVertexElement(VET_UBYTE4, VES_BLEND_INDICES, 0, 72)},
         76},
        {"a set count beyond eight is held to eight", options(false, false, false, 12), 1, false,
         {0x00102000, makeVertexElement(1, 7, 0, 12), makeVertexElement(1, 7, 1, 20), makeVertexElement(1, 7, 2, 28),
          makeVertexElement(1, 7, 3, 36), makeVertexElement(1, 7, 4, 44), makeVertexElement(1, 7, 5, 52),
          makeVertexElement(1, 7, 6, 60), makeVertexElement(1, 7, 7, 68)},
         76},
        {"a negative set count gives none", options(false, false, false, -3), 1, false, {0x00102000}, 12},
    };
    // The same two sample vertices serve every case, so the vertex count is always 2.
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    splitter.vertices = {sample(), sample()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<Zelk::VertexData> data = buildVertexData(splitter.vertices, c.setsFound, c.skinned, c.options);
        EXPECT_EQ(data->getDeclaration(), c.declaration);
        EXPECT_EQ(data->getVertexSize(), c.size);
        EXPECT_EQ(data->getVertexCount(), 2u);
        EXPECT_EQ(data->getVertexBytes().size(), 2u * c.size);
        EXPECT_EQ(data->getRefCount(), 1);
    }
}

TEST(VertexBuilding, ElementsAreWrittenAtTheirOffsets)
{
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    splitter.vertices = {sample()};
    // One sample vertex in the full 76-byte skinned layout with two sets.
    auto data = buildVertexData(splitter.vertices, 2, true, options(true, true, true, 2));
    EXPECT_EQ(ZelkTest::toHex(bytesOf(*data, 0)),
              ZelkTest::toHex(ZelkTest::hexBytes("0000803F 00000040 00004040" // position (1, 2, 3)
                                                 "00000000 0000803F 00000000" // normal (0, 1, 0)
                                                 "0000803F 00000000 00000000" // tangent (1, 0, 0)
                                                 "00000000 00000000 0000803F" // binormal (0, 0, 1)
                                                 "007FFFFF"                   // colour 0xFFFF7F00: 0.5 * 255 truncates to 127
                                                 "0000803E 0000003F"          // set 0 (0.25, 0.5)
                                                 "0000403F 0000803F"          // set 1 (0.75, 1)
                                                 "C8370000"                   // weights 200, 55, 0, 0
                                                 "03000000")));               // palette slots 3, 0, 0, 0

    // One mapping set found and two asked for: set 1 repeats set 0.
    auto copied = buildVertexData(splitter.vertices, 1, false, options(true, false, false, 2));
    // 40 bytes: position, normal, and set 0 written twice. There is no colour, tangent or skin
    // data, because those options are off and skinned is false.
    EXPECT_EQ(ZelkTest::toHex(bytesOf(*copied, 0)),
              ZelkTest::toHex(ZelkTest::hexBytes("0000803F 00000040 00004040 00000000 0000803F 00000000"
                                                 "0000803E 0000003F 0000803E 0000003F")));
}

TEST(VertexBuilding, BoundsSpanThePositions)
{
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    VLEXP::VertexData a{}, b{}, c{};
    a.position[0] = 1, a.position[1] = -2, a.position[2] = 3;
    b.position[0] = -1, b.position[1] = 5, b.position[2] = 0;
    c.position[0] = 0.5f, c.position[1] = 0, c.position[2] = 7;
    splitter.vertices = {a, b, c};
    // Bounds are taken per axis: min x -1 and z 0 come from b, min y -2 from a; max x 1 from a, y
    // 5 from b, z 7 from c.
    auto data = buildVertexData(splitter.vertices, 0, false, options(false, false, false, 0));
    EXPECT_EQ(data->getBoundsMin(), Zelk::Vector3(-1, -2, 0));
    EXPECT_EQ(data->getBoundsMax(), Zelk::Vector3(1, 5, 7));

    SkinPatchSplitter empty(SKIN_PATCH_MAX_BONES);
    // An empty list gives zero vectors for both bounds, even with every option on.
    auto none = buildVertexData(empty.vertices, 0, false, options(true, true, true, 1));
    EXPECT_EQ(none->getVertexCount(), 0u);
    EXPECT_EQ(none->getBoundsMin(), Zelk::Vector3());
    EXPECT_EQ(none->getBoundsMax(), Zelk::Vector3());
}

TEST(IndexBuilding, TheSwapExchangesTheLastTwoCornersOfEveryTriangle)
{
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    splitter.vertices.resize(6);
    splitter.indices = {0, 1, 2, 3, 4, 5};
    for (bool swap : {true, false}) {
        // With swap, each triangle (0, 1, 2) becomes (0, 2, 1). The vertex range starts at 0 and
        // its count is the vertex count passed in, 6.
        auto data = buildIndexData(splitter.indices, splitter.vertices.size(), swap);
        ASSERT_EQ(data->getIndexCount(), 6u);
        const std::vector<uint16_t> got(data->getIndices(), data->getIndices() + 6);
        EXPECT_EQ(got, swap ? (std::vector<uint16_t>{0, 2, 1, 3, 5, 4}) : splitter.indices);
        EXPECT_EQ(data->getVertexStart(), 0u);
        EXPECT_EQ(data->getVertexRangeCount(), 6u);
    }
}
