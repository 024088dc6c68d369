/*
 * Implements material parameters and materials: copying, texture references, setting values by
 * name, and the stored form. valueSize gives how many bytes of a parameter count, by type. A
 * texture parameter instead holds one Texture reference, or a '$n' slot number that replaceTexture
 * fills later. A material gets a parameter only for a name its template declares. findOrAddParam
 * creates such parameters on demand and keeps the list sorted by declaration index; setParam,
 * setParamInt and setTexture all go through it. Loading rebuilds the list from the template's
 * defaults, then applies each stored record whose name the template declares.
 */
#include "engine/resources/zelkmaterial.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelktexture.h"
#include "engine/resources/zelkxmldata.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Zelk {

ZELK_IMPLEMENT_CLASS(Material, &Resource::s_classInfo, Material::VERSION, defaultFactory<Material>);

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkmaterial";
constexpr int32_t LINE_NO_TEMPLATE = 233;

MaterialTemplate* findTemplate(const FixedString& name)
{
    MaterialManager* manager = MaterialManager::getSingletonPtr();
    // Without a material manager there is no template, and callers then make no parameters.
    return manager ? manager->getTemplate(name) : nullptr;
}

// The int32 in the first counted bytes, the rest of them zero.
void storeInt(MaterialParam& param, int32_t value)
{
    // Example: SPT_MACRO counts 4 bytes and takes the whole int; SPT_FLOAT4 counts 16, so the int
    // fills bytes 0-3 and 12 zero bytes follow; a texture counts 0, so nothing is written.
    const uint32_t n = MaterialParam::valueSize(param.type);
    std::memset(param.value, 0, n);
    std::memcpy(param.value, &value, std::min<uint32_t>(n, sizeof value));
}

} // namespace

// --- MaterialParam ---

MaterialParam::MaterialParam(int32_t type) : type(type) {}

MaterialParam::MaterialParam(const MaterialParam& other)
    : type(other.type),
      name(other.name),
      templateIndex(other.templateIndex),
      textureKey(other.textureKey),
      shaderId(other.shaderId),
      texture(other.texture),
      sampler(other.sampler)
{
    // The whole 64-byte buffer is copied whatever the type; the added reference lets each copy's
    // destructor release its own.
    std::memcpy(value, other.value, VALUE_SIZE);
    if (texture)
        texture->addRef();
}

MaterialParam::~MaterialParam()
{
    safeRelease(texture);
}

// Not ShaderContextPool::valueTypeSize: this counts what a material holds
// and files store, where a float3x3 carries nothing, a texture is its path
// and a macro is an int32; a shader context takes macros as bytes of their
// own and 3x3 matrices and texture handles as values.
uint32_t MaterialParam::valueSize(int32_t type)
{
    // SPT_TEXTURE and any unknown type count 0 bytes, so a raw read or write of such a value moves
    // nothing in the archive.
    switch (type) {
    case SPT_FLOAT:
    case SPT_MACRO:
        return 4;
    case SPT_FLOAT2:
        return 8;
    case SPT_FLOAT3:
        return 12;
    case SPT_FLOAT4:
    case SPT_COLOR:
        return 16;
    case SPT_FLOAT4X4:
        return 64;
    default:
        return 0;
    }
}

void MaterialParam::holdTexture(Texture* newTexture)
{
    if (newTexture)
        newTexture->addRef();
    Texture* old = texture;
    texture = newTexture;
    safeRelease(old);
}

void MaterialParam::serialize(Archive& archive)
{
    archive << name;
    serializeValue(archive);
}

void MaterialParam::serializeValue(Archive& archive, bool fetch)
{
    if (type != SPT_TEXTURE) {
        archive.serializeBytes(value, valueSize(type));
        return;
    }
    if (archive.isSaving()) {
        // A slot parameter with no texture is written as '$' and its number, e.g. key 3 gives
        // "$3"; anything else, null included, goes through writeTextureReference.
        if (texture || textureKey < 0)
            writeTextureReference(archive, texture);
        else
            // Appended, not "$" + text: gcc 12 takes that insert for an overlapping copy at -O3 (-Wrestrict).
            archive.writeResourcePath(FixedString(std::string("$").append(std::to_string(textureKey))));
        return;
    }
    const FixedString path = archive.readResourcePath();
    // An empty path, or one passed over, leaves texture and textureKey as they were.
    if (path.empty() || !fetch)
        return;
    // A '$' anywhere in the path marks a slot: the number after it goes into textureKey and no
    // texture is loaded.
    if (const char* slot = std::strchr(path.c_str(), '$')) {
        parseLeadingInt(slot + 1, textureKey);
        return;
    }
    Texture* loaded = fetchTexture(path, archive.getLoadFlags());
    if (loaded)
        loaded->setKeepCPUData(false);
    // Runs even when the load gave null, so a failed load clears the parameter's earlier texture.
    safeRelease(texture);
    texture = loaded;
}

