#include "exporter/vlexptangent.h"

#include <cstddef>
#include <utility>

namespace VLEXP {

namespace {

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
// `other`; made perpendicular to n and normalised.
void edgeDirection(const FrameCorner& a, const FrameCorner& b, const FrameCorner& c, double FrameCorner::*along,
                   double FrameCorner::*other, const double n[3], double out[3], double fx, double fy, double fz)
{
    const double span = c.*along - a.*along;
    const double s = std::fabs(span) >= 1e-7 ? (b.*along - a.*along) / span : 1.0;
    double d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = ((c.p[i] - a.p[i]) * s + a.p[i]) - b.p[i];
    if (b.*other > (c.*other - a.*other) * s + a.*other)
        for (double& x : d)
            x = -x;
    const double nd = dot(n, d);
    for (int i = 0; i < 3; ++i)
        d[i] -= n[i] * nd;
    TangentDetail::normaliseOr(d, out, fx, fy, fz);
}

// The three exchanges that put the largest value first and the smallest
// last; written with "not" so that values that do not compare still settle.
void sortDescending(FrameCorner& a, FrameCorner& b, FrameCorner& c, double FrameCorner::*key)
{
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
    FrameCorner a0{p[0], uv[0][0], uv[0][1]};
    FrameCorner b0{p[1], uv[1][0], uv[1][1]};
    FrameCorner c0{p[2], uv[2][0], uv[2][1]};
    // Tangent: across the triangle at constant v, toward growing u.
    sortDescending(a0, b0, c0, &FrameCorner::v);
    edgeDirection(a0, b0, c0, &FrameCorner::v, &FrameCorner::u, n, t, 1.0, 0.0, 0.0);
    // Binormal: from the same corners sorted again by u, at constant u.
    sortDescending(a0, b0, c0, &FrameCorner::u);
    edgeDirection(a0, b0, c0, &FrameCorner::u, &FrameCorner::v, n, b, 0.0, 0.0, 1.0);
}

// The keys and the sums of a record lie one after the other.
static_assert(offsetof(TangentCorner, normal) == offsetof(TangentCorner, position) + 3 * sizeof(double));
static_assert(offsetof(TangentCorner, uv) == offsetof(TangentCorner, normal) + 3 * sizeof(double));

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
    double ua[3], ub[3];
    normaliseOr(tangentA, ua, 1.0, 0.0, 0.0);
    normaliseOr(tangentB, ub, 1.0, 0.0, 0.0);
    if (!(dot(ua, ub) >= 0.3))
        return tangentA[0] > tangentB[0] ? -1 : 1;
    normaliseOr(binormalA, ua, 1.0, 0.0, 0.0);
    normaliseOr(binormalB, ub, 1.0, 0.0, 0.0);
    if (!(dot(ua, ub) >= 0.3))
        return binormalA[0] > binormalB[0] ? -1 : 1;
    return 0;
}

void frameOfSums(const double* tangentSum, const double* binormalSum, int32_t count, double tangent[3],
                 double binormal[3])
{
    const double n = count;
    const double t[3] = {tangentSum[0] / n, tangentSum[1] / n, tangentSum[2] / n};
    const double b[3] = {binormalSum[0] / n, binormalSum[1] / n, binormalSum[2] / n};
    normaliseOr(t, tangent, 1.0, 0.0, 0.0);
    normaliseOr(b, binormal, 1.0, 0.0, 0.0);
}

} // namespace TangentDetail

void CornerOrder::insert(size_t pos, uint32_t record)
{
    if (m_blocks.empty()) {
        m_blocks.emplace_back().reserve(SPLIT);
        m_starts.push_back(0);
    }
    const size_t b = blockOf(pos);
    std::vector<uint32_t>& block = m_blocks[b];
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(pos - m_starts[b]), record);
    for (size_t i = b + 1; i < m_starts.size(); ++i)
        ++m_starts[i];
    ++m_size;
    if (block.size() >= SPLIT) {
        std::vector<uint32_t> upper;
        upper.reserve(SPLIT);
        upper.assign(block.begin() + SPLIT / 2, block.end());
        block.resize(SPLIT / 2);
        const size_t start = m_starts[b] + SPLIT / 2;
        m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(upper));
        m_starts.insert(m_starts.begin() + static_cast<std::ptrdiff_t>(b + 1), start);
    }
}

void CornerOrder::clear()
{
    m_blocks.clear();
    m_starts.clear();
    m_size = 0;
}

template class CornerWelder<CornerOrder>;
template bool computeTangents<CornerOrder>(size_t, const float*, std::vector<double>&);

} // namespace VLEXP
