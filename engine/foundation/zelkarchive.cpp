/*
 * Archive reads or writes one binary stream through the same operator<< calls, with isLoading and
 * isSaving choosing the direction. A failure latches: the first reason is kept with the class
 * being read. After that, serializeBytes stops touching the stream and zero-fills what it reads,
 * so a caller can check failed() once at the end. Objects are framed as version, name length, name
 * and then their own serialize body, with m_reading and m_depth tracking the record in progress.
 * Dropped objects and counts are noted apart from failure, and allowFill and fitsInStream bound
 * what a read may allocate by the stream's size.
 */
#include "engine/foundation/zelkarchive.h"

#include "engine/foundation/zelkpath.h"

#include <algorithm>

namespace Zelk {

// The last return covers values outside the enumeration.
const char* archiveFailureText(ArchiveFailure failure)
{
    switch (failure) {
    case ArchiveFailure::NONE: return "no failure";
    case ArchiveFailure::SHORT_READ: return "short read";
    case ArchiveFailure::SHORT_WRITE: return "short write";
    case ArchiveFailure::NESTING_LIMIT: return "nesting limit";
    case ArchiveFailure::INCONSISTENT_BODY: return "inconsistent body";
    case ArchiveFailure::UNKNOWN_CLASS: return "unknown class";
    case ArchiveFailure::NO_FACTORY: return "no factory";
    case ArchiveFailure::WRONG_CLASS: return "wrong class";
    case ArchiveFailure::COUNT_LIMIT: return "count limit";
    }
    return "unknown failure";
}

// The first reason wins. NONE is replaced so that a call always stores a real reason. The class is
// empty outside any object.
void Archive::setFailed(ArchiveFailure reason)
{
    if (failed())
        return;
    m_failure = reason == ArchiveFailure::NONE ? ArchiveFailure::INCONSISTENT_BODY : reason;
    m_failureClass = m_reading ? m_reading : "";
}

// Only the first drop is noted, and the archive does not fail: reading goes on.
void Archive::noteDropped(ArchiveFailure reason, const char* className)
{
    if (m_dropped != ArchiveFailure::NONE)
        return;
    m_dropped = reason;
    m_droppedClass = className ? className : "";
}

// Counts up to MAX_COUNT pass. A larger count is logged by its form, noted as dropped, and refused
// without failing the archive.
bool Archive::acceptCount(uint32_t count, CountForm form)
{
    if (count <= MAX_COUNT)
        return true;
    switch (form) {
    case CountForm::RAW_ARRAY0:
        ZELK_LOG(ArchiveLog::UNIT, ArchiveLog::LINE_RAW_ARRAY0_COUNT, LOG_WARNING,
                 "serializeRawArray0 read num:%u Err!", count);
        break;
    case CountForm::RAW_ARRAY:
        ZELK_LOG(ArchiveLog::UNIT, ArchiveLog::LINE_RAW_ARRAY_COUNT, LOG_WARNING,
                 "Archive& serializeRawArray read num:%u Err!", count);
        break;
    case CountForm::OBJECT_VECTOR:
        ZELK_LOG(ArchiveLog::UNIT, ArchiveLog::LINE_OBJECT_VECTOR_COUNT, LOG_WARNING,
                 "Archive& operator<< read num:%u Err!", count);
        break;
    }
    noteDropped(ArchiveFailure::COUNT_LIMIT, m_reading);
    return false;
}

Archive& Archive::serializeBytes(void* data, size_t size)
{
    if (size == 0)
        return *this;
    if (isLoading()) {
        // Without a stream, or once failed, nothing is read, and the whole buffer is zero-filled.
        // A partial read zeroes the tail: for size 8 and got 5, bytes 5 to 7 are zeroed.
        size_t got = (!failed() && m_stream) ? m_stream->read(data, size) : 0;
        if (got < size) {
            std::memset(static_cast<uint8_t*>(data) + got, 0, size - got);
            setFailed(ArchiveFailure::SHORT_READ);
        }
    } else {
        size_t put = (!failed() && m_stream) ? m_stream->write(data, size) : 0;
        if (put < size)
            setFailed(ArchiveFailure::SHORT_WRITE);
    }
    return *this;
}

Archive& Archive::operator<<(bool& value)
{
    // Written as one byte; any nonzero byte loads as true.
    uint8_t b = value ? 1 : 0;
    serializeBytes(&b, 1);
    if (isLoading())
        value = b != 0;
    return *this;
}

Archive& Archive::operator<<(FixedString& value)
{
    if (isSaving()) {
        // The length is a 16-bit count, so a longer text is saved as its first 65535 bytes.
        size_t n = std::min<size_t>(value.length(), 0xFFFF);
        uint16_t len = static_cast<uint16_t>(n);
        *this << len;
        if (n)
            serializeBytes(const_cast<char*>(value.c_str()), n);
        return *this;
    }
    uint16_t len = 0;
    *this << len;
    if (failed()) {
        value = FixedString("");
        return *this;
    }
    std::string text(len, '\0');
    if (len)
        serializeBytes(text.data(), len);
    // A text whose bytes the stream did not hold is no text: the pool keeps
    // what it interns for good, so nothing of a failed read goes in.
    value = failed() ? FixedString("") : FixedString(text);
    return *this;
}

std::string Archive::normaliseResourcePath(const char* text, size_t length)
{
    // Slashes are turned first, so ".\res\a.png" also becomes "a.png". Only one prefix is
    // stripped.
    std::string s = toForwardSlashes(std::string_view(text, length));
    if (s.compare(0, 6, "./res/") == 0)
        s.erase(0, 6);
    else if (s.compare(0, 4, "res/") == 0)
        s.erase(0, 4);
    return s;
}

FixedString Archive::readResourcePath()
{
    uint16_t len = 0;
    *this << len;
    // After a failed length read, nothing is allocated.
    std::string text(failed() ? 0 : len, '\0');
    if (!text.empty())
        serializeBytes(text.data(), text.size());
    if (failed())
        return FixedString("");
    return FixedString(normaliseResourcePath(text.data(), text.size()));
}

void Archive::writeResourcePath(const FixedString& path)
{
    // The path is copied because operator<< takes a non-const reference. It is written as given,
    // not normalised.
    FixedString copy = path;
    *this << copy;
}

BaseObject* Archive::readObject()
{
    uint16_t version = 0;
    *this << version;
    // A version of 0 is what writeObject writes for a null object.
    if (failed() || version == 0)
        return nullptr;
    uint8_t nameLength = 0;
    *this << nameLength;
    // A name length of at most 255 leaves room for the terminator.
    char name[256];
    serializeBytes(name, nameLength);
    name[nameLength] = '\0';
    if (failed())
        return nullptr;
    const ClassInfo* info = ClassInfo::findClass(name);
    if (!info || !info->factory) {
        // An unknown or unbuildable class is noted and answers null; the archive is not failed.
        noteDropped(info ? ArchiveFailure::NO_FACTORY : ArchiveFailure::UNKNOWN_CLASS, name);
        return nullptr;
    }
    // Records nest only as deep as the classes do; a hostile file that nests
    // a class inside itself would otherwise recurse without end.
    if (m_depth >= MAX_DEPTH) {
        setFailed(ArchiveFailure::NESTING_LIMIT);
        return nullptr;
    }
    BaseObject* object = info->factory();
    if (!object)
        return nullptr;
    // The outer class is saved so that nested records restore it on the way out.
    const char* outer = m_reading;
    m_reading = info->name;
    ++m_depth;
    try {
        object->serialize(*this, version);
    } catch (...) {
        // A body that throws (the pixel-format exception) does not leak
        // the object it was filling.
        --m_depth;
        m_reading = outer;
        object->release();
        throw;
    }
    --m_depth;
    m_reading = outer;
    if (failed()) {
        // A body cut short is not handed out half read.
        object->release();
        return nullptr;
    }
    return object;
}

void Archive::writeObject(BaseObject* object)
{
    if (!object) {
        uint16_t zero = 0;
        *this << zero;
        return;
    }
    const ClassInfo* info = object->getClassInfo();
    // Only the low 16 bits of the version are written, and the same truncated value is handed to
    // the body.
    uint16_t version = static_cast<uint16_t>(info->version & 0xFFFF);
    *this << version;
    // The name is cut to 255 bytes to fit its one-byte length.
    size_t n = std::min<size_t>(std::strlen(info->name), 255);
    uint8_t nameLength = static_cast<uint8_t>(n);
    *this << nameLength;
    serializeBytes(const_cast<char*>(info->name), n);
    object->serialize(*this, version);
}

uint64_t Archive::remaining() const
{
    if (!m_stream)
        return 0;
    uint64_t size = m_stream->size();
    uint64_t pos = m_stream->tell();
    // The answer is 0 when the position is at or past the end.
    return size > pos ? size - pos : 0;
}

bool Archive::allowFill(uint64_t bytes)
{
    const uint64_t cap = m_stream ? m_stream->size() : 0;
    // This is a budget across calls, capped at the stream's size. min keeps the subtraction from
    // wrapping once m_filled exceeds the cap. With cap 100, 60 already filled and 50 asked for, 50
    // > 40 is refused.
    if (bytes > cap - std::min(m_filled, cap))
        return false;
    m_filled += bytes;
    return true;
}

bool Archive::fitsInStream(uint64_t bytes)
{
    if (failed())
        return false;
    // What the stream cannot hold it cannot yield: the data ends first.
    if (bytes > remaining()) {
        setFailed(ArchiveFailure::SHORT_READ);
        return false;
    }
    return true;
}

} // namespace Zelk
