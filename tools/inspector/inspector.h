// Loads a resource file exactly as the engine's resource manager does and
// describes what it holds.
#pragma once

#include "platform/winui/textescape.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace Zelk {
class MaterialManager;
}

namespace ZelkInspect {

using Json = nlohmann::ordered_json;

// What happened to one file. `ok` is false when it could not be opened or
// gave no resource; `error` then says why in one line, and `report` holds
// what was found before the failure (size, header, the root record's name,
// the archive's reason). `oneLine` marks a file that is not a resource file
// at all, for which the message is all there is to say.
struct Result {
    bool ok = false;
    bool opened = false;
    bool oneLine = false;
    std::string error;
    Json report;
};

// Opens `path` through a file manager with one directory package (the path
// is used as it is), checks that it starts like a resource file, loads it
// through the engine's resource-file load and describes the objects.
Result inspectFile(const std::string& path);

// Reads the material templates of `path` (a file of the engine's template
// format) into `manager`, through the same kind of file manager a file is
// inspected through, so that materials loaded afterwards take their
// templates as they do in the engine. Empty when they load; else why not,
// in one line.
std::string loadTemplates(Zelk::MaterialManager& manager, const std::string& path);

// The report as an indented outline, and as JSON in ASCII. Texts from the
// file are escaped in both, so nothing in a damaged file acts on a terminal.
std::string renderText(const Json& report);
std::string renderJson(const Json& report);

// The text with control characters and bytes that are not UTF-8 written as
// \xNN (the command-line host prints its texts the same way).
using Platform::escapeControls;

} // namespace ZelkInspect
