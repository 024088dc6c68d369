// vell-export as a user meets it beside odd files: a plug-in start that
// blocks (a FIFO at the template file) still ends on SIGINT, SIGTERM and
// SIGHUP.
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
// An animated scene: a keyed bone, a box skinned to it, the AABB node an
// animated model needs. Its export block names no output.
constexpr const char* kScene =
    R"({"version": 1, "ticksPerFrame": 160, "animRange": [0, 4800], "hostDir": "host\\",)"
    R"( "export": {"sourceRoot": ".", "targetRoot": "out\\res"}, "nodes": [)"
    R"({"name": "Bip01", "object": {"type": "dummy"}, "tm": [{"tick": 0, "matrix": {"translation": [0, 0, 10]}},)"
    R"( {"tick": 4800, "matrix": {"translation": [0, 0, 20], "rotation": [0, 0, 90]}}],)"
    R"( "noteTracks": [[{"tick": 0, "text": "ZelkBegin -name 1 -loop 1"}, {"tick": 4800, "text": "ZelkEnd"}]]},)"
    R"( {"name": "Box01", "tm": {"translation": [1, 2, 3]}, "object": {"type": "mesh", "mesh":)"
    R"( {"verts": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], "faces": [[0, 1, 2], [2, 3, 0]], "smGroups": [1, 1]},)"
    R"( "modifiers": [{"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]], [[0, 1]]]}]}},)"
    R"( {"name": "AABB", "parent": "Bip01", "object": {"type": "mesh", "mesh":)"
    R"( {"verts": [[-1, -1, 0], [1, 1, 2], [1, -1, 0]], "faces": [[0, 1, 2]]}}}]})";

int exitStatus(int status)
{
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
// vell-export started in `dir`, its stderr in the file `errFile` there, with
// the signals open and at their defaults as a shell leaves them.
class Running {
public:
    Running(const ZelkTest::TempDir& dir, const std::vector<std::string>& args, const std::string& errFile,
            const char* program = VELL_EXPORT)
        : m_err(dir.file(errFile))
    {
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid != 0)
            return;
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL);
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(dir.str().c_str()) != 0 || null < 0 || err < 0)
            _exit(120);
        dup2(null, 1);
        dup2(err, 2);
        std::vector<char*> argv = {const_cast<char*>(program)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(120);
    }
    ~Running()
    {
        if (m_status < 0 && m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return m_pid; }
    std::string err() const
    {
        const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(m_err);
        return std::string(bytes.begin(), bytes.end());
    }
    // Not ended yet (a zombie counts as ended).
    bool running()
    {
        int status = 0;
        if (m_status < 0 && waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = exitStatus(status);
        return m_status < 0;
    }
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
    // Its status, once it ended; -1 when it had not ended after a minute (a
    // hang, which the destructor ends).
    int status()
    {
        for (int i = 0; i < 12000 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_status;
    }

private:
    std::string m_err;
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace

class VellExportHost : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "toolres");
        ZelkTest::writeFileText(dir.file("toolres/default_texture.dds"), "DDS");
        ZelkTest::writeFileText(dir.file("scene.json"), kScene);
        // With templates, so that an export says nothing of them.
        fs::create_directories(dir.path() / "host" / "shaders");
        fs::copy_file(ZelkTest::dataPath("materials/materials.xml"), dir.path() / "host/shaders/materials.xml");
    }

    // A fresh FIFO from mkfifo at the host folder's template file.
    std::string templateFifo()
    {
        const std::string fifo = dir.file("host/shaders/materials.xml");
        fs::remove(fifo);
        EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        return fifo;
    }

    ZelkTest::TempDir dir;
};

namespace {

// Someone reads the FIFO `path` (a writer that does not wait gets in); the
// writer is kept in `writer`, so the reader's next read waits.
bool readerIsIn(const std::string& path, int& writer)
{
    writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    return writer >= 0;
}

} // namespace

// A plug-in whose start blocks reading a FIFO: the signals still end the
// export with 128 + the signal, and no hidden file of the settings file's
// save is left.
TEST_F(VellExportHost, SignalsEndAPlugInStartThatBlocks)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string fifo = templateFifo();
        Running run(dir, {"scene.json", "-o", "out/m.zmod", "-q", "--plugin", STALLING_PLUGIN}, "err.txt");
        int writer = -1;
        ASSERT_TRUE(run.waitFor([&] { return readerIsIn(fifo, writer); })) << run.err();
        kill(run.pid(), signal);
        EXPECT_EQ(run.status(), 128 + signal) << run.err();
        close(writer);
        EXPECT_EQ(ZelkTest::folderEntries(dir.file("host/plugins")), std::vector<std::string>{"VellPlugin.cfg"});
    }
}

// The same with the plug-in of this build and a FIFO from mkfifo at the
// template file, which nobody writes: the export never hangs on it. Either
// it ends by itself, the FIFO refused, saying that the file cannot be read,
// or, still running after a while (its start waiting for a writer), the
// signal ends it.
TEST_F(VellExportHost, AFifoAtTheTemplateFileHoldsNoExport)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        templateFifo();
        Running run(dir, {"scene.json", "--type", "static", "-o", "out/m.zmod", "-q"}, "err.txt");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        if (run.waitFor([&] { return std::chrono::steady_clock::now() > until; })) {
            kill(run.pid(), signal);
            EXPECT_EQ(run.status(), 128 + signal) << run.err();
        } else {
            EXPECT_EQ(run.status(), 0) << run.err();
            EXPECT_NE(run.err().find("vell-export: the material-template file host\\shaders\\materials.xml cannot be "
                                     "read: materials are written without parameters"),
                      std::string::npos)
                << run.err();
        }
        for (const char* folder : {"host/plugins", "out"})
            for (const std::string& name : ZelkTest::folderEntries(dir.file(folder)))
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
    }
}
