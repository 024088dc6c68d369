#include "platform/posix/regularfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

namespace {

bool isRegularFile(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Both answers leave `info` alike: the kind of what refused, or nothing
// with errno saying why.
void forgetUnlessRefused(struct stat& info, bool looked)
{
    const int error = errno;
    if (!looked || S_ISREG(info.st_mode))
        info = {};
    errno = error;
}

} // namespace

bool setFileMode(int fd, mode_t mode)
{
    return isRegularFile(fd) && ::fchmod(fd, mode) == 0;
}

bool setFileTimes(int fd, const struct timespec times[2])
{
    return isRegularFile(fd) && ::futimens(fd, times) == 0;
}

static_assert(O_RDONLY == 0, "openRegularFile reads by default");

int openRegularFile(const char* localPath, struct stat& info, int access)
{
    info = {};
    if (!localPath)
        return -1;
    // What is read is what was opened: the kind is that of the open file.
    const int fd = ::open(localPath, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool looked = ::fstat(fd, &info) == 0;
    if (looked && S_ISREG(info.st_mode)) {
        // Reads and writes of the file itself wait as for any file.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
            return fd;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    forgetUnlessRefused(info, looked);
    return -1;
}

std::FILE* openRegularFileStream(const char* localPath)
{
    struct stat info {};
    const int fd = openRegularFile(localPath, info);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

bool lookAtRegularFile(const char* localPath, struct stat& info)
{
    info = {};
    if (!localPath)
        return false;
    const bool looked = ::stat(localPath, &info) == 0;
    if (looked && S_ISREG(info.st_mode))
        return true;
    forgetUnlessRefused(info, looked);
    return false;
}

std::string fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of another kind";
}

} // namespace Platform
