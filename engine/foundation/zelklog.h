// The engine log: a location call followed by a printf-style print, handed to
// listeners by level; severe messages are also shown in a message box.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zelk {

enum LogLevel : uint32_t {
    LOG_WARNING = 2,
    LOG_ERROR = 4,
    LOG_SEVERE = 8,
};

class LogListener {
public:
    explicit LogListener(uint32_t levelMask) : m_levelMask(levelMask) {}
    virtual ~LogListener() = default;
    uint32_t levelMask() const { return m_levelMask; }
    virtual void onLog(const char* unit, int32_t line, uint32_t level, const char* text) = 0;

private:
    uint32_t m_levelMask;
};

class Log {
public:
    static constexpr size_t BUFFER_SIZE = 262144;
    static constexpr size_t MAX_LISTENERS = 16;

    static void setLocation(const char* unit, int32_t line, uint32_t level);
    // Formats and delivers one message. Longer text than the buffer is cut.
    static void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Appends a listener while fewer than 16 are registered.
    static bool addListener(LogListener* listener);
    // Tests remove what they add; the system itself never removes one.
    static void removeListener(LogListener* listener);
};

} // namespace Zelk

// One log message: ZELK_LOG("zelkarchive", 186, LOG_WARNING, "fmt", args...).
// Text from outside is always an argument, never the format.
#define ZELK_LOG(unit, line, level, ...) \
    (::Zelk::Log::setLocation((unit), (line), (level)), ::Zelk::Log::print(__VA_ARGS__))
