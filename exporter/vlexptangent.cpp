/*
 * Computes a tangent and a binormal for each triangle corner and welds corners that share
 * position, normal and texture coordinates and have close frames into one record, whose frame is
 * the average of its corners. A triangle's two directions come from its texture coordinates: the
 * corners are sorted by v, then by u, and each time an edge through the middle corner is walked.
 * Each corner then projects those directions off its own normal. CornerWelder numbers records by
 * first appearance in m_keys and m_sums, and keeps them sorted in a CornerOrder, so each new
 * corner is either found there or inserted. finishFrames turns the sums into unit averages.
 */
#include "exporter/vlexptangent.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

namespace VLEXP {

namespace {

// The position stays a pointer, so the sorts below swap only a pointer and two numbers.
struct FrameCorner {
    const double* p;
    double u;
    double v;
};

double dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Along the edge A-C to where the parameter (u or v, by `along`) equals B's,
// then from B to that point; flipped so that it points toward growing
// `other`.
void edgeDirection(const FrameCorner& a, const FrameCorner& b, const FrameCorner& c, double FrameCorner::*along,
                   double FrameCorner::*other, double d[3])
{
    // Example with corners sorted by v to 1, 0.5 and 0: span = -1 and s = 0.5, so the point
    // halfway along A-C has B's v, and d runs from B to it. When A and C share v, so does B, and s
    // = 1 makes d run from B to C.
    const double span = c.*along - a.*along;
    const double s = std::fabs(span) >= 1e-7 ? (b.*along - a.*along) / span : 1.0;
    for (int i = 0; i < 3; ++i)
        d[i] = ((c.p[i] - a.p[i]) * s + a.p[i]) - b.p[i];
    // If B lies past the point in `other`, d would point toward shrinking `other`, so it is
    // reversed.
    if (b.*other > (c.*other - a.*other) * s + a.*other)
        for (int i = 0; i < 3; ++i)
            d[i] = -d[i];
}

// The three exchanges that put the largest value first and the smallest
// last; written with "not" so that values that do not compare still settle.
void sortDescending(FrameCorner& a, FrameCorner& b, FrameCorner& c, double FrameCorner::*key)
{
    // Keys 1, 3, 2 become 3, 1, 2 after the first exchange; the second leaves them, and since 1 <
    // 2 the third gives 3, 2, 1.
    if (!(a.*key >= b.*key))
        std::swap(a, b);
    if (!(c.*key <= a.*key))
        std::swap(a, c);
    if (!(b.*key >= c.*key))
        std::swap(b, c);
}

} // namespace

void computeTriangleFrame(const double p[3][3], const double uv[3][2], const double n[3], double t[3],
                          double b[3])
{
    // Gives one triangle one frame for a single normal, the way addTriangle builds each corner.
    TangentDetail::cornerFrame(TangentDetail::triangleDirections(p, uv), n, t, b);
}

// The keys and the sums of a record lie one after the other.
static_assert(offsetof(TangentCorner, normal) == offsetof(TangentCorner, position) + 3 * sizeof(double));
// compareCorners passes compareKeys only the position pointer, and these checks place normal and
// uv right after it, so a comparison that reads past position reaches them.
static_assert(offsetof(TangentCorner, uv) == offsetof(TangentCorner, normal) + 3 * sizeof(double));

// Orders by the eight keys first, then by frame; zero means the welder would merge the two.
int compareCorners(const TangentCorner& a, const TangentCorner& b)
{
    const int r = TangentDetail::compareKeys(a.position, b.position);
    return r != 0 ? r : TangentDetail::compareSums(a.tangentSum, a.binormalSum, b.tangentSum, b.binormalSum);
}

void recordFrame(const TangentCorner& r, double tangent[3], double binormal[3])
{
    TangentDetail::frameOfSums(r.tangentSum, r.binormalSum, r.count, tangent, binormal);
}

namespace TangentDetail {

int compareSums(const double* tangentA, const double* binormalA, const double* tangentB, const double* binormalB)
{
    // Normalises A's sums on every call; addCorner builds one NormalisedSums instead and reuses it
    // for every step of its search.
    return compareSums(NormalisedSums(tangentA, binormalA), tangentB, binormalB);
}

NormalisedSums::NormalisedSums(const double* tangentSum, const double* binormalSum)
    : tangent(tangentSum), binormal(binormalSum)
{
    normaliseOr(tangentSum, unitTangent, 1.0, 0.0, 0.0);
    normaliseOr(binormalSum, unitBinormal, 1.0, 0.0, 0.0);
}

int compareSums(const NormalisedSums& a, const double* tangentB, const double* binormalB)
{
    double ub[3];
    normaliseOr(tangentB, ub, 1.0, 0.0, 0.0);
    // Unit tangents whose dot product is below 0.3 (about 72.5 degrees apart) differ, and so does
    // a NaN; the sign then comes from the raw sums' x components.
    if (!(dot(a.unitTangent, ub) >= 0.3))
        return a.tangent[0] > tangentB[0] ? -1 : 1;
    normaliseOr(binormalB, ub, 1.0, 0.0, 0.0);
    if (!(dot(a.unitBinormal, ub) >= 0.3))
        return a.binormal[0] > binormalB[0] ? -1 : 1;
    return 0;
}

void frameOfSums(const double* tangentSum, const double* binormalSum, int32_t count, double tangent[3],
                 double binormal[3])
{
    // Averages the summed directions over the number of merged corners, then normalises, with
    // (1,0,0) as the fallback for both.
    const double n = count;
    const double t[3] = {tangentSum[0] / n, tangentSum[1] / n, tangentSum[2] / n};
    const double b[3] = {binormalSum[0] / n, binormalSum[1] / n, binormalSum[2] / n};
    normaliseOr(t, tangent, 1.0, 0.0, 0.0);
    normaliseOr(b, binormal, 1.0, 0.0, 0.0);
}

TriangleDirections triangleDirections(const double p[3][3], const double uv[3][2])
{
    FrameCorner a0{p[0], uv[0][0], uv[0][1]};
    FrameCorner b0{p[1], uv[1][0], uv[1][1]};
    FrameCorner c0{p[2], uv[2][0], uv[2][1]};
    TriangleDirections d;
    // Tangent: across the triangle at constant v, toward growing u.
    sortDescending(a0, b0, c0, &FrameCorner::v);
    edgeDirection(a0, b0, c0, &FrameCorner::v, &FrameCorner::u, d.tangent);
    // Binormal: from the same corners sorted again by u, at constant u.
    sortDescending(a0, b0, c0, &FrameCorner::u);
    edgeDirection(a0, b0, c0, &FrameCorner::u, &FrameCorner::v, d.binormal);
    return d;
}

// Both directions made perpendicular to n and normalised, side by side and
// in registers: each output is what normaliseOr gives for d - n (n . d).
void cornerFrame(const TriangleDirections& d, const double n[3], double t[3], double b[3])
{
    const double* dt = d.tangent;
    const double* db = d.binormal;
    const double nt = n[0] * dt[0] + n[1] * dt[1] + n[2] * dt[2];
    const double nb = n[0] * db[0] + n[1] * db[1] + n[2] * db[2];
    // Removes the part of each direction along n. With n = (0,0,1) and a tangent direction of
    // (1,0,1): nt = 1, giving (1,0,0) with length 1.
    const double t0 = dt[0] - n[0] * nt, t1 = dt[1] - n[1] * nt, t2 = dt[2] - n[2] * nt;
    const double b0 = db[0] - n[0] * nb, b1 = db[1] - n[1] * nb, b2 = db[2] - n[2] * nb;
    const double lt = std::sqrt(t0 * t0 + t1 * t1 + t2 * t2);
    const double lb = std::sqrt(b0 * b0 + b1 * b1 + b2 * b2);
    // A direction parallel to the normal leaves almost nothing; it falls back to (1,0,0) for the
    // tangent and (0,0,1) for the binormal, the same frame addTriangle gives a triangle without u.
    if (lt >= 1e-7) {
        t[0] = t0 / lt, t[1] = t1 / lt, t[2] = t2 / lt;
    } else {
        t[0] = 1.0, t[1] = 0.0, t[2] = 0.0;
    }
    if (lb >= 1e-7) {
        b[0] = b0 / lb, b[1] = b1 / lb, b[2] = b2 / lb;
    } else {
        b[0] = 0.0, b[1] = 0.0, b[2] = 1.0;
    }
}

} // namespace TangentDetail

// pos counts over the whole sequence; m_order lists the blocks in sequence order, m_starts holds
// each block's first position, and m_blocks owns them.
void CornerOrder::insert(size_t pos, const CornerEntry& entry)
{
    if (m_order.empty()) {
        m_blocks.push_back(std::make_unique<Block>());
        m_order.push_back(m_blocks.back().get());
        m_starts.push_back(0);
    }
    const size_t b = blockIndex(pos, 0, m_order.size() - 1);
    Block& block = *m_order[b];
    const size_t at = pos - m_starts[b];
    // A block is never left full, so moving its tail up one place stays inside its entries.
    std::memmove(&block.entries[at + 1], &block.entries[at], (block.count - at) * sizeof(CornerEntry));
    block.entries[at] = entry;
    ++block.count;
    // Every later block now starts one place further on.
    for (size_t i = b + 1; i < m_starts.size(); ++i)
        ++m_starts[i];
    ++m_size;
    if (block.count < CAPACITY)
        return;
    // A full block gives its upper half to a new one after it.
    m_blocks.push_back(std::make_unique<Block>());
    Block& upper = *m_blocks.back();
    constexpr uint32_t half = CAPACITY / 2;
    upper.count = CAPACITY - half;
    std::memcpy(upper.entries, &block.entries[half], upper.count * sizeof(CornerEntry));
    block.count = half;
    m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(b + 1), &upper);
    m_starts.insert(m_starts.begin() + static_cast<std::ptrdiff_t>(b + 1), m_starts[b] + half);
}

