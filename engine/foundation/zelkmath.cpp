/*
 * Implements vector, quaternion, matrix, bounding-volume and ray math, plus byte swapping and
 * colour packing. Matrices use the row-vector layout of zelkmatrix4.h, with translation in row 3
 * and the vector on the left. That layout is shared by quaternion rotation matrices, composed
 * transforms, projections and the point and direction transforms. One 2x2-minors helper feeds both
 * the determinant and the general inverse. A shared determinant test makes both inverses refuse
 * singular or non-finite input without writing their output.
 */
#include "engine/foundation/zelkmath.h"

#include <cmath>

namespace Zelk {

namespace {

// Pi over 180 as a float, because the Euler angles and the field of view are given in degrees.
constexpr float DEG_TO_RAD = 0.017453292f;

// Zero, infinite and NaN determinants all fail here, so an inverse never divides by a value that
// would turn every element into infinity or NaN.
inline bool usableDeterminant(float det)
{
    return det != 0.0f && std::isfinite(det);
}

// Index 0 gives x, 1 gives y and any other value gives z.
inline float axisOf(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

} // namespace

// ---- Vector3 ----

float Vector3::length() const
{
    return std::sqrt(squaredLength());
}

// Returns the length measured before scaling. A zero, infinite or NaN length leaves the components
// unchanged, so a zero vector stays zero instead of becoming NaN.
float Vector3::normalise()
{
    const float len = length();
    if (len > 0.0f && std::isfinite(len)) {
        x /= len;
        y /= len;
        z /= len;
    }
    return len;
}

// ---- Quaternion ----

void Quaternion::normalise()
{
    // The squared length is summed in float, so components near 2e19 already overflow it: 2e19
    // squared is 4e38, above the float maximum of about 3.4e38.
    const float len2 = dot(*this);
    float len = std::sqrt(len2);
    if (std::isinf(len2) && std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w)) {
        // Large finite components overflow the float sum; their length does not.
        const double dx = x, dy = y, dz = z, dw = w;
        // For four components of 2e19 this gives 4e19, which fits in a float.
        len = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw));
    }
    // A zero or NaN sum, or a length that is still infinite, cannot be divided out, so the
    // quaternion falls back to the identity rotation rather than holding NaN.
    if (!(len2 > 0.0f) || !(len > 0.0f) || !std::isfinite(len)) {
        *this = IDENTITY;
        return;
    }
    x /= len;
    y /= len;
    z /= len;
    w /= len;
}

void Quaternion::toRotationMatrix(Matrix4& out) const
{
    // Doubled products of the components; for a unit quaternion they give the rotation matrix laid
    // out for row vectors, and (0, 0, 0, 1) gives the identity.
    const float x2 = 2.0f * x * x, y2 = 2.0f * y * y, z2 = 2.0f * z * z;
    const float xy = 2.0f * x * y, xz = 2.0f * x * z, yz = 2.0f * y * z;
    const float wx = 2.0f * w * x, wy = 2.0f * w * y, wz = 2.0f * w * z;
    out = Matrix4(1.0f - y2 - z2, xy + wz, xz - wy, 0.0f,
                  xy - wz, 1.0f - x2 - z2, yz + wx, 0.0f,
                  xz + wy, yz - wx, 1.0f - x2 - y2, 0.0f,
                  0.0f, 0.0f, 0.0f, 1.0f);
}

void Quaternion::fromEulerAngles(float a, float b, float c)
{
    // Each angle is converted to radians and halved, since a quaternion holds half-angles; the
    // sines and cosines are then combined and the result normalised to remove rounding drift.
    const float ha = a * DEG_TO_RAD * 0.5f;
    const float hb = b * DEG_TO_RAD * 0.5f;
    const float hc = c * DEG_TO_RAD * 0.5f;
    const float sa = std::sin(ha), ca = std::cos(ha);
    const float sb = std::sin(hb), cb = std::cos(hb);
    const float sc = std::sin(hc), cc = std::cos(hc);
    x = sc * cb * sa + cc * ca * sb;
    y = cc * sa * cb - sc * ca * sb;
    z = sc * ca * cb - cc * sb * sa;
    w = sc * sb * sa + cc * ca * cb;
    normalise();
}

