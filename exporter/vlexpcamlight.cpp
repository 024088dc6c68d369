/*
 * Fills the camera and light records from the host object's state evaluated at the record's
 * startTick. Derived quotients go through finiteQuotient, which falls back to the field's current
 * value, so a bad divisor leaves the earlier value in place rather than writing inf or NaN.
 */
#include "exporter/vlexpcamlight.h"

#include <cmath>

namespace VLEXP {

namespace {

// The quotient, or `fallback` when it would be infinite or NaN.
float finiteQuotient(float numerator, float denominator, float fallback)
{
    if (denominator == 0.0f)
        return fallback;
    // Dividing by a nonzero value can still overflow to infinity or yield NaN from a NaN input;
    // isfinite catches both cases.
    const float q = numerator / denominator;
    return std::isfinite(q) ? q : fallback;
}

} // namespace

int32_t CAMERA_EXP_T::convertCamera(MaxSDK::Interface* host, MaxSDK::INode* node, MaxSDK::CameraObject* camera)
{
    if (!camera)
        return 0;
    camera->UpdateTargDistance(0, node);
    MaxSDK::CameraState state;
    MaxSDK::Interval valid = MaxSDK::FOREVER;
    camera->EvalCameraState(startTick, valid, &state);
    const float imageAspect = host ? host->GetRendImageAspect() : 0.0f;

    orthoSize = 1.0f;
    if (state.isOrtho)
        orthoSize = camera->GetTDist(0);
    // For example, fov 0.785 with aspect 1.333 gives about 0.589. A null host gives aspect 0, so
    // the field keeps its previous value.
    fovOverAspect = finiteQuotient(state.fov, imageAspect, fovOverAspect);
    aspect = imageAspect;
    if (camera->GetManualClip()) {
        nearClip = state.hither;
        farClip = state.yon;
    } else {
        nearClip = 1.0f;
        farClip = 5000.0f;
    }
    return 0;
}

int32_t LIGHT_EXP_T::convertLight(MaxSDK::Interface*, MaxSDK::INode*, MaxSDK::LightObject* light)
{
    if (!light)
        return 0;
    MaxSDK::LightState state;
    MaxSDK::Interval valid = MaxSDK::FOREVER;
    light->EvalLightState(startTick, valid, &state);

    // Spot and directional lights are not described by this record: it keeps
    // what the constructor gave it.
    if (light->IsSpot() && state.type != MaxSDK::OMNI_LGT)
        return 0;
    if (light->IsDir()) {
        light->GetTDist(startTick);
        return 0;
    }

    // Types 2 rely on SPOT_LGT through TARGET_DIRECT_LGT forming one contiguous enum range.
    if (state.type == MaxSDK::OMNI_LGT)
        type = 1;
    else if (state.type >= MaxSDK::SPOT_LGT && state.type <= MaxSDK::TARGET_DIRECT_LGT)
        type = 2;
    else
        type = 0;
    colour[0] = state.color.r;
    colour[1] = state.color.g;
    colour[2] = state.color.b;
    colour[3] = 1.0f;

    const float end = state.attenEnd;
    switch (light->GetDecayType()) {
    case MaxSDK::DECAY_NONE:
        attenuation = 1.0f;
        break;
    case MaxSDK::DECAY_INV:
        attenuation = finiteQuotient(4.0f, end, attenuation);
        break;
    default:
        // End 4 gives 16 / 16 = 1 here, while inverse decay with end 2 gives 4 / 2 = 2. An end of
        // 0 keeps the previous attenuation.
        attenuation = finiteQuotient(16.0f, end * end, attenuation);
        break;
    }
    range = 10000.0f;
    return 0;
}

} // namespace VLEXP
