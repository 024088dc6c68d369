// The six entry points a host looks up by name in an export plug-in's module.
// The command-line host and the plug-in's own tests load the module the same
// way, so what one finds the other finds.
#pragma once

#include "platform/maxsdk/sdk.h"

#include <dlfcn.h>

namespace MaxSDK {

struct PluginEntries {
    const MCHAR* (*description)() = nullptr;
    int (*numberClasses)() = nullptr;
    ClassDesc* (*classDesc)(int) = nullptr;
    ULONG (*version)() = nullptr;
    int (*initialize)() = nullptr;
    int (*shutdown)() = nullptr;
};

// Looks the six entries up in a module that dlopen gave. False when any is
// missing; `entries` then holds those that were found.
inline bool findPluginEntries(void* module, PluginEntries& entries)
{
    const auto find = [module]<class F>(const char* name, F& out) {
        out = reinterpret_cast<F>(dlsym(module, name));
        return out != nullptr;
    };
    bool all = find("LibDescription", entries.description);
    all = find("LibNumberClasses", entries.numberClasses) && all;
    all = find("LibClassDesc", entries.classDesc) && all;
    all = find("LibVersion", entries.version) && all;
    all = find("LibInitialize", entries.initialize) && all;
    all = find("LibShutdown", entries.shutdown) && all;
    return all;
}

} // namespace MaxSDK
