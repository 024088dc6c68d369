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
#include "tools/exporthost/consoleinterface.h"
#include "tools/exporthost/dialogactions.h"
#include "tools/exporthost/exitstatus.h"
#include "tools/exporthost/exportscene.h"
#include "tools/exporthost/hostfolder.h"
#include "tools/exporthost/hostfolderlock.h"
#include "tools/exporthost/loadedplugin.h"
#include "tools/exporthost/messages.h"
#include "tools/exporthost/paths.h"
#include "tools/exporthost/request.h"
#include "tools/exporthost/savenotes.h"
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

// Files listed in the target root at most: a root set to a large tree is
// not walked to its end.
constexpr size_t MAX_LISTED_ENTRIES = 100000;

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
    const std::string pluginPath = findPlugin(options.plugin, folders.start);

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
        if (plugin.start(error)) {
            warnWithoutTemplates(hostDir);
            status = exportScene(plugin, host, options, request, verdict);
        } else {
            say(error);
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
