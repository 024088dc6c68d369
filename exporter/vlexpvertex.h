// The exporter's converted vertex: everything one triangle corner carries
// before vertices are shared. Not the engine's VertexData.
//
// Vertices are merged by comparing their bytes, so the record has no padding
// and a new one is all zero bytes: every field, unused mapping pairs
// included, takes part in a vertex's identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace VLEXP {

// Most mapping channels one vertex carries.
constexpr int VERTEX_UV_SETS = 8;
// Most bones that move one vertex.
constexpr int VERTEX_WEIGHTS = 4;

struct VertexData {
    float position[3];             // engine axes, in the frame of the export type
    float normal[3];               // unit normal, same frame
    float uv[VERTEX_UV_SETS][2];   // (u, v) per mapping set in the order found; unfilled pairs 0
    float colour[4];               // r, g, b, a, 0 to 1
    float tangent[3];              // direction of growing u
    float binormal[3];             // direction of growing v
    uint8_t weights[VERTEX_WEIGHTS];     // largest first; 0 in slots without a bone
    uint8_t boneIndices[VERTEX_WEIGHTS]; // bone list index, then palette slot once split

    bool sameBytes(const VertexData& other) const { return std::memcmp(this, &other, sizeof(VertexData)) == 0; }
};

static_assert(sizeof(VertexData) == 136);
static_assert(std::is_standard_layout_v<VertexData> && std::is_trivially_copyable_v<VertexData>);
static_assert(offsetof(VertexData, normal) == 12);
static_assert(offsetof(VertexData, uv) == 24);
static_assert(offsetof(VertexData, colour) == 88);
static_assert(offsetof(VertexData, tangent) == 104);
static_assert(offsetof(VertexData, binormal) == 116);
static_assert(offsetof(VertexData, weights) == 128);
static_assert(offsetof(VertexData, boneIndices) == 132);

} // namespace VLEXP
