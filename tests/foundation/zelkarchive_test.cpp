/*
 * Checks Archive's stored form and its failure handling against hand-written bytes. ArchiveProbe
 * serializes one field of every kind in a fixed order, so the golden kEmptyProbe and the count
 * offsets below follow that order. OtherProbe supplies records of another registered class, and
 * ThrowingProbe supplies a body that throws. Records go through the saveRecord and loadRecord
 * helpers or through an Archive over a MemoryDataStream. Each failure case checks whether the load
 * stopped and which ArchiveFailure and class name were kept: soft reasons let the load go on,
 * while short reads, short writes and the nesting limit stop it.
 */
#include "engine/foundation/zelkarchive.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Zelk;
using ZelkTest::hexBytes;
using ZelkTest::Loaded;
using ZelkTest::loadRecord;
using ZelkTest::saveRecord;
using ZelkTest::toHex;

namespace {

// Stored as a raw 12-byte block; the size check pins this down so the rec field and raw arrays of
// Rec3 take the byte counts the goldens assume, for example 36 bytes for three records.
struct Rec3 {
    float x, y, z;
};
static_assert(sizeof(Rec3) == 12);

} // namespace

// A small stored class with every field kind.
class ArchiveProbe : public BaseObject {
    ZELK_DECLARE_CLASS()
public:
    // The probe owns its child, every list entry, every uncapped entry and the bytes array, so
    // releasing the outer probe frees a whole loaded tree.
    ~ArchiveProbe() override
    {
        safeRelease(child);
        for (auto* o : list)
            safeRelease(o);
        for (auto* o : uncapped)
            safeRelease(o);
        delete[] bytes;
    }
    // The order of these calls is the byte order of the record; changing it breaks kEmptyProbe,
    // the golden bytes and the offset constants below.
    void serialize(Archive& ar, int32_t version) override
    {
        // Keeps the version the archive passes in, which a load takes from the record header.
        seenVersion = version;
        ar << u8 << u16 << u32 << f << rec << flag << name;
        ar.serializeResourcePath(path);
        ar.serializeRawArray0(shorts);
        ar.serializeRawArray(bytes, byteCount);
        ar.serializeObject(child);
        ar << list;
        ar.serializeObjectVectorUncapped(uncapped);
    }

    int32_t seenVersion = -1;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    float f = 0;
    Rec3 rec{};
    bool flag = false;
    FixedString name;
    FixedString path;
    std::vector<uint16_t> shorts;
    uint8_t* bytes = nullptr;
    uint64_t byteCount = 0;
    ArchiveProbe* child = nullptr;
    std::vector<ArchiveProbe*> list;
    std::vector<ArchiveProbe*> uncapped;
};
// Version 0x10203 is saved as its low 16 bits, which is why a loaded probe sees 0x0203.
ZELK_IMPLEMENT_CLASS(ArchiveProbe, &BaseObject::s_classInfo, 0x10203, &defaultFactory<ArchiveProbe>);

// Another registered class, for records of the wrong type.
class OtherProbe : public BaseObject {
    ZELK_DECLARE_CLASS()
public:
    void serialize(Archive& ar, int32_t) override { ar << value; }
    uint32_t value = 0;
};
// Version 5 with a one-field body: a small record of a class other than ArchiveProbe.
ZELK_IMPLEMENT_CLASS(OtherProbe, &BaseObject::s_classInfo, 5, &defaultFactory<OtherProbe>);

namespace {

// The probe's golden encoding, written out by hand from the format.
const char* kEmptyProbe =
    "03 02"                    // version, low 16 bits of 0x10203
    "0c" "41 72 63 68 69 76 65 50 72 6f 62 65"  // "ArchiveProbe"
    "00" "00 00" "00 00 00 00" "00 00 00 00"      // u8 u16 u32 f
    "00 00 00 00 00 00 00 00 00 00 00 00"         // rec
    "00"                                          // flag
    "00 00"                                       // null name
    "00 00"                                       // null path
    "00 00 00 00"                                 // shorts
    "00 00 00 00"                                 // bytes
    "00 00"                                       // null child
    "00 00 00 00"                                 // list
    "00 00 00 00";                                // uncapped

} // namespace

