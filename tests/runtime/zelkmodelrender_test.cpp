/*
 * Tests how Model::renderWith turns model data into shader contexts. Each test builds ModelData
 * from helper meshes, submeshes, skin patches and skeletons, then attaches it to a Model. It
 * renders through the fixture, which starts a pool frame and collects the contexts the renderer
 * took. It then checks depth keys, pass-key bits, shader values such as world, bone palette and
 * transparency, buffer choices and the model's draw counter. The fixture's pool, renderer and view
 * are shared by all render calls in a test, so view changes and pool limits carry over to later
 * calls.
 */
#include "engine/runtime/zelkmodel.h"

#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelktexture.h"
#include "engine/runtime/zelkshadercontext.h"
#include "engine/runtime/zelkskeletoninstance.h"
#include "tests/runtime/runtimemodelutil.h"
#include "tests/runtime/runtimetestutil.h"
#include "tests/support/fakebackend.h"
#include "tests/support/testsupport.h"

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Zelk;
using ZelkRuntimeTest::addPatch;
using ZelkRuntimeTest::floatsOf;
using ZelkRuntimeTest::makeMesh;
using ZelkRuntimeTest::makeTriangle;
using ZelkRuntimeTest::translation;
using ZelkRuntimeTest::valueNumbersOf;

namespace {

// Fixture owning one pool, a renderer drawing into it and a view. m_renderer is declared after
// m_pool, so the pool is constructed before the renderer is given its address.
class ModelRenderTest : public ::testing::Test {
protected:
    // beginFrame runs before drawing, so usedContexts reports only this call's contexts. Their
    // order is what the tests treat as draw order. The pointers are copied out because the next
    // render begins a new frame in the same pool.
    std::vector<ShaderContext*> render(Model& model, Material* overrideMaterial = nullptr)
    {
        m_pool.beginFrame();
        model.renderWith(m_renderer, m_view, overrideMaterial);
        auto used = m_pool.usedContexts();
        return std::vector<ShaderContext*>(used.begin(), used.end());
    }

    std::vector<float> depthKeys(const std::vector<ShaderContext*>& contexts)
    {
        std::vector<float> keys;
        for (const ShaderContext* c : contexts)
            keys.push_back(c->depthKey);
        return keys;
    }

    // Reads the three bits starting at bit 18 of the pass key, giving 0 to 7. The tests expect 0
    // to 4 for per-vertex influence counts and 5 for a mesh attached to a bone. For example, a
    // pass key of (5 << 18) | 3 yields 5.
    uint64_t influenceBits(const ShaderContext& c) { return (c.envKey.passKey >> 18) & 7u; }

    // Looked up by name to check which material template a context received.
    ZelkRuntimeTest::TechniqueManager m_templates;
    ShaderContextPool m_pool;
    Renderer m_renderer{&m_pool, nullptr};
    RenderView m_view;
};

// The size assertion stops the test before the loop could index past the shorter vector.
// EXPECT_FLOAT_EQ tolerates the few-ULP error in values such as 99.9f.
void expectKeys(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << "context " << i;
}

// A skinned triangle submesh with `influences` weights per vertex.
SubMeshData* skinnedTriangle(const char* material, uint32_t influences = 2)
{
    // Unit right triangle, indices 0,1,2, whose vertices carry `influences` skin weights each; two
    // by default.
    return ZelkRuntimeTest::makeSubMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, material, influences);
}

} // namespace

