/*
 * Checks the tangent generator against expected frames, against geometric properties, and bit for
 * bit against slower forms written out here. computeTangents takes the 24 floats per triangle that
 * pack writes and returns TANGENT_OUTPUT_DOUBLES doubles per triangle: nine tangent components,
 * then nine binormal components, three per corner. computeTriangleFrame is compared with
 * plainTriangleFrame, and the whole generator with plainTangents, which welds corners through
 * compareCorners and derives frames through recordFrame. CornerOrder is checked against a flat
 * vector taking the same inserts and answering the same searches, and CornerWelder is checked to
 * really merge corners on the random meshes.
 */
#include "exporter/vlexptangent.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace VLEXP;

namespace {

// The normal defaults to +z, so a flat fixture in the xy plane only needs positions and texture
// coordinates.
struct Corner {
    std::array<float, 3> p;
    std::array<float, 2> uv;
    std::array<float, 3> n{0.0f, 0.0f, 1.0f};
};
using Triangle = std::array<Corner, 3>;

// Each triangle becomes three positions, then three normals, then three uv pairs. plainTangents
// reads these blocks at offsets 0, 9 and 18 of each triangle.
std::vector<float> pack(const std::vector<Triangle>& triangles)
{
    std::vector<float> in;
    for (const Triangle& t : triangles) {
        for (const Corner& c : t)
            in.insert(in.end(), c.p.begin(), c.p.end());
        for (const Corner& c : t)
            in.insert(in.end(), c.n.begin(), c.n.end());
        for (const Corner& c : t)
            in.insert(in.end(), c.uv.begin(), c.uv.end());
    }
    return in;
}

// Tangent (0) or binormal (1) of a corner.
std::array<double, 3> frameOf(const std::vector<double>& out, size_t triangle, int corner, int which)
{
    // Within a triangle's output the tangents take doubles 0 to 8 and the binormals 9 to 17, three
    // per corner.
    const double* f = &out[triangle * TANGENT_OUTPUT_DOUBLES + static_cast<size_t>(which * 9 + corner * 3)];
    return {f[0], f[1], f[2]};
}

// The frame of a triangle corner written out in one piece, as the tangent
// generator computed it before its corners shared the directions across
// the triangle.
void plainTriangleFrame(const double p[3][3], const double uv[3][2], const double n[3], double t[3], double b[3])
{
    struct P {
        const double* p;
        double u, v;
    };
    // Finds the point on edge a–c whose main coordinate (v when byV, else u) equals m's and takes
    // the vector from m to it. That vector lies along a line of constant main coordinate and is
    // flipped to point towards growing other coordinate, then made perpendicular to n and
    // normalized.
    const auto direction = [&](P a, P m, P c, bool byV, double* out, double fx, double fy, double fz) {
        const double am = byV ? a.v : a.u, mm = byV ? m.v : m.u, cm = byV ? c.v : c.u;
        const double ao = byV ? a.u : a.v, mo = byV ? m.u : m.v, co = byV ? c.u : c.v;
        // When a and c agree in the main coordinate to within 1e-7, the edge's far end c is used
        // as it stands.
        const double s = std::fabs(cm - am) >= 1e-7 ? (mm - am) / (cm - am) : 1.0;
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = ((c.p[i] - a.p[i]) * s + a.p[i]) - m.p[i];
        // If m's other coordinate lies above the edge's at that point, the vector from m runs
        // towards decreasing other coordinate, so it is reversed.
        if (mo > (co - ao) * s + ao)
            for (double& x : d)
                x = -x;
        // This removes the part along n. The projection is exact only when n is unit length; the
        // result is normalized afterwards anyway.
        const double nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
        for (int i = 0; i < 3; ++i)
            d[i] -= n[i] * nd;
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A vector shorter than 1e-7 (coincident or collinear corners, or a normal along it) gives
        // the fixed fallback: (1,0,0) for the tangent, (0,0,1) for the binormal.
        if (len >= 1e-7) {
            out[0] = d[0] / len, out[1] = d[1] / len, out[2] = d[2] / len;
        } else {
            out[0] = fx, out[1] = fy, out[2] = fz;
        }
    };
    P a{p[0], uv[0][0], uv[0][1]}, m{p[1], uv[1][0], uv[1][1]}, c{p[2], uv[2][0], uv[2][1]};
    // The v pass gives the tangent and the u pass the binormal. The u pass sorts a, m, c as the v
    // pass left them, and no swap happens on equal keys, so tied corners keep that order. The
    // generator must reproduce this to match bit for bit.
    for (const bool byV : {true, false}) {
        const auto key = [byV](const P& x) { return byV ? x.v : x.u; };
        // The three compare-and-swaps leave the keys descending, a >= m >= c. Written as !(x >=
        // y), they also swap whenever a key is NaN.
        if (!(key(a) >= key(m)))
            std::swap(a, m);
        if (!(key(c) <= key(a)))
            std::swap(a, c);
        if (!(key(m) >= key(c)))
            std::swap(m, c);
        // For the base triangle, sorting by v gives a = (0,1,0), m = (1,0,0) with u = 1, and c =
        // (0,0,0). Here s = 1 and d = c - m = (-1,0,0); m's u of 1 exceeds the edge's 0, so d
        // flips to (1,0,0).
        if (byV)
            direction(a, m, c, true, t, 1.0, 0.0, 0.0);
        else
            direction(a, m, c, false, b, 0.0, 0.0, 1.0);
    }
}

// The tangent generator written out as it reads: one full record per
// distinct corner, compareCorners against records found through one flat
// array of record numbers, that array's binary search and inserts, and
// every corner's frame computed on its own. The generator must give the
// same bits.
std::vector<double> plainTangents(size_t triangles, const float* in)
{
    // records holds one entry per distinct corner. order holds record numbers sorted by
    // compareCorners, and recordOf holds the record each input corner ended in.
    std::vector<TangentCorner> records;
    std::vector<uint32_t> order;
    std::vector<uint32_t> recordOf;
    for (size_t t = 0; t < triangles; ++t) {
        const float* e = in + t * TANGENT_INPUT_FLOATS;
        for (int c = 0; c < 3; ++c) {
            TangentCorner r{};
            for (int i = 0; i < 3; ++i) {
                r.position[i] = e[c * 3 + i];
                r.normal[i] = e[9 + c * 3 + i];
            }
            r.uv[0] = e[18 + c * 2];
            r.uv[1] = e[18 + c * 2 + 1];
            r.count = 1;
            // The three u values of the triangle sit at offsets 18, 20 and 22. When all three are
            // exactly zero, the fixed frame is used without any computation.
            if (e[18] != 0.0f || e[20] != 0.0f || e[22] != 0.0f) {
                double p[3][3], uv[3][2];
                for (int k = 0; k < 3; ++k) {
                    for (int i = 0; i < 3; ++i)
                        p[k][i] = e[k * 3 + i];
                    uv[k][0] = e[18 + k * 2];
                    uv[k][1] = e[18 + k * 2 + 1];
                }
                // Each corner computes the triangle's frame with its own normal, so corners of one
                // triangle can differ.
                plainTriangleFrame(p, uv, r.normal, r.tangentSum, r.binormalSum);
            } else {
                r.tangentSum[0] = 1.0;
                r.binormalSum[2] = 1.0;
            }
            const size_t k = records.size();
            if (k == 0) {
                records.push_back(r);
                order.push_back(0);
                recordOf.push_back(0);
                continue;
            }
            // A binary search over order that starts at the middle and stops when the midpoint no
            // longer moves. compareCorners works within a tolerance, so this search can miss an
            // equal record and add a new one; the generator has to miss the same ones.
            size_t lo = 0, hi = k, mid = k / 2;
            int cmp = 0;
            bool welded = false;
            for (;;) {
                TangentCorner& other = records[order[mid]];
                cmp = compareCorners(r, other);
                // A match adds this corner's frame into the record found and counts it, instead of
                // storing a new record.
                if (cmp == 0) {
                    for (int i = 0; i < 3; ++i) {
                        other.tangentSum[i] += r.tangentSum[i];
                        other.binormalSum[i] += r.binormalSum[i];
                    }
                    other.count += 1;
                    recordOf.push_back(order[mid]);
                    welded = true;
                    break;
                }
                if (cmp < 0)
                    hi = mid;
                else
                    lo = mid;
                const size_t next = lo + (hi - lo) / 2;
                if (next == mid)
                    break;
                mid = next;
                if (lo == hi)
                    break;
            }
            if (welded)
                continue;
            // The new record goes before the last probe if it compared less, else after it. With
            // one record, lo = 0 and hi = 1, so it goes at 0 or 1 after a single probe.
            records.push_back(r);
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(cmp < 0 ? mid : mid + 1),
                         static_cast<uint32_t>(k));
            recordOf.push_back(static_cast<uint32_t>(k));
        }
    }
    // Every corner is given the frame recordFrame derives from its record's sums, so welded
    // corners share one frame.
    std::vector<double> out(triangles * TANGENT_OUTPUT_DOUBLES);
    for (size_t t = 0; t < triangles; ++t)
        for (int c = 0; c < 3; ++c) {
            double tangent[3], binormal[3];
            recordFrame(records[recordOf[t * 3 + c]], tangent, binormal);
            for (int i = 0; i < 3; ++i) {
                out[t * TANGENT_OUTPUT_DOUBLES + c * 3 + i] = tangent[i];
                out[t * TANGENT_OUTPUT_DOUBLES + 9 + c * 3 + i] = binormal[i];
            }
        }
    return out;
}