// The stored form is described in docs/model-format.md.
TEST(Archive, NullObjectIsTwoZeroBytes)
{
    // A null object is saved as two zero bytes. Loading them yields no object, yet the load is
    // neither failed nor given a failure reason.
    EXPECT_EQ(toHex(saveRecord(nullptr)), "00 00");
    Loaded loaded;
    EXPECT_FALSE(loadRecord(hexBytes("00 00"), &loaded));
    EXPECT_FALSE(loaded.failed);
    EXPECT_EQ(loaded.failure, ArchiveFailure::NONE);
}

// The stored form is described in docs/model-format.md.
TEST(Archive, EmptyProbeMatchesHandWrittenBytes)
{
    ArchiveProbe p;
    EXPECT_EQ(toHex(saveRecord(&p)), toHex(hexBytes(kEmptyProbe)));
}

TEST(Archive, EveryFieldKindByteExact)
{
    // Allocated with new because it is released at the end, which also frees the child and the
    // list probe it owns.
    auto* p = new ArchiveProbe;
    p->u8 = 0xAB;
    p->u16 = 0x1234;
    p->u32 = 0xDEADBEEF;
    p->f = 1.0f;
    p->rec = {0.5f, -2.0f, 0.0f};
    p->flag = true;
    p->name = "abc";
    p->path = "res\\tex\\a.png";
    p->shorts = {1, 0x0203};
    p->byteCount = 3;
    p->bytes = new uint8_t[3]{9, 8, 7};
    p->child = new ArchiveProbe;
    p->list = {nullptr, new ArchiveProbe};
    // The child and the list's second entry are empty probes, so their bytes are kEmptyProbe; the
    // list's null entry is two zero bytes, and the empty uncapped vector is a zero count.
    std::string golden = std::string("03 02 0c 417263686976655072 6f6265"
                                     "ab 34 12 ef be ad de 00 00 80 3f"
                                     "00 00 00 3f 00 00 00 c0 00 00 00 00"
                                     "01"
                                     "03 00 61 62 63"
                                     "0d 00 72 65 73 5c 74 65 78 5c 61 2e 70 6e 67"
                                     "02 00 00 00 01 00 03 02"
                                     "03 00 00 00 09 08 07") +
                         kEmptyProbe +  // child
                         "02 00 00 00 00 00" + kEmptyProbe +  // list: null, probe
                         "00 00 00 00";
    std::vector<uint8_t> bytes = saveRecord(p);
    EXPECT_EQ(toHex(bytes), toHex(hexBytes(golden)));

    // The loaded object is held only by this RefPtr, hence a reference count of 1.
    RefPtr<ArchiveProbe> q = loadRecord<ArchiveProbe>(bytes);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->getRefCount(), 1);
    EXPECT_EQ(q->seenVersion, 0x0203);
    EXPECT_EQ(q->u32, 0xDEADBEEFu);
    EXPECT_EQ(q->rec.y, -2.0f);
    EXPECT_TRUE(q->flag);
    EXPECT_STREQ(q->name.c_str(), "abc");
    EXPECT_STREQ(q->path.c_str(), "tex/a.png");  // normalised on load
    EXPECT_EQ(q->shorts, (std::vector<uint16_t>{1, 0x0203}));
    ASSERT_EQ(q->byteCount, 3u);
    EXPECT_EQ(q->bytes[2], 7);
    ASSERT_NE(q->child, nullptr);
    ASSERT_EQ(q->list.size(), 2u);
    EXPECT_EQ(q->list[0], nullptr);
    EXPECT_NE(q->list[1], nullptr);
    // Saving again gives the same bytes, but for the normalised path.
    q->path = "res\\tex\\a.png";
    EXPECT_EQ(saveRecord(q.get()), bytes);
    p->release();
}

TEST(Archive, NullStringLoadsAsEmptyText)
{
    ArchiveProbe p;
    RefPtr<ArchiveProbe> q = loadRecord<ArchiveProbe>(saveRecord(&p));
    ASSERT_TRUE(q);
    // A null name is saved as a zero length and comes back non-null but empty.
    EXPECT_FALSE(q->name.isNull());
    EXPECT_EQ(q->name, FixedString(""));
}

