#include "platform/maxsdk/sdkmath.h"

#include <eigen3/Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace MaxSDK;

namespace {

// The engine's row-vector rotation matrix of (x, y, z, w).
Matrix3 engineRotation(float x, float y, float z, float w)
{
    Matrix3 m;
    m.SetRow(0, Point3(1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y));
    m.SetRow(1, Point3(2 * x * y - 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x));
    m.SetRow(2, Point3(2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y));
    return m;
}

void expectNear(const Matrix3& a, const Matrix3& b, float eps, const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], eps) << what << " at " << r << "," << c;
}

Matrix3 upper(const Matrix3& m)
{
    Matrix3 out = m;
    out.NoTrans();
    return out;
}

// What the exporter stores from a decomposition, recomposed as the engine
// does: rows of the rotation of (x, y, z, -w) times the scale, mirror folded in.
Matrix3 engineRecompose(const AffineParts& p)
{
    Point3 scale = p.k;
    if (p.f < 0)
        scale = scale * p.f;
    return ScaleMatrix(scale) * engineRotation(p.q.x, p.q.y, p.q.z, -p.q.w);
}

Matrix3 hostRecompose(const AffineParts& p)
{
    Matrix3 u, q;
    p.u.MakeMatrix(u);
    p.q.MakeMatrix(q);
    Matrix3 m = Inverse(u) * ScaleMatrix(p.k) * u * q;
    for (int r = 0; r < 3; ++r)
        m.SetRow(r, m.GetRow(r) * p.f);
    m.SetTrans(p.t);
    return m;
}

} // namespace

TEST(MaxSdkMath, ProductAndInverse)
{
    const Matrix3 a = ScaleMatrix(Point3(2, 3, 4)) * RotateZMatrix(0.5f) * TransMatrix(Point3(1, -2, 5));
    // Row-vector order: scale first, then rotation, then translation.
    const Point3 p = a.PointTransform(Point3(1, 0, 0));
    EXPECT_NEAR(p.x, 2 * std::cos(0.5f) + 1, 1e-6);
    EXPECT_NEAR(p.y, 2 * std::sin(0.5f) - 2, 1e-6);
    EXPECT_NEAR(p.z, 5, 1e-6);
    expectNear(a * Inverse(a), Matrix3(), 1e-6f, "a * inverse");
    expectNear(Inverse(a) * a, Matrix3(), 1e-6f, "inverse * a");
    expectNear(Inverse(TransMatrix(Point3(1, 2, 3))), TransMatrix(Point3(-1, -2, -3)), 0, "translation");

    Matrix3 singular = ScaleMatrix(Point3(1, 0, 1));
    singular.SetTrans(Point3(4, 5, 6));
    EXPECT_EQ(Inverse(singular), singular);
    Matrix3 copy = singular;
    copy.Invert();
    EXPECT_EQ(copy, singular);

    // Vector transform drops the translation.
    EXPECT_TRUE(a.VectorTransform(Point3(0, 0, 1)).Equals(Point3(0, 0, 4)));
}

TEST(MaxSdkMath, RotationsAndTheAxisConversion)
{
    // Right-handed, row vectors: x turns towards y under RotateZMatrix(+90 degrees).
    EXPECT_TRUE((Point3(1, 0, 0) * RotateZMatrix(1.5707964f)).Equals(Point3(0, 1, 0)));
    EXPECT_TRUE((Point3(0, 1, 0) * RotateXMatrix(1.5707964f)).Equals(Point3(0, 0, 1)));
    EXPECT_TRUE((Point3(0, 0, 1) * RotateYMatrix(1.5707964f)).Equals(Point3(1, 0, 0)));

    // The exporter's axis matrix maps (x, y, z) to (x, z, y).
    Matrix3 s;
    s.SetRow(2, Point3(0, 0, -1));
    const Matrix3 axis = RotateXMatrix(-1.5707964f) * s;
    EXPECT_TRUE((Point3(1, 2, 3) * axis).Equals(Point3(1, 3, 2)));
    EXPECT_TRUE(axis.GetRow(1).Equals(Point3(0, 0, 1)));
    EXPECT_TRUE(axis.GetRow(2).Equals(Point3(0, 1, 0)));
}

