// vell-export's saves as a user meets them: interrupted by SIGINT, SIGTERM
// or SIGHUP, it ends with 128 + the signal, the model it was replacing as it
// was and no hidden file left beside it (a signal it was started ignoring
// stays ignored), also where the output is a link to a file in another
// folder; a model or settings file the user may write, in a folder the user
// may not add to, is still saved, and on a full disk the earlier model stays;
// an export in another PID namespace keeps its save in progress.
#include "tests/support/childprocess.h"
#include "tests/support/hiddenfilewatch.h"
#include "tests/support/openhold.h"
#include "tests/support/savefixtures.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A static scene of one grid of n x n quads: its save takes long enough to
// be caught in the act.
std::string gridScene(int n)
{
    std::ostringstream s;
    s << R"({"version": 1, "hostDir": "host\\", "export": {"type": "static", "sourceRoot": ".",)"
      << R"( "targetRoot": "out\\res", "output": "out\\m.zmod"}, "nodes": [{"name": "Grid", "object":)"
      << R"( {"type": "mesh", "mesh": {"verts": [)";
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            s << (x || y ? "," : "") << "[" << x << "," << y << "," << ((x * 7 + y * 3) % 5) << "]";
    s << R"(], "faces": [)";
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            s << (x || y ? "," : "") << "[" << a << "," << b << "," << d << "],[" << d << "," << c << "," << a << "]";
        }
    s << "]}}}]}";
    return s.str();
}

// One mesh named `name`, exported for splicing into out\.
std::string spliceScene(const std::string& name)
{
    return R"({"version": 1, "hostDir": "host\\", "export": {"type": "splice", "sourceRoot": ".",)"
           R"( "targetRoot": "out\\res", "output": "out\\set.zmod"}, "nodes": [{"name": ")" +
           name + R"(", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [1, 1, 0]],)"
                  R"( "faces": [[0, 1, 2]]}}}]})";
}

// The box of a file not saved as vell-export shows it: the file, then the
// system's reason on a line of its own.
std::string unsavedBox(const std::string& shown, const std::string& reason)
{
    return "[Error] 无法写入文件:" + shown + "\nvell-export:     " + reason + "\n";
}

bool isHidden(const std::string& name)
{
    return name.size() > 4 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

using ZelkTest::ChildProcess;
using ZelkTest::ProgramStart;

// vell-export started in `dir` with `args`.
ProgramStart exportIn(const ZelkTest::TempDir& dir, const std::vector<std::string>& args)
{
    return ProgramStart(VELL_EXPORT, args, dir.str());
}

using Interrupted = ZelkTest::SignalledSave;

// Exports into out/m.zmod, sends `signal` the moment the model's hidden file
// appears in `folder` (where the file the output names lies), and watches
// what becomes of that file.
Interrupted interruptSave(const ZelkTest::TempDir& dir, int signal, std::optional<int> ignored = std::nullopt,
                          const char* folder = "out")
{
    return ZelkTest::signalAtHiddenFile(exportIn(dir, {"scene.json", "--normals", "off", "-q"}).ignoring(ignored),
                                        dir.file(folder), "m.zmod", signal);
}

class VellExportSaves : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "toolres");
        ZelkTest::writeFileText(dir.file("toolres/default_texture.dds"), "DDS");
        ZelkTest::writeFileText(dir.file("scene.json"), gridScene(120));
        const ZelkTest::ProgramRun first = ZelkTest::runProgram(dir.str(), VELL_EXPORT, "scene.json -q");
        ASSERT_EQ(first.status, 0) << first.err;
        model = ZelkTest::readFileBytes(dir.file("out/m.zmod"));
        ASSERT_GT(model.size(), 100000u);
    }

    // Exports the scene into small/locked/m.zmod as another user, who may
    // write that model but not add to its folder.
    ZelkTest::ProgramRun exportIntoLocked(const fs::path& locked, std::vector<std::string> args) const
    {
        fs::permissions(locked / "m.zmod", fs::perms(0666));
        fs::permissions(locked, fs::perms(0555));
        args.insert(args.begin(), {"scene.json", "-o", "small/locked/m.zmod", "-q"});
        ChildProcess run(exportIn(dir, args).errorsTo(dir.file("errors.txt")).asUser());
        const int status = run.status();
        fs::permissions(locked, fs::perms(0755));
        return ZelkTest::ProgramRun{status, std::string(), run.err()};
    }

    // The export found no room for the model written in place: it said so
    // with the reason, and the earlier model is as it was, alone.
    static void expectNoRoom(const ZelkTest::ProgramRun& run, const fs::path& locked,
                             const std::vector<uint8_t>& earlier)
    {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("small/locked/m.zmod is written in place, not atomically"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(unsavedBox("small/locked/m.zmod", "No space left on device")), std::string::npos)
            << run.err;
        EXPECT_EQ(ZelkTest::readFileBytes((locked / "m.zmod").string()), earlier);
        EXPECT_EQ(ZelkTest::folderEntries(locked.string()), std::vector<std::string>{"m.zmod"});
    }

    std::vector<std::string> hiddenFiles() const
    {
        std::vector<std::string> hidden;
        for (const char* folder : {"out", "host/plugins", "store"})
            for (const std::string& name : ZelkTest::folderEntries(dir.file(folder)))
                if (isHidden(name))
                    hidden.push_back(std::string(folder) + "/" + name);
        return hidden;
    }

    ZelkTest::TempDir dir;
    std::vector<uint8_t> model;
};

} // namespace

