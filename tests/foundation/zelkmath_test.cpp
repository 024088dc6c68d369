/*
 * Checks the engine's float math types against Eigen in double precision and against fixed byte
 * patterns. Matrix4 uses the row-vector convention: a point is multiplied on the left, so
 * translation lives in row 3 and a product a * b applies a first, then b. The Eigen helpers copy
 * elements without transposing, so Eigen's row-vector products line up directly with the engine's.
 * Random inputs come from fixed-seed mt19937 generators, so every run sees the same cases. Other
 * tests pin down edge behaviour: failed inversions leave outputs untouched, slerp clamps t and
 * takes the shorter arc, and ray queries return fixed face codes and distances.
 */
#include "engine/foundation/zelkmath.h"

#include "tests/support/plainslerp.h"
#include "tests/support/testsupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace Zelk;

namespace {

// Usable from other units' static initialisers: both are constant data.
static_assert(Matrix4::IDENTITY.m[0][0] == 1.0f && Matrix4::IDENTITY.m[3][3] == 1.0f &&
              Matrix4::IDENTITY.m[3][0] == 0.0f);
static_assert(Matrix4::ZERO.m[2][2] == 0.0f);
// constinit stops compilation unless IDENTITY can be copied during constant initialisation; a
// later test checks that the copy equals the constant.
constinit const Matrix4 g_copiedAtStart = Matrix4::IDENTITY;

// Quiet NaN feeds the cases that expect non-finite input to be rejected, clamped or replaced.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Copies an object's storage byte for byte, so tests compare exact bits and layout rather than
// values, which also works where operator== cannot, as with NaN elements.
template <typename T>
std::vector<uint8_t> bytesOf(const T& value)
{
    std::vector<uint8_t> out(sizeof(T));
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

// Element m[r][c] goes to Eigen (r, c) with no transpose, so a row vector times this Eigen matrix
// matches Matrix4::transform.
Eigen::Matrix4d toEigen(const Matrix4& a)
{
    Eigen::Matrix4d e;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            e(r, c) = a.m[r][c];
    return e;
}

// Eigen's constructor takes w first, whereas Quaternion's takes it last, as fromEigen shows.
Eigen::Quaterniond toEigen(const Quaternion& q)
{
    return Eigen::Quaterniond(q.w, q.x, q.y, q.z);
}

Quaternion fromEigen(const Eigen::Quaterniond& e)
{
    return Quaternion(static_cast<float>(e.x()), static_cast<float>(e.y()), static_cast<float>(e.z()),
                      static_cast<float>(e.w()));
}

// Checks all 16 elements against Eigen's doubles and reports the row and column of any mismatch.
void expectNear(const Matrix4& a, const Eigen::Matrix4d& e, double tol)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], e(r, c), tol) << "at " << r << "," << c;
}

void expectNear(const Vector3& a, const Vector3& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void expectNear(const Quaternion& a, const Quaternion& b, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.w, b.w, tol);
}

// Entries are uniform in [-2, 2]; some draws are nearly singular, so the inverse tests filter on
// the determinant.
Matrix4 randomMatrix(std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    Matrix4 a;
    for (auto& row : a.m)
        for (float& v : row)
            v = dist(rng);
    return a;
}

Quaternion randomUnitQuaternion(std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Quaternion q(dist(rng), dist(rng), dist(rng), dist(rng));
    q.normalise();
    return q;
}

// Offsets go in row 3, columns 0 to 2, leaving m[3][3] at 1.
Matrix4 translation(float x, float y, float z)
{
    Matrix4 t = Matrix4::IDENTITY;
    t.m[3][0] = x;
    t.m[3][1] = y;
    t.m[3][2] = z;
    return t;
}

} // namespace

