// Slerp written out in one piece, every call working out its own arc: the
// straightforward form that prepared arcs and remembered key lookups must
// reproduce bit for bit.
#pragma once

#include "engine/foundation/zelkquaternion.h"

#include <cmath>

namespace ZelkTest {

inline Zelk::Quaternion plainSlerp(const Zelk::Quaternion& q0, const Zelk::Quaternion& q1, float t)
{
    if (!(t >= 0.0f))
        t = 0.0f;
    else if (t > 1.0f)
        t = 1.0f;
    float d = q0.dot(q1);
    float sign = 1.0f;
    if (d < 0.0f) {
        d = -d;
        sign = -1.0f;
    }
    float w0, w1;
    if (d > 0.99999f) {
        w0 = 1.0f - t;
        w1 = t;
    } else {
        const float theta = std::acos(d);
        const float s = std::sin(theta);
        w0 = std::sin((1.0f - t) * theta) / s;
        w1 = std::sin(t * theta) / s;
    }
    w1 *= sign;
    return q0 * w0 + q1 * w1;
}

} // namespace ZelkTest
