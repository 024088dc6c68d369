#include "engine/resources/zelkmodeldata.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkskeleton.h"

#include <limits>

namespace Zelk {

// MeshData, SubMeshData, SkinPatch and BSPData register in their own units.
ZELK_IMPLEMENT_CLASS(ModelData, &Resource::s_classInfo, 101, &defaultFactory<ModelData>);

ModelData::~ModelData()
{
    clear();
}

void ModelData::clear()
{
    safeRelease(m_skeleton);
    m_skeleton = nullptr;
    safeRelease(m_bsp);
    m_bsp = nullptr;
    releaseAll(m_meshes);
    for (ModelAnimData& entry : m_animations)
        safeRelease(entry.animation);
    m_animations.clear();
    m_anchors.clear();
}

void ModelData::setSkeleton(SkeletonData* skeleton)
{
    if (skeleton != m_skeleton)
        safeRelease(m_skeleton);
    m_skeleton = skeleton;
}

void ModelData::setBSPData(BSPData* bsp)
{
    if (bsp != m_bsp)
        safeRelease(m_bsp);
    m_bsp = bsp;
}

void ModelData::addAnimation(AnimationData* animation)
{
    if (!animation)
        return;
    for (const ModelAnimData& entry : m_animations) {
        if (entry.animation == animation)
            return;
    }
    ModelAnimData entry;
    entry.animation = animation;
    animation->addRef();
    // -1 (no bone) wherever nothing maps: no skeleton, a null track, a name
    // the skeleton lacks, or an index a 16-bit entry cannot hold.
    entry.boneRemap.assign(static_cast<size_t>(animation->getBoneTrackCount()), -1);
    if (m_skeleton) {
        for (int32_t i = 0; i < animation->getBoneTrackCount(); ++i) {
            BoneTrack* track = animation->getBoneTrack(i);
            if (!track)
                continue;
            const int32_t bone = m_skeleton->getBoneIndex(track->getBoneName());
            if (bone >= 0 && bone <= std::numeric_limits<int16_t>::max())
                entry.boneRemap[static_cast<size_t>(i)] = static_cast<int16_t>(bone);
        }
    }
    m_animations.push_back(std::move(entry));
}

void ModelData::readAnimations(Archive& archive, int32_t version)
{
    // Every record is held from the moment it is read, so none leaks
    // whatever happens while the model takes them.
    if (version != 100) {
        std::vector<AnimationData*> records;
        archive << records;
        for (const RefPtr<AnimationData>& animation : adoptAll(records))
            addAnimation(animation.get());
        return;
    }
    std::vector<SkeletonAnimData*> records;
    archive << records;
    for (const RefPtr<SkeletonAnimData>& old : adoptAll(records)) {
        if (!old)
            continue;
        RefPtr<AnimationData> converted = RefPtr<AnimationData>::adopt(new AnimationData);
        converted->getTriggers() = old->getTriggers();
        converted->getSequences() = old->getSequences();
        // The tracks move with the references the old animation held; its
        // emptied list then releases nothing.
        for (BoneTrack* track : old->takeBoneTracks())
            converted->addBoneTrack(track);
        addAnimation(converted.get());
    }
}

void ModelData::serialize(Archive& archive, int32_t version)
{
    if (archive.isLoading())
        clear();
    archive << m_meshes;
    archive.serializeObject(m_skeleton);
    if (archive.isLoading()) {
        readAnimations(archive, version);
    } else {
        std::vector<AnimationData*> animations;
        for (const ModelAnimData& entry : m_animations) {
            if (entry.animation)
                animations.push_back(entry.animation);
        }
        archive << animations;
    }
    archive.serializeObject(m_bsp);
    archive << m_boundsMin << m_boundsMax << m_hasBounds;
    archive.serializeRawArray0(m_anchors);
}

} // namespace Zelk
