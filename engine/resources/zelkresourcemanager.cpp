/*
 * Keeps one load record per path in a hash table and loads each record on the caller's thread or
 * on the loader thread. getResource finds or creates the record, then performs or waits for its
 * load, and hands out an added reference; the record itself keeps one reference. When a managed
 * resource falls to that last reference, the release hook appends its record to a released list.
 * Later purges release the resources that stayed unused long enough and return their records to
 * NOT_LOADED, so the next request loads them again. State moves into LOADING only under one lock,
 * so one thread performs each load.
 */
#include "engine/resources/zelkresourcemanager.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkplatform.h"
#include "engine/resources/zelkresimage.h"
#include "engine/resources/zelktexture.h"

#include <algorithm>
#include <memory>

namespace Zelk {

namespace {

// Set in the constructor and cleared in the destructor; the hook reads it, so a release while no
// manager exists reports nothing.
std::atomic<ResourceManager*> g_resourceManager{nullptr};
// Set while a purge runs: releases it causes append without the lock.
std::atomic<bool> g_purging{false};
// The manager's hook into Resource::release.
void onManagedRelease(ResLoadRecord* record)
{
    if (ResourceManager* manager = g_resourceManager.load())
        manager->onResourceReleased(record);
}

// Records this thread is loading now, innermost last.
thread_local std::vector<const ResLoadRecord*> t_loading;

// Marks a record finished however its load ends.
struct LoadGuard {
    ResLoadRecord& record;
    explicit LoadGuard(ResLoadRecord& r) : record(r) { t_loading.push_back(&r); }
    // Runs even when the load throws, so threads polling in loadRecord always see LOADED and this
    // thread's stack stays balanced. A failed load also ends LOADED, with a null resource.
    ~LoadGuard()
    {
        t_loading.pop_back();
        record.state.store(ResLoadRecord::LOADED);
    }
};

} // namespace

ResLoadThread::~ResLoadThread()
{
    stop();
}

// Returns 1 for an empty queue, and after a load 2, or 0 once a stop has been requested. The queue
// lock is dropped before the load, so enqueue never waits on a slow file.
int32_t ResLoadThread::step()
{
    ResLoadElement* element;
    {
        ScopedLock lock(&m_queueLock);
        if (m_queue.empty())
            return 1;
        element = m_queue.front();
        m_queue.pop_front();
    }
    m_owner->loadRecord(element);
    return isStopRequested() ? 0 : 2;
}

void ResLoadThread::enqueue(ResLoadElement* element)
{
    {
        ScopedLock lock(&m_queueLock);
        m_queue.push_back(element);
    }
    wake();
}

ResourceManager::ResourceManager() : m_records(RECORD_BUCKETS)
{
    g_resourceManager.store(this);
    // The hook is installed before the loader thread starts, so every managed resource that loads
    // can report its drop to one reference.
    Resource::setReleaseHook(&onManagedRelease);
    m_thread = new ResLoadThread(this);
    m_thread->start();
    m_whiteTexture = createWhiteTexture();
}

ResourceManager::~ResourceManager()
{
    m_whiteTexture.reset();
    // The loader thread is stopped before records are torn down, so no background load touches a
    // record being freed.
    m_thread->stop();
    delete m_thread;
    m_thread = nullptr;
    m_records.forEach([](ResLoadElement& e) {
        if (Resource* r = e.value.resource) {
            e.value.resource = nullptr;
            // A resource still held outside must not point at a record
            // that is about to go.
            r->setLoadRecord(nullptr);
            // The load record was cleared just above, so this release never reaches the hook.
            r->release();
        }
    });
    m_released.clear();
    m_records.clear();
    Resource::setReleaseHook(nullptr);
    g_resourceManager.store(nullptr);
}

ResourceManager* ResourceManager::getSingletonPtr()
{
    return g_resourceManager.load();
}

Resource* ResourceManager::getResource(const FixedString& path, int32_t loadFlags)
{
    ResLoadElement* element = findOrCreateRecord(path, loadFlags);
    // Runs for existing records too: a NOT_LOADED or QUEUED record is loaded here, and a LOADING
    // one is waited for.
    loadRecord(element);
    // A record this thread is already loading is not yet LOADED, so that nested request gets null.
    if (!element || element->value.state.load() != ResLoadRecord::LOADED)
        return nullptr;
    Resource* r = element->value.resource;
    if (r)
        r->addRef();
    return r;
}

ResLoadElement* ResourceManager::findOrCreateRecord(const FixedString& path, int32_t loadFlags)
{
    // Lookup and insert share one lock, so two threads asking for a new path share one record;
    // flags and time come from the first request only.
    ScopedLock lock(&m_recordsLock);
    if (ResLoadElement* found = m_records.find(path))
        return found;
    ResLoadElement* e = m_records.insert(path);
    e->value.path = path;
    e->value.loadFlags = loadFlags;
    e->value.time = getMilliseconds();
    return e;
}

bool ResourceManager::loadRecord(ResLoadElement* element)
{
    if (!element)
        return false;
    ResLoadRecord& record = element->value;
    bool loads = false;
    {
        ScopedLock lock(&m_loadStateLock);
        int32_t s = record.state.load();
        // Only the move into LOADING happens under the lock; the load itself runs unlocked.
        if (s == ResLoadRecord::NOT_LOADED || s == ResLoadRecord::QUEUED) {
            record.state.store(ResLoadRecord::LOADING);
            loads = true;
        }
    }
    if (loads) {
        LoadGuard guard(record);
        // A null path still ends LOADED, with no resource.
        if (!record.path.isNull()) {
            // The record's reference is adopted as existing, so an image reload can reuse its
            // texture. The result's reference is then detached back into the record.
            Resource* r = loadResource(record.path, record.loadFlags, RefPtr<Resource>::adopt(record.resource))
                              .detach();
            record.resource = r;
            if (r)
                r->setLoadRecord(&record);
        }
        return true;
    }
    // This thread is inside the load of this very record: waiting would
    // never end.
    if (std::find(t_loading.begin(), t_loading.end(), &record) != t_loading.end())
        return false;
    // Other threads poll every 10 ms until the loading thread's guard stores LOADED.
    while (record.state.load() != ResLoadRecord::LOADED)
        sleepMs(10);
    return false;
}

RefPtr<Resource> ResourceManager::loadResource(const FixedString& path, int32_t loadFlags,
                                               RefPtr<Resource> existing)
{
    if (isImagePath(path.c_str()))
        return loadImageResource(path, loadFlags, std::move(existing));
    existing.reset();
    FileManager* files = FileManager::getInstance();
    if (!files)
        return RefPtr<Resource>();
    return loadResourceFile(*files, path, static_cast<uint32_t>(loadFlags)).resource;
}

void ResourceManager::onResourceReleased(ResLoadRecord* record)
{
    if (!record)
        return;
    // g_purging is set while purgeReleased holds m_releasedLock. Releases made by that purge come
    // back here on the same thread and skip the lock.
    const bool lock = !g_purging.load();
    if (lock)
        m_releasedLock.lock();
    record->time = getMilliseconds();
    m_released.push_back(record);
    if (lock)
        m_releasedLock.unlock();
}

void ResourceManager::purgeReleased(uint32_t ageMs)
{
    std::vector<Resource*> dropped;
    {
        ScopedLock lock(&m_releasedLock);
        g_purging.store(true);
        const uint32_t now = getMilliseconds();
        std::vector<ResLoadRecord*> kept;
        for (ResLoadRecord* rec : m_released) {
            // Unsigned subtraction keeps ages right across a counter wrap. Example: with ageMs
            // 3000, a record released at 10000 is 2000 old at 12000 and is kept. With ageMs 0,
            // every record is examined.
            if (now - rec->time < ageMs) {
                kept.push_back(rec);
                continue;
            }
            // A record that is no longer LOADED, or whose resource is referenced again, leaves the
            // list untouched. Only a resource holding just the record's reference is dropped.
            if (rec->state.load() == ResLoadRecord::LOADED && rec->resource &&
                rec->resource->getRefCount() == 1) {
                dropped.push_back(rec->resource);
                rec->resource = nullptr;
                rec->state.store(ResLoadRecord::NOT_LOADED);
            }
        }
        m_released.swap(kept);
        // These releases run after the swap, so any records appended by cascaded releases land in
        // the new list.
        for (Resource* r : dropped)
            r->release();
        g_purging.store(false);
    }
}

void ResourceManager::purge(bool force)
{
    purgeReleased(force ? 0 : PURGE_AGE_MS);
}

void ResourceManager::purgeStep()
{
    // A countdown of -1 does nothing. From N, each call purges with age N and then lowers the
    // countdown by 500, until it goes negative.
    if (m_purgeCountdown >= 0) {
        purgeReleased(static_cast<uint32_t>(m_purgeCountdown));
        m_purgeCountdown -= 500;
    }
}

bool ResourceManager::saveResource(const FixedString& path, BaseObject* object)
{
    return saveResourceFile(object, path);
}

void ResourceManager::queueLoad(ResLoadElement* element)
{
    if (!element)
        return;
    {
        ScopedLock lock(&m_loadStateLock);
        // Only a NOT_LOADED record is queued, so a record is never queued twice or queued while it
        // loads.
        if (element->value.state.load() != ResLoadRecord::NOT_LOADED)
            return;
        element->value.state.store(ResLoadRecord::QUEUED);
    }
    m_thread->enqueue(element);
}

TextureData* ResourceManager::getWhiteTexture() const
{
    return m_whiteTexture.get();
}

size_t ResourceManager::getReleasedCount()
{
    ScopedLock lock(&m_releasedLock);
    return m_released.size();
}

} // namespace Zelk
