// Node conversion: anchors, bone sampling and meshes by export type, the
// progress it reports, the skeleton's parents, the model's box and the BSP
// data of a node.
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"
#include "exporter/vlexphierconverter.h"
#include "exporter/vlexpnotetrack.h"
#include "exporter/vlexporter.h"
#include "tests/exporter/vlexpmeshsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace MaxSDK;
using VLEXP::HierConverter;
using Zelk::RefPtr;
using Zelk::Vector3;

namespace {

// Ticks in one frame as these tests count them: a range of 0 to 10 * TPF covers frames 0 through
// 10, so each sampled bone takes 11 frames.
constexpr int TPF = 160;

// Each test adds nodes to the fixture's scene and sets the export type in the shared settings. It
// then walks the tree and converts; conversion works from the lists the walk filled in the
// converter.
class NodeConversion : public VLEXPTest::MeshFixture {
protected:
    void setType(int32_t type) { settings.exportType = type; }
    // If the ASSERT fails it only returns from this helper, so the calling test carries on after
    // it.
    void walk() { ASSERT_EQ(hier.walkNode(scene.root()), 0); }
    // Adds a node holding a one-triangle mesh, under the root when no parent is given; the walk
    // counts such a node as geometry as well as a bone.
    MemNode* triangleNode(const char16_t* name, MemNode* parent = nullptr)
    {
        MemNode* node = scene.addNode(name, parent);
        node->setObject(scene.addTriObject(makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}})));
        return node;
    }
    // Returns the percent of each recorded progress call in order. The EXPECTs check that every
    // call is a shown update titled "Test:", but a failed check does not stop the collection.
    std::vector<int> percents() const
    {
        std::vector<int> out;
        for (const MemScene::ProgressCall& call : scene.progressCalls()) {
            EXPECT_EQ(call.kind, MemScene::ProgressCall::Update);
            EXPECT_EQ(call.title, u"Test:");
            EXPECT_TRUE(call.show);
            out.push_back(call.percent);
        }
        return out;
    }

    // Built before any node exists; it keeps the scene pointer, so nodes added later are still
    // found when a test walks scene.root().
    HierConverter hier{context(0, 10 * TPF, &scene)};
};

// One property buffer for the seventh bone: `anchored` says whether an anchor is expected, and
// `id` gives the anchorId it should carry.
struct AnchorCase {
    const char* label;
    std::u16string props;
    bool anchored;
    int32_t id;
};

// Pushes the key past byte 255: "note=" (5) plus 300 'x' plus CR LF (2) puts the tail at character
// 307.
std::u16string pastByte255(const std::u16string& tail)
{
    return u"note=" + std::u16string(300, u'x') + u"\r\n" + tail;
}

class Anchors : public NodeConversion, public ::testing::WithParamInterface<AnchorCase> {};

// Bones are numbered in walk order with the root as 0, so the seventh added node sits at index 7.
TEST_P(Anchors, AtBoneSeven)
{
    setType(VLEXP::EXPORT_ANIMATED_MODEL);
    MemNode* bone = nullptr;
    for (int i = 1; i <= 7; ++i)
        bone = scene.addNode(u"Bone" + std::u16string(1, char16_t(u'0' + i)));
    bone->setUserPropBuffer(GetParam().props);
    walk();
    ASSERT_EQ(hier.boneNodes.at(7), bone);

    ASSERT_EQ(hier.convertNodes(), 0);
    // When the key is absent or spelled in another case, convertNodes still succeeds but records
    // no anchor.
    if (!GetParam().anchored) {
        EXPECT_TRUE(hier.anchors.empty());
        return;
    }
    ASSERT_EQ(hier.anchors.size(), 1u);
    EXPECT_EQ(hier.anchors[0].boneIndex, 7);
    EXPECT_EQ(hier.anchors[0].anchorId, GetParam().id);
}

