#include "engine/foundation/zelkthread.h"

#include <ctime>
#include <system_error>

namespace Zelk {

// ---------------------------------------------------------------------------
// Event

Event::Event(bool initiallySignalled, bool manualReset)
    : m_signalled(initiallySignalled), m_manualReset(manualReset)
{
}

int32_t Event::wait(int32_t milliseconds)
{
    try {
        std::unique_lock<std::mutex> guard(m_mutex);
        auto signalled = [this] { return m_signalled; };
        if (milliseconds < 0) {
            m_cond.wait(guard, signalled);
        } else {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
            if (!m_cond.wait_until(guard, deadline, signalled))
                return 1;
        }
        if (!m_manualReset)
            m_signalled = false;
        return 0;
    } catch (const std::system_error&) {
        return -1;
    }
}

int32_t Event::set()
{
    try {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_signalled = true;
        }
        // An automatic-reset event lets one waiter through; the others would
        // only find it reset again.
        if (m_manualReset)
            m_cond.notify_all();
        else
            m_cond.notify_one();
        return 0;
    } catch (const std::system_error&) {
        return 1;
    }
}

int32_t Event::reset()
{
    try {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled = false;
        return 0;
    } catch (const std::system_error&) {
        return 1;
    }
}

// ---------------------------------------------------------------------------
// OSThread

namespace {
// The OSThread whose threadProc runs on this thread, so that stop and start
// called from inside a step never join or start the thread they run on.
thread_local OSThread* t_currentThread = nullptr;
} // namespace

OSThread::OSThread() : m_event(false, false), m_stopFlag(0), m_state(STATE_FINISHED)
{
}

OSThread::~OSThread()
{
    if (t_currentThread == this) {
        // Deleted from its own onExit: nothing may wait for this thread, and
        // threadProc touches nothing after onExit returns.
        m_stopFlag.store(1);
        if (m_thread.joinable())
            m_thread.detach();
        return;
    }
    std::lock_guard<std::mutex> guard(m_control);
    stopLocked();
}

int32_t OSThread::getIdleTimeout()
{
    return -1;
}

void OSThread::onStart()
{
}

void OSThread::onExit()
{
}

bool OSThread::start()
{
    if (t_currentThread == this)
        return false;
    std::lock_guard<std::mutex> guard(m_control);
    if (m_thread.joinable())
        return false;
    m_stopFlag.store(0);
    m_state.store(STATE_BUSY);
    try {
        m_thread = std::thread(&OSThread::threadProc, this);
    } catch (const std::system_error&) {
        m_state.store(STATE_FINISHED);
        return false;
    }
    return true;
}

void OSThread::stop()
{
    if (t_currentThread == this) {
        m_stopFlag.store(1);
        return;
    }
    std::lock_guard<std::mutex> guard(m_control);
    stopLocked();
}

void OSThread::stopLocked()
{
    if (!m_thread.joinable())
        return;
    m_stopFlag.store(1);
    // The event is automatic-reset and keeps the signal until a wait takes it,
    // so one signal reaches a thread that checked the flag just before.
    m_event.set();
    m_thread.join();
    m_thread = std::thread();
}

bool OSThread::isStarted() const
{
    std::lock_guard<std::mutex> guard(m_control);
    return m_thread.joinable();
}

void OSThread::threadProc(OSThread* self)
{
    t_currentThread = self;
    // An escaping exception would end the whole process; the thread just finishes.
    try {
        self->onStart();
        seedRandom(static_cast<uint32_t>(std::time(nullptr)));
        self->m_state.store(STATE_BUSY);
        for (;;) {
            int32_t r = self->step();
            self->m_state.store(r);
            if (r == STATE_FINISHED)
                break;
            if (r == STATE_IDLE) {
                if (self->m_stopFlag.load() == 1)
                    break;
                // A failed wait (-1) simply steps again.
                self->m_event.wait(self->getIdleTimeout());
                // Woken to stop: leave while still idle. Stepping again here
                // would call into a derived part that the base destructor,
                // when it is the one stopping, has already destroyed.
                if (self->m_stopFlag.load() == 1)
                    break;
                self->m_state.store(STATE_BUSY);
            }
        }
    } catch (...) {
        self->m_state.store(STATE_FINISHED);
    }
    self->m_stopFlag.store(0);
    try {
        self->onExit();
    } catch (...) {
    }
    t_currentThread = nullptr;
}

// ---------------------------------------------------------------------------
// Engine clock

namespace {
// -1 when no test clock is set, otherwise the value getMilliseconds answers.
std::atomic<int64_t> s_testClock{-1};

MillisecondClock& engineClock()
{
    static MillisecondClock clock;
    return clock;
}
} // namespace

uint32_t MillisecondClock::elapsed()
{
    auto now = std::chrono::steady_clock::now();
    std::call_once(m_once, [this, now] { m_base = now; });
    // Another thread may have set the base just after this one read the time.
    if (now <= m_base)
        return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_base).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

uint32_t getMilliseconds()
{
    // The real clock starts at the first call even while a test clock is set.
    uint32_t real = engineClock().elapsed();
    int64_t test = s_testClock.load();
    return test >= 0 ? static_cast<uint32_t>(test) : real;
}

void setTestClock(uint32_t milliseconds)
{
    s_testClock.store(milliseconds);
}

void clearTestClock()
{
    s_testClock.store(-1);
}

ScopedTestClock::ScopedTestClock(uint32_t milliseconds) : m_previous(s_testClock.load())
{
    setTestClock(milliseconds);
}

ScopedTestClock::~ScopedTestClock()
{
    s_testClock.store(m_previous);
}

void ScopedTestClock::advance(uint32_t milliseconds)
{
    int64_t current = s_testClock.load();
    uint32_t base = current >= 0 ? static_cast<uint32_t>(current) : 0;
    setTestClock(base + milliseconds);
}

// ---------------------------------------------------------------------------
// Per-thread random source

namespace {
thread_local uint32_t t_randomState = 1;
} // namespace

int32_t randomInt()
{
    t_randomState = t_randomState * 1103515245u + 12345u;
    return static_cast<int32_t>((t_randomState / 65536u) % 32768u);
}

void seedRandom(uint32_t seed)
{
    t_randomState = seed;
}

} // namespace Zelk
