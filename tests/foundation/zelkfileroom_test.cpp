// Room for an in-place save, taken before any byte of the file changes, on
// file systems that reserve it (tmpfs, ext4) and on one that does not (ext2,
// where only written blocks are taken).
#include "engine/foundation/zelkfileroom.h"
#include "tests/support/savefixtures.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ZelkTest::readFileBytes;

// A sparse file as a tool leaves it: `size` bytes of which only the
// first kibibyte and one more in the middle were ever written.
std::vector<uint8_t> writeSparseFile(const std::string& path, off_t size)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (const off_t at : {off_t(0), size / 2}) {
        const std::vector<uint8_t> part(1024, static_cast<uint8_t>('A' + at % 7));
        EXPECT_EQ(::pwrite(fd, part.data(), part.size(), at), static_cast<ssize_t>(part.size()));
        std::copy(part.begin(), part.end(), bytes.begin() + at);
    }
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return bytes;
}

off_t firstHole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::close(fd);
    return hole;
}

struct Room {
    int error;
    off_t size; // of the file after the reservation
};

Room reserve(const std::string& path, off_t length)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    const int error = Zelk::reserveFileRoom(fd, st.st_size, length);
    ::fstat(fd, &st);
    ::close(fd);
    return Room{error, st.st_size};
}

} // namespace

// A sparse file on a full disk: the room that writing over its holes would
// take is not there, so the reservation fails before any byte changes; with
// the room it succeeds and leaves the file's bytes as they were, its holes
// taken. A new length above, within and below the old size.
TEST(FileRoom, ASparseFileGetsRoomForItsHolesOrNone)
{
    const struct {
        const char* type;
        bool image;
    } systems[] = {{"ext2", true}, {"ext4", true}, {"tmpfs", false}};
    constexpr off_t OLD_SIZE = 64 * 1024;
    for (const auto& system : systems) {
        SCOPED_TRACE(system.type);
        ZelkTest::TempDir dir;
        const std::string mounted = dir.file("small");
        fs::create_directory(mounted);
        std::unique_ptr<ZelkTest::MountedFileSystem> disk;
        if (system.image)
            disk = std::make_unique<ZelkTest::SmallDiskImage>(mounted, system.type, 1024);
        else
            disk = std::make_unique<ZelkTest::SmallFileSystem>(mounted, "size=512k");
        if (!disk->ok())
            GTEST_SKIP() << disk->why();
        const std::string path = mounted + "/sparse.zmod";
        for (const off_t length : {OLD_SIZE + 8192, OLD_SIZE, OLD_SIZE / 2 + 4096}) {
            SCOPED_TRACE(length);
            const std::vector<uint8_t> old = writeSparseFile(path, OLD_SIZE);
            ASSERT_LT(firstHole(path), OLD_SIZE) << "the file has no hole";
            disk->fill();
            const Room full = reserve(path, length);
            EXPECT_EQ(full.error, ENOSPC);
            EXPECT_EQ(full.size, OLD_SIZE);
            EXPECT_EQ(readFileBytes(path), old);

            disk->empty();
            const Room room = reserve(path, length);
            EXPECT_EQ(room.error, 0);
            EXPECT_EQ(room.size, std::max(OLD_SIZE, length));
            std::vector<uint8_t> expected = old;
            expected.resize(static_cast<size_t>(room.size), 0);
            EXPECT_EQ(readFileBytes(path), expected);
            // Where room is taken by writing, nothing the save writes below
            // its length can need a block now.
            if (std::string(system.type) == "ext2") {
                EXPECT_GE(firstHole(path), length);
            }
        }
    }
}
