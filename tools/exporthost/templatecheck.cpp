#include "tools/exporthost/templatecheck.h"

#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "tools/common/templatefile.h"
#include "tools/exporthost/messages.h"
#include "tools/exporthost/paths.h"

namespace VellExport {

namespace {

// Why the plug-in's engine will find no material template under the host
// folder, found by the loader that engine reads them with at its start (in
// the system code page); empty when it finds one.
std::string whyNoTemplates(const std::string& templatePath)
{
    std::string bytes;
    if (!toSystemBytes(templatePath, bytes))
        return "cannot be read";
    Zelk::DummyMaterialManager templates;
    // The parser's complaint is shown once, by the plug-in's own engine.
    const ZelkTools::TemplateFileLoad load = ZelkTools::loadTemplateFile(templates, bytes);
    switch (load.failure) {
    case ZelkTools::TemplateFileLoad::CANNOT_OPEN:
        return load.refusal.notRegular() ? "is " + load.refusal.text() : "cannot be read (" + load.refusal.text() + ")";
    case ZelkTools::TemplateFileLoad::NOT_XML: return "is not XML";
    case ZelkTools::TemplateFileLoad::DOES_NOT_LOAD: return "does not load";
    case ZelkTools::TemplateFileLoad::NONE: break;
    }
    return templates.getTemplates().empty() ? "holds no template" : "";
}

} // namespace

void warnWithoutTemplates(const std::string& hostDir)
{
    const std::string path = Zelk::EngineRoot::joinPath(hostDir, "shaders\\materials.xml");
    const std::string why = whyNoTemplates(path);
    if (!why.empty())
        say("the material-template file " + path + " " + why +
            ": materials are written without parameters, so no texture is bound");
}

} // namespace VellExport
