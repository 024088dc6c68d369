/*
 * Tests how KeyFrameArray samples, stores and loads its keys. Arrays are built with keysAt, whose
 * values step by 10 per key, so most expected values can be read straight off the times. The
 * sampling tables check range clamping and the hold, once and loop rules through getValue, a
 * KeyCursor and the BaseKeyFrameArray entry points. The body tests compare saved bytes against
 * hand-written ones and check what a hostile count does. A randomized run compares the cursor and
 * plain lookups, bit for bit, with writtenOutValue, a plain rewrite of the lookup rule.
 */
#include "engine/foundation/zelkthread.h"
#include "engine/resources/zelkkeyframe.h"
#include "tests/support/plainslerp.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <type_traits>

using namespace Zelk;
using ZelkTest::Bytes;
using ZelkTest::loadBody;
using ZelkTest::saveBody;
using ZelkTest::hexBytes;
using ZelkTest::toHex;

namespace {

using FloatKeys = KeyFrameArray<float>;
using Range = BaseKeyFrameArray::AnimRange;

// Keys at the given times with values 10 × their index.
FloatKeys keysAt(const std::vector<int32_t>& times, const std::vector<Range>& ranges)
{
    FloatKeys a;
    // Values start at 0 and rise by 10 per key, so key i holds 10 × i. With keys 100 ms apart, a
    // time of 50 between keys 0 and 1 reads 5.0.
    float v = 0.0f;
    for (int32_t t : times) {
        a.getKeys().push_back({t, v});
        v += 10.0f;
    }
    // The ranges replace any already there. An empty list means the sample covers the whole key
    // list.
    a.getRanges() = ranges;
    return a;
}

// Lets tests pass brace lists of times and ranges, which keysAt's vector parameters take less
// tersely.
FloatKeys makeKeys(std::initializer_list<int32_t> times, std::initializer_list<Range> ranges = {})
{
    return keysAt(times, ranges);
}

// rangeIndex may lie outside the ranges and time is unsigned, so the table can exercise clamping
// as well as the timing rule.
struct SampleCase {
    const char* what;
    std::vector<int32_t> times;
    std::vector<Range> ranges;
    int32_t rangeIndex;
    uint32_t time;
    bool loop;
    float expected;
};

} // namespace

TEST(KeyFrameArray, SamplingTable)
{
    const std::vector<int32_t> k3 = {0, 100, 200};
    const std::vector<int32_t> k8 = {0, 100, 200, 300, 400, 500, 600, 700};
    const std::vector<int32_t> k10 = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900};
    // With k3 the span is 200 − 0 + 1 = 201. At 201 the offset is not above the span, so keys 1
    // and 2 interpolate at f = 1.01 and give 20.1. At 202 the key is held. Looping, 250 % 201 = 49
    // gives 4.9. For {100, 100} the span is 1, and equal key times give the earlier key. Range {4,
    // 1} becomes lo = hi = 4, and {0, −1} becomes lo = hi = 0.
    const std::vector<SampleCase> cases = {
        {"between keys", k3, {}, 0, 50, false, 5.0f},
        {"on the last key", k3, {}, 0, 200, false, 20.0f},
        {"1 ms past the last key still interpolates", k3, {}, 0, 201, false, 20.1f},
        {"2 ms past the last key holds it", k3, {}, 0, 202, false, 20.0f},
        {"past the last key by more than the span holds it", k3, {}, 0, 5000, false, 20.0f},
        {"before the first key holds it", {100, 200, 300}, {}, 0, 50, false, 0.0f},
        {"looping wraps with period span+1", k3, {}, 0, 250, true, 4.9f},
        {"loop inside the span", k3, {}, 0, 150, true, 15.0f},
        {"duplicate times: on the key", {100, 100}, {}, 0, 100, false, 0.0f},
        {"duplicate times: 1 ms later", {100, 100}, {}, 0, 101, false, 0.0f},
        {"duplicate times: 2 ms later", {100, 100}, {}, 0, 102, false, 10.0f},
        {"duplicate times, looping", {100, 100}, {}, 0, 5000, true, 0.0f},
        {"before the range's first key", k8, {{2, 5}}, 0, 50, false, 20.0f},
        {"inside a range", k8, {{0, 1}, {2, 5}}, 1, 450, false, 45.0f},
        {"past a range holds its last key", k8, {{2, 5}}, 0, 650, false, 50.0f},
        {"last key beyond the list is clamped", k10, {{7, 99}}, 0, 100000, false, 90.0f},
        {"first key beyond the list is clamped", k10, {{50, 99}}, 0, 0, false, 90.0f},
        {"range index beyond the list is clamped", k8, {{0, 1}, {2, 3}}, 9, 250, false, 25.0f},
        {"negative range index is clamped", k8, {{2, 3}, {0, 1}}, -4, 250, false, 25.0f},
        {"negative first key is clamped", k8, {{-5, 1}}, 0, 50, false, 5.0f},
        {"last key below the first gives the first", k8, {{4, 1}}, 0, 250, false, 40.0f},
        {"empty range {0,-1} reads key 0", k8, {{0, -1}}, 0, 350, true, 0.0f},
    };
    // Each case goes through the typed getValue and through the type-erased sample of the base
    // class. The output starts at −1 so that a call which writes nothing shows up.
    for (const SampleCase& c : cases) {
        const FloatKeys a = keysAt(c.times, c.ranges);
        float out = -1.0f;
        a.getValue(c.rangeIndex, c.time, out, c.loop);
        EXPECT_FLOAT_EQ(out, c.expected) << c.what;
        // The same through the base class, with the loop flag and, looping,
        // without it.
        const BaseKeyFrameArray& base = a;
        out = -1.0f;
        base.sample(c.rangeIndex, c.time, &out, c.loop);
        EXPECT_FLOAT_EQ(out, c.expected) << c.what << ", sampled";
        // Called without the flag, sample is expected to give the looping result.
        if (c.loop) {
            out = -1.0f;
            base.sample(c.rangeIndex, c.time, &out);
            EXPECT_FLOAT_EQ(out, c.expected) << c.what << ", sampled looping";
        }
    }
}