void Quaternion::slerp(Quaternion& out, const Quaternion& q0, const Quaternion& q1, float t)
{
    SlerpArc(q0, q1).blend(out, t);
}

// ---- Matrix4 ----

Matrix4 Matrix4::operator*(const Matrix4& b) const
{
    Matrix4 r;
    // Element (i, j) is the dot product of row i of this matrix with column j of b.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j] + m[i][3] * b.m[3][j];
    return r;
}

// The product is built in a temporary before assignment, so b may be this matrix itself.
Matrix4& Matrix4::operator*=(const Matrix4& b)
{
    *this = *this * b;
    return *this;
}

namespace {

// The 2x2 minors of rows 0-1 (s) and rows 2-3 (c) that both the determinant
// and the cofactors are built from.
struct Minors {
    float s0, s1, s2, s3, s4, s5;
    float c0, c1, c2, c3, c4, c5;

    // For the identity only s0 and c5 are 1 and every other minor is 0.
    explicit Minors(const float (&a)[4][4])
    {
        s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
        s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
        s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
        s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
        s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
        s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
        c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
        c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
        c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
        c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
        c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
        c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    }

    // Expansion by complementary minors of rows 0-1 and rows 2-3; for the identity it reduces to
    // s0 * c5 = 1.
    float determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

} // namespace

float Matrix4::determinant() const
{
    return Minors(m).determinant();
}

Matrix4& Matrix4::makeIdentity()
{
    *this = IDENTITY;
    return *this;
}

Matrix4& Matrix4::transpose()
{
    // Swaps each element above the diagonal with its mirror; the diagonal stays.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const float t = m[i][j];
            m[i][j] = m[j][i];
            m[j][i] = t;
        }
    return *this;
}

bool Matrix4::inverse(Matrix4& out) const
{
    // The minors are computed once and serve both the determinant test and the adjugate below.
    const Minors k(m);
    const float det = k.determinant();
    if (!usableDeterminant(det))
        return false;
    const auto& a = m;
    // Adjugate: each cofactor pairs entries of rows 0-1 with the minors of rows 2-3, or entries of
    // rows 2-3 with the minors of rows 0-1, already transposed.
    const Matrix4 adj(a[1][1] * k.c5 - a[1][2] * k.c4 + a[1][3] * k.c3,
                      -a[0][1] * k.c5 + a[0][2] * k.c4 - a[0][3] * k.c3,
                      a[3][1] * k.s5 - a[3][2] * k.s4 + a[3][3] * k.s3,
                      -a[2][1] * k.s5 + a[2][2] * k.s4 - a[2][3] * k.s3,

                      -a[1][0] * k.c5 + a[1][2] * k.c2 - a[1][3] * k.c1,
                      a[0][0] * k.c5 - a[0][2] * k.c2 + a[0][3] * k.c1,
                      -a[3][0] * k.s5 + a[3][2] * k.s2 - a[3][3] * k.s1,
                      a[2][0] * k.s5 - a[2][2] * k.s2 + a[2][3] * k.s1,

                      a[1][0] * k.c4 - a[1][1] * k.c2 + a[1][3] * k.c0,
                      -a[0][0] * k.c4 + a[0][1] * k.c2 - a[0][3] * k.c0,
                      a[3][0] * k.s4 - a[3][1] * k.s2 + a[3][3] * k.s0,
                      -a[2][0] * k.s4 + a[2][1] * k.s2 - a[2][3] * k.s0,

                      -a[1][0] * k.c3 + a[1][1] * k.c1 - a[1][2] * k.c0,
                      a[0][0] * k.c3 - a[0][1] * k.c1 + a[0][2] * k.c0,
                      -a[3][0] * k.s3 + a[3][1] * k.s1 - a[3][2] * k.s0,
                      a[2][0] * k.s3 - a[2][1] * k.s1 + a[2][2] * k.s0);
    // out is written only here, after the determinant passed, so a failed call leaves it
    // untouched.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out.m[i][j] = adj.m[i][j] / det;
    return true;
}

