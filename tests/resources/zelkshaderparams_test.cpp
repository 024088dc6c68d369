/*
 * Checks two ways of looking up shader parameter names. The first is the fixed table of automatic
 * constants, which findAutoConstant searches with exact, case-sensitive matching and answers -1
 * for anything else. The second is ShaderParamRegistry, which hands out small numbers for macro
 * and parameter names. The registry is the process-wide singleton only while an instance lives. It
 * numbers each kind of name in the order the names are first asked for.
 */
#include "engine/resources/zelkshaderparams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Zelk;

TEST(ShaderAutoConstants, LookupIsExactAndCaseSensitive)
{
    // Each hit names an entry from a different part of the table. Each miss differs from a real
    // name by case, a trailing space, a dropped letter or emptiness.
    const struct {
        const char* name;
        int32_t number;
    } cases[] = {
        {"g_World", 0},           {"g_WorldViewProj", 2}, {"g_BoneTM", 12},        {"g_depthproj", 19},
        {"g_ShadowCenter", 18},   {"g_fTime", 25},        {"g_LightMap", 29},      {"g_ModelTransparent", 36},
        {"DECAL_TEXTURE7", 45},   {"g_InstanceData", 52}, {"g_ChunkOrigin", 53},   {"G_WORLD", -1},
        {"g_world", -1},          {"g_World ", -1},       {"g_Worl", -1},          {"", -1},
        {"g_DepthProj", -1},      {"NOT---USED", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findAutoConstant(c.name), c.number) << c.name;
    // A null pointer is answered like an unknown name, with -1.
    EXPECT_EQ(findAutoConstant(nullptr), -1);
}

TEST(ShaderAutoConstants, EveryNameFindsItsOwnPlace)
{
    std::set<std::string> seen;
    // Every table index must map back to itself, so a duplicate name would return the earlier
    // index and fail here. The set size of 54 also confirms that no two names coincide.
    for (int32_t i = 0; i < SAC_COUNT; ++i) {
        EXPECT_EQ(findAutoConstant(SHADER_AUTO_CONSTANT_NAMES[i]), i);
        seen.insert(SHADER_AUTO_CONSTANT_NAMES[i]);
    }
    EXPECT_EQ(seen.size(), 54u);
    EXPECT_STREQ(SHADER_AUTO_CONSTANT_NAMES[SAC_LIGHT_MAP], "g_LightMap");
    EXPECT_STREQ(SHADER_AUTO_CONSTANT_NAMES[SAC_TIME], "g_fTime");
    EXPECT_STREQ(SHADER_AUTO_CONSTANT_NAMES[SAC_CHUNK_ORIGIN], "g_ChunkOrigin");
}

TEST(ShaderParamRegistry, NumbersInOrderOfFirstSightPerKind)
{
    // No registry exists before one is constructed, and destroying it clears the singleton again.
    EXPECT_EQ(ShaderParamRegistry::getSingletonPtr(), nullptr);
    {
        ShaderParamRegistry registry;
        EXPECT_EQ(ShaderParamRegistry::getSingletonPtr(), &registry);
        const struct {
            bool macro;
            const char* name;
            int32_t number;
        } steps[] = {
            {true, "NOT---USED", 0}, {true, "BLEND_MODE", 1}, {false, "g_DiffuseTex", 0},
            {false, "BLEND_MODE", 1}, {true, "DOUBLE_SIDE", 2}, {true, "BLEND_MODE", 1},
            {false, "g_DiffuseTex", 0}, {false, "g_SpecPower", 2}, {true, "NOT---USED", 0},
        };
        // Macros and params keep separate counters: BLEND_MODE is macro 1 and also param 1, while
        // g_SpecPower, the third new param name, gets 2. Asking again for a known name returns its
        // first number.
        for (const auto& s : steps) {
            const FixedString name(s.name);
            EXPECT_EQ(s.macro ? registry.getMacroId(name) : registry.getParamId(name), s.number)
                << (s.macro ? "macro " : "param ") << s.name;
        }
        ASSERT_EQ(registry.getMacroNames().size(), 3u);
        EXPECT_TRUE(registry.getMacroNames()[2].equals("DOUBLE_SIDE"));
        ASSERT_EQ(registry.getParamNames().size(), 3u);
        EXPECT_TRUE(registry.getParamNames()[1].equals("BLEND_MODE"));
        // The null name is a name like any other.
        EXPECT_EQ(registry.getParamId(FixedString()), 3);
        EXPECT_EQ(registry.getParamId(FixedString()), 3);
    }
    EXPECT_EQ(ShaderParamRegistry::getSingletonPtr(), nullptr);
}
