#include "tools/exporthost/exporthost.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "exporter/vlexpcontext.h"
#include "exporter/vlexpdriver.h"
#include "exporter/vlexpsettings.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/pluginmodule.h"
#include "platform/maxsdk/sceneloader.h"
#include "platform/winui/asciicase.h"
#include "platform/winui/codepage.h"
#include "platform/winui/dialog.h"
#include "platform/winui/filenamechars.h"
#include "platform/winui/fileops.h"
#include "platform/winui/messagebox.h"
#include "platform/winui/readrefusal.h"
#include "platform/winui/textescape.h"
#include "resources/resource.h"
#include "tools/common/templatefile.h"
#include "tools/exporthost/dialogactions.h"
#include "tools/exporthost/exitstatus.h"
#include "tools/exporthost/hostfolder.h"
#include "tools/exporthost/hostfolderlock.h"
#include "tools/exporthost/messages.h"
#include "tools/exporthost/paths.h"
#include "tools/exporthost/request.h"
#include "tools/exporthost/savesignals.h"
#include "tools/exporthost/settingsrecord.h"
#include "tools/exporthost/templatecheck.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace VellExport {

namespace fs = std::filesystem;
using namespace MaxSDK;

namespace {

// The host SDK version the plug-in must have been built for.
constexpr ULONG HOST_SDK_VERSION = 0x3E802A00u;
// Files listed in the target root at most: a root set to a large tree is
// not walked to its end.
constexpr size_t MAX_LISTED_ENTRIES = 100000;

// What the engines log of how they save a file (their file layer's unit:
// a save written in place, not atomically), once for each line: this
// program's engine and the plug-in's both save the settings file, and name
// it alike. The engines' other lines stay in the host's log: what went
// wrong comes in the plug-in's message boxes.
class SaveNotes : public Zelk::LogListener {
public:
    static constexpr std::string_view UNIT = "zelkfilepkg";

    SaveNotes() : LogListener(Zelk::LOG_WARNING | Zelk::LOG_ERROR) { Zelk::Log::addListener(this); }
    ~SaveNotes() override { Zelk::Log::removeListener(this); }
    SaveNotes(const SaveNotes&) = delete;
    SaveNotes& operator=(const SaveNotes&) = delete;

    // This program's engine, whose paths are in the system code page.
    void onLog(const char* unit, int32_t, uint32_t, const char* text) override
    {
        if (unit && text && unit == UNIT)
            note(fromSystemText(text));
    }

    // A line of the file layer (UTF-8), said unless it was before.
    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_said.insert(text).second)
            say(text);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_said;
};

// The host interface the exporter is handed: the loaded scene, with its
// progress bar shown as a line on stderr and the save notes of the
// plug-in's engine among the lines of its log.
class ConsoleInterface : public Interface {
public:
    ConsoleInterface(MemScene& scene, bool quiet, SaveNotes& notes)
        : m_scene(scene), m_quiet(quiet), m_tty(isatty(2) == 1), m_notes(notes)
    {
    }

    Interval GetAnimRange() override { return m_scene.GetAnimRange(); }
    TimeValue GetTime() override { return m_scene.GetTime(); }
    INode* GetRootNode() override { return m_scene.GetRootNode(); }
    int GetSelNodeCount() override { return m_scene.GetSelNodeCount(); }
    INode* GetSelNode(int i) override { return m_scene.GetSelNode(i); }
    BOOL ProgressStart(const MCHAR* title, BOOL dispBar, LPTHREAD_START_ROUTINE fn, void* arg) override
    {
        m_title = title ? Platform::escapeControls(Platform::utf16ToUtf8(title)) : std::string();
        m_shown = -1;
        m_ended = false;
        show(0);
        return m_scene.ProgressStart(title, dispBar, fn, arg);
    }
    void ProgressUpdate(int percent, BOOL showPercent, const MCHAR* title) override
    {
        if (title) {
            const std::string t = Platform::escapeControls(Platform::utf16ToUtf8(title));
            if (t != m_title) {
                m_title = t;
                m_shown = -1;
            }
        }
        show(percent);
        m_scene.ProgressUpdate(percent, showPercent, title);
    }
    // The line stays until the export's answer is known (finishProgress).
    void ProgressEnd() override
    {
        {
            std::lock_guard<std::mutex> lock(m_line);
            m_ended = true;
        }
        m_scene.ProgressEnd();
    }
    BOOL GetCancel() override { return m_scene.GetCancel(); }
    const MCHAR* GetDir(int which) override { return m_scene.GetDir(which); }
    float GetRendImageAspect() override { return m_scene.GetRendImageAspect(); }
    int GetRendWidth() override { return m_scene.GetRendWidth(); }
    int GetRendHeight() override { return m_scene.GetRendHeight(); }
    HWND GetMAXHWnd() override { return m_scene.GetMAXHWnd(); }
    // From any of the plug-in's threads.
    void LogLine(const MCHAR* source, const MCHAR* text) override
    {
        if (!source || !text || Platform::utf16ToUtf8(source) != SaveNotes::UNIT)
            return;
        std::lock_guard<std::mutex> lock(m_line);
        endLineHeld();
        m_notes.note(Platform::utf16ToUtf8(text));
    }

