// Loads a resource file through the engine and describes what it holds.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace ZelkInspect {

using Json = nlohmann::ordered_json;

// What happened to one file. `ok` is false when it could not be opened or
// gave no object; `error` then says why and `report` holds what was found
// before the failure (size, header, the root record's name).
struct Result {
    bool ok = false;
    bool opened = false;
    std::string error;
    Json report;
};

// Opens `path` through a file manager with one directory package (the path
// is used as it is), reads it as a resource file and describes the objects.
Result inspectFile(const std::string& path);

// The report as an indented outline.
std::string renderText(const Json& report);

} // namespace ZelkInspect
