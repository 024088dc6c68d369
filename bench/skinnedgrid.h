// Generated skinned geometry for the benchmarks that run the exporter: grid
// meshes with two mapping channels and smoothing regions, four weights per
// vertex spread over the bones so that palettes overflow the way a real
// character's do; the process's resident high-water mark.
#pragma once

#include "platform/maxsdk/memscene.h"

#include <malloc.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace BenchGrid {

using namespace MaxSDK;

// `nodes` grids of quadsX x quadsY quads, skinned over `bones` bones.
struct Shape {
    int nodes;
    int quadsX;
    int quadsY;
    int bones;
    constexpr int vertsX() const { return quadsX + 1; }
    constexpr int vertsY() const { return quadsY + 1; }
    constexpr int triangles() const { return quadsX * quadsY * 2; }
};

struct GridSkin {
    int bone[4];
    float weight[4];
};

// One influence list per grid vertex: four bones, nearer bones heavier,
// changing smoothly across the grid.
inline GridSkin skinAt(const Shape& s, int node, int x, int y)
{
    GridSkin g;
    const int base = (node * 7 + (y * 10) / s.vertsY() * 9 + (x * 4) / s.vertsX()) % s.bones;
    const float wave = 0.5f + 0.5f * std::sin(0.37f * float(x) + 0.11f * float(y));
    const float w[4] = {0.4f + 0.2f * wave, 0.3f - 0.1f * wave, 0.2f - 0.05f * wave, 0.1f - 0.05f * wave};
    for (int i = 0; i < 4; ++i) {
        g.bone[i] = (base + i * 3) % s.bones;
        g.weight[i] = w[i];
    }
    return g;
}

// Grids lie side by side, eight to a row.
inline Point3 gridPoint(const Shape& s, int node, int x, int y)
{
    const float fx = float(x), fy = float(y);
    return Point3(fx + float(node % 8) * float(s.quadsX + 16), fy + float(node / 8) * float(s.quadsY + 32),
                  4.0f * std::sin(fx * 0.2f) * std::cos(fy * 0.1f));
}

// Smoothing regions of 16 x 16 quads, so normals split along their borders.
inline DWORD smoothingGroup(int qx, int qy)
{
    return 1u << (((qx / 16) + (qy / 16) * 3) % 8);
}

inline Mesh makeGridMesh(const Shape& s, int node)
{
    const int vx = s.vertsX(), vy = s.vertsY();
    Mesh mesh;
    mesh.setNumVerts(vx * vy);
    for (int y = 0; y < vy; ++y)
        for (int x = 0; x < vx; ++x)
            mesh.verts[size_t(y * vx + x)] = gridPoint(s, node, x, y);
    mesh.setNumMaps(3);
    mesh.setMapSupport(1);
    mesh.setMapSupport(2);
    mesh.setNumFaces(s.triangles());
    mesh.setNumMapVerts(1, vx * vy);
    mesh.setNumMapVerts(2, vx * vy);
    for (int y = 0; y < vy; ++y)
        for (int x = 0; x < vx; ++x) {
            const size_t i = size_t(y * vx + x);
            mesh.Map(1)->verts[i] = Point3(float(x) / float(s.quadsX), float(y) / float(s.quadsY), 0.0f);
            mesh.Map(2)->verts[i] = Point3(float(x) / 8.0f, float(y) / 8.0f, 0.0f);
        }
    int f = 0;
    for (int qy = 0; qy < s.quadsY; ++qy)
        for (int qx = 0; qx < s.quadsX; ++qx) {
            const DWORD a = DWORD(qy * vx + qx), b = a + 1, c = a + DWORD(vx), d = c + 1;
            const DWORD tris[2][3] = {{a, b, d}, {d, c, a}};
            for (const auto& t : tris) {
                mesh.faces[size_t(f)].setVerts(t[0], t[1], t[2]);
                mesh.faces[size_t(f)].setSmGroup(smoothingGroup(qx, qy));
                mesh.faces[size_t(f)].setMatID(0);
                for (int ch = 1; ch <= 2; ++ch)
                    mesh.Map(ch)->faces[size_t(f)].setTVerts(t[0], t[1], t[2]);
                ++f;
            }
        }
    return mesh;
}

// Grid `node` as the object of `target`: a triangle object under a Skin
// modifier over `bones` (skinAt's bone i is bones[i]).
inline void attachSkinnedGrid(MemScene& scene, const Shape& s, int node, MemNode* target,
                              const std::vector<MemNode*>& bones)
{
    TriObject* tri = scene.addTriObject(makeGridMesh(s, node));
    MemSkin* skin = scene.addSkin();
    for (MemNode* b : bones)
        skin->addBone(b);
    std::vector<std::vector<MemSkin::Influence>> weights(size_t(s.vertsX() * s.vertsY()));
    for (int y = 0; y < s.vertsY(); ++y)
        for (int x = 0; x < s.vertsX(); ++x) {
            const GridSkin g = skinAt(s, node, x, y);
            auto& list = weights[size_t(y * s.vertsX() + x)];
            for (int i = 0; i < 4; ++i)
                list.push_back({g.bone[i], g.weight[i]});
        }
    skin->bindNode(target, std::move(weights));
    MemDerivedObject* derived = scene.addDerivedObject(tri);
    derived->addModifier(skin);
    target->setObject(derived);
}

// A figure of /proc/self/status in KiB ("VmHWM:", the resident high-water
// mark, or "VmRSS:", the resident size now); -1 when it is not there.
inline long statusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

inline long peakResidentKiB()
{
    return statusKiB("VmHWM:");
}

inline long residentKiB()
{
    return statusKiB("VmRSS:");
}

// Frees what the allocator keeps and starts the high-water mark afresh at
// the current resident size.
inline void resetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace BenchGrid