    // Ends a progress line in place before other text goes to stderr.
    void endLine()
    {
        std::lock_guard<std::mutex> lock(m_line);
        endLineHeld();
    }

    // Once the export has answered: a bar the exporter ended shows 100 %
    // when it answered success (its last step is counted before it is
    // done), and its line ends.
    void finishProgress(bool exported)
    {
        std::lock_guard<std::mutex> lock(m_line);
        if (exported && m_ended && m_shown >= 0 && m_shown < 100)
            showHeld(100);
        endLineHeld();
    }

private:
    void endLineHeld()
    {
        if (m_open)
            std::fputc('\n', stderr);
        m_open = false;
        SaveSignalGuard::setLineOpen(false);
    }

    void show(int percent)
    {
        std::lock_guard<std::mutex> lock(m_line);
        showHeld(percent);
    }

    void showHeld(int percent)
    {
        if (m_quiet)
            return;
        percent = std::clamp(percent, 0, 100);
        if (m_tty) {
            std::fprintf(stderr, "\r\033[K%s %3d%%", m_title.c_str(), percent);
            m_open = true;
            SaveSignalGuard::setLineOpen(true);
        } else if (m_shown < 0 || percent / 10 != m_shown / 10) {
            // Not a terminal: a line per tenth, so a log stays short.
            std::fprintf(stderr, "%s %3d%%\n", m_title.c_str(), percent);
        }
        m_shown = percent;
        std::fflush(stderr);
    }

    MemScene& m_scene;
    bool m_quiet;
    bool m_tty;
    SaveNotes& m_notes;
    // Guards the progress line, which a log line from another thread ends.
    std::mutex m_line;
    bool m_open = false;
    std::string m_title;
    int m_shown = -1;
    bool m_ended = false;
};

// What a folder held: enough to tell a file written since.
struct FileState {
    uintmax_t size;
    long long mtime;
    unsigned long long inode;
    bool operator==(const FileState& o) const { return size == o.size && mtime == o.mtime && inode == o.inode; }
};

void listFolder(const fs::path& folder, bool recursive, std::map<std::string, FileState>& out)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    const auto add = [&](const fs::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out[fs::absolute(p).lexically_normal().string()] = {
                static_cast<uintmax_t>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec,
                static_cast<unsigned long long>(st.st_ino)};
    };
    size_t seen = 0;
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator() && seen < MAX_LISTED_ENTRIES; it.increment(ec), ++seen)
            add(it->path());
    } else {
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator() && seen < MAX_LISTED_ENTRIES;
             it.increment(ec), ++seen)
            add(it->path());
    }
}

std::string findPlugin(const Options& options, const fs::path& startDir)
{
    if (!options.plugin.empty())
        return (startDir / options.plugin).lexically_normal().string();
    if (const char* env = std::getenv("VELL_PLUGIN"); env && *env)
        return (startDir / env).lexically_normal().string();
    std::error_code ec;
#ifdef VELL_PLUGIN_BUILT
    if (fs::exists(VELL_PLUGIN_BUILT, ec))
        return VELL_PLUGIN_BUILT;
#endif
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("VellPlugin.so") : (self.parent_path() / "VellPlugin.so").string();
}

