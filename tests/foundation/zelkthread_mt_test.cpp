/*
 * Exercises the engine threading layer from several threads: the re-entrant Mutex and ScopedLock,
 * Event in automatic and manual reset, the OSThread worker lifecycle, the millisecond clock with
 * its test override, and the per-thread random source. ProbeThread overrides each OSThread hook so
 * that every call is counted in a Record under that record's mutex and announced on its condition
 * variable. Instead of sleeping for a fixed time, the test thread blocks in Record::waitFor until
 * a predicate holds. DEADLOCK_GUARD bounds every such wait, so a hang fails an assertion rather
 * than stalling the run. The expectations pin down the OSThread contract: start is refused while a
 * worker is held, stop returns after the worker ended and may be repeated, and the step results
 * STATE_IDLE, STATE_BUSY and STATE_FINISHED decide whether the worker waits, steps again or ends.
 */
#include "engine/foundation/zelkmutex.h"
#include "engine/foundation/zelkthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Zelk;

namespace {

// Only a guard against a hang; no result depends on it.
constexpr auto DEADLOCK_GUARD = std::chrono::seconds(60);

// What a probe thread has done, readable from the test's thread.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts calls of step, and each step takes its own number from this counter.
    int32_t steps = 0;
    int32_t starts = 0;
    int32_t exits = 0;
    // Counts calls of getIdleTimeout, which the worker makes when it is about to wait idle.
    int32_t idleWaits = 0;
    // Stays -1 until onExit runs, then holds 1 or 0 for whether isStopRequested was true at that
    // moment.
    int32_t stopFlagAtExit = -1;
    // Holds the first randomInt value drawn on the worker, taken in step 1, and stays -1 until
    // then.
    int32_t firstRandom = -1;
    // Together with exitThread, lets a test check that step and onExit run on the same worker
    // thread.
    std::thread::id stepThread;
    std::thread::id exitThread;

    // The predicate is re-checked under the mutex after each notify. The call returns false only
    // if DEADLOCK_GUARD runs out first.
    template <class Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, DEADLOCK_GUARD, [&] { return pred(*this); });
    }
    // Read under the mutex because the worker may still be writing.
    int32_t stepCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return steps;
    }
    int32_t exitCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return exits;
    }
};

// Step n (from 1) answers behaviour(n); every call is recorded.
class ProbeThread : public OSThread {
public:
    using Behaviour = std::function<int32_t(ProbeThread&, int32_t)>;

    // An idleTimeout of -1 is handed back from getIdleTimeout and, as the tests below rely on,
    // means waiting with no time limit.
    ProbeThread(Behaviour behaviour, int32_t idleTimeout = -1)
        : m_behaviour(std::move(behaviour)), m_idleTimeout(idleTimeout)
    {
    }
    // Stopping here, before Record and m_behaviour are destroyed, keeps the worker from calling
    // into members that are already gone. The base destructor alone would run too late.
    ~ProbeThread() override { stop(); }

    // The notify is sent after the lock is released, so a woken waiter does not block at once on
    // the mutex.
    int32_t getIdleTimeout() override
    {
        {
            std::lock_guard<std::mutex> guard(record.mutex);
            ++record.idleWaits;
        }
        record.changed.notify_all();
        return m_idleTimeout;
    }
    int32_t step() override
    {
        // The step number is taken under the lock, but behaviour runs after the lock is released.
        // This lets behaviour block, call stop or wait on another event without holding
        // record.mutex.
        int32_t n;
        {
            std::lock_guard<std::mutex> guard(record.mutex);
            n = ++record.steps;
            if (n == 1) {
                // The worker's first random draw is kept for the seeding test.
                record.firstRandom = randomInt();
                record.stepThread = std::this_thread::get_id();
            }
        }
        record.changed.notify_all();
        return m_behaviour(*this, n);
    }
    void onStart() override
    {
        // Nothing waits on starts, so no notify is sent.
        std::lock_guard<std::mutex> guard(record.mutex);
        ++record.starts;
    }
    void onExit() override
    {
        {
            std::lock_guard<std::mutex> guard(record.mutex);
            ++record.exits;
            // Read on the worker inside onExit, so it shows the stop flag as the worker saw it at
            // exit.
            record.stopFlagAtExit = isStopRequested() ? 1 : 0;
            record.exitThread = std::this_thread::get_id();
        }
        record.changed.notify_all();
    }

