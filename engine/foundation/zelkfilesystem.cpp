/*
 * Keeps the mounted packages as owned raw pointers, sorted by priority after every mount, and
 * answers opens by asking them in that order. addPackage builds one package of the requested kind,
 * names it and inserts it; openFile converts the path's slashes and takes the first stream a
 * package gives. Reads then pass through decryptStream, which looks up the encrypt prefixes under
 * m_lock and swaps in an XOR-descrambled memory copy. g_instance points at the most recently
 * constructed manager.
 */
#include "engine/foundation/zelkfilesystem.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkdataverify.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkpackagefile.h"
#include "engine/foundation/zelkpackagepatch.h"
#include "engine/foundation/zelkpackagezipfile.h"
#include "engine/foundation/zelkpath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Zelk {

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkfilesystem";
constexpr int32_t LINE_DUPLICATE = 62;
constexpr int32_t LINE_PKGFILE = 78;
constexpr int32_t LINE_ZIPFILE = 92;

std::atomic<FileManager*> g_instance{nullptr};

// Package files are always loaded read-only: the system writes no entries.
std::unique_ptr<FilePkgBase> loadPackageFile(const std::string& path)
{
    auto package = std::make_unique<FilePackage>();
    if (!package->load(path.c_str(), true))
        return nullptr;
    return package;
}

std::unique_ptr<FilePkgBase> openZipPackage(const std::string& path, const char* zipFilter)
{
    auto package = std::make_unique<ZipFilePkg>();
    if (!package->openZip(path.c_str(), true, zipFilter))
        return nullptr;
    return package;
}

// The character right after the prefix does not count: a file directly under
// it, with no further directory level, is left alone.
bool matchesEncryptPrefix(const std::string& prefix, const std::string& path)
{
    // With prefix "data/", "data/a/b" matches because a '/' turns up from index 6, while "data/ab"
    // and "data//x" do not.
    return path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size() + 1) != std::string::npos;
}

} // namespace

bool comparePkgPriority(const FilePkgBase* a, const FilePkgBase* b)
{
    // A strict comparison keeps stable_sort's ordering valid and leaves equal priorities in mount
    // order.
    return a->getPriority() > b->getPriority();
}

FileManager::FileManager()
{
    g_instance.store(this);
}

FileManager::~FileManager()
{
    for (FilePkgBase* package : m_packages)
        delete package;
    m_packages.clear();
    FileManager* self = this;
    // Clears the global only if it still points here, so a manager constructed later stays
    // registered.
    g_instance.compare_exchange_strong(self, nullptr);
}

FileManager* FileManager::getInstance()
{
    return g_instance.load();
}

void FileManager::addPackage(int32_t type, const char* name, const char* path, int32_t priority, bool readOnly,
                             const char* prefix, const char* zipFilter)
{
    const char* given = path ? path : "";
    // The package gets the slash-converted path, but a failure message shows the path as given.
    const std::string copy = toForwardSlashes(given);
    if (!name)
        name = "";
    // A null name counts as "", so a second unnamed mount is refused as a duplicate.
    if (getPackage(name)) {
        ZELK_LOG(LOG_UNIT, LINE_DUPLICATE, LOG_SEVERE, "File Package %s already exists!!", name);
        return;
    }

    std::unique_ptr<FilePkgBase> package;
    // Word of the failure message of a kind that loads from a file.
    const char* kind = nullptr;
    int32_t line = 0;
    switch (type) {
    case PKG_DIRECTORY:
        package = std::make_unique<RawFilePkg>(copy);
        break;
    case PKG_PACKAGE_FILE:
        package = loadPackageFile(copy);
        kind = "pkgfile";
        line = LINE_PKGFILE;
        break;
    case PKG_ZIP:
        package = openZipPackage(copy, zipFilter);
        kind = "zipfile";
        line = LINE_ZIPFILE;
        break;
    case PKG_PATCH:
        // Mounting an overlay cannot fail: it answers nothing until filled.
        package = std::make_unique<PatchFilePkg>(copy);
        break;
    // PKG_NONE and unknown codes mount nothing, and nothing is logged.
    default:
        return;
    }
    if (!package) {
        if (kind)
            ZELK_LOG(LOG_UNIT, line, LOG_SEVERE, "Load %s %s failed!", kind, given);
        return;
    }

    package->setName(name);
    if (prefix)
        package->setPrefix(prefix);
    package->setPriority(priority);
    package->setReadOnly(readOnly);
    // The pointer is stored before release, so if push_back throws, the unique_ptr still frees the
    // package.
    m_packages.push_back(package.get());
    package.release();
    std::stable_sort(m_packages.begin(), m_packages.end(), comparePkgPriority);
}

