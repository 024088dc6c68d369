/*
 * Turns what openRegularFile leaves on a refusal into a ReadRefusal and its text for the user. A
 * found kind other than a regular file outranks errno. whyNotReadable opens and closes the path
 * only to learn why it would be refused.
 */
#include "platform/posix/readrefusal.h"

#include "platform/posix/regularfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

std::string ReadRefusal::text() const
{
    if (kind != 0)
        return "not a regular file (" + fileKind(kind) + ")";
    return error > 0 ? std::strerror(error) : "unknown reason";
}

ReadRefusal readRefusal(mode_t kind, int error)
{
    ReadRefusal refusal;
    refusal.kind = kind & S_IFMT;
    // A refusal without a reason is still one.
    refusal.error = refusal.kind != 0 ? 0 : error != 0 ? error : -1;
    return refusal;
}

ReadRefusal whyNotReadable(const char* localPath)
{
    struct stat info {};
    const int fd = openRegularFile(localPath, info);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    // openRegularFile returns -1 on a null path without setting errno, so that case is given
    // EINVAL here.
    return readRefusal(info.st_mode, localPath ? errno : EINVAL);
}

} // namespace Platform