// An anchor is made whenever the exact lowercase key is found, even with no readable number, and
// then its id is 0. "AnchorId" shows that the match is case sensitive. Each instance is named by
// its label.
INSTANTIATE_TEST_SUITE_P(
    Properties, Anchors,
    ::testing::Values(AnchorCase{"Plain", u"anchorid=3", true, 3},
                      AnchorCase{"Negative", u"anchorid = -2", true, -2},
                      // The key only inside another word: the host's lookup of
                      // "anchorid" finds nothing.
                      AnchorCase{"InsideAnotherKey", u"myanchorid=5", true, 0},
                      AnchorCase{"NotANumber", u"anchorid=left hand", true, 0},
                      AnchorCase{"NoValue", u"anchorid", true, 0},
                      AnchorCase{"PastByte255", pastByte255(u"anchorid=9"), true, 9},
                      AnchorCase{"OtherCase", u"AnchorId=3", false, 0},
                      AnchorCase{"None", u"weapon=sword", false, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(NodeConversion, ConvertsByExportType)
{
    // Percents are step * 100 / 6, truncated, with one step per bone and then one per geometry
    // node: 0, 16, 33 and 50 for the four bones, 66 and 83 for Body1 and Body2. Types that skip
    // bones or meshes still count them in the total, so a static model reports only 66 and 83, and
    // type 7 gives the same results as a static model.
    struct Case {
        int32_t type;
        size_t converters;
        size_t anchors;
        size_t meshes;
        std::vector<int> percents;
    };
    // Root, Bone, Body1, Body2: four bones, two of them geometry (total 6).
    const Case cases[] = {
        {VLEXP::EXPORT_ANIMATED_MODEL, 4, 1, 2, {0, 16, 33, 50, 66, 83}},
        {VLEXP::EXPORT_STATIC_MODEL, 0, 0, 2, {66, 83}},
        {VLEXP::EXPORT_SPLICE_MODELS, 0, 0, 2, {66, 83}},
        {VLEXP::EXPORT_SINGLE_ANIMATION, 4, 1, 0, {0, 16, 33, 50}},
        {7, 0, 0, 2, {66, 83}},
    };
    // A dummy, not geometry, so it is a bone only; it carries the one anchor the animated types
    // find.
    MemNode* bone = scene.addNode(u"Bone");
    bone->setObject(scene.addDummy());
    bone->setUserPropBuffer(u"anchorid=1");
    triangleNode(u"Body1", bone);
    triangleNode(u"Body2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        setType(c.type);
        // Cleared so each case sees only the calls its own conversion made.
        scene.clearProgressCalls();
        // A fresh converter per case, so lists from the previous case do not carry over; the
        // percents do not depend on its 0 to 4 frame range.
        HierConverter converter(context(0, 4 * TPF, &scene));
        ASSERT_EQ(converter.walkNode(scene.root()), 0);
        ASSERT_EQ(converter.geometryNodes.size(), 2u);

        ASSERT_EQ(converter.convertNodes(), 0);
        EXPECT_EQ(converter.animConverters.size(), c.converters);
        EXPECT_EQ(converter.anchors.size(), c.anchors);
        EXPECT_EQ(converter.meshNodes.size(), c.meshes);
        EXPECT_EQ(percents(), c.percents);
    }
}

// Progress goes to the host of the export's context, not merely the running one.
TEST_F(NodeConversion, ProgressGoesToTheExportsHost)
{
    MemScene exporting;
    HierConverter converter(context(0, 10 * TPF, &exporting));
    setType(VLEXP::EXPORT_STATIC_MODEL);
    triangleNode(u"Body");
    // The nodes come from the running scene, while the context points at `exporting`.
    ASSERT_EQ(converter.walkNode(scene.root()), 0);
    ASSERT_EQ(converter.convertNodes(), 0);
    EXPECT_TRUE(scene.progressCalls().empty());
    // A static model reports only its mesh step; with three steps that is 2 * 100 / 3 = 66.
    ASSERT_EQ(exporting.progressCalls().size(), 1u);
    EXPECT_EQ(exporting.progressCalls()[0].percent, 66); // Root and Body are bones; Body is also the geometry
}

TEST_F(NodeConversion, SamplesEveryBoneOverTheExportRange)
{
    setType(VLEXP::EXPORT_ANIMATED_MODEL);
    MemNode* bone = scene.addNode(u"Bone");
    // Keys sit at frames 0 and 10, yet every frame between them is sampled, not only the keyed
    // ones.
    bone->setTMKey(0, TransMatrix(Point3(0, 0, 0)));
    bone->setTMKey(10 * TPF, TransMatrix(Point3(10, 0, 0)));
    walk();
    ASSERT_EQ(hier.convertNodes(), 0);
    ASSERT_EQ(hier.animConverters.size(), 2u);
    EXPECT_EQ(hier.animConverters[0].node, scene.root());
    EXPECT_EQ(hier.animConverters[1].node, bone);
    EXPECT_EQ(hier.animConverters[1].frames.size(), 11u);
}

// An "-exponly" clip narrows the sampled range to its own; one that never
// closed leaves no sequence to read, and the export range holds.
TEST_F(NodeConversion, ExportOnlyClipSetsTheSampledRange)
{
    // Resets the global flag on every exit from the test, including a failed ASSERT.
    struct RestoreExportOnly {
        ~RestoreExportOnly() { VLEXP::exportOnly = false; }
    } restore;
    setType(VLEXP::EXPORT_SINGLE_ANIMATION);
    scene.addNode(u"Bone");
    walk();
    VLEXP::exportOnly = true;

    // With no sequence to narrow it, setting the flag alone leaves frames 0 to 10 in place.
    ASSERT_TRUE(hier.sequences.empty());
    ASSERT_EQ(hier.convertNodes(), 0);
    ASSERT_EQ(hier.animConverters.size(), 2u);
    EXPECT_EQ(hier.animConverters[1].startTick, 0);
    EXPECT_EQ(hier.animConverters[1].endTick, 10 * TPF);
    EXPECT_EQ(hier.animConverters[1].frames.size(), 11u);

    HierConverter clip(context(0, 10 * TPF, &scene));
    ASSERT_EQ(clip.walkNode(scene.root()), 0);
    VLEXP::exportOnly = true;
    VLEXP::SEQUENCE_EXP_T s;
    s.id = 1;
    s.beginTick = 2 * TPF;
    s.endTick = 5 * TPF;
    // Placed directly rather than parsed from note keys; ticks 2 * TPF to 5 * TPF cover frames 2,
    // 3, 4 and 5.
    clip.sequences.push_back(s);
    ASSERT_EQ(clip.convertNodes(), 0);
    EXPECT_EQ(clip.animConverters[1].startTick, 2 * TPF);
    EXPECT_EQ(clip.animConverters[1].endTick, 5 * TPF);
    EXPECT_EQ(clip.animConverters[1].frames.size(), 4u);
}

TEST_F(NodeConversion, SkeletonParentsFollowTheTree)
{
    setType(VLEXP::EXPORT_ANIMATED_MODEL);
    // Root -> A -> {B, D}, Root -> C -> E; walked Root, A, B, D, C, E.
    MemNode* a = scene.addNode(u"A");
    MemNode* c = scene.addNode(u"C");
    MemNode* b = scene.addNode(u"B", a);
    scene.addNode(u"D", a);
    scene.addNode(u"E", c);
    b->setUserPropBuffer(u"anchorid=4");
    // The TM is set in local space; the bone's transform read below shows the translation after
    // the axis swap.
    b->setLocal(true).setTM(TransMatrix(Point3(1, 2, 3)));
    // Handles do not identify nodes: with C sharing A's, E still hangs under C.
    c->setHandle(a->GetHandle());
    walk();
    ASSERT_EQ(hier.convertNodes(), 0);

    const RefPtr<Zelk::SkeletonData> skeleton = hier.buildSkeleton();
    ASSERT_TRUE(skeleton);
    ASSERT_EQ(skeleton->getBoneCount(), 6);
    const char* names[] = {"Scene Root", "A", "B", "D", "C", "E"};
    // Parent indexes point into the walk order: B and D hang under A at 1, and E under C at 4.
    const int32_t parents[] = {-1, 0, 1, 1, 0, 4};
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Zelk::BoneData* bone = skeleton->getBone(i);
        ASSERT_NE(bone, nullptr);
        EXPECT_EQ(bone->getId(), i);
        EXPECT_EQ(bone->getParentId(), parents[i]);
        EXPECT_TRUE(bone->getName().equals(names[i]));
        EXPECT_EQ(skeleton->getBoneIndex(Zelk::FixedString(names[i])), i);
    }
    const Zelk::BoneData* boneB = skeleton->getBone(2);
    // The node's user-property text is copied onto the bone unchanged.
    EXPECT_TRUE(boneB->getUserProperties().equals("anchorid=4"));
    // In engine axes: host (1, 2, 3) is (1, 3, 2).
    const Vector3 t = boneB->getTransform().transformPoint(Vector3(0, 0, 0));
    EXPECT_FLOAT_EQ(t.x, 1.0f);
    EXPECT_FLOAT_EQ(t.y, 3.0f);
    EXPECT_FLOAT_EQ(t.z, 2.0f);
}

TEST_F(NodeConversion, OnlyAnAnimatedModelHasASkeleton)
{
    // None of these values is the animated-model type, and each of them yields no skeleton.
    for (int32_t type : {1, 2, 3, -1}) {
        SCOPED_TRACE(type);
        setType(type);
        EXPECT_EQ(hier.buildSkeleton(), nullptr);
    }
}

// A mesh of one submesh whose vertices span `min` to `max`.
RefPtr<Zelk::MeshData> meshWithBox(const Vector3& min, const Vector3& max)
{
    // Only a position element is declared; the box comes from setBounds, not from the vertices'
    // contents.
    Zelk::VertexDeclaration declaration;
    Zelk::addVertexElement(declaration, Zelk::VET_FLOAT3, Zelk::VES_POSITION, 0);
    // Two vertices are reserved but never written; only the bounds set on the next line matter.
    auto vertices = RefPtr<Zelk::VertexData>::adopt(new Zelk::VertexData(declaration, 2));
    vertices->setBounds(min, max);
    auto sub = RefPtr<Zelk::SubMeshData>::adopt(new Zelk::SubMeshData());
    sub->setVertexData(vertices.get());
    auto mesh = RefPtr<Zelk::MeshData>::adopt(new Zelk::MeshData());
    mesh->addSubMesh(sub.detach());
    // Recomputed after the submesh is added, so the mesh box spans it.
    mesh->updateBounds();
    return mesh;
}

// A mesh whose sub-materials all converted to nothing.
RefPtr<Zelk::MeshData> meshWithoutVertices()
{
    auto mesh = RefPtr<Zelk::MeshData>::adopt(new Zelk::MeshData());
    // With no submesh the bounds stay invalid, and getModelBounds has to skip them.
    mesh->updateBounds();
    return mesh;
}

void expectBox(const Zelk::BoundingBox& box, const Vector3& min, const Vector3& max)
{
    // Stops before comparing the corners of an invalid box; each corner is matched to within 1e-6.
    ASSERT_TRUE(box.isValid());
    EXPECT_NEAR(box.min.x, min.x, 1e-6);
    EXPECT_NEAR(box.min.y, min.y, 1e-6);
    EXPECT_NEAR(box.min.z, min.z, 1e-6);
    EXPECT_NEAR(box.max.x, max.x, 1e-6);
    EXPECT_NEAR(box.max.y, max.y, 1e-6);
    EXPECT_NEAR(box.max.z, max.z, 1e-6);
}

TEST_F(NodeConversion, StaticModelBoxIsTheUnionOfTheMeshes)
{
    setType(VLEXP::EXPORT_STATIC_MODEL);
    EXPECT_FALSE(hier.getModelBounds().isValid());
    // A mesh without vertices adds nothing, not the origin.
    hier.meshNodes.push_back({meshWithoutVertices(), nullptr});
    EXPECT_FALSE(hier.getModelBounds().isValid());
    hier.meshNodes.push_back({meshWithBox(Vector3(5, 5, 5), Vector3(6, 6, 6)), nullptr});
    expectBox(hier.getModelBounds(), Vector3(5, 5, 5), Vector3(6, 6, 6));
    hier.meshNodes.clear();
    hier.meshNodes.push_back({meshWithBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)), nullptr});
    hier.meshNodes.push_back({meshWithBox(Vector3(0, 0, 0), Vector3(3, 1, 1)), nullptr});
    // On each axis the union takes the smaller min and the larger max: on x, -1 and 0 give -1, and
    // 1 and 3 give 3.
    expectBox(hier.getModelBounds(), Vector3(-1, -1, -1), Vector3(3, 1, 1));
    // The AABB node is an animated model's alone.
    hier.hasBoundingBox = true;
    hier.boundingBox = Box3(Point3(-9, -9, -9), Point3(9, 9, 9));
    expectBox(hier.getModelBounds(), Vector3(-1, -1, -1), Vector3(3, 1, 1));
}

