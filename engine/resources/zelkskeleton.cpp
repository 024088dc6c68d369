#include "engine/resources/zelkskeleton.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelklog.h"

namespace Zelk {

ZELK_IMPLEMENT_CLASS(BoneData, &Resource::s_classInfo, 100, &defaultFactory<BoneData>);
ZELK_IMPLEMENT_CLASS(SkeletonData, &Resource::s_classInfo, 100, &defaultFactory<SkeletonData>);
ZELK_IMPLEMENT_CLASS(SkeletonAnimData, &BaseAnimationData::s_classInfo, 100, &defaultFactory<SkeletonAnimData>);

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkskeleton";
constexpr int32_t LINE_PARENT_OUTSIDE = 89;
constexpr int32_t LINE_PARENT_CYCLE = 110;

} // namespace

// ---- BoneData ----

BoneData::~BoneData() = default;

void BoneData::serialize(Archive& archive, int32_t)
{
    archive << m_name << m_userProperties << m_parentId << m_transform;
}

// ---- SkeletonData ----

SkeletonData::~SkeletonData()
{
    clearBones();
}

void SkeletonData::clearBones()
{
    // The skeleton holds the only reference to its bones.
    releaseAll(m_bones);
    m_boneIndexByName.clear();
}

void SkeletonData::addBone(BoneData* bone)
{
    if (!bone)
        return;
    m_bones.push_back(bone);
    m_boneIndexByName[bone->getName()] = bone->getId();
}

int32_t SkeletonData::getBoneIndex(const FixedString& name) const
{
    if (name.isNull())
        return -1;
    auto it = m_boneIndexByName.find(name);
    return it == m_boneIndexByName.end() ? -1 : it->second;
}

void SkeletonData::serialize(Archive& archive, int32_t)
{
    if (archive.isLoading())
        clearBones();
    archive << m_bones;
    if (!archive.isLoading())
        return;
    for (size_t i = 0; i < m_bones.size(); ++i) {
        BoneData* bone = m_bones[i];
        if (!bone)
            continue;
        bone->setId(static_cast<int32_t>(i));
        m_boneIndexByName[bone->getName()] = static_cast<int32_t>(i);
    }
    repairParents();
}

// Whoever walks the hierarchy (posing, world matrices) follows parent ids
// into the bone list and up to a root: an id outside the list would index
// past it, and a cycle would never reach a root.
void SkeletonData::repairParents()
{
    const int32_t count = getBoneCount();
    for (int32_t i = 0; i < count; ++i) {
        BoneData* bone = m_bones[static_cast<size_t>(i)];
        if (!bone)
            continue;
        const int32_t parent = bone->getParentId();
        if (parent < -1 || parent >= count) {
            ZELK_LOG(LOG_UNIT, LINE_PARENT_OUTSIDE, LOG_WARNING,
                     "SkeletonData bone %d (%s): parent id %d outside the skeleton (%d bones), set to -1", i,
                     bone->getName().text(), parent, count);
            bone->setParentId(-1);
        }
    }

    // 0 unvisited, 1 on the chain being followed, 2 known to reach a root.
    std::vector<uint8_t> state(static_cast<size_t>(count), 0);
    std::vector<int32_t> chain;
    for (int32_t start = 0; start < count; ++start) {
        chain.clear();
        int32_t b = start;
        while (b >= 0 && state[static_cast<size_t>(b)] == 0) {
            BoneData* bone = m_bones[static_cast<size_t>(b)];
            state[static_cast<size_t>(b)] = 1;
            chain.push_back(b);
            if (!bone)
                break;
            const int32_t parent = bone->getParentId();
            if (parent >= 0 && state[static_cast<size_t>(parent)] == 1) {
                ZELK_LOG(LOG_UNIT, LINE_PARENT_CYCLE, LOG_WARNING,
                         "SkeletonData bone %d (%s): parent id %d closes a cycle, set to -1", b,
                         bone->getName().text(), parent);
                bone->setParentId(-1);
                break;
            }
            b = parent;
        }
        for (int32_t c : chain)
            state[static_cast<size_t>(c)] = 2;
    }
}

// ---- SkeletonAnimData ----

SkeletonAnimData::~SkeletonAnimData()
{
    releaseAll(m_boneTracks);
}

void SkeletonAnimData::serialize(Archive& archive, int32_t version)
{
    BaseAnimationData::serialize(archive, version);
    if (archive.isLoading())
        releaseAll(m_boneTracks);
    archive << m_boneTracks;
}

std::vector<BoneTrack*> SkeletonAnimData::takeBoneTracks()
{
    std::vector<BoneTrack*> tracks;
    tracks.swap(m_boneTracks);
    return tracks;
}

} // namespace Zelk