// Each group of eight hex digits is one 4-byte field; the matrix's translation appears in its last
// group of four, so storage is row by row.
TEST(MathLayout, StoredBytesAreTheFieldsInOrder)
{
    EXPECT_EQ(bytesOf(Vector3(1.0f, 2.0f, 3.0f)), ZelkTest::hexBytes("0000803F 00000040 00004040"));
    EXPECT_EQ(bytesOf(Vector4(1.0f, 2.0f, 3.0f, -1.0f)),
              ZelkTest::hexBytes("0000803F 00000040 00004040 000080BF"));
    EXPECT_EQ(bytesOf(Quaternion()), ZelkTest::hexBytes("00000000 00000000 00000000 0000803F"));
    Matrix4 t = translation(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(bytesOf(t), ZelkTest::hexBytes("0000803F 00000000 00000000 00000000"
                                             "00000000 0000803F 00000000 00000000"
                                             "00000000 00000000 0000803F 00000000"
                                             "0000803F 00000040 00004040 0000803F"));
    // A default box is 28 zero bytes: six floats for the two corners plus one further word, which
    // the box built from corners at the next check has set.
    EXPECT_EQ(bytesOf(BoundingBox()), std::vector<uint8_t>(28, 0));
    EXPECT_EQ(bytesOf(BoundingBox(Vector3(-1, 0, 0), Vector3(1, 2, 3))),
              ZelkTest::hexBytes("000080BF 00000000 00000000 0000803F 00000040 00004040 01000000"));
    // BoundingVolume is seven floats: centre, half size, then radius.
    EXPECT_EQ(bytesOf(BoundingVolume(Vector3(1, 2, 3), Vector3(1, 1, 1), 2.0f)),
              ZelkTest::hexBytes("0000803F 00000040 00004040 0000803F 0000803F 0000803F 00000040"));
}

TEST(MathLayout, RawCopyRoundTripsEveryRecord)
{
    Matrix4 a;
    for (int i = 0; i < 16; ++i)
        a.m[i / 4][i % 4] = static_cast<float>(i) * 0.5f - 3.0f;
    const std::vector<uint8_t> stored = bytesOf(a);
    Matrix4 b{};
    // Restoring through memcpy checks that the types can be stored and reloaded as plain bytes.
    std::memcpy(&b, stored.data(), stored.size());
    EXPECT_EQ(bytesOf(b), stored);
    EXPECT_EQ(a, b);

    BoundingBox box(Vector3(1, 2, 3), Vector3(4, 5, 6));
    BoundingBox back;
    const std::vector<uint8_t> boxBytes = bytesOf(box);
    std::memcpy(&back, boxBytes.data(), boxBytes.size());
    EXPECT_EQ(bytesOf(back), boxBytes);
    // The validity word travels with the bytes, so the reloaded box is valid without any merge.
    EXPECT_TRUE(back.isValid());
}

TEST(MathLayout, ValueInitialisedMatrixIsZeroAndConstantsAreReadyEarly)
{
    Matrix4 z{};
    EXPECT_EQ(z, Matrix4::ZERO);
    EXPECT_EQ(g_copiedAtStart, Matrix4::IDENTITY);
    Matrix4 m = translation(9, 9, 9);
    // makeIdentity overwrites every element, including the translation row.
    m.makeIdentity();
    EXPECT_EQ(m, Matrix4::IDENTITY);
}

TEST(Matrix4Test, ProductAndDeterminantMatchEigen)
{
    std::mt19937 rng(1234);
    for (int i = 0; i < 100; ++i) {
        const Matrix4 a = randomMatrix(rng);
        const Matrix4 b = randomMatrix(rng);
        // Entries of at most 2 keep the summed products small enough for 1e-5 against double
        // precision.
        expectNear(a * b, toEigen(a) * toEigen(b), 1e-5);
        Matrix4 c = a;
        c *= b;
        // The compound form must give bit-identical results to the binary operator.
        EXPECT_EQ(c, a * b);
        EXPECT_NEAR(a.determinant(), toEigen(a).determinant(), 1e-4);
    }
    std::mt19937 rng2(99);
    const Matrix4 m = randomMatrix(rng2);
    EXPECT_EQ(Matrix4::IDENTITY * m, m);
    EXPECT_EQ(m * Matrix4::IDENTITY, m);
    // Product through itself.
    Matrix4 self = m;
    // In-place self multiplication must still equal m times m, so operator*= cannot overwrite an
    // element it still needs to read.
    self *= self;
    expectNear(self, toEigen(m) * toEigen(m), 1e-5);
}

TEST(Matrix4Test, InverseMatchesEigen)
{
    std::mt19937 rng(42);
    int checked = 0;
    while (checked < 200) {
        const Matrix4 a = randomMatrix(rng);
        const Eigen::Matrix4d e = toEigen(a);
        // Near-singular draws are skipped without counting, so exactly 200 well-conditioned
        // matrices get checked.
        if (std::fabs(e.determinant()) < 0.1)
            continue;
        ++checked;
        Matrix4 inv{};
        ASSERT_TRUE(a.inverse(inv));
        const Eigen::Matrix4d expected = e.inverse();
        // Float error grows with magnitude, so the tolerance scales with the largest entry of the
        // true inverse: an entry of 40 allows 0.04.
        const double scale = std::max(1.0, expected.cwiseAbs().maxCoeff());
        expectNear(inv, expected, 1e-3 * scale);
        Matrix4 inPlace = a;
        ASSERT_TRUE(inPlace.invert());
        // Inverting in place must match inverse bit for bit.
        EXPECT_EQ(inPlace, inv);
    }
}

TEST(Matrix4Test, AffineInverseMatchesEigen)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 100; ++i) {
        Matrix4 a = randomMatrix(rng);
        // Forcing the last column to 0, 0, 0, 1 makes the matrix affine, so the affine and general
        // inverses agree.
        a.m[0][3] = a.m[1][3] = a.m[2][3] = 0.0f;
        a.m[3][3] = 1.0f;
        const Eigen::Matrix4d e = toEigen(a);
        if (std::fabs(e.determinant()) < 0.1)
            continue;
        Matrix4 inv{};
        ASSERT_TRUE(a.inverseAffine(inv));
        const Eigen::Matrix4d expected = e.inverse();
        expectNear(inv, expected, 1e-3 * std::max(1.0, expected.cwiseAbs().maxCoeff()));
        // The affine inverse writes a clean last column rather than copying the input's.
        EXPECT_EQ(inv.m[0][3], 0.0f);
        EXPECT_EQ(inv.m[3][3], 1.0f);
    }
    Matrix4 t = translation(1, 2, 3);
    ASSERT_TRUE(t.invertAffine());
    // Inverting a pure move negates its offsets exactly, with no rounding.
    EXPECT_EQ(t, translation(-1, -2, -3));
}