// Four rigid submeshes across two meshes step the depth key down by 0.1 per submesh, and the count
// carries across meshes. Position z 1000 shows up as world translation 100 and view depth 100.
TEST_F(ModelRenderTest, RigidPiecesStepTheDepthKeyByATenth)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    data->addMesh(makeMesh("a", {makeTriangle(0, 1, "x"), makeTriangle(0, 1, "y"), makeTriangle(0, 1, "z")}));
    data->addMesh(makeMesh("b", {makeTriangle(0, 1, "w")}));
    Model model;
    model.setModelData(data.get());
    model.setPosition(0, 0, 1000);  // view depth 100
    model.setRenderPriority(6);
    // The first four values reach colourAdd and the last four reach instanceData.
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    model.setShaderValues(values);

    const auto contexts = render(model);
    expectKeys(depthKeys(contexts), {100.0f, 99.9f, 99.8f, 99.7f});
    EXPECT_EQ(model.getDrawCounter(), 4);
    for (const ShaderContext* c : contexts) {
        EXPECT_STREQ(c->getSourceFile(), "zelkmodel");
        // The recorded source line tells the draw paths apart: 1823 for rigid submeshes and 1863
        // for skin patches.
        EXPECT_EQ(c->getSourceLine(), 1823);
        EXPECT_EQ(c->getOwner(), &model);
        EXPECT_EQ(c->getPriority(), 6);
        EXPECT_EQ(c->primitiveType, uint32_t(PT_TRIANGLE_LIST));
        EXPECT_EQ(c->primitiveCount, 1u);
        EXPECT_EQ(c->vertexCount, 3u);
        EXPECT_EQ(std::vector<float>(c->colourAdd, c->colourAdd + 4), (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(std::vector<float>(c->instanceData, c->instanceData + 4), (std::vector<float>{5, 6, 7, 8}));
        // The model is the object: its world reaches g_World.
        EXPECT_EQ(floatsOf(m_pool, *c, SAC_WORLD), ZelkRuntimeTest::floatsOf(translation(0, 0, 100)));
    }
    // The view moves the depth.
    m_view.view = translation(0, 0, -40);
    expectKeys(depthKeys(render(model)), {60.0f, 59.9f, 59.8f, 59.7f});
}

// Depth keys step once per counted submesh of a skinned mesh, and all patches of that submesh
// share its key. "four" draws four contexts at 50.0 and "one" draws at 49.9. "none" draws nothing
// but still uses 49.8. The rigid mesh's patched submesh draws at 49.7 without stepping, so "plain"
// also gets 49.7. The draw counter is 4: four, one, none and plain.
TEST_F(ModelRenderTest, SkinPatchesOfOneSubmeshShareOneKey)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    SubMeshData* four = skinnedTriangle("four");
    for (int i = 0; i < 4; ++i)
        addPatch(four, {0});
    // Patch 2 gets its own index and vertex ranges, which its context must copy. Its primitive
    // count stays 1.
    four->getSkinPatches()[2]->setIndexStart(3);
    four->getSkinPatches()[2]->setVertexStart(7);
    four->getSkinPatches()[2]->setVertexCount(2);
    SubMeshData* one = skinnedTriangle("one");
    addPatch(one, {0});
    SubMeshData* none = skinnedTriangle("none");  // no patches: not drawn, counted
    data->addMesh(makeMesh("body", {four, one, none}, -1, true));
    // A rigid mesh whose submesh has patches draws them without counting.
    SubMeshData* patched = skinnedTriangle("patched");
    addPatch(patched, {0});
    addPatch(patched, {0});
    data->addMesh(makeMesh("rigid", {patched, makeTriangle(0, 1, "plain")}));
    data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1}));
    Model model;
    model.setModelData(data.get());
    model.setPosition(0, 0, 500);

    const auto contexts = render(model);
    expectKeys(depthKeys(contexts), {50.0f, 50.0f, 50.0f, 50.0f, 49.9f, 49.7f, 49.7f, 49.7f});
    EXPECT_EQ(model.getDrawCounter(), 4);
    // The first seven contexts come from patches, including the two from the rigid mesh. Only the
    // plain rigid submesh uses the rigid path.
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(contexts[i]->getSourceLine(), 1863) << i;
    EXPECT_EQ(contexts[7]->getSourceLine(), 1823);
    EXPECT_EQ(contexts[2]->indexStart, 3u);
    EXPECT_EQ(contexts[2]->vertexStart, 7u);
    EXPECT_EQ(contexts[2]->vertexCount, 2u);
    EXPECT_EQ(contexts[2]->primitiveCount, 1u);
    // skinnedTriangle defaults to two influences, so the bits read 2.
    EXPECT_EQ(influenceBits(*contexts[0]), 2u);
}

