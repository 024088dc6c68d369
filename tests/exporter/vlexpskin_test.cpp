#include "exporter/vlexpmeshconv.h"

#include "exporter/vlexptransform.h"
#include "platform/maxsdk/memscene.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace MaxSDK;
using VLEXP::MeshConverter;

namespace {

// One skinned node: a mesh whose faces are (3i, 3i+1, 3i+2), so host vertex
// h is converter vertex h, and a bone list of the root and `boneCount` bones.
class SkinFixture : public ::testing::Test, public VLEXPTest::ExportSetup {
protected:
    void makeMesh(int vertexCount)
    {
        std::vector<Point3> verts;
        std::vector<std::array<DWORD, 3>> faces;
        for (int i = 0; i < vertexCount; ++i)
            verts.emplace_back(float(i), 0.0f, 0.0f);
        for (int f = 0; f * 3 + 2 < vertexCount; ++f)
            faces.push_back({DWORD(f * 3), DWORD(f * 3 + 1), DWORD(f * 3 + 2)});
        tri = scene.addTriObject(MaxSDK::makeMesh(verts, faces));
    }
    void makeBones(int count)
    {
        boneNodes = {scene.root()};
        for (int i = 0; i < count; ++i) {
            MemNode* bone = scene.addNode(MSTR::fromUtf8("Bone" + std::to_string(i)));
            bones.push_back(bone);
            boneNodes.push_back(bone);
        }
    }
    // The node's object: the triangle object under the given modifiers, in
    // one derived object per entry (the first the outermost).
    void stack(std::vector<Modifier*> modifiers)
    {
        Object* object = tri;
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            MemDerivedObject* derived = scene.addDerivedObject(object);
            derived->addModifier(*it);
            object = derived;
        }
        node->setObject(object);
    }
    bool read() { return converter.readSkin(node, tri->GetMesh(), boneNodes, 1, -1); }
    std::array<int, 4> weights(size_t v) const
    {
        const auto& w = converter.vertices.at(v).weights;
        return {w[0], w[1], w[2], w[3]};
    }
    std::array<int, 4> indices(size_t v) const
    {
        const auto& b = converter.vertices.at(v).boneIndices;
        return {b[0], b[1], b[2], b[3]};
    }

    // One case per vertex, the rest unweighted: binds the skin, reads it and
    // checks each case's weight bytes and bone indices.
    struct SkinCase {
        const char* name;
        std::vector<MemSkin::Influence> influences;
        std::array<int, 4> weights;
        std::array<int, 4> bones; // bone list indices (Bone i is i + 1)
    };
    void expectSkinCases(MemSkin* skin, const std::vector<SkinCase>& cases)
    {
        std::vector<std::vector<MemSkin::Influence>> perVertex;
        for (const SkinCase& c : cases)
            perVertex.push_back(c.influences);
        perVertex.resize(static_cast<size_t>(tri->GetMesh().getNumVerts()));
        skin->bindNode(node, perVertex);
        stack({skin});
        ASSERT_TRUE(read());
        ASSERT_EQ(converter.vertices.size(), perVertex.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(weights(i), cases[i].weights);
            EXPECT_EQ(indices(i), cases[i].bones);
        }
    }

    MemScene scene;
    MemNode* node = scene.addNode(u"Body");
    TriObject* tri = nullptr;
    std::vector<MemNode*> bones;
    std::vector<INode*> boneNodes;
    MeshConverter converter{context(0, 4800)};
    Platform::ScopedMessageBoxRecorder boxes;
};

} // namespace

