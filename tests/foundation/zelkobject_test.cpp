/*
 * Exercises the object model: reference-counted BaseObject instances, the ClassInfo registry
 * filled by ZELK_IMPLEMENT_CLASS, factories that create objects by class, RefPtr handles and the
 * MemProfile stack. A new object starts with one reference and is destroyed when release drops the
 * count to zero, which the global counter records. The registry is a linked list starting at
 * ClassInfo::first; findClass matches names exactly, the latest record under a name wins, and
 * registering a record already listed leaves it and its fields as they were. MemProfile keeps a
 * stack of running totals that nested getMemorySize calls push, add to and pop.
 */
#include "engine/foundation/zelkobject.h"

#include <gtest/gtest.h>

using namespace Zelk;

// Counts Probe destructor runs; tests reset it before relying on it.
static int g_destroyed = 0;

class Probe : public BaseObject {
    ZELK_DECLARE_CLASS()
public:
    ~Probe() override { ++g_destroyed; }
};

class ProbeChild : public Probe {
    ZELK_DECLARE_CLASS()
};

// Arguments are class, parent record, version and factory; Probe can be created through
// defaultFactory, ProbeChild cannot.
ZELK_IMPLEMENT_CLASS(Probe, &BaseObject::s_classInfo, 7, &defaultFactory<Probe>);
ZELK_IMPLEMENT_CLASS(ProbeChild, &Probe::s_classInfo, 8, nullptr);

TEST(ObjectModel, ReferenceCountLifecycle)
{
    g_destroyed = 0;
    Probe* p = new Probe;
    EXPECT_EQ(p->getRefCount(), 1);
    p->addRef();
    p->release();
    EXPECT_EQ(p->getRefCount(), 1);
    EXPECT_EQ(g_destroyed, 0);
    p->release();
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ObjectModel, CopyIsANewObjectWithOneReference)
{
    Probe a;
    a.addRef();
    // The count is not copied: b starts at one although a holds two.
    Probe b(a);
    EXPECT_EQ(b.getRefCount(), 1);
}

TEST(ObjectModel, DestroyOnNullDoesNothing)
{
    // Both must accept null without effect.
    destroy(nullptr);
    safeRelease(nullptr);
}

TEST(ObjectModel, BaseObjectRecord)
{
    const ClassInfo* base = ClassInfo::findClass("BaseObject");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base, &BaseObject::s_classInfo);
    EXPECT_EQ(base->parent, nullptr);
    EXPECT_EQ(base->version, 100);
    EXPECT_EQ(base->factory, nullptr);
}

TEST(ObjectModel, FindClassIsExactAndCaseSensitive)
{
    EXPECT_EQ(ClassInfo::findClass("Probe"), &Probe::s_classInfo);
    EXPECT_EQ(ClassInfo::findClass("probe"), nullptr);
    EXPECT_EQ(ClassInfo::findClass("Prob"), nullptr);
    EXPECT_EQ(ClassInfo::findClass("ProbeC"), nullptr);
    EXPECT_EQ(ClassInfo::findClass(""), nullptr);
    EXPECT_EQ(ClassInfo::findClass(nullptr), nullptr);
}

TEST(ObjectModel, FactoryCreatesInstanceWithOneReference)
{
    BaseObject* o = Probe::s_classInfo.create();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getClassInfo(), &Probe::s_classInfo);
    EXPECT_EQ(o->getRefCount(), 1);
    o->release();
    // A record with no factory creates nothing.
    EXPECT_EQ(ProbeChild::s_classInfo.create(), nullptr);
}

TEST(ObjectModel, RegistryAncestry)
{
    EXPECT_TRUE(ProbeChild::s_classInfo.isA(&Probe::s_classInfo));
    EXPECT_TRUE(ProbeChild::s_classInfo.isA(&BaseObject::s_classInfo));
    // isA follows parents upward only.
    EXPECT_FALSE(Probe::s_classInfo.isA(&ProbeChild::s_classInfo));
}

