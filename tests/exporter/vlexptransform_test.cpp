#include "exporter/vlexptransform.h"

#include "platform/maxsdk/memscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace MaxSDK;
using VLEXP::KeyFrameData;

namespace {

// A stored key as the engine turns it back into a matrix: the rotation of
// (x, y, z, -w), each axis row times its scale, then the translation.
Zelk::Matrix4 recompose(const KeyFrameData& key)
{
    Zelk::Matrix4 m;
    Zelk::Quaternion(key.rotation.x, key.rotation.y, key.rotation.z, -key.rotation.w).toRotationMatrix(m);
    const float scale[3] = {key.scale.x, key.scale.y, key.scale.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] *= scale[r];
    m.m[3][0] = key.translation.x;
    m.m[3][1] = key.translation.y;
    m.m[3][2] = key.translation.z;
    return m;
}

void expectMatrixNear(const Zelk::Matrix4& actual, const Zelk::Matrix4& expected, float eps)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], eps) << "row " << r << " column " << c;
}

// Host scale, then rotation, then translation (row vectors).
Matrix3 trs(const Point3& scale, const Quat& rotation, const Point3& translation)
{
    Matrix3 r;
    rotation.MakeMatrix(r);
    return ScaleMatrix(scale) * r * TransMatrix(translation);
}

// The engine-axis rotation matrix of the host rotation q: A^-1 * R * A.
Zelk::Matrix4 engineAxisRotation(const Quat& q)
{
    Matrix3 r;
    q.MakeMatrix(r);
    const Matrix3 a = VLEXP::getAxisConversionMatrix();
    return VLEXP::toMatrix4(Inverse(a) * r * a);
}

} // namespace

