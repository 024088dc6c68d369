/*
 * Gives the host folder's name as the lines show it, and makes the folder with its settings
 * subfolder.
 */
#include "tools/exporthost/hostfolder.h"

#include "tools/exporthost/messages.h"
#include "tools/exporthost/settingsrecord.h"

#include <filesystem>
#include <system_error>

namespace VellExport {

namespace fs = std::filesystem;

std::string hostFolderShown(const std::string& hostDir, const Folders& folders)
{
    std::string given = localPath(hostDir).string();
    // Trailing separators go and a lone "/" stays: "host/" becomes "host".
    while (given.size() > 1 && given.back() == '/')
        given.pop_back();
    // E.g. scene folder /w/a, start folder /w and host gives a/host.
    return (folders.scene / given).lexically_normal().lexically_proximate(folders.start).string();
}

void makeHostFolder(const std::string& hostDir, const std::string& shown)
{
    std::error_code ec;
    // Checked first, so only a folder this call made is said.
    const bool there = fs::is_directory(systemPath(hostDir), ec);
    fs::create_directories(settingsFolder(hostDir), ec);
    if (!there && fs::is_directory(systemPath(hostDir), ec))
        say("the host folder " + shown + " did not exist: made it, with the exporter's settings file");
}

} // namespace VellExport
