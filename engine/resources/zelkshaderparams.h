// Numbering of shader parameters: the built-in constants the engine computes
// itself (fixed numbers 0..53) and the registry that numbers the parameters
// and macros material templates declare. Template parameters reach a shader
// context as registry number + 1000; macros keep their own numbers, 0 being
// taken by a placeholder name.
#pragma once

#include "engine/foundation/zelkstring.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Zelk {

enum ShaderAutoConstant : int32_t {
    SAC_WORLD = 0,
    SAC_WORLD_VIEW,
    SAC_WORLD_VIEW_PROJ,
    SAC_DIRECTION,
    SAC_AMBIENT_LIGHT,
    SAC_PROJ,
    SAC_LIGHT_COLOR,
    SAC_LIGHT_POS,
    SAC_SPECULAR_COLOR,
    SAC_MORPH_RANGE_POS,
    SAC_MORPH_RANGE_UV,
    SAC_MORPH_TIME,
    SAC_BONE_TM,
    SAC_FOG_PARAM,
    SAC_DIST_FOG_COLOR,
    SAC_HEIGHT_FOG_COLOR,
    SAC_EYE_POS,
    SAC_EYE_POS_MODEL,
    SAC_SHADOW_CENTER,
    SAC_DEPTH_PROJ,
    SAC_DEPTH_TEXTURE,
    SAC_SHADOW_DENSITY,
    SAC_SHADOW_CUBE_MAP,
    SAC_LIGHT_SCM_POS,
    SAC_TERRAIN_DECAL,
    SAC_TIME,
    SAC_REFLECT_TEX,
    SAC_REFLECT_MATRIX,
    SAC_FRAC_MAP,
    SAC_LIGHT_MAP,
    SAC_LIGHTMAP_MATRIX,
    SAC_LIGHT_MULTIPLY,
    SAC_AMBLIGHT_MULTIPLY,
    SAC_WATER_PARA,
    SAC_WATER_COLOR,
    SAC_WATER_TURB,
    SAC_MODEL_TRANSPARENT,
    SAC_LIGHT_DIR,
    SAC_DECAL_TEXTURE0,
    SAC_DECAL_TEXTURE1,
    SAC_DECAL_TEXTURE2,
    SAC_DECAL_TEXTURE3,
    SAC_DECAL_TEXTURE4,
    SAC_DECAL_TEXTURE5,
    SAC_DECAL_TEXTURE6,
    SAC_DECAL_TEXTURE7,
    SAC_DECAL_MATRIX,
    SAC_REFERENCE_POINT,
    SAC_WARFOG_PARAMETER,
    SAC_WARFOG_COLOR,
    SAC_SUN_LIGHT_COLOR,
    SAC_TORCH_LIGHT_COLOR,
    SAC_INSTANCE_DATA,
    SAC_CHUNK_ORIGIN,
    SAC_COUNT
};
static_assert(SAC_COUNT == 54);

// Number added to a registry parameter number wherever it reaches a shader.
constexpr int32_t SHADER_PARAM_ID_BASE = 1000;

// A name's position is its ShaderAutoConstant number.
extern const char* const SHADER_AUTO_CONSTANT_NAMES[SAC_COUNT];

// Exact, case-sensitive lookup; -1 for a name not in the table or null.
int32_t findAutoConstant(const char* name);

// Grows while templates load; numbers are dense, in order of first sight,
// and never reused. The process-wide pointer follows the last constructed
// registry until it is destroyed.
class ShaderParamRegistry {
public:
    ShaderParamRegistry();
    ~ShaderParamRegistry();
    ShaderParamRegistry(const ShaderParamRegistry&) = delete;
    ShaderParamRegistry& operator=(const ShaderParamRegistry&) = delete;

    static ShaderParamRegistry* getSingletonPtr();

    int32_t getMacroId(const FixedString& name);
    int32_t getParamId(const FixedString& name);

    const std::vector<FixedString>& getMacroNames() const { return m_macroNames; }
    const std::vector<FixedString>& getParamNames() const { return m_paramNames; }

private:
    static int32_t lookup(std::map<FixedString, int32_t>& ids, std::vector<FixedString>& names,
                          const FixedString& name);

    std::map<FixedString, int32_t> m_macroIds;
    std::vector<FixedString> m_macroNames;
    std::map<FixedString, int32_t> m_paramIds;
    std::vector<FixedString> m_paramNames;
};

} // namespace Zelk
