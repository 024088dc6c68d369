/*
 * Tests of the runtime Model: each builds a ModelData with the shared helpers (or reads one from
 * file bytes), hands it to a Model through setModelData, then drives the instance with update,
 * pick, render, setTexture, the texture-load calls or the anchor queries, and reads the outcome
 * back from the mesh and submesh instances, the skeleton instance and the materials. setModelData
 * must come first: it builds the instances, the skeleton instance and the player that every later
 * call works on. A second call rebuilds them, and a call with null releases them. Material tracks
 * and texture slots never write into the shared ModelData's materials; they write into per-submesh
 * copies, which the tests read through getMaterialOverride or resolveMaterial. Positions given to
 * setPosition count in tenths of a unit: 100 becomes a world translation of 10.
 */
#include "engine/runtime/zelkmodel.h"

#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkkeyframe.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelktexture.h"
#include "engine/runtime/zelkskeletoninstance.h"
#include "tests/runtime/runtimemodelutil.h"
#include "tests/runtime/runtimetestutil.h"
#include "tests/support/modelbuilders.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkRuntimeTest::poseAt;
using ZelkRuntimeTest::makeMesh;
using ZelkRuntimeTest::makeSubMesh;
using ZelkRuntimeTest::makeTriangle;
using ZelkRuntimeTest::translation;

namespace {

// Shared fixture for the model tests; its technique manager lives for exactly one test body.
class ModelTest : public ::testing::Test {
protected:
    ZelkRuntimeTest::TechniqueManager m_templates;
};

// A 4 x 4 quad at z = 10 and, in a second submesh, a triangle whose corners
// name vertices that are not there before a sound one at z = 12.
RefPtr<ModelData> makeFloor()
{
    // The floor's quad spans x and y from 0 to 4 at z 10 as two triangles, (0, 1, 2) and (1, 3,
    // 2), so every ray straight up through that square meets it.
    auto* model = new ModelData;
    SubMeshData* quad = makeSubMesh({{0, 0, 10}, {4, 0, 10}, {0, 4, 10}, {4, 4, 10}}, {0, 1, 2, 1, 3, 2}, "floor");
    // Of the nine indices, only the last three name vertices that exist. The first two triangles
    // point at 200 and 65535 in a three-vertex list, so pick has to pass over them and still find
    // the third triangle, (0,0)-(8,0)-(0,8) at z 12.
    SubMeshData* hostile = makeSubMesh({{0, 0, 12}, {8, 0, 12}, {0, 8, 12}}, {0, 1, 200, 65535, 0, 1, 0, 1, 2},
                                       "hostile");
    model->addMesh(makeMesh("floor", {quad, hostile}));
    return RefPtr<ModelData>::adopt(model);
}

// Linear search by name; null entries in the parameter list are skipped, and a name that is absent
// yields null.
const MaterialParam* paramNamed(const Material* m, const char* name)
{
    for (const MaterialParam* p : m->getParams()) {
        if (p && p->name.equals(name))
            return p;
    }
    return nullptr;
}

std::vector<float> floatsOf(const Material* m, const char* name, size_t n)
{
    // The -999 fill makes an absent parameter show up as a wrong value in the comparison instead
    // of matching by chance.
    std::vector<float> out(n, -999.0f);
    // Copies the first n floats of the parameter's bytes. Callers pass 4 for a float4 and 1 for a
    // float, matching the sizes the tests set.
    if (const MaterialParam* p = paramNamed(m, name))
        std::memcpy(out.data(), p->value, n * sizeof(float));
    return out;
}

// A loader that exists only to count destructions into a counter the test owns. That lets the test
// see exactly when the model deletes a loader it adopted.
struct ProbeLoader : TextureDataLoader {
    explicit ProbeLoader(int* deaths) : deaths(deaths) {}
    ~ProbeLoader() override { ++*deaths; }
    int* deaths;
};

} // namespace

