// Stored records to bytes and back, for the tests of every stored class:
// whole records, bare bodies (as they lie inline in their owner), resource
// files, and a little encoder for writing stored bytes out by hand.
#pragma once

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkobject.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ZelkTest {

// What a load from bytes left behind: the archive's state and the bytes
// not read.
struct Loaded : Zelk::ArchiveStatus {
    uint64_t left = 0;
};

// The bytes `fill(archive)` writes in saving mode.
template <class F>
std::vector<uint8_t> saveWith(F fill, bool* failed = nullptr)
{
    Zelk::GrowableMemoryStream out;
    Zelk::Archive ar(&out, Zelk::Archive::SAVING);
    fill(ar);
    if (failed)
        *failed = ar.failed();
    return out.take();
}

// Runs `read(archive)` over a copy of the bytes in loading mode.
template <class F>
Loaded loadWith(const std::vector<uint8_t>& bytes, F read)
{
    Zelk::GrowableMemoryStream in(bytes);
    Zelk::Archive ar(&in, Zelk::Archive::LOADING);
    read(ar);
    Loaded l;
    static_cast<Zelk::ArchiveStatus&>(l) = ar.status();
    l.left = ar.remaining();
    return l;
}

// One object record; the save must not fail.
inline std::vector<uint8_t> saveRecord(Zelk::BaseObject* object)
{
    bool failed = true;
    std::vector<uint8_t> bytes = saveWith([&](Zelk::Archive& ar) { ar.writeObject(object); }, &failed);
    EXPECT_FALSE(failed);
    return bytes;
}

// One object record of class T: null for a record of any other class and
// for a load that failed.
template <class T = Zelk::BaseObject>
Zelk::RefPtr<T> loadRecord(const std::vector<uint8_t>& bytes, Loaded* loaded = nullptr)
{
    Zelk::RefPtr<T> object;
    Loaded l = loadWith(bytes, [&](Zelk::Archive& ar) { object = Zelk::RefPtr<T>::adopt(ar.readObjectAs<T>()); });
    if (loaded)
        *loaded = l;
    return object;
}

// Only what the object's serialize writes for `version`; must not fail.
inline std::vector<uint8_t> saveBody(Zelk::BaseObject& object, int32_t version = 100)
{
    bool failed = true;
    std::vector<uint8_t> bytes = saveWith([&](Zelk::Archive& ar) { object.serialize(ar, version); }, &failed);
    EXPECT_FALSE(failed);
    return bytes;
}

// Fills `object` from a bare body.
inline Loaded loadBody(Zelk::BaseObject& object, const std::vector<uint8_t>& bytes, int32_t version = 100)
{
    return loadWith(bytes, [&](Zelk::Archive& ar) { object.serialize(ar, version); });
}

// Little-endian encoders for stored bytes written by hand.
class Bytes {
public:
    Bytes& u8(uint8_t v)
    {
        m_b.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return raw(&v, 2); }
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f32(float v) { return raw(&v, 4); }
    Bytes& floats(std::initializer_list<float> vs)
    {
        for (float v : vs)
            f32(v);
        return *this;
    }
    // An interned string: 16-bit length and the bytes.
    Bytes& str(const std::string& s)
    {
        u16(static_cast<uint16_t>(s.size()));
        return raw(s.data(), s.size());
    }
    // An object record header: version, name length, name.
    Bytes& header(uint16_t version, const std::string& name)
    {
        u16(version);
        u8(static_cast<uint8_t>(name.size()));
        return raw(name.data(), name.size());
    }
    Bytes& append(const std::vector<uint8_t>& more)
    {
        m_b.insert(m_b.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& raw(const void* p, size_t n)
    {
        // A byte at a time: gcc 12 takes a range insert of a few bytes for
        // an overrun (-Wstringop-overflow).
        const auto* c = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            m_b.push_back(c[i]);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return m_b; }
    operator const std::vector<uint8_t>&() const { return m_b; }

private:
    std::vector<uint8_t> m_b;
};

// The 12-byte resource-file header, written out from the format.
inline std::vector<uint8_t> resourceFileHeader()
{
    return Bytes().u32(0x23456789u).u32(100).u32(1).bytes();
}

// A whole resource file: the header, then the object's record.
inline std::vector<uint8_t> resourceFileBytes(Zelk::BaseObject* object)
{
    return Bytes().append(resourceFileHeader()).append(saveRecord(object)).bytes();
}

// Saved, loaded and saved again gives the same bytes and class. Returns the
// bytes of the first save.
inline std::vector<uint8_t> expectRoundTrip(Zelk::BaseObject* object)
{
    const std::vector<uint8_t> first = saveRecord(object);
    Loaded l;
    Zelk::RefPtr<Zelk::BaseObject> again = loadRecord(first, &l);
    EXPECT_FALSE(l.failed) << Zelk::archiveFailureText(l.failure);
    EXPECT_TRUE(again);
    if (!again)
        return first;
    EXPECT_EQ(again->getClassInfo(), object->getClassInfo());
    EXPECT_EQ(toHex(saveRecord(again.get())), toHex(first));
    return first;
}

// Every strict prefix of a record loads as nothing: the data ends inside it.
inline void expectEveryTruncationFails(const std::vector<uint8_t>& record)
{
    for (size_t n = 0; n < record.size(); ++n) {
        Loaded l;
        Zelk::RefPtr<Zelk::BaseObject> o = loadRecord(std::vector<uint8_t>(record.begin(), record.begin() + n), &l);
        EXPECT_FALSE(o) << "prefix " << n;
        EXPECT_TRUE(l.failed) << "prefix " << n;
        EXPECT_EQ(l.failure, Zelk::ArchiveFailure::SHORT_READ)
            << "prefix " << n << ": " << Zelk::archiveFailureText(l.failure);
    }
}

// A record with a huge count in one field. Up to the limit the stream is too
// short: nothing loads, the data ends first and nothing is logged. Above it
// the field is refused with one message and noted, and the rest is read from
// the next byte, which may or may not make a whole record.
inline void expectHugeCountHandled(const std::vector<uint8_t>& record, uint32_t count)
{
    LogCapture log;
    Loaded l;
    Zelk::RefPtr<Zelk::BaseObject> o = loadRecord(record, &l);
    if (count <= Zelk::Archive::MAX_COUNT) {
        EXPECT_FALSE(o) << count;
        EXPECT_TRUE(l.failed) << count;
        EXPECT_EQ(l.failure, Zelk::ArchiveFailure::SHORT_READ) << count;
        EXPECT_EQ(log.count(), 0u) << count;
    } else {
        EXPECT_EQ(!o, l.failed) << count;
        if (!l.failed) {
            EXPECT_EQ(l.failure, Zelk::ArchiveFailure::COUNT_LIMIT) << count;
        }
        EXPECT_EQ(log.count(), 1u) << count;
    }
}

} // namespace ZelkTest
