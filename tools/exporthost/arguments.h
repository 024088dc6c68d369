// vell-export's command line: the scene file and the options over its
// "export" block (docs/scene-format.md), read into Options.
//
// The parser checks every value it can without the scene: a number out of
// its range, an unknown export type, a reversed frame range, a --dialog
// action it cannot play are refused there, with nothing loaded or written.
// Paths stay as given (relative to the folder the program was started in)
// and texts as given (UTF-8): what the scene or the code page decides is
// checked when the export runs.
#pragma once

#include "platform/maxsdk/sceneloader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VellExport {

struct Options {
    std::string scene;
    std::string plugin;  // empty: VELL_PLUGIN, then the plug-in of this build
    std::string hostDir; // empty: the scene's hostDir
    std::optional<size_t> maxSceneBytes;
    // The exporter's sample budget (the plug-in reads it from the
    // environment when it starts); its own default when not given.
    std::optional<uint64_t> sampleBudget;
    bool quiet = false;

    // What the command line sets over the scene's export block (texts
    // UTF-8, paths relative to the folder the program was started in).
    MaxSDK::SceneExportBlock overrides;

    // --dialog: show the options dialog and play these actions in it
    // (KEY=VALUE, and ok, cancel or close last; ok when none is given).
    bool dialog = false;
    std::vector<std::string> dialogActions;
};

// Parses the command line (without the program name) into `options`. On an
// error returns false with the reason in `error` (one line, as given: the
// caller escapes it); `help` is set for -h / --help, which ends the parse.
// An option given twice keeps its last value (--dialog's actions add up);
// a scene file given twice, or none, is an error.
bool parseArguments(const std::vector<std::string>& args, Options& options, bool& help, std::string& error);

// The text of --help, which also follows an error in the arguments.
std::string usage();

} // namespace VellExport
