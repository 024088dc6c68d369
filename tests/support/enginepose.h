// What the engine draws of a played model, read back from one render: every
// bone's world matrix, and every vertex and triangle of each submesh posed
// as its shader context says: the bone matrix of a rigid piece that follows
// a bone, or the palette and blend bytes of a skin patch. A palette entry,
// and the bone matrix, hold the first three columns of the matrix that takes
// a stored vertex to the model's space, a row per output coordinate.
#pragma once

#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkmodel.h"
#include "engine/runtime/zelkshadercontext.h"
#include "engine/runtime/zelkskeletoninstance.h"
#include "tests/runtime/runtimetestutil.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ZelkTest {

struct EngineVertex {
    std::string mesh;
    // As the file stores it.
    Zelk::Vector3 stored;
    Zelk::Vector3 storedNormal;
    // The bones that move it, by name, each with its byte's share of the
    // bytes' sum.
    std::vector<std::pair<std::string, float>> influences;
    Zelk::Vector3 posed;
    // The stored normal through each bone's inverse transpose, blended and
    // made unit; zero without a stored normal.
    Zelk::Vector3 normal;
};

struct EngineTriangle {
    std::string mesh;
    // Into EnginePose::vertices, in the stored order.
    std::array<size_t, 3> corners;
};

struct EnginePose {
    std::vector<std::pair<std::string, Zelk::Matrix4>> bones;
    std::vector<EngineVertex> vertices;
    std::vector<EngineTriangle> triangles;
    // What could not be read back (a piece without a context, a palette slot
    // outside the patch): each is a failure of the pose.
    std::vector<std::string> problems;
};

// One palette entry: three rows of four floats.
using PaletteEntry = std::array<float, 12>;

inline Zelk::Vector3 applyEntry(const PaletteEntry& rows, const Zelk::Vector3& p)
{
    return {rows[0] * p.x + rows[1] * p.y + rows[2] * p.z + rows[3],
            rows[4] * p.x + rows[5] * p.y + rows[6] * p.z + rows[7],
            rows[8] * p.x + rows[9] * p.y + rows[10] * p.z + rows[11]};
}

// A normal through the entry's 3 x 3 part, by its inverse transpose: with
// the rows r_c the columns of M, n' = n M^-T, so n'_c = sum_i inv(M)[c][i] n_i.
inline Zelk::Vector3 applyEntryToNormal(const PaletteEntry& rows, const Zelk::Vector3& n)
{
    double m[3][3];
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            m[i][c] = rows[size_t(c * 4 + i)];
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0.0 || !std::isfinite(det))
        return {};
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inv[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    const double v[3] = {n.x, n.y, n.z};
    Zelk::Vector3 out;
    float* o = &out.x;
    for (int c = 0; c < 3; ++c)
        o[c] = float(inv[c][0] * v[0] + inv[c][1] * v[1] + inv[c][2] * v[2]);
    return out.normalisedCopy();
}

// The element of the declaration with this semantic, or 0 when it has none.
inline Zelk::VertexElement findElement(const Zelk::VertexDeclaration& declaration, uint32_t semantic)
{
    for (Zelk::VertexElement e : declaration)
        if (Zelk::getElementSemantic(e) == semantic)
            return e;
    return 0;
}

inline Zelk::Vector3 readVector(const Zelk::VertexData& vertices, uint64_t v, Zelk::VertexElement e)
{
    Zelk::Vector3 p;
    if (const uint8_t* bytes = e ? vertices.getElementData(v, e) : nullptr)
        std::memcpy(&p, bytes, sizeof p);
    return p;
}

inline std::string boneName(const Zelk::ModelData& data, int32_t bone)
{
    const Zelk::SkeletonData* skeleton = data.getSkeleton();
    const Zelk::BoneData* b = skeleton ? skeleton->getBone(bone) : nullptr;
    return b ? b->getName().str() : "bone " + std::to_string(bone);
}

