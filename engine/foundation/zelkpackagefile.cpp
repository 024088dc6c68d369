/*
 * Reads entries out of a package file: a header, a table of fixed-size records keyed by a 64-bit
 * hash of the normalised name, and stored or zlib-compressed data. load checks the table, drops
 * damaged records, and sizes the shared packed buffer and the pool's buffers from the accepted
 * entries. openFile returns a PkgFileStream for a stored entry, or inflates a compressed one into
 * a pooled PackageDataStreamObject that goes back to the pool on release. All readers share one
 * FILE handle through readAt under m_fileLock, and m_inflateLock guards the packed buffer.
 */
#include "engine/foundation/zelkpackagefile.h"

#include "engine/foundation/zelkinflate.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkpath.h"
#include "engine/foundation/zelkstring.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <zlib.h>

namespace Zelk {

namespace {

// Unit name and line tags passed to ZELK_LOG with each message of this file.
constexpr const char* LOG_UNIT = "zelkpackagefile";
constexpr int32_t LINE_OPEN = 131;
constexpr int32_t LINE_READ = 142;
constexpr int32_t LINE_WRITE = 187;
constexpr int32_t LINE_NUMBER = 263;
constexpr int32_t LINE_READ_PACKED = 281;
constexpr int32_t LINE_UNCOMPRESS = 290;
constexpr int32_t LINE_DROPPED = 150;
constexpr int32_t LINE_DROPPED_NUMBER = 266;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

bool normalizePath(char out[PKG_MAX_NAME + 1], const char* name)
{
    // out is emptied first, so every failure leaves an empty string. Example: ./a\b//c becomes
    // a/b/c, and a leading or trailing separator is kept as one '/'.
    out[0] = '\0';
    if (!name)
        return false;
    std::string_view rest(name);
    if (rest.size() >= 2 && rest[0] == '.' && isSeparator(rest[1]))
        rest.remove_prefix(2);
    size_t n = 0;
    bool afterSeparator = false;
    for (size_t at = 0; at < rest.size();) {
        // The characters up to the next separator go over whole.
        const size_t separator = findSeparator(rest, at);
        const size_t run = separator - at;
        // A run of separators becomes one '/'.
        const bool slash = separator != rest.size() && (run != 0 || !afterSeparator);
        // A name whose normal form exceeds PKG_MAX_NAME fails whole rather than being cut short.
        if (n + run + (slash ? 1 : 0) > PKG_MAX_NAME) {
            out[0] = '\0';
            return false;
        }
        std::memcpy(out + n, rest.data() + at, run);
        n += run;
        if (slash)
            out[n++] = '/';
        // Set after the first run even when no separator was seen, so only an empty run at the
        // very start of the name emits a '/'.
        afterSeparator = true;
        at = separator + 1;
    }
    out[n] = '\0';
    return true;
}

bool packageKey(const char* name, uint64_t* key)
{
    if (!name || !key)
        return false;
    // The name is trimmed at both ends and then normalised, so spellings that differ only there or
    // in separators share a key.
    std::string trimmed(name);
    trimString(trimmed, true, true);
    char normalised[PKG_MAX_NAME + 1];
    if (!normalizePath(normalised, trimmed.c_str()))
        return false;
    // Hashes with seeds 1 and 2 form the key, the first in the high 32 bits, matching how load
    // joins hashA and hashB.
    const uint64_t a = hashString(normalised, 1, -1);
    const uint64_t b = hashString(normalised, 2, -1);
    *key = a << 32 | b;
    return true;
}

// ---------------------------------------------------------------------------
// PackageDataStreamObject

PackageDataStreamObject::PackageDataStreamObject(FilePackage* owner, uint64_t capacity)
    : m_owner(owner), m_capacity(capacity)
{
    // A zero capacity still allocates one byte, so a null buffer means only that allocation failed
    // or the capacity does not fit a size_t.
    m_buffer = capacity < std::numeric_limits<size_t>::max()
        ? static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity ? capacity : 1)))
        : nullptr;
    // With no buffer the capacity is 0, and getBufferAtLeast refuses every request.
    if (!m_buffer)
        m_capacity = 0;
}

PackageDataStreamObject::~PackageDataStreamObject()
{
    std::free(m_buffer);
}