// The folders the export can write into, each with whether its subfolders
// count: the output's and the target root.
std::vector<std::pair<fs::path, bool>> watchedFolders(const SceneExportBlock& request)
{
    const fs::path output = writtenOutput(request);
    std::vector<std::pair<fs::path, bool>> watched;
    watched.emplace_back(output.parent_path().empty() ? fs::path(".") : output.parent_path(), false);
    if (request.targetRoot && !request.targetRoot->empty())
        watched.emplace_back(localPath(*request.targetRoot), true);
    return watched;
}

std::map<std::string, FileState> listFolders(const std::vector<std::pair<fs::path, bool>>& watched)
{
    std::map<std::string, FileState> files;
    for (const auto& [folder, recursive] : watched)
        listFolder(folder, recursive, files);
    return files;
}

// The plug-in module, and this host's state while it is loaded: the current
// host interface, and message boxes on stderr (the last one kept, and the
// first that names a file not saved, to say why an export failed). However
// the export ends, the destructor shuts down a
// plug-in that started (whose initialise entry answered success) and puts
// everything back, the last change first.
class LoadedPlugin {
public:
    explicit LoadedPlugin(ConsoleInterface& host) : m_host(host) { SetCOREInterface(&host); }
    ~LoadedPlugin()
    {
        if (m_started)
            m_entries.shutdown();
        if (m_boxesShown)
            Platform::setMessageBoxHandler(m_previousBoxes);
        if (m_module)
            dlclose(m_module);
        SetCOREInterface(nullptr);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Loads the module and checks that it is a plug-in of this host.
    bool load(const std::string& path, std::string& error)
    {
        // dlopen would wait on a FIFO for a writer; and it names a missing
        // or unreadable file in its own words, after the path again.
        if (const Platform::ReadRefusal refusal = Platform::whyNotReadable(path.c_str()); refusal.refused()) {
            error = "cannot load the plug-in " + path + ": " + refusal.text();
            return false;
        }
        m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_module) {
            const char* why = dlerror();
            error = "cannot load the plug-in " + path + ": " + (why ? why : "unknown reason");
            return false;
        }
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

    // Shows message boxes on stderr from now on, then runs the plug-in's
    // initialise entry; its answer.
    bool start()
    {
        m_previousBoxes = Platform::setMessageBoxHandler([this](const Platform::MessageBoxCall& call) {
            m_host.endLine();
            // Appended, not "[" + text: gcc 12 takes that insert for an overlapping copy at -O3 (-Wrestrict).
            m_lastMessage = '[';
            m_lastMessage.append(Platform::escapeControls(Platform::utf16ToUtf8(call.caption)))
                .append("] ")
                .append(boxLines(Platform::utf16ToUtf8(call.text)));
            if (m_unsaved.empty() && isUnsavedFileBox(call.text))
                m_unsaved = m_lastMessage;
            sayShown(m_lastMessage);
            return Platform::IDOK;
        });
        m_boxesShown = true;
        m_started = m_entries.initialize() != 0;
        return m_started;
    }

    const PluginEntries& entries() const { return m_entries; }
    // As it was shown (sayShown).
    const std::string& lastMessage() const { return m_lastMessage; }
    // Why the export failed: a file not saved outweighs what was told after it.
    const std::string& failureMessage() const { return m_unsaved.empty() ? m_lastMessage : m_unsaved; }

private:
    ConsoleInterface& m_host;
    void* m_module = nullptr;
    PluginEntries m_entries;
    bool m_boxesShown = false;
    Platform::MessageBoxHandler m_previousBoxes;
    bool m_started = false;
    std::string m_lastMessage;
    std::string m_unsaved;

    static bool isUnsavedFileBox(std::u16string_view text)
    {
        const std::u16string_view format(VLEXP::MSG_CANNOT_WRITE_FILE);
        const std::u16string_view lead = format.substr(0, format.find(u"%s"));
        return text.substr(0, lead.size()) == lead;
    }
};

// Makes the exporter through the plug-in's class descriptor and exports the
// scene to the request's output, showing the options dialog and playing its
// script when the command line asks for it. Answers the exit status, with
// the line that closes the export, shown, in `verdict` (empty for none).
int exportScene(const LoadedPlugin& plugin, ConsoleInterface& host, const Options& options,
                const SceneExportBlock& request, std::string& verdict)
{
    const PluginEntries& lib = plugin.entries();
    SceneExport* exporter = nullptr;
    const int classes = lib.numberClasses();
    for (int i = 0; i < classes && !exporter; ++i) {
        ClassDesc* desc = lib.classDesc(i);
        if (desc && desc->SuperClassID() == SCENE_EXPORT_CLASS_ID)
            exporter = static_cast<SceneExport*>(desc->Create(0));
    }
    if (!exporter) {
        say("the plug-in has no scene exporter");
        return EXIT_USAGE;
    }
    Platform::DialogScript script;
    std::string error;
    makeDialogScript(options.dialogActions, script, error);
    std::unique_ptr<Platform::ScopedUiScript> ui;
    if (options.dialog)
        ui = std::make_unique<Platform::ScopedUiScript>(script);
    ExpInterface expInterface;
    const std::u16string name = Platform::utf8ToUtf16String(*request.output);
    const int answer = exporter->DoExport(name.c_str(), &expInterface, &host, options.dialog ? 0 : 1, 0);
    host.finishProgress(answer != 0);
    delete exporter;
    bool cancelled = false;
    if (ui) {
        const auto dialogs = ui->dialogs();
        if (dialogs.empty()) {
            say("the exporter showed no options dialog");
        } else {
            for (const std::string& note : dialogs.front().notes)
                say("dialog: " + note);
            cancelled = dialogs.front().result == 0;
        }
    }
    if (!answer) {
        verdict = plugin.failureMessage().empty() ? std::string("the export failed; the exporter showed no message")
                                                  : "the export failed: " + plugin.failureMessage();
        return EXIT_EXPORT_FAILED;
    }
    if (cancelled)
        verdict = "the options dialog was cancelled: nothing was exported";
    return EXIT_EXPORTED;
}

bool writtenSince(const std::map<std::string, FileState>& before, const std::string& path, const FileState& state)
{
    const auto it = before.find(path);
    return it == before.end() || !(it->second == state);
}

// A splice export names each mesh's file after the mesh, with '_' for each
// character a file name cannot hold. Said once for each name so changed
// whose file this export wrote into the output's folder (which tells a
// mesh from a node of another kind).
void sayChangedSpliceNames(MemScene& scene, const fs::path& folder, const std::map<std::string, FileState>& before,
                           const std::map<std::string, FileState>& after)
{
    std::set<std::u16string> said;
    for (MemNode* node : scene.nodes()) {
        const std::u16string name = node->GetName() ? node->GetName() : u"";
        std::u16string fileName = name + u".zmod";
        std::replace_if(fileName.begin(), fileName.end(), Platform::isForbiddenInFileName, u'_');
        std::string bytes;
        if (fileName == name + u".zmod" || said.count(name) ||
            !Platform::toMultiByteExact(Platform::CP_ACP, fileName, bytes))
            continue;
        const auto it = after.find(fs::absolute(folder / bytes).lexically_normal().string());
        if (it == after.end() || !writtenSince(before, it->first, it->second))
            continue;
        said.insert(name);
        say("the exporter writes the mesh \"" + Platform::utf16ToUtf8(name) + "\" as " +
            (folder / Platform::utf16ToUtf8(fileName)).string() +
            ", with '_' for each character a file name cannot hold");
    }
}

// Prints each file written since `before` (the exporter's settings file
// aside) with its size, relative to the folder the program was started in.
void listWritten(const std::map<std::string, FileState>& before, const std::map<std::string, FileState>& after,
                 const fs::path& settingsPath, const fs::path& startDir)
{
    const std::string settings = fs::absolute(settingsPath).lexically_normal().string();
    for (const auto& [path, state] : after) {
        if (path == settings || !writtenSince(before, path, state))
            continue;
        const std::string shown = Platform::escapeControls(fs::path(path).lexically_proximate(startDir).string());
        std::printf("%s\t%ju bytes\n", shown.c_str(), state.size);
    }
    std::fflush(stdout);
}

} // namespace

