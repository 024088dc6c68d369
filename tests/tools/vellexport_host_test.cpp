// vell-export as a user meets it beside other exports and odd files: two
// exports that share a host folder run one after the other, each with its
// own options, and those of separate host folders do not wait; a lock file
// that is no file or folder (a FIFO) holds no export; a plug-in start that
// blocks (a FIFO at the template file) still ends on SIGINT, SIGTERM and
// SIGHUP, saying so; a save written in place says so on stderr, once.
#include "tests/support/childprocess.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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

// Whom vell-export runs as: the test's user, a user without the
// superuser's rights to pass file permissions, or, where the tests run as
// the superuser, user nobody (through setpriv), whose files are not the
// others'.
enum class As { TEST, USER, NOBODY };

// vell-export (or another program) started in `dir`, its stderr in the file
// `errFile` there.
class Running : public ZelkTest::ChildProcess {
public:
    Running(const ZelkTest::TempDir& dir, const std::vector<std::string>& args, const std::string& errFile,
            As as = As::TEST, const char* program = VELL_EXPORT)
        : ChildProcess(start(dir, args, as, program).errorsTo(dir.file(errFile)).asUser(as == As::USER))
    {
    }

private:
    static ZelkTest::ProgramStart start(const ZelkTest::TempDir& dir, std::vector<std::string> args, As as,
                                        const char* program)
    {
        if (as != As::NOBODY)
            return ZelkTest::ProgramStart(program, args, dir.str());
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        return ZelkTest::ProgramStart("setpriv", args, dir.str());
    }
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
        for (const char* host : {"host", "other"}) {
            fs::create_directories(dir.path() / host / "shaders");
            fs::copy_file(ZelkTest::dataPath("materials/materials.xml"), dir.path() / host / "shaders/materials.xml");
        }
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

const std::map<int, const char*> kSignalNames = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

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
        EXPECT_EQ(run.err(), std::string("vell-export: stopped by ") + kSignalNames.at(signal) +
                                 ": the files it was writing keep their earlier content\n");
        close(writer);
        EXPECT_EQ(ZelkTest::folderEntries(dir.file("host/plugins")), std::vector<std::string>{"VellPlugin.cfg"});
    }
}

// The same with the plug-in of this build and a FIFO from mkfifo at the
// template file, which nobody writes: the export ends by itself, the FIFO
// refused as a file that cannot be read, and leaves no hidden file. One
// whose start waited for a writer would still be running after a minute
// (status() answers -1), and fail.
TEST_F(VellExportHost, AFifoAtTheTemplateFileHoldsNoExport)
{
    templateFifo();
    Running run(dir, {"scene.json", "--type", "static", "-o", "out/m.zmod", "-q"}, "err.txt");
    EXPECT_EQ(run.status(), 0) << run.err();
    EXPECT_EQ(run.err(), "vell-export: the material-template file host\\shaders\\materials.xml is not a regular file "
                         "(a FIFO): materials are written without parameters, so no texture is bound\n");
    for (const char* folder : {"host/plugins", "out"})
        for (const std::string& name : ZelkTest::folderEntries(dir.file(folder)))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
}

