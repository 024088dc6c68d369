// The host's math types: points, colours, quaternions, boxes, the 4 x 3
// row-vector Matrix3 and the affine decomposition.
//
// Conventions (the host's): row vectors multiplied on the left (p' = p * M),
// translation in row 3. A quaternion q = (x, y, z, w) stands for the rotation
// matrix Q.MakeMatrix gives:
//   row 0: 1-2yy-2zz, 2xy-2wz,   2xz+2wy
//   row 1: 2xy+2wz,   1-2xx-2zz, 2yz-2wx
//   row 2: 2xz-2wy,   2yz+2wx,   1-2xx-2yy
// which is the engine's row-vector rotation matrix of (x, y, z, -w); products
// compose in reading order: (a * b).MakeMatrix == a.MakeMatrix * b.MakeMatrix.
// QFromAngAxis(a, axis) gives the same rotation as RotateXMatrix(a) and friends.
#pragma once

#include "platform/maxsdk/sdktypes.h"

#include <cmath>

namespace MaxSDK {

class Matrix3;

class Point2 {
public:
    float x = 0.0f, y = 0.0f;
    constexpr Point2() = default;
    constexpr Point2(float ax, float ay) : x(ax), y(ay) {}
    constexpr bool operator==(const Point2& o) const { return x == o.x && y == o.y; }
};

class Point3 {
public:
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Point3() = default;
    constexpr Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    static const Point3 Origin;
    static const Point3 XAxis;
    static const Point3 YAxis;
    static const Point3 ZAxis;