TEST_F(ModelTest, InstancesFollowTheModelData)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    data->addMesh(makeMesh("a", {makeTriangle(0, 1, "red"), makeTriangle(1, 1, "blue")}));
    // A null mesh gets no instance: the model below ends up with two mesh instances, not three.
    data->addMesh(nullptr);
    MeshData* b = makeMesh("b", {makeTriangle(2, 3, "green")});
    // A null submesh is likewise skipped, so mesh "b" has a single submesh instance.
    b->addSubMesh(nullptr);
    data->addMesh(b);

    Model model;
    EXPECT_EQ(model.getFlags(), 11u);  // 3 and bit 3
    model.setModelData(data.get());
    // Two references: the test's RefPtr and the one the model takes in setModelData.
    EXPECT_EQ(data->getRefCount(), 2);
    ASSERT_EQ(model.getMeshInstances().size(), 2u);
    EXPECT_EQ(model.getMeshInstances()[0]->getSubMeshInstances().size(), 2u);
    EXPECT_EQ(model.getMeshInstances()[1]->getSubMeshInstances().size(), 1u);
    EXPECT_EQ(model.getSkeleton(), nullptr);
    ASSERT_NE(model.getPlayer(), nullptr);

    MeshInstance* a = model.findMeshInstance(FixedString("a"));
    ASSERT_EQ(a, model.getMeshInstances()[0]);
    EXPECT_EQ(model.findMeshInstance(FixedString("b")), model.getMeshInstances()[1]);
    EXPECT_EQ(model.findMeshInstance(FixedString("c")), nullptr);
    EXPECT_EQ(a->findSubMeshInstance(FixedString("blue")), a->getSubMeshInstances()[1]);
    EXPECT_EQ(a->findSubMeshInstance(FixedString("green")), nullptr);
    EXPECT_EQ(a->getSubMeshInstances()[0]->getPrimitiveCount(), 1u);

    // No stored box: the union of the meshes' bounds.
    const BoundingVolume& local = model.getLocalBounds();
    EXPECT_EQ(local.centre - local.halfSize, Vector3(0, 0, 0));
    EXPECT_EQ(local.centre + local.halfSize, Vector3(3, 3, 2));
    data->setBounds(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    // Bounds are read when the data is set, so the stored box takes effect only after setModelData
    // is called again.
    model.setModelData(data.get());
    EXPECT_EQ(model.getLocalBounds().halfSize, Vector3(1, 1, 1));
    // Re-read, because the second setModelData rebuilt the mesh instances.
    a = model.getMeshInstances()[0];

    // A part joins the lookup after the model's own meshes, and the bounds.
    RefPtr<ModelData> part = RefPtr<ModelData>::adopt(new ModelData);
    part->addMesh(makeMesh("a", {makeTriangle(5, 1, "hat")}));
    part->addMesh(makeMesh("p", {makeTriangle(5, 1, "hat")}));
    ASSERT_TRUE(model.attachPart(4, part.get()));
    // A null part is refused and leaves slot 5 empty.
    EXPECT_FALSE(model.attachPart(5, nullptr));
    // "a" still resolves to the model's own mesh, because the model's meshes are searched before
    // any part's mesh of the same name.
    EXPECT_EQ(model.findMeshInstance(FixedString("a")), a);
    // The part's instances sit in slot 4's group in the part's mesh order, which puts "p" at index
    // 1.
    EXPECT_EQ(model.findMeshInstance(FixedString("p")), model.getPartGroups().at(4)[1]);
    // The part's mesh widens the bounds: the top rises from the stored box's z of 1 to 5.
    EXPECT_EQ((model.getLocalBounds().centre + model.getLocalBounds().halfSize).z, 5.0f);
    // Attaching the same part to the same slot again leaves one reference, not two, as the next
    // line checks.
    model.attachPart(4, part.get());
    EXPECT_EQ(part->getRefCount(), 2);
    // Detaching drops the model's reference and takes the part's meshes out of the lookup.
    model.detachPart(4);
    EXPECT_EQ(part->getRefCount(), 1);
    EXPECT_EQ(model.findMeshInstance(FixedString("p")), nullptr);

    // Clearing the data releases the model's reference, its instances and its player.
    model.setModelData(nullptr);
    EXPECT_EQ(data->getRefCount(), 1);
    EXPECT_TRUE(model.getMeshInstances().empty());
    EXPECT_EQ(model.getPlayer(), nullptr);
}

TEST_F(ModelTest, SetTextureCopiesEachMaterialOnFirstUse)
{
    RefPtr<Material> shared = RefPtr<Material>::adopt(ZelkRuntimeTest::makeMaterial("shared"));
    ASSERT_NE(shared->getTemplate(), nullptr);
    // A texture key of 1 ties this parameter to texture slot 1 of setTexture.
    shared->findOrAddParam(FixedString("g_DiffuseTex"))->textureKey = 1;
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    SubMeshData* s1 = makeTriangle(0, 1, nullptr);
    SubMeshData* s2 = makeTriangle(1, 1, nullptr);
    s1->setMaterial(shared.get());
    s2->setMaterial(shared.get());
    data->addMesh(makeMesh("m", {s1, s2}));
    Model model;
    model.setModelData(data.get());
    const auto& subs = model.getMeshInstances()[0]->getSubMeshInstances();

    RefPtr<TextureData> first = RefPtr<TextureData>::adopt(new TextureData());
    // Filling slot 1 gives each submesh its own copy of the shared material on first use: two
    // different copies, neither of them the shared one, which keeps no texture.
    model.setTexture(1, first.get());
    Material* o1 = subs[0]->getMaterialOverride();
    Material* o2 = subs[1]->getMaterialOverride();
    ASSERT_NE(o1, nullptr);
    ASSERT_NE(o2, nullptr);
    EXPECT_NE(o1, o2);
    EXPECT_NE(o1, shared.get());
    EXPECT_EQ(o1->getTexture(FixedString("g_DiffuseTex")), first.get());
    EXPECT_EQ(o2->getTexture(FixedString("g_DiffuseTex")), first.get());
    EXPECT_EQ(shared->getTexture(FixedString("g_DiffuseTex")), nullptr);
    // Three references: the test's own and one for each of the two material copies.
    EXPECT_EQ(first->getRefCount(), 3);

    // Later slots refill the same copies.
    RefPtr<TextureData> second = RefPtr<TextureData>::adopt(new TextureData());
    // A later fill of the same slot writes into the existing copies and releases the previous
    // texture from both, taking first back to 1 reference.
    model.setTexture(1, second.get());
    EXPECT_EQ(subs[0]->getMaterialOverride(), o1);
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 3);
    // No parameter uses slot 2, so filling it takes no reference to the texture.
    model.setTexture(2, first.get());
    EXPECT_EQ(first->getRefCount(), 1);
    // Releasing the model data also drops the copies, and with them their references to second.
    model.setModelData(nullptr);
    EXPECT_EQ(second->getRefCount(), 1);
}