TEST(Matrix4Test, AffineInverseIgnoresTheLastColumn)
{
    Matrix4 a = translation(1, 2, 3);
    // Values in the last column are ignored: the inverse comes out as if it were 0, 0, 0, 1.
    a.m[0][3] = 5.0f;
    a.m[3][3] = 7.0f;
    Matrix4 inv{};
    ASSERT_TRUE(a.inverseAffine(inv));
    EXPECT_EQ(inv, translation(-1, -2, -3));
}

TEST(Matrix4Test, SingularMatrixLeavesTheOutputUntouched)
{
    Matrix4 twoEqualRows = Matrix4::IDENTITY;
    // Row 1 becomes (1, 0, 0, 0), equal to row 0, so the determinant is zero.
    twoEqualRows.m[1][0] = 1.0f;
    twoEqualRows.m[1][1] = 0.0f;
    Matrix4 withNaN = Matrix4::IDENTITY;
    withNaN.m[2][1] = NaN;
    Matrix4 flatUpper = translation(4, 5, 6);
    // Zeroing m[2][2] makes the upper 3x3 singular, so the affine inverse fails too even though
    // the translation row is ordinary.
    flatUpper.m[2][2] = 0.0f;
    Matrix4 withInf = Matrix4::IDENTITY;
    withInf.m[0][0] = std::numeric_limits<float>::infinity();
    const Matrix4 cases[] = {Matrix4::ZERO, twoEqualRows, withNaN, flatUpper, withInf};
    // A recognisable non-zero output lets the checks see whether a failing call wrote anything.
    const Matrix4 sentinel = translation(11, 12, 13);
    for (const Matrix4& c : cases) {
        Matrix4 out = sentinel;
        EXPECT_FALSE(c.inverse(out));
        EXPECT_EQ(bytesOf(out), bytesOf(sentinel));
        EXPECT_FALSE(c.inverseAffine(out));
        EXPECT_EQ(bytesOf(out), bytesOf(sentinel));
        Matrix4 inPlace = c;
        EXPECT_FALSE(inPlace.invert());
        // In-place forms must leave the matrix as it was on failure; bytes are compared because
        // operator== fails on the NaN case even when nothing changed.
        EXPECT_EQ(bytesOf(inPlace), bytesOf(c));
        EXPECT_FALSE(inPlace.invertAffine());
        EXPECT_EQ(bytesOf(inPlace), bytesOf(c));
    }
    // A pure translation with a zero last column entry is affine-invertible
    // but not generally.
    Matrix4 noW = translation(1, 2, 3);
    // With m[3][3] zero the whole last column is zero, so the determinant is zero, yet the affine
    // path never reads that column.
    noW.m[3][3] = 0.0f;
    Matrix4 out = sentinel;
    EXPECT_FALSE(noW.inverse(out));
    EXPECT_EQ(out, sentinel);
    EXPECT_TRUE(noW.inverseAffine(out));
}

TEST(Matrix4Test, TransposeAndTransforms)
{
    Matrix4 a;
    for (int i = 0; i < 16; ++i)
        a.m[i / 4][i % 4] = static_cast<float>(i);
    Matrix4 t = a;
    t.transpose();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(t.m[r][c], a.m[c][r]);

    const Matrix4 move = translation(5, 6, 7);
    // Points take the translation row (w = 1); directions ignore it (w = 0).
    EXPECT_EQ(move.transformPoint(Vector3(1, 0, 0)), Vector3(6, 6, 7));
    EXPECT_EQ(move.transformDirection(Vector3(1, 0, 0)), Vector3(1, 0, 0));
    EXPECT_EQ(move.transform(Vector4(1, 0, 0, 0)), Vector4(1, 0, 0, 0));
    // w weights row 3: (1, 0, 0, 2) gives (1 + 2*5, 2*6, 2*7, 2) = (11, 12, 14, 2).
    EXPECT_EQ(move.transform(Vector4(1, 0, 0, 2)), Vector4(11, 12, 14, 2));

    // Row vector times the matrix, checked against Eigen.
    const Eigen::RowVector4d v(1.0, -2.0, 0.5, 1.0);
    const Eigen::RowVector4d expected = v * toEigen(a);
    const Vector4 got = a.transform(Vector4(1.0f, -2.0f, 0.5f, 1.0f));
    EXPECT_NEAR(got.x, expected(0), 1e-4);
    EXPECT_NEAR(got.y, expected(1), 1e-4);
    EXPECT_NEAR(got.z, expected(2), 1e-4);
    EXPECT_NEAR(got.w, expected(3), 1e-4);
    // transformProjected treats the input as a point with w = 1 and divides x, y and z by the
    // resulting w.
    expectNear(a.transformProjected(Vector3(1.0f, -2.0f, 0.5f)),
               Vector3(static_cast<float>(expected(0) / expected(3)), static_cast<float>(expected(1) / expected(3)),
                       static_cast<float>(expected(2) / expected(3))));
}

