// The exporter's settings record as vell-export hands it to the plug-in:
// written under the host folder before the plug-in starts, which loads it
// then, and read back after the export for what the exporter ran with (the
// options dialog may have changed it; the plug-in rewrites it before it
// exports).
//
// The file is the exporter's own format (its version, then the raw
// record), named as the plug-in names it from the host directory.
#pragma once

#include "exporter/vlexpsettings.h"
#include "platform/maxsdk/sceneloader.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace VellExport {

// The settings file under the host directory (which ends in a separator),
// by its bytes in the system code page, and its folder (the plug-in
// folder).
std::filesystem::path settingsFile(const std::string& hostDir);
std::filesystem::path settingsFolder(const std::string& hostDir);

// The record the plug-in loads at its start: its defaults with the request
// put in. The frames are not among them: the exporter takes its range from
// the scene's, which the request sets (prepareHost). A text the record or
// the exporter cannot take (not UTF-8, a character the system code page
// lacks, more than 255 bytes: the roots, and the output name, which the
// record does not hold) is refused here, before anything is written.
bool makeRecord(const MaxSDK::SceneExportBlock& request, VLEXP::EXPORT_SETTING_T& record, std::string& error);

// Writes the settings file whole (a save that fails leaves the earlier one
// as it was), making its folder. Something other than a regular file at
// its name (a FIFO, a device, a folder) is refused, named by its kind: the
// plug-in would read no record from it and export with its defaults.
bool writeSettingsFile(const std::filesystem::path& path, const VLEXP::EXPORT_SETTING_T& record, std::string& error);

// The export type the exporter ran with: the settings file it rewrites
// before the export holds the options dialog's choice; the request's (or
// the default) when that file holds no record of this version or is no
// regular file.
int32_t exportedType(const std::filesystem::path& settingsPath, const MaxSDK::SceneExportBlock& request);

} // namespace VellExport