// The pose `model` drew into `pool` by its last render.
inline EnginePose readPose(const Zelk::Model& model, const Zelk::ShaderContextPool& pool)
{
    EnginePose pose;
    const Zelk::ModelData* data = model.getModelData();
    if (!data) {
        pose.problems.push_back("the model has no data");
        return pose;
    }
    if (const Zelk::SkeletonInstance* skeleton = model.getSkeleton())
        for (int32_t b = 0; b < skeleton->getBoneCount(); ++b)
            pose.bones.push_back({boneName(*data, b), skeleton->getBoneWorld(b)});

    const auto contexts = pool.usedContexts();
    for (const Zelk::MeshInstance* mesh : model.getMeshInstances()) {
        const Zelk::MeshData* meshData = mesh->getMeshData();
        if (!meshData || !mesh->isVisible())
            continue;
        const std::string name = meshData->getName().str();
        for (const Zelk::SubMeshInstance* sub : mesh->getSubMeshInstances()) {
            const Zelk::VertexData* vertices = sub->vertexSource();
            const Zelk::IndexData* indices = sub->indexSource();
            if (!vertices || !indices || !indices->getIndices())
                continue;
            const Zelk::VertexDeclaration& declaration = vertices->getDeclaration();
            const Zelk::VertexElement position = findElement(declaration, Zelk::VES_POSITION);
            const Zelk::VertexElement normal = findElement(declaration, Zelk::VES_NORMAL);
            const Zelk::VertexElement weights = findElement(declaration, Zelk::VES_BLEND_WEIGHTS);
            const Zelk::VertexElement slots = findElement(declaration, Zelk::VES_BLEND_INDICES);
            bool drawn = false;
            for (const Zelk::ShaderContext* c : contexts) {
                if (c->getIndexData() != indices)
                    continue;
                drawn = true;
                const std::vector<float> floats = ZelkRuntimeTest::floatsOf(pool, *c, Zelk::SAC_BONE_TM);
                std::vector<PaletteEntry> palette(std::max<size_t>(floats.size() / 12, 1),
                                                  PaletteEntry{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
                std::memcpy(palette.data(), floats.data(), floats.size() / 12 * sizeof(PaletteEntry));
                const Zelk::SkinPatch* patch = nullptr;
                if (meshData->isSkinned() || meshData->getBoneIndex() < 0)
                    for (const Zelk::SkinPatch* p : sub->getSubMeshData()->getSkinPatches())
                        if (p && p->getIndexStart() == c->indexStart)
                            patch = p;
                const bool skinned = patch && weights && slots;
                std::map<uint32_t, size_t> posed;
                auto vertex = [&](uint32_t v) -> size_t {
                    if (auto it = posed.find(v); it != posed.end())
                        return it->second;
                    EngineVertex e;
                    e.mesh = name;
                    e.stored = readVector(*vertices, v, position);
                    e.storedNormal = readVector(*vertices, v, normal);
                    std::vector<std::pair<size_t, float>> shares;
                    if (skinned) {
                        const uint8_t* w = vertices->getElementData(v, weights);
                        const uint8_t* s = vertices->getElementData(v, slots);
                        const float sum = w ? float(w[0]) + float(w[1]) + float(w[2]) + float(w[3]) : 0.0f;
                        for (int k = 0; k < 4 && sum > 0.0f && s; ++k) {
                            if (w[k] == 0)
                                continue;
                            if (s[k] >= patch->getBones().size() || s[k] >= palette.size()) {
                                pose.problems.push_back(name + ": vertex " + std::to_string(v) +
                                                        " names palette slot " + std::to_string(s[k]));
                                continue;
                            }
                            shares.push_back({s[k], float(w[k]) / sum});
                            e.influences.push_back({boneName(*data, patch->getBones()[s[k]]), float(w[k]) / sum});
                        }
                        if (shares.empty())
                            pose.problems.push_back(name + ": vertex " + std::to_string(v) + " has no weight");
                    } else {
                        shares.push_back({0, 1.0f});
                        e.influences.push_back({boneName(*data, meshData->getBoneIndex()), 1.0f});
                    }
                    Zelk::Vector3 n;
                    for (const auto& [slot, share] : shares) {
                        e.posed += applyEntry(palette[slot], e.stored) * share;
                        n += applyEntryToNormal(palette[slot], e.storedNormal) * share;
                    }
                    e.normal = n.normalisedCopy();
                    pose.vertices.push_back(e);
                    posed[v] = pose.vertices.size() - 1;
                    return pose.vertices.size() - 1;
                };
                const uint16_t* index = indices->getIndices();
                const uint64_t first = c->indexStart;
                for (uint64_t t = 0; t < c->primitiveCount; ++t) {
                    if (first + 3 * t + 3 > indices->getIndexCount()) {
                        pose.problems.push_back(name + ": triangle " + std::to_string(t) + " past the indices");
                        break;
                    }
                    EngineTriangle triangle{name, {}};
                    for (size_t k = 0; k < 3; ++k)
                        triangle.corners[k] = vertex(index[first + 3 * t + k]);
                    pose.triangles.push_back(triangle);
                }
            }
            if (!drawn)
                pose.problems.push_back(name + ": a submesh was not drawn");
        }
    }
    return pose;
}

} // namespace ZelkTest