TEST(Matrix4Test, PerspectiveMapsNearAndFarToZeroAndOne)
{
    Matrix4 p;
    // Arguments are the full vertical angle in degrees, aspect, near and far: 90 degrees gives 1 /
    // tan(45) = 1 on the diagonal, and depth uses f/(f-n) = 100/99 with offset -n*f/(f-n) =
    // -100/99.
    p.makePerspective(90.0f, 1.0f, 1.0f, 100.0f);
    EXPECT_NEAR(p.m[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[1][1], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(p.m[2][2], 100.0f / 99.0f);
    EXPECT_FLOAT_EQ(p.m[3][2], -100.0f / 99.0f);
    // m[2][3] = 1 copies view z into w, so depth is divided by z: z = 1 gives (100/99 - 100/99) /
    // 1 = 0, and z = 100 gives (10000/99 - 100/99) / 100 = 1.
    EXPECT_EQ(p.m[2][3], 1.0f);
    EXPECT_EQ(p.m[3][3], 0.0f);
    EXPECT_EQ(p.m[0][1], 0.0f);
    EXPECT_NEAR(p.transformProjected(Vector3(0, 0, 1)).z, 0.0f, 1e-6f);
    EXPECT_NEAR(p.transformProjected(Vector3(0, 0, 100)).z, 1.0f, 1e-6f);

    Matrix4 wide;
    wide.makePerspective(60.0f, 2.0f, 1.0f, 10.0f);
    // Aspect 2 halves the x scale relative to y; 60 degrees is the full vertical angle, so the y
    // scale is 1 / tan(30 degrees).
    EXPECT_NEAR(wide.m[0][0], wide.m[1][1] / 2.0f, 1e-6f);
    EXPECT_NEAR(wide.m[1][1], 1.0f / std::tan(30.0 * std::numbers::pi / 180.0), 1e-5);
}

TEST(Matrix4Test, Orthographic)
{
    Matrix4 o;
    // Width 200, height 100, near 10 and far 110 give x scale 2/200, y scale 2/100, depth scale
    // 1/(110-10) and depth offset -10/100, centring the box on the origin.
    o.makeOrthographic(200.0f, 100.0f, 10.0f, 110.0f);
    Matrix4 expected = Matrix4::ZERO;
    expected.m[0][0] = 0.01f;
    expected.m[1][1] = 0.02f;
    expected.m[2][2] = 0.01f;
    expected.m[3][2] = -0.1f;
    expected.m[3][3] = 1.0f;
    expectNear(o, toEigen(expected), 1e-7);
    // The corner (100, -50) on the near plane lands at (1, -1, 0).
    expectNear(o.transformProjected(Vector3(100, -50, 10)), Vector3(1, -1, 0));
    expectNear(o.transformProjected(Vector3(0, 0, 110)), Vector3(0, 0, 1));
}

TEST(Matrix4Test, MakeTransformScalesThenRotatesThenMoves)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 20; ++i) {
        const Quaternion q = randomUnitQuaternion(rng);
        const Vector3 scale(2.0f, 0.5f, -3.0f);
        const Vector3 pos(1.0f, -2.0f, 3.0f);
        Matrix4 m;
        m.makeTransform(scale, q, pos);
        const Vector3 p(0.3f, -0.7f, 1.1f);
        // Reference result: scale each axis, rotate with Eigen, then add the position.
        const Eigen::Vector3d turned =
            toEigen(q) * Eigen::Vector3d(p.x * scale.x, p.y * scale.y, p.z * scale.z);
        expectNear(m.transformPoint(p),
                   Vector3(static_cast<float>(turned.x() + pos.x), static_cast<float>(turned.y() + pos.y),
                           static_cast<float>(turned.z() + pos.z)));
        // The last column stays 0, 0, 0, 1, so the result is affine.
        EXPECT_EQ(m.m[0][3], 0.0f);
        EXPECT_EQ(m.m[3][3], 1.0f);
    }
}

TEST(QuaternionTest, RotationMatrixMatchesEigen)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 100; ++i) {
        const Quaternion q = randomUnitQuaternion(rng);
        // Preset with a translation to show that toRotationMatrix writes all sixteen elements,
        // resetting row 3 to 0, 0, 0, 1.
        Matrix4 m = translation(9, 9, 9);
        q.toRotationMatrix(m);
        Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
        // Eigen rotates column vectors; the row-vector form is its transpose.
        expected.topLeftCorner<3, 3>() = toEigen(q).toRotationMatrix().transpose();
        expectNear(m, expected, 1e-6);
    }
    // 90 degrees about z turns x into y.
    const float s = std::sqrt(0.5f);
    Matrix4 m;
    // Components are (x, y, z, w): sin 45 degrees about z with cos 45 degrees as w.
    Quaternion(0, 0, s, s).toRotationMatrix(m);
    expectNear(m.transformDirection(Vector3(1, 0, 0)), Vector3(0, 1, 0));
}