// Each case sets influence count, attachment bone, skeleton presence and own and parent alpha. It
// then expects the influence bits, the transparency flag and the alpha sent to the shader.
TEST_F(ModelRenderTest, PassKeysCarryInfluencesAttachmentAndTransparency)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        uint32_t influences;
        int32_t boneIndex;
        bool skeleton;
        float alpha, parentAlpha;
        uint64_t bits;
        bool transparent;
        float shownAlpha;
    };
    // The alpha cases show own and parent alpha multiply: 0.5 × 0.5 gives 0.25, which is
    // transparent. Exactly 1.0 stays opaque. A NaN alpha is treated as transparent and passed
    // through unchanged. A bone index without a skeleton falls back to the plain influence count,
    // 2, not 5.
    const Case cases[] = {
        {"rigid", 0, -1, false, 1, 1, 0, false, 0},
        {"one influence", 1, -1, false, 1, 1, 1, false, 0},
        {"two", 2, -1, false, 1, 1, 2, false, 0},
        {"three", 3, -1, false, 1, 1, 3, false, 0},
        {"four", 4, -1, false, 1, 1, 4, false, 0},
        {"attached to a bone", 4, 0, true, 1, 1, 5, false, 0},
        {"attached without a skeleton", 2, 0, false, 1, 1, 2, false, 0},
        {"half of half", 0, -1, false, 0.5f, 0.5f, 0, true, 0.25f},
        {"exactly opaque", 0, -1, false, 1.0f, 1.0f, 0, false, 0},
        {"not a number", 0, -1, false, nan, 1.0f, 0, true, nan},
    };
    // The view's low pass-key bits, 3 here, must survive into every context's pass key, as checked
    // at 187.
    m_view.passKey = 0x3;
    for (const Case& c : cases) {
        RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
        data->addMesh(makeMesh("m", {ZelkRuntimeTest::makeSubMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, "x",
                                                                  c.influences)},
                               c.boneIndex));
        if (c.skeleton)
            data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1}, {translation(1, 2, 3)}));
        Model model;
        model.setModelData(data.get());
        MovableObject parent;
        parent.setAlpha(c.parentAlpha);
        model.setAlpha(c.alpha);
        ASSERT_TRUE(model.setAlphaParent(&parent));
        const auto contexts = render(model);
        ASSERT_EQ(contexts.size(), 1u) << c.what;
        const ShaderContext& ctx = *contexts[0];
        EXPECT_EQ(influenceBits(ctx), c.bits) << c.what;
        EXPECT_EQ(ctx.envKey.passKey & 7u, 3u) << c.what;
        EXPECT_EQ((ctx.envKey.passKey & Model::PASS_TRANSPARENT) != 0, c.transparent) << c.what;
        // The transparency value is written only for transparent draws; opaque draws leave it out.
        const auto shown = floatsOf(m_pool, ctx, SAC_MODEL_TRANSPARENT);
        if (c.transparent) {
            ASSERT_EQ(shown.size(), 1u) << c.what;
            if (std::isnan(c.shownAlpha)) {
                EXPECT_TRUE(std::isnan(shown[0])) << c.what;
            } else {
                EXPECT_FLOAT_EQ(shown[0], c.shownAlpha) << c.what;
            }
        } else {
            EXPECT_TRUE(shown.empty()) << c.what;
        }
        const auto bone = floatsOf(m_pool, ctx, SAC_BONE_TM);
        // Only bone attachment writes a bone matrix. Bone 0 bound at translation(1,2,3) gives rows
        // with the translation in the fourth column: 1,0,0,1 / 0,1,0,2 / 0,0,1,3.
        if (c.bits == 5) {
            // The first three rows of the transposed bone matrix.
            EXPECT_EQ(bone, (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3})) << c.what;
        } else {
            EXPECT_TRUE(bone.empty()) << c.what;
        }
    }
}

