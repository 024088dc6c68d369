/*
 * Splits a skinned mesh's triangles into pieces and patches. build reads the converter's vertices
 * three per triangle and adds each face to the current patch, whose bone palette holds at most
 * maxBones entries, inside the current piece, whose vertices stay within SUBMESH_MAX_VERTICES. A
 * face that would overflow the palette closes the patch and opens another in the same piece; one
 * that would overflow the vertex count opens a new piece. Within a patch, corners whose bytes
 * match after their bones are remapped to palette slots share one stored vertex, found through a
 * hash table cleared with each patch. The splitter owns every patch until takePatches hands a
 * piece's patches out.
 */
#include "exporter/vlexpskinpatch.h"

#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkmeshdata.h"
#include "exporter/vlexpmeshconv.h"
#include "exporter/vlexputil.h"

#include <algorithm>
#include <string>

namespace VLEXP {

// Hashes the raw bytes of a vertex, so two records hash alike whenever sameBytes holds for them,
// including any padding bytes.
uint64_t hashVertexBytes(const VertexData& v)
{
    static_assert(sizeof(VertexData) % sizeof(uint64_t) == 0);
    uint64_t words[sizeof(VertexData) / sizeof(uint64_t)];
    std::memcpy(words, &v, sizeof(VertexData));
    // Four lanes over every fourth word, so that their products overlap,
    // then the lanes folded into one.
    const auto mix = [](uint64_t h, uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    };
    constexpr size_t count = sizeof(VertexData) / sizeof(uint64_t);
    uint64_t a = 0x243F6A8885A308D3ull, b = 0x13198A2E03707344ull, c = 0xA4093822299F31D0ull,
             d = 0x082EFA98EC4E6C89ull;
    size_t i = 0;
    // Each pass feeds four consecutive words into the four lanes; words left over after the last
    // full group of four go into lane a alone.
    for (; i + 4 <= count; i += 4) {
        a = mix(a, words[i]);
        b = mix(b, words[i + 1]);
        c = mix(c, words[i + 2]);
        d = mix(d, words[i + 3]);
    }
    for (; i < count; ++i)
        a = mix(a, words[i]);
    return mix(mix(mix(a, b), c), d);
}

// ---- lookup of the current patch's vertices --------------------------------

void SkinPatchSplitter::VertexLookup::clear()
{
    // Zero in indexPlusOne marks a slot empty, which is why stored indices are kept one higher.
    std::fill(m_slots.begin(), m_slots.end(), Slot{0, 0});
    m_used = 0;
}

// Linear probing from the hash's low bits; the table size is a power of two, so the mask wraps the
// probe. Returns the stored vertex's index in `all`, or -1 when none has the same bytes.
int64_t SkinPatchSplitter::VertexLookup::find(const std::vector<VertexData>& all, const VertexData& v,
                                              uint64_t hash) const
{
    if (m_slots.empty())
        return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (s.indexPlusOne == 0)
            return -1;
        if (s.hash == hash && all[s.indexPlusOne - 1].sameBytes(v))
            return static_cast<int64_t>(s.indexPlusOne - 1);
    }
}

// Example: at 256 slots with 128 used, the next insert needs (128 + 1) * 2 = 258 > 256 slots, so
// the table grows to 512 first.
void SkinPatchSplitter::VertexLookup::insert(uint64_t hash, size_t index)
{
    // At most half full, so every probe ends at an empty slot.
    if ((m_used + 1) * 2 > m_slots.size())
        grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (m_slots[i].indexPlusOne != 0)
        i = (i + 1) & mask;
    m_slots[i] = Slot{hash, uint64_t(index) + 1};
    ++m_used;
}

void SkinPatchSplitter::VertexLookup::grow()
{
    std::vector<Slot> old = std::move(m_slots);
    // The first growth makes 256 slots; every later one doubles, keeping the size a power of two
    // for the mask. Old slots are placed again under the new mask.
    m_slots.assign(old.empty() ? 256 : old.size() * 2, Slot{0, 0});
    const size_t mask = m_slots.size() - 1;
    for (const Slot& s : old) {
        if (s.indexPlusOne == 0)
            continue;
        size_t i = static_cast<size_t>(s.hash) & mask;
        while (m_slots[i].indexPlusOne != 0)
            i = (i + 1) & mask;
        m_slots[i] = s;
    }
}

// ---- the splitter ------------------------------------------------------------

SkinPatchSplitter::SkinPatchSplitter(int32_t limit) : maxBones(limit) {}

// takePatches sets the entries it hands out to null, so only patches still owned here are deleted.
SkinPatchSplitter::~SkinPatchSplitter()
{
    for (Zelk::SkinPatch* patch : patches)
        delete patch;
    // A build that stopped early leaves its patch outside the list.
    if (current && std::find(patches.begin(), patches.end(), current) == patches.end())
        delete current;
}