void CornerOrder::clear()
{
    m_order.clear();
    m_starts.clear();
    m_blocks.clear();
    m_size = 0;
}

// ---- CornerWelder ----

CornerWelder::CornerWelder(size_t triangleCount)
{
    // Only the reservation is capped; the lists still grow past it.
    const size_t expected = std::min<size_t>(triangleCount * 3, size_t(1) << 16);
    m_keys.reserve(expected);
    m_sums.reserve(expected);
}

void CornerWelder::addTriangle(const float* entry, uint32_t records[3])
{
    // Each entry holds nine position floats, nine normal floats and six uv floats, grouped per
    // corner.
    const float* pos = entry;
    const float* nor = entry + 9;
    const float* tex = entry + 18;
    // Only u decides: a triangle without u gets the fixed frame.
    const bool framed = tex[0] != 0.0f || tex[2] != 0.0f || tex[4] != 0.0f;
    TangentDetail::TriangleDirections directions{};
    if (framed) {
        double p[3][3], uv[3][2];
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i)
                p[k][i] = pos[k * 3 + i];
            uv[k][0] = tex[k * 2];
            uv[k][1] = tex[k * 2 + 1];
        }
        directions = TangentDetail::triangleDirections(p, uv);
    }
    for (int c = 0; c < 3; ++c) {
        TangentDetail::CornerKey key;
        for (int i = 0; i < 3; ++i) {
            key.v[i] = pos[c * 3 + i];
            key.v[3 + i] = nor[c * 3 + i];
        }
        key.v[6] = tex[c * 2];
        key.v[7] = tex[c * 2 + 1];
        Sums sums;
        // Each corner starts as a record of one; merges add to count and to the sums.
        sums.count = 1;
        if (framed) {
            const double n[3] = {key.v[3], key.v[4], key.v[5]};
            TangentDetail::cornerFrame(directions, n, sums.tangent, sums.binormal);
        } else {
            sums.tangent[0] = 1.0, sums.tangent[1] = 0.0, sums.tangent[2] = 0.0;
            sums.binormal[0] = 0.0, sums.binormal[1] = 0.0, sums.binormal[2] = 1.0;
        }
        records[c] = addCorner(key, sums);
    }
}

