// The engine's binary serializer: one object for both directions over a
// DataStream. Each stored class passes its fields to the archive in one
// fixed order; the archive reads or writes them by its mode.
//
// Reading hostile or truncated files is the rule: a short read sets a sticky
// failure state and yields zeros; once failed, object reads answer null and
// counted forms read nothing. No count allocates more than the bytes left in
// the stream can fill. The failure keeps its reason (ArchiveFailure), set
// where it happens, so a caller can say why a load gave nothing.
#pragma once

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkobject.h"
#include "engine/foundation/zelkstring.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Zelk {

// Why an archive lost data. The archive itself stops a load for the first
// four (the failure is sticky and the object being read is not handed out)
// and, as the format wants, drops one record or field for the last four and
// reads on. A body may stop a load for any of them.
enum class ArchiveFailure : uint8_t {
    NONE = 0,
    SHORT_READ,        // the stream ended inside a value, or a count asks for more than is left
    SHORT_WRITE,       // the stream took fewer bytes than were written
    NESTING_LIMIT,     // records nest deeper than Archive::MAX_DEPTH
    INCONSISTENT_BODY, // a body found its fields contradicting each other
    UNKNOWN_CLASS,     // a record's class name is not registered
    NO_FACTORY,        // a record's class cannot be created by name
    WRONG_CLASS,       // a record of another class stood where a field expects its own
    COUNT_LIMIT,       // a count above Archive::MAX_COUNT was refused
};

// A short English phrase for the reason ("short read", "unknown class", ...).
const char* archiveFailureText(ArchiveFailure failure);

// An archive's failure state, kept after the archive is gone: what
// failure() and failureClass() answer, and the first record or field dropped
// (which may have put the stream out of step before a load stopped).
struct ArchiveStatus {
    bool failed = false;
    ArchiveFailure failure = ArchiveFailure::NONE;
    std::string failureClass;
    ArchiveFailure dropped = ArchiveFailure::NONE;
    std::string droppedClass;
};

// Where the archive logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
struct ArchiveLog {
    static constexpr const char* UNIT = "zelkarchive";
    static constexpr int32_t LINE_OBJECT_VECTOR_COUNT = 82;
    static constexpr int32_t LINE_RAW_ARRAY_COUNT = 150;
    static constexpr int32_t LINE_RAW_ARRAY0_COUNT = 186;
};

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

    // Sticky: set by a short read or write, the nesting limit, or a body
    // that finds its data inconsistent. A failed load yields no object.
    bool failed() const { return m_failure != ArchiveFailure::NONE; }
    // Keeps the first reason (NONE is taken as an inconsistent body).
    void setFailed(ArchiveFailure reason = ArchiveFailure::INCONSISTENT_BODY);
    // The reason the load stopped; when it did not, the first record or
    // field that was dropped; NONE when nothing was lost.
    ArchiveFailure failure() const { return failed() ? m_failure : m_dropped; }
    // The class name of the record the reason concerns: the unknown class,
    // the one without a factory or of the wrong class, or the innermost
    // record being read when the load stopped; empty when none.
    const std::string& failureClass() const { return failed() ? m_failureClass : m_droppedClass; }
    ArchiveStatus status() const
    {
        return ArchiveStatus{failed(), failure(), failureClass(), m_dropped, m_droppedClass};
    }

    // Counts above MAX_COUNT are refused by every capped form with the form's
    // own message; false (and the count noted) for such a count. Bodies that
    // read a counted form of their own call it too.
    enum class CountForm { RAW_ARRAY0, RAW_ARRAY, OBJECT_VECTOR };
    bool acceptCount(uint32_t count, CountForm form);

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
    // length 0; length 0 loads as the empty text, and so does a text whose
    // bytes the stream does not hold (nothing of it is interned).
    Archive& operator<<(FixedString& value);

    // Resource path: stored unchanged; on load backslashes become '/', then
    // one leading "./res/" or "res/" is dropped. A path cut short loads as
    // the empty text.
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
        if (!t) {
            noteDropped(ArchiveFailure::WRONG_CLASS, o->getClassInfo()->name);
            o->release();
        }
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
        if (!acceptCount(c, CountForm::RAW_ARRAY0)) {
            items.clear();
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
        if (!acceptCount(c, CountForm::RAW_ARRAY))
            return *this;
        if (c == 0 || !fitsInStream(static_cast<uint64_t>(c) * sizeof(T)))
            return *this;
        T* p = new T[c];
        serializeBytes(p, sizeof(T) * c);
        items = p;
        count = static_cast<C>(c);
        return *this;
    }

    // The same into memory the owner holds as a unique_ptr.
    template <class T, class C>
    Archive& serializeRawArray(std::unique_ptr<T[]>& items, C& count)
    {
        if (isLoading()) {
            // A null pointer goes in, not the one just freed: gcc's
            // use-after-free check cannot tell that the load overwrites it
            // unread and warns at -O2.
            items.reset();
            T* loaded = nullptr;
            serializeRawArray(loaded, count);
            items.reset(loaded);
        } else {
            T* raw = items.get();
            serializeRawArray(raw, count);
        }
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
    // A capped vector of which a load keeps the first `keep` entries: the
    // records after them are read, so the stream stays in step, and released.
    template <class T>
    Archive& serializeObjectVectorKeeping(std::vector<T*>& objects, uint64_t keep)
    {
        return serializeObjectVector(objects, true, keep);
    }

    // Bytes left between the position and the stream's size.
    uint64_t remaining() const;

    // Asks to make up `bytes` that the data lacks (a body that zero-fills a
    // short image level). All of one load together may make up no more than
    // the stream holds, so a few hostile bytes cannot make the loader fill
    // gigabytes; false, and nothing taken, beyond that.
    bool allowFill(uint64_t bytes);

private:
    uint32_t readCount()
    {
        uint32_t c = 0;
        *this << c;
        return failed() ? 0 : c;
    }
    // Notes the first record or field dropped without stopping the load.
    void noteDropped(ArchiveFailure reason, const char* className = nullptr);
    // False (and failed) when `bytes` cannot come from what is left.
    bool fitsInStream(uint64_t bytes);

    template <class T>
    Archive& serializeObjectVector(std::vector<T*>& objects, bool capped, uint64_t keep = UINT64_MAX)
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
        if (capped && !acceptCount(c, CountForm::OBJECT_VECTOR))
            c = 0;
        objects.clear();
        // Record by record: a huge count over a short stream stops at the
        // failure state instead of sizing the vector from the count.
        for (uint32_t i = 0; i < c && !failed(); ++i) {
            T* o = readObjectAs<T>();
            if (i < keep)
                objects.push_back(o);
            else
                safeRelease(o);
        }
        return *this;
    }

    DataStream* m_stream;
    uint32_t m_mode;
    uint32_t m_loadFlags;
    ArchiveFailure m_failure = ArchiveFailure::NONE;
    ArchiveFailure m_dropped = ArchiveFailure::NONE;
    std::string m_failureClass;
    std::string m_droppedClass;
    // Class name of the innermost record being read (a static record's).
    const char* m_reading = nullptr;
    int m_depth = 0;
    uint64_t m_filled = 0; // bytes made up so far (allowFill)
};

} // namespace Zelk