// The new patch's starts are relative to its piece, matching the piece-relative indices addFace
// writes. Clearing the lookup and the slot table means merging and palette slots never reach
// across patches.
void SkinPatchSplitter::startPatch()
{
    const Piece& piece = pieces.back();
    current = new Zelk::SkinPatch();
    current->setVertexStart(static_cast<uint32_t>(vertices.size() - piece.vertexStart));
    current->setIndexStart(static_cast<uint32_t>(indices.size() - piece.indexStart));
    current->setVertexCount(0);
    current->setIndexCount(0);
    m_lookup.clear();
    m_slotOf.fill(0);
}

// The patch stays current after it is listed; the caller either starts another or stops building.
void SkinPatchSplitter::closePatch()
{
    patches.push_back(current);
    ++pieces.back().patchCount;
}

void SkinPatchSplitter::closePiece()
{
    Piece& piece = pieces.back();
    piece.vertexCount = vertices.size() - piece.vertexStart;
    piece.indexCount = indices.size() - piece.indexStart;
}

// The patch open when a new piece begins is listed only if it already holds a face; otherwise it
// is freed so the piece does not start with an empty patch.
void SkinPatchSplitter::startPiece()
{
    // A patch just started for its bones has nothing yet: the new piece
    // starts one of its own instead.
    if (current->getIndexCount() > 0) {
        closePatch();
    } else {
        delete current;
        current = nullptr;
    }
    closePiece();
    pieces.push_back(Piece{vertices.size(), 0, indices.size(), 0, patches.size(), 0});
    startPatch();
}

// noMerge stores every corner as its own vertex. The order of calls fixes the layout: one piece
// and patch to start, addFace for each triangle in order, then the last patch and piece closed
// even if no face reached them.
void SkinPatchSplitter::build(const MeshConverter& converter, bool noMerge)
{
    m_converter = &converter;
    m_noMerge = noMerge;
    m_entryOf.fill(-1);
    // Walked from the end so that, when several entries share a bone index, the table keeps the
    // first.
    for (size_t i = converter.bones.size(); i-- > 0;) {
        const int32_t b = converter.bones[i].boneIndex;
        if (b >= 0 && b < static_cast<int32_t>(m_entryOf.size()))
            m_entryOf[static_cast<size_t>(b)] = static_cast<int32_t>(i);
    }
    const size_t triangles = converter.vertices.size() / 3;
    vertices.reserve(std::min(converter.vertices.size(), SUBMESH_MAX_VERTICES));
    indices.reserve(triangles * 3);
    pieces.push_back(Piece{});
    startPatch();
    for (size_t t = 0; t < triangles; ++t)
        addFace(t);
    closePatch();
    closePiece();
    current = nullptr;
}

// Lists each bone that carries weight at a corner and has no slot in the current patch, once, in
// corner then weight-slot order; at most three corners times VERTEX_WEIGHTS bones.
size_t SkinPatchSplitter::missingBones(const VertexData* corners, uint8_t (&missing)[3 * VERTEX_WEIGHTS]) const
{
    size_t count = 0;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < VERTEX_WEIGHTS; ++k) {
            const uint8_t b = corners[c].boneIndices[k];
            if (corners[c].weights[k] != 0 && m_slotOf[b] == 0 &&
                std::find(missing, missing + count, b) == missing + count)
                missing[count++] = b;
        }
    return count;
}

// Works on copies: a missing bone gets the slot it would take when appended, the palette size plus
// its position in `missing`. Returns how many corners need a new vertex, counting neither those
// found stored in the patch nor those equal to an earlier corner of the face.
size_t SkinPatchSplitter::placeCorners(const VertexData* corners, const uint8_t* missing, size_t missingCount,
                                       Corner (&placed)[3]) const
{
    const size_t bones = current->getBones().size();
    size_t added = 0;
    for (int c = 0; c < 3; ++c) {
        Corner& p = placed[c];
        p.record = corners[c];
        for (int k = 0; k < VERTEX_WEIGHTS; ++k) {
            uint8_t slot = 0;
            if (corners[c].weights[k] != 0) {
                const uint8_t b = corners[c].boneIndices[k];
                slot = m_slotOf[b] != 0
                           ? static_cast<uint8_t>(m_slotOf[b] - 1)
                           : static_cast<uint8_t>(bones + size_t(std::find(missing, missing + missingCount, b) - missing));
            }
            p.record.boneIndices[k] = slot;
        }
        p.hash = hashVertexBytes(p.record);
        p.stored = m_noMerge ? -1 : m_lookup.find(vertices, p.record, p.hash);
        p.sameAs = -1;
        if (p.stored < 0 && !m_noMerge)
            for (int j = 0; j < c && p.sameAs < 0; ++j)
                if (placed[j].stored < 0 && placed[j].sameAs < 0 && placed[j].hash == p.hash &&
                    placed[j].record.sameBytes(p.record))
                    p.sameAs = j;
        if (p.stored < 0 && p.sameAs < 0)
            ++added;
    }
    return added;
}

