// Registry records of the render-side classes that have nothing but their
// record here: render targets and effects belong to the render back end.
#include "engine/runtime/zelkmovableobject.h"

namespace Zelk {

ZELK_REGISTER_RECORD(RenderTarget, &BaseObject::s_classInfo, 100);
ZELK_REGISTER_RECORD(TextureRenderTarget, &g_classInfo_RenderTarget, 100);
ZELK_REGISTER_RECORD(RenderWindow, &g_classInfo_RenderTarget, 100);
ZELK_REGISTER_RECORD(EffectObject, &MovableObject::s_classInfo, 100);
ZELK_REGISTER_RECORD(FogEffect, &g_classInfo_EffectObject, 100);

} // namespace Zelk
