// The engine's binary serializer: one object for both directions over a
// DataStream. Each stored class passes its fields to the archive in one
// fixed order; the archive reads or writes them by its mode.
//
// Reading hostile or truncated files is the rule: a short read sets a sticky
// failure state and yields zeros; once failed, object reads answer null and
// counted forms read nothing. No count allocates more than the bytes left in
// the stream can fill.
#pragma once

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkobject.h"
#include "engine/foundation/zelkstring.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Zelk {

class Archive {
public:
    enum Mode : uint32_t { SAVING = 0, LOADING = 1 };

    static constexpr uint32_t MAX_COUNT = 1000000000u;
    static constexpr int MAX_DEPTH = 64;

    Archive(DataStream* stream, uint32_t mode, uint32_t loadFlags = 0)
        : m_stream(stream), m_mode(mode), m_loadFlags(mode == LOADING ? loadFlags : 0)
    {
    }
    virtual ~Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool isLoading() const { return m_mode == LOADING; }
    bool isSaving() const { return m_mode != LOADING; }
    uint32_t getMode() const { return m_mode; }
    uint32_t getLoadFlags() const { return m_loadFlags; }
    void setLoadFlags(uint32_t flags) { m_loadFlags = flags; }
    DataStream* getStream() const { return m_stream; }

    // Sticky: set by a short read or write, or by a body that finds its data
    // inconsistent. A failed load yields no object.
    bool failed() const { return m_failed; }
    void setFailed() { m_failed = true; }

    // Raw bytes in the archive's direction. A short read zero-fills the rest.
    Archive& serializeBytes(void* data, size_t size);

    // Raw value: integers, floats, byte flags, fixed records.
    template <class T>
        requires(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_same_v<T, bool>)
    Archive& operator<<(T& value)
    {
        return serializeBytes(&value, sizeof(T));
    }
    // A stored byte flag; any nonzero byte loads as true.
    Archive& operator<<(bool& value);

    // Interned string: 16-bit length and bytes. A null handle saves as
    // length 0; length 0 loads as the empty text.
    Archive& operator<<(FixedString& value);

    // Resource path: stored unchanged; on load backslashes become '/', then
    // one leading "./res/" or "res/" is dropped.
    FixedString readResourcePath();
    void writeResourcePath(const FixedString& path);
    Archive& serializeResourcePath(FixedString& path)
    {
        if (isLoading())
            path = readResourcePath();
        else
            writeResourcePath(path);
        return *this;
    }
    static std::string normaliseResourcePath(const char* text, size_t length);

    // Object records.
    BaseObject* readObject();
    // The type-checked reader every body uses: a record of another class is
    // read whole (the stream stays in step), released, and answers null.
    template <class T>
    T* readObjectAs()
    {
        BaseObject* o = readObject();
        if (!o)
            return nullptr;
        T* t = dynamic_cast<T*>(o);
        if (!t)
            o->release();
        return t;
    }
    void writeObject(BaseObject* object);
    // One object field in the archive's direction (the field is read into an
    // empty slot; a held object is not released).
    template <class T>
    Archive& serializeObject(T*& object)
    {
        if (isLoading())
            object = readObjectAs<T>();
        else
            writeObject(object);
        return *this;
    }

    // Counted raw array in a vector: 32-bit count and the records' bytes.
    template <class T>
    Archive& serializeRawArray0(std::vector<T>& items)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (isSaving()) {
            uint32_t c = static_cast<uint32_t>(items.size());
            *this << c;
            if (c)
                serializeBytes(items.data(), sizeof(T) * c);
            return *this;
        }
        uint32_t c = readCount();
        if (c > MAX_COUNT) {
            items.clear();
            ZELK_LOG("zelkarchive", 186, LOG_WARNING, "serializeRawArray0 read num:%u Err!", c);
            return *this;
        }
        if (!fitsInStream(static_cast<uint64_t>(c) * sizeof(T))) {
            items.clear();
            return *this;
        }
        // Every element is overwritten below, so a vector that already has
        // the size is not cleared first.
        items.resize(c);
        if (c)
            serializeBytes(items.data(), sizeof(T) * c);
        return *this;
    }

    // Counted raw array held as a pointer and a count. On load the archive
    // allocates with new[]; the owner frees with delete[].
    template <class T, class C>
    Archive& serializeRawArray(T*& items, C& count)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (isSaving()) {
            uint32_t c = static_cast<uint32_t>(items ? count : 0);
            *this << c;
            if (c)
                serializeBytes(items, sizeof(T) * c);
            return *this;
        }
        uint32_t c = readCount();
        items = nullptr;
        count = 0;
        if (c > MAX_COUNT) {
            ZELK_LOG("zelkarchive", 150, LOG_WARNING, "Archive& serializeRawArray read num:%u Err!", c);
            return *this;
        }
        if (c == 0 || !fitsInStream(static_cast<uint64_t>(c) * sizeof(T)))
            return *this;
        T* p = new T[c];
        serializeBytes(p, sizeof(T) * c);
        items = p;
        count = static_cast<C>(c);
        return *this;
    }

    // Vector of object records; on load the entries are type-checked and
    // may be null.
    template <class T>
    Archive& operator<<(std::vector<T*>& objects)
    {
        return serializeObjectVector(objects, true);
    }
    // The same without the count limit (animation tracks).
    template <class T>
    Archive& serializeObjectVectorUncapped(std::vector<T*>& objects)
    {
        return serializeObjectVector(objects, false);
    }

    // Bytes left between the position and the stream's size.
    uint64_t remaining() const;

private:
    uint32_t readCount()
    {
        uint32_t c = 0;
        *this << c;
        return m_failed ? 0 : c;
    }
    // False (and failed) when `bytes` cannot come from what is left.
    bool fitsInStream(uint64_t bytes);

    template <class T>
    Archive& serializeObjectVector(std::vector<T*>& objects, bool capped)
    {
        static_assert(std::is_base_of_v<BaseObject, T>);
        if (isSaving()) {
            uint32_t c = static_cast<uint32_t>(objects.size());
            *this << c;
            for (T* o : objects)
                writeObject(o);
            return *this;
        }
        uint32_t c = readCount();
        if (capped && c > MAX_COUNT) {
            ZELK_LOG("zelkarchive", 82, LOG_WARNING, "Archive& operator<< read num:%u Err!", c);
            c = 0;
        }
        objects.clear();
        // Record by record: a huge count over a short stream stops at the
        // failure state instead of sizing the vector from the count.
        for (uint32_t i = 0; i < c && !m_failed; ++i)
            objects.push_back(readObjectAs<T>());
        return *this;
    }

    DataStream* m_stream;
    uint32_t m_mode;
    uint32_t m_loadFlags;
    bool m_failed = false;
    int m_depth = 0;
};

} // namespace Zelk
