/*
 * Tests RawFilePkg, the package that serves files from a folder, along with the defaults of
 * FilePkgBase, the DirVisitor walk, osRenameFile and osDeleteFile, all against real files under a
 * TempDir. A RawFilePkg puts its root string in front of every name. Most tests therefore build it
 * from the temporary folder plus a trailing slash and pass relative names. Tests that could block,
 * or that touch the system root, run in a forked child whose exit status carries the verdict.
 * RecordingVisitor turns each walk callback into a string, so a whole walk can be compared as one
 * vector.
 */
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelkfilesystem.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::TempDir;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so that nested paths such as tree/sub/b.txt can be written in
// one call.
void writeText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    ZelkTest::writeFileText(path, text);
}

std::string readText(DataStream& stream)
{
    // Sizes the buffer from the stream's reported size, then cuts it to the count read returned,
    // so a short read leaves no trailing zero bytes in the text.
    std::string text(static_cast<size_t>(stream.size()), '\0');
    text.resize(stream.read(text.data(), text.size()));
    return text;
}

// Records every callback as "enter:", "leave:" or "file:" and the path.
class RecordingVisitor : public DirVisitor {
public:
    using DirVisitor::DirVisitor;
    void onEnterDir(const std::string& path) override { events.push_back("enter:" + path); }
    void onLeaveDir(const std::string& path) override { events.push_back("leave:" + path); }
    void onFile(const std::string& path) override
    {
        events.push_back("file:" + path);
        // Setting the base class's m_stop flag is what StopEndsTheWalkAtOnce relies on: after this
        // call the walk gives no further callback, not even the leave events of folders still
        // open.
        if (stopAtFirstFile)
            m_stop = 1;
    }
    std::vector<std::string> events;
    bool stopAtFirstFile = false;
};

} // namespace

TEST(RawFilePkg, RootIsPutInFrontVerbatim)
{
    TempDir tmp;
    fs::create_directory(tmp.file("data"));
    struct Case {
        std::string root;
        std::string expectedFile;
    };
    // The root is joined to the name with no separator added. A root without a trailing slash
    // gives datax.bin beside the folder, one with the slash gives data/x.bin inside it, and an
    // empty root leaves an absolute name as it is.
    const Case cases[] = {
        {tmp.file("data"), tmp.file("datax.bin")},
        {tmp.file("data") + "/", tmp.file("data/x.bin")},
        {"", tmp.file("x.bin")},
    };
    for (const Case& c : cases) {
        RawFilePkg pkg(c.root);
        // With an empty root the name alone must reach the file, so the full temporary path is
        // passed instead of the bare x.bin.
        const std::string name = c.root.empty() ? tmp.file("x.bin") : "x.bin";
        std::unique_ptr<DataStream> out(pkg.openFile(name.c_str(), false));
        ASSERT_NE(out, nullptr) << c.root;
        EXPECT_EQ(out->getName(), c.expectedFile);
        out->write("abc", 3);
        // Deleting closes.
        out.reset();
        EXPECT_EQ(ZelkTest::readFileBytes(c.expectedFile), (std::vector<uint8_t>{'a', 'b', 'c'}));
        std::unique_ptr<DataStream> in(pkg.openFile(name.c_str(), true));
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(readText(*in), "abc");
        std::string full;
        // getFullPath fills the given string and returns a C string, compared here by contents
        // against the expected path.
        EXPECT_STREQ(pkg.getFullPath(full, name.c_str()), c.expectedFile.c_str());
    }
    // No directory is created on the way.
    RawFilePkg empty("");
    // The open for writing does not create the missing folder, so it fails with null instead of
    // giving a stream.
    EXPECT_EQ(empty.openFile(tmp.file("missing/b.bin").c_str(), false), nullptr);
    EXPECT_FALSE(fs::exists(tmp.file("missing")));
    EXPECT_EQ(empty.openFile(tmp.file("none.bin").c_str(), true), nullptr);
}