TEST_F(ModelTest, TextureLoadsReportBackThroughTheirHandles)
{
    RefPtr<Material> material = RefPtr<Material>::adopt(ZelkRuntimeTest::makeMaterial("slotted"));
    material->findOrAddParam(FixedString("g_DiffuseTex"))->textureKey = 1;
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    SubMeshData* sub = makeTriangle(0, 1, nullptr);
    sub->setMaterial(material.get());
    data->addMesh(makeMesh("m", {sub}));
    RefPtr<TextureData> texture = RefPtr<TextureData>::adopt(new TextureData());
    int deaths = 0;
    {
        Model model;
        model.setModelData(data.get());
        SubMeshInstance* instance = model.getMeshInstances()[0]->getSubMeshInstances()[0];
        int h1 = 0, h2 = 0;

        // A cancelled handle does nothing.
        model.beginTextureLoad(1, &h2);
        model.cancelTextureLoad(1);
        EXPECT_FALSE(model.isTextureLoading(1));
        model.onLoaded(texture.get(), &h2);
        EXPECT_EQ(instance->getMaterialOverride(), nullptr);

        // With a matching handle, onLoaded ends the pending load and applies the texture through
        // the same copy-on-first-use path as setTexture.
        model.beginTextureLoad(1, &h1);
        EXPECT_TRUE(model.isTextureLoading(1));
        model.onLoaded(texture.get(), &h1);
        EXPECT_FALSE(model.isTextureLoading(1));
        ASSERT_NE(instance->getMaterialOverride(), nullptr);
        EXPECT_EQ(instance->getMaterialOverride()->getTexture(FixedString("g_DiffuseTex")), texture.get());
        // Reported twice: the second is not in flight any more.
        model.onLoaded(nullptr, &h1);
        EXPECT_EQ(instance->getMaterialOverride()->getTexture(FixedString("g_DiffuseTex")), texture.get());

        // Loaders end with their slot: cancelled, replaced, set, or with the model.
        model.adoptTextureLoader(2, new ProbeLoader(&deaths));
        model.cancelTextureLoad(2);
        EXPECT_EQ(deaths, 1);
        // Adopting a second loader for the same slot deletes the first, bringing the count to 2.
        // setTexture on the slot then deletes the second, bringing it to 3.
        model.adoptTextureLoader(2, new ProbeLoader(&deaths));
        model.adoptTextureLoader(2, new ProbeLoader(&deaths));
        EXPECT_EQ(deaths, 2);
        model.setTexture(2, nullptr);
        EXPECT_EQ(deaths, 3);
        // A loader left in slot 3 and a pending load in slot 4 remain when the model goes out of
        // scope.
        model.adoptTextureLoader(3, new ProbeLoader(&deaths));
        model.beginTextureLoad(4, &h2);
    }
    // The fourth death is slot 3's loader, deleted by the model's destructor.
    EXPECT_EQ(deaths, 4);
    // The model's material copy and its texture reference are gone with the model.
    EXPECT_EQ(texture->getRefCount(), 1);
}

TEST_F(ModelTest, PickFindsTheNearestTriangleAlongTheWorldRay)
{
    RefPtr<ModelData> floor = makeFloor();
    struct Case {
        const char* what;
        // Passed straight to setPosition, which counts tenths: 50 moves the floor up 5 units, so
        // the quad at z 10 is hit at 15.
        int32_t z10;  // model position z in tenths
        float scale;
        Vector3 origin, direction;
        float maxLength;
        bool hit;
        float distance;
    };
    // Worked cases. With scale 2, the quad lies at z 20 and spans 0 to 8, so (1,1) hits at 20, and
    // a cut-off of 19 misses. A direction of length 2 halves the distance to 10, and a cut-off of
    // 9 reaches only 18 units. The point (5,5) lies inside the bounds but under neither quad nor
    // triangle, since 5 + 5 > 8. From z 30 looking down, the nearest surface is the z 12 triangle,
    // 18 away, and it is met from its back.
    const Case cases[] = {
        {"straight hit", 0, 1, {1, 1, 0}, {0, 0, 1}, 100, true, 10},
        {"miss inside the bounds", 0, 1, {5, 5, 0}, {0, 0, 1}, 100, false, 0},
        {"miss beside", 0, 1, {9, 1, 0}, {0, 0, 1}, 100, false, 0},
        {"moved model", 50, 1, {1, 1, 0}, {0, 0, 1}, 100, true, 15},
        {"scaled model", 0, 2, {1, 1, 0}, {0, 0, 1}, 100, true, 20},
        {"scaled, beyond the cut-off", 0, 2, {1, 1, 0}, {0, 0, 1}, 19, false, 0},
        {"scaled, within the cut-off", 0, 2, {1, 1, 0}, {0, 0, 1}, 21, true, 20},
        // Distances count in units of the direction's length.
        {"long direction", 0, 2, {1, 1, 0}, {0, 0, 2}, 100, true, 10},
        {"long direction, cut off", 0, 2, {1, 1, 0}, {0, 0, 2}, 9, false, 0},
        // Only the hostile submesh's sound triangle is under (6, 1).
        {"past hostile indices", 0, 1, {6, 0.5f, 0}, {0, 0, 1}, 100, true, 12},
        {"from behind", 0, 1, {1, 1, 30}, {0, 0, -1}, 100, true, 18},
    };
    for (const Case& c : cases) {
        Model model;
        model.setModelData(floor.get());
        model.setPosition(0, 0, c.z10);
        model.setScale(Vector3(c.scale, c.scale, c.scale));
        float distance = -1;
        // The distance is written only on a hit; on a miss the test ignores it.
        EXPECT_EQ(model.pick(0, Ray(c.origin, c.direction, c.maxLength), &distance), c.hit) << c.what;
        if (c.hit) {
            EXPECT_NEAR(distance, c.distance, 1e-4f) << c.what;
        }
        // With a first argument of 1 and no distance pointer, the answer is the same.
        EXPECT_EQ(model.pick(1, Ray(c.origin, c.direction, c.maxLength), nullptr), c.hit) << c.what;
    }

    Model hidden;
    hidden.setModelData(floor.get());
    // An invisible mesh instance is left out of picking.
    hidden.getMeshInstances()[0]->setVisible(false);
    EXPECT_FALSE(hidden.pick(0, Ray({1, 1, 0}, {0, 0, 1}, 100), nullptr));

    Model empty;
    // A model without data has nothing to hit.
    EXPECT_FALSE(empty.pick(0, Ray({1, 1, 0}, {0, 0, 1}, 100), nullptr));
}

