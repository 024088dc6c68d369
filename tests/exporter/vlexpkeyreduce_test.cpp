#include "exporter/vlexpkeyreduce.h"

#include "tests/support/plainslerp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <pthread.h>
#include <random>
#include <vector>

using Zelk::Quaternion;
using Zelk::Vector3;

namespace {

// One channel: values and their times; reduced into fresh arrays.
template <class T>
struct Channel {
    std::vector<T> values;
    std::vector<int32_t> times;

    struct Kept {
        std::vector<T> values;
        std::vector<int32_t> times;
    };
    Kept reduce(float tolerance) const
    {
        Kept out;
        out.values.resize(values.size());
        out.times.resize(times.size());
        const uint32_t n = VLEXP::reduceKeys(static_cast<uint32_t>(values.size()), values.data(), times.data(),
                                             out.values.data(), out.times.data(), tolerance);
        out.values.resize(n);
        out.times.resize(n);
        return out;
    }
};

// Keys every 100 ms from 0.
template <class T>
Channel<T> evenly(std::vector<T> values)
{
    Channel<T> c;
    c.values = std::move(values);
    for (size_t i = 0; i < c.values.size(); ++i)
        c.times.push_back(static_cast<int32_t>(i * 100));
    return c;
}

// A turn of `degrees` about the engine's y axis.
Quaternion turnY(float degrees)
{
    const double half = degrees * 3.14159265358979 / 360.0;
    return Quaternion(0.0f, static_cast<float>(std::sin(half)), 0.0f, static_cast<float>(std::cos(half)));
}

// The rotation tolerance the assembly derives from a threshold in degrees.
float rotationTolerance(float degrees)
{
    return degrees * 0.017453292f * 0.5f;
}

// The reduction written as the plain recursion it replaces, each key's
// slerp working out its own arc, to compare kept sets with.
template <class T, class Error>
void recursiveRange(const Channel<T>& c, uint32_t lo, uint32_t hi, std::vector<uint8_t>& flags, float tol,
                    Error error)
{
    uint32_t worst = lo;
    float maxError = 0.0f;
    for (uint32_t i = lo + 1; i < hi; ++i) {
        const float f = static_cast<float>(static_cast<double>(c.times[i] - c.times[lo]) /
                                           static_cast<double>(c.times[hi] - c.times[lo]));
        const float e = error(c.values[lo], c.values[i], c.values[hi], f);
        if (e > maxError) {
            maxError = e;
            worst = i;
        }
    }
    if (maxError > tol * tol) {
        flags[worst] = 1;
        recursiveRange(c, lo, worst, flags, tol, error);
        recursiveRange(c, worst, hi, flags, tol, error);
    }
}

float vectorError(const Vector3& a, const Vector3& v, const Vector3& b, float f)
{
    const Vector3 p = (b - a) * f + a;
    return (v.x - p.x) * (v.x - p.x) + (v.y - p.y) * (v.y - p.y) + (v.z - p.z) * (v.z - p.z);
}

float rotationError(const Quaternion& a, const Quaternion& q, const Quaternion& b, float f)
{
    const Quaternion s = ZelkTest::plainSlerp(a, b, f);
    const float d = s.x * q.x + s.y * q.y + s.z * q.z + s.w * q.w;
    return 1.0f - d * d;
}

template <class T, class Error>
std::vector<int32_t> recursiveKeptTimes(const Channel<T>& c, float tol, Error error)
{
    std::vector<uint8_t> flags(c.values.size(), 0);
    flags.front() = flags.back() = 1;
    recursiveRange(c, 0, static_cast<uint32_t>(c.values.size() - 1), flags, tol, error);
    std::vector<int32_t> times;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i])
            times.push_back(c.times[i]);
    return times;
}

// Ascending times with gaps of 1 to 60 ms.
std::vector<int32_t> randomTimes(std::mt19937& rng, size_t n)
{
    std::uniform_int_distribution<int32_t> gap(1, 60);
    std::vector<int32_t> times(n);
    int32_t t = 0;
    for (int32_t& v : times) {
        v = t;
        t += gap(rng);
    }
    return times;
}

