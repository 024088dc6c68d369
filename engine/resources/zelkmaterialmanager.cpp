/*
 * Keeps the material templates, the technique pass data, the shader-parameter registry and the
 * compiled-shader cache for the one manager that the process-wide pointer names. Templates come
 * from an XML document, and each child of its root is built, loaded and then filed under its name
 * attribute. The back end hands in pass data by name, and a replacement repoints every technique
 * that held the old object. Teardown deletes the templates before the pass data, because a
 * template's destructor still reads its techniques' pass data.
 */
#include "engine/resources/zelkmaterialmanager.h"

#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelkrenderbackend.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelkxmldata.h"

namespace Zelk {

namespace {
// Each constructor sets this pointer. Only the destructor of the manager it currently names clears
// it.
MaterialManager* g_materialManager = nullptr;
} // namespace

CompiledShaderCache::~CompiledShaderCache()
{
    // Releases the one reference each by-id entry holds. The by-key map is not walked here.
    for (auto& [id, shader] : m_byId)
        safeRelease(shader);
}

void CompiledShaderCache::resetAll()
{
    for (auto& [id, shader] : m_byId) {
        if (shader)
            shader->reset();
    }
}

bool CompiledShaderCache::allReady() const
{
    for (const auto& [id, shader] : m_byId) {
        // Null entries do not count as not ready, so an empty cache or one with only nulls gives
        // true.
        if (shader && !shader->isReady())
            return false;
    }
    return true;
}

MaterialManager::MaterialManager()
{
    g_materialManager = this;
    m_registry = new ShaderParamRegistry();
    m_shaderCache = new CompiledShaderCache();
}

MaterialManager::~MaterialManager()
{
    // Templates go first while the pass data still exists, since each template's destructor calls
    // getTemplate and setTemplate on its techniques' pass data.
    for (auto& [name, tmpl] : m_templates)
        delete tmpl;
    m_templates.clear();
    delete m_shaderCache;
    m_shaderCache = nullptr;
    for (auto& [name, passData] : m_passData)
        delete passData;
    m_passData.clear();
    delete m_registry;
    m_registry = nullptr;
    if (g_materialManager == this)
        g_materialManager = nullptr;
}

MaterialManager* MaterialManager::getSingletonPtr()
{
    return g_materialManager;
}

void MaterialManager::resetTechniques()
{
    // Device programs are reset first, then every template drops its implementation references.
    // The TechCache records stay in place for the back end to refill.
    m_shaderCache->resetAll();
    for (auto& [name, tmpl] : m_templates)
        tmpl->releaseTechniques();
}

bool MaterialManager::isShaderCacheReady()
{
    return m_shaderCache->allReady();
}

bool MaterialManager::loadTemplates(const char* path)
{
    XmlData document;
    // A file that fails to load returns here, before m_templates is touched.
    if (!document.loadFile(path))
        return false;
    return loadTemplates(document);
}

bool MaterialManager::loadTemplates(const XmlData& document)
{
    const XmlNode root = document.getRootElement();
    // Every child element of the root becomes a template, whatever its element name.
    for (XmlNode element = root.nextChild(XmlNode()); element; element = root.nextChild(element)) {
        const FixedString name(element.getAttribute("name"));
        auto* tmpl = new MaterialTemplate(name);
        // Loading happens before insertion, so the new template has already claimed its pass data
        // when an older namesake is deleted. The old one then leaves those back-pointers alone.
        tmpl->load(element, this);
        auto [it, added] = m_templates.try_emplace(name, tmpl);
        // A repeated name replaces the earlier template in the same map slot, and the last one in
        // the file wins.
        if (!added) {
            delete it->second;
            it->second = tmpl;
        }
    }
    return true;
}

MaterialTemplate* MaterialManager::getTemplate(const FixedString& name) const
{
    auto it = m_templates.find(name);
    return it == m_templates.end() ? nullptr : it->second;
}

TechPassData* MaterialManager::getTechPassData(const FixedString& name) const
{
    auto it = m_passData.find(name);
    return it == m_passData.end() ? nullptr : it->second;
}

void MaterialManager::addTechPassData(const FixedString& name, TechPassData* passData)
{
    auto [it, added] = m_passData.try_emplace(name, passData);
    // A first entry, or the same pointer added again, needs no rebinding and deletes nothing.
    if (added || it->second == passData)
        return;
    // Techniques that found the old one take the new one.
    TechPassData* old = it->second;
    // Every technique of every template that held the old object is moved to the new one, so none
    // is left pointing at deleted memory.
    for (auto& [templateName, tmpl] : m_templates) {
        for (MaterialTemplate::TechCache* tech : tmpl->getTechniques()) {
            if (tech->passData == old) {
                tech->passData = passData;
                // A null replacement is allowed. Techniques then lose their pass data, and no
                // back-pointer is set.
                if (passData)
                    passData->setTemplate(tmpl);
            }
        }
    }
    delete old;
    it->second = passData;
}

} // namespace Zelk
