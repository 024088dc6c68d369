// The plug-in's entry points, looked up by name by the host. Each that does
// any work runs it through guardEntry: nothing thrown goes back to the host.
#include "exporter/vlexpclassdesc.h"
#include "exporter/vlexpguard.h"
#include "exporter/vlexporter.h"
#include "exporter/vlexputil.h"
#include "resources/resource.h"

#define VLEXP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The work of the DLL entry, done once when the module is loaded: keep the
// module handle and initialise the common controls.
struct ModuleAttach {
    ModuleAttach()
    {
        VLEXP::guardEntry("DllMain", 0, [] {
            VLEXP::attachModule(Platform::pluginInstance());
            return 1;
        });
    }
};
const ModuleAttach s_attach;

} // namespace

VLEXP_EXPORT const MaxSDK::MCHAR* LibDescription()
{
    return VLEXP::guardEntry("LibDescription", static_cast<const MaxSDK::MCHAR*>(nullptr),
                             [] { return VLEXP::getResString(IDS_LIBDESCRIPTION); });
}

VLEXP_EXPORT int LibNumberClasses()
{
    return 1;
}

VLEXP_EXPORT MaxSDK::ClassDesc* LibClassDesc(int i)
{
    return VLEXP::guardEntry("LibClassDesc", static_cast<MaxSDK::ClassDesc*>(nullptr),
                             [i]() -> MaxSDK::ClassDesc* { return i == 0 ? VLEXP::getOrvandelClassDesc() : nullptr; });
}

// The value of the host SDK version this plug-in was built for.
VLEXP_EXPORT MaxSDK::ULONG LibVersion()
{
    return 0x3E802A00u;
}

VLEXP_EXPORT int LibInitialize()
{
    return VLEXP::guardEntry("LibInitialize", 0, [] { return VLEXP::initializePlugin(); });
}

VLEXP_EXPORT int LibShutdown()
{
    return VLEXP::guardEntry("LibShutdown", 0, [] { return VLEXP::shutdownPlugin(); });
}