using V3 = std::array<double, 3>;

} // namespace

TEST(TangentFrames, FixturesGiveTheirFrames)
{
    const V3 x{1, 0, 0}, negX{-1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // Given to four decimals, and checked to 1e-4.
    const V3 tilted{0.9806, 0.1961, 0}, welded{0.9951, 0.0985, 0};
    const Triangle base{{{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{0, 1, 0}, {0, 1}}}};
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        // Expected tangent per triangle corner; an empty binormal list skips that check.
        std::vector<std::array<V3, 3>> tangents;
        std::vector<std::array<V3, 3>> binormals;
    };
    // In the last case, base's corners (0,0,0) and (0,1,0) weld with the second triangle's first
    // two corners, so those four get the blend; the unshared corners keep x and tilted.
    const Case cases[] = {
        {"u along x", {base}, {{x, x, x}}, {{y, y, y}}},
        {"u mirrored", {{{{{0, 0, 0}, {1, 0}}, {{1, 0, 0}, {0, 0}}, {{0, 1, 0}, {1, 1}}}}}, {{negX, negX, negX}}, {}},
        {"no u: fixed frame", {{{{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {0, 0.5f}}, {{0, 1, 0}, {0, 1}}}}},
         {{x, x, x}}, {{z, z, z}}},
        {"opposite tangents do not weld",
         {base, {{{{0, 0, 0}, {0, 0}}, {{0, 1, 0}, {0, 1}}, {{-1, 0, 0}, {1, 0}}}}},
         {{x, x, x}, {negX, negX, negX}}, {}},
        {"close tangents weld on the shared corners",
         {base, {{{{0, 0, 0}, {0, 0}}, {{0, 1, 0}, {0, 1}}, {{-1, 1, 0}, {-1, 1.2f}}}}},
         {{welded, x, welded}, {welded, welded, tilted}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> in = pack(c.triangles);
        std::vector<double> out;
        ASSERT_TRUE(computeTangents(c.triangles.size(), in.data(), out));
        ASSERT_EQ(out.size(), c.triangles.size() * TANGENT_OUTPUT_DOUBLES);
        // Only the triangles listed are checked, so an empty list checks nothing.
        for (size_t t = 0; t < c.tangents.size(); ++t)
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(frameOf(out, t, k, 0)[i], c.tangents[t][k][i], 1e-4)
                        << "triangle " << t << " corner " << k << " component " << i;
        for (size_t t = 0; t < c.binormals.size(); ++t)
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(frameOf(out, t, k, 1)[i], c.binormals[t][k][i], 1e-4)
                        << "triangle " << t << " corner " << k << " component " << i;
    }
}

TEST(TangentFrames, NothingToComputeFails)
{
    std::vector<double> out;
    const float one[TANGENT_INPUT_FLOATS] = {};
    // Both zero triangles and a null input report failure.
    EXPECT_FALSE(computeTangents(0, one, out));
    EXPECT_FALSE(computeTangents(1, nullptr, out));
}

TEST(TangentFrames, CancelledSumsGiveTheDefaults)
{
    TangentCorner r{};
    r.count = 2;
    r.tangentSum[0] = 1.0, r.tangentSum[0] -= 1.0; // (1, 0, 0) + (-1, 0, 0)
    r.binormalSum[1] = 1e-8;                        // shorter than the tolerance once averaged
    double t[3], b[3];
    recordFrame(r, t, b);
    EXPECT_EQ((V3{t[0], t[1], t[2]}), (V3{1, 0, 0}));
    // With a vanished or too short sum, both tangent and binormal come out as (1,0,0).
    EXPECT_EQ((V3{b[0], b[1], b[2]}), (V3{1, 0, 0}));

    // The comparison counts a vanished sum as (1, 0, 0) too: it welds with a
    // corner whose tangent is (1, 0, 0).
    TangentCorner a{};
    a.tangentSum[0] = 1.0;
    a.binormalSum[2] = 1.0;
    r.binormalSum[1] = 0.0;
    r.binormalSum[2] = 5.0;
    // The zero tangent sum counts as (1,0,0), and the binormal (0,0,5) is not kept apart from
    // (0,0,1) by its length.
    EXPECT_EQ(compareCorners(a, r), 0);
}

TEST(TangentFrames, CornersOrderByTheFirstKeyOutsideTheTolerance)
{
    TangentCorner a{}, b{};
    a.tangentSum[0] = b.tangentSum[0] = 1.0;
    a.binormalSum[1] = b.binormalSum[1] = 1.0;
    EXPECT_EQ(compareCorners(a, b), 0);
    a.uv[1] = 5e-8; // within 1e-7: still equal
    EXPECT_EQ(compareCorners(a, b), 0);
    a.normal[2] = 0.5; // the greater new value sorts first
    EXPECT_EQ(compareCorners(a, b), -1);
    EXPECT_EQ(compareCorners(b, a), 1);
    a.normal[2] = 0.0;
    // Equal keys, frames apart: the raw x of the failing sums decides.
    a.tangentSum[0] = -1.0;
    EXPECT_EQ(compareCorners(a, b), 1);
    EXPECT_EQ(compareCorners(b, a), -1);
    a.tangentSum[0] = 1.0;
    // With tangents equal, the binormals decide: a's x of 0.25 against b's 0 puts a first.
    a.binormalSum[1] = -1.0;
    a.binormalSum[0] = 0.25;
    EXPECT_EQ(compareCorners(a, b), -1);
}

TEST(TangentFrames, RandomTrianglesGiveUnitTangentsAlongGrowingU)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f), tex(-2.0f, 2.0f);
    int checked = 0;
    for (int iter = 0; iter < 2000; ++iter) {
        double p[3][3], uv[3][2];
        for (auto& row : p)
            for (double& x : row)
                x = coord(rng);
        for (auto& row : uv)
            for (double& x : row)
                x = tex(rng);
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
        const double du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
        const double uvArea = du1 * dv2 - du2 * dv1;
        // Small or nearly degenerate triangles in space or in texture space are skipped; the final
        // count makes sure most were still tested.
        if (area < 1.0 || std::fabs(uvArea) < 0.05)
            continue;
        for (double& x : n)
            x /= area;
        // The directions in which only u (only v) grows: dP/du and dP/dv of
        // the triangle's linear map from texture to space.
        double dpdu[3], dpdv[3];
        for (int i = 0; i < 3; ++i) {
            // These are the columns of the inverse of the 2×2 map from texture offsets to the
            // edges e1 and e2.
            dpdu[i] = (dv2 * e1[i] - dv1 * e2[i]) / uvArea;
            dpdv[i] = (du1 * e2[i] - du2 * e1[i]) / uvArea;
        }
        const auto dot = [](const double* a, const double* c) { return a[0] * c[0] + a[1] * c[1] + a[2] * c[2]; };
        const double lu = std::sqrt(dot(dpdu, dpdu)), lv = std::sqrt(dot(dpdv, dpdv));
        double t[3], b[3];
        computeTriangleFrame(p, uv, n, t, b);
        SCOPED_TRACE("triangle " + std::to_string(iter));
        EXPECT_NEAR(dot(t, t), 1.0, 1e-9);
        EXPECT_NEAR(dot(b, b), 1.0, 1e-9);
        EXPECT_NEAR(dot(t, n), 0.0, 1e-9);
        EXPECT_NEAR(dot(b, n), 0.0, 1e-9);
        // T follows growing u along a line of constant v, B growing v.
        EXPECT_NEAR(dot(t, dpdu) / lu, 1.0, 1e-6);
        EXPECT_NEAR(dot(b, dpdv) / lv, 1.0, 1e-6);
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

// Random triangles, with the degenerate ones that take the fallbacks (equal
// v or u at two or three corners, collinear corners, a normal along the
// edge): the split computation gives the bits of the one-piece one.
TEST(TangentFrames, SharedDirectionsGiveTheOnePieceFrame)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> coord(-10.0, 10.0), tex(-2.0, 2.0);
    std::uniform_int_distribution<int> kind(0, 5);
    for (int iter = 0; iter < 20000; ++iter) {
        double p[3][3], uv[3][2], n[3];
        // Values are rounded to float and held as double, as computeTangents widens its float
        // input.
        for (auto& row : p)
            for (double& x : row)
                x = static_cast<float>(coord(rng));
        for (auto& row : uv)
            for (double& x : row)
                x = static_cast<float>(tex(rng));
        for (double& x : n)
            x = static_cast<float>(tex(rng));
        // Kinds 0 to 3 force a degenerate case; kinds 4 and 5 keep the random triangle.
        switch (kind(rng)) {
        case 0: uv[1][1] = uv[0][1]; break;
        case 1: uv[2][0] = uv[1][0] = uv[0][0]; break;
        case 2:
            for (int i = 0; i < 3; ++i)
                p[2][i] = p[1][i];
            break;
        case 3:
            for (int i = 0; i < 3; ++i)
                n[i] = p[1][i] - p[0][i];
            break;
        default: break;
        }
        double t[3], b[3], pt[3], pb[3];
        computeTriangleFrame(p, uv, n, t, b);
        plainTriangleFrame(p, uv, n, pt, pb);
        // memcmp compares bits, so a sign of zero or a NaN pattern that differs fails too.
        ASSERT_EQ(std::memcmp(t, pt, sizeof t), 0) << "triangle " << iter;
        ASSERT_EQ(std::memcmp(b, pb, sizeof b), 0) << "triangle " << iter;
    }
}

TEST(TangentFrames, BlockedOrderMatchesFlatArrayInserts)
{
    std::mt19937 rng(11);
    CornerOrder blocked;
    std::vector<CornerEntry> flat;
    // Entry fields are derived from the record number, so any entry found can be checked and
    // located from its record alone.
    const auto entryOf = [](uint32_t i) {
        return CornerEntry{static_cast<float>(i) * 2.0f, static_cast<float>(i) * 2.0f + 1.0f, i};
    };
    for (uint32_t i = 0; i < 20000; ++i) {
        const size_t pos = std::uniform_int_distribution<size_t>(0, flat.size())(rng);
        // Runs of inserts at the same place and at both ends split blocks too.
        const size_t at = i % 7 == 0 ? 0 : (i % 11 == 0 ? flat.size() : pos);
        blocked.insert(at, entryOf(i));
        flat.insert(flat.begin() + static_cast<std::ptrdiff_t>(at), entryOf(i));
    }
    ASSERT_EQ(blocked.size(), flat.size());
    for (size_t i = 0; i < flat.size(); ++i)
        ASSERT_EQ(std::memcmp(&blocked.at(i), &flat[i], sizeof(CornerEntry)), 0) << "position " << i;

    // Searches answered at random probe the positions of the flat array's
    // binary search, each with the entry found there.
    std::vector<size_t> positionOf(flat.size());
    // Records are the distinct numbers 0 to 19999, so this maps each one back to its flat
    // position.
    for (size_t i = 0; i < flat.size(); ++i)
        positionOf[flat[i].record] = i;
    for (int s = 0; s < 3000; ++s) {
        std::vector<int> answers(40);
        for (int& a : answers)
            a = std::uniform_int_distribution<int>(0, 40)(rng) == 0 ? 0 : (rng() % 2 ? 1 : -1);
        std::vector<size_t> expected;
        // The same search loop as plainTangents runs on the flat array; the positions it visits
        // are the expected probes.
        size_t lo = 0, hi = flat.size(), mid = flat.size() / 2;
        for (size_t step = 0;; ++step) {
            expected.push_back(mid);
            const int r = answers[step];
            if (r == 0)
                break;
            (r < 0 ? hi : lo) = mid;
            const size_t next = lo + (hi - lo) / 2;
            if (next == mid)
                break;
            mid = next;
        }
        std::vector<size_t> probed;
        // The callback's answers steer the blocked search, and each entry it is shown is
        // translated back to a flat position.
        const CornerProbe probe = blocked.search([&](const CornerEntry& entry) {
            EXPECT_EQ(entry.x, static_cast<float>(entry.record) * 2.0f);
            probed.push_back(positionOf[entry.record]);
            return answers[probed.size() - 1];
        });
        ASSERT_EQ(probed, expected) << "search " << s;
        EXPECT_EQ(probe.pos, expected.back());
        EXPECT_EQ(probe.result, answers[expected.size() - 1]);
        EXPECT_EQ(probe.entry.record, flat[expected.back()].record);
    }
}

// Meshes whose corners share positions, normals and texture coordinates from
// small sets, with values a hair apart (inside the comparison's tolerance) so
// that the comparison's non-transitive cases occur, mirrored and missing u,
// opposite windings that keep tangents apart, and a few NaN and infinite
// values: the generator gives the frames of the plain form, bit for bit.
TEST(TangentFrames, WeldsAsThePlainFormDoesOnRandomMeshes)
{
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Odd seeds use a coarse grid of 6 values, so corners coincide more often than on the grid
        // of 14.
        const int grid = seed % 2 ? 6 : 14;
        std::uniform_int_distribution<int> cell(0, grid - 1), pick(0, 3), hair(0, 9), odd(0, 19);
        const float normals[4][3] = {{0, 0, 1}, {0, 1, 0}, {0.6f, 0.8f, 0}, {0, 0, -1}};
        const float nudge = 5e-8f;
        const size_t triangles = 1500 + seed * 700;
        std::vector<Triangle> mesh(triangles);
        for (Triangle& t : mesh) {
            const int normal = pick(rng);
            const int special = odd(rng);
            for (Corner& c : t) {
                for (float& x : c.p)
                    x = static_cast<float>(cell(rng)) * 0.5f + (hair(rng) == 0 ? nudge : 0.0f);
                c.n = {normals[normal][0], normals[normal][1], normals[normal][2]};
                // u takes a grid value with a rare nudge; v is one of 0, 0.25, 0.5 and 0.75.
                c.uv = {static_cast<float>(cell(rng)) / grid + (hair(rng) == 0 ? nudge : 0.0f),
                        static_cast<float>(pick(rng)) * 0.25f};
                // special picks one triangle in twenty each for all-zero u, mirrored u, swapped
                // winding, and, on seeds 4 and 8 only, a NaN position or an infinite v.
                if (special == 0)
                    c.uv[0] = 0.0f;
                else if (special == 1)
                    c.uv[0] = 1.0f - c.uv[0];
            }
            if (special == 2)
                std::swap(t[1], t[2]);
            // Values that do not compare: meaningless frames, the same ones.
            if (special == 3 && seed % 4 == 0)
                t[1].p[1] = std::numeric_limits<float>::quiet_NaN();
            if (special == 4 && seed % 4 == 0)
                t[2].uv[1] = std::numeric_limits<float>::infinity();
        }
        const std::vector<float> in = pack(mesh);
        std::vector<double> fast;
        ASSERT_TRUE(computeTangents(triangles, in.data(), fast));
        const std::vector<double> reference = plainTangents(triangles, in.data());
        ASSERT_EQ(fast.size(), reference.size());
        // The whole output must match the plain form's bits.
        EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(double)), 0);

        // The meshes really weld and really keep thousands of records, in
        // many blocks of the order.
        CornerWelder welder(triangles);
        uint32_t records[3];
        for (size_t t = 0; t < triangles; ++t)
            welder.addTriangle(&in[t * TANGENT_INPUT_FLOATS], records);
        // Fewer records than corners shows corners welded; more than 1100 shows many stayed
        // distinct.
        EXPECT_LT(welder.recordCount(), triangles * 3);
        EXPECT_GT(welder.recordCount(), 1100u);
    }
}