bool Matrix4::inverseAffine(Matrix4& out) const
{
    const auto& r = m;
    // Cofactors of the upper 3x3, laid out transposed so that dividing by the determinant gives
    // its inverse directly.
    const float c00 = r[1][1] * r[2][2] - r[1][2] * r[2][1];
    const float c01 = r[0][2] * r[2][1] - r[0][1] * r[2][2];
    const float c02 = r[0][1] * r[1][2] - r[0][2] * r[1][1];
    const float c10 = r[1][2] * r[2][0] - r[1][0] * r[2][2];
    const float c11 = r[0][0] * r[2][2] - r[0][2] * r[2][0];
    const float c12 = r[0][2] * r[1][0] - r[0][0] * r[1][2];
    const float c20 = r[1][0] * r[2][1] - r[1][1] * r[2][0];
    const float c21 = r[0][1] * r[2][0] - r[0][0] * r[2][1];
    const float c22 = r[0][0] * r[1][1] - r[0][1] * r[1][0];
    // Row 3 and column 3 do not enter, so only the rotation and scale part must be invertible.
    const float det = r[0][0] * c00 + r[0][1] * c10 + r[0][2] * c20;
    if (!usableDeterminant(det))
        return false;
    const float i00 = c00 / det, i01 = c01 / det, i02 = c02 / det;
    const float i10 = c10 / det, i11 = c11 / det, i12 = c12 / det;
    const float i20 = c20 / det, i21 = c21 / det, i22 = c22 / det;
    // For row vectors the inverse translation is -t times the inverted 3x3; a pure translation by
    // (5, 0, 0) gives (-5, 0, 0) in row 3.
    const float tx = r[3][0], ty = r[3][1], tz = r[3][2];
    // Column 3 is written as (0, 0, 0, 1) whatever this matrix holds there.
    out = Matrix4(i00, i01, i02, 0.0f,
                  i10, i11, i12, 0.0f,
                  i20, i21, i22, 0.0f,
                  -(tx * i00 + ty * i10 + tz * i20),
                  -(tx * i01 + ty * i11 + tz * i21),
                  -(tx * i02 + ty * i12 + tz * i22),
                  1.0f);
    return true;
}

bool Matrix4::invert()
{
    // The result goes to a temporary so this matrix changes only when the inverse succeeds.
    Matrix4 r{};
    if (!inverse(r))
        return false;
    *this = r;
    return true;
}

bool Matrix4::invertAffine()
{
    // As in invert, only a successful inverse is copied back.
    Matrix4 r{};
    if (!inverseAffine(r))
        return false;
    *this = r;
    return true;
}

Vector4 Matrix4::transform(const Vector4& v) const
{
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + v.w * m[3][0],
            v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + v.w * m[3][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + v.w * m[3][2],
            v.x * m[0][3] + v.y * m[1][3] + v.z * m[2][3] + v.w * m[3][3]};
}

Vector3 Matrix4::transformPoint(const Vector3& v) const
{
    // Row 3 is added as if w were 1; column 3 is ignored.
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + m[3][0],
            v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + m[3][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + m[3][2]};
}

