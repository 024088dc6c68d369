// Whether the plug-in's engine will find a material template under the
// host folder (its shaders\materials.xml), checked with the loader that
// engine reads them with at its start, in the system code page.
//
// Without templates the exporter writes every material without parameters,
// so no texture is bound though the textures are copied, and it says
// nothing of it: vell-export says it. The template file's parser complaint
// is not said here: the plug-in's own engine shows it, once.
#pragma once

#include <string>

namespace VellExport {

// Says, in one line that names the template file, why it gives no
// template (it cannot be read, is no regular file, is not XML, does not
// load or holds none); nothing when it gives one. `hostDir` ends in a
// separator, as the plug-in's host directory does.
void warnWithoutTemplates(const std::string& hostDir);

} // namespace VellExport
