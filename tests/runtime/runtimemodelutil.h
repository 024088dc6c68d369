// Model data for the model-instance tests, built through the engine's own
// classes: triangle submeshes with named materials, skinned submeshes cut
// into patches, bone chains and animations of constant poses. Each builder
// returns one reference.
#pragma once

#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace ZelkRuntimeTest {

using namespace Zelk;

// A material named `name` on the "lit" template (no template when the
// template manager does not hold it).
inline Material* makeMaterial(const char* name, const char* templateName = "lit")
{
    auto* m = new Material(FixedString(templateName));
    m->setName(name);
    return m;
}

// A triangle list of positions (float3 at offset 0) and a normal after them,
// so the position is not the only element.
inline SubMeshData* makeSubMesh(const std::vector<Vector3>& positions, const std::vector<uint16_t>& indices,
                                const char* materialName, uint32_t influences = 0)
{
    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    addVertexElement(decl, VET_FLOAT3, VES_NORMAL, 0);
    auto* vertices = new VertexData(decl, positions.size());
    for (size_t v = 0; v < positions.size(); ++v)
        std::memcpy(vertices->getVertexBytes().data() + v * 24, &positions[v], 12);
    Vector3 lo = positions.empty() ? Vector3() : positions[0], hi = lo;
    for (const Vector3& p : positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    vertices->setBounds(lo, hi);
    auto* index = new IndexData(indices.size());
    if (!indices.empty())
        std::memcpy(index->getIndices(), indices.data(), indices.size() * 2);
    index->setVertexRange(0, static_cast<uint32_t>(positions.size()));

    auto* sub = new SubMeshData;
    sub->setPrimitiveType(PT_TRIANGLE_LIST);
    sub->setMaxBoneInfluences(influences);
    sub->setVertexData(vertices);
    sub->setIndexData(index);
    vertices->release();
    index->release();
    if (materialName) {
        Material* m = makeMaterial(materialName);
        sub->setMaterial(m);
        m->release();
    }
    return sub;
}

// One triangle in the plane z = `z`, covering x and y from 0 to `size`.
inline SubMeshData* makeTriangle(float z, float size, const char* materialName)
{
    return makeSubMesh({{0, 0, z}, {size, 0, z}, {0, size, z}}, {0, 1, 2}, materialName);
}

inline MeshData* makeMesh(const char* name, std::initializer_list<SubMeshData*> subMeshes, int32_t boneIndex = -1,
                          bool skinned = false)
{
    auto* mesh = new MeshData;
    mesh->setName(FixedString(name));
    for (SubMeshData* s : subMeshes)
        mesh->addSubMesh(s);
    mesh->setBoneIndex(boneIndex);
    mesh->setSkinned(skinned);
    mesh->updateBounds();
    return mesh;
}

// Adds a patch over the submesh's whole range with these palette bones and
// bind matrices (none when empty).
inline SkinPatch* addPatch(SubMeshData* sub, std::vector<uint16_t> bones, std::vector<Matrix4> bind = {})
{
    auto* patch = new SkinPatch;
    patch->setVertexStart(0);
    patch->setVertexCount(static_cast<uint32_t>(sub->getVertexData()->getVertexCount()));
    patch->setIndexStart(0);
    patch->setIndexCount(static_cast<uint32_t>(sub->getIndexData()->getIndexCount()));
    patch->getBones() = std::move(bones);
    patch->getBoneMatrices() = std::move(bind);
    sub->addSkinPatch(patch);
    return patch;
}

// Bones with the given parent ids and bind transforms (identity when none).
inline SkeletonData* makeSkeleton(const std::vector<int32_t>& parents, const std::vector<Matrix4>& bind = {})
{
    auto* s = new SkeletonData;
    for (size_t i = 0; i < parents.size(); ++i) {
        auto* b = new BoneData;
        b->setName(FixedString(("bone" + std::to_string(i)).c_str()));
        b->setId(static_cast<int32_t>(i));
        b->setParentId(parents[i]);
        b->setTransform(i < bind.size() ? bind[i] : Matrix4::IDENTITY);
        s->addBone(b);
    }
    return s;
}

// A constant pose.
struct Pose {
    Vector3 position;
    Quaternion rotation;
    Vector3 scale{1, 1, 1};
};

// A pose that only moves.
inline Pose poseAt(float x, float y = 0, float z = 0)
{
    return Pose{{x, y, z}, Quaternion::IDENTITY, {1, 1, 1}};
}

// A bone track named `bone` holding `pose` in sequence 0 (two keys, at 0 and
// 1000 ms).
inline BoneTrack* makeBoneTrack(const char* bone, const Pose& pose)
{
    auto* t = new BoneTrack;
    t->setBoneName(FixedString(bone));
    t->getTranslation().getKeys() = {{0, pose.position}, {1000, pose.position}};
    t->getRotation().getKeys() = {{0, pose.rotation}, {1000, pose.rotation}};
    t->getScale().getKeys() = {{0, pose.scale}, {1000, pose.scale}};
    t->getTranslation().getRanges() = {{0, 1}};
    t->getRotation().getRanges() = {{0, 1}};
    t->getScale().getRanges() = {{0, 1}};
    return t;
}

// An animation of one sequence (id 1, 0..1000 ms) with one constant track
// per pose, the tracks named bone0, bone1, ...
inline AnimationData* makePoseAnimation(const std::vector<Pose>& poses)
{
    auto* a = new AnimationData;
    a->getSequences() = {{1, 0, 1000, 0}};
    for (size_t i = 0; i < poses.size(); ++i)
        a->addBoneTrack(makeBoneTrack(("bone" + std::to_string(i)).c_str(), poses[i]));
    return a;
}

} // namespace ZelkRuntimeTest
