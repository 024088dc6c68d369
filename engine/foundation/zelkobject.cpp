/*
 * Keeps the process-wide class registry as a singly linked list of static records. It gives
 * BaseObject its own record and its reference counting, and holds the counter stack behind
 * MemProfile. Registration runs from static initialisers, so the list head is constant-initialised
 * before any of them run.
 */
#include "engine/foundation/zelkobject.h"

#include <cstring>
#include <vector>

namespace Zelk {

namespace {
// Constant-initialised, so registrations from any unit's static initialiser
// find it ready.
constinit const ClassInfo* g_classList = nullptr;
} // namespace

ClassInfo* ClassInfo::registerClass(ClassInfo* record, const char* name, const ClassInfo* parent,
                                    int32_t version, ClassFactory factory)
{
    // A record in the list already stays as it is: linking it in again
    // would close the list into a loop.
    for (const ClassInfo* c = g_classList; c; c = c->next)
        if (c == record)
            return record;
    record->name = name;
    record->parent = parent;
    record->version = version;
    record->factory = factory;
    record->next = g_classList;
    g_classList = record;
    return record;
}

const ClassInfo* ClassInfo::findClass(const char* name)
{
    if (!name)
        return nullptr;
    for (const ClassInfo* c = g_classList; c; c = c->next) {
        // The list is newest first, so of two records with one name the later registration is
        // found.
        if (std::strcmp(c->name, name) == 0)
            return c;
    }
    return nullptr;
}

const ClassInfo* ClassInfo::first()
{
    return g_classList;
}

bool ClassInfo::isA(const ClassInfo* other) const
{
    // Walks the parent chain until a null parent; a record counts as itself.
    for (const ClassInfo* c = this; c; c = c->parent) {
        if (c == other)
            return true;
    }
    return false;
}

ClassInfo BaseObject::s_classInfo;
static ClassRegistrar s_zelkRegistrar_BaseObject(BaseObject::s_classInfo, "BaseObject", nullptr, 100,
                                                 nullptr);

const ClassInfo* BaseObject::getClassInfo() const
{
    return &s_classInfo;
}

void BaseObject::release()
{
    // Once the count falls below 1 the object is handed to destroy.
    if (--m_refCount < 1)
        destroy();
}

void BaseObject::addRef()
{
    ++m_refCount;
}

int32_t BaseObject::getRefCount() const
{
    return m_refCount;
}

void BaseObject::serialize(Archive&, int32_t) {}

BaseObject::~BaseObject() = default;

void BaseObject::destroy()
{
    delete this;
}

namespace {
std::vector<uint64_t>& memStack()
{
    // A function-local static, so the stack is built on first use, even from another static
    // initialiser.
    static std::vector<uint64_t> stack;
    return stack;
}
} // namespace

void MemProfile::push()
{
    memStack().push_back(0);
}

void MemProfile::add(uint64_t bytes)
{
    // Bytes reported while no counter is pushed are dropped.
    if (!memStack().empty())
        memStack().back() += bytes;
}

uint64_t MemProfile::pop()
{
    auto& s = memStack();
    if (s.empty())
        return 0;
    uint64_t v = s.back();
    s.pop_back();
    return v;
}

size_t MemProfile::depth()
{
    return memStack().size();
}

} // namespace Zelk