namespace {

std::vector<std::string> withArgs(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<std::string> kStaticPlain = {"--type", "static", "--normals", "off", "--tangents", "off", "-q"};
const std::vector<std::string> kAnimatedFull = {"--type", "animated", "--normals", "on", "--tangents", "on", "-q"};

// The model's options as the inspector shows them.
struct Features {
    bool loads = false;
    bool skeleton = false;
    bool normals = false;
    bool tangents = false;
    bool operator==(const Features&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Features& f)
{
    return out << (f.loads ? "" : "does not load, ") << (f.skeleton ? "skeleton" : "no skeleton")
               << (f.normals ? ", normals" : "") << (f.tangents ? ", tangents" : "");
}

Features featuresOf(const ZelkTest::TempDir& dir, const std::string& model)
{
    const ZelkTest::ProgramRun r = ZelkTest::runProgram(dir.str(), ZELK_INSPECTOR, ZelkTest::shellQuote(model));
    Features f;
    f.loads = r.status == 0;
    f.skeleton = r.out.find("SkeletonData") != std::string::npos;
    f.normals = r.out.find("NORMAL0") != std::string::npos;
    f.tangents = r.out.find("TANGENT0") != std::string::npos;
    return f;
}

const Features kStaticPlainModel = {true, false, false, false};
const Features kAnimatedFullModel = {true, true, true, true};
// A static scene of one fan of n triangles, whose model is larger than a
// pipe holds.
std::string fanScene(int n)
{
    std::string verts = "[0,0,0]", faces;
    for (int i = 0; i <= n; ++i) {
        const double a = i * 0.001;
        verts += ",[" + std::to_string(std::cos(a) * (1 + a)) + "," + std::to_string(std::sin(a) * (1 + a)) + "," +
                 std::to_string(i % 7) + "]";
        if (i > 0)
            faces += std::string(i > 1 ? "," : "") + "[0," + std::to_string(i) + "," + std::to_string(i + 1) + "]";
    }
    return R"({"version": 1, "hostDir": "host\\", "export": {"type": "static", "sourceRoot": ".", "targetRoot":)"
           R"( "out\\res"}, "nodes": [{"name": "Fan", "object": {"type": "mesh", "mesh": {"verts": [)" +
           verts + "], \"faces\": [" + faces + "]}}}]}";
}

// An export of the fan held in its save: its output is a FIFO, which the
// engine writes into until the pipe is full; the export then holds its host
// folder until the test reads the rest.
class HeldExport {
public:
    HeldExport(const ZelkTest::TempDir& dir, const std::vector<std::string>& args, As as = As::TEST) : m_dir(dir)
    {
        ZelkTest::writeFileText(dir.file("fan.json"), fanScene(4000));
        fs::create_directories(dir.path() / "out");
        const std::string fifo = dir.file("out/held.zmod");
        fs::remove(fifo);
        if (mkfifo(fifo.c_str(), 0644) != 0 || (m_reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) < 0)
            return;
        // As small a pipe as there is: the model fills it many times over.
        fcntl(m_reader, F_SETPIPE_SZ, 4096);
        m_run = std::make_unique<Running>(dir, withArgs({"fan.json", "-o", "out/held.zmod"}, args), "held.txt", as);
        m_run->waitFor([&] { return saving(); });
    }
    ~HeldExport()
    {
        if (m_reader >= 0)
            close(m_reader);
    }
    HeldExport(const HeldExport&) = delete;
    HeldExport& operator=(const HeldExport&) = delete;

    // Bytes of the model wait in the pipe, and the export has not ended.
    bool saving()
    {
        int waiting = 0;
        return m_run && m_run->running() && ioctl(m_reader, FIONREAD, &waiting) == 0 && waiting > 0;
    }

    // Reads the model to its end into the file `copy` and answers the
    // export's status.
    int release(const std::string& copy)
    {
        fcntl(m_reader, F_SETFL, fcntl(m_reader, F_GETFL) & ~O_NONBLOCK);
        std::vector<uint8_t> bytes;
        char buffer[65536];
        for (ssize_t got; (got = read(m_reader, buffer, sizeof buffer)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + got);
        ZelkTest::writeFileBytes(m_dir.file(copy), bytes);
        return m_run->status();
    }
    std::string err() const { return m_run ? m_run->err() : std::string(); }

private:
    const ZelkTest::TempDir& m_dir;
    std::unique_ptr<Running> m_run;
    int m_reader = -1;
};

// The host folder named from the folder the export was started in.
const std::string kWaits =
    "vell-export: another export of the host folder host is running: this one waits for it to end\n";

// Waits until `done`, for at most a minute: what should come may never do.
template <class F>
bool within(F done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// Started together on one host folder: the second waits for the first, says
// so once, and each model has the options of its own command line. Where
// the plug-in folder may not be listed, a lock file there serves, which an
// export that can lock the folder takes as well, and which a user who did
// not make it can still open; where every export can lock the folder,
// nothing is left in it.
TEST_F(VellExportHost, ExportsSharingAHostFolderRunOneAfterTheOther)
{
    const struct {
        const char* what;
        As first, second;
        std::optional<fs::perms> plugins; // the plug-in folder's mode
        bool madeBefore;                  // an export that could not list it made the lock file
        mode_t firstUmask;
        bool lockFileLeft; // in the plug-in folder after, beside the settings file
    } cases[] = {
        {"the plug-in folder locked", As::TEST, As::TEST, std::nullopt, false, 022, false},
        {"a lock file", As::USER, As::USER, fs::perms(0333), false, 022, true},
        {"the lock file held, then the folder locked", As::USER, As::TEST, fs::perms(0333), false, 022, true},
        {"the folder and the lock file held, then the lock file", As::TEST, As::USER, fs::perms(0333), true, 022, true},
        {"a lock file made under umask 077, then another user", As::USER, As::NOBODY, fs::perms(0333), false, 077,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "host/plugins");
        fs::create_directories(dir.path() / "host/plugins");
        if (c.second == As::NOBODY) {
            if (geteuid() != 0 || ZelkTest::runCommand("command -v setpriv > /dev/null") != 0)
                GTEST_SKIP() << "user nobody needs the superuser and setpriv";
            // A build under a folder only its owner may enter (a clone in
            // mktemp -d) cannot be run by another user.
            if (ZelkTest::runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                     ZelkTest::shellQuote(VELL_EXPORT) + " --help > /dev/null 2>&1") != 0)
                GTEST_SKIP() << "user nobody cannot run " << VELL_EXPORT;
            // Users who share a host folder may all write its settings file
            // and the output's folders; the texture's copy takes the mode of
            // its source.
            fs::permissions(dir.path(), fs::perms(0755));
            ZelkTest::writeFileText(dir.file("host/plugins/VellPlugin.cfg"), "");
            fs::permissions(dir.path() / "host/plugins/VellPlugin.cfg", fs::perms(0666));
            fs::permissions(dir.path() / "toolres/default_texture.dds", fs::perms(0666));
            fs::create_directories(dir.path() / "out/res/toolres");
            for (const char* folder : {"out", "out/res", "out/res/toolres"})
                fs::permissions(dir.path() / folder, fs::perms(0777));
        }
        if (c.plugins)
            fs::permissions(dir.path() / "host/plugins", *c.plugins);
        if (c.madeBefore) {
            Running before(dir, withArgs({"scene.json", "-o", "out/before.zmod"}, kStaticPlain), "before.txt",
                           As::USER);
            ASSERT_EQ(before.status(), 0) << before.err();
        }
        const mode_t umaskWas = umask(c.firstUmask);
        HeldExport first(dir, kStaticPlain, c.first);
        umask(umaskWas);
        ASSERT_TRUE(first.saving()) << first.err();
        Running second(dir, withArgs({"scene.json", "-o", "out/b.zmod"}, kAnimatedFull), "second.txt", c.second);
        EXPECT_TRUE(within([&] { return second.err().find(kWaits) != std::string::npos; })) << second.err();
        EXPECT_TRUE(first.saving());
        EXPECT_FALSE(fs::exists(dir.path() / "out/b.zmod"));

        EXPECT_EQ(first.release("a.zmod"), 0) << first.err();
        EXPECT_EQ(second.status(), 0) << second.err();
        fs::permissions(dir.path() / "host/plugins", fs::perms(0755));
        EXPECT_EQ(first.err(), "");
        EXPECT_EQ(second.err(), kWaits);
        EXPECT_EQ(featuresOf(dir, "a.zmod"), kStaticPlainModel);
        EXPECT_EQ(featuresOf(dir, "out/b.zmod"), kAnimatedFullModel);
        std::vector<std::string> left = {"VellPlugin.cfg"};
        if (c.lockFileLeft)
            left.insert(left.begin(), ".VellPlugin.cfg.lock");
        EXPECT_EQ(ZelkTest::folderEntries(dir.file("host/plugins")), left);
        fs::remove(dir.path() / "out/b.zmod");
    }
}

// Another host folder has its own settings file: an export there does not
// wait for one that holds this host folder.
TEST_F(VellExportHost, ExportsOfSeparateHostFoldersDoNotWait)
{
    HeldExport first(dir, kStaticPlain);
    ASSERT_TRUE(first.saving()) << first.err();
    Running second(
        dir,
        withArgs({"scene.json", "-o", "out/b.zmod", "--host-dir", "other", "--target-root", "out/res2"}, kAnimatedFull),
        "second.txt");
    EXPECT_EQ(second.status(), 0) << second.err();
    EXPECT_EQ(second.err(), "");
    EXPECT_TRUE(first.saving());
    EXPECT_EQ(featuresOf(dir, "out/b.zmod"), kAnimatedFullModel);
    EXPECT_EQ(first.release("a.zmod"), 0) << first.err();
    EXPECT_EQ(featuresOf(dir, "a.zmod"), kStaticPlainModel);
}

// A scene whose host folder, given from its own folder, is the one an
// export started beside it holds: the waiting line names it from the folder
// the second export was started in, not as the scene gives it.
TEST_F(VellExportHost, TheWaitingLineNamesTheHostFolderFromTheWorkingFolder)
{
    fs::create_directories(dir.path() / "work/toolres");
    ZelkTest::writeFileText(dir.file("work/toolres/default_texture.dds"), "DDS");
    std::string scene = kScene;
    scene.replace(scene.find(R"("host\\")"), 8, R"("..\\host\\")");
    ZelkTest::writeFileText(dir.file("work/scene.json"), scene);
    HeldExport first(dir, kStaticPlain);
    ASSERT_TRUE(first.saving()) << first.err();
    Running second(dir, withArgs({"work/scene.json", "-o", "out/b.zmod"}, kAnimatedFull), "second.txt");
    EXPECT_TRUE(within([&] { return second.err().find(kWaits) != std::string::npos; })) << second.err();
    EXPECT_EQ(first.release("a.zmod"), 0) << first.err();
    EXPECT_EQ(second.status(), 0) << second.err();
    EXPECT_EQ(second.err(), kWaits);
    EXPECT_EQ(featuresOf(dir, "out/b.zmod"), kAnimatedFullModel);
}

// What stands at the lock file's name is taken when it is a file or a
// folder; anything else, a FIFO from mkfifo among it, is not opened past
// what it is: the export says it cannot lock the host folder, why, and goes
// on, whether it locked the plug-in folder or may not list it. One whose open
// waited for a FIFO's writer would still be running after a minute (status()
// answers -1 and the child is killed).
TEST_F(VellExportHost, ALockFileThatIsNoFileOrFolderHoldsNoExport)
{
    const std::string cannotLock = "vell-export: cannot lock the host folder host\\ (";
    const std::string goesOn =
        "): an export started alongside with the same host folder may take this one's options\n";
    const struct {
        const char* what;
        const char* make; // a shell command in the plug-in folder
        std::string why;  // "" when it locks
    } kinds[] = {
        {"a FIFO", "mkfifo .VellPlugin.cfg.lock", "its lock file .VellPlugin.cfg.lock is a FIFO"},
        {"a socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\".VellPlugin.cfg.lock\")'",
         "its lock file .VellPlugin.cfg.lock is a socket"},
        {"a link to a file", "touch file && ln -s file .VellPlugin.cfg.lock", "Too many levels of symbolic links"},
        {"a file", "touch .VellPlugin.cfg.lock", ""},
        {"a folder", "mkdir .VellPlugin.cfg.lock", ""},
    };
    const struct {
        const char* what;
        As as;
        std::optional<fs::perms> plugins; // the plug-in folder's mode
    } whose[] = {
        {"the plug-in folder locked", As::TEST, std::nullopt},
        {"the plug-in folder not listed", As::USER, fs::perms(0333)},
    };
    for (const auto& w : whose)
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(w.what) + ", " + k.what);
            fs::remove_all(dir.path() / "host/plugins");
            fs::create_directories(dir.path() / "host/plugins");
            ASSERT_EQ(ZelkTest::runCommand("cd " + ZelkTest::shellQuote(dir.file("host/plugins")) + " && " + k.make), 0);
            if (w.plugins)
                fs::permissions(dir.path() / "host/plugins", *w.plugins);
            fs::remove(dir.path() / "out/m.zmod");
            Running run(dir, withArgs({"scene.json", "-o", "out/m.zmod"}, kStaticPlain), "err.txt", w.as);
            const int status = run.status();
            fs::permissions(dir.path() / "host/plugins", fs::perms(0755));
            ASSERT_NE(status, ZelkTest::CANNOT_DROP_RIGHTS);
            EXPECT_EQ(status, 0) << run.err();
            EXPECT_EQ(run.err(), k.why.empty() ? "" : cannotLock + k.why + goesOn);
            EXPECT_EQ(featuresOf(dir, "out/m.zmod"), kStaticPlainModel);
        }
}

namespace {

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace

// A file the user may write, in a folder that takes no new file from the
// user, is saved in place: the engine's line saying so reaches stderr once
// for the file, though the settings file is saved by vell-export and by the
// plug-in. Under GBK a texture copy, which keeps its UTF-8 name, is named
// as it is.
TEST_F(VellExportHost, ASaveInPlaceSaysSoOnce)
{
    const struct {
        const char* locked;     // the folder that takes no new file
        std::string line;       // what stderr holds once
        const char* codePage;   // ZELK_CODEPAGE, or null
        const char* targetRoot; // --target-root, or null for the scene's
    } cases[] = {
        {"out", "vell-export: out/m.zmod is written in place, not atomically", nullptr, nullptr},
        {"host/plugins", "vell-export: host/plugins/VellPlugin.cfg is written in place, not atomically", nullptr,
         nullptr},
        {"贴图/toolres", "vell-export: 贴图/toolres/default_texture.dds is written in place, not atomically", "GBK",
         "贴图"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked);
        // vell-export through env(1), in the case's code page.
        const auto command = [&](const std::vector<std::string>& options) {
            std::vector<std::string> args;
            if (c.codePage)
                args.push_back(std::string("ZELK_CODEPAGE=") + c.codePage);
            args = withArgs(withArgs(args, {VELL_EXPORT, "scene.json", "--type", "static", "-o", "out/m.zmod", "-q"}),
                            options);
            return c.targetRoot ? withArgs(args, {"--target-root", c.targetRoot}) : args;
        };
        Running made(dir, command({}), "made.txt", As::TEST, "env");
        ASSERT_EQ(made.status(), 0) << made.err();
        fs::permissions(dir.path() / c.locked, fs::perms(0555));
        Running probe(dir, {std::string(c.locked) + "/probe"}, "probe.txt", As::USER, "/usr/bin/touch");
        const int probed = probe.status();
        const bool locked = probed != 0 && probed != ZelkTest::CANNOT_DROP_RIGHTS;
        Running run(dir, command({"--normals", "off"}), "err.txt", As::USER, "env");
        const int status = run.status();
        fs::permissions(dir.path() / c.locked, fs::perms(0755));
        if (!locked)
            GTEST_SKIP() << "the folder takes new files from this user: the superuser's rights cannot be dropped here";
        EXPECT_EQ(status, 0) << run.err();
        EXPECT_EQ(occurrences(run.err(), c.line), 1u) << run.err();
        // And no other line.
        EXPECT_EQ(occurrences(run.err(), "\n"), 1u) << run.err();
    }
}
