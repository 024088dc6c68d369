// Builders of the model tests: skeletons, animations, skinned meshes, BSP
// data and a whole model, each returned with one reference.
#pragma once

#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"

#include <cstring>
#include <initializer_list>

namespace ZelkModelTest {

using namespace Zelk;

// Bones in a chain, each the parent of the next.
inline SkeletonData* makeSkeleton(std::initializer_list<const char*> names)
{
    auto* s = new SkeletonData;
    int32_t id = 0;
    for (const char* name : names) {
        auto* b = new BoneData;
        b->setName(FixedString(name));
        b->setId(id);
        // Parent ids trail bone ids by one, so the first bone gets -1 and every later bone points
        // at the bone before it; for Root, Hip, Head that gives Hip parent 0 and Head parent 1.
        b->setParentId(id - 1);
        b->setTransform(Matrix4::IDENTITY);
        s->addBone(b);
        ++id;
    }
    return s;
}

// Every track gets the same keys in translation, rotation and scale, at times 0, 1000 and 1500, so
// only the bone name and id tell the tracks apart.
inline AnimationData* makeAnimation(std::initializer_list<const char*> trackNames)
{
    auto* a = new AnimationData;
    // These sequences and this trigger are fixed and are the same for every animation built here,
    // whatever the track names.
    a->getSequences() = {{1, 0, 1000, 1}, {2, 1000, 1500, 0}};
    a->getTriggers() = {{4800, 2}};
    int32_t id = 0;
    for (const char* name : trackNames) {
        auto* t = new BoneTrack;
        t->setBoneName(FixedString(name));
        // Track ids follow the order of the names and are not looked up in any skeleton;
        // makeFullModel passes Foot, which its skeleton lacks.
        t->setBoneId(id++);
        t->getTranslation().getKeys() = {{0, {0, 0, 0}}, {1000, {1, 2, 3}}, {1500, {0, 0, 1}}};
        t->getRotation().getKeys() = {{0, Quaternion::IDENTITY}, {1000, Quaternion(0, 1, 0, 0)},
                                      {1500, Quaternion::IDENTITY}};
        t->getScale().getKeys() = {{0, {1, 1, 1}}, {1000, {1, 1, 1}}, {1500, {2, 2, 2}}};
        // All three key arrays are reached through their common base, so one assignment sets the
        // same ranges on each of them.
        for (BaseKeyFrameArray* k : {static_cast<BaseKeyFrameArray*>(&t->getTranslation()),
                                     static_cast<BaseKeyFrameArray*>(&t->getRotation()),
                                     static_cast<BaseKeyFrameArray*>(&t->getScale())})
            k->getRanges() = {{0, 1}, {1, 2}};
        a->addBoneTrack(t);
    }
    return a;
}

// One triangle with corners at the origin, (size, 0, 0) and (0, size, 0), which is covered twice,
// once by each of two skin patches.
inline MeshData* makeMesh(const char* name, float size)
{
    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    addVertexElement(decl, VET_UBYTE4, VES_BLEND_INDICES, 0);
    // Position is three floats (12 bytes) and the blend indices are four bytes, so each vertex
    // takes 16 bytes: position at offset 0, indices at offset 12.
    auto* vertices = new VertexData(decl, 3);
    const float positions[3][3] = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}};
    for (int v = 0; v < 3; ++v) {
        std::memcpy(vertices->getVertexBytes().data() + v * 16, positions[v], 12);
        // Only the first blend index byte is written: vertices 0 and 2 get 0 and vertex 1 gets 1.
        vertices->getVertexBytes()[v * 16 + 12] = static_cast<uint8_t>(v % 2);
    }
    // The bounds are set by hand and enclose the triangle, which lies in the z = 0 plane.
    vertices->setBounds({0, 0, 0}, {size, size, 0});
    auto* indices = new IndexData(3);
    for (int i = 0; i < 3; ++i)
        indices->getIndices()[i] = static_cast<uint16_t>(i);
    indices->setVertexRange(0, 3);

    auto* sub = new SubMeshData;
    sub->setPrimitiveType(PT_TRIANGLE_LIST);
    sub->setMaxBoneInfluences(1);
    sub->setVertexData(vertices);
    sub->setIndexData(indices);
    // The local references from new are dropped only after the submesh has been handed both
    // buffers.
    vertices->release();
    indices->release();
    for (int p = 0; p < 2; ++p) {
        auto* patch = new SkinPatch;
        patch->setIndexCount(3);
        patch->setVertexCount(3);
        // Both patches use bone 0; the first also uses bone 1 and the second bone 2, with one
        // identity matrix for each listed bone.
        patch->getBones() = {0, static_cast<uint16_t>(p + 1)};
        patch->getBoneMatrices() = {Matrix4::IDENTITY, Matrix4::IDENTITY};
        sub->addSkinPatch(patch);
    }
    auto* mesh = new MeshData;
    mesh->setName(FixedString(name));
    mesh->addSubMesh(sub);
    mesh->setSkinned(true);
    // Runs last, once the submesh is in place.
    mesh->updateBounds();
    return mesh;
}

inline BSPData* makeBSP()
{
    auto* bsp = new BSPData;
    // One triangle in the y = 0 plane; the index list repeats vertex 0 after it, and there is a
    // single collision type.
    bsp->getPositions() = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    bsp->getIndices() = {0, 1, 2, 0};
    bsp->getCollisionTypes() = {{1}};
    return bsp;
}

// Two skinned meshes with two skin patches each, a skeleton Root, Hip, Head,
// an animation of two sequences with the tracks Hip, Foot, Root, BSP data, a
// box and two anchors.
inline ModelData* makeFullModel()
{
    // The body mesh is twice the size of the head, so the two mesh records differ.
    auto* model = new ModelData;
    model->addMesh(makeMesh("body", 2));
    model->addMesh(makeMesh("head", 1));
    model->setSkeleton(makeSkeleton({"Root", "Hip", "Head"}));
    AnimationData* anim = makeAnimation({"Hip", "Foot", "Root"});
    model->addAnimation(anim);
    // The builder's reference is dropped only after the model has been given the animation.
    anim->release();
    model->setBSPData(makeBSP());
    // The model bounds are set by hand, apart from the meshes' own bounds.
    model->setBounds({-1, 0, -1}, {1, 2, 1});
    model->getAnchors() = {{1, 3}, {2, 7}};
    return model;
}

} // namespace ZelkModelTest
