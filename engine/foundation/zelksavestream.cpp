#include "engine/foundation/zelksavestream.h"

#include "engine/foundation/process/zelktemporarylist.h"
#include "engine/foundation/zelkfileroom.h"
#include "engine/foundation/zelktemporaryname.h"
#include "platform/posix/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

namespace Zelk {

namespace {

// What fopen's "wb" asks for; the umask takes its share.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr int TEMPORARY_TRIES = 16;

// A folder held for its entries; one that may be passed but not read still
// takes new names and renames.
int openFolder(const std::string& folder)
{
    const char* path = folder.empty() ? "." : folder.c_str();
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A folder's descriptor, closed on the way out unless taken.
struct HeldFolder {
    int fd;
    ~HeldFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int take() { return std::exchange(fd, -1); }
};

// A replacing file looks as the one it replaces did, but for the bits of a
// stamp. An owner the process may not give stays its own; fchown may clear
// set-id bits, so it goes first.
void takeOwnerAndMode(int fd, const struct stat& old, const FileStamp* stamp)
{
    struct stat now;
    if (fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        [[maybe_unused]] const int owned = fchown(fd, old.st_uid, old.st_gid);
    }
    [[maybe_unused]] const int moded = fchmod(fd, stamp ? stamp->mode : old.st_mode & 07777);
}

} // namespace

// ---------------------------------------------------------------------------
// AtomicFileDataStream

AtomicFileDataStream::Temporary AtomicFileDataStream::createTemporary(const std::string& target,
                                                                     const FileStamp* stamp)
{
    // Every string is built while there is nothing to undo: once the
    // temporary file exists, only what cannot throw is done.
    Temporary temporary;
    temporary.target = target;
    std::string replaced = target;
    struct stat old;
    bool exists = false;
    const auto refused = [&](int error) {
        temporary.refused = error;
        return std::move(temporary);
    };
    if (lstat(target.c_str(), &old) == 0) {
        if (S_ISLNK(old.st_mode)) {
            char resolved[PATH_MAX];
            if (!realpath(target.c_str(), resolved) || stat(resolved, &old) != 0)
                return refused(errno);
            replaced = resolved;
        }
        // As "wb" would be refused: a file without write permission for us.
        if (!S_ISREG(old.st_mode))
            return refused(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        if (access(replaced.c_str(), W_OK) != 0)
            return refused(errno);
        exists = true;
    } else if (errno != ENOENT) {
        return refused(errno);
    }
    const size_t slash = replaced.rfind('/');
    const std::string folderPath = slash == std::string::npos ? std::string() : replaced.substr(0, slash + 1);
    std::string name = replaced.substr(folderPath.size());
    if (name.empty())
        return refused(EISDIR);
    HeldFolder folder{openFolder(folderPath)};
    if (folder.fd < 0) {
        temporary.error = errno;
        return refused(temporary.error);
    }
    const WriterTag tag = currentWriterTag();
    removeStaleTemporaries(folder.fd, name, tag);
    for (int i = 0; i < TEMPORARY_TRIES; ++i) {
        std::string temporaryFile = temporaryName(name, tag);
        std::string temporaryPath = folderPath + temporaryFile;
        // Listed before it exists, so that no moment finds it unlisted.
        const int slot = listTemporaryFile(folder.fd, temporaryFile.c_str());
        // Never readable by more users than the stamp allows, even empty.
        const mode_t mode = stamp ? stamp->mode & 0777 : NEW_FILE_MODE;
        const int fd = openat(folder.fd, temporaryFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            const int error = errno;
            unlistTemporaryFile(slot);
            if (error == EEXIST)
                continue;
            temporary.error = error;
            temporary.refused = error;
            break;
        }
        if (exists)
            takeOwnerAndMode(fd, old, stamp);
        else if (stamp)
            Platform::setFileMode(fd, stamp->mode);
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            temporary.refused = errno;
            ::close(fd);
            unlinkat(folder.fd, temporaryFile.c_str(), 0);
            unlistTemporaryFile(slot);
            break;
        }
        temporary.folder = folder.take();
        temporary.replacedName = std::move(name);
        temporary.name = std::move(temporaryFile);
        temporary.path = std::move(temporaryPath);
        temporary.slot = slot;
        temporary.file = file;
        return temporary;
    }
    if (temporary.refused == 0)
        temporary.refused = EEXIST;
    return temporary;
}

AtomicFileDataStream::AtomicFileDataStream(const std::string& target, const FileStamp* stamp)
    : AtomicFileDataStream(createTemporary(target, stamp), stamp)
{
}

// Takes over what createTemporary made without building anything: nothing
// here throws, so the temporary file never outlives a stream made halfway.
AtomicFileDataStream::AtomicFileDataStream(Temporary temporary, const FileStamp* stamp)
    : FileHandleDataStream(std::move(temporary.target), temporary.file),
      m_folder(temporary.folder),
      m_replacedName(std::move(temporary.replacedName)),
      m_temporaryName(std::move(temporary.name)),
      m_temporary(std::move(temporary.path)),
      m_slot(temporary.slot),
      m_temporaryError(temporary.error),
      m_uncaught(std::uncaught_exceptions())
{
    if (!isOpen())
        noteError(temporary.refused);
    else if (stamp)
        keepTimes(*stamp);
}

AtomicFileDataStream::~AtomicFileDataStream()
{
    if (std::uncaught_exceptions() > m_uncaught)
        discard();
    else
        closeChecked();
}

void AtomicFileDataStream::close()
{
    closeChecked();
}

bool AtomicFileDataStream::closeChecked()
{
    if (m_temporaryName.empty())
        return m_committed;
    bool ok = isOpen() && !hasWriteError();
    ok = closeFile(true) && ok;
    if (ok && renameat(m_folder, m_temporaryName.c_str(), m_folder, m_replacedName.c_str()) != 0) {
        noteError(errno);
        ok = false;
    }
    if (ok) {
        // Makes the rename itself last; a folder that cannot be synced is left so.
        fsync(m_folder);
    } else {
        unlinkat(m_folder, m_temporaryName.c_str(), 0);
    }
    forgetTemporary();
    m_committed = ok;
    return ok;
}

void AtomicFileDataStream::discard()
{
    if (m_temporaryName.empty())
        return;
    closeFile();
    unlinkat(m_folder, m_temporaryName.c_str(), 0);
    forgetTemporary();
}

void AtomicFileDataStream::forgetTemporary()
{
    unlistTemporaryFile(m_slot);
    m_slot = -1;
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
    m_temporaryName.clear();
    m_temporary.clear();
}

// ---------------------------------------------------------------------------
// InPlaceFileDataStream

InPlaceFileDataStream::InPlaceFileDataStream(const std::string& target)
    : DataStream(target, 0), m_uncaught(std::uncaught_exceptions())
{
    // A regular file only, without waiting in the open of one that turned
    // into a pipe.
    struct stat st;
    m_file = Platform::openRegularFile(target.c_str(), st, O_WRONLY);
    if (m_file < 0)
        m_error = st.st_mode != 0 ? EINVAL : errno;
}

InPlaceFileDataStream::~InPlaceFileDataStream()
{
    if (std::uncaught_exceptions() > m_uncaught)
        discard();
    else
        closeChecked();
}

size_t InPlaceFileDataStream::read(void*, size_t)
{
    return 0;
}

size_t InPlaceFileDataStream::write(const void* buffer, size_t count)
{
    if (m_file < 0 || count == 0)
        return 0;
    if (m_position <= m_held.max_size() - count) {
        const size_t end = static_cast<size_t>(m_position) + count;
        try {
            // Zeros for a gap that a seek past the end left, as in a file.
            if (end > m_held.size())
                m_held.resize(end);
            std::memcpy(m_held.data() + m_position, buffer, count);
            m_position = end;
            return count;
        } catch (const std::exception&) {
        }
    }
    m_writeError = true;
    if (m_error == 0)
        m_error = ENOMEM;
    return 0;
}

void InPlaceFileDataStream::skip(int32_t distance)
{
    if (distance < 0)
        m_position -= std::min<uint64_t>(m_position, static_cast<uint64_t>(-static_cast<int64_t>(distance)));
    else
        seek(m_position + static_cast<uint64_t>(distance));
}

void InPlaceFileDataStream::seek(uint64_t position)
{
    m_position = std::min(position, static_cast<uint64_t>(std::numeric_limits<off_t>::max()));
}

uint64_t InPlaceFileDataStream::tell() const
{
    return m_position;
}

bool InPlaceFileDataStream::eof() const
{
    return m_file < 0 || m_position >= m_held.size();
}

bool InPlaceFileDataStream::commit()
{
    const off_t length = static_cast<off_t>(m_held.size());
    struct stat before;
    if (fstat(m_file, &before) != 0) {
        m_error = errno;
        return false;
    }
    // Until the room is there, no byte of the file changes.
    if (length > 0 && (m_error = reserveFileRoom(m_file, before.st_size, length)) != 0) {
        // Nor its times, where the process may set them: the zeros and the
        // cut of the reservation moved them.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        futimens(m_file, times);
        return false;
    }
    if (m_stamp)
        Platform::setFileMode(m_file, m_stamp->mode);
    if ((m_error = writeAllAt(m_file, m_held.data(), m_held.size(), 0)) != 0)
        return false;
    if (before.st_size > length && ftruncate(m_file, length) != 0) {
        m_error = errno;
        return false;
    }
    // After the last write and the cut, which set the modification time.
    if (m_stamp)
        Platform::setFileTimes(m_file, m_stamp->times);
    if (fsync(m_file) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

void InPlaceFileDataStream::setStamp(const FileStamp& stamp)
{
    m_stamp = stamp;
}

void InPlaceFileDataStream::close()
{
    closeChecked();
}

bool InPlaceFileDataStream::closeChecked()
{
    if (m_file < 0)
        return m_committed;
    // Bytes that could not all be held are no file: the earlier one stays.
    bool ok = !m_writeError && commit();
    if (::close(m_file) != 0 && ok) {
        m_error = errno;
        ok = false;
    }
    m_file = -1;
    std::vector<uint8_t>().swap(m_held);
    m_committed = ok;
    return ok;
}

void InPlaceFileDataStream::discard()
{
    if (m_file < 0)
        return;
    ::close(m_file);
    m_file = -1;
    std::vector<uint8_t>().swap(m_held);
}

} // namespace Zelk
