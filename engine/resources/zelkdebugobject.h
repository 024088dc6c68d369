// Objects that can list themselves in a memory report.
#pragma once

#include <cstdint>
#include <cstdio>

namespace Zelk {

// A second base with its own virtual table, so a report can walk objects of
// unrelated hierarchies (textures, renderables) through one interface.
class DebugObject {
public:
    DebugObject() = default;
    DebugObject(const DebugObject&) = default;
    DebugObject& operator=(const DebugObject&) = default;
    virtual ~DebugObject() = default;

    // Writes one line about the object to `file` (nothing when it is null)
    // and returns the object's bytes.
    virtual uint64_t dumpMemory(FILE* file) = 0;
};

} // namespace Zelk
