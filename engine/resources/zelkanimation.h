// Animation data: sequences, triggers, bone tracks and material-parameter
// tracks, each track holding key-frame arrays whose ranges divide the keys
// among the sequences.
#pragma once

#include "engine/foundation/zelkstring.h"
#include "engine/resources/zelkkeyframe.h"
#include "engine/resources/zelkresource.h"

#include <cstdint>
#include <vector>

namespace Zelk {

// Entry `index` of a list of object pointers; null outside the list.
template <class T>
T* entryAt(const std::vector<T*>& list, int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : nullptr;
}

// Releases every entry (null entries are skipped) and empties the list.
template <class T>
void releaseAll(std::vector<T*>& list)
{
    for (T* entry : list)
        safeRelease(entry);
    list.clear();
}

// The values of getAnimType.
enum AnimType : int32_t {
    ANIMTYPE_SKELETON = 0,
    ANIMTYPE_MORPH = 1,
    ANIMTYPE_MATERIAL = 2,
    ANIMTYPE_ANIMATION = 3,
};

// A timed event; the time is in host ticks (4800 per second), as stored.
struct TriggerDesc {
    int32_t time = 0;
    int32_t type = 0;
};
static_assert(sizeof(TriggerDesc) == 8);

// A numbered clip; its place in the list is its range index in every
// key-frame array of the same animation. Times in milliseconds.
struct SequenceDesc {
    int32_t id = 0;
    uint32_t startMs = 0;
    uint32_t endMs = 0;
    int32_t loop = 0;
};
static_assert(sizeof(SequenceDesc) == 16);

class BaseAnimationData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    ~BaseAnimationData() override;

    // Triggers, then sequences.
    void serialize(Archive& archive, int32_t version) override;
    virtual int32_t getAnimType() const = 0;

    std::vector<TriggerDesc>& getTriggers() { return m_triggers; }
    const std::vector<TriggerDesc>& getTriggers() const { return m_triggers; }
    std::vector<SequenceDesc>& getSequences() { return m_sequences; }
    const std::vector<SequenceDesc>& getSequences() const { return m_sequences; }

protected:
    std::vector<TriggerDesc> m_triggers;
    std::vector<SequenceDesc> m_sequences;
};

// Where a track last found a bone track's keys, one cursor per channel.
struct BoneTrackCursor {
    KeyCursor<Vector3> translation;
    KeyCursor<Quaternion> rotation;
    KeyCursor<Vector3> scale;
};

// The keys of one bone: translation, rotation and scale.
class BoneTrack : public Resource {
    ZELK_DECLARE_CLASS()
public:
    ~BoneTrack() override;

    // Name, id, then the three array bodies without object headers.
    void serialize(Archive& archive, int32_t version) override;

    // The pose at `time` in sequence `rangeIndex`. False, with the identity
    // pose, when the rotation keys have nothing for that sequence (no keys,
    // an empty range, or a range index outside the rotation ranges).
    bool sample(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale,
                bool loop) const;
    // The same pose, each channel's search starting from its cursor.
    bool sample(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale,
                bool loop, BoneTrackCursor& cursor) const;
    // The pose as a play track reads its sequence: each channel held at its
    // range's ends (KeyTiming::HOLD), never looping.
    bool sampleHeld(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale) const;
    bool sampleHeld(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale,
                    BoneTrackCursor& cursor) const;

    const FixedString& getBoneName() const { return m_boneName; }
    void setBoneName(const FixedString& name) { m_boneName = name; }
    int32_t getBoneId() const { return m_boneId; }
    void setBoneId(int32_t id) { m_boneId = id; }
    KeyFrameArray<Vector3>& getTranslation() { return m_translation; }
    const KeyFrameArray<Vector3>& getTranslation() const { return m_translation; }
    KeyFrameArray<Quaternion>& getRotation() { return m_rotation; }
    const KeyFrameArray<Quaternion>& getRotation() const { return m_rotation; }
    KeyFrameArray<Vector3>& getScale() { return m_scale; }
    const KeyFrameArray<Vector3>& getScale() const { return m_scale; }

private:
    bool sampleWith(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale,
                    KeyTiming timing, BoneTrackCursor* cursor) const;

    FixedString m_boneName;
    int32_t m_boneId = 0;
    KeyFrameArray<Vector3> m_translation;
    KeyFrameArray<Quaternion> m_rotation;
    KeyFrameArray<Vector3> m_scale;
};

// The keys of one animated material parameter.
class MaterialParamTrack : public Resource {
    ZELK_DECLARE_CLASS()
public:
    enum KeyType : int32_t { KEYS_FLOAT = 0, KEYS_VECTOR3 = 2 };

    ~MaterialParamTrack() override;

    // Three names, the key type, then the key array's body. A key type
    // other than 0 or 2 fails the archive.
    void serialize(Archive& archive, int32_t version) override;

    // A new empty array of the key type, or null for an unknown type.
    static BaseKeyFrameArray* createKeyArray(int32_t keyType);

    const FixedString& getMeshName() const { return m_meshName; }
    void setMeshName(const FixedString& name) { m_meshName = name; }
    const FixedString& getMaterialName() const { return m_materialName; }
    void setMaterialName(const FixedString& name) { m_materialName = name; }
    const FixedString& getParameterName() const { return m_parameterName; }
    void setParameterName(const FixedString& name) { m_parameterName = name; }
    int32_t getKeyType() const { return m_keyType; }
    BaseKeyFrameArray* getKeys() const { return m_keys; }
    // Takes ownership of `keys` (an array over float for type 0, over
    // Vector3 for type 2); the array held before is deleted.
    void setKeys(int32_t keyType, BaseKeyFrameArray* keys);

private:
    bool keysMatchType() const;

    FixedString m_meshName;
    FixedString m_materialName;
    FixedString m_parameterName;
    int32_t m_keyType = KEYS_FLOAT;
    BaseKeyFrameArray* m_keys = nullptr;
};

class AnimationData : public BaseAnimationData {
    ZELK_DECLARE_CLASS()
public:
    ~AnimationData() override;

    // The base body, then the bone tracks and the material tracks, both
    // without the count limit.
    void serialize(Archive& archive, int32_t version) override;
    int32_t getAnimType() const override { return ANIMTYPE_ANIMATION; }

    int32_t getBoneTrackCount() const { return static_cast<int32_t>(m_boneTracks.size()); }
    // Null for an index outside the list, and for entries that did not load.
    BoneTrack* getBoneTrack(int32_t index) const { return entryAt(m_boneTracks, index); }
    int32_t getMaterialParamTrackCount() const { return static_cast<int32_t>(m_materialTracks.size()); }
    MaterialParamTrack* getMaterialParamTrack(int32_t index) const { return entryAt(m_materialTracks, index); }

    // The list takes over the caller's reference.
    void addBoneTrack(BoneTrack* track) { m_boneTracks.push_back(track); }
    void addMaterialParamTrack(MaterialParamTrack* track) { m_materialTracks.push_back(track); }

    const std::vector<BoneTrack*>& getBoneTracks() const { return m_boneTracks; }
    const std::vector<MaterialParamTrack*>& getMaterialParamTracks() const { return m_materialTracks; }

protected:
    std::vector<BoneTrack*> m_boneTracks;
    std::vector<MaterialParamTrack*> m_materialTracks;
};

} // namespace Zelk
