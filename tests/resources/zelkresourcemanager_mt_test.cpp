#include "engine/resources/zelkresourcemanager.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkthread.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace Zelk;

// A stored resource whose load can be held open by the test and that notes
// which thread loaded it.
class ThreadedProbe : public Resource {
    ZELK_DECLARE_CLASS()
public:
    void serialize(Archive& ar, int32_t) override
    {
        ar << value;
        if (!ar.isLoading())
            return;
        loader = std::this_thread::get_id();
        loads().fetch_add(1);
        if (Gate* g = gate().load()) {
            g->entered.set();
            g->open.wait(-1);
        }
    }

    struct Gate {
        Event entered{false, true};
        Event open{false, true};
    };
    static std::atomic<Gate*>& gate()
    {
        static std::atomic<Gate*> g{nullptr};
        return g;
    }
    static std::atomic<int>& loads()
    {
        static std::atomic<int> n{0};
        return n;
    }

    uint32_t value = 0;
    std::thread::id loader;
};
ZELK_IMPLEMENT_CLASS(ThreadedProbe, &Resource::s_classInfo, 100, &defaultFactory<ThreadedProbe>);

namespace {

class ResourceManagerThreads : public testing::Test {
protected:
    ResourceManagerThreads()
    {
        ZelkTest::mountDirectory(m_files);
        ThreadedProbe::loads().store(0);
    }

    FixedString writeProbe(const std::string& name, uint32_t value)
    {
        const std::string path = m_dir.file(name);
        RefPtr<ThreadedProbe> p = RefPtr<ThreadedProbe>::adopt(new ThreadedProbe());
        p->value = value;
        EXPECT_TRUE(writeResourceFile(m_files, path.c_str(), p.get()));
        return FixedString(path);
    }

    ZelkTest::TempDir m_dir;
    FileManager m_files;
    ResourceManager m_manager;
};

} // namespace

TEST_F(ResourceManagerThreads, TwoThreadsLoadOnePathOnce)
{
    const FixedString path = writeProbe("shared.zmod", 11);
    ThreadedProbe::Gate gate;
    ThreadedProbe::gate().store(&gate);

    // Reference counts are changed on one thread at a time, so the two
    // threads go through the record and only this thread takes references.
    auto load = [&] { return m_manager.loadRecord(m_manager.findOrCreateRecord(path, 0)); };
    std::future<bool> first = std::async(std::launch::async, load);
    ASSERT_EQ(gate.entered.wait(20000), 0);
    // The first load is held inside its body: the second request finds the
    // record loading and waits for it.
    std::future<bool> second = std::async(std::launch::async, load);
    gate.open.set();
    const bool firstLoaded = first.get();
    const bool secondLoaded = second.get();
    ThreadedProbe::gate().store(nullptr);

    EXPECT_TRUE(firstLoaded);
    EXPECT_FALSE(secondLoaded);
    EXPECT_EQ(ThreadedProbe::loads().load(), 1);
    Resource* a = m_manager.getResource(path, 0);
    Resource* b = m_manager.getResource(path, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->getRefCount(), 3);
    EXPECT_EQ(ThreadedProbe::loads().load(), 1);
    a->release();
    b->release();
}

TEST_F(ResourceManagerThreads, LoaderThreadLoadsAQueuedRecord)
{
    const FixedString path = writeProbe("queued.zmod", 12);
    ResLoadElement* e = m_manager.findOrCreateRecord(path, 0);
    ASSERT_NE(e, nullptr);
    m_manager.queueLoad(e);
    // Queued twice: the second is ignored, the record is no longer new.
    m_manager.queueLoad(e);

    // Bounded wait for the other thread, not a timing assertion.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (e->value.state.load() != ResLoadRecord::LOADED && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(e->value.state.load(), ResLoadRecord::LOADED);

    auto* p = dynamic_cast<ThreadedProbe*>(m_manager.getResource(path, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value, 12u);
    EXPECT_NE(p->loader, std::this_thread::get_id());
    EXPECT_EQ(ThreadedProbe::loads().load(), 1);
    p->release();
}

TEST_F(ResourceManagerThreads, ReleasesAndPurgesFromTwoThreads)
{
    const FixedString p1 = writeProbe("r1.zmod", 1);
    const FixedString p2 = writeProbe("r2.zmod", 2);
    auto work = [&](const FixedString& path) {
        for (int i = 0; i < 50; ++i) {
            Resource* r = m_manager.getResource(path, 0);
            ASSERT_NE(r, nullptr);
            r->release();
        }
    };
    std::thread t1(work, p1);
    std::thread t2(work, p2);
    t1.join();
    t2.join();
    EXPECT_EQ(m_manager.getReleasedCount(), 100u);
    m_manager.purge(true);
    EXPECT_EQ(m_manager.getReleasedCount(), 0u);
}