TEST(Archive, ResourcePathNormalisation)
{
    struct Case {
        const char* stored;
        const char* loaded;
    } cases[] = {
        {"res\\a\\b.dds", "a/b.dds"},
        {"./res/a.dds", "a.dds"},
        {"./res/res/a.dds", "res/a.dds"},
        {".\\res\\a.dds", "a.dds"},
        {"RES/a.dds", "RES/a.dds"},
        {"texture/res/a.dds", "texture/res/a.dds"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes =
            ZelkTest::saveWith([&](Archive& ar) { ar.writeResourcePath(FixedString(c.stored)); });
        FixedString loaded;
        ZelkTest::loadWith(bytes, [&](Archive& ar) { loaded = ar.readResourcePath(); });
        EXPECT_STREQ(loaded.c_str(), c.loaded) << c.stored;
    }
}

TEST(Archive, LongTextIsCutSoLengthAndBytesAgree)
{
    // 70000 characters do not fit a 16-bit length, so the text is cut to 65535, and exactly that
    // many bytes follow the length 0xFFFF.
    std::string big(70000, 'q');
    MemoryDataStream s(80000);
    Archive w(&s, Archive::SAVING);
    FixedString f(big);
    w << f;
    EXPECT_EQ(s.tell(), 2u + 65535u);
    EXPECT_EQ(s.getPtr()[0], 0xFF);
    EXPECT_EQ(s.getPtr()[1], 0xFF);
}

TEST(Archive, ObjectRecordHeaderForRegisteredName)
{
    OtherProbe o;
    o.value = 0x01020304;
    // The record header is the low 16 bits of version 5, the name length and the name, followed by
    // the body's one 32-bit value.
    EXPECT_EQ(toHex(saveRecord(&o)), "05 00 0a 4f 74 68 65 72 50 72 6f 62 65 04 03 02 01");
}

namespace {
// A probe record with a given count field patched in.
std::vector<uint8_t> probeWithCount(size_t offset, uint32_t count)
{
    std::vector<uint8_t> b = hexBytes(kEmptyProbe);
    // Patches four bytes, in host order, over the zero count at the given offset of an empty probe
    // record.
    std::memcpy(b.data() + offset, &count, 4);
    return b;
}
// The sizes before the shorts count: 2 version, 1 name length, 12 name, 1 u8, 2 u16, 4 u32, 4 f,
// 12 rec, 1 flag, 2 null name and 2 null path, giving 43.
constexpr size_t kShortsOffset = 2 + 1 + 12 + 1 + 2 + 4 + 4 + 12 + 1 + 2 + 2;
// 47: past the 4-byte shorts count.
constexpr size_t kBytesOffset = kShortsOffset + 4;
// 53: past the 4-byte bytes count and the 2-byte null child.
constexpr size_t kListOffset = kBytesOffset + 4 + 2;
// 57: past the 4-byte list count.
constexpr size_t kUncappedOffset = kListOffset + 4;
} // namespace

TEST(Archive, CountsAboveTheLimitAreRefusedWithOneMessage)
{
    // A count above Archive::MAX_COUNT is refused with a single warning; the uncapped vector is
    // not here because it has no such limit.
    struct Case {
        size_t offset;
        uint32_t count;
        const char* message;
        int line;
    } cases[] = {
        {kShortsOffset, 1000000001u, "serializeRawArray0 read num:1000000001 Err!", 186},
        {kShortsOffset, 0xFFFFFFFFu, "serializeRawArray0 read num:4294967295 Err!", 186},
        {kBytesOffset, 1000000001u, "Archive& serializeRawArray read num:1000000001 Err!", 150},
        {kListOffset, 1000000001u, "Archive& operator<< read num:1000000001 Err!", 82},
    };
    for (const auto& c : cases) {
        ZelkTest::LogCapture log;
        Loaded loaded;
        // The refused field stays empty and reading goes on from the next byte, so the record
        // still loads, with the soft reason COUNT_LIMIT rather than a failed load.
        RefPtr<BaseObject> o = loadRecord(probeWithCount(c.offset, c.count), &loaded);
        // The field stays empty and the rest reads from the next byte.
        ASSERT_TRUE(o) << c.message;
        EXPECT_FALSE(loaded.failed);
        EXPECT_EQ(loaded.failure, ArchiveFailure::COUNT_LIMIT);
        EXPECT_EQ(loaded.failureClass, "ArchiveProbe");
        EXPECT_EQ(log.count(), 1u);
        // The warning must match the logging tag, the logging location, the warning level and the
        // exact text.
        EXPECT_TRUE(log.has("zelkarchive", c.line, LOG_WARNING, c.message));
    }
}

TEST(Archive, CountsUpToTheLimitOverAShortStreamFailWithoutHugeAllocation)
{
    const size_t offsets[] = {kShortsOffset, kBytesOffset, kListOffset, kUncappedOffset};
    // Each offset in the empty probe has far fewer bytes after it than any of these counts need,
    // so each load must stop with SHORT_READ and log nothing.
    const uint32_t counts[] = {1000000000u, 1000000001u, 0xFFFFFFFFu, 7u};
    for (size_t off : offsets)
        for (uint32_t c : counts) {
            // Capped fields refuse counts above MAX_COUNT, which the test above covers; the
            // uncapped vector takes every count.
            if (off != kUncappedOffset && c > Archive::MAX_COUNT)
                continue;  // refused above
            ZelkTest::LogCapture log;
            Loaded loaded;
            EXPECT_FALSE(loadRecord(probeWithCount(off, c), &loaded)) << off << " " << c;
            EXPECT_TRUE(loaded.failed);
            EXPECT_EQ(loaded.failure, ArchiveFailure::SHORT_READ);
            EXPECT_EQ(log.count(), 0u);
        }
}

TEST(Archive, EveryTruncationFailsCleanly)
{
    auto* p = new ArchiveProbe;
    p->name = "name";
    p->shorts = {1, 2, 3};
    p->child = new ArchiveProbe;
    p->list = {new ArchiveProbe, nullptr};
    p->uncapped = {new ArchiveProbe};
    std::vector<uint8_t> bytes = saveRecord(p);
    p->release();
    // The helper checks that every shorter prefix fails to load; the whole record must still load.
    ZelkTest::expectEveryTruncationFails(bytes);
    EXPECT_TRUE(loadRecord(bytes));
}

TEST(Archive, UnregisteredClassReadsAsNullAndLeavesStreamOutOfStep)
{
    // A vector of two records whose first class is unknown: the second
    // record is read from inside the first one's body.
    std::vector<uint8_t> list = hexBytes("02 00 00 00"
                                         "01 00 07 55 6e 6b 6e 6f 77 6e"  // "Unknown"
                                         "05 00 0a 4f 74 68 65 72 50 72 6f 62 65 2a 00 00 00");
    MemoryDataStream in("", list.data(), list.size(), nullptr);
    Archive ar(&in, Archive::LOADING);
    std::vector<OtherProbe*> v;
    ar << v;
    EXPECT_FALSE(ar.failed());
    EXPECT_EQ(ar.failure(), ArchiveFailure::UNKNOWN_CLASS);
    EXPECT_EQ(ar.failureClass(), "Unknown");
    ASSERT_EQ(v.size(), 2u);
    // The unknown record's slot is null. Its body length cannot be known, so reading goes on at
    // the next byte, which here starts the OtherProbe record.
    EXPECT_EQ(v[0], nullptr);
    ASSERT_NE(v[1], nullptr);
    EXPECT_EQ(v[1]->value, 42u);
    v[1]->release();
}

TEST(Archive, ClassWithoutFactoryReadsAsNull)
{
    Loaded loaded;
    // The class named in this record is registered but has no factory, so nothing is made and the
    // load goes on.
    EXPECT_FALSE(loadRecord(hexBytes("64 00 0a 42 61 73 65 4f 62 6a 65 63 74"), &loaded));
    EXPECT_FALSE(loaded.failed);
    EXPECT_EQ(loaded.failure, ArchiveFailure::NO_FACTORY);
    EXPECT_EQ(loaded.failureClass, "BaseObject");
}

TEST(Archive, RecordOfTheWrongClassIsReleasedAndStaysInStep)
{
    OtherProbe other;
    other.value = 1;
    ArchiveProbe after;
    after.u8 = 0x55;
    std::vector<uint8_t> bytes = saveRecord(&other);
    std::vector<uint8_t> tail = saveRecord(&after);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    MemoryDataStream in("", bytes.data(), bytes.size(), nullptr);
    Archive ar(&in, Archive::LOADING);
    // The OtherProbe record is read whole and then dropped, so the stream is left at the start of
    // the next record.
    EXPECT_EQ(ar.readObjectAs<ArchiveProbe>(), nullptr);
    EXPECT_FALSE(ar.failed());
    EXPECT_EQ(ar.failure(), ArchiveFailure::WRONG_CLASS);
    EXPECT_EQ(ar.failureClass(), "OtherProbe");
    ArchiveProbe* next = ar.readObjectAs<ArchiveProbe>();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->u8, 0x55);
    next->release();
}

