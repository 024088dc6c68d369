/*
 * Serves module handles and string lookups from the tables of dialogtemplates.h. Two static module
 * objects exist, and their addresses are the handles; only the plug-in's handle reaches the
 * tables, and both lookups are linear scans by id. LoadStringW adds the Windows buffer rules on
 * top of findTableString.
 */
#include "platform/winui/resourcemodule.h"

#include "platform/winui/dialogtemplates.h"

#include <cstring>

struct Platform::HINSTANCE__ {
    const char* name;
};

namespace Platform {

namespace {

// The names only tell the objects apart when debugging; identity is the address.
HINSTANCE__ g_processModule{"process"};
HINSTANCE__ g_pluginModule{"plugin"};

size_t textLength(const char16_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

HINSTANCE pluginInstance()
{
    return &g_pluginModule;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (moduleName == nullptr)
        return &g_processModule;
    // Any name at all fails, with ERROR_FILE_NOT_FOUND.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

bool isPluginInstance(HINSTANCE instance)
{
    return instance == &g_pluginModule;
}

const DialogTemplate* findDialogTemplate(int id)
{
    for (const DialogTemplate& t : kDialogTemplates) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

const char16_t* findTableString(UINT id)
{
    for (const StringTableEntry& e : kStringTable) {
        if (e.id == id)
            return e.text;
    }
    return nullptr;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int capacity)
{
    if (buffer == nullptr || capacity < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A handle other than the plug-in's is treated like an absent entry.
    const char16_t* text = isPluginInstance(instance) ? findTableString(id) : nullptr;
    if (text == nullptr) {
        if (capacity > 0)
            buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const size_t length = textLength(text);
    if (capacity == 0) {
        // The caller's buffer is really a pointer slot.
        const char16_t* view = text;
        // The pointer's bytes are written into the buffer, so the buffer must have room for a
        // pointer.
        std::memcpy(buffer, &view, sizeof view);
        return static_cast<int>(length);
    }
    // Leaves one slot for the terminator: capacity 5 and a 14-character text copy 4 characters;
    // capacity 1 copies none and writes only the terminator.
    const size_t n = length < static_cast<size_t>(capacity - 1) ? length : static_cast<size_t>(capacity - 1);
    std::memcpy(buffer, text, n * sizeof(char16_t));
    buffer[n] = 0;
    return static_cast<int>(n);
}

} // namespace Platform
