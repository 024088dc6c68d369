// The plug-in module, found, loaded and started as the modelling host does
// it, and this host's state while it is loaded.
//
// While a LoadedPlugin lives, the host interface the plug-in reaches
// (GetCOREInterface) is `host`; from start() on, the plug-in's message
// boxes are said on stderr (after the progress line is ended) and
// answered OK, the last one kept, and the first that names a file not
// saved, to say why an export failed. However the export ends, the
// destructor shuts down a plug-in that started (whose initialise entry
// answered success), puts everything back, the last change first, and
// unloads the module.
#pragma once

#include "platform/maxsdk/pluginmodule.h"
#include "platform/winui/messagebox.h"
#include "tools/exporthost/consoleinterface.h"

#include <filesystem>
#include <string>

namespace VellExport {

// The plug-in module to load: the one the command line names (`given`),
// else VELL_PLUGIN's, both relative to `startDir`; else the plug-in this
// build made, then VellPlugin.so beside this program. Whether it loads is
// left to LoadedPlugin::load.
std::string findPlugin(const std::string& given, const std::filesystem::path& startDir);

class LoadedPlugin {
public:
    explicit LoadedPlugin(ConsoleInterface& host);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Loads the module and checks that it is a plug-in of this host: its
    // six entry points, and the host version it was built for. A file that
    // cannot be read, or is no regular file, is refused before dlopen (which
    // would wait on a FIFO for a writer). False with one line in `error`.
    bool load(const std::string& path, std::string& error);

    // Shows message boxes on stderr from now on, then runs the plug-in's
    // initialise entry on a thread of its own, which keeps the signals from
    // the threads it starts (the loader thread): they reach this one, which
    // waits for the start with them open, so that a start that blocks can
    // still be ended (SaveSignalGuard), and then saves. False with one line
    // in `error` when the entry answered failure or no thread could run it.
    // Called once, after load answered true.
    bool start(std::string& error);

    const MaxSDK::PluginEntries& entries() const { return m_entries; }
    // As it was shown (sayShown).
    const std::string& lastMessage() const { return m_lastMessage; }
    // Why the export failed: a file not saved outweighs what was told after it.
    const std::string& failureMessage() const { return m_unsaved.empty() ? m_lastMessage : m_unsaved; }

private:
    // start's work on the thread it runs on: its answer.
    bool initialize();

    ConsoleInterface& m_host;
    void* m_module = nullptr;
    MaxSDK::PluginEntries m_entries;
    bool m_boxesShown = false;
    Platform::MessageBoxHandler m_previousBoxes;
    bool m_started = false;
    std::string m_lastMessage;
    std::string m_unsaved;
};

} // namespace VellExport
