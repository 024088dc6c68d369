// vell-export's exit statuses, what a script that runs it tells apart. A
// signal that stops an export ends it with 128 + the signal's number
// instead (savesignals.h).
#pragma once

namespace VellExport {

constexpr int EXIT_EXPORTED = 0;
constexpr int EXIT_EXPORT_FAILED = 1; // the exporter answered failure
constexpr int EXIT_USAGE = 2;         // bad arguments, scene or plug-in: nothing was exported

} // namespace VellExport
