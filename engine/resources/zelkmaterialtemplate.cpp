/*
 * Builds a material template from its XML element. The transparent flag, the Params children, the
 * Samplers children and the Technique children are read in that order. Parameters become
 * ParamDefine records with raw default bytes and registry numbers. Samplers become per-stage
 * SamplerDesc entries, and techniques become TechCache records linked to the manager's pass data
 * by a "template_technique" key. Materials later copy the declarations through buildParams and
 * pick a technique by lod and usage bit. The back end fills each technique's implementations keyed
 * by ShaderEnvKey, and releaseTechniques drops them again.
 */
#include "engine/resources/zelkmaterialtemplate.h"

#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkrenderbackend.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelkxmldata.h"

#include <algorithm>
#include <cstdlib>

namespace Zelk {

namespace {

// Array position is the enum value, so this order must match ShaderParamType: "macro" at index 8
// gives SPT_MACRO.
const char* const kParamTypeNames[] = {"float",   "float2", "float3",   "float4", "float3x3",
                                       "texture", "color",  "float4x4", "macro"};

// Stage 0 has no suffix; stages 1 to 3 add their digit.
std::string stageAttribute(const char* base, int32_t stage)
{
    std::string name(base);
    // For example, stage 2 of "addressU" gives "addressU2", and stage 0 gives plain "addressU".
    if (stage > 0)
        name.push_back(static_cast<char>('0' + stage));
    return name;
}

int32_t parseAddress(const char* text)
{
    // Only the exact text "clamp" gives 1. A missing attribute or any other word gives 0.
    return text && std::strcmp(text, "clamp") == 0 ? 1 : 0;
}

int32_t parseFilter(const char* text, int32_t absent)
{
    // `absent` lets each filter keep its own default: 2 for min and mag, 1 for mip, matching
    // SamplerDesc's initial values.
    if (!text)
        return absent;
    if (std::strcmp(text, "point") == 0)
        return 1;
    if (std::strcmp(text, "none") == 0)
        return 0;
    // Any text other than "point" or "none", unknown words included, maps to 2.
    return 2;
}

} // namespace

ShaderParamType parseShaderParamType(const char* text)
{
    if (!text)
        return SPT_FLOAT;
    // An unknown type name falls through to SPT_FLOAT, as a null one does.
    for (size_t i = 0; i < std::size(kParamTypeNames); ++i) {
        if (std::strcmp(kParamTypeNames[i], text) == 0)
            return static_cast<ShaderParamType>(i);
    }
    return SPT_FLOAT;
}

MaterialTemplate::MaterialTemplate(const FixedString& name) : m_name(name) {}

MaterialTemplate::~MaterialTemplate()
{
    // Implementation references are released before the TechCache records that hold them are
    // deleted.
    releaseTechniques();
    for (TechCache* tech : m_techniques) {
        // The pass data outlives this template in the manager.
        if (tech->passData && tech->passData->getTemplate() == this)
            tech->passData->setTemplate(nullptr);
        delete tech;
    }
    for (ParamDefine* define : m_params)
        delete define;
}

bool MaterialTemplate::load(const XmlNode& element, MaterialManager* manager)
{
    if (!manager)
        manager = MaterialManager::getSingletonPtr();
    // With no manager at all, the registry's own process-wide instance is used. It may still be
    // null, and then no parameter numbers are assigned.
    ShaderParamRegistry* registry = manager ? manager->getRegistry() : ShaderParamRegistry::getSingletonPtr();

    m_transparent = element.getAttributeBool("transparent");
    loadParams(element.getChild("Params"), registry);
    loadSamplers(element.getChild("Samplers"), registry);
    // A manager that skips techniques, such as DummyMaterialManager, still gets parameters and
    // samplers. Only the Technique children are left unread, and the result is true either way.
    if (manager && manager->skipsTechniques())
        return true;
    loadTechniques(element, manager);
    return true;
}

void MaterialTemplate::loadParams(const XmlNode& params, ShaderParamRegistry* registry)
{
    for (XmlNode p = params.nextChild(XmlNode()); p; p = params.nextChild(p)) {
        auto* define = new ParamDefine();
        define->name = FixedString(p.getAttribute("name"));
        define->type = parseShaderParamType(p.getAttribute("type"));
        const char* defaultText = p.getAttribute("default");
        // Only float and macro parameters turn their default text into bytes. Every other type
        // keeps the all-zero default buffer.
        if (defaultText && define->type == SPT_FLOAT) {
            // strtof, unlike a scanf conversion, is defined for any text.
            const float f = std::strtof(defaultText, nullptr);
            std::memcpy(define->defaultValue, &f, sizeof f);
        } else if (defaultText && define->type == SPT_MACRO) {
            // The integer starts at 0 before parsing, and its four bytes go at the front of the
            // default buffer.
            int32_t i = 0;
            parseLeadingInt(defaultText, i);
            std::memcpy(define->defaultValue, &i, sizeof i);
        }
        if (registry) {
            // Macros and ordinary parameters are numbered from separate registry tables, chosen by
            // the parsed type.
            define->shaderId = define->type == SPT_MACRO ? registry->getMacroId(define->name)
                                                         : registry->getParamId(define->name);
        }
        m_params.push_back(define);
    }
}

void MaterialTemplate::loadSamplers(const XmlNode& samplers, ShaderParamRegistry* registry)
{
    for (XmlNode s = samplers.nextChild(XmlNode()); s; s = samplers.nextChild(s)) {
        const char* texture = s.getAttribute("texture");
        // A sampler that reads no texture has nothing to describe.
        if (!texture)
            continue;
        SamplerDesc desc;
        desc.name = FixedString(s.getAttribute("name"));
        // A built-in constant name keeps its own number. Any other name becomes a registry
        // parameter number offset by SHADER_PARAM_ID_BASE. Without a registry a non-built-in
        // texture keeps the negative result.
        desc.textureId = findAutoConstant(texture);
        if (desc.textureId < 0 && registry)
            desc.textureId = registry->getParamId(FixedString(texture)) + SHADER_PARAM_ID_BASE;
        // Each stage reads its own suffixed attributes, so a stage left unset falls back to the
        // defaults independently of the others.
        for (int32_t stage = 0; stage < SAMPLER_STAGES; ++stage) {
            desc.addressU[stage] = parseAddress(s.getAttribute(stageAttribute("addressU", stage).c_str()));
            desc.addressV[stage] = parseAddress(s.getAttribute(stageAttribute("addressV", stage).c_str()));
            desc.minFilter[stage] = parseFilter(s.getAttribute(stageAttribute("minFilter", stage).c_str()), 2);
            desc.magFilter[stage] = parseFilter(s.getAttribute(stageAttribute("magFilter", stage).c_str()), 2);
            desc.mipFilter[stage] = parseFilter(s.getAttribute(stageAttribute("mipFilter", stage).c_str()), 1);
        }
        m_samplers.push_back(desc);
    }
}

void MaterialTemplate::loadTechniques(const XmlNode& element, MaterialManager* manager)
{
    // The mask is rebuilt from scratch as the OR of every technique's usage bits. For example,
    // usages 1 and 4 give 5.
    m_usageMask = 0;
    for (XmlNode t = element.nextChild(XmlNode()); t; t = element.nextChild(t)) {
        // Params, Samplers and any other child elements are passed over. Only elements named
        // exactly "Technique" count.
        if (std::strcmp(t.getName(), "Technique") != 0)
            continue;
        auto* tech = new TechCache();
        tech->lod = t.getAttributeInt("lod");
        tech->usage = t.getAttributeInt("usage");
        if (manager) {
            // For example, template "skin" with technique "main" looks up "skin_main". A missing
            // entry leaves passData null.
            tech->passData = manager->getTechPassData(FixedString(techPassDataName(m_name, t.getAttribute("name"))));
            if (tech->passData)
                tech->passData->setTemplate(this);
        }
        m_techniques.push_back(tech);
        m_usageMask |= tech->usage;
    }
}

std::string MaterialTemplate::techPassDataName(const FixedString& templateName, const char* techniqueName)
{
    std::string key = templateName.isNull() ? "(null)" : templateName.str();
    key.push_back('_');
    key += techniqueName ? techniqueName : "(null)";
    return key;
}

int32_t MaterialTemplate::findParamDefine(const FixedString& name) const
{
    for (size_t i = 0; i < m_params.size(); ++i) {
        // Null slots are skipped, and the first matching handle wins over any later duplicate
        // name.
        if (m_params[i] && m_params[i]->name == name)
            return static_cast<int32_t>(i);
    }
    return -1;
}

void MaterialTemplate::buildParams(std::vector<MaterialParam*>& params) const
{
    // Old entries are deleted and the vector is resized, so afterwards its index i matches
    // declaration i.
    for (MaterialParam* p : params)
        delete p;
    params.assign(m_params.size(), nullptr);
    for (size_t i = 0; i < m_params.size(); ++i) {
        const ParamDefine* define = m_params[i];
        auto* p = new MaterialParam(define->type);
        p->name = define->name;
        p->templateIndex = static_cast<int32_t>(i);
        p->shaderId = define->shaderId;
        // Only as many default bytes as MaterialParam::valueSize gives for the type are copied
        // from the declaration.
        std::memcpy(p->value, define->defaultValue, MaterialParam::valueSize(define->type));
        params[i] = p;
    }
}

MaterialTemplate::TechCache* MaterialTemplate::findTechCache(int32_t lod, uint32_t usageBit) const
{
    // The modulo keeps the shift under 32. For example, usageBit 33 tests bit 1, the same as
    // usageBit 1.
    const uint32_t mask = 1u << (usageBit % 32);
    for (TechCache* tech : m_techniques) {
        if (tech->lod == lod && (static_cast<uint32_t>(tech->usage) & mask) != 0)
            return tech;
    }
    return nullptr;
}

int32_t MaterialTemplate::getTechniqueParams(int32_t* ids, int32_t capacity, const ShaderEnvKey& key, int32_t lod,
                                             uint32_t usageBit) const
{
    const TechCache* tech = findTechCache(lod, usageBit);
    if (!tech || !ids || capacity <= 0)
        return 0;
    auto it = tech->implementations.find(key);
    if (it == tech->implementations.end() || !it->second) {
        // With no implementation for this key, ids 0 up to the fallback count are written. A
        // capacity of 10 gives 0 to 9, and a capacity of 100 gives 54 ids.
        const int32_t n = std::min(capacity, FALLBACK_PARAM_COUNT);
        for (int32_t i = 0; i < n; ++i)
            ids[i] = i;
        return n;
    }
    // The back end's count is clamped, so the caller never sees a negative number or one above
    // `capacity`.
    return std::clamp(it->second->getParamIds(ids, capacity), 0, capacity);
}

void MaterialTemplate::releaseTechniques()
{
    for (TechCache* tech : m_techniques) {
        // Each implementation's one reference is released, and the emptied map lets later lookups
        // fall back.
        for (auto& [key, impl] : tech->implementations)
            safeRelease(impl);
        tech->implementations.clear();
    }
}

} // namespace Zelk
