// Files written anew: beside their target, and in its place only when whole.
#include "engine/foundation/process/zelktemporarylist.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelksavestream.h"
#include "tests/support/savefixtures.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::folderEntries;
using ZelkTest::readFileBytes;
using ZelkTest::TempDir;
using ZelkTest::writeFileBytes;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> filled(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 12));
    return bytes;
}

bool isTemporaryName(const std::string& name)
{
    return name.size() > 5 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

size_t temporaryCount(const std::string& dir)
{
    size_t n = 0;
    for (const std::string& name : folderEntries(dir))
        n += isTemporaryName(name) ? 1 : 0;
    return n;
}

// In a child: a file-size limit whose breach fails the write instead of
// ending the process.
void limitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

bool writeAll(DataStream& stream, const std::vector<uint8_t>& bytes)
{
    return stream.write(bytes.data(), bytes.size()) == bytes.size();
}

// In a child: the superuser becomes user nobody, whom file permissions bind;
// false when that cannot be.
constexpr int NOT_ANOTHER_USER = 77;
bool becomeAnotherUser()
{
    return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
}

} // namespace

TEST(AtomicFileDataStream, TheTargetChangesOnlyWhenClosedWhole)
{
    TempDir dir;
    const std::string path = dir.file("model.zmod");
    const std::vector<uint8_t> old = filled(39151, 1), next = filled(200000, 2);
    writeFileBytes(path, old);
    {
        AtomicFileDataStream stream(path);
        ASSERT_TRUE(stream.isOpen());
        EXPECT_EQ(stream.getName(), path);
        EXPECT_EQ(stream.size(), 0u);
        ASSERT_TRUE(writeAll(stream, next));
        // Beside the target, hidden, and the target untouched until the close.
        const fs::path temporary = stream.getTemporaryPath();
        EXPECT_EQ(temporary.parent_path(), dir.path());
        EXPECT_TRUE(isTemporaryName(temporary.filename().string())) << temporary;
        EXPECT_TRUE(fs::exists(temporary));
        EXPECT_EQ(readFileBytes(path), old);
        EXPECT_TRUE(stream.closeChecked());
        EXPECT_EQ(stream.getTemporaryPath(), "");
        EXPECT_FALSE(stream.isOpen());
        EXPECT_TRUE(stream.closeChecked()) << "closing again answers the same";
    }
    EXPECT_EQ(readFileBytes(path), next);
    EXPECT_EQ(folderEntries(dir.str()), std::vector<std::string>{"model.zmod"});
}

// Deleting a stream closes it, as for any file stream; only a writer that
// gives up (discard) or is unwound by an exception leaves the target alone.
TEST(AtomicFileDataStream, DeletingCommitsUnlessDiscardedOrUnwound)
{
    enum class Ending { DELETED, DISCARDED, UNWOUND };
    struct Case {
        Ending ending;
        bool lands;
    };
    const Case cases[] = {{Ending::DELETED, true}, {Ending::DISCARDED, false}, {Ending::UNWOUND, false}};
    const std::vector<uint8_t> old = filled(5000, 3), next = filled(70000, 4);
    for (const Case& c : cases) {
        TempDir dir;
        const std::string existing = dir.file("old.zmod"), fresh = dir.file("new.zmod");
        writeFileBytes(existing, old);
        for (const std::string& path : {existing, fresh}) {
            try {
                auto stream = std::make_unique<AtomicFileDataStream>(path);
                ASSERT_TRUE(writeAll(*stream, next));
                if (c.ending == Ending::DISCARDED) {
                    stream->discard();
                    EXPECT_FALSE(stream->closeChecked()) << "nothing is left to commit";
                }
                if (c.ending == Ending::UNWOUND)
                    throw std::runtime_error("the writer failed");
            } catch (const std::runtime_error&) {
            }
        }
        const int row = static_cast<int>(c.ending);
        EXPECT_EQ(readFileBytes(existing), c.lands ? next : old) << row;
        EXPECT_EQ(fs::exists(fresh), c.lands) << row;
        EXPECT_EQ(temporaryCount(dir.str()), 0u) << row;
    }
}

// A stream made while an exception is already in flight (in a handler's
// clean-up) commits when it is deleted there: only an exception that
// started after it unwinds its writer.
TEST(AtomicFileDataStream, AnExceptionAlreadyInFlightDoesNotDropTheSave)
{
    TempDir dir;
    const std::string path = dir.file("model.zmod");
    struct SavesWhileUnwinding {
        std::string path;
        ~SavesWhileUnwinding()
        {
            AtomicFileDataStream stream(path);
            stream.write("saved", 5);
        }
    };
    try {
        SavesWhileUnwinding saver{path};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'s', 'a', 'v', 'e', 'd'}));
}

// A limit of the file size, as a full disk: the save fails at a write or at
// the flush, and the earlier file is kept byte for byte.
TEST(AtomicFileDataStream, AFileSizeLimitFailsTheSaveAndKeepsTheEarlierFile)
{
    TempDir dir;
    const std::string path = dir.file("model.zmod");
    const std::vector<uint8_t> old = filled(39151, 6), next = filled(58756, 7);
    struct Case {
        rlim_t limit;
        bool saved;
    };
    // Within the stdio buffer, past it, at the old size, one byte short, enough.
    const Case cases[] = {{0, false}, {100, false}, {9000, false}, {39151, false}, {58755, false}, {58756, true}};
    for (const Case& c : cases) {
        writeFileBytes(path, old);
        const int status = ZelkTest::runInChild([&] {
            limitFileSize(c.limit);
            return writeWholeFile(path.c_str(), {{next.data(), 1000}, {next.data() + 1000, next.size() - 1000}}) ? 1
                                                                                                                 : 0;
        });
        EXPECT_EQ(status, c.saved ? 1 : 0) << c.limit;
        EXPECT_EQ(readFileBytes(path), c.saved ? next : old) << c.limit;
        EXPECT_EQ(folderEntries(dir.str()), std::vector<std::string>{"model.zmod"}) << c.limit;
    }
}

TEST(AtomicFileDataStream, AFailedRenameLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir.file("model.zmod");
    AtomicFileDataStream stream(path);
    ASSERT_TRUE(writeAll(stream, filled(100, 8)));
    // Something that no file replaces took the name meanwhile.
    fs::create_directories(dir.file("model.zmod/inside"));
    EXPECT_FALSE(stream.closeChecked());
    EXPECT_EQ(stream.getTemporaryPath(), "");
    EXPECT_EQ(folderEntries(dir.str()), std::vector<std::string>{"model.zmod"});
    EXPECT_TRUE(fs::is_directory(path));
}

