// The export itself, through the started plug-in: its class descriptor
// makes the exporter, which exports the scene to the request's output.
#pragma once

#include "platform/maxsdk/sceneloader.h"
#include "tools/exporthost/arguments.h"
#include "tools/exporthost/consoleinterface.h"
#include "tools/exporthost/loadedplugin.h"

#include <string>

namespace VellExport {

// Makes the exporter through the plug-in's class descriptor (the first
// that makes a scene exporter) and exports the scene to the request's output,
// showing the options dialog and playing its script when the command line
// asks for it (options.dialog), then deletes the exporter. What the dialog
// noted is said. Answers the exit status, with the line that closes the
// export, shown, in `verdict` (empty for none): why the exporter answered
// failure, or that the dialog was cancelled. A plug-in without a scene
// exporter is said here, and answers EXIT_USAGE.
int exportScene(const LoadedPlugin& plugin, ConsoleInterface& host, const Options& options,
                const MaxSDK::SceneExportBlock& request, std::string& verdict);

} // namespace VellExport