TEST(MaxSdkMath, QuaternionConventions)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    for (int i = 0; i < 50; ++i) {
        const float a = angle(rng), b = angle(rng), c = angle(rng);
        const Matrix3 r = RotateXMatrix(a) * RotateYMatrix(b) * RotateZMatrix(c);
        const Quat q(r);
        Matrix3 back;
        q.MakeMatrix(back);
        expectNear(back, r, 2e-6f, "round trip");
        EXPECT_GE(q.w, 0.0f);
        // The engine reads the same rotation from (x, y, z, -w).
        expectNear(engineRotation(q.x, q.y, q.z, -q.w), r, 2e-6f, "engine form");
    }
    // Axis-angle matches the rotation matrices; products compose in reading order.
    Matrix3 m;
    QFromAngAxis(0.7f, Point3(1, 0, 0)).MakeMatrix(m);
    expectNear(m, RotateXMatrix(0.7f), 1e-6f, "QFromAngAxis");
    const Quat qa = QFromAngAxis(0.3f, Point3(0, 1, 0)), qb = QFromAngAxis(-1.1f, Point3(0, 0, 1));
    Matrix3 ab;
    (qa * qb).MakeMatrix(ab);
    expectNear(ab, RotateYMatrix(0.3f) * RotateZMatrix(-1.1f), 1e-6f, "product");
    float ang = 0;
    Point3 axis;
    AngAxisFromQ(qb, &ang, axis);
    EXPECT_NEAR(ang, 1.1f, 1e-5);
    EXPECT_TRUE(axis.Equals(Point3(0, 0, -1), 1e-5f));
}

TEST(MaxSdkMath, DecompositionGivesTheEngineRotation)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    std::uniform_real_distribution<float> size(0.2f, 5.0f);
    std::uniform_real_distribution<float> offset(-100.0f, 100.0f);
    for (int i = 0; i < 200; ++i) {
        const Matrix3 rot = RotateXMatrix(angle(rng)) * RotateYMatrix(angle(rng)) * RotateZMatrix(angle(rng));
        Point3 scale(size(rng), size(rng), size(rng));
        if (i % 4 == 1)
            scale = Point3(1, 1, 1);
        const bool mirror = i % 3 == 2;
        if (mirror)
            scale[(i / 3) % 3] *= -1.0f;
        const Point3 t(offset(rng), offset(rng), offset(rng));
        const Matrix3 m = ScaleMatrix(scale) * rot * TransMatrix(t);

        AffineParts parts;
        decomp_affine(m, &parts);
        EXPECT_TRUE(parts.t.Equals(t, 1e-4f));
        EXPECT_EQ(parts.f, mirror ? -1.0f : 1.0f);
        EXPECT_NEAR(std::fabs(parts.q.x * parts.q.x + parts.q.y * parts.q.y + parts.q.z * parts.q.z +
                              parts.q.w * parts.q.w),
                    1.0f, 1e-5);
        if (!mirror) {
            // Scale along the axes: no stretch rotation, and the rotation is the node's.
            EXPECT_TRUE(parts.k.Equals(scale, 1e-4f)) << i;
            expectNear(engineRotation(parts.q.x, parts.q.y, parts.q.z, -parts.q.w), rot, 1e-5f, "rotation");
        }
        expectNear(engineRecompose(parts), upper(m), 1e-4f, "engine recomposition");
        expectNear(hostRecompose(parts), m, 1e-4f, "host recomposition");
    }
}

TEST(MaxSdkMath, MirrorAndIdentityCases)
{
    AffineParts parts;
    decomp_affine(ScaleMatrix(Point3(1, 1, -1)), &parts);
    EXPECT_EQ(parts.f, -1.0f);
    EXPECT_TRUE(parts.k.Equals(Point3(1, 1, 1)));
    // The exporter folds the sign into the scale: every component negative.
    expectNear(engineRecompose(parts), ScaleMatrix(Point3(1, 1, -1)), 1e-6f, "mirror");

    decomp_affine(RotateZMatrix(0.4f), &parts);
    EXPECT_EQ(parts.f, 1.0f);
    EXPECT_TRUE(parts.k.Equals(Point3(1, 1, 1)));
    EXPECT_TRUE(parts.u.IsIdentity());

    // A zero scale still decomposes into something that recomposes.
    const Matrix3 flat = ScaleMatrix(Point3(2, 0, 3)) * RotateYMatrix(0.9f) * TransMatrix(Point3(1, 2, 3));
    decomp_affine(flat, &parts);
    expectNear(hostRecompose(parts), flat, 1e-5f, "singular");
    Matrix3 zero(false);
    decomp_affine(zero, &parts);
    EXPECT_TRUE(parts.k.Equals(Point3(0, 0, 0)));
    EXPECT_EQ(parts.f, 1.0f);
}