    Record record;

private:
    Behaviour m_behaviour;
    int32_t m_idleTimeout;
};

// Returning idle from every step leaves the worker waiting until a wake, a timeout or a stop.
int32_t alwaysIdle(ProbeThread&, int32_t)
{
    return OSThread::STATE_IDLE;
}

} // namespace

// ---------------------------------------------------------------------------
// Mutex and ScopedLock

TEST(MutexTest, SameThreadTakesItAgainAndOthersWaitForTheLastUnlock)
{
    Mutex mutex;
    // One thread locks twice: the mutex counts nested locks and stays held until each lock has had
    // its unlock.
    mutex.lock();
    mutex.lock();
    // tryLock must run on another thread, since the owning thread would simply take the re-entrant
    // mutex again.
    auto otherGets = [&] {
        bool got = false;
        std::thread other([&] {
            got = mutex.tryLock();
            if (got)
                mutex.unlock();
        });
        other.join();
        return got;
    };
    EXPECT_FALSE(otherGets());
    mutex.unlock();
    EXPECT_FALSE(otherGets());
    mutex.unlock();
    EXPECT_TRUE(otherGets());
}

TEST(MutexTest, ScopedLockHoldsForItsLifetimeAndNullDoesNothing)
{
    Mutex mutex;
    {
        // Nested ScopedLocks on one mutex must not deadlock, and a null ScopedLock neither locks
        // nor unlocks anything.
        ScopedLock outer(&mutex);
        ScopedLock inner(&mutex);
        ScopedLock none(nullptr);
        bool got = true;
        std::thread other([&] { got = mutex.tryLock(); });
        other.join();
        EXPECT_FALSE(got);
    }
    // Leaving the block released both guards, so the mutex is free again.
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST(MutexTest, ScopedLockSerialisesWriters)
{
    Mutex mutex;
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // The mutex is taken twice per increment yet still excludes the other threads, so
                // 4 threads of 10000 increments must give exactly 40000.
                ScopedLock guard(&mutex);
                ScopedLock again(&mutex);
                ++counter;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

// ---------------------------------------------------------------------------
// Event

TEST(EventTest, AutomaticResetReleasesOneWaitPerSignal)
{
    // The event starts unsignalled with automatic reset. wait returns 0 when it took a signal and
    // 1 when the time ran out.
    Event event(false, false);
    EXPECT_EQ(event.wait(0), 1);
    EXPECT_EQ(event.set(), 0);
    // This wait consumes the single set, so the next two waits time out, including the one given
    // 20 ms.
    EXPECT_EQ(event.wait(0), 0);
    EXPECT_EQ(event.wait(0), 1);
    EXPECT_EQ(event.wait(20), 1);
}

TEST(EventTest, InitialStateAndManualReset)
{
    Event startsSignalled(true, false);
    // The event starts signalled, but automatic reset still lets only the first wait through.
    EXPECT_EQ(startsSignalled.wait(0), 0);
    EXPECT_EQ(startsSignalled.wait(0), 1);

    Event manual(true, true);
    EXPECT_EQ(manual.wait(0), 0);
    // Under manual reset a signal stays until reset, so waits keep passing, and a wait of -1
    // returns at once. Calling set twice in a row is harmless.
    EXPECT_EQ(manual.wait(-1), 0);
    EXPECT_EQ(manual.reset(), 0);
    EXPECT_EQ(manual.wait(0), 1);
    EXPECT_EQ(manual.set(), 0);
    EXPECT_EQ(manual.set(), 0);
    EXPECT_EQ(manual.wait(0), 0);
    EXPECT_EQ(manual.wait(0), 0);
}

TEST(EventTest, ManualResetSignalReleasesEveryWaiter)
{
    Event event(false, true);
    std::atomic<int32_t> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // Under manual reset the signal stays set, so each waiter passes whether it began
            // waiting before or after set.
            if (event.wait(-1) == 0)
                ++released;
        });
    event.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), 3);
}

