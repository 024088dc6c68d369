/*
 * Tests how HierConverter turns special scene nodes into export data: BSPDATA nodes into collision
 * data, PORTAL nodes into portal records, and AABB nodes into a bounding box. Each test builds an
 * in-memory MemScene and an ExportSetup whose settings choose the export type. It then constructs
 * a converter from setup.context, calls one conversion method, and inspects the converter's public
 * results: bspNodes, portals, portalEdges, portalOutline, boundingBox and hasBoundingBox. A scoped
 * recorder captures message boxes so error text and captions can be checked. The helpers below
 * compare vectors, pull collision types and per-face slots out of the data, build meshes, and map
 * host points to engine axes.
 */
#include "exporter/vlexphierconverter.h"

#include "platform/maxsdk/memscene.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace MaxSDK;
using VLEXP::HierConverter;

namespace {

using Edges = std::vector<HierConverter::PortalMeshEdge>;

// Compares each component separately with an absolute tolerance; tests at larger coordinates pass
// a looser eps.
void expectNear(const Zelk::Vector3& actual, const Zelk::Vector3& expected, float eps = 1e-6f)
{
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

// Collects the type of each collision-type entry in order, so a whole list can be compared with
// one expectation.
std::vector<int32_t> typesOf(const Zelk::BSPData& bsp)
{
    std::vector<int32_t> out;
    for (const auto& t : bsp.getCollisionTypes())
        out.push_back(t.type);
    return out;
}

// Indices come four per face, three vertex indices and then the face's slot, so starting at 3 with
// a stride of 4 picks out every slot; the box's 48 indices give 12 slots.
std::vector<uint16_t> slotsOf(const Zelk::BSPData& bsp)
{
    std::vector<uint16_t> out;
    for (size_t i = 3; i < bsp.getIndices().size(); i += 4)
        out.push_back(bsp.getIndices()[i]);
    return out;
}

// Eight corners from (-1,-1,-1) to (1,1,1) and 12 faces, two per side, which the tests below treat
// as carrying material ids 0,0,1,1,...,5,5.
Mesh unitBox()
{
    return makeBoxMesh(Point3(-1, -1, -1), Point3(1, 1, 1), false);
}

// A flat grid of w x w vertices in the host's xy plane, two faces per cell.
Mesh grid(int w)
{
    // Vertices go row by row, so point (i, j) has index j * w + i; for w = 4, point (3, 1) is
    // vertex 7.
    std::vector<Point3> verts;
    for (int j = 0; j < w; ++j)
        for (int i = 0; i < w; ++i)
            verts.emplace_back(float(i), float(j), 0.0f);
    std::vector<std::array<DWORD, 3>> faces;
    for (int j = 0; j + 1 < w; ++j) {
        for (int i = 0; i + 1 < w; ++i) {
            // The cell's corners run counterclockwise from bottom-left, and both triangles share
            // the diagonal a-c; for w = 4 the first cell has a = 0, b = 1, c = 5, d = 4.
            const DWORD a = DWORD(j * w + i), b = a + 1, c = a + 1 + DWORD(w), d = a + DWORD(w);
            faces.push_back({a, b, c});
            faces.push_back({c, d, a});
        }
    }
    return makeMesh(verts, faces);
}

// The engine point of a host point under an identity transform.
Zelk::Vector3 engine(float x, float y, float z)
{
    // Swaps y and z, so host (1, 2, 3) becomes engine (1, 3, 2).
    return {x, z, y};
}

} // namespace

// A box moved five units up host z, under a multi-material whose two sub-material names select
// walk and collide types, checked against its full positions and index list.
TEST(BSPNodes, ABoxWithWalkAndCollideSubMaterials)
{
    VLEXPTest::ExportSetup setup;
    MemScene scene;
    setup.settings.exportType = VLEXP::EXPORT_ANIMATED_MODEL;
    MemNode* node = scene.addNode(u"BSPDATA");
    node->setObject(scene.addTriObject(unitBox())).setTM(TransMatrix(Point3(0, 0, 5)));
    node->setMaterial(scene.addMultiMtl(u"M", {scene.addStdMtl(u"floor_walk"), scene.addStdMtl(u"wall_collide")}));
    HierConverter converter(setup.context(0, 0));
    // A result of 0 means the node was handled; later tests show 1 for rejected sizes or overflow
    // and 4 for a node with no object.
    ASSERT_EQ(converter.convertBSPNode(node), 0);
    ASSERT_EQ(converter.bspNodes.size(), 1u);
    EXPECT_EQ(converter.bspNodes[0].node, node);
    const Zelk::BSPData& bsp = *converter.bspNodes[0].data;
    EXPECT_EQ(typesOf(bsp), (std::vector<int32_t>{VLEXP::COLLISION_WALK, VLEXP::COLLISION_COLLIDE}));
    // Host (x, y, z + 5) in engine axes.
    ASSERT_EQ(bsp.getPositions().size(), 8u);
    // Corner 0 is host (-1,-1,-1) moved to (-1,-1,4), which is engine (-1,4,-1); corner 7 is host
    // (1,1,6), which is engine (1,6,1).
    expectNear(bsp.getPositions()[0], engine(-1, -1, 4));
    expectNear(bsp.getPositions()[7], engine(1, 1, 6));
    // Each face: its three vertices, then its slot: material id (one per
    // side, two faces a side) modulo the two sub-materials.
    const std::vector<uint16_t> indices = {
        0, 2, 3, 0,  3, 1, 0, 0,  4, 5, 7, 1,  7, 6, 4, 1,  0, 1, 5, 0,  5, 4, 0, 0,
        1, 3, 7, 1,  7, 5, 1, 1,  3, 2, 6, 0,  6, 7, 3, 0,  2, 0, 4, 1,  4, 6, 2, 1,
    };
    // For example, the third face (4,5,7) has material id 1, so its slot is 1 % 2 = 1, and the
    // fifth face's id 2 gives slot 0.
    EXPECT_EQ(bsp.getIndices(), indices);
    // The recorded entry is the only holder counted on the collision data.
    EXPECT_EQ(bsp.getRefCount(), 1);
}

// Table-driven: each case gives the node no material, a standard material, or a multi-material
// built from the listed names, and checks both the type list and the slot of every face.
TEST(BSPNodes, CollisionTypesOnePerSubMaterial)
{
    VLEXPTest::ExportSetup setup;
    enum Material { NONE, PLAIN, MULTI };
    struct Case {
        const char* name;
        // A null name becomes an empty sub-material slot, which still takes a place in the slot
        // count.
        std::vector<const char16_t*> subMaterials; // of a MULTI; null: an empty slot
        Material material;
        std::vector<int32_t> types;
        std::vector<uint16_t> slots; // of the box's 12 faces (material ids 0,0,1,1,...,5,5)
    };
    // Without a multi-material there is a single type, so every face gets slot 0.
    const std::vector<uint16_t> allZero(12, 0);
    // In the four-slot case, material ids 0..5 taken modulo 4 give slots 0,0,1,1,2,2,3,3,0,0,1,1,
    // and the empty slot and the unmatched name both get type 0. In the case-sensitivity case only
    // the lowercase "a walk" matches, giving type 1.
    const Case cases[] = {
        {"no material", {}, NONE, {0}, allZero},
        {"a plain material", {}, PLAIN, {0}, allZero},
        {"the first keyword wins", {u"normal_collide", u"wall_collide", nullptr, u"rock"}, MULTI, {0, 2, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1}},
        {"keywords are case-sensitive", {u"WALK", u"a walk", u"Collide"}, MULTI, {0, 1, 0},
         {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2}},
        {"one sub-material gives slot 0", {u"floor_walk"}, MULTI, {1}, allZero},
        {"a multi-material without slots", {}, MULTI, {0}, allZero},
    };
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        MemScene scene;
        MemNode* node = scene.addNode(u"BSPDATA");
        node->setObject(scene.addTriObject(unitBox()));
        if (c.material == PLAIN) {
            node->setMaterial(scene.addStdMtl(u"Stone"));
        } else if (c.material == MULTI) {
            std::vector<Mtl*> subs;
            for (const char16_t* name : c.subMaterials)
                subs.push_back(name ? scene.addStdMtl(name) : nullptr);
            node->setMaterial(scene.addMultiMtl(u"M", subs));
        }
        HierConverter converter(setup.context(0, 0));
        ASSERT_EQ(converter.convertBSPNode(node), 0);
        ASSERT_EQ(converter.bspNodes.size(), 1u);
        // Each case gets a fresh scene and converter, so bspNodes holds only this case's entry.
        EXPECT_EQ(typesOf(*converter.bspNodes[0].data), c.types);
        EXPECT_EQ(slotsOf(*converter.bspNodes[0].data), c.slots);
        // Every slot names a type.
        for (uint16_t slot : slotsOf(*converter.bspNodes[0].data))
            EXPECT_LT(slot, c.types.size());
    }
}