TEST_F(ModelTest, PickNeedsPositionsAndIndices)
{
    // Vertices without a position element, and a submesh without indices.
    VertexDeclaration normalsOnly;
    addVertexElement(normalsOnly, VET_FLOAT3, VES_NORMAL, 0);
    RefPtr<VertexData> vertices = RefPtr<VertexData>::adopt(new VertexData(normalsOnly, 3));
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    SubMeshData* noPositions = makeTriangle(10, 4, "a");
    SubMeshData* noIndices = makeSubMesh({{0, 0, 10}, {4, 0, 10}, {0, 4, 10}}, {}, "b");
    data->addMesh(makeMesh("m", {noPositions, noIndices}));
    data->setBounds(Vector3(0, 0, 0), Vector3(4, 4, 10));
    Model model;
    model.setModelData(data.get());
    // The override replaces the submesh's vertices with ones lacking a position element. The other
    // submesh has no indices, so no triangle can be tested and the pick misses.
    model.getMeshInstances()[0]->getSubMeshInstances()[0]->setVertexOverride(vertices.get());
    EXPECT_FALSE(model.pick(0, Ray({1, 1, 0}, {0, 0, 1}, 100), nullptr));
    // The override is what picking reads; without it the triangle is there.
    model.getMeshInstances()[0]->getSubMeshInstances()[0]->setVertexOverride(nullptr);
    EXPECT_TRUE(model.pick(0, Ray({1, 1, 0}, {0, 0, 1}, 100), nullptr));
}

TEST_F(ModelTest, ASkinnedModelAnswersFromItsBounds)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    // The final true argument makes the mesh skinned; the model data also gets a one-bone
    // skeleton.
    data->addMesh(makeMesh("body", {makeTriangle(10, 4, "skin")}, -1, true));
    data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1}));
    data->setBounds(Vector3(0, 0, 0), Vector3(4, 4, 12));
    Model model;
    model.setModelData(data.get());
    ASSERT_NE(model.getSkeleton(), nullptr);
    float distance = -1;
    // Bounds hit away from the triangle: true all the same, no distance.
    EXPECT_TRUE(model.pick(0, Ray({3.5f, 3.5f, -5}, {0, 0, 1}, 100), &distance));
    EXPECT_EQ(distance, -1);
    // A first argument of 2 also answers from the bounds; 1 does not, and yields false for this
    // skinned model.
    EXPECT_TRUE(model.pick(2, Ray({3.5f, 3.5f, -5}, {0, 0, 1}, 100), &distance));
    EXPECT_FALSE(model.pick(1, Ray({3.5f, 3.5f, -5}, {0, 0, 1}, 100), &distance));
    // (8, 8) is outside the box, so every mode misses.
    EXPECT_FALSE(model.pick(0, Ray({8, 8, -5}, {0, 0, 1}, 100), &distance));
}

