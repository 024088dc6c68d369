// Zip archives and Android packages, read through zlib's unzip layer. The
// central directory is walked once at open; an open reads the whole entry
// into memory and undoes the asset scrambling some entries carry.
//
// An archive is untrusted input. Entry names are read into buffers sized
// from their own length. Sizes from the directory are checked against the
// archive's size before anything is allocated; a read that falls short, or
// a CRC mismatch found when the entry is closed, fails the open. A
// scrambled asset claims its inflated size; that claim only limits the
// output, it never sizes a buffer beyond what its bytes can inflate to.
//
// Scrambled assets use a 16-byte key that whoever ships them holds. The
// system has none of its own: an embedding program sets it with
// `setAssetKey`, or from ZELK_ASSET_XOR_KEY (32 hexadecimal digits) with
// `setAssetKeyFromEnvironment`.
// Without a key a scrambled asset fails to open; plain entries still load.
#pragma once

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelkhashtable.h"
#include "engine/foundation/zelkmutex.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelk {

// Big-endian magics at the start of a scrambled asset.
constexpr uint32_t ASSET_XOR_HEAD_MAGIC = 0xFFD9FFD8u;  // then length L, payload: first L bytes scrambled
constexpr uint32_t ASSET_XOR_ALL_MAGIC = 0xFFD9FFD9u;   // then payload: all bytes scrambled
constexpr uint32_t ASSET_XOR_ZLIB_MAGIC = 0xFFD9FFD7u;  // then inflated size S, scrambled zlib stream

// Where an indexed entry lies: the unzip layer's saved directory position.
struct ZipFileInfo {
    uint64_t posInCentralDir = 0;
    uint64_t entryNumber = 0;
    // As the central directory gives it.
    uint32_t uncompressedSize = 0;
};

class ZipFilePkg : public FilePkgBase {
public:
    static constexpr size_t INDEX_BUCKETS = 1223;
    static constexpr size_t ASSET_KEY_SIZE = 16;

    ZipFilePkg();
    ~ZipFilePkg() override;

    // Opens and indexes the archive: entries under "assets/", or every
    // entry when `filter` is a prefix of "avatar" (the empty text
    // included). False when enable is false or the archive does not open.
    bool openZip(const char* path, bool enable, const char* filter);
    // Indexes every entry whose name begins with `prefix` (null or empty:
    // all) under its whole name; of two entries of one name the later wins.
    void buildIndex(const char* prefix);

    // The package prefix followed by the name, unchanged, is looked up. An
    // owned memory stream (descrambled when the entry is a scrambled asset),
    // or null. A request to write gets the same read stream.
    DataStream* openFile(const char* name, bool forRead) override;
    bool isFileExist(const char* name) override;

    // A new stream holding the decoded asset, or null. Null with *failed
    // false: the bytes carry no scrambling and are used as they are. Null
    // with *failed true: a scrambled asset that could not be decoded (no key
    // set, or its zlib stream is bad), with a message. Descrambles in place.
    static MemoryDataStream* decodeAsset(uint8_t* bytes, size_t length, bool* failed);

    // The process-wide asset key.
    static void setAssetKey(const uint8_t key[ASSET_KEY_SIZE]);
    // From ZELK_ASSET_XOR_KEY; false (and the key unchanged) when it is
    // unset or not 32 hexadecimal digits.
    static bool setAssetKeyFromEnvironment();
    static void clearAssetKey();
    static bool hasAssetKey();

    bool isOpen() const { return m_zip != nullptr; }
    const std::string& getPath() const { return m_path; }
    const HashTable<ZipFileInfo>& getIndex() const { return m_index; }

private:
    DataStream* readCurrentEntry(uint32_t size);

    void* m_zip = nullptr;
    std::string m_path;
    uint64_t m_archiveSize = 0;
    HashTable<ZipFileInfo> m_index;
    Mutex m_lock;
};

} // namespace Zelk
