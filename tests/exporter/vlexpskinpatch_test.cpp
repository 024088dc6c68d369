#include "exporter/vlexpskinpatch.h"

#include "engine/resources/zelkmeshdata.h"
#include "exporter/vlexpmeshconv.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace VLEXP;

namespace {

VertexData at(float x, float y = 0.0f, float z = 0.0f)
{
    VertexData v{};
    v.position[0] = x, v.position[1] = y, v.position[2] = z;
    return v;
}

// A vertex moved by one bone.
VertexData bound(float x, uint8_t bone)
{
    VertexData v = at(x);
    v.weights[0] = 255;
    v.boneIndices[0] = bone;
    return v;
}

// A bind matrix that tells bones apart: its translation row holds the index.
Zelk::Matrix4 bindOf(int bone)
{
    Zelk::Matrix4 m = Zelk::Matrix4::IDENTITY;
    m.m[3][0] = static_cast<float>(bone);
    return m;
}

class Splitting : public ::testing::Test, public VLEXPTest::ExportSetup {
protected:
    Splitting() : converter(context(0, 4800)) {}
    void addBones(int count)
    {
        for (int b = 0; b < count; ++b)
            converter.bones.push_back({b, reinterpret_cast<MaxSDK::INode*>(uintptr_t(0x1000 + b)), bindOf(b)});
    }
    MeshConverter converter;
    Platform::ScopedMessageBoxRecorder boxes;
};

} // namespace

