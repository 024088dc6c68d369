// The modelling host's SDK stand-in, all of it: `#include "platform/maxsdk/sdk.h"`
// and `using namespace MaxSDK;`.
#pragma once

#include "platform/maxsdk/sdkinterface.h"
#include "platform/maxsdk/sdkmath.h"
#include "platform/maxsdk/sdkmesh.h"
#include "platform/maxsdk/sdkmtl.h"
#include "platform/maxsdk/sdkscene.h"
#include "platform/maxsdk/sdkskin.h"
#include "platform/maxsdk/sdktypes.h"
