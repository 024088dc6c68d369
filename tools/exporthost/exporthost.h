// vell-export: the modelling host's export menu on the command line.
//
// It loads a scene file into the host stand-in, loads the plug-in module
// with dlopen and drives it through its entry points as a host does
// (initialise, class descriptor, exporter object, DoExport, shut down), then
// lists the files the export wrote. The exporter reads its options from its
// settings file under the host directory; the host writes that record first,
// from the scene's "export" block and the command line, or shows the options
// dialog and plays a script of user actions in it.
//
// Paths in the scene file are relative to its folder (the export runs there);
// paths on the command line are relative to the folder the program was
// started in. Every failure gives one line on stderr and a non-zero status.
#pragma once

#include "platform/maxsdk/sceneloader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VellExport {

// Exit statuses.
constexpr int EXIT_EXPORTED = 0;
constexpr int EXIT_EXPORT_FAILED = 1; // the exporter answered failure
constexpr int EXIT_USAGE = 2;         // bad arguments, scene or plug-in: nothing was exported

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

// Parses the command line (without the program name). On an error returns
// false with the reason in `error`; `help` is set for -h / --help.
bool parseArguments(const std::vector<std::string>& args, Options& options, bool& help, std::string& error);
std::string usage();

// Runs one export; messages go to stderr, the list of written files to
// stdout. Returns an exit status.
int run(const Options& options);

// "animated", "static", "splice", "animation" or a whole number; false for
// anything else.
bool parseExportType(const std::string& text, int& type);

} // namespace VellExport
