// Watching, with inotify, the hidden files a program's saves keep beside
// their targets while it runs, and signalling it the moment one appears.
#pragma once

#include "tests/support/childprocess.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace ZelkTest {

// Hands each event of the inotify descriptor `watch` (non-blocking) to
// `onEvent` (its mask and the entry's name, "" for the folder itself) while
// `child` runs, then those of its last moments; closes `watch`.
template <class OnEvent>
void watchWhileRunning(ChildProcess& child, int watch, OnEvent onEvent)
{
    alignas(inotify_event) char events[64 * 1024];
    const auto drain = [&] {
        for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                onEvent(event->mask, std::string(event->len ? event->name : ""));
            }
        }
    };
    while (child.running()) {
        struct pollfd p = {watch, POLLIN, 0};
        poll(&p, 1, 5);
        drain();
    }
    drain();
    close(watch);
}

// What became of a program signalled during a save, and of the save's
// hidden file.
struct SignalledSave {
    int status = -1;      // the exit status, or 128 + the signal that ended it
    bool sent = false;    // the signal went when the hidden file appeared
    bool caught = false;  // the hidden file was removed before any was put in place
    bool renamed = false; // a hidden file was put in place
};

// Starts `start` and sends it `signal` the moment the hidden file of a save
// of `name` (".NAME.", then anything) appears in `folder`, once, and only
// while it runs (once it has ended its number may be another's). -1 for the
// status when `folder` cannot be watched.
SignalledSave signalAtHiddenFile(const ProgramStart& start, const std::string& folder, const std::string& name,
                                 int signal);

} // namespace ZelkTest
