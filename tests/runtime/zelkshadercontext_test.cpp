/*
 * Exercises the shader context pool and the per-draw contexts it hands out. The pool gives each
 * context a priority and appends every value and texture parameter to shared, consecutive storage;
 * the context keeps only a first index and a count into that storage. beginFrame drops every
 * reference the contexts hold and rewinds the storage, so the same context objects are handed out
 * again. setMaterial looks up the material's template by name, fills the draw-mode bits, macro
 * slots and material parameters; bindAutoConstants must come after it and appends the built-in
 * constants for the view, object and technique. Renderer::getBoundContext does allocation,
 * material and geometry in one call.
 */
#include "engine/runtime/zelkshadercontext.h"

#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelktexture.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkmovableobject.h"
#include "tests/runtime/runtimetestutil.h"
#include "tests/support/fakebackend.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkRuntimeTest::translation;
using ZelkRuntimeTest::floatsOf;
using ZelkRuntimeTest::TechniqueManager;
using ZelkRuntimeTest::textureNumbersOf;
using ZelkRuntimeTest::valueNumbersOf;
using ZelkRuntimeTest::valuesOf;

namespace {

// Builds the inclusive run first..last, so range(13, 18) gives the six numbers 13 to 18. It gives
// an empty vector when first is greater than last.
std::vector<int32_t> range(int32_t first, int32_t last)
{
    std::vector<int32_t> v;
    for (int32_t i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// Joins the parts in the order given, so expected constant lists can be written as single numbers
// mixed with runs.
std::vector<int32_t> concat(std::initializer_list<std::vector<int32_t>> parts)
{
    std::vector<int32_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// What every technique without an implementation binds for a view with no
// lights and no textures.
const std::vector<int32_t> BASE_SET = concat({{0, 1, 2, 4, 5, 8}, range(13, 18), {21, 25, 37}, range(47, 53)});

// m_pool is declared before m_renderer, so it exists when the renderer is built with its address.
// Contexts the renderer hands out therefore come from the pool the tests inspect. m_templates
// supplies the templates that materials find by name ("plain", "lit", "glass").
class ShaderContextTest : public ::testing::Test {
protected:
    TechniqueManager m_templates;
    ShaderContextPool m_pool;
    Renderer m_renderer{&m_pool, nullptr};
    RenderView m_view;
};

} // namespace

// Successive contexts take back-to-back entries: a's two values sit at indices 0 and 1, and b
// starts at 2. Byte offsets follow the sizes. One float4 takes 16 bytes at offset 0, two floats
// take 8 bytes at offset 16, and b's float2 takes 8 more, 32 in all.
TEST(ShaderContextPool, ValuesOfAContextAreConsecutiveEntries)
{
    ShaderContextPool pool;
    ShaderContext* a = pool.alloc(5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getPriority(), 5);
    const float v4[4] = {1, 2, 3, 4};
    const float v2[2] = {5, 6};
    a->addValueParam(1001, v4, SPT_FLOAT4, 1);
    a->addValueParam(1002, v2, SPT_FLOAT, 2);
    ShaderContext* b = pool.alloc(1);
    b->addValueParam(7, v2, SPT_FLOAT2, 1);

    EXPECT_EQ(a->getFirstValue(), 0u);
    EXPECT_EQ(a->getValueCount(), 2u);
    EXPECT_EQ(b->getFirstValue(), 2u);
    EXPECT_EQ(b->getValueCount(), 1u);
    ASSERT_EQ(pool.valueCount(), 3u);
    EXPECT_EQ(pool.usedValueBytes(), 16u + 8u + 8u);

    const auto& first = pool.value(0);
    EXPECT_EQ(first.number, 1001);
    EXPECT_EQ(first.type, SPT_FLOAT4);
    EXPECT_EQ(first.count, 1u);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_EQ(first.size, 16u);
    // Two floats counted as two values of type float: 8 bytes.
    EXPECT_EQ(pool.value(1).offset, 16u);
    EXPECT_EQ(pool.value(1).size, 8u);
    EXPECT_EQ(pool.value(1).count, 2u);
    EXPECT_EQ(floatsOf(pool, *a, 1001), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(floatsOf(pool, *b, 7), (std::vector<float>{5, 6}));
}

// Each add here is refused before the pool changes: null data, a zero count, a type with no value
// size (SPT_MACRO), an unknown type, and a count whose byte size overflows. appendValue reports
// such input as NOT_STORED.
TEST(ShaderContextPool, NothingStoredAddsNothing)
{
    ShaderContextPool pool;
    ShaderContext* c = pool.alloc(0);
    const float f[16] = {};
    c->addValueParam(1, nullptr, SPT_FLOAT4, 1);
    c->addValueParam(2, f, SPT_FLOAT4, 0);   // no bytes
    c->addValueParam(3, f, SPT_MACRO, 1);    // no value type here
    c->addValueParam(4, f, 99, 1);           // unknown type
    c->addValueParam(5, f, SPT_FLOAT, UINT64_MAX);  // size overflows
    EXPECT_EQ(c->getValueCount(), 0u);
    EXPECT_EQ(pool.valueCount(), 0u);
    EXPECT_EQ(pool.usedValueBytes(), 0u);
    EXPECT_EQ(pool.appendValue(1, f, SPT_FLOAT4, 0), ShaderContextPool::NOT_STORED);

    // A context built without a pool has nowhere to store anything, so both kinds of add leave its
    // counts at zero.
    ShaderContext orphan(nullptr);
    orphan.addValueParam(1, f, SPT_FLOAT, 1);
    orphan.addTextureParam(1, nullptr, 0);
    EXPECT_EQ(orphan.getValueCount(), 0u);
    EXPECT_EQ(orphan.getTextureCount(), 0u);
}

// The value buffer holds only 32 bytes, and a takes 16 of them. b's 32-byte request would overrun,
// so it is refused whole rather than cut short, and a keeps its entry. A 16-byte request then fits
// exactly (16 + 16 = 32) and becomes index 1. After that even a 4-byte float no longer fits.
TEST(ShaderContextPool, AFullBufferLeavesTheNeighbourItsValues)
{
    ShaderContextPool pool(32);
    const float a4[4] = {1, 2, 3, 4};
    const float big[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ShaderContext* a = pool.alloc(0);
    a->addValueParam(10, a4, SPT_FLOAT4, 1);
    ShaderContext* b = pool.alloc(0);
    b->addValueParam(20, big, SPT_FLOAT4, 2);  // 32 bytes: past the limit
    EXPECT_EQ(b->getValueCount(), 0u);
    EXPECT_EQ(pool.valueCount(), 1u);
    b->addValueParam(30, big, SPT_FLOAT4, 1);  // 16 bytes still fit
    EXPECT_EQ(b->getFirstValue(), 1u);
    EXPECT_EQ(b->getValueCount(), 1u);
    b->addValueParam(40, big, SPT_FLOAT, 1);   // full
    EXPECT_EQ(b->getValueCount(), 1u);

    EXPECT_EQ(valueNumbersOf(pool, *a), (std::vector<int32_t>{10}));
    EXPECT_EQ(floatsOf(pool, *a, 10), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(valueNumbersOf(pool, *b), (std::vector<int32_t>{30}));
}

// A context holds a reference on its vertex data, its index data and each texture, which raises
// each count from 1 to 2. beginFrame must drop all of these references and empty the context,
// value and texture lists.
TEST(ShaderContextPool, BeginFrameResetsReleasesAndReuses)
{
    ShaderContextPool pool;
    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    RefPtr<VertexData> vertices = RefPtr<VertexData>::adopt(new VertexData(decl, 3));
    RefPtr<IndexData> indices = RefPtr<IndexData>::adopt(new IndexData(3));
    indices->setVertexRange(4, 7);
    RefPtr<TextureData> texture = RefPtr<TextureData>::adopt(new TextureData());

    ShaderContext* c = pool.alloc(9);
    c->flags |= 3;
    c->setVertexData(vertices.get());
    // Setting index data copies its vertex range into vertexStart and vertexCount, checked below
    // as 4 and 7.
    c->setIndexData(indices.get());
    c->addTextureParam(1005, texture.get(), 2);
    // A null texture still gets an entry, so two texture numbers are recorded.
    c->addTextureParam(1006, nullptr, 0);
    const float one = 1.0f;
    c->addValueParam(1, &one, SPT_FLOAT, 1);
    c->depthKey = 12.5f;
    c->colourAdd[2] = 0.5f;
    // The third argument is stored as the owner; the reset below must clear it together with the
    // name.
    c->setDebugSource("somewhere", 12, &pool);
    EXPECT_EQ(c->vertexStart, 4u);
    EXPECT_EQ(c->vertexCount, 7u);
    EXPECT_EQ(vertices->getRefCount(), 2);
    EXPECT_EQ(indices->getRefCount(), 2);
    EXPECT_EQ(texture->getRefCount(), 2);
    EXPECT_EQ(textureNumbersOf(pool, *c), (std::vector<int32_t>{1005, 1006}));
    EXPECT_EQ(pool.texture(0).sampler, 2);

    pool.beginFrame();
    EXPECT_EQ(vertices->getRefCount(), 1);
    EXPECT_EQ(indices->getRefCount(), 1);
    EXPECT_EQ(texture->getRefCount(), 1);
    EXPECT_TRUE(pool.usedContexts().empty());
    EXPECT_EQ(pool.valueCount(), 0u);
    EXPECT_EQ(pool.textureCount(), 0u);
    EXPECT_EQ(pool.usedValueBytes(), 0u);

    // The same context comes back, every field cleared.
    ShaderContext* again = pool.alloc(1);
    // The pool reuses its first context instead of making another, so allocatedContexts stays at
    // 1.
    EXPECT_EQ(again, c);
    EXPECT_EQ(pool.allocatedContexts(), 1u);
    EXPECT_EQ(again->getVertexBuffer(), nullptr);
    EXPECT_EQ(again->getIndexData(), nullptr);
    // Only the priority survives the reset and alloc, in the top byte: alloc(1) gives 1 << 24.
    EXPECT_EQ(again->flags, 1u << 24);
    EXPECT_EQ(again->depthKey, 0.0f);
    EXPECT_EQ(again->vertexCount, 0u);
    EXPECT_EQ(again->getValueCount(), 0u);
    EXPECT_EQ(again->getTextureCount(), 0u);
    EXPECT_STREQ(again->getSourceFile(), "");
    EXPECT_EQ(again->getOwner(), nullptr);
    for (float f : again->colourAdd)
        EXPECT_EQ(f, 0.0f);
}

// alloc writes the priority into bits 24 to 31. The low bits set before beginFrame are gone
// afterwards, so alloc(0xFE) leaves flags at exactly 0xFE000000.
TEST(ShaderContextPool, AllocKeepsTheLowFlagBitsAndTakesThePriority)
{
    ShaderContextPool pool;
    ShaderContext* c = pool.alloc(3);
    for (float f : c->colourAdd)
        EXPECT_EQ(f, 0.0f);
    c->flags |= 0x00ABCDEFu;
    c->depthKey = 4.0f;
    pool.beginFrame();
    // Only a reset (the frame start) clears the rest; alloc itself does not.
    c = pool.alloc(0xFE);
    EXPECT_EQ(c->flags, 0xFE000000u);
    c->flags |= 0x123u;
    // Without a beginFrame in between, alloc hands out a different context, and both count as
    // used.
    ShaderContext* next = pool.alloc(2);
    EXPECT_NE(next, c);
    EXPECT_EQ(pool.usedContexts().size(), 2u);
}

// Replacing vertex data releases the old one, so v1 drops back to 1. Setting v2 a second time adds
// no reference, so v2 stays at 2. Setting null index data releases i1.
TEST(ShaderContext, SetVertexAndIndexDataReleaseWhatTheyReplace)
{
    ShaderContextPool pool;
    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    RefPtr<VertexData> v1 = RefPtr<VertexData>::adopt(new VertexData(decl, 1));
    RefPtr<VertexData> v2 = RefPtr<VertexData>::adopt(new VertexData(decl, 1));
    RefPtr<IndexData> i1 = RefPtr<IndexData>::adopt(new IndexData(3));
    ShaderContext* c = pool.alloc(0);
    c->setVertexData(v1.get());
    c->setVertexData(v2.get());
    c->setVertexData(v2.get());
    EXPECT_EQ(v1->getRefCount(), 1);
    EXPECT_EQ(v2->getRefCount(), 2);
    c->setIndexData(i1.get());
    c->setIndexData(nullptr);
    EXPECT_EQ(i1->getRefCount(), 1);
    EXPECT_EQ(c->getIndexData(), nullptr);
}

// A 300-character name is cut to SOURCE_FILE_LENGTH characters and still terminated. A null name
// stores an empty string. The owner is kept as passed, even when it is the context itself.
TEST(ShaderContext, DebugSourceNamesAlwaysEndTerminated)
{
    ShaderContextPool pool;
    ShaderContext* c = pool.alloc(0);
    const std::string longName(300, 'x');
    c->setDebugSource(longName.c_str(), 77, c);
    EXPECT_EQ(std::strlen(c->getSourceFile()), ShaderContext::SOURCE_FILE_LENGTH);
    EXPECT_EQ(c->getSourceLine(), 77);
    EXPECT_EQ(c->getOwner(), c);
    c->setDebugSource("zelkmodel", 1, nullptr);
    EXPECT_STREQ(c->getSourceFile(), "zelkmodel");
    c->setDebugSource(nullptr, 2, nullptr);
    EXPECT_STREQ(c->getSourceFile(), "");
}

// The "plain" template has no technique implementation, so binding appends exactly BASE_SET and no
// textures.
TEST_F(ShaderContextTest, ATechniqueWithoutImplementationBindsTheBuiltInSet)
{
    RefPtr<Material> plain = RefPtr<Material>::adopt(new Material(FixedString("plain")));
    ShaderContext* c = m_pool.alloc(0);
    c->setMaterial(plain.get());
    ASSERT_EQ(c->getMaterialTemplate(), m_templates.named("plain"));
    c->bindAutoConstants(m_renderer, nullptr, m_view, nullptr);
    EXPECT_EQ(valueNumbersOf(m_pool, *c), BASE_SET);
    EXPECT_EQ(c->getTextureCount(), 0u);
    // Neither object nor matrix: the identity.
    for (int32_t n : {0, 1, 2})
        EXPECT_EQ(floatsOf(m_pool, *c, n), ZelkRuntimeTest::floatsOf(Matrix4::IDENTITY)) << n;
}

// In the table, the low three bits of passKey give the light count, capped at the view's four
// slots, so 7 gives 4. Any light adds constants 6 and 7, each with a count equal to the light
// count. A depth texture adds constant 19 and texture 20. A shadow cube adds constant 23 and
// texture 22. A reflect texture adds only texture 26.
TEST_F(ShaderContextTest, LightsAndTexturesAddTheirConstants)
{
    RefPtr<Material> plain = RefPtr<Material>::adopt(new Material(FixedString("plain")));
    RefPtr<TextureData> depth = RefPtr<TextureData>::adopt(new TextureData());
    RefPtr<TextureData> cube = RefPtr<TextureData>::adopt(new TextureData());
    RefPtr<TextureData> reflect = RefPtr<TextureData>::adopt(new TextureData());
    struct Case {
        uint64_t passKey;
        bool depth, cube, reflect;
        std::vector<int32_t> values;
        std::vector<int32_t> textures;
        int32_t lights;
    };
    const Case cases[] = {
        {3, false, false, false, concat({{0, 1, 2, 4, 5, 6, 7, 8}, range(13, 18), {21, 25, 37}, range(47, 53)}),
         {}, 3},
        // Bits 0-2 may say 7; the view has 4 slots.
        {7, false, false, false, concat({{0, 1, 2, 4, 5, 6, 7, 8}, range(13, 18), {21, 25, 37}, range(47, 53)}),
         {}, 4},
        {0, true, false, false, concat({{0, 1, 2, 4, 5, 8}, range(13, 19), {21, 25, 37}, range(47, 53)}), {20}, 0},
        {0, false, true, false, concat({{0, 1, 2, 4, 5, 8}, range(13, 18), {21, 23, 25, 37}, range(47, 53)}), {22},
         0},
        {0, false, false, true, BASE_SET, {26}, 0},
        {1, true, true, true,
         concat({{0, 1, 2, 4, 5, 6, 7, 8}, range(13, 19), {21, 23, 25, 37}, range(47, 53)}), {20, 22, 26}, 1},
    };
    for (const Case& k : cases) {
        // Resetting at the top of each case restarts storage at index 0 and releases the previous
        // case's textures.
        m_pool.beginFrame();
        RenderView view;
        view.passKey = k.passKey;
        for (int i = 0; i < MAX_VIEW_LIGHTS; ++i) {
            view.lightColours[i] = Vector4(float(i), 0, 0, 1);
            view.lightPositions[i] = Vector4(0, float(i), 0, 1);
        }
        view.depthTexture = k.depth ? depth.get() : nullptr;
        view.shadowCubeMap = k.cube ? cube.get() : nullptr;
        view.reflectTexture = k.reflect ? reflect.get() : nullptr;
        ShaderContext* c = m_pool.alloc(0);
        c->setMaterial(plain.get());
        // The light count is read from the context's envKey passKey. The view's passKey is set to
        // the same value.
        c->envKey.passKey = k.passKey;
        c->bindAutoConstants(m_renderer, nullptr, view, nullptr);
        EXPECT_EQ(valueNumbersOf(m_pool, *c), k.values) << k.passKey;
        EXPECT_EQ(textureNumbersOf(m_pool, *c), k.textures) << k.passKey;
        for (const auto& v : valuesOf(m_pool, *c)) {
            if (v.number == SAC_LIGHT_COLOR || v.number == SAC_LIGHT_POS) {
                EXPECT_EQ(v.count, uint64_t(k.lights)) << k.passKey;
            }
        }
        if (k.lights > 0) {
            const auto colours = floatsOf(m_pool, *c, SAC_LIGHT_COLOR);
            ASSERT_EQ(colours.size(), 4u * k.lights);
            EXPECT_EQ(colours[4 * (k.lights - 1)], float(k.lights - 1));
        }
        // Texture stages are the constants' numbers, sampler 0.
        for (uint64_t i = 0; i < c->getTextureCount(); ++i)
            EXPECT_EQ(m_pool.texture(c->getFirstTexture() + i).sampler, 0);
    }
    // After the final reset the view textures are back to the test's single reference.
    m_pool.beginFrame();
    EXPECT_EQ(depth->getRefCount(), 1);
    EXPECT_EQ(cube->getRefCount(), 1);
}

// Worked values: the object is expected to give a world of translation(1, 2, 3). With view
// translation(0, 0, 10), world-view is translation(1, 2, 13). Combined with viewProjection
// translation(1, 2, 3), world-view-projection is translation(2, 4, 6). colourAdd[0] = 1 is added
// to ambient x, giving 0.1 + 1 = 1.1. The model-space eye is (5, 5, 5) - (1, 2, 3) = (4, 3, 2).
TEST_F(ShaderContextTest, ConstantValuesFollowTheWorldAndTheView)
{
    RefPtr<Material> plain = RefPtr<Material>::adopt(new Material(FixedString("plain")));
    m_view.view = translation(0, 0, 10);
    m_view.viewProjection = translation(1, 2, 3);
    m_view.projection = translation(4, 5, 6);
    m_view.ambientLight = Vector4(0.1f, 0.2f, 0.3f, 0.4f);
    m_view.eyePos = Vector3(5, 5, 5);
    m_view.lightPositions[0] = Vector4(7, 8, 9, 1);
    m_pool.setTime(2.5f);

    MovableObject object;
    object.setPosition(10, 20, 30);  // (1, 2, 3)
    ShaderContext* c = m_pool.alloc(0);
    c->setMaterial(plain.get());
    c->colourAdd[0] = 1.0f;
    c->instanceData[3] = 8.0f;
    c->chunkOrigin[1] = -1.0f;
    c->bindAutoConstants(m_renderer, &object, m_view, nullptr);
    // Binding computes the object's world transform, which leaves the object no longer dirty.
    EXPECT_FALSE(object.isDirty());
    const Matrix4 w = translation(1, 2, 3);
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_WORLD), ZelkRuntimeTest::floatsOf(w));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_WORLD_VIEW), ZelkRuntimeTest::floatsOf(translation(1, 2, 13)));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_WORLD_VIEW_PROJ), ZelkRuntimeTest::floatsOf(translation(2, 4, 6)));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_PROJ), ZelkRuntimeTest::floatsOf(m_view.projection));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_AMBIENT_LIGHT), (std::vector<float>{1.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_EYE_POS_MODEL), (std::vector<float>{4, 3, 2}));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_LIGHT_DIR), (std::vector<float>{7, 8, 9, 1}));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_TIME), (std::vector<float>{2.5f}));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_INSTANCE_DATA), (std::vector<float>{0, 0, 0, 8}));
    EXPECT_EQ(floatsOf(m_pool, *c, SAC_CHUNK_ORIGIN), (std::vector<float>{0, -1, 0}));

    // A given matrix when there is no object; a singular one leaves the
    // model-space eye at the world eye.
    ShaderContext* d = m_pool.alloc(0);
    // With no object, the passed matrix becomes the world. Matrix4::ZERO has no inverse, so the
    // eye is left at (5, 5, 5).
    d->setMaterial(plain.get());
    const Matrix4 flat = Matrix4::ZERO;
    d->bindAutoConstants(m_renderer, nullptr, m_view, &flat);
    EXPECT_EQ(floatsOf(m_pool, *d, SAC_WORLD), ZelkRuntimeTest::floatsOf(Matrix4::ZERO));
    EXPECT_EQ(floatsOf(m_pool, *d, SAC_EYE_POS_MODEL), (std::vector<float>{5, 5, 5}));
}

