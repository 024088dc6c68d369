// Holding, with fanotify's permission events, one open of a file in a
// folder: a program that makes a file there is caught between making it
// and writing it, for as long as a test needs, however fast it runs.
#pragma once

#include "tests/support/childprocess.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ZelkTest {

// Listens to the opens of the files in one folder (not of its subfolders),
// and answers each at once, but for the first that `pick` takes: that one
// waits unanswered, its opener blocked in the open (a file it creates is
// made already), until release(), the destructor, or the longest hold.
// Nothing is left waiting: every other open is allowed, a test that fails
// still releases the held one on its way out, and one that dies does too
// (the system allows every open still waiting when the descriptor closes).
// Needs the superuser, and a kernel that has fanotify's permission events.
// A test process's own opens in the folder are answered too, by a thread of
// its own; the test needs only to open nothing there from inside `pick`.
class OpenHold {
public:
    // Which open to hold: the file's name in the folder and the opener's
    // process id, as this process sees it. Called on the listening thread.
    using Pick = std::function<bool(const std::string& name, pid_t opener)>;

    static constexpr std::chrono::seconds LONGEST_HOLD{90};

    OpenHold(const std::string& folder, Pick pick);
    ~OpenHold();
    OpenHold(const OpenHold&) = delete;
    OpenHold& operator=(const OpenHold&) = delete;

    // Listening; when not, why (the opens there are not watched).
    bool ok() const { return m_fanotify >= 0; }
    const std::string& why() const { return m_why; }
    // Waits until an open is held, `child` ends or `limit` passes; the held
    // file's name, "" for none.
    std::string awaitHeld(ChildProcess& child, std::chrono::milliseconds limit);
    // Lets the held open go on; false when none was held any more (never
    // taken, already released, or let go after the longest hold).
    bool release();

private:
    void listen();
    void answer(int fd);
    bool releaseLocked();

    Pick m_pick;
    std::string m_why;
    int m_fanotify = -1;
    int m_stop = -1; // an eventfd that wakes the listener to end
    std::thread m_listener;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_taken = false; // the one open was picked, held or not any more
    int m_held = -1;      // the held open's file descriptor
    std::string m_heldName;
    std::chrono::steady_clock::time_point m_heldSince;
};

} // namespace ZelkTest