TEST_F(VellExportSaves, AnInterruptedSaveLeavesTheModelAndNoHiddenFile)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // The save may finish before the signal lands; it is caught within a
        // few tries on any machine this runs on.
        Interrupted run;
        for (int attempt = 0; attempt < 5 && !run.caught; ++attempt) {
            run = interruptSave(dir, signal);
            ASSERT_EQ(run.status, 128 + signal) << strsignal(signal);
            EXPECT_EQ(hiddenFiles(), std::vector<std::string>{}) << strsignal(signal);
            if (run.renamed)
                model = ZelkTest::readFileBytes(dir.file("out/m.zmod"));
        }
        EXPECT_TRUE(run.caught) << strsignal(signal) << ": never caught in the save";
        EXPECT_EQ(ZelkTest::readFileBytes(dir.file("out/m.zmod")), model) << strsignal(signal);
    }
}

// The output a link to a file in another folder: the hidden file lies
// beside that file, and the signal removes it there.
TEST_F(VellExportSaves, AnInterruptedSaveOntoALinkLeavesNoHiddenFileBesideItsFile)
{
    fs::create_directories(dir.path() / "store");
    fs::rename(dir.path() / "out/m.zmod", dir.path() / "store/m.zmod");
    fs::create_symlink("../store/m.zmod", dir.path() / "out/m.zmod");
    Interrupted run;
    for (int attempt = 0; attempt < 5 && !run.caught; ++attempt) {
        run = interruptSave(dir, SIGINT, std::nullopt, "store");
        ASSERT_EQ(run.status, 128 + SIGINT);
        EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
        if (run.renamed)
            model = ZelkTest::readFileBytes(dir.file("store/m.zmod"));
    }
    EXPECT_TRUE(run.caught) << "never caught in the save";
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out/m.zmod"));
    EXPECT_EQ(ZelkTest::readFileBytes(dir.file("store/m.zmod")), model);
}

namespace {

// vell-export started in `dir` under unshare(1) in a PID namespace of its
// own, as process `pid` there; everything started is in one process group,
// the child's.
ProgramStart inPidNamespace(const ZelkTest::TempDir& dir, pid_t pid, const std::string& args)
{
    const std::string script = "echo " + std::to_string(pid - 1) + " > /proc/sys/kernel/ns_last_pid && \"$0\" " +
                               args + "; exit $?";
    return ProgramStart("unshare", {"--pid", "--fork", "--mount-proc", "sh", "-c", script, VELL_EXPORT}, dir.str())
        .inOwnGroup();
}

// Whether `pid` runs in a PID namespace other than this process's.
bool inOtherPidNamespace(pid_t pid)
{
    std::error_code error;
    const fs::path there = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", error);
    return !error && there != fs::read_symlink("/proc/self/ns/pid", error) && !error;
}

} // namespace

// An export in another PID namespace (a container sharing the folder) keeps
// its save while an export here saves the same file: its process, which
// does not run here under its number, is not taken for dead. Each has a host
// folder of its own, so that only the model is shared.
TEST_F(VellExportSaves, AnExportInAnotherPidNamespaceKeepsItsSave)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a PID namespace needs the superuser";
    if (ZelkTest::runCommand("unshare --pid --fork --mount-proc true") != 0)
        GTEST_SKIP() << "unshare(1) cannot make a PID namespace here";
    const pid_t pid = ZelkTest::endedProcess();
    const std::string mark = "-" + std::to_string(pid) + "-";
    // Declared before the hold, so that the hold lets its open go first.
    std::optional<ChildProcess> there;
    // Its save's hidden file is made, and it waits in the open of it.
    ZelkTest::OpenHold hold(dir.file("out"), [&](const std::string& name, pid_t opener) {
        return name.rfind(".m.zmod.", 0) == 0 && name.find(mark) != std::string::npos && inOtherPidNamespace(opener);
    });
    if (!hold.ok())
        GTEST_SKIP() << hold.why();
    there.emplace(inPidNamespace(dir, pid, "scene.json --host-dir other-host -q"));
    const std::string hidden = hold.awaitHeld(*there, std::chrono::seconds(60));
    ASSERT_FALSE(hidden.empty()) << "the export in the other namespace was never held in its save: "
                                 << (there->running() ? "still running" : "ended " + std::to_string(there->status()));
    ASSERT_TRUE(fs::exists(dir.path() / "out" / hidden));
    ChildProcess here(exportIn(dir, {"scene.json", "--normals", "off", "-q"}).errorsTo(dir.file("errors.txt")));
    EXPECT_EQ(here.status(), 0) << here.err();
    EXPECT_NE(ZelkTest::readFileBytes(dir.file("out/m.zmod")), model) << "the export here saved its model";
    EXPECT_TRUE(fs::exists(dir.path() / "out" / hidden)) << "the save in progress was taken for dead";
    EXPECT_TRUE(hold.release()) << "the hold ran out before the export here ended";
    ASSERT_EQ(there->status(), 0) << "the export in the other namespace failed";
    // The export there finished last, and its model is the one left.
    EXPECT_EQ(ZelkTest::readFileBytes(dir.file("out/m.zmod")), model);
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
}

