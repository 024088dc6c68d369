// Room for new bytes in a file that is to be written over in place, taken
// before any of its bytes change, so that a disk without it fails the save
// instead of leaving half of the new bytes over the old ones.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace Zelk {

// Writes all of `count` bytes at `offset`; answers 0 or the errno.
int writeAllAt(int fd, const uint8_t* bytes, size_t count, off_t offset);

// Reserves the room for `length` bytes in the regular file `fd` of `oldSize`
// bytes, open for writing, without changing what a reader of its first
// `oldSize` bytes sees; answers 0 or the errno. Where the file system has no
// fallocate (ext2, NFSv3, many FUSE ones; glibc's stand-in for it reads the
// file, which a write-only descriptor may not), the holes of a sparse file
// below `length` are filled with zeros, which they read as already, and
// zeros are written past the old size. A file whose blocks are fewer than
// the bytes its system calls data has holes that system does not show
// (SEEK_HOLE): no room can be made sure of there, and the answer is
// EOPNOTSUPP. What a failed reservation put past the old size is cut off
// again; holes it filled stay filled.
int reserveFileRoom(int fd, off_t oldSize, off_t length);

} // namespace Zelk
