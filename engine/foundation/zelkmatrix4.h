// 4x4 float matrices for row vectors (v' = v * M), stored raw row by row;
// the translation is the last row.
#pragma once

#include "engine/foundation/zelkquaternion.h"
#include "engine/foundation/zelkvector.h"

#include <type_traits>

namespace Zelk {

struct Matrix4 {
    float m[4][4];

    static const Matrix4 IDENTITY;
    static const Matrix4 ZERO;

    // Values undefined; Matrix4 m{} gives zeros.
    Matrix4() = default;
    constexpr Matrix4(float m00, float m01, float m02, float m03,
                      float m10, float m11, float m12, float m13,
                      float m20, float m21, float m22, float m23,
                      float m30, float m31, float m32, float m33)
        : m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}}
    {
    }

    float* operator[](int row) { return m[row]; }
    const float* operator[](int row) const { return m[row]; }
    bool operator==(const Matrix4&) const = default;

    // Row i of the result is row i of this times b.
    Matrix4 operator*(const Matrix4& b) const;
    Matrix4& operator*=(const Matrix4& b);

    float determinant() const;
    Matrix4& makeIdentity();
    Matrix4& transpose();

    // General inverse. A singular matrix (determinant 0, infinite or NaN)
    // leaves `out` untouched and answers false.
    bool inverse(Matrix4& out) const;
    // Inverse of an affine matrix from its upper 3x3; the same rule for a
    // singular upper 3x3.
    bool inverseAffine(Matrix4& out) const;
    // In place; a singular matrix stays as it was.
    bool invert();
    bool invertAffine();

    Vector4 transform(const Vector4& v) const;
    // (x, y, z, 1) * M without w.
    Vector3 transformPoint(const Vector3& v) const;
    // (x, y, z) * upper 3x3.
    Vector3 transformDirection(const Vector3& v) const;
    // (x, y, z, 1) * M divided by its w.
    Vector3 transformProjected(const Vector3& v) const;

    // Scale, then rotation, then translation.
    Matrix4& makeTransform(const Vector3& scale, const Quaternion& rotation, const Vector3& position);
    // Depth near..far maps to 0..1, +z forward.
    Matrix4& makeOrthographic(float width, float height, float nearDist, float farDist);
    // Vertical field of view in degrees; depth near..far maps to 0..1.
    Matrix4& makePerspective(float fovDegrees, float aspect, float nearDist, float farDist);
};

inline constexpr Matrix4 Matrix4::IDENTITY{1.0f, 0.0f, 0.0f, 0.0f,
                                           0.0f, 1.0f, 0.0f, 0.0f,
                                           0.0f, 0.0f, 1.0f, 0.0f,
                                           0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Matrix4 Matrix4::ZERO{0.0f, 0.0f, 0.0f, 0.0f,
                                       0.0f, 0.0f, 0.0f, 0.0f,
                                       0.0f, 0.0f, 0.0f, 0.0f,
                                       0.0f, 0.0f, 0.0f, 0.0f};

static_assert(sizeof(Matrix4) == 64);
static_assert(std::is_standard_layout_v<Matrix4> && std::is_trivially_copyable_v<Matrix4>);
static_assert(std::is_trivially_default_constructible_v<Matrix4>);

} // namespace Zelk
