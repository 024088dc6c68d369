/*
 * Gives renderable objects base behaviour: a fixed memory figure reported through the memory
 * profile, geometry with no triangles, and a comma-separated memory line.
 */
#include "engine/runtime/zelkrenderable.h"

#include <cstdio>

namespace Zelk {

ZELK_IMPLEMENT_CLASS(RenderableObject, &MovableObject::s_classInfo, 100, nullptr);

RenderableObject::~RenderableObject() = default;

uint64_t RenderableObject::getMemoryUsage()
{
    MemProfile::push();
    // This counts 400 bytes as the object's own share inside its own profile scope. The value that
    // `pop` answers is what gets returned.
    MemProfile::add(400);
    return MemProfile::pop();
}

void RenderableObject::getGeometry(Vector3*, uint16_t*, uint32_t, uint32_t, uint32_t& vertexCount,
                                   uint32_t& triangleCount)
{
    vertexCount = 0;
    triangleCount = 0;
}

uint64_t RenderableObject::dumpMemory(FILE* file)
{
    const uint64_t bytes = getMemoryUsage();
    // The byte count is printed in MiB. For 400 bytes, `%lf` prints 0.000381.
    if (file)
        std::fprintf(file, "RenderableObject,%lf,%s\n", static_cast<double>(bytes) * (1.0 / 1024) * (1.0 / 1024),
                     m_name.c_str());
    return bytes;
}

} // namespace Zelk
