// Registry records of the render-side classes that have nothing but their
// record here. MovableObject and RenderableObject carry no factory, so their
// records alone answer the registry; their classes take the records over
// when the scene runtime is built.
#include "engine/foundation/zelkobject.h"

namespace Zelk {

ZELK_REGISTER_RECORD(MovableObject, &BaseObject::s_classInfo, 100);
ZELK_REGISTER_RECORD(RenderableObject, &g_classInfo_MovableObject, 100);
ZELK_REGISTER_RECORD(RenderTarget, &BaseObject::s_classInfo, 100);
ZELK_REGISTER_RECORD(TextureRenderTarget, &g_classInfo_RenderTarget, 100);
ZELK_REGISTER_RECORD(RenderWindow, &g_classInfo_RenderTarget, 100);
ZELK_REGISTER_RECORD(EffectObject, &g_classInfo_MovableObject, 100);
ZELK_REGISTER_RECORD(FogEffect, &g_classInfo_EffectObject, 100);

} // namespace Zelk
