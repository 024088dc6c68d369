// Modules with the six entry points of this host's plug-ins that never
// start as one, built from this file twice:
// - the failing plug-in, whose initialise entry answers failure. The host
//   must not shut down a plug-in that did not start: its shutdown entry
//   says so if it is called.
// - the stalling plug-in (VELL_STALLING_START), whose start blocks as a
//   start reading a FIFO at the host folder's template file did: it starts
//   a thread, as the engine starts its loader thread, then reads
//   shaders/materials.xml under the host folder to its end. With a FIFO
//   there and no writer, only a signal ends it.
#include "platform/maxsdk/sdkinterface.h"

#include <cstdio>

#ifdef VELL_STALLING_START
#include "platform/winui/messagebox.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#endif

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
#ifdef VELL_STALLING_START
    std::thread([] {
        for (;;)
            pause();
    }).detach();
    MaxSDK::Interface* host = MaxSDK::GetCOREInterface();
    std::string path = Platform::utf16ToUtf8(host ? host->GetDir(MaxSDK::APP_HOST_ROOT_DIR) : u"");
    std::replace(path.begin(), path.end(), '\\', '/');
    path += "shaders/materials.xml";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[256];
    while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
    }
    if (fd >= 0)
        close(fd);
#endif
    return 0;
}

FAILING_EXPORT int LibShutdown()
{
    std::fputs("failing plug-in: LibShutdown called\n", stderr);
    return 1;
}
