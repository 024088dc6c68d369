// What tests of saves make of the system: a small file system that fills,
// and a process number that no process has.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ZelkTest {

// A process that has ended, and whose number is free for now.
inline pid_t endedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A small tmpfs for tests of full disks, seen by this process and its
// children only: it is mounted in a mount namespace of the process's own, so
// it goes when the process ends, however it ends.
class SmallFileSystem {
public:
    // `options` as mount(8) takes them for tmpfs, such as "size=128k".
    SmallFileSystem(const std::string& folder, const std::string& options) : m_folder(folder)
    {
        if (geteuid() != 0) {
            m_why = "mounting a tmpfs needs the superuser";
            return;
        }
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_why = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool ok() const { return m_mounted; }
    // Why it is not mounted.
    const std::string& why() const { return m_why; }

    // Writes `name` in the file system until no byte more fits; answers its size.
    size_t fill(const std::string& name = "filler") const
    {
        const int fd = ::open((m_folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return 0;
        const std::vector<char> block(4096, 'f');
        size_t total = 0;
        // Page by page, then byte by byte for what is left.
        for (const size_t step : {block.size(), size_t(1)})
            for (ssize_t wrote; (wrote = ::write(fd, block.data(), step)) > 0;)
                total += static_cast<size_t>(wrote);
        ::close(fd);
        return total;
    }

private:
    std::string m_folder;
    std::string m_why;
    bool m_mounted = false;
};

} // namespace ZelkTest
