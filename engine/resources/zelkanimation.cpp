/*
 * Registers the four animation classes with the class system, each naming its base's class info;
 * the abstract BaseAnimationData gets no factory. AnimationData saves and loads the base's
 * triggers and sequences, then its bone tracks and material tracks. Every public BoneTrack sampler
 * funnels into sampleWith, which uses the rotation keys to decide whether a sequence has a pose at
 * all. A MaterialParamTrack owns one key array whose concrete type follows its stored key type;
 * loading rebuilds that array from the type just read.
 */
#include "engine/resources/zelkanimation.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelklog.h"

namespace Zelk {

ZELK_IMPLEMENT_CLASS(BaseAnimationData, &Resource::s_classInfo, 100, nullptr);
ZELK_IMPLEMENT_CLASS(AnimationData, &BaseAnimationData::s_classInfo, 100, &defaultFactory<AnimationData>);
ZELK_IMPLEMENT_CLASS(BoneTrack, &Resource::s_classInfo, 100, &defaultFactory<BoneTrack>);
ZELK_IMPLEMENT_CLASS(MaterialParamTrack, &Resource::s_classInfo, 100, &defaultFactory<MaterialParamTrack>);

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkanimation";
constexpr int32_t LINE_UNKNOWN_KEY_TYPE = 106;

} // namespace

// ---- BaseAnimationData ----

BaseAnimationData::~BaseAnimationData() = default;

// The version goes unused here. Loading and saving run the same two calls, so the file order is
// triggers, then sequences.
void BaseAnimationData::serialize(Archive& archive, int32_t)
{
    archive.serializeRawArray0(m_triggers);
    archive.serializeRawArray0(m_sequences);
}

// ---- BoneTrack ----

BoneTrack::~BoneTrack() = default;

// One path both reads and writes, so this order is the file layout and must not change: name, id,
// translation, rotation, scale.
void BoneTrack::serialize(Archive& archive, int32_t version)
{
    archive << m_boneName << m_boneId;
    m_translation.serialize(archive, version);
    m_rotation.serialize(archive, version);
    m_scale.serialize(archive, version);
}

bool BoneTrack::sample(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale,
                       bool loop) const
{
    // A looping flag of false maps to KeyTiming::ONCE, not HOLD; HOLD is reached only through
    // sampleHeld.
    return sampleWith(rangeIndex, time, position, rotation, scale, loop ? KeyTiming::LOOP : KeyTiming::ONCE, nullptr);
}

bool BoneTrack::sample(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale,
                       bool loop, BoneTrackCursor& cursor) const
{
    return sampleWith(rangeIndex, time, position, rotation, scale, loop ? KeyTiming::LOOP : KeyTiming::ONCE, &cursor);
}

bool BoneTrack::sampleHeld(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation,
                           Vector3& scale) const
{
    return sampleWith(rangeIndex, time, position, rotation, scale, KeyTiming::HOLD, nullptr);
}

bool BoneTrack::sampleHeld(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale,
                           BoneTrackCursor& cursor) const
{
    return sampleWith(rangeIndex, time, position, rotation, scale, KeyTiming::HOLD, &cursor);
}

bool BoneTrack::sampleWith(int32_t rangeIndex, uint32_t time, Vector3& position, Quaternion& rotation, Vector3& scale,
                           KeyTiming timing, BoneTrackCursor* cursor) const
{
    // Only the rotation array is checked, so translation or scale having keys does not make a
    // sequence non-empty. If rotation has keys but no ranges, any rangeIndex counts as non-empty
    // and is passed on unchecked.
    const auto& ranges = m_rotation.getRanges();
    bool empty = m_rotation.getKeyCount() == 0;
    if (!empty && !ranges.empty()) {
        // A range is empty when firstKey is past lastKey: {5, 4} is empty, while {3, 3} holds one
        // key.
        if (rangeIndex < 0 || static_cast<size_t>(rangeIndex) >= ranges.size())
            empty = true;
        else
            empty = ranges[static_cast<size_t>(rangeIndex)].firstKey > ranges[static_cast<size_t>(rangeIndex)].lastKey;
    }
    // Every output is written even on failure, so callers may use the pose without checking the
    // result.
    if (empty) {
        position = Vector3(0.0f, 0.0f, 0.0f);
        rotation = Quaternion::IDENTITY;
        scale = Vector3(1.0f, 1.0f, 1.0f);
        return false;
    }
    if (cursor) {
        // Each channel reads and updates only its own cursor, so one BoneTrackCursor serves the
        // three arrays of this track.
        m_translation.getValue(rangeIndex, time, position, timing, cursor->translation);
        m_rotation.getValue(rangeIndex, time, rotation, timing, cursor->rotation);
        m_scale.getValue(rangeIndex, time, scale, timing, cursor->scale);
    } else {
        m_translation.getValue(rangeIndex, time, position, timing);
        m_rotation.getValue(rangeIndex, time, rotation, timing);
        m_scale.getValue(rangeIndex, time, scale, timing);
    }
    return true;
}

