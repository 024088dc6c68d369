// Skin-patch splitting: the converter's triangles, in order, cut into
// patches whose bone palettes hold at most `maxBones` bones, each vertex's
// bone indices rewritten into palette slots of its patch, and byte-identical
// vertices merged inside a patch. Unskinned submeshes go through it too:
// they form one patch without bones and only the merging matters.
//
// Patches follow each other without gaps in both the vertex and the index
// list; a patch's indices refer only to its own vertices (positions in the
// whole vertex list). The same vertex in two patches is stored twice.
//
// Every palette slot has a bind matrix: a skin bone that the converter has
// no entry for (one outside the bone list) gets the identity and one warning
// per submesh, so `bones` and `boneMatrices` stay parallel. Indices are 16
// bits: build refuses a submesh whose vertices would not fit them.
#pragma once

#include "exporter/vlexpvertex.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelk {
class SkinPatch;
}

namespace VLEXP {

class MeshConverter;

// The bone limit of one patch in exported models.
constexpr int32_t SKIN_PATCH_MAX_BONES = 70;
// Most vertices one submesh can address with 16-bit indices.
constexpr size_t SUBMESH_MAX_VERTICES = 65536;

// The message of every split; "%s" takes the bone limit (caption "Error").
inline constexpr char16_t MSG_PATCH_SPLIT[] = u"实际影响皮肤的骨骼数量超过%s根， 切分patch";

class SkinPatchSplitter {
public:
    explicit SkinPatchSplitter(int32_t maxBones);
    SkinPatchSplitter(const SkinPatchSplitter&) = delete;
    SkinPatchSplitter& operator=(const SkinPatchSplitter&) = delete;
    // Deletes the patches still held.
    ~SkinPatchSplitter();

    // Splits the converter's vertices (three per triangle); noMerge keeps
    // every corner. Shows MSG_PATCH_SPLIT through the converter's report at
    // every split. False, and the lists unusable, when the vertices would
    // exceed SUBMESH_MAX_VERTICES.
    bool build(const MeshConverter& converter, bool noMerge);

    // Steps of build, over the converter it was given.
    void addFace(size_t triangle);
    uint32_t addVertex(const VertexData& vertex, bool noMerge);
    // The palette slot of bone index b in the patch, appending the bone (and
    // its bind matrix: the first converter entry of that index) when the
    // patch lacks it.
    uint8_t paletteSlot(Zelk::SkinPatch* patch, uint8_t bone);

    // Hands the patches over; the splitter keeps none.
    std::vector<Zelk::SkinPatch*> takePatches();

    std::vector<Zelk::SkinPatch*> patches;
    int32_t maxInfluences = 0; // highest weight slot (1 to 4) that carried a weight
    int32_t maxBones;
    std::vector<VertexData> vertices;
    std::vector<uint16_t> indices;
    Zelk::SkinPatch* current = nullptr;

private:
    // Positions of the current patch's vertices by their bytes.
    class VertexLookup {
    public:
        void clear();
        // The first vertex of the patch equal to v, or -1.
        int64_t find(const std::vector<VertexData>& all, const VertexData& v, uint64_t hash) const;
        void insert(uint64_t hash, uint32_t index);

    private:
        struct Slot {
            uint64_t hash;
            uint32_t indexPlusOne; // 0: empty
        };
        void grow();
        std::vector<Slot> m_slots;
        size_t m_used = 0;
    };

    void startPatch();

    const MeshConverter* m_converter = nullptr;
    VertexLookup m_lookup;
    // Palette slot + 1 of each bone index in the current patch, 0 for none.
    std::array<uint16_t, 256> m_slotOf{};
    // The first converter entry of each bone index, -1 for none.
    std::array<int32_t, 256> m_entryOf{};
    bool m_noMerge = false;
    bool m_overflow = false;
    bool m_warnedUnbound = false;
};

// The hash of a vertex's 136 bytes used to merge equal vertices.
uint64_t hashVertexBytes(const VertexData& v);

} // namespace VLEXP
