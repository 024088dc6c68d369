/*
 * Reads entries of a zip archive through the unzip API. openZip opens the archive, and buildIndex
 * records each name under the chosen prefix in a hash table, with its central-directory position
 * and size. openFile looks up m_prefix plus the name, jumps to that position, reads the whole
 * entry and closes it. All of this runs under m_lock, since the unzip handle holds one current
 * entry. decodeAsset then checks the first four bytes for a scrambled-asset magic; when one is
 * found, it undoes the XOR with the process-wide asset key and may inflate the result.
 */
#include "engine/foundation/zelkpackagezipfile.h"

#include "engine/foundation/zelkdataverify.h"
#include "engine/foundation/zelkinflate.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkstring.h"

#include <sys/stat.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace Zelk {

namespace {

constexpr const char* LOG_UNIT = "zelkpackagezipfile";
constexpr int32_t LINE_OPEN_ZIP = 58;
constexpr int32_t LINE_OPEN_ENTRY = 142;
constexpr int32_t LINE_SIZE = 163;
constexpr int32_t LINE_CLOSE_ENTRY = 171;
constexpr int32_t LINE_UNCOMPRESS = 236;
constexpr int32_t LINE_NO_KEY = 204;

// The environment variable read by setAssetKeyFromEnvironment.
const char* const KEY_VARIABLE = "ZELK_ASSET_XOR_KEY";

// One key for the whole process, shared by every ZipFilePkg; set records whether a key was given,
// whatever its bytes.
struct AssetKey {
    std::mutex mutex;
    uint8_t bytes[ZipFilePkg::ASSET_KEY_SIZE] = {};
    bool set = false;
};

// Leaked on purpose: packages may be read from static destructors.
AssetKey& assetKey()
{
    static AssetKey* key = new AssetKey;
    return *key;
}

// A copy of the key, or false when none is set.
bool copyAssetKey(uint8_t out[ZipFilePkg::ASSET_KEY_SIZE])
{
    AssetKey& key = assetKey();
    std::lock_guard<std::mutex> lock(key.mutex);
    if (!key.set)
        return false;
    std::memcpy(out, key.bytes, ZipFilePkg::ASSET_KEY_SIZE);
    return true;
}

uint32_t readBigEndian32(const uint8_t* p)
{
    // The first byte is the most significant: 12 34 56 78 reads as 0x12345678.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

unzFile handle(void* zip)
{
    return static_cast<unzFile>(zip);
}

// A new stream over a heap copy of `n` bytes, or null when memory runs out.
MemoryDataStream* copyToStream(const uint8_t* bytes, size_t n)
{
    // An empty copy still gets a one-byte block, so a returned stream never holds a null pointer.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!block)
        return nullptr;
    if (n)
        std::memcpy(block, bytes, n);
    return new MemoryDataStream(std::string(), block, n, &freeBuffer);
}

} // namespace

ZipFilePkg::ZipFilePkg() : m_index(INDEX_BUCKETS) {}

ZipFilePkg::~ZipFilePkg()
{
    if (m_zip)
        unzClose(handle(m_zip));
}

bool ZipFilePkg::openZip(const char* path, bool enable, const char* filter)
{
    if (!enable || !path)
        return false;
    // Reopening closes the previous archive and empties the index first. If the new open fails,
    // both stay empty while m_path already names the new file.
    ScopedLock lock(&m_lock);
    if (m_zip) {
        unzClose(handle(m_zip));
        m_zip = nullptr;
        m_index.clear();
    }
    m_path = path;
    m_zip = unzOpen64(path);
    if (!m_zip) {
        ZELK_LOG(LOG_UNIT, LINE_OPEN_ZIP, LOG_SEVERE, "Cannot open zipfile: %s", path);
        return false;
    }
    struct stat st;
    // When stat fails the size is 0, and readCurrentEntry then refuses every entry that has
    // compressed bytes.
    m_archiveSize = stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // An avatar archive is indexed whole; any other only under "assets/".
    const bool whole = filter && std::strncmp(filter, "avatar", std::strlen(filter)) == 0;
    // The comparison covers only the filter's own length, so "avatar" and any prefix of it select
    // the whole archive; a null filter indexes only "assets/".
    buildIndex(whole ? "" : "assets/");
    return true;
}

void ZipFilePkg::buildIndex(const char* prefix)
{
    if (!m_zip)
        return;
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    std::vector<char> name;
    for (int r = unzGoToFirstFile(handle(m_zip)); r == UNZ_OK; r = unzGoToNextFile(handle(m_zip))) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(handle(m_zip), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        // The first call only learns the name's length; the buffer gets one more byte for the
        // terminator that the second call writes.
        name.assign(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(handle(m_zip), &info, name.data(), name.size(), nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            continue;
        const size_t length = info.size_filename;
        if (prefixLength && (length < prefixLength || std::memcmp(name.data(), prefix, prefixLength) != 0))
            continue;
        unz64_file_pos pos;
        if (unzGetFilePos64(handle(m_zip), &pos) != UNZ_OK)
            continue;
        FixedString key(name.data(), static_cast<ptrdiff_t>(length));
        HashTable<ZipFileInfo>::Element* e = m_index.insert(key);
        e->value.posInCentralDir = pos.pos_in_zip_directory;
        e->value.entryNumber = pos.num_of_file;
        // A size past 32 bits stays out of range and is refused at open.
        e->value.uncompressedSize = static_cast<uint32_t>(
            std::min<uint64_t>(info.uncompressed_size, std::numeric_limits<uint32_t>::max()));
    }
}

bool ZipFilePkg::isFileExist(const char* name)
{
    if (!name)
        return false;
    return m_index.find(FixedString(m_prefix + name)) != nullptr;
}

DataStream* ZipFilePkg::openFile(const char* name, bool)
{
    if (!name)
        return nullptr;
    const FixedString key(m_prefix + name);
    ScopedLock lock(&m_lock);
    const HashTable<ZipFileInfo>::Element* e = m_index.find(key);
    if (!e || !m_zip)
        return nullptr;
    unz64_file_pos pos;
    pos.pos_in_zip_directory = e->value.posInCentralDir;
    pos.num_of_file = e->value.entryNumber;
    if (unzGoToFilePos64(handle(m_zip), &pos) != UNZ_OK || unzOpenCurrentFile(handle(m_zip)) != UNZ_OK) {
        ZELK_LOG(LOG_UNIT, LINE_OPEN_ENTRY, LOG_SEVERE, "unzOpenCurrentFile failed.");
        return nullptr;
    }
    DataStream* raw = readCurrentEntry(e->value.uncompressedSize);
    // Closing is where the unzip layer checks the CRC.
    const int closed = unzCloseCurrentFile(handle(m_zip));
    // The entry is closed whether or not the read succeeded.
    if (!raw)
        return nullptr;
    if (closed != UNZ_OK) {
        ZELK_LOG(LOG_UNIT, LINE_CLOSE_ENTRY, LOG_SEVERE, "unzCloseCurrentFile failed.");
        delete raw;
        return nullptr;
    }
    bool failed = false;
    MemoryDataStream* decoded =
        decodeAsset(const_cast<uint8_t*>(raw->getPtr()), static_cast<size_t>(raw->size()), &failed);
    if (!decoded && !failed)
        return raw;
    delete raw;
    return decoded;
}

DataStream* ZipFilePkg::readCurrentEntry(uint32_t size)
{
    unz_file_info64 info;
    // Checks before allocating: the indexed size must match the entry's header, its compressed
    // bytes must fit in the archive, and the size must be reachable. For method 0 it may be no
    // larger than the stored bytes; otherwise no larger than zlibInflateBound of them. Example: 10
    // compressed bytes claiming 1 GiB are refused.
    bool sane = unzGetCurrentFileInfo64(handle(m_zip), &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size == size && info.compressed_size <= m_archiveSize &&
        (info.compression_method == 0 ? size <= info.compressed_size
                                      : size <= zlibInflateBound(info.compressed_size));
    MemoryDataStream* stream = sane ? new MemoryDataStream(size) : nullptr;
    uint8_t* bytes = stream ? const_cast<uint8_t*>(stream->getPtr()) : nullptr;
    // A read of 0 bytes from a non-empty entry is as short as any other.
    const int got = bytes && size != 0 ? unzReadCurrentFile(handle(m_zip), bytes, size) : 0;
    // A negative count is an unzip error; any other count below size means a short entry.
    if (!bytes || stream->size() != size || got < 0 || static_cast<uint32_t>(got) != size) {
        ZELK_LOG(LOG_UNIT, LINE_SIZE, LOG_SEVERE, "the file size is wrong.");
        delete stream;
        return nullptr;
    }
    return stream;
}

MemoryDataStream* ZipFilePkg::decodeAsset(uint8_t* bytes, size_t length, bool* failed)
{
    bool ignored = false;
    // Callers may pass null when they need not tell a plain entry from a failed decode.
    if (!failed)
        failed = &ignored;
    *failed = false;
    // Fewer than four bytes cannot carry a magic, so the entry counts as plain.
    if (!bytes || length < 4)
        return nullptr;
    const uint32_t magic = readBigEndian32(bytes);
    if (magic != ASSET_XOR_HEAD_MAGIC && magic != ASSET_XOR_ALL_MAGIC && magic != ASSET_XOR_ZLIB_MAGIC)
        return nullptr;

    uint8_t key[ASSET_KEY_SIZE];
    // Without a key, a scrambled asset is refused rather than returned still scrambled.
    if (!copyAssetKey(key)) {
        ZELK_LOG(LOG_UNIT, LINE_NO_KEY, LOG_SEVERE, "no asset key set: scrambled asset refused.");
        *failed = true;
        return nullptr;
    }
    // Both sized kinds carry a 32-bit field before the payload, except in an
    // entry too short to hold one.
    const bool sized = magic != ASSET_XOR_ALL_MAGIC && length >= 8;
    const uint32_t field = sized ? readBigEndian32(bytes + 4) : 0;
    uint8_t* payload = bytes + (sized ? 8 : 4);
    const size_t payloadLength = length - (sized ? 8 : 4);
    size_t scrambled = payloadLength;
    // For the head kind, a field from 1 to the payload length limits unscrambling to that many
    // leading bytes; any other value unscrambles the whole payload. Example: a 108-byte entry with
    // field 16 leaves a 100-byte payload; its first 16 bytes are XORed and all 100 are copied.
    if (magic == ASSET_XOR_HEAD_MAGIC && field >= 1 && field <= payloadLength)
        scrambled = field;
    // The key repeats every ASSET_KEY_SIZE bytes, and the caller's buffer is changed in place.
    for (size_t i = 0; i < scrambled; ++i)
        payload[i] ^= key[i % ASSET_KEY_SIZE];
    explicit_bzero(key, sizeof key);

    if (magic != ASSET_XOR_ZLIB_MAGIC) {
        MemoryDataStream* copy = copyToStream(payload, payloadLength);
        *failed = copy == nullptr;
        if (!copy)
            ZELK_LOG(LOG_UNIT, LINE_SIZE, LOG_SEVERE, "the file size is wrong.");
        return copy;
    }

    // S limits the output; the buffer never exceeds what the payload can
    // inflate to, and the stream holds what was produced.
    const uint64_t capacity = std::min<uint64_t>(field, zlibInflateBound(payloadLength));
    // A zero capacity, from a field of 0 or an entry too short to hold one, still gets a one-byte
    // block.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity ? capacity : 1)));
    if (!block) {
        ZELK_LOG(LOG_UNIT, LINE_SIZE, LOG_SEVERE, "the file size is wrong.");
        *failed = true;
        return nullptr;
    }
    // produced starts as the block's capacity, and the new stream's size is taken from it.
    size_t produced = static_cast<size_t>(capacity);
    const int code = inflateZlib(payload, payloadLength, block, &produced);
    if (code != Z_OK) {
        ZELK_LOG(LOG_UNIT, LINE_UNCOMPRESS, LOG_SEVERE, "uncompress failed %d.", code);
        std::free(block);
        *failed = true;
        return nullptr;
    }
    return new MemoryDataStream(std::string(), block, produced, &freeBuffer);
}

void ZipFilePkg::setAssetKey(const uint8_t key[ASSET_KEY_SIZE])
{
    // A null key leaves any key already set in place.
    if (!key)
        return;
    AssetKey& k = assetKey();
    std::lock_guard<std::mutex> lock(k.mutex);
    std::memcpy(k.bytes, key, ASSET_KEY_SIZE);
    k.set = true;
}

bool ZipFilePkg::setAssetKeyFromEnvironment()
{
    const char* text = std::getenv(KEY_VARIABLE);
    // The text must be exactly two hexadecimal characters per key byte, in either case.
    if (!text || std::strlen(text) != 2 * ASSET_KEY_SIZE)
        return false;
    uint8_t key[ASSET_KEY_SIZE];
    for (size_t i = 0; i < ASSET_KEY_SIZE; ++i) {
        // Byte i comes from characters 2i and 2i+1, high half first: "a3" gives 0xA3.
        const int hi = hexDigit(text[2 * i]);
        const int lo = hexDigit(text[2 * i + 1]);
        // A bad digit leaves the current key untouched and wipes the partial copy.
        if (hi < 0 || lo < 0) {
            explicit_bzero(key, sizeof key);
            return false;
        }
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    setAssetKey(key);
    explicit_bzero(key, sizeof key);
    return true;
}

void ZipFilePkg::clearAssetKey()
{
    AssetKey& k = assetKey();
    std::lock_guard<std::mutex> lock(k.mutex);
    // Afterwards, every scrambled asset is refused until a key is set again.
    explicit_bzero(k.bytes, sizeof k.bytes);
    k.set = false;
}

bool ZipFilePkg::hasAssetKey()
{
    AssetKey& k = assetKey();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.set;
}

} // namespace Zelk