TEST(MaxSdkMath, DecompositionAgreesWithEigenOnRandomMatrices)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> entry(-2.0f, 2.0f);
    int tested = 0;
    for (int i = 0; i < 300; ++i) {
        Matrix3 m;
        Eigen::Matrix3d a;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) {
                m.m[r][c] = entry(rng);
                if (r < 3)
                    a(r, c) = m.m[r][c];
            }
        const double det = a.determinant();
        if (std::fabs(det) < 0.05)
            continue;
        ++tested;
        AffineParts parts;
        decomp_affine(m, &parts);
        EXPECT_EQ(parts.f, det < 0 ? -1.0f : 1.0f);

        // Row-vector polar form f * a = S * Q from the SVD f * a = W * Sigma * V^T.
        const Eigen::Matrix3d fa = a * (det < 0 ? -1.0 : 1.0);
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(fa, Eigen::ComputeFullU | Eigen::ComputeFullV);
        const Eigen::Matrix3d q = svd.matrixU() * svd.matrixV().transpose();
        // S = W * Sigma * W^T is f * a * Q^T, Q being orthogonal; from Q, as
        // gcc 12 takes a read of the singular values for one of an
        // uninitialised vector (-Wmaybe-uninitialized).
        const Eigen::Matrix3d s = fa * q.transpose();

        Matrix3 mq, mu;
        parts.q.MakeMatrix(mq);
        parts.u.MakeMatrix(mu);
        const Matrix3 ms = Inverse(mu) * ScaleMatrix(parts.k) * mu;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(mq.m[r][c], q(r, c), 2e-4) << "Q " << i;
                EXPECT_NEAR(ms.m[r][c], s(r, c), 2e-4) << "S " << i;
            }
        std::vector<float> k = {parts.k.x, parts.k.y, parts.k.z};
        std::sort(k.begin(), k.end());
        Eigen::Vector3d sv = svd.singularValues();
        std::sort(sv.data(), sv.data() + 3);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(k[j], sv[j], 2e-4);
        expectNear(hostRecompose(parts), m, 2e-4f, "recomposition");
    }
    EXPECT_GT(tested, 200);
}

TEST(MaxSdkMath, BoxesAndNoScale)
{
    Box3 box;
    EXPECT_TRUE(box.IsEmpty());
    box += Point3(1, 2, 3);
    EXPECT_FALSE(box.IsEmpty());
    EXPECT_EQ(box.pmin, box.pmax);
    box += Point3(-1, 4, 0);
    EXPECT_EQ(box.pmin, Point3(-1, 2, 0));
    EXPECT_EQ(box.pmax, Point3(1, 4, 3));
    // Under a quarter turn about z and a shift.
    const Box3 turned = box * (RotateZMatrix(1.5707964f) * TransMatrix(Point3(10, 0, 0)));
    EXPECT_TRUE(turned.pmin.Equals(Point3(6, -1, 0), 1e-5f));
    EXPECT_TRUE(turned.pmax.Equals(Point3(8, 1, 3), 1e-5f));

    Matrix3 m = ScaleMatrix(Point3(2, 3, 0)) * RotateXMatrix(0.3f);
    m.NoScale();
    EXPECT_NEAR(m.GetRow(0).Length(), 1.0f, 1e-6);
    EXPECT_NEAR(m.GetRow(1).Length(), 1.0f, 1e-6);
    EXPECT_EQ(m.GetRow(2), Point3(0, 0, 0));
    EXPECT_EQ(Point3().Normalize(), Point3(0, 0, 0));
}