TEST(BSPNodes, SizesAndObjectsThatGiveNoData)
{
    VLEXPTest::ExportSetup setup;
    // Every face points at vertices 0, 1 and 2, so only the vertex and face counts vary between
    // cases.
    const auto fan = [](int vertices, int faces) {
        Mesh mesh;
        mesh.setNumVerts(vertices);
        mesh.setNumFaces(faces);
        for (int f = 0; f < faces; ++f)
            mesh.faces[size_t(f)].setVerts(0, 1, 2);
        return mesh;
    };
    struct Case {
        const char* name;
        int vertices;
        int faces;
        int32_t code;
        size_t recorded;
        size_t messages;
    };
    // At the limits, 65535 faces and 65536 vertices pass. One face more fails with code 1 and no
    // message, one vertex more fails with code 1 and one message, and a mesh with no faces also
    // returns 1 silently.
    const Case cases[] = {
        {"no faces", 3, 0, 1, 0, 0},
        {"the most faces", 3, 65535, 0, 1, 0},
        {"one face too many", 3, 65536, 1, 0, 0},
        {"the most vertices", 65536, 1, 0, 1, 0},
        {"one vertex too many", 65537, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemScene scene;
        MemNode* node = scene.addNode(u"Collision");
        node->setObject(scene.addTriObject(fan(c.vertices, c.faces)));
        HierConverter converter(setup.context(0, 0));
        // Captures the message boxes shown while it is in scope, so count() refers only to this
        // conversion.
        Platform::ScopedMessageBoxRecorder boxes;
        EXPECT_EQ(converter.convertBSPNode(node), c.code);
        EXPECT_EQ(converter.bspNodes.size(), c.recorded);
        ASSERT_EQ(boxes.count(), c.messages);
        if (c.messages) {
            EXPECT_EQ(boxes.text(0),
                      "The BSPDATA node \"Collision\" has 65537 vertices; collision data indexes at most 65536.");
            EXPECT_EQ(boxes.caption(0), "Error");
        }
    }

    // A node with no object returns 4. A dummy, which is no mesh, and an object whose conversion
    // fails both return 0, but none of the three is recorded.
    MemScene scene;
    HierConverter converter(setup.context(0, 0));
    MemNode* none = scene.addNode(u"BSPDATA");
    EXPECT_EQ(converter.convertBSPNode(none), 4);
    MemNode* dummy = scene.addNode(u"BSPDATA");
    dummy->setObject(scene.addDummy());
    EXPECT_EQ(converter.convertBSPNode(dummy), 0);
    MemGeomObject* failing = scene.addGeomObject(unitBox());
    failing->setConversionFails(true);
    MemNode* broken = scene.addNode(u"BSPDATA");
    broken->setObject(failing);
    EXPECT_EQ(converter.convertBSPNode(broken), 0);
    EXPECT_TRUE(converter.bspNodes.empty());
}

TEST(BSPNodes, ConversionsAreFreedAndSceneObjectsKept)
{
    VLEXPTest::ExportSetup setup;
    MemScene scene;
    // Both counters are read first, so the test checks only their change across the four
    // conversions below.
    const int refused = Animatable::refusedDeletes();
    const int live = MemGeomObject::liveConversions();
    HierConverter converter(setup.context(0, 0));
    MemNode* made = scene.addNode(u"BSPDATA");
    made->setObject(scene.addGeomObject(unitBox()));
    MemNode* own = scene.addNode(u"BSPDATA");
    own->setObject(scene.addTriObject(unitBox()));
    MemNode* aabb = scene.addNode(u"AABB");
    aabb->setObject(scene.addGeomObject(unitBox()));
    MemNode* portal = scene.addNode(u"PORTAL");
    portal->setObject(scene.addGeomObject(unitBox())).setUserPropBuffer(u"front = a\nback = b");
    EXPECT_EQ(converter.convertBSPNode(made), 0);
    EXPECT_EQ(converter.convertBSPNode(own), 0);
    EXPECT_EQ(converter.readBoundingBoxNode(aabb), 0);
    EXPECT_EQ(converter.convertPortal(portal), 0);
    // Each temporary mesh made from a geom object for the BSP, AABB and portal conversions is
    // released again, and no delete is refused; only the two BSPDATA nodes are recorded.
    EXPECT_EQ(MemGeomObject::liveConversions(), live);
    EXPECT_EQ(Animatable::refusedDeletes(), refused);
    EXPECT_EQ(converter.bspNodes.size(), 2u);
}

TEST(BSPNodes, ASpliceExportKeepsTheParentsTurnButNotItsPlace)
{
    VLEXPTest::ExportSetup setup;
    MemScene scene;
    setup.settings.exportType = VLEXP::EXPORT_SPLICE_MODELS;
    MemNode* mesh = scene.addNode(u"Crate");
    // Turned a quarter about host z, then moved.
    mesh->setTM(RotateZMatrix(1.5707964f) * TransMatrix(Point3(10, 20, 30)));
    MemNode* node = scene.addNode(u"BSPDATA", mesh);
    node->setLocal(true).setObject(scene.addTriObject(makeMesh({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}})));
    HierConverter converter(setup.context(0, 0));
    ASSERT_EQ(converter.convertBSPNode(node), 0);
    const auto& p = converter.bspNodes[0].data->getPositions();
    // Host (1, 0, 0) turned to (0, 1, 0), without the parent's position.
    expectNear(p[0], engine(0, 1, 0));
    expectNear(p[2], engine(-1, 0, 0));

    // Any other export type places it in the world.
    setup.settings.exportType = VLEXP::EXPORT_STATIC_MODEL;
    HierConverter other(setup.context(0, 0));
    ASSERT_EQ(other.convertBSPNode(node), 0);
    // The static export adds the parent's move: host (0,1,0) plus (10,20,30) is (10,21,30), which
    // is engine (10,30,21); the rotation's rounding at this size needs the 1e-5 tolerance.
    expectNear(other.bspNodes[0].data->getPositions()[0], engine(10, 21, 30), 1e-5f);
}

