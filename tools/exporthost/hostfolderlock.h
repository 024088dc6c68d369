// One export of a host folder at a time.
//
// Exports that share a host folder share its settings file, which each
// rewrites with its options for the plug-in to read: each holds the plug-in
// folder locked from writing its record to its end, so that they run one
// after the other. The folder is locked, not the file, which every save
// replaces, nor a file beside it, which a locked plug-in folder cannot take.
// Where a folder cannot be locked (this user may not list it, or its file
// system locks no folder) a lock file there, never replaced, serves instead;
// an export that locks the folder then takes that file too, so it waits for
// one that could lock only the file. The order, the folder first, keeps two
// exports from each holding what the other waits for.
//
// The locks are flock(2) locks on descriptors this object holds: they end
// with it, or with the process however it ends. Neither the lock file nor
// anything else is removed. Where no lock can be had the export runs all
// the same, after one line on stderr that says why.
#pragma once

#include <filesystem>
#include <string>

namespace VellExport {

class HostFolderLock {
public:
    static constexpr const char* LOCK_FILE = ".VellPlugin.cfg.lock";

    HostFolderLock() = default;
    // Releases what take() locked.
    ~HostFolderLock();
    HostFolderLock(const HostFolderLock&) = delete;
    HostFolderLock& operator=(const HostFolderLock&) = delete;

    // Makes the folder and waits for the export that holds it, if any, saying
    // once that it waits. The waiting line names the host folder as `shown`,
    // the line that says no lock could be had as `hostDir`. A lock file is
    // made only where the folder takes no lock, and only a regular file or
    // a folder at its name is opened (not a link, a FIFO or a device).
    void take(const std::filesystem::path& folder, const std::string& hostDir, const std::string& shown);

private:
    // 0, or why the descriptor takes no lock.
    int lock(int fd, const std::string& shown);

    int m_folder = -1;
    int m_file = -1;
    bool m_waitSaid = false;
};

} // namespace VellExport
