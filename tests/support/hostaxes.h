// The host stand-in's transforms in the engine's axes, for tests that hold
// an exported file against the scene it came from. The engine's y is the
// host's z and its z the host's y; both keep row vectors with the
// translation in the last row.
#pragma once

#include "engine/foundation/zelkmatrix4.h"
#include "platform/maxsdk/sdk.h"

namespace ZelkTest {

inline Zelk::Vector3 enginePoint(const MaxSDK::Point3& p)
{
    return Zelk::Vector3(p.x, p.z, p.y);
}

// The host transform `m` acting on engine points (the exchange of y and z
// on both sides of it).
inline Zelk::Matrix4 engineTransform(const MaxSDK::Matrix3& m)
{
    static const int axis[3] = {0, 2, 1};
    Zelk::Matrix4 e = Zelk::Matrix4::IDENTITY;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            e[r][c] = m(axis[r], axis[c]);
    const Zelk::Vector3 t = enginePoint(m.GetTrans());
    e[3][0] = t.x;
    e[3][1] = t.y;
    e[3][2] = t.z;
    return e;
}

// The node's transform relative to its parent's at tick `t`, in engine axes.
inline Zelk::Matrix4 engineLocalTransform(MaxSDK::INode* node, MaxSDK::TimeValue t)
{
    MaxSDK::Matrix3 m = node->GetNodeTM(t);
    if (MaxSDK::INode* parent = node->GetParentNode())
        m = m * MaxSDK::Inverse(parent->GetNodeTM(t));
    return engineTransform(m);
}

} // namespace ZelkTest
