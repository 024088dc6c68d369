// The list of files an export wrote, the last thing vell-export prints:
// what the folders the export can write into hold before it and after it,
// told apart by each regular file's size, modification time and inode.
//
// Only regular files count (a link is followed to one); the output's
// folder is listed alone, the target root with its subfolders. A folder
// that is missing lists nothing; a walk passes over the subfolders this
// user may not read, and stops at any other error, or after
// MAX_LISTED_ENTRIES entries. Paths are absolute and normal, by their
// bytes.
#pragma once

#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace VellExport {

// Entries walked in each folder at most: a root set to a large tree is not
// walked to its end.
constexpr size_t MAX_LISTED_ENTRIES = 100000;

// What a folder held: enough to tell a file written since.
struct FileState {
    uintmax_t size;
    long long mtime;
    unsigned long long inode;
    bool operator==(const FileState& o) const { return size == o.size && mtime == o.mtime && inode == o.inode; }
};

using FileStates = std::map<std::string, FileState>;
// Folders to list, each with whether its subfolders count.
using WatchedFolders = std::vector<std::pair<std::filesystem::path, bool>>;

// The folders the export can write into: the output's and the target root.
// Relative to the scene's folder, where the export runs.
WatchedFolders watchedFolders(const MaxSDK::SceneExportBlock& request);

FileStates listFolders(const WatchedFolders& watched);

// A splice export names each mesh's file after the mesh, with '_' for each
// character a file name cannot hold. Said once for each name so changed
// whose file this export wrote into the output's folder (which tells a
// mesh from a node of another kind).
void sayChangedSpliceNames(MaxSDK::MemScene& scene, const std::filesystem::path& folder, const FileStates& before,
                           const FileStates& after);

// Prints on stdout each file written since `before` (the exporter's
// settings file aside), a line each, "PATH<tab>N bytes", in the order of
// their paths' bytes, relative to the folder the program was started in,
// control bytes escaped.
void listWritten(const FileStates& before, const FileStates& after, const std::filesystem::path& settingsPath,
                 const std::filesystem::path& startDir);

} // namespace VellExport
