/*
 * Implements the host math types declared in sdkmath.h: vector helpers, quaternions, boxes, the 4
 * x 3 row-vector Matrix3 with its builders and inverse, and decomp_affine. Rotations move between
 * the quaternion and matrix forms through MakeMatrix one way and quatFromRotation the other, and
 * both the Quat(Matrix3) constructor and decomp_affine rely on that one extraction. Matrix
 * products treat row 3 as a translation carried by an implicit fourth column (0, 0, 0, 1).
 * decomp_affine widens the input to double, splits off the sign, and finds the polar form through
 * a Jacobi eigen solve of a * a^T. The only shared state is the four constant axis points.
 */
#include "platform/maxsdk/sdkmath.h"

#include <algorithm>
#include <cmath>

namespace MaxSDK {

const Point3 Point3::Origin(0.0f, 0.0f, 0.0f);
const Point3 Point3::XAxis(1.0f, 0.0f, 0.0f);
const Point3 Point3::YAxis(0.0f, 1.0f, 0.0f);
const Point3 Point3::ZAxis(0.0f, 0.0f, 1.0f);

// Goes through Normalize, so a vector with a zero or non-finite length also becomes the zero
// vector.
Point3& Point3::Unify()
{
    *this = Normalize();
    return *this;
}

// An absolute per-component test, inclusive of epsilon; any NaN component makes the test fail, so
// that point never equals anything.
bool Point3::Equals(const Point3& o, float epsilon) const
{
    return std::fabs(x - o.x) <= epsilon && std::fabs(y - o.y) <= epsilon &&
           std::fabs(z - o.z) <= epsilon;
}

float Length(const Point3& p)
{
    return p.Length();
}

Point3 Normalize(const Point3& p)
{
    return p.Normalize();
}

// Same as Normalize here; there is no separate fast path.
Point3 FNormalize(const Point3& p)
{
    return p.Normalize();
}

Point3 CrossProd(const Point3& a, const Point3& b)
{
    return a ^ b;
}

float DotProd(const Point3& a, const Point3& b)
{
    return a % b;
}

// ---- quaternions ---------------------------------------------------------

namespace {

// The quaternion of a row-vector rotation matrix in the host's convention
// (see the header), w kept non-negative.
Quat quatFromRotation(const double r[3][3])
{
    // The host matrix of q equals the column-vector matrix of q in the usual
    // convention, so the usual extraction applies to it unchanged.
    double x, y, z, w;
    // Divides by the largest of 4w², 4x², 4y², 4z² to avoid a tiny divisor. For the identity the
    // trace is 3, so s = sqrt(4) * 2 = 4, w = 1 and x = y = z = 0.
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0.0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        w = 0.25 * s;
        x = (r[2][1] - r[1][2]) / s;
        y = (r[0][2] - r[2][0]) / s;
        z = (r[1][0] - r[0][1]) / s;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2.0;
        w = (r[2][1] - r[1][2]) / s;
        x = 0.25 * s;
        y = (r[0][1] + r[1][0]) / s;
        z = (r[0][2] + r[2][0]) / s;
    } else if (r[1][1] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2.0;
        w = (r[0][2] - r[2][0]) / s;
        x = (r[0][1] + r[1][0]) / s;
        y = 0.25 * s;
        z = (r[1][2] + r[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2.0;
        w = (r[1][0] - r[0][1]) / s;
        x = (r[0][2] + r[2][0]) / s;
        y = (r[1][2] + r[2][1]) / s;
        z = 0.25 * s;
    }
    // Renormalises so that a matrix that is only roughly orthonormal still yields a unit
    // quaternion; a zero or NaN length falls back to the identity.
    const double len = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(len > 0.0) || !std::isfinite(len))
        return Quat();
    // q and -q give the same rotation, so forcing w >= 0 makes the result unique.
    if (w < 0.0)
        x = -x, y = -y, z = -z, w = -w;
    return Quat(static_cast<float>(x / len), static_cast<float>(y / len),
                static_cast<float>(z / len), static_cast<float>(w / len));
}

} // namespace

// Widened to double before extraction; row 3 (the translation) is never read.
Quat::Quat(const Matrix3& m)
{
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m.m[i][j];
    *this = quatFromRotation(r);
}

Quat& Quat::Normalize()
{
    // A zero or non-finite length resets to the identity rather than dividing by it.
    const float len = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(len > 0.0f) || !std::isfinite(len)) {
        Identity();
        return *this;
    }
    x /= len, y /= len, z /= len, w /= len;
    return *this;
}

