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
#include "tools/exporthost/writtenfiles.h"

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

    const WatchedFolders watched = watchedFolders(request);
    const FileStates before = listFolders(watched);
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
    const FileStates after = listFolders(watched);
    if (status != EXIT_USAGE && exportedType(settingsPath, request) == VLEXP::EXPORT_SPLICE_MODELS)
        sayChangedSpliceNames(scene, writtenOutput(request).parent_path(), before, after);
    if (!verdict.empty())
        sayShown(verdict);
    listWritten(before, after, settingsPath, folders.start);
    return status;
}

} // namespace VellExport
