// Host transforms in engine axes: the fixed axis conversion, host matrices as
// engine matrices, a node's local transform and the parts a sampled key
// keeps.
#pragma once

#include "engine/foundation/zelkmatrix4.h"
#include "platform/maxsdk/sdk.h"

#include <cmath>
#include <cstdint>

namespace VLEXP {

// One sampled frame of a bone. The rotation is the host decomposition's
// quaternion; the engine's key is (x, y, z, -w).
struct KeyFrameData {
    int32_t time = 0; // milliseconds, set by the sampler
    MaxSDK::Point3 translation{0.0f, 0.0f, 0.0f};
    MaxSDK::Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    MaxSDK::Quat stretchRotation{0.0f, 0.0f, 0.0f, 1.0f};
    MaxSDK::Point3 scale{1.0f, 1.0f, 1.0f};
    float sign = 1.0f;
};

// The matrix A that takes a host point (x, y, z) to the engine point
// (x, z, y); built once, each caller gets a copy.
MaxSDK::Matrix3 getAxisConversionMatrix();

// Rows 0..2 get a 0 in the fourth column, the translation row a 1.
Zelk::Matrix4 toMatrix4(const MaxSDK::Matrix3& m);

// A host point as an engine vector, component for component (no axis change).
inline Zelk::Vector3 toVector3(const MaxSDK::Point3& p)
{
    return {p.x, p.y, p.z};
}

// True when every component is finite: what the engine's files may hold.
inline bool isFinite(const Zelk::Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline bool isFinite(const Zelk::Matrix4& m)
{
    for (const auto& row : m.m)
        for (const float f : row)
            if (!std::isfinite(f))
                return false;
    return true;
}

// The node's transform relative to its parent at `tick`, in engine axes:
// Inverse(A) * N * A. A null node gives the identity.
MaxSDK::Matrix3 nodeLocalTransform(MaxSDK::INode* node, MaxSDK::TimeValue tick);

// Translation, rotation, scale and sign of `m`; a mirror is folded into the
// scale (negated components) and the sign stays 1. The stretch rotation is
// left as it was.
void decomposeTransform(KeyFrameData& out, const MaxSDK::Matrix3& m);

} // namespace VLEXP
