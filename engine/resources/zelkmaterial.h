// Materials: a material's name, the template that declares its parameters,
// and one value per declared parameter (numbers, a macro integer or a
// texture). Stored inside every submesh of a model file.
#pragma once

#include "engine/resources/zelkresource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelk {

class Archive;
class MaterialTemplate;
class ShaderContext;
class Texture;

// One parameter value, owned by its material.
struct MaterialParam {
    static constexpr size_t VALUE_SIZE = 64;

    explicit MaterialParam(int32_t type = 0);
    // A copy takes its own reference on the texture.
    MaterialParam(const MaterialParam& other);
    MaterialParam& operator=(const MaterialParam&) = delete;
    ~MaterialParam();

    // Bytes of `value` that count for a type, also in files.
    static uint32_t valueSize(int32_t type);

    // Takes a reference on the new texture before letting the old one go,
    // so setting the held texture again never frees it.
    void holdTexture(Texture* newTexture);
    // Name, then the value by type: a texture reference (or '$' slot
    // number) for textures, valueSize raw bytes otherwise.
    void serialize(Archive& archive);
    // The value alone; a texture path read with `fetch` false is passed
    // over without loading anything.
    void serializeValue(Archive& archive, bool fetch = true);

    int32_t type;
    FixedString name;
    // Declaration in the template's list; -1 when none.
    int32_t templateIndex = -1;
    // Slot number of a '$n' texture reference the model fills; -1 otherwise.
    int32_t textureKey = -1;
    // Registry number of the declaration (macro or parameter); -1 when none.
    int32_t shaderId = -1;
    uint8_t value[VALUE_SIZE] = {};
    // Texture parameters only: one reference, null allowed.
    Texture* texture = nullptr;
    int32_t sampler = 0;
};

class Material : public Resource {
    ZELK_DECLARE_CLASS()
public:
    static constexpr int32_t VERSION = 102;

    Material();
    // Takes the template from the material manager with every declared
    // parameter at its default; without it, no template and no parameters.
    explicit Material(const FixedString& templateName);
    // Same template, flags and parameters (textures gain a reference); a
    // fresh resource part, no name.
    Material(const Material& other);
    Material& operator=(const Material&) = delete;
    ~Material() override;

    void serialize(Archive& archive, int32_t version) override;

    // The material's own name (not the resource's display name).
    void setName(const char* name);
    const FixedString& getName() const { return m_name; }

    // Looks the template up; creates no parameters.
    void setTemplate(const char* templateName);
    const FixedString& getTemplateName() const { return m_templateName; }
    MaterialTemplate* getTemplate() const { return m_template; }

    // 3 for a transparent template, else 0.
    int16_t getRenderFlags() const { return m_renderFlags; }
    bool getInheritDiffuseTexture() const { return m_inheritDiffuseTexture != 0; }
    void setInheritDiffuseTexture(bool value) { m_inheritDiffuseTexture = value ? 1 : 0; }
    uint8_t getContextFlag() const { return m_contextFlag; }
    void setContextFlag(uint8_t value) { m_contextFlag = value; }

    // The parameter of that name, added (zero value) when the template
    // declares it; null without a template or for an undeclared name.
    MaterialParam* findOrAddParam(const FixedString& name);
    // Copies up to the parameter's value size from `data` (`size` bytes);
    // counted bytes beyond `size` become zero.
    void setParam(const FixedString& name, const void* data, size_t size);
    // The int32 in the first 4 counted bytes, the rest of them zero.
    void setParamInt(const FixedString& name, int32_t value);
    // Texture parameters only.
    void setTexture(const FixedString& name, Texture* texture, int32_t sampler);
    Texture* getTexture(const FixedString& name) const;
    // Every texture parameter filled from slot `key` takes the texture.
    void replaceTexture(int32_t key, Texture* texture);

    // Fills a draw's shader state: flags bits 0-1 from the render flags,
    // the eight macro slots (further macros are dropped), and every declared
    // parameter as a value or texture numbered registry id + 1000. Built
    // with the shader contexts in the runtime layer.
    void applyToContext(ShaderContext& context) const;

    const std::vector<MaterialParam*>& getParams() const { return m_params; }

    // The older template names: three become "stdmtl", two become "uvanim"
    // with a forced receive-lighting value; -1 leaves that value alone.
    static void mapLegacyTemplate(FixedString& templateName, int32_t& receiveLighting);

private:
    void takeTemplate();
    void readParams(Archive& archive, int32_t version);
    void applyStoredParam(const MaterialParam& stored, int32_t version);
    void clearParams();

    FixedString m_name;
    FixedString m_templateName;
    MaterialTemplate* m_template = nullptr;
    int16_t m_renderFlags = 0;
    uint8_t m_inheritDiffuseTexture = 0;
    uint8_t m_contextFlag = 0;
    std::vector<MaterialParam*> m_params;
};

} // namespace Zelk
