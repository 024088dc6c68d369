/*
 * Serves replacement files from one folder. addFile records a stored name that isContainedName
 * accepts, under a 32-digit lower-case hex key. find looks up a requested name by its makeKey
 * digest. openFile opens patch_root plus the stored name, then either hands the open file to a
 * file stream or, in memory mode, passes it to loadWholeFile, which reads and closes it. The map
 * and the switch take no lock, so they must be filled before requests arrive.
 */
#include "engine/foundation/zelkpackagepatch.h"

#include "engine/foundation/zelkdataverify.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkpath.h"
#include "engine/foundation/zelkplatform.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace Zelk {

namespace {

// The unit name and line tags passed to ZELK_LOG with each message.
constexpr const char* LOG_UNIT = "zelkpackagepatch";
constexpr int32_t LINE_ROOT = 36;
constexpr int32_t LINE_EXIST = 52;
constexpr int32_t LINE_OPEN = 71;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Relative, non-empty, and no component is "..": the name stays inside
// patch_root whichever separator the list was written with.
bool isContainedName(const std::string& name)
{
    // A leading separator, or ':' as the second character as in "C:...", marks an absolute name.
    if (name.empty() || isSeparator(name[0]) || (name.size() >= 2 && name[1] == ':'))
        return false;
    size_t start = 0;
    // Walks the name one component at a time. The loop runs while start is at most the size, so a
    // trailing component, and an empty one after a final separator, are still checked. Example:
    // "a/../b" yields "a", then "..", and is refused.
    while (start <= name.size()) {
        const size_t end = findSeparator(name, start);
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return false;
        start = end + 1;
    }
    // An embedded NUL would cut the name short once it is passed to fopen as a C string.
    return name.find('\0') == std::string::npos;
}

bool isKey(const std::string& key)
{
    // Only digests in the form makeKey writes can ever match, so upper-case hex is refused rather
    // than stored unreachable.
    if (key.size() != PatchFilePkg::KEY_LENGTH)
        return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

PatchFilePkg::PatchFilePkg(const std::string& baseDir)
{
    const char* version = getUpdateVersion();
    m_patchRoot = baseDir + "data/http/update/";
    if (version && *version)
        m_patchRoot += std::string(version) + "/";
    if (FileManager* files = FileManager::getInstance())
        files->makeDirs(m_patchRoot.c_str());
    ZELK_LOG(LOG_UNIT, LINE_ROOT, LOG_WARNING, "patch_root [%s] ", m_patchRoot.c_str());
}

PatchFilePkg::~PatchFilePkg() = default;

std::string PatchFilePkg::makeKey(const char* name)
{
    // A null name is digested as zero bytes.
    uint8_t digest[16];
    md5Digest(name, name ? std::strlen(name) : 0, digest);
    char hex[KEY_LENGTH + 1];
    md5ToHex(digest, hex);
    return hex;
}

bool PatchFilePkg::addFile(const std::string& key, const std::string& fileName, int32_t mode)
{
    if (!isKey(key) || !isContainedName(fileName))
        return false;
    // A key already in the map is overwritten, so the later addFile wins.
    PatchFileInfo& info = m_files[key];
    info.fileName = fileName;
    info.mode = mode;
    return true;
}

const PatchFileInfo* PatchFilePkg::find(const char* name) const
{
    auto it = m_files.find(makeKey(name));
    return it == m_files.end() ? nullptr : &it->second;
}

bool PatchFilePkg::isFileExist(const char* name)
{
    if (!name || !m_enabled || !find(name))
        return false;
    ZELK_LOG(LOG_UNIT, LINE_EXIST, LOG_WARNING, "patch_match isFileExist [%s] ", name);
    return true;
}

DataStream* PatchFilePkg::openFile(const char* name, bool forRead)
{
    if (!name || !m_enabled || !forRead)
        return nullptr;
    const PatchFileInfo* info = find(name);
    if (!info)
        return nullptr;
    ZELK_LOG(LOG_UNIT, LINE_OPEN, LOG_WARNING, "patch_match openFile [%s] ", name);
    const std::string full = m_patchRoot + info->fileName;
    FILE* file = std::fopen(full.c_str(), "rb");
    if (!file)
        return nullptr;
    if (info->mode != MODE_MEMORY) {
        auto* stream = new FileHandleDataStream(full, file);
        if (!stream->isOpen()) {
            // A directory under the stored name.
            delete stream;
            return nullptr;
        }
        return stream;
    }
    // The handle is deleted on return; the stream it gave out belongs to the caller.
    std::unique_ptr<DataStreamHandle> handle(loadWholeFile(name, full.c_str(), file));
    DataStream* stream = nullptr;
    if (!handle || !handle->getStream(&stream))
        return nullptr;
    return stream;
}

DataStreamHandle* PatchFilePkg::loadWholeFile(const char* requestedName, const char* path, FILE* file)
{
    if (!path || !file) {
        if (file)
            std::fclose(file);
        return nullptr;
    }
    struct stat st;
    // Only a regular file whose size fits a non-negative 32-bit int is read.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        st.st_size > std::numeric_limits<int32_t>::max()) {
        std::fclose(file);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // An empty file allocates nothing and still yields an empty memory stream.
    void* block = size ? std::malloc(size) : nullptr;
    const bool read = size == 0 || (block && std::fread(block, 1, size, file) == size);
    std::fclose(file);
    if (!read) {
        std::free(block);
        return nullptr;
    }
    return new DataStreamShell(new MemoryDataStream(requestedName ? requestedName : "", block, size, &freeBuffer));
}

} // namespace Zelk