TEST(QuaternionTest, EulerAnglesTurnAboutYThenXThenZ)
{
    // The three angles are degrees about y, then x, then z; 400 shows angles beyond a full turn
    // are accepted.
    const float angles[][3] = {{0, 0, 0}, {90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {30, -45, 60}, {-170, 20, 5}, {400, 10, -90}};
    for (const auto& a : angles) {
        // Preset with arbitrary values so any component left unwritten would show.
        Quaternion q(1, 2, 3, 4);
        q.fromEulerAngles(a[0], a[1], a[2]);
        const double k = std::numbers::pi / 180.0;
        const Eigen::Quaterniond e = Eigen::AngleAxisd(a[0] * k, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(a[1] * k, Eigen::Vector3d::UnitX()) *
                                     Eigen::AngleAxisd(a[2] * k, Eigen::Vector3d::UnitZ());
        expectNear(q, fromEigen(e));
    }
    Quaternion id(1, 2, 3, 4);
    id.fromEulerAngles(0, 0, 0);
    // Zero angles must give identity exactly, not just nearly.
    EXPECT_EQ(id, Quaternion::IDENTITY);
}

TEST(QuaternionTest, HamiltonProductAndConjugate)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 20; ++i) {
        const Quaternion a = randomUnitQuaternion(rng);
        const Quaternion b = randomUnitQuaternion(rng);
        expectNear(a * b, fromEigen(toEigen(a) * toEigen(b)));
        // In row-vector matrices (a * b) is M(b) then M(a).
        Matrix4 ma, mb, mab;
        a.toRotationMatrix(ma);
        b.toRotationMatrix(mb);
        (a * b).toRotationMatrix(mab);
        // For row vectors, rotating by b then a is mb * ma, so the product a * b maps to that
        // order.
        expectNear(mab, toEigen(mb * ma), 1e-5);
        // For a unit quaternion the conjugate is the inverse.
        expectNear(a * a.conjugate(), Quaternion::IDENTITY);
    }
}

TEST(QuaternionTest, Normalise)
{
    struct Case {
        Quaternion in;
        Quaternion out;
    };
    const float big = 1e30f;
    // Zero, NaN, infinite and tiny input fall back to identity; 1e-30 squared underflows to zero,
    // while 1e30 squared overflows float range, yet its expected result is the properly scaled
    // (sqrt 0.5, 0, 0, sqrt 0.5).
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 1}},
        {{0, 0, 0, 2}, {0, 0, 0, 1}},
        {{3, 0, 4, 0}, {0.6f, 0, 0.8f, 0}},
        {{NaN, 0, 0, 1}, {0, 0, 0, 1}},
        {{1e-30f, 0, 0, 0}, {0, 0, 0, 1}},
        {{big, 0, 0, big}, {std::sqrt(0.5f), 0, 0, std::sqrt(0.5f)}},
        {{std::numeric_limits<float>::infinity(), 0, 0, 0}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Quaternion q = c.in;
        q.normalise();
        expectNear(q, c.out, 1e-6f);
    }
}

TEST(QuaternionTest, SlerpHalfwayMatchesEigen)
{
    Quaternion q1;
    q1.fromEulerAngles(0, 0, 90);
    Quaternion out;
    // Halfway from identity to a 90 degree turn about z is a 45 degree turn.
    Quaternion::slerp(out, Quaternion::IDENTITY, q1, 0.5f);
    Quaternion half;
    half.fromEulerAngles(0, 0, 45);
    expectNear(out, half);

    std::mt19937 rng(21);
    for (int i = 0; i < 50; ++i) {
        const Quaternion a = randomUnitQuaternion(rng);
        const Quaternion b = randomUnitQuaternion(rng);
        // t runs from 0 to 1 in steps of 1/49.
        const float t = static_cast<float>(i) / 49.0f;
        Quaternion::slerp(out, a, b, t);
        const Eigen::Quaterniond e = toEigen(a).slerp(t, toEigen(b));
        // Eigen also takes the shorter arc; compare as rotations.
        const Quaternion expected = fromEigen(e);
        // q and -q are the same rotation, so agreement is judged by |dot| near 1 rather than by
        // components.
        EXPECT_NEAR(std::fabs(out.dot(expected)), 1.0f, 1e-5f);
        EXPECT_NEAR(out.dot(out), 1.0f, 1e-5f);
    }
}

TEST(QuaternionTest, SlerpTakesTheShortestArcAndClampsT)
{
    Quaternion q0;
    q0.fromEulerAngles(10, 20, 30);
    Quaternion q1;
    q1.fromEulerAngles(-40, 5, 70);
    // The ends lie on the same side in quaternion space, so replacing q1 by -q1 should make no
    // difference.
    ASSERT_GT(q0.dot(q1), 0.0f);
    Quaternion a, b;
    Quaternion::slerp(a, q0, q1, 0.3f);
    Quaternion::slerp(b, q0, -q1, 0.3f);
    // Bit-identical: the negated end is turned back before blending.
    EXPECT_EQ(a, b);

    Quaternion out;
    // t above 1 clamps to 1; t below 0 or NaN clamps to 0, returning the ends.
    Quaternion::slerp(out, q0, q1, 2.0f);
    expectNear(out, q1);
    Quaternion::slerp(out, q0, -q1, 2.0f);
    expectNear(out, q1);
    Quaternion::slerp(out, q0, q1, -1.0f);
    expectNear(out, q0);
    Quaternion::slerp(out, q0, q1, NaN);
    expectNear(out, q0);

    for (float t : {0.0f, 0.25f, 0.5f, 1.0f, 3.0f}) {
        // Opposite ends are the same rotation, so every t gives q0.
        Quaternion::slerp(out, q0, -q0, t);
        expectNear(out, q0);
    }

    // The output may be one of the inputs.
    Quaternion r = q0;
    // The output aliases the first input, yet the result must equal the separate-output call made
    // earlier.
    Quaternion::slerp(r, r, q1, 0.3f);
    EXPECT_EQ(r, a);
}