Channel<Vector3> randomWalk(std::mt19937& rng, size_t n)
{
    std::normal_distribution<float> step(0.0f, 0.3f);
    Channel<Vector3> c;
    c.times = randomTimes(rng, n);
    Vector3 v;
    for (size_t i = 0; i < n; ++i) {
        c.values.push_back(v);
        v += Vector3(step(rng), step(rng), step(rng));
    }
    return c;
}

Channel<Quaternion> randomTurns(std::mt19937& rng, size_t n)
{
    std::normal_distribution<float> step(0.0f, 0.05f);
    Channel<Quaternion> c;
    c.times = randomTimes(rng, n);
    Quaternion q;
    for (size_t i = 0; i < n; ++i) {
        c.values.push_back(q);
        Quaternion d(step(rng), step(rng), step(rng), 1.0f);
        d.normalise();
        q = q * d;
        q.normalise();
    }
    return c;
}

} // namespace

TEST(KeyReduction, TranslationCases)
{
    const Vector3 o(0, 0, 0), a(1, 0, 0), b(2, 0, 0), bent(1, 0.5f, 0);
    const struct {
        const char* what;
        std::vector<Vector3> keys;
        float tolerance;
        std::vector<int32_t> keptTimes;
    } cases[] = {
        {"collinear, tolerance 0", {o, a, b}, 0.0f, {0, 200}},
        {"collinear, tolerance 5", {o, a, b}, 5.0f, {0, 200}},
        {"bent, 0.16 < 0.25 keeps it", {o, bent, b}, 0.4f, {0, 100, 200}},
        {"bent, 0.36 > 0.25 drops it", {o, bent, b}, 0.6f, {0, 200}},
        {"bent, error equal to the limit drops it", {o, bent, b}, 0.5f, {0, 200}},
        // Keys 1 and 2 stray by the same 1: key 1 is kept first; key 2 is
        // then 0.5 off the line from key 1 to key 3 (0.25 < 0.36).
        {"tie keeps the earlier key", {o, a, a, o}, 0.6f, {0, 100, 300}},
        {"tie, tolerance 0 keeps both", {o, a, a, o}, 0.0f, {0, 100, 200, 300}},
        {"NaN tolerance keeps the ends", {o, a, o, a, o}, std::numeric_limits<float>::quiet_NaN(), {0, 400}},
        {"one key", {bent}, 1.0f, {0}},
        {"two keys", {o, b}, 0.0f, {0, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto kept = evenly(c.keys).reduce(c.tolerance);
        EXPECT_EQ(kept.times, c.keptTimes);
        // Values travel with their times.
        for (size_t i = 0; i < kept.times.size(); ++i)
            EXPECT_EQ(kept.values[i], c.keys[static_cast<size_t>(kept.times[i] / 100)]);
    }
}

TEST(KeyReduction, RotationCases)
{
    const Quaternion id = Quaternion::IDENTITY;
    const Quaternion quarter = turnY(90.0f);
    const float ten = rotationTolerance(10.0f);
    EXPECT_NEAR(ten, 0.0873f, 1e-4f);
    const struct {
        const char* what;
        std::vector<Quaternion> keys;
        float tolerance;
        std::vector<int32_t> keptTimes;
    } cases[] = {
        {"all identity", {id, id, id, id}, 0.0f, {0, 300}},
        {"all identity, any threshold", {id, id, id, id}, ten, {0, 300}},
        {"a quarter turn midway is kept at 10 degrees", {id, quarter, id}, ten, {0, 100, 200}},
        {"q and -q alike", {id, -quarter, id}, ten, {0, 100, 200}},
        {"-identity lies on the identity", {id, -id, id}, 0.0f, {0, 200}},
        {"an even turn is on the slerp", {id, turnY(45.0f), quarter}, rotationTolerance(0.5f), {0, 200}},
        // 45 degrees off the slerp: sin^2(22.5) = 0.146 against 0.0076.
        {"a late turn is off it", {id, id, quarter}, ten, {0, 100, 200}},
        {"small wobble under 10 degrees", {id, turnY(4.0f), id}, ten, {0, 200}},
        {"one key", {quarter}, 0.0f, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(evenly(c.keys).reduce(c.tolerance).times, c.keptTimes);
    }
}

TEST(KeyReduction, NoKeysTouchNothing)
{
    Vector3 out(7, 7, 7);
    int32_t t = 7;
    EXPECT_EQ(VLEXP::reduceKeys(0, static_cast<const Vector3*>(nullptr), nullptr, &out, &t, 0.0f), 0u);
    EXPECT_EQ(out, Vector3(7, 7, 7));
    EXPECT_EQ(t, 7);
}

// Keys of one time (ticks per frame below 5 make them): a translation key
// between two of the same time is never kept, and nothing divides by zero.
TEST(KeyReduction, KeysOfOneTime)
{
    Channel<Vector3> c;
    c.values = {Vector3(0, 0, 0), Vector3(5, 0, 0), Vector3(0, 0, 0)};
    c.times = {0, 0, 0};
    EXPECT_EQ(c.reduce(0.0f).values.size(), 2u);
}

// Only the range asked for is judged, and flags outside it stay.
TEST(KeyReduction, RangeFlagsOnlyItsInside)
{
    const auto c = evenly<Vector3>({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 9, 0}, {0, 0, 0}});
    std::vector<uint8_t> flags(6, 0);
    flags[5] = 7;
    VLEXP::reduceKeyRange(c.values.data(), c.times.data(), 1, 3, flags.data(), 0.0f);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 1, 0, 0, 7}));
    VLEXP::reduceKeyRange(c.values.data(), c.times.data(), 3, 3, flags.data(), 0.0f);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 1, 0, 0, 7}));
}

