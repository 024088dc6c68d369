// The engine's object model: reference-counted objects and the class registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zelk {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "stored files are little-endian and are read and written raw");

class Archive;
class BaseObject;

using ClassFactory = BaseObject* (*)();

// One static record per registered class, linked into one process-wide list
// (newest first) by static initialisation and read-only afterwards.
struct ClassInfo {
    const char* name;
    const ClassInfo* parent;
    int32_t version;
    ClassFactory factory;
    const ClassInfo* next;

    // Fills the record and puts it at the head of the list. A record that
    // is in the list already is left as it is (registering it again is
    // harmless); another record of the same name goes in front of it.
    static ClassInfo* registerClass(ClassInfo* record, const char* name, const ClassInfo* parent,
                                    int32_t version, ClassFactory factory);
    // Exact, case-sensitive match of the whole name; null when none.
    static const ClassInfo* findClass(const char* name);
    // The most recently registered record.
    static const ClassInfo* first();

    // True when `other` is this record or one of its registry ancestors.
    bool isA(const ClassInfo* other) const;
    // A new instance with one reference, or null without a factory.
    BaseObject* create() const { return factory ? factory() : nullptr; }
};

// Links a record into the registry during static initialisation.
struct ClassRegistrar {
    ClassRegistrar(ClassInfo& record, const char* name, const ClassInfo* parent, int32_t version,
                   ClassFactory factory)
    {
        ClassInfo::registerClass(&record, name, parent, version, factory);
    }
};

class BaseObject {
public:
    static ClassInfo s_classInfo;

    BaseObject() = default;
    // A copy is a new object: its creator holds the only reference.
    BaseObject(const BaseObject&) : m_refCount(1) {}
    BaseObject& operator=(const BaseObject&) { return *this; }

    virtual const ClassInfo* getClassInfo() const;
    virtual void release();
    virtual void addRef();
    virtual int32_t getRefCount() const;
    virtual void serialize(Archive& archive, int32_t version);
    virtual ~BaseObject();
    // Deletes the object through its virtual destructor.
    virtual void destroy();

protected:
    int32_t m_refCount = 1;
};

// Null-safe destroy.
inline void destroy(BaseObject* object)
{
    if (object)
        object->destroy();
}

inline void safeRelease(BaseObject* object)
{
    if (object)
        object->release();
}

// Owning handle for one reference. `adopt` takes over a reference the caller
// already holds (a factory's or a load's result); `retain` takes a new one.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    static RefPtr adopt(T* p) { return RefPtr(p); }
    static RefPtr retain(T* p)
    {
        if (p)
            p->addRef();
        return RefPtr(p);
    }
    RefPtr(const RefPtr& o) : m_p(o.m_p)
    {
        if (m_p)
            m_p->addRef();
    }
    RefPtr(RefPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    // From a handle of a derived class.
    template <class U>
        requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>)
    RefPtr(RefPtr<U>&& o) noexcept : m_p(o.detach())
    {
    }
    RefPtr& operator=(RefPtr o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~RefPtr()
    {
        if (m_p)
            m_p->release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Gives up the reference to the caller.
    T* detach() { return std::exchange(m_p, nullptr); }
    void reset() { RefPtr().swap(*this); }
    void swap(RefPtr& o) noexcept { std::swap(m_p, o.m_p); }
    friend bool operator==(const RefPtr& p, std::nullptr_t) { return p.m_p == nullptr; }

private:
    explicit RefPtr(T* p) : m_p(p) {}
    T* m_p = nullptr;
};

// The reference as a T, or null when the object is not a T (the reference
// is then released).
template <class T, class U>
RefPtr<T> dynamicRefCast(RefPtr<U> p)
{
    T* t = dynamic_cast<T*>(p.get());
    if (!t)
        return RefPtr<T>();
    p.detach();
    return RefPtr<T>::adopt(t);
}

// Takes over the references a vector of raw pointers holds (null entries
// stay null) and leaves it empty.
template <class T>
std::vector<RefPtr<T>> adoptAll(std::vector<T*>& raw)
{
    std::vector<RefPtr<T>> held;
    held.reserve(raw.size());
    for (T* p : raw)
        held.push_back(RefPtr<T>::adopt(p));
    raw.clear();
    return held;
}

// Stack of byte counters through which objects report their memory use.
// Single process-wide stack, used on one thread.
class MemProfile {
public:
    static void push();
    static void add(uint64_t bytes);
    // Removes the top counter and returns it; 0 on an empty stack.
    static uint64_t pop();
    static size_t depth();
};

} // namespace Zelk

// Declares the class record and getClassInfo of a registered class.
#define ZELK_DECLARE_CLASS()                          \
public:                                               \
    static ::Zelk::ClassInfo s_classInfo;             \
    const ::Zelk::ClassInfo* getClassInfo() const override;

// Defines the record of `cls` and enters it in the registry. `factory` is a
// function returning a new instance, or nullptr.
#define ZELK_IMPLEMENT_CLASS(cls, parentRecord, version, factory)                             \
    ::Zelk::ClassInfo cls::s_classInfo;                                                      \
    const ::Zelk::ClassInfo* cls::getClassInfo() const { return &s_classInfo; }               \
    static ::Zelk::ClassRegistrar s_zelkRegistrar_##cls(cls::s_classInfo, #cls, parentRecord, \
                                                        version, factory)

// A class that has nothing but its registry record.
#define ZELK_REGISTER_RECORD(name, parentRecord, version)                                \
    ::Zelk::ClassInfo g_classInfo_##name;                                                \
    static ::Zelk::ClassRegistrar s_zelkRegistrar_##name(g_classInfo_##name, #name, parentRecord, \
                                                         version, nullptr)

// The factory every default-constructible registered class uses.
namespace Zelk {
template <class T>
BaseObject* defaultFactory()
{
    return new T();
}
} // namespace Zelk
