// A module with the six entry points of this host's plug-ins whose
// initialise entry answers failure. The host must not shut down a plug-in
// that did not start: its shutdown entry says so if it is called.
#include "platform/maxsdk/sdkinterface.h"

#include <cstdio>

#define FAILING_EXPORT extern "C" __attribute__((visibility("default")))

FAILING_EXPORT const MaxSDK::MCHAR* LibDescription()
{
    return u"a plug-in that does not start";
}

FAILING_EXPORT int LibNumberClasses()
{
    return 0;
}

FAILING_EXPORT MaxSDK::ClassDesc* LibClassDesc(int)
{
    return nullptr;
}

FAILING_EXPORT MaxSDK::ULONG LibVersion()
{
    return 0x3E802A00u;
}

FAILING_EXPORT int LibInitialize()
{
    return 0;
}

FAILING_EXPORT int LibShutdown()
{
    std::fputs("failing plug-in: LibShutdown called\n", stderr);
    return 1;
}
