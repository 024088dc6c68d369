// Helpers of the stored-geometry tests: bodies saved and loaded on their own
// (as they lie inline in a submesh), round trips, truncations, huge counts
// and class records. Records and hand-written bytes come from the animation
// tests' helpers.
#pragma once

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkobject.h"
#include "tests/resources/zelkanimtestutil.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace GeometryTest {

using ZelkAnimTest::Bytes;
using ZelkAnimTest::saveRecord;

// One record of any class; null when it gives no object.
inline Zelk::BaseObject* loadAny(const std::vector<uint8_t>& bytes, bool* failed = nullptr)
{
    bool sound = false;
    Zelk::BaseObject* o = ZelkAnimTest::loadRecord<Zelk::BaseObject>(bytes, &sound);
    if (failed)
        *failed = !sound;
    return o;
}

// Only what the object's serialize writes.
inline std::vector<uint8_t> saveBody(Zelk::BaseObject& object)
{
    bool failed = true;
    auto bytes = ZelkAnimTest::saveWith([&](Zelk::Archive& ar) { object.serialize(ar, 100); }, &failed);
    EXPECT_FALSE(failed);
    return bytes;
}

// Fills `object` from a body; false when the archive failed.
inline bool loadBody(Zelk::BaseObject& object, const std::vector<uint8_t>& bytes)
{
    return ZelkAnimTest::loadWith(bytes, [&](Zelk::Archive& ar) { object.serialize(ar, 100); });
}

// A whole resource file: the 12-byte header, then the object's record.
inline std::vector<uint8_t> resourceFileBytes(Zelk::BaseObject* object)
{
    return Bytes().append(ZelkAnimTest::fileHeader()).append(saveRecord(object)).bytes();
}

// Saved, loaded and saved again gives the same bytes. Returns the bytes.
inline std::vector<uint8_t> expectRoundTrip(Zelk::BaseObject* object)
{
    const std::vector<uint8_t> first = saveRecord(object);
    bool failed = true;
    Zelk::BaseObject* again = loadAny(first, &failed);
    EXPECT_FALSE(failed);
    EXPECT_NE(again, nullptr);
    if (!again)
        return first;
    EXPECT_EQ(again->getClassInfo(), object->getClassInfo());
    EXPECT_EQ(ZelkTest::toHex(saveRecord(again)), ZelkTest::toHex(first));
    again->release();
    return first;
}

// Every strict prefix of a record loads as nothing, with the archive failed.
inline void expectEveryTruncationFails(const std::vector<uint8_t>& record)
{
    for (size_t n = 0; n < record.size(); ++n) {
        bool failed = false;
        Zelk::BaseObject* o = loadAny(std::vector<uint8_t>(record.begin(), record.begin() + n), &failed);
        EXPECT_EQ(o, nullptr) << "prefix " << n;
        EXPECT_TRUE(failed) << "prefix " << n;
        Zelk::safeRelease(o);
    }
}

// A record with a huge count in one field. Up to the limit the stream is too
// short: nothing loads and nothing is logged. Above it the field is refused
// with one message and the rest is read from the next byte, which may or may
// not make a whole record.
inline void expectHugeCountHandled(const std::vector<uint8_t>& record, uint32_t count)
{
    ZelkTest::LogCapture log;
    bool failed = false;
    Zelk::BaseObject* o = loadAny(record, &failed);
    if (count <= Zelk::Archive::MAX_COUNT) {
        EXPECT_EQ(o, nullptr) << count;
        EXPECT_TRUE(failed) << count;
        EXPECT_EQ(log.count(), 0u) << count;
    } else {
        EXPECT_EQ(o == nullptr, failed) << count;
        EXPECT_EQ(log.count(), 1u) << count;
    }
    Zelk::safeRelease(o);
}

struct ClassRecordCase {
    const char* name;
    const char* parent;
    int32_t version;
    bool factory;
};

// Each name is registered with the parent, version and factory given, and a
// factory makes an object answering that record.
inline void expectClassRecords(std::initializer_list<ClassRecordCase> cases)
{
    for (const ClassRecordCase& c : cases) {
        const Zelk::ClassInfo* info = Zelk::ClassInfo::findClass(c.name);
        ASSERT_NE(info, nullptr) << c.name;
        ASSERT_NE(info->parent, nullptr) << c.name;
        EXPECT_STREQ(info->parent->name, c.parent) << c.name;
        EXPECT_EQ(info->version, c.version) << c.name;
        EXPECT_EQ(info->factory != nullptr, c.factory) << c.name;
        if (Zelk::BaseObject* o = info->create()) {
            EXPECT_EQ(o->getClassInfo(), info) << c.name;
            EXPECT_EQ(o->getRefCount(), 1) << c.name;
            o->release();
        }
    }
}

} // namespace GeometryTest