// How a play track reads its sequence: held at the range's ends, never
// looping and never past the last key (where ONCE still interpolates 1 ms
// on, and LOOP repeats the range with its own period).
TEST(KeyFrameArray, HeldTimingKeepsTheRangesEnds)
{
    const std::vector<int32_t> k3 = {0, 100, 200};
    const std::vector<int32_t> k8 = {0, 100, 200, 300, 400, 500, 600, 700};
    struct HeldCase {
        const char* what;
        std::vector<int32_t> times;
        std::vector<Range> ranges;
        int32_t rangeIndex;
        uint32_t time;
        float expected;
    };
    // HOLD clamps to the range's last key, so 1 ms past it reads 20 rather than ONCE's 20.1, and
    // it never wraps. Before the range's first key, it holds that key.
    const HeldCase cases[] = {
        {"between keys", k3, {}, 0, 150, 15.0f},
        {"on the last key", k3, {}, 0, 200, 20.0f},
        {"1 ms past the last key holds it", k3, {}, 0, 201, 20.0f},
        {"past the last key by more than the span holds it", k3, {}, 0, 250, 20.0f},
        {"before the first key holds it", {100, 200, 300}, {}, 0, 50, 0.0f},
        {"before the range's first key", k8, {{2, 5}}, 0, 150, 20.0f},
        {"inside a range", k8, {{0, 1}, {2, 5}}, 1, 450, 45.0f},
        {"1 ms past a range's last key", k8, {{0, 1}, {2, 5}}, 1, 501, 50.0f},
        {"past a range by more than its span", k8, {{2, 5}}, 0, 1000, 50.0f},
        {"duplicate times", {100, 100}, {}, 0, 101, 10.0f},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FloatKeys a = keysAt(c.times, c.ranges);
        float out = -1.0f;
        a.getValue(c.rangeIndex, c.time, out, KeyTiming::HOLD);
        EXPECT_FLOAT_EQ(out, c.expected);
        KeyCursor<float> cursor;
        out = -1.0f;
        // A fresh cursor must give the same value as the lookup without one.
        a.getValue(c.rangeIndex, c.time, out, KeyTiming::HOLD, cursor);
        EXPECT_FLOAT_EQ(out, c.expected) << "through a cursor";
        const BaseKeyFrameArray& base = a;
        out = -1.0f;
        base.sampleHeld(c.rangeIndex, c.time, &out);
        EXPECT_FLOAT_EQ(out, c.expected) << "sampled";
        // The other two timings are the arrays' own rule, as before.
        float once = -1.0f, looped = -1.0f, onceTimed = -1.0f, loopTimed = -1.0f;
        // The bool overload and the KeyTiming overload must agree: false matches ONCE and true
        // matches LOOP.
        a.getValue(c.rangeIndex, c.time, once, false);
        a.getValue(c.rangeIndex, c.time, looped, true);
        a.getValue(c.rangeIndex, c.time, onceTimed, KeyTiming::ONCE);
        a.getValue(c.rangeIndex, c.time, loopTimed, KeyTiming::LOOP);
        EXPECT_EQ(once, onceTimed);
        EXPECT_EQ(looped, loopTimed);
    }
    // The last key itself, not the pair before it at a factor of 1.
    KeyFrameArray<Quaternion> turn;
    // The second key is a 45° turn about y. Its components are sin and cos of 22.5°.
    turn.getKeys() = {{0, Quaternion::IDENTITY}, {100, Quaternion(0.0f, 0.38268343f, 0.0f, 0.9238795f)}};
    Quaternion q;
    turn.getValue(0, 100, q, KeyTiming::HOLD);
    // Compared bytewise, because a slerp at factor 1 may round differently from the stored key.
    EXPECT_EQ(std::memcmp(&q, &turn.getKeys()[1].value, sizeof q), 0);
}

