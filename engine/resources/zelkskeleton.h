// Skeletons: the stored bone hierarchy of an animated model, and the older
// skeletal animation form that only version-100 model files hold.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/foundation/zelkstring.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkresource.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Zelk {

class BoneData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    ~BoneData() override;

    // Name, user properties, parent id and transform; the id is not stored.
    void serialize(Archive& archive, int32_t version) override;

    const FixedString& getName() const { return m_name; }
    void setName(const FixedString& name) { m_name = name; }
    const FixedString& getUserProperties() const { return m_userProperties; }
    void setUserProperties(const FixedString& text) { m_userProperties = text; }
    int32_t getId() const { return m_id; }
    void setId(int32_t id) { m_id = id; }
    int32_t getParentId() const { return m_parentId; }
    void setParentId(int32_t id) { m_parentId = id; }
    const Matrix4& getTransform() const { return m_transform; }
    void setTransform(const Matrix4& transform) { m_transform = transform; }

private:
    FixedString m_name;
    FixedString m_userProperties;
    int32_t m_id = 0;
    int32_t m_parentId = -1;
    Matrix4 m_transform = Matrix4::IDENTITY;
};

class SkeletonData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    ~SkeletonData() override;

    // The bones. After loading, bone i gets id i and is indexed under its
    // name; parent ids that lie outside the skeleton or close a cycle
    // become -1.
    void serialize(Archive& archive, int32_t version) override;

    // Appends the bone (the skeleton owns it) and indexes its name under the
    // bone's own id. A null bone is ignored.
    void addBone(BoneData* bone);
    // The index stored for the name, -1 when none.
    int32_t getBoneIndex(const FixedString& name) const;

    int32_t getBoneCount() const { return static_cast<int32_t>(m_bones.size()); }
    // Null for an index outside the list and for entries that did not load.
    BoneData* getBone(int32_t index) const { return entryAt(m_bones, index); }
    const std::vector<BoneData*>& getBones() const { return m_bones; }

private:
    void clearBones();
    void repairParents();

    std::vector<BoneData*> m_bones;
    std::map<FixedString, int32_t> m_boneIndexByName;
};

// The skeletal animation of version-100 model files.
class SkeletonAnimData : public BaseAnimationData {
    ZELK_DECLARE_CLASS()
public:
    ~SkeletonAnimData() override;

    // The base body, then the bone tracks (capped count).
    void serialize(Archive& archive, int32_t version) override;
    int32_t getAnimType() const override { return ANIMTYPE_SKELETON; }

    int32_t getBoneTrackCount() const { return static_cast<int32_t>(m_boneTracks.size()); }
    BoneTrack* getBoneTrack(int32_t index) const { return entryAt(m_boneTracks, index); }
    // The list takes over the caller's reference.
    void addBoneTrack(BoneTrack* track) { m_boneTracks.push_back(track); }
    // Hands the tracks, with the references held on them, to the caller and
    // leaves the list empty.
    std::vector<BoneTrack*> takeBoneTracks();

private:
    std::vector<BoneTrack*> m_boneTracks;
};

} // namespace Zelk