TEST_F(SkinFixture, SkinWeightsBecomeBytesLargestFirst)
{
    makeMesh(12);
    makeBones(6);
    MemSkin* skin = scene.addSkin();
    for (MemNode* b : bones)
        skin->addBone(b);
    skin->addBone(nullptr); // an emptied slot, index 6
    expectSkinCases(skin, {
        {"five, the smallest dropped", {{0, 0.5f}, {1, 0.06f}, {2, 0.3f}, {3, 0.04f}, {4, 0.1f}},
         {132, 79, 26, 15}, {1, 3, 5, 2}},
        {"two", {{0, 0.4f}, {1, 0.6f}}, {153, 102, 0, 0}, {2, 1, 0, 0}},
        {"three to one", {{2, 0.75f}, {3, 0.25f}}, {191, 63, 0, 0}, {3, 4, 0, 0}},
        {"a lone small weight", {{5, 0.007f}}, {255, 0, 0, 0}, {6, 0, 0, 0}},
        {"a negative bone", {{-1, 0.5f}, {4, 0.25f}}, {0, 255, 0, 0}, {0, 5, 0, 0}},
        {"an emptied slot", {{6, 0.5f}, {4, 0.5f}}, {0, 255, 0, 0}, {0, 5, 0, 0}},
        {"a zero sum", {{1, 0.0f}}, {0, 0, 0, 0}, {2, 0, 0, 0}},
        {"equal weights keep their order", {{3, 0.5f}, {1, 0.5f}}, {127, 127, 0, 0}, {4, 2, 0, 0}},
        {"no bones", {}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    });
    // One entry per bone met, in the order met; the interface is given back.
    ASSERT_EQ(converter.bones.size(), 6u);
    EXPECT_EQ(converter.bones[0].node, bones[0]);
    EXPECT_EQ(converter.bones[0].boneIndex, 1);
    EXPECT_EQ(converter.bones[1].node, bones[2]);
    EXPECT_EQ(skin->openInterfaces(), 0);
    EXPECT_EQ(boxes.count(), 0u);
}

// Weights single precision cannot normalise keep their shares; weights the
// scene loader refuses but a built scene may hold (negative, NaN, infinite)
// take none, and a vertex left with no weight to share out is said once.
TEST_F(SkinFixture, WeightsKeepTheirSharesWhereFloatsCannotNormalise)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    makeMesh(18);
    makeBones(4);
    MemSkin* skin = scene.addSkin();
    for (MemNode* b : bones)
        skin->addBone(b);
    expectSkinCases(skin, {
        {"four whose sum overflows", {{0, 3e38f}, {1, 3e38f}, {2, 3e38f}, {3, 3e38f}}, {63, 63, 63, 63}, {1, 2, 3, 4}},
        {"three to one, overflowing", {{1, 1e38f}, {0, 3e38f}}, {191, 63, 0, 0}, {1, 2, 0, 0}},
        {"a sum whose reciprocal is no normal float", {{0, 1e38f}, {1, 1e38f}, {2, 1e38f}}, {85, 85, 85, 0},
         {1, 2, 3, 0}},
        {"two denormals", {{0, 1e-40f}, {1, 1e-40f}}, {127, 127, 0, 0}, {1, 2, 0, 0}},
        {"denormals three to one", {{0, 1e-40f}, {1, 3e-40f}}, {191, 63, 0, 0}, {2, 1, 0, 0}},
        {"the two smallest denormals", {{0, 1e-45f}, {1, 3e-45f}}, {170, 85, 0, 0}, {2, 1, 0, 0}},
        {"a normal weight beside a denormal", {{0, 1e-40f}, {1, 0.5f}}, {255, 0, 0, 0}, {2, 1, 0, 0}},
        {"huge beside tiny", {{0, 1e-30f}, {1, 3e38f}}, {255, 0, 0, 0}, {2, 1, 0, 0}},
        {"all zero", {{0, 0.0f}, {1, 0.0f}}, {0, 0, 0, 0}, {1, 2, 0, 0}},
        {"a negative weight takes no share", {{0, -0.25f}, {1, 0.5f}}, {255, 0, 0, 0}, {2, 1, 0, 0}},
        {"a NaN takes no share", {{0, kNaN}, {1, 0.5f}}, {255, 0, 0, 0}, {2, 1, 0, 0}},
        {"an infinite weight takes no share", {{0, kInf}, {1, 0.25f}, {2, 0.25f}}, {0, 127, 127, 0}, {1, 2, 3, 0}},
        {"only a negative weight", {{2, -0.5f}}, {0, 0, 0, 0}, {3, 0, 0, 0}},
        {"only a NaN", {{3, kNaN}}, {0, 0, 0, 0}, {4, 0, 0, 0}},
        {"only infinite weights", {{0, kInf}, {1, -kInf}}, {0, 0, 0, 0}, {1, 2, 0, 0}},
    });
    // The last three vertices have weights and none to share out.
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "3个顶点的蒙皮权重无法归一化，这些顶点未蒙皮");
    EXPECT_EQ(boxes.caption(0), "Warning!");
}

