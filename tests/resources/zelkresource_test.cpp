/*
 * Tests the Resource base class and the stored resource file format: writing, reading and refusing
 * damaged input, through a FileManager, through plain memory streams and through streams that fail
 * part way. Saves write through an atomic file stream, so a failed save must leave the earlier
 * file byte for byte and no stray entries in the folder; this is checked with a stream that stops
 * writing and with a child process under a file-size limit. Each failed save must report the
 * system error number of the step that failed. The ResourceManager tests here cover the released
 * list: a managed resource is held there until a purge destroys it.
 */
#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelksavestream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkresourcemanager.h"
#include "platform/winui/messagebox.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

using namespace Zelk;
using ZelkTest::hexBytes;
using ZelkTest::readFileBytes;
using ZelkTest::toHex;

// A small stored resource for the save and load paths.
class ResProbe : public Resource {
    ZELK_DECLARE_CLASS()
public:
    // Counts destructions, so a test can tell a resource that was released from one that was
    // destroyed; tests reset the count before relying on it.
    ~ResProbe() override { ++s_destroyed; }
    void serialize(Archive& ar, int32_t) override { ar << value; }
    uint32_t value = 0;
    static int s_destroyed;
};
int ResProbe::s_destroyed = 0;
// The factory lets the loader create a ResProbe again from the class name stored in the file.
ZELK_IMPLEMENT_CLASS(ResProbe, &Resource::s_classInfo, 100, &defaultFactory<ResProbe>);

namespace {

struct Files {
    FileManager fm;
    // Mounts the test's directory into fm, so that paths under a TempDir can be opened and written
    // through it.
    Files() { ZelkTest::mountDirectory(fm); }
};

} // namespace

TEST(Resource, RecordAndInitialState)
{
    const ClassInfo* info = ClassInfo::findClass("Resource");
    ASSERT_EQ(info, &Resource::s_classInfo);
    EXPECT_EQ(info->parent, &BaseObject::s_classInfo);
    EXPECT_EQ(info->version, 100);
    // Resource is abstract for loading purposes: its record has no factory, and only subclasses
    // such as ResProbe register one.
    EXPECT_EQ(info->factory, nullptr);
    ResProbe r;
    EXPECT_EQ(r.getRefCount(), 1);
    EXPECT_TRUE(r.getKey().isNull());
    EXPECT_TRUE(r.getKeepCPUData());
    EXPECT_EQ(r.getName(), "");
    EXPECT_EQ(r.getLoadRecord(), nullptr);
    r.setName(std::string("mesh01"));
    EXPECT_EQ(r.getName(), "mesh01");
    // A null name is stored as an empty name.
    r.setName(static_cast<const char*>(nullptr));
    EXPECT_EQ(r.getName(), "");
}

// No manager holds this resource, so the last release destroys it at once instead of putting it on
// a released list.
TEST(Resource, UnmanagedReleaseCountsDown)
{
    ResProbe::s_destroyed = 0;
    auto* r = new ResProbe;
    r->addRef();
    r->release();
    EXPECT_EQ(r->getRefCount(), 1);
    EXPECT_EQ(ResProbe::s_destroyed, 0);
    r->release();
    EXPECT_EQ(ResProbe::s_destroyed, 1);
}

// The stored form is described in docs/model-format.md.
TEST(ResourceFile, NullObjectFileBytes)
{
    ZelkTest::TempDir dir;
    Files files;
    ASSERT_TRUE(writeResourceFile(files.fm, dir.file("null.zmod").c_str(), nullptr));
    // Even a null object writes a complete file: the same header as every other file, followed by
    // an empty body.
    EXPECT_EQ(toHex(readFileBytes(dir.file("null.zmod"))), "89 67 45 23 64 00 00 00 01 00 00 00 00 00");
}