TEST(EventTest, AutomaticResetSignalReachesExactlyOneOfTwoWaiters)
{
    Event event(false, false);
    std::mutex mutex;
    std::condition_variable changed;
    int32_t released = 0;
    auto waiter = [&] {
        EXPECT_EQ(event.wait(-1), 0);
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++released;
        }
        changed.notify_all();
    };
    std::thread a(waiter);
    std::thread b(waiter);
    auto waitReleased = [&](int32_t n) {
        std::unique_lock<std::mutex> guard(mutex);
        // Waits on the test's own condition variable until n waiters have been released, bounded
        // by DEADLOCK_GUARD.
        return changed.wait_for(guard, DEADLOCK_GUARD, [&] { return released >= n; });
    };

    event.set();
    ASSERT_TRUE(waitReleased(1));
    // The one signal was taken by one waiter and is gone.
    EXPECT_EQ(event.wait(0), 1);
    {
        // The other waiter is still blocked in wait(-1), so the count must still be 1.
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(released, 1);
    }
    // The second set releases the remaining waiter, and only then can both threads be joined.
    event.set();
    ASSERT_TRUE(waitReleased(2));
    a.join();
    b.join();
}

// ---------------------------------------------------------------------------
// OSThread

TEST(OSThreadTest, StopWakesAnIdleThreadAndReturnsAfterItEnded)
{
    ProbeThread thread(alwaysIdle);
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.isStarted());
    // Idle without a time limit: only the stop signal can end the wait.
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.idleWaits >= 1; }));

    // stop must wake the unlimited idle wait and return only after onExit has run, which the exit
    // count checked next confirms.
    thread.stop();
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(thread.record.exitCount(), 1);
    // isStopRequested reads false inside onExit and again after stop. The state keeps the last
    // step's result, STATE_IDLE.
    EXPECT_EQ(thread.record.stopFlagAtExit, 0);
    EXPECT_FALSE(thread.isStopRequested());
    EXPECT_EQ(thread.getState(), OSThread::STATE_IDLE);
    EXPECT_EQ(thread.record.starts, 1);
    // onExit runs on the worker, the same thread that ran the steps, not on the thread that called
    // stop.
    EXPECT_NE(thread.record.exitThread, std::this_thread::get_id());
    EXPECT_EQ(thread.record.exitThread, thread.record.stepThread);

    // A second stop finds no thread.
    thread.stop();
    EXPECT_EQ(thread.record.exitCount(), 1);
}

TEST(OSThreadTest, StopRightAfterStartEndsTheThread)
{
    // Repeated to catch a stop that races the worker's startup, and each round must still see
    // exactly one onExit.
    for (int i = 0; i < 50; ++i) {
        ProbeThread thread(alwaysIdle);
        ASSERT_TRUE(thread.start());
        thread.stop();
        EXPECT_EQ(thread.record.exitCount(), 1);
        EXPECT_FALSE(thread.isStarted());
    }
}

TEST(OSThreadTest, FinishedStepEndsTheThreadByItself)
{
    ProbeThread thread([](ProbeThread&, int32_t) { return int32_t(OSThread::STATE_FINISHED); });
    ASSERT_TRUE(thread.start());
    // A step returning STATE_FINISHED ends the worker without any stop, and onExit still runs
    // once.
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.exits == 1; }));
    EXPECT_EQ(thread.getState(), OSThread::STATE_FINISHED);
    EXPECT_EQ(thread.record.steps, 1);

    // Still held until stopped, so it cannot be started over yet.
    EXPECT_TRUE(thread.isStarted());
    EXPECT_FALSE(thread.start());
    thread.stop();
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(thread.record.exitCount(), 1);

    // Stopped, it may run again.
    ASSERT_TRUE(thread.start());
    // The second run adds its step and exit to the first run's counts, because the Record lives in
    // the object, not in the worker.
    thread.stop();
    EXPECT_EQ(thread.record.exitCount(), 2);
    EXPECT_EQ(thread.record.stepCount(), 2);
}