TEST_F(ModelTest, AnchorsFollowTheirBones)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    data->addMesh(makeMesh("body", {makeTriangle(0, 1, "skin")}));
    // Parents -1, 0 and 1 chain the three bones, so their world translations add up: bone 0 at
    // (0,1,0), bone 1 at (0,3,0), bone 2 at (0,3,3).
    data->setSkeleton(ZelkRuntimeTest::makeSkeleton(
        {-1, 0, 1}, {translation(0, 1, 0), translation(0, 2, 0), translation(0, 0, 3)}));
    // Each pair is a bone then an anchor id: anchor 3 on bone 1, anchor 7 on bone 9, anchor 8 on
    // bone -4.
    data->getAnchors() = {{1, 3}, {9, 7}, {-4, 8}};
    Model model;
    model.setModelData(data.get());
    // 100 tenths: the model's world is the translation (10, 0, 0), as world on the next line
    // spells out.
    model.setPosition(100, 0, 0);
    const Matrix4 world = translation(10, 0, 0);
    Matrix4 out;
    // Model world times bone 1's world: (10,0,0) + (0,3,0).
    EXPECT_EQ(model.getAnchorTransform(out, 3), translation(10, 3, 0));
    // Bone numbers outside the skeleton use bone 0.
    EXPECT_EQ(model.getAnchorTransform(out, 7), translation(10, 1, 0));
    EXPECT_EQ(model.getAnchorTransform(out, 8), translation(10, 1, 0));
    // An id that no anchor has yields the model's own world.
    EXPECT_EQ(model.getAnchorTransform(out, 5), world);
    EXPECT_EQ(model.getAnchorTransform(out, 999999), world);

    // Dynamic anchors get ids counting up from FIRST_DYNAMIC_ANCHOR_ID and name a bone directly.
    // Bone 2 gives (10,3,3); bone 12 falls back to bone 0, giving (10,1,0).
    const int32_t dynamic = model.addDynamicAnchor(2);
    EXPECT_EQ(dynamic, Model::FIRST_DYNAMIC_ANCHOR_ID);
    EXPECT_EQ(model.addDynamicAnchor(12), Model::FIRST_DYNAMIC_ANCHOR_ID + 1);
    EXPECT_EQ(model.getAnchorTransform(out, dynamic), translation(10, 3, 3));
    EXPECT_EQ(model.getAnchorTransform(out, dynamic + 1), translation(10, 1, 0));
    EXPECT_EQ(model.getAnchorTransform(out, dynamic + 2), world);

    // An object hanging from the anchor.
    MovableObject hat;
    // 10 tenths is one unit of z in the anchor's space, so the hat lands at anchor 3's (10,3,0)
    // plus (0,0,1).
    hat.setPosition(0, 0, 10);
    ASSERT_TRUE(hat.setParent(&model, 3));
    EXPECT_EQ(hat.getUpdatedWorldMatrix(), translation(10, 3, 1));

    // No skeleton pose to read: the model's world.
    RefPtr<ModelData> rigid = RefPtr<ModelData>::adopt(new ModelData);
    rigid->getAnchors() = {{1, 3}};
    Model still;
    still.setModelData(rigid.get());
    still.setPosition(0, 50, 0);
    // Without a skeleton, the anchor yields the model's world, and 50 tenths become y 5.
    EXPECT_EQ(still.getAnchorTransform(out, 3), translation(0, 5, 0));
    Model none;
    EXPECT_EQ(none.getAnchorTransform(out, 3), Matrix4::IDENTITY);
}

TEST_F(ModelTest, MaterialTracksAnimateACopyOfTheMaterial)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    data->addMesh(makeMesh("body", {makeTriangle(0, 1, "skin"), makeTriangle(0, 1, "eyes")}));
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(new AnimationData);
    // A single sequence: id 1 from 0 to 1000 ms, not looping.
    anim->getSequences() = {{1, 0, 1000, 0}};
    auto addTrack = [&](const char* mesh, const char* material, const char* param, bool keys) {
        auto* t = new MaterialParamTrack;
        t->setMeshName(FixedString(mesh));
        t->setMaterialName(FixedString(material));
        t->setParameterName(FixedString(param));
        if (keys) {
            auto* k = new KeyFrameArray<float>();
            k->getKeys() = {{0, 0.5f}, {1000, 1.5f}};
            t->setKeys(MaterialParamTrack::KEYS_FLOAT, k);
        }
        anim->addMaterialParamTrack(t);
    };
    addTrack("body", "skin", "g_Tint", true);
    addTrack("body", "eyes", "g_Tint", false); // no keys: skipped
    addTrack("head", "skin", "g_Tint", true);  // no such mesh
    addTrack("body", "lips", "g_Tint", true);  // no such submesh
    data->addAnimation(anim.get());
    const float nines[4] = {9, 9, 9, 9};
    Material* skin = data->getMeshes()[0]->getSubMeshes()[0]->getMaterial();
    skin->setParam(FixedString("g_Tint"), nines, sizeof nines);

    Model model;
    model.setModelData(data.get());
    ASSERT_NE(model.playAnimation(0, 0, AnimPlayParams()), nullptr);
    // Animation index 1 does not exist, so nothing plays.
    EXPECT_EQ(model.playAnimation(1, 0, AnimPlayParams()), nullptr);
    // 500 ms into the 0 to 1000 ms keys: 0.5 + (1.5 - 0.5) x 0.5 = 1.0.
    model.update(500);
    const auto& subs = model.getMeshInstances()[0]->getSubMeshInstances();
    ASSERT_NE(subs[0]->getMaterialOverride(), nullptr);
    // A float track on the float4 g_Tint writes its first float alone.
    EXPECT_EQ(floatsOf(subs[0]->getMaterialOverride(), "g_Tint", 4), (std::vector<float>{1.0f, 9, 9, 9}));
    // The model data's material keeps its value.
    EXPECT_EQ(floatsOf(skin, "g_Tint", 4), (std::vector<float>{9, 9, 9, 9}));
    // The eyes' track has no keys, and the other tracks name a mesh or submesh that is not there,
    // so the eyes submesh gets no copy.
    EXPECT_EQ(subs[1]->getMaterialOverride(), nullptr);
}