// A unit square split along the diagonal 0-2, with its two faces listed in two orders, to show how
// the edge order drives the traced outline.
TEST(PortalNodes, QuadInBothWindings)
{
    VLEXPTest::ExportSetup setup;
    struct Case {
        const char* name;
        std::vector<std::array<DWORD, 3>> faces;
        Edges outlineEdges;
        std::vector<int> outline; // vertex of each outline point
    };
    // With the diagonal first, the outline edges include the diagonal, and the traced points are
    // 0, 2, 3 and back to 0, still four points.
    const Case cases[] = {
        {"rim first", {{0, 1, 2}, {2, 3, 0}}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {0, 1, 2, 3}},
        // The first edge is the diagonal, which is always taken.
        {"diagonal first", {{0, 2, 3}, {0, 1, 2}}, {{0, 2}, {2, 3}, {3, 0}, {0, 1}, {1, 2}}, {0, 2, 3, 0}},
    };
    const std::vector<Point3> verts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemScene scene;
        MemNode* node = scene.addNode(u"PORTAL");
        node->setUserPropBuffer(u"front = Hall\nback = Yard");
        node->setObject(scene.addTriObject(makeMesh(verts, c.faces)));
        HierConverter converter(setup.context(0, 0));
        Platform::ScopedMessageBoxRecorder boxes;
        ASSERT_EQ(converter.convertPortal(node), 0);
        EXPECT_EQ(boxes.count(), 0u);
        ASSERT_EQ(converter.portals.size(), 1u);
        const VLEXP::PORTAL_EXP_T& portal = converter.portals[0];
        EXPECT_STREQ(portal.frontCell, "Hall");
        EXPECT_STREQ(portal.backCell, "Yard");
        EXPECT_EQ(portal.vertexCount, 4);
        // Two faces give six edges, the shared diagonal counted once per face.
        EXPECT_EQ(converter.portalEdges.size(), 6u);
        EXPECT_EQ(converter.portalOutline, c.outlineEdges);
        // Host +z is engine +y.
        expectNear(portal.normal, {0, 1, 0});
        for (size_t p = 0; p < c.outline.size(); ++p) {
            const Point3& v = verts[size_t(c.outline[p])];
            expectNear(portal.outline[p], engine(v.x, v.y, v.z));
        }
        // The outline has room for ten points; slots past the traced ones stay zero.
        for (size_t p = c.outline.size(); p < 10; ++p)
            EXPECT_EQ(portal.outline[p], Zelk::Vector3());
    }
}