// --- Material ---

Material::Material() = default;

Material::Material(const FixedString& templateName) : m_templateName(templateName)
{
    takeTemplate();
    if (m_template)
        m_template->buildParams(m_params);
}

Material::Material(const Material& other)
    : Resource(),
      m_templateName(other.m_templateName),
      m_template(other.m_template),
      m_renderFlags(other.m_renderFlags)
{
    m_params.reserve(other.m_params.size());
    // Null entries stay null, so the copy keeps the same positions as the original.
    for (const MaterialParam* p : other.m_params)
        m_params.push_back(p ? new MaterialParam(*p) : nullptr);
}

Material::~Material()
{
    clearParams();
}

void Material::clearParams()
{
    for (MaterialParam* p : m_params)
        delete p;
    m_params.clear();
}

void Material::takeTemplate()
{
    m_template = findTemplate(m_templateName);
    if (m_template)
        m_renderFlags = m_template->isTransparent() ? 3 : 0;
}

void Material::setName(const char* name)
{
    m_name = FixedString(name);
}

void Material::setTemplate(const char* templateName)
{
    m_templateName = FixedString(templateName);
    // Parameters already made are kept, even names the new template does not declare.
    takeTemplate();
}

MaterialParam* Material::findOrAddParam(const FixedString& name)
{
    for (MaterialParam* p : m_params) {
        if (p && p->name == name)
            return p;
    }
    if (!m_template)
        return nullptr;
    const int32_t i = m_template->findParamDefine(name);
    if (i < 0)
        return nullptr;
    // A slot that is declared but empty makes no parameter.
    const MaterialTemplate::ParamDefine* define = m_template->getParamDefines()[static_cast<size_t>(i)];
    if (!define)
        return nullptr;
    auto* p = new MaterialParam(define->type);
    p->name = name;
    p->templateIndex = i;
    p->shaderId = define->shaderId;
    m_params.push_back(p);
    // Null entries sort as -1, ahead of all others. Example: indices 0, 2 plus a new 1 become 0,
    // 1, 2.
    std::stable_sort(m_params.begin(), m_params.end(), [](const MaterialParam* a, const MaterialParam* b) {
        return (a ? a->templateIndex : -1) < (b ? b->templateIndex : -1);
    });
    return p;
}

void Material::setParam(const FixedString& name, const void* data, size_t size)
{
    MaterialParam* p = findOrAddParam(name);
    if (!p)
        return;
    const size_t n = MaterialParam::valueSize(p->type);
    // Example, SPT_FLOAT3 (12 bytes): size 8 copies 8 and zeroes 4; size 20 copies 12; null data
    // zeroes all 12.
    const size_t copied = data ? std::min(n, size) : 0;
    if (copied)
        std::memcpy(p->value, data, copied);
    std::memset(p->value + copied, 0, n - copied);
}

void Material::setParamInt(const FixedString& name, int32_t value)
{
    if (MaterialParam* p = findOrAddParam(name))
        storeInt(*p, value);
}

void Material::setTexture(const FixedString& name, Texture* texture, int32_t sampler)
{
    MaterialParam* p = findOrAddParam(name);
    // A declared non-texture parameter of this name is left as it is, even if findOrAddParam has
    // just added it.
    if (!p || p->type != SPT_TEXTURE)
        return;
    p->holdTexture(texture);
    p->sampler = sampler;
}

Texture* Material::getTexture(const FixedString& name) const
{
    for (const MaterialParam* p : m_params) {
        if (p && p->name == name)
            return p->type == SPT_TEXTURE ? p->texture : nullptr;
    }
    return nullptr;
}

void Material::replaceTexture(int32_t key, Texture* texture)
{
    for (MaterialParam* p : m_params) {
        // Every parameter with that slot takes the texture, each with its own reference.
        if (p && p->type == SPT_TEXTURE && p->textureKey == key)
            p->holdTexture(texture);
    }
}

