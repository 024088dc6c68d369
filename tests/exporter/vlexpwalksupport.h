// Fixtures of the scene-walk tests: the walk scene built in memory (the same
// scene as tests/data/scenes/walk.json) and a text of everything a walk
// collected, so two walks compare in one assertion.
#pragma once

#include "exporter/vlexphierconverter.h"
#include "platform/maxsdk/memscene.h"

#include <string>

namespace VLEXPTest {

void buildWalkScene(MaxSDK::MemScene& scene);

// Bones, scale flags, geometry with cells, cells, cameras, lights, sequences,
// triggers, BSP data, portals and the box, one line each; floats exactly.
std::string describeWalk(const VLEXP::HierConverter& converter);

} // namespace VLEXPTest
