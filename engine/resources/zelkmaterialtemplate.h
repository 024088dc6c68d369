// Material templates: one shader family's declared parameters with their
// defaults, its texture samplers and the techniques the render back end
// offers for it, read from the template file.
#pragma once

#include "engine/foundation/zelkstring.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace Zelk {

class MaterialManager;
class ShaderParamRegistry;
class ShaderTechImpl;
class TechPassData;
class XmlNode;
struct MaterialParam;

enum ShaderParamType : int32_t {
    SPT_FLOAT = 0,
    SPT_FLOAT2 = 1,
    SPT_FLOAT3 = 2,
    SPT_FLOAT4 = 3,
    SPT_FLOAT3X3 = 4,
    SPT_TEXTURE = 5,
    SPT_COLOR = 6,
    SPT_FLOAT4X4 = 7,
    SPT_MACRO = 8,
};

// Exact, case-sensitive; anything else (null included) is a float.
ShaderParamType parseShaderParamType(const char* text);

// Selects a technique implementation: the context's pass bits and its eight
// macro numbers and values, ordered as three 64-bit words.
struct ShaderEnvKey {
    uint64_t passKey = 0;
    uint8_t macroIds[8] = {};
    uint8_t macroValues[8] = {};

    uint64_t word(int i) const
    {
        if (i == 0)
            return passKey;
        uint64_t w;
        std::memcpy(&w, i == 1 ? macroIds : macroValues, sizeof w);
        return w;
    }
    friend bool operator<(const ShaderEnvKey& a, const ShaderEnvKey& b)
    {
        for (int i = 0; i < 3; ++i) {
            if (a.word(i) != b.word(i))
                return a.word(i) < b.word(i);
        }
        return false;
    }
    friend bool operator==(const ShaderEnvKey& a, const ShaderEnvKey& b)
    {
        return a.word(0) == b.word(0) && a.word(1) == b.word(1) && a.word(2) == b.word(2);
    }
};

constexpr int32_t SAMPLER_STAGES = 4;

struct SamplerDesc {
    FixedString name;
    // Built-in constant number, or registry parameter number + 1000.
    int32_t textureId = -1;
    // Per stage: 1 clamp, 0 anything else.
    int32_t addressU[SAMPLER_STAGES] = {};
    int32_t addressV[SAMPLER_STAGES] = {};
    // Per stage: 1 point, 0 none, 2 any other filter.
    int32_t minFilter[SAMPLER_STAGES] = {2, 2, 2, 2};
    int32_t magFilter[SAMPLER_STAGES] = {2, 2, 2, 2};
    int32_t mipFilter[SAMPLER_STAGES] = {1, 1, 1, 1};
};

class MaterialTemplate {
public:
    static constexpr size_t DEFAULT_VALUE_SIZE = 64;
    // Parameter numbers of every built-in constant, the answer for a
    // technique the back end has not implemented.
    static constexpr int32_t FALLBACK_PARAM_COUNT = 54;

    struct ParamDefine {
        FixedString name;
        int32_t type = SPT_FLOAT;
        // Macro number for macros, parameter number otherwise.
        int32_t shaderId = -1;
        uint8_t defaultValue[DEFAULT_VALUE_SIZE] = {};
    };

    struct TechCache {
        int32_t lod = 0;
        int32_t usage = 0;
        // Filled by the back end; one reference per implementation.
        std::map<ShaderEnvKey, ShaderTechImpl*> implementations;
        // The manager's, not owned.
        TechPassData* passData = nullptr;
    };

    explicit MaterialTemplate(const FixedString& name);
    virtual ~MaterialTemplate();
    MaterialTemplate(const MaterialTemplate&) = delete;
    MaterialTemplate& operator=(const MaterialTemplate&) = delete;

    // Reads the template element; never fails. `manager` (the process-wide
    // one when null) gives the registry, the pass data and whether
    // techniques are read at all.
    bool load(const XmlNode& element, MaterialManager* manager = nullptr);

    // Position of the first declaration with this name handle, or -1.
    int32_t findParamDefine(const FixedString& name) const;
    // One parameter per declaration with its default and a null texture.
    // Parameters already in the list are deleted first.
    void buildParams(std::vector<MaterialParam*>& params) const;

    // First technique in file order with this lod serving usage bit
    // (usageBit % 32); null when none.
    TechCache* findTechCache(int32_t lod, uint32_t usageBit) const;
    // Writes at most `capacity` parameter numbers the technique uses and
    // returns how many were written; 0 without a matching technique.
    int32_t getTechniqueParams(int32_t* ids, int32_t capacity, const ShaderEnvKey& key, int32_t lod,
                               uint32_t usageBit) const;
    void releaseTechniques();

    // "template_technique", the key of a technique's pass data; a missing
    // name stands as "(null)".
    static std::string techPassDataName(const FixedString& templateName, const char* techniqueName);

    const FixedString& getName() const { return m_name; }
    bool isTransparent() const { return m_transparent; }
    int32_t getUsageMask() const { return m_usageMask; }
    const std::vector<ParamDefine*>& getParamDefines() const { return m_params; }
    const std::vector<TechCache*>& getTechniques() const { return m_techniques; }
    const std::vector<SamplerDesc>& getSamplers() const { return m_samplers; }

private:
    void loadParams(const XmlNode& params, ShaderParamRegistry* registry);
    void loadSamplers(const XmlNode& samplers, ShaderParamRegistry* registry);
    void loadTechniques(const XmlNode& element, MaterialManager* manager);

    bool m_transparent = false;
    FixedString m_name;
    std::vector<ParamDefine*> m_params;
    std::vector<TechCache*> m_techniques;
    std::vector<SamplerDesc> m_samplers;
    int32_t m_usageMask = 0;
};

} // namespace Zelk