void SkinPatchSplitter::addFace(size_t t)
{
    const VertexData* corners = &m_converter->vertices[t * 3];
    uint8_t missing[3 * VERTEX_WEIGHTS];
    size_t missingCount = missingBones(corners, missing);
    // Example: a palette of 5 with missing bones 7 and 9 and maxBones 6 gives 5 + 2 > 6, so a new
    // patch starts and both bones are counted again as missing, now placed at slots 0 and 1.
    if (current->getBones().size() + missingCount > static_cast<size_t>(maxBones)) {
        m_converter->context.report.message(MSG_PATCH_SPLIT, {numberText(maxBones)}, CAPTION_ERROR);
        closePatch();
        startPatch();
        missingCount = missingBones(corners, missing);
    }
    Corner placed[3];
    const size_t added = placeCorners(corners, missing, missingCount, placed);
    // The vertex limit is checked after placing, since only corners that merge with nothing add
    // vertices; a new piece empties the palette and lookup, so the corners are placed again.
    if (vertices.size() - pieces.back().vertexStart + added > SUBMESH_MAX_VERTICES) {
        startPiece();
        missingCount = missingBones(corners, missing);
        placeCorners(corners, missing, missingCount, placed);
    }

    const size_t pieceStart = pieces.back().vertexStart;
    size_t stored[3];
    for (int c = 0; c < 3; ++c) {
        Corner& p = placed[c];
        // The bones the patch lacks join it here, in corner and slot order,
        // so each lands on the slot the corner was placed with.
        for (int k = 0; k < VERTEX_WEIGHTS; ++k) {
            if (corners[c].weights[k] == 0)
                continue;
            // Appending bones in the same order missingBones listed them gives each the slot
            // placeCorners assumed, so the record's bytes, and thus its hash, stay as placed.
            p.record.boneIndices[k] = paletteSlot(*current, corners[c].boneIndices[k], *m_converter);
            // maxInfluences is the highest weighted slot plus one over all corners written, not a
            // count of nonzero weights.
            maxInfluences = std::max(maxInfluences, k + 1);
        }
        if (p.stored >= 0) {
            stored[c] = static_cast<size_t>(p.stored);
        } else if (p.sameAs >= 0) {
            stored[c] = stored[p.sameAs];
        } else {
            stored[c] = vertices.size();
            vertices.push_back(p.record);
            if (!m_noMerge)
                m_lookup.insert(p.hash, stored[c]);
            current->setVertexCount(current->getVertexCount() + 1);
        }
        indices.push_back(static_cast<uint16_t>(stored[c] - pieceStart));
        current->setIndexCount(current->getIndexCount() + 1);
    }
}

// Gives the bone's slot in the patch's palette, appending the bone and its bind matrix when
// absent; the matrix list grows in step with the bone list, so a slot indexes both.
uint8_t SkinPatchSplitter::paletteSlot(Zelk::SkinPatch& patch, uint8_t bone, const MeshConverter& converter)
{
    std::vector<uint16_t>& bones = patch.getBones();
    // The current patch's slots are in the table; another patch is searched.
    const bool isCurrent = &patch == current;
    if (isCurrent) {
        if (m_slotOf[bone] != 0)
            return static_cast<uint8_t>(m_slotOf[bone] - 1);
    } else {
        const auto found = std::find(bones.begin(), bones.end(), uint16_t(bone));
        if (found != bones.end())
            return static_cast<uint8_t>(found - bones.begin());
    }
    bones.push_back(bone);
    if (isCurrent)
        m_slotOf[bone] = static_cast<uint16_t>(bones.size());

    int32_t entry = -1;
    // For the splitter's own converter the table built in build answers; any other converter is
    // searched for its first entry with that bone index.
    if (&converter == m_converter) {
        entry = m_entryOf[bone];
    } else {
        const auto first = std::find_if(converter.bones.begin(), converter.bones.end(),
                                        [&](const MeshConverter::BoneInitParam& b) { return b.boneIndex == bone; });
        if (first != converter.bones.end())
            entry = static_cast<int32_t>(first - converter.bones.begin());
    }
    if (entry >= 0) {
        const MeshConverter::BoneInitParam& param = converter.bones[static_cast<size_t>(entry)];
        patch.getBoneMatrices().push_back(param.bindMatrix);
        singularBind = singularBind || !param.bindInvertible;
    } else {
        patch.getBoneMatrices().push_back(Zelk::Matrix4::IDENTITY);
        // The warning is logged once per splitter, however many bones lack an entry.
        if (!m_warnedUnbound) {
            m_warnedUnbound = true;
            ZELK_LOG("vlexpskinpatch", __LINE__, Zelk::LOG_WARNING,
                     "skin bone %u is not in the bone list: its palette slot gets an identity bind matrix",
                     static_cast<unsigned>(bone));
        }
    }
    return static_cast<uint8_t>(bones.size() - 1);
}

// The caller owns the returned patches; their entries become null, so the destructor leaves them
// alone and a second call for the same piece returns none.
std::vector<Zelk::SkinPatch*> SkinPatchSplitter::takePatches(const Piece& piece)
{
    std::vector<Zelk::SkinPatch*> out;
    for (size_t i = piece.patchStart; i < piece.patchStart + piece.patchCount && i < patches.size(); ++i) {
        if (patches[i])
            out.push_back(patches[i]);
        patches[i] = nullptr;
    }
    return out;
}

} // namespace VLEXP
