/*
 * Holds one picked open of a file in a folder unanswered through fanotify permission events, while
 * a listener thread answers the other opens. The constructor opens the fanotify descriptor, marks
 * the folder and opens a stop eventfd before starting listen(); any failure leaves m_fanotify at
 * -1 and no thread. listen() records the held open under m_mutex and notifies m_changed for
 * awaitHeld(). release(), the longest hold or the destructor answers it, and the destructor then
 * wakes the listener through the eventfd and joins it.
 */
#include "tests/support/openhold.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace ZelkTest {

namespace {

// The name in its folder of the file an event's descriptor is open on.
std::string entryName(int fd)
{
    char link[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating zero, so the path is built from the returned length. For
    // /tmp/w/a.mdl, the part after the last slash gives a.mdl; an unreadable link gives an empty
    // name.
    const ssize_t length = readlink(self.c_str(), link, sizeof link - 1);
    if (length <= 0)
        return std::string();
    const std::string path(link, static_cast<size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

} // namespace

OpenHold::OpenHold(const std::string& folder, Pick pick) : m_pick(std::move(pick))
{
    const auto fail = [this, &folder](const char* what) {
        // errno is saved before close can change it.
        const int error = errno;
        m_why = std::string(what) + " in " + folder + ": " + std::strerror(error);
        if (m_fanotify >= 0)
            close(m_fanotify);
        m_fanotify = -1;
    };
    // The descriptor is nonblocking, so the listener's read loop ends once the queue is drained
    // instead of blocking past a stop.
    m_fanotify = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (m_fanotify < 0) {
        fail("fanotify's permission events cannot be had");
        return;
    }
    if (fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) < 0) {
        fail("fanotify cannot watch the opens");
        return;
    }
    m_stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stop < 0) {
        fail("no eventfd to stop a listener");
        return;
    }
    m_listener = std::thread(&OpenHold::listen, this);
}

OpenHold::~OpenHold()
{
    release();
    if (m_listener.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = write(m_stop, &one, sizeof one);
        m_listener.join();
    }
    // What the listener never read the system allows now.
    if (m_fanotify >= 0)
        close(m_fanotify);
    if (m_stop >= 0)
        close(m_stop);
}

std::string OpenHold::awaitHeld(ChildProcess& child, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The 5 ms wait rechecks the child and the deadline, since neither of them notifies m_changed.
    while (!m_taken && child.running() && std::chrono::steady_clock::now() < deadline)
        m_changed.wait_for(lock, std::chrono::milliseconds(5));
    // An open that was taken but already let go yields an empty name, as does no open at all.
    return m_held >= 0 ? m_heldName : std::string();
}

bool OpenHold::release()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return releaseLocked();
}

bool OpenHold::releaseLocked()
{
    if (m_held < 0)
        return false;
    // m_held is cleared before the answer, so a later call finds nothing held and returns false.
    answer(std::exchange(m_held, -1));
    return true;
}

void OpenHold::answer(int fd)
{
    const fanotify_response allow = {fd, FAN_ALLOW};
    [[maybe_unused]] const ssize_t answered = write(m_fanotify, &allow, sizeof allow);
    // Each event carries its own descriptor, and it is closed here once the open is allowed.
    close(fd);
}

void OpenHold::listen()
{
    alignas(fanotify_event_metadata) char events[16 * 1024];
    for (;;) {
        struct pollfd waits[2] = {{m_fanotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
        // The 50 ms timeout lets the loop reach the longest-hold check below even when no events
        // come.
        poll(waits, 2, 50);
        if (waits[1].revents)
            return;
        for (ssize_t got; (got = read(m_fanotify, events, sizeof events)) > 0;) {
            auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
            for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
                // An overflow has no open to answer.
                if (event->fd < 0)
                    continue;
                const std::lock_guard<std::mutex> lock(m_mutex);
                std::string name;
                bool hold = false;
                // After the first pick, or for metadata of another version, the pick is not called
                // and the open is answered.
                if (!m_taken && event->vers == FANOTIFY_METADATA_VERSION) {
                    try {
                        name = entryName(event->fd);
                        hold = m_pick(name, event->pid);
                    } catch (...) {
                        // Not the open to hold: it goes on as any other.
                    }
                }
                if (hold) {
                    m_taken = true;
                    // The event's descriptor is kept open as m_held, which leaves the opener
                    // blocked until it is answered.
                    m_held = event->fd;
                    m_heldName = std::move(name);
                    m_heldSince = std::chrono::steady_clock::now();
                    m_changed.notify_all();
                } else {
                    answer(event->fd);
                }
            }
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_held >= 0 && std::chrono::steady_clock::now() - m_heldSince >= LONGEST_HOLD)
            releaseLocked();
    }
}

} // namespace ZelkTest
