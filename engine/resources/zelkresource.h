// The base of the engine's loadable and storable assets, and resource files:
// a 12-byte header followed by one archived object record.
#pragma once

#include "engine/foundation/zelkobject.h"
#include "engine/foundation/zelkstring.h"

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
    // reference left) goes on the manager's released list.
    void release() override;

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

// The header of model and animation files: 0x23456789, 100, 1.
struct ResourceFileHeader {
    uint32_t magic = 0x23456789u;
    uint32_t version = 100;
    uint32_t count = 1;
};
static_assert(sizeof(ResourceFileHeader) == 12);
static_assert(offsetof(ResourceFileHeader, magic) == 0 && offsetof(ResourceFileHeader, version) == 4 &&
              offsetof(ResourceFileHeader, count) == 8);

// Writes `object` (may be null) as a resource file at `path`, opened for
// writing through the file manager. False when the path cannot be opened or
// when any write, the flush or the close fails.
bool writeResourceFile(FileManager& files, const char* path, BaseObject* object);
// Reads a resource file from a stream: 12 unchecked header bytes, then one
// object record. Null when the record gives no object or the data is short.
BaseObject* readResourceFile(DataStream& stream, uint32_t loadFlags);

// Saves through the process-wide file manager (the exporter's path).
bool saveResourceFile(BaseObject* object, const FixedString& path);

} // namespace Zelk
