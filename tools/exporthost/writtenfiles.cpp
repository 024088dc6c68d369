/*
 * Records the regular files in the folders an export can write and compares two such snapshots.
 * From that comparison it prints the files written and names the splice meshes whose file names
 * were changed. watchedFolders picks the folders, and listFolders maps each file's absolute,
 * normal path to its size, modification time and inode. writtenSince treats a path as written when
 * it is new or any of the three differs, and both reporting functions rely on the snapshots using
 * the same key form.
 */
#include "tools/exporthost/writtenfiles.h"

#include "platform/posix/regularfile.h"
#include "platform/winui/codepage.h"
#include "platform/winui/filenamechars.h"
#include "platform/winui/messagebox.h"
#include "platform/winui/textescape.h"
#include "tools/exporthost/messages.h"
#include "tools/exporthost/paths.h"
#include "tools/exporthost/request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

namespace VellExport {

namespace fs = std::filesystem;
using namespace MaxSDK;

namespace {

void listFolder(const fs::path& folder, bool recursive, FileStates& out)
{
    std::error_code ec;
    // A missing path, or one that is not a folder, adds nothing, and errors are kept in ec rather
    // than thrown.
    if (!fs::is_directory(folder, ec))
        return;
    // The key is the absolute, normal path, so the same file reached by two walks lands on one
    // entry. The time is in nanoseconds: 2 s and 5 ns give 2000000005.
    const auto add = [&](const fs::path& p) {
        struct stat st {};
        if (Platform::lookAtRegularFile(p.c_str(), st))
            out[fs::absolute(p).lexically_normal().string()] = {
                static_cast<uintmax_t>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec,
                static_cast<unsigned long long>(st.st_ino)};
    };
    // seen counts every entry walked, folders and links included, so the cap holds however few of
    // them are regular files.
    size_t seen = 0;
    if (recursive) {
        // The walk ends at the first error increment reports, or after MAX_LISTED_ENTRIES entries.
        for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator() && seen < MAX_LISTED_ENTRIES; it.increment(ec), ++seen)
            add(it->path());
    } else {
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator() && seen < MAX_LISTED_ENTRIES;
             it.increment(ec), ++seen)
            add(it->path());
    }
}

// A path absent before, or present with any field changed, counts as written.
bool writtenSince(const FileStates& before, const std::string& path, const FileState& state)
{
    const auto it = before.find(path);
    return it == before.end() || !(it->second == state);
}

} // namespace

WatchedFolders watchedFolders(const SceneExportBlock& request)
{
    const fs::path output = writtenOutput(request);
    WatchedFolders watched;
    // An output name with no folder part lies in the current folder.
    watched.emplace_back(output.parent_path().empty() ? fs::path(".") : output.parent_path(), false);
    // Only a set, non-empty target root is watched, and it is the one folder walked with its
    // subfolders.
    if (request.targetRoot && !request.targetRoot->empty())
        watched.emplace_back(localPath(*request.targetRoot), true);
    return watched;
}

FileStates listFolders(const WatchedFolders& watched)
{
    FileStates files;
    for (const auto& [folder, recursive] : watched)
        listFolder(folder, recursive, files);
    return files;
}

void sayChangedSpliceNames(MemScene& scene, const fs::path& folder, const FileStates& before, const FileStates& after)
{
    std::set<std::u16string> said;
    for (MemNode* node : scene.nodes()) {
        // A node without a name is handled as the empty name.
        const std::u16string name = node->GetName() ? node->GetName() : u"";
        std::u16string fileName = name + u".zmod";
        std::replace_if(fileName.begin(), fileName.end(), Platform::isForbiddenInFileName, u'_');
        std::string bytes;
        // A name that needs no replacement, one already reported (nodes may share a name), or one
        // with no form in the system code page is passed over.
        if (fileName == name + u".zmod" || said.count(name) ||
            !Platform::toMultiByteExact(Platform::CP_ACP, fileName, bytes))
            continue;
        // The lookup uses the same absolute, normal key listFolder stores, built from the
        // code-page bytes.
        const auto it = after.find(fs::absolute(folder / bytes).lexically_normal().string());
        // Only a file that exists after the export and was written by it is reported; a node whose
        // name matches no written file is not a mesh.
        if (it == after.end() || !writtenSince(before, it->first, it->second))
            continue;
        said.insert(name);
        say("the exporter writes the mesh \"" + Platform::utf16ToUtf8(name) + "\" as " +
            (folder / Platform::utf16ToUtf8(fileName)).string() +
            ", with '_' for each character a file name cannot hold");
    }
}

void listWritten(const FileStates& before, const FileStates& after, const fs::path& settingsPath,
                 const fs::path& startDir)
{
    // The settings file is left out by comparing keys of the same absolute, normal form.
    const std::string settings = fs::absolute(settingsPath).lexically_normal().string();
    for (const auto& [path, state] : after) {
        if (path == settings || !writtenSince(before, path, state))
            continue;
        // Shown relative to the start folder, with control characters escaped so no file name can
        // drive the terminal.
        const std::string shown = Platform::escapeControls(fs::path(path).lexically_proximate(startDir).string());
        // %ju matches the uintmax_t size, and the map's order puts the lines in byte order of
        // their paths.
        std::printf("%s\t%ju bytes\n", shown.c_str(), state.size);
    }
    // Flushed so the list is complete on stdout when this returns.
    std::fflush(stdout);
}

} // namespace VellExport
