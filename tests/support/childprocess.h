// A program a test starts as a user starts it from a shell, and watches
// until it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ZelkTest {

// What waitpid tells of a process's end, as a shell gives it: its exit
// status, or 128 + the number of the signal that ended it.
int exitStatus(int status);

// The exit statuses of a child that never reached the program.
constexpr int CANNOT_START = 120;
constexpr int CANNOT_DROP_RIGHTS = 121;

// How a program is started: `program` a path, or a name looked up in PATH,
// with `args`, in the folder `dir`; its stdout goes to /dev/null, and so
// does its stderr unless errorsTo names a file.
struct ProgramStart {
    ProgramStart(std::string program, std::vector<std::string> args, std::string dir);

    // The file that takes its stderr. It is emptied before the program
    // starts, so that no reader finds what an earlier run left in it.
    ProgramStart& errorsTo(std::string path);
    // A signal it starts ignoring, as under nohup (none for nullopt); the
    // others of SIGINT, SIGTERM and SIGHUP start at their defaults.
    ProgramStart& ignoring(std::optional<int> signal);
    // Without the superuser's rights to pass file permissions, as any user
    // runs it (see ChildProcess).
    ProgramStart& asUser(bool yes = true);
    // In a process group of its own, whose number is the child's: whatever
    // it starts can be stopped, continued or killed with it.
    ProgramStart& inOwnGroup();

    std::string program;
    std::vector<std::string> args;
    std::string dir;
    std::string errors = "/dev/null";
    std::optional<int> ignored;
    bool user = false;
    bool ownGroup = false;
};

// A program started by fork and exec. Its signals are open and at their
// defaults, as a shell leaves them, whatever the test process blocks or
// ignores: both would pass through exec. Run as a user, the superuser drops
// CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER from the child's
// bounding set before exec, so that the program keeps none of them after it;
// any other user has none. Its own user id stays, so it still reaches the
// build it runs from. A child that cannot drop them ends with
// CANNOT_DROP_RIGHTS, one that cannot start the program with CANNOT_START.
// One still running when this goes is killed, with its group if it has one.
class ChildProcess {
public:
    explicit ChildProcess(const ProgramStart& start);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // What it wrote on stderr so far, when errorsTo named a file.
    std::string err() const;
    // Not ended yet (a zombie counts as ended).
    bool running();
    // Waits until `done` or the program's end; false for its end.
    template <class F>
    bool waitFor(F done)
    {
        while (running()) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // Its exitStatus, once it ended; -1 when it had not ended after a
    // minute (a hang, which the destructor ends).
    int status();

private:
    std::string m_err;
    bool m_ownGroup;
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace ZelkTest