TEST(RawFilePkg, NullNamesAreRefused)
{
    TempDir tmp;
    // Every entry point gets a null name once. The queries must answer false, zero or null, and
    // the void calls must return without touching anything, which the last check on the temporary
    // folder confirms.
    RawFilePkg pkg(tmp.str() + "/");
    std::string out = "kept";
    EXPECT_EQ(pkg.openFile(nullptr, true), nullptr);
    EXPECT_EQ(pkg.openCFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(pkg.openCFile("x", nullptr), nullptr);
    EXPECT_FALSE(pkg.makeDirs(nullptr));
    EXPECT_FALSE(pkg.isDir(nullptr));
    EXPECT_FALSE(pkg.isPathExist(nullptr));
    EXPECT_EQ(pkg.getDirSize(nullptr), 0u);
    EXPECT_EQ(pkg.getFileSize(nullptr), 0u);
    // With a null name getFullPath returns null and leaves the output string as it was.
    EXPECT_EQ(pkg.getFullPath(out, nullptr), nullptr);
    EXPECT_EQ(out, "kept");
    pkg.deleteDir(nullptr);
    pkg.deleteFile(nullptr);
    pkg.renameFile(nullptr, "x");
    pkg.renameFile("x", nullptr);
    EXPECT_TRUE(fs::exists(tmp.path()));
}

TEST(RawFilePkg, OpeningADirectoryAsAFileFails)
{
    TempDir tmp;
    fs::create_directory(tmp.file("dir"));
    RawFilePkg pkg(tmp.str() + "/");
    EXPECT_EQ(pkg.openFile("dir", true), nullptr);
    EXPECT_EQ(pkg.openFile("dir", false), nullptr);
    // A trailing slash does not make the directory openable for reading.
    EXPECT_EQ(pkg.openFile("dir/", true), nullptr);
    EXPECT_EQ(pkg.openCFile("dir", "rb"), nullptr);
    EXPECT_TRUE(fs::is_directory(tmp.file("dir")));
}

// Only a regular file is read: a FIFO (as mkfifo makes it, with no writer),
// a socket or a device gives null as a missing file does, at once, through
// the package and through the file manager; what a link names is read if it
// is a regular file. A child with an alarm, so that an open that waits fails
// the test instead of holding it.
TEST(RawFilePkg, ReadingRefusesWhatIsNoRegularFile)
{
    TempDir tmp;
    fs::create_directories(tmp.file("shaders"));
    // The path is shell-quoted for mkfifo. A FIFO with no writer would hold an ordinary blocking
    // open for reading until a writer appears.
    ASSERT_EQ(ZelkTest::runCommand("mkfifo " + ZelkTest::shellQuote(tmp.file("shaders/materials.xml"))), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tmp.file("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    // Copies the terminating zero too; the size check just above makes sure it fits in sun_path.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding creates the socket node at socketPath, which the case list then tries to open.
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    writeText(tmp.file("real.xml"), "<materials/>");
    fs::create_symlink("real.xml", tmp.file("link.xml"));
    // A link to the FIFO must be refused like the FIFO itself, while link.xml, pointing at a
    // regular file, opens.
    fs::create_symlink("shaders/materials.xml", tmp.file("fifo-link.xml"));
    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {tmp.file("shaders/materials.xml"), false},
        {tmp.file("fifo-link.xml"), false},
        {socketPath, false},
        {"/dev/null", false},
        {"/dev/zero", false},
        {tmp.file("shaders"), false},
        {tmp.file("real.xml"), true},
        {tmp.file("link.xml"), true},
    };
    for (const Case& c : cases) {
        // Each case runs in a child. The alarm ends the child if an open blocks, and the lambda's
        // result is the status compared below; 2 means the package and the file manager disagreed.
        const int status = ZelkTest::runInChild([&] {
            alarm(20);
            RawFilePkg package("");
            FileManager files;
            ZelkTest::mountDirectory(files);
            std::unique_ptr<DataStream> direct(package.openFile(c.path.c_str(), true));
            std::unique_ptr<DataStream> managed(files.openFile(c.path.c_str(), true));
            // Comparing the negations compares only whether each stream is null, so both routes
            // must open or both must refuse.
            if (!direct != !managed)
                return 2;
            // Gives 1 only when the direct stream opened and held the regular file's text.
            return direct && readText(*direct) == "<materials/>" ? 1 : 0;
        });
        EXPECT_EQ(status, c.opens ? 1 : 0) << c.path;
    }
    close(sock);
    // Still there, as they were.
    EXPECT_TRUE(fs::is_fifo(tmp.file("shaders/materials.xml")));
    RawFilePkg package(tmp.str() + "/");
    // isFileExist still reports the FIFO, so the regular-file rule applies to opening for reading,
    // not to existence queries.
    EXPECT_TRUE(package.isFileExist("shaders/materials.xml"));
}

TEST(RawFilePkg, MakeDirsCreatesTheHoldingDirectories)
{
    struct Case {
        const char* path;
        std::vector<const char*> created;
        std::vector<const char*> absent;
    };
    // Both slash kinds separate folders. The last part counts as a file name unless the path ends
    // in a separator, so only the holding folders are made, and a bare name makes nothing.
    const Case cases[] = {
        {"out/sub/file.zmod", {"out", "out/sub"}, {"out/sub/file.zmod"}},
        {"out/sub/", {"out", "out/sub"}, {}},
        {"bs\\sub\\file", {"bs", "bs/sub"}, {"bs/sub/file"}},
        {"plain", {}, {"plain"}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        RawFilePkg pkg(tmp.str() + "/");
        EXPECT_TRUE(pkg.makeDirs(c.path)) << c.path;
        for (const char* d : c.created)
            EXPECT_TRUE(fs::is_directory(tmp.file(d))) << c.path << ": " << d;
        for (const char* a : c.absent)
            EXPECT_FALSE(fs::exists(tmp.file(a))) << c.path << ": " << a;
    }
    // True even when nothing could be created: the root's own folders must exist.
    TempDir tmp;
    // The root folder itself is missing and is not created, yet makeDirs still answers true.
    RawFilePkg missingRoot(tmp.file("nothere") + "/");
    EXPECT_TRUE(missingRoot.makeDirs("a/b/"));
    EXPECT_FALSE(fs::exists(tmp.file("nothere")));
}

TEST(RawFilePkg, QueriesOnFilesAndDirectories)
{
    TempDir tmp;
    writeText(tmp.file("tree/a.txt"), "abc");
    writeText(tmp.file("tree/sub/b.txt"), "defgh");
    RawFilePkg pkg(tmp.str() + "/");
    EXPECT_TRUE(pkg.isFileExist("tree"));
    EXPECT_TRUE(pkg.hasFile("tree/a.txt"));
    EXPECT_FALSE(pkg.isFileExist("tree/none"));
    EXPECT_TRUE(pkg.isDir("tree"));
    EXPECT_FALSE(pkg.isDir("tree/a.txt"));
    // getFileSize counts one file and gives 0 for a folder or a missing name. getDirSize sums
    // files through subfolders: 3 bytes in a.txt plus 5 in sub/b.txt gives 8.
    EXPECT_EQ(pkg.getFileSize("tree/sub/b.txt"), 5u);
    EXPECT_EQ(pkg.getFileSize("tree"), 0u);
    EXPECT_EQ(pkg.getFileSize("none"), 0u);
    EXPECT_EQ(pkg.getDirSize("tree"), 8u);
    // getPathSize with a trailing slash gives the same total as getDirSize.
    EXPECT_EQ(pkg.getPathSize("tree/"), 8u);
    EXPECT_EQ(pkg.getDirSize("none"), 0u);
    pkg.deleteFile("tree/a.txt");
    EXPECT_FALSE(fs::exists(tmp.file("tree/a.txt")));
    // Deleting a file never removes a directory.
    EXPECT_FALSE(osDeleteFile(tmp.file("tree/sub").c_str()));
    EXPECT_TRUE(fs::is_directory(tmp.file("tree/sub")));
}

TEST(RawFilePkg, DeleteDirRemovesReadOnlyFilesAndTheDirectory)
{
    TempDir tmp;
    writeText(tmp.file("tree/ro.txt"), "abc");
    writeText(tmp.file("tree/sub/deep/x.txt"), "x");
    fs::create_directory(tmp.file("tree/empty"));
    // Removes all write bits, which the stat check with the 0222 mask confirms; deleteDir must
    // still remove this file, the deep folder and the empty one.
    ASSERT_EQ(ZelkTest::runCommand("chmod a-w '" + tmp.file("tree/ro.txt") + "'"), 0);
    struct stat st;
    ASSERT_EQ(stat(tmp.file("tree/ro.txt").c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0222, 0u);
    RawFilePkg pkg(tmp.str() + "/");
    pkg.deleteDir("tree");
    EXPECT_FALSE(fs::exists(tmp.file("tree")));
    // Only the named folder goes; the temporary root above it is kept.
    EXPECT_TRUE(fs::exists(tmp.path()));
}

TEST(RawFilePkg, SymbolicLinksAreNotFollowed)
{
    TempDir tmp;
    writeText(tmp.file("outside/keep.txt"), "12345");
    writeText(tmp.file("tree/a.txt"), "abc");
    fs::create_directory_symlink(tmp.file("outside"), tmp.file("tree/link"));
    fs::create_directory_symlink(tmp.file("outside"), tmp.file("startlink"));
    RawFilePkg pkg(tmp.str() + "/");

    // Only a.txt counts. The link inside tree is not followed into outside, whose 5 bytes would
    // make the total 8.
    EXPECT_EQ(pkg.getDirSize("tree"), 3u);
    // A start that is itself a link gives 0, with or without a trailing slash.
    EXPECT_EQ(pkg.getDirSize("startlink"), 0u);
    EXPECT_EQ(pkg.getDirSize("startlink/"), 0u);

    RecordingVisitor visitor(tmp.str() + "/");
    visitor.visit("tree");
    // The walk reports the link as a file and never descends into it.
    EXPECT_NE(std::find(visitor.events.begin(), visitor.events.end(), "file:tree/link"), visitor.events.end());
    EXPECT_EQ(std::find(visitor.events.begin(), visitor.events.end(), "file:tree/link/keep.txt"),
              visitor.events.end());

    // A start that is a link is no directory of its own: nothing happens.
    pkg.deleteDir("startlink/");
    pkg.deleteDir("startlink");
    EXPECT_TRUE(fs::is_symlink(tmp.file("startlink")));

    // Deleting tree removes the link inside it but not its target, so keep.txt still holds its 5
    // bytes.
    pkg.deleteDir("tree");
    EXPECT_FALSE(fs::exists(tmp.file("tree")));
    EXPECT_EQ(ZelkTest::readFileBytes(tmp.file("outside/keep.txt")).size(), 5u);
}

// Runs the refusals inside a chroot onto a scratch folder, so that a broken
// guard could only ever reach that folder.
TEST(RawFilePkg, RefusesTheFileSystemRoot)
{
    TempDir tmp;
    writeText(tmp.file("canary.txt"), "1234");
    fs::create_directory(tmp.file("sub"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If chroot fails, the child retries inside a new user namespace. Exit code 77 reports
        // that neither worked, and the parent then skips the test.
        if (chroot(tmp.str().c_str()) != 0 && (unshare(CLONE_NEWUSER) != 0 || chroot(tmp.str().c_str()) != 0))
            _exit(77);
        if (chdir("/") != 0)
            _exit(77);
        struct Case {
            const char* root;
            const char* path;
        };
        // Every root and path pair here resolves to the file system root: directly, through
        // repeated slashes, or through . and ..; each must be refused.
        const Case cases[] = {{"", ""}, {"", "/"}, {"", "///"}, {"/", ""}, {"/", "/"}, {"", "/."}, {"", "/sub/.."}};
        for (const Case& c : cases) {
            RawFilePkg pkg(c.root);
            // Exit 1 means the root was measured, and exit 2 that deleteDir removed the canary;
            // either fails the exit-code check in the parent.
            if (pkg.getDirSize(c.path) != 0)
                _exit(1);
            pkg.deleteDir(c.path);
            if (access("/canary.txt", F_OK) != 0)
                _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no chroot here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The canary and sub are checked again from outside the chroot.
    EXPECT_TRUE(fs::exists(tmp.file("canary.txt")));
    EXPECT_TRUE(fs::exists(tmp.file("sub")));
}

TEST(DirVisitor, MaxDepthOneListsOnlyTheStart)
{
    TempDir tmp;
    writeText(tmp.file("start/a.txt"), "a");
    writeText(tmp.file("start/sub/b.txt"), "b");
    // With depth 1, the subfolder is entered and left but not listed. That gives five events: the
    // enter and leave of start, a.txt, and the pair for sub.
    RecordingVisitor visitor(tmp.str() + "/", 1);
    visitor.visit("start");
    ASSERT_EQ(visitor.events.size(), 5u);
    EXPECT_EQ(visitor.events.front(), "enter:start");
    EXPECT_EQ(visitor.events.back(), "leave:start");
    std::vector<std::string> middle(visitor.events.begin() + 1, visitor.events.end() - 1);
    // Entries come in the system's order; the subdirectory's pair stays together.
    auto enter = std::find(middle.begin(), middle.end(), "enter:start/sub");
    ASSERT_NE(enter, middle.end());
    // Guards the dereference of enter + 1 on the next line.
    ASSERT_NE(enter + 1, middle.end());
    EXPECT_EQ(*(enter + 1), "leave:start/sub");
    EXPECT_NE(std::find(middle.begin(), middle.end(), "file:start/a.txt"), middle.end());
}

TEST(DirVisitor, StopEndsTheWalkAtOnce)
{
    TempDir tmp;
    writeText(tmp.file("start/sub/deeper/c.txt"), "c");
    RecordingVisitor visitor(tmp.str() + "/");
    visitor.stopAtFirstFile = true;
    visitor.visit("start");
    // No leave event follows the file that set the stop flag, for any of the three open folders.
    const std::vector<std::string> expected = {"enter:start", "enter:start/sub", "enter:start/sub/deeper",
                                               "file:start/sub/deeper/c.txt"};
    EXPECT_EQ(visitor.events, expected);
    EXPECT_TRUE(visitor.stopped());
}

TEST(DirVisitor, UnlistableDirectoryIsEmpty)
{
    TempDir tmp;
    RecordingVisitor visitor(tmp.str() + "/");
    // A start that cannot be listed is still entered and left, with nothing in between.
    visitor.visit("none");
    const std::vector<std::string> expected = {"enter:none", "leave:none"};
    EXPECT_EQ(visitor.events, expected);
}

TEST(OsRenameFile, ReplacesAnExistingTargetOnlyWhenTheSourceExists)
{
    TempDir tmp;
    writeText(tmp.file("a.txt"), "new");
    writeText(tmp.file("b.txt"), "old");
    RawFilePkg pkg(tmp.str() + "/");
    pkg.renameFile("a.txt", "b.txt");
    EXPECT_FALSE(fs::exists(tmp.file("a.txt")));
    EXPECT_EQ(ZelkTest::readFileBytes(tmp.file("b.txt")), (std::vector<uint8_t>{'n', 'e', 'w'}));

    // With no source the rename fails, and the existing target keeps its content.
    EXPECT_FALSE(osRenameFile(tmp.file("gone.txt").c_str(), tmp.file("b.txt").c_str()));
    EXPECT_EQ(ZelkTest::readFileBytes(tmp.file("b.txt")), (std::vector<uint8_t>{'n', 'e', 'w'}));

    // A directory onto a file: the file is in the way and goes.
    fs::create_directory(tmp.file("d"));
    EXPECT_TRUE(osRenameFile(tmp.file("d").c_str(), tmp.file("b.txt").c_str()));
    EXPECT_TRUE(fs::is_directory(tmp.file("b.txt")));
}

TEST(FilePkgBase, DefaultsAnswerNothing)
{
    // Minimal overrides only openFile, isFileExist and getDirSize, so every other call below
    // answers with the base class default.
    class Minimal : public FilePkgBase {
    public:
        DataStream* openFile(const char*, bool) override { return nullptr; }
        bool isFileExist(const char* name) override { return std::string(name) == "yes"; }
        uint32_t getDirSize(const char* path) override { return std::string(path) == "d" ? 7u : 0u; }
    };
    Minimal pkg;
    std::string out = "kept";
    EXPECT_EQ(pkg.getPriority(), 0);
    EXPECT_FALSE(pkg.isReadOnly());
    EXPECT_TRUE(pkg.getName().empty());
    EXPECT_TRUE(pkg.getPrefix().empty());
    // hasFile gives isFileExist's answer, and getPathSize gives getDirSize's (7 for d), so these
    // two calls reach the overrides.
    EXPECT_TRUE(pkg.hasFile("yes"));
    EXPECT_FALSE(pkg.hasFile("no"));
    EXPECT_EQ(pkg.getPathSize("d"), 7u);
    EXPECT_EQ(pkg.openCFile("x", "rb"), nullptr);
    EXPECT_FALSE(pkg.makeDirs("a/"));
    EXPECT_FALSE(pkg.isDir("a"));
    EXPECT_FALSE(pkg.isPathExist("a"));
    EXPECT_EQ(pkg.getFileSize("a"), 0u);
    EXPECT_EQ(pkg.getFullPath(out, "a"), nullptr);
    EXPECT_EQ(out, "kept");
}