// A save killed while it writes leaves the earlier file; killed at any time,
// the file is always one of the files saved whole.
TEST(AtomicFileDataStream, AKilledSaveLeavesAWholeFile)
{
    TempDir dir;
    const std::string path = dir.file("model.zmod");
    const std::vector<uint8_t> old = filled(39151, 9), a = filled(1 << 20, 10), b = filled(700000, 11);
    writeFileBytes(path, old);

    struct Stop {
        bool closed;
        std::vector<uint8_t> expected;
    };
    for (const Stop& stop : {Stop{false, old}, Stop{true, a}}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AtomicFileDataStream stream(path);
            stream.write(a.data(), a.size() / 2);
            if (stop.closed) {
                stream.write(a.data() + a.size() / 2, a.size() - a.size() / 2);
                stream.closeChecked();
            }
            const char c = 'x';
            [[maybe_unused]] const ssize_t told = write(ready[1], &c, 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(readFileBytes(path), stop.expected) << (stop.closed ? "after the close" : "while writing");
        // The one killed while writing leaves its hidden temporary file.
        EXPECT_EQ(temporaryCount(dir.str()), stop.closed ? 0u : 1u);
        for (const std::string& name : folderEntries(dir.str()))
            if (isTemporaryName(name))
                fs::remove(dir.file(name));
    }

    // Saves of A and B in turn, killed at random moments.
    writeFileBytes(path, old);
    std::mt19937 random(24);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    for (int trial = 0; trial < 12; ++trial) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (bool first = true;; first = !first) {
                const std::vector<uint8_t>& bytes = first ? a : b;
                writeWholeFile(path.c_str(), {{bytes.data(), bytes.size()}});
            }
        }
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::vector<uint8_t> now = readFileBytes(path);
        EXPECT_TRUE(now == old || now == a || now == b) << "trial " << trial << ": " << now.size() << " bytes";
        EXPECT_LE(temporaryCount(dir.str()), 1u);
        for (const std::string& name : folderEntries(dir.str()))
            if (isTemporaryName(name))
                fs::remove(dir.file(name));
    }
}

TEST(AtomicFileDataStream, EachSaveHasATemporaryNameOfItsOwn)
{
    TempDir dir;
    const std::string path = dir.file("set.zmod");
    AtomicFileDataStream first(path), second(path);
    ASSERT_TRUE(first.isOpen());
    ASSERT_TRUE(second.isOpen());
    EXPECT_NE(first.getTemporaryPath(), second.getTemporaryPath());
    ASSERT_TRUE(writeAll(first, filled(100000, 12)));
    ASSERT_TRUE(writeAll(second, filled(90000, 13)));
    // The later close wins, whole; neither mixes with the other.
    EXPECT_TRUE(second.closeChecked());
    EXPECT_EQ(readFileBytes(path), filled(90000, 13));
    EXPECT_TRUE(first.closeChecked());
    EXPECT_EQ(readFileBytes(path), filled(100000, 12));
    EXPECT_EQ(folderEntries(dir.str()), std::vector<std::string>{"set.zmod"});
}

// A target whose name is as long as a folder entry may be still has a
// temporary name beside it, made of the start of its own.
TEST(AtomicFileDataStream, ANameOfTheLongestLengthIsSaved)
{
    TempDir dir;
    const long nameMax = pathconf(dir.str().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 5);
    const std::string name = std::string(static_cast<size_t>(nameMax) - 5, 'n') + ".zmod";
    const std::string path = dir.file(name);
    writeFileBytes(path, filled(100, 14));
    ASSERT_TRUE(writeWholeFile(path.c_str(), {{"new", 3}}));
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(folderEntries(dir.str()), std::vector<std::string>{name});
}

TEST(AtomicFileDataStream, PermissionsAreThoseOfTheFileItReplaces)
{
    TempDir dir;
    const std::string fresh = dir.file("fresh.zmod"), existing = dir.file("existing.zmod");
    writeFileBytes(existing, {1, 2, 3});
    fs::permissions(existing, fs::perms(0604));
    const mode_t saved = umask(027);
    const bool freshSaved = writeWholeFile(fresh.c_str(), {{"ab", 2}});
    const bool existingSaved = writeWholeFile(existing.c_str(), {{"cd", 2}});
    umask(saved);
    ASSERT_TRUE(freshSaved);
    ASSERT_TRUE(existingSaved);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "what \"wb\" gives under the umask";
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST(AtomicFileDataStream, ALinkKeepsNamingTheReplacedFile)
{
    TempDir dir;
    fs::create_directory(dir.file("real"));
    writeFileBytes(dir.file("real/model.zmod"), {1});
    fs::create_symlink("real/model.zmod", dir.file("link.zmod"));
    ASSERT_TRUE(writeWholeFile(dir.file("link.zmod").c_str(), {{"new", 3}}));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.zmod")));
    EXPECT_EQ(readFileBytes(dir.file("real/model.zmod")), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(folderEntries(dir.file("real")), std::vector<std::string>{"model.zmod"});
}

TEST(OpenFileForWriting, WhatCannotBeReplaced)
{
    TempDir dir;
    // No folder is made, and a folder is no file.
    EXPECT_FALSE(std::unique_ptr<DataStream>(openFileForWriting(dir.file("missing/a.zmod"))));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    EXPECT_FALSE(std::unique_ptr<DataStream>(openFileForWriting(dir.str())));
    EXPECT_FALSE(std::unique_ptr<DataStream>(openFileForWriting(dir.str() + "/")));
    EXPECT_FALSE(writeWholeFile("", {{"x", 1}}));
    EXPECT_FALSE(writeWholeFile(nullptr, {{"x", 1}}));
    // A device is written into; there is no file to replace.
    std::unique_ptr<DataStream> device(openFileForWriting("/dev/null"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(dynamic_cast<AtomicFileDataStream*>(device.get()), nullptr);
    EXPECT_TRUE(device->closeChecked());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A link that names nothing has nothing to lose: its file is made.
    fs::create_symlink("made.zmod", dir.file("dangling.zmod"));
    ASSERT_TRUE(writeWholeFile(dir.file("dangling.zmod").c_str(), {{"ok", 2}}));
    EXPECT_EQ(readFileBytes(dir.file("made.zmod")).size(), 2u);
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling.zmod")));
}

// As "wb" is refused a file without write permission, so is its
// replacement; run as another user where the tests run as the superuser.
TEST(OpenFileForWriting, AReadOnlyFileIsRefused)
{
    TempDir dir;
    const std::string folder = dir.file("shared");
    fs::create_directory(folder);
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(folder, fs::perms(0777));
    const std::string path = folder + "/model.zmod";
    writeFileBytes(path, {1, 2});
    fs::permissions(path, fs::perms(0444));
    const int status = ZelkTest::runInChild([&] {
        if (!becomeAnotherUser())
            return NOT_ANOTHER_USER;
        return std::unique_ptr<DataStream>(openFileForWriting(path)) ? 1 : 0;
    });
    if (status == NOT_ANOTHER_USER)
        GTEST_SKIP() << "cannot become another user";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"model.zmod"});
}

// A file the user may write, in a folder where the user may make no new
// file, is written in place, and the log says the save is not atomic; a new
// name there is still refused. Run as another user where the
// tests run as the superuser.
TEST(OpenFileForWriting, AFolderThatTakesNoNewFileIsWrittenInPlace)
{
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const std::string folder = dir.file("locked");
    fs::create_directory(folder);
    const std::string writable = folder + "/model.zmod", readOnly = folder + "/other.zmod";
    writeFileBytes(writable, filled(3000, 20));
    writeFileBytes(readOnly, {1, 2});
    fs::permissions(writable, fs::perms(0666));
    fs::permissions(readOnly, fs::perms(0444));
    fs::permissions(folder, fs::perms(0555));
    const std::vector<uint8_t> next = filled(9000, 21);
    // Exit status bits: 1 saved, 2 the new name refused, 4 the read-only
    // file refused, 8 one log line naming the file.
    const int status = ZelkTest::runInChild([&] {
        if (!becomeAnotherUser())
            return NOT_ANOTHER_USER;
        ZelkTest::LogCapture log;
        int bits = writeWholeFile(writable.c_str(), {{next.data(), next.size()}}) ? 1 : 0;
        const size_t logged = log.count();
        const bool named = logged == 1 && log.records()[0].text.find(writable) != std::string::npos &&
                           log.records()[0].text.find("not atomically") != std::string::npos;
        bits |= writeWholeFile((folder + "/new.zmod").c_str(), {{"x", 1}}) ? 0 : 2;
        bits |= writeWholeFile(readOnly.c_str(), {{"x", 1}}) ? 0 : 4;
        return bits | (named ? 8 : 0);
    });
    fs::permissions(folder, fs::perms(0755));
    if (status == NOT_ANOTHER_USER)
        GTEST_SKIP() << "cannot become another user";
    EXPECT_EQ(status, 15);
    EXPECT_EQ(readFileBytes(writable), next);
    EXPECT_EQ(readFileBytes(readOnly), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"model.zmod", "other.zmod"}));
}

