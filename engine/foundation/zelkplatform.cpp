/*
 * Thin wrappers over platform calls. Texts are widened for the message box, and character lengths
 * come from the platform code page. The update version lives as an interned pointer in an atomic,
 * so a reader sees either the old text or the new one whole.
 */
#include "engine/foundation/zelkplatform.h"

#include "engine/foundation/zelkstring.h"
#include "platform/winui/codepage.h"
#include "platform/winui/messagebox.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Zelk {

void showMessageBox(const char* text, const char* caption)
{
    WideStringPair wideText(text);
    WideStringPair wideCaption(caption);
    Platform::MessageBoxW(nullptr, wideText.wide(), wideCaption.wide(), Platform::MB_OK);
}

size_t systemCharLength(std::string_view text, size_t at)
{
    return Platform::charLengthAt(text, at);
}

void sleepMs(uint32_t milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

// Interned, so a text handed out earlier is never freed under its reader.
std::atomic<const char*> g_updateVersion{""};

} // namespace

const char* getUpdateVersion()
{
    return g_updateVersion.load();
}

void setUpdateVersion(const char* version)
{
    // A failed intern stores "" rather than null.
    const char* pooled = StringPool::intern(version ? version : "", -1);
    g_updateVersion.store(pooled ? pooled : "");
}

} // namespace Zelk
