// Byte streams: the abstract DataStream and its memory, file-handle and
// buffer-object implementations.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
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
    int m_error = 0;
    // The times the close gives the file, when kept.
    std::optional<std::array<struct timespec, 2>> m_times;
    uint64_t m_payloadSize = 0;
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
