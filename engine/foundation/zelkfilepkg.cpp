#include "engine/foundation/zelkfilepkg.h"

#include "engine/foundation/zelksavestream.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkpath.h"
#include "engine/foundation/zelkplatform.h"
#include "platform/posix/regularfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Zelk {

namespace {

constexpr int DELETE_TRIES = 3;
constexpr uint32_t DELETE_RETRY_MS = 100;
constexpr int RENAME_CYCLES = 5;
constexpr uint32_t RENAME_RETRY_MS = 10;

// "dir/" names the directory itself; a trailing slash would also make the
// system resolve a symbolic link, so the no-follow checks look without it.
std::string withoutTrailingSlashes(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? path : std::string("/");
    return path.substr(0, end + 1);
}

// The whole file system is never walked: an empty path, one made of slashes
// only, or one that resolves to the root.
bool isFileSystemRoot(const std::string& full)
{
    if (full.find_first_not_of('/') == std::string::npos)
        return true;
    char resolved[PATH_MAX];
    return realpath(full.c_str(), resolved) && std::strcmp(resolved, "/") == 0;
}

// A directory itself, not a symbolic link to one.
bool isRealDir(const std::string& full)
{
    struct stat st;
    return lstat(withoutTrailingSlashes(full).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Lists a directory without passing through a symbolic link at its end.
DirHandle openDirNoFollow(const std::string& dir)
{
    int fd = open(withoutTrailingSlashes(dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return DirHandle();
    DIR* handle = fdopendir(fd);
    if (!handle)
        close(fd);
    return DirHandle(handle);
}

// Runs `attempt` up to DELETE_TRIES times; an entry that is already gone
// counts as deleted. Sleeps only between failed tries.
template <typename Attempt>
void deleteWithRetries(Attempt attempt)
{
    for (int i = 0; i < DELETE_TRIES; ++i) {
        if (attempt() == 0 || errno == ENOENT)
            return;
        if (i + 1 < DELETE_TRIES)
            sleepMs(DELETE_RETRY_MS);
    }
}

// Only these failures can be cured by removing what stands at the target.
bool targetInTheWay(int error)
{
    return error == EEXIST || error == ENOTEMPTY || error == ENOTDIR || error == EISDIR || error == EBUSY ||
           error == ETXTBSY;
}

bool entryExists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// FilePkgBase defaults

FILE* FilePkgBase::openCFile(const char*, const char*)
{
    return nullptr;
}

bool FilePkgBase::makeDirs(const char*)
{
    return false;
}

void FilePkgBase::deleteDir(const char*) {}

bool FilePkgBase::isDir(const char*)
{
    return false;
}

uint32_t FilePkgBase::getDirSize(const char*)
{
    return 0;
}

bool FilePkgBase::isPathExist(const char*)
{
    return false;
}

uint32_t FilePkgBase::getFileSize(const char*)
{
    return 0;
}

void FilePkgBase::deleteFile(const char*) {}

DataStream* FilePkgBase::openForWriting(const char* name, int& error)
{
    DataStream* stream = openFile(name, false);
    error = stream ? 0 : EROFS;
    return stream;
}

const char* FilePkgBase::getFullPath(std::string&, const char*)
{
    return nullptr;
}

void FilePkgBase::renameFile(const char*, const char*) {}

// ---------------------------------------------------------------------------
// RawFilePkg

DataStream* RawFilePkg::openForWriting(const char* name, int& error)
{
    error = EINVAL;
    return name ? openFileForWriting(m_root + name, {}, &error) : nullptr;
}

DataStream* RawFilePkg::openFile(const char* name, bool forRead)
{
    if (!name)
        return nullptr;
    if (!forRead) {
        int error = 0;
        return openForWriting(name, error);
    }
    const std::string full = m_root + name;
    // Only a regular file is read: a pipe or a device would block or never end.
    FILE* file = Platform::openRegularFileStream(full.c_str());
    if (!file)
        return nullptr;
    auto* stream = new FileHandleDataStream(full, file);
    if (!stream->isOpen()) {
        delete stream;
        return nullptr;
    }
    return stream;
}

bool RawFilePkg::isFileExist(const char* name)
{
    return isPathExist(name);
}

FILE* RawFilePkg::openCFile(const char* name, const char* mode)
{
    if (!name || !mode)
        return nullptr;
    FILE* file = std::fopen((m_root + name).c_str(), mode);
    if (!file)
        return nullptr;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool RawFilePkg::makeDirs(const char* path)
{
    if (!path)
        return false;
    std::string buffer = m_root + path;
    // Separators inside the root are not visited: the root must exist.
    for (size_t i = findSeparator(buffer, m_root.size()); i < buffer.size(); i = findSeparator(buffer, i + 1)) {
        // An existing directory simply fails here.
        osMakeDir(buffer.substr(0, i).c_str());
        buffer[i] = '/';
    }
    return true;
}

void RawFilePkg::deleteDir(const char* path)
{
    if (!path)
        return;
    const std::string full = m_root + path;
    if (isFileSystemRoot(full) || !isRealDir(full))
        return;
    DirVisitorDelete visitor;
    visitor.visit(full);
}

bool RawFilePkg::isDir(const char* path)
{
    return path && osIsDir((m_root + path).c_str());
}

uint32_t RawFilePkg::getDirSize(const char* path)
{
    if (!path)
        return 0;
    const std::string full = m_root + path;
    if (isFileSystemRoot(full))
        return 0;
    DirVisitorCalSize visitor;
    visitor.visit(full);
    return static_cast<uint32_t>(visitor.getTotal());
}

bool RawFilePkg::isPathExist(const char* path)
{
    return path && osFileExists((m_root + path).c_str());
}

uint32_t RawFilePkg::getFileSize(const char* path)
{
    return path ? osGetFileSize((m_root + path).c_str()) : 0;
}

void RawFilePkg::deleteFile(const char* path)
{
    if (path)
        osDeleteFile((m_root + path).c_str());
}

const char* RawFilePkg::getFullPath(std::string& out, const char* name)
{
    if (!name)
        return nullptr;
    out = m_root + name;
    return out.c_str();
}

void RawFilePkg::renameFile(const char* oldName, const char* newName)
{
    if (!oldName || !newName)
        return;
    osRenameFile((m_root + oldName).c_str(), (m_root + newName).c_str());
}

// ---------------------------------------------------------------------------
// DirVisitor

void DirVisitor::visit(const std::string& path)
{
    onEnterDir(path);
    if (stopped())
        return;
    descend(path);
    if (stopped())
        return;
    onLeaveDir(path);
}

void DirVisitor::descend(const std::string& path)
{
    if (!mayDescend())
        return;
    ++m_depth;
    visitChildren(path);
    --m_depth;
}

void DirVisitor::visitChildren(const std::string& path)
{
    const std::string dir = m_base + path;
    // A directory that cannot be listed counts as empty.
    DirHandle handle = openDirNoFollow(dir);
    if (!handle)
        return;
    while (dirent* entry = readdir(handle.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        // Gone since it was listed: nothing to visit.
        if (fstatat(dirfd(handle.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string child = (dir + "/" + name).substr(m_base.size());
        if (S_ISDIR(st.st_mode))
            visit(child);
        else
            onFile(child); // symbolic links too: they are never followed
        if (stopped())
            break;
    }
}

void DirVisitorDelete::onFile(const std::string& path)
{
    const std::string full = m_base + path;
    struct stat st;
    // Clear "read-only" on the file itself, never on a link's target.
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
        fchmodat(AT_FDCWD, full.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    deleteWithRetries([&] { return unlink(full.c_str()); });
}

void DirVisitorDelete::onLeaveDir(const std::string& path)
{
    const std::string full = m_base + path;
    deleteWithRetries([&] { return rmdir(full.c_str()); });
}

void DirVisitorCalSize::onFile(const std::string& path)
{
    const std::string full = m_base + path;
    struct stat st;
    // A link is an entry of its own and adds nothing.
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        m_total += osGetFileSize(full.c_str());
}

// ---------------------------------------------------------------------------
// Operating-system helpers

uint32_t osGetFileSize(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
}

bool osIsDir(const char* path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool osFileExists(const char* path)
{
    return path && access(path, F_OK) == 0;
}

bool osDeleteFile(const char* path)
{
    return path && unlink(path) == 0;
}

bool osMakeDir(const char* path)
{
    return path && mkdir(path, 0777) == 0;
}

namespace {

// The temporary file could not be made although the target may be written:
// the folder refuses new names to this process, or its file system refuses
// them to all. A full disk is not among these: writing in place there would
// lose the file.
bool folderTakesNoNewFile(int error)
{
    return error == EACCES || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

} // namespace

namespace {

// The stream, or null with its error.
template <class Stream>
DataStream* opened(std::unique_ptr<Stream> stream, int* error)
{
    if (error)
        *error = stream->isOpen() ? 0 : stream->getError();
    return stream->isOpen() ? stream.release() : nullptr;
}

} // namespace

DataStream* openFileForWriting(const std::string& path, const FileWriteOptions& options, int* error)
{
    struct stat st;
    const bool named = lstat(path.c_str(), &st) == 0;
    const bool reached = named && stat(path.c_str(), &st) == 0;
    // A device or a pipe is written into, as there is no file to replace;
    // so is a link that names nothing, which has nothing to lose.
    if ((reached && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) || (named && !reached)) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            if (error)
                *error = errno;
            return nullptr;
        }
        auto stream = std::make_unique<FileHandleDataStream>(path, file);
        if (options.stamp)
            stream->setStamp(*options.stamp);
        return opened(std::move(stream), error);
    }
    auto stream = std::make_unique<AtomicFileDataStream>(path, options.stamp);
    const int temporaryError = stream->getTemporaryError();
    if (stream->isOpen() || !reached || !S_ISREG(st.st_mode) || !folderTakesNoNewFile(temporaryError))
        return opened(std::move(stream), error);
    // A file the user may write in a folder that takes no new one is still
    // saved, in place: not atomic, so the log says so.
    auto inPlace = std::make_unique<InPlaceFileDataStream>(path);
    if (options.stamp)
        inPlace->setStamp(*options.stamp);
    if (inPlace->isOpen()) {
        const std::string& shown = options.shownPath.empty() ? path : options.shownPath;
        ZELK_LOG(FILEPKG_LOG_UNIT, FILEPKG_LINE_WRITTEN_IN_PLACE, LOG_WARNING,
                 "%s is written in place, not atomically: its folder takes no new file (%s)", shown.c_str(),
                 std::strerror(temporaryError));
    }
    return opened(std::move(inPlace), error);
}

bool writeWholeFile(const char* path, std::initializer_list<FilePart> parts)
{
    if (!path || !*path)
        return false;
    std::unique_ptr<DataStream> stream(openFileForWriting(path));
    if (!stream)
        return false;
    for (const FilePart& part : parts) {
        if (part.size != 0 && stream->write(part.data, part.size) != part.size) {
            // A replaced file keeps what it held.
            stream->discard();
            return false;
        }
    }
    return stream->closeChecked();
}

bool osRenameFile(const char* from, const char* to)
{
    if (!from || !to)
        return false;
    for (int cycle = 0; cycle < RENAME_CYCLES; ++cycle) {
        if (std::rename(from, to) == 0)
            return true;
        const int error = errno;
        // Without a source the target must survive.
        if (!entryExists(from))
            return false;
        if (targetInTheWay(error)) {
            osDeleteFile(to);
            if (std::rename(from, to) == 0)
                return true;
        }
        if (cycle + 1 < RENAME_CYCLES)
            sleepMs(RENAME_RETRY_MS);
    }
    return false;
}

} // namespace Zelk
