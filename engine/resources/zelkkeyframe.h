// Key-frame arrays: the keys of one animated value for every sequence of an
// animation, in one time-ordered list divided into ranges, one per sequence.
// They are stored inline in their owners' bodies, never as object records,
// and answer BaseObject's class record.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/foundation/zelkobject.h"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace Zelk {

// How a time outside a range's keys reads. LOOP and ONCE are getValue's
// loop true and false. HOLD is how a play track reads its sequence's range:
// the player wraps the clock at the sequence's own end, which may lie past
// the range's last key, so the range must not repeat itself in between:
// before the first key the first, from the last key's time on the last.
enum class KeyTiming : uint8_t { LOOP, ONCE, HOLD };

class BaseKeyFrameArray : public BaseObject {
public:
    struct AnimRange {
        int32_t firstKey = 0;
        // Below firstKey: the sequence has no keys here ({0, -1}).
        int32_t lastKey = -1;
    };
    static_assert(sizeof(AnimRange) == 8);

    enum Interpolation : uint32_t { INTERP_LINEAR = 1, INTERP_RANDOM = 3 };

    // No class record of its own: BaseObject's getClassInfo is kept.

    // Writes or reads the ranges.
    void serialize(Archive& archive, int32_t version) override;

    virtual int32_t getKeyCount() const = 0;
    // The value at `time` (ms) of range `rangeIndex`, looping, into `out`,
    // which points to a value of the array's type.
    virtual void sample(int32_t rangeIndex, uint32_t time, void* out) const = 0;
    // The same, looping or not (getValue's `loop`): without, a time before
    // the range's first key gives that key, one more than a millisecond past
    // its last the last.
    virtual void sample(int32_t rangeIndex, uint32_t time, void* out, bool loop) const = 0;
    // The same, held at the range's ends (KeyTiming::HOLD).
    virtual void sampleHeld(int32_t rangeIndex, uint32_t time, void* out) const = 0;
    // Bytes of one value `sample` writes: 4, 12 or 16.
    virtual uint32_t getValueSize() const = 0;

    std::vector<AnimRange>& getRanges() { return m_ranges; }
    const std::vector<AnimRange>& getRanges() const { return m_ranges; }

protected:
    std::vector<AnimRange> m_ranges;
};

template <class T>
class KeyFrameArray;

// Where a player last found its keys in one array: a hint that the next
// sample of the same array starts from, so that a steadily playing track
// finds its keys in a step or two rather than by a search of the range (and
// a rotation reuses the arc of the pair it blended last). The array never
// holds one: several instances play the same arrays at their own times, and
// the stored class does not change. The runtime keeps one per track, bone
// track and channel.
//
// A sample through a cursor gives what a sample without one gives: the
// hint is checked against the keys, and a seek, a loop, time running
// backward, another range or another array cost a search, never a wrong
// key. The cursor knows whether the range it was last used on has its key
// times in order (the search's answer is the checked pair only then; out of
// order, it searches) for the array's key storage and key count, so the
// keys of an array must not be changed in place while cursors play it.
template <class T>
class KeyCursor {
    friend class KeyFrameArray<T>;

    // The key storage, key count and range (clamped) it was checked on.
    const void* m_keys = nullptr;
    int32_t m_count = 0;
    int32_t m_first = 0;
    int32_t m_last = -1;
    bool m_ordered = false;
    // The later key of the pair the last sample fell between; -1 for none.
    int32_t m_next = -1;
    // Rotations: the later key of the pair whose arc is kept; -1 for none.
    int32_t m_arcKey = -1;
    std::conditional_t<std::is_same_v<T, Quaternion>, SlerpArc, char> m_arc{};
};

template <class T>
class KeyFrameArray : public BaseKeyFrameArray {
public:
    struct KEYFRAME_T {
        int32_t time = 0;
        T value;
    };
    struct CONTROL_POINT_T {
        T inTangent;
        T outTangent;
    };
    static_assert(std::is_trivially_copyable_v<KEYFRAME_T> && std::is_trivially_copyable_v<CONTROL_POINT_T>);
    static_assert(sizeof(KEYFRAME_T) == 4 + sizeof(T) && sizeof(CONTROL_POINT_T) == 2 * sizeof(T));

    KeyFrameArray() = default;
    // `keyCount` keys at time 0 with all-zero values.
    explicit KeyFrameArray(int32_t keyCount);
    ~KeyFrameArray() override;

    // The whole array: interpolation, keys, tangents, then the ranges.
    void serialize(Archive& archive, int32_t version) override;
    int32_t getKeyCount() const override { return static_cast<int32_t>(m_keys.size()); }
    void sample(int32_t rangeIndex, uint32_t time, void* out) const override;
    void sample(int32_t rangeIndex, uint32_t time, void* out, bool loop) const override;
    void sampleHeld(int32_t rangeIndex, uint32_t time, void* out) const override;
    uint32_t getValueSize() const override { return sizeof(T); }

    // Sampling. A range index outside the list, a negative first key or a
    // last key below the first are clamped into the key array.
    void getValue(int32_t rangeIndex, uint32_t time, T& out, bool loop) const;
    // The same value, the search starting from the cursor, which is updated.
    void getValue(int32_t rangeIndex, uint32_t time, T& out, bool loop, KeyCursor<T>& cursor) const;
    // Either, by `timing`.
    void getValue(int32_t rangeIndex, uint32_t time, T& out, KeyTiming timing) const;
    void getValue(int32_t rangeIndex, uint32_t time, T& out, KeyTiming timing, KeyCursor<T>& cursor) const;

    // The value an empty array samples to: all components zero (a zero
    // quaternion, not the identity).
    static T zeroValue();

    uint32_t getInterpolation() const { return m_interpolation; }
    void setInterpolation(uint32_t interpolation) { m_interpolation = interpolation; }
    std::vector<KEYFRAME_T>& getKeys() { return m_keys; }
    const std::vector<KEYFRAME_T>& getKeys() const { return m_keys; }
    std::vector<CONTROL_POINT_T>& getTangents() { return m_tangents; }
    const std::vector<CONTROL_POINT_T>& getTangents() const { return m_tangents; }

private:
    void lookUp(int32_t rangeIndex, uint32_t time, T& out, KeyTiming timing, KeyCursor<T>* cursor) const;
    // The later key of the pair that t falls between in the range lo..hi
    // (hi - lo >= 2), as the binary search finds it.
    int32_t searchPair(int32_t lo, int32_t hi, uint32_t t) const;
    int32_t findPair(int32_t lo, int32_t hi, uint32_t t, KeyCursor<T>& cursor) const;

    uint32_t m_interpolation = INTERP_LINEAR;
    std::vector<KEYFRAME_T> m_keys;
    std::vector<CONTROL_POINT_T> m_tangents;
};

static_assert(sizeof(KeyFrameArray<float>::KEYFRAME_T) == 8 && sizeof(KeyFrameArray<float>::CONTROL_POINT_T) == 8);
static_assert(sizeof(KeyFrameArray<Vector3>::KEYFRAME_T) == 16 &&
              sizeof(KeyFrameArray<Vector3>::CONTROL_POINT_T) == 24);
static_assert(sizeof(KeyFrameArray<Quaternion>::KEYFRAME_T) == 20 &&
              sizeof(KeyFrameArray<Quaternion>::CONTROL_POINT_T) == 32);

extern template class KeyFrameArray<float>;
extern template class KeyFrameArray<Vector3>;
extern template class KeyFrameArray<Quaternion>;

} // namespace Zelk