// The implementation is stored under c's envKey (passKey 0x40). Of the numbers it lists, {2, 12,
// 36, 99, -1}, only 2 is bound.
TEST_F(ShaderContextTest, AnImplementationsListBindsOnlyWhatHasAnEntry)
{
    ZelkTest::ShaderProbe probe;
    RefPtr<Material> plain = RefPtr<Material>::adopt(new Material(FixedString("plain")));
    ShaderContext* c = m_pool.alloc(0);
    c->setMaterial(plain.get());
    c->envKey.passKey = 0x40;
    m_templates.named("plain")->getTechniques()[0]->implementations[c->envKey] =
        new ZelkTest::FakeShaderTechImpl(&probe, {2, 12, 36, 99, -1});
    c->bindAutoConstants(m_renderer, nullptr, m_view, nullptr);
    EXPECT_EQ(valueNumbersOf(m_pool, *c), (std::vector<int32_t>{2}));

    // Another environment falls back to the whole set.
    ShaderContext* d = m_pool.alloc(0);
    d->setMaterial(plain.get());
    d->bindAutoConstants(m_renderer, nullptr, m_view, nullptr);
    EXPECT_EQ(valueNumbersOf(m_pool, *d), BASE_SET);

    // A technique that claims more numbers than there is room for is held
    // to 128.
    std::vector<int32_t> many(300, 0);
    // d's envKey differs from c's, so this entry is the one e finds, since e has the same default
    // key as d. Its 300 entries are cut to 128 values.
    m_templates.named("plain")->getTechniques()[0]->implementations[d->envKey] =
        new ZelkTest::FakeShaderTechImpl(&probe, many);
    ShaderContext* e = m_pool.alloc(0);
    e->setMaterial(plain.get());
    e->bindAutoConstants(m_renderer, nullptr, m_view, nullptr);
    EXPECT_EQ(e->getValueCount(), 128u);
    // releaseTechniques frees both implementations, which the probe counts as two releases.
    m_templates.named("plain")->releaseTechniques();
    EXPECT_EQ(probe.releases, 2u);
}