TEST(OSThreadTest, NeverStartedThreadIgnoresStopAndDestruction)
{
    ProbeThread thread(alwaysIdle);
    EXPECT_FALSE(thread.isStarted());
    // A thread that was never started reports STATE_FINISHED. Its stop does nothing, and so does
    // the destructor's stop.
    EXPECT_EQ(thread.getState(), OSThread::STATE_FINISHED);
    thread.stop();
    thread.stop();
    EXPECT_EQ(thread.record.starts, 0);
    EXPECT_EQ(thread.record.exits, 0);
    EXPECT_EQ(thread.record.steps, 0);
}

TEST(OSThreadTest, SecondStartOfARunningThreadIsRefused)
{
    ProbeThread thread(alwaysIdle);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.idleWaits >= 1; }));
    // While the worker is held, start creates no second worker, so onStart ran only once.
    EXPECT_FALSE(thread.start());
    thread.stop();
    EXPECT_EQ(thread.record.starts, 1);
    EXPECT_EQ(thread.record.exits, 1);
}

TEST(OSThreadTest, StateIsBusyUntilTheFirstStepReturns)
{
    Event gate(false, false);
    // Step 1 blocks on gate, which keeps the worker inside its first step.
    ProbeThread thread([&](ProbeThread&, int32_t n) {
        if (n == 1)
            gate.wait(-1);
        return int32_t(OSThread::STATE_IDLE);
    });
    ASSERT_TRUE(thread.start());
    // STATE_BUSY is reported from start onward, even before the first step has begun.
    EXPECT_EQ(thread.getState(), OSThread::STATE_BUSY);
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.steps == 1; }));
    EXPECT_EQ(thread.getState(), OSThread::STATE_BUSY);
    gate.set();
    // The first idle wait comes only after step 1 returned STATE_IDLE, so by then the state reads
    // STATE_IDLE.
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.idleWaits >= 1; }));
    EXPECT_EQ(thread.getState(), OSThread::STATE_IDLE);
    thread.stop();
}

TEST(OSThreadTest, IdleTimeoutStepsAgainWithoutASignal)
{
    // A 20 ms idle timeout ends each wait without a wake, so steps keep coming until the stop.
    ProbeThread thread(alwaysIdle, 20);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.steps >= 3; }));
    thread.stop();
    EXPECT_EQ(thread.record.exitCount(), 1);
}

TEST(OSThreadTest, WakeCutsAnUnlimitedIdleWaitShort)
{
    ProbeThread thread(alwaysIdle);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.steps >= 1; }));
    // Each wake ends one unlimited idle wait, which gives one more step.
    thread.wake();
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.steps >= 2; }));
    thread.wake();
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.steps >= 3; }));
    thread.stop();
}

TEST(OSThreadTest, BusyStepRunsOnUntilItSeesTheStopFlag)
{
    // Like the loader: more work until asked to stop, then finished.
    ProbeThread thread([](ProbeThread& self, int32_t) {
        // Returning STATE_BUSY makes the worker step again without an idle wait. Only the stop
        // flag turns the result into STATE_FINISHED.
        return int32_t(self.isStopRequested() ? OSThread::STATE_FINISHED : OSThread::STATE_BUSY);
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.steps >= 5; }));
    thread.stop();
    EXPECT_EQ(thread.getState(), OSThread::STATE_FINISHED);
    EXPECT_EQ(thread.record.exitCount(), 1);
    // The final state comes from the last step, which saw the flag, while onExit still reports the
    // flag as clear.
    EXPECT_EQ(thread.record.stopFlagAtExit, 0);
}

