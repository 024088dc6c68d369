#include "exporter/vlexpkeyreduce.h"

#include <limits>
#include <utility>
#include <vector>

namespace VLEXP {

namespace {

// Where the keys between lo and hi lie, as fractions of their time span.
// The quotient is taken in double and rounded to float, as the stored keys
// have always been reduced; the differences are 64-bit so no span
// overflows. A zero span (keys of one time) gives NaN, as the division
// would.
class TimeSpan {
public:
    TimeSpan(const int32_t* times, uint32_t lo, uint32_t hi)
        : m_times(times), m_start(times[lo]), m_span(static_cast<double>(int64_t(times[hi]) - m_start))
    {
    }
    float fraction(uint32_t i) const
    {
        if (m_span == 0.0)
            return std::numeric_limits<float>::quiet_NaN();
        return static_cast<float>(static_cast<double>(int64_t(m_times[i]) - m_start) / m_span);
    }

private:
    const int32_t* m_times;
    int64_t m_start;
    double m_span;
};

// The interpolation between the kept keys lo and hi, prepared once for the
// range, and the error of a key against it.
template <class T>
class RangeFit;

template <>
class RangeFit<Zelk::Vector3> {
public:
    RangeFit(const Zelk::Vector3* values, const int32_t* times, uint32_t lo, uint32_t hi)
        : m_values(values), m_span(times, lo, hi), m_from(values[lo]), m_delta(values[hi] - values[lo])
    {
    }
    float error(uint32_t i) const
    {
        const Zelk::Vector3 p = m_delta * m_span.fraction(i) + m_from;
        const float dx = m_values[i].x - p.x;
        const float dy = m_values[i].y - p.y;
        const float dz = m_values[i].z - p.z;
        return dx * dx + dy * dy + dz * dz;
    }

private:
    const Zelk::Vector3* m_values;
    TimeSpan m_span;
    Zelk::Vector3 m_from;
    Zelk::Vector3 m_delta;
};

// The arc's angle and sine depend on the range alone: one SlerpArc serves
// every key between, with slerp's own arithmetic.
template <>
class RangeFit<Zelk::Quaternion> {
public:
    RangeFit(const Zelk::Quaternion* values, const int32_t* times, uint32_t lo, uint32_t hi)
        : m_values(values), m_span(times, lo, hi), m_arc(values[lo], values[hi])
    {
    }
    float error(uint32_t i) const
    {
        Zelk::Quaternion s;
        m_arc.blend(s, m_span.fraction(i));
        const Zelk::Quaternion& q = m_values[i];
        const float d = s.x * q.x + s.y * q.y + s.z * q.z + s.w * q.w;
        return 1.0f - d * d;
    }

private:
    const Zelk::Quaternion* m_values;
    TimeSpan m_span;
    Zelk::SlerpArc m_arc;
};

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
        const RangeFit<T> fit(values, times, a, b);
        uint32_t worst = a;
        float maxError = 0.0f;
        for (uint32_t i = a + 1; i < b; ++i) {
            const float error = fit.error(i);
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