// The same through Physique's blended vertices; a host vertex met at several
// corners counts once.
TEST_F(SkinFixture, PhysiqueWeightsKeepTheirSharesToo)
{
    makeMesh(6);
    makeBones(2);
    MemPhysique* physique = scene.addPhysique();
    MemPhysique::Vertex overflowing;
    overflowing.type = MaxSDK::RIGID_BLENDED_TYPE;
    overflowing.bones = {{bones[0], 1e38f}, {bones[1], 3e38f}};
    MemPhysique::Vertex nan = overflowing;
    nan.bones = {{bones[0], std::numeric_limits<float>::quiet_NaN()}};
    physique->bindNode(node, {overflowing, nan, overflowing});
    tri->GetMesh().faces[1].setVerts(1, 1, 1); // host vertex 1 at three corners
    stack({physique});
    ASSERT_TRUE(read());
    EXPECT_EQ(weights(0), (std::array<int, 4>{191, 63, 0, 0}));
    EXPECT_EQ(indices(0), (std::array<int, 4>{2, 1, 0, 0}));
    for (size_t v = 3; v < 6; ++v)
        EXPECT_EQ(weights(v), (std::array<int, 4>{0, 0, 0, 0})) << "vertex " << v;
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "1个顶点的蒙皮权重无法归一化，这些顶点未蒙皮");
}

TEST_F(SkinFixture, PhysiqueWinsOverSkinThroughNestedStacks)
{
    makeMesh(3);
    makeBones(2);
    MemSkin* skin = scene.addSkin();
    skin->addBone(bones[1]);
    skin->bindNode(node, {{{0, 1.0f}}, {{0, 1.0f}}, {{0, 1.0f}}});
    MemPhysique* physique = scene.addPhysique();
    MemPhysique::Vertex rigid;
    rigid.type = MaxSDK::RIGID_TYPE;
    rigid.bones = {{bones[0], 1.0f}};
    MemPhysique::Vertex blended;
    blended.type = MaxSDK::RIGID_BLENDED_TYPE;
    blended.bones = {{bones[0], 0.25f}, {bones[1], 0.75f}};
    physique->bindNode(node, {rigid, blended, rigid});
    // Skin in the outer derived object, Physique below it.
    stack({scene.addModifier(PLAIN_MODIFIER_CLASS_ID), skin, physique});

    EXPECT_EQ(VLEXP::findPhysiqueModifier(node), physique);
    EXPECT_EQ(VLEXP::findSkinModifier(node), skin);
    ASSERT_TRUE(read());
    EXPECT_EQ(weights(0), (std::array<int, 4>{255, 0, 0, 0}));
    EXPECT_EQ(indices(0), (std::array<int, 4>{1, 0, 0, 0}));
    EXPECT_EQ(weights(1), (std::array<int, 4>{191, 63, 0, 0}));
    EXPECT_EQ(indices(1), (std::array<int, 4>{2, 1, 0, 0}));
    ASSERT_EQ(converter.bones.size(), 2u); // both vertices of bone 0 share one entry
    EXPECT_TRUE(physique->convertToRigidCalled());
    EXPECT_TRUE(physique->allowBlendingCalled());
    EXPECT_EQ(physique->openInterfaces(), 0);
    EXPECT_EQ(physique->openContexts(), 0);
    EXPECT_EQ(physique->openVertexInterfaces(), 0);
    EXPECT_EQ(skin->openInterfaces(), 0);
}

TEST_F(SkinFixture, UnreadableModifiersSayWhyAndLeaveTheMeshUnskinned)
{
    struct Case {
        const char* name;
        bool physique;
        bool noInterface;
        const char* message;
    };
    const Case cases[] = {
        {"Physique without interface", true, true, "Physique modifier interface not found."},
        {"Physique without context", true, false, "Context export interface not found."},
        {"Skin without interface", false, true, "Skin modifier interface not found."},
        {"Skin without context", false, false, "Skin modifier interface not found."},
    };
    makeMesh(3);
    makeBones(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        MemPhysique* physique = c.physique ? scene.addPhysique() : nullptr;
        MemSkin* skin = c.physique ? nullptr : scene.addSkin();
        if (physique)
            physique->setInterfaceMissing(c.noInterface);
        if (skin)
            skin->setInterfaceMissing(c.noInterface);
        stack({physique ? static_cast<Modifier*>(physique) : skin});
        MeshConverter fresh(context(0, 4800));
        EXPECT_FALSE(fresh.readSkin(node, tri->GetMesh(), boneNodes, 1, -1));
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.text(0), c.message);
        EXPECT_EQ(boxes.caption(0), "Error");
        EXPECT_EQ(physique ? physique->openInterfaces() : skin->openInterfaces(), 0);
        EXPECT_TRUE(fresh.bones.empty());
    }
    // No skinning modifier: not skinned, nothing said.
    boxes.clear();
    stack({scene.addModifier(PLAIN_MODIFIER_CLASS_ID)});
    EXPECT_FALSE(read());
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(SkinFixture, AnUnknownPhysiqueVertexTypeStopsTheWeights)
{
    makeMesh(6);
    makeBones(1);
    MemPhysique* physique = scene.addPhysique();
    MemPhysique::Vertex rigid;
    rigid.bones = {{bones[0], 1.0f}};
    MemPhysique::Vertex deformable = rigid;
    deformable.type = MaxSDK::DEFORMABLE_TYPE;
    physique->bindNode(node, {rigid, deformable, rigid, rigid, rigid, rigid});
    stack({physique});
    ASSERT_TRUE(read());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "Physique vertex type is not rigid nor blend");
    EXPECT_EQ(weights(0)[0], 255);
    for (size_t v = 1; v < 6; ++v)
        EXPECT_EQ(weights(v), (std::array<int, 4>{0, 0, 0, 0})) << "vertex " << v;
    EXPECT_EQ(physique->openVertexInterfaces(), 0);
    EXPECT_EQ(physique->openContexts(), 0);
}