TEST(KeyFrameArray, EmptyAndSingleKey)
{
    // An empty array writes the zero value, which for a quaternion is all zeros rather than the
    // identity.
    KeyFrameArray<Quaternion> q;
    Quaternion qo(9, 9, 9, 9);
    q.sample(0, 100, &qo);
    EXPECT_EQ(qo, Quaternion(0, 0, 0, 0));

    KeyFrameArray<Vector3> v;
    Vector3 vo(9, 9, 9);
    v.getValue(3, 100, vo, false);
    EXPECT_EQ(vo, Vector3(0, 0, 0));

    // With one key, its value comes back whatever the range index, the time or the loop flag, and
    // even though the range {4, 2} points past the list.
    FloatKeys one = makeKeys({500}, {{4, 2}});
    one.getKeys()[0].value = 7.0f;
    for (uint32_t t : {0u, 500u, 100000u}) {
        float out = 0;
        one.getValue(5, t, out, true);
        EXPECT_EQ(out, 7.0f);
    }
}

TEST(KeyFrameArray, ConstructedWithKeyCount)
{
    // The count constructor makes that many keys at time 0 holding the zero value.
    KeyFrameArray<Vector3> a(3);
    ASSERT_EQ(a.getKeyCount(), 3);
    for (const auto& k : a.getKeys()) {
        EXPECT_EQ(k.time, 0);
        EXPECT_EQ(k.value, Vector3(0, 0, 0));
    }
    // The interpolation is 1 by default. A new object starts with a reference count of 1 and
    // carries the BaseObject class info.
    EXPECT_EQ(a.getInterpolation(), 1u);
    EXPECT_TRUE(a.getRanges().empty());
    EXPECT_EQ(a.getClassInfo(), &BaseObject::s_classInfo);
    EXPECT_EQ(a.getRefCount(), 1);
}

TEST(KeyFrameArray, SlerpAtHalfTakesTheShortestArc)
{
    const float h = std::sqrt(0.5f);
    const Quaternion quarterZ(0, 0, h, h); // 90 degrees about z
    const float s = std::sin(0.125f * 3.14159265f), c = std::cos(0.125f * 3.14159265f);
    // Negating a quaternion gives the same rotation, so both signs must give the same halfway
    // result. With −1 the dot product is negative, and the shorter arc takes the other sign.
    for (float sign : {1.0f, -1.0f}) {
        KeyFrameArray<Quaternion> a;
        a.getKeys() = {{0, Quaternion::IDENTITY}, {100, quarterZ * sign}};
        Quaternion out;
        a.getValue(0, 50, out, false);
        // 45 degrees about z whichever sign the second key carries.
        EXPECT_NEAR(out.x, 0.0f, 1e-6f) << sign;
        EXPECT_NEAR(out.y, 0.0f, 1e-6f) << sign;
        EXPECT_NEAR(out.z, s, 1e-5f) << sign;
        EXPECT_NEAR(out.w, c, 1e-5f) << sign;
    }
}

