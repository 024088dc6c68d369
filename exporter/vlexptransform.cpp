/*
 * Turns host node matrices into the transforms the engine stores. A node's local transform is
 * first taken relative to its parent and moved into engine axes by nodeLocalTransform.
 * exportedLocalTransform then adjusts it by the scale the parent's export removed, and its
 * `removed` output is passed on as each child's `parentRemoved`. So parents must be handled before
 * their children. decomposeTransform finally splits a matrix into the parts a key keeps.
 */
#include "exporter/vlexptransform.h"

namespace VLEXP {

using MaxSDK::Matrix3;
using MaxSDK::Point3;

namespace {

Matrix3 buildAxisConversion()
{
    // A quarter turn about x followed by a flip of z: exchanges y and z.
    const Matrix3 rotate = MaxSDK::RotateXMatrix(-1.5707964f);
    Matrix3 flip;
    flip.IdentityMatrix();
    flip.SetRow(2, Point3(0.0f, 0.0f, -1.0f));
    return rotate * flip;
}

} // namespace

Matrix3 getAxisConversionMatrix()
{
    // A function-local static is built once, on the first call; each call returns a copy of it.
    static const Matrix3 s_axis = buildAxisConversion();
    return s_axis;
}

Zelk::Matrix4 toMatrix4(const Matrix3& m)
{
    return Zelk::Matrix4(m.m[0][0], m.m[0][1], m.m[0][2], 0.0f,
                         m.m[1][0], m.m[1][1], m.m[1][2], 0.0f,
                         m.m[2][0], m.m[2][1], m.m[2][2], 0.0f,
                         m.m[3][0], m.m[3][1], m.m[3][2], 1.0f);
}

bool isInvertible(const Matrix3& m)
{
    const auto at = [&](int r, int c) { return static_cast<double>(m.m[r][c]); };
    // Cofactor expansion along row 0; the translation row plays no part.
    const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) +
                       at(0, 1) * (at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2)) +
                       at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    // A NaN or infinite component makes the determinant non-finite, so such a matrix also counts
    // as not invertible.
    return det != 0.0 && std::isfinite(det);
}

Matrix3 nodeLocalTransform(MaxSDK::INode* node, MaxSDK::TimeValue tick, bool* parentInvertible)
{
    if (parentInvertible)
        *parentInvertible = true;
    if (!node)
        return Matrix3();
    Matrix3 local = node->GetNodeTM(tick);
    if (MaxSDK::INode* parent = node->GetParentNode()) {
        const Matrix3 parentTM = parent->GetNodeTM(tick);
        if (parentInvertible)
            *parentInvertible = isInvertible(parentTM);
        // The node's world matrix times the parent's inverse leaves what the node adds below its
        // parent.
        local = local * MaxSDK::Inverse(parentTM);
    }
    const Matrix3 axis = getAxisConversionMatrix();
    return MaxSDK::Inverse(axis) * local * axis;
}

namespace {

bool isUnit(float length)
{
    return std::fabs(length - 1.0f) <= UNIT_SCALE_TOLERANCE;
}

} // namespace

void applyRemovedScale(Matrix3& m, const Point3& removed)
{
    if (removed == NOTHING_REMOVED)
        return;
    // The loop covers all four rows, translation included, but only columns 0..2. For example,
    // removed (2, 1, 1) doubles the x entry of every row.
    for (auto& row : m.m)
        for (int c = 0; c < 3; ++c)
            row[c] *= removed[c];
}

Matrix3 exportedLocalTransform(Matrix3 local, bool noScale, const Point3& parentRemoved, Point3& removed)
{
    // The parent as stored lacks what its export removed: the host's local
    // transform, followed by that, is the local transform relative to it.
    applyRemovedScale(local, parentRemoved);
    removed = NOTHING_REMOVED;
    if (!noScale)
        return local;
    // NoScale divides each axis row by its length: the lengths are all it
    // takes out.
    const Point3 lengths(local.GetRow(0).Length(), local.GetRow(1).Length(), local.GetRow(2).Length());
    local.NoScale();
    // For example, row lengths (2, 1, 1.000004) give removed (2, 1, 1.000004), which the children
    // take back. Lengths all within 1e-5 of 1 leave NOTHING_REMOVED, so the children's matrices
    // are not multiplied at all.
    if (!isUnit(lengths.x) || !isUnit(lengths.y) || !isUnit(lengths.z))
        removed = lengths;
    return local;
}

void decomposeTransform(KeyFrameData& out, const Matrix3& m)
{
    MaxSDK::AffineParts parts;
    MaxSDK::decomp_affine(m, &parts);
    out.translation = parts.t;
    out.rotation = parts.q;
    out.scale = parts.k;
    out.sign = parts.f;
    // A negative f marks a mirror. For example, k (1, 2, 1) with f -1 is stored as scale (-1, -2,
    // -1) and sign 1.
    if (parts.f < 0.0f) {
        out.scale = parts.k * parts.f;
        out.sign = 1.0f;
    }
}

} // namespace VLEXP