TEST(Archive, SelfNestingRecordsStopAtTheDepthLimit)
{
    // Each probe's child slot holds another probe, far deeper than any class nests.
    std::vector<uint8_t> head = hexBytes(kEmptyProbe);
    // 51 bytes: an empty probe up to its child slot. Each copy's child slot is therefore read as
    // the next copy's header, so the nesting only stops at the depth limit.
    const size_t childOffset = kBytesOffset + 4;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 10000; ++i)
        bytes.insert(bytes.end(), head.begin(), head.begin() + childOffset);
    Loaded loaded;
    EXPECT_FALSE(loadRecord(bytes, &loaded));
    EXPECT_TRUE(loaded.failed);
    EXPECT_EQ(loaded.failure, ArchiveFailure::NESTING_LIMIT);
    EXPECT_EQ(loaded.failureClass, "ArchiveProbe");
}

TEST(Archive, ShortWriteSetsFailure)
{
    // Five bytes cannot hold OtherProbe's 17-byte record.
    MemoryDataStream out(5);
    Archive ar(&out, Archive::SAVING);
    OtherProbe o;
    ar.writeObject(&o);
    EXPECT_TRUE(ar.failed());
    EXPECT_EQ(ar.failure(), ArchiveFailure::SHORT_WRITE);
}

