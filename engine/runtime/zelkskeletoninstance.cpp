/*
 * Poses one skeleton instance. The constructor makes a bone instance per bone of the SkeletonData,
 * links and checks the parents, and computes the bind-pose world matrices. Each applyAnimations
 * call clears every bone's weight, priority and updated flag, blends the tracks' sampled keys into
 * the bones, applies the root correction to the blended local pose and only then rebuilds the
 * world matrices, ancestors first. m_chain is scratch shared by linkParents and the world update;
 * it is reserved to the bone count so that posing does not allocate.
 */
#include "engine/runtime/zelkskeletoninstance.h"

#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/runtime/zelkanimplayer.h"

namespace Zelk {

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkskeleton";
constexpr int32_t LINE_PARENT_REFUSED = 85;
constexpr int32_t LINE_PARENT_CYCLE = 103;
constexpr int32_t LINE_LEGACY_BONE_OUT_OF_RANGE = 171;
constexpr int32_t LINE_BONE_OUT_OF_RANGE = 198;

} // namespace

// ---- BoneInstance ----

void BoneInstance::updateWorldTransform()
{
    std::vector<BoneInstance*> chain;
    // This overload allocates a fresh list on each call; SkeletonInstance passes its reserved
    // m_chain to the other overload instead.
    updateWorldTransform(chain);
}

// Iterative, ancestors first: parents were checked to end at a root, but a
// long chain must not cost a deep recursion.
void BoneInstance::updateWorldTransform(std::vector<BoneInstance*>& chain)
{
    chain.clear();
    // Collects this bone and its ancestors, stopping at the first one already updated this frame
    // (its world is reused) or at the top of the chain.
    for (BoneInstance* b = this; b && b->boneData && !b->updated; b = b->parent)
        chain.push_back(b);
    // Reversed, so each parent's world is written before its child reads it: for a chain hand,
    // arm, shoulder, the shoulder is computed first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        BoneInstance& b = **it;
        Matrix4 local;
        // A weight of 0 means no layer reached the bone, so the bind transform is used; a layer of
        // weight 0 that did reach it also counts as none.
        if (b.weight != 0.0f)
            local.makeTransform(b.scale, b.rotation, b.position);
        else
            local = b.boneData->getTransform();
        // Local first, then the parent's world; a root's world is its local transform alone.
        b.world = b.parent ? local * b.parent->world : local;
        b.updated = true;
    }
}

// ---- SkeletonInstance ----

SkeletonInstance::SkeletonInstance(SkeletonData* skeleton) : m_skeleton(skeleton)
{
    // Without a skeleton there are no bones, so getBoneWorld answers the identity.
    if (!m_skeleton)
        return;
    // Held until clear releases it, which the destructor also calls.
    m_skeleton->addRef();
    const int32_t n = m_skeleton->getBoneCount();
    // Bone i mirrors skeleton bone i; an entry that did not load keeps a null boneData and is
    // skipped everywhere below.
    m_bones.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        m_bones[static_cast<size_t>(i)].boneData = m_skeleton->getBone(i);
    // Room for the longest chain, so that posing never allocates.
    m_chain.reserve(m_bones.size());
    // Parents must be linked before the first world update, which follows the parent pointers.
    linkParents();
    // No weights are set yet, so every bone takes its bind transform.
    updateWorldTransforms();
}

SkeletonInstance::~SkeletonInstance()
{
    clear();
}

void SkeletonInstance::clear()
{
    safeRelease(m_skeleton);
    m_skeleton = nullptr;
    m_bones.clear();
    // Frees the bone storage as well as emptying it.
    m_bones.shrink_to_fit();
    m_chain.clear();
    // -1 turns the root correction off until setRootCorrection is called again.
    m_rootIndex = -1;
}

const char* SkeletonInstance::skeletonName() const
{
    if (!m_skeleton)
        return "";
    // Used only in log messages; prefers the key's text and falls back to the name when the key is
    // empty.
    return !m_skeleton->getKey().empty() ? m_skeleton->getKey().text() : m_skeleton->getName().c_str();
}