namespace {

// A folder that takes no new file from user nobody, holding `name` with
// `bytes`, which nobody may write.
void lockedFolderWith(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    writeFileBytes(folder + "/" + name, bytes);
    fs::permissions(folder + "/" + name, fs::perms(0666));
    fs::permissions(folder, fs::perms(0555));
}

} // namespace

namespace {

// The stamp of a copy whose source only its owner and group may read.
FileStamp privateStamp()
{
    FileStamp stamp;
    stamp.mode = 0640;
    stamp.times[0] = {1000000001, 500};
    stamp.times[1] = {1000000000, 250};
    return stamp;
}

// The bits and times a file shows, read before its bytes (a read may move
// its access time).
struct Look {
    mode_t mode;
    struct timespec accessed, modified;
};
Look lookOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return Look{st.st_mode & 07777, st.st_atim, st.st_mtim};
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

// A stamp goes on the file through its descriptor: the hidden file has the
// stamp's bits from its making, before its first byte, where the umask
// would give it fewer and where the file it replaces had more; its times are
// set after the last byte, so the file in place has both. A file a link
// names that does not exist yet is made with them too.
TEST(OpenFileForWriting, AStampIsOnTheFileBeforeItIsInPlace)
{
    const FileStamp stamp = privateStamp();
    const struct {
        const char* what;
        const char* earlier; // the file there before, mode 0644; null for none
        bool danglingLink;
    } cases[] = {{"a new file", nullptr, false}, {"a file replaced", "earlier bytes", false},
                 {"a link that names nothing", nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("tex.dds");
        std::string file = path;
        if (c.earlier) {
            ZelkTest::writeFileText(path, c.earlier);
            chmod(path.c_str(), 0644);
        }
        if (c.danglingLink) {
            file = dir.file("named.dds");
            fs::create_symlink("named.dds", path);
        }
        const mode_t saved = umask(077);
        std::unique_ptr<DataStream> stream(openFileForWriting(path, {"", &stamp}));
        umask(saved);
        ASSERT_NE(stream, nullptr);
        if (auto* atomic = dynamic_cast<AtomicFileDataStream*>(stream.get())) {
            EXPECT_EQ(lookOf(atomic->getTemporaryPath()).mode, 0640u);
        } else {
            EXPECT_TRUE(c.danglingLink);
            EXPECT_EQ(lookOf(file).mode, 0640u);
        }
        const std::vector<uint8_t> bytes = filled(70000, 50);
        ASSERT_TRUE(writeAll(*stream, bytes));
        ASSERT_TRUE(stream->closeChecked());
        const Look look = lookOf(file);
        EXPECT_EQ(look.mode, 0640u);
        EXPECT_TRUE(sameTime(look.accessed, stamp.times[0])) << look.accessed.tv_sec;
        EXPECT_TRUE(sameTime(look.modified, stamp.times[1])) << look.modified.tv_sec;
        EXPECT_EQ(readFileBytes(file), bytes);
    }
}

// Written in place (a folder that takes no new file, the file the user's
// own), the file takes the stamp with its new bytes; a save that gets no
// room leaves its bytes, bits and times as they were.
TEST(OpenFileForWriting, AnInPlaceSaveTakesTheStampOnlyWithItsBytes)
{
    const FileStamp stamp = privateStamp();
    const struct {
        size_t size;
        bool saved;
    } cases[] = {{9000, true}, {90000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const std::string folder = dir.file("locked");
        const std::vector<uint8_t> old = filled(3000, 51);
        lockedFolderWith(folder, "tex.dds", old);
        const std::string path = folder + "/tex.dds";
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        const struct timespec earlier[2] = {{1500000000, 0}, {1500000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), earlier, 0);
        const std::vector<uint8_t> next = filled(c.size, 52);
        // Exit status: 1 saved in place, 0 refused.
        const int status = ZelkTest::runInChild([&] {
            if (!becomeAnotherUser())
                return NOT_ANOTHER_USER;
            limitFileSize(50000);
            std::unique_ptr<DataStream> stream(openFileForWriting(path, {"", &stamp}));
            if (!dynamic_cast<InPlaceFileDataStream*>(stream.get()))
                return 100;
            return writeAll(*stream, next) && stream->closeChecked() ? 1 : 0;
        });
        fs::permissions(folder, fs::perms(0755));
        if (status == NOT_ANOTHER_USER)
            GTEST_SKIP() << "cannot become another user";
        EXPECT_EQ(status, c.saved ? 1 : 0);
        const Look look = lookOf(path);
        EXPECT_EQ(look.mode, c.saved ? 0640u : 0666u);
        EXPECT_TRUE(sameTime(look.modified, c.saved ? stamp.times[1] : earlier[1])) << look.modified.tv_sec;
        EXPECT_EQ(readFileBytes(path), c.saved ? next : old);
    }
}

// The in-place save holds what is written until the close: the file changes
// only when the stream is closed or deleted whole, by its folder as opened,
// and keeps its bytes when the save is given up, unwound or cannot get room.
TEST(OpenFileForWriting, AnInPlaceSaveChangesTheFileOnlyWhenWhole)
{
    enum class Ending { CLOSED, DELETED, DISCARDED, UNWOUND, NO_ROOM, MOVED_AWAY, PATCHED };
    struct Case {
        Ending ending;
        size_t size;
        bool lands;
        const char* what;
    };
    const Case cases[] = {
        {Ending::CLOSED, 9000, true, "closed"},
        {Ending::DELETED, 9000, true, "deleted"},
        {Ending::CLOSED, 100, true, "closed, shorter than the earlier file"},
        {Ending::CLOSED, 0, true, "closed with nothing written"},
        {Ending::DISCARDED, 9000, false, "discarded"},
        {Ending::UNWOUND, 9000, false, "unwound by an exception"},
        {Ending::NO_ROOM, 9000, false, "a file-size limit below the new size"},
        {Ending::MOVED_AWAY, 9000, true, "the process moved to another folder before the delete"},
        {Ending::PATCHED, 9000, true, "the start patched after a seek, then closed"},
    };
    const std::vector<uint8_t> old = filled(3000, 42);
    for (const Case& c : cases) {
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const std::string folder = dir.file("locked");
        lockedFolderWith(folder, "m.zmod", old);
        fs::create_directories(dir.file("elsewhere"));
        std::vector<uint8_t> next = filled(c.size, 43);
        // Exit status bits: 1 the stream was made in place, 2 closeChecked
        // answered what was expected.
        const int status = ZelkTest::runInChild([&] {
            if (!becomeAnotherUser())
                return NOT_ANOTHER_USER;
            if (c.ending == Ending::NO_ROOM)
                limitFileSize(5000);
            if (chdir(folder.c_str()) != 0)
                return 100;
            int bits = 0;
            try {
                std::unique_ptr<DataStream> stream(openFileForWriting("m.zmod"));
                if (!stream)
                    return 101;
                bits |= dynamic_cast<InPlaceFileDataStream*>(stream.get()) ? 1 : 0;
                if (!next.empty() && !writeAll(*stream, next))
                    return 102;
                if (c.ending == Ending::MOVED_AWAY && chdir(dir.file("elsewhere").c_str()) != 0)
                    return 103;
                if (c.ending == Ending::PATCHED) {
                    stream->seek(0);
                    stream->write("X", 1);
                }
                if (c.ending == Ending::DISCARDED)
                    stream->discard();
                if (c.ending == Ending::UNWOUND)
                    throw std::runtime_error("the writer failed");
                if (c.ending != Ending::DELETED && c.ending != Ending::MOVED_AWAY)
                    bits |= stream->closeChecked() == c.lands ? 2 : 0;
                else
                    bits |= 2;
            } catch (const std::runtime_error&) {
                bits |= 2;
            }
            return bits;
        });
        fs::permissions(folder, fs::perms(0755));
        if (status == NOT_ANOTHER_USER)
            GTEST_SKIP() << "cannot become another user";
        EXPECT_EQ(status, 3) << c.what;
        if (c.ending == Ending::PATCHED)
            next[0] = 'X';
        EXPECT_EQ(readFileBytes(folder + "/m.zmod"), c.lands ? next : old) << c.what;
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"m.zmod"}) << c.what;
        EXPECT_EQ(folderEntries(dir.file("elsewhere")), std::vector<std::string>{}) << c.what;
    }
}

// Either stream a save may get moves past its end as a file does: a write
// there leaves zeros between (as for a writer that keeps a field's place by
// skipping it, to fill it in later), and a move past the end that no write
// follows does not lengthen the file. The earlier file is longer than any
// of them, so none of its bytes may show in a gap.
TEST(OpenFileForWriting, BothSavesMovePastTheEndAsAFileDoes)
{
    struct Kind {
        const char* what;
        std::function<std::unique_ptr<DataStream>(const std::string&)> open;
    };
    const Kind kinds[] = {
        {"atomic", [](const std::string& path) { return std::make_unique<AtomicFileDataStream>(path); }},
        {"in place", [](const std::string& path) { return std::make_unique<InPlaceFileDataStream>(path); }},
    };
    struct Case {
        const char* what;
        std::function<void(DataStream&)> steps;
        std::string expected;
        uint64_t position;
    };
    const Case cases[] = {
        {"a seek past the end, then a write",
         [](DataStream& s) {
             s.write("abc", 3);
             s.seek(6);
             s.write("xy", 2);
         },
         std::string("abc\0\0\0xy", 8), 8},
        {"a skip past the end, then a write",
         [](DataStream& s) {
             s.write("abc", 3);
             s.skip(4);
             s.write("z", 1);
         },
         std::string("abc\0\0\0\0z", 8), 8},
        {"a seek past the end before any write",
         [](DataStream& s) {
             s.seek(2);
             s.write("q", 1);
         },
         std::string("\0\0q", 3), 3},
        {"a seek past the end that no write follows",
         [](DataStream& s) {
             s.write("abc", 3);
             s.seek(100);
         },
         "abc", 100},
        {"a skip past the end that no write follows",
         [](DataStream& s) {
             s.write("abc", 3);
             s.skip(50);
         },
         "abc", 53},
        {"past the end and back, then a write",
         [](DataStream& s) {
             s.write("abc", 3);
             s.seek(9);
             s.seek(1);
             s.write("Y", 1);
         },
         "aYc", 2},
        {"into a gap left before",
         [](DataStream& s) {
             s.write("ab", 2);
             s.seek(5);
             s.write("e", 1);
             s.skip(-2);
             s.write("d", 1);
         },
         std::string("ab\0\0de", 6), 5},
        {"a skip back past the start",
         [](DataStream& s) {
             s.write("abc", 3);
             s.skip(-10);
             s.write("Z", 1);
         },
         "Zbc", 1},
    };
    for (const Kind& kind : kinds) {
        for (const Case& c : cases) {
            const std::string row = std::string(kind.what) + ", " + c.what;
            TempDir dir;
            const std::string path = dir.file("m.zmod");
            ZelkTest::writeFileText(path, "0123456789ABCDEFGHIJ");
            std::unique_ptr<DataStream> stream = kind.open(path);
            c.steps(*stream);
            EXPECT_EQ(stream->tell(), c.position) << row;
            EXPECT_TRUE(stream->closeChecked()) << row;
            const std::vector<uint8_t> bytes = readFileBytes(path);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << row;
        }
    }
}

namespace {

// A sparse file as a tool leaves it: `size` bytes, of which only the first
// four were ever written.
std::vector<uint8_t> sparseFile(const std::string& path, size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    std::copy_n("HEAD", 4, bytes.begin());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    EXPECT_EQ(pwrite(fd, bytes.data(), 4, 0), 4);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    return bytes;
}

// Saves in place, as user nobody, onto `disk` mounted at `mounted`: a larger
// file that does not fit fails with ENOSPC, leaves the earlier one byte for
// byte and gives back the room it took but for `kept` bytes of the file
// system's own records; one that fits, or a shorter one, is saved. Over a
// sparse earlier file, whose holes take room when written, a save that does
// not fit fails the same way, whatever its length.
void saveInPlaceOnAFullDisk(const ZelkTest::MountedFileSystem& disk, const std::string& mounted,
                            uintmax_t kept = 0)
{
    struct Case {
        size_t size;
        size_t freed;
        bool saved;
        const char* what;
        bool sparse = false;
    };
    const Case cases[] = {
        {58756, 0, false, "larger than the earlier file, the disk full"},
        {20000, 0, true, "shorter than the earlier file, the disk full"},
        {39151, 0, true, "as long as the earlier file, the disk full"},
        {58756, 32768, true, "larger, with room for it"},
        {58756, 8192, false, "larger, with too little room"},
        {39151, 0, false, "shorter than a sparse earlier file, the disk full", true},
        {39151, 16384, false, "shorter than a sparse earlier file, with too little room", true},
        {39151, 65536, true, "shorter than a sparse earlier file, with room for it", true},
    };
    const std::vector<uint8_t> dense = filled(39151, 44);
    for (const Case& c : cases) {
        const std::string folder = mounted + "/locked";
        fs::remove_all(folder);
        fs::remove(mounted + "/filler");
        lockedFolderWith(folder, "m.zmod", dense);
        fs::permissions(folder, fs::perms(0755));
        const std::vector<uint8_t> old = c.sparse ? sparseFile(folder + "/m.zmod", 41199) : dense;
        fs::permissions(folder, fs::perms(0555));
        const size_t fillerSize = disk.fill();
        ASSERT_GT(fillerSize, c.freed) << c.what;
        if (c.freed)
            fs::resize_file(mounted + "/filler", fillerSize - c.freed);
        const std::vector<uint8_t> next = filled(c.size, 45);
        const auto freeBefore = fs::space(mounted).free;
        // Exit status: 0 saved, else the error number.
        const int status = ZelkTest::runInChild([&] {
            if (!becomeAnotherUser())
                return NOT_ANOTHER_USER;
            std::unique_ptr<DataStream> stream(openFileForWriting(folder + "/m.zmod"));
            auto* inPlace = dynamic_cast<InPlaceFileDataStream*>(stream.get());
            if (!inPlace)
                return 255;
            if (!writeAll(*inPlace, next))
                return 254;
            return inPlace->closeChecked() ? 0 : inPlace->getError();
        });
        if (status == NOT_ANOTHER_USER)
            GTEST_SKIP() << "cannot become another user";
        EXPECT_EQ(status, c.saved ? 0 : ENOSPC) << c.what;
        EXPECT_EQ(readFileBytes(folder + "/m.zmod"), c.saved ? next : old) << c.what;
        EXPECT_EQ(fs::file_size(folder + "/m.zmod"), c.saved ? c.size : old.size()) << c.what;
        // Holes filled by a reservation that then failed keep their blocks
        // where the file system cannot give them back (ext2).
        if (!c.saved && !c.sparse) {
            EXPECT_GE(fs::space(mounted).free + kept, freeBefore) << c.what;
        }
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"m.zmod"}) << c.what;
        fs::permissions(folder, fs::perms(0755));
    }
}

} // namespace

