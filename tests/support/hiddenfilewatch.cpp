/*
 * Watches a folder with inotify while a child program runs, signals the child once when an entry
 * named with the save's hidden prefix is created, and records whether such an entry was moved away
 * or deleted first.
 */
#include "tests/support/hiddenfilewatch.h"

#include <csignal>

namespace ZelkTest {

SignalledSave signalAtHiddenFile(const ProgramStart& start, const std::string& folder, const std::string& name,
                                 int signal)
{
    SignalledSave result;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0)
        return result;
    if (inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM) < 0) {
        close(watch);
        return result;
    }
    ChildProcess child(start);
    const std::string prefix = "." + name + ".";
    watchWhileRunning(child, watch, [&](uint32_t mask, const std::string& entry) {
        // rfind at position 0 is a starts-with test, so an entry named ".NAME.tmp" matches and
        // "NAME" does not.
        if (entry.rfind(prefix, 0) != 0)
            return;
        if ((mask & IN_CREATE) && !result.sent && child.running()) {
            kill(child.pid(), signal);
            result.sent = true;
        }
        result.renamed = result.renamed || (mask & IN_MOVED_FROM);
        // A delete counts as caught only if no move-from was seen before it.
        result.caught = result.caught || ((mask & IN_DELETE) && !result.renamed);
    });
    result.status = child.status();
    return result;
}

} // namespace ZelkTest
