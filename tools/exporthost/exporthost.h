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

#include "tools/exporthost/arguments.h"

namespace VellExport {

// Runs one export; messages go to stderr, the list of written files to
// stdout. Returns an exit status (exitstatus.h): every failure before the
// exporter runs gives EXIT_USAGE. Everything the request holds is checked
// before anything is written, so a request refused writes nothing. The
// process's working folder is the scene's from the checks on, and its
// signal handlers are vell-export's while the export writes
// (SaveSignalGuard).
int run(const Options& options);

} // namespace VellExport