TEST(KeyFrameArray, HermiteAtHalf)
{
    // Interpolation 2 selects Hermite, as in writtenOutValue's non-linear branch.
    FloatKeys a = makeKeys({0, 100});
    a.setInterpolation(2);
    float out = 0;
    // No tangents: zero tangents, the smooth step between the values.
    a.getValue(0, 50, out, false);
    // At f = 0.5, h01 = 0.5, so 0 × 0.5 + 10 × 0.5 = 5.
    EXPECT_FLOAT_EQ(out, 5.0f);
    // Only key 0's tangents: key 1's in-tangent is taken as zero.
    a.getTangents() = {{0.0f, 4.0f}};
    a.getValue(0, 50, out, false);
    // Key 0's out-tangent of 4 times h10 = 0.125 adds 0.5.
    EXPECT_FLOAT_EQ(out, 5.0f + 0.125f * 4.0f);
    // h00 = h01 = 0.5, h10 = 0.125, h11 = -0.125 at f = 0.5.
    a.getTangents() = {{0.0f, 4.0f}, {8.0f, 0.0f}};
    a.getValue(0, 50, out, false);
    EXPECT_FLOAT_EQ(out, 5.0f + 0.5f - 1.0f);

    // Quaternions blend all four components and are not normalised.
    KeyFrameArray<Quaternion> q;
    // Mode 0 on quaternions blends componentwise. Halfway from (0,0,0,1) to (1,0,0,0) gives
    // (0.5,0,0,0.5), of length about 0.707.
    q.setInterpolation(0);
    q.getKeys() = {{0, Quaternion(0, 0, 0, 1)}, {100, Quaternion(1, 0, 0, 0)}};
    Quaternion qo;
    q.getValue(0, 50, qo, false);
    EXPECT_EQ(qo, Quaternion(0.5f, 0, 0, 0.5f));
}

TEST(KeyFrameArray, RandomModeDrawsOnlyFromItsRange)
{
    // Interpolation 3 draws a key from the range. For {0, 4}, lo + r mod 4 reaches keys 0 to 3
    // only, so 40 never appears. 400 draws are enough to see all four.
    FloatKeys a = makeKeys({0, 100, 200, 300, 400, 500}, {{0, 4}, {3, 3}});
    a.setInterpolation(3);
    seedRandom(12345);
    std::set<float> seen;
    for (int i = 0; i < 400; ++i) {
        float out = -1;
        a.getValue(0, 0, out, false);
        seen.insert(out);
    }
    EXPECT_EQ(seen, (std::set<float>{0.0f, 10.0f, 20.0f, 30.0f}));

    // The per-thread source decides: key lo + r mod (hi - lo).
    seedRandom(99);
    const int32_t r = randomInt();
    // Reseeding with the same value makes getValue draw the same r that randomInt just returned.
    seedRandom(99);
    float out = -1;
    a.getValue(0, 123, out, true);
    EXPECT_EQ(out, 10.0f * static_cast<float>(r % 4));

    // The one-key range {3, 3} gives key 3 at every time.
    for (int i = 0; i < 20; ++i) {
        a.getValue(1, static_cast<uint32_t>(i * 1000), out, true);
        EXPECT_EQ(out, 30.0f);
    }
}

// The stored form is described in docs/model-format.md.
TEST(KeyFrameArray, BodyMatchesHandWrittenBytes)
{
    // The expected bytes are u32 interpolation, then counted keys (i32 time and 3 floats, 16 bytes
    // each), counted tangents (6 floats, 24 bytes) and counted ranges (two i32). That totals 88
    // bytes.
    KeyFrameArray<Vector3> a;
    a.getKeys() = {{0, {1, 2, 3}}, {33, {4, 5, 6}}};
    a.getTangents() = {{{1, 0, 0}, {0, 1, 0}}};
    a.getRanges() = {{0, 1}, {0, -1}};
    const auto bytes = saveBody(a);
    const std::vector<uint8_t> expected =
        Bytes()
            .u32(1)                               // interpolation
            .u32(2).i32(0).floats({1, 2, 3})      // keys
            .i32(33).floats({4, 5, 6})
            .u32(1).floats({1, 0, 0, 0, 1, 0})    // tangents
            .u32(2).i32(0).i32(1).i32(0).i32(-1)  // ranges, last
            .bytes();
    EXPECT_EQ(toHex(bytes), toHex(expected));
    EXPECT_EQ(bytes.size(), 4u + 4 + 32 + 4 + 24 + 4 + 16);

    KeyFrameArray<Vector3> b;
    // Loading the body and saving again must reproduce it byte for byte.
    ASSERT_FALSE(loadBody(b, bytes).failed);
    EXPECT_EQ(toHex(saveBody(b)), toHex(bytes));
}

