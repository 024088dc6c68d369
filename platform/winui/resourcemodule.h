// Modules and the string table.
//
// The stand-in knows two modules: the process itself, which has no
// resources, and the plug-in, which holds the dialog templates and the string
// table of dialogtemplates.h. A host hands pluginInstance() to the plug-in's
// DLL entry as the module handle; resource calls given any other handle find
// nothing.
#pragma once

#include "platform/winui/wintypes.h"

namespace Platform {

// The plug-in's module handle.
HINSTANCE pluginInstance();

// Null: the process's own module (no resources). Any name: null, the
// stand-in loads no other module by name.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// True when `instance` holds the plug-in's resources.
bool isPluginInstance(HINSTANCE instance);

// Copies string-table entry `id` of `instance` into `buffer` and returns the
// number of characters copied, without the terminator. A text longer than
// capacity - 1 is cut there and still terminated. An absent entry, an
// unknown module or a null buffer give 0 (a buffer with room gets an empty
// text). Capacity 0 copies nothing: `buffer` then receives a read-only
// pointer to the entry's text, and the result is its full length. A negative
// capacity gives 0.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int capacity);

} // namespace Platform