// The conjugate divided by the squared norm, so non-unit quaternions invert correctly too; for a
// unit quaternion this equals Conjugate, and a zero quaternion gives the identity.
Quat Quat::Inverse() const
{
    const float n = x * x + y * y + z * z + w * w;
    if (!(n > 0.0f))
        return Quat();
    return Quat(-x / n, -y / n, -z / n, w / n);
}

Quat Quat::operator*(const Quat& o) const
{
    return Quat(w * o.x + x * o.w + y * o.z - z * o.y,
                w * o.y - x * o.z + y * o.w + z * o.x,
                w * o.z + x * o.y - y * o.x + z * o.w,
                w * o.w - x * o.x - y * o.y - z * o.z);
}

// The formulas assume a unit quaternion. Only rows 0..2 are written, so with keepTrans the
// existing row 3 survives.
void Quat::MakeMatrix(Matrix3& out, bool keepTrans) const
{
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z;
    const float wx = w * x, wy = w * y, wz = w * z;
    out.m[0][0] = 1.0f - 2.0f * (yy + zz);
    out.m[0][1] = 2.0f * (xy - wz);
    out.m[0][2] = 2.0f * (xz + wy);
    out.m[1][0] = 2.0f * (xy + wz);
    out.m[1][1] = 1.0f - 2.0f * (xx + zz);
    out.m[1][2] = 2.0f * (yz - wx);
    out.m[2][0] = 2.0f * (xz - wy);
    out.m[2][1] = 2.0f * (yz + wx);
    out.m[2][2] = 1.0f - 2.0f * (xx + yy);
    if (!keepTrans)
        out.NoTrans();
}

Quat QFromAngAxis(float angle, const Point3& axis)
{
    // x, y, z are negated so the result matches RotateXMatrix. For angle pi/2 about X: s ≈ 0.707,
    // q = (-0.707, 0, 0, 0.707), and MakeMatrix row 1 comes out as (0, 0, 1), the same as
    // RotateXMatrix(pi/2).
    const Point3 a = axis.Normalize();
    const float s = std::sin(angle * 0.5f);
    // Matches RotateXMatrix and friends (see the header).
    return Quat(-a.x * s, -a.y * s, -a.z * s, std::cos(angle * 0.5f));
}

void AngAxisFromQ(const Quat& q, float* angle, Point3& axis)
{
    // Normalised and flipped to w >= 0, so the angle lies in [0, pi]. Near the identity (s < 1e-7)
    // the axis is undefined, and X is returned.
    Quat n = q;
    n.Normalize();
    if (n.w < 0.0f)
        n = -n;
    const float s = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (s < 1e-7f) {
        if (angle)
            *angle = 0.0f;
        axis = Point3::XAxis;
        return;
    }
    if (angle)
        *angle = 2.0f * std::atan2(s, n.w);
    // Negated to undo QFromAngAxis: q = (-0.707, 0, 0, 0.707) gives angle 2 * atan2(0.707, 0.707)
    // = pi/2 and axis (1, 0, 0).
    axis = Point3(-n.x / s, -n.y / s, -n.z / s);
}

// ---- boxes ---------------------------------------------------------------

bool Box3::Contains(const Point3& p) const
{
    // Bounds are inclusive, and an empty box contains no point.
    return !IsEmpty() && p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y &&
           p.z >= pmin.z && p.z <= pmax.z;
}

Box3& Box3::operator+=(const Point3& p)
{
    // Replaces any empty box, including one built with min above max on only one axis, which
    // min/max alone would not reset.
    if (IsEmpty()) {
        pmin = pmax = p;
        return *this;
    }
    pmin = Point3(std::min(pmin.x, p.x), std::min(pmin.y, p.y), std::min(pmin.z, p.z));
    pmax = Point3(std::max(pmax.x, p.x), std::max(pmax.y, p.y), std::max(pmax.z, p.z));
    return *this;
}

