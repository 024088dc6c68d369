// The auxiliary nodes artists tag by name: "BSPDATA" (collision geometry),
// "PORTAL" (a portal between two cells) and "AABB" (the model's box). The
// conversions are HierConverter members (vlexphierconverter.h); this header
// holds their record and the collision-type table.
#pragma once

#include "engine/foundation/zelkvector.h"
#include "engine/resources/zelkbspdata.h"
#include "platform/maxsdk/sdk.h"

#include <cstdint>

namespace VLEXP {

// Collision types of the BSP data, by sub-material name.
constexpr int32_t COLLISION_NORMAL = 0;
constexpr int32_t COLLISION_WALK = 1;
constexpr int32_t COLLISION_COLLIDE = 2;

// Most outline points a portal record holds.
constexpr int PORTAL_OUTLINE_POINTS = 10;
// Most faces, and vertices, a BSPDATA mesh may have: the stored indices are
// 16-bit.
constexpr int BSP_MAX_FACES = 65535;
constexpr int BSP_MAX_VERTICES = 65536;

// One portal, 648 bytes; every field zero until filled.
struct PORTAL_EXP_T {
    Zelk::Vector3 outline[PORTAL_OUTLINE_POINTS]; // in order; unused points zero
    Zelk::Vector3 normal;                         // unit normal, or zero
    int32_t vertexCount = 0;                      // vertices of the portal mesh
    char frontCell[256] = {};                     // user property "front", system code page
    char backCell[256] = {};                      // user property "back"
};

static_assert(sizeof(PORTAL_EXP_T) == 648);

// Messages of the special nodes (caption "Error"). In the first, the "%s"
// take the node's name and its number of vertices.
inline constexpr char16_t MSG_BSP_TOO_MANY_VERTICES[] =
    u"The BSPDATA node \"%s\" has %s vertices; collision data indexes at most 65536.";
// A collision mesh, or an animated model's box, that overflows the float
// range where the node puts it; "%s" takes the node's name.
inline constexpr char16_t MSG_BSP_NOT_FINITE[] = u"BSPDATA节点[%s]的顶点坐标不是有限值";
inline constexpr char16_t MSG_BOUNDING_BOX_NOT_FINITE[] = u"AABB节点[%s]的包围盒不是有限值";
inline constexpr char16_t MSG_PORTAL_NO_FRONT_CELL[] = u"Portal的FrontCell名称设置出错";
inline constexpr char16_t MSG_PORTAL_NO_BACK_CELL[] = u"Portal的BackCell名称设置出错";

// Appends to the BSP data one collision type per sub-material of the node's
// material: the first of "normal", "walk", "collide" the sub-material's name
// contains (case-sensitive), else normal. A node without a material, or a
// material without sub-materials, appends one normal type, so every face slot
// names a type. Returns the number of sub-materials.
int32_t collectCollisionTypes(MaxSDK::INode* node, Zelk::BSPData& bsp);

} // namespace VLEXP
