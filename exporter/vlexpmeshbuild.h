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

#include "engine/foundation/zelkbounds.h"
#include "engine/foundation/zelkobject.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkvertexdata.h"
#include "exporter/vlexpsettings.h"
#include "exporter/vlexpvertex.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace VLEXP {

// One submesh's vertices (a piece of the splitter's) in the layout above, by
// the export options of `options`. `setsFound` is the number of mapping sets
// the converter filled; the options' set count is clamped to 0..8. Bounds
// are the smallest and largest position (zero without vertices).
Zelk::RefPtr<Zelk::VertexData> buildVertexData(std::span<const VertexData> vertices, int32_t setsFound, bool skinned,
                                               const EXPORT_SETTING_T& options);

// One submesh's indices over its `vertexCount` vertices; swapWinding
// exchanges the second and third index of every triangle.
Zelk::RefPtr<Zelk::IndexData> buildIndexData(std::span<const uint16_t> indices, size_t vertexCount, bool swapWinding);

// Why a mesh's geometry was not written, in the export's summary.
inline constexpr char16_t MSG_TANGENTS_FAILED[] = u"切线无法计算";
inline constexpr char16_t MSG_GEOMETRY_NOT_FINITE[] = u"顶点坐标、法线、切线、包围体或骨骼变换不是有限值";
inline constexpr char16_t MSG_BIND_SINGULAR[] = u"绑定变换不可逆";

// True when every float the submesh stores is finite: those of its vertices
// (positions, normals, tangent frames, texture coordinates), its vertex
// bounds and its skin patches' bind matrices.
bool storesFiniteValues(const Zelk::SubMeshData& subMesh);
// True when the volume and both its corners are finite.
bool isFiniteVolume(const Zelk::BoundingVolume& volume);

} // namespace VLEXP
