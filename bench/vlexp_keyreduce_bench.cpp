// Keyframe reduction of one long bone channel (13,000 frames: seven minutes
// at 30 frames per second) against the plain recursion it replaced, on the
// same keys in the same run: the recursion blends every rotation key with a
// slerp of its own, the reduction with its range's one prepared arc. The
// summary prints each ratio and fails when the two keep different keys.
#include "bench/benchmain.h"
#include "exporter/vlexpkeyreduce.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <type_traits>
#include <vector>

namespace {

using Zelk::Quaternion;
using Zelk::Vector3;

// The channel's length; each key's time is i * 160000 / 4800, truncated, so key 1 falls at 33 and
// key 3 at 100.
constexpr size_t kKeys = 13000;

// Three parallel arrays: index i of each is the same frame, and both channels share the times.
struct Keys {
    std::vector<Vector3> moves;
    std::vector<Quaternion> turns;
    std::vector<int32_t> times;
};

// A bone that wanders smoothly: sums of slow sines, as sampled motion is.
const Keys& keys()
{
    // Built once on the first call, from a fixed seed, so every benchmark and every run reduces
    // identical keys.
    static const Keys k = [] {
        Keys out;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> phase(0.0f, 6.28f);
        const float p[6] = {phase(rng), phase(rng), phase(rng), phase(rng), phase(rng), phase(rng)};
        for (size_t i = 0; i < kKeys; ++i) {
            const float t = static_cast<float>(i) / 30.0f;
            out.moves.push_back(Vector3(std::sin(t * 0.7f + p[0]) * 20.0f + std::sin(t * 3.1f + p[1]),
                                        std::sin(t * 1.3f + p[2]) * 5.0f, std::sin(t * 0.2f + p[3]) * 50.0f));
            Quaternion q(std::sin(t * 0.9f + p[4]) * 0.3f, std::sin(t * 0.4f + p[5]) * 0.2f, 0.1f, 1.0f);
            // Normalised so that keyError's dot products compare unit rotations.
            q.normalise();
            out.turns.push_back(q);
            out.times.push_back(static_cast<int32_t>(i * 160 * 1000 / 4800));
        }
        return out;
    }();
    return k;
}

// Translation error: the straight line from key lo to key hi, taken at key i's fraction of their
// time span, against key i itself. With times 0, 33 and 100, f is 0.33. The answer is a squared
// distance, which is why the recursion is given the tolerance squared.
float keyError(const Vector3* v, const int32_t* t, uint32_t lo, uint32_t i, uint32_t hi)
{
    const float f = static_cast<float>(double(t[i] - t[lo]) / double(t[hi] - t[lo]));
    const Vector3 p = (v[hi] - v[lo]) * f + v[lo];
    return (v[i] - p).squaredLength();
}

// Rotation error: each call does its own slerp at key i's time fraction. For unit quaternions d is
// the cosine of half the angle between them, so 1 - d * d is the squared sine of that half angle.
// Squaring d also makes q and -q count as the same rotation.
float keyError(const Quaternion* q, const int32_t* t, uint32_t lo, uint32_t i, uint32_t hi)
{
    const float f = static_cast<float>(double(t[i] - t[lo]) / double(t[hi] - t[lo]));
    Quaternion s;
    Quaternion::slerp(s, q[lo], q[hi], f);
    const float d = s.dot(q[i]);
    return 1.0f - d * d;
}

// Finds the key between lo and hi, exclusive, that strays furthest. If that key exceeds the limit,
// it is kept and both halves are split again. Ties keep the earliest key because the comparison is
// strict. A range with no inner keys ends the recursion.
template <class T>
void recursiveRange(const T* v, const int32_t* t, uint32_t lo, uint32_t hi, uint8_t* flags, float limit)
{
    uint32_t worst = lo;
    float maxError = 0.0f;
    for (uint32_t i = lo + 1; i < hi; ++i) {
        const float e = keyError(v, t, lo, i, hi);
        if (e > maxError) {
            maxError = e;
            worst = i;
        }
    }
    if (maxError > limit) {
        flags[worst] = 1;
        recursiveRange(v, t, lo, worst, flags, limit);
        recursiveRange(v, t, worst, hi, flags, limit);
    }
}

template <class T>
uint32_t recursiveReduce(const std::vector<T>& v, const std::vector<int32_t>& t, std::vector<T>& out,
                         std::vector<int32_t>& outTimes, float tolerance)
{
    // The first and last keys are always kept, so at least one key is expected. out and outTimes
    // need room for every key.
    std::vector<uint8_t> flags(v.size(), 0);
    flags.front() = flags.back() = 1;
    // The tolerance is squared to match keyError's squared measures.
    recursiveRange(v.data(), t.data(), 0, static_cast<uint32_t>(v.size() - 1), flags.data(), tolerance * tolerance);
    uint32_t n = 0;
    for (size_t i = 0; i < v.size(); ++i)
        if (flags[i]) {
            out[n] = v[i];
            outTimes[n++] = t[i];
        }
    return n;
}

// Seconds per reduction and the keys kept, of each form and channel.
struct Figures {
    double seconds = 0.0;
    std::vector<int32_t> keptTimes;
};
// Indexed [1 for rotations][1 for the plain recursion]. run fills it and main reads it after all
// benchmarks have run.
Figures g_figures[2][2]; // [rotations][recursive]

template <class T>
void run(benchmark::State& state, const std::vector<T>& values, float tolerance, bool recursive)
{
    const Keys& k = keys();
    std::vector<T> out(values.size());
    std::vector<int32_t> outTimes(values.size());
    uint32_t kept = 0;
    // Timed around the whole loop and divided by the iterations. This gives seconds per reduction
    // for the summary, apart from the library's own figures.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        kept = recursive ? recursiveReduce(values, k.times, out, outTimes, tolerance)
                         : VLEXP::reduceKeys(static_cast<uint32_t>(values.size()), values.data(), k.times.data(),
                                             out.data(), outTimes.data(), tolerance);
        benchmark::DoNotOptimize(out.data());
    }
    Figures& f = g_figures[std::is_same_v<T, Quaternion>][recursive];
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                static_cast<double>(state.iterations());
    // Only the last iteration's kept times are stored, and every iteration reduces the same keys.
    f.keptTimes.assign(outTimes.begin(), outTimes.begin() + kept);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
    state.counters["kept"] = kept;
}

