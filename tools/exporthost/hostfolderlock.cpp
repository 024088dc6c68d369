#include "tools/exporthost/hostfolderlock.h"

#include "platform/posix/regularfile.h"
#include "tools/exporthost/messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace VellExport {

namespace fs = std::filesystem;

namespace {

// An open lock file, or why there is none: what stands at its name
// instead of a file or a folder (`kind`), or the system's error.
struct LockFile {
    int fd = -1;
    mode_t kind = 0;
    int error = 0;
};

// The lock file, opened to read, which flock needs no more than: a
// regular file or a folder, both of which take a lock. Nothing else is
// opened: a FIFO would hold the open until someone wrote to it, and a
// device may act on being opened; a link is refused by the open.
LockFile openLockFile(const fs::path& file)
{
    const auto taken = [](mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); };
    LockFile opened;
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && !taken(info.st_mode)) {
        opened.kind = info.st_mode & S_IFMT;
        return opened;
    }
    // Without waiting, should a FIFO take the file's place in between.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    if (::fstat(fd, &info) != 0)
        opened.error = errno;
    else if (!taken(info.st_mode))
        opened.kind = info.st_mode & S_IFMT;
    if (opened.error != 0 || opened.kind != 0) {
        ::close(fd);
        return opened;
    }
    opened.fd = fd;
    return opened;
}

// The lock file, made when it is missing. One this process makes may be
// opened by every user, whatever the umask.
LockFile makeLockFile(const fs::path& file)
{
    LockFile opened;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            opened.fd = fd;
            return opened;
        }
        if (errno != EEXIST) {
            opened.error = errno;
            return opened;
        }
        opened = openLockFile(file);
        // Gone between the two: made again.
        if (opened.fd >= 0 || opened.kind != 0 || opened.error != ENOENT)
            return opened;
    }
    return opened;
}

} // namespace

HostFolderLock::~HostFolderLock()
{
    for (const int fd : {m_folder, m_file})
        if (fd >= 0)
            ::close(fd);
}

void HostFolderLock::take(const fs::path& folder, const std::string& hostDir, const std::string& shown)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / LOCK_FILE;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    LockFile opened;
    int error = fd < 0 ? errno : lock(fd, shown);
    if (error == 0) {
        m_folder = fd;
        // Nothing is left behind where every export can lock the folder.
        opened = openLockFile(file);
        if (opened.fd < 0 && opened.kind == 0 && opened.error == ENOENT)
            return;
    } else {
        if (fd >= 0)
            ::close(fd);
        opened = makeLockFile(file);
    }
    m_file = opened.fd;
    error = m_file < 0 ? opened.error : lock(m_file, shown);
    if (error == 0 && opened.kind == 0)
        return;
    const std::string why = opened.kind != 0
                                ? "its lock file " + std::string(LOCK_FILE) + " is " + Platform::fileKind(opened.kind)
                                : std::strerror(error);
    say("cannot lock the host folder " + hostDir + " (" + why +
        "): an export started alongside with the same host folder may take this one's options");
}

int HostFolderLock::lock(int fd, const std::string& shown)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK)
        return errno;
    if (!m_waitSaid)
        say("another export of the host folder " + shown + " is running: this one waits for it to end");
    m_waitSaid = true;
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

} // namespace VellExport
