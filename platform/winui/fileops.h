// Files the Windows way over POSIX.
//
// Windows paths use '\' as a separator; here it becomes '/'. Wide paths are
// UTF-16 and become UTF-8 file names; 8-bit paths keep their bytes, in the
// system code page.
#pragma once

#include "platform/posix/regularfile.h"
#include "platform/winui/wintypes.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace Platform {

// For stdio and POSIX calls: every '\' becomes '/', nothing else changes.
// In 8-bit paths only a '\' of its own counts, not the second byte of a
// double-byte character of the system code page.
std::string toLocalPath(std::string_view path);
std::string toLocalPath(std::u16string_view path);

// The host's file system ignores letter case; this one does not. Answers the
// path of what exists under `localPath` (a path after toLocalPath): the path
// itself when it exists, else the same path with each missing component
// replaced by an entry of its folder whose name differs only in ASCII letter
// case (of several, the smallest in byte order). Components that match
// nothing stay as given, so a path to a new file keeps its new name.
std::string findIgnoringCase(const std::string& localPath);

// The Windows error of a failed POSIX file call (errno `error`): of the
// file read from (`source`: a missing file is ERROR_FILE_NOT_FOUND) or of
// one written to (a missing folder is ERROR_PATH_NOT_FOUND).
DWORD fileErrorFromErrno(int error, bool source);

// What a copy of a file does before and after it writes, whatever writes it
// (CopyFileW, or a save that replaces the target whole). Both paths are found
// as findIgnoringCase finds them: a scene that names "TEST.PNG" copies
// "test.png", and an existing "Wood.DDS" target is replaced under its name.
// The source is opened without waiting (a FIFO would hold the copy); a
// missing one gives ERROR_FILE_NOT_FOUND, anything but a regular file at
// either end ERROR_ACCESS_DENIED (a folder, a device, a pipe), a file onto
// itself ERROR_SHARING_VIOLATION rather than emptying it.
class FileCopy {
public:
    FileCopy(std::u16string_view from, std::u16string_view to);
    ~FileCopy();
    FileCopy(const FileCopy&) = delete;
    FileCopy& operator=(const FileCopy&) = delete;

    // ERROR_SUCCESS when the copy may be written.
    DWORD error() const { return m_error; }
    // The target's local path.
    const std::string& target() const { return m_target; }
    // The source's permission bits, which the copy is given before its
    // first byte (setFileMode), and its times of last access and
    // modification, given after its last (setFileTimes): both through the
    // copy's descriptor, never by its path, which another process may have
    // made name something else by then.
    mode_t mode() const { return m_info.st_mode & 07777; }
    std::array<struct timespec, 2> times() const { return {m_info.st_atim, m_info.st_mtim}; }
    // Reads the source to its end, handing each part to `write`:
    // ERROR_READ_FAULT, or ERROR_WRITE_FAULT once `write` answers false.
    DWORD copyTo(const std::function<bool(const char* data, size_t size)>& write);

private:
    std::string m_target;
    int m_source = -1;
    struct stat m_info {};
    DWORD m_error = ERROR_SUCCESS;
};

// Copies the file `from` to `to` (FileCopy), replacing an existing file
// unless `failIfExists` (then ERROR_FILE_EXISTS). The copy keeps the source's
// permission bits and times, set through its descriptor. It creates no
// folder (a missing one gives ERROR_PATH_NOT_FOUND). A copy that fails
// part-way leaves no target behind.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);

// Makes the folder `path` (one level: its parent must exist, else
// ERROR_PATH_NOT_FOUND). An entry of that name, as findIgnoringCase finds
// it, gives ERROR_ALREADY_EXISTS; a folder that may not be written in gives
// ERROR_ACCESS_DENIED. The security attributes are not used.
BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes);

} // namespace Platform