TEST(ResourceFile, SaveAndLoadThroughTheFileManager)
{
    ZelkTest::TempDir dir;
    Files files;
    ResProbe p;
    p.value = 0xA1B2C3D4;
    // Backslashes reach the disk as forward slashes.
    std::string path = dir.str() + "\\probe.zanim";
    // The file begins with the 12 header bytes seen in every saved file; the last four bytes are
    // value 0xA1B2C3D4 in little-endian order.
    ASSERT_TRUE(saveResourceFile(&p, FixedString(path)));
    std::vector<uint8_t> bytes = readFileBytes(dir.file("probe.zanim"));
    EXPECT_EQ(toHex(bytes), toHex(hexBytes("89 67 45 23 64 00 00 00 01 00 00 00"
                                           "64 00 08 52 65 73 50 72 6f 62 65 d4 c3 b2 a1")));

    std::unique_ptr<DataStream> in(files.fm.openFile(path.c_str(), true));
    ASSERT_TRUE(in);
    RefPtr<ResProbe> q = dynamicRefCast<ResProbe>(readResourceFile(*in, 0));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->value, 0xA1B2C3D4u);
}

// The first 12 bytes are not checked on load: any header is accepted and only the body is read.
TEST(ResourceFile, ArbitraryHeaderIsIgnoredOnLoad)
{
    std::vector<uint8_t> b = hexBytes("00 11 22 33 44 55 66 77 88 99 aa bb"
                                      "64 00 08 52 65 73 50 72 6f 62 65 01 00 00 00");
    MemoryDataStream in("", b.data(), b.size(), nullptr);
    RefPtr<ResProbe> o = dynamicRefCast<ResProbe>(readResourceFile(in, 0));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value, 1u);
}

TEST(ResourceFile, TruncatedFileGivesNoObject)
{
    std::vector<uint8_t> b = hexBytes("89 67 45 23 64 00 00 00 01 00 00 00"
                                      "64 00 08 52 65 73 50 72 6f 62 65 01 00 00 00");
    // Every prefix, from zero bytes to one byte short of the whole file, must fail with SHORT_READ
    // and yield no object.
    for (size_t n = 0; n < b.size(); ++n) {
        MemoryDataStream in("", b.data(), n, nullptr);
        ArchiveStatus status;
        EXPECT_FALSE(readResourceFile(in, 0, &status)) << n;
        EXPECT_EQ(status.failure, ArchiveFailure::SHORT_READ) << n;
    }
}

// A save that fails says why, as the system's error number of the open, the
// write, the flush or the rename that failed; the reason comes back with the
// answer, not through a value another save could change meanwhile.
TEST(ResourceFile, SaveFailuresAreReportedWithTheirReason)
{
    ZelkTest::TempDir dir;
    Files files;
    ResProbe p;
    ZelkTest::writeFileText(dir.file("blocker"), "a file");
    // A folder that has a file's name makes the open fail with EISDIR.
    std::filesystem::create_directory(dir.file("folder.zmod"));
    const struct {
        const char* what;
        std::string path;
        int error;
    } cases[] = {
        // Nothing is created on the way.
        {"a missing folder", dir.file("missing/a.zmod"), ENOENT},
        {"a file where a folder should be", dir.file("blocker/a.zmod"), ENOTDIR},
        {"a folder", dir.file("folder.zmod"), EISDIR},
        {"a name longer than a folder entry", dir.file(std::string(251, 'm') + ".zmod"), ENAMETOOLONG},
        // The writes or the flush fail.
        {"a full disk", "/dev/full", ENOSPC},
        {"saved", dir.file("a.zmod"), 0},
    };
    // Each case passes its own error variable, which starts at -1, so a save that does not set it
    // shows up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int error = -1;
        EXPECT_EQ(writeResourceFile(files.fm, c.path.c_str(), &p, &error), c.error == 0);
        EXPECT_EQ(error, c.error) << std::strerror(error);
    }
    // After the failures only the successful a.zmod is new: no folder was created and no temporary
    // file was left.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    EXPECT_EQ(ZelkTest::folderEntries(dir.str()), (std::vector<std::string>{"a.zmod", "blocker", "folder.zmod"}));

    // A file-size limit: the write past it fails.
    const int limited = ZelkTest::runInChild([&] {
        // Ignoring SIGXFSZ makes a write past the limit return EFBIG instead of killing the
        // process; a child process keeps the 4-byte limit away from the test itself.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {4, 4};
        setrlimit(RLIMIT_FSIZE, &r);
        int error = 0;
        Files own;
        return writeResourceFile(own.fm, dir.file("b.zmod").c_str(), &p, &error) ? 0 : error;
    });
    EXPECT_EQ(limited, EFBIG);

    // No writable package; no file manager; no path.
    FileManager readOnly;
    ZelkTest::mountDirectory(readOnly, "", "ro", 1, true);
    int error = -1;
    // With the directory mounted read-only, the save reports EROFS.
    EXPECT_FALSE(writeResourceFile(readOnly, dir.file("c.zmod").c_str(), &p, &error));
    EXPECT_EQ(error, EROFS);
    // An empty path is refused with ENOENT.
    EXPECT_FALSE(saveResourceFile(&p, FixedString(""), &error));
    EXPECT_EQ(error, ENOENT);
}

