// Tangent frames for normal mapping: a tangent (direction of growing u) and a
// binormal (direction of growing v) per triangle corner, welded across
// corners that share position, normal and texture coordinate and whose
// frames point roughly the same way. All arithmetic is in double precision.
//
// The corner comparison is not a strict order (it has tolerances and a
// direction test), so which record a corner welds into depends on the exact
// binary search below; a corner equal to a stored record that the search
// does not visit gets a record of its own. The search is kept step for step
// whatever the order container is: CornerOrder gives, for the same corners,
// exactly the sequence that inserting into one flat array gives, with
// inserts that cost a block, not the whole array.
//
// Input, per triangle, 24 floats: the three corners' positions (9), normals
// (9), then texture coordinates (u, v) of mapping set 0 (6), corner 0 first.
// Output, per triangle, 18 doubles: the tangents of corners 0, 1, 2 (9),
// then their binormals (9). Non-finite input is not refused: it gives
// meaningless frames, never a read outside the tables.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace VLEXP {

constexpr size_t TANGENT_INPUT_FLOATS = 24;
constexpr size_t TANGENT_OUTPUT_DOUBLES = 18;

// One distinct corner and the frames welded into it.
struct TangentCorner {
    double position[3];
    double normal[3];
    double uv[2];
    double tangentSum[3];
    double binormalSum[3];
    int32_t count;
};

// Tangent T and binormal B of the triangle (P, uv) at a corner of normal N
// (used as given, not normalised). T points along growing u, B along growing
// v, both unit length and made perpendicular to N; a degenerate T becomes
// (1, 0, 0) and a degenerate B (0, 0, 1).
void computeTriangleFrame(const double p[3][3], const double uv[3][2], const double n[3], double t[3],
                          double b[3]);

// a: the corner being added; b: a stored record. -1, 0 (weld) or 1.
int compareCorners(const TangentCorner& a, const TangentCorner& b);

// The frame a record gives its corners: the mean of the welded tangents and
// binormals, normalised; a mean shorter than 1e-7 becomes (1, 0, 0) for
// either. (Welded sums never cancel, as every weld adds a frame that points
// along the sum, but the rule holds whatever the sums are.)
void recordFrame(const TangentCorner& record, double tangent[3], double binormal[3]);

// Record numbers in comparator order, addressed by position: blocks of a few
// hundred entries with the position of each block's first entry, so an
// access is a search over the blocks and an insert moves one block.
class CornerOrder {
public:
    size_t size() const { return m_size; }
    // pos < size().
    uint32_t at(size_t pos) const
    {
        const size_t b = blockOf(pos);
        return m_blocks[b][pos - m_starts[b]];
    }
    // pos <= size(); the entries from pos on move up by one.
    void insert(size_t pos, uint32_t record);
    void clear();

private:
    static constexpr size_t SPLIT = 1024;
    // The block holding pos; for pos == size() the last block.
    size_t blockOf(size_t pos) const
    {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
        return static_cast<size_t>(it - m_starts.begin()) - 1;
    }

    std::vector<std::vector<uint32_t>> m_blocks;
    std::vector<size_t> m_starts;
    size_t m_size = 0;
};

// The weld table of one computation. Order is any container with size(),
// at(pos) and insert(pos, record) (CornerOrder, or a flat vector to check it).
template <class Order>
class CornerWelder {
public:
    explicit CornerWelder(size_t triangleCount)
    {
        m_records.reserve(std::min<size_t>(triangleCount * 3 + 1, size_t(1) << 16));
    }

    // Adds corner c of the triangle whose 24 input floats start at entry and
    // answers the number of the record it went into.
    uint32_t addCorner(const float* entry, int c);

    size_t recordCount() const { return m_count; }
    const TangentCorner& record(size_t i) const { return m_records[i]; }

private:
    void fillRecord(TangentCorner& r, const float* entry, int c) const;

    std::vector<TangentCorner> m_records; // m_records[m_count] is the corner being added
    size_t m_count = 0;
    Order m_order;
};

namespace TangentDetail {

// x / |x| when |x| >= 1e-7, else the fallback.
inline void normaliseOr(const double x[3], double out[3], double fx, double fy, double fz)
{
    const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (len >= 1e-7) {
        out[0] = x[0] / len, out[1] = x[1] / len, out[2] = x[2] / len;
    } else {
        out[0] = fx, out[1] = fy, out[2] = fz;
    }
}

} // namespace TangentDetail

