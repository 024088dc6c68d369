// The host folder as vell-export shows it and makes it: the folder the
// plug-in reads its settings file and material templates from.
#pragma once

#include "tools/exporthost/paths.h"

#include <string>

namespace VellExport {

// The host folder (`hostDir`, relative to the scene's folder and ending in
// a separator) as a path from the folder the program was started in, as
// the lines that name it give it.
std::string hostFolderShown(const std::string& hostDir, const Folders& folders);

// Makes the host folder, with the plug-in folder the exporter's settings
// file goes into. One that was not there is said, named as `shown`: a
// misspelt host folder would otherwise go unseen, the export running with
// a fresh record. A folder that cannot be made is not said here: writing
// the settings file then fails, and says so.
void makeHostFolder(const std::string& hostDir, const std::string& shown);

} // namespace VellExport