    // Components by index; indices other than 0..2 read z.
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    Point3 operator-() const { return {-x, -y, -z}; }
    Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Point3 operator*(float f) const { return {x * f, y * f, z * f}; }
    Point3 operator/(float f) const { return {x / f, y / f, z / f}; }
    // Component-wise product.
    Point3 operator*(const Point3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    Point3& operator+=(const Point3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    Point3& operator-=(const Point3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Point3& operator*=(float f) { x *= f; y *= f; z *= f; return *this; }
    Point3& operator/=(float f) { x /= f; y /= f; z /= f; return *this; }
    bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Point3& o) const { return !(*this == o); }
    // Cross product.
    Point3 operator^(const Point3& o) const
    {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    // Dot product.
    float operator%(const Point3& o) const { return x * o.x + y * o.y + z * o.z; }

    float Length() const { return std::sqrt(LengthSquared()); }
    float LengthSquared() const { return x * x + y * y + z * z; }
    // A unit-length copy; the zero vector stays zero, and so does a vector
    // whose length is not finite.
    Point3 Normalize() const
    {
        const float len = Length();
        if (!(len > 0.0f) || !std::isfinite(len))
            return Point3();
        return *this / len;
    }
    Point3 FNormalize() const { return Normalize(); }
    // Normalises in place; the zero vector stays zero.
    Point3& Unify();
    bool Equals(const Point3& o, float epsilon = 1e-6f) const;
};

inline Point3 operator*(float f, const Point3& p) { return p * f; }
float Length(const Point3& p);
Point3 Normalize(const Point3& p);
Point3 FNormalize(const Point3& p);
Point3 CrossProd(const Point3& a, const Point3& b);
float DotProd(const Point3& a, const Point3& b);

class Point4 {
public:
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    constexpr Point4() = default;
    constexpr Point4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    constexpr bool operator==(const Point4& o) const
    {
        return x == o.x && y == o.y && z == o.z && w == o.w;
    }
};

class Color {
public:
    float r = 0.0f, g = 0.0f, b = 0.0f;
    constexpr Color() = default;
    constexpr Color(float ar, float ag, float ab) : r(ar), g(ag), b(ab) {}
    explicit Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
    operator Point3() const { return {r, g, b}; }
    constexpr bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
};

class AColor {
public:
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
    constexpr AColor() = default;
    constexpr AColor(float ar, float ag, float ab, float aa = 1.0f) : r(ar), g(ag), b(ab), a(aa) {}
    explicit AColor(const Color& c, float aa = 1.0f) : r(c.r), g(c.g), b(c.b), a(aa) {}
    constexpr bool operator==(const AColor& o) const
    {
        return r == o.r && g == o.g && b == o.b && a == o.a;
    }
};

class Quat {
public:
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    constexpr Quat() = default;
    constexpr Quat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    // The rotation of a matrix whose three axis rows are orthonormal (right-handed).
    explicit Quat(const Matrix3& m);

    void Identity() { x = y = z = 0.0f; w = 1.0f; }
    bool IsIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && (w == 1.0f || w == -1.0f); }
    // Unit length; a zero quaternion becomes the identity.
    Quat& Normalize();
    Quat Conjugate() const { return {-x, -y, -z, w}; }
    Quat Inverse() const;
    Quat operator-() const { return {-x, -y, -z, -w}; }
    // Hamilton product: the rotation of *this followed by that of o.
    Quat operator*(const Quat& o) const;
    bool operator==(const Quat& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    float Dot(const Quat& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    // Writes the rotation into rows 0..2 of m; the translation row is cleared
    // unless keepTrans.
    void MakeMatrix(Matrix3& m, bool keepTrans = false) const;
};

Quat QFromAngAxis(float angle, const Point3& axis);
void AngAxisFromQ(const Quat& q, float* angle, Point3& axis);

// An axis-aligned box; a new box is empty (pmin above pmax).
class Box3 {
public:
    Point3 pmin{1e30f, 1e30f, 1e30f};
    Point3 pmax{-1e30f, -1e30f, -1e30f};

    Box3() = default;
    Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
    void Init() { *this = Box3(); }
    bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
    Point3 Min() const { return pmin; }
    Point3 Max() const { return pmax; }
    Point3 Center() const { return (pmin + pmax) * 0.5f; }
    Point3 Width() const { return pmax - pmin; }
    bool Contains(const Point3& p) const;
    Box3& operator+=(const Point3& p);
    Box3& operator+=(const Box3& b);
    // The box of the eight corners transformed as points.
    Box3 operator*(const Matrix3& m) const;
};

class Matrix3 {
public:
    // The identity.
    Matrix3();
    // identity = true: the identity; false: all zero.
    explicit Matrix3(bool identity);
    Matrix3(const Point3& row0, const Point3& row1, const Point3& row2, const Point3& row3);

    // Rows 0..3; other indices are taken modulo 4.
    Point3 GetRow(int i) const;
    void SetRow(int i, const Point3& p);
    Point3 GetTrans() const { return GetRow(3); }
    void SetTrans(const Point3& p) { SetRow(3, p); }
    float& operator()(int row, int column) { return m[row & 3][column % 3]; }
    float operator()(int row, int column) const { return m[row & 3][column % 3]; }

    void IdentityMatrix();
    void Zero();
    void NoTrans() { SetRow(3, Point3()); }
    // Resets the three axis rows to the identity, keeping the translation.
    void NoRot();
    // Normalises each axis row (a zero row stays zero).
    void NoScale();
    // Gram-Schmidt on the axis rows, keeping row 0's direction.
    void Orthogonalize();
    // In place; a singular matrix stays as it is.
    void Invert();
    bool IsIdentity() const;
    // Determinant of the 3 x 3 part.
    float Determinant() const;
    // True when the axes are left-handed (negative determinant).
    bool Parity() const { return Determinant() < 0.0f; }
    bool Equals(const Matrix3& o, float epsilon = 1e-6f) const;

    // Row-vector product: row i of the result is row i of *this times o.
    Matrix3 operator*(const Matrix3& o) const;
    Matrix3& operator*=(const Matrix3& o) { return *this = *this * o; }
    bool operator==(const Matrix3& o) const;

    // p * M with the translation.
    Point3 PointTransform(const Point3& p) const
    {
        return VectorTransform(p) + Point3(m[3][0], m[3][1], m[3][2]);
    }
    // p * M without the translation.
    Point3 VectorTransform(const Point3& p) const
    {
        return Point3(p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0], p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1],
                      p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2]);
    }

    // Post-multiplications: *this = *this * RotateXMatrix(angle) and so on.
    void RotateX(float angle);
    void RotateY(float angle);
    void RotateZ(float angle);
    void Translate(const Point3& p);
    void Scale(const Point3& s, bool scaleTranslation = true);
    // Pre-multiplications: *this = RotateXMatrix(angle) * *this and so on.
    void PreRotateX(float angle);
    void PreRotateY(float angle);
    void PreRotateZ(float angle);
    void PreTranslate(const Point3& p);

    float m[4][3];
};

Point3 operator*(const Point3& p, const Matrix3& m);
Point3 VectorTransform(const Matrix3& m, const Point3& p);
// The inverse; a singular matrix is returned unchanged.
Matrix3 Inverse(const Matrix3& m);
// Rotations about the axes by an angle in radians, right-handed:
// RotateXMatrix(a) has rows (1, 0, 0), (0, cos a, sin a), (0, -sin a, cos a).
Matrix3 RotateXMatrix(float angle);
Matrix3 RotateYMatrix(float angle);
Matrix3 RotateZMatrix(float angle);
Matrix3 TransMatrix(const Point3& p);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 RotAngleAxisMatrix(const Point3& axis, float angle);

// Parts of an affine transform.
struct AffineParts {
    Point3 t;   // translation
    Quat q;     // essential rotation
    Quat u;     // stretch rotation: the frame in which k scales
    Point3 k;   // stretch (scale) factors, not negative
    float f;    // sign of the determinant, 1 or -1
};

// Polar decomposition of the 3 x 3 part into stretch and rotation, with the
// translation and the sign split off. It recomposes as
//   M = Inverse(U) * ScaleMatrix(k) * U * Q * f, then the translation t,
// where U = u.MakeMatrix and Q = q.MakeMatrix (row vectors). A scale along the
// axes gives u = identity. Singular matrices (a zero scale) decompose too.
void decomp_affine(const Matrix3& m, AffineParts* parts);

} // namespace MaxSDK
