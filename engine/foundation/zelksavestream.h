// The two streams that save a file: one replaced whole by a rename
// (AtomicFileDataStream), and one written over in place where its folder
// takes no new file (InPlaceFileDataStream).
#pragma once

#include "engine/foundation/zelkdatastream.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Zelk {

// A file written under a temporary name in its target's folder and put in
// the target's place by a rename once it is closed whole, so that a reader
// never finds half of it and the file it replaces stays as it was until then.
// Closing commits, and so does deleting, as for any file stream. The
// temporary file is removed instead, and the target keeps what it held (or
// stays absent), when a write, the flush, the sync, the close or the rename
// failed, after discard(), or when the stream is deleted while an exception
// unwinds past the code that made it. A target that is a symbolic link has
// the file it names replaced; a replaced file keeps its permission bits (and
// its owner where the process may give it), a new one gets those of "wb"
// under the umask. The folder is held open from the start: the rename and
// the clean-up happen in the folder the file was opened in, wherever the
// process has moved since.
//
// Its temporary names and the sweep of those a killed save left are those
// of zelktemporaryname.h.
//
// While its temporary file exists the stream is listed in the process's
// table of them (process/zelktemporarylist.h), which a signal handler empties.
//
// getError() says why the save failed: the target refused (EISDIR for a
// folder, EACCES, ENAMETOOLONG, ...), the temporary file not made, a write,
// the flush, the sync, the close or the rename.
class AtomicFileDataStream : public FileHandleDataStream {
public:
    // Creates the temporary file; isOpen() is false when that fails (a
    // missing folder, a target that is no regular file or may not be
    // written, a folder that takes no new name). With a stamp, the file is
    // made with no permission bit the stamp lacks and then given its bits,
    // before any byte is written, and it takes the stamp's times once its
    // last byte is flushed, before the rename.
    explicit AtomicFileDataStream(const std::string& target, const FileStamp* stamp = nullptr);
    ~AtomicFileDataStream() override;

    // Both commit; closeChecked answers whether the target now holds exactly
    // what was written.
    void close() override;
    bool closeChecked() override;
    // Removes the temporary file, leaving the target alone.
    void discard() override;

    // The temporary file as the folder was named at the start, "" once
    // committed or discarded.
    const std::string& getTemporaryPath() const { return m_temporary; }
    // Why the temporary file could not be made in the target's folder (errno),
    // 0 when it was made or the target itself was refused first.
    int getTemporaryError() const { return m_temporaryError; }

private:
    struct Temporary {
        std::string target;
        int folder = -1;
        std::string replacedName;
        std::string name;
        // The temporary file by the path of its folder at the start.
        std::string path;
        int slot = -1;
        FILE* file = nullptr;
        // Why the temporary file could not be made in the folder.
        int error = 0;
        // Why there is no temporary file, whatever refused it.
        int refused = 0;
    };
    AtomicFileDataStream(Temporary temporary, const FileStamp* stamp);
    static Temporary createTemporary(const std::string& target, const FileStamp* stamp);
    // Drops the listing and the folder once the temporary file is gone.
    void forgetTemporary();

    // The folder of the file the rename replaces (the target, or what its
    // link names), held open; -1 once done.
    int m_folder;
    std::string m_replacedName;
    std::string m_temporaryName;
    std::string m_temporary;
    int m_slot;
    int m_temporaryError;
    // Exceptions in flight when the stream was made: more at its deletion
    // mean its writer is being unwound, and what it wrote is not whole.
    int m_uncaught;
    bool m_committed = false;
};

// A regular file written in place, for a folder where no temporary file can
// be made. What is written is held in memory until the close (a seek past
// the end and a write there leave zeros between, as in a file); the room for
// it is reserved in the file before any of the file's bytes change, and only
// then is it written over the file, which is cut to its new length and put on
// the disk. Where the file system reserves nothing (no fallocate), the holes
// of a sparse file are filled with zeros and zeros are written past its end
// first, which changes none of its bytes; one whose block count shows holes
// that its system does not tell where they lie cannot be reserved for, and
// its save is refused (EOPNOTSUPP). A save that cannot get the room (a full
// disk, a file-size limit) fails and leaves the file byte for byte as it
// was; so do discard() and an
// exception unwinding the writer, as for AtomicFileDataStream. Not atomic: a
// kill or a failure of the disk while the bytes are written leaves a mix,
// and so can a full disk on a copy-on-write file system (btrfs, XFS with
// reflinks, ZFS), where reserving room over blocks that hold data reserves
// nothing for writing over them.
// The file itself is opened at the start, so a later change of folder does
// not matter.
class InPlaceFileDataStream : public DataStream {
public:
    // Opens the file for writing; isOpen() is false when it is no regular
    // file or may not be written.
    explicit InPlaceFileDataStream(const std::string& target);
    ~InPlaceFileDataStream() override;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    void skip(int32_t distance) override;
    void seek(uint64_t position) override;
    uint64_t tell() const override;
    bool eof() const override;
    // Both commit; closeChecked answers whether the file now holds exactly
    // what was written.
    void close() override;
    bool closeChecked() override;
    // Drops what was written, leaving the file as it was.
    void discard() override;
    const uint8_t* getPtr() override { return nullptr; }

    bool isOpen() const { return m_file >= 0; }
    // Why the open or the commit failed (errno; ENOSPC for a full disk), 0
    // if none did.
    int getError() const override { return m_error; }
    // Gives the file the stamp once it is written whole: its permission
    // bits once the room is reserved, before any byte changes, and its
    // times after the last write and the cut.
    void setStamp(const FileStamp& stamp);

private:
    bool commit();

    int m_file = -1;
    std::optional<FileStamp> m_stamp;
    std::vector<uint8_t> m_held;
    // May lie past the bytes held, as in a file: a write there fills the
    // gap with zeros.
    uint64_t m_position = 0;
    bool m_writeError = false;
    bool m_committed = false;
    int m_error = 0;
    int m_uncaught;
};

} // namespace Zelk