// On a full disk the in-place save reserves the room for its bytes before it
// touches the file: a larger file that does not fit fails and leaves the
// earlier one byte for byte; one that fits, or a shorter one, is saved.
TEST(OpenFileForWriting, AnInPlaceSaveOnAFullDiskKeepsTheEarlierFile)
{
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const std::string mounted = dir.file("small");
    fs::create_directory(mounted);
    const ZelkTest::SmallFileSystem disk(mounted, "size=256k,mode=0755");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    saveInPlaceOnAFullDisk(disk, mounted);
}

// The same on a file system that reserves no room by fallocate (ext2, as
// NFSv3 and many FUSE file systems do): the room past the earlier size is
// taken by writing zeros there, and the earlier bytes need none. And on
// ext4, which reserves, where a file whose failed reservation took it past
// four extents keeps the block of its extent tree.
TEST(OpenFileForWriting, AnInPlaceSaveOnAFullDiskImageKeepsTheEarlierFile)
{
    const struct {
        const char* type;
        uintmax_t kept;
    } cases[] = {{"ext2", 0}, {"ext4", 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        const std::string mounted = dir.file("small");
        fs::create_directory(mounted);
        const ZelkTest::SmallDiskImage disk(mounted, c.type, 1024);
        if (!disk.ok())
            GTEST_SKIP() << disk.why();
        saveInPlaceOnAFullDisk(disk, mounted, c.kept);
    }
}

namespace {

using ZelkTest::endedProcess;

// The ".NAME." start and the "-PID-COUNT-RANDOM.tmp" end of a temporary
// name taken off, what is left tells the writer apart: "HOST-NS".
std::string writerOf(const std::string& temporary, const std::string& name)
{
    const std::string file = fs::path(temporary).filename().string();
    const size_t end = file.rfind("-" + std::to_string(getpid()) + "-");
    const size_t start = name.size() + 2;
    return end == std::string::npos || end < start ? std::string() : file.substr(start, end - start);
}

// What this process writes there, as a save of its own shows it.
std::string ownWriter(const TempDir& dir)
{
    AtomicFileDataStream probe(dir.file("probe"));
    const std::string writer = writerOf(probe.getTemporaryPath(), "probe");
    probe.discard();
    return writer;
}

void setAge(const std::string& path, long seconds)
{
    const struct timespec then[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), then, 0);
}

std::string pidNamespace()
{
    struct stat st;
    return stat("/proc/self/ns/pid", &st) == 0 ? std::to_string(st.st_ino) : std::string();
}

} // namespace

