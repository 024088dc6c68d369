// The tests' way of starting a program as a user does: what the program
// finds at its start whatever the test process blocks or ignores, where its
// stderr goes, and what is left of it once the test lets it go.
#include "tests/support/childprocess.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ZelkTest::ChildProcess;
using ZelkTest::ProgramStart;

// A line "NAME:\tHEX" of a process's status in /proc, as a number.
uint64_t statusMask(const std::string& status, const std::string& name)
{
    const size_t at = status.find(name + ":\t");
    return at == std::string::npos ? ~uint64_t(0) : std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
}

// The bit of a signal in such a mask; that of a capability is 1 << its number.
uint64_t signalBit(int signal)
{
    return uint64_t(1) << (signal - 1);
}

std::string ownStatus()
{
    std::ifstream in("/proc/self/status");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// SIGINT, SIGTERM and SIGHUP blocked on this thread and ignored while it
// lives, as a test process may hold them.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : kSignals) {
            sigaddset(&held, s);
            m_saved[index(s)] = std::signal(s, SIG_IGN);
        }
        pthread_sigmask(SIG_BLOCK, &held, &m_mask);
    }
    ~SignalsHeld()
    {
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        for (const int s : kSignals)
            std::signal(s, m_saved[index(s)]);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

private:
    static size_t index(int signal) { return signal == SIGINT ? 0 : signal == SIGTERM ? 1 : 2; }
    sigset_t m_mask;
    void (*m_saved[3])(int);
};

} // namespace

// The program starts in its folder with the three signals open and at their
// defaults but the one it is told to ignore; as a user, without the rights
// to pass file permissions in its bounding set.
TEST(ChildProcess, StartsAsAShellStartsIt)
{
    const struct {
        const char* what;
        std::optional<int> ignored;
        bool asUser;
    } cases[] = {
        {"plain", std::nullopt, false},
        {"SIGHUP ignored", SIGHUP, false},
        {"as a user, SIGINT ignored", SIGINT, true},
    };
    const uint64_t rights =
        (uint64_t(1) << CAP_DAC_OVERRIDE) | (uint64_t(1) << CAP_DAC_READ_SEARCH) | (uint64_t(1) << CAP_FOWNER);
    const uint64_t bounding = statusMask(ownStatus(), "CapBnd");
    ZelkTest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SignalsHeld held;
        ChildProcess run(ProgramStart("sh", {"-c", "exec >&2; pwd -P; exec cat /proc/self/status"}, dir.str())
                             .errorsTo(dir.file("said.txt"))
                             .ignoring(c.ignored)
                             .asUser(c.asUser));
        ASSERT_EQ(run.status(), 0) << run.err();
        const std::string said = run.err();
        EXPECT_EQ(said.substr(0, said.find('\n')), std::filesystem::canonical(dir.path()).string());
        const uint64_t blocked = statusMask(said, "SigBlk"), ignored = statusMask(said, "SigIgn");
        for (const int s : SignalsHeld::kSignals) {
            EXPECT_EQ(blocked & signalBit(s), 0u) << strsignal(s);
            EXPECT_EQ((ignored & signalBit(s)) != 0, c.ignored == s) << strsignal(s);
        }
        const uint64_t expected = c.asUser && geteuid() == 0 ? bounding & ~rights : bounding;
        EXPECT_EQ(statusMask(said, "CapBnd"), expected);
    }
}

// What an earlier run left in the stderr file is gone before the new run can
// have written a byte: a reader waiting for a line finds only the new run's.
TEST(ChildProcess, TheErrorFileIsEmptiedBeforeTheStart)
{
    ZelkTest::TempDir dir;
    ZelkTest::writeFileText(dir.file("said.txt"), "an earlier run's line\n");
    // The program writes once the test has looked, when the FIFO closes.
    ASSERT_EQ(mkfifo(dir.file("go").c_str(), 0600), 0);
    ChildProcess run(
        ProgramStart("sh", {"-c", "cat go > /dev/null; echo new >&2"}, dir.str()).errorsTo(dir.file("said.txt")));
    EXPECT_EQ(run.err(), "");
    // A writer that does not wait gets in once the program reads.
    int go = -1;
    ASSERT_TRUE(run.waitFor([&] { return (go = open(dir.file("go").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    close(go);
    EXPECT_EQ(run.status(), 0);
    EXPECT_EQ(run.err(), "new\n");
}

TEST(ChildProcess, WhatCannotStartEndsWithItsStatus)
{
    ZelkTest::TempDir dir;
    const struct {
        const char* what;
        const char* program;
        std::string folder;
    } cases[] = {
        {"no such program", "/nonexistent/program", dir.str()},
        {"no such folder", "true", dir.file("missing")},
        {"no such program in PATH", "no-such-program-here", dir.str()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChildProcess(ProgramStart(c.program, {}, c.folder)).status(), ZelkTest::CANNOT_START) << c.what;
    EXPECT_EQ(ChildProcess(ProgramStart("sh", {"-c", "kill -TERM $$"}, dir.str())).status(), 128 + SIGTERM);
}

// One in a group of its own takes what it started along when the test lets
// it go still running.
TEST(ChildProcess, ItsGroupEndsWithIt)
{
    ZelkTest::TempDir dir;
    pid_t started = -1, group = -1;
    {
        ChildProcess run(ProgramStart("sh", {"-c", "sleep 60 & echo $! >&2; wait"}, dir.str())
                             .errorsTo(dir.file("said.txt"))
                             .inOwnGroup());
        group = run.pid();
        EXPECT_EQ(getpgid(group), group);
        ASSERT_TRUE(run.waitFor([&] { return run.err().find('\n') != std::string::npos; }));
        started = std::stoi(run.err());
        EXPECT_EQ(getpgid(started), group);
    }
    // Killed, it may stay a zombie of whoever takes it in for a moment; a
    // number in another group is no longer its own.
    const std::string stat = "/proc/" + std::to_string(started) + "/stat";
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(stat);
        const std::string text(bytes.begin(), bytes.end());
        const size_t end = text.rfind(')');
        gone = getpgid(started) != group || (end != std::string::npos && text.compare(end, 4, ") Z ") == 0);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone) << "the program's own child outlived it";
}
