/*
 * Finds, loads, checks and starts the plug-in module, and sends its message boxes to stderr.
 * findPlugin only picks a path. load refuses a file that cannot be read before calling dlopen,
 * then checks the six entry points and the SDK version. start runs initialize on a new thread
 * created with the save signals blocked. initialize installs the box handler before it calls the
 * plug-in's initialise entry. m_boxesShown and m_started record how far this got, so the
 * destructor undoes only those steps, the last first.
 */
#include "tools/exporthost/loadedplugin.h"

#include "exporter/vlexpdriver.h"
#include "platform/posix/readrefusal.h"
#include "platform/winui/textescape.h"
#include "tools/exporthost/messages.h"
#include "tools/exporthost/savesignals.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

namespace VellExport {

namespace fs = std::filesystem;
using namespace MaxSDK;

namespace {

// The host SDK version the plug-in must have been built for.
constexpr ULONG HOST_SDK_VERSION = 0x3E802A00u;

// Compares the start of the box with the cannot-write format up to its first "%s", so any file
// name after it still matches; a format without "%s" makes find answer npos and the whole format
// the lead.
bool isUnsavedFileBox(std::u16string_view text)
{
    const std::u16string_view format(VLEXP::MSG_CANNOT_WRITE_FILE);
    const std::u16string_view lead = format.substr(0, format.find(u"%s"));
    return text.substr(0, lead.size()) == lead;
}

} // namespace

// An empty `given` or an empty VELL_PLUGIN falls through to the next choice; an absolute one
// replaces startDir under operator/, as path joining does.
std::string findPlugin(const std::string& given, const fs::path& startDir)
{
    if (!given.empty())
        return (startDir / given).lexically_normal().string();
    if (const char* env = std::getenv("VELL_PLUGIN"); env && *env)
        return (startDir / env).lexically_normal().string();
    std::error_code ec;
#ifdef VELL_PLUGIN_BUILT
    if (fs::exists(VELL_PLUGIN_BUILT, ec))
        return VELL_PLUGIN_BUILT;
#endif
    // If /proc/self/exe cannot be read, the bare name "VellPlugin.so" is returned and left to
    // load.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("VellPlugin.so") : (self.parent_path() / "VellPlugin.so").string();
}

LoadedPlugin::LoadedPlugin(ConsoleInterface& host) : m_host(host)
{
    SetCOREInterface(&host);
}

LoadedPlugin::~LoadedPlugin()
{
    if (m_started)
        m_entries.shutdown();
    if (m_boxesShown)
        Platform::setMessageBoxHandler(m_previousBoxes);
    if (m_module)
        dlclose(m_module);
    SetCOREInterface(nullptr);
}

bool LoadedPlugin::load(const std::string& path, std::string& error)
{
    // dlopen would wait on a FIFO for a writer; and it names a missing
    // or unreadable file in its own words, after the path again.
    if (const Platform::ReadRefusal refusal = Platform::whyNotReadable(path.c_str()); refusal.refused()) {
        error = "cannot load the plug-in " + path + ": " + refusal.text();
        return false;
    }
    // RTLD_NOW resolves every symbol here, so a missing one fails this call rather than a later
    // one; RTLD_LOCAL keeps the plug-in's symbols from the modules loaded after it.
    m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) {
        const char* why = dlerror();
        error = "cannot load the plug-in " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    // On this failure and the next, m_module stays open until the destructor closes it.
    if (!findPluginEntries(m_module, m_entries)) {
        error = path + " is not a plug-in of this host: it lacks one of its six entry points";
        return false;
    }
    if (m_entries.version() != HOST_SDK_VERSION) {
        char text[80];
        std::snprintf(text, sizeof text, "was built for another host version (0x%08X, this host is 0x%08X)",
                      static_cast<unsigned>(m_entries.version()), static_cast<unsigned>(HOST_SDK_VERSION));
        error = path + " " + text;
        return false;
    }
    return true;
}

bool LoadedPlugin::start(std::string& error)
{
    // Written by the thread and read only after join, which orders the write before the read.
    bool started = false;
    try {
        std::thread starting;
        {
            // The mask is blocked only while the thread is made: the new thread inherits it, and
            // this thread gets its own back when `blocked` ends, before join, so a signal during a
            // start that hangs reaches this thread.
            const SaveSignalGuard::BlockedInNewThreads blocked;
            starting = std::thread([&] { started = initialize(); });
        }
        starting.join();
    } catch (const std::system_error& e) {
        error = std::string("cannot start the plug-in: ") + e.what();
        return false;
    }
    if (!started)
        error = "the plug-in did not start (LibInitialize answered failure)";
    return started;
}

bool LoadedPlugin::initialize()
{
    // Installed before the entry runs, so boxes shown during initialise are caught too; the
    // handler it replaces is kept for the destructor.
    m_previousBoxes = Platform::setMessageBoxHandler([this](const Platform::MessageBoxCall& call) {
        m_host.endLine();
        // Appended, not "[" + text: gcc 12 takes that insert for an overlapping copy at -O3 (-Wrestrict).
        m_lastMessage = '[';
        m_lastMessage.append(Platform::escapeControls(Platform::utf16ToUtf8(call.caption)))
            .append("] ")
            .append(boxLines(Platform::utf16ToUtf8(call.text)));
        // Only the first cannot-write box is kept; every later box still replaces m_lastMessage.
        if (m_unsaved.empty() && isUnsavedFileBox(call.text))
            m_unsaved = m_lastMessage;
        sayShown(m_lastMessage);
        return Platform::IDOK;
    });
    // Set at once, so the destructor restores the handler even when the entry answers failure.
    m_boxesShown = true;
    m_started = m_entries.initialize() != 0;
    return m_started;
}

} // namespace VellExport
