#include "exporter/vlexpskinpatch.h"

#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkmeshdata.h"
#include "exporter/vlexpmeshconv.h"
#include "exporter/vlexputil.h"

#include <algorithm>
#include <string>

namespace VLEXP {

uint64_t hashVertexBytes(const VertexData& v)
{
    static_assert(sizeof(VertexData) % sizeof(uint64_t) == 0);
    uint64_t words[sizeof(VertexData) / sizeof(uint64_t)];
    std::memcpy(words, &v, sizeof(VertexData));
    uint64_t h = 0x243F6A8885A308D3ull;
    for (uint64_t w : words) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h;
}

// ---- lookup of the current patch's vertices --------------------------------

void SkinPatchSplitter::VertexLookup::clear()
{
    std::fill(m_slots.begin(), m_slots.end(), Slot{0, 0});
    m_used = 0;
}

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
            return s.indexPlusOne - 1;
    }
}

void SkinPatchSplitter::VertexLookup::insert(uint64_t hash, uint32_t index)
{
    // At most half full, so every probe ends at an empty slot.
    if ((m_used + 1) * 2 > m_slots.size())
        grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (m_slots[i].indexPlusOne != 0)
        i = (i + 1) & mask;
    m_slots[i] = Slot{hash, index + 1};
    ++m_used;
}

void SkinPatchSplitter::VertexLookup::grow()
{
    std::vector<Slot> old = std::move(m_slots);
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

SkinPatchSplitter::~SkinPatchSplitter()
{
    for (Zelk::SkinPatch* patch : patches)
        delete patch;
    // A build that stopped early leaves its patch outside the list.
    if (current && std::find(patches.begin(), patches.end(), current) == patches.end())
        delete current;
}

void SkinPatchSplitter::startPatch()
{
    current = new Zelk::SkinPatch();
    current->setVertexStart(static_cast<uint32_t>(vertices.size()));
    current->setIndexStart(static_cast<uint32_t>(indices.size()));
    current->setVertexCount(0);
    current->setIndexCount(0);
    m_lookup.clear();
    m_slotOf.fill(0);
}

bool SkinPatchSplitter::build(const MeshConverter& converter, bool noMerge)
{
    m_converter = &converter;
    m_noMerge = noMerge;
    m_entryOf.fill(-1);
    for (size_t i = converter.bones.size(); i-- > 0;) {
        const int32_t b = converter.bones[i].boneIndex;
        if (b >= 0 && b < static_cast<int32_t>(m_entryOf.size()))
            m_entryOf[static_cast<size_t>(b)] = static_cast<int32_t>(i);
    }
    const size_t triangles = converter.vertices.size() / 3;
    vertices.reserve(std::min(converter.vertices.size(), SUBMESH_MAX_VERTICES + 1));
    indices.reserve(triangles * 3);
    startPatch();
    for (size_t t = 0; t < triangles; ++t) {
        addFace(t);
        if (m_overflow)
            return false;
    }
    patches.push_back(current);
    return true;
}

void SkinPatchSplitter::addFace(size_t t)
{
    const VertexData* corners = &m_converter->vertices[t * 3];
    // The bones this triangle would add to the patch, counted without adding
    // them: the vertices below add them for good, in corner and slot order.
    uint8_t added[3 * VERTEX_WEIGHTS];
    size_t newBones = 0;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < VERTEX_WEIGHTS; ++k) {
            const uint8_t b = corners[c].boneIndices[k];
            if (corners[c].weights[k] != 0 && m_slotOf[b] == 0 &&
                std::find(added, added + newBones, b) == added + newBones)
                added[newBones++] = b;
        }
    const size_t after = current->getBones().size() + newBones;

    if (after > static_cast<size_t>(maxBones)) {
        m_converter->context.report.message(MSG_PATCH_SPLIT, {numberText(maxBones)}, CAPTION_ERROR);
        patches.push_back(current);
        startPatch();
    }

    for (int c = 0; c < 3; ++c) {
        const uint32_t i = addVertex(corners[c], m_noMerge);
        indices.push_back(static_cast<uint16_t>(i));
        current->setIndexCount(current->getIndexCount() + 1);
    }
}

uint32_t SkinPatchSplitter::addVertex(const VertexData& v, bool noMerge)
{
    VertexData c = v;
    for (int k = 0; k < VERTEX_WEIGHTS; ++k) {
        if (v.weights[k] != 0) {
            c.boneIndices[k] = paletteSlot(current, v.boneIndices[k]);
            maxInfluences = std::max(maxInfluences, k + 1);
        } else {
            c.boneIndices[k] = 0;
        }
    }
    const uint64_t hash = hashVertexBytes(c);
    if (!noMerge) {
        const int64_t found = m_lookup.find(vertices, c, hash);
        if (found >= 0)
            return static_cast<uint32_t>(found);
    }
    if (vertices.size() >= SUBMESH_MAX_VERTICES) {
        // Index 65536 would wrap to 0: nothing of this submesh is usable.
        m_overflow = true;
        return 0;
    }
    const uint32_t index = static_cast<uint32_t>(vertices.size());
    vertices.push_back(c);
    if (!noMerge)
        m_lookup.insert(hash, index);
    current->setVertexCount(current->getVertexCount() + 1);
    return index;
}

uint8_t SkinPatchSplitter::paletteSlot(Zelk::SkinPatch* patch, uint8_t bone)
{
    std::vector<uint16_t>& bones = patch->getBones();
    if (patch == current) {
        if (m_slotOf[bone] != 0)
            return static_cast<uint8_t>(m_slotOf[bone] - 1);
    } else {
        for (size_t i = 0; i < bones.size(); ++i)
            if (bones[i] == bone)
                return static_cast<uint8_t>(i);
    }
    bones.push_back(bone);
    if (patch == current)
        m_slotOf[bone] = static_cast<uint16_t>(bones.size());
    const int32_t entry = m_entryOf[bone];
    if (entry >= 0) {
        patch->getBoneMatrices().push_back(m_converter->bones[static_cast<size_t>(entry)].bindMatrix);
    } else {
        patch->getBoneMatrices().push_back(Zelk::Matrix4::IDENTITY);
        if (!m_warnedUnbound) {
            m_warnedUnbound = true;
            ZELK_LOG("vlexpskinpatch", __LINE__, Zelk::LOG_WARNING,
                     "skin bone %u is not in the bone list: its palette slot gets an identity bind matrix",
                     static_cast<unsigned>(bone));
        }
    }
    return static_cast<uint8_t>(bones.size() - 1);
}

std::vector<Zelk::SkinPatch*> SkinPatchSplitter::takePatches()
{
    std::vector<Zelk::SkinPatch*> out = std::move(patches);
    patches.clear();
    current = nullptr;
    return out;
}

} // namespace VLEXP