TEST_F(Splitting, SharedCornersMergeInsideThePatch)
{
    const VertexData a = at(0), b = at(1), c = at(2), d = at(3);
    converter.vertices = {a, b, c, c, b, d};
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    ASSERT_TRUE(splitter.build(converter, false));
    EXPECT_EQ(splitter.vertices.size(), 4u);
    EXPECT_EQ(splitter.indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    ASSERT_EQ(splitter.patches.size(), 1u);
    const Zelk::SkinPatch* patch = splitter.patches[0];
    EXPECT_EQ(patch->getVertexStart(), 0u);
    EXPECT_EQ(patch->getVertexCount(), 4u);
    EXPECT_EQ(patch->getIndexStart(), 0u);
    EXPECT_EQ(patch->getIndexCount(), 6u);
    EXPECT_TRUE(patch->getBones().empty());
    EXPECT_EQ(splitter.maxInfluences, 0);
    EXPECT_EQ(boxes.count(), 0u);

    SkinPatchSplitter unmerged(SKIN_PATCH_MAX_BONES);
    ASSERT_TRUE(unmerged.build(converter, true));
    EXPECT_EQ(unmerged.vertices.size(), 6u);
    EXPECT_EQ(unmerged.indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(Splitting, BoneIndicesBecomePaletteSlots)
{
    addBones(41);
    VertexData v = at(0);
    v.weights[0] = 200, v.weights[1] = 55;
    v.boneIndices[0] = 12, v.boneIndices[1] = 40;
    v.boneIndices[2] = 7; // no weight: its index is cleared
    VertexData w = bound(1, 40);
    converter.vertices = {v, w, bound(2, 12)};
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    ASSERT_TRUE(splitter.build(converter, false));
    ASSERT_EQ(splitter.vertices.size(), 3u);
    const VertexData& out = splitter.vertices[0];
    EXPECT_EQ(out.boneIndices[0], 0);
    EXPECT_EQ(out.boneIndices[1], 1);
    EXPECT_EQ(out.boneIndices[2], 0);
    EXPECT_EQ(out.weights[0], 200);
    EXPECT_EQ(out.weights[1], 55);
    EXPECT_EQ(splitter.vertices[1].boneIndices[0], 1);
    EXPECT_EQ(splitter.vertices[2].boneIndices[0], 0);
    EXPECT_EQ(splitter.maxInfluences, 2);
    const Zelk::SkinPatch* patch = splitter.patches.at(0);
    EXPECT_EQ(patch->getBones(), (std::vector<uint16_t>{12, 40}));
    ASSERT_EQ(patch->getBoneMatrices().size(), 2u);
    EXPECT_EQ(patch->getBoneMatrices()[0], bindOf(12));
    EXPECT_EQ(patch->getBoneMatrices()[1], bindOf(40));
}

TEST_F(Splitting, TheBoneAfterTheLimitStartsAPatch)
{
    addBones(80);
    // 23 triangles of three new bones each (69), one that adds the 70th:
    // still one patch. The next triangle brings the 71st.
    for (int t = 0; t < 23; ++t)
        for (int c = 0; c < 3; ++c)
            converter.vertices.push_back(bound(float(t * 3 + c), uint8_t(t * 3 + c)));
    converter.vertices.push_back(bound(100, 0));
    converter.vertices.push_back(bound(101, 1));
    converter.vertices.push_back(bound(102, 69));
    const VertexData shared = bound(200, 5);
    converter.vertices.push_back(shared);
    converter.vertices.push_back(bound(201, 70));
    converter.vertices.push_back(bound(202, 2));
    // The same record again after the split: stored a second time.
    converter.vertices.push_back(shared);
    converter.vertices.push_back(bound(203, 2));
    converter.vertices.push_back(bound(204, 70));

    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    ASSERT_TRUE(splitter.build(converter, false));
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "实际影响皮肤的骨骼数量超过70根， 切分patch");
    EXPECT_EQ(boxes.caption(0), "Error");
    EXPECT_EQ(boxes.calls()[0].flags, Platform::MB_OK);
    EXPECT_EQ(boxes.calls()[0].owner, nullptr);

    ASSERT_EQ(splitter.patches.size(), 2u);
    const Zelk::SkinPatch* first = splitter.patches[0];
    const Zelk::SkinPatch* second = splitter.patches[1];
    EXPECT_EQ(first->getBones().size(), 70u);
    EXPECT_EQ(first->getIndexStart(), 0u);
    EXPECT_EQ(first->getIndexCount(), 72u);
    EXPECT_EQ(first->getVertexStart(), 0u);
    EXPECT_EQ(second->getIndexStart(), first->getIndexStart() + first->getIndexCount());
    EXPECT_EQ(second->getVertexStart(), first->getVertexStart() + first->getVertexCount());
    EXPECT_EQ(second->getIndexStart() + second->getIndexCount(), splitter.indices.size());
    EXPECT_EQ(second->getVertexStart() + second->getVertexCount(), splitter.vertices.size());
    // The new palette starts with the splitting triangle's bones in corner order.
    EXPECT_EQ(second->getBones(), (std::vector<uint16_t>{5, 70, 2}));
    for (const Zelk::SkinPatch* patch : splitter.patches) {
        ASSERT_EQ(patch->getBoneMatrices().size(), patch->getBones().size());
        for (size_t j = 0; j < patch->getBones().size(); ++j)
            EXPECT_EQ(patch->getBoneMatrices()[j], bindOf(patch->getBones()[j]));
        // Every index of a patch points into its own vertices.
        for (uint32_t i = patch->getIndexStart(); i < patch->getIndexStart() + patch->getIndexCount(); ++i) {
            EXPECT_GE(splitter.indices[i], patch->getVertexStart());
            EXPECT_LT(splitter.indices[i], patch->getVertexStart() + patch->getVertexCount());
        }
    }
    EXPECT_EQ(second->getVertexCount(), 5u); // `shared` twice in the patch, once stored
    EXPECT_EQ(splitter.vertices.size(), 72u + 5u);
}

TEST_F(Splitting, ABoneWithoutEntryGetsTheIdentityAndOneWarning)
{
    addBones(2);
    ZelkTest::LogCapture log;
    converter.vertices = {bound(0, 1), bound(1, 255), bound(2, 255), bound(3, 255), bound(4, 0), bound(5, 1)};
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    ASSERT_TRUE(splitter.build(converter, false));
    const Zelk::SkinPatch* patch = splitter.patches.at(0);
    EXPECT_EQ(patch->getBones(), (std::vector<uint16_t>{1, 255, 0}));
    ASSERT_EQ(patch->getBoneMatrices().size(), 3u);
    EXPECT_EQ(patch->getBoneMatrices()[1], Zelk::Matrix4::IDENTITY);
    EXPECT_EQ(patch->getBoneMatrices()[2], bindOf(0));
    EXPECT_EQ(log.count(), 1u);
}

TEST_F(Splitting, VerticesBeyondSixteenBitIndicesAreRefused)
{
    // 65,536 distinct vertices fit (the last triangle reuses two corners) ...
    for (int i = 0; i < 65535; ++i)
        converter.vertices.push_back(at(float(i)));
    converter.vertices.push_back(at(0));
    converter.vertices.push_back(at(1));
    converter.vertices.push_back(at(70000));
    {
        SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
        ASSERT_TRUE(splitter.build(converter, false));
        EXPECT_EQ(splitter.vertices.size(), 65536u);
        EXPECT_EQ(splitter.indices.back(), 65535);
    }
    // ... one more does not.
    converter.vertices[converter.vertices.size() - 2] = at(70001);
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    EXPECT_FALSE(splitter.build(converter, false));
}

TEST_F(Splitting, TakenPatchesLeaveTheSplitter)
{
    converter.vertices = {at(0), at(1), at(2)};
    std::vector<Zelk::SkinPatch*> taken;
    {
        SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
        ASSERT_TRUE(splitter.build(converter, false));
        taken = splitter.takePatches();
        EXPECT_TRUE(splitter.patches.empty());
    }
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]->getIndexCount(), 3u);
    for (Zelk::SkinPatch* p : taken)
        delete p;
}

