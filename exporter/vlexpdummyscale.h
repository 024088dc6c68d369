// Which dummies keep their scale. A dummy is stored without its scale and
// its children take back what was removed (exportedLocalTransform), which
// the bones' rest transforms hold exactly. Two things cannot hold it: keys
// (a scale, a rotation and a translation a sample) hold no shear, which a
// child turned against a dummy's unequal scales has relative to the dummy
// as stored; and a skin's bind matrix holds the dummy's scale at the first
// exported frame, while the engine's dummy has none to follow when it
// changes. Where either would show beyond what the export's thresholds let
// keys stray, the dummy keeps its scale as the host has it (rest transform,
// keys), its children are relative to it as the host has them, and the
// engine composes the host's pose; everywhere else nothing changes.
#pragma once

#include "exporter/vlexpanimconverter.h"
#include "platform/maxsdk/sdk.h"

#include <unordered_set>
#include <vector>

namespace VLEXP {

// How far key reduction lets one local transform's keys be off at the
// export's thresholds: the angle (radians) a rotation key may be dropped
// over, 2 asin(degrees x 0.017453292 x 0.5), and each scale factor.
struct KeyAllowance {
    float rotation = 0.0f;
    float scale = 0.0f;
};
KeyAllowance keyAllowance(float rotationDegrees, float scaleThreshold);

// Float rounding, as a share of a transform's longest axis row: what
// decomposing and composing a transform again, and the host's products and
// inverses before that, leave of an exact one (a few roundings of 6e-8
// each; the same 1e-5 as UNIT_SCALE_TOLERANCE). Thresholds of 0 allow this
// much and no more.
inline constexpr float KEY_ROUNDING = 1e-5f;

// True when the keys decomposed from `local` (decomposeTransform) and
// composed again as the engine composes a bone's keys give each axis row of
// `local` within the allowance: off by at most the rotation allowance times
// the row's length, plus the scale allowance, plus KEY_ROUNDING of the
// longest row. The translation is kept exactly.
bool keysHold(const MaxSDK::Matrix3& local, const KeyAllowance& allowance);

// True when the converter's export removed a scale, at the rest or at a
// sample.
bool removesScale(const AnimationConverter& converter);

// Whether the dummy sampled into `dummy` (without its scale, the scale
// removed at the rest and at each sample listed) keeps its scale: it removes
// one, and
// - `weighedBySkin` and the scale removed at a sample differs from the
//   rest's (which the bind matrix holds) by more than the scale allowance
//   and rounding, or
// - for one of `children` (the bones below it), at the rest or at a sample,
//   the keys cannot hold its local transform relative to the dummy as
//   stored (keysHold), where they hold the host's local transform.
bool dummyKeepsScale(const AnimationConverter& dummy, const std::vector<MaxSDK::INode*>& children, bool weighedBySkin,
                     const KeyAllowance& allowance);

} // namespace VLEXP
