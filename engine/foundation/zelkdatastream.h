// Byte streams: the abstract DataStream and its memory, file-handle and
// buffer-object implementations.
#pragma once

#include "engine/foundation/zelktemporarylist.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace Zelk {

class DataStream {
public:
    explicit DataStream(std::string name = std::string(), uint64_t size = 0)
        : m_name(std::move(name)), m_size(size)
    {
    }
    virtual ~DataStream() = default;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    virtual size_t read(void* buffer, size_t count) = 0;
    virtual size_t write(const void* buffer, size_t count) = 0;
    // Reads up to `maxLength` bytes or to a delimiter (consumed, not stored);
    // `buffer` holds maxLength + 1 bytes. Returns the stored length.
    virtual size_t readLine(char* buffer, size_t maxLength, const char* delimiters = "\n");
    virtual std::string getLine(bool trim = true);
    // The whole contents, whatever the position.
    virtual std::string getAsString();
    virtual size_t skipLine(const char* delimiters = "\n");
    virtual void skip(int32_t distance) = 0;
    virtual void seek(uint64_t position) = 0;
    virtual uint64_t tell() const = 0;
    virtual bool eof() const = 0;
    virtual uint64_t size() const { return m_size; }
    virtual void close() = 0;
    // Closes and answers whether everything written reached its storage.
    // Only a file can fail here (a full disk shows at the flush).
    virtual bool closeChecked()
    {
        close();
        return true;
    }
    // Gives up what was written, where the stream can: a file replaced whole
    // keeps what it held. Any other stream simply closes.
    virtual void discard() { close(); }
    // Why a write, or the close that was to put the bytes on their storage,
    // failed: the system's error number (ENOSPC for a full disk), 0 while
    // nothing failed or where no system call did.
    virtual int getError() const { return 0; }
    // Pointer to the whole contents, size() bytes long; null when not available.
    virtual const uint8_t* getPtr() = 0;
    virtual bool isVerified() const { return false; }

    const std::string& getName() const { return m_name; }

protected:
    std::string m_name;
    uint64_t m_size;
};

using FreeFunction = void (*)(void*);

// What a save gives its file besides the bytes, as a copy takes it from its
// source: the permission bits, set before the first byte is written, and the
// times of last access and modification, set after the last. Both go
// through the file's descriptor, before the file is put in its place.
struct FileStamp {
    mode_t mode = 0;
    struct timespec times[2] {};
};

class MemoryDataStream : public DataStream {
public:
    // Wraps a block; `freeFunction` (may be null: not owned) releases it on close.
    MemoryDataStream(std::string name, void* block, size_t length, FreeFunction freeFunction);
    // Allocates an n-byte block of its own (not cleared).
    explicit MemoryDataStream(size_t n);
    // Copies what the source yields from its position, up to its size; the
    // size is then the number of bytes copied.
    explicit MemoryDataStream(DataStream& source);
    // The same from another memory stream (the implicit copy is deleted).
    explicit MemoryDataStream(MemoryDataStream& source) : MemoryDataStream(static_cast<DataStream&>(source)) {}
    ~MemoryDataStream() override;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    size_t readLine(char* buffer, size_t maxLength, const char* delimiters = "\n") override;
    size_t skipLine(const char* delimiters = "\n") override;
    void skip(int32_t distance) override;
    void seek(uint64_t position) override;
    uint64_t tell() const override;
    bool eof() const override;
    void close() override;
    const uint8_t* getPtr() override;

private:
    uint8_t* m_start = nullptr;
    uint8_t* m_pos = nullptr;
    uint8_t* m_end = nullptr;
    FreeFunction m_free = nullptr;
};

// A memory stream that grows as it is written, for building a file in memory
// whose size is not known beforehand. Reads, seeks and skips stay within
// the bytes held; writing past the end appends. Closing drops the bytes.
class GrowableMemoryStream : public DataStream {
public:
    GrowableMemoryStream() = default;
    // Starts with `bytes`, positioned at the start (for reading them back).
    explicit GrowableMemoryStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    void skip(int32_t distance) override;
    void seek(uint64_t position) override;
    uint64_t tell() const override { return m_pos; }
    bool eof() const override { return m_pos >= m_bytes.size(); }
    uint64_t size() const override { return m_bytes.size(); }
    void close() override;
    const uint8_t* getPtr() override { return m_closed ? nullptr : m_bytes.data(); }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    // Hands the bytes over and leaves the stream empty.
    std::vector<uint8_t> take();

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_closed = false;
};