Box3& Box3::operator+=(const Box3& b)
{
    // The two corners of an axis-aligned box span all of it, so adding them is enough; an empty b
    // leaves this box as it is.
    if (b.IsEmpty())
        return *this;
    *this += b.pmin;
    *this += b.pmax;
    return *this;
}

Box3 Box3::operator*(const Matrix3& m) const
{
    Box3 out;
    if (IsEmpty())
        return out;
    // Bits 0..2 of i pick max or min per axis; i = 5 (binary 101) gives (pmax.x, pmin.y, pmax.z).
    // All eight corners are needed because a rotation can carry any of them to an extreme.
    for (int i = 0; i < 8; ++i) {
        const Point3 corner((i & 1) ? pmax.x : pmin.x, (i & 2) ? pmax.y : pmin.y,
                            (i & 4) ? pmax.z : pmin.z);
        out += m.PointTransform(corner);
    }
    return out;
}

// ---- Matrix3 -------------------------------------------------------------

Matrix3::Matrix3()
{
    IdentityMatrix();
}

Matrix3::Matrix3(bool identity)
{
    if (identity)
        IdentityMatrix();
    else
        Zero();
}

// Row 3 is the translation.
Matrix3::Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3)
{
    SetRow(0, row0);
    SetRow(1, row1);
    SetRow(2, row2);
    SetRow(3, row3);
}

Point3 Matrix3::GetRow(int i) const
{
    // i & 3 wraps the index: 5 reads row 1 and -1 reads row 3.
    const float* r = m[i & 3];
    return Point3(r[0], r[1], r[2]);
}

void Matrix3::SetRow(int i, const Point3& p)
{
    float* r = m[i & 3];
    r[0] = p.x, r[1] = p.y, r[2] = p.z;
}

void Matrix3::IdentityMatrix()
{
    // Zero clears the translation row as well, so the identity has no translation.
    Zero();
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

void Matrix3::Zero()
{
    for (auto& row : m)
        row[0] = row[1] = row[2] = 0.0f;
}

void Matrix3::NoRot()
{
    SetRow(0, Point3::XAxis);
    SetRow(1, Point3::YAxis);
    SetRow(2, Point3::ZAxis);
}

void Matrix3::NoScale()
{
    // The translation row is untouched, and a zero axis row stays zero.
    for (int i = 0; i < 3; ++i)
        SetRow(i, GetRow(i).Normalize());
}

void Matrix3::Orthogonalize()
{
    const Point3 r0 = GetRow(0).Normalize();
    Point3 r1 = GetRow(1);
    // Removes r0's component from r1, then r0's and r1's from r2. If r1 is parallel to r0 it
    // becomes the zero vector, and r2 then keeps only its component off r0.
    r1 = (r1 - r0 * (r0 % r1)).Normalize();
    Point3 r2 = GetRow(2);
    r2 = (r2 - r0 * (r0 % r2) - r1 * (r1 % r2)).Normalize();
    SetRow(0, r0);
    SetRow(1, r1);
    SetRow(2, r2);
}

float Matrix3::Determinant() const
{
    // The scalar triple product of the axis rows is the 3 x 3 determinant.
    return (GetRow(0) ^ GetRow(1)) % GetRow(2);
}

bool Matrix3::IsIdentity() const
{
    // Exact comparison, so the translation must also be exactly zero.
    return *this == Matrix3();
}

bool Matrix3::Equals(const Matrix3& o, float epsilon) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            if (!(std::fabs(m[i][j] - o.m[i][j]) <= epsilon))
                return false;
    return true;
}

bool Matrix3::operator==(const Matrix3& o) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            if (m[i][j] != o.m[i][j])
                return false;
    return true;
}