// ---- MaterialParamTrack ----

MaterialParamTrack::~MaterialParamTrack()
{
    // The track owns its key array, so the array dies with the track.
    Zelk::destroy(m_keys);
}

BaseKeyFrameArray* MaterialParamTrack::createKeyArray(int32_t keyType)
{
    // Only types 0 and 2 are known; 1 or any other value yields null. The caller owns the returned
    // array.
    switch (keyType) {
    case KEYS_FLOAT:
        return new KeyFrameArray<float>();
    case KEYS_VECTOR3:
        return new KeyFrameArray<Vector3>();
    default:
        return nullptr;
    }
}

void MaterialParamTrack::setKeys(int32_t keyType, BaseKeyFrameArray* keys)
{
    // The guard keeps setKeys(type, getKeys()) from deleting the array it is about to keep. The
    // key type is not checked against the array here; a mismatch is caught when saving.
    if (keys != m_keys)
        Zelk::destroy(m_keys);
    m_keyType = keyType;
    m_keys = keys;
}

bool MaterialParamTrack::keysMatchType() const
{
    // dynamic_cast tests the array's real type, and a null m_keys yields null, so a track without
    // keys also reports false.
    switch (m_keyType) {
    case KEYS_FLOAT:
        return dynamic_cast<KeyFrameArray<float>*>(m_keys) != nullptr;
    case KEYS_VECTOR3:
        return dynamic_cast<KeyFrameArray<Vector3>*>(m_keys) != nullptr;
    default:
        return false;
    }
}

void MaterialParamTrack::serialize(Archive& archive, int32_t version)
{
    // The key type is read before any key body, since loading needs it to pick the array type.
    archive << m_meshName << m_materialName << m_parameterName << m_keyType;
    if (archive.isLoading()) {
        // The old array is deleted before the new one is created; if creation fails, m_keys is
        // left null and the track holds no keys.
        Zelk::destroy(m_keys);
        m_keys = createKeyArray(m_keyType);
        // An unknown key type leaves a body that can be neither read nor
        // skipped: the load stops here.
        if (!m_keys) {
            ZELK_LOG(LOG_UNIT, LINE_UNKNOWN_KEY_TYPE, LOG_WARNING,
                     "MaterialParamTrack %s: key type %d is neither 0 nor 2, load stopped",
                     m_parameterName.text(), m_keyType);
            archive.setFailed();
            return;
        }
        m_keys->serialize(archive, version);
        return;
    }
    if (!m_keys) {
        // A track without keys saves as an empty array of its type, so the
        // file still reads back.
        BaseKeyFrameArray* empty = createKeyArray(m_keyType);
        // An unknown key type fails the save even when there are no keys to write.
        if (!empty) {
            archive.setFailed();
            return;
        }
        empty->serialize(archive, version);
        Zelk::destroy(empty);
        return;
    }
    // Keys of another type than the stored one would not read back.
    if (!keysMatchType()) {
        archive.setFailed();
        return;
    }
    m_keys->serialize(archive, version);
}

// ---- AnimationData ----

AnimationData::~AnimationData()
{
    // Releases each non-null track once and empties both lists.
    releaseAll(m_boneTracks);
    releaseAll(m_materialTracks);
}

void AnimationData::serialize(Archive& archive, int32_t version)
{
    // The base body comes first, so triggers and sequences precede all tracks in the file.
    BaseAnimationData::serialize(archive, version);
    if (archive.isLoading()) {
        // Loading fills an empty animation; anything held is given up first.
        releaseAll(m_boneTracks);
        releaseAll(m_materialTracks);
    }
    // Bone tracks come before material tracks in both directions; swapping them would misread
    // existing files.
    archive.serializeObjectVectorUncapped(m_boneTracks);
    archive.serializeObjectVectorUncapped(m_materialTracks);
}

} // namespace Zelk
