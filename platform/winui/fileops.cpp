/*
 * Maps Windows file calls onto POSIX: paths have their backslashes turned into slashes and each
 * component matched against existing entries regardless of ASCII case, and errno values become
 * Windows error codes set through SetLastError. FileCopy does its checks at construction, opening
 * the source and only looking at the target. CopyFileW then opens the target, streams the bytes
 * through copyTo, sets mode and times through the descriptor, and unlinks the target if any step
 * fails. CreateDirectoryW resolves its path the same way before calling mkdir.
 */
#include "platform/winui/fileops.h"

#include "platform/winui/asciicase.h"
#include "platform/winui/codepage.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

DWORD fileErrorFromErrno(int error, bool source)
{
    switch (error) {
    // ENOENT is split by side: on the read side the file itself is missing, on the write side a
    // folder of the path is.
    case ENOENT:
        return source ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    default:
        // Any errno not listed falls back to a generic fault of the side that failed.
        return source ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    }
}

namespace {

// 64 KiB per read in copyTo.
constexpr size_t COPY_BUFFER_BYTES = 1 << 16;

// Lets a caller set the error and return FALSE in one statement.
BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Writes all of `size` bytes, resuming after interruptions.
bool writeAll(int fd, const char* data, size_t size)
{
    // A short write advances `data` by n and loops on the rest; for example, 100 bytes with a
    // first write of 60 leads to a second write of 40. EINTR retries without advancing.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool exists(const std::string& path)
{
    struct stat info {};
    // lstat, so a dangling symbolic link still counts as existing and its name is kept.
    return ::lstat(path.c_str(), &info) == 0;
}

// The entry of `folder` whose name equals `name` but for letter case; "" when
// there is none or the folder cannot be read.
std::string entryIgnoringCase(const std::string& folder, std::string_view name)
{
    // An empty folder means the first component of a relative path, looked up in the current
    // directory.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return std::string();
    std::string best;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view candidate(entry->d_name);
        // Keeping the smallest match makes the choice independent of readdir order: "TEST.png" and
        // "Test.png" both match "test.png", and "TEST.png" wins because 'E' sorts before 'e'.
        if (equalIgnoringAsciiCase(candidate, name) && (best.empty() || candidate < best))
            best.assign(candidate);
    }
    ::closedir(dir);
    return best;
}

} // namespace

std::string findIgnoringCase(const std::string& localPath)
{
    // An existing path is answered unchanged without scanning any folder.
    if (localPath.empty() || exists(localPath))
        return localPath;
    std::string resolved;
    size_t start = 0;
    if (localPath.front() == '/') {
        resolved = "/";
        start = 1;
    }
    bool lost = false;
    // `<=` lets the loop visit the last component, and an empty one after a trailing slash; with
    // "a/", start reaches 2 and yields an empty name that leaves `resolved` as "a/".
    while (start <= localPath.size()) {
        size_t end = localPath.find('/', start);
        if (end == std::string::npos)
            end = localPath.size();
        const std::string_view name(localPath.data() + start, end - start);
        const std::string folder = resolved;
        std::string next = resolved + std::string(name);
        // Once a component matches nothing, nothing below it can exist.
        if (!lost && !name.empty() && name != "." && name != ".." && !exists(next)) {
            // `folder` already ends in '/', or is empty, so `folder + entry` joins without a
            // doubled separator.
            const std::string entry = entryIgnoringCase(folder, name);
            if (entry.empty())
                lost = true;
            else
                next = folder + entry;
        }
        resolved = next;
        // The separator is put back only where the input had one, so a trailing slash survives.
        if (end < localPath.size())
            resolved += '/';
        start = end + 1;
    }
    return resolved;
}

std::string toLocalPath(std::string_view path)
{
    std::string out(path);
    // Stepping by charLengthAt skips whole characters, so a trail byte that equals '\' is never
    // rewritten.
    for (size_t at = 0; at < out.size(); at += charLengthAt(out, at)) {
        if (out[at] == '\\')
            out[at] = '/';
    }
    return out;
}

std::string toLocalPath(std::u16string_view path)
{
    // In UTF-16 every backslash is one; the UTF-8 bytes are no text of the
    // system code page.
    std::u16string wide(path);
    std::replace(wide.begin(), wide.end(), u'\\', u'/');
    return utf16ToUtf8(wide);
}

