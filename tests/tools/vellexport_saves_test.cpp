// vell-export's saves as a user meets them: interrupted by SIGINT, SIGTERM
// or SIGHUP, it ends with 128 + the signal, the model it was replacing as it
// was and no hidden file left beside it (a signal it was started ignoring
// stays ignored), also where the output is a link to a file in another
// folder; a model or settings file the user may write, in a folder the user
// may not add to, is still saved, and on a full disk the earlier model stays;
// an export in another PID namespace keeps its save in progress.
#include "tests/support/savefixtures.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool isHidden(const std::string& name)
{
    return name.size() > 4 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

constexpr int CANNOT_START = 120;
constexpr int CANNOT_DROP_RIGHTS = 121;

// Starts vell-export in `dir` with `args`; `ignored` is a signal it starts
// ignoring, as under nohup. `asUser`: without the superuser's rights to
// pass file permissions, which the superuser drops from the program's
// bounding set so that it keeps none after exec; any other user has none.
// Its own user id stays, so it still reaches the build it runs from.
pid_t startExport(const ZelkTest::TempDir& dir, const std::vector<std::string>& args, std::optional<int> ignored,
                  bool asUser = false, const char* program = VELL_EXPORT, const char* errors = "/dev/null")
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (asUser && geteuid() == 0)
        for (const int right : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            if (prctl(PR_CAPBSET_DROP, right, 0, 0, 0) != 0)
                _exit(CANNOT_DROP_RIGHTS);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, ignored && *ignored == s ? SIG_IGN : SIG_DFL);
    const int null = open("/dev/null", O_WRONLY);
    const int err = open(errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.str().c_str()) != 0 || null < 0 || err < 0)
        _exit(CANNOT_START);
    dup2(null, 1);
    dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(CANNOT_START);
}

int exitStatus(int status)
{
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

struct Interrupted {
    int status = -1;      // the exit status, or 128 + the signal that ended it
    bool caught = false;  // the signal came while the hidden file was there
    bool renamed = false; // the hidden file was put in place before
};

// Exports into out/m.zmod, sends `signal` the moment the model's hidden file
// appears in `folder` (where the file the output names lies), and watches
// what becomes of that file.
Interrupted interruptSave(const ZelkTest::TempDir& dir, int signal, std::optional<int> ignored = std::nullopt,
                          const char* folder = "out")
{
    Interrupted result;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir.file(folder).c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM) < 0)
        return result;
    const pid_t child = startExport(dir, {"scene.json", "--normals", "off", "-q"}, ignored);
    alignas(inotify_event) char buffer[64 * 1024];
    bool sent = false, ended = false;
    const auto drain = [&] {
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (!event->len || std::string(event->name).rfind(".m.zmod.", 0) != 0)
                    continue;
                if ((event->mask & IN_CREATE) && !sent && !ended) {
                    kill(child, signal);
                    sent = true;
                }
                result.renamed = result.renamed || (event->mask & IN_MOVED_FROM);
                result.caught = result.caught || ((event->mask & IN_DELETE) && !result.renamed);
            }
        }
    };
    int status = 0;
    while (!ended) {
        struct pollfd p = {watch, POLLIN, 0};
        poll(&p, 1, 20);
        drain();
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    // Events of its last moments.
    drain();
    close(watch);
    result.status = exitStatus(status);
    return result;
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

// Starts vell-export in `dir` under unshare(1) in a PID namespace of its own,
// as process `pid` there; everything started is in one process group, whose
// number is returned.
pid_t startInPidNamespace(const ZelkTest::TempDir& dir, pid_t pid, const std::string& args)
{
    const std::string script = "echo " + std::to_string(pid - 1) + " > /proc/sys/kernel/ns_last_pid && \"$0\" " +
                               args + "; exit $?";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child != 0) {
        setpgid(child, child);
        return child;
    }
    setpgid(0, 0);
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(dir.str().c_str()) != 0 || null < 0)
        _exit(CANNOT_START);
    dup2(null, 1);
    dup2(null, 2);
    execlp("unshare", "unshare", "--pid", "--fork", "--mount-proc", "sh", "-c", script.c_str(), VELL_EXPORT,
           static_cast<char*>(nullptr));
    _exit(CANNOT_START);
}