TEST_F(VellExportSaves, ASignalIgnoredFromTheStartStaysIgnored)
{
    const Interrupted run = interruptSave(dir, SIGHUP, SIGHUP);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.renamed);
    EXPECT_NE(ZelkTest::readFileBytes(dir.file("out/m.zmod")), model);
    EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
}

// As a user: the model in a folder the user may not add to is replaced in
// place; then the plug-in folder is the locked one and its settings file is
// rewritten in place.
TEST_F(VellExportSaves, AWritableFileInALockedFolderIsSaved)
{
    const auto set = [](const fs::path& path, unsigned mode) { fs::permissions(path, static_cast<fs::perms>(mode)); };
    set(dir.path(), 0755);
    const fs::path out = dir.path() / "out", plugins = dir.path() / "host/plugins";
    set(out / "m.zmod", 0666);
    set(plugins / "VellPlugin.cfg", 0666);
    fs::create_directories(out / "res/toolres");
    for (const auto& entry : fs::recursive_directory_iterator(out / "res"))
        set(entry.path(), entry.is_directory() ? 0777 : 0666);
    set(out / "res", 0777);
    struct Case {
        const char* what;
        unsigned outMode, pluginsMode;
        int grid; // a model of its own
    };
    const Case cases[] = {{"a locked output folder", 0555, 0777, 110}, {"a locked plug-in folder", 0777, 0555, 100}};
    for (const Case& c : cases) {
        ZelkTest::writeFileText(dir.file("scene.json"), gridScene(c.grid));
        set(out, c.outMode);
        set(plugins, c.pluginsMode);
        // Rewritten by the export: the version first, then the record.
        const size_t settingsSize = ZelkTest::readFileBytes(plugins / "VellPlugin.cfg").size();
        ZelkTest::writeFileBytes(plugins / "VellPlugin.cfg", std::vector<uint8_t>(settingsSize, 0));
        // The locked folder takes no new file from the user.
        const std::string probe = (c.outMode == 0555 ? "out" : "host/plugins") + std::string("/probe");
        const int probed = ChildProcess(ProgramStart("/usr/bin/touch", {probe}, dir.str()).asUser()).status();
        if (probed == ZelkTest::CANNOT_DROP_RIGHTS)
            GTEST_SKIP() << "the superuser's rights cannot be dropped here";
        ASSERT_NE(probed, 0) << c.what;
        const int status = ChildProcess(exportIn(dir, {"scene.json", "--normals", "off", "-q"}).asUser()).status();
        set(out, 0755);
        set(plugins, 0755);
        ASSERT_EQ(status, 0) << c.what;
        EXPECT_NE(ZelkTest::readFileBytes(out / "m.zmod"), model) << c.what << ": the model is replaced";
        EXPECT_EQ(ZelkTest::folderEntries(out.string()), (std::vector<std::string>{"m.zmod", "res"})) << c.what;
        EXPECT_EQ(ZelkTest::folderEntries(plugins.string()), std::vector<std::string>{"VellPlugin.cfg"}) << c.what;
        const std::vector<uint8_t> settings = ZelkTest::readFileBytes(plugins / "VellPlugin.cfg");
        EXPECT_EQ(settings.size(), settingsSize) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(settings.begin(), settings.begin() + 4), (std::vector<uint8_t>{102, 0, 0, 0}))
            << c.what;
        model = ZelkTest::readFileBytes(out / "m.zmod");
    }
}

