// The table of this process's temporary files in existence: every save
// written beside its target (AtomicFileDataStream) is entered here, by its
// folder's descriptor and its name, from just before its file is made until
// just after it is renamed or removed, so that a signal handler that ends
// the process removes them all wherever they lie.
//
// The table is one for the whole process, also where a plug-in keeps an
// engine of its own beside the program's: it lives in a shared library of
// its own (zelk_temporarylist, from zelktemporarylist.cpp beside this
// header), which the foundation links.
//
// A file is listed before it is made, so a signal handled on one thread
// while another thread is between the two finds the name not there yet, and
// the file that thread then makes before the process ends is left behind.
// vell-export saves on the thread that takes the signals, where this cannot
// happen.
#pragma once

#include <cstddef>

namespace Zelk {

// The table holds this many at once. A save made while it is full is not
// listed: it is saved as any other, but a signal that ends the process then
// leaves its temporary file behind, and the next save into the same target,
// once this process has ended, removes it as the file of a dead save.
// vell-export and the plug-in's engine save one file at a time, far from
// filling it.
inline constexpr size_t TEMPORARY_FILES_LISTED = 64;

// Enters the file `name` (at most NAME_MAX bytes) in the folder open as
// `folder`; answers its slot, or -1 when the table is full.
int listTemporaryFile(int folder, const char* name);
// Takes the slot out of the table (nothing for -1).
void unlistTemporaryFile(int slot);
// Removes every temporary file this process has in the table; answers how
// many. Made for a signal handler that ends the process: it allocates
// nothing, takes no lock and calls only async-signal-safe functions. The
// saves concerned fail if the process goes on. A child made by fork removes
// none of its parent's.
size_t removeTemporaryFilesInProgress();

} // namespace Zelk