class FileHandleDataStream : public DataStream {
public:
    // Takes over an open file; refuses (size 0, closed) a directory.
    FileHandleDataStream(std::string name, FILE* file);
    ~FileHandleDataStream() override;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    void skip(int32_t distance) override;
    void seek(uint64_t position) override;
    uint64_t tell() const override;
    bool eof() const override;
    void close() override;
    // Whole file read into a buffer with four zero bytes after it; for a
    // verified data file, the payload (and size() is then its length).
    const uint8_t* getPtr() override;
    bool isVerified() const override { return m_verified; }
    uint64_t size() const override;
    // For a verified data file, the payload.
    std::string getAsString() override;

    bool isOpen() const { return m_file != nullptr; }
    // Flushes and closes; false when a write, the flush or the close failed,
    // or when there was never a file.
    bool closeChecked() override;
    // True once a write, the flush or the close has failed.
    bool hasWriteError() const { return m_writeError; }
    int getError() const override { return m_error; }
    // Gives a regular file the stamp's permission bits now and its times
    // once the last byte is flushed at the close.
    void setStamp(const FileStamp& stamp);

protected:
    // Flushes (and with `sync` puts on the disk) and closes; false when any
    // of it failed.
    bool closeFile(bool sync = false);
    // Keeps the first failure's error number.
    void noteError(int error);
    // The stamp's times for the close, the bits left as they are.
    void keepTimes(const FileStamp& stamp);

private:
    FILE* m_file = nullptr;
    uint8_t* m_buffer = nullptr;
    const uint8_t* m_payload = nullptr;
    bool m_verified = false;
    bool m_writeError = false;
    bool m_hadFile = false;
    bool m_stamped = false;
    int m_error = 0;
    struct timespec m_times[2] {};
    uint64_t m_payloadSize = 0;
};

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
// Temporary names are ".NAME.HOST-NS-PID-COUNT-RANDOM.tmp": NAME the start
// of the target's name (at most TEMPORARY_NAME_BYTES), HOST the host name
// (bytes but letters, digits, '-' and '_' written as %XX; one that would
// take more than 64 bytes so written is '~' and 16 hex digits of a hash of
// it), NS the number of the writer's PID namespace (0 when unknown), PID the
// writer's process in it. Making one first removes those of the same target
// that are proven dead: of this host and namespace, and of a process that no
// longer runs (a save that was killed). Any other but this process's own is
// left alone until it has gone a day without a change, and then removed:
// one of another host or namespace, one in the earlier form without them
// (".NAME.PID-COUNT-RANDOM.tmp"), and one of this host and namespace whose
// process still runs (its number may have been taken by a later process).
//
// While its temporary file exists the stream is listed in the process's
// table of them (zelktemporarylist.h), which a signal handler empties.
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

// The part of a target's name that its temporary names hold.
inline constexpr size_t TEMPORARY_NAME_BYTES = 120;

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
    bool m_stamped = false;
    FileStamp m_stamp;
    std::vector<uint8_t> m_held;
    // May lie past the bytes held, as in a file: a write there fills the
    // gap with zeros.
    uint64_t m_position = 0;
    bool m_writeError = false;
    bool m_committed = false;
    int m_error = 0;
    int m_uncaught;
};

// A buffer owned by someone else (a package's pool), handed back by release.
class DataStreamObject {
public:
    virtual ~DataStreamObject() = default;
    virtual void release() = 0;
    // The buffer when its capacity is at least `required`, else null.
    virtual uint8_t* getBufferAtLeast(uint64_t required) = 0;
    virtual uint8_t* getBuffer() = 0;
    virtual uint64_t getSize() const = 0;
    virtual uint64_t getCapacity() const = 0;
    virtual void setSize(uint64_t size) = 0;
};

class ObjectDataStream : public DataStream {
public:
    explicit ObjectDataStream(DataStreamObject* object);
    ~ObjectDataStream() override;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    void skip(int32_t distance) override;
    void seek(uint64_t position) override;
    uint64_t tell() const override;
    bool eof() const override;
    uint64_t size() const override;
    void close() override;
    const uint8_t* getPtr() override;

private:
    DataStreamObject* m_object;
    uint64_t m_pos = 0;
};

// Hands out a whole-file memory stream (the patch overlay).
class DataStreamHandle {
public:
    virtual ~DataStreamHandle() = default;
    virtual bool getStream(DataStream** out) = 0;
};

class DataStreamShell : public DataStreamHandle {
public:
    explicit DataStreamShell(MemoryDataStream* stream) : m_stream(stream) {}
    // Does not hand over ownership: the caller deletes the stream.
    bool getStream(DataStream** out) override
    {
        if (!out)
            return false;
        *out = m_stream;
        return true;
    }

private:
    MemoryDataStream* m_stream;
};

} // namespace Zelk
