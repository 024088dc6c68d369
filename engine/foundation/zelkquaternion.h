// Rotation quaternions (x, y, z, w), stored raw in files in that order.
#pragma once

#include <cmath>
#include <type_traits>

namespace Zelk {

struct Matrix4;

struct Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    static const Quaternion IDENTITY;

    // The identity rotation.
    constexpr Quaternion() = default;
    constexpr Quaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}

    // Component-wise: the blends of key-frame interpolation.
    constexpr Quaternion operator+(const Quaternion& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    constexpr Quaternion operator-(const Quaternion& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    constexpr Quaternion operator-() const { return {-x, -y, -z, -w}; }
    constexpr Quaternion operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    constexpr bool operator==(const Quaternion&) const = default;

    // Hamilton product: (a * b) turns by b first, then by a.
    constexpr Quaternion operator*(const Quaternion& b) const
    {
        return {w * b.x + x * b.w + y * b.z - z * b.y,
                w * b.y - x * b.z + y * b.w + z * b.x,
                w * b.z + x * b.y - y * b.x + z * b.w,
                w * b.w - x * b.x - y * b.y - z * b.z};
    }

    constexpr float dot(const Quaternion& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    constexpr Quaternion conjugate() const { return {-x, -y, -z, w}; }

    // Unit length; a zero or NaN length gives the identity.
    void normalise();
    // The row-vector rotation matrix (v' = v * M).
    void toRotationMatrix(Matrix4& out) const;
    // a turns about y, b about x, c about z, in degrees; the result is
    // turn(a) * turn(b) * turn(c), normalised.
    void fromEulerAngles(float a, float b, float c);
    // Spherical blend along the shorter arc; t is clamped to [0, 1].
    static void slerp(Quaternion& out, const Quaternion& q0, const Quaternion& q1, float t);
};

inline constexpr Quaternion Quaternion::IDENTITY{0.0f, 0.0f, 0.0f, 1.0f};

// A slerp between two fixed ends, prepared once for many blends: the arc's
// angle and its sine depend on the ends alone. Quaternion::slerp blends
// through one, so blend(out, t) gives what slerp(out, q0, q1, t) gives, bit
// for bit.
class SlerpArc {
public:
    // From the identity to itself.
    SlerpArc() = default;
    SlerpArc(const Quaternion& q0, const Quaternion& q1) : m_q0(q0), m_q1(q1)
    {
        float d = q0.dot(q1);
        if (d < 0.0f) {
            d = -d;
            m_sign = -1.0f;
        }
        m_linear = d > 0.99999f;
        if (!m_linear) {
            m_theta = std::acos(d);
            m_sinTheta = std::sin(m_theta);
        }
    }
    // t is clamped to [0, 1] (NaN counts as 0). out may be either end.
    void blend(Quaternion& out, float t) const
    {
        if (!(t >= 0.0f))
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
        float w0, w1;
        if (m_linear) {
            w0 = 1.0f - t;
            w1 = t;
        } else {
            w0 = std::sin((1.0f - t) * m_theta) / m_sinTheta;
            w1 = std::sin(t * m_theta) / m_sinTheta;
        }
        w1 *= m_sign;
        // out may be an end: the sum is complete before it is stored.
        out = m_q0 * w0 + m_q1 * w1;
    }

private:
    Quaternion m_q0;
    Quaternion m_q1;
    // -1 when the shorter arc runs to -q1.
    float m_sign = 1.0f;
    // Ends this close blend linearly (and the angle is not used).
    bool m_linear = true;
    float m_theta = 0.0f;
    float m_sinTheta = 0.0f;
};

static_assert(sizeof(Quaternion) == 16);
static_assert(std::is_standard_layout_v<Quaternion> && std::is_trivially_copyable_v<Quaternion>);

} // namespace Zelk
