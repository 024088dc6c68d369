// Axis-aligned boxes, bounding volumes and picking rays.
#pragma once

#include "engine/foundation/zelkmatrix4.h"
#include "engine/foundation/zelkvector.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Zelk {

struct BoundingBox {
    Vector3 min;
    Vector3 max;
    // A byte rather than bool: any stored value reads back safely. 0 = empty.
    uint8_t valid = 0;
    uint8_t padding[3] = {0, 0, 0};

    // An empty box.
    constexpr BoundingBox() = default;
    constexpr BoundingBox(const Vector3& lo, const Vector3& hi) : min(lo), max(hi), valid(1) {}

    bool isValid() const { return valid != 0; }
    // An empty box becomes the point; a valid one grows to include it.
    void merge(const Vector3& point);
    // An empty `other` changes nothing; an empty box takes `other` whole.
    void merge(const BoundingBox& other);
};

static_assert(sizeof(BoundingBox) == 28 && offsetof(BoundingBox, valid) == 24);
static_assert(std::is_standard_layout_v<BoundingBox> && std::is_trivially_copyable_v<BoundingBox>);

struct BoundingVolume {
    Vector3 centre;
    Vector3 halfSize;
    float radius = 0.0f;

    constexpr BoundingVolume() = default;
    constexpr BoundingVolume(const Vector3& c, const Vector3& h, float r) : centre(c), halfSize(h), radius(r) {}

    // Centre and half sizes of the box min..max; the radius is the length of
    // the half-size vector.
    static BoundingVolume fromMinMax(const Vector3& min, const Vector3& max);
    // The box's lower and upper corner: centre - half size, centre + half size.
    Vector3 min() const { return centre - halfSize; }
    Vector3 max() const { return centre + halfSize; }

    // The volume around the transformed box; the radius grows by the matrix's
    // largest axis scale.
    BoundingVolume transform(const Matrix4& matrix) const;
};

static_assert(sizeof(BoundingVolume) == 28);
static_assert(std::is_standard_layout_v<BoundingVolume> && std::is_trivially_copyable_v<BoundingVolume>);

// Face codes of Ray::intersectBox.
enum RayBoxHit : int32_t {
    RAYHIT_NONE = -1,
    RAYHIT_MIN_X = 0,
    RAYHIT_MAX_X = 1,
    RAYHIT_MIN_Z = 2,
    RAYHIT_MAX_Z = 3,
    RAYHIT_MIN_Y = 4,
    RAYHIT_MAX_Y = 5,
    RAYHIT_INSIDE = 7,
};

struct Ray {
    Vector3 origin;
    // Need not be unit length.
    Vector3 direction;
    // In units of the direction's length.
    float maxLength = 0.0f;

    constexpr Ray() = default;
    constexpr Ray(const Vector3& o, const Vector3& d, float len) : origin(o), direction(d), maxLength(len) {}

    // The face through which the ray enters the box (a RayBoxHit code) and,
    // on a hit, the distance along the ray. A hit must lie strictly before
    // maxLength.
    int32_t intersectBox(const Vector3& min, const Vector3& max, float* distance = nullptr) const;
    bool hitsBox(const BoundingVolume& volume) const;
    // Either face counts; a hit may lie exactly at maxLength.
    bool intersectTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2,
                           float* distance = nullptr) const;
};

} // namespace Zelk