// As a user, a model the user may write in a folder the user may not add to,
// on a full disk: the larger model does not fit, so the export fails with
// its message and the earlier model stays byte for byte.
TEST_F(VellExportSaves, AnInPlaceSaveOnAFullDiskKeepsTheEarlierModel)
{
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path small = dir.path() / "small";
    fs::create_directory(small);
    const ZelkTest::SmallFileSystem disk(small.string(), "size=1m,mode=0777");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    fs::create_directory(small / "locked");
    const ZelkTest::ProgramRun first =
        ZelkTest::runProgram(dir.str(), VELL_EXPORT, "scene.json -o small/locked/m.zmod --normals off -q");
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<uint8_t> earlier = ZelkTest::readFileBytes((small / "locked/m.zmod").string());
    ZelkTest::writeFileText(dir.file("scene.json"), gridScene(130));
    disk.fill();
    const ZelkTest::ProgramRun run = exportIntoLocked(small / "locked", {"--normals", "off"});
    if (run.status == ZelkTest::CANNOT_DROP_RIGHTS)
        GTEST_SKIP() << "the superuser's rights cannot be dropped here";
    expectNoRoom(run, small / "locked", earlier);
}

// The same over a sparse earlier model on a file system without fallocate
// (ext2 on a loop device), as a tool that sets a file's size and writes its
// start leaves one: writing over its holes would take more blocks than the
// nearly full disk has, so the export fails with the reason before any byte
// of it changes.
TEST_F(VellExportSaves, AnInPlaceSaveOverASparseModelOnAFullDiskKeepsIt)
{
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path small = dir.path() / "small";
    fs::create_directory(small);
    const ZelkTest::SmallDiskImage disk(small.string(), "ext2", 1024);
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    fs::create_directory(small / "locked");
    const std::string target = (small / "locked/m.zmod").string();
    ZelkTest::writeFileText(target, "HEAD");
    fs::resize_file(target, model.size() + 4096);
    const std::vector<uint8_t> earlier = ZelkTest::readFileBytes(target);
    // Room for the model's first blocks, not for all of them.
    const size_t filled = disk.fill();
    fs::resize_file(small / "filler", filled - 16384);
    const ZelkTest::ProgramRun run = exportIntoLocked(small / "locked", {});
    if (run.status == ZelkTest::CANNOT_DROP_RIGHTS)
        GTEST_SKIP() << "the superuser's rights cannot be dropped here";
    expectNoRoom(run, small / "locked", earlier);
}

// A model that cannot be saved is told with the system's reason, and the
// export's last line names it, not a failure told after it: here the
// default texture is missing, whose summary comes once the files are
// written. An earlier model stays as it was.
TEST_F(VellExportSaves, AFileNotSavedIsTheReasonTheExportFailed)
{
    fs::remove(dir.path() / "toolres/default_texture.dds");
    const fs::path small = dir.path() / "small";
    fs::create_directory(small);
    const std::string longName(251, 'm');
    const struct {
        const char* what;
        std::string scene;
        std::vector<std::string> args;
        std::string shown;  // the file as the box names it
        const char* reason; // as the system words it
        bool fullDisk;      // small/m.zmod an earlier model on a full disk
    } cases[] = {
        {"a full disk", gridScene(120), {"-o", "small/m.zmod"}, "small/m.zmod", "No space left on device", true},
        {"a splice mesh of a 251-byte name", spliceScene(longName), {"--type", "splice"},
         "out\\" + longName + ".zmod", "File name too long", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZelkTest::writeFileText(dir.file("scene.json"), c.scene);
        std::optional<ZelkTest::SmallFileSystem> disk;
        std::vector<uint8_t> earlier;
        if (c.fullDisk) {
            disk.emplace(small.string(), "size=1m");
            if (!disk->ok())
                GTEST_SKIP() << disk->why();
            const ZelkTest::ProgramRun first =
                ZelkTest::runProgram(dir.str(), VELL_EXPORT, "scene.json -o small/m.zmod --normals off -q");
            earlier = ZelkTest::readFileBytes(dir.file("small/m.zmod"));
            ASSERT_FALSE(earlier.empty()) << first.err;
            disk->fill();
        }
        std::vector<std::string> args = {"scene.json", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess run(exportIn(dir, args).errorsTo(dir.file("errors.txt")));
        const int status = run.status();
        const std::string errors = run.err();
        EXPECT_EQ(status, 1) << errors;
        const std::string box = unsavedBox(c.shown, c.reason);
        EXPECT_NE(errors.find("vell-export: " + box), std::string::npos) << errors;
        EXPECT_NE(errors.find("1个贴图文件复制失败"), std::string::npos) << errors;
        const std::string last = "vell-export: the export failed: " + box;
        ASSERT_GE(errors.size(), last.size()) << errors;
        EXPECT_EQ(errors.substr(errors.size() - last.size()), last) << errors;
        if (c.fullDisk) {
            EXPECT_EQ(ZelkTest::readFileBytes(dir.file("small/m.zmod")), earlier);
            EXPECT_EQ(hiddenFiles(), std::vector<std::string>{});
        }
    }
}
