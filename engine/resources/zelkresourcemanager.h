// The one owner of resources loaded by path: one load record per path, loads
// on first request, counted references, a released list purged by age, the
// resource file writer and the white texture. A loader thread can load
// queued records in the background.
#pragma once

#include "engine/foundation/zelkhashtable.h"
#include "engine/foundation/zelkmutex.h"
#include "engine/foundation/zelkthread.h"
#include "engine/resources/zelkresource.h"

#include <atomic>
#include <deque>
#include <vector>

namespace Zelk {

class ResourceManager;
class TextureData;

struct ResLoadRecord {
    enum State : int32_t { NOT_LOADED = 0, QUEUED = 1, LOADING = 2, LOADED = 3 };

    FixedString path;
    int32_t loadFlags = 0;
    Resource* resource = nullptr;  // one reference while set
    std::atomic<int32_t> state{NOT_LOADED};
    uint32_t time = 0;
};

using ResLoadElement = HashTable<ResLoadRecord>::Element;

class ResLoadThread : public OSThread {
public:
    explicit ResLoadThread(ResourceManager* owner) : m_owner(owner) {}
    ~ResLoadThread() override;

    int32_t getIdleTimeout() override { return 20; }
    int32_t step() override;

    // Queues a record for loading and wakes the thread.
    void enqueue(ResLoadElement* element);

private:
    ResourceManager* m_owner;
    std::deque<ResLoadElement*> m_queue;
    Mutex m_queueLock;
};

class ResourceManager {
public:
    static constexpr size_t RECORD_BUCKETS = 2048;
    static constexpr uint32_t PURGE_AGE_MS = 3000;

    ResourceManager();
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    static ResourceManager* getSingletonPtr();

    // One new reference for the caller, or null.
    Resource* getResource(const FixedString& path, int32_t loadFlags);
    ResLoadElement* findOrCreateRecord(const FixedString& path, int32_t loadFlags);
    // True when this call performed the load. A record this thread is
    // loading already (a model whose texture names the model) answers false
    // at once instead of waiting for itself.
    bool loadRecord(ResLoadElement* element);
    // A new resource, or null. An image loads into `existing`; any other
    // path releases it.
    RefPtr<Resource> loadResource(const FixedString& path, int32_t loadFlags, RefPtr<Resource> existing);
    void onResourceReleased(ResLoadRecord* record);
    void purgeReleased(uint32_t ageMs);
    void purge(bool force);
    void purgeStep();
    bool saveResource(const FixedString& path, BaseObject* object);

    // Loads a record on the loader thread (nothing in the system queues).
    void queueLoad(ResLoadElement* element);

    TextureData* getWhiteTexture() const;
    size_t getReleasedCount();
    const HashTable<ResLoadRecord>& getRecords() const { return m_records; }

private:
    RefPtr<TextureData> m_whiteTexture;
    ResLoadThread* m_thread = nullptr;
    HashTable<ResLoadRecord> m_records;
    Mutex m_recordsLock;
    Mutex m_loadStateLock;
    Mutex m_releasedLock;
    std::vector<ResLoadRecord*> m_released;
    int32_t m_purgeCountdown = -1;
};

} // namespace Zelk
