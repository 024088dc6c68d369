/*
 * Checks and prepares the export request. Its steps depend on an order. refuseForeignPaths sees
 * the paths as given. mergeRequest rebases the command line's paths onto the scene folder.
 * prepareHost changes into that folder, so refuseFolderOutput and makeOutputFolders, which read
 * relative paths, must come after it. writtenOutput gives the lower-cased name the exporter really
 * writes, and both of those use it.
 */
#include "tools/exporthost/request.h"

#include "platform/winui/asciicase.h"
#include "platform/winui/codepage.h"
#include "platform/winui/messagebox.h"
#include "tools/exporthost/messages.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace VellExport {

namespace fs = std::filesystem;
using namespace MaxSDK;

bool refuseForeignPaths(const std::optional<SceneExportBlock>& block, const SceneExportBlock& overrides,
                        std::string& error)
{
    // With no block, an empty one; merging on this copy checks only what will be used, so a block
    // path the command line replaces is not looked at.
    SceneExportBlock given = block.value_or(SceneExportBlock{});
    given.merge(overrides);
    // Pointers into `given`, which lives through the loop, so each error names the path as it was
    // given.
    const std::pair<const std::optional<std::string>*, const char*> paths[] = {
        {&given.output, "the output file"},
        {&given.sourceRoot, "the source root"},
        {&given.targetRoot, "the target root"},
    };
    for (const auto& [path, what] : paths)
        if (*path && hasDriveLetter(**path)) {
            error = std::string(what) + " \"" + **path + "\" has a drive letter: give a path of this system";
            return false;
        }
    return true;
}

SceneExportBlock mergeRequest(const std::optional<SceneExportBlock>& block, const SceneExportBlock& overrides,
                              const Folders& folders)
{
    SceneExportBlock commandLine = overrides;
    // Only the command line's paths are rebased; the block's are already relative to the scene's
    // folder.
    for (std::optional<std::string>* path : {&commandLine.output, &commandLine.sourceRoot, &commandLine.targetRoot})
        if (*path)
            **path = fromCommandLine(**path, folders.start, folders.scene);
    SceneExportBlock request = block.value_or(SceneExportBlock{});
    request.merge(commandLine);
    return request;
}

bool refuseMissingOutput(const SceneExportBlock& request, std::string& error)
{
    if (request.output && !request.output->empty())
        return true;
    error = "no output file: give -o FILE, or \"output\" in the scene's export block";
    return false;
}

bool prepareHost(MemScene& scene, const SceneExportBlock& request, const std::string& hostDirGiven,
                 const Folders& folders, std::string& hostDir, std::string& error)
{
    if (::chdir(folders.scene.c_str()) != 0) {
        error = "cannot work in the scene's folder " + folders.scene.string() + ": " + std::strerror(errno);
        return false;
    }
    if (request.frames) {
        const auto [firstFrame, lastFrame] = *request.frames;
        const long long tpf = scene.ticksPerFrame();
        // Multiplied in long long: at 160 ticks per frame, frame 20,000,000 gives 3,200,000,000,
        // past INT32_MAX, and is refused rather than cast to TimeValue.
        const long long first = firstFrame * tpf;
        const long long last = lastFrame * tpf;
        if (first < INT32_MIN || first > INT32_MAX || last < INT32_MIN || last > INT32_MAX) {
            error = "the frames " + std::to_string(firstFrame) + " to " + std::to_string(lastFrame) +
                    " lie outside the host's time range";
            return false;
        }
        scene.setAnimRange(static_cast<TimeValue>(first), static_cast<TimeValue>(last));
    }
    const std::string given =
        hostDirGiven.empty() ? Platform::utf16ToUtf8(scene.GetDir(APP_HOST_ROOT_DIR)) : hostDirGiven;
    if (hasDriveLetter(given)) {
        error = "the host folder \"" + given +
                "\" has a drive letter: give a folder of this system (--host-dir DIR, or \"hostDir\" in the scene)";
        return false;
    }
    // A host folder from the scene is already relative to the scene's folder; only one from the
    // command line is rebased.
    hostDir = hostDirGiven.empty() ? given : fromCommandLine(given, folders.start, folders.scene);
    // Appended, not assigned: gcc 12 takes that assignment for an overlapping copy at -O3 (-Wrestrict).
    if (hostDir.empty())
        hostDir += '.';
    // "" becomes ".\" and "hosts/a" becomes "hosts/a\"; one already ending in '/' or '\' is kept.
    if (hostDir.back() != '\\' && hostDir.back() != '/')
        hostDir += '\\';
    // The plug-in finds its settings file and templates by these bytes; a
    // character lost on the way would send it to another folder.
    std::string bytes;
    if (!toSystemBytes(hostDir, bytes)) {
        error = "the host folder \"" + given + "\" cannot be written in the system code page (" +
                Platform::systemCodePage() + ")";
        return false;
    }
    // The UTF-8 form is stored; the bytes above only prove the code page holds it.
    scene.setHostDir(MSTR(Platform::utf8ToUtf16String(hostDir)));
    return true;
}

fs::path writtenOutput(const SceneExportBlock& request)
{
    const std::string& given = *request.output;
    // With no separator, npos + 1 wraps to 0, so the whole name is lower-cased: "Out/Scene.BIN"
    // keeps "Out/" and writes "scene.bin".
    const size_t name = given.find_last_of("/\\") + 1;
    return systemPath(given.substr(0, name) + Platform::lowerAscii(given.substr(name)));
}

bool refuseFolderOutput(const std::optional<SceneExportBlock>& block, const SceneExportBlock& overrides,
                        const SceneExportBlock& request, std::string& error)
{
    // block->output is read only when the command line gives none, which holds for a request that
    // mergeRequest made from these two, with an output.
    const std::string& given = overrides.output ? *overrides.output : *block->output;
    const size_t separator = given.find_last_of("/\\");
    const std::string last = separator == std::string::npos ? given : given.substr(separator + 1);
    std::error_code ec;
    // An empty last part (as "dir/"), "." and ".." name a folder even where none exists. Both the
    // given and the lower-cased name are tested, since either may be an existing folder; an error
    // in `ec` counts as no folder.
    if (last.empty() || last == "." || last == ".." || fs::is_directory(systemPath(*request.output), ec) ||
        fs::is_directory(writtenOutput(request), ec)) {
        error = "the output file \"" + given + "\" names a folder: give a file name";
        return false;
    }
    return true;
}

bool makeOutputFolders(const SceneExportBlock& request, std::string& error)
{
    std::error_code ec;
    const fs::path written = writtenOutput(request);
    // The two differ only when lower-casing changed the file name.
    if (written != systemPath(*request.output))
        say("the exporter writes the file name in lower case: " + written.string());
    // A name the exporter refuses gets no folder either.
    if (!written.parent_path().empty() && !hasControlCharacter(*request.output) &&
        !fs::is_directory(written.parent_path(), ec)) {
        fs::create_directories(written.parent_path(), ec);
        if (ec) {
            error = "cannot make the output folder " + written.parent_path().string() + ": " + ec.message();
            return false;
        }
    }
    if (request.targetRoot && !request.targetRoot->empty() && !hasControlCharacter(*request.targetRoot)) {
        // The target root is named by localPath, its UTF-8 bytes as given, unlike the output,
        // which goes through the system code page.
        const fs::path target = localPath(*request.targetRoot);
        if (!fs::is_directory(target, ec)) {
            fs::create_directories(target, ec);
            if (ec) {
                error = "cannot make the target root " + target.string() + ": " + ec.message();
                return false;
            }
        }
    }
    return true;
}

} // namespace VellExport