// One converter and one recorder serve all the nodes below, so portals accumulates and each result
// is read with back().
TEST(PortalNodes, CellPropertiesAndSmallMeshes)
{
    VLEXPTest::ExportSetup setup;
    MemScene scene;
    HierConverter converter(setup.context(0, 0));
    Platform::ScopedMessageBoxRecorder boxes;

    // A missing "back" shows its message once and never repeats "front".
    MemNode* oneSided = scene.addNode(u"PORTAL");
    oneSided->setUserPropBuffer(u"front = Hall");
    // The face's edges (2,0,0) and (0,0,2) have cross product (0,-4,0), which normalizes to host
    // -y.
    oneSided->setObject(scene.addTriObject(makeMesh({{0, 0, 0}, {2, 0, 0}, {0, 0, 2}}, {{0, 1, 2}})));
    ASSERT_EQ(converter.convertPortal(oneSided), 0);
    ASSERT_EQ(boxes.count(), 1u);
    // Only the back cell is missing, so exactly one message appears, with the expected text shown
    // here.
    EXPECT_EQ(boxes.text(0), "Portal的BackCell名称设置出错");
    EXPECT_EQ(boxes.caption(0), "Error");
    const VLEXP::PORTAL_EXP_T& first = converter.portals.back();
    EXPECT_STREQ(first.frontCell, "Hall");
    EXPECT_STREQ(first.backCell, "");
    // One face: its own normal (host -y is engine -z).
    expectNear(first.normal, {0, 0, -1});
    expectNear(first.outline[0], engine(0, 0, 0));
    expectNear(first.outline[1], engine(2, 0, 0));
    expectNear(first.outline[2], engine(0, 0, 2));

    // No faces: no normal and no outline, the vertices still counted.
    boxes.clear();
    MemNode* bare = scene.addNode(u"PORTAL");
    bare->setUserPropBuffer(u"back = Yard");
    // Five vertices and no faces, so no normal or outline can be formed.
    Mesh points;
    points.setNumVerts(5);
    bare->setObject(scene.addTriObject(points));
    ASSERT_EQ(converter.convertPortal(bare), 0);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "Portal的FrontCell名称设置出错");
    const VLEXP::PORTAL_EXP_T& second = converter.portals.back();
    EXPECT_STREQ(second.frontCell, "");
    EXPECT_STREQ(second.backCell, "Yard");
    EXPECT_EQ(second.vertexCount, 5);
    EXPECT_EQ(second.normal, Zelk::Vector3());
    for (const Zelk::Vector3& p : second.outline)
        EXPECT_EQ(p, Zelk::Vector3());

    // An object that is no mesh gives a record without geometry; no object
    // gives none, after the messages.
    boxes.clear();
    MemNode* dummy = scene.addNode(u"PORTAL");
    dummy->setObject(scene.addDummy());
    // The dummy has no user properties, so it raises two messages, front and back, and still adds
    // a record. The node with no object raises two more and returns 4 without a record, giving
    // three records and four messages.
    ASSERT_EQ(converter.convertPortal(dummy), 0);
    EXPECT_EQ(converter.portals.back().vertexCount, 0);
    MemNode* empty = scene.addNode(u"PORTAL");
    EXPECT_EQ(converter.convertPortal(empty), 4);
    EXPECT_EQ(converter.portals.size(), 3u);
    EXPECT_EQ(boxes.count(), 4u);

    // A degenerate face: no normal.
    MemNode* flat = scene.addNode(u"PORTAL");
    flat->setUserPropBuffer(u"front = a\nback = b");
    // Three collinear points make a zero cross product, so the normal stays zero even with the
    // face repeated.
    flat->setObject(scene.addTriObject(makeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}, {0, 1, 2}})));
    ASSERT_EQ(converter.convertPortal(flat), 0);
    EXPECT_EQ(converter.portals.back().normal, Zelk::Vector3());

    // Face indices outside the vertices read as the origin.
    Mesh wild = makeMesh({{1, 1, 1}, {2, 2, 2}}, {{0, 1, 7}});
    MemNode* outside = scene.addNode(u"PORTAL");
    outside->setObject(scene.addTriObject(wild));
    ASSERT_EQ(converter.convertPortal(outside), 0);
    expectNear(converter.portals.back().outline[1], engine(2, 2, 2));
}