// Every dropped key lies within the tolerance of the interpolation between
// the kept keys around it (worked out here in double), and the kept set is
// the one the plain recursion keeps.
TEST(KeyReduction, DroppedKeysLieWithinTolerance)
{
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> tolerance(0.0f, 0.8f);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const float tol = round == 0 ? 0.0f : tolerance(rng);
        const auto c = randomWalk(rng, 300);
        const auto kept = c.reduce(tol);
        ASSERT_GE(kept.times.size(), 2u);
        EXPECT_EQ(kept.times, recursiveKeptTimes(c, tol, vectorError));
        size_t k = 0;
        for (size_t i = 0; i < c.times.size(); ++i) {
            if (k < kept.times.size() && kept.times[k] == c.times[i]) {
                ++k;
                continue;
            }
            const Vector3& a = kept.values[k - 1];
            const Vector3& b = kept.values[k];
            const double f = double(c.times[i] - kept.times[k - 1]) / double(kept.times[k] - kept.times[k - 1]);
            const double dx = c.values[i].x - (a.x + (double(b.x) - a.x) * f);
            const double dy = c.values[i].y - (a.y + (double(b.y) - a.y) * f);
            const double dz = c.values[i].z - (a.z + (double(b.z) - a.z) * f);
            EXPECT_LE(dx * dx + dy * dy + dz * dz, double(tol) * tol + 1e-5) << "key " << i;
        }
        EXPECT_EQ(k, kept.times.size());
    }
}

TEST(KeyReduction, DroppedRotationsLieWithinTolerance)
{
    std::mt19937 rng(77);
    for (float degrees : {0.0f, 0.5f, 2.0f, 5.0f, 15.0f}) {
        SCOPED_TRACE(degrees);
        const float tol = rotationTolerance(degrees);
        const auto c = randomTurns(rng, 300);
        const auto kept = c.reduce(tol);
        EXPECT_EQ(kept.times, recursiveKeptTimes(c, tol, rotationError));
        size_t k = 0;
        for (size_t i = 0; i < c.times.size(); ++i) {
            if (k < kept.times.size() && kept.times[k] == c.times[i]) {
                ++k;
                continue;
            }
            const float f = static_cast<float>(double(c.times[i] - kept.times[k - 1]) /
                                               double(kept.times[k] - kept.times[k - 1]));
            Quaternion s;
            Quaternion::slerp(s, kept.values[k - 1], kept.values[k], f);
            // The angle between the slerp and the sample, from the double
            // dot product of the normalised pair.
            const Quaternion& q = c.values[i];
            const double d = double(s.x) * q.x + double(s.y) * q.y + double(s.z) * q.z + double(s.w) * q.w;
            const double n = std::sqrt(double(s.dot(s)) * double(q.dot(q)));
            EXPECT_LE(1.0 - (d / n) * (d / n), double(tol) * tol + 1e-5) << "key " << i;
        }
    }
}