TEST(OSThreadTest, StopCalledFromItsOwnStepOnlyAsks)
{
    ProbeThread thread([](ProbeThread& self, int32_t) {
        // Called from the worker itself, stop only sets the flag instead of waiting for its own
        // end. start is refused because the worker is still held.
        self.stop();
        EXPECT_FALSE(self.start());
        return int32_t(OSThread::STATE_IDLE);
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.exits == 1; }));
    EXPECT_EQ(thread.record.steps, 1);
    // The flag set during step 1 ends the worker before it asks for an idle timeout.
    EXPECT_EQ(thread.record.idleWaits, 0);
    // This stop from outside is what releases the ended worker.
    thread.stop();
    EXPECT_FALSE(thread.isStarted());
}

TEST(OSThreadTest, ExceptionFromAStepFinishesTheThread)
{
    // An exception leaving step still ends in STATE_FINISHED, and onExit still runs.
    ProbeThread thread([](ProbeThread&, int32_t) -> int32_t { throw std::runtime_error("step"); });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.exits == 1; }));
    EXPECT_EQ(thread.getState(), OSThread::STATE_FINISHED);
    thread.stop();
}

TEST(OSThreadTest, WorkerSeedsItsRandomSourceWithTheTimeInSeconds)
{
    // Seeding the test thread first shows that the worker does not inherit this seed.
    seedRandom(777);
    uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ProbeThread thread([](ProbeThread&, int32_t) { return int32_t(OSThread::STATE_FINISHED); });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(thread.record.waitFor([](Record& r) { return r.exits == 1; }));
    thread.stop();
    uint32_t after = static_cast<uint32_t>(std::time(nullptr));

    bool matched = false;
    // The worker seeded at some second between before and after. Trying each candidate seed must
    // reproduce its first draw.
    for (uint32_t t = before; t <= after && !matched; ++t) {
        seedRandom(t);
        matched = randomInt() == thread.record.firstRandom;
    }
    EXPECT_TRUE(matched);
}

namespace {
// Its step and onExit would touch the test's record after the derived part is
// gone, so only the base destructor's stop is at work here.
class BareThread : public OSThread {
public:
    // The record belongs to the test and outlives the object.
    explicit BareThread(Record* record) : m_record(record) {}
    int32_t getIdleTimeout() override
    {
        {
            std::lock_guard<std::mutex> guard(m_record->mutex);
            ++m_record->idleWaits;
        }
        m_record->changed.notify_all();
        return -1;
    }
    int32_t step() override
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        ++m_record->steps;
        return STATE_IDLE;
    }
    void onExit() override
    {
        std::lock_guard<std::mutex> guard(m_record->mutex);
        ++m_record->exits;
    }

private:
    Record* m_record;
};
} // namespace

TEST(OSThreadTest, BaseDestructorStopsAnIdleThreadWithoutSteppingAgain)
{
    Record record;
    OSThread* thread = new BareThread(&record);
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(record.waitFor([](Record& r) { return r.idleWaits >= 1; }));
    // Deleting through the base pointer runs ~OSThread after BareThread's part is gone, so that
    // destructor's stop is the only one.
    delete thread;
    // Woken by the stop, the thread left without stepping the half-destroyed
    // object again.
    EXPECT_EQ(record.steps, 1);
}

// ---------------------------------------------------------------------------
// Engine clock