// Merging by hash gives what a scan of the patch's vertices gives: within a
// patch the stored vertices are distinct byte for byte, numbered in the order
// of their first corner, and every corner's index names its own record.
// 0.0 and -0.0 differ in their bytes and are kept apart.
TEST_F(Splitting, MergingKeepsFirstOccurrencesByBytes)
{
    addBones(12);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pick(0, 5), bone(0, 11), weight(0, 3);
    const float values[] = {0.0f, -0.0f, 1.0f, 0.5f};
    for (int i = 0; i < 3000; ++i) {
        VertexData v = at(values[pick(rng) % 4], values[pick(rng) % 4]);
        v.uv[7][1] = values[pick(rng) % 4];
        v.weights[0] = weight(rng) ? 255 : 0;
        v.boneIndices[0] = static_cast<uint8_t>(bone(rng));
        converter.vertices.push_back(v);
    }
    SkinPatchSplitter splitter(6); // a low limit, so patches split often
    ASSERT_TRUE(splitter.build(converter, false));
    EXPECT_GT(splitter.patches.size(), 1u);
    EXPECT_EQ(boxes.count(), splitter.patches.size() - 1);
    size_t corner = 0;
    for (const Zelk::SkinPatch* patch : splitter.patches) {
        uint32_t next = patch->getVertexStart();
        for (uint32_t i = patch->getIndexStart(); i < patch->getIndexStart() + patch->getIndexCount(); ++i) {
            const uint16_t index = splitter.indices[i];
            ASSERT_LE(index, next) << "index " << i;
            if (index == next)
                ++next;
            // The stored record is the corner with its slots rewritten.
            VertexData expected = converter.vertices[corner++];
            const VertexData& stored = splitter.vertices[index];
            std::memcpy(expected.boneIndices, stored.boneIndices, sizeof(expected.boneIndices));
            EXPECT_TRUE(stored.sameBytes(expected)) << "corner " << corner - 1;
            if (expected.weights[0]) {
                EXPECT_EQ(patch->getBones().at(stored.boneIndices[0]), converter.vertices[corner - 1].boneIndices[0]);
            }
        }
        EXPECT_EQ(next, patch->getVertexStart() + patch->getVertexCount());
        for (uint32_t a = patch->getVertexStart(); a < next; ++a)
            for (uint32_t b = a + 1; b < next; ++b)
                ASSERT_FALSE(splitter.vertices[a].sameBytes(splitter.vertices[b])) << a << " and " << b;
        EXPECT_LE(patch->getBones().size(), 6u);
    }
    EXPECT_EQ(corner, converter.vertices.size());
}
