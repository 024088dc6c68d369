// vell-export ends on SIGINT, SIGTERM and SIGHUP without leaving the hidden
// file of a save in progress (AtomicFileDataStream): the handler removes
// every temporary file this process's saves have in existence, wherever they
// lie (beside the file a link names, under the target root's folders), says
// on stderr that the files it was writing keep their earlier content, and
// ends with 128 + the signal's number. The files being replaced stay as they
// were; a save that had already been renamed into place stays whole.
#pragma once

#include <csignal>
#include <iterator>

namespace VellExport {

class SaveSignalGuard {
public:
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

    // Installs the handler. A signal this process was started ignoring
    // (nohup, a background job's SIGINT) stays ignored.
    SaveSignalGuard();
    // Puts the earlier handlers back.
    ~SaveSignalGuard();

    // Whether stderr ends inside a line (a progress bar drawn in place): the
    // handler's line then starts on a line of its own.
    static void setLineOpen(bool open);
    SaveSignalGuard(const SaveSignalGuard&) = delete;
    SaveSignalGuard& operator=(const SaveSignalGuard&) = delete;

    // Keeps the signals from the threads started while it lives (the
    // thread that starts the plug-in, and so the loader thread that one
    // starts), so that the thread that saves takes them and is stopped
    // where it stands while its files are removed.
    class BlockedInNewThreads {
    public:
        BlockedInNewThreads();
        ~BlockedInNewThreads();
        BlockedInNewThreads(const BlockedInNewThreads&) = delete;
        BlockedInNewThreads& operator=(const BlockedInNewThreads&) = delete;

    private:
        sigset_t m_previous;
    };

private:
    struct sigaction m_previous[std::size(SIGNALS)];
};

} // namespace VellExport
