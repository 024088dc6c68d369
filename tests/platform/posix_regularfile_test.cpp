#include "platform/posix/regularfile.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace Platform;

// Only a regular file is opened, to read or to write, and the descriptor
// answered blocks as that of any file; a FIFO without its other end, a
// folder or a device is refused at once with its kind, or with errno when
// nothing could be opened. Each open in a child with an alarm, so that one
// that waits fails the test instead of holding it.
TEST(OpenRegularFile, OnlyARegularFileOpensForEitherAccess)
{
    ZelkTest::TempDir dir;
    const std::string file = dir.file("file"), link = dir.file("link"), fifo = dir.file("fifo");
    ZelkTest::writeFileText(file, "abc");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        int access;
        mode_t kind; // S_IFREG: opened; 0: nothing was found
        int error;   // errno when nothing was found
    } cases[] = {
        {file, O_RDONLY, S_IFREG, 0},
        {link, O_RDONLY, S_IFREG, 0},
        {file, O_WRONLY, S_IFREG, 0},
        {file, O_RDWR, S_IFREG, 0},
        {fifo, O_RDONLY, S_IFIFO, 0},
        {fifo, O_WRONLY, 0, ENXIO},
        {dir.str(), O_RDONLY, S_IFDIR, 0},
        {dir.str(), O_WRONLY, 0, EISDIR},
        {"/dev/null", O_WRONLY, S_IFCHR, 0},
        {dir.file("none"), O_RDONLY, 0, ENOENT},
    };
    for (const auto& c : cases) {
        // Exit status: 0 as expected, else the first check that failed.
        const int status = ZelkTest::runInChild([&] {
            alarm(20);
            struct stat info {};
            errno = 0;
            const int fd = c.access == O_RDONLY ? openRegularFile(c.path.c_str(), info)
                                                : openRegularFile(c.path.c_str(), info, c.access);
            const int error = errno;
            if ((fd >= 0) != (c.kind == S_IFREG))
                return 1;
            if ((info.st_mode & S_IFMT) != c.kind)
                return 2;
            if (fd < 0)
                return c.kind == 0 && error != c.error ? 3 : 0;
            const int flags = fcntl(fd, F_GETFL);
            if ((flags & O_ACCMODE) != c.access || (flags & O_NONBLOCK) != 0)
                return 4;
            if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
                return 5;
            char byte = 0;
            if (c.access != O_WRONLY && read(fd, &byte, 1) != 1)
                return 6;
            if (c.access != O_RDONLY && write(fd, "x", 1) != 1)
                return 7;
            return 0;
        });
        EXPECT_EQ(status, 0) << c.path << " " << c.access;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The same answer without an open: the kind of what is there, a FIFO
// without its other end and a device included, or errno when nothing is
// (a link that names nothing too); a regular file's own look.
TEST(LookAtRegularFile, TellsTheKindWithoutOpening)
{
    ZelkTest::TempDir dir;
    const std::string file = dir.file("file"), link = dir.file("link"), fifo = dir.file("fifo"),
                      dangling = dir.file("dangling");
    ZelkTest::writeFileText(file, "abc");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(dir.file("none").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        mode_t kind; // S_IFREG: a regular file; 0: nothing was found
        int error;   // errno when nothing was found
    } cases[] = {
        {file, S_IFREG, 0},       {link, S_IFREG, 0},          {fifo, S_IFIFO, 0},
        {dir.str(), S_IFDIR, 0},  {"/dev/null", S_IFCHR, 0},   {dir.file("none"), 0, ENOENT},
        {dangling, 0, ENOENT},    {file + "/x", 0, ENOTDIR},
    };
    for (const auto& c : cases) {
        struct stat info {};
        errno = 0;
        const bool regular = lookAtRegularFile(c.path.c_str(), info);
        const int error = errno;
        EXPECT_EQ(regular, c.kind == S_IFREG) << c.path;
        EXPECT_EQ(info.st_mode & S_IFMT, c.kind) << c.path;
        if (c.kind == 0) {
            EXPECT_EQ(error, c.error) << c.path;
        }
    }
    struct stat info {}, own {};
    ASSERT_TRUE(lookAtRegularFile(link.c_str(), info));
    ASSERT_EQ(::stat(file.c_str(), &own), 0);
    EXPECT_EQ(info.st_ino, own.st_ino);
    EXPECT_EQ(info.st_size, 3);
    EXPECT_FALSE(lookAtRegularFile(nullptr, info));
    EXPECT_EQ(info.st_mode, 0u);
}
