/*
 * Samples one host node into an AnimationConverter: sample() resets every field, then fills the
 * rest transform, identity, user properties and one KeyFrameData per frame. It also records the
 * scale each step removed, which children then read through removedAt(). A parent converter must
 * be sampled first and over the same tick range, or its removed scale is ignored.
 * dropRemovedPerSample() is meant for after the children have read those values.
 */
#include "exporter/vlexpanimconverter.h"

#include "exporter/vlexputil.h"

namespace VLEXP {

int32_t ticksToMilliseconds(int64_t tick)
{
    // Multiplying before dividing keeps sub-second precision. If TIME_TICKSPERSEC is 4800, tick
    // 2400 gives 500 and tick 7 gives 1, since 7000 / 4800 truncates.
    return static_cast<int32_t>(tick * 1000 / MaxSDK::TIME_TICKSPERSEC);
}

int32_t AnimationConverter::sample(MaxSDK::INode* host, int32_t noScale, const AnimationConverter* parent)
{
    if (!host)
        return 0;
    // Every output field is reset before the root or range checks return early, so a converter
    // sampled again keeps nothing from its previous node.
    interpolation = 1;
    node = host;
    nodeHandle = host->GetHandle();
    wideToMultiByte(nodeName, host->GetName(), Platform::CP_ACP);
    restRemoved = NOTHING_REMOVED;
    removedPerSample.clear();
    restParentSingular = false;
    parentSingularSamples.clear();

    if (host->IsRootNode()) {
        parentNode = nullptr;
        parentHandle = 0;
        restTransform = toMatrix4(nodeLocalTransform(host, startTick));
        userProperties.clear();
        frames.clear();
        return 0;
    }

    // The parent's factors line up with these samples only over one range.
    if (parent && (parent->startTick != startTick || parent->endTick != endTick))
        parent = nullptr;
    const bool dummy = noScale == 1;
    bool usable = true;
    const MaxSDK::Matrix3 restLocal = nodeLocalTransform(host, startTick, &usable);
    restParentSingular = !usable;
    restTransform = usable ? toMatrix4(exportedLocalTransform(restLocal, dummy,
                                                              parent ? parent->restRemoved : NOTHING_REMOVED, restRemoved))
                           : Zelk::Matrix4::IDENTITY;
    parentNode = host->GetParentNode();
    parentHandle = parentNode ? parentNode->GetHandle() : 0;
    MaxSDK::MSTR props;
    host->GetUserPropBuffer(props);
    wideToMultiByte(userProperties, props.data(), Platform::CP_ACP);

    const int ticksPerFrame = MaxSDK::GetTicksPerFrame();
    // Integer division truncates, so a startTick that falls between frames samples the frame at or
    // before it. With startTick 100, endTick 3200 and 160 ticks per frame, frames 0 to 20 are
    // sampled, 21 keys, the first at tick 0.
    const int64_t first = startTick / ticksPerFrame;
    const int64_t last = endTick / ticksPerFrame;
    frames.clear();
    if (first > last)
        return 0;
    const auto count = static_cast<size_t>(last - first + 1);
    frames.reserve(count);
    for (int64_t f = first; f <= last; ++f) {
        const auto tick = static_cast<MaxSDK::TimeValue>(f * ticksPerFrame);
        const size_t i = frames.size();
        KeyFrameData key;
        key.time = ticksToMilliseconds(tick);
        MaxSDK::Point3 removed = NOTHING_REMOVED;
        const MaxSDK::Matrix3 local = nodeLocalTransform(host, tick, &usable);
        if (usable) {
            decomposeTransform(key, exportedLocalTransform(local, dummy,
                                                           parent ? parent->removedAt(i) : NOTHING_REMOVED, removed));
        } else {
            parentSingularSamples.push_back(static_cast<uint32_t>(i));
        }
        // Listed from the first sample that removes something on.
        if (!removedPerSample.empty()) {
            removedPerSample.push_back(removed);
        } else if (removed != NOTHING_REMOVED) {
            removedPerSample.reserve(count);
            // The list stays empty until a sample removes something. Earlier indices are then
            // backfilled with NOTHING_REMOVED, so index i keeps matching frames[i]. If no sample
            // removes anything, the vector never allocates and removedAt answers NOTHING_REMOVED
            // for every frame.
            removedPerSample.assign(i, NOTHING_REMOVED);
            removedPerSample.push_back(removed);
        }
        frames.push_back(key);
    }
    return 0;
}

const MaxSDK::Point3& AnimationConverter::removedAt(size_t frame) const
{
    // Past the end, and for a list that was never filled or was dropped, the answer is the shared
    // NOTHING_REMOVED, so children need no size check.
    return frame < removedPerSample.size() ? removedPerSample[frame] : NOTHING_REMOVED;
}

void AnimationConverter::dropRemovedPerSample()
{
    // Swapping with an empty temporary releases the capacity, which clear() would keep.
    std::vector<MaxSDK::Point3>().swap(removedPerSample);
}

} // namespace VLEXP