Matrix3 Matrix3::operator*(const Matrix3& o) const
{
    Matrix3 r(false);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) {
            float sum = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
            // Only the translation row picks up o's translation; axis rows are directions. So
            // TransMatrix(t) * R yields translation t * R.
            if (i == 3)
                sum += o.m[3][j];
            r.m[i][j] = sum;
        }
    }
    return r;
}

void Matrix3::Invert()
{
    *this = Inverse(*this);
}

void Matrix3::RotateX(float angle) { *this = *this * RotateXMatrix(angle); }
void Matrix3::RotateY(float angle) { *this = *this * RotateYMatrix(angle); }
void Matrix3::RotateZ(float angle) { *this = *this * RotateZMatrix(angle); }
// Adds p in the outer frame, the same as *this * TransMatrix(p).
void Matrix3::Translate(const Point3& p) { SetRow(3, GetRow(3) + p); }
void Matrix3::PreRotateX(float angle) { *this = RotateXMatrix(angle) * *this; }
void Matrix3::PreRotateY(float angle) { *this = RotateYMatrix(angle) * *this; }
void Matrix3::PreRotateZ(float angle) { *this = RotateZMatrix(angle) * *this; }
// p is first carried through the axes, matching TransMatrix(p) * *this, whose row 3 is p * M +
// M.row3.
void Matrix3::PreTranslate(const Point3& p) { SetRow(3, GetRow(3) + VectorTransform(p)); }

void Matrix3::Scale(const Point3& s, bool scaleTranslation)
{
    const Point3 t = GetRow(3);
    *this = *this * ScaleMatrix(s);
    // Restoring row 3 scales only the axes.
    if (!scaleTranslation)
        SetRow(3, t);
}

Point3 operator*(const Point3& p, const Matrix3& m)
{
    return m.PointTransform(p);
}

Point3 VectorTransform(const Matrix3& m, const Point3& p)
{
    return m.VectorTransform(p);
}

// Cofactors over the determinant, in double. The inverse translation is -t times the inverse 3 x
// 3, so TransMatrix((1, 2, 3)) inverts to translation (-1, -2, -3).
Matrix3 Inverse(const Matrix3& a)
{
    const double m00 = a.m[0][0], m01 = a.m[0][1], m02 = a.m[0][2];
    const double m10 = a.m[1][0], m11 = a.m[1][1], m12 = a.m[1][2];
    const double m20 = a.m[2][0], m21 = a.m[2][1], m22 = a.m[2][2];
    const double c00 = m11 * m22 - m12 * m21;
    const double c01 = m12 * m20 - m10 * m22;
    const double c02 = m10 * m21 - m11 * m20;
    const double det = m00 * c00 + m01 * c01 + m02 * c02;
    // A zero or non-finite determinant returns the input itself.
    if (det == 0.0 || !std::isfinite(det))
        return a;
    const double inv = 1.0 / det;
    double r[3][3];
    r[0][0] = c00 * inv;
    r[0][1] = (m02 * m21 - m01 * m22) * inv;
    r[0][2] = (m01 * m12 - m02 * m11) * inv;
    r[1][0] = c01 * inv;
    r[1][1] = (m00 * m22 - m02 * m20) * inv;
    r[1][2] = (m02 * m10 - m00 * m12) * inv;
    r[2][0] = c02 * inv;
    r[2][1] = (m01 * m20 - m00 * m21) * inv;
    r[2][2] = (m00 * m11 - m01 * m10) * inv;
    Matrix3 out(false);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.m[i][j] = static_cast<float>(r[i][j]);
    const double tx = a.m[3][0], ty = a.m[3][1], tz = a.m[3][2];
    for (int j = 0; j < 3; ++j)
        out.m[3][j] = static_cast<float>(-(tx * r[0][j] + ty * r[1][j] + tz * r[2][j]));
    return out;
}

Matrix3 RotateXMatrix(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return Matrix3(Point3(1.0f, 0.0f, 0.0f), Point3(0.0f, c, s), Point3(0.0f, -s, c), Point3());
}

Matrix3 RotateYMatrix(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return Matrix3(Point3(c, 0.0f, -s), Point3(0.0f, 1.0f, 0.0f), Point3(s, 0.0f, c), Point3());
}

