/*
 * Tests for VLEXP::MeshConverter built on the shared mesh fixture. Each case builds a host mesh in
 * the in-memory scene, hangs it on a node, makes a fresh converter from context(0, 4800) and runs
 * convert. It then checks the flat vertex list (three entries per face, in face order) together
 * with the material, normals, colours, UV sets, tangent frames, winding swap, skinned flag and any
 * message boxes. settings.exportType is set before each converter is made; the case names show 0
 * as animated, 1 as static and 2 as splice. The helpers below express host points in engine axes
 * so that expectations can be written in host terms.
 */
#include "exporter/vlexpmeshconv.h"

#include "engine/resources/zelkmaterial.h"
#include "exporter/vlexpmtlparams.h"
#include "exporter/vlexptransform.h"
#include "platform/maxsdk/memscene.h"
#include "tests/exporter/vlexpmeshsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace MaxSDK;
using VLEXP::MeshConverter;
using MeshConversion = VLEXPTest::MeshFixture;

namespace {

using V3 = std::array<float, 3>;

// A host direction or point in engine axes: (x, y, z) -> (x, z, y).
V3 engine(const Point3& p)
{
    // Swapping y and z turns host (1, 2, 3) into (1, 3, 2), which is the "static, identity"
    // expectation below.
    return {p.x, p.z, p.y};
}

// Reads the first three floats of a vertex field such as position, normal or tangent, so the
// pointer must reach at least three values.
V3 of(const float* f)
{
    return {f[0], f[1], f[2]};
}

// Checks each axis separately and tags a failure with the axis index, so a failing case shows
// which component drifted.
void expectNear(const V3& actual, const V3& expected, float eps, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[size_t(i)], expected[size_t(i)], eps) << what << " component " << i;
}

// One triangle per face, face f at x = 10 f, so a vertex tells its face.
Mesh faceStrip(int faces, const std::vector<MtlID>& ids = {})
{
    // Face f owns host vertices 3f, 3f + 1 and 3f + 2, so faceStrip(3) puts its faces at x = 0, 10
    // and 20, each facing +z.
    std::vector<Point3> verts;
    std::vector<std::array<DWORD, 3>> tris;
    for (int f = 0; f < faces; ++f) {
        const float x = 10.0f * float(f);
        verts.insert(verts.end(), {Point3(x, 0, 0), Point3(x + 1, 0, 0), Point3(x, 1, 0)});
        tris.push_back({DWORD(f * 3), DWORD(f * 3 + 1), DWORD(f * 3 + 2)});
    }
    // The ids, if any, become the faces' material ids in face order.
    return makeMesh(verts, tris, {}, ids);
}

} // namespace

