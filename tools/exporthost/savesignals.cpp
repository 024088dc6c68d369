#include "tools/exporthost/savesignals.h"

#include "engine/foundation/process/zelktemporarylist.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace VellExport {

namespace {

volatile sig_atomic_t g_lineOpen = 0;

// Appends `text` to the line of `size` bytes, as far as it holds.
template <size_t N>
void append(char (&line)[N], size_t& size, const char* text)
{
    for (; *text && size < N; ++text)
        line[size++] = *text;
}

// With write(2) alone, which a handler may call.
void sayStopped(int signal)
{
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    char line[160];
    size_t size = 0;
    if (g_lineOpen)
        append(line, size, "\n");
    append(line, size, "vell-export: stopped by ");
    append(line, size, name);
    append(line, size, ": the files it was writing keep their earlier content\n");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(STDERR_FILENO, line + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void removeSavesAndEnd(int signal)
{
    // Every save of this program and of the plug-in's engine is in the
    // table: they save one file at a time, far from filling it.
    Zelk::removeTemporaryFilesInProgress();
    sayStopped(signal);
    _exit(128 + signal);
}

sigset_t handledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : SaveSignalGuard::SIGNALS)
        sigaddset(&set, s);
    return set;
}

} // namespace

SaveSignalGuard::SaveSignalGuard()
{
    struct sigaction action {};
    action.sa_handler = removeSavesAndEnd;
    // A second signal waits for the first one's handler, which ends it all.
    action.sa_mask = handledSignals();
    for (size_t i = 0; i < std::size(SIGNALS); ++i) {
        sigaction(SIGNALS[i], nullptr, &m_previous[i]);
        if (m_previous[i].sa_handler != SIG_IGN)
            sigaction(SIGNALS[i], &action, nullptr);
    }
}

SaveSignalGuard::~SaveSignalGuard()
{
    for (size_t i = 0; i < std::size(SIGNALS); ++i)
        sigaction(SIGNALS[i], &m_previous[i], nullptr);
}

void SaveSignalGuard::setLineOpen(bool open)
{
    g_lineOpen = open ? 1 : 0;
}

SaveSignalGuard::BlockedInNewThreads::BlockedInNewThreads()
{
    const sigset_t set = handledSignals();
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

SaveSignalGuard::BlockedInNewThreads::~BlockedInNewThreads()
{
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

} // namespace VellExport
