// Reads any byte string as a material-template file, with the engine's
// manager and with one that reads techniques, and uses every template that
// loads as materials and shader contexts do: its parameters built, a
// material on it saved and read back until the bytes no longer change, its
// techniques asked for their parameter numbers.
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelkxmldata.h"
#include "fuzz/fuzzsupport.h"

#include <vector>

namespace {

using ZelkFuzz::check;
using ZelkFuzz::loadMaterial;
using ZelkFuzz::saveMaterial;

// Saved and read back, a material settles after its first read.
void checkMaterial(const Zelk::FixedString& templateName)
{
    Zelk::Material material(templateName);
    Zelk::RefPtr<Zelk::Material> read = loadMaterial(saveMaterial(material));
    check(static_cast<bool>(read));
    const std::vector<uint8_t> second = saveMaterial(*read);
    Zelk::RefPtr<Zelk::Material> again = loadMaterial(second);
    check(again && saveMaterial(*again) == second);
}

void useTemplates(Zelk::MaterialManager& manager)
{
    for (const auto& [name, tmpl] : manager.getTemplates()) {
        check(manager.getTemplate(name) == tmpl);
        std::vector<Zelk::MaterialParam*> params;
        tmpl->buildParams(params);
        check(params.size() == tmpl->getParamDefines().size());
        for (Zelk::MaterialParam* p : params)
            delete p;
        checkMaterial(name);
        int32_t ids[8];
        for (uint32_t usage = 0; usage < 33; usage += 11) {
            const int32_t n = tmpl->getTechniqueParams(ids, 8, Zelk::ShaderEnvKey{}, 0, usage);
            check(n >= 0 && n <= 8);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Zelk::XmlData document;
    if (!document.loadBuffer(data, size))
        return 0;
    {
        Zelk::DummyMaterialManager manager;
        manager.loadTemplates(document);
        useTemplates(manager);
    }
    {
        ZelkFuzz::TechniqueManager manager;
        manager.loadTemplates(document);
        useTemplates(manager);
        manager.resetTechniques();
    }
    return 0;
}