// Keys without ranges, as the exporter writes every material track, are
// sampled over their whole list in every sequence; keys with ranges only in
// the sequences they have a range for. A track writes what its keys hold
// (one float, or a colour's three) and leaves the parameter's other bytes.
TEST_F(ModelTest, MaterialTracksPlayInEverySequenceAndWriteWhatTheirKeysHold)
{
    struct Case {
        const char* name;
        const char* param;
        bool colour;
        std::vector<BaseKeyFrameArray::AnimRange> ranges;
        // g_Tint or g_Gloss after each sequence has played 500 ms.
        std::vector<float> first, second;
    };
    const std::vector<float> stored = {0.25f, 0.5f, 0.75f, 0.6f};
    // Sequence 1 covers 0 to 1000 ms and sequence 2 covers 2000 to 3000 ms. After 500 ms each, the
    // clock stands at 500 and at 2500, giving 1.0 and 3.0 (and 2, 3 or 6, 9 for a colour's other
    // channels). Alpha 0.6 is never written, and a four-byte g_Gloss takes only a colour's red.
    const Case cases[] = {
        {"float keys without ranges, float4", "g_Tint", false, {}, {1.0f, 0.5f, 0.75f, 0.6f},
         {3.0f, 0.5f, 0.75f, 0.6f}},
        {"colour keys without ranges, float4", "g_Tint", true, {}, {1.0f, 2.0f, 3.0f, 0.6f},
         {3.0f, 6.0f, 9.0f, 0.6f}},
        {"colour keys without ranges, float", "g_Gloss", true, {}, {1.0f}, {3.0f}},
        {"float keys without ranges, float", "g_Gloss", false, {}, {1.0f}, {3.0f}},
        // Keys 0 and 1 for the first sequence, 2 and 3 for the second.
        {"a range per sequence", "g_Tint", false, {{0, 1}, {2, 3}}, {1.0f, 0.5f, 0.75f, 0.6f},
         {3.0f, 0.5f, 0.75f, 0.6f}},
        // The second sequence is outside the list: the value stays.
        {"a range for the first sequence only", "g_Tint", true, {{0, 1}}, {1.0f, 2.0f, 3.0f, 0.6f}, stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
        data->addMesh(makeMesh("body", {makeTriangle(0, 1, "skin")}));
        Material* skin = data->getMeshes()[0]->getSubMeshes()[0]->getMaterial();
        // The stored values fill all four floats of g_Tint and the single float of g_Gloss, so any
        // byte a track leaves alone still reads its stored value.
        skin->setParam(FixedString("g_Tint"), stored.data(), 16);
        skin->setParam(FixedString("g_Gloss"), stored.data(), 4);
        RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(new AnimationData);
        anim->getSequences() = {{1, 0, 1000, 0}, {2, 2000, 3000, 0}};
        auto* t = new MaterialParamTrack;
        t->setMeshName(FixedString("body"));
        t->setMaterialName(FixedString("skin"));
        t->setParameterName(FixedString(c.param));
        // Value v at 0, 1000, 2000 and 3000 ms: 0.5, 1.5, 2.5, 3.5 (times
        // 1, 2 and 3 for a colour's red, green and blue).
        const float values[] = {0.5f, 1.5f, 2.5f, 3.5f};
        if (c.colour) {
            auto* k = new KeyFrameArray<Vector3>();
            for (int i = 0; i < 4; ++i)
                k->getKeys().push_back({i * 1000, Vector3(values[i], 2 * values[i], 3 * values[i])});
            k->getRanges() = c.ranges;
            t->setKeys(MaterialParamTrack::KEYS_VECTOR3, k);
        } else {
            auto* k = new KeyFrameArray<float>();
            for (int i = 0; i < 4; ++i)
                k->getKeys().push_back({i * 1000, values[i]});
            k->getRanges() = c.ranges;
            t->setKeys(MaterialParamTrack::KEYS_FLOAT, k);
        }
        anim->addMaterialParamTrack(t);
        data->addAnimation(anim.get());

        // Each sequence is played by a fresh model, so nothing written in the first run carries
        // into the second.
        for (int32_t sequence : {0, 1}) {
            SCOPED_TRACE(sequence);
            Model model;
            model.setModelData(data.get());
            ASSERT_NE(model.playAnimation(0, sequence, AnimPlayParams()), nullptr);
            model.update(500);
            const Material* played = model.getMeshInstances()[0]->getSubMeshInstances()[0]->resolveMaterial(nullptr);
            ASSERT_NE(played, nullptr);
            const std::vector<float>& expected = sequence == 0 ? c.first : c.second;
            EXPECT_EQ(floatsOf(played, c.param, expected.size()), expected);
        }
    }
}

// Keys without ranges serve every sequence with one list, whose span is no
// sequence's period: a sequence before the list holds its first key and one
// past it its last, never wrapping to an earlier sequence's keys. Keys with
// ranges loop over their range, as bone tracks do.
TEST_F(ModelTest, MaterialKeysHoldTheirEndsWithOrWithoutRanges)
{
    struct Case {
        const char* name;
        std::vector<BaseKeyFrameArray::AnimRange> ranges;
        int32_t sequence;
        uint32_t playedMs;
        // The value: v for a float, (v, 2v, 3v) for a colour.
        float v;
    };
    // Ranges are picked by sequence index; each of the three sequences gets keys 0 and 1.
    const std::vector<BaseKeyFrameArray::AnimRange> ranged = {{0, 1}, {0, 1}, {0, 1}};
    // Keys 1 at 1000 ms and 2 at 2000 ms; sequences 0-800, 1000-2000 and
    // 1500-4000 ms.
    const Case cases[] = {
        {"without ranges, before the first key", {}, 0, 400, 1.0f},
        {"without ranges, between the keys", {}, 1, 500, 1.5f},
        {"without ranges, on the last key", {}, 2, 500, 2.0f},
        {"without ranges, past the last key", {}, 2, 1000, 2.0f},
        {"without ranges, past the last key by more than the keys' span", {}, 2, 2400, 2.0f},
        {"with ranges, before the first key", ranged, 0, 400, 1.0f},
        {"with ranges, between the keys", ranged, 1, 500, 1.5f},
        // The player wraps the clock at the sequence's end: the keys do not
        // repeat themselves before it (looped by the keys' span of 1001 ms,
        // 2500 ms would give 1.499).
        {"with ranges, past the last key", ranged, 2, 1000, 2.0f},
        {"with ranges, past the last key by more than the span", ranged, 2, 2400, 2.0f},
    };
    for (const Case& c : cases) {
        for (bool colour : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (colour ? ", colour" : ", float"));
            RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
            data->addMesh(makeMesh("body", {makeTriangle(0, 1, "skin")}));
            // Nines show which floats the track leaves: a float track writes only the first, a
            // colour track the first three.
            const float stored[4] = {9, 9, 9, 9};
            data->getMeshes()[0]->getSubMeshes()[0]->getMaterial()->setParam(FixedString("g_Tint"), stored, 16);
            RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(new AnimationData);
            anim->getSequences() = {{1, 0, 800, 0}, {2, 1000, 2000, 0}, {3, 1500, 4000, 0}};
            auto* t = new MaterialParamTrack;
            t->setMeshName(FixedString("body"));
            t->setMaterialName(FixedString("skin"));
            t->setParameterName(FixedString("g_Tint"));
            if (colour) {
                auto* k = new KeyFrameArray<Vector3>();
                k->getKeys() = {{1000, Vector3(1, 2, 3)}, {2000, Vector3(2, 4, 6)}};
                k->getRanges() = c.ranges;
                t->setKeys(MaterialParamTrack::KEYS_VECTOR3, k);
            } else {
                auto* k = new KeyFrameArray<float>();
                k->getKeys() = {{1000, 1.0f}, {2000, 2.0f}};
                k->getRanges() = c.ranges;
                t->setKeys(MaterialParamTrack::KEYS_FLOAT, k);
            }
            anim->addMaterialParamTrack(t);
            data->addAnimation(anim.get());

            Model model;
            model.setModelData(data.get());
            AnimPlayTrack* track = model.playAnimation(0, c.sequence, AnimPlayParams());
            ASSERT_NE(track, nullptr);
            model.update(c.playedMs);
            // Confirms the player's clock has not wrapped inside the sequence, so the value comes
            // from the keys' own end handling.
            ASSERT_EQ(track->time, anim->getSequences()[size_t(c.sequence)].startMs + c.playedMs);
            const Material* played = model.getMeshInstances()[0]->getSubMeshInstances()[0]->resolveMaterial(nullptr);
            ASSERT_NE(played, nullptr);
            const std::vector<float> got = floatsOf(played, "g_Tint", 4);
            const std::vector<float> want =
                colour ? std::vector<float>{c.v, 2 * c.v, 3 * c.v, 9} : std::vector<float>{c.v, 9, 9, 9};
            for (size_t i = 0; i < 4; ++i)
                EXPECT_NEAR(got[i], want[i], 1e-5f) << "float " << i;
        }
    }
}

