// What tests of saves make of the system: small file systems that fill,
// and a process number that no process has.
#pragma once

#include "tests/support/testsupport.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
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

// A small file system for tests of full disks, seen by this process and its
// children only: it is mounted in a mount namespace of the process's own, so
// it goes when the process ends, however it ends.
class MountedFileSystem {
public:
    ~MountedFileSystem()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;

    bool ok() const { return m_mounted; }
    // Why it is not mounted.
    const std::string& why() const { return m_why; }

    // Mounted again read-only, or writable again, with its options.
    bool setReadOnly(bool readOnly) const
    {
        return mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), m_options.c_str()) ==
               0;
    }
    // Gives back what fill took.
    void empty(const std::string& name = "filler") const { ::unlink((m_folder + "/" + name).c_str()); }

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

protected:
    explicit MountedFileSystem(const std::string& folder) : m_folder(folder)
    {
        if (geteuid() != 0)
            m_why = "mounting a file system needs the superuser";
        else if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            m_why = std::string("no mount namespace of its own: ") + std::strerror(errno);
    }
    // Once the namespace is there (m_why empty).
    void mountHere(const char* source, const char* type, const char* options)
    {
        m_options = options;
        if (mount(source, m_folder.c_str(), type, 0, options) == 0)
            m_mounted = true;
        else
            m_why = std::string("cannot mount ") + type + ": " + std::strerror(errno);
    }

    std::string m_folder;
    std::string m_why;

private:
    std::string m_options;
    bool m_mounted = false;
};

// A small tmpfs.
class SmallFileSystem : public MountedFileSystem {
public:
    // `options` as mount(8) takes them for tmpfs, such as "size=128k".
    SmallFileSystem(const std::string& folder, const std::string& options) : MountedFileSystem(folder)
    {
        if (m_why.empty())
            mountHere("tmpfs", "tmpfs", options.c_str());
    }
};

// A small ext2 or ext4 file system made by mkfs on an image that a loop
// device serves (ext2 has no fallocate), with blocks of 1 KiB and none kept
// for the superuser. The image is removed at once; the loop device goes with
// the mount.
class SmallDiskImage : public MountedFileSystem {
public:
    SmallDiskImage(const std::string& folder, const std::string& type, size_t kib) : MountedFileSystem(folder)
    {
        if (!m_why.empty())
            return;
        const std::string image = folder + ".image";
        const int status =
            runCommand("PATH=\"$PATH:/usr/sbin:/sbin\"; command -v mkfs." + type +
                       " >/dev/null || exit 100; truncate -s " + std::to_string(kib) + "K " + shellQuote(image) +
                       " && mkfs." + type + " -q -F -b 1024 -m 0 " + shellQuote(image) + " >/dev/null 2>&1");
        const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        ::unlink(image.c_str());
        if (status != 0 || file < 0) {
            m_why = status == 100 ? "no mkfs." + type + " (e2fsprogs) here" : "mkfs." + type + " failed";
        } else {
            std::string device;
            const int loop = attachLoopDevice(file, device);
            // The mount holds the device from here on.
            if (loop >= 0) {
                mountHere(device.c_str(), type.c_str(), "");
                ::close(loop);
            }
        }
        if (file >= 0)
            ::close(file);
    }

private:
    // A free loop device serving `file`, open as `device`, cleared once
    // nothing holds it open; -1 when there is none (m_why says why).
    int attachLoopDevice(int file, std::string& device)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            m_why = std::string("no loop devices here: ") + std::strerror(errno);
            return -1;
        }
        int attached = -1;
        // Another process may take the free device first.
        for (int tries = 0; tries < 16 && attached < 0 && m_why.empty(); ++tries) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            device = "/dev/loop" + std::to_string(number);
            const int loop = number < 0 ? -1 : ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            if (loop < 0) {
                m_why = "no free loop device: " + device + ": " + std::strerror(errno);
                break;
            }
            struct loop_config config {};
            config.fd = static_cast<uint32_t>(file);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
                attached = loop;
                continue;
            }
            if (errno != EBUSY)
                m_why = std::string("cannot attach a loop device: ") + std::strerror(errno);
            ::close(loop);
        }
        ::close(control);
        if (attached < 0 && m_why.empty())
            m_why = "every free loop device was taken meanwhile";
        return attached;
    }
};

} // namespace ZelkTest
