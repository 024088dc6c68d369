// Package files: many engine files in one, found by a 64-bit key computed
// from the normalised name. Stored entries are read in place; zlib entries
// are inflated into buffers from a pool of the package's own.
//
// Layout (little-endian): a 28-byte header, the entries' data and a table
// of 24-byte entries. The system writes no entries; an outside tool builds
// these files with the same hashString the reader uses.
//
// A package file is untrusted input. `load` checks the entry count and the
// table's extent against the file's size before it allocates or reads
// anything (a table that does not fit refuses the file), then every entry's
// extent: an entry reaching past the file, or a compressed entry claiming
// more bytes than its packed bytes can inflate to, is dropped with a message
// naming it (it sizes no buffer, its name finds nothing, its number opens
// nothing), and the rest of the package loads. No read can leave the file
// or a buffer. Streams handed out must be deleted before their package.
#pragma once

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelkmutex.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Zelk {

constexpr uint32_t PKGFILE_MAGIC = 0x56789ABCu;
constexpr uint32_t PKGFILE_VERSION = 100;

struct PkgFileHeader {
    uint32_t magic = PKGFILE_MAGIC;
    uint32_t version = PKGFILE_VERSION;
    int32_t fileCount = 0;
    uint32_t tableOffset = sizeof(PkgFileHeader);
    uint32_t tableSize = 0;
    uint32_t dataStart = sizeof(PkgFileHeader);
    uint32_t dataSize = 0;
};
static_assert(sizeof(PkgFileHeader) == 28);

struct PkgFileInfo {
    static constexpr uint32_t FLAG_COMPRESSED = 1;

    uint32_t hashA;
    uint32_t hashB;
    // Stored entry: from dataStart. Compressed entry: from the file's start.
    uint32_t offset;
    uint32_t unpackedSize;
    uint32_t packedSize;
    uint32_t flags;

    bool isCompressed() const { return (flags & FLAG_COMPRESSED) != 0; }
};
static_assert(sizeof(PkgFileInfo) == 24);

// Longest name, after normalising, that a package can hold.
constexpr size_t PKG_MAX_NAME = 255;

// Drops one leading "./" (or ".\"), turns every run of '/' and '\' into one
// '/' (separators as findSeparator finds them, not the second byte of a
// double-byte character), keeps letter case; writes a terminated text into
// `out` (256 bytes).
// False, with `out` empty, when the result would not fit.
bool normalizePath(char out[PKG_MAX_NAME + 1], const char* name);

// The entry key of a name: blanks, tabs and CRs trimmed from both ends,
// normalised, then hashString type 1 in the high and type 2 in the low 32
// bits. False for a null name or one too long to normalise.
bool packageKey(const char* name, uint64_t* key);

class FilePackage;

// An inflation buffer of the pool; release hands it back instead of freeing.
class PackageDataStreamObject : public DataStreamObject {
public:
    // A buffer of `capacity` bytes; getBuffer is null when that failed.
    PackageDataStreamObject(FilePackage* owner, uint64_t capacity);
    ~PackageDataStreamObject() override;
    PackageDataStreamObject(const PackageDataStreamObject&) = delete;
    PackageDataStreamObject& operator=(const PackageDataStreamObject&) = delete;

    void release() override;
    uint8_t* getBufferAtLeast(uint64_t required) override;
    uint8_t* getBuffer() override { return m_buffer; }
    uint64_t getSize() const override { return m_size; }
    uint64_t getCapacity() const override { return m_capacity; }
    void setSize(uint64_t size) override { m_size = size; }

private:
    FilePackage* m_owner;
    uint64_t m_capacity;
    uint64_t m_size = 0;
    uint8_t* m_buffer;
};

// A stored entry read in place through its package. Writes nothing.
class PkgFileStream : public DataStream {
public:
    PkgFileStream(FilePackage* package, uint32_t base, uint32_t size);
    ~PkgFileStream() override;

    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;
    // Not clamped: a position at or past the end reads nothing.
    void skip(int32_t distance) override;
    void seek(uint64_t position) override;
    uint64_t tell() const override { return m_position; }
    bool eof() const override { return m_position >= m_size; }
    void close() override;
    // The whole entry, read once into a cache kept until close; the position
    // is neither used nor moved.
    const uint8_t* getPtr() override;

private:
    FilePackage* m_package;
    uint32_t m_base;
    uint32_t m_position = 0;
    uint8_t* m_cache = nullptr;
};

class FilePackage : public FilePkgBase {
public:
    FilePackage();
    ~FilePackage() override;

    // Opens and indexes a package file ("rb" read-only, "r+b" writable; a
    // writable package that does not exist is created empty). False, with a
    // message, for a file that cannot be read or whose header or table does
    // not fit the file. Damaged entries are dropped, each with a message.
    bool load(const char* path, bool readOnly);
    // Writes a new empty package file (header only).
    static bool createEmpty(const char* path);
    // Closes the file and frees the shared and the pooled buffers. The file
    // keeps its bytes, writable or not: nothing adds an entry to it.
    void close();

    // Under the file lock: seek from the file's start and read up to n bytes.
    uint32_t readAt(void* buffer, uint32_t position, uint32_t n);

    // An owned stream of the named entry, or null. A package is read-only:
    // a request to write answers null.
    DataStream* openFile(const char* name, bool forRead) override;
    bool isFileExist(const char* name) override;
    // An owned stream of entry `fileNumber`, or null (with a message; also
    // for an entry dropped at load).
    DataStream* openFile(int32_t fileNumber);

    PackageDataStreamObject* acquireStreamObject();
    void returnStreamObject(PackageDataStreamObject* object);

    const PkgFileHeader& getHeader() const { return m_header; }
    const std::vector<PkgFileInfo>& getEntries() const { return m_entries; }
    const std::string& getPath() const { return m_path; }
    // Inflation buffers waiting in the pool.
    size_t getPoolSize();

private:
    bool fail(const char* path);
    // Why entry `e` cannot be read from a file of `fileSize` bytes, or null.
    const char* damageOf(const PkgFileInfo& e, uint64_t fileSize) const;

    FILE* m_file = nullptr;
    PkgFileHeader m_header;
    std::vector<PkgFileInfo> m_entries;
    std::vector<bool> m_dropped; // by entry number: damaged, left out at load
    std::map<uint64_t, uint64_t> m_keys;
    Mutex m_fileLock;
    std::string m_path;
    uint32_t m_maxUnpacked = 0;
    uint32_t m_maxPacked = 0;
    uint8_t* m_packed = nullptr;
    std::vector<PackageDataStreamObject*> m_pool;
    Mutex m_inflateLock;
    Mutex m_poolLock;
};

} // namespace Zelk