// The target is resolved even when the source fails, so target() is always filled.
FileCopy::FileCopy(std::u16string_view from, std::u16string_view to) : m_target(findIgnoringCase(toLocalPath(to)))
{
    const std::string source = findIgnoringCase(toLocalPath(from));
    // A FIFO would stop the copy at the open.
    m_source = openRegularFile(source.c_str(), m_info);
    if (m_source < 0) {
        // A nonzero st_mode left in m_info is read as an entry that was found but refused;
        // otherwise errno decides, with the source-side mapping.
        m_error = m_info.st_mode != 0 ? ERROR_ACCESS_DENIED : fileErrorFromErrno(errno, true);
        return;
    }
    // The target is looked at, not opened: a device there is refused
    // without being acted on.
    struct stat target {};
    if (lookAtRegularFile(m_target.c_str(), target)) {
        // Same device and inode means the same file, reached for example through a hard link or a
        // case-folded name; opening it with O_TRUNC would empty the source before it is read.
        if (target.st_dev == m_info.st_dev && target.st_ino == m_info.st_ino)
            m_error = ERROR_SHARING_VIOLATION;
    } else if (target.st_mode != 0) {
        m_error = ERROR_ACCESS_DENIED;
    }
}

FileCopy::~FileCopy()
{
    // Only a successful open is closed.
    if (m_source >= 0)
        ::close(m_source);
}

DWORD FileCopy::copyTo(const std::function<bool(const char* data, size_t size)>& write)
{
    std::vector<char> buffer(COPY_BUFFER_BYTES);
    for (;;) {
        const ssize_t n = ::read(m_source, buffer.data(), buffer.size());
        // An interrupted read is retried with the same buffer.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ERROR_READ_FAULT;
        // End of file; an empty source succeeds without `write` ever being called.
        if (n == 0)
            return ERROR_SUCCESS;
        if (!write(buffer.data(), static_cast<size_t>(n)))
            return ERROR_WRITE_FAULT;
    }
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists)
{
    // Null or empty paths are refused before the file system is touched.
    if (from == nullptr || to == nullptr || *from == 0 || *to == 0)
        return fail(ERROR_INVALID_PARAMETER);
    FileCopy copy(from, to);
    if (copy.error() != ERROR_SUCCESS)
        return fail(copy.error());
    // With failIfExists, O_EXCL makes the open itself fail with EEXIST, which maps to
    // ERROR_FILE_EXISTS; otherwise O_TRUNC empties an existing target. O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    // The mode argument applies only when the file is created, hence the explicit setFileMode
    // afterwards.
    const int out = ::open(copy.target().c_str(), flags, copy.mode());
    if (out < 0)
        return fail(fileErrorFromErrno(errno, false));
    // A file it replaces may be readable by more users than the source.
    setFileMode(out, copy.mode());
    DWORD error = copy.copyTo([out](const char* data, size_t size) { return writeAll(out, data, size); });
    // After the last write, which would set the modification time again.
    if (error == ERROR_SUCCESS)
        setFileTimes(out, copy.times().data());
    // A failing close can report a write error deferred by the system; it counts only when nothing
    // failed earlier.
    if (::close(out) != 0 && error == ERROR_SUCCESS)
        error = ERROR_WRITE_FAULT;
    if (error != ERROR_SUCCESS) {
        ::unlink(copy.target().c_str());
        return fail(error);
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, void*)
{
    if (path == nullptr || *path == 0)
        return fail(ERROR_PATH_NOT_FOUND);
    const std::string folder = findIgnoringCase(toLocalPath(std::u16string_view(path)));
    // 0777 is narrowed by the process umask.
    if (::mkdir(folder.c_str(), 0777) == 0)
        return TRUE;
    const int error = errno;
    // EEXIST becomes ERROR_ALREADY_EXISTS here, not the ERROR_FILE_EXISTS that fileErrorFromErrno
    // gives.
    return fail(error == EEXIST ? ERROR_ALREADY_EXISTS : fileErrorFromErrno(error, false));
}

} // namespace Platform