void Material::mapLegacyTemplate(FixedString& templateName, int32_t& receiveLighting)
{
    if (templateName.equals("opaque_stdmtl") || templateName.equals("xparent_stdmtl") ||
        templateName.equals("blend_stdmtl")) {
        templateName = FixedString("stdmtl");
    } else if (templateName.equals("uvanim_blend")) {
        templateName = FixedString("uvanim");
        receiveLighting = 1;
    } else if (templateName.equals("uvanim_selfillum")) {
        templateName = FixedString("uvanim");
        receiveLighting = 0;
    }
}

void Material::serialize(Archive& archive, int32_t version)
{
    archive << m_name << m_templateName;
    if (archive.isSaving()) {
        // Saving writes the count, then for each parameter its type, name and value; loading reads
        // the same order through readParams.
        uint32_t count = static_cast<uint32_t>(m_params.size());
        archive << count;
        for (MaterialParam* p : m_params) {
            // A list never holds gaps once built; write one as an
            // undeclared float so the count stays true.
            MaterialParam empty(SPT_FLOAT);
            MaterialParam& param = p ? *p : empty;
            uint32_t type = static_cast<uint32_t>(param.type);
            archive << type;
            param.serialize(archive);
        }
        return;
    }
    readParams(archive, version);
}

void Material::readParams(Archive& archive, int32_t version)
{
    int32_t receiveLighting = -1;
    // Files below version 102 may name older templates; the receive-lighting value to force is
    // applied after the records.
    if (version < 102)
        mapLegacyTemplate(m_templateName, receiveLighting);
    // Loading starts again from the template's defaults, so parameters the file does not store
    // keep those defaults.
    clearParams();
    m_template = findTemplate(m_templateName);
    if (!m_template) {
        ZELK_LOG(LOG_UNIT, LINE_NO_TEMPLATE, LOG_SEVERE, "cannot get material template: %s", m_templateName.text());
    } else {
        m_template->buildParams(m_params);
        m_renderFlags = m_template->isTransparent() ? 3 : 0;
    }

    // The records are read even without a template: the body has no length
    // of its own, so this keeps the records after it in step.
    uint32_t count = 0;
    archive << count;
    // A count past the archive limit fails the archive before any record is read.
    if (count > Archive::MAX_COUNT) {
        archive.setFailed(ArchiveFailure::COUNT_LIMIT);
        return;
    }
    // Reading stops at the first failure, so a bad record ends the loop rather than going on with
    // the bytes out of step.
    for (uint32_t i = 0; i < count && !archive.failed(); ++i) {
        uint32_t type = 0;
        archive << type;
        MaterialParam stored(static_cast<int32_t>(type));
        archive << stored.name;
        // Only a texture the material keeps is worth loading.
        const bool kept = m_template && m_template->findParamDefine(stored.name) >= 0;
        stored.serializeValue(archive, kept);
        if (kept && !archive.failed())
            applyStoredParam(stored, version);
    }

    if (receiveLighting >= 0) {
        // The forced value replaces any RECEIVE_LIGHTING value the records gave.
        if (MaterialParam* p = findOrAddParam(FixedString("RECEIVE_LIGHTING")))
            storeInt(*p, receiveLighting);
    }
}

void Material::applyStoredParam(const MaterialParam& stored, int32_t version)
{
    // Version 100 files drop any stored g_SelfPower float or macro, so the template's default
    // stays.
    if (version == 100 && (stored.type == SPT_FLOAT || stored.type == SPT_MACRO) &&
        stored.name.equals("g_SelfPower"))
        return;
    if (stored.type == SPT_MACRO) {
        int32_t value;
        // A macro's value is taken from its first 4 bytes and stored through setParamInt, so the
        // rest of the declared value becomes zero.
        std::memcpy(&value, stored.value, sizeof value);
        setParamInt(stored.name, value);
        return;
    }
    if (stored.type == SPT_TEXTURE) {
        if (stored.textureKey >= 0) {
            MaterialParam* p = findOrAddParam(stored.name);
            if (p && p->type == SPT_TEXTURE)
                p->textureKey = stored.textureKey;
        } else {
            // setTexture takes its own reference, and the stored record later releases its own, so
            // the material's parameter keeps one.
            setTexture(stored.name, stored.texture, 0);
        }
        return;
    }
    if (MaterialParam* p = findOrAddParam(stored.name))
        std::memcpy(p->value, stored.value, MaterialParam::valueSize(p->type));
}

} // namespace Zelk
