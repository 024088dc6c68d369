// The resource of a model file: meshes, skeleton, animations with a bone
// remap each, collision data, bounding box and anchors.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/resources/zelkresource.h"

#include <cstdint>
#include <vector>

namespace Zelk {

class AnimationData;
class BSPData;
class MeshData;
class SkeletonData;

// An attachment point on a bone, stored raw.
struct ModelAnchor {
    int32_t boneIndex = 0;
    int32_t anchorId = 0;
};
static_assert(sizeof(ModelAnchor) == 8);

// One animation of a model and its remap: entry i is the skeleton bone of
// bone track i, -1 for none.
struct ModelAnimData {
    AnimationData* animation = nullptr;
    std::vector<int16_t> boneRemap;

    uint64_t boneRemapCount() const { return boneRemap.size(); }
};

class ModelData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    ModelData() = default;
    ModelData(const ModelData&) = delete;
    ModelData& operator=(const ModelData&) = delete;
    ~ModelData() override;

    // Versions 101 and 100; a version-100 file's SkeletonAnimData records
    // are converted into AnimationData.
    void serialize(Archive& archive, int32_t version) override;

    // Adds the animation with a reference of the model's own and its remap
    // against the current skeleton (set the skeleton first). A null or an
    // already added animation adds nothing.
    void addAnimation(AnimationData* animation);

    // Entries may be null after a load. addMesh takes over the caller's
    // reference.
    const std::vector<MeshData*>& getMeshes() const { return m_meshes; }
    void addMesh(MeshData* mesh) { m_meshes.push_back(mesh); }

    // Both setters take over the caller's reference and release the one held.
    SkeletonData* getSkeleton() const { return m_skeleton; }
    void setSkeleton(SkeletonData* skeleton);
    BSPData* getBSPData() const { return m_bsp; }
    void setBSPData(BSPData* bsp);

    const std::vector<ModelAnimData>& getAnimations() const { return m_animations; }

    const Vector3& getBoundsMin() const { return m_boundsMin; }
    const Vector3& getBoundsMax() const { return m_boundsMax; }
    bool hasBounds() const { return m_hasBounds; }
    void setBounds(const Vector3& min, const Vector3& max, bool valid = true)
    {
        m_boundsMin = min;
        m_boundsMax = max;
        m_hasBounds = valid;
    }

    std::vector<ModelAnchor>& getAnchors() { return m_anchors; }
    const std::vector<ModelAnchor>& getAnchors() const { return m_anchors; }

private:
    void clear();
    void readAnimations(Archive& archive, int32_t version);

    std::vector<MeshData*> m_meshes;
    SkeletonData* m_skeleton = nullptr;
    std::vector<ModelAnimData> m_animations;
    BSPData* m_bsp = nullptr;
    Vector3 m_boundsMin;
    Vector3 m_boundsMax;
    bool m_hasBounds = false;
    std::vector<ModelAnchor> m_anchors;
};

} // namespace Zelk