TEST(PortalNodes, OutlinesStopAtTenPoints)
{
    VLEXPTest::ExportSetup setup;
    // The rim of a grid is traced from its first edge along the bottom row,
    // up the right side and back along the top.
    MemScene scene;
    HierConverter converter(setup.context(0, 0));
    MemNode* small = scene.addNode(u"PORTAL");
    small->setObject(scene.addTriObject(grid(4))).setUserPropBuffer(u"front = a\nback = b");
    ASSERT_EQ(converter.convertPortal(small), 0);
    // Vertex k of the 4-wide grid is at (k % 4, k / 4), so 11 is (3, 2). The rim goes 0 to 3 along
    // the bottom, up 7, 11 and 15, then back 14, 13, 12, and stops at ten points.
    const int expected[10] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12};
    for (int p = 0; p < 10; ++p)
        expectNear(converter.portals.back().outline[p], engine(float(expected[p] % 4), float(expected[p] / 4), 0));
    // Every rim edge, none inside.
    EXPECT_EQ(converter.portalOutline.size(), 12u);

    // A grid too large to test every edge against every vertex: the edges
    // the outline runs along are tested alone, with the same answer.
    MemNode* large = scene.addNode(u"PORTAL");
    // The 64-wide grid has 4096 vertices, and its first ten outline points are vertices 0 to 9
    // along the bottom row.
    large->setObject(scene.addTriObject(grid(64))).setUserPropBuffer(u"front = a\nback = b");
    ASSERT_EQ(converter.convertPortal(large), 0);
    EXPECT_EQ(converter.portals.back().vertexCount, 4096);
    for (int p = 0; p < 10; ++p)
        expectNear(converter.portals.back().outline[p], engine(float(p), 0, 0));
    // Only the edges the outline runs along are kept here, at most ten.
    EXPECT_LE(converter.portalOutline.size(), 10u);
}