void SkeletonInstance::linkParents()
{
    const int32_t n = getBoneCount();
    for (int32_t i = 0; i < n; ++i) {
        BoneInstance& b = m_bones[static_cast<size_t>(i)];
        // -1 marks a root and is accepted silently; every other invalid id is logged below.
        if (!b.boneData || b.boneData->getParentId() == -1)
            continue;
        const int32_t parent = b.boneData->getParentId();
        // Refuses ids outside the bones, the bone itself, or a bone that did not load; the bone
        // then stays a root.
        if (parent < 0 || parent >= n || parent == i || !m_bones[static_cast<size_t>(parent)].boneData) {
            ZELK_LOG(LOG_UNIT, LINE_PARENT_REFUSED, LOG_WARNING,
                     "SkeletonInstance %s bone %d (%s): parent id %d refused, the bone is a root", skeletonName(), i,
                     b.boneData->getName().text(), parent);
            continue;
        }
        b.parent = &m_bones[static_cast<size_t>(parent)];
    }

    // Follow each chain up: 1 marks the chain being followed, 2 a bone known
    // to reach a root. Every bone is walked once.
    std::vector<uint8_t> mark(m_bones.size(), 0);
    // Position of a bone in m_bones, taken from its address.
    auto index = [&](const BoneInstance* b) { return static_cast<size_t>(b - m_bones.data()); };
    for (size_t start = 0; start < m_bones.size(); ++start) {
        m_chain.clear();
        // Climbs from the start bone until a root or a bone already marked; a bone marked 2 ends
        // the walk because its chain is known to end at a root.
        for (BoneInstance* b = &m_bones[start]; b && mark[index(b)] == 0; b = b->parent) {
            mark[index(b)] = 1;
            m_chain.push_back(b);
            // A parent marked 1 is on the path being followed, so linking to it would close a
            // loop. With parents 0 to 1, 1 to 2 and 2 to 0, the walk from 0 reaches 2, finds 0
            // marked 1, and cuts 2's link: 2 becomes the root.
            if (b->parent && mark[index(b->parent)] == 1) {
                ZELK_LOG(LOG_UNIT, LINE_PARENT_CYCLE, LOG_WARNING,
                         "SkeletonInstance %s bone %zu (%s): its parent closes a cycle, the bone is a root",
                         skeletonName(), index(b), b->boneData->getName().text());
                b->parent = nullptr;
                break;
            }
        }
        // Every bone on the path now reaches a root, either a real one or the one just cut.
        for (BoneInstance* b : m_chain)
            mark[index(b)] = 2;
    }
    // Leaves no stale pointers in the scratch list; its capacity is kept.
    m_chain.clear();
}

void SkeletonInstance::setRootCorrection(int32_t rootIndex, const Quaternion& rotation, float scale)
{
    // Only stored; applyRootCorrection checks the index and uses these on the next
    // applyAnimations.
    m_rootIndex = rootIndex;
    m_rootRotation = rotation;
    m_uniformScale = scale;
}

const Matrix4& SkeletonInstance::getBoneWorld(int32_t bone) const
{
    if (m_bones.empty())
        return Matrix4::IDENTITY;
    // Out-of-range numbers fall back to bone 0, which exists since the list is not empty.
    if (bone < 0 || bone >= getBoneCount())
        bone = 0;
    return m_bones[static_cast<size_t>(bone)].world;
}