// Two chained bones are posed by a one-frame animation, and the palette is compared against GLM.
// Each entry is the patch's bind matrix combined with the listed bone's world, stored as three
// rows of four floats.
TEST_F(ModelRenderTest, PaletteHoldsPatchBindTimesBoneWorldAsGlmComputesIt)
{
    const glm::quat qa = glm::angleAxis(0.6f, glm::normalize(glm::vec3(1, 1, 0)));
    const glm::quat qb = glm::angleAxis(-1.1f, glm::vec3(0, 0, 1));
    const Vector3 ta(1, 2, 3), tb(0, 1, 0);
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    SubMeshData* sub = skinnedTriangle("skin");
    const Matrix4 bind0 = ZelkRuntimeTest::toMatrix4(
        ZelkRuntimeTest::glmTransform({1, 1, 1}, ZelkRuntimeTest::fromGlm(glm::angleAxis(0.3f, glm::vec3(0, 1, 0))),
                                      {0, -1, 0}));
    const Matrix4 bind1 = translation(-2, 0, 5);
    addPatch(sub, {1, 0}, {bind0, bind1});
    // Bone 9 lies outside the two-bone skeleton and this patch has no bind matrices. The check at
    // 254 shows it receives bone 0's world.
    addPatch(sub, {9});  // outside the skeleton, no bind matrices
    data->addMesh(makeMesh("body", {sub}, -1, true));
    data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1, 0}));
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(ZelkRuntimeTest::makePoseAnimation(
        {{ta, ZelkRuntimeTest::fromGlm(qa), {1, 1, 1}}, {tb, ZelkRuntimeTest::fromGlm(qb), {1, 1, 1}}}));
    data->addAnimation(anim.get());
    Model model;
    model.setModelData(data.get());
    // Playing the pose and advancing by 100 gives the bones their animated worlds before rendering
    // reads them.
    ASSERT_NE(model.playAnimation(0, 0, AnimPlayParams()), nullptr);
    model.update(100);

    // Row-vector world matrices are GLM's column-vector ones transposed, so
    // bone 1's world is W0 * L1 in GLM terms and B x W is W * B.
    const glm::mat4 w0 = ZelkRuntimeTest::glmTransform({1, 1, 1}, ZelkRuntimeTest::fromGlm(qa), ta);
    const glm::mat4 w1 = w0 * ZelkRuntimeTest::glmTransform({1, 1, 1}, ZelkRuntimeTest::fromGlm(qb), tb);
    // Reads rows 0 to 2 from GLM's column-major storage (g[column][row]), matching the renderer's
    // 12-float palette layout.
    auto rowsOf = [](const glm::mat4& g) {
        std::vector<float> rows;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                rows.push_back(g[c][r]);
        return rows;
    };
    // The patch lists bones {1, 0}. Palette entry 0 therefore pairs bone 1's world with bind0, and
    // entry 1 pairs bone 0's world with bind1.
    std::vector<float> expected = rowsOf(w1 * ZelkRuntimeTest::toGlm(bind0));
    const std::vector<float> second = rowsOf(w0 * ZelkRuntimeTest::toGlm(bind1));
    expected.insert(expected.end(), second.begin(), second.end());

    const auto contexts = render(model);
    ASSERT_EQ(contexts.size(), 2u);
    const auto palette = floatsOf(m_pool, *contexts[0], SAC_BONE_TM);
    ASSERT_EQ(palette.size(), expected.size());
    for (size_t i = 0; i < palette.size(); ++i)
        EXPECT_NEAR(palette[i], expected[i], 1e-5f) << i;
    const auto outside = floatsOf(m_pool, *contexts[0 + 1], SAC_BONE_TM);
    const auto bone0 = rowsOf(w0);
    ASSERT_EQ(outside.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(outside[i], bone0[i], 1e-5f) << i;

    // Without a skeleton the palette is the identity.
    RefPtr<ModelData> loose = RefPtr<ModelData>::adopt(new ModelData);
    SubMeshData* looseSub = skinnedTriangle("skin");
    // Bones 3 and 4 with no skeleton give two identity entries, 24 floats, and the bind matrices
    // are ignored.
    addPatch(looseSub, {3, 4}, {bind0, bind1});
    loose->addMesh(makeMesh("body", {looseSub}, -1, true));
    Model unposed;
    unposed.setModelData(loose.get());
    const auto identity = render(unposed);
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(floatsOf(m_pool, *identity[0], SAC_BONE_TM),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
}

// Five root bones have bind matrices translation(i,0,0). Bone 7 lies past the skeleton and falls
// back to bone 0, giving x 0. Bone 2 gives x 2. Position y 100 appears as world translation 10.
TEST_F(ModelRenderTest, AttachedMeshOnAMissingBoneUsesBoneZero)
{
    std::vector<Matrix4> bind;
    for (int i = 0; i < 5; ++i)
        bind.push_back(translation(float(i), 0, 0));
    for (int32_t boneIndex : {7, 2}) {
        RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
        data->addMesh(makeMesh("sword", {makeTriangle(0, 1, "steel")}, boneIndex));
        data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1, -1, -1, -1, -1}, bind));
        Model model;
        model.setModelData(data.get());
        model.setPosition(0, 100, 0);
        const auto contexts = render(model);
        ASSERT_EQ(contexts.size(), 1u);
        const float x = boneIndex == 7 ? 0.0f : 2.0f;
        EXPECT_EQ(floatsOf(m_pool, *contexts[0], SAC_BONE_TM), (std::vector<float>{1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0}));
        // The model's world, not the bone's, is the world matrix.
        EXPECT_EQ(floatsOf(m_pool, *contexts[0], SAC_WORLD), ZelkRuntimeTest::floatsOf(translation(0, 10, 0)));
    }
}