// A resource with a payload of bytes, for saves that fail part way.
class BulkProbe : public Resource {
    ZELK_DECLARE_CLASS()
public:
    void serialize(Archive& ar, int32_t) override { ar.serializeRawArray0(bytes); }
    std::vector<uint8_t> bytes;
};
ZELK_IMPLEMENT_CLASS(BulkProbe, &Resource::s_classInfo, 100, &defaultFactory<BulkProbe>);

namespace {

// Takes `budget` bytes, then takes no more.
class FailingAfter : public AtomicFileDataStream {
public:
    FailingAfter(const std::string& path, size_t budget) : AtomicFileDataStream(path), m_budget(budget) {}
    // Passes through at most the remaining budget and returns the shorter count; once the budget
    // is zero the base write is not called at all.
    size_t write(const void* buffer, size_t count) override
    {
        const size_t n = std::min(count, m_budget);
        m_budget -= n;
        return n ? AtomicFileDataStream::write(buffer, n) : 0;
    }

private:
    size_t m_budget;
};

// Writes the whole file into memory, giving the exact bytes a successful save would put on disk.
std::vector<uint8_t> savedBytes(BaseObject* object)
{
    GrowableMemoryStream memory;
    EXPECT_TRUE(writeResourceFile(memory, object));
    return memory.take();
}

} // namespace

// A save that stops part way keeps the file it would have replaced, byte for
// byte, and leaves nothing else behind.
TEST(ResourceFile, ASaveThatFailsPartWayKeepsTheEarlierFile)
{
    ZelkTest::TempDir dir;
    const std::string path = dir.file("model.zmod");
    ResProbe earlier;
    earlier.value = 0x1234;
    const std::vector<uint8_t> old = savedBytes(&earlier);
    BulkProbe next;
    next.bytes.assign(100000, 0xAB);
    const size_t size = savedBytes(&next).size();
    // Budgets cover nothing written, part of the header, exactly the 12 header bytes, one byte of
    // the body, half the file, and one byte short of it.
    for (size_t budget : {size_t(0), size_t(5), size_t(12), size_t(13), size / 2, size - 1}) {
        ZelkTest::writeFileBytes(path, old);
        {
            // The inner scope ends before the checks, so the stream's destructor has run by the
            // time the file and the folder are read.
            FailingAfter stream(path, budget);
            ASSERT_TRUE(stream.isOpen());
            EXPECT_FALSE(writeAndCloseResourceFile(stream, &next)) << budget;
        }
        EXPECT_EQ(readFileBytes(path), old) << budget;
        EXPECT_EQ(ZelkTest::folderEntries(dir.str()), std::vector<std::string>{"model.zmod"}) << budget;
    }
    // A budget of exactly the file's size succeeds and replaces the file with the new bytes.
    FailingAfter enough(path, size);
    EXPECT_TRUE(writeAndCloseResourceFile(enough, &next));
    EXPECT_EQ(readFileBytes(path), savedBytes(&next));
}

