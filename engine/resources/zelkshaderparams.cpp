/*
 * Gives shader parameters numbers. A fixed table maps each built-in constant name to its
 * ShaderAutoConstant number, and a registry numbers template parameters and macros by first sight.
 * The registry keeps two pairs of structures, a map from name to number and a vector from number
 * back to name. The process-wide registry pointer is set by the constructor and cleared only by
 * that same object's destructor.
 */
#include "engine/resources/zelkshaderparams.h"

#include <cstring>

namespace Zelk {

const char* const SHADER_AUTO_CONSTANT_NAMES[SAC_COUNT] = {
    "g_World",          "g_WorldView",       "g_WorldViewProj",   "DIRECTION",
    "g_AmbientLight",   "g_Proj",            "g_LightColor",      "g_LightPos",
    "g_SpecularColor",  "g_MorphRangePos",   "g_MorphRangeUV",    "MORPH_TIME",
    "g_BoneTM",         "g_FogParam",        "g_DistFogColor",    "g_HeightFogColor",
    "g_EyePos",         "g_EyePosModel",     "g_ShadowCenter",    "g_depthproj",
    "g_depthtexture",   "g_shadowdensity",   "ShadowCubeMap",     "g_LightSCMPos",
    "TERRAINDECAL",     "g_fTime",           "g_ReflectTex",      "REFLECT_MATRIX",
    "g_FracMap",        "g_LightMap",        "LIGHTMAP_MATRIX",   "LIGHT_MULTIPLY",
    "AMBLIGHT_MULTIPLY", "WATERPARA",        "WATERCOLOR",        "WATERTURB",
    "g_ModelTransparent", "g_LightDir",      "DECAL_TEXTURE0",    "DECAL_TEXTURE1",
    "DECAL_TEXTURE2",   "DECAL_TEXTURE3",    "DECAL_TEXTURE4",    "DECAL_TEXTURE5",
    "DECAL_TEXTURE6",   "DECAL_TEXTURE7",    "DECAL_MATRIX",      "g_referencepoint",
    "g_warfogparameter", "g_warfogcolor",    "g_SunLightColor",   "g_TorchLightColor",
    "g_InstanceData",   "g_ChunkOrigin",
};

int32_t findAutoConstant(const char* name)
{
    if (!name)
        return -1;
    // Linear scan; the first name equal to the argument gives its table position, which is its
    // enum number.
    for (int32_t i = 0; i < SAC_COUNT; ++i) {
        if (std::strcmp(SHADER_AUTO_CONSTANT_NAMES[i], name) == 0)
            return i;
    }
    return -1;
}

namespace {
ShaderParamRegistry* g_registry = nullptr;
} // namespace

ShaderParamRegistry::ShaderParamRegistry()
{
    g_registry = this;
    // Registers a placeholder name first, so that macro number 0 is taken before any template asks
    // for a macro.
    getMacroId(FixedString("NOT---USED"));
}

ShaderParamRegistry::~ShaderParamRegistry()
{
    if (g_registry == this)
        g_registry = nullptr;
}

ShaderParamRegistry* ShaderParamRegistry::getSingletonPtr()
{
    return g_registry;
}

int32_t ShaderParamRegistry::lookup(std::map<FixedString, int32_t>& ids, std::vector<FixedString>& names,
                                    const FixedString& name)
{
    // A new name gets the current vector size as its number and is appended at that same index.
    // For example, with 3 names held a new name gets 3 and lands at names[3], while a second
    // request for it finds the map entry and returns 3 again.
    auto [it, added] = ids.try_emplace(name, static_cast<int32_t>(names.size()));
    if (added)
        names.push_back(name);
    return it->second;
}

int32_t ShaderParamRegistry::getMacroId(const FixedString& name)
{
    return lookup(m_macroIds, m_macroNames, name);
}

int32_t ShaderParamRegistry::getParamId(const FixedString& name)
{
    return lookup(m_paramIds, m_paramNames, name);
}

} // namespace Zelk