// A prepared arc blends as slerp written out in one piece does, bit for bit,
// over ends on either side of each other, ends a hair apart (the linear
// branch), equal and opposite ends, non-unit ends, and every kind of t; and
// slerp itself, which blends through an arc, does the same.
TEST(QuaternionTest, PreparedArcBlendsAsPlainSlerp)
{
    std::mt19937 rng(29);
    // hair moves each component by at most 2e-3 so the ends nearly coincide; scale takes ends off
    // unit length.
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), hair(-2e-3f, 2e-3f), scale(0.5f, 2.0f);
    // Fixed t values cover both ends, out-of-range values, NaN, a tiny value and one just below 1;
    // the other five of each twelve are random in [0, 1].
    const float ts[] = {0.0f, 1.0f, -0.5f, 1.5f, NaN, 1e-30f, 0.999999f};
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        const Quaternion a = randomUnitQuaternion(rng);
        Quaternion b;
        // Cycles five kinds of second end: unrelated, nearly equal, nearly opposite, exactly equal
        // or opposite, and random but scaled off unit length.
        switch (i % 5) {
        case 0: b = randomUnitQuaternion(rng); break;
        case 1: b = Quaternion(a.x + hair(rng), a.y + hair(rng), a.z + hair(rng), a.w + hair(rng)); break;
        case 2: b = -Quaternion(a.x + hair(rng), a.y, a.z, a.w); break;
        // i % 5 == 3 gives i = 3, 8, 13, ..., alternately odd and even, so equal and opposite ends
        // both occur.
        case 3: b = i % 2 ? a : -a; break;
        default: b = randomUnitQuaternion(rng) * scale(rng); break;
        }
        // The arc is prepared once per pair and reused for all twelve t values.
        const SlerpArc arc(a, b);
        for (int k = 0; k < 12; ++k) {
            const float t = k < 7 ? ts[k] : unit(rng) * 0.5f + 0.5f;
            Quaternion viaArc, viaSlerp;
            arc.blend(viaArc, t);
            Quaternion::slerp(viaSlerp, a, b, t);
            const Quaternion plain = ZelkTest::plainSlerp(a, b, t);
            // ASSERT stops at the first mismatch rather than reporting thousands.
            ASSERT_EQ(bytesOf(viaArc), bytesOf(plain)) << "pair " << i << " t " << t;
            ASSERT_EQ(bytesOf(viaSlerp), bytesOf(plain)) << "pair " << i << " t " << t;
            ++compared;
        }
    }
    // 4000 pairs times 12 values of t.
    EXPECT_EQ(compared, 48000);
}

TEST(Vector3Test, Operations)
{
    const Vector3 a(1, 2, 3), b(-2, 0.5f, 4);
    EXPECT_EQ(a + b, Vector3(-1, 2.5f, 7));
    EXPECT_EQ(a - b, Vector3(3, 1.5f, -1));
    EXPECT_EQ(a * 2.0f, Vector3(2, 4, 6));
    EXPECT_EQ(2.0f * a, Vector3(2, 4, 6));
    EXPECT_EQ(-a, Vector3(-1, -2, -3));
    // 1*-2 + 2*0.5 + 3*4 = -2 + 1 + 12 = 11.
    EXPECT_EQ(a.dot(b), 11.0f);
    const Eigen::Vector3d c = Eigen::Vector3d(1, 2, 3).cross(Eigen::Vector3d(-2, 0.5, 4));
    EXPECT_EQ(a.cross(b), Vector3(static_cast<float>(c.x()), static_cast<float>(c.y()), static_cast<float>(c.z())));
    EXPECT_EQ(Vector3(1, 0, 0).cross(Vector3(0, 1, 0)), Vector3(0, 0, 1));
    EXPECT_EQ(Vector3(3, 4, 0).length(), 5.0f);

    Vector3 n(3, 0, 4);
    // normalise returns the length before scaling: (3, 0, 4) has length 5.
    EXPECT_EQ(n.normalise(), 5.0f);
    EXPECT_EQ(n, Vector3(0.6f, 0, 0.8f));
    Vector3 zero;
    // A zero vector stays zero and reports length 0 instead of producing NaN.
    EXPECT_EQ(zero.normalise(), 0.0f);
    EXPECT_EQ(zero, Vector3(0, 0, 0));
    EXPECT_EQ(Vector3().normalisedCopy(), Vector3(0, 0, 0));
}

TEST(BoundingBoxTest, MergePointsAndBoxes)
{
    BoundingBox box;
    // A default box holds no points and stays invalid until the first merge, which sets both
    // corners to that point.
    EXPECT_FALSE(box.isValid());
    box.merge(Vector3(1, 2, 3));
    EXPECT_TRUE(box.isValid());
    EXPECT_EQ(box.min, Vector3(1, 2, 3));
    EXPECT_EQ(box.max, Vector3(1, 2, 3));
    box.merge(Vector3(-1, 5, 3));
    EXPECT_EQ(box.min, Vector3(-1, 2, 3));
    EXPECT_EQ(box.max, Vector3(1, 5, 3));

    BoundingBox other = box;
    // Merging an invalid box changes nothing, and merging into an invalid box copies the other
    // exactly.
    other.merge(BoundingBox());
    EXPECT_EQ(bytesOf(other), bytesOf(box));

    BoundingBox empty;
    empty.merge(box);
    EXPECT_EQ(bytesOf(empty), bytesOf(box));

    BoundingBox u(Vector3(0, 0, 0), Vector3(1, 1, 1));
    // Merging boxes takes the per-axis minimum and maximum.
    u.merge(BoundingBox(Vector3(-1, 0.5f, 2), Vector3(0.5f, 3, 4)));
    EXPECT_EQ(u.min, Vector3(-1, 0, 0));
    EXPECT_EQ(u.max, Vector3(1, 3, 4));
}

