#include "engine/foundation/zelklog.h"

#include "engine/foundation/zelkmutex.h"
#include "engine/foundation/zelkplatform.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace Zelk {

namespace {

// Each thread keeps its own location, so two threads logging at once never
// print with each other's unit and line.
struct LogLocation {
    const char* unit = "";
    int32_t line = 0;
    uint32_t level = 0;
};
thread_local LogLocation t_location;

struct LogState {
    LogListener* listeners[Log::MAX_LISTENERS] = {};
    size_t listenerCount = 0;
    int depth = 0;
    char buffer[Log::BUFFER_SIZE];
};

LogState& state()
{
    static LogState* s = new LogState;
    return *s;
}

} // namespace

void Log::setLocation(const char* unit, int32_t line, uint32_t level)
{
    t_location.unit = unit ? unit : "";
    t_location.line = line;
    t_location.level = level;
}

void Log::print(const char* format, ...)
{
    ScopedLock lock(&logMutex());
    LogState& s = state();
    // A listener that logs re-enters this lock; keep what this call delivers.
    const char* unit = t_location.unit;
    const int32_t line = t_location.line;
    const uint32_t level = t_location.level;
    // A message logged from inside a listener gets a buffer of its own, so
    // the outer message stays intact for the listeners after it.
    std::unique_ptr<char[]> nested;
    char* buffer = s.buffer;
    if (s.depth > 0) {
        nested.reset(new char[BUFFER_SIZE]);
        buffer = nested.get();
    }
    ++s.depth;
    buffer[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, BUFFER_SIZE, format, args);
        va_end(args);
    }
    for (size_t i = 0; i < s.listenerCount; ++i) {
        LogListener* l = s.listeners[i];
        if (l && (l->levelMask() & level))
            l->onLog(unit, line, level, buffer);
    }
    if (level == LOG_SEVERE)
        showMessageBox(buffer, "LOG_SEVERE");
    --s.depth;
}

bool Log::addListener(LogListener* listener)
{
    ScopedLock lock(&logMutex());
    LogState& s = state();
    if (!listener || s.listenerCount >= MAX_LISTENERS)
        return false;
    s.listeners[s.listenerCount++] = listener;
    return true;
}

void Log::removeListener(LogListener* listener)
{
    ScopedLock lock(&logMutex());
    LogState& s = state();
    size_t out = 0;
    for (size_t i = 0; i < s.listenerCount; ++i) {
        if (s.listeners[i] != listener)
            s.listeners[out++] = s.listeners[i];
    }
    for (size_t i = out; i < s.listenerCount; ++i)
        s.listeners[i] = nullptr;
    s.listenerCount = out;
}

} // namespace Zelk