TEST(ClockTest, FirstReadingIsZeroAndReadingsNeverDecrease)
{
    // A new clock reads 0 on its first call and counts milliseconds from there.
    MillisecondClock clock;
    EXPECT_EQ(clock.elapsed(), 0u);
    uint32_t previous = 0;
    for (int i = 0; i < 10000; ++i) {
        uint32_t now = clock.elapsed();
        ASSERT_GE(now, previous);
        previous = now;
    }

    // getMilliseconds must not go backwards either, even over many quick reads.
    previous = getMilliseconds();
    for (int i = 0; i < 10000; ++i) {
        uint32_t now = getMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(ClockTest, ConcurrentFirstReadingsNeverWrap)
{
    for (int round = 0; round < 20; ++round) {
        MillisecondClock clock;
        std::atomic<uint32_t> largest{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // All four threads may take the first reading at once, and each must measure from
                // one shared base.
                uint32_t v = clock.elapsed();
                uint32_t seen = largest.load();
                while (v > seen && !largest.compare_exchange_weak(seen, v)) {
                }
            });
        for (auto& t : threads)
            t.join();
        // A reading taken before another thread's base would wrap to ~4.29e9.
        EXPECT_LT(largest.load(), 3600000u);
    }
}

TEST(ClockTest, TestClockOverridesAndRestores)
{
    uint32_t real = getMilliseconds();
    {
        // While a ScopedTestClock lives, getMilliseconds returns its value instead of real time.
        // advance adds to that value and set replaces it.
        ScopedTestClock clock(0);
        EXPECT_EQ(getMilliseconds(), 0u);
        clock.advance(3000);
        EXPECT_EQ(getMilliseconds(), 3000u);
        {
            // The inner override hides the outer one, and 0xFFFFFFFF plus 2 wraps to 1 in 32 bits.
            // Leaving the scope restores the outer value, 3000.
            ScopedTestClock inner(0xFFFFFFFFu);
            EXPECT_EQ(getMilliseconds(), 0xFFFFFFFFu);
            inner.advance(2);
            EXPECT_EQ(getMilliseconds(), 1u);
        }
        EXPECT_EQ(getMilliseconds(), 3000u);
        clock.set(42);
        EXPECT_EQ(getMilliseconds(), 42u);
    }
    // With no override left, real time returns and is at least the reading taken before.
    EXPECT_GE(getMilliseconds(), real);

    // setTestClock and clearTestClock do the same without a scope.
    setTestClock(7);
    EXPECT_EQ(getMilliseconds(), 7u);
    clearTestClock();
    EXPECT_GE(getMilliseconds(), real);
}

TEST(ClockTest, TestClockIsSeenByOtherThreads)
{
    ScopedTestClock clock(1234);
    uint32_t seen = 0;
    // The override is seen process-wide, so a new thread reads it too.
    std::thread reader([&] { seen = getMilliseconds(); });
    reader.join();
    EXPECT_EQ(seen, 1234u);
}

// ---------------------------------------------------------------------------
// Per-thread random source

TEST(RandomTest, SeedOneGivesTheClassicSequence)
{
    // The portable rand of the C standard's example, from seed 1.
    const int32_t expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    seedRandom(1);
    for (int32_t value : expected)
        EXPECT_EQ(randomInt(), value);
}

TEST(RandomTest, ValuesCoverTheWholeRange)
{
    seedRandom(12345);
    // The running extremes start at opposite ends, so the first value updates both.
    int32_t lowest = ZELK_RAND_MAX;
    int32_t highest = 0;
    for (int i = 0; i < 1000000; ++i) {
        int32_t v = randomInt();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, ZELK_RAND_MAX);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    // A million draws must reach both 0 and ZELK_RAND_MAX, the two ends of the range.
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, ZELK_RAND_MAX);
}

TEST(RandomTest, EachThreadHasItsOwnSource)
{
    seedRandom(99);
    int32_t mainFirst = randomInt();

    // A fresh thread starts as if seeded with 1, whatever this thread did.
    int32_t freshFirst = -1;
    std::thread fresh([&] { freshFirst = randomInt(); });
    fresh.join();
    // 16838 is the first value of the seed-1 sequence checked above.
    EXPECT_EQ(freshFirst, 16838);

    // Same seed, same sequence on every thread, while they run together.
    std::vector<int32_t> a, b;
    auto draw = [](std::vector<int32_t>& out) {
        seedRandom(4242);
        for (int i = 0; i < 1000; ++i)
            out.push_back(randomInt());
    };
    // Both threads seed and draw at the same time, and per-thread state keeps their sequences
    // apart.
    std::thread ta(draw, std::ref(a));
    std::thread tb(draw, std::ref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(a, b);

    // Untouched by the other threads.
    seedRandom(99);
    // Reseeding with 99 repeats the earlier first value, so nothing the other threads did reached
    // this thread's source.
    EXPECT_EQ(randomInt(), mainFirst);
}