TEST(BoundingVolumeTest, FromMinMaxAndTransform)
{
    BoundingBox box;
    for (const Vector3& p : {Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(-1, 2, 0), Vector3(0, 3, 4)})
        box.merge(p);
    // Corners (-1, 0, 0) and (1, 3, 4) give centre (0, 1.5, 2), half size (1, 1.5, 2) and radius
    // sqrt(1 + 2.25 + 4) = sqrt(7.25).
    const BoundingVolume v = BoundingVolume::fromMinMax(box.min, box.max);
    EXPECT_EQ(v.centre, Vector3(0, 1.5f, 2));
    EXPECT_EQ(v.halfSize, Vector3(1, 1.5f, 2));
    EXPECT_NEAR(v.radius, std::sqrt(7.25f), 1e-6f);

    // Scale 2, a quarter turn about z, then a move: x and y half sizes swap.
    Quaternion q;
    q.fromEulerAngles(0, 0, 90);
    Matrix4 m;
    m.makeTransform(Vector3(2, 2, 2), q, Vector3(10, 0, 0));
    // Half size (1, 1.5, 2) scaled by 2 is (2, 3, 4); the quarter turn swaps x and y to (3, 2, 4),
    // and the radius doubles with the scale.
    const BoundingVolume w = v.transform(m);
    expectNear(w.centre, m.transformPoint(v.centre));
    expectNear(w.halfSize, Vector3(3, 2, 4));
    EXPECT_NEAR(w.radius, 2.0f * v.radius, 1e-5f);

    // Uneven scale: the radius grows by the largest axis.
    Matrix4 s = Matrix4::IDENTITY;
    s.m[1][1] = 3.0f;
    s.m[2][2] = 0.5f;
    // Scaling y by 3 and z by 0.5 gives half size (1, 3, 0.5), and the radius of 1 grows by the
    // largest factor, 3.
    const BoundingVolume sv = BoundingVolume(Vector3(0, 0, 0), Vector3(1, 1, 1), 1.0f).transform(s);
    expectNear(sv.halfSize, Vector3(1, 3, 0.5f));
    EXPECT_NEAR(sv.radius, 3.0f, 1e-6f);
}

// The corners come back as they went in, for boxes a float half-size
// represents exactly.
TEST(BoundingVolumeTest, MinAndMaxAreTheBoxCorners)
{
    const BoundingVolume v = BoundingVolume::fromMinMax(Vector3(-1, 0, 0), Vector3(1, 3, 4));
    // Corners are centre minus and plus half size.
    EXPECT_EQ(v.min(), Vector3(-1, 0, 0));
    EXPECT_EQ(v.max(), Vector3(1, 3, 4));
    const BoundingVolume none;
    // A default volume is all zero, so both corners are the origin.
    EXPECT_EQ(none.min(), Vector3());
    EXPECT_EQ(none.max(), Vector3());
}

TEST(RayTest, IntersectBoxFaceCodes)
{
    const Vector3 lo(-1, -1, -1), hi(1, 1, 1);
    struct Case {
        Vector3 origin, direction;
        float maxLength;
        int32_t code;
        float distance;
    };
    // Codes: 7 for an origin inside (distance 0), 0 and 1 for the min and max x faces, 2 and 3 for
    // z, 4 and 5 for y, -1 for no hit; distance is in multiples of the direction, so from x = -5
    // with direction 2 the face at x = -1 comes at 4 / 2 = 2.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, 100, 7, 0},
        {{1, 0, 0}, {1, 0, 0}, 100, 7, 0},          // on a face: the box is closed
        {{-5, 0, 0}, {1, 0, 0}, 100, 0, 4},
        {{5, 0, 0}, {-1, 0, 0}, 100, 1, 4},
        {{0, 0, -5}, {0, 0, 1}, 100, 2, 4},
        {{0, 0, 5}, {0, 0, -1}, 100, 3, 4},
        {{0, -5, 0}, {0, 1, 0}, 100, 4, 4},
        {{0, 5, 0}, {0, -1, 0}, 100, 5, 4},
        {{-5, 0, 0}, {-1, 0, 0}, 100, -1, -9},      // pointing away
        {{-5, 0, 0}, {1, 0, 0}, 4, -1, -9},         // hit exactly at the maximum length
        {{-5, 0, 0}, {1, 0, 0}, 4.001f, 0, 4},
        {{-5, 0, 0}, {2, 0, 0}, 100, 0, 2},         // length in direction units
        {{-5, 1, 0}, {1, 0, 0}, 100, -1, -9},       // along an edge: not strictly inside
        {{-5, -0.5f, 0}, {1, 0.1f, 0}, 100, 0, 4},
        {{-1.5f, 5, 0}, {0.25f, -1, 0}, 100, 5, 4}, // misses the x face, enters at max y
        {{-5, 5, 0}, {0, -1, 0}, 100, -1, -9},      // zero x component, beside the box
        {{0.5f, 0.5f, 5}, {0, 0, -1}, 100, 3, 4},   // zero x and y components
        {{-5, 0, 0}, {NaN, 0, 0}, 100, -1, -9},
    };
    for (const Case& c : cases) {
        const Ray ray(c.origin, c.direction, c.maxLength);
        // Preset so a miss can be seen to leave the distance untouched.
        float distance = -9.0f;
        EXPECT_EQ(ray.intersectBox(lo, hi, &distance), c.code)
            << c.origin.x << "," << c.origin.y << "," << c.origin.z;
        EXPECT_FLOAT_EQ(distance, c.distance);
        // Without a distance pointer the code must be the same.
        EXPECT_EQ(ray.intersectBox(lo, hi), c.code);
        // hitsBox on the same unit box reports a hit for every code except -1, even with radius 0.
        EXPECT_EQ(ray.hitsBox(BoundingVolume(Vector3(0, 0, 0), Vector3(1, 1, 1), 0.0f)), c.code != -1);
    }
}

