#include "engine/foundation/zelkfileroom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Zelk {

namespace {

constexpr off_t ZERO_BYTES = 65536;
// The unit of st_blocks.
constexpr off_t STAT_BLOCK_BYTES = 512;

int writeZeros(int fd, off_t from, off_t to)
{
    static const uint8_t zeros[ZERO_BYTES] = {};
    int error = 0;
    for (off_t at = from; at < to && error == 0; at += ZERO_BYTES)
        error = writeAllAt(fd, zeros, static_cast<size_t>(std::min(ZERO_BYTES, to - at)), at);
    return error;
}

// Calls `hole(start, stop)` for each hole below `end` that the file's system
// shows, in order; answers the first errno `hole` gives, or 0. One that
// shows none (lseek's own answer where the system has no SEEK_HOLE: all
// data) calls nothing.
template <class Hole>
int forEachHole(int fd, off_t end, Hole hole)
{
    for (off_t at = 0; at < end;) {
        const off_t start = lseek(fd, at, SEEK_HOLE);
        // ENXIO: past the end.
        if (start < 0 || start >= end)
            return 0;
        off_t stop = lseek(fd, start, SEEK_DATA);
        // ENXIO: the hole runs to the end.
        if (stop < 0 || stop > end)
            stop = end;
        // Data written there meanwhile: zeros must go nowhere else.
        if (stop <= start)
            return 0;
        if (const int error = hole(start, stop))
            return error;
        at = stop;
    }
    return 0;
}

// Where fallocate reserves nothing: zeros into the holes below the new
// length and past the old size, where a reader finds zeros already. Then
// the file's blocks must hold at least the bytes its system calls data, or
// it has holes that system does not show.
int reserveByWriting(int fd, off_t oldSize, off_t length)
{
    int error = forEachHole(fd, std::min(oldSize, length), [fd](off_t start, off_t stop) {
        return writeZeros(fd, start, stop);
    });
    if (error == 0)
        error = writeZeros(fd, oldSize, length);
    if (error != 0)
        return error;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    off_t data = st.st_size;
    forEachHole(fd, st.st_size, [&data](off_t start, off_t stop) {
        data -= stop - start;
        return 0;
    });
    // Bytes within one st_blocks unit of the end may lie in the inode.
    const off_t wholeUnits = data / STAT_BLOCK_BYTES * STAT_BLOCK_BYTES;
    return static_cast<off_t>(st.st_blocks) * STAT_BLOCK_BYTES < wholeUnits ? EOPNOTSUPP : 0;
}

} // namespace

int writeAllAt(int fd, const uint8_t* bytes, size_t count, off_t offset)
{
    while (count > 0) {
        const ssize_t wrote = pwrite(fd, bytes, count, offset);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
        offset += wrote;
    }
    return 0;
}

int reserveFileRoom(int fd, off_t oldSize, off_t length)
{
    int error = 0;
    do {
        error = fallocate(fd, 0, 0, length) == 0 ? 0 : errno;
    } while (error == EINTR);
    if (error == EOPNOTSUPP || error == ENOSYS)
        error = reserveByWriting(fd, oldSize, length);
    // What a failed reservation took is given back, also where the size
    // stayed: ext4 may keep such blocks past it.
    if (error != 0 && length > oldSize) {
        [[maybe_unused]] const int cut = ftruncate(fd, oldSize);
    }
    return error;
}

} // namespace Zelk
