// Events, the worker-thread base, the engine clock and the per-thread random
// source. The re-entrant lock lives in zelkmutex.h.
#pragma once

#include "engine/foundation/zelkmutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Zelk {

// A signalled/unsignalled flag that threads wait on. A manual-reset event stays
// signalled until reset; an automatic-reset one releases a single wait and
// resets itself.
class Event {
public:
    Event(bool initiallySignalled, bool manualReset);
    ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Milliseconds to wait; any negative value waits without limit.
    // 0 when signalled, 1 when the time ran out, -1 on failure.
    int32_t wait(int32_t milliseconds);
    // 0 on success, 1 on failure.
    int32_t set();
    // Makes the event unsignalled; 0 on success, 1 on failure.
    int32_t reset();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled;
    bool m_manualReset;
};

// A worker thread that runs step() until it reports finished, or until it is
// idle while a stop is asked for.
//
// stop() and the destructor return only after the thread has ended, so onExit
// may use the object. A derived class calls stop() in its own destructor: the
// base destructor runs after the derived part is gone, so it can only stop a
// thread that is idle (or finished), and then only the base onExit runs.
// onExit may delete the object unless another thread is stopping it.
class OSThread {
public:
    enum State : int32_t {
        STATE_FINISHED = 0,
        STATE_IDLE = 1,
        STATE_BUSY = 2,
    };

    OSThread();
    virtual ~OSThread();
    OSThread(const OSThread&) = delete;
    OSThread& operator=(const OSThread&) = delete;

    // Milliseconds to wait after a step reported idle; -1 waits until woken.
    virtual int32_t getIdleTimeout();
    // 0 = finished, 1 = idle, 2 = more work.
    virtual int32_t step() = 0;
    // First call on the new thread.
    virtual void onStart();
    // Last call on the thread, after the stop flag was cleared.
    virtual void onExit();

    // Starts the thread. Refused (false, nothing started) while the object
    // still holds a thread, even one that finished by itself: stop it first.
    bool start();
    // Asks the thread to finish, wakes it and waits until it has ended. Does
    // nothing for a thread that was never started or is already stopped.
    // Called from the thread itself it only sets the stop flag.
    void stop();

    // Cuts an idle wait short.
    void wake() { m_event.set(); }

    bool isStarted() const;
    bool isStopRequested() const { return m_stopFlag.load() == 1; }
    // The last value of step while running; 2 from start until the first step returns.
    int32_t getState() const { return m_state.load(); }

private:
    static void threadProc(OSThread* self);
    // Sets the flag, wakes the thread and joins it; the caller holds m_control.
    void stopLocked();

    // Guards m_thread against concurrent start and stop.
    mutable std::mutex m_control;
    std::thread m_thread;
    Event m_event;
    std::atomic<int32_t> m_stopFlag;
    std::atomic<int32_t> m_state;
};

// Engine clock: unsigned 32-bit milliseconds since its first call, wrapping
// after about 49.7 days. While a test clock is set it answers that value.
uint32_t getMilliseconds();

// Tests drive getMilliseconds through these.
void setTestClock(uint32_t milliseconds);
void clearTestClock();

// Sets the test clock for its lifetime and puts back the previous setting.
class ScopedTestClock {
public:
    explicit ScopedTestClock(uint32_t milliseconds);
    ~ScopedTestClock();
    ScopedTestClock(const ScopedTestClock&) = delete;
    ScopedTestClock& operator=(const ScopedTestClock&) = delete;

    void set(uint32_t milliseconds) { setTestClock(milliseconds); }
    void advance(uint32_t milliseconds);

private:
    int64_t m_previous;
};

// Milliseconds since this clock's first elapsed() call, on the monotonic clock;
// the first call answers 0. getMilliseconds keeps one of these.
class MillisecondClock {
public:
    uint32_t elapsed();

private:
    std::once_flag m_once;
    std::chrono::steady_clock::time_point m_base;
};

// Per-thread pseudo-random source with the range 0..ZELK_RAND_MAX, used like
// the C runtime's rand/srand. Every thread starts as if seeded with 1; worker
// threads are seeded with the time in seconds when they start.
//   next = next * 1103515245 + 12345;  value = (next / 65536) % 32768
constexpr int32_t ZELK_RAND_MAX = 32767;
int32_t randomInt();
void seedRandom(uint32_t seed);

} // namespace Zelk