// Rotation channels with what makes slerp take its other branches: keys a
// hair apart (linear blend), keys flipping sign (shorter arc), runs of keys
// at one time (NaN fraction), big turns; each range's one prepared arc keeps
// exactly the keys that a fresh slerp per key keeps.
TEST(KeyReduction, PreparedArcsKeepWhatPlainSlerpsKeep)
{
    std::mt19937 rng(4051);
    std::uniform_int_distribution<int> kind(0, 9);
    std::normal_distribution<float> small(0.0f, 0.05f), big(0.0f, 0.6f), hair(0.0f, 1e-4f);
    size_t kept = 0, total = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        Channel<Quaternion> c;
        Quaternion q;
        int32_t t = 0;
        for (int i = 0; i < 400; ++i) {
            const int k = kind(rng);
            Quaternion d(0.0f, 0.0f, 0.0f, 1.0f);
            if (k < 5)
                d = Quaternion(small(rng), small(rng), small(rng), 1.0f);
            else if (k < 7)
                d = Quaternion(hair(rng), hair(rng), hair(rng), 1.0f);
            else if (k == 7)
                d = Quaternion(big(rng), big(rng), big(rng), 1.0f);
            d.normalise();
            q = q * d;
            q.normalise();
            c.values.push_back(k == 8 ? -q : q);
            c.times.push_back(t);
            if (kind(rng) != 0)
                t += 1 + kind(rng) * 7;
        }
        for (float degrees : {0.0f, 0.1f, 1.0f, 4.0f}) {
            const float tol = rotationTolerance(degrees);
            const auto reduced = c.reduce(tol);
            std::vector<uint8_t> flags(c.values.size(), 0);
            flags.front() = flags.back() = 1;
            recursiveRange(c, 0, static_cast<uint32_t>(c.values.size() - 1), flags, tol, rotationError);
            Channel<Quaternion>::Kept expected;
            for (size_t i = 0; i < flags.size(); ++i)
                if (flags[i]) {
                    expected.values.push_back(c.values[i]);
                    expected.times.push_back(c.times[i]);
                }
            ASSERT_EQ(reduced.times, expected.times) << degrees << " degrees";
            ASSERT_EQ(reduced.values, expected.values) << degrees << " degrees";
            kept += reduced.times.size();
            total += c.times.size();
        }
    }
    // Neither everything nor nothing: the errors decided.
    EXPECT_GT(kept, total / 20);
    EXPECT_LT(kept, total * 9 / 10);
}

// Alternating keys with tolerance 0 keep every key, and every split lands
// next to an end of its range: a recursion would nest once per key. The
// reduction runs on a thread with a 128 KiB stack, where 8,000 nested calls
// cannot fit. (A chain as deep as 50,000 keys costs 1.25e9 key errors, far
// too slow for a test; the 50,000-key channel below is an ordinary one.)
TEST(KeyReduction, DeepSplitChainsNeedNoDeepNesting)
{
    constexpr size_t n = 8001;
    Channel<Vector3> moves;
    Channel<Quaternion> turns;
    for (size_t i = 0; i < n; ++i) {
        moves.values.push_back(Vector3(static_cast<float>(i % 2), 0.0f, 0.0f));
        moves.times.push_back(static_cast<int32_t>(i * 33));
        if (i <= n / 2) {
            turns.values.push_back(i % 2 ? turnY(90.0f) : Quaternion::IDENTITY);
            turns.times.push_back(static_cast<int32_t>(i * 33));
        }
    }
    struct Job {
        const Channel<Vector3>* moves;
        const Channel<Quaternion>* turns;
        Channel<Vector3>::Kept keptMoves;
        size_t keptTurns = 0;
    } job{&moves, &turns, {}, 0};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        Job& j = *static_cast<Job*>(arg);
        j.keptMoves = j.moves->reduce(0.0f);
        j.keptTurns = j.turns->reduce(0.0f).values.size();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.keptMoves.times, moves.times);
    EXPECT_EQ(job.keptMoves.values, moves.values);
    EXPECT_EQ(job.keptTurns, turns.values.size());
}

TEST(KeyReduction, FiftyThousandKeys)
{
    std::mt19937 rng(5);
    const auto c = randomWalk(rng, 50000);
    const auto kept = c.reduce(0.5f);
    EXPECT_GT(kept.times.size(), 2u);
    EXPECT_LT(kept.times.size(), c.times.size());
    EXPECT_EQ(kept.times, recursiveKeptTimes(c, 0.5f, vectorError));
}