TEST(Archive, TheFirstReasonThatStopsALoadIsKept)
{
    // A record of an unknown class, then the end of the data.
    std::vector<uint8_t> b = hexBytes("01 00 04 4e 6f 70 65");
    MemoryDataStream in("", b.data(), b.size(), nullptr);
    Archive ar(&in, Archive::LOADING);
    EXPECT_EQ(ar.failure(), ArchiveFailure::NONE);
    // The dropped record is noted but does not stop the load ...
    EXPECT_EQ(ar.readObject(), nullptr);
    EXPECT_FALSE(ar.failed());
    EXPECT_EQ(ar.failure(), ArchiveFailure::UNKNOWN_CLASS);
    EXPECT_EQ(ar.failureClass(), "Nope");
    // ... the short read does, and outranks it ...
    EXPECT_EQ(ar.readObject(), nullptr);
    EXPECT_TRUE(ar.failed());
    EXPECT_EQ(ar.failure(), ArchiveFailure::SHORT_READ);
    // SHORT_READ carries no class name and replaces the one the soft reason set.
    EXPECT_EQ(ar.failureClass(), "");
    // ... and a later reason, or setFailed without one, changes nothing.
    ar.setFailed(ArchiveFailure::NESTING_LIMIT);
    ar.setFailed();
    EXPECT_EQ(ar.status().failure, ArchiveFailure::SHORT_READ);

    MemoryDataStream empty("", b.data(), 0, nullptr);
    Archive body(&empty, Archive::LOADING);
    // setFailed without a reason, on an archive that has none yet, gives INCONSISTENT_BODY.
    body.setFailed();
    EXPECT_TRUE(body.failed());
    EXPECT_EQ(body.failure(), ArchiveFailure::INCONSISTENT_BODY);
}