void BM_ReduceTranslations(benchmark::State& s) { run(s, keys().moves, 0.05f, false); }
void BM_ReduceTranslationsRecursive(benchmark::State& s) { run(s, keys().moves, 0.05f, true); }
// Half a degree, as the assembly turns the setting into a tolerance.
void BM_ReduceRotations(benchmark::State& s) { run(s, keys().turns, 0.5f * 0.017453292f * 0.5f, false); }
void BM_ReduceRotationsRecursive(benchmark::State& s) { run(s, keys().turns, 0.5f * 0.017453292f * 0.5f, true); }

BENCHMARK(BM_ReduceTranslations);
BENCHMARK(BM_ReduceTranslationsRecursive);
BENCHMARK(BM_ReduceRotations);
BENCHMARK(BM_ReduceRotationsRecursive);

} // namespace

int main(int argc, char** argv)
{
    // When runBenchmarks answers false, the program ends with 1 and prints no summary.
    if (!BenchMain::runBenchmarks(argc, argv))
        return 1;
    bool same = true;
    for (int rotations = 0; rotations < 2; ++rotations) {
        const Figures& reduced = g_figures[rotations][0];
        const Figures& plain = g_figures[rotations][1];
        // A form is skipped unless both of its runs recorded a time.
        if (reduced.seconds <= 0.0 || plain.seconds <= 0.0)
            continue;
        // The kept keys are compared by their times alone.
        const bool equal = reduced.keptTimes == plain.keptTimes;
        same = same && equal;
        // The ratio is plain over reduced: 10 ms against 2 ms prints 5.00x.
        std::printf("%s: reduction %.2f ms, plain recursion %.2f ms: %.2fx as fast; %zu keys kept of %zu, %s\n",
                    rotations ? "rotations" : "translations", reduced.seconds * 1e3, plain.seconds * 1e3,
                    plain.seconds / reduced.seconds, reduced.keptTimes.size(), kKeys,
                    equal ? "the same keys" : "NOT the keys the recursion keeps");
    }
    // The program answers 1 if any compared form kept different keys.
    return same ? 0 : 1;
}