void SkeletonInstance::applyAnimations(AnimPlayTrack* const* tracks, size_t count)
{
    // Every bone starts unreached and not updated, so all world matrices are rebuilt below.
    for (BoneInstance& b : m_bones) {
        b.weight = 0.0f;
        b.priority = -1;
        b.updated = false;
    }
    const int32_t boneCount = getBoneCount();
    for (size_t k = 0; k < count; ++k) {
        // A null array or a null entry is skipped like a track without animation.
        AnimPlayTrack* track = tracks ? tracks[k] : nullptr;
        if (!track || !track->animation)
            continue;
        // Legacy skeleton animations blend by strict priority (rule L); the
        // AnimationData family lets weaker layers fill what stronger ones
        // left below full weight (rule A).
        const bool legacy = track->animation->getAnimType() == ANIMTYPE_SKELETON;
        auto* legacyAnim = legacy ? dynamic_cast<SkeletonAnimData*>(track->animation.get()) : nullptr;
        auto* anim = legacy ? nullptr : dynamic_cast<AnimationData*>(track->animation.get());
        // An animation whose object is not of the class its type code implies is skipped.
        if (!legacyAnim && !anim)
            continue;
        const int32_t trackCount = legacyAnim ? legacyAnim->getBoneTrackCount() : anim->getBoneTrackCount();
        const std::span<BoneTrackCursor> cursors = track->keyCursors(trackCount);
        for (int32_t i = 0; i < trackCount; ++i) {
            const BoneTrack* boneTrack = legacyAnim ? legacyAnim->getBoneTrack(i) : anim->getBoneTrack(i);
            // Bone tracks without a remap entry are skipped; a negative remap entry marks a bone
            // this skeleton does not have.
            if (!boneTrack || static_cast<size_t>(i) >= track->boneRemap.size())
                continue;
            const int32_t b = track->boneRemap[static_cast<size_t>(i)];
            if (b < 0)
                continue;
            if (b >= boneCount) {
                // The track decides whether this bone track has already been reported, so the log
                // appears once per track.
                if (track->firstBadBoneReport(i)) {
                    if (legacy)
                        ZELK_LOG(LOG_UNIT, LINE_LEGACY_BONE_OUT_OF_RANGE, LOG_SEVERE, "动作BoneID越界:%s",
                                 skeletonName());
                    else
                        ZELK_LOG(LOG_UNIT, LINE_BONE_OUT_OF_RANGE, LOG_SEVERE, "动作BoneID越界:%s, boneid=%d/%d",
                                 skeletonName(), b, boneCount);
                }
                continue;
            }
            BoneInstance& bone = m_bones[static_cast<size_t>(b)];
            if (!bone.boneData)
                continue;
            // A bone reached by a stronger layer is left alone: always for legacy animations, and
            // for the other family only once it has full weight. Equal priorities always blend.
            if (bone.priority > track->priority && (legacy || bone.weight >= 1.0f))
                continue;
            Vector3 position, scale;
            Quaternion rotation;
            // The track checks the range index against its own ranges. The
            // player wraps a looping track's clock at its sequence's end,
            // which may lie past the range's last key: held, the range plays
            // once per round and keeps its last key until the clock wraps.
            if (!boneTrack->sampleHeld(track->rangeIndex, track->time, position, rotation, scale,
                                       cursors[static_cast<size_t>(i)]))
                continue;
            float w = track->weight;
            // Rule A gives this layer only what the stronger ones left: after weight 0.7 at
            // priority 5, a layer of weight 1 at priority 2 adds 0.3.
            if (!legacy && bone.priority > track->priority)
                w *= 1.0f - bone.weight;
            // The first layer to reach the bone sets its pose outright.
            if (bone.weight == 0.0f) {
                bone.position = position;
                bone.rotation = rotation;
                bone.scale = scale;
                bone.weight = w;
            } else {
                // Blends by this layer's share of the new total: bone weight 0.7 and w 0.3 give
                // total 1.0 and t 0.3, moving the pose 30% toward this layer.
                const float total = bone.weight + w;
                const float t = total != 0.0f ? w / total : 0.0f;
                bone.position += (position - bone.position) * t;
                Quaternion::slerp(bone.rotation, bone.rotation, rotation, t);
                bone.scale += (scale - bone.scale) * t;
                bone.weight = total;
            }
            // Records the layer's priority for the skip test of the weaker tracks that follow.
            bone.priority = track->priority;
        }
    }
    // The correction changes the root's local rotation and scale, so it must come before the world
    // matrices are rebuilt.
    applyRootCorrection();
    updateWorldTransforms();
}

void SkeletonInstance::applyRootCorrection()
{
    if (m_rootIndex < 0 || m_rootIndex >= getBoneCount())
        return;
    BoneInstance& root = m_bones[static_cast<size_t>(m_rootIndex)];
    // A collects the ancestors' local rotations, outermost first, so that K acts in the frame the
    // root's rotation accumulates into.
    Quaternion a = Quaternion::IDENTITY;
    for (const BoneInstance* p = root.parent; p; p = p->parent)
        a = p->rotation * a;
    // The conjugate undoes A for a unit quaternion, giving A⁻¹ x K x A x R as the root's local
    // rotation.
    root.rotation = a.conjugate() * m_rootRotation * a * root.rotation;
    // A scale of 1 leaves the root's scale untouched.
    if (m_uniformScale != 1.0f)
        root.scale *= m_uniformScale;
}

void SkeletonInstance::updateWorldTransforms()
{
    // Bones already updated through a descendant's chain are skipped; bones without data keep
    // their previous world.
    for (BoneInstance& b : m_bones) {
        if (b.boneData && !b.updated)
            b.updateWorldTransform(m_chain);
    }
}

} // namespace Zelk
