// A material-template file (the engine's shaders\materials.xml) read as the
// engine reads it at its start, with why it gives no template where it
// gives none: both tools say so, each in its own words.
#pragma once

#include "platform/posix/readrefusal.h"

#include <string>

namespace Zelk {
class MaterialManager;
}

namespace ZelkTools {

struct TemplateFileLoad {
    enum Failure {
        NONE,          // the templates loaded (there may be none)
        CANNOT_OPEN,   // `refusal` says why
        NOT_XML,       // its text does not start as XML does (an empty file neither)
        DOES_NOT_LOAD, // XML that the parser refused; `parserMessage` says why
    };
    Failure failure = NONE;
    Platform::ReadRefusal refusal;
    // The parser's own line, as the engine logs it.
    std::string parserMessage;
};

// Loads the templates of `path` into `manager` through a file manager whose
// one package opens every path as given (bytes of the system code page, a
// backslash read as '/'), as the engine's does. The parser's complaint goes
// into the answer, not into a message box.
TemplateFileLoad loadTemplateFile(Zelk::MaterialManager& manager, const std::string& path);

} // namespace ZelkTools
