// The patch overlay: downloaded replacement files laid over the other
// packages. Its files live in one folder, patch_root, under names of their
// own; a map keyed by the lower-case hexadecimal MD5 of a requested name
// says which stored file replaces it. It answers only while enabled, and
// only for reading.
//
// Stored file names come from whatever fills the map (a downloaded list, in
// the end): a name that is empty, absolute or holds a ".." component is
// refused, so the overlay never serves a file from outside its folder.
#pragma once

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace Zelk {

struct PatchFileInfo {
    // Relative to patch_root.
    std::string fileName;
    // MODE_MEMORY: read whole into memory when opened; any other: streamed.
    int32_t mode = 0;
};

class PatchFilePkg : public FilePkgBase {
public:
    static constexpr int32_t MODE_MEMORY = 1;
    static constexpr size_t KEY_LENGTH = 32;

    // patch_root = baseDir + "data/http/update/" + the update version + "/"
    // ("data/http/update/" alone while no version is set), created through
    // the process-wide file manager. Empty map, not enabled.
    explicit PatchFilePkg(const std::string& baseDir);
    ~PatchFilePkg() override;

    // Null unless enabled, reading and the name's key is in the map. Mode 1
    // gives a memory stream named by the requested name, any other mode a
    // file stream named by the stored file's full path.
    DataStream* openFile(const char* name, bool forRead) override;
    bool isFileExist(const char* name) override;

    // Reads an open file whole (it is closed on every path) into a memory
    // stream named `requestedName`, handed out by the returned handle; null
    // when the file is not a regular file of at most 2 GiB or the read falls
    // short. The caller deletes the handle and takes the stream.
    static DataStreamHandle* loadWholeFile(const char* requestedName, const char* path, FILE* file);

    // The key of a requested name: MD5 of its bytes exactly as requested,
    // as 32 lower-case hexadecimal characters.
    static std::string makeKey(const char* name);

    // The map and the switch are set up before the overlay serves requests;
    // it takes no lock. addFile is false, and nothing changes, for a key that
    // is not 32 lower-case hexadecimal digits or a refused file name.
    bool addFile(const std::string& key, const std::string& fileName, int32_t mode);
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    const std::string& getPatchRoot() const { return m_patchRoot; }

private:
    const PatchFileInfo* find(const char* name) const;

    std::map<std::string, PatchFileInfo> m_files;
    std::string m_patchRoot;
    bool m_enabled = false;
};

} // namespace Zelk