template <class Order>
void CornerWelder<Order>::fillRecord(TangentCorner& r, const float* entry, int c) const
{
    const float* pos = entry;
    const float* nor = entry + 9;
    const float* tex = entry + 18;
    for (int i = 0; i < 3; ++i) {
        r.position[i] = pos[c * 3 + i];
        r.normal[i] = nor[c * 3 + i];
    }
    r.uv[0] = tex[c * 2];
    r.uv[1] = tex[c * 2 + 1];
    r.count = 1;
    // Only u decides: a triangle without u gets the fixed frame.
    if (tex[0] != 0.0f || tex[2] != 0.0f || tex[4] != 0.0f) {
        double p[3][3], uv[3][2];
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i)
                p[k][i] = pos[k * 3 + i];
            uv[k][0] = tex[k * 2];
            uv[k][1] = tex[k * 2 + 1];
        }
        computeTriangleFrame(p, uv, r.normal, r.tangentSum, r.binormalSum);
    } else {
        r.tangentSum[0] = 1.0, r.tangentSum[1] = 0.0, r.tangentSum[2] = 0.0;
        r.binormalSum[0] = 0.0, r.binormalSum[1] = 0.0, r.binormalSum[2] = 1.0;
    }
}

template <class Order>
uint32_t CornerWelder<Order>::addCorner(const float* entry, int c)
{
    const size_t k = m_count;
    if (m_records.size() <= k)
        m_records.resize(k + 1);
    TangentCorner& added = m_records[k];
    fillRecord(added, entry, c);
    if (k == 0) {
        m_order.insert(0, 0);
        m_count = 1;
        return 0;
    }

    size_t lo = 0, hi = k, mid = k / 2;
    int r = 0;
    for (;;) {
        const uint32_t other = m_order.at(mid);
        r = compareCorners(added, m_records[other]);
        if (r == 0) {
            TangentCorner& into = m_records[other];
            for (int i = 0; i < 3; ++i) {
                into.tangentSum[i] += added.tangentSum[i];
                into.binormalSum[i] += added.binormalSum[i];
            }
            into.count += 1;
            return other;
        }
        if (r < 0)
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
    m_order.insert(r < 0 ? mid : mid + 1, static_cast<uint32_t>(k));
    m_count = k + 1;
    return static_cast<uint32_t>(k);
}

// Frames for `triangleCount` triangles of `input` into `output` (resized to
// 18 doubles per triangle). False for no triangles, a null input, or when
// memory runs out.
template <class Order = CornerOrder>
bool computeTangents(size_t triangleCount, const float* input, std::vector<double>& output)
{
    if (triangleCount == 0 || !input)
        return false;
    try {
        output.assign(triangleCount * TANGENT_OUTPUT_DOUBLES, 0.0);
        CornerWelder<Order> welder(triangleCount);
        std::vector<uint32_t> recordOf(triangleCount * 3);
        for (size_t t = 0; t < triangleCount; ++t)
            for (int c = 0; c < 3; ++c)
                recordOf[t * 3 + c] = welder.addCorner(input + t * TANGENT_INPUT_FLOATS, c);

        std::vector<double> frames(welder.recordCount() * 6);
        for (size_t i = 0; i < welder.recordCount(); ++i)
            recordFrame(welder.record(i), &frames[i * 6], &frames[i * 6 + 3]);
        for (size_t t = 0; t < triangleCount; ++t) {
            double* out = &output[t * TANGENT_OUTPUT_DOUBLES];
            for (int c = 0; c < 3; ++c) {
                const double* f = &frames[recordOf[t * 3 + c] * 6];
                for (int i = 0; i < 3; ++i) {
                    out[c * 3 + i] = f[i];
                    out[9 + c * 3 + i] = f[3 + i];
                }
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        output.clear();
        return false;
    } catch (const std::length_error&) {
        output.clear();
        return false;
    }
}

extern template class CornerWelder<CornerOrder>;
extern template bool computeTangents<CornerOrder>(size_t, const float*, std::vector<double>&);

} // namespace VLEXP
