// The engine's one file system: mounted packages asked in priority order, and
// the read filter that descrambles files under configured path prefixes.
#pragma once

#include "engine/foundation/zelkmutex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zelk {

class DataStream;
class FilePkgBase;

class FileManager {
public:
    // Type codes of addPackage.
    enum PackageType : int32_t {
        PKG_DIRECTORY = 0,
        PKG_PACKAGE_FILE = 1,
        PKG_ZIP = 2,
        PKG_NONE = 3,
        PKG_PATCH = 4,
    };

    static constexpr size_t KEY_SIZE = 16;

    struct EncryptPathInfo {
        // Compared byte for byte with the slash-converted path.
        std::string prefix;
        // Cycled over the file's bytes from its first byte.
        uint8_t key[KEY_SIZE];
    };

    // The new object becomes the process-wide instance.
    FileManager();
    // Deletes the packages; the instance pointer is cleared when it is this.
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // The process-wide file manager, or null.
    static FileManager* getInstance();

    // Mounts one package. prefix may be null (the package keeps an empty
    // one); zipFilter matters for zip packages only and may be null.
    void addPackage(int32_t type, const char* name, const char* path, int32_t priority, bool readOnly,
                    const char* prefix, const char* zipFilter);
    // The package mounted under exactly this name, or null.
    FilePkgBase* getPackage(const char* name) const;
    // An owned stream from the first package that opens the path, or null;
    // deleting it closes it (a written file then holds what was written).
    // Writing skips read-only packages; reading goes through decryptStream.
    // For null, `error` (when given) says why, as the system's error number:
    // for writing, what the first writable package that could write files
    // answered (EROFS when none could), for reading ENOENT.
    DataStream* openFile(const char* path, bool forRead, int* error = nullptr);
    // The given stream, or a descrambled memory copy that replaces it (the
    // given stream is then deleted). Null for a null stream.
    DataStream* decryptStream(DataStream* stream, const std::string& path);
    // Asks the writable packages in order until one creates the directories.
    void makeDirs(const char* path);

    // Files under `prefix` (a byte prefix followed later by at least one more
    // '/') are descrambled with the 16-byte key on reading.
    void addEncryptPath(const char* prefix, const uint8_t key[KEY_SIZE]);

    // Highest priority first; equal priorities in mount order.
    const std::vector<FilePkgBase*>& getPackages() const { return m_packages; }

private:
    std::vector<FilePkgBase*> m_packages;
    std::vector<EncryptPathInfo> m_encryptPaths;
    Mutex m_lock;
};

// True when a's priority is greater than b's: the order of the package list.
bool comparePkgPriority(const FilePkgBase* a, const FilePkgBase* b);

} // namespace Zelk