TEST_F(NodeConversion, AnimatedModelBoxIsTheAabbNodeInEngineAxes)
{
    setType(VLEXP::EXPORT_ANIMATED_MODEL);
    hier.meshNodes.push_back({meshWithBox(Vector3(-5, -5, -5), Vector3(5, 5, 5)), nullptr});
    // An animated model ignores its meshes here, so with no AABB node the box is invalid.
    EXPECT_FALSE(hier.getModelBounds().isValid());
    hier.hasBoundingBox = true;
    hier.boundingBox = Box3(Point3(0, 0, 0), Point3(2, 4, 6));
    // Host y and z swap into engine axes: (2, 4, 6) becomes (2, 6, 4).
    expectBox(hier.getModelBounds(), Vector3(0, 0, 0), Vector3(2, 6, 4));
}

TEST_F(NodeConversion, BspDataIsFoundUnderItsDirectParentOnly)
{
    MemNode* group = scene.addNode(u"Group");
    MemNode* nested = scene.addNode(u"BSPDATA", group);
    MemNode* leaf = scene.addNode(u"Leaf", group);
    auto underGroup = RefPtr<Zelk::BSPData>::adopt(new Zelk::BSPData());
    // Registers the data against the nested node; a lookup matches it by that node's parent.
    hier.bspNodes.push_back({underGroup, nested});

    // The root is only the nested node's grandparent, Leaf has no such child, and a null node
    // finds nothing.
    EXPECT_EQ(hier.findBSPData(scene.root()), nullptr);
    EXPECT_EQ(hier.findBSPData(leaf), nullptr);
    EXPECT_EQ(hier.findBSPData(nullptr), nullptr);
    const RefPtr<Zelk::BSPData> found = hier.findBSPData(group);
    EXPECT_EQ(found.get(), underGroup.get());
    EXPECT_EQ(underGroup->getRefCount(), 3); // this test, the converter, the caller

    MemNode* direct = scene.addNode(u"BSPDATA");
    auto underRoot = RefPtr<Zelk::BSPData>::adopt(new Zelk::BSPData());
    hier.bspNodes.push_back({underRoot, direct});
    const RefPtr<Zelk::BSPData> fromRoot = hier.findBSPData(scene.root());
    EXPECT_EQ(fromRoot.get(), underRoot.get());
}

} // namespace

