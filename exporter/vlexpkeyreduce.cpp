#include "exporter/vlexpkeyreduce.h"

#include <limits>
#include <utility>
#include <vector>

namespace VLEXP {

namespace {

// Where key i lies between lo and hi, as a fraction of their time span. The
// quotient is taken in double and rounded to float, as the stored keys have
// always been reduced; the differences are 64-bit so no span overflows. A
// zero span (keys of one time) gives NaN, as the division would.
float timeFraction(const int32_t* times, uint32_t lo, uint32_t i, uint32_t hi)
{
    const int64_t span = int64_t(times[hi]) - int64_t(times[lo]);
    const int64_t part = int64_t(times[i]) - int64_t(times[lo]);
    if (span == 0)
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(static_cast<double>(part) / static_cast<double>(span));
}

float keyError(const Zelk::Vector3* values, const int32_t* times, uint32_t lo, uint32_t i, uint32_t hi)
{
    const float f = timeFraction(times, lo, i, hi);
    const Zelk::Vector3 p = (values[hi] - values[lo]) * f + values[lo];
    const float dx = values[i].x - p.x;
    const float dy = values[i].y - p.y;
    const float dz = values[i].z - p.z;
    return dx * dx + dy * dy + dz * dz;
}

float keyError(const Zelk::Quaternion* values, const int32_t* times, uint32_t lo, uint32_t i, uint32_t hi)
{
    const float f = timeFraction(times, lo, i, hi);
    Zelk::Quaternion s;
    Zelk::Quaternion::slerp(s, values[lo], values[hi], f);
    const Zelk::Quaternion& q = values[i];
    const float d = s.x * q.x + s.y * q.y + s.z * q.z + s.w * q.w;
    return 1.0f - d * d;
}

// The ranges still to judge wait on a stack; the right half goes on first
// so the left half is judged first, as a recursion would. Each range's
// choice depends only on its own keys, so the kept set is the recursion's.
template <class T>
void reduceRange(const T* values, const int32_t* times, uint32_t lo, uint32_t hi, uint8_t* flags, float tolerance)
{
    const float limit = tolerance * tolerance;
    std::vector<std::pair<uint32_t, uint32_t>> pending;
    pending.emplace_back(lo, hi);
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        uint32_t worst = a;
        float maxError = 0.0f;
        for (uint32_t i = a + 1; i < b; ++i) {
            const float error = keyError(values, times, a, i, b);
            // Strictly greater: of equal maxima the first one stays.
            if (error > maxError) {
                maxError = error;
                worst = i;
            }
        }
        if (!(maxError > limit))
            continue;
        flags[worst] = 1;
        pending.emplace_back(worst, b);
        pending.emplace_back(a, worst);
    }
}

template <class T>
uint32_t reduce(uint32_t n, const T* values, const int32_t* times, T* outValues, int32_t* outTimes, float tolerance)
{
    if (n == 0)
        return 0;
    std::vector<uint8_t> flags(n, 0);
    flags[0] = 1;
    flags[n - 1] = 1;
    if (n > 2)
        reduceRange(values, times, 0, n - 1, flags.data(), tolerance);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!flags[i])
            continue;
        outValues[kept] = values[i];
        outTimes[kept] = times[i];
        ++kept;
    }
    return kept;
}

} // namespace

uint32_t reduceKeys(uint32_t n, const Zelk::Vector3* values, const int32_t* times, Zelk::Vector3* outValues,
                    int32_t* outTimes, float tolerance)
{
    return reduce(n, values, times, outValues, outTimes, tolerance);
}

uint32_t reduceKeys(uint32_t n, const Zelk::Quaternion* values, const int32_t* times,
                    Zelk::Quaternion* outValues, int32_t* outTimes, float tolerance)
{
    return reduce(n, values, times, outValues, outTimes, tolerance);
}

void reduceKeyRange(const Zelk::Vector3* values, const int32_t* times, uint32_t lo, uint32_t hi, uint8_t* flags,
                    float tolerance)
{
    if (lo < hi)
        reduceRange(values, times, lo, hi, flags, tolerance);
}

void reduceKeyRange(const Zelk::Quaternion* values, const int32_t* times, uint32_t lo, uint32_t hi,
                    uint8_t* flags, float tolerance)
{
    if (lo < hi)
        reduceRange(values, times, lo, hi, flags, tolerance);
}

} // namespace VLEXP
