// The export's request: the scene's "export" block with the command line
// over it, checked before anything is written, and the scene set up as the
// exporter is to find it.
//
// Each check answers false with one line in `error`, naming what was given
// as the user gave it; the caller says it and exports nothing. Paths in a
// request are relative to the scene's folder (the command line's are made
// so by mergeRequest) and are read once the export runs there
// (prepareHost).
#pragma once

#include "platform/maxsdk/sceneloader.h"
#include "tools/exporthost/paths.h"

#include <filesystem>
#include <optional>
#include <string>

namespace VellExport {

// The output and the roots as given, the command line's over the block's,
// before they are made relative to the scene's folder: one with a drive
// letter is refused (one the command line replaces is not used).
bool refuseForeignPaths(const std::optional<MaxSDK::SceneExportBlock>& block, const MaxSDK::SceneExportBlock& overrides,
                        std::string& error);

// The scene's block, then the command line over it, with the command line's
// paths made to work from the scene's folder.
MaxSDK::SceneExportBlock mergeRequest(const std::optional<MaxSDK::SceneExportBlock>& block,
                                      const MaxSDK::SceneExportBlock& overrides, const Folders& folders);

// A request without an output file (or with an empty one) is refused.
bool refuseMissingOutput(const MaxSDK::SceneExportBlock& request, std::string& error);

// The scene as the exporter is to find it: the export runs in the scene's
// folder, as a host runs in its project; the request's frames are the
// scene's animation range, which the exporter reads; the host directory
// (the command line's `hostDirGiven`, else the scene's) ends in a
// separator, as a host's does. `hostDir` is that directory, relative to
// the scene's folder. Refused: a scene folder this process cannot enter,
// frames outside the host's time range, a host folder with a drive letter
// or with characters the system code page lacks.
bool prepareHost(MaxSDK::MemScene& scene, const MaxSDK::SceneExportBlock& request, const std::string& hostDirGiven,
                 const Folders& folders, std::string& hostDir, std::string& error);

// The output file as the exporter writes it: in the folder as given, its
// file name lower-cased (before it is put in the system code page, where a
// second byte may be a letter), named by its bytes in that code page.
// The request must have an output (refuseMissingOutput).
std::filesystem::path writtenOutput(const MaxSDK::SceneExportBlock& request);

// An output that names a folder, by a separator or "." or ".." at its end or
// by being one, is refused as the user gave it (the block's, or the command
// line's over it): the command line drops a trailing separator, so the
// exporter would write a file of the folder's name, or fail on the folder.
// Run in the scene's folder (prepareHost), on a request with an output.
bool refuseFolderOutput(const std::optional<MaxSDK::SceneExportBlock>& block, const MaxSDK::SceneExportBlock& overrides,
                        const MaxSDK::SceneExportBlock& request, std::string& error);

// Makes, as given, the folders the exporter writes into but does not make
// itself: the output's, which a host's save dialog would have let the user
// make, and the target root. A name the exporter refuses (a control
// character) gets no folder. Says first when the exporter will write the
// file name in lower case. False when a folder cannot be made.
bool makeOutputFolders(const MaxSDK::SceneExportBlock& request, std::string& error);

} // namespace VellExport
