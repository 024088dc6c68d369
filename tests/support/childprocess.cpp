/*
 * Starts a test's program the way a shell would and tracks it until it ends. A ProgramStart is set
 * up through chained setters. ChildProcess's constructor forks and execs from it. running() reaps
 * the child without blocking and keeps its exitStatus. status() polls running() for up to a
 * minute. The destructor kills and reaps any child whose status was never taken, so m_status stays
 * -1 until the child is reaped.
 */
#include "tests/support/childprocess.h"

#include "tests/support/testsupport.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <utility>

namespace ZelkTest {

int exitStatus(int status)
{
    // A child ended by SIGKILL (9) gives 128 + 9 = 137; one that called exit(3) gives 3.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

ProgramStart::ProgramStart(std::string program_, std::vector<std::string> args_, std::string dir_)
    : program(std::move(program_)), args(std::move(args_)), dir(std::move(dir_))
{
}

ProgramStart& ProgramStart::errorsTo(std::string path)
{
    errors = std::move(path);
    return *this;
}

ProgramStart& ProgramStart::ignoring(std::optional<int> signal)
{
    ignored = signal;
    return *this;
}

ProgramStart& ProgramStart::asUser(bool yes)
{
    user = yes;
    return *this;
}

ProgramStart& ProgramStart::inOwnGroup()
{
    ownGroup = true;
    return *this;
}

namespace {

// `fd` as the descriptor `target`, open across exec.
bool moveTo(int fd, int target)
{
    return fd == target ? fcntl(fd, F_SETFD, 0) == 0 : dup2(fd, target) == target;
}

} // namespace

ChildProcess::ChildProcess(const ProgramStart& start) : m_err(start.errors), m_ownGroup(start.ownGroup)
{
    // All that allocates is done before the fork: the child of a process
    // with threads may only make calls that are safe in a signal handler.
    std::vector<std::string> line = start.args;
    // execvp takes argv[0] as the name to look up. The char pointers point into `line`, which
    // lives until the constructor returns.
    line.insert(line.begin(), start.program);
    std::vector<char*> argv;
    for (std::string& a : line)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A process that is not the superuser holds none of these rights, so asUser changes nothing
    // for it.
    const bool dropRights = start.user && geteuid() == 0;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        if (dropRights)
            for (const int right : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                if (prctl(PR_CAPBSET_DROP, right, 0, 0, 0) != 0)
                    _exit(CANNOT_DROP_RIGHTS);
        if (start.ownGroup)
            setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            signal(s, start.ignored && *start.ignored == s ? SIG_IGN : SIG_DFL);
        // A failed open is only checked here, so the child reports it as CANNOT_START. moveTo also
        // clears close-on-exec on descriptors 1 and 2.
        if (null < 0 || err < 0 || chdir(start.dir.c_str()) != 0 || !moveTo(null, 1) || !moveTo(err, 2))
            _exit(CANNOT_START);
        execvp(argv[0], argv.data());
        _exit(CANNOT_START);
    }
    // Set on both sides, so that the group is there before either goes on.
    if (m_pid > 0 && start.ownGroup)
        setpgid(m_pid, m_pid);
    // No child to wait for: taken for one that could not start.
    if (m_pid < 0)
        m_status = CANNOT_START;
    // Only the parent's copies are closed; the child already holds its own.
    for (const int fd : {null, err})
        if (fd >= 0)
            close(fd);
}

ChildProcess::~ChildProcess()
{
    // A negative m_status means the child was never reaped. A negative pid sent to kill reaches
    // the whole group.
    if (m_status < 0 && m_pid > 0) {
        kill(m_ownGroup ? -m_pid : m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string ChildProcess::err() const
{
    const std::vector<uint8_t> bytes = readFileBytes(m_err);
    return std::string(bytes.begin(), bytes.end());
}

bool ChildProcess::running()
{
    int status = 0;
    // Once reaped, the status is kept, so waitpid is never called again for a pid that may have
    // been reused.
    if (m_status < 0 && waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_status = exitStatus(status);
    return m_status < 0;
}

int ChildProcess::status()
{
    // 12000 polls of 5 ms make the minute.
    for (int i = 0; i < 12000 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_status;
}

} // namespace ZelkTest