Matrix3 RotateZMatrix(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    // p * M maps X through row 0: RotateZMatrix(pi/2) sends (1, 0, 0) to (0, 1, 0).
    return Matrix3(Point3(c, s, 0.0f), Point3(-s, c, 0.0f), Point3(0.0f, 0.0f, 1.0f), Point3());
}

Matrix3 TransMatrix(const Point3& p)
{
    Matrix3 m;
    m.SetRow(3, p);
    return m;
}

Matrix3 ScaleMatrix(const Point3& s)
{
    // Built on the all-zero matrix, so there is no translation.
    Matrix3 m(false);
    m.m[0][0] = s.x;
    m.m[1][1] = s.y;
    m.m[2][2] = s.z;
    return m;
}

Matrix3 RotAngleAxisMatrix(const Point3& axis, float angle)
{
    Matrix3 m;
    // Goes through the quaternion, so it shares the handedness of RotateXMatrix and the others.
    QFromAngAxis(angle, axis).MakeMatrix(m);
    return m;
}

// ---- decomp_affine -------------------------------------------------------

namespace {

using M3 = double[3][3];

// Cyclic Jacobi on a symmetric matrix: a = v * diag(d) * v^T, v's columns the
// eigenvectors. A diagonal matrix needs no rotation, so v stays the identity.
void symmetricEigen(const M3 a, double d[3], M3 v)
{
    double s[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            s[i][j] = a[i][j];
            v[i][j] = i == j ? 1.0 : 0.0;
        }
    // At most 64 sweeps. Stops once the squared off-diagonal sum is negligible against the
    // diagonal, or already zero.
    for (int sweep = 0; sweep < 64; ++sweep) {
        const double off = s[0][1] * s[0][1] + s[0][2] * s[0][2] + s[1][2] * s[1][2];
        const double diag = s[0][0] * s[0][0] + s[1][1] * s[1][1] + s[2][2] * s[2][2];
        if (off <= 1e-30 * diag || off == 0.0)
            break;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (s[p][q] == 0.0)
                    continue;
                // The standard Jacobi step: t is the smaller root of t² + 2θt - 1 = 0, which keeps
                // the rotation at or below 45°. The rotation zeroes s[p][q]; it is applied to
                // columns, then rows, then accumulated into v.
                const double theta = (s[q][q] - s[p][p]) / (2.0 * s[p][q]);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double sn = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double skp = s[k][p], skq = s[k][q];
                    s[k][p] = c * skp - sn * skq;
                    s[k][q] = sn * skp + c * skq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double spk = s[p][k], sqk = s[q][k];
                    s[p][k] = c * spk - sn * sqk;
                    s[q][k] = sn * spk + c * sqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - sn * vkq;
                    v[k][q] = sn * vkp + c * vkq;
                }
            }
        }
    }
    // Eigenvalues are left unsorted, in the order of v's columns.
    for (int i = 0; i < 3; ++i)
        d[i] = s[i][i];
}

double det3(const M3 a)
{
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

bool normalise(double a[3])
{
    const double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // On a near-zero length it returns false and leaves a unchanged.
    if (!(len > 1e-300))
        return false;
    a[0] /= len, a[1] /= len, a[2] /= len;
    return true;
}

// Some unit vector perpendicular to a (a unit vector).
void perpendicular(const double a[3], double out[3])
{
    // Crosses with X unless a lies mostly along X, then with Y. Either way the cross product has
    // length at least 0.6.
    const double axis[3] = {std::fabs(a[0]) < 0.6 ? 1.0 : 0.0,
                            std::fabs(a[0]) < 0.6 ? 0.0 : 1.0, 0.0};
    cross(a, axis, out);
    normalise(out);
}

} // namespace