// The model wants five contexts: three rigid and two patches. A limit of 2 yields two. A limit of
// 4 yields the whole rigid mesh and then one patch, so the fourth context is on the patch path.
TEST_F(ModelRenderTest, AnExhaustedPoolEndsTheMeshInstance)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    data->addMesh(makeMesh("a", {makeTriangle(0, 1, "x"), makeTriangle(0, 1, "y"), makeTriangle(0, 1, "z")}));
    SubMeshData* skinned = skinnedTriangle("s");
    addPatch(skinned, {0});
    addPatch(skinned, {0});
    data->addMesh(makeMesh("b", {skinned}, -1, true));
    data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1}));
    Model model;
    model.setModelData(data.get());
    m_pool.setContextLimit(2);
    EXPECT_EQ(render(model).size(), 2u);
    m_pool.setContextLimit(4);
    auto contexts = render(model);
    ASSERT_EQ(contexts.size(), 4u);
    EXPECT_EQ(contexts[3]->getSourceLine(), 1863);

    // Values the pool cannot hold are left out; the draws stay.
    ShaderContextPool small(64);
    Renderer renderer(&small, nullptr);
    model.renderWith(renderer, m_view, nullptr);
    EXPECT_EQ(small.usedContexts().size(), 5u);
    EXPECT_LE(small.usedValueBytes(), 64u);

    // With no pool nothing is drawn, and the counter drops from its earlier value to 0, so it
    // reflects the latest render.
    Renderer none(nullptr, nullptr);
    model.renderWith(none, m_view, nullptr);
    EXPECT_EQ(model.getDrawCounter(), 0);
}