int run(const Options& options)
{
    std::error_code ec;
    Folders folders;
    folders.start = fs::current_path(ec);
    if (ec) {
        say("cannot tell the current folder: " + ec.message());
        return EXIT_USAGE;
    }
    SceneLoadOptions loadOptions;
    if (options.maxSceneBytes)
        loadOptions.maxFileBytes = *options.maxSceneBytes;
    SceneLoadResult loaded = loadSceneFile(options.scene, loadOptions);
    if (!loaded) {
        say(loaded.error);
        return EXIT_USAGE;
    }
    MemScene& scene = *loaded.scene;
    folders.scene = fs::absolute(folders.start / options.scene).lexically_normal().parent_path();
    const std::string pluginPath = findPlugin(options, folders.start);

    std::string hostDir, error;
    if (!refuseForeignPaths(loaded.exportBlock, options.overrides, error)) {
        say(error);
        return EXIT_USAGE;
    }
    const SceneExportBlock request = mergeRequest(loaded.exportBlock, options.overrides, folders);
    VLEXP::EXPORT_SETTING_T record;
    if (!refuseMissingOutput(request, error) || !prepareHost(scene, request, options.hostDir, folders, hostDir, error) ||
        !refuseFolderOutput(loaded.exportBlock, options.overrides, request, error) ||
        !makeRecord(request, record, error)) {
        say(error);
        return EXIT_USAGE;
    }
    // From the first save on, an interrupted export leaves no hidden file.
    const SaveSignalGuard interrupted({settingsFolder(hostDir).string(), writtenOutput(request).parent_path().string()});
    const std::string hostShown = hostFolderShown(hostDir, folders);
    makeHostFolder(hostDir, hostShown);
    // Held to the end of the export.
    HostFolderLock hostFolder;
    hostFolder.take(settingsFolder(hostDir), hostDir, hostShown);
    SaveNotes notes;
    const fs::path settingsPath = settingsFile(hostDir);
    if (!writeSettingsFile(settingsPath, record, error) || !makeOutputFolders(request, error)) {
        say(error);
        return EXIT_USAGE;
    }

    const std::vector<std::pair<fs::path, bool>> watched = watchedFolders(request);
    const std::map<std::string, FileState> before = listFolders(watched);
    int status = EXIT_USAGE;
    std::string verdict;
    {
        scene.makeCurrent();
        // The plug-in takes its budget from the environment when it starts.
        if (options.sampleBudget)
            setenv(VLEXP::SAMPLE_BUDGET_VARIABLE, std::to_string(*options.sampleBudget).c_str(), 1);
        ConsoleInterface host(scene, options.quiet, notes);
        LoadedPlugin plugin(host);
        if (!plugin.load(pluginPath, error)) {
            say(error);
            return EXIT_USAGE;
        }
        // The plug-in's start runs on a thread of its own, which keeps the
        // signals from the threads it starts (the loader thread): they reach
        // this one, which waits for the start with them open, so that a start
        // that blocks can still be ended, and then saves.
        bool started = false;
        try {
            std::thread starting;
            {
                const SaveSignalGuard::BlockedInNewThreads blocked;
                starting = std::thread([&] { started = plugin.start(); });
            }
            starting.join();
        } catch (const std::system_error& e) {
            say(std::string("cannot start the plug-in: ") + e.what());
            return EXIT_USAGE;
        }
        if (started) {
            warnWithoutTemplates(hostDir);
            status = exportScene(plugin, host, options, request, verdict);
        } else {
            say("the plug-in did not start (LibInitialize answered failure)");
        }
    }
    const std::map<std::string, FileState> after = listFolders(watched);
    if (status != EXIT_USAGE && exportedType(settingsPath, request) == VLEXP::EXPORT_SPLICE_MODELS)
        sayChangedSpliceNames(scene, writtenOutput(request).parent_path(), before, after);
    if (!verdict.empty())
        sayShown(verdict);
    listWritten(before, after, settingsPath, folders.start);
    return status;
}

} // namespace VellExport
