#include "engine/foundation/process/zelktemporarylist.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

namespace Zelk {

namespace {

// A slot is taken by one save at a time (busy); what it holds is written
// between two steps of its sequence number, an odd number meaning that it is
// being written, so that a reader that meets the same even number before
// and after has read one whole entry. Every field is an atomic, and every
// access is sequentially consistent (the order the reader relies on needs
// no fences then): a signal handler on another thread may read while a save
// writes.
struct ListedFile {
    std::atomic<bool> busy{false};
    std::atomic<uint32_t> sequence{0};
    std::atomic<bool> listed{false};
    std::atomic<int> folder{-1};
    std::atomic<pid_t> owner{0};
    std::atomic<char> name[NAME_MAX + 1];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<char>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "a signal handler reads the table");

ListedFile g_files[TEMPORARY_FILES_LISTED];

} // namespace

int listTemporaryFile(int folder, const char* name)
{
    const size_t length = name ? std::strlen(name) : 0;
    if (length == 0 || length > NAME_MAX)
        return -1;
    for (size_t i = 0; i < TEMPORARY_FILES_LISTED; ++i) {
        ListedFile& file = g_files[i];
        bool expected = false;
        if (!file.busy.compare_exchange_strong(expected, true))
            continue;
        ++file.sequence;
        file.folder = folder;
        file.owner = getpid();
        for (size_t j = 0; j <= length; ++j)
            file.name[j] = name[j];
        file.listed = true;
        ++file.sequence;
        return static_cast<int>(i);
    }
    return -1;
}

void unlistTemporaryFile(int slot)
{
    if (slot < 0 || static_cast<size_t>(slot) >= TEMPORARY_FILES_LISTED)
        return;
    ListedFile& file = g_files[slot];
    ++file.sequence;
    file.listed = false;
    ++file.sequence;
    file.busy = false;
}

size_t removeTemporaryFilesInProgress()
{
    const pid_t self = getpid();
    size_t removed = 0;
    for (ListedFile& file : g_files) {
        const uint32_t before = file.sequence;
        if (before % 2 != 0 || !file.listed)
            continue;
        const int folder = file.folder;
        const pid_t owner = file.owner;
        char name[NAME_MAX + 1];
        size_t length = 0;
        while (length < NAME_MAX && (name[length] = file.name[length]) != '\0')
            ++length;
        name[length] = '\0';
        // Changed while it was read: that save has moved on.
        if (file.sequence != before || owner != self)
            continue;
        if (unlinkat(folder, name, 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace Zelk