// The bones' samples are counted from the walk, before any is taken: per
// bone the larger of its sampled frames and the frames its sequences' keys
// come from.
TEST_F(NodeConversion, SamplesAreCountedBeforeAnyIsTaken)
{
    struct RestoreExportOnly {
        ~RestoreExportOnly() { VLEXP::exportOnly = false; }
    } restore;
    // Takes frames and stores ticks; a sequence names bones only when its list is not empty.
    const auto sequence = [](int32_t first, int32_t last, std::vector<std::string> selected = {}) {
        VLEXP::SEQUENCE_EXP_T s;
        s.beginTick = first * TPF;
        s.endTick = last * TPF;
        s.hasSelectedBones = !selected.empty();
        s.selectedBones = std::move(selected);
        return s;
    };
    struct Case {
        const char* name;
        std::vector<VLEXP::SEQUENCE_EXP_T> sequences;
        bool exportOnly;
        uint64_t samples; // Bone and Tip over frames 0 to 10; the root takes none
    };
    // Per bone, with two bones: frames 0 to 10 give 11. A sequence over frames 2 to 5 gives 4, so
    // the larger 11 stands. Two full sequences give 22. Sequences 0 to 40 and 5 to 40, cut at
    // frame 10, give 11 and 6, so 17. Bone listed twice gives 22 and Tip 11. The export-only clip
    // narrows the sampled frames as well, to 4.
    const Case cases[] = {
        {"the export range as the one sequence", {}, false, 2 * 11},
        {"a sequence within the range", {sequence(2, 5)}, false, 2 * 11},
        {"two sequences over the whole range", {sequence(0, 10), sequence(0, 10)}, false, 2 * 22},
        {"a sequence past the samples is cut at them", {sequence(0, 40), sequence(5, 40)}, false, 2 * 17},
        {"one bone selected twice", {sequence(0, 10, {"Bone", "Bone"}), sequence(0, 10, {"Tip"})}, false, 22 + 11},
        {"an export-only clip", {sequence(2, 5)}, true, 2 * 4},
    };
    setType(VLEXP::EXPORT_ANIMATED_MODEL);
    MemNode* bone = scene.addNode(u"Bone");
    scene.addNode(u"Tip", bone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Each case runs once with a budget that just fits and once with one sample too few.
        for (const uint64_t budget : {c.samples, c.samples - 1}) {
            HierConverter converter(context(0, 10 * TPF, &scene));
            ASSERT_EQ(converter.walkNode(scene.root()), 0);
            converter.sequences = c.sequences;
            VLEXP::exportOnly = c.exportOnly;
            // The count comes from the walk and the sequences alone, before any conversion and
            // whatever the budget.
            EXPECT_EQ(converter.boneSampleCount(), c.samples);

            converter.context.sampleBudget = budget;
            const bool fits = budget == c.samples;
            EXPECT_EQ(converter.convertNodes(), fits ? 0 : VLEXP::NODECONV_TOO_MANY_SAMPLES);
            // Refused before a bone was sampled.
            EXPECT_EQ(converter.animConverters.size(), fits ? 3u : 0u);
            EXPECT_EQ(boxes.count(), fits ? 0u : 1u);
        }
        // After the refused pass the box holds the message. It quotes the export range in frames,
        // 0 - 10, even for the clip of frames 2 to 5.
        EXPECT_EQ(boxes.text(0), "动画帧范围过大:0 - 10");
    }
}