TEST_F(ModelRenderTest, MaterialsBuffersAndOverrides)
{
    ZelkTest::FakeBackend backend;
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    SubMeshData* textured = makeTriangle(0, 1, "textured");
    RefPtr<TextureData> diffuse = RefPtr<TextureData>::adopt(new TextureData());
    textured->getMaterial()->setTexture(FixedString("g_DiffuseTex"), diffuse.get(), 0);
    // Without an override, the submesh lacking a material produces no context, so only one context
    // comes back at 338.
    SubMeshData* bare = makeTriangle(0, 1, nullptr);  // no material: not drawn
    data->addMesh(makeMesh("m", {textured, bare}));
    Model model;
    model.setModelData(data.get());
    SubMeshInstance* sub = model.getMeshInstances()[0]->getSubMeshInstances()[0];

    auto contexts = render(model);
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0]->getMaterialTemplate(), m_templates.named("lit"));
    EXPECT_EQ(contexts[0]->getVertexBuffer(), textured->getVertexData());
    EXPECT_EQ(contexts[0]->getIndexData(), textured->getIndexData());
    EXPECT_NE(contexts[0]->declaration, 0u);

    // An override material for every piece, taking the diffuse texture.
    RefPtr<Material> glass = RefPtr<Material>::adopt(ZelkRuntimeTest::makeMaterial("glass", "glass"));
    glass->setInheritDiffuseTexture(true);
    // An override material draws both submeshes, including the one without a material. The
    // override sets the low two flag bits and gains the textured submesh's diffuse texture because
    // inheritance is on.
    contexts = render(model, glass.get());
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts[0]->getMaterialTemplate(), m_templates.named("glass"));
    EXPECT_EQ(contexts[0]->flags & 3u, 3u);
    EXPECT_EQ(glass->getTexture(FixedString("g_DiffuseTex")), diffuse.get());

    // Vertex sources: the alternative over the override over the submesh's.
    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    RefPtr<VertexData> overrideVertices = RefPtr<VertexData>::adopt(new VertexData(decl, 3));
    RefPtr<VertexData> alternative = RefPtr<VertexData>::adopt(new VertexData(decl, 3));
    RefPtr<IndexData> indices = RefPtr<IndexData>::adopt(new IndexData(6));
    // A vertex range of (2, 5) becomes vertexStart 2 and vertexCount 5. Six indices make two
    // triangles.
    indices->setVertexRange(2, 5);
    sub->setVertexOverride(overrideVertices.get());
    sub->setIndexOverride(indices.get());
    contexts = render(model);
    EXPECT_EQ(contexts[0]->getVertexBuffer(), overrideVertices.get());
    EXPECT_EQ(contexts[0]->getIndexData(), indices.get());
    EXPECT_EQ(contexts[0]->vertexStart, 2u);
    EXPECT_EQ(contexts[0]->vertexCount, 5u);
    EXPECT_EQ(contexts[0]->primitiveCount, 2u);
    // An enabled alternative buffer wins over the override. Disabling it at 371 brings the
    // override vertices back.
    sub->setAlternativeVertexBuffer(alternative.get(), true);
    contexts = render(model);
    EXPECT_EQ(contexts[0]->getVertexBuffer(), alternative.get());
    sub->setAlternativeVertexBuffer(alternative.get(), false);
    contexts = render(model);
    EXPECT_EQ(contexts[0]->getVertexBuffer(), overrideVertices.get());
    m_pool.beginFrame();
}

// One patch names 71 bones, one names 70 and one is null. Setting the model data logs one
// "zelkmodel" record mentioning 71 bones. Only the 70-bone patch draws, with 70 × 12 palette
// floats. Rendering does not log the oversized patch again.
TEST_F(ModelRenderTest, PatchesBeyondThePaletteAreReportedAndNotDrawn)
{
    RefPtr<ModelData> data = RefPtr<ModelData>::adopt(new ModelData);
    SubMeshData* sub = skinnedTriangle("s");
    addPatch(sub, std::vector<uint16_t>(71, 0));
    addPatch(sub, std::vector<uint16_t>(70, 0));
    sub->addSkinPatch(nullptr);
    data->addMesh(makeMesh("crowd", {sub}, -1, true));
    data->setSkeleton(ZelkRuntimeTest::makeSkeleton({-1}));
    ZelkTest::LogCapture log;
    Model model;
    model.setModelData(data.get());
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.records()[0].unit, "zelkmodel");
    EXPECT_NE(log.records()[0].text.find("71 bones"), std::string::npos);
    const auto contexts = render(model);
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(floatsOf(m_pool, *contexts[0], SAC_BONE_TM).size(), 70u * 12u);
    EXPECT_EQ(log.count(), 1u);
}

// A Model with no data yields no contexts and a zero draw counter.
TEST_F(ModelRenderTest, AnEmptyModelDrawsNothing)
{
    Model model;
    EXPECT_TRUE(render(model).empty());
    EXPECT_EQ(model.getDrawCounter(), 0);
}
