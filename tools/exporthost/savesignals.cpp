#include "tools/exporthost/savesignals.h"

#include "engine/foundation/zelkdatastream.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace VellExport {

namespace {

// Filled before the handler is installed and not changed while it is.
char g_folders[SaveSignalGuard::MAX_FOLDERS][PATH_MAX];
volatile sig_atomic_t g_folderCount = 0;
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
    Zelk::removeTemporaryFilesInProgress();
    // Those the table could not hold.
    for (sig_atomic_t i = 0; i < g_folderCount; ++i)
        Zelk::removeOwnTemporaryFiles(g_folders[i]);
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

SaveSignalGuard::SaveSignalGuard(const std::vector<std::string>& folders)
{
    g_folderCount = 0;
    sig_atomic_t count = 0;
    for (const std::string& folder : folders) {
        std::error_code ec;
        const std::string absolute = std::filesystem::absolute(folder.empty() ? "." : folder, ec).string();
        if (ec || absolute.size() >= PATH_MAX || count == static_cast<sig_atomic_t>(MAX_FOLDERS))
            continue;
        std::memcpy(g_folders[count], absolute.c_str(), absolute.size() + 1);
        ++count;
    }
    g_folderCount = count;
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
    g_folderCount = 0;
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
