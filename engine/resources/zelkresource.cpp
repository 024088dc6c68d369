/*
 * Implements the Resource base's copy and managed release, and reads and writes resource files,
 * each a 12-byte header followed by one archived object record. peekResourceFile inspects a file's
 * start without building anything. The writers build on one another: raw stream first, then stream
 * plus close, then a path opened through the file manager. The loader opens a file, reads one
 * object and keeps it only when it is a Resource. A single process-wide release hook, stored
 * atomically, lets the resource manager learn when only its own reference remains.
 */
#include "engine/resources/zelkresource.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"

#include <atomic>
#include <cerrno>
#include <memory>

namespace Zelk {

ZELK_IMPLEMENT_CLASS(Resource, &BaseObject::s_classInfo, 100, nullptr);

namespace {

std::atomic<Resource::ReleaseHook> g_releaseHook{nullptr};

} // namespace

// A copy takes the flag and the name but gets an empty key and no load record, so releasing the
// copy never reaches the release hook.
Resource::Resource(const Resource& other)
    : BaseObject(other), m_key(), m_keepCPUData(other.m_keepCPUData), m_name(other.m_name)
{
}

Resource::~Resource() = default;

void Resource::setReleaseHook(ReleaseHook hook)
{
    g_releaseHook.store(hook);
}

void Resource::release()
{
    // A count below 1 destroys the resource at once. Otherwise, a resource with a load record that
    // is left with exactly one reference is reported. Example: a count going from 3 to 2 reports
    // nothing, and one going from 2 to 1 calls the hook.
    if (--m_refCount < 1) {
        destroy();
        return;
    }
    if (m_loadRecord && m_refCount == 1) {
        if (ReleaseHook hook = g_releaseHook.load())
            hook(m_loadRecord);
    }
}

ResourceFileStart peekResourceFile(DataStream& stream)
{
    ResourceFileStart start;
    // Each field is recorded before the next read, so a short file still gives a partial start.
    // Example: exactly 12 bytes give hasHeader true, version 0 and hasRecordHeader false.
    ResourceFileHeader header{0, 0, 0};
    if (stream.read(&header, sizeof header) != sizeof header)
        return start;
    start.hasHeader = true;
    start.header = header;
    uint16_t version = 0;
    if (stream.read(&version, 2) != 2)
        return start;
    start.version = version;
    // Version 0 marks a null record, which has no class name after it.
    if (version == 0) {
        start.hasRecordHeader = true;
        return start;
    }
    // The name carries a one-byte length prefix, so it never exceeds the 255-byte buffer. A short
    // read leaves className empty and hasRecordHeader false.
    uint8_t n = 0;
    char name[255];
    if (stream.read(&n, 1) != 1 || stream.read(name, n) != n)
        return start;
    start.className.assign(name, n);
    start.hasRecordHeader = true;
    return start;
}

bool writeResourceFile(DataStream& stream, BaseObject* object)
{
    Archive archive(&stream, Archive::SAVING);
    ResourceFileHeader header;
    // The header is written with its default members, so every written file carries the standard
    // magic, version and count.
    archive << header;
    archive.writeObject(object);
    return !archive.failed();
}

bool writeAndCloseResourceFile(DataStream& stream, BaseObject* object)
{
    if (!writeResourceFile(stream, object)) {
        // Half a graph is no file: a replaced one keeps what it held.
        stream.discard();
        return false;
    }
    // A full disk shows only at the flush or the close.
    return stream.closeChecked();
}

bool writeResourceFile(FileManager& files, const char* path, BaseObject* object, int* error)
{
    int why = 0;
    std::unique_ptr<DataStream> stream(files.openFile(path, false, &why));
    const bool written = stream && writeAndCloseResourceFile(*stream, object);
    // why keeps the open error when the file could not be opened. Once the file is open, success
    // resets it to 0 and failure takes the stream's own error.
    if (stream)
        why = written ? 0 : stream->getError();
    if (error)
        *error = why;
    return written;
}

RefPtr<BaseObject> readResourceFile(DataStream& stream, uint32_t loadFlags, ArchiveStatus* status)
{
    Archive archive(&stream, Archive::LOADING, loadFlags);
    ResourceFileHeader header;
    archive << header;
    RefPtr<BaseObject> object = RefPtr<BaseObject>::adopt(archive.readObject());
    if (status)
        *status = archive.status();
    return object;
}

ResourceLoad loadResourceFile(FileManager& files, const FixedString& path, uint32_t loadFlags)
{
    ResourceLoad load;
    // Owned, so a body that throws does not leak the open file.
    std::unique_ptr<DataStream> stream(path.c_str() ? files.openFile(path.c_str(), true) : nullptr);
    if (!stream) {
        load.failure = ResourceLoadFailure::CANNOT_OPEN;
        return load;
    }
    RefPtr<BaseObject> object = readResourceFile(*stream, loadFlags, &load.archive);
    // The bytes after the record are measured before the stream is closed; a position at or past
    // the size counts as 0.
    const uint64_t size = stream->size(), position = stream->tell();
    load.trailingBytes = size > position ? size - position : 0;
    stream.reset();
    if (!object) {
        load.failure = ResourceLoadFailure::NO_OBJECT;
        return load;
    }
    // The class name is taken before the cast moves the object away, so it can still be reported
    // when the cast fails.
    const char* className = object->getClassInfo()->name;
    // Only resources can be handed out by path.
    load.resource = dynamicRefCast<Resource>(std::move(object));
    if (!load.resource) {
        load.failure = ResourceLoadFailure::NOT_A_RESOURCE;
        load.className = className;
        return load;
    }
    load.resource->setKey(path);
    return load;
}

bool saveResourceFile(BaseObject* object, const FixedString& path, int* error)
{
    FileManager* files = FileManager::getInstance();
    if (!files || path.empty()) {
        // A missing file manager maps to EROFS and an empty path to ENOENT; the manager check wins
        // when both apply.
        if (error)
            *error = files ? ENOENT : EROFS;
        return false;
    }
    return writeResourceFile(*files, path.c_str(), object, error);
}

} // namespace Zelk
