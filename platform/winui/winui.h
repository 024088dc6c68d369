// The whole Windows user-interface stand-in: types, message boxes, the modal
// dialog and its controls, the folder picker, modules and string tables,
// code pages and file copy.
#pragma once

#include "platform/winui/asciicase.h"
#include "platform/winui/codepage.h"
#include "platform/winui/dialog.h"
#include "platform/winui/dialogtemplates.h"
#include "platform/winui/fileops.h"
#include "platform/winui/messagebox.h"
#include "platform/winui/resourcemodule.h"
#include "platform/winui/shellfolder.h"
#include "platform/winui/wintypes.h"