TEST(AxisConversion, ExchangesYAndZ)
{
    const Matrix3 a = VLEXP::getAxisConversionMatrix();
    const float c = std::cos(-1.5707964f);
    EXPECT_EQ(a.GetRow(0), Point3(1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(a.GetRow(1).Equals(Point3(0.0f, c, 1.0f), 0.0f));
    EXPECT_TRUE(a.GetRow(2).Equals(Point3(0.0f, 1.0f, -c), 0.0f));
    EXPECT_EQ(a.GetRow(3), Point3(0.0f, 0.0f, 0.0f));

    const Point3 p = Point3(1.0f, 2.0f, 3.0f) * a;
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(p.y, 3.0f, 1e-6f);
    EXPECT_NEAR(p.z, 2.0f, 1e-6f);
    // Callers get a copy: changing it leaves the next answer alone.
    Matrix3 copy = VLEXP::getAxisConversionMatrix();
    copy.Zero();
    EXPECT_EQ(VLEXP::getAxisConversionMatrix(), a);
}

TEST(AxisConversion, ToMatrix4PutsTranslationInTheLastRow)
{
    const Matrix3 m(Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 9), Point3(10, 11, 12));
    const Zelk::Matrix4 e = VLEXP::toMatrix4(m);
    EXPECT_EQ(e, Zelk::Matrix4(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1));
}

TEST(NodeLocalTransform, NodeUnderTheRootLosesTheRootTransform)
{
    MemScene scene;
    scene.root()->setTM(TransMatrix(Point3(1.0f, 1.0f, 1.0f)));
    MemNode* node = scene.addNode(u"Box01");
    node->setTM(TransMatrix(Point3(6.0f, 1.0f, 11.0f)));
    const Point3 t = VLEXP::nodeLocalTransform(node, 0).GetTrans();
    EXPECT_NEAR(t.x, 5.0f, 1e-6f);
    EXPECT_NEAR(t.y, 10.0f, 1e-6f);
    EXPECT_NEAR(t.z, 0.0f, 1e-6f);

    // The root itself has no parent: only the axes change.
    const Point3 r = VLEXP::nodeLocalTransform(scene.root(), 0).GetTrans();
    EXPECT_NEAR(r.x, 1.0f, 1e-6f);
    EXPECT_NEAR(r.y, 1.0f, 1e-6f);
    EXPECT_NEAR(r.z, 1.0f, 1e-6f);
    EXPECT_TRUE(VLEXP::nodeLocalTransform(nullptr, 0).IsIdentity());
}

// A parent scaled by 0 has no inverse: the host's Inverse answers it
// unchanged, so what the local transform holds is no local transform, and
// the caller is told. A small scale is inverted as any other.
TEST(NodeLocalTransform, SaysWhenTheParentHasNoInverse)
{
    MemScene scene;
    MemNode* parent = scene.addNode(u"Parent");
    MemNode* child = scene.addNode(u"Child", parent);
    child->setTM(TransMatrix(Point3(1.0f, 2.0f, 3.0f)));
    const struct {
        const char* name;
        Point3 scale;
        bool invertible;
    } cases[] = {
        {"scaled by 1", Point3(1, 1, 1), true},
        {"scaled by 1e-3", Point3(1e-3f, 1e-3f, 1e-3f), true},
        {"scaled by 0", Point3(0, 0, 0), false},
        {"flattened", Point3(1, 0, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parent->setTM(ScaleMatrix(c.scale));
        bool parentInvertible = !c.invertible;
        const Matrix3 local = VLEXP::nodeLocalTransform(child, 0, &parentInvertible);
        EXPECT_EQ(parentInvertible, c.invertible);
        if (c.invertible) {
            // Host (1, 2, 3) over the parent's scale, in engine axes.
            EXPECT_TRUE(local.GetTrans().Equals(Point3(1 / c.scale.x, 3 / c.scale.z, 2 / c.scale.y), 1e-2f));
        }
    }
    // The root and a node without a parent always have one.
    bool parentInvertible = false;
    VLEXP::nodeLocalTransform(scene.root(), 0, &parentInvertible);
    EXPECT_TRUE(parentInvertible);
    parentInvertible = false;
    VLEXP::nodeLocalTransform(nullptr, 0, &parentInvertible);
    EXPECT_TRUE(parentInvertible);
}

TEST(NodeLocalTransform, StoredKeysReproduceTheLocalTransform)
{
    struct Case {
        const char* name;
        Point3 scale;
        Quat rotation;
        bool mirrored;
    };
    const Quat q1 = QFromAngAxis(0.7f, Point3(0.0f, 0.0f, 1.0f));
    const Quat q2 = QFromAngAxis(-1.2f, Normalize(Point3(1.0f, 2.0f, -0.5f)));
    const Case cases[] = {
        {"identity", {1, 1, 1}, Quat(), false},
        {"about z", {1, 1, 1}, q1, false},
        {"about x", {1, 1, 1}, QFromAngAxis(1.1f, Point3(1, 0, 0)), false},
        {"about y", {1, 1, 1}, QFromAngAxis(2.9f, Point3(0, 1, 0)), false},
        {"oblique", {1, 1, 1}, q2, false},
        {"non-uniform scale", {1.0f, 2.0f, 3.5f}, q2, false},
        {"mirror in z", {1.0f, 1.0f, -1.0f}, Quat(), true},
        {"mirror, scale and turn", {-2.0f, 0.5f, 1.5f}, q1, true},
    };
    const Point3 translation(3.0f, -4.0f, 7.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemScene scene;
        MemNode* parent = scene.addNode(u"Parent");
        parent->setTM(trs(Point3(1, 1, 1), QFromAngAxis(0.4f, Normalize(Point3(1, 1, 0))),
                          Point3(10.0f, 20.0f, 30.0f)));
        MemNode* child = scene.addNode(u"Child", parent);
        child->setLocal(true).setTM(trs(c.scale, c.rotation, translation));

        const Matrix3 local = VLEXP::nodeLocalTransform(child, 0);
        KeyFrameData key;
        VLEXP::decomposeTransform(key, local);
        EXPECT_EQ(key.sign, 1.0f);
        EXPECT_EQ(key.stretchRotation, Quat());
        expectMatrixNear(recompose(key), VLEXP::toMatrix4(local), 2e-4f);

        // Engine axes: the translation (x, z, y) and the scale (x, z, y).
        EXPECT_NEAR(key.translation.x, translation.x, 1e-4f);
        EXPECT_NEAR(key.translation.y, translation.z, 1e-4f);
        EXPECT_NEAR(key.translation.z, translation.y, 1e-4f);
        if (!c.mirrored) {
            EXPECT_NEAR(key.scale.x, c.scale.x, 1e-5f);
            EXPECT_NEAR(key.scale.y, c.scale.z, 1e-5f);
            EXPECT_NEAR(key.scale.z, c.scale.y, 1e-5f);
            // The key's rotation is the node's own rotation in engine axes.
            Zelk::Matrix4 r;
            Zelk::Quaternion(key.rotation.x, key.rotation.y, key.rotation.z, -key.rotation.w).toRotationMatrix(r);
            expectMatrixNear(r, engineAxisRotation(c.rotation), 1e-5f);
        } else {
            EXPECT_TRUE(key.scale.x < 0.0f || key.scale.y < 0.0f || key.scale.z < 0.0f);
        }
    }
}

TEST(DecomposeTransform, RotationOnlyAndMirror)
{
    KeyFrameData key;
    VLEXP::decomposeTransform(key, trs(Point3(1, 1, 1), QFromAngAxis(0.9f, Point3(0, 1, 0)), Point3()));
    EXPECT_TRUE(key.scale.Equals(Point3(1, 1, 1), 1e-6f));
    EXPECT_EQ(key.sign, 1.0f);

    VLEXP::decomposeTransform(key, ScaleMatrix(Point3(1, 1, -1)));
    EXPECT_EQ(key.sign, 1.0f);
    EXPECT_TRUE(key.scale.x < 0.0f || key.scale.y < 0.0f || key.scale.z < 0.0f);
}

TEST(DecomposeTransform, DefaultsOfAKey)
{
    const KeyFrameData key;
    EXPECT_EQ(key.translation, Point3(0, 0, 0));
    EXPECT_EQ(key.rotation, Quat(0, 0, 0, 1));
    EXPECT_EQ(key.stretchRotation, Quat(0, 0, 0, 1));
    EXPECT_EQ(key.scale, Point3(1, 1, 1));
    EXPECT_EQ(key.sign, 1.0f);
}

TEST(DecomposeTransform, RandomTransformsRecompose)
{
    std::mt19937 rng(20240611u);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> size(0.2f, 4.0f);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        Point3 scale(size(rng), size(rng), size(rng));
        if (i % 3 == 0)
            scale[i % 9 / 3] = -scale[i % 9 / 3];
        Point3 axis = Normalize(Point3(unit(rng), unit(rng), unit(rng)));
        if (axis.LengthSquared() == 0.0f)
            axis = Point3(0, 0, 1);
        const Quat rotation = QFromAngAxis(angle(rng), axis);
        const Point3 translation(unit(rng) * 100.0f, unit(rng) * 100.0f, unit(rng) * 100.0f);
        const Matrix3 m = trs(scale, rotation, translation);

        KeyFrameData key;
        VLEXP::decomposeTransform(key, m);
        EXPECT_EQ(key.sign, 1.0f);
        expectMatrixNear(recompose(key), VLEXP::toMatrix4(m), 4e-4f);
    }
}

// A node's stored local transform: the scale its parent's export removed put
// back (each column times its axis's factor), a dummy's own scale taken out
// (the axis rows' lengths, which is what it removes for its children), and
// nothing multiplied where nothing is removed.
TEST(ExportedLocalTransform, PutsBackWhatTheParentLostAndTakesOutADummysScale)
{
    using VLEXP::NOTHING_REMOVED;
    const Matrix3 turned = trs(Point3(1, 1, 1), QFromAngAxis(0.7f, Normalize(Point3(1, 2, 3))), Point3(4, -5, 6));
    const Matrix3 scaled = trs(Point3(2, 3, 4), QFromAngAxis(0.7f, Normalize(Point3(1, 2, 3))), Point3(4, -5, 6));
    Matrix3 unitNoScale = turned;
    unitNoScale.NoScale();
    const struct {
        const char* name;
        Matrix3 local;
        bool dummy;
        Point3 parentRemoved;
        Point3 removed;  // what the node's export removes
        Matrix3 stored;  // exact where given, else only the rows are checked
        bool exact;
    } cases[] = {
        {"a node under a node", scaled, false, NOTHING_REMOVED, NOTHING_REMOVED, scaled, true},
        {"a dummy of unit scale", turned, true, NOTHING_REMOVED, NOTHING_REMOVED, unitNoScale, true},
        {"a dummy of unit scale within rounding", ScaleMatrix(Point3(1.000005f, 1, 0.999995f)) * turned, true,
         NOTHING_REMOVED, NOTHING_REMOVED, Matrix3(), false},
        {"a scaled dummy", scaled, true, NOTHING_REMOVED, Point3(2, 3, 4), Matrix3(), false},
        {"a node under a dummy scaled by 2", turned, false, Point3(2, 2, 2), NOTHING_REMOVED,
         turned * ScaleMatrix(Point3(2, 2, 2)), true},
        {"a dummy of scale 1/2 under one of 2", ScaleMatrix(Point3(0.5f, 0.5f, 0.5f)) * turned, true, Point3(2, 2, 2),
         NOTHING_REMOVED, Matrix3(), false},
        {"a dummy under a dummy scaled by 100", turned, true, Point3(100, 100, 100), Point3(100, 100, 100), Matrix3(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Point3 removed(-1, -1, -1);
        const Matrix3 stored = VLEXP::exportedLocalTransform(c.local, c.dummy, c.parentRemoved, removed);
        if (c.removed == NOTHING_REMOVED)
            EXPECT_EQ(removed, NOTHING_REMOVED);
        else
            EXPECT_TRUE(removed.Equals(c.removed, 1e-4f * c.removed.x)) << removed.x << " " << removed.y << " " << removed.z;
        if (c.exact) {
            EXPECT_TRUE(stored == c.stored);
            continue;
        }
        // What the node's export removed, put back before its own rows, is
        // the local transform relative to the parent as stored.
        Matrix3 whole = c.local;
        VLEXP::applyRemovedScale(whole, c.parentRemoved);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(stored.GetRow(r).Length(), 1.0f, 1e-6f) << r;
            EXPECT_TRUE((stored.GetRow(r) * removed[r]).Equals(whole.GetRow(r), 1e-4f * removed[r] + 1e-5f)) << r;
        }
        EXPECT_TRUE(stored.GetRow(3).Equals(whole.GetRow(3), 1e-5f * (1.0f + whole.GetRow(3).Length())));
    }
}

TEST(ExportedLocalTransform, InvertibleTransforms)
{
    const struct {
        const char* name;
        Matrix3 m;
        bool invertible;
    } cases[] = {
        {"the identity", Matrix3(), true},
        {"moved, turned and mirrored", ScaleMatrix(Point3(1, -1, 1)) * RotateZMatrix(0.4f) * TransMatrix(Point3(9, 9, 9)),
         true},
        {"scaled by 0", ScaleMatrix(Point3(0, 0, 0)), false},
        {"flattened", ScaleMatrix(Point3(1, 0, 1)) * RotateXMatrix(0.3f), false},
        {"two equal rows", Matrix3(Point3(1, 2, 3), Point3(1, 2, 3), Point3(0, 0, 1), Point3()), false},
        // Below float's range as a determinant, not in double's.
        {"scaled by 1e-3", ScaleMatrix(Point3(1e-3f, 1e-3f, 1e-3f)), true},
        {"scaled by 1e-30", ScaleMatrix(Point3(1e-30f, 1e-30f, 1e-30f)), true},
        {"scaled by 1e38", ScaleMatrix(Point3(1e38f, 1e38f, 1e38f)), true},
        {"not a number", ScaleMatrix(Point3(std::nanf(""), 1, 1)), false},
        {"infinite", ScaleMatrix(Point3(INFINITY, 1, 1)), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VLEXP::isInvertible(c.m), c.invertible) << c.name;
}
