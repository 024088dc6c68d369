// The base of the engine's loadable and storable assets, and resource files:
// a 12-byte header followed by one archived object record.
#pragma once

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkobject.h"
#include "engine/foundation/zelkstring.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zelk {

class DataStream;
class FileManager;
struct ResLoadRecord;

class Resource : public BaseObject {
    ZELK_DECLARE_CLASS()
public:
    Resource() = default;
    Resource(const Resource& other);
    Resource& operator=(const Resource&) = delete;
    ~Resource() override;

    // A managed resource whose count falls to 1 (only the manager's own
    // reference left) is handed to the release hook.
    void release() override;

    // Called with the load record of a managed resource whose count fell to
    // 1. The resource manager installs it while it exists; none by default.
    using ReleaseHook = void (*)(ResLoadRecord* record);
    static void setReleaseHook(ReleaseHook hook);

    const FixedString& getKey() const { return m_key; }
    void setKey(const FixedString& key) { m_key = key; }
    bool getKeepCPUData() const { return m_keepCPUData != 0; }
    void setKeepCPUData(bool keep) { m_keepCPUData = keep ? 1 : 0; }
    const std::string& getName() const { return m_name; }
    void setName(const char* name) { m_name = name ? name : ""; }
    void setName(const std::string& name) { m_name = name; }

    ResLoadRecord* getLoadRecord() const { return m_loadRecord; }
    void setLoadRecord(ResLoadRecord* record) { m_loadRecord = record; }

protected:
    FixedString m_key;
    uint8_t m_keepCPUData = 1;
    std::string m_name;
    ResLoadRecord* m_loadRecord = nullptr;
};

// The header of model and animation files: 0x23456789, 100, 1. The engine
// reads it without checking; tools use it to tell a resource file from
// something else.
struct ResourceFileHeader {
    static constexpr uint32_t MAGIC = 0x23456789u;
    static constexpr uint32_t VERSION = 100;
    static constexpr uint32_t COUNT = 1;

    uint32_t magic = MAGIC;
    uint32_t version = VERSION;
    uint32_t count = COUNT;

    bool hasMagic() const { return magic == MAGIC; }
    // All three values as the writer puts them.
    bool isStandard() const { return magic == MAGIC && version == VERSION && count == COUNT; }
};
static_assert(sizeof(ResourceFileHeader) == 12);
static_assert(offsetof(ResourceFileHeader, magic) == 0 && offsetof(ResourceFileHeader, version) == 4 &&
              offsetof(ResourceFileHeader, count) == 8);

// The start of a resource file, read without creating anything.
struct ResourceFileStart {
    bool hasHeader = false;       // the 12 header bytes are there
    ResourceFileHeader header;    // zeros where they are not
    bool hasRecordHeader = false; // the first record's version and class name are there
    uint16_t version = 0;         // the first record's stored version; 0 is a null record
    std::string className;        // its class name, as stored (may hold any bytes)
};
// Reads from the stream's position and leaves it after what was read.
ResourceFileStart peekResourceFile(DataStream& stream);

// Writes the header and one object record (the object may be null). False
// when the stream takes fewer bytes.
bool writeResourceFile(DataStream& stream, BaseObject* object);
// The same, then closes the stream: true when the whole file reached its
// storage. A stream that took fewer bytes is discarded instead (a file
// stream opened for writing by the file manager then leaves the file it
// would have replaced as it was).
bool writeAndCloseResourceFile(DataStream& stream, BaseObject* object);
// The same at `path`, opened for writing through the file manager. False
// when the path cannot be opened or when any write, the flush, the sync, the
// close or the rename that puts the file in place fails; an earlier file at
// the path is then left as it was. `error`, when given, then receives the
// system's error number of what failed (ENOSPC for a full disk,
// ENAMETOOLONG, ...), 0 where none did (the archive refused the graph).
bool writeResourceFile(FileManager& files, const char* path, BaseObject* object, int* error = nullptr);
// Reads the 12 header bytes (unchecked) and one object record from the
// stream's position. Null when the record gives no object or the data is
// short; `status`, when given, receives the archive's reason.
RefPtr<BaseObject> readResourceFile(DataStream& stream, uint32_t loadFlags, ArchiveStatus* status = nullptr);

// Why a resource file at a path gave no resource.
enum class ResourceLoadFailure : uint8_t {
    NONE = 0,
    CANNOT_OPEN,    // the file manager has no such file
    NO_OBJECT,      // the record gave no object: a null record, or see the archive's reason
    NOT_A_RESOURCE, // the record is of a class that is no Resource
};

// What loading a resource file by path gave.
struct ResourceLoad {
    RefPtr<Resource> resource;                              // keyed by the path
    ResourceLoadFailure failure = ResourceLoadFailure::NONE; // why there is none
    ArchiveStatus archive;                                  // also notes records dropped from a resource that loaded
    std::string className;                                  // the record's class when it is no Resource
    uint64_t trailingBytes = 0;                             // bytes left after the record
};

// The resource manager's load of every path that is not an image: opens the
// path through the file manager, reads it as a resource file and keys the
// resource by the path. Tools call it to see exactly what the engine hands
// out.
ResourceLoad loadResourceFile(FileManager& files, const FixedString& path, uint32_t loadFlags);

// Saves through the process-wide file manager (the exporter's path). False
// without a file manager (`error` EROFS) or for an empty path (ENOENT), and
// as writeResourceFile says.
bool saveResourceFile(BaseObject* object, const FixedString& path, int* error = nullptr);

} // namespace Zelk
