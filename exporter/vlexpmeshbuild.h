// The engine objects of one converted submesh: vertex data whose
// declaration follows the export options, and 16-bit index data with the
// winding swap.
//
// Vertex layout, each element appended at the current end: position;
// normal (normals option); tangent and binormal (tangents option); colour,
// packed ARGB (vertex-colour option); texture sets 0 to the option's count
// - 1 when the mesh had a mapping channel (a set the mesh lacks repeats set
// 0); blend weights and blend indices (skinned).
#pragma once

#include "engine/foundation/zelkobject.h"
#include "engine/resources/zelkvertexdata.h"
#include "exporter/vlexpsettings.h"

#include <cstdint>

namespace VLEXP {

class SkinPatchSplitter;

// The splitter's vertices in the layout above, by the export options of
// `options`. `setsFound` is the number of mapping sets the converter filled;
// the options' set count is clamped to 0..8. Bounds are the smallest and
// largest position (zero without vertices).
Zelk::RefPtr<Zelk::VertexData> buildVertexData(const SkinPatchSplitter& splitter, int32_t setsFound, bool skinned,
                                               const EXPORT_SETTING_T& options);

// The splitter's indices over its whole vertex range; swapWinding exchanges
// the second and third index of every triangle.
Zelk::RefPtr<Zelk::IndexData> buildIndexData(const SkinPatchSplitter& splitter, bool swapWinding);

// The message of a submesh whose shared vertices 16-bit indices cannot
// address; "%s" takes the node's name (caption "Error").
inline constexpr char16_t MSG_SUBMESH_TOO_MANY_VERTICES[] =
    u"网格[%s]的子网格顶点超过65536个，16位索引无法引用，该子网格未导出";

} // namespace VLEXP
