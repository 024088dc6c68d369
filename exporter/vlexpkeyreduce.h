// Keyframe reduction: thins one channel of sampled keys (translation, scale
// or rotation) down to the keys its motion needs.
//
// The first and the last key are always kept. Between two kept keys the key
// that strays furthest from the interpolation of the two is kept as well, as
// long as its error exceeds the tolerance; then each half is judged the same
// way. Translations and scales are interpolated on a straight line and their
// error is the squared distance; rotations are interpolated by slerp and
// their error is 1 - d^2 (d the dot product with the sampled rotation), the
// squared sine of half the angle between them, which ignores the sign of
// either quaternion. Both errors are compared with tolerance^2.
//
// Preconditions (not checked beyond what is said):
// - `times` ascend (equal neighbours are allowed: a key between two keys of
//   the same time is never kept in a translation or scale channel);
// - `values` and `times` hold n entries, `outValues` and `outTimes` room for
//   n entries;
// - n = 0 keeps nothing and touches no array.
// A NaN tolerance keeps only the first and the last key. The work runs on an
// explicit stack: no call nests deeper than one level, whatever n is.
#pragma once

#include "engine/foundation/zelkquaternion.h"
#include "engine/foundation/zelkvector.h"

#include <cstdint>

namespace VLEXP {

// Copies the kept keys, in input order, to the outputs; returns how many.
uint32_t reduceKeys(uint32_t n, const Zelk::Vector3* values, const int32_t* times, Zelk::Vector3* outValues,
                    int32_t* outTimes, float tolerance);
uint32_t reduceKeys(uint32_t n, const Zelk::Quaternion* values, const int32_t* times,
                    Zelk::Quaternion* outValues, int32_t* outTimes, float tolerance);

// Sets flags[i] = 1 for every key lo < i < hi that the reduction keeps
// between the kept keys lo and hi (lo < hi, both below the arrays' length).
// Other flags are left as they are.
void reduceKeyRange(const Zelk::Vector3* values, const int32_t* times, uint32_t lo, uint32_t hi, uint8_t* flags,
                    float tolerance);
void reduceKeyRange(const Zelk::Quaternion* values, const int32_t* times, uint32_t lo, uint32_t hi,
                    uint8_t* flags, float tolerance);

} // namespace VLEXP