Vector3 Matrix4::transformDirection(const Vector3& v) const
{
    // Row 3, the translation, does not apply to a direction.
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
            v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

Vector3 Matrix4::transformProjected(const Vector3& v) const
{
    const Vector4 p = transform(Vector4(v, 1.0f));
    // A w of 0, which makePerspective gives for z = 0, divides by zero and yields infinities or
    // NaN.
    return {p.x / p.w, p.y / p.w, p.z / p.w};
}

Matrix4& Matrix4::makeTransform(const Vector3& scale, const Quaternion& rotation, const Vector3& position)
{
    rotation.toRotationMatrix(*this);
    const float s[3] = {scale.x, scale.y, scale.z};
    // Scaling row i by scale component i applies the scale before the rotation, because a row
    // vector meets the rows first.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] *= s[i];
    m[3][0] = position.x;
    m[3][1] = position.y;
    m[3][2] = position.z;
    m[3][3] = 1.0f;
    return *this;
}

Matrix4& Matrix4::makeOrthographic(float width, float height, float nearDist, float farDist)
{
    *this = ZERO;
    // Width and height are full extents, so x = width / 2 maps to 1. Depth maps as (z - near) /
    // (far - near): with near 1 and far 11, z = 1 gives 0 and z = 11 gives 1.
    m[0][0] = 2.0f / width;
    m[1][1] = 2.0f / height;
    m[2][2] = 1.0f / (farDist - nearDist);
    m[3][2] = nearDist / (nearDist - farDist);
    m[3][3] = 1.0f;
    return *this;
}

Matrix4& Matrix4::makePerspective(float fovDegrees, float aspect, float nearDist, float farDist)
{
    // Tangent of half the vertical field of view; at 90 degrees it is 1, so m[1][1] is 1 and
    // m[0][0] is 1 / aspect.
    const float t = std::tan(fovDegrees * DEG_TO_RAD / 2.0f);
    *this = ZERO;
    m[1][1] = 1.0f / t;
    m[0][0] = (1.0f / t) / aspect;
    // Column 3 copies z into w, so after the divide depth is far * (z - near) / ((far - near) *
    // z): with near 1 and far 101, z = 1 gives 0 and z = 101 gives 1.
    m[2][2] = farDist / (farDist - nearDist);
    m[3][2] = nearDist * farDist / (nearDist - farDist);
    m[2][3] = 1.0f;
    return *this;
}

// ---- BoundingBox, BoundingVolume ----

void BoundingBox::merge(const Vector3& point)
{
    // An empty box takes the first point as both corners, and later points only widen it.
    if (!valid) {
        min = max = point;
        valid = 1;
        return;
    }
    // fmin and fmax return the other operand when one is NaN, so a NaN coordinate does not replace
    // an existing bound.
    min = {std::fmin(min.x, point.x), std::fmin(min.y, point.y), std::fmin(min.z, point.z)};
    max = {std::fmax(max.x, point.x), std::fmax(max.y, point.y), std::fmax(max.z, point.z)};
}

void BoundingBox::merge(const BoundingBox& other)
{
    // An empty box adds nothing, and merging into an empty box copies the other box as it is.
    if (!other.valid)
        return;
    if (!valid) {
        min = other.min;
        max = other.max;
        valid = 1;
        return;
    }
    // Merging the two corners widens each axis exactly as merging every point of the other box
    // would.
    merge(other.min);
    merge(other.max);
}

BoundingVolume BoundingVolume::fromMinMax(const Vector3& min, const Vector3& max)
{
    // Example: min (0, 0, 0) and max (2, 4, 4) give centre (1, 2, 2), half size (1, 2, 2) and
    // radius 3, the half-diagonal.
    const Vector3 half = (max - min) * 0.5f;
    return BoundingVolume((max + min) * 0.5f, half, half.length());
}

BoundingVolume BoundingVolume::transform(const Matrix4& matrix) const
{
    BoundingVolume r;
    r.centre = matrix.transformPoint(centre);
    const Vector3 lo = min(), hi = max();
    // The bits of i pick each corner: bit 0 chooses x, bit 1 y and bit 2 z from the low or high
    // corner, covering all 8.
    for (int i = 0; i < 8; ++i) {
        const Vector3 corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
        // Per axis, the largest offset of any transformed corner from the transformed centre
        // becomes the new half size.
        const Vector3 d = matrix.transformPoint(corner) - r.centre;
        if (i == 0) {
            r.halfSize = d;
        } else {
            r.halfSize = {std::fmax(r.halfSize.x, d.x), std::fmax(r.halfSize.y, d.y),
                          std::fmax(r.halfSize.z, d.z)};
        }
    }
    float scale2 = 0.0f;
    // The radius grows by the longest row of the upper 3x3; a rotation with uniform scale 2 has
    // rows of length 2, so the radius doubles.
    for (int row = 0; row < 3; ++row) {
        const float* a = matrix.m[row];
        scale2 = std::fmax(scale2, a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    }
    r.radius = radius * std::sqrt(scale2);
    return r;
}

// ---- Ray ----

int32_t Ray::intersectBox(const Vector3& min, const Vector3& max, float* distance) const
{
    // An origin inside the box, faces included, counts as a hit at distance 0.
    if (min.x <= origin.x && origin.x <= max.x && min.y <= origin.y && origin.y <= max.y &&
        min.z <= origin.z && origin.z <= max.z) {
        if (distance)
            *distance = 0.0f;
        return RAYHIT_INSIDE;
    }
    // Axis, the two axes checked on the face, and the codes of its faces.
    struct Slab {
        int axis, u, v;
        int32_t minCode, maxCode;
    };
    static constexpr Slab SLABS[3] = {{0, 1, 2, RAYHIT_MIN_X, RAYHIT_MAX_X},
                                      {1, 0, 2, RAYHIT_MIN_Y, RAYHIT_MAX_Y},
                                      {2, 0, 1, RAYHIT_MIN_Z, RAYHIT_MAX_Z}};
    for (const Slab& s : SLABS) {
        const float o = axisOf(origin, s.axis);
        // When the origin lies inside this axis's slab, the next axis is tried; on the z axis the
        // search ends with no hit.
        if (axisOf(min, s.axis) <= o && o <= axisOf(max, s.axis)) {
            if (s.axis == 2)
                return RAYHIT_NONE;
            continue;
        }
        // Only the face on the origin's side is tested: the max face when the origin lies beyond
        // max, otherwise the min face.
        const bool beyondMax = o > axisOf(max, s.axis);
        const float face = beyondMax ? axisOf(max, s.axis) : axisOf(min, s.axis);
        const float d = axisOf(direction, s.axis);
        // A ray parallel to this axis cannot meet its faces.
        if (d == 0.0f)
            continue;
        const float t = (face - o) / d;
        // A negative or NaN distance ends the search with no hit, without trying the remaining
        // axes.
        if (!(t >= 0.0f))
            return RAYHIT_NONE;
        const float pu = axisOf(origin, s.u) + axisOf(direction, s.u) * t;
        const float pv = axisOf(origin, s.v) + axisOf(direction, s.v) * t;
        // The hit point must lie strictly inside the face on the other two axes, edges excluded,
        // and nearer than maxLength.
        if (pu > axisOf(min, s.u) && pu < axisOf(max, s.u) && pv > axisOf(min, s.v) && pv < axisOf(max, s.v) &&
            t < maxLength) {
            if (distance)
                *distance = t;
            return beyondMax ? s.maxCode : s.minCode;
        }
    }
    return RAYHIT_NONE;
}

bool Ray::hitsBox(const BoundingVolume& volume) const
{
    // RAYHIT_INSIDE also counts, so an origin inside the volume returns true.
    return intersectBox(volume.min(), volume.max()) != RAYHIT_NONE;
}

bool Ray::intersectTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, float* distance) const
{
    const Vector3 e1 = p1 - p0;
    const Vector3 e2 = p2 - p0;
    // Solves origin + t * direction = p0 + u * e1 + v * e2 with triple products; det is e1 .
    // (direction x e2).
    const Vector3 p = direction.cross(e2);
    const float det = e1.dot(p);
    // A zero det means the ray is parallel to the triangle's plane or the triangle is degenerate.
    if (det == 0.0f)
        return false;
    const Vector3 s = origin - p0;
    const Vector3 q = s.cross(e1);
    const float t = e2.dot(q) / det;
    const float u = s.dot(p) / det;
    const float v = direction.dot(q) / det;
    // u and v weight p1 and p2; the inclusive bounds accept hits on edges and corners, and t must
    // lie in 0..maxLength.
    if (!(t >= 0.0f && t <= maxLength && u >= 0.0f && v >= 0.0f && u + v <= 1.0f))
        return false;
    if (distance)
        *distance = t;
    return true;
}

// ---- Conversions ----

void swapBytes32(uint32_t* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        values[i] = __builtin_bswap32(values[i]);
}

void swapBytes16(uint16_t* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        values[i] = __builtin_bswap16(values[i]);
}

namespace {

uint32_t channelByte(float c)
{
    const float v = c * 255.0f;
    // Example: 0.5 gives 127.5, truncated to 127; 1.2 gives 306, held to 255. NaN and negative
    // values fail v > 0 and give 0.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<uint32_t>(v);
}

} // namespace

uint32_t colourToARGB(float r, float g, float b, float a)
{
    return (channelByte(a) << 24) | (channelByte(r) << 16) | (channelByte(g) << 8) | channelByte(b);
}

} // namespace Zelk