TEST(RayTest, IntersectTriangleBothWindings)
{
    const Vector3 a(-1, -1, 0), b(1, -1, 0), c(0, 1, 0);
    struct Case {
        Vector3 origin, direction;
        float maxLength;
        bool hit;
    };
    // Unlike the box, a hit exactly at the maximum length counts here.
    const Case cases[] = {
        {{0, 0, -1}, {0, 0, 1}, 10, true},
        {{0, 0, 1}, {0, 0, -1}, 10, true},   // from the other side
        {{0, 0, -1}, {0, 0, 1}, 1, true},    // exactly at the maximum length
        {{0, 0, -1}, {0, 0, 1}, 0.999f, false},
        {{0, 0, 1}, {0, 0, 1}, 10, false},   // behind the origin
        {{2, 2, -1}, {0, 0, 1}, 10, false},  // beside the triangle
        {{0, 0, -1}, {1, 0, 0}, 10, false},  // parallel
        {{0, 0, -1}, {0, 0, 0}, 10, false},  // no direction
    };
    for (const Case& k : cases) {
        const Ray ray(k.origin, k.direction, k.maxLength);
        // Reversing the vertex order flips the winding; both orders must agree, so neither face is
        // culled.
        for (bool reversed : {false, true}) {
            float distance = -9.0f;
            const bool hit = reversed ? ray.intersectTriangle(c, b, a, &distance)
                                      : ray.intersectTriangle(a, b, c, &distance);
            EXPECT_EQ(hit, k.hit) << k.origin.z << " " << k.maxLength << " reversed " << reversed;
            // Both origins are one unit from the triangle along a unit direction, so every hit is
            // at distance 1.
            EXPECT_FLOAT_EQ(distance, k.hit ? 1.0f : -9.0f);
        }
    }
    // Corners count.
    EXPECT_TRUE(Ray(Vector3(-1, -1, -1), Vector3(0, 0, 1), 10).intersectTriangle(a, b, c));
}

TEST(MathConversions, SwapBytes)
{
    uint32_t w[] = {0x11223344u, 0xA0B0C0D0u};
    // The count is in elements: both words are reversed byte for byte.
    swapBytes32(w, 2);
    EXPECT_EQ(w[0], 0x44332211u);
    EXPECT_EQ(w[1], 0xD0C0B0A0u);
    uint16_t h[] = {0x1122, 0xABCD, 0x00FF};
    // Only the first two of three values are swapped; the third must stay as it was.
    swapBytes16(h, 2);
    EXPECT_EQ(h[0], 0x2211);
    EXPECT_EQ(h[1], 0xCDAB);
    EXPECT_EQ(h[2], 0x00FF);
    // A zero count with a null pointer must be accepted without touching memory.
    swapBytes32(nullptr, 0);
    swapBytes16(nullptr, 0);
}

TEST(MathConversions, ColourToARGBSaturates)
{
    struct Case {
        float r, g, b, a;
        uint32_t argb;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Channels are packed alpha, red, green, blue, scaled by 255 and truncated: 0.5 gives 127
    // (7F), 0.999 gives 254 (FE) and 3.99/255 gives 3, while negatives, NaN and -inf give 0 and
    // inf or values above 1 give 255.
    const Case cases[] = {
        {1, 0.5f, 0, 1, 0xFFFF7F00u},
        {0, 0, 0, 0, 0x00000000u},
        {1, 1, 1, 1, 0xFFFFFFFFu},
        {1.004f, 0.999f, 2.0f, 1.5f, 0xFFFFFEFFu},
        {-0.5f, NaN, -inf, inf, 0xFF000000u},
        {0.2f, 0.4f, 0.6f, 0.8f, 0xCC336699u},
        {1e-3f, 3.99f / 255.0f, 0, 1, 0xFF000300u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colourToARGB(c.r, c.g, c.b, c.a), c.argb) << c.r << " " << c.g << " " << c.b << " " << c.a;
}