TEST_F(ShaderContextTest, NoTemplateBindsNothing)
{
    // No template has this name. setMaterial therefore leaves no template, clears the draw-mode
    // bits and the first macro slot, and binding adds nothing.
    RefPtr<Material> orphan = RefPtr<Material>::adopt(new Material(FixedString("no such template")));
    ShaderContext* c = m_pool.alloc(0);
    c->flags |= 3;
    c->envKey.macroIds[0] = 5;
    c->setMaterial(orphan.get());
    EXPECT_EQ(c->getMaterialTemplate(), nullptr);
    EXPECT_EQ(c->flags & 3u, 0u);
    EXPECT_EQ(c->envKey.macroIds[0], 0);
    c->bindAutoConstants(m_renderer, nullptr, m_view, nullptr);
    EXPECT_EQ(c->getValueCount(), 0u);
    c->setMaterial(nullptr);
    EXPECT_EQ(c->getValueCount(), 0u);
}

// Value and texture numbers are the registry's parameter ids plus 1000. The texture keeps the
// sampler 3 given to setTexture. g_Gloss appears second, as a float, although the material itself
// set only g_Tint.
TEST_F(ShaderContextTest, ApplyToContextFillsFlagsMacrosAndParameters)
{
    ShaderParamRegistry& registry = *m_templates.getRegistry();
    RefPtr<Material> lit = RefPtr<Material>::adopt(new Material(FixedString("lit")));
    RefPtr<TextureData> diffuse = RefPtr<TextureData>::adopt(new TextureData());
    lit->setTexture(FixedString("g_DiffuseTex"), diffuse.get(), 3);
    const float tint[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    lit->setParam(FixedString("g_Tint"), tint, sizeof tint);

    ShaderContext* c = m_pool.alloc(4);
    c->flags |= 3;
    c->setMaterial(lit.get());
    // Priority 4 stays in the top byte, while the two draw-mode bits set above are cleared.
    EXPECT_EQ(c->flags, 4u << 24);  // an opaque template clears the draw mode

    // Nine macros declared: the first eight fill the slots, the ninth is dropped.
    for (int i = 0; i < 8; ++i) {
        // Macro names run M1 to M8, with values 1 to 8.
        const std::string name = ZelkTest::joined({"M", std::to_string(i + 1)});
        EXPECT_EQ(c->envKey.macroIds[i], registry.getMacroId(FixedString(name.c_str()))) << name;
        EXPECT_EQ(c->envKey.macroValues[i], i + 1) << name;
    }
    const int32_t diffuseId = registry.getParamId(FixedString("g_DiffuseTex")) + 1000;
    const int32_t tintId = registry.getParamId(FixedString("g_Tint")) + 1000;
    const int32_t glossId = registry.getParamId(FixedString("g_Gloss")) + 1000;
    EXPECT_EQ(textureNumbersOf(m_pool, *c), (std::vector<int32_t>{diffuseId}));
    EXPECT_EQ(m_pool.texture(c->getFirstTexture()).texture, diffuse.get());
    EXPECT_EQ(m_pool.texture(c->getFirstTexture()).sampler, 3);
    EXPECT_EQ(valueNumbersOf(m_pool, *c), (std::vector<int32_t>{tintId, glossId}));
    EXPECT_EQ(floatsOf(m_pool, *c, tintId), (std::vector<float>{0.5f, 0.25f, 0.125f, 1.0f}));
    EXPECT_EQ(valuesOf(m_pool, *c)[1].type, SPT_FLOAT);

    // A transparent template sets both draw-mode bits.
    RefPtr<Material> glass = RefPtr<Material>::adopt(new Material(FixedString("glass")));
    ShaderContext* g = m_pool.alloc(0);
    g->setMaterial(glass.get());
    EXPECT_EQ(g->flags & 3u, 3u);
}

// The same glass material is bound twice. With alpha off the draw-mode bits are 3; with alpha on
// they are 1. The pass key comes from the view and the vertex range from the index data.
TEST_F(ShaderContextTest, BoundContextCarriesTheDrawAndTheAlphaMode)
{
    RefPtr<Material> glass = RefPtr<Material>::adopt(new Material(FixedString("glass")));
    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    RefPtr<VertexData> vertices = RefPtr<VertexData>::adopt(new VertexData(decl, 3));
    RefPtr<IndexData> indices = RefPtr<IndexData>::adopt(new IndexData(6));
    indices->setVertexRange(1, 2);
    m_view.passKey = 0x1234;

    for (bool alpha : {false, true}) {
        ShaderContext* c = m_renderer.getBoundContext(7, m_view, glass.get(), 99, vertices.get(), indices.get(),
                                                      4, 2, alpha);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->getVertexBuffer(), vertices.get());
        EXPECT_EQ(c->getIndexData(), indices.get());
        EXPECT_EQ(c->declaration, 99u);
        EXPECT_EQ(c->primitiveType, 4u);
        EXPECT_EQ(c->primitiveCount, 2u);
        EXPECT_EQ(c->vertexStart, 1u);
        EXPECT_EQ(c->vertexCount, 2u);
        EXPECT_EQ(c->envKey.passKey, 0x1234u);
        EXPECT_EQ(c->getPriority(), 7);
        EXPECT_EQ(c->flags & 3u, alpha ? 1u : 3u);
    }
    // Each bound context holds one vertex reference, so the count is 3 after two calls and 1 after
    // beginFrame.
    EXPECT_EQ(vertices->getRefCount(), 3);
    m_pool.beginFrame();
    EXPECT_EQ(vertices->getRefCount(), 1);
    EXPECT_EQ(indices->getRefCount(), 1);

    // A renderer with no pool gives null from every allocating call.
    Renderer empty(nullptr, nullptr);
    EXPECT_EQ(empty.getContext(0), nullptr);
    EXPECT_EQ(empty.getBoundContext(0, m_view, glass.get(), 0, nullptr, nullptr, 4, 0, false), nullptr);
    EXPECT_EQ(empty.allocateVertices(decl, 3, false), nullptr);
}
