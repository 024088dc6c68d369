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

Matrix3 nodeLocalTransform(MaxSDK::INode* node, MaxSDK::TimeValue tick)
{
    if (!node)
        return Matrix3();
    Matrix3 local = node->GetNodeTM(tick);
    if (MaxSDK::INode* parent = node->GetParentNode())
        local = local * MaxSDK::Inverse(parent->GetNodeTM(tick));
    const Matrix3 axis = getAxisConversionMatrix();
    return MaxSDK::Inverse(axis) * local * axis;
}

void decomposeTransform(KeyFrameData& out, const Matrix3& m)
{
    MaxSDK::AffineParts parts;
    MaxSDK::decomp_affine(m, &parts);
    out.translation = parts.t;
    out.rotation = parts.q;
    out.scale = parts.k;
    out.sign = parts.f;
    if (parts.f < 0.0f) {
        out.scale = parts.k * parts.f;
        out.sign = 1.0f;
    }
}

} // namespace VLEXP
