// Builders of stored models for the tests: skeletons, animations, skinned
// meshes, BSP data and a whole model, each returned with one reference.
#pragma once

#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"

#include <cstring>
#include <initializer_list>

namespace ZelkTest {

// Bones in a chain, each the parent of the next.
inline Zelk::SkeletonData* makeSkeleton(std::initializer_list<const char*> names)
{
    // Ids follow the order of the names, and each bone's parent id is the id before its own. For
    // Root, Hip, Head, Root's parent is -1, Hip's is 0 and Head's is 1.
    auto* s = new Zelk::SkeletonData;
    int32_t id = 0;
    for (const char* name : names) {
        auto* b = new Zelk::BoneData;
        b->setName(Zelk::FixedString(name));
        b->setId(id);
        b->setParentId(id - 1);
        b->setTransform(Zelk::Matrix4::IDENTITY);
        s->addBone(b);
        ++id;
    }
    return s;
}

// Each name gets one track, and the track's bone id is the name's place in the list, whether or
// not a skeleton has that bone. Every track gets the same keys at times 0, 1000 and 1500.
inline Zelk::AnimationData* makeAnimation(std::initializer_list<const char*> trackNames)
{
    auto* a = new Zelk::AnimationData;
    a->getSequences() = {{1, 0, 1000, 1}, {2, 1000, 1500, 0}};
    a->getTriggers() = {{4800, 2}};
    int32_t id = 0;
    for (const char* name : trackNames) {
        auto* t = new Zelk::BoneTrack;
        t->setBoneName(Zelk::FixedString(name));
        t->setBoneId(id++);
        t->getTranslation().getKeys() = {{0, {0, 0, 0}}, {1000, {1, 2, 3}}, {1500, {0, 0, 1}}};
        t->getRotation().getKeys() = {{0, Zelk::Quaternion::IDENTITY}, {1000, Zelk::Quaternion(0, 1, 0, 0)},
                                      {1500, Zelk::Quaternion::IDENTITY}};
        t->getScale().getKeys() = {{0, {1, 1, 1}}, {1000, {1, 1, 1}}, {1500, {2, 2, 2}}};
        // The three channels are different key-frame types, so each is cast to the shared base to
        // give all three the same ranges in one loop.
        for (Zelk::BaseKeyFrameArray* k : {static_cast<Zelk::BaseKeyFrameArray*>(&t->getTranslation()),
                                     static_cast<Zelk::BaseKeyFrameArray*>(&t->getRotation()),
                                     static_cast<Zelk::BaseKeyFrameArray*>(&t->getScale())})
            k->getRanges() = {{0, 1}, {1, 2}};
        a->addBoneTrack(t);
    }
    return a;
}

inline Zelk::MeshData* makeMesh(const char* name, float size)
{
    Zelk::VertexDeclaration decl;
    Zelk::addVertexElement(decl, Zelk::VET_FLOAT3, Zelk::VES_POSITION, 0);
    Zelk::addVertexElement(decl, Zelk::VET_UBYTE4, Zelk::VES_BLEND_INDICES, 0);
    // Each vertex takes 16 bytes: the 12 of its three position floats, then the four blend-index
    // bytes. The copies below assume that stride.
    auto* vertices = new Zelk::VertexData(decl, 3);
    const float positions[3][3] = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}};
    for (int v = 0; v < 3; ++v) {
        std::memcpy(vertices->getVertexBytes().data() + v * 16, positions[v], 12);
        // Only the first blend index is written, so vertices 0, 1 and 2 get bones 0, 1 and 0.
        vertices->getVertexBytes()[v * 16 + 12] = static_cast<uint8_t>(v % 2);
    }
    // The bounds match the positions: with size 2 they run from (0, 0, 0) to (2, 2, 0).
    vertices->setBounds({0, 0, 0}, {size, size, 0});
    auto* indices = new Zelk::IndexData(3);
    for (int i = 0; i < 3; ++i)
        indices->getIndices()[i] = static_cast<uint16_t>(i);
    indices->setVertexRange(0, 3);

    auto* sub = new Zelk::SubMeshData;
    sub->setPrimitiveType(Zelk::PT_TRIANGLE_LIST);
    sub->setMaxBoneInfluences(1);
    sub->setVertexData(vertices);
    sub->setIndexData(indices);
    // The builder's own references from new are dropped once the submesh has been given the data.
    vertices->release();
    indices->release();
    // Both patches cover the same three indices and vertices. Patch 0 uses bones 0 and 1, patch 1
    // uses bones 0 and 2, and each bone has an identity matrix.
    for (int p = 0; p < 2; ++p) {
        auto* patch = new Zelk::SkinPatch;
        patch->setIndexCount(3);
        patch->setVertexCount(3);
        patch->getBones() = {0, static_cast<uint16_t>(p + 1)};
        patch->getBoneMatrices() = {Zelk::Matrix4::IDENTITY, Zelk::Matrix4::IDENTITY};
        sub->addSkinPatch(patch);
    }
    auto* mesh = new Zelk::MeshData;
    mesh->setName(Zelk::FixedString(name));
    mesh->addSubMesh(sub);
    mesh->setSkinned(true);
    mesh->updateBounds();
    return mesh;
}

inline Zelk::BSPData* makeBSP()
{
    auto* bsp = new Zelk::BSPData;
    bsp->getPositions() = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    bsp->getIndices() = {0, 1, 2, 0};
    bsp->getCollisionTypes() = {{1}};
    return bsp;
}

// Two skinned meshes with two skin patches each, a skeleton Root, Hip, Head,
// an animation of two sequences with the tracks Hip, Foot, Root, BSP data, a
// box and two anchors.
inline Zelk::ModelData* makeFullModel()
{
    auto* model = new Zelk::ModelData;
    model->addMesh(makeMesh("body", 2));
    model->addMesh(makeMesh("head", 1));
    model->setSkeleton(makeSkeleton({"Root", "Hip", "Head"}));
    Zelk::AnimationData* anim = makeAnimation({"Hip", "Foot", "Root"});
    model->addAnimation(anim);
    // The builder's reference to the animation is dropped after it is added. The meshes, skeleton
    // and BSP data go straight from their builders, with no reference kept here.
    anim->release();
    model->setBSPData(makeBSP());
    model->setBounds({-1, 0, -1}, {1, 2, 1});
    model->getAnchors() = {{1, 3}, {2, 7}};
    return model;
}

} // namespace ZelkTest
