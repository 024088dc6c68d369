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

// The eight keys of two corners (position, normal, uv), compared in double
// precision: at the first that differs by more than 1e-7, -1 when a's is the
// greater, else 1; 0 when none does. Floats widen exactly, so a record may
// keep its keys as the floats it was made from.
template <class K>
inline int compareKeys(const K* a, const K* b)
{
    for (int i = 0; i < 8; ++i) {
        const double x = static_cast<double>(a[i]), y = static_cast<double>(b[i]);
        if (std::fabs(x - y) > 1e-7)
            return x > y ? -1 : 1;
    }
    return 0;
}

// Corners with equal keys: 0 when both the tangent and the binormal sums,
// normalised, point within the weld angle; otherwise the raw x of the first
// pair that does not decides.
int compareSums(const double* tangentA, const double* binormalA, const double* tangentB, const double* binormalB);

void frameOfSums(const double* tangentSum, const double* binormalSum, int32_t count, double tangent[3],
                 double binormal[3]);

} // namespace TangentDetail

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
// Records keep their keys as the input floats, apart from their sums, so the
// search touches 32 bytes per record.
template <class Order>
class CornerWelder {
public:
    explicit CornerWelder(size_t triangleCount)
    {
        const size_t expected = std::min<size_t>(triangleCount * 3, size_t(1) << 16);
        m_keys.reserve(expected);
        m_sums.reserve(expected);
    }

    // Adds corner c of the triangle whose 24 input floats start at entry and
    // answers the number of the record it went into.
    uint32_t addCorner(const float* entry, int c);

    size_t recordCount() const { return m_keys.size(); }
    void frame(size_t record, double tangent[3], double binormal[3]) const
    {
        const Sums& s = m_sums[record];
        TangentDetail::frameOfSums(s.tangent, s.binormal, s.count, tangent, binormal);
    }

private:
    struct Key {
        float v[8];
    };
    struct Sums {
        double tangent[3];
        double binormal[3];
        int32_t count;
    };

    std::vector<Key> m_keys;
    std::vector<Sums> m_sums;
    Order m_order;
};

template <class Order>
uint32_t CornerWelder<Order>::addCorner(const float* entry, int c)
{
    const float* pos = entry;
    const float* nor = entry + 9;
    const float* tex = entry + 18;
    Key key;
    for (int i = 0; i < 3; ++i) {
        key.v[i] = pos[c * 3 + i];
        key.v[3 + i] = nor[c * 3 + i];
    }
    key.v[6] = tex[c * 2];
    key.v[7] = tex[c * 2 + 1];
    Sums sums;
    sums.count = 1;
    // Only u decides: a triangle without u gets the fixed frame.
    if (tex[0] != 0.0f || tex[2] != 0.0f || tex[4] != 0.0f) {
        double p[3][3], uv[3][2], n[3];
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i)
                p[k][i] = pos[k * 3 + i];
            uv[k][0] = tex[k * 2];
            uv[k][1] = tex[k * 2 + 1];
        }
        for (int i = 0; i < 3; ++i)
            n[i] = key.v[3 + i];
        computeTriangleFrame(p, uv, n, sums.tangent, sums.binormal);
    } else {
        sums.tangent[0] = 1.0, sums.tangent[1] = 0.0, sums.tangent[2] = 0.0;
        sums.binormal[0] = 0.0, sums.binormal[1] = 0.0, sums.binormal[2] = 1.0;
    }

    const size_t k = m_keys.size();
    if (k == 0) {
        m_keys.push_back(key);
        m_sums.push_back(sums);
        m_order.insert(0, 0);
        return 0;
    }

    size_t lo = 0, hi = k, mid = k / 2;
    int r = 0;
    for (;;) {
        const uint32_t other = m_order.at(mid);
        r = TangentDetail::compareKeys(key.v, m_keys[other].v);
        if (r == 0) {
            Sums& into = m_sums[other];
            r = TangentDetail::compareSums(sums.tangent, sums.binormal, into.tangent, into.binormal);
            if (r == 0) {
                for (int i = 0; i < 3; ++i) {
                    into.tangent[i] += sums.tangent[i];
                    into.binormal[i] += sums.binormal[i];
                }
                into.count += 1;
                return other;
            }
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
    m_keys.push_back(key);
    m_sums.push_back(sums);
    m_order.insert(r < 0 ? mid : mid + 1, static_cast<uint32_t>(k));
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
        output.resize(triangleCount * TANGENT_OUTPUT_DOUBLES);
        CornerWelder<Order> welder(triangleCount);
        std::vector<uint32_t> recordOf(triangleCount * 3);
        for (size_t t = 0; t < triangleCount; ++t)
            for (int c = 0; c < 3; ++c)
                recordOf[t * 3 + c] = welder.addCorner(input + t * TANGENT_INPUT_FLOATS, c);

        std::vector<double> frames(welder.recordCount() * 6);
        for (size_t i = 0; i < welder.recordCount(); ++i)
            welder.frame(i, &frames[i * 6], &frames[i * 6 + 3]);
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