void PackageDataStreamObject::release()
{
    // Pooled objects are not reference counted: releasing one hands it back to its package, which
    // deletes it in close.
    m_owner->returnStreamObject(this);
}

uint8_t* PackageDataStreamObject::getBufferAtLeast(uint64_t required)
{
    return m_buffer && m_capacity >= required ? m_buffer : nullptr;
}

// ---------------------------------------------------------------------------
// PkgFileStream

PkgFileStream::PkgFileStream(FilePackage* package, uint32_t base, uint32_t size)
    : DataStream(std::string(), size), m_package(package), m_base(base)
{
}

PkgFileStream::~PkgFileStream()
{
    close();
}

size_t PkgFileStream::read(void* buffer, size_t count)
{
    // Reads stop at the entry's size; the position is relative to the entry, and the file offset
    // is m_base plus it.
    if (!buffer || m_position >= m_size)
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, m_size - m_position));
    if (n == 0)
        return 0;
    // A short read from a truncated file advances the position only by what arrived.
    const uint32_t got = m_package->readAt(buffer, m_base + m_position, n);
    m_position += got;
    return got;
}

size_t PkgFileStream::write(const void*, size_t)
{
    // Package entries cannot be written.
    return 0;
}

void PkgFileStream::skip(int32_t distance)
{
    m_position += static_cast<uint32_t>(distance);
}

void PkgFileStream::seek(uint64_t position)
{
    // Past the 32-bit range is past the end.
    m_position = static_cast<uint32_t>(std::min<uint64_t>(position, std::numeric_limits<uint32_t>::max()));
}

void PkgFileStream::close()
{
    // Any pointer handed out by getPtr is freed here.
    std::free(m_cache);
    m_cache = nullptr;
}

const uint8_t* PkgFileStream::getPtr()
{
    if (m_cache)
        return m_cache;
    // The whole entry is read once into a block kept until close; an empty entry gets a one-byte
    // block and no read.
    const uint32_t n = static_cast<uint32_t>(m_size);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!block)
        return nullptr;
    // A file cut short after it was loaded would hand out a partial entry.
    if (n != 0 && m_package->readAt(block, m_base, n) != n) {
        std::free(block);
        return nullptr;
    }
    m_cache = block;
    return m_cache;
}

// ---------------------------------------------------------------------------
// FilePackage

FilePackage::FilePackage() = default;

FilePackage::~FilePackage()
{
    close();
}

// Logs a severe read error and returns false, so load can end with return fail(path).
bool FilePackage::fail(const char* path)
{
    ZELK_LOG(LOG_UNIT, LINE_READ, LOG_SEVERE, "read pkgfile error: %s", path);
    return false;
}

const char* FilePackage::damageOf(const PkgFileInfo& e, uint64_t fileSize) const
{
    // A compressed entry's offset is an absolute file position, because openFile reads it there; a
    // stored entry's offset is relative to dataStart.
    if (e.isCompressed()) {
        if (uint64_t(e.offset) + e.packedSize > fileSize)
            return "reaches past the end of the file";
        // The pool's buffers are sized from the largest claim.
        if (e.unpackedSize > zlibInflateBound(e.packedSize))
            return "claims more than its packed bytes inflate to";
        return nullptr;
    }
    // A stored entry is read at the 32-bit sum of the two.
    if (uint64_t(m_header.dataStart) + e.offset > std::numeric_limits<uint32_t>::max())
        return "lies beyond 32-bit file positions";
    if (uint64_t(m_header.dataStart) + e.offset + e.unpackedSize > fileSize)
        return "reaches past the end of the file";
    return nullptr;
}