// A looping sequence whose end lies past its range's last key (exported
// over fewer frames than it covers, or ending between frames): the player
// wraps the clock at the sequence's end, and until then the bone holds the
// range's last key; it never replays the range's first keys early, as the
// range's own period (last - first + 1 ms) would have it. A held track
// reads the same way.
TEST_F(ModelTest, ALoopingSequencePastItsKeysHoldsTheLastUntilItWraps)
{
    // Mode 0 wraps the clock at the sequence's end; mode 2 holds it at the end.
    for (int32_t loopMode : {int32_t(AnimPlayTrack::LOOP_WRAP), 2}) {
        SCOPED_TRACE(loopMode == 0 ? "wrapping" : "held");
        RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
        data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1}));
        // Keys at 333 and 666 ms; the sequence runs to 1000 ms.
        auto* t = new BoneTrack;
        t->setBoneName(FixedString("bone0"));
        t->getTranslation().getKeys() = {{333, Vector3(0, 0, 0)}, {666, Vector3(33, 0, 0)}};
        t->getRotation().getKeys() = {{333, Quaternion::IDENTITY}, {666, Quaternion::IDENTITY}};
        t->getScale().getKeys() = {{333, Vector3(1, 1, 1)}, {666, Vector3(1, 1, 1)}};
        for (BaseKeyFrameArray* a :
             std::initializer_list<BaseKeyFrameArray*>{&t->getTranslation(), &t->getRotation(), &t->getScale()})
            a->getRanges() = {{0, 1}};
        RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(new AnimationData);
        anim->addBoneTrack(t);
        // A looping sequence from 333 to 1000 ms, so its clock starts at the first key.
        anim->getSequences() = {{1, 333, 1000, 1}};
        data->addAnimation(anim.get());
        Model model;
        model.setModelData(data.get());
        AnimPlayParams params;
        params.loopMode = loopMode;
        AnimPlayTrack* track = model.playAnimation(0, 0, params);
        ASSERT_NE(track, nullptr);
        // Played time, the clock then, and the bone's x.
        const struct {
            uint32_t played, time;
            float x;
        } steps[] = {{167, 500, 33.0f * 167 / 333},
                     {333, 666, 33.0f},
                     {334, 667, 33.0f},
                     {500, 833, 33.0f},
                     {666, 999, 33.0f},
                     {834, loopMode == 0 ? 500u : 1000u, loopMode == 0 ? 33.0f * 167 / 333 : 33.0f}};
        uint32_t played = 0;
        for (const auto& step : steps) {
            model.update(step.played - played);
            played = step.played;
            ASSERT_EQ(track->time, step.time);
            // Row 3 of the world matrix holds the translation. The bone is a root, so this is the
            // track's x.
            EXPECT_NEAR(model.getSkeleton()->getBoneWorld(0).m[3][0], step.x, 1e-4f) << "at " << step.time;
        }
    }
}

