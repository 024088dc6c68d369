// Re-entrant lock and its guard. Every lock of the engine is a Mutex.
#pragma once

#include <mutex>

namespace Zelk {

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { m_lock.lock(); }
    void unlock() { m_lock.unlock(); }
    bool tryLock() { return m_lock.try_lock(); }

private:
    std::recursive_mutex m_lock;
};

// Locks a Mutex for its lifetime; a null pointer makes it do nothing.
class ScopedLock {
public:
    explicit ScopedLock(Mutex* mutex) : m_mutex(mutex)
    {
        if (m_mutex)
            m_mutex->lock();
    }
    ~ScopedLock()
    {
        if (m_mutex)
            m_mutex->unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex* m_mutex;
};

// Process-wide locks. They exist before any other static initialiser asks for
// them and are never destroyed, so code running in static destructors can
// still log and intern.
Mutex& logMutex();
Mutex& stringPoolMutex();

} // namespace Zelk
