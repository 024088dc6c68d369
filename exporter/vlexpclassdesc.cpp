/*
 * Implements the host's class-descriptor interface for the scene exporter. It creates exporters,
 * reports fixed class and superclass IDs, and reads its names from the module's string resources
 * through guarded entry points.
 */
#include "exporter/vlexpclassdesc.h"

#include "exporter/vlexpguard.h"
#include "exporter/vlexporter.h"
#include "exporter/vlexputil.h"
#include "resources/resource.h"

int OrvandelClassDesc::IsPublic()
{
    return 1;
}

void* OrvandelClassDesc::Create(MaxSDK::BOOL)
{
    // guardEntry runs the allocation under the "Create" label and returns the given null if it
    // does not complete. The new expression passes the file and line to the allocator overload.
    return VLEXP::guardEntry("Create", static_cast<void*>(nullptr),
                             []() -> void* { return new (__FILE__, __LINE__) VLEXP::Orvandel(); });
}

const MaxSDK::MCHAR* OrvandelClassDesc::ClassName()
{
    return VLEXP::guardEntry("ClassName", static_cast<const MaxSDK::MCHAR*>(nullptr),
                             [] { return VLEXP::getResString(IDS_CLASS_NAME); });
}

const MaxSDK::MCHAR* OrvandelClassDesc::Category()
{
    return VLEXP::guardEntry("Category", static_cast<const MaxSDK::MCHAR*>(nullptr),
                             [] { return VLEXP::getResString(IDS_CATEGORY); });
}

MaxSDK::SClass_ID OrvandelClassDesc::SuperClassID()
{
    return MaxSDK::SCENE_EXPORT_CLASS_ID;
}

MaxSDK::Class_ID OrvandelClassDesc::ClassID()
{
    return VLEXP::ORVANDEL_CLASS_ID;
}

MaxSDK::BOOL OrvandelClassDesc::OkToCreate(MaxSDK::Interface*)
{
    return 1;
}

const MaxSDK::MCHAR* OrvandelClassDesc::InternalName()
{
    return u"Orvandel";
}

MaxSDK::HINSTANCE OrvandelClassDesc::HInstance()
{
    return VLEXP::getModuleHandle();
}

namespace VLEXP {

OrvandelClassDesc* getOrvandelClassDesc()
{
    // A function-local static is initialized once, with thread-safe initialization, and lives
    // until the module unloads, so the host may keep the pointer.
    static OrvandelClassDesc s_desc;
    return &s_desc;
}

} // namespace VLEXP