// Animated material parameters of a mesh count too, for every type that
// converts meshes: past the budget the export stops after that mesh.
TEST_F(NodeConversion, MaterialSamplesStopTheExportPastTheBudget)
{
    // A material with one float parameter marked animated, so each mesh that uses it adds samples.
    MemDxMtl* mtl = scene.addDxMtl(u"Water", u"max_fxtest.fx");
    MemParamBlock& block = mtl->paramBlock();
    block.addParam(0, u"g_Pulse", TYPE_FLOAT);
    block.setValue(0, ParamValue::ofFloat(1.0f));
    block.setAnimated(0);
    triangleNode(u"Body1")->setMaterial(mtl);
    triangleNode(u"Body2")->setMaterial(mtl);
    for (const int32_t type : {VLEXP::EXPORT_STATIC_MODEL, VLEXP::EXPORT_ANIMATED_MODEL}) {
        SCOPED_TRACE(type);
        setType(type);
        boxes.clear();
        HierConverter converter(context(0, 10 * TPF, &scene));
        ASSERT_EQ(converter.walkNode(scene.root()), 0);
        // The bones' samples (Body1 and Body2 over 11 frames, for the
        // animated model only) and the first mesh's 11.
        const uint64_t bones = type == VLEXP::EXPORT_ANIMATED_MODEL ? 2 * 11 : 0;
        // Leaves room for the first mesh's 11 frames but not the second's, so the budget is passed
        // on the second mesh.
        converter.context.sampleBudget = bones + 11;
        EXPECT_EQ(converter.convertNodes(), VLEXP::NODECONV_TOO_MANY_SAMPLES);
        // The second mesh is already in meshNodes when the error comes back, and one material
        // animation is kept.
        EXPECT_EQ(converter.meshNodes.size(), 2u);
        EXPECT_EQ(converter.mtlAnims.size(), 1u);
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.text(0), "动画帧范围过大:0 - 10");
    }
}