// A host that gives no vertex interface, or a rigid vertex without a bone,
// leaves that vertex unweighted; the rest is read.
TEST_F(SkinFixture, PhysiqueVerticesTheHostCannotGiveStayUnweighted)
{
    makeMesh(3);
    makeBones(1);
    MemPhysique* physique = scene.addPhysique();
    MemPhysique::Vertex rigid;
    rigid.bones = {{bones[0], 1.0f}};
    MemPhysique::Vertex boneless;
    physique->bindNode(node, {boneless, rigid}); // vertex 2 has no interface
    stack({physique});
    ASSERT_TRUE(read());
    EXPECT_EQ(weights(0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(weights(1), (std::array<int, 4>{255, 0, 0, 0}));
    EXPECT_EQ(weights(2), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(converter.bones.size(), 1u);
    EXPECT_EQ(physique->openVertexInterfaces(), 0);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(SkinFixture, ABoneOutsideTheListIsKeptWithIndexMinusOne)
{
    makeMesh(3);
    makeBones(1);
    MemNode* stray = scene.addNode(u"Stray");
    MemSkin* skin = scene.addSkin();
    skin->addBone(stray);
    skin->bindNode(node, {{{0, 1.0f}}, {}, {}});
    stack({skin});
    ASSERT_TRUE(read());
    EXPECT_EQ(indices(0)[0], 255);
    ASSERT_EQ(converter.bones.size(), 1u);
    EXPECT_EQ(converter.bones[0].boneIndex, -1);
    EXPECT_EQ(converter.bones[0].node, stray);
}

// A vertex at a bone placed at host (0, 0, 5) when skinned sits at the bone's
// origin once stored (transform, then axes) and moved by the bind matrix.
TEST_F(SkinFixture, TheBindPoseTakesVerticesIntoTheBoneFrame)
{
    makeMesh(3);
    makeBones(1);
    const Matrix3 atBone = TransMatrix(Point3(0.0f, 0.0f, 5.0f));
    for (bool physique : {false, true}) {
        SCOPED_TRACE(physique ? "Physique" : "Skin");
        node->setTM(RotateZMatrix(0.7f) * TransMatrix(Point3(3.0f, 1.0f, 0.0f))); // not the bind pose
        Modifier* modifier;
        if (physique) {
            MemPhysique* phy = scene.addPhysique();
            MemPhysique::Vertex rigid;
            rigid.bones = {{bones[0], 1.0f}};
            phy->bindNode(node, {rigid, rigid, rigid});
            phy->setInitTM(bones[0], atBone);
            phy->setInitTM(node, Matrix3());
            modifier = phy;
        } else {
            MemSkin* skin = scene.addSkin();
            skin->addBone(bones[0]);
            skin->setBoneInitTM(bones[0], atBone);
            skin->setSkinInitTM(node, Matrix3());
            skin->bindNode(node, {{{0, 1.0f}}, {{0, 1.0f}}, {{0, 1.0f}}});
            modifier = skin;
        }
        stack({modifier});
        MeshConverter fresh(context(0, 4800));
        ASSERT_TRUE(fresh.readSkin(node, tri->GetMesh(), boneNodes, 1, -1));
        ASSERT_EQ(fresh.bones.size(), 1u);
        const Matrix3 toEngine = fresh.transform * VLEXP::getAxisConversionMatrix();
        const Point3 stored = Point3(0.0f, 0.0f, 5.0f) * toEngine;
        EXPECT_NEAR(stored.y, 5.0f, 1e-5f); // engine axes: host z is y
        const Zelk::Vector3 local =
            fresh.bones[0].bindMatrix.transformPoint(Zelk::Vector3(stored.x, stored.y, stored.z));
        EXPECT_NEAR(local.x, 0.0f, 1e-5f);
        EXPECT_NEAR(local.y, 0.0f, 1e-5f);
        EXPECT_NEAR(local.z, 0.0f, 1e-5f);
    }
}

namespace {

// The bytes single precision made of a vertex's kept weights: r = 1 / sum,
// r * weight, * 255, truncated.
std::array<int, 4> singlePrecisionBytes(const std::vector<float>& kept)
{
    float sum = 0.0f;
    for (float w : kept)
        sum += w;
    std::array<int, 4> out{};
    const float r = 1.0f / sum;
    for (size_t j = 0; j < kept.size(); ++j)
        out[j] = static_cast<int>(r * kept[j] * 255.0f);
    return out;
}

} // namespace

// A lone influence weighs 255 whatever its weight; vertices with several
// keep the bytes single precision gave them, but where a share falls just
// below a whole step only through float error (its exact value is the
// step, or within 1/8192 of it). Random weights of one to four influences
// of a real rig's range.
TEST_F(SkinFixture, ALoneInfluenceWeighs255AndNoShareLosesAStepToRounding)
{
    constexpr int N = 4002; // whole triangles
    makeMesh(N);
    makeBones(4);
    MemSkin* skin = scene.addSkin();
    for (MemNode* b : bones)
        skin->addBone(b);
    std::mt19937 random(34);
    std::uniform_real_distribution<float> weight(0.001f, 1.0f);
    std::vector<std::vector<MemSkin::Influence>> perVertex;
    for (int v = 0; v < N; ++v) {
        std::vector<MemSkin::Influence> influences;
        const int n = 1 + v % 4;
        for (int i = 0; i < n; ++i)
            influences.push_back({i, weight(random)});
        // Sorted largest first, as the converter keeps them.
        std::sort(influences.begin(), influences.end(),
                  [](const MemSkin::Influence& a, const MemSkin::Influence& b) { return a.weight > b.weight; });
        perVertex.push_back(influences);
    }
    skin->bindNode(node, perVertex);
    stack({skin});
    ASSERT_TRUE(read());
    int raised = 0, lonesBelow255 = 0;
    for (int v = 0; v < N; ++v) {
        std::vector<float> kept;
        double sum = 0.0;
        for (const MemSkin::Influence& i : perVertex[size_t(v)]) {
            kept.push_back(i.weight);
            sum += i.weight;
        }
        const std::array<int, 4> before = singlePrecisionBytes(kept);
        const std::array<int, 4> now = weights(size_t(v));
        if (kept.size() == 1) {
            EXPECT_EQ(now[0], 255) << "vertex " << v;
            lonesBelow255 += before[0] < 255;
            continue;
        }
        int total = 0;
        for (size_t j = 0; j < kept.size(); ++j) {
            const double exact = kept[j] / sum * 255.0;
            total += now[j];
            if (now[j] == before[j])
                continue;
            ++raised;
            // One step up, to a step the exact share all but reaches.
            EXPECT_EQ(now[j], before[j] + 1) << "vertex " << v << " slot " << j;
            EXPECT_GE(exact + 1.0 / 8192.0, now[j]) << "vertex " << v << " slot " << j;
        }
        EXPECT_LE(total, 255) << "vertex " << v;
    }
    // The draw holds lone weights single precision takes to 254, and shares
    // it rounds down a step.
    EXPECT_GT(lonesBelow255, 0);
    EXPECT_GT(raised, 0);
    EXPECT_EQ(boxes.count(), 0u);
}

// A bind transform without an inverse (scaled by 0) is known as such when
// the skin is read: a bone's is marked on its entry, a mesh's on the
// converter, and either names its node in the report, once however often
// it is read. No bind matrix is made of it: each one kept is finite.
TEST_F(SkinFixture, BindTransformsWithoutAnInverse)
{
    makeMesh(3);
    makeBones(2);
    const Matrix3 flat = ScaleMatrix(Point3(1.0f, 0.0f, 1.0f));
    const Matrix3 at = TransMatrix(Point3(0.0f, 0.0f, 5.0f));
    const struct {
        const char* name;
        bool physique;
        bool meshFlat; // else bone 0's init is flat
    } cases[] = {
        {"Skin, a bone", false, false},
        {"Skin, the mesh", false, true},
        {"Physique, a bone", true, false},
        {"Physique, the mesh", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Modifier* modifier;
        if (c.physique) {
            MemPhysique* phy = scene.addPhysique();
            MemPhysique::Vertex blended;
            blended.type = MaxSDK::RIGID_BLENDED_TYPE;
            blended.bones = {{bones[0], 0.5f}, {bones[1], 0.5f}};
            phy->bindNode(node, {blended, blended, blended});
            phy->setInitTM(bones[0], c.meshFlat ? at : flat);
            phy->setInitTM(bones[1], at);
            phy->setInitTM(node, c.meshFlat ? flat : Matrix3());
            modifier = phy;
        } else {
            MemSkin* skin = scene.addSkin();
            skin->addBone(bones[0]);
            skin->addBone(bones[1]);
            skin->setBoneInitTM(bones[0], c.meshFlat ? at : flat);
            skin->setBoneInitTM(bones[1], at);
            skin->setSkinInitTM(node, c.meshFlat ? flat : Matrix3());
            skin->bindNode(node, std::vector<std::vector<MemSkin::Influence>>(3, {{0, 0.5f}, {1, 0.5f}}));
            modifier = skin;
        }
        stack({modifier});
        VLEXP::ExportContext& ctx = context(0, 4800);
        for (int read = 0; read < 2; ++read) {
            MeshConverter fresh(ctx);
            ASSERT_TRUE(fresh.readSkin(node, tri->GetMesh(), boneNodes, 1, -1));
            ASSERT_EQ(fresh.bones.size(), 2u);
            EXPECT_EQ(fresh.bindPoseInvertible, !c.meshFlat);
            EXPECT_EQ(fresh.bones[0].bindInvertible, c.meshFlat);
            EXPECT_TRUE(fresh.bones[1].bindInvertible);
            for (const MeshConverter::BoneInitParam& bone : fresh.bones)
                EXPECT_TRUE(VLEXP::isFinite(bone.bindMatrix));
        }
        ASSERT_EQ(ctx.report.unexportedBones().size(), 1u);
        const VLEXP::ExportReport::UnexportedBone& entry = ctx.report.unexportedBones()[0];
        EXPECT_EQ(entry.bone, c.meshFlat ? -1 : 1); // the mesh node is no bone of this list
        EXPECT_EQ(entry.node, c.meshFlat ? u"Body" : u"Bone0");
        EXPECT_EQ(entry.faults, c.meshFlat ? VLEXP::ExportReport::BONE_SKIN_BIND_SINGULAR
                                           : VLEXP::ExportReport::BONE_BIND_SINGULAR);
    }
}

// A dummy whose export removed a scale of 2: its bind matrix is the inverse
// of its init transform, then that scale, so that it agrees with the dummy
// as stored.
TEST_F(SkinFixture, ADummysBindMatrixTakesBackTheScaleItsExportRemoved)
{
    makeMesh(3);
    makeBones(2);
    const Matrix3 at = TransMatrix(Point3(0.0f, 0.0f, 5.0f));
    MemSkin* skin = scene.addSkin();
    skin->addBone(bones[1]);
    skin->setBoneInitTM(bones[1], ScaleMatrix(Point3(2.0f, 2.0f, 2.0f)) * at);
    skin->bindNode(node, std::vector<std::vector<MemSkin::Influence>>(3, {{0, 1.0f}}));
    stack({skin});
    VLEXP::ExportContext& ctx = context(0, 4800);
    ctx.restRemovedByNode[bones[1]] = Point3(2.0f, 2.0f, 2.0f);
    MeshConverter fresh(ctx);
    ASSERT_TRUE(fresh.readSkin(node, tri->GetMesh(), boneNodes, 1, -1));
    const Zelk::Matrix4& bind = fresh.bones[0].bindMatrix;
    // Host (0, 0, 5) is the bone's origin; host (0, 0, 6) lies a unit
    // above it in the bone as stored (engine y).
    const Zelk::Vector3 origin = bind.transformPoint(Zelk::Vector3(0.0f, 5.0f, 0.0f));
    const Zelk::Vector3 above = bind.transformPoint(Zelk::Vector3(0.0f, 6.0f, 0.0f));
    EXPECT_NEAR(origin.x, 0.0f, 1e-6f);
    EXPECT_NEAR(origin.y, 0.0f, 1e-6f);
    EXPECT_NEAR(above.y, 1.0f, 1e-6f);
}
