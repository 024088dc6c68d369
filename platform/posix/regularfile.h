// Regular files only: opened without waiting for the other end of a FIFO, or
// looked at without being opened, and refused when they are anything else;
// and the permission bits and times given through a file's descriptor.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace Platform {

// Opens `localPath` only when it is a regular file (a link is followed),
// with the access mode `access`: O_RDONLY (0, the default: <fcntl.h>, whose
// LOCK_ names clash with the engine's, stays out of this header), O_WRONLY
// or O_RDWR. The open does not wait for the other end of a FIFO, which is
// refused, as are folders, devices and sockets. Answers a blocking
// descriptor, or -1: then `info.st_mode` is 0 when nothing could be opened
// or looked at (errno says why), or the kind of what was found instead.
int openRegularFile(const char* localPath, struct stat& info, int access = 0);
// The same as a stdio stream ("rb"); null for all that is refused.
std::FILE* openRegularFileStream(const char* localPath);
// The same answer without opening anything: true for a regular file (a link
// is followed), with `info` filled; false with `info.st_mode` the kind of
// what was found instead, or 0 when nothing is there or it could not be
// looked at (errno says why). For what is not to be opened: a target that a
// save replaces by a rename, where opening a device or a FIFO to look would
// act on it (a tape rewinds, a reader of the FIFO sees its end), and the
// files of a listing.
bool lookAtRegularFile(const char* localPath, struct stat& info);
// "a folder", "a FIFO", "a character device", ... for the error texts.
std::string fileKind(mode_t mode);

// Give the open file `fd` permission bits, or its times of last access and
// modification (as futimens takes them), when it is a regular file: a
// device or a pipe is left as it is. False when that is refused (a file of
// another owner).
bool setFileMode(int fd, mode_t mode);
bool setFileTimes(int fd, const struct timespec times[2]);

} // namespace Platform