void decomp_affine(const Matrix3& input, AffineParts* parts)
{
    // A null parts pointer does nothing.
    if (!parts)
        return;
    parts->t = input.GetRow(3);

    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a[i][j] = std::isfinite(input.m[i][j]) ? input.m[i][j] : 0.0;
    const double det = det3(a);
    // For a 3 x 3, det(-a) = -det(a), so negating a gives a non-negative determinant with f = -1.
    // A zero determinant keeps f = 1.
    parts->f = det < 0.0 ? -1.0f : 1.0f;
    if (det < 0.0)
        for (auto& row : a)
            for (double& e : row)
                e = -e;

    // Row-vector polar form a = S * Q: S = U * diag(sigma) * U^T symmetric,
    // Q = U * V^T a rotation, from the eigenvectors U of a * a^T.
    double b[3][3];
    // b = a * a^T is symmetric; its eigenvalues are the squared stretches.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b[i][j] = a[i][0] * a[j][0] + a[i][1] * a[j][1] + a[i][2] * a[j][2];
    double lambda[3];
    double u[3][3];
    symmetricEigen(b, lambda, u);
    // Flipping one eigenvector makes U a proper rotation.
    if (det3(u) < 0.0)
        for (int k = 0; k < 3; ++k)
            u[k][2] = -u[k][2];

    double sigma[3];
    double smax = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Rounding can make an eigenvalue slightly negative; such a value is clamped to a zero
        // stretch. For ScaleMatrix(2, 3, 4), b = diag(4, 9, 16) needs no rotation, so U is the
        // identity and sigma = (2, 3, 4).
        sigma[i] = lambda[i] > 0.0 ? std::sqrt(lambda[i]) : 0.0;
        smax = std::max(smax, sigma[i]);
    }

    // Rows of V^T: v_i = (u_i^T a) / sigma_i where sigma_i is not zero.
    double v[3][3];
    bool have[3];
    int haveCount = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            v[i][j] = u[0][i] * a[0][j] + u[1][i] * a[1][j] + u[2][i] * a[2][j];
        // A row counts only when its stretch exceeds 1e-9 of the largest; the others are rebuilt
        // below.
        have[i] = smax > 0.0 && sigma[i] > smax * 1e-9 && normalise(v[i]);
        haveCount += have[i] ? 1 : 0;
    }
    // With no stretch at all (zero matrix), V^T = U^T, so Q comes out as the identity.
    if (haveCount == 0) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                v[i][j] = u[j][i];
    } else if (haveCount == 1) {
        // One valid row: a perpendicular and a cross product complete an orthonormal frame.
        const int i = have[0] ? 0 : (have[1] ? 1 : 2);
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        perpendicular(v[i], v[j]);
        cross(v[i], v[j], v[k]);
    } else if (haveCount == 2) {
        // Two valid rows: the missing one is their cross product.
        const int k = !have[0] ? 0 : (!have[1] ? 1 : 2);
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        cross(v[i], v[j], v[k]);
        normalise(v[k]);
    }

    // Q = U * V^T; a zero stretch leaves the sign of its axis free: keep Q proper.
    double q[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            q[i][j] = u[i][0] * v[0][j] + u[i][1] * v[1][j] + u[i][2] * v[2][j];
    if (det3(q) < 0.0) {
        // Flipping the row with the smallest stretch changes the sign of det Q while disturbing
        // the product the least.
        int weakest = 0;
        for (int i = 1; i < 3; ++i)
            if (sigma[i] < sigma[weakest])
                weakest = i;
        for (int j = 0; j < 3; ++j)
            v[weakest][j] = -v[weakest][j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                q[i][j] = u[i][0] * v[0][j] + u[i][1] * v[1][j] + u[i][2] * v[2][j];
    }

    // ScaleMatrix(-1, 1, 1) gives f = -1 and a = diag(1, -1, -1), so Q = a, and q = (1, 0, 0, 0),
    // a half turn about X, with k = (1, 1, 1).
    parts->q = quatFromRotation(q);
    parts->k = Point3(static_cast<float>(sigma[0]), static_cast<float>(sigma[1]),
                      static_cast<float>(sigma[2]));
    // S = Inverse(Ru) * K * Ru with Ru = U^T.
    double ru[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            ru[i][j] = u[j][i];
    // For a scale along the axes U is the identity, so u is the identity too.
    parts->u = quatFromRotation(ru);
}

} // namespace MaxSDK
