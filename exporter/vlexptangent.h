// Tangent frames for normal mapping: a tangent (direction of growing u) and a
// binormal (direction of growing v) per triangle corner, welded across
// corners that share position, normal and texture coordinate and whose
// frames point roughly the same way. All arithmetic is in double precision.
//
// The corner comparison is not a strict order (it has tolerances and a
// direction test), so which record a corner welds into depends on the exact
// binary search below; a corner equal to a stored record that the search
// does not visit gets a record of its own. The search is kept step for step:
// CornerOrder probes, for the same corners, exactly the positions that a
// search over one flat array of records probes, with the keys that decide
// most steps beside the record numbers, and inserts that cost part of a
// block, not the whole array.
//
// Input, per triangle, 24 floats: the three corners' positions (9), normals
// (9), then texture coordinates (u, v) of mapping set 0 (6), corner 0 first.
// Output, per triangle, 18 doubles: the tangents of corners 0, 1, 2 (9),
// then their binormals (9). Non-finite input is not refused: it gives
// meaningless frames, never a read outside the tables.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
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
// keep its keys as the floats it was made from, and a corner being added
// may widen its own once. With count < 8, only the first count keys.
template <class A, class B>
inline int compareKeys(const A* a, const B* b, int count = 8)
{
    for (int i = 0; i < count; ++i) {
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

// A side of compareSums with its sums normalised once, for a corner that
// meets many records.
struct NormalisedSums {
    NormalisedSums(const double* tangentSum, const double* binormalSum);
    const double* tangent;
    const double* binormal;
    double unitTangent[3];
    double unitBinormal[3];
};
int compareSums(const NormalisedSums& a, const double* tangentB, const double* binormalB);

void frameOfSums(const double* tangentSum, const double* binormalSum, int32_t count, double tangent[3],
                 double binormal[3]);

// computeTriangleFrame in two steps: the directions across the triangle
// (toward growing u, and toward growing v), which its corners share, then
// at each corner those made perpendicular to the corner's normal and
// normalised. The same operations as computeTriangleFrame, so the same bits.
struct TriangleDirections {
    double tangent[3];
    double binormal[3];
};
TriangleDirections triangleDirections(const double p[3][3], const double uv[3][2]);
void cornerFrame(const TriangleDirections& d, const double n[3], double t[3], double b[3]);

// A corner's keys as the input floats: position, normal, uv.
struct CornerKey {
    float v[8];
};

} // namespace TangentDetail

// One place of the order: a record number beside the record's first two
// keys (position x and y), which decide nearly every step of a search away
// from its end without the record's other keys.
struct CornerEntry {
    float x;
    float y;
    uint32_t record;
};

// Where a weld search stopped: the position probed last, what the
// comparison answered there and the entry found there.
struct CornerProbe {
    size_t pos;
    int result;
    CornerEntry entry;
};

// Record numbers in comparator order, each with its leading keys, so that a
// search step finds what it compares where it finds the record. Addressed
// by position: blocks of at most CAPACITY entries, with the position of
// each block's first entry; an insert moves part of one block.
class CornerOrder {
public:
    CornerOrder() = default;
    CornerOrder(const CornerOrder&) = delete;
    CornerOrder& operator=(const CornerOrder&) = delete;

    size_t size() const { return m_size; }
    // pos < size().
    const CornerEntry& at(size_t pos) const
    {
        const size_t b = blockIndex(pos, 0, m_order.size() - 1);
        return m_order[b]->entries[pos - m_starts[b]];
    }
    // pos <= size(); the entries from pos on move up by one.
    void insert(size_t pos, const CornerEntry& entry);
    void clear();

    // The weld search over a non-empty order: probes the positions that a
    // binary search over one flat array probes (size / 2 first, then the
    // middle of what is left), calling compare(entry) at each, until it
    // answers 0 or the range is spent. A probe looks for its block only
    // among those that can still hold it: once the range lies in one block,
    // not at all.
    template <class Compare>
    CornerProbe search(Compare&& compare) const;

private:
    static constexpr uint32_t CAPACITY = 1024;
    struct Block {
        uint32_t count = 0;
        CornerEntry entries[CAPACITY];
    };

    // The block (a position in m_order) holding pos, looked for among the
    // blocks first..last; for pos == size() the last block.
    size_t blockIndex(size_t pos, size_t first, size_t last) const
    {
        while (first < last) {
            const size_t mid = first + (last - first + 1) / 2;
            if (m_starts[mid] <= pos)
                first = mid;
            else
                last = mid - 1;
        }
        return first;
    }

    // Blocks in position order and the position of each one's first entry;
    // each block is owned by m_blocks.
    std::vector<Block*> m_order;
    std::vector<size_t> m_starts;
    std::vector<std::unique_ptr<Block>> m_blocks;
    size_t m_size = 0;
};

template <class Compare>
CornerProbe CornerOrder::search(Compare&& compare) const
{
    size_t lo = 0, hi = m_size, mid = m_size / 2;
    // The blocks of lo and of hi bound the block of every later probe.
    size_t first = 0, last = m_order.size() - 1;
    for (;;) {
        const size_t b = blockIndex(mid, first, last);
        const CornerEntry& entry = m_order[b]->entries[mid - m_starts[b]];
        const int r = compare(entry);
        if (r == 0)
            return {mid, r, entry};
        if (r < 0) {
            hi = mid;
            last = b;
        } else {
            lo = mid;
            first = b;
        }
        // The range is spent when its middle is the probe just made.
        const size_t next = lo + (hi - lo) / 2;
        if (next == mid)
            return {mid, r, entry};
        mid = next;
    }
}

// The weld table of one computation: each record's keys and sums by record
// number, and the order of the records.
class CornerWelder {
public:
    explicit CornerWelder(size_t triangleCount);

    // Adds the three corners of the triangle whose 24 input floats start at
    // entry, corner 0 first, and stores the numbers of the records they went
    // into.
    void addTriangle(const float* entry, uint32_t records[3]);

    size_t recordCount() const { return m_sums.size(); }
    // Once every corner is in: turns each record's sums into its frame, the
    // mean of the welded tangents and binormals normalised (recordFrame's
    // rule). The welder takes no more corners afterwards.
    void finishFrames();
    // After finishFrames.
    const double* tangent(uint32_t record) const { return m_sums[record].tangent; }
    const double* binormal(uint32_t record) const { return m_sums[record].binormal; }

private:
    struct Sums {
        double tangent[3];
        double binormal[3];
        int32_t count;
    };
    uint32_t addCorner(const TangentDetail::CornerKey& key, const Sums& sums);

    std::vector<TangentDetail::CornerKey> m_keys;
    std::vector<Sums> m_sums;
    CornerOrder m_order;
};

// The frames of `triangleCount` triangles through one welder, for callers
// that keep their triangles in a form of their own: entry(t) answers the 24
// input floats of triangle t (read before the next call), and once every
// corner is in, frame(t, c, tangent, binormal) takes the frame of corner c of
// triangle t, in triangle and corner order. Throws std::bad_alloc or
// std::length_error when memory runs out.
template <class Entry, class Frame>
void weldTangents(size_t triangleCount, Entry&& entry, Frame&& frame)
{
    if (triangleCount > SIZE_MAX / 3)
        throw std::length_error("weldTangents");
    CornerWelder welder(triangleCount);
    const std::unique_ptr<uint32_t[]> records = std::make_unique_for_overwrite<uint32_t[]>(triangleCount * 3);
    for (size_t t = 0; t < triangleCount; ++t)
        welder.addTriangle(entry(t), &records[t * 3]);
    welder.finishFrames();
    for (size_t t = 0; t < triangleCount; ++t)
        for (int c = 0; c < 3; ++c) {
            const uint32_t r = records[t * 3 + static_cast<size_t>(c)];
            frame(t, c, welder.tangent(r), welder.binormal(r));
        }
}

// Frames for `triangleCount` triangles of `input` into `output` (resized to
// 18 doubles per triangle). False for no triangles, a null input, or when
// memory runs out.
bool computeTangents(size_t triangleCount, const float* input, std::vector<double>& output);

} // namespace VLEXP
