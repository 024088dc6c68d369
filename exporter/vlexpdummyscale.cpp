#include "exporter/vlexpdummyscale.h"

#include <algorithm>
#include <cmath>

namespace VLEXP {

using MaxSDK::Matrix3;
using MaxSDK::Point3;

KeyAllowance keyAllowance(float rotationDegrees, float scaleThreshold)
{
    // A negative or NaN threshold allows nothing.
    const double tau = std::max(0.0, double(rotationDegrees) * 0.017453292 * 0.5);
    KeyAllowance a;
    a.rotation = float(2.0 * std::asin(std::min(1.0, tau)));
    a.scale = scaleThreshold > 0.0f ? scaleThreshold : 0.0f;
    return a;
}

bool keysHold(const Matrix3& local, const KeyAllowance& allowance)
{
    KeyFrameData key;
    decomposeTransform(key, local);
    // The engine's key is (x, y, z, -w).
    Zelk::Matrix4 composed;
    composed.makeTransform(toVector3(key.scale),
                           Zelk::Quaternion(key.rotation.x, key.rotation.y, key.rotation.z, -key.rotation.w),
                           toVector3(key.translation));
    const Zelk::Matrix4 exact = toMatrix4(local);
    float longest = 0.0f, lengths[3];
    for (int r = 0; r < 3; ++r) {
        lengths[r] = Zelk::Vector3(exact.m[r][0], exact.m[r][1], exact.m[r][2]).length();
        longest = std::max(longest, lengths[r]);
    }
    for (int r = 0; r < 3; ++r) {
        const Zelk::Vector3 off(exact.m[r][0] - composed.m[r][0], exact.m[r][1] - composed.m[r][1],
                                exact.m[r][2] - composed.m[r][2]);
        // Not finite fails the comparison: such a node is reported elsewhere.
        if (!(off.length() <= allowance.rotation * lengths[r] + allowance.scale + KEY_ROUNDING * longest))
            return false;
    }
    return true;
}

bool removesScale(const AnimationConverter& dummy)
{
    return dummy.restRemoved != NOTHING_REMOVED || !dummy.removedPerSample.empty();
}

namespace {

bool scaleChanges(const AnimationConverter& dummy, const KeyAllowance& allowance)
{
    const Point3& rest = dummy.restRemoved;
    const float floor = KEY_ROUNDING * std::max({std::fabs(rest.x), std::fabs(rest.y), std::fabs(rest.z)});
    for (size_t i = 0; i < dummy.frames.size(); ++i) {
        const Point3& at = dummy.removedAt(i);
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(at[c] - rest[c]) <= allowance.scale + floor))
                return true;
    }
    return false;
}

// The child's local transform relative to the dummy as stored, at `tick`:
// the host's followed by what the dummy removed there. True when its keys
// hold it, or fail to hold the host's own local transform as well (what the
// dummy could mend is only what its removal adds).
bool childKeysHold(MaxSDK::INode* child, MaxSDK::TimeValue tick, const Point3& removed, const KeyAllowance& allowance)
{
    if (removed == NOTHING_REMOVED)
        return true;
    bool usable = true;
    const Matrix3 host = nodeLocalTransform(child, tick, &usable);
    if (!usable)
        return true;
    Matrix3 below = host;
    applyRemovedScale(below, removed);
    return keysHold(below, allowance) || !keysHold(host, allowance);
}

} // namespace

bool dummyKeepsScale(const AnimationConverter& dummy, const std::vector<MaxSDK::INode*>& children, bool weighedBySkin,
                     const KeyAllowance& allowance)
{
    if (!removesScale(dummy))
        return false;
    if (weighedBySkin && scaleChanges(dummy, allowance))
        return true;
    const int ticksPerFrame = std::max(MaxSDK::GetTicksPerFrame(), 1);
    const int64_t firstFrame = dummy.startTick / ticksPerFrame;
    for (MaxSDK::INode* child : children) {
        if (!child)
            continue;
        if (!childKeysHold(child, dummy.startTick, dummy.restRemoved, allowance))
            return true;
        for (size_t i = 0; i < dummy.frames.size(); ++i) {
            const auto tick = static_cast<MaxSDK::TimeValue>((firstFrame + int64_t(i)) * ticksPerFrame);
            if (!childKeysHold(child, tick, dummy.removedAt(i), allowance))
                return true;
        }
    }
    return false;
}

} // namespace VLEXP