FilePkgBase* FileManager::getPackage(const char* name) const
{
    if (!name)
        return nullptr;
    for (FilePkgBase* package : m_packages)
        if (package->getName() == name)
            return package;
    return nullptr;
}

DataStream* FileManager::openFile(const char* path, bool forRead, int* error)
{
    // The preset ENOENT covers the early return for a null or empty path.
    int why = forRead ? ENOENT : EROFS;
    if (error)
        *error = ENOENT;
    if (!path || !*path)
        return nullptr;
    const std::string copy = toForwardSlashes(path);
    for (FilePkgBase* package : m_packages) {
        if (!forRead && package->isReadOnly())
            continue;
        int refused = 0;
        DataStream* stream = forRead ? package->openFile(copy.c_str(), true) : package->openForWriting(copy.c_str(), refused);
        if (stream) {
            DataStream* out = forRead ? decryptStream(stream, copy) : stream;
            if (error)
                *error = out ? 0 : ENOMEM;
            return out;
        }
        // A kind that writes no file has nothing to say of this one.
        if (why == EROFS && refused != 0 && refused != EROFS)
            why = refused;
    }
    // For writing, this is the first refusal other than EROFS from a writable package, or EROFS if
    // there was none; for reading, ENOENT.
    if (error)
        *error = why;
    return nullptr;
}

DataStream* FileManager::decryptStream(DataStream* stream, const std::string& path)
{
    if (!stream)
        return nullptr;
    // The key is copied under the lock, so the slow read and XOR below run without holding it. The
    // first matching entry in the order added wins.
    uint8_t key[KEY_SIZE];
    bool found = false;
    {
        ScopedLock lock(&m_lock);
        for (const EncryptPathInfo& entry : m_encryptPaths) {
            if (matchesEncryptPrefix(entry.prefix, path)) {
                std::memcpy(key, entry.key, KEY_SIZE);
                found = true;
                break;
            }
        }
    }
    if (!found)
        return stream;

    const uint64_t size = stream->size();
    const std::string name = stream->getName();
    uint8_t* block = nullptr;
    // A size of SIZE_MAX or more cannot be allocated. A zero-length file asks for 1 byte so that
    // malloc gives a usable pointer.
    if (size < SIZE_MAX)
        block = static_cast<uint8_t*>(std::malloc(size ? static_cast<size_t>(size) : 1));
    if (!block) {
        // Handing the scrambled bytes on would look like success.
        delete stream;
        return nullptr;
    }
    stream->seek(0);
    size_t got = 0;
    // Reading stops at the first zero-length read, so the copy holds only the `got` bytes actually
    // read.
    while (got < size) {
        size_t n = stream->read(block + got, static_cast<size_t>(size) - got);
        if (n == 0)
            break;
        got += n;
    }
    delete stream;
    // The key restarts every 16 bytes: byte 17 is XORed with key[1].
    for (size_t j = 0; j < got; ++j)
        block[j] ^= key[j % KEY_SIZE];
    // The memory stream owns the block and frees it through freeBuffer.
    return new MemoryDataStream(name, block, got, &freeBuffer);
}

void FileManager::makeDirs(const char* path)
{
    if (!path)
        return;
    for (FilePkgBase* package : m_packages) {
        if (package->isReadOnly())
            continue;
        // The first writable package that reports success ends the search.
        if (package->makeDirs(path))
            return;
    }
}

void FileManager::addEncryptPath(const char* prefix, const uint8_t key[KEY_SIZE])
{
    if (!prefix || !key)
        return;
    EncryptPathInfo entry;
    entry.prefix = toForwardSlashes(prefix);
    std::memcpy(entry.key, key, KEY_SIZE);
    // The entry is built before locking, so the lock covers only the append.
    ScopedLock lock(&m_lock);
    m_encryptPaths.push_back(entry);
}

} // namespace Zelk
