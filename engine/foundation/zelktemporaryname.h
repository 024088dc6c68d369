// The hidden names under which a save is written beside its target
// (AtomicFileDataStream, zelksavestream.h), and the sweep of those a dead
// save left.
//
// Temporary names are ".NAME.HOST-NS-PID-COUNT-RANDOM.tmp": NAME the start
// of the target's name (at most TEMPORARY_NAME_BYTES), HOST the host name
// (bytes but letters, digits, '-' and '_' written as %XX; one that would
// take more than 64 bytes so written is '~' and 16 hex digits of a hash of
// it), NS the number of the writer's PID namespace (0 when unknown), PID the
// writer's process in it. Making one first removes those of the same target
// that are proven dead: of this host and namespace, and of a process that no
// longer runs (a save that was killed). Any other but this process's own is
// left alone until it has gone a day without a change, and then removed:
// one of another host or namespace, one in the earlier form without them
// (".NAME.PID-COUNT-RANDOM.tmp"), and one of this host and namespace whose
// process still runs (its number may have been taken by a later process).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace Zelk {

// The part of a target's name that its temporary names hold.
inline constexpr size_t TEMPORARY_NAME_BYTES = 120;

// Who writes a temporary file, beyond its PID: "HOST-NS".
struct WriterTag {
    static constexpr size_t HOST_BYTES = 64;
    static constexpr size_t NAMESPACE_DIGITS = 20;

    char text[HOST_BYTES + 1 + NAMESPACE_DIGITS + 1] = {};
    size_t length = 0;
    // Only a writer that knows its host and namespace proves another dead.
    bool known = false;

    bool sameAs(const char* other, size_t otherLength) const
    {
        return otherLength == length && std::memcmp(other, text, length) == 0;
    }
};

// This process's tag.
WriterTag currentWriterTag();

// A new temporary name for the target named `name` (the last part of its
// path), written by `tag`'s process.
std::string temporaryName(const std::string& name, const WriterTag& tag);

// Removes from the folder open as `folder` the temporary files of `name`
// proven dead, and those of any writer left a day without a change.
void removeStaleTemporaries(int folder, const std::string& name, const WriterTag& tag);

} // namespace Zelk
