#include "exporter/vlexpskinpatch.h"

#include "engine/resources/zelkmeshdata.h"
#include "exporter/vlexpmeshconv.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    splitter.build(converter, false);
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
    unmerged.build(converter, true);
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
    splitter.build(converter, false);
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
    splitter.build(converter, false);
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
    splitter.build(converter, false);
    const Zelk::SkinPatch* patch = splitter.patches.at(0);
    EXPECT_EQ(patch->getBones(), (std::vector<uint16_t>{1, 255, 0}));
    ASSERT_EQ(patch->getBoneMatrices().size(), 3u);
    EXPECT_EQ(patch->getBoneMatrices()[1], Zelk::Matrix4::IDENTITY);
    EXPECT_EQ(patch->getBoneMatrices()[2], bindOf(0));
    EXPECT_EQ(log.count(), 1u);
}

// 16-bit indices address 65,536 vertices: a triangle that would take its
// piece past them starts the next piece, whose patch starts afresh. Merged
// corners count once, so the last triangle of a full piece may still fit.
TEST_F(Splitting, VerticesBeyondSixteenBitIndicesStartAPiece)
{
    addBones(3);
    // 21,845 triangles of 65,535 distinct vertices, moved by bones 0 and 1,
    // then the triangle of the case.
    const auto fill = [&] {
        converter.vertices.clear();
        for (int i = 0; i < 65535; ++i)
            converter.vertices.push_back(bound(float(i), uint8_t(i % 2)));
    };
    const struct {
        const char* what;
        std::vector<VertexData> last; // the final triangle
        std::vector<size_t> pieceVertices;
        std::vector<size_t> pieceTriangles;
    } cases[] = {
        {"one new corner: 65,536 vertices, one piece", {bound(0.0f, 0), bound(1.0f, 1), bound(70000.0f, 2)},
         {65536}, {21846}},
        {"no new corner", {bound(2.0f, 0), bound(1.0f, 1), bound(0.0f, 0)}, {65535}, {21846}},
        {"two new corners: 65,537, two pieces", {bound(0.0f, 0), bound(70001.0f, 2), bound(70000.0f, 2)},
         {65535, 3}, {21845, 1}},
        {"the same new corner twice counts once", {bound(0.0f, 0), bound(70000.0f, 2), bound(70000.0f, 2)},
         {65536}, {21846}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill();
        converter.vertices.insert(converter.vertices.end(), c.last.begin(), c.last.end());
        SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
        splitter.build(converter, false);
        ASSERT_EQ(splitter.pieces.size(), c.pieceVertices.size());
        size_t vertexStart = 0, indexStart = 0;
        for (size_t p = 0; p < splitter.pieces.size(); ++p) {
            const SkinPatchSplitter::Piece& piece = splitter.pieces[p];
            EXPECT_EQ(piece.vertexStart, vertexStart) << p;
            EXPECT_EQ(piece.vertexCount, c.pieceVertices[p]) << p;
            EXPECT_EQ(piece.indexStart, indexStart) << p;
            EXPECT_EQ(piece.indexCount, c.pieceTriangles[p] * 3) << p;
            // One patch a piece, its ranges and indices the piece's own.
            ASSERT_EQ(piece.patchStart, p);
            ASSERT_EQ(piece.patchCount, 1u);
            const Zelk::SkinPatch* patch = splitter.patches[p];
            EXPECT_EQ(patch->getVertexStart(), 0u);
            EXPECT_EQ(patch->getVertexCount(), piece.vertexCount);
            EXPECT_EQ(patch->getIndexStart(), 0u);
            EXPECT_EQ(patch->getIndexCount(), piece.indexCount);
            for (size_t i = piece.indexStart; i < piece.indexStart + piece.indexCount; ++i)
                ASSERT_LT(splitter.indices[i], piece.vertexCount) << i;
            vertexStart += piece.vertexCount;
            indexStart += piece.indexCount;
        }
        EXPECT_EQ(vertexStart, splitter.vertices.size());
        EXPECT_EQ(indexStart, splitter.indices.size());
        EXPECT_EQ(splitter.indices.size(), converter.vertices.size());
        // Every corner is the record stored at its index.
        for (size_t p = 0, corner = 0; p < splitter.pieces.size(); ++p) {
            const SkinPatchSplitter::Piece& piece = splitter.pieces[p];
            for (size_t i = 0; i < piece.indexCount; ++i, ++corner) {
                const VertexData& stored = splitter.vertices[piece.vertexStart + splitter.indices[piece.indexStart + i]];
                ASSERT_EQ(stored.position[0], converter.vertices[corner].position[0]) << corner;
                ASSERT_EQ(splitter.patches[p]->getBones().at(stored.boneIndices[0]),
                          converter.vertices[corner].boneIndices[0])
                    << corner;
            }
        }
        if (splitter.pieces.size() == 2) {
            // The new piece's palette holds only its own triangle's bones.
            EXPECT_EQ(splitter.patches[1]->getBones(), (std::vector<uint16_t>{0, 2}));
            EXPECT_EQ(splitter.patches[1]->getBoneMatrices(), (std::vector<Zelk::Matrix4>{bindOf(0), bindOf(2)}));
        }
        // A new piece is no split for bones: nothing is told.
        EXPECT_EQ(boxes.count(), 0u);
    }
}

// A piece of two patches, then a triangle whose bones pass the limit and
// whose corners pass the vertices: the patch begun for its bones is left
// empty by the new piece and is not kept; the new piece's one patch holds
// the triangle, and each piece's patch range names its own patches.
TEST_F(Splitting, ABoneSplitAtTheVertexLimitKeepsNoEmptyPatch)
{
    addBones(142);
    // Patch 0: 24 triangles of bones 0 to 69. Patch 1: 24 of bones 70 to
    // 139, then bone 139 alone up to 21,845 triangles, 65,535 vertices.
    float x = 0.0f;
    for (const int firstBone : {0, 70})
        for (int t = 0; t < 24; ++t)
            for (int c = 0; c < 3; ++c)
                converter.vertices.push_back(bound(x++, uint8_t(firstBone + std::min(t * 3 + c, 69))));
    while (converter.vertices.size() < 65535)
        converter.vertices.push_back(bound(x++, 139));
    const size_t full = converter.vertices.size();
    converter.vertices.push_back(bound(x++, 140));
    converter.vertices.push_back(bound(x++, 141));
    converter.vertices.push_back(bound(x++, 141));

    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    splitter.build(converter, false);
    ASSERT_EQ(splitter.pieces.size(), 2u);
    ASSERT_EQ(splitter.patches.size(), 3u);
    const SkinPatchSplitter::Piece& first = splitter.pieces[0];
    const SkinPatchSplitter::Piece& second = splitter.pieces[1];
    EXPECT_EQ(first.vertexCount, full);
    EXPECT_EQ(first.indexCount, full);
    EXPECT_EQ(first.patchStart, 0u);
    EXPECT_EQ(first.patchCount, 2u);
    EXPECT_EQ(splitter.patches[0]->getBones().size(), 70u);
    EXPECT_EQ(splitter.patches[1]->getBones().size(), 70u);
    EXPECT_EQ(splitter.patches[1]->getVertexStart(), 72u);
    EXPECT_EQ(splitter.patches[1]->getIndexStart() + splitter.patches[1]->getIndexCount(), full);
    EXPECT_EQ(second.vertexStart, full);
    EXPECT_EQ(second.vertexCount, 3u);
    EXPECT_EQ(second.indexCount, 3u);
    EXPECT_EQ(second.patchStart, 2u);
    EXPECT_EQ(second.patchCount, 1u);
    Zelk::SkinPatch* last = splitter.patches[2];
    EXPECT_EQ(last->getVertexStart(), 0u);
    EXPECT_EQ(last->getVertexCount(), 3u);
    EXPECT_EQ(last->getIndexStart(), 0u);
    EXPECT_EQ(last->getIndexCount(), 3u);
    EXPECT_EQ(last->getBones(), (std::vector<uint16_t>{140, 141}));
    EXPECT_EQ(last->getBoneMatrices(), (std::vector<Zelk::Matrix4>{bindOf(140), bindOf(141)}));
    EXPECT_EQ(std::vector<uint16_t>(splitter.indices.end() - 3, splitter.indices.end()),
              (std::vector<uint16_t>{0, 1, 2}));

    const std::vector<Zelk::SkinPatch*> taken = splitter.takePatches(second);
    EXPECT_EQ(taken, std::vector<Zelk::SkinPatch*>{last});
    for (Zelk::SkinPatch* p : taken)
        delete p;
}

TEST_F(Splitting, TakenPatchesLeaveTheSplitter)
{
    converter.vertices = {at(0), at(1), at(2)};
    std::vector<Zelk::SkinPatch*> taken;
    {
        SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
        splitter.build(converter, false);
        ASSERT_EQ(splitter.pieces.size(), 1u);
        taken = splitter.takePatches(splitter.pieces[0]);
        EXPECT_EQ(splitter.patches, std::vector<Zelk::SkinPatch*>{nullptr});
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
    splitter.build(converter, false);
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

// A bone's slot is its place in the patch's palette; one the palette lacks is
// appended with the bind matrix of the converter's first entry of its index,
// or the identity (and one warning) when there is none.
TEST_F(Splitting, PaletteSlotsOfAPatch)
{
    addBones(41);
    converter.bones.push_back({12, reinterpret_cast<MaxSDK::INode*>(uintptr_t(0x2000)), bindOf(99)});
    ZelkTest::LogCapture log;
    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    Zelk::SkinPatch patch;
    const struct {
        uint8_t bone;
        uint8_t slot;
    } steps[] = {{12, 0}, {40, 1}, {12, 0}, {200, 2}, {40, 1}, {0, 3}};
    for (const auto& step : steps)
        EXPECT_EQ(splitter.paletteSlot(patch, step.bone, converter), step.slot) << int(step.bone);
    EXPECT_EQ(patch.getBones(), (std::vector<uint16_t>{12, 40, 200, 0}));
    EXPECT_EQ(patch.getBoneMatrices(),
              (std::vector<Zelk::Matrix4>{bindOf(12), bindOf(40), Zelk::Matrix4::IDENTITY, bindOf(0)}));
    EXPECT_EQ(log.count(), 1u);
}