bool FilePackage::load(const char* path, bool readOnly)
{
    if (!path)
        return false;
    // close frees the old packed buffer and the pooled objects sized for the previous package
    // before new sizes are computed.
    close();
    m_path = path;
    m_entries.clear();
    m_dropped.clear();
    m_keys.clear();
    m_maxUnpacked = m_maxPacked = 0;
    // r+b needs the file to exist; a writable package that is missing is created below.
    m_file = std::fopen(path, readOnly ? "rb" : "r+b");
    if (!m_file) {
        if (readOnly) {
            ZELK_LOG(LOG_UNIT, LINE_OPEN, LOG_SEVERE, "open pkgfile error: %s", path);
            return false;
        }
        // Only a package that is not there is made: "wb" would empty one
        // that exists but may not be opened for reading and writing.
        if (errno != ENOENT || !createEmpty(path))
            return false;
        m_file = std::fopen(path, "r+b");
        if (!m_file)
            return false;
    }

    struct stat st;
    // Only regular files are accepted, and the size from fstat bounds every later check.
    if (fstat(fileno(m_file), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(path);
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (std::fread(&m_header, sizeof m_header, 1, m_file) != 1)
        return fail(path);
    // Count and table are checked against the file before the table is sized.
    if (m_header.fileCount < 0 ||
        uint64_t(m_header.tableOffset) + uint64_t(m_header.fileCount) * sizeof(PkgFileInfo) > fileSize)
        return fail(path);
    // A count of 0 loads a package with no entries.
    if (m_header.fileCount > 0) {
        m_entries.resize(static_cast<size_t>(m_header.fileCount));
        if (fseeko(m_file, m_header.tableOffset, SEEK_SET) != 0 ||
            std::fread(m_entries.data(), sizeof(PkgFileInfo), m_entries.size(), m_file) != m_entries.size()) {
            m_entries.clear();
            return fail(path);
        }
    }
    // A damaged record is left out of the name table and of the buffer
    // sizes: the rest of the package still loads, and only that entry fails.
    m_dropped.assign(m_entries.size(), false);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const PkgFileInfo& e = m_entries[i];
        if (const char* damage = damageOf(e, fileSize)) {
            m_dropped[i] = true;
            ZELK_LOG(LOG_UNIT, LINE_DROPPED, LOG_ERROR,
                     "pkgfile entry %d %s, dropped: %s (key %08x%08x, offset %u, size %u, packed %u)",
                     static_cast<int>(i), damage, path, e.hashA, e.hashB, e.offset, e.unpackedSize, e.packedSize);
            continue;
        }
        // Sizes come from accepted entries only, so a dropped record's claims allocate nothing.
        m_maxUnpacked = std::max(m_maxUnpacked, e.unpackedSize);
        // A stored entry's packed size is never read, so it sizes nothing.
        if (e.isCompressed())
            m_maxPacked = std::max(m_maxPacked, e.packedSize);
        // Of two entries with one key, the later is found.
        m_keys[uint64_t(e.hashA) << 32 | e.hashB] = i;
    }
    // One packed buffer, shared by all compressed reads and sized for the largest one, at least
    // one byte so a null result always means failure.
    m_packed = static_cast<uint8_t*>(std::malloc(m_maxPacked ? m_maxPacked : 1));
    if (!m_packed) {
        m_entries.clear();
        m_dropped.clear();
        m_keys.clear();
        return fail(path);
    }
    return true;
}

bool FilePackage::createEmpty(const char* path)
{
    // Creates or empties the file and writes only a default-constructed header.
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return false;
    const PkgFileHeader header;
    bool ok = std::fwrite(&header, sizeof header, 1, f) == 1;
    // fclose flushes the buffered header, so its failure also counts as a failed write.
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok)
        ZELK_LOG(LOG_UNIT, LINE_WRITE, LOG_SEVERE, "write pkgfile error");
    return ok;
}

void FilePackage::close()
{
    // Nothing adds an entry, so a writable package has nothing to store; its
    // header and table are the tool's. Put back at dataStart + dataSize, the
    // table went over the data where the tool had not put it there (a
    // dataSize of 0, which no reader looks at).
    {
        // Each lock is held only for its own resource and released before the next one is taken.
        ScopedLock lock(&m_fileLock);
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }
    {
        ScopedLock lock(&m_inflateLock);
        std::free(m_packed);
        m_packed = nullptr;
    }
    ScopedLock lock(&m_poolLock);
    // Only idle objects are deleted here; one still handed out is not in the pool.
    for (PackageDataStreamObject* object : m_pool)
        delete object;
    m_pool.clear();
}

uint32_t FilePackage::readAt(void* buffer, uint32_t position, uint32_t n)
{
    // The shared FILE position makes seek and read one step under the lock; the result is the byte
    // count read, 0 on any failure or for an n of 0.
    ScopedLock lock(&m_fileLock);
    if (!m_file || !buffer || n == 0 || fseeko(m_file, position, SEEK_SET) != 0)
        return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, n, m_file));
}

