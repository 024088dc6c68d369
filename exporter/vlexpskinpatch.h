// Skin-patch splitting: the converter's triangles, in order, cut into
// patches whose bone palettes hold at most `maxBones` bones, each vertex's
// bone indices rewritten into palette slots of its patch, and byte-identical
// vertices merged inside a patch. Unskinned submeshes go through it too:
// they form one patch without bones and only the merging matters.
//
// Indices are 16 bits, so one submesh holds at most SUBMESH_MAX_VERTICES
// vertices: the triangles are also cut into pieces, one submesh each. A
// triangle that would take its piece past the limit starts the next piece,
// with a patch of its own whose palette starts empty. Every triangle is kept.
//
// Within a piece, patches follow each other without gaps in both the vertex
// and the index list, and a patch's indices refer only to its own vertices.
// Indices and patch ranges are positions in the piece's own lists (which
// lie one after the other in `vertices` and `indices`). The same vertex in
// two patches is stored twice.
//
// Every palette slot has a bind matrix: a skin bone that the converter has
// no entry for (one outside the bone list) gets the identity and one warning
// per submesh, so `bones` and `boneMatrices` stay parallel.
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
    // One submesh's share of the output.
    struct Piece {
        size_t vertexStart = 0; // its vertices in `vertices`
        size_t vertexCount = 0;
        size_t indexStart = 0;  // its indices in `indices`
        size_t indexCount = 0;
        size_t patchStart = 0;  // its patches in `patches`
        size_t patchCount = 0;
    };

    explicit SkinPatchSplitter(int32_t maxBones);
    SkinPatchSplitter(const SkinPatchSplitter&) = delete;
    SkinPatchSplitter& operator=(const SkinPatchSplitter&) = delete;
    // Deletes the patches still held.
    ~SkinPatchSplitter();

    // Splits the converter's vertices (three per triangle) into pieces and
    // patches; noMerge keeps every corner. Shows MSG_PATCH_SPLIT through the
    // converter's report at every split for bones (not at a new piece).
    void build(const MeshConverter& converter, bool noMerge);

    // A step of build, over the converter it was given: one triangle, in a
    // new patch when its bones pass the limit, in a new piece (and patch)
    // when the vertices it adds pass SUBMESH_MAX_VERTICES.
    void addFace(size_t triangle);

    // The palette slot of bone index `bone` in `patch`: its place there, or,
    // when the patch lacks it, the place it is appended at, with the bind
    // matrix of the converter's first entry of that index (the identity for
    // none; singularBind is set for one whose bindInvertible is false). How
    // every weighted bone of a vertex becomes its slot.
    uint8_t paletteSlot(Zelk::SkinPatch& patch, uint8_t bone, const MeshConverter& converter);

    // Hands over the patches of one piece; the splitter keeps none of them.
    std::vector<Zelk::SkinPatch*> takePatches(const Piece& piece);

    std::vector<Piece> pieces; // at least one once built
    std::vector<Zelk::SkinPatch*> patches;
    int32_t maxInfluences = 0; // highest weight slot (1 to 4) that carried a weight
    // True once a palette slot took a bone whose bind matrix the converter
    // could not make (its init transform has no inverse).
    bool singularBind = false;
    int32_t maxBones;
    std::vector<VertexData> vertices;
    std::vector<uint16_t> indices;
    Zelk::SkinPatch* current = nullptr; // the patch being filled; null once built

private:
    // One corner of the triangle being added, as the current patch stores it.
    struct Corner {
        VertexData record; // bone indices as palette slots
        uint64_t hash;
        int64_t stored;    // its position in `vertices` when the patch has it already, else -1
        int sameAs;        // an earlier new corner of the triangle with the same bytes, else -1
    };

    // Positions of the current patch's vertices by their bytes.
    class VertexLookup {
    public:
        void clear();
        // The first vertex of the patch equal to v, or -1.
        int64_t find(const std::vector<VertexData>& all, const VertexData& v, uint64_t hash) const;
        void insert(uint64_t hash, size_t index);

    private:
        struct Slot {
            uint64_t hash;
            uint64_t indexPlusOne; // 0: empty
        };
        void grow();
        std::vector<Slot> m_slots;
        size_t m_used = 0;
    };

    void startPatch();
    // Puts the current patch into `patches`, as the current piece's last.
    void closePatch();
    // Sets the current piece's counts from the lists' ends.
    void closePiece();
    // Ends the current piece (and its patch) and starts the next.
    void startPiece();
    // The bones of the triangle the current patch lacks, in corner and slot
    // order (the order they are appended in); answers their number.
    size_t missingBones(const VertexData* corners, uint8_t (&missing)[3 * VERTEX_WEIGHTS]) const;
    // The three corners as the current patch would store them once the
    // missing bones are appended; answers how many vertices they add.
    size_t placeCorners(const VertexData* corners, const uint8_t* missing, size_t missingCount,
                        Corner (&placed)[3]) const;
    const MeshConverter* m_converter = nullptr;
    VertexLookup m_lookup;
    // Palette slot + 1 of each bone index in the current patch, 0 for none.
    std::array<uint16_t, 256> m_slotOf{};
    // The first converter entry of each bone index, -1 for none.
    std::array<int32_t, 256> m_entryOf{};
    bool m_noMerge = false;
    bool m_warnedUnbound = false;
};

// The hash of a vertex's 136 bytes used to merge equal vertices.
uint64_t hashVertexBytes(const VertexData& v);

} // namespace VLEXP
