/*
 * Runs one export in a fixed order: check and merge the request, write the exporter's settings
 * record, load, start and drive the plug-in, then report what changed in the watched folders. The
 * checks form a chain that stops at the first one failing; the folder lock and signal guard are
 * held from the first write to the return, and file listings taken before and after the export are
 * compared to list what was written.
 */
#include "tools/exporthost/exporthost.h"

#include "exporter/vlexpcontext.h"
#include "exporter/vlexpsettings.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tools/exporthost/consoleinterface.h"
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

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace VellExport {

namespace fs = std::filesystem;
using namespace MaxSDK;

namespace {

// Says why the export stops before the exporter runs: exit status 2.
int refused(const std::string& error)
{
    say(error);
    return EXIT_USAGE;
}

} // namespace

int run(const Options& options)
{
    std::error_code ec;
    Folders folders;
    // Command-line paths are read from this folder, and shown paths are given from it.
    folders.start = fs::current_path(ec);
    if (ec)
        return refused("cannot tell the current folder: " + ec.message());
    SceneLoadOptions loadOptions;
    if (options.maxSceneBytes)
        loadOptions.maxFileBytes = *options.maxSceneBytes;
    SceneLoadResult loaded = loadSceneFile(options.scene, loadOptions);
    if (!loaded)
        return refused(loaded.error);
    MemScene& scene = *loaded.scene;
    // E.g. started in /w with scene a/b.scene gives /w/a; an absolute scene path replaces the
    // start folder.
    folders.scene = fs::absolute(folders.start / options.scene).lexically_normal().parent_path();
    const std::string pluginPath = findPlugin(options.plugin, folders.start);

    std::string error;
    // The scene's block and the overrides are checked apart, before they are merged.
    if (!refuseForeignPaths(loaded.exportBlock, options.overrides, error))
        return refused(error);
    const SceneExportBlock request = mergeRequest(loaded.exportBlock, options.overrides, folders);
    std::string hostDir;
    VLEXP::EXPORT_SETTING_T record;
    // The chain stops at the first check that fails, its reason in error.
    if (!refuseMissingOutput(request, error) ||
        !prepareHost(scene, request, options.hostDir, folders, hostDir, error) ||
        !refuseFolderOutput(loaded.exportBlock, options.overrides, request, error) ||
        !makeRecord(request, record, error))
        return refused(error);

    // From the first save on, an interrupted export leaves no hidden file.
    const SaveSignalGuard interrupted;
    const std::string hostShown = hostFolderShown(hostDir, folders);
    makeHostFolder(hostDir, hostShown);
    // Held to the end of the export.
    HostFolderLock hostFolder;
    hostFolder.take(settingsFolder(hostDir), hostDir, hostShown);
    SaveNotes notes;
    const fs::path settingsPath = settingsFile(hostDir);
    // The record is on disk before the plug-in loads: the exporter reads its options from it.
    if (!writeSettingsFile(settingsPath, record, error) || !makeOutputFolders(request, error))
        return refused(error);

    const WatchedFolders watched = watchedFolders(request);
    const FileStates before = listFolders(watched);
    // Stays EXIT_USAGE when the plug-in cannot start.
    int status = EXIT_USAGE;
    std::string verdict;
    {
        scene.makeCurrent();
        // The plug-in takes its budget from the environment when it starts.
        if (options.sampleBudget)
            setenv(VLEXP::SAMPLE_BUDGET_VARIABLE, std::to_string(*options.sampleBudget).c_str(), 1);
        // Host and plug-in live only in this block, which ends before the folders are listed
        // again.
        ConsoleInterface host(scene, options.quiet, notes);
        LoadedPlugin plugin(host);
        if (!plugin.load(pluginPath, error))
            return refused(error);
        if (plugin.start(error)) {
            warnWithoutTemplates(hostDir);
            status = exportScene(plugin, host, options, request, verdict);
        } else {
            say(error);
        }
    }
    const FileStates after = listFolders(watched);
    // Splice names are said only when the exporter ran and the settings file records the splice
    // type.
    if (status != EXIT_USAGE && exportedType(settingsPath, request) == VLEXP::EXPORT_SPLICE_MODELS)
        sayChangedSpliceNames(scene, writtenOutput(request).parent_path(), before, after);
    if (!verdict.empty())
        sayShown(verdict);
    listWritten(before, after, settingsPath, folders.start);
    return status;
}

} // namespace VellExport