// Selects one sub-material at a time through the last argument of convert and checks that only its
// faces come out, in their original order.
TEST_F(MeshConversion, SubMaterialsTakeTheirFaces)
{
    MemStdMtl* a = scene.addStdMtl(u"A");
    MemMultiMtl* multi = scene.addMultiMtl(u"Multi", {a, a, a});
    MemNode* node = meshNode(faceStrip(9, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
    node->setMaterial(multi);
    struct Case {
        int32_t index;
        std::vector<int> faces;
    };
    // Face ids above the sub-material count wrap: id 4 gives 4 mod 3 = 1, so face 4 goes to
    // sub-material 1. Index -1 takes all nine faces.
    const Case cases[] = {{0, {0, 3, 6}}, {1, {1, 4, 7}}, {2, {2, 5, 8}}, {-1, {0, 1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("sub-material " + std::to_string(c.index));
        MeshConverter converter(context(0, 4800));
        ASSERT_EQ(convert(converter, node, 3, c.index), VLEXP::MESHCONV_OK);
        ASSERT_EQ(converter.vertices.size(), c.faces.size() * 3);
        for (size_t s = 0; s < c.faces.size(); ++s) {
            // The s-th triangle written comes from the s-th listed face, for example face 3 at x =
            // 30, and its second corner sits at x + 1.
            EXPECT_FLOAT_EQ(converter.vertices[s * 3].position[0], 10.0f * float(c.faces[s]));
            EXPECT_FLOAT_EQ(converter.vertices[s * 3 + 1].position[0], 10.0f * float(c.faces[s]) + 1.0f);
        }
        ASSERT_NE(converter.material, nullptr);
    }
    // None of the four cases may raise a message box.
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(MeshConversion, ABoxGivesThreeVerticesPerFace)
{
    // Twelve triangles give 36 vertices, because the converter writes three vertices per face
    // without merging any.
    MemNode* node = meshNode(makeBoxMesh(Point3(-1, -1, -1), Point3(1, 1, 1), true));
    MeshConverter converter(context(0, 4800));
    ASSERT_EQ(convert(converter, node), VLEXP::MESHCONV_OK);
    EXPECT_EQ(converter.vertices.size(), 36u);
    EXPECT_EQ(converter.material->getTemplateName().text(), std::string("stdmtl"));
}

TEST_F(MeshConversion, ASubMaterialWithoutFacesIsReported)
{
    MemStdMtl* a = scene.addStdMtl(u"A");
    // Ids 0, 3 and 6 all wrap to sub-material 0, which leaves sub-material 1 with no faces.
    MemNode* node = meshNode(faceStrip(3, {0, 3, 6}));
    node->setMaterial(scene.addMultiMtl(u"Multi", {a, a, a}));
    MeshConverter converter(context(0, 4800));
    // An empty sub-material returns MESHCONV_NO_FACES rather than OK, shows exactly one warning
    // box with no owner window, and writes no vertices.
    EXPECT_EQ(convert(converter, node, 3, 1), VLEXP::MESHCONV_NO_FACES);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "0 Face Mesh！");
    EXPECT_EQ(boxes.caption(0), "Warning!");
    EXPECT_EQ(boxes.calls()[0].flags, Platform::MB_OK | Platform::MB_ICONWARNING);
    EXPECT_EQ(boxes.calls()[0].owner, nullptr);
    EXPECT_TRUE(converter.vertices.empty());
}

TEST_F(MeshConversion, ObjectsWithoutATriangleMeshGiveNoObject)
{
    const Mesh mesh = faceStrip(1);
    // These three objects cover the ways of failing to reach a triangle mesh: refusing to convert,
    // converting to nothing, and converting normally.
    MemGeomObject* refuses = scene.addGeomObject(mesh);
    refuses->setConvertible(false);
    MemGeomObject* fails = scene.addGeomObject(mesh);
    fails->setConversionFails(true);
    MemGeomObject* converts = scene.addGeomObject(mesh);
    struct Case {
        const char* name;
        Object* object;
        bool noWorldState;
        int32_t code;
    };
    const Case cases[] = {
        {"no world state", converts, true, VLEXP::MESHCONV_NO_OBJECT},
        {"does not convert", refuses, false, VLEXP::MESHCONV_NO_OBJECT},
        {"conversion gives nothing", fails, false, VLEXP::MESHCONV_NO_OBJECT},
        {"converts to a new object", converts, false, VLEXP::MESHCONV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemNode* node = scene.addNode(u"Geom");
        node->setObject(c.object);
        if (c.noWorldState)
            node->setEvalObject(nullptr);
        MeshConverter converter(context(0, 4800));
        EXPECT_EQ(convert(converter, node), c.code);
        // After every case, whether it succeeded or failed, no object produced by conversion may
        // still be alive.
        EXPECT_EQ(MemGeomObject::liveConversions(), 0);
    }
    // No deletion may be refused over the whole run, and a missing object is reported only by its
    // return code, never by a box.
    EXPECT_EQ(Animatable::refusedDeletes(), 0);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(MeshConversion, PositionsInTheFrameOfTheExportType)
{
    const Mesh mesh = makeMesh({Point3(1, 2, 3), Point3(2, 2, 3), Point3(1, 3, 3)}, {{0, 1, 2}});
    MemNode* plain = meshNode(mesh, u"Plain");
    MemNode* placed = meshNode(mesh, u"Placed");
    placed->setTM(RotateZMatrix(1.5707964f) * TransMatrix(Point3(10, 0, 0)));
    placed->setObjectOffset(TransMatrix(Point3(0, 0, 1)));
    struct Case {
        const char* name;
        int32_t type;
        INode* node;
        V3 first; // engine position of host vertex (1, 2, 3)
    };
    // Worked example for vertex (1, 2, 3): the offset gives (1, 2, 4), the quarter turn maps (x,
    // y) to (-y, x) and gives (-2, 1, 4), and the move gives (8, 1, 4), which is engine (8, 4, 1).
    // Splice stops before the move, and animated keeps only the offset.
    const Case cases[] = {
        {"static, identity", 1, plain, {1, 3, 2}},
        // World: offset (0, 0, 1), a quarter turn about z, then (10, 0, 0).
        {"static, placed", 1, placed, engine(Point3(10 - 2, 1, 4))},
        // The node's turn stays, its position goes.
        {"splice, placed", 2, placed, engine(Point3(-2, 1, 4))},
        // The object offset only.
        {"animated, placed", 0, placed, engine(Point3(1, 2, 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The export type must be set before the converter is made for the case, because each
        // converter is built after this assignment.
        settings.exportType = c.type;
        MeshConverter converter(context(0, 4800));
        ASSERT_EQ(convert(converter, c.node), VLEXP::MESHCONV_OK);
        expectNear(of(converter.vertices[0].position), c.first, 1e-5f, "position");
    }
}

// The change of axes mirrors, so the winding is swapped unless the way to
// the world in the engine mirrors too: for an animated model the object
// offset and then the node's transform, which the mesh's bone applies (the
// offset alone for a node the bone list does not hold, drawn without a
// bone), or the skin's bind pose; for a static model the world transform,
// for a splice model the offset and the node's rotation and scale.
TEST_F(MeshConversion, AMirroredMeshKeepsItsWinding)
{
    const Mesh mesh = faceStrip(1);
    MemNode* mirrored = meshNode(mesh, u"Mirrored");
    // A scale of -1 on z mirrors the offset alone, so its determinant is negative.
    mirrored->setObjectOffset(ScaleMatrix(Point3(1, 1, -1)));
    MemNode* straight = meshNode(mesh, u"Straight");
    MemNode* nodeMirrored = meshNode(mesh, u"NodeMirrored");
    // The -2 on x mirrors the node; the move to x = 5 does not change handedness.
    nodeMirrored->setTM(ScaleMatrix(Point3(-2, 2, 2)) * TransMatrix(Point3(5, 0, 0)));
    MemNode* bothMirrored = meshNode(mesh, u"BothMirrored");
    bothMirrored->setTM(ScaleMatrix(Point3(-2, 2, 2)) * TransMatrix(Point3(5, 0, 0)));
    bothMirrored->setObjectOffset(ScaleMatrix(Point3(1, 1, -1)));
    // Mirrored by its parent, under which it only moves.
    MemNode* childMirrored = scene.addNode(u"ChildMirrored", nodeMirrored);
    childMirrored->setObject(scene.addTriObject(mesh));
    childMirrored->setLocal(true).setTM(TransMatrix(Point3(0, 3, 0)));
    MemNode* unlisted = meshNode(mesh, u"Unlisted");
    // This node is absent from boneNodes below, which is what the "not a bone" case relies on.
    unlisted->setTM(ScaleMatrix(Point3(-2, 2, 2)));
    // Skinned: the skin's bind pose replaces the object offset, and it
    // mirrors; the second skin's node mirrors, its bind pose does not.
    auto skinnedNode = [&](const char16_t* name, const Matrix3& skinInit, const Matrix3& tm) {
        MemNode* node = scene.addNode(name);
        node->setTM(tm);
        MemSkin* skin = scene.addSkin();
        skin->addBone(scene.root());
        skin->setSkinInitTM(node, skinInit);
        // Every vertex of the triangle is weighted fully to bone 0, the scene root.
        skin->bindNode(node, {{{0, 1.0f}}, {{0, 1.0f}}, {{0, 1.0f}}});
        MemDerivedObject* derived = scene.addDerivedObject(scene.addTriObject(mesh));
        derived->addModifier(skin);
        node->setObject(derived);
        return node;
    };
    Matrix3 identity;
    identity.IdentityMatrix();
    MemNode* skinned = skinnedNode(u"Skinned", ScaleMatrix(Point3(-1, 1, 1)), identity);
    MemNode* skinnedNodeMirrored = skinnedNode(u"SkinnedNodeMirrored", identity, ScaleMatrix(Point3(-1, 1, 1)));
    // The fixture reads boneNodes as the bone list, so each node listed here is drawn with its own
    // bone in the animated cases.
    boneNodes = {scene.root(), mirrored, straight, nodeMirrored, bothMirrored, childMirrored, skinned,
                 skinnedNodeMirrored};
    struct Case {
        const char* name;
        int32_t type;
        INode* node;
        bool swap;
        bool skinned;
    };
    // Two mirrors cancel: for bothMirrored the offset determinant of -1 times the node determinant
    // of -8 is positive, so the winding is swapped again. A single mirror (mirrored, nodeMirrored,
    // or childMirrored through its parent) leaves swap off.
    const Case cases[] = {
        {"animated, mirrored", 0, mirrored, false, false},
        {"animated, straight", 0, straight, true, false},
        {"animated, skinned mirrored", 0, skinned, false, true},
        {"animated, skinned, node mirrored", 0, skinnedNodeMirrored, true, true},
        {"animated, node mirrored", 0, nodeMirrored, false, false},
        {"animated, node and offset mirrored", 0, bothMirrored, true, false},
        {"animated, parent mirrored", 0, childMirrored, false, false},
        {"animated, node mirrored, not a bone", 0, unlisted, true, false},
        {"static, mirrored", 1, mirrored, false, false},
        {"static, straight", 1, straight, true, false},
        {"static, node mirrored", 1, nodeMirrored, false, false},
        {"static, node and offset mirrored", 1, bothMirrored, true, false},
        {"splice, mirrored", 2, mirrored, false, false},
        {"splice, straight", 2, straight, true, false},
        {"splice, node mirrored", 2, nodeMirrored, false, false},
        {"splice, node and offset mirrored", 2, bothMirrored, true, false},
        // Static models never read the skin.
        {"static, skinned", 1, skinned, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.exportType = c.type;
        MeshConverter converter(context(0, 4800));
        ASSERT_EQ(convert(converter, c.node), VLEXP::MESHCONV_OK);
        EXPECT_EQ(converter.swapWinding, c.swap);
        // skinned is true only for an animated export of a node whose stack holds the skin.
        EXPECT_EQ(converter.skinned, c.skinned);
    }
}

// Normals by the render vertex: a specified normal, the face normal (no
// normal or smoothing group 0), the one normal, or among several the first
// that shares a group with the face, else the last.
TEST_F(MeshConversion, NormalsFollowTheRenderVertices)
{
    // Two faces over four vertices; the face normals are (0, 0, 1).
    Mesh mesh = makeMesh({Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0)},
                         {{0, 1, 2}, {2, 1, 3}}, {4, 0});
    // All four normals have unit length; for example c has 0.6² + 0.8² = 1.
    const Point3 a(1, 0, 0), b(0, 1, 0), c(0.6f, 0, 0.8f), d(0, 0.6f, 0.8f);
    // Each vertex lists normal and smoothing-group pairs, and the flags mark vertex 1 alone as
    // specified.
    mesh.setGivenRenderNormals({{{a, 1}},                 // vertex 0: one normal
                                {{b, 1}},                 // vertex 1: specified
                                {{a, 1}, {c, 4}, {d, 4}}, // vertex 2: several, the second shares group 4
                                {{a, 1}, {b, 2}, {d, 8}}},
                               {false, true, false, false});
    MemNode* node = meshNode(mesh);
    MeshConverter converter(context(0, 4800));
    ASSERT_EQ(convert(converter, node), VLEXP::MESHCONV_OK);
    const Point3 up(0, 0, 1);
    struct Case {
        size_t vertex;
        Point3 normal;
        const char* why;
    };
    const Case cases[] = {
        {0, a, "face 0 (group 4), one normal"},      {1, b, "face 0, specified"},
        {2, c, "face 0, first sharing group 4"},     {3, up, "face 1 (group 0): face normal"},
        {4, b, "face 1, specified beats group 0"},   {5, up, "face 1, group 0 beats several normals"},
    };
    // Output vertex k is corner k mod 3 of face k / 3. Face 1 uses host vertices 2, 1 and 3, so
    // output 4 is host vertex 1.
    for (const Case& k : cases)
        expectNear(of(converter.vertices[k.vertex].normal), engine(k.normal), 1e-6f, k.why);

    // With group 16 the second face shares no group with any of them: the last.
    mesh.faces[1].setSmGroup(16);
    MeshConverter again(context(0, 4800));
    ASSERT_EQ(convert(again, meshNode(mesh, u"Again")), VLEXP::MESHCONV_OK);
    expectNear(of(again.vertices[3].normal), engine(d), 1e-6f, "vertex 2, last of three");
    expectNear(of(again.vertices[5].normal), engine(d), 1e-6f, "vertex 3, last of three");
}

// The face normals are (-r, 0, r) and (r, 0, r). When the faces share a group, the ridge takes
// their sum (0, 0, 2r), normalised to (0, 0, 1).
TEST_F(MeshConversion, NormalsFromSmoothingGroupsAndFaces)
{
    // A tent: two faces meeting at the ridge x = 0 at right angles.
    const Mesh tent = makeMesh({Point3(0, 0, 1), Point3(0, 1, 1), Point3(-1, 0, 0), Point3(1, 0, 0)},
                               {{0, 1, 2}, {0, 3, 1}});
    // r = sqrt(0.5), about 0.7071, is each nonzero component of a unit normal tilted 45 degrees
    // from z.
    const float r = std::sqrt(0.5f);
    struct Case {
        const char* name;
        std::vector<DWORD> groups;
        Point3 ridge0; // the first face's normal at the ridge
    };
    const Case cases[] = {
        {"one group: averaged", {1, 1}, Point3(0, 0, 1)},
        {"group 0: face normals", {0, 1}, Point3(-r, 0, r)},
        {"different groups: face normals", {1, 2}, Point3(-r, 0, r)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = tent;
        for (size_t f = 0; f < 2; ++f)
            mesh.faces[f].setSmGroup(c.groups[f]);
        MeshConverter converter(context(0, 4800));
        ASSERT_EQ(convert(converter, meshNode(mesh)), VLEXP::MESHCONV_OK);
        expectNear(of(converter.vertices[0].normal), engine(c.ridge0), 1e-5f, "ridge corner");
        // Output vertex 2 is the eave corner (-1, 0, 0), which only face 0 touches, so it keeps
        // that face's normal in every case.
        expectNear(of(converter.vertices[2].normal), engine(Point3(-r, 0, r)), 1e-5f, "eave corner");
    }
}

// The specified normals take effect only when an Edit Normals modifier is on the stack; without
// one every corner keeps the computed (0, 0, 1).
TEST_F(MeshConversion, EditNormalsReplaceFacesItReaches)
{
    Mesh mesh = faceStrip(2);
    MeshNormalSpec& spec = mesh.SpecifyNormals();
    spec.SetNumNormals(2);
    spec.SetNormal(0, Point3(0, 3, 0)); // normalised on the way
    spec.SetNormal(1, Point3(1, 0, 0));
    spec.SetNumFaces(1); // a short list: face 1 keeps its computed normals
    spec.Face(0).SetNormalID(0, 0);
    spec.Face(0).SetNormalID(1, 1);
    spec.Face(0).SetNormalID(2, 0);
    // Each pass makes its own node and object from the same mesh, so the only difference between
    // the passes is the modifier.
    for (bool modifier : {true, false}) {
        SCOPED_TRACE(modifier ? "with Edit Normals" : "without the modifier");
        MemNode* node = scene.addNode(u"Body");
        Object* object = scene.addTriObject(mesh);
        if (modifier) {
            MemDerivedObject* derived = scene.addDerivedObject(object);
            derived->addModifier(scene.addModifier(EDIT_NORMALS_CLASS_ID));
            object = derived;
        }
        node->setObject(object);
        MeshConverter converter(context(0, 4800));
        ASSERT_EQ(convert(converter, node), VLEXP::MESHCONV_OK);
        const Point3 up(0, 0, 1);
        expectNear(of(converter.vertices[0].normal), engine(modifier ? Point3(0, 1, 0) : up), 1e-6f, "face 0 corner 0");
        expectNear(of(converter.vertices[1].normal), engine(modifier ? Point3(1, 0, 0) : up), 1e-6f, "face 0 corner 1");
        expectNear(of(converter.vertices[3].normal), engine(up), 1e-6f, "face 1");
    }
}

TEST_F(MeshConversion, ColoursAndAlpha)
{
    Mesh bare = faceStrip(1);
    Mesh coloured = faceStrip(1);
    coloured.setMapSupport(0);
    coloured.setNumMapVerts(0, 2);
    coloured.Map(0)->verts = {Point3(0.1f, 0.2f, 0.3f), Point3(1, 0, 0.5f)};
    // Corner 0 reads colour vertex 0 and corner 1 reads colour vertex 1, which gives the two
    // colour expectations below.
    coloured.Map(0)->faces[0].setTVerts(0, 1, 0);
    coloured.setMapSupport(MAP_ALPHA);
    coloured.setNumMapVerts(MAP_ALPHA, 1);
    // Alpha comes from the first component, 0.25, and the 0.9 values do not appear in any
    // expectation.
    coloured.Map(MAP_ALPHA)->verts = {Point3(0.25f, 0.9f, 0.9f)};
    Mesh alphaWithoutFaces = coloured;
    alphaWithoutFaces.Map(MAP_ALPHA)->faces.clear();
    struct Case {
        const char* name;
        const Mesh* mesh;
        std::array<float, 4> corner0, corner1;
    };
    // With no channel every corner is opaque white. Clearing the alpha faces restores alpha 1 but
    // keeps the colours.
    const Case cases[] = {
        {"no channels", &bare, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"colour and alpha", &coloured, {0.1f, 0.2f, 0.3f, 0.25f}, {1, 0, 0.5f, 0.25f}},
        {"alpha without map faces", &alphaWithoutFaces, {0.1f, 0.2f, 0.3f, 1}, {1, 0, 0.5f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshConverter converter(context(0, 4800));
        ASSERT_EQ(convert(converter, meshNode(*c.mesh)), VLEXP::MESHCONV_OK);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(converter.vertices[0].colour[i], c.corner0[size_t(i)]) << i;
            EXPECT_FLOAT_EQ(converter.vertices[1].colour[i], c.corner1[size_t(i)]) << i;
        }
    }
}

TEST_F(MeshConversion, MappingChannelsFillPairsInOrder)
{
    Mesh mesh = faceStrip(1);
    for (int channel : {1, 2, 3}) {
        mesh.setMapSupport(channel);
        // A channel that is supported but has no vertices fills no set, so channel 3 moves up into
        // set 1.
        if (channel == 2)
            continue; // supported, but no map vertices: skipped
        mesh.setNumMapVerts(channel, 1);
        mesh.Map(channel)->verts = {channel == 1 ? Point3(0.25f, 0.75f, 0.5f) : Point3(0.5f, 0.0f, 0.0f)};
    }
    MeshConverter converter(context(0, 4800));
    ASSERT_EQ(convert(converter, meshNode(mesh)), VLEXP::MESHCONV_OK);
    EXPECT_EQ(converter.uvSetCount, 2);
    for (const VLEXP::VertexData& v : converter.vertices) {
        EXPECT_FLOAT_EQ(v.uv[0][0], 0.25f);
        // The stored v of 0.75 becomes 1 - 0.75 = 0.25, and channel 3's v of 0 becomes 1.
        EXPECT_FLOAT_EQ(v.uv[0][1], 0.25f); // v is flipped
        EXPECT_FLOAT_EQ(v.uv[1][0], 0.5f);
        EXPECT_FLOAT_EQ(v.uv[1][1], 1.0f);
        for (int set = 2; set < VLEXP::VERTEX_UV_SETS; ++set)
            EXPECT_EQ(v.uv[set][0] + v.uv[set][1], 0.0f);
    }

    // Nine channels with vertices: eight sets, the ninth left out.
    Mesh many = faceStrip(1);
    // Channel c stores u = c, so the u value found in a set shows which channel filled it.
    for (int channel = 1; channel <= 9; ++channel) {
        many.setMapSupport(channel);
        many.setNumMapVerts(channel, 1);
        many.Map(channel)->verts = {Point3(float(channel), 0, 0)};
    }
    MeshConverter full(context(0, 4800));
    ASSERT_EQ(convert(full, meshNode(many, u"Many")), VLEXP::MESHCONV_OK);
    EXPECT_EQ(full.uvSetCount, 8);
    // Set 7 holds channel 8, and channel 9 is dropped at the eight-set limit.
    EXPECT_FLOAT_EQ(full.vertices[0].uv[7][0], 8.0f);

    // No mapping channel: no sets.
    MeshConverter none(context(0, 4800));
    ASSERT_EQ(convert(none, meshNode(faceStrip(1), u"None")), VLEXP::MESHCONV_OK);
    EXPECT_EQ(none.uvSetCount, 0);
}

TEST_F(MeshConversion, TangentFramesFromTheFirstSet)
{
    Mesh mesh = makeMesh({Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)}, {{0, 1, 2}});
    mesh.setMapSupport(1);
    mesh.setNumMapVerts(1, 3);
    // Along the edge from (0, 0, 0) to (1, 0, 0), u rises from 0 to 1, and along the edge to (0,
    // 1, 0), v does, so dP/du = (1, 0, 0) and dP/dv = (0, 1, 0).
    mesh.Map(1)->verts = {Point3(0, 1, 0), Point3(1, 1, 0), Point3(0, 0, 0)}; // stored v = 1 - v: (0,0),(1,0),(0,1)
    mesh.Map(1)->faces[0].setTVerts(0, 1, 2);
    MeshConverter converter(context(0, 4800));
    ASSERT_EQ(convert(converter, meshNode(mesh)), VLEXP::MESHCONV_OK);
    for (const VLEXP::VertexData& v : converter.vertices) {
        // Every corner of the single face gets the same frame, expressed in engine axes.
        expectNear(of(v.tangent), engine(Point3(1, 0, 0)), 1e-6f, "tangent");
        expectNear(of(v.binormal), engine(Point3(0, 1, 0)), 1e-6f, "binormal");
    }
}
