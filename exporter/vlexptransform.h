// Host transforms in engine axes: the fixed axis conversion, host matrices as
// engine matrices, a node's local transform and the parts a sampled key
// keeps.
#pragma once

#include "engine/foundation/zelkmatrix4.h"
#include "engine/foundation/zelkquaternion.h"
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
inline bool isFinite(const Zelk::Quaternion& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
inline bool isFinite(const Zelk::Matrix4& m)
{
    for (const auto& row : m.m)
        for (const float f : row)
            if (!std::isfinite(f))
                return false;
    return true;
}

// False for a transform that has no inverse: the determinant of its axis
// rows, in double precision as Inverse takes it, is 0 or not finite (and
// Inverse then answers the matrix itself).
bool isInvertible(const MaxSDK::Matrix3& m);

// The node's transform relative to its parent at `tick`, in engine axes:
// Inverse(A) * N * A. A null node gives the identity. `parentInvertible`,
// when given, turns false where the parent's transform has no inverse (a
// scale of 0): Inverse then answers the parent's transform itself, and the
// result is finite but no local transform of the node.
MaxSDK::Matrix3 nodeLocalTransform(MaxSDK::INode* node, MaxSDK::TimeValue tick,
                                   bool* parentInvertible = nullptr);

// What a node's export takes out of its transform and its children take
// back: the scale of a dummy's axis rows, and of the dummies above it, as
// one factor per axis row. NOTHING_REMOVED for every other node, and for a
// dummy whose scale is 1 within rounding.
inline constexpr MaxSDK::Point3 NOTHING_REMOVED{1.0f, 1.0f, 1.0f};

// A row length this close to 1 is taken for 1: what a unit axis row keeps
// of float rounding through the host's products and inverses.
inline constexpr float UNIT_SCALE_TOLERANCE = 1e-5f;

// `m` followed by the scale `removed` (m * ScaleMatrix(removed)): each
// column, the translation's too, times its axis's factor. Unchanged for
// NOTHING_REMOVED.
void applyRemovedScale(MaxSDK::Matrix3& m, const MaxSDK::Point3& removed);

// The local transform `local` (engine axes, relative to the parent as the
// host has it) as it is stored, relative to the parent as it is stored:
// with the scale the parent's export removed (`parentRemoved`) put back,
// then, for a dummy (`noScale`), without its own scale; `removed` gets
// what this node's export takes out, for its children. Where nothing is
// removed, nothing is multiplied: the result is `local` itself, or its
// NoScale for a dummy, as it always was.
MaxSDK::Matrix3 exportedLocalTransform(MaxSDK::Matrix3 local, bool noScale, const MaxSDK::Point3& parentRemoved,
                                       MaxSDK::Point3& removed);

// Translation, rotation, scale and sign of `m`; a mirror is folded into the
// scale (negated components) and the sign stays 1. The stretch rotation is
// left as it was.
void decomposeTransform(KeyFrameData& out, const MaxSDK::Matrix3& m);

} // namespace VLEXP