bool FilePackage::isFileExist(const char* name)
{
    uint64_t key = 0;
    // Dropped entries never enter m_keys, so they are reported as absent.
    return packageKey(name, &key) && m_keys.count(key) != 0;
}

DataStream* FilePackage::openFile(const char* name, bool forRead)
{
    uint64_t key = 0;
    // Only reading is supported; a request that is not for reading gets null.
    if (!forRead || !packageKey(name, &key))
        return nullptr;
    auto it = m_keys.find(key);
    if (it == m_keys.end())
        return nullptr;
    return openFile(static_cast<int32_t>(it->second));
}

DataStream* FilePackage::openFile(int32_t fileNumber)
{
    if (fileNumber < 0 || static_cast<size_t>(fileNumber) >= m_entries.size()) {
        ZELK_LOG(LOG_UNIT, LINE_NUMBER, LOG_SEVERE, "openFile wrong file_number:%d", fileNumber);
        return nullptr;
    }
    if (static_cast<size_t>(fileNumber) < m_dropped.size() && m_dropped[static_cast<size_t>(fileNumber)]) {
        ZELK_LOG(LOG_UNIT, LINE_DROPPED_NUMBER, LOG_SEVERE, "openFile dropped file_number:%d", fileNumber);
        return nullptr;
    }
    const PkgFileInfo& e = m_entries[static_cast<size_t>(fileNumber)];
    if (!m_file)
        return nullptr;
    // A stored entry is read on demand from dataStart + offset rather than loaded here.
    if (!e.isCompressed())
        return new PkgFileStream(this, m_header.dataStart + e.offset, e.unpackedSize);

    PackageDataStreamObject* object = acquireStreamObject();
    bool inflated = false;
    {
        // m_packed is shared by every compressed read, so reading and inflating happen under this
        // lock; readAt takes m_fileLock inside it.
        ScopedLock lock(&m_inflateLock);
        const uint32_t got = m_packed ? readAt(m_packed, e.offset, e.packedSize) : 0;
        if (got != e.packedSize) {
            ZELK_LOG(LOG_UNIT, LINE_READ_PACKED, LOG_SEVERE, "read pkgfile error: %d,%d", static_cast<int>(e.offset),
                     static_cast<int>(e.packedSize));
        } else {
            // produced goes in holding the expected size; success needs Z_OK and produced still
            // equal to that size afterwards.
            size_t produced = e.unpackedSize;
            uint8_t* out = object->getBufferAtLeast(e.unpackedSize);
            const int code = out ? inflateZlib(m_packed, e.packedSize, out, &produced) : Z_MEM_ERROR;
            // With no buffer the code is Z_MEM_ERROR and produced is reset to 0 for the log.
            if (!out)
                produced = 0;
            if (code != Z_OK || produced != e.unpackedSize) {
                ZELK_LOG(LOG_UNIT, LINE_UNCOMPRESS, LOG_SEVERE, "uncompress data error: %d, %d",
                         static_cast<int>(produced), static_cast<int>(e.unpackedSize));
            } else {
                object->setSize(produced);
                inflated = true;
            }
        }
    }
    if (!inflated) {
        // The object of a failed entry goes back to the pool instead of being deleted.
        returnStreamObject(object);
        return nullptr;
    }
    return new ObjectDataStream(object);
}

PackageDataStreamObject* FilePackage::acquireStreamObject()
{
    {
        ScopedLock lock(&m_poolLock);
        if (!m_pool.empty()) {
            PackageDataStreamObject* object = m_pool.back();
            m_pool.pop_back();
            // A reused object's size is reset to 0 before it is handed out.
            object->setSize(0);
            return object;
        }
    }
    // New objects are sized to the largest accepted entry, so any entry fits any pooled buffer.
    return new PackageDataStreamObject(this, m_maxUnpacked);
}

void FilePackage::returnStreamObject(PackageDataStreamObject* object)
{
    // A null object is ignored.
    if (!object)
        return;
    ScopedLock lock(&m_poolLock);
    m_pool.push_back(object);
}

size_t FilePackage::getPoolSize()
{
    ScopedLock lock(&m_poolLock);
    return m_pool.size();
}

} // namespace Zelk
