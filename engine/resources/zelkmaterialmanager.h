// The one owner of the material templates, read from the template file at
// engine start and looked up by name by every material. It also owns the
// shader-parameter registry, the compiled-shader cache and the back end's
// technique pass data.
#pragma once

#include "engine/foundation/zelkstring.h"

#include <cstdint>
#include <map>
#include <string>

namespace Zelk {

class CompiledShader;
class MaterialTemplate;
class ShaderParamRegistry;
class TechPassData;
class XmlData;

// The back end's build key of a compiled shader; its bytes are the back
// end's own.
using CompiledShaderKey = std::string;

// Filled by the render back end; empty without one. Each shader of the by-id
// map holds one reference, which the cache releases when it goes.
class CompiledShaderCache {
public:
    CompiledShaderCache() = default;
    ~CompiledShaderCache();
    CompiledShaderCache(const CompiledShaderCache&) = delete;
    CompiledShaderCache& operator=(const CompiledShaderCache&) = delete;

    void resetAll();
    // True when every shader is ready (also for none).
    bool allReady() const;

    std::map<CompiledShaderKey, CompiledShader*>& byKey() { return m_byKey; }
    std::map<uint32_t, CompiledShader*>& byId() { return m_byId; }

private:
    std::map<CompiledShaderKey, CompiledShader*> m_byKey;
    std::map<uint32_t, CompiledShader*> m_byId;
};

// Abstract: a manager that builds techniques comes with a render back end.
// The engine's own is DummyMaterialManager. The process-wide pointer follows
// the last constructed manager until it is destroyed.
class MaterialManager {
public:
    MaterialManager();
    virtual ~MaterialManager();
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    // Drops every compiled shader's device program and every technique
    // implementation of every template.
    virtual void resetTechniques();
    virtual bool isShaderCacheReady();
    virtual void update() {}
    // The render back end's two operations; nothing in the engine calls them.
    virtual intptr_t backendOperation1(void* argument) = 0;
    virtual intptr_t backendOperation2(void* argument) = 0;

    static MaterialManager* getSingletonPtr();

    // Reads every template of the file through the file manager. False when
    // it does not load (the templates stay as they were).
    bool loadTemplates(const char* path);
    // The same from a document already loaded.
    bool loadTemplates(const XmlData& document);

    MaterialTemplate* getTemplate(const FixedString& name) const;
    TechPassData* getTechPassData(const FixedString& name) const;
    // For the back end: the manager owns `passData` from here on; one under
    // the same name is deleted.
    void addTechPassData(const FixedString& name, TechPassData* passData);

    bool skipsTechniques() const { return m_skipTechniques; }
    ShaderParamRegistry* getRegistry() const { return m_registry; }
    CompiledShaderCache* getShaderCache() const { return m_shaderCache; }
    const std::map<FixedString, MaterialTemplate*>& getTemplates() const { return m_templates; }

protected:
    bool m_skipTechniques = false;

private:
    std::map<FixedString, MaterialTemplate*> m_templates;
    std::map<FixedString, TechPassData*> m_passData;
    ShaderParamRegistry* m_registry = nullptr;
    CompiledShaderCache* m_shaderCache = nullptr;
};

// The engine's manager: reads no techniques.
class DummyMaterialManager : public MaterialManager {
public:
    DummyMaterialManager() { m_skipTechniques = true; }
    intptr_t backendOperation1(void*) override { return 0; }
    intptr_t backendOperation2(void*) override { return 0; }
};

} // namespace Zelk