uint32_t CornerWelder::addCorner(const TangentDetail::CornerKey& key, const Sums& sums)
{
    // Records are numbered in the order they are first seen; that number is what records[]
    // receives.
    const uint32_t k = static_cast<uint32_t>(m_sums.size());
    if (k == 0) {
        m_keys.push_back(key);
        m_sums.push_back(sums);
        // The entry copies position x and y so most search steps compare without reading m_keys.
        m_order.insert(0, {key.v[0], key.v[1], 0});
        return 0;
    }
    // The corner's own keys widened once for every step, its sums normalised
    // once for every step that reaches them.
    double wide[8];
    for (int i = 0; i < 8; ++i)
        wide[i] = key.v[i];
    std::optional<TangentDetail::NormalisedSums> own;
    const CornerProbe probe = m_order.search([&](const CornerEntry& entry) {
        // Position x and y decide nearly every step, from the entry itself.
        const float leading[2] = {entry.x, entry.y};
        int r = TangentDetail::compareKeys(wide, leading, 2);
        if (r != 0)
            return r;
        r = TangentDetail::compareKeys(wide, m_keys[entry.record].v);
        if (r != 0)
            return r;
        // Built only when all eight keys are equal, which happens only for possible merges.
        if (!own)
            own.emplace(sums.tangent, sums.binormal);
        const Sums& into = m_sums[entry.record];
        return TangentDetail::compareSums(*own, into.tangent, into.binormal);
    });
    // An equal corner adds its frame into the existing record rather than making a new one.
    if (probe.result == 0) {
        Sums& into = m_sums[probe.entry.record];
        for (int i = 0; i < 3; ++i) {
            into.tangent[i] += sums.tangent[i];
            into.binormal[i] += sums.binormal[i];
        }
        into.count += 1;
        return probe.entry.record;
    }
    m_keys.push_back(key);
    m_sums.push_back(sums);
    // A negative result places the new corner before the entry the search stopped at, a positive
    // one after it, which keeps the order sorted.
    m_order.insert(probe.result < 0 ? probe.pos : probe.pos + 1, {key.v[0], key.v[1], k});
    return k;
}

