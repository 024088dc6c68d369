// Where the host calls into the plug-in: the six entry points, the class
// descriptor, the exporter object and the options dialog's procedure. No
// exception goes back through any of them: a host does not expect one, and
// one that crosses the module ends the host's process. Each entry runs its
// work through guardEntry, which stops what is thrown, tells the artist and
// answers the entry's failure.
#pragma once

#include <exception>

namespace VLEXP {

// The message of an exception stopped at an entry; %s is the entry's name
// and what the exception said.
inline constexpr char16_t MSG_INTERNAL_ERROR[] = u"插件内部错误:%s";

// Shows MSG_INTERNAL_ERROR, caption "Error", for the exception being handled,
// thrown while the host's call `entry` ran: its what() for a standard
// exception, "unknown exception" for anything else. Only inside a catch
// handler; throws nothing, even when the message cannot be shown.
void showEntryException(const char* entry) noexcept;

// `body()` for the host's call `entry`; when it throws, the exception goes no
// further: it is shown (showEntryException) and `failure` is answered.
template <class R, class Body>
R guardEntry(const char* entry, R failure, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        showEntryException(entry);
    }
    return failure;
}

} // namespace VLEXP
