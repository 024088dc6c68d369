#include "engine/resources/zelkresource.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkresourcemanager.h"

namespace Zelk {

ZELK_IMPLEMENT_CLASS(Resource, &BaseObject::s_classInfo, 100, nullptr);

Resource::Resource(const Resource& other)
    : BaseObject(other), m_key(), m_keepCPUData(other.m_keepCPUData), m_name(other.m_name)
{
}

Resource::~Resource() = default;

void Resource::release()
{
    if (--m_refCount < 1) {
        destroy();
        return;
    }
    if (m_loadRecord && m_refCount == 1) {
        if (ResourceManager* manager = ResourceManager::getSingletonPtr())
            manager->onResourceReleased(m_loadRecord);
    }
}

bool writeResourceFile(FileManager& files, const char* path, BaseObject* object)
{
    DataStream* stream = files.openFile(path, false);
    if (!stream)
        return false;
    bool ok;
    {
        Archive archive(stream, Archive::SAVING);
        ResourceFileHeader header;
        archive << header;
        archive.writeObject(object);
        ok = !archive.failed();
    }
    // A full disk shows only at the flush or the close.
    ok = stream->closeChecked() && ok;
    delete stream;
    return ok;
}

BaseObject* readResourceFile(DataStream& stream, uint32_t loadFlags)
{
    Archive archive(&stream, Archive::LOADING, loadFlags);
    ResourceFileHeader header;
    archive << header;
    return archive.readObject();
}

bool saveResourceFile(BaseObject* object, const FixedString& path)
{
    if (ResourceManager* manager = ResourceManager::getSingletonPtr())
        return manager->saveResource(path, object);
    FileManager* files = FileManager::getInstance();
    return files && path.c_str() ? writeResourceFile(*files, path.c_str(), object) : false;
}

} // namespace Zelk
