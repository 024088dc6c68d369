#include "engine/foundation/zelkmutex.h"

namespace Zelk {

Mutex& logMutex()
{
    static Mutex* m = new Mutex;
    return *m;
}

Mutex& stringPoolMutex()
{
    static Mutex* m = new Mutex;
    return *m;
}

namespace {
// Made by static initialisation, before any entry point runs.
struct GlobalLocks {
    GlobalLocks()
    {
        logMutex();
        stringPoolMutex();
    }
} s_globalLocks;
} // namespace

} // namespace Zelk