TEST_F(ModelTest, PausedModelsStandStillAndSeek)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1}));
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(ZelkRuntimeTest::makePoseAnimation({poseAt(2)}));
    anim->getSequences() = {{1, 0, 1000, 0}, {6, 0, 1000, 0}};
    data->addAnimation(anim.get());
    Model model;
    model.setModelData(data.get());
    // Sequence 6 is the second entry of the list, hence range index 1. Id 5 matches no sequence.
    AnimPlayTrack* track = model.playSequence(6, AnimPlayParams());
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->rangeIndex, 1);
    EXPECT_EQ(model.playSequence(5, AnimPlayParams()), nullptr);
    model.update(100);
    EXPECT_EQ(track->time, 100u);
    // While paused, update leaves the clock at 100.
    model.setPause(true);
    model.update(100);
    EXPECT_EQ(track->time, 100u);
    EXPECT_TRUE(model.isPaused());
    // Unpausing with a time seeks to it: 300 sets the clock to 300, and -7 clamps to 0.
    model.setPause(false, 300);
    EXPECT_EQ(track->time, 300u);
    model.setPause(false, -7);
    EXPECT_EQ(track->time, 0u);
}

TEST_F(ModelTest, AModelReadFromItsFileIsInstanced)
{
    // Two skinned meshes of two patches each, the skeleton Root, Hip, Head,
    // an animation with the tracks Hip, Foot, Root, and anchors 3 and 7.
    RefPtr<ModelData> built = RefPtr<ModelData>::adopt(ZelkTest::makeFullModel());
    // Writes the built model to resource-file bytes and reads it back, so the instance below is
    // built from a loaded copy rather than the built objects.
    std::vector<uint8_t> bytes = ZelkTest::resourceFileBytes(built.get());
    MemoryDataStream in("", bytes.data(), bytes.size(), nullptr);
    RefPtr<BaseObject> loaded = readResourceFile(in, 0);
    auto* data = dynamic_cast<ModelData*>(loaded.get());
    ASSERT_NE(data, nullptr);

    Model model;
    model.setModelData(data);
    ASSERT_EQ(model.getMeshInstances().size(), 2u);
    EXPECT_NE(model.findMeshInstance(FixedString("head")), nullptr);
    ASSERT_NE(model.getSkeleton(), nullptr);
    EXPECT_EQ(model.getSkeleton()->getBoneCount(), 3);
    EXPECT_EQ(model.getLocalBounds().centre, Vector3(0, 1, 0));

    // Sequence 2 runs from 1000 to 1500 ms; a quarter second in, Hip is
    // halfway between its keys (1, 2, 3) and (0, 0, 1).
    AnimPlayTrack* track = model.playSequence(2, AnimPlayParams());
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->start, 1000u);
    model.update(250);
    const BoneInstance& hip = model.getSkeleton()->getBones()[1];
    // Halfway between (1,2,3) and (0,0,1): (0.5, 1, 2), at full weight.
    EXPECT_EQ(hip.position, Vector3(0.5f, 1.0f, 2.0f));
    EXPECT_EQ(hip.weight, 1.0f);
    Matrix4 out;
    model.setPosition(0, 0, 100);
    // Anchor 3's z exceeds Hip's world z by exactly the model's 100 tenths, that is 10.
    EXPECT_EQ(model.getAnchorTransform(out, 3)[3][2], hip.world[3][2] + 10.0f);

    // Its meshes carry no materials: nothing to draw, nothing broken.
    ShaderContextPool pool;
    Renderer renderer(&pool, nullptr);
    model.render(renderer, RenderView());
    // No submesh carries a material, so render asks the pool for no shader context.
    EXPECT_TRUE(pool.usedContexts().empty());
    // The ray runs through the bounds' centre (0, 1), which is enough for this skinned model.
    EXPECT_TRUE(model.pick(0, Ray({0, 1, -5}, {0, 0, 1}, 1000), nullptr));
}

TEST(Model, RegisteredWithAFactory)
{
    // The class is found by name and reports RenderableObject as its parent.
    const ClassInfo* info = ClassInfo::findClass("Model");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->parent->name, "RenderableObject");
    BaseObject* o = info->create();
    ASSERT_NE(o, nullptr);
    auto* model = dynamic_cast<Model*>(o);
    ASSERT_NE(model, nullptr);
    // A factory-made model without data takes update, setPause and anchor queries, giving the
    // identity for anchors.
    model->update(10);
    model->setPause(true, 0);
    Matrix4 out;
    EXPECT_EQ(model->getAnchorTransform(out, 3), Matrix4::IDENTITY);
    // Releases the object the factory created.
    o->release();
}