TEST(KeyFrameArray, QuaternionAndFloatRecordSizes)
{
    KeyFrameArray<Quaternion> q;
    q.getKeys() = {{7, Quaternion(1, 2, 3, 4)}};
    q.getTangents() = {{Quaternion(0, 0, 0, 0), Quaternion(0, 0, 0, 0)}};
    // A quaternion key takes 4 + 16 = 20 bytes and a tangent pair takes 32 bytes.
    EXPECT_EQ(saveBody(q).size(), 4u + 4 + 20 + 4 + 32 + 4);
    FloatKeys f = makeKeys({1, 2});
    f.getTangents() = {{0, 0}};
    // A float key takes 8 bytes, and so does a float tangent pair.
    EXPECT_EQ(saveBody(f).size(), 4u + 4 + 16 + 4 + 8 + 4);
}

TEST(KeyFrameArray, NegativeFirstKeyTime)
{
    FloatKeys a = makeKeys({-20, 100});
    const auto bytes = saveBody(a);
    // Stored as it was, corrected in memory afterwards.
    EXPECT_EQ(toHex(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12)), "ec ff ff ff");
    EXPECT_EQ(a.getKeys()[0].time, 0);

    FloatKeys b;
    ASSERT_FALSE(loadBody(b, bytes).failed);
    ASSERT_EQ(b.getKeyCount(), 2);
    EXPECT_EQ(b.getKeys()[0].time, 0);
}

TEST(KeyFrameArray, HostileBodies)
{
    ZelkTest::LogCapture log;
    // A key count over the limit leaves the keys empty and logs.
    const auto huge = Bytes().u32(1).u32(1000000001u).u32(0).u32(0);
    KeyFrameArray<Quaternion> a;
    EXPECT_EQ(loadBody(a, huge).failure, ArchiveFailure::COUNT_LIMIT);
    EXPECT_EQ(a.getKeyCount(), 0);
    EXPECT_TRUE(log.contains("serializeRawArray0 read num:1000000001 Err!"));

    // A count the stream cannot fill reads nothing and fails the archive.
    const auto shortBody = Bytes().u32(1).u32(5000).i32(0).f32(1);
    KeyFrameArray<Vector3> b;
    EXPECT_EQ(loadBody(b, shortBody).failure, ArchiveFailure::SHORT_READ);
    EXPECT_EQ(b.getKeyCount(), 0);
    Vector3 out(1, 1, 1);
    // After the failed load the array is empty, so sampling writes the zero value.
    b.getValue(0, 0, out, false);
    EXPECT_EQ(out, Vector3(0, 0, 0));
}