void CornerWelder::finishFrames()
{
    // Overwrites each sum with its unit average while count stays as it was; an addCorner after
    // this would add into averages instead of sums.
    for (Sums& s : m_sums) {
        double tangent[3], binormal[3];
        TangentDetail::frameOfSums(s.tangent, s.binormal, s.count, tangent, binormal);
        std::copy(tangent, tangent + 3, s.tangent);
        std::copy(binormal, binormal + 3, s.binormal);
    }
}

bool computeTangents(size_t triangleCount, const float* input, std::vector<double>& output)
{
    // Returns false without touching output.
    if (triangleCount == 0 || !input)
        return false;
    try {
        // Each triangle gets its own block of output: three tangents first, then three binormals
        // starting at offset 9.
        output.resize(triangleCount * TANGENT_OUTPUT_DOUBLES);
        weldTangents(
            triangleCount, [&](size_t t) { return input + t * TANGENT_INPUT_FLOATS; },
            [&](size_t t, int c, const double* tangent, const double* binormal) {
                double* out = &output[t * TANGENT_OUTPUT_DOUBLES];
                for (int i = 0; i < 3; ++i) {
                    out[c * 3 + i] = tangent[i];
                    out[9 + c * 3 + i] = binormal[i];
                }
            });
        return true;
    } catch (const std::bad_alloc&) {
        output.clear();
        return false;
    } catch (const std::length_error&) {
        output.clear();
        return false;
    }
}

} // namespace VLEXP
