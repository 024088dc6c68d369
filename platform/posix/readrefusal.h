// Why a file that is to be read is not, in the words a user is told: what
// openRegularFile (regularfile.h) refused at a path.
#pragma once

#include <sys/types.h>

#include <string>

namespace Platform {

struct ReadRefusal {
    // What stood there instead of a regular file (S_IFDIR, S_IFIFO, ...), or
    // 0 when nothing could be opened or looked at.
    mode_t kind = 0;
    // Then the system's error (errno; -1 when it gave none).
    int error = 0;

    bool refused() const { return kind != 0 || error != 0; }
    bool notRegular() const { return kind != 0; }
    // "not a regular file (a folder)", or the system's reason ("No such
    // file or directory").
    std::string text() const;
};

// What openRegularFile leaves when it refuses: its `st_mode`, and errno.
ReadRefusal readRefusal(mode_t kind, int error);

// Opens `localPath` to read as openRegularFile does, and closes it again:
// nothing refused when it opens.
ReadRefusal whyNotReadable(const char* localPath);

} // namespace Platform