// A temporary name says who writes it: the host, as its name is written
// (letters, digits, '-' and '_' as they are), and the PID namespace.
TEST(AtomicFileDataStream, TemporaryNamesSayWhichProcessWhereWritesThem)
{
    TempDir dir;
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string ns = pidNamespace();
    ASSERT_FALSE(ns.empty());
    AtomicFileDataStream stream(dir.file("model.zmod"));
    const std::string name = fs::path(stream.getTemporaryPath()).filename().string();
    const std::string writer = writerOf(name, "model.zmod");
    EXPECT_EQ(name.rfind(".model.zmod." + writer + "-" + std::to_string(getpid()) + "-", 0), 0u) << name;
    EXPECT_EQ(writer.substr(writer.rfind('-') + 1), ns) << name;
    const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    if (std::string(host).find_first_not_of(plain) == std::string::npos) {
        EXPECT_EQ(writer, std::string(host) + "-" + ns);
    }
    stream.discard();
}

// What a save killed in its write leaves is removed by the next save into
// the same target once it is proven dead: its writer was of this host and
// PID namespace, and its process has ended. Another's (a container, another
// machine sharing the folder, the earlier form of the name) is left alone
// until it has gone a day without a change.
TEST(AtomicFileDataStream, TheNextSaveRemovesOnlyWhatItProvesDead)
{
    TempDir dir;
    const std::string path = dir.file("model.zmod");
    const std::string own = ownWriter(dir);
    ASSERT_FALSE(own.empty());
    const std::string host = own.substr(0, own.rfind('-')), ns = own.substr(own.rfind('-') + 1);
    const std::string otherNamespace = host + "-" + std::to_string(std::stoull(ns) + 1);
    const std::string dead = std::to_string(endedProcess()), self = std::to_string(getpid());
    constexpr long DAY = 24 * 60 * 60;
    struct Entry {
        std::string name;
        long age;
        bool removed;
    };
    const Entry entries[] = {
        {".model.zmod." + own + "-" + dead + "-3-0123abcd.tmp", 0, true},
        {".model.zmod." + own + "-" + dead + "-12-ffffffff.tmp", 0, true},
        // A process that runs, this one among them, is still writing; after
        // a day without a change, but for this one, it is taken for gone.
        {".model.zmod." + own + "-1-3-0123abcd.tmp", 0, false},
        {".model.zmod." + own + "-1-4-0123abcd.tmp", DAY + 60, true},
        {".model.zmod." + own + "-" + self + "-999-0123abcd.tmp", DAY + 60, false},
        // Another host's or namespace's, whose process this one cannot see.
        {".model.zmod.render-farm-07-" + ns + "-" + dead + "-3-0123abcd.tmp", 0, false},
        {".model.zmod." + otherNamespace + "-" + dead + "-3-0123abcd.tmp", 0, false},
        {".model.zmod.render-farm-07-" + ns + "-" + dead + "-4-0123abcd.tmp", DAY - 3600, false},
        {".model.zmod.render-farm-07-" + ns + "-" + dead + "-5-0123abcd.tmp", DAY + 60, true},
        {".model.zmod.build%2Elan-" + ns + "-" + dead + "-5-0123abcd.tmp", DAY + 60, true},
        // The earlier form, without host and namespace.
        {".model.zmod." + dead + "-3-0123abcd.tmp", 0, false},
        {".model.zmod." + dead + "-4-0123abcd.tmp", DAY + 60, true},
        // Another target's, and names of no save.
        {".model.zmod.old." + own + "-" + dead + "-3-0123abcd.tmp", DAY + 60, false},
        {".other.zmod." + own + "-" + dead + "-3-0123abcd.tmp", 0, false},
        {"model.zmod." + own + "-" + dead + "-3-0123abcd.tmp", DAY + 60, false},
        {".model.zmod.build lan-" + ns + "-" + dead + "-3-0123abcd.tmp", DAY + 60, false},
        {".model.zmod." + own + "-" + dead + "-3-0123ABCD.tmp", 0, false},
        {".model.zmod." + own + "-" + dead + "-3-0123abc.tmp", 0, false},
        {".model.zmod." + own + "-" + dead + "--0123abcd.tmp", 0, false},
        {".model.zmod." + own + "-0" + dead + "-3-0123abcd.tmp", 0, false},
        {".model.zmod." + own + "-" + dead + "-3-0123abcd.tmp.keep", 0, false},
    };
    for (const Entry& e : entries) {
        writeFileBytes(dir.file(e.name), {1});
        if (e.age)
            setAge(dir.file(e.name), e.age);
    }
    ASSERT_TRUE(writeWholeFile(path.c_str(), {{"new", 3}}));
    for (const Entry& e : entries)
        EXPECT_EQ(fs::exists(dir.file(e.name)), !e.removed) << e.name;
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// After a kill in the write, the next save of the target leaves one file.
TEST(AtomicFileDataStream, AKilledSaveLeavesNothingAfterTheNextSave)
{
    TempDir dir;
    const std::string path = dir.file("model.zmod");
    const std::vector<uint8_t> old = filled(39151, 22), next = filled(500000, 23);
    writeFileBytes(path, old);
    const int status = ZelkTest::runInChild([&] {
        AtomicFileDataStream stream(path);
        stream.write(next.data(), next.size() / 2);
        raise(SIGKILL);
        return 0;
    });
    ASSERT_EQ(status, 128 + SIGKILL);
    EXPECT_EQ(temporaryCount(dir.str()), 1u);
    EXPECT_EQ(readFileBytes(path), old);
    ASSERT_TRUE(writeWholeFile(path.c_str(), {{next.data(), next.size()}}));
    EXPECT_EQ(folderEntries(dir.str()), std::vector<std::string>{"model.zmod"});
}

// Every save in progress is listed while its temporary file exists, so that
// a signal handler removes them all wherever they lie: beside the file a
// link names, in folders no one sweeps. A save closed is no longer listed;
// the table is this process's, and a forked child removes none of them.
TEST(AtomicFileDataStream, SavesInProgressAreRemovedWhereverTheyLie)
{
    TempDir dir;
    for (const char* folder : {"out", "store", "res/art/skin"})
        fs::create_directories(dir.file(folder));
    writeFileBytes(dir.file("store/m.zmod"), {7});
    fs::create_symlink("../store/m.zmod", dir.file("out/m.zmod"));
    AtomicFileDataStream linked(dir.file("out/m.zmod")), deep(dir.file("res/art/skin/a.png")),
        settings(dir.file("out/VellPlugin.cfg"));
    for (AtomicFileDataStream* stream : {&linked, &deep, &settings})
        ASSERT_TRUE(writeAll(*stream, filled(5000, 26)));
    AtomicFileDataStream closed(dir.file("out/done.zmod"));
    ASSERT_TRUE(closed.closeChecked());
    EXPECT_EQ(temporaryCount(dir.file("store")), 1u);

    EXPECT_EQ(ZelkTest::runInChild([] { return static_cast<int>(removeTemporaryFilesInProgress()); }), 0);
    EXPECT_EQ(temporaryCount(dir.file("store")), 1u);
    EXPECT_EQ(removeTemporaryFilesInProgress(), 3u);
    EXPECT_EQ(removeTemporaryFilesInProgress(), 0u);
    for (const char* folder : {"out", "store", "res/art/skin"})
        EXPECT_EQ(temporaryCount(dir.file(folder)), 0u) << folder;
    EXPECT_FALSE(linked.closeChecked());
    EXPECT_FALSE(deep.closeChecked());
    EXPECT_FALSE(settings.closeChecked());
    EXPECT_EQ(readFileBytes(dir.file("store/m.zmod")), (std::vector<uint8_t>{7}));
    EXPECT_EQ(folderEntries(dir.file("res/art/skin")), std::vector<std::string>{});
}

// A save made while the table is full is not listed, as its header says:
// it is still saved, and the handler's emptying of the table leaves it.
TEST(AtomicFileDataStream, SavesPastAFullTableAreSavedUnlisted)
{
    TempDir dir;
    std::vector<std::unique_ptr<AtomicFileDataStream>> streams;
    for (size_t i = 0; i < TEMPORARY_FILES_LISTED + 2; ++i) {
        streams.push_back(std::make_unique<AtomicFileDataStream>(dir.file(ZelkTest::joined({"m", std::to_string(i), ".zmod"}))));
        ASSERT_TRUE(streams.back()->isOpen()) << i;
    }
    EXPECT_EQ(removeTemporaryFilesInProgress(), TEMPORARY_FILES_LISTED);
    EXPECT_EQ(temporaryCount(dir.str()), 2u);
    for (size_t i = 0; i < streams.size(); ++i)
        EXPECT_EQ(streams[i]->closeChecked(), i >= TEMPORARY_FILES_LISTED) << i;
    // The table is free again.
    AtomicFileDataStream next(dir.file("next.zmod"));
    EXPECT_EQ(removeTemporaryFilesInProgress(), 1u);
}

// How a write stream of the file manager and of the directory package ends.
// Deleting it closes it, so the bytes are in the file as after close(); a
// write that failed, discard() or an exception thrown between the write and
// the delete keep the earlier file (and make no new one).
TEST(FileManager, AWriteStreamDeletedUnclosedKeepsItsBytes)
{
    enum class Ending { CLOSED, DELETED, FAILED_WRITE, DISCARDED, THROWN };
    struct Case {
        Ending ending;
        bool lands;
        const char* what;
    };
    const Case cases[] = {
        {Ending::CLOSED, true, "closed"},
        {Ending::DELETED, true, "deleted without close"},
        {Ending::FAILED_WRITE, false, "a failing write, then deleted"},
        {Ending::DISCARDED, false, "discarded, then deleted"},
        {Ending::THROWN, false, "an exception between the write and the delete"},
    };
    struct Opener {
        const char* what;
        std::function<DataStream*(const std::string& folder, const std::string& name)> open;
    };
    // The streams outlive what opened them, as they may.
    const Opener openers[] = {
        {"FileManager::openFile",
         [](const std::string& folder, const std::string& name) {
             FileManager files;
             ZelkTest::mountDirectory(files);
             std::string path = folder + "/" + name;
             std::replace(path.begin(), path.end(), '/', '\\');
             return files.openFile(path.c_str(), false);
         }},
        {"RawFilePkg::openFile",
         [](const std::string& folder, const std::string& name) {
             RawFilePkg package(folder + "/");
             return package.openFile(name.c_str(), false);
         }},
    };
    const std::vector<uint8_t> old = filled(3000, 30), next = filled(70000, 31);
    for (const Opener& opener : openers) {
        for (const Case& c : cases) {
            TempDir dir;
            writeFileBytes(dir.file("old.zmod"), old);
            const int status = ZelkTest::runInChild([&] {
                if (c.ending == Ending::FAILED_WRITE)
                    limitFileSize(1000);
                for (const char* name : {"old.zmod", "new.zmod"}) {
                    try {
                        std::unique_ptr<DataStream> stream(opener.open(dir.str(), name));
                        if (!stream)
                            return 1;
                        const bool wrote = writeAll(*stream, next);
                        if (wrote != (c.ending != Ending::FAILED_WRITE))
                            return 2;
                        if (c.ending == Ending::CLOSED && !stream->closeChecked())
                            return 3;
                        if (c.ending == Ending::DISCARDED)
                            stream->discard();
                        if (c.ending == Ending::THROWN)
                            throw std::runtime_error("the writer failed");
                    } catch (const std::runtime_error&) {
                    }
                }
                return 0;
            });
            const std::string row = std::string(opener.what) + ", " + c.what;
            ASSERT_EQ(status, 0) << row;
            EXPECT_EQ(readFileBytes(dir.file("old.zmod")), c.lands ? next : old) << row;
            EXPECT_EQ(fs::exists(dir.file("new.zmod")), c.lands) << row;
            if (c.lands) {
                EXPECT_EQ(readFileBytes(dir.file("new.zmod")), next) << row;
            }
            EXPECT_EQ(temporaryCount(dir.str()), 0u) << row;
        }
    }
}

// A stream opened by a relative path saves into the folder it was opened in,
// though the process has moved to another folder before the close: the
// rename and the clean-up go by the folder held from the start.
TEST(FileManager, AWriteStreamSavesWhereItWasOpened)
{
    enum class Ending { CLOSED, DELETED, DISCARDED };
    struct Case {
        Ending ending;
        const char* what;
    };
    const Case cases[] = {{Ending::CLOSED, "closed"}, {Ending::DELETED, "deleted"}, {Ending::DISCARDED, "discarded"}};
    struct Opener {
        const char* what;
        std::function<DataStream*(const char* name)> open;
    };
    const Opener openers[] = {
        {"FileManager::openFile",
         [](const char* name) {
             FileManager files;
             ZelkTest::mountDirectory(files);
             return files.openFile(name, false);
         }},
        {"RawFilePkg::openFile",
         [](const char* name) {
             RawFilePkg package("");
             return package.openFile(name, false);
         }},
    };
    const std::vector<uint8_t> old = filled(3000, 40), next = filled(70000, 41);
    for (const Opener& opener : openers) {
        for (const Case& c : cases) {
            TempDir dir;
            fs::create_directories(dir.file("project/sub"));
            fs::create_directories(dir.file("elsewhere/sub"));
            writeFileBytes(dir.file("project/sub/t.bin"), old);
            const int status = ZelkTest::runInChild([&] {
                if (chdir(dir.file("project").c_str()) != 0)
                    return 1;
                int bits = 0;
                for (const char* name : {"sub/t.bin", "sub/new.bin", "bare.bin"}) {
                    std::unique_ptr<DataStream> stream(opener.open(name));
                    if (!stream || !writeAll(*stream, next) || chdir(dir.file("elsewhere").c_str()) != 0)
                        return 2;
                    if (c.ending == Ending::CLOSED)
                        bits |= stream->closeChecked() ? 0 : 4;
                    if (c.ending == Ending::DISCARDED)
                        stream->discard();
                    stream.reset();
                    if (chdir(dir.file("project").c_str()) != 0)
                        return 3;
                }
                return bits;
            });
            const std::string row = std::string(opener.what) + ", " + c.what;
            ASSERT_EQ(status, 0) << row;
            const bool lands = c.ending != Ending::DISCARDED;
            EXPECT_EQ(readFileBytes(dir.file("project/sub/t.bin")), lands ? next : old) << row;
            EXPECT_EQ(fs::exists(dir.file("project/sub/new.bin")), lands) << row;
            EXPECT_EQ(fs::exists(dir.file("project/bare.bin")), lands) << row;
            EXPECT_EQ(temporaryCount(dir.file("project/sub")), 0u) << row;
            EXPECT_EQ(temporaryCount(dir.file("project")), 0u) << row;
            EXPECT_EQ(folderEntries(dir.file("elsewhere")), std::vector<std::string>{"sub"}) << row;
            EXPECT_EQ(folderEntries(dir.file("elsewhere/sub")), std::vector<std::string>{}) << row;
        }
    }
}

// A host name is written so that the name still reads back from its end: a
// '.' or any byte but letters, digits, '-' and '_' as %XX, one that would
// grow past 64 bytes so as '~' and a digest. Saves of that host find their
// own dead files by it. Host names of a UTS namespace of the test's own.
TEST(AtomicFileDataStream, AnyHostNameReadsBack)
{
    struct Case {
        std::string host;
        std::string written; // "" for a digest
    };
    const Case cases[] = {
        {"build-7_a", "build-7_a"},
        {"render.farm", "render%2Efarm"},
        {"a b%~", "a%20b%25%7E"},
        {std::string(64, 'x'), std::string(64, 'x')},
        {std::string(21, '.') + "a", "%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2E%2Ea"},
        {std::string(22, '.'), ""},
        {std::string(21, '.') + "ab", ""},
    };
    const std::string ns = pidNamespace();
    std::vector<std::string> digests;
    for (const Case& c : cases) {
        TempDir dir;
        const std::string dead = std::to_string(endedProcess());
        // Exit status bits: 1 the host was set, 2 the dead save of the same
        // host was removed, 4 the new save was made.
        const int status = ZelkTest::runInChild([&] {
            if (unshare(CLONE_NEWUTS) != 0 || sethostname(c.host.data(), c.host.size()) != 0)
                return 0;
            const std::string writer = ownWriter(dir);
            ZelkTest::writeFileText(dir.file("writer"), writer);
            const std::string left = dir.file(".m.zmod." + writer + "-" + dead + "-1-0123abcd.tmp");
            writeFileBytes(left, {1});
            const bool saved = writeWholeFile(dir.file("m.zmod").c_str(), {{"x", 1}});
            return 1 | (fs::exists(left) ? 0 : 2) | (saved ? 4 : 0);
        });
        if (status == 0)
            GTEST_SKIP() << "no UTS namespace of its own here";
        EXPECT_EQ(status, 7) << c.host;
        const std::vector<uint8_t> bytes = readFileBytes(dir.file("writer"));
        const std::string writer(bytes.begin(), bytes.end());
        ASSERT_GT(writer.size(), ns.size() + 1) << c.host;
        EXPECT_EQ(writer.substr(writer.size() - ns.size() - 1), "-" + ns) << c.host;
        const std::string host = writer.substr(0, writer.size() - ns.size() - 1);
        if (!c.written.empty()) {
            EXPECT_EQ(host, c.written);
        } else {
            EXPECT_EQ(host.size(), 17u) << host;
            EXPECT_EQ(host.find_first_not_of("0123456789abcdef", 1), std::string::npos) << host;
            EXPECT_EQ(host[0], '~');
            digests.push_back(host);
        }
    }
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_NE(digests[0], digests[1]);
}

// A process that cannot tell its own PID namespace (no /proc) writes 0 for
// it and proves no other writer dead, of its host or not.
TEST(AtomicFileDataStream, WithoutItsNamespaceASaveProvesNothingDead)
{
    TempDir dir;
    const std::string own = ownWriter(dir);
    const std::string host = own.substr(0, own.rfind('-'));
    const std::string dead = std::to_string(endedProcess());
    const std::string left[] = {".m.zmod." + host + "-0-" + dead + "-1-0123abcd.tmp",
                                ".m.zmod." + own + "-" + dead + "-1-0123abcd.tmp"};
    for (const std::string& name : left)
        writeFileBytes(dir.file(name), {1});
    // Exit status bits: 1 /proc hidden, 2 the namespace written as 0, 4 saved.
    const int status = ZelkTest::runInChild([&] {
        const ZelkTest::SmallFileSystem noProc("/proc", "size=4k");
        if (!noProc.ok() || fs::exists("/proc/self"))
            return 0;
        AtomicFileDataStream stream(dir.file("m.zmod"));
        const bool unknown = writerOf(stream.getTemporaryPath(), "m.zmod") == host + "-0";
        return 1 | (unknown ? 2 : 0) | (stream.closeChecked() ? 4 : 0);
    });
    if (status == 0)
        GTEST_SKIP() << "/proc cannot be hidden here (needs the superuser)";
    EXPECT_EQ(status, 7);
    for (const std::string& name : left)
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
}
