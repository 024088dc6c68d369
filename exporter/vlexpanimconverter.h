// Animation sampling: one bone's transform relative to its parent, in engine
// axes, decomposed once per frame of a tick range into KeyFrameData stamped
// in milliseconds.
#pragma once

#include "engine/foundation/zelkmatrix4.h"
#include "exporter/vlexptransform.h"
#include "platform/maxsdk/sdk.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VLEXP {

// Host ticks (4800 a second) as milliseconds, truncated toward zero. The
// product is taken in 64 bits, so scene times past 447 s do not wrap.
int32_t ticksToMilliseconds(int64_t tick);

// The samples of one node. Converters move into their list and are never
// copied: a long scene holds hundreds of megabytes of keys.
class AnimationConverter {
public:
    AnimationConverter(int32_t startTick, int32_t endTick) : startTick(startTick), endTick(endTick) {}
    AnimationConverter(const AnimationConverter&) = delete;
    AnimationConverter& operator=(const AnimationConverter&) = delete;
    AnimationConverter(AnimationConverter&&) noexcept = default;
    AnimationConverter& operator=(AnimationConverter&&) noexcept = default;

    // Samples `node` once per frame from startTick / TPF to endTick / TPF
    // (TPF = GetTicksPerFrame(), integer division), nothing when the first
    // frame is after the last. `noScale` 1 (the host's dummies) takes the
    // scale out of the rest transform and of every sample. `parent` is the
    // converter of the node's parent, sampled over the same range, or null:
    // the scale its export removed is put back into this node's rest
    // transform and samples, so that the node's world transform composed
    // from what is stored is the host's (exportedLocalTransform). The scene
    // root keeps its rest transform only: no samples, no parent, no user
    // properties, nothing removed. A null node leaves the converter as it
    // was. Where the parent's transform has no inverse (a scale of 0), the
    // host gives no local transform: the rest transform, or the sample, is
    // the identity, removes nothing, and is listed as such. Always 0.
    int32_t sample(MaxSDK::INode* node, int32_t noScale, const AnimationConverter* parent = nullptr);

    // What this node's export removed at the rest transform and at sample
    // `frame` (NOTHING_REMOVED past the samples).
    const MaxSDK::Point3& removedAt(size_t frame) const;
    // Frees removedPerSample once the children are sampled; restRemoved
    // stays.
    void dropRemovedPerSample();

    int32_t interpolation = 0;                    // 1 (linear) once sampled
    // The node's identity is its pointer (host handles can be shown to the
    // artist, pointer bits are not unique on a 64-bit machine).
    MaxSDK::INode* node = nullptr;
    MaxSDK::INode* parentNode = nullptr;          // null for the scene root
    uint32_t nodeHandle = 0;                      // INode::GetHandle
    uint32_t parentHandle = 0;                    // the parent's; 0 for the root
    Zelk::Matrix4 restTransform = Zelk::Matrix4::IDENTITY; // local transform at startTick, engine axes
    std::string userProperties;                   // system code page; "" when none
    std::string nodeName;                         // system code page
    std::vector<KeyFrameData> frames;             // one per frame, in frame order
    // The scale (a dummy's) the export removed from the rest transform, and
    // from each sample in frame order (empty where it removed nothing from
    // any), which the children take back.
    MaxSDK::Point3 restRemoved = NOTHING_REMOVED;
    std::vector<MaxSDK::Point3> removedPerSample;
    // The parent's transform had no inverse at startTick (the rest transform
    // is the identity), and at these samples, in order (each the identity).
    bool restParentSingular = false;
    std::vector<uint32_t> parentSingularSamples;
    int32_t startTick;
    int32_t endTick;
};

} // namespace VLEXP
