// Reads any byte string as a material-template file, with the engine's
// manager and with one that reads techniques, and uses every template that
// loads as materials and shader contexts do: its parameters built, a
// material on it saved and read back until the bytes no longer change, its
// techniques asked for their parameter numbers.
#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelkxmldata.h"
#include "platform/winui/messagebox.h"

#include <cstdlib>
#include <vector>

namespace {

class TechniqueManager : public Zelk::MaterialManager {
public:
    intptr_t backendOperation1(void*) override { return 0; }
    intptr_t backendOperation2(void*) override { return 0; }
};

std::vector<uint8_t> saveMaterial(Zelk::Material& material)
{
    Zelk::GrowableMemoryStream out;
    {
        Zelk::Archive archive(&out, Zelk::Archive::SAVING);
        archive.writeObject(&material);
    }
    return out.take();
}

Zelk::RefPtr<Zelk::Material> loadMaterial(std::vector<uint8_t> bytes)
{
    Zelk::GrowableMemoryStream in(std::move(bytes));
    Zelk::Archive archive(&in, Zelk::Archive::LOADING);
    return Zelk::RefPtr<Zelk::Material>::adopt(archive.readObjectAs<Zelk::Material>());
}

// Saved and read back, a material settles after its first read.
void checkMaterial(const Zelk::FixedString& templateName)
{
    Zelk::Material material(templateName);
    Zelk::RefPtr<Zelk::Material> read = loadMaterial(saveMaterial(material));
    if (!read)
        std::abort();
    const std::vector<uint8_t> second = saveMaterial(*read);
    Zelk::RefPtr<Zelk::Material> again = loadMaterial(second);
    if (!again || saveMaterial(*again) != second)
        std::abort();
}

void useTemplates(Zelk::MaterialManager& manager)
{
    for (const auto& [name, tmpl] : manager.getTemplates()) {
        if (manager.getTemplate(name) != tmpl)
            std::abort();
        std::vector<Zelk::MaterialParam*> params;
        tmpl->buildParams(params);
        if (params.size() != tmpl->getParamDefines().size())
            std::abort();
        for (Zelk::MaterialParam* p : params)
            delete p;
        checkMaterial(name);
        int32_t ids[8];
        for (uint32_t usage = 0; usage < 33; usage += 11) {
            const int32_t n = tmpl->getTechniqueParams(ids, 8, Zelk::ShaderEnvKey{}, 0, usage);
            if (n < 0 || n > 8)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Severe messages would print a message box per input.
    Platform::setMessageBoxHandler([](const Platform::MessageBoxCall&) { return Platform::IDOK; });
    return 0;
}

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
        TechniqueManager manager;
        manager.loadTemplates(document);
        useTemplates(manager);
        manager.resetTechniques();
    }
    return 0;
}
