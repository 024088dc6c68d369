// Cameras and lights met by the scene walk, as small records. No output file
// has a place for them; they are kept for a consumer that wants them.
//
// Both records start zeroed, the reserved word included. A quotient whose
// divisor is zero (a render aspect of 0, an attenuation end of 0) or that
// does not come out finite keeps the record's default instead of becoming
// infinite or NaN.
#pragma once

#include "platform/maxsdk/sdk.h"

#include <cstdint>

namespace VLEXP {

struct CAMERA_EXP_T {
    CAMERA_EXP_T(int32_t start, int32_t end) : startTick(start), endTick(end) {}

    // Fills the record from the camera at startTick and the host's render
    // aspect: field of view (radians) over aspect, the target distance of an
    // orthographic camera (else 1), the clip distances of a camera that clips
    // manually (else 1 and 5000). Always 0.
    int32_t convertCamera(MaxSDK::Interface* host, MaxSDK::INode* node, MaxSDK::CameraObject* camera);

    float fovOverAspect = 0.0f;
    float orthoSize = 0.0f;
    float aspect = 0.0f;
    float nearClip = 0.0f;
    float farClip = 0.0f;
    uint32_t reserved = 0;
    int32_t startTick;
    int32_t endTick;
};

struct LIGHT_EXP_T {
    LIGHT_EXP_T(int32_t start, int32_t end) : startTick(start), endTick(end) {}

    // Fills the record from the light at startTick: type 1 for an omni light,
    // 2 for spot and directional types, 0 for any other; the colour with
    // alpha 1; the attenuation by decay (none 1, inverse 4 / end, any other
    // 16 / end^2 of the far attenuation end); range 10000. A light that
    // answers IsSpot while its type is not omni, or that answers IsDir, keeps
    // the record as constructed. Always 0.
    int32_t convertLight(MaxSDK::Interface* host, MaxSDK::INode* node, MaxSDK::LightObject* light);

    int32_t type = 0;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float attenuation = 0.0f;
    float range = 0.0f;
    uint32_t reserved = 0;
    int32_t startTick;
    int32_t endTick;
};

static_assert(sizeof(CAMERA_EXP_T) == 32);
static_assert(sizeof(LIGHT_EXP_T) == 40);

} // namespace VLEXP
