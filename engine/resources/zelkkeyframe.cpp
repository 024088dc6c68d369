/*
 * Stores timed keys of a float, Vector3 or Quaternion track and samples them at a time. Each
 * sample clamps to one stored key range and applies the timing (LOOP, ONCE or HOLD) to get a
 * sample time. It then finds the key pair around that time, by binary search or through a caller's
 * KeyCursor, and blends the pair as random, linear (slerp for quaternions) or cubic Hermite. A
 * cursor caches the range's ordering check, the last pair and a quaternion arc, and it resets
 * itself when used on another array.
 */
#include "engine/resources/zelkkeyframe.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkthread.h"

#include <algorithm>

namespace Zelk {

void BaseKeyFrameArray::serialize(Archive& archive, int32_t)
{
    archive.serializeRawArray0(m_ranges);
}

// Quaternions are built with all four components zero; every other type is value-initialised.
template <class T>
T KeyFrameArray<T>::zeroValue()
{
    if constexpr (std::is_same_v<T, Quaternion>)
        return Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    else
        return T{};
}

template <class T>
KeyFrameArray<T>::KeyFrameArray(int32_t keyCount)
{
    // A zero or negative count leaves the track empty; otherwise every key starts at time 0 with
    // the zero value.
    if (keyCount > 0)
        m_keys.assign(static_cast<size_t>(keyCount), KEYFRAME_T{0, zeroValue()});
}

template <class T>
KeyFrameArray<T>::~KeyFrameArray() = default;

template <class T>
void KeyFrameArray<T>::serialize(Archive& archive, int32_t version)
{
    // The fields go in this order, then the base's ranges; loading reads them back in the same
    // order.
    archive << m_interpolation;
    archive.serializeRawArray0(m_keys);
    archive.serializeRawArray0(m_tangents);
    // After the keys were written, so a save stores the time unchanged.
    if (!m_keys.empty() && m_keys[0].time < 0)
        m_keys[0].time = 0;
    BaseKeyFrameArray::serialize(archive, version);
}

template <class T>
void KeyFrameArray<T>::sample(int32_t rangeIndex, uint32_t time, void* out) const
{
    sample(rangeIndex, time, out, true);
}

template <class T>
void KeyFrameArray<T>::sample(int32_t rangeIndex, uint32_t time, void* out, bool loop) const
{
    getValue(rangeIndex, time, *static_cast<T*>(out), loop);
}

// HOLD gives the last key of the range once the time reaches it, instead of wrapping.
template <class T>
void KeyFrameArray<T>::sampleHeld(int32_t rangeIndex, uint32_t time, void* out) const
{
    getValue(rangeIndex, time, *static_cast<T*>(out), KeyTiming::HOLD);
}

template <class T>
void KeyFrameArray<T>::getValue(int32_t rangeIndex, uint32_t time, T& out, bool loop) const
{
    lookUp(rangeIndex, time, out, loop ? KeyTiming::LOOP : KeyTiming::ONCE, nullptr);
}

template <class T>
void KeyFrameArray<T>::getValue(int32_t rangeIndex, uint32_t time, T& out, bool loop, KeyCursor<T>& cursor) const
{
    lookUp(rangeIndex, time, out, loop ? KeyTiming::LOOP : KeyTiming::ONCE, &cursor);
}

template <class T>
void KeyFrameArray<T>::getValue(int32_t rangeIndex, uint32_t time, T& out, KeyTiming timing) const
{
    lookUp(rangeIndex, time, out, timing, nullptr);
}

template <class T>
void KeyFrameArray<T>::getValue(int32_t rangeIndex, uint32_t time, T& out, KeyTiming timing, KeyCursor<T>& cursor) const
{
    lookUp(rangeIndex, time, out, timing, &cursor);
}

// Needs hi > lo and a time at or after key lo's time. It returns the later key of the pair,
// clamped to hi. For times 0, 10, 20, 30 with lo = 0, hi = 3 and t = 15: mid 1 moves lo to 1, mid
// 2 moves hi to 2, and it returns 2, the pair (1, 2).
template <class T>
int32_t KeyFrameArray<T>::searchPair(int32_t lo, int32_t hi, uint32_t t) const
{
    while (lo < hi - 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (t < static_cast<uint32_t>(m_keys[static_cast<size_t>(mid)].time))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// Over key times in order, the search ends at the one pair whose later key
// is the first of lo + 1..hi later than t (hi when none is): a pair the
// cursor names is taken when it is that pair, which two comparisons tell.
template <class T>
int32_t KeyFrameArray<T>::findPair(int32_t lo, int32_t hi, uint32_t t, KeyCursor<T>& cursor) const
{
    const auto timeOf = [this](int32_t i) { return static_cast<uint32_t>(m_keys[static_cast<size_t>(i)].time); };
    // The O(n) ordering scan runs only when the cursor's range changes; the result is cached for
    // later samples.
    if (cursor.m_first != lo || cursor.m_last != hi) {
        cursor.m_first = lo;
        cursor.m_last = hi;
        cursor.m_ordered = true;
        for (int32_t i = lo; i < hi && cursor.m_ordered; ++i)
            cursor.m_ordered = timeOf(i) <= timeOf(i + 1);
    }
    // Out-of-order keys can't be followed step by step, so only the plain search is used.
    if (!cursor.m_ordered)
        return searchPair(lo, hi, t);
    const auto isPair = [&](int32_t next) {
        return next > lo && next <= hi && timeOf(next - 1) <= t && (next == hi || t < timeOf(next));
    };
    // Where the last sample was, or the pair after it: a steady clock.
    int32_t next = cursor.m_next;
    // A cursor value outside lo..hi fails both tests and falls through to the search.
    if (!isPair(next))
        next = next >= lo && next < hi && isPair(next + 1) ? next + 1 : searchPair(lo, hi, t);
    cursor.m_next = next;
    return next;
}

template <class T>
void KeyFrameArray<T>::lookUp(int32_t rangeIndex, uint32_t time, T& out, KeyTiming timing, KeyCursor<T>* cursor) const
{
    const int32_t n = getKeyCount();
    // An empty track gives the zero value, whatever the time or timing.
    if (n == 0) {
        out = zeroValue();
        return;
    }
    if (n == 1) {
        out = m_keys[0].value;
        return;
    }

    int32_t lo = 0;
    int32_t hi = n - 1;
    // An out-of-range range index selects the first or last range. Key bounds are clamped to the
    // track, and a reversed range collapses to its first key.
    if (!m_ranges.empty()) {
        const int32_t last = static_cast<int32_t>(m_ranges.size()) - 1;
        const AnimRange& range = m_ranges[static_cast<size_t>(std::clamp(rangeIndex, 0, last))];
        lo = std::clamp(range.firstKey, 0, n - 1);
        hi = std::clamp(range.lastKey, 0, n - 1);
        if (hi < lo)
            hi = lo;
    }

    // Random picks ignore both time and timing.
    if (m_interpolation == INTERP_RANDOM) {
        // The last key of the range is never drawn.
        if (hi > lo)
            lo += randomInt() % (hi - lo);
        out = m_keys[static_cast<size_t>(lo)].value;
        return;
    }

    const uint32_t loTime = static_cast<uint32_t>(m_keys[static_cast<size_t>(lo)].time);
    const uint32_t hiTime = static_cast<uint32_t>(m_keys[static_cast<size_t>(hi)].time);
    // Before the range starts, every timing gives the first key.
    if (time < loTime) {
        out = m_keys[static_cast<size_t>(lo)].value;
        return;
    }
    if (timing == KeyTiming::HOLD && time >= hiTime) {
        out = m_keys[static_cast<size_t>(hi)].value;
        return;
    }
    const uint32_t rel = time - loTime;
    // The period counts the last key's tick: keys at 10 and 19 give span 10, so time 25 loops to
    // rel 15 % 10 + 10 = 15. Span wraps to 0 only when hiTime is one below loTime.
    const uint32_t span = hiTime - loTime + 1u;
    uint32_t t;
    if (span == 0)
        t = loTime;
    else if (timing == KeyTiming::LOOP)
        // Within the first period the remainder is rel itself, without a division.
        t = (rel < span ? rel : rel % span) + loTime;
    else if (timing == KeyTiming::ONCE && rel > span) {
        out = m_keys[static_cast<size_t>(hi)].value;
        return;
    } else
        t = time;

    // A cursor from other keys starts afresh.
    if (cursor && (cursor->m_keys != m_keys.data() || cursor->m_count != n)) {
        *cursor = KeyCursor<T>{};
        // The cursor is tied to this array by its key pointer and count.
        cursor->m_keys = m_keys.data();
        cursor->m_count = n;
    }
    // A range of two keys is its own pair.
    if (hi - lo >= 2) {
        // A one-key range keeps lo == hi and is handled by the equal-time test below.
        hi = cursor ? findPair(lo, hi, t, *cursor) : searchPair(lo, hi, t);
        lo = hi - 1;
    }

    const KEYFRAME_T& k0 = m_keys[static_cast<size_t>(lo)];
    const KEYFRAME_T& k1 = m_keys[static_cast<size_t>(hi)];
    const uint32_t t0 = static_cast<uint32_t>(k0.time);
    const uint32_t t1 = static_cast<uint32_t>(k1.time);
    // Equal or descending times give the earlier key, which also avoids dividing by zero.
    if (t0 >= t1) {
        out = k0.value;
        return;
    }
    // t - t0 is read as signed, so a time before t0 gives a negative fraction. For example t0 =
    // 10, t1 = 20 and t = 15 give f = 0.5.
    const float f = static_cast<float>(static_cast<double>(static_cast<int32_t>(t - t0)) /
                                       static_cast<double>(t1 - t0));

    if (m_interpolation == INTERP_LINEAR) {
        if constexpr (std::is_same_v<T, Quaternion>) {
            if (!cursor) {
                Quaternion::slerp(out, k0.value, k1.value, f);
            } else {
                // The arc is cached per later key index and rebuilt only when the pair changes.
                if (cursor->m_arcKey != hi) {
                    cursor->m_arc = SlerpArc(k0.value, k1.value);
                    cursor->m_arcKey = hi;
                }
                cursor->m_arc.blend(out, f);
            }
        } else {
            out = (k1.value - k0.value) * f + k0.value;
        }
        return;
    }

    // Cubic Hermite; a key without a tangent record has zero tangents.
    const T zero = zeroValue();
    const size_t ilo = static_cast<size_t>(lo);
    const size_t ihi = static_cast<size_t>(hi);
    // The earlier key's out-tangent and the later key's in-tangent are used. They are not scaled
    // by the key interval, so they act per unit of f.
    const T& outTangent = ilo < m_tangents.size() ? m_tangents[ilo].outTangent : zero;
    const T& inTangent = ihi < m_tangents.size() ? m_tangents[ihi].inTangent : zero;
    const float f2 = f * f;
    const float f3 = f2 * f;
    // At f = 0 only h00 is 1, and at f = 1 only h01 is. At f = 0.5 the basis is 0.5, 0.5, 0.125,
    // -0.125.
    const float h00 = 2.0f * f3 - 3.0f * f2 + 1.0f;
    const float h01 = (3.0f - 2.0f * f) * f2;
    const float h10 = f3 - 2.0f * f2 + f;
    const float h11 = f3 - f2;
    out = k0.value * h00 + k1.value * h01 + outTangent * h10 + inTangent * h11;
}

// Other translation units can use only these three instantiations.
template class KeyFrameArray<float>;
template class KeyFrameArray<Vector3>;
template class KeyFrameArray<Quaternion>;

} // namespace Zelk