TEST(Archive, FailureTexts)
{
    const std::pair<ArchiveFailure, const char*> texts[] = {
        {ArchiveFailure::NONE, "no failure"},
        {ArchiveFailure::SHORT_READ, "short read"},
        {ArchiveFailure::SHORT_WRITE, "short write"},
        {ArchiveFailure::NESTING_LIMIT, "nesting limit"},
        {ArchiveFailure::INCONSISTENT_BODY, "inconsistent body"},
        {ArchiveFailure::UNKNOWN_CLASS, "unknown class"},
        {ArchiveFailure::NO_FACTORY, "no factory"},
        {ArchiveFailure::WRONG_CLASS, "wrong class"},
        {ArchiveFailure::COUNT_LIMIT, "count limit"},
    };
    for (const auto& [failure, text] : texts)
        EXPECT_STREQ(archiveFailureText(failure), text);
}

TEST(Archive, EmptyAndSmallRawArrays)
{
    MemoryDataStream out(64);
    Archive ar(&out, Archive::SAVING);
    std::vector<Rec3> none;
    std::vector<Rec3> three(3, Rec3{1, 2, 3});
    ar.serializeRawArray0(none);
    // An empty raw array is just its 4-byte count.
    EXPECT_EQ(out.tell(), 4u);
    ar.serializeRawArray0(three);
    // Then 4 more bytes for a count of 3, and 36 for three 12-byte records.
    EXPECT_EQ(out.tell(), 4u + 4u + 36u);
}

TEST(Archive, StoredFlagByteLoadsAsBool)
{
    std::vector<uint8_t> b = {0x02};
    MemoryDataStream in("", b.data(), 1, nullptr);
    Archive ar(&in, Archive::LOADING);
    bool flag = false;
    // Any nonzero stored byte loads as true.
    ar << flag;
    EXPECT_TRUE(flag);
}

// A body that throws while it loads.
class ThrowingProbe : public BaseObject {
    ZELK_DECLARE_CLASS()
public:
    // s_alive counts live instances, so the test can see whether the half-loaded object was
    // destroyed.
    ThrowingProbe() { ++s_alive; }
    ~ThrowingProbe() override { --s_alive; }
    void serialize(Archive& ar, int32_t) override
    {
        uint8_t b = 0;
        ar << b;
        if (ar.isLoading() && b == 0xEE)
            throw std::runtime_error("bad body");
    }
    static int s_alive;
};
int ThrowingProbe::s_alive = 0;
ZELK_IMPLEMENT_CLASS(ThrowingProbe, &BaseObject::s_classInfo, 1, &defaultFactory<ThrowingProbe>);

TEST(Archive, BodyThatThrowsDoesNotLeakItsObject)
{
    std::vector<uint8_t> b = hexBytes("01 00 0d 54 68 72 6f 77 69 6e 67 50 72 6f 62 65 ee");
    MemoryDataStream in("", b.data(), b.size(), nullptr);
    Archive ar(&in, Archive::LOADING);
    // The exception reaches the caller of readObject, and s_alive back at 0 shows that the object
    // made for the record did not outlive it.
    EXPECT_THROW(ar.readObject(), std::runtime_error);
    EXPECT_EQ(ThrowingProbe::s_alive, 0);
}

// The pool keeps what it interns for good: a text or a path whose bytes the
// stream lacks loads as "" and leaves nothing behind, however many distinct
// damaged texts come.
TEST(Archive, TextsCutShortAreNotInterned)
{
    FixedString text("kept"), path("kept");
    FixedString empty("");
    // Taken after text, path and empty are interned, so only strings interned by the loads below
    // could change it.
    const size_t before = StringPool::size();
    for (int i = 0; i < 300; ++i) {
        // A length of 65,535, then a few bytes that differ from text to text.
        std::vector<uint8_t> b = hexBytes("ff ff");
        const std::string body = "cut" + std::to_string(i);
        b.insert(b.end(), body.begin(), body.end());
        Loaded loaded = ZelkTest::loadWith(b, [&](Archive& ar) { ar << text; });
        EXPECT_EQ(loaded.failure, ArchiveFailure::SHORT_READ);
        // text and path start as kept, so equality with empty shows that the cut load overwrote
        // them with empty text.
        EXPECT_EQ(text, empty);
        loaded = ZelkTest::loadWith(b, [&](Archive& ar) { path = ar.readResourcePath(); });
        EXPECT_EQ(loaded.failure, ArchiveFailure::SHORT_READ);
        EXPECT_EQ(path, empty);
    }
    EXPECT_EQ(StringPool::size(), before);
}