// Waits until a file whose name starts with `prefix` and holds `part` is
// made in `folder`, or `process` ends; answers its name, "" for none.
std::string awaitFile(const std::string& folder, const std::string& prefix, const std::string& part, pid_t process,
                      int& status)
{
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0)
        return std::string();
    alignas(inotify_event) char buffer[64 * 1024];
    std::string found;
    while (found.empty()) {
        struct pollfd p = {watch, POLLIN, 0};
        poll(&p, 1, 20);
        for (ssize_t got; found.empty() && (got = read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; found.empty() && at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len ? event->name : "";
                if (name.rfind(prefix, 0) == 0 && name.find(part) != std::string::npos)
                    found = name;
            }
        }
        if (found.empty() && waitpid(process, &status, WNOHANG) == process)
            break;
    }
    close(watch);
    return found;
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
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
        const pid_t pid = ZelkTest::endedProcess();
        const pid_t group = startInPidNamespace(dir, pid, "scene.json --host-dir other-host -q");
        int status = 0;
        const std::string hidden =
            awaitFile(dir.file("out"), ".m.zmod.", "-" + std::to_string(pid) + "-", group, status);
        if (hidden.empty()) {
            ADD_FAILURE() << "the export in the other namespace ended without a save: " << exitStatus(status);
            return;
        }
        kill(-group, SIGSTOP);
        held = fs::exists(dir.path() / "out" / hidden);
        if (held) {
            const ZelkTest::ProgramRun here =
                ZelkTest::runProgram(dir.str(), VELL_EXPORT, "scene.json --normals off -q");
            EXPECT_EQ(here.status, 0) << here.err;
            EXPECT_TRUE(fs::exists(dir.path() / "out" / hidden)) << "the save in progress was taken for dead";
        }
        kill(-group, SIGCONT);
        waitpid(group, &status, 0);
        ASSERT_EQ(exitStatus(status), 0) << "the export in the other namespace failed";
    }
    EXPECT_TRUE(held) << "never held in its save";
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
        int status = 0;
        const std::string probe = (c.outMode == 0555 ? "out" : "host/plugins") + std::string("/probe");
        waitpid(startExport(dir, {probe}, std::nullopt, true, "/usr/bin/touch"), &status, 0);
        if (exitStatus(status) == CANNOT_DROP_RIGHTS)
            GTEST_SKIP() << "the superuser's rights cannot be dropped here";
        ASSERT_NE(exitStatus(status), 0) << c.what;
        waitpid(startExport(dir, {"scene.json", "--normals", "off", "-q"}, std::nullopt, true), &status, 0);
        set(out, 0755);
        set(plugins, 0755);
        ASSERT_EQ(exitStatus(status), 0) << c.what;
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
    fs::permissions(small / "locked/m.zmod", fs::perms(0666));
    fs::permissions(small / "locked", fs::perms(0555));
    int status = 0;
    waitpid(startExport(dir, {"scene.json", "-o", "small/locked/m.zmod", "--normals", "off", "-q"}, std::nullopt,
                        true, VELL_EXPORT, dir.file("errors.txt").c_str()),
            &status, 0);
    fs::permissions(small / "locked", fs::perms(0755));
    if (exitStatus(status) == CANNOT_DROP_RIGHTS)
        GTEST_SKIP() << "the superuser's rights cannot be dropped here";
    const std::vector<uint8_t> said = ZelkTest::readFileBytes(dir.file("errors.txt"));
    const std::string errors(said.begin(), said.end());
    EXPECT_EQ(exitStatus(status), 1) << errors;
    EXPECT_NE(errors.find("无法写入文件"), std::string::npos) << errors;
    EXPECT_EQ(ZelkTest::readFileBytes((small / "locked/m.zmod").string()), earlier);
    EXPECT_EQ(ZelkTest::folderEntries((small / "locked").string()), std::vector<std::string>{"m.zmod"});
}