// The engine's own save path under a limit of the file size, as on a disk
// that fills: reported, and the earlier file kept.
TEST(ResourceFile, AFullDiskKeepsTheEarlierFile)
{
    ZelkTest::TempDir dir;
    const std::string path = dir.file("model.zmod");
    ResProbe earlier;
    const std::vector<uint8_t> old = savedBytes(&earlier);
    BulkProbe next;
    next.bytes.assign(58756, 0xCD);
    const size_t size = savedBytes(&next).size();
    // Only a limit of at least the file's size lets the save through; at size - 1 the last write
    // is cut off.
    for (rlim_t limit : {rlim_t(0), rlim_t(4000), rlim_t(size - 1), rlim_t(size)}) {
        ZelkTest::writeFileBytes(path, old);
        // The child returns 1 for a save and 0 for a failure; the size limit dies with the child.
        const int status = ZelkTest::runInChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit r = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
            Files files;
            return writeResourceFile(files.fm, path.c_str(), &next) ? 1 : 0;
        });
        const bool saved = limit >= size;
        EXPECT_EQ(status, saved ? 1 : 0) << limit;
        EXPECT_EQ(readFileBytes(path), saved ? savedBytes(&next) : old) << limit;
        // Neither a failed nor a successful save leaves a temporary file next to the target.
        EXPECT_EQ(ZelkTest::folderEntries(dir.str()), std::vector<std::string>{"model.zmod"}) << limit;
    }
}

TEST(ResourceManager, ManagedResourceWaitsOnTheReleasedList)
{
    ZelkTest::TempDir dir;
    Files files;
    ResProbe p;
    p.value = 7;
    ASSERT_TRUE(writeResourceFile(files.fm, dir.file("a.zanim").c_str(), &p));
    ResProbe::s_destroyed = 0;
    {
        ResourceManager rm;
        FixedString path(dir.file("a.zanim"));
        Resource* r = rm.getResource(path, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->getKey(), path);
        // Two references: the caller's and the one held by the manager's record.
        EXPECT_EQ(r->getRefCount(), 2);
        EXPECT_EQ(rm.getReleasedCount(), 0u);
        // Releasing back to one reference puts the resource on the released list instead of
        // destroying it.
        r->release();
        EXPECT_EQ(r->getRefCount(), 1);
        EXPECT_EQ(rm.getReleasedCount(), 1u);
        EXPECT_EQ(ResProbe::s_destroyed, 0);
        // A forced purge destroys everything on the released list, whatever its age.
        rm.purge(true);
        EXPECT_EQ(ResProbe::s_destroyed, 1);
        EXPECT_EQ(rm.getReleasedCount(), 0u);
    }
}

// A material name that claims 65,535 bytes, then 8 bytes and the end: the
// name is no name, and loading many such files, each cut short with other
// bytes, leaves the string pool (which never frees) as it was.
TEST(ResourceFile, DamagedFilesLeaveTheStringPoolAsItWas)
{
    Platform::ScopedMessageBoxRecorder boxes;
    ZelkTest::LogCapture log;
    const std::vector<uint8_t> repro =
        readFileBytes(ZelkTest::dataPath("../../fuzz/corpus/resource/resource-truncated-string-interned.zmod"));
    // Expects the stored repro file to be exactly 33 bytes long.
    ASSERT_EQ(repro.size(), 33u);
    const auto load = [](const std::vector<uint8_t>& bytes) {
        GrowableMemoryStream in(bytes);
        ArchiveStatus status;
        EXPECT_FALSE(readResourceFile(in, 0, &status));
        EXPECT_EQ(status.failure, ArchiveFailure::SHORT_READ);
        EXPECT_EQ(status.failureClass, "Material");
    };
    // The first load happens before the pool is measured, so anything it adds once is already
    // counted in before.
    load(repro);
    const size_t before = StringPool::size();
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> bytes = repro;
        char body[9];
        // Eight zero-padded digits, for example i = 42 gives "00000042"; snprintf needs the ninth
        // byte for its terminator, which is not copied.
        std::snprintf(body, sizeof body, "%08d", i);
        std::memcpy(bytes.data() + 25, body, 8); // the 8 bytes of the name that are there
        load(bytes);
    }
    // A thousand different partial names must add nothing to the pool, so the cut-off name is
    // never interned.
    EXPECT_EQ(StringPool::size(), before);
}