namespace {

// getValue written out as it reads, each sample searching its range afresh
// and slerping with an arc of its own: what sampling through a cursor, and
// without one, must give bit for bit.
template <class T>
T writtenOutValue(const KeyFrameArray<T>& a, int32_t rangeIndex, uint32_t time, bool loop)
{
    const auto& keys = a.getKeys();
    const int32_t n = static_cast<int32_t>(keys.size());
    // Same as the array: no keys gives zero, and one key gives that key whatever the time.
    if (n == 0)
        return KeyFrameArray<T>::zeroValue();
    if (n == 1)
        return keys[0].value;
    // Without ranges the whole list is sampled.
    int32_t lo = 0, hi = n - 1;
    if (!a.getRanges().empty()) {
        // The range index and both ends are clamped into the list. hi is raised to lo when the
        // range is empty or reversed.
        const auto& r = a.getRanges()[static_cast<size_t>(
            std::clamp(rangeIndex, 0, static_cast<int32_t>(a.getRanges().size()) - 1))];
        lo = std::clamp(r.firstKey, 0, n - 1);
        hi = std::max(lo, std::clamp(r.lastKey, 0, n - 1));
    }
    // Times are compared unsigned, so a negative key time reads as a very large one.
    const auto timeOf = [&](int32_t i) { return static_cast<uint32_t>(keys[static_cast<size_t>(i)].time); };
    if (time < timeOf(lo))
        return keys[static_cast<size_t>(lo)].value;
    // The extra 1 ms in the span is why a time 1 ms past the last key still interpolates.
    const uint32_t rel = time - timeOf(lo), span = timeOf(hi) - timeOf(lo) + 1u;
    uint32_t t = time;
    // The span is 0 only when the unsigned sum wraps, that is, when the difference is 0xFFFFFFFF.
    if (span == 0)
        t = timeOf(lo);
    else if (loop)
        t = rel % span + timeOf(lo);
    else if (rel > span)
        return keys[static_cast<size_t>(hi)].value;
    // Bisection narrows lo and hi until they are adjacent. This also terminates on unordered keys,
    // where the pair found need not bracket t.
    while (lo < hi - 1) {
        const int32_t mid = (lo + hi) / 2;
        (t < timeOf(mid) ? hi : lo) = mid;
    }
    const T& v0 = keys[static_cast<size_t>(lo)].value;
    const T& v1 = keys[static_cast<size_t>(hi)].value;
    // Equal or reversed times give the earlier key and avoid a division by zero.
    if (timeOf(lo) >= timeOf(hi))
        return v0;
    // The difference goes through int32, so a t below timeOf(lo) (possible with unordered keys)
    // gives a negative factor rather than a huge one.
    const float f = static_cast<float>(static_cast<double>(static_cast<int32_t>(t - timeOf(lo))) /
                                       static_cast<double>(timeOf(hi) - timeOf(lo)));
    if (a.getInterpolation() == BaseKeyFrameArray::INTERP_LINEAR) {
        if constexpr (std::is_same_v<T, Quaternion>)
            return ZelkTest::plainSlerp(v0, v1, f);
        else
            return (v1 - v0) * f + v0;
    }
    const auto& tangents = a.getTangents();
    const T zero = KeyFrameArray<T>::zeroValue();
    // Missing tangents count as zero, so a tangent list shorter than the keys is allowed.
    const T& out = static_cast<size_t>(lo) < tangents.size() ? tangents[static_cast<size_t>(lo)].outTangent : zero;
    const T& in = static_cast<size_t>(hi) < tangents.size() ? tangents[static_cast<size_t>(hi)].inTangent : zero;
    const float f2 = f * f, f3 = f2 * f;
    // These are the Hermite basis functions h00, h01, h10 and h11.
    return v0 * (2.0f * f3 - 3.0f * f2 + 1.0f) + v1 * ((3.0f - 2.0f * f) * f2) + out * (f3 - 2.0f * f2 + f) +
           in * (f3 - f2);
}

template <class T>
T randomValue(std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // Components are uniform in [−1, 1]. Quaternions are normalised so that they are valid
    // rotations.
    if constexpr (std::is_same_v<T, float>)
        return d(rng);
    else if constexpr (std::is_same_v<T, Vector3>)
        return Vector3(d(rng), d(rng), d(rng));
    else {
        Quaternion q(d(rng), d(rng), d(rng), d(rng));
        q.normalise();
        return q;
    }
}

// Arrays of every shape the runtime may meet: keys in order with runs of
// one time, keys out of order, negative times, ranges past the keys or
// empty, Hermite keys with and without tangents, rotations a hair apart
// or flipping sign.
template <class T>
KeyFrameArray<T> randomArray(std::mt19937& rng)
{
    std::uniform_int_distribution<int> pick(0, 9);
    KeyFrameArray<T> a;
    // The array has between 2 and 41 keys. pick gives one-in-ten chances below.
    const int n = 2 + static_cast<int>(rng() % 40);
    const bool ordered = pick(rng) != 0;
    // One array in ten starts at −30, which tests negative times.
    int32_t t = pick(rng) == 0 ? -30 : 0;
    T v = randomValue<T>(rng);
    for (int i = 0; i < n; ++i) {
        if (ordered)
            t += pick(rng) == 0 ? 0 : 1 + static_cast<int32_t>(rng() % 50);
        else
            t = static_cast<int32_t>(rng() % 2000);
        if constexpr (std::is_same_v<T, Quaternion>) {
            // Two in ten keys nudge x by 1e-4, giving nearly equal rotations. Some others negate
            // the previous key, which flips its sign.
            if (pick(rng) < 2)
                v = Quaternion(v.x + 1e-4f, v.y, v.z, v.w);
            else if (pick(rng) == 0)
                v = -v;
            else
                v = randomValue<T>(rng);
        } else {
            v = randomValue<T>(rng);
        }
        a.getKeys().push_back({t, v});
    }
    const int ranges = static_cast<int>(rng() % 4);
    for (int r = 0; r < ranges; ++r) {
        const int32_t first = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
        // A range's last key may precede its first, making it empty, or run up to 44 keys past it,
        // beyond the list.
        const int32_t last = pick(rng) == 0 ? first - 1 : first + static_cast<int32_t>(rng() % 45);
        a.getRanges().push_back({first, last});
    }
    if (pick(rng) == 0) {
        a.setInterpolation(2);
        // Half the Hermite arrays get a tangent for every key and half get tangents for only the
        // first half of the keys.
        const size_t tangents = pick(rng) < 5 ? a.getKeys().size() : a.getKeys().size() / 2;
        for (size_t i = 0; i < tangents; ++i)
            a.getTangents().push_back({randomValue<T>(rng), randomValue<T>(rng)});
    }
    return a;
}

template <class T>
void expectCursorsSampleAsWrittenOut(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 19);
    size_t samples = 0;
    for (int round = 0; round < 150; ++round) {
        KeyFrameArray<T> a = randomArray<T>(rng), b = randomArray<T>(rng);
        // cursor stays with array a. shared alternates between a and b, so it must not carry one
        // array's state into the other.
        KeyCursor<T> cursor, shared;
        int32_t range = 0;
        uint32_t time = static_cast<uint32_t>(rng() % 100);
        for (int step = 0; step < 200; ++step) {
            // A steady clock, with seeks, time running backward, sequence
            // changes and a key added under the cursor now and then.
            const int event = pick(rng);
            if (event == 0)
                time = static_cast<uint32_t>(rng() % 3000);
            else if (event == 1)
                time -= std::min<uint32_t>(time, static_cast<uint32_t>(rng() % 200));
            else if (event == 2)
                range = static_cast<int32_t>(rng() % 4);
            else if (event == 3 && a.getKeys().size() < 60)
                a.getKeys().push_back({a.getKeys().back().time + 7, randomValue<T>(rng)});
            else
                time += static_cast<uint32_t>(rng() % 40);
            // Three samples in four loop.
            const bool loop = pick(rng) < 15;
            T plain{}, cursed{}, other{};
            a.getValue(range, time, plain, loop);
            a.getValue(range, time, cursed, loop, cursor);
            const T expected = writtenOutValue(a, range, time, loop);
            // ASSERT, not EXPECT: on a mismatch the function returns at once, which keeps the
            // failure report to the first bad sample.
            ASSERT_EQ(std::memcmp(&plain, &expected, sizeof(T)), 0) << "round " << round << " step " << step;
            ASSERT_EQ(std::memcmp(&cursed, &expected, sizeof(T)), 0) << "round " << round << " step " << step;
            // One cursor taken back and forth between two arrays.
            KeyFrameArray<T>& which = step % 2 ? a : b;
            which.getValue(range, time, other, loop, shared);
            const T otherExpected = writtenOutValue(which, range, time, loop);
            ASSERT_EQ(std::memcmp(&other, &otherExpected, sizeof(T)), 0) << "round " << round << " step " << step;
            ++samples;
        }
    }
    // Confirms that every one of the 150 × 200 samples ran, so no earlier ASSERT cut the run
    // short.
    EXPECT_EQ(samples, 150u * 200u);
}

} // namespace

TEST(KeyFrameArray, CursorsSampleAsTheWrittenOutLookup)
{
    // A fixed, distinct seed per type makes each run repeatable.
    expectCursorsSampleAsWrittenOut<float>(1);
    expectCursorsSampleAsWrittenOut<Vector3>(2);
    expectCursorsSampleAsWrittenOut<Quaternion>(3);
}