TEST(ObjectModel, LaterRegistrationOfSameNameWins)
{
    // Static because the registry keeps these addresses after the test ends.
    static ClassInfo shadow;
    const ClassInfo* before = ClassInfo::findClass("Probe");
    ClassInfo::registerClass(&shadow, "ProbeShadowName", nullptr, 1, nullptr);
    static ClassInfo shadow2;
    ClassInfo::registerClass(&shadow2, "ProbeShadowName", nullptr, 2, nullptr);
    EXPECT_EQ(ClassInfo::findClass("ProbeShadowName"), &shadow2);
    EXPECT_EQ(ClassInfo::findClass("Probe"), before);
}

TEST(ObjectModel, RefPtrOwnership)
{
    g_destroyed = 0;
    {
        // adopt takes over the reference new gave, so the count stays 1 and the copy makes it 2.
        auto p = RefPtr<Probe>::adopt(new Probe);
        auto q = p;
        EXPECT_EQ(p->getRefCount(), 2);
        q.reset();
        EXPECT_EQ(p->getRefCount(), 1);
    }
    EXPECT_EQ(g_destroyed, 1);
}

// A handle compares with null as the pointer it holds does, either way round.
TEST(ObjectModel, RefPtrComparesWithNull)
{
    const RefPtr<Probe> none;
    const auto one = RefPtr<Probe>::adopt(new Probe);
    EXPECT_TRUE(none == nullptr);
    EXPECT_TRUE(nullptr == none);
    EXPECT_FALSE(one == nullptr);
    EXPECT_TRUE(one != nullptr);
}

namespace {
// An owner of two children that reports memory the way stored objects do.
struct MemNode {
    uint64_t own;
    std::vector<MemNode> children;
    uint64_t getMemorySize() const
    {
        // Each call pushes a fresh total, adds its own size and each child's returned total, then
        // pops it, so every node counts once: 100 + 10 + (20 + 5) = 135.
        MemProfile::push();
        MemProfile::add(own);
        for (const auto& c : children)
            MemProfile::add(c.getMemorySize());
        return MemProfile::pop();
    }
};
} // namespace

TEST(MemProfile, NestedReportFollowsOwnership)
{
    MemNode root{100, {MemNode{10, {}}, MemNode{20, {MemNode{5, {}}}}}};
    size_t depth = MemProfile::depth();
    EXPECT_EQ(root.getMemorySize(), 135u);
    // Balanced pushes and pops restore the depth.
    EXPECT_EQ(MemProfile::depth(), depth);
}

TEST(MemProfile, PopOnEmptyStackIsZero)
{
    // Drains any leftover frames so the stack is truly empty.
    while (MemProfile::depth())
        MemProfile::pop();
    EXPECT_EQ(MemProfile::pop(), 0u);
}

// Registering a record that is in the list already changes nothing: the
// list stays a list (a test that runs its registrations again, as
// --gtest_repeat does, would otherwise close it into a loop).
TEST(ObjectModel, RegisteringARecordAgainIsHarmless)
{
    static ClassInfo once;
    ClassInfo::registerClass(&once, "ProbeRegisteredTwice", &BaseObject::s_classInfo, 3, nullptr);
    // Registering again returns the existing record and ignores the new parent, version and
    // factory.
    EXPECT_EQ(ClassInfo::registerClass(&once, "ProbeRegisteredTwice", nullptr, 4, &defaultFactory<Probe>), &once);
    EXPECT_EQ(ClassInfo::registerClass(&Probe::s_classInfo, "Probe", nullptr, 9, nullptr), &Probe::s_classInfo);
    EXPECT_EQ(once.version, 3);
    EXPECT_EQ(once.parent, &BaseObject::s_classInfo);
    EXPECT_EQ(once.factory, nullptr);
    EXPECT_EQ(Probe::s_classInfo.version, 7);
    size_t records = 0, seen = 0;
    // The walk gives up after 100000 records so a list closed into a loop ends the test instead of
    // hanging it.
    for (const ClassInfo* c = ClassInfo::first(); c && records < 100000; c = c->next) {
        ++records;
        if (c == &once)
            ++seen;
    }
    EXPECT_LT(records, 100000u);
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(ClassInfo::findClass("ProbeRegisteredTwice"), &once);
}
