// --dialog's actions as a script of user actions for the options dialog:
// KEY=VALUE for a control (type=T, normals=on|off, tangents=on|off,
// colours=on|off, uvsets=1|2, start=N, end=N, position=X, rotation=X,
// scale=X, source=DIR, target=DIR, browse-source=DIR, browse-target=DIR),
// then ok, cancel or close to end it.
//
// The controls' values are checked where the command line alone can tell
// (an export type, a switch, 1 or 2 mapping channels); the edits get the
// text as given, as a user would have typed it, for the dialog to judge.
#pragma once

#include "platform/winui/dialog.h"

#include <string>
#include <vector>

namespace VellExport {

// Whether --dialog takes `argument` as one of its actions rather than as
// the scene file or an option: KEY=VALUE, ok, cancel or close, and not
// starting with '-'.
bool isDialogAction(const std::string& argument);

// Appends the actions to `script`, then ok when none of ok, cancel and
// close ends them. False with the reason in `error` (starting "--dialog: ")
// for an unknown control or word, a value refused, or an action after the
// one that ends them; `script` then holds the actions before it.
bool makeDialogScript(const std::vector<std::string>& actions, Platform::DialogScript& script, std::string& error);

} // namespace VellExport
