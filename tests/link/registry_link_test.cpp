// Built against the engine libraries only, the way any program links them:
// no code here names a stored class, so every record below must survive the
// static link by itself.
#include "engine/foundation/zelkobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Zelk;

namespace {

// Describes one expected class record: its name, its parent's name or null for the root, its
// version, and whether it should have a factory.
struct Expected {
    const char* name;
    const char* parent;
    int32_t version;
    bool factory;
};

// Every lookup is by name, so the order of these entries does not matter to the tests.
const Expected kRecords[] = {
    {"BaseObject", nullptr, 100, false},
    {"Resource", "BaseObject", 100, false},
    {"MovableObject", "BaseObject", 100, false},
    {"SurfaceData", "BaseObject", 100, true},
    {"RenderTarget", "BaseObject", 100, false},
    {"TextureRenderTarget", "RenderTarget", 100, false},
    {"RenderWindow", "RenderTarget", 100, false},
    {"RenderableObject", "MovableObject", 100, false},
    {"EffectObject", "MovableObject", 100, false},
    {"FogEffect", "EffectObject", 100, false},
    {"BaseAnimationData", "Resource", 100, false},
    {"AnimationData", "BaseAnimationData", 100, true},
    {"SkeletonAnimData", "BaseAnimationData", 100, true},
    {"MorphAnimData", "AnimationData", 100, true},
    {"MaterialAnimData", "Resource", 100, true},
    {"MaterialParamTrack", "Resource", 100, true},
    {"BoneTrack", "Resource", 100, true},
    {"BoneData", "Resource", 100, true},
    {"SkeletonData", "Resource", 100, true},
    {"BeachData", "Resource", 100, true},
    {"BuildingData", "Resource", 100, true},
    {"LightData", "Resource", 100, true},
    {"Material", "Resource", 102, true},
    {"BSPData", "Resource", 100, true},
    {"ModelData", "Resource", 101, true},
    {"MeshData", "Resource", 100, true},
    {"SubMeshData", "Resource", 100, true},
    {"SkinPatch", "Resource", 100, true},
    {"VertexBuffer", "Resource", 100, false},
    {"IndexBuffer", "Resource", 100, false},
    {"VertexData", "VertexBuffer", 100, true},
    {"IndexData", "IndexBuffer", 100, true},
    {"DynamicVertexBuffer", "VertexBuffer", 100, true},
    {"DynamicIndexBuffer", "IndexBuffer", 100, true},
    {"Texture", "Resource", 100, false},
    {"TextureData", "Texture", 100, true},
    {"DummyTexture", "Texture", 100, true},
    {"RT_TEXTURE", "Texture", 100, true},
    {"Camera", "MovableObject", 100, true},
    {"RenderLines", "RenderableObject", 100, true},
    {"GroundGrid", "RenderLines", 100, true},
    {"Model", "RenderableObject", 100, true},
};

} // namespace

TEST(RegistryLink, EveryRecordSurvivesTheStaticLink)
{
    for (const Expected& e : kRecords) {
        // findClass must find the record although no code here names the class, which is what the
        // static link has to keep.
        const ClassInfo* info = ClassInfo::findClass(e.name);
        ASSERT_NE(info, nullptr) << e.name;
        EXPECT_STREQ(info->name, e.name);
        // A null expected parent means the record must be a root with no parent pointer.
        if (e.parent) {
            ASSERT_NE(info->parent, nullptr) << e.name;
            EXPECT_STREQ(info->parent->name, e.parent) << e.name;
        } else {
            EXPECT_EQ(info->parent, nullptr);
        }
        EXPECT_EQ(info->version, e.version) << e.name;
        // Classes marked with a factory must have a create hook, and the others must have none.
        EXPECT_EQ(info->factory != nullptr, e.factory) << e.name;
    }
}

TEST(RegistryLink, FactoriesMakeTheirOwnClass)
{
    for (const Expected& e : kRecords) {
        if (!e.factory)
            continue;
        const ClassInfo* info = ClassInfo::findClass(e.name);
        ASSERT_NE(info, nullptr) << e.name;
        // create hands back an object whose getClassInfo is this same record. Its reference count
        // of 1 belongs to the caller and is dropped by release.
        BaseObject* o = info->create();
        ASSERT_NE(o, nullptr) << e.name;
        EXPECT_EQ(o->getClassInfo(), info) << e.name;
        EXPECT_EQ(o->getRefCount(), 1) << e.name;
        o->release();
    }
}

TEST(RegistryLink, EachNameRegisteredOnce)
{
    for (const Expected& e : kRecords) {
        int n = 0;
        // Walks the whole registry from first through next, so a class registered twice would
        // count 2.
        for (const ClassInfo* c = ClassInfo::first(); c; c = c->next)
            if (std::strcmp(c->name, e.name) == 0)
                ++n;
        EXPECT_EQ(n, 1) << e.name;
    }
}

TEST(RegistryLink, NameLookupIsExact)
{
    // Lookup matches case exactly, so "modeldata" finds nothing.
    EXPECT_EQ(ClassInfo::findClass("ModelData")->version, 101);
    EXPECT_EQ(ClassInfo::findClass("modeldata"), nullptr);
    // "Model" is the scene class, never a prefix match of ModelData.
    EXPECT_NE(ClassInfo::findClass("Model"), ClassInfo::findClass("ModelData"));
}
