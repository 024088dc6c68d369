// The pose of one model's skeleton: a bone instance per bone of a
// SkeletonData, blended every frame from the animation layers the player
// hands over, with a rotation correction and a uniform scale on one root
// bone, and a world matrix per bone (in model space).
#pragma once

#include "engine/foundation/zelkmath.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelk {

class AnimPlayTrack;
class BoneData;
class SkeletonData;

struct BoneInstance {
    // Null for an entry of the skeleton that did not load; such a bone
    // takes no pose and no world matrix.
    BoneData* boneData = nullptr;
    // Always a bone with data, never the bone itself or a descendant.
    BoneInstance* parent = nullptr;
    Vector3 position;
    Quaternion rotation;
    Vector3 scale{1.0f, 1.0f, 1.0f};
    // Sum of the layer weights that reached the bone this frame.
    float weight = 0.0f;
    // Priority of the last layer that reached it; -1 for none.
    int32_t priority = -1;
    Matrix4 world = Matrix4::IDENTITY;
    // World valid this frame.
    bool updated = false;

    // local x parent's world, the ancestors first; local is the blended
    // pose when a layer reached the bone, else the bind transform.
    void updateWorldTransform();
    // The same with the caller's scratch list for the chain.
    void updateWorldTransform(std::vector<BoneInstance*>& chain);
};

class SkeletonInstance {
public:
    // One bone instance per bone, parents from the parent ids. A parent id
    // outside the skeleton, naming the bone itself, naming a bone that did
    // not load or closing a cycle is logged and refused: that bone becomes
    // a root. The bones then show their bind pose.
    explicit SkeletonInstance(SkeletonData* skeleton);
    ~SkeletonInstance();
    SkeletonInstance(const SkeletonInstance&) = delete;
    SkeletonInstance& operator=(const SkeletonInstance&) = delete;

    // Rebuilds the pose from the tracks, sorted by descending priority.
    // Legacy skeleton animations blend by strict priority, the AnimationData
    // family fills what stronger layers left below full weight. A bone track
    // whose remap names a bone outside the skeleton is logged once per
    // track and skipped.
    void applyAnimations(AnimPlayTrack* const* tracks, size_t count);

    // The world matrix of the bone; bone 0's for a number outside the
    // skeleton, the identity for a skeleton without bones.
    const Matrix4& getBoneWorld(int32_t bone) const;

    // K turns the root bone's accumulated rotation (A x R becomes K x A x R)
    // and S scales it; a root index outside the skeleton applies neither.
    void setRootCorrection(int32_t rootIndex, const Quaternion& rotation, float scale);
    int32_t getRootIndex() const { return m_rootIndex; }

    // Releases the skeleton and frees the bones.
    void clear();

    SkeletonData* getSkeleton() const { return m_skeleton; }
    int32_t getBoneCount() const { return static_cast<int32_t>(m_bones.size()); }
    std::vector<BoneInstance>& getBones() { return m_bones; }
    const std::vector<BoneInstance>& getBones() const { return m_bones; }

private:
    void linkParents();
    void applyRootCorrection();
    void updateWorldTransforms();
    const char* skeletonName() const;

    SkeletonData* m_skeleton;
    std::vector<BoneInstance> m_bones;
    int32_t m_rootIndex = -1;
    Quaternion m_rootRotation;
    float m_uniformScale = 1.0f;
    std::vector<BoneInstance*> m_chain;
};

} // namespace Zelk