TEST(BoundingBoxNodes, BoxOfTheMeshInTheWorld)
{
    VLEXPTest::ExportSetup setup;
    MemScene scene;
    // The context starts at tick 160, so the key at tick 160 applies and the key at tick 0, a move
    // of 100 along x, does not.
    HierConverter converter(setup.context(160, 320));
    MemNode* node = scene.addNode(u"AABB");
    node->setObject(scene.addGeomObject(makeMesh({{0, 0, 0}, {2, 4, 6}, {1, 1, 1}}, {{0, 1, 2}})));
    node->setTMKey(0, TransMatrix(Point3(100, 0, 0))).setTMKey(160, TransMatrix(Point3(1, 2, 3)));
    node->setObjectOffset(ScaleMatrix(Point3(2, 1, 1)));
    ASSERT_EQ(converter.readBoundingBoxNode(node), 0);
    EXPECT_TRUE(converter.hasBoundingBox);
    // Object transform at the start tick: the offset's scale, then the move.
    EXPECT_EQ(converter.boundingBox.pmin, Point3(1, 2, 3));
    // The mesh spans (0,0,0) to (2,4,6); the offset doubles x to give (0,0,0) to (4,4,6), and the
    // move (1,2,3) gives (1,2,3) to (5,6,9).
    EXPECT_EQ(converter.boundingBox.pmax, Point3(5, 6, 9));

    HierConverter fails(setup.context(0, 0));
    MemNode* dummy = scene.addNode(u"AABB");
    dummy->setObject(scene.addDummy());
    // Unlike a BSPDATA node, both a dummy and a node with no object return 1 here, and neither
    // sets a box.
    EXPECT_EQ(fails.readBoundingBoxNode(dummy), 1);
    EXPECT_EQ(fails.readBoundingBoxNode(scene.addNode(u"AABB")), 1);
    EXPECT_FALSE(fails.hasBoundingBox);
}

// Collision positions, and an animated model's box, that overflow the float
// range where the node puts them stop the export with a message naming the
// node; one the export does not write (the box of another type, collision
// data of a single animation) is taken as it is.
TEST(SpecialNodes, ValuesPastTheFloatRange)
{
    // Every vertex sits at x = 3e38, close to the largest float of about 3.4e38, so a further move
    // of 1e38 can push a placed x past the float range.
    const Mesh far = makeMesh({{3e38f, 0, 0}, {3e38f, 1, 0}, {3e38f, 0, 1}}, {{0, 1, 2}});
    const struct {
        const char* what;
        int32_t type;
        bool bsp; // a BSPDATA node, else an AABB
        float moveX;
        int32_t code;
        const char* shown; // or null
    } cases[] = {
        {"collision data near the limit", VLEXP::EXPORT_STATIC_MODEL, true, 0.0f, 0, nullptr},
        {"collision data past it", VLEXP::EXPORT_STATIC_MODEL, true, 1e38f, 1,
         "BSPDATA节点[BSPDATA]的顶点坐标不是有限值"},
        {"collision data past it, splice", VLEXP::EXPORT_SPLICE_MODELS, true, 1e38f, 0, nullptr},
        {"collision data of a single animation", VLEXP::EXPORT_SINGLE_ANIMATION, true, 1e38f, 0, nullptr},
        {"a box near the limit", VLEXP::EXPORT_ANIMATED_MODEL, false, 0.0f, 0, nullptr},
        {"a box past it", VLEXP::EXPORT_ANIMATED_MODEL, false, 1e38f, 1, "AABB节点[aabb]的包围盒不是有限值"},
        {"the box of a static model", VLEXP::EXPORT_STATIC_MODEL, false, 1e38f, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VLEXPTest::ExportSetup setup;
        setup.settings.exportType = c.type;
        MemScene scene;
        // A splice's collision data sits where its parent's mesh does, which
        // drops the parent's place.
        MemNode* parent = scene.addNode(u"Parent");
        parent->setTM(TransMatrix(Point3(c.moveX, 0, 0)));
        // The node is a child of the moved parent and carries the same move itself; the BSPDATA
        // name selects a collision node and "aabb" a box node.
        MemNode* node = scene.addNode(c.bsp ? u"BSPDATA" : u"aabb", parent);
        node->setObject(scene.addTriObject(far)).setTM(TransMatrix(Point3(c.moveX, 0, 0)));
        HierConverter converter(setup.context(0, 0));
        Platform::ScopedMessageBoxRecorder boxes;
        // The case's bsp flag picks which conversion runs; 1 means the export was stopped.
        EXPECT_EQ(c.bsp ? converter.convertBSPNode(node) : converter.readBoundingBoxNode(node), c.code);
        // A success records exactly one entry; for a box, hasBoundingBox counts as 0 or 1.
        EXPECT_EQ(c.bsp ? converter.bspNodes.size() : size_t(converter.hasBoundingBox), c.code == 0 ? 1u : 0u);
        // A message is expected only for the stopping cases, with the text each case gives and the
        // caption "Error".
        ASSERT_EQ(boxes.count(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(boxes.text(0), c.shown);
            EXPECT_EQ(boxes.caption(0), "Error");
        }
    }
}
