/*
 * Tests the stored records of the animation resources: whole animations, bone tracks, material
 * parameter tracks, material animations and morph animations. The builders below make a small
 * fixture animation whose saved bytes are compared against layouts written out by hand with Bytes,
 * then loaded back and saved again to check they match byte for byte. Other tests sample bone
 * tracks across valid and invalid ranges, check that track accessors refuse out-of-range indices,
 * and feed hostile or wrong-class records to see which ArchiveFailure each one gives and what it
 * logs.
 */
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmorphanim.h"
#include "engine/resources/zelkskeleton.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Zelk;
using ZelkTest::Bytes;
using ZelkTest::Loaded;
using ZelkTest::loadRecord;
using ZelkTest::saveRecord;
using ZelkTest::hexBytes;
using ZelkTest::toHex;

namespace {

// A bone track with two keys per channel over two sequences: the first has
// keys 0..1, the second none.
BoneTrack* makeBoneTrack(const char* name, int32_t id)
{
    auto* t = new BoneTrack;
    t->setBoneName(FixedString(name));
    t->setBoneId(id);
    // Keys at times 0 and 100 in every channel, so sampling range 0 at time 50 lands halfway:
    // translation x goes 0 to 10 and gives 5, scale goes 1 to 3 and gives 2, as the Sample test
    // checks.
    t->getTranslation().getKeys() = {{0, {0, 0, 0}}, {100, {10, 0, 0}}};
    t->getRotation().getKeys() = {{0, Quaternion::IDENTITY}, {100, Quaternion(0, 0, 1, 0)}};
    t->getScale().getKeys() = {{0, {1, 1, 1}}, {100, {3, 3, 3}}};
    // Each array gets two ranges: {0, 1} covers both keys for sequence 0, and {0, -1} is the empty
    // range for sequence 1. RecordLayoutAndRoundTrip expects exactly these ranges in the saved
    // bytes.
    for (BaseKeyFrameArray* a : {static_cast<BaseKeyFrameArray*>(&t->getTranslation()),
                                 static_cast<BaseKeyFrameArray*>(&t->getRotation()),
                                 static_cast<BaseKeyFrameArray*>(&t->getScale())})
        a->getRanges() = {{0, 1}, {0, -1}};
    return t;
}

MaterialParamTrack* makeColourTrack()
{
    auto* keys = new KeyFrameArray<Vector3>;
    keys->getKeys() = {{0, {1, 0, 0}}, {1000, {0, 0, 1}}};
    keys->getRanges() = {{0, 1}};
    auto* t = new MaterialParamTrack;
    t->setMeshName(FixedString("Box01"));
    t->setMaterialName(FixedString("mtl"));
    t->setParameterName(FixedString("diffuse"));
    // The Vector3 key type is stored as 2. A float track is stored as 0, and the loader rejects
    // any other value (see HostileRecords).
    t->setKeys(MaterialParamTrack::KEYS_VECTOR3, keys);
    return t;
}

AnimationData* makeAnimation()
{
    auto* a = new AnimationData;
    a->getTriggers() = {{320, 5}};
    // In storage order the layout test writes each sequence as i32, u32, u32, i32. The second
    // field is read back as startMs, so the second sequence starts at 1000.
    a->getSequences() = {{3, 0, 1000, 1}, {7, 1000, 2000, 0}};
    a->addBoneTrack(makeBoneTrack("Root", 0));
    a->addBoneTrack(makeBoneTrack("Hip", 1));
    a->addMaterialParamTrack(makeColourTrack());
    return a;
}

// 0x0d is 13, the length of "AnimationData". The header is therefore 2 + 1 + 13 = 16 bytes, and
// the four u32 counts that follow bring the record to 32 bytes.
const char* kEmptyAnimation =
    "64 00" "0d" "41 6e 69 6d 61 74 69 6f 6e 44 61 74 61"  // version 100, "AnimationData"
    "00 00 00 00"                                            // triggers
    "00 00 00 00"                                            // sequences
    "00 00 00 00"                                            // bone tracks
    "00 00 00 00";                                           // material tracks

} // namespace

TEST(AnimationData, EmptyRecordIsHeaderAndFourZeroCounts)
{
    AnimationData a;
    EXPECT_EQ(a.getAnimType(), ANIMTYPE_ANIMATION);
    const auto bytes = saveRecord(&a);
    EXPECT_EQ(bytes.size(), 32u);
    EXPECT_EQ(toHex(bytes), toHex(hexBytes(kEmptyAnimation)));

    Loaded loaded;
    RefPtr<AnimationData> b = loadRecord<AnimationData>(bytes, &loaded);
    ASSERT_TRUE(b);
    EXPECT_FALSE(loaded.failed);
    EXPECT_TRUE(b->getTriggers().empty() && b->getSequences().empty());
    EXPECT_EQ(b->getBoneTrackCount(), 0);
    EXPECT_EQ(b->getMaterialParamTrackCount(), 0);
}

// The stored form is described in docs/model-format.md.
TEST(AnimationData, RecordLayoutAndRoundTrip)
{
    RefPtr<AnimationData> a = RefPtr<AnimationData>::adopt(makeAnimation());
    const auto bytes = saveRecord(a.get());

    // A key-frame array body: interpolation, keys, tangents, ranges.
    auto body = [](Bytes& b, std::initializer_list<std::initializer_list<float>> values) {
        // Interpolation 1 and the key count come first, then each key as an i32 time and its
        // floats, with times stepping 0, 100 to match makeBoneTrack. Last come zero tangents and
        // the two ranges {0, 1} and {0, -1}.
        b.u32(1).u32(static_cast<uint32_t>(values.size()));
        int32_t t = 0;
        for (auto v : values) {
            b.i32(t);
            b.floats(v);
            t += 100;
        }
        b.u32(0).u32(2).i32(0).i32(1).i32(0).i32(-1);
    };
    Bytes e;
    e.header(100, "AnimationData");
    // One trigger (320, 5), then two sequences in the field order that makeAnimation gives them.
    e.u32(1).i32(320).i32(5);
    e.u32(2).i32(3).u32(0).u32(1000).i32(1).i32(7).u32(1000).u32(2000).i32(0);
    e.u32(2);
    for (auto [name, id] : {std::pair{"Root", 0}, std::pair{"Hip", 1}}) {
        e.header(100, "BoneTrack").str(name).i32(id);
        body(e, {{0, 0, 0}, {10, 0, 0}});
        // The identity quaternion is stored as 0, 0, 0, 1, so w comes last in the stored form.
        body(e, {{0, 0, 0, 1}, {0, 0, 1, 0}});
        body(e, {{1, 1, 1}, {3, 3, 3}});
    }
    e.u32(1).header(100, "MaterialParamTrack").str("Box01").str("mtl").str("diffuse").i32(2);
    // The colour track's array is interpolation 1 and two keys at 0 and 1000, then zero tangents
    // and the single range {0, 1}.
    e.u32(1).u32(2).i32(0).floats({1, 0, 0}).i32(1000).floats({0, 0, 1}).u32(0).u32(1).i32(0).i32(1);
    EXPECT_EQ(toHex(bytes), toHex(e.bytes()));

    Loaded loaded;
    RefPtr<AnimationData> b = loadRecord<AnimationData>(bytes, &loaded);
    ASSERT_TRUE(b);
    EXPECT_FALSE(loaded.failed);
    EXPECT_EQ(toHex(saveRecord(b.get())), toHex(bytes));
    ASSERT_EQ(b->getBoneTrackCount(), 2);
    EXPECT_STREQ(b->getBoneTrack(1)->getBoneName().c_str(), "Hip");
    EXPECT_EQ(b->getBoneTrack(1)->getBoneId(), 1);
    ASSERT_EQ(b->getMaterialParamTrackCount(), 1);
    MaterialParamTrack* m = b->getMaterialParamTrack(0);
    EXPECT_STREQ(m->getMeshName().c_str(), "Box01");
    EXPECT_STREQ(m->getMaterialName().c_str(), "mtl");
    EXPECT_STREQ(m->getParameterName().c_str(), "diffuse");
    EXPECT_EQ(m->getKeyType(), 2);
    // A null result here would mean the loader did not build a Vector3 array for key type 2.
    auto* keys = dynamic_cast<KeyFrameArray<Vector3>*>(m->getKeys());
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->getKeyCount(), 2);
    EXPECT_EQ(keys->getKeys()[1].time, 1000);
    EXPECT_EQ(keys->getKeys()[1].value, Vector3(0, 0, 1));
    ASSERT_EQ(keys->getRanges().size(), 1u);
    EXPECT_EQ(keys->getRanges()[0].lastKey, 1);
    // Triggers stay in ticks and sequences in milliseconds, as stored.
    EXPECT_EQ(b->getTriggers()[0].time, 320);
    EXPECT_EQ(b->getSequences()[1].startMs, 1000u);
}

TEST(AnimationData, TrackIndicesAreChecked)
{
    RefPtr<AnimationData> a = RefPtr<AnimationData>::adopt(makeAnimation());
    EXPECT_NE(a->getBoneTrack(1), nullptr);
    // Valid bone indices are 0 and 1, so both 2 and -1 fall outside and must give null rather than
    // index the list.
    EXPECT_EQ(a->getBoneTrack(2), nullptr);
    EXPECT_EQ(a->getBoneTrack(-1), nullptr);
    EXPECT_NE(a->getMaterialParamTrack(0), nullptr);
    EXPECT_EQ(a->getMaterialParamTrack(1), nullptr);
    EXPECT_EQ(a->getMaterialParamTrack(-3), nullptr);
}

TEST(BoneTrack, Sample)
{
    RefPtr<BoneTrack> t = RefPtr<BoneTrack>::adopt(makeBoneTrack("Hip", 1));
    Vector3 p, s;
    Quaternion r;
    EXPECT_TRUE(t->sample(0, 50, p, r, s, false));
    EXPECT_FLOAT_EQ(p.x, 5.0f);
    EXPECT_FLOAT_EQ(s.y, 2.0f);

    // Range 1 is {0, -1} in every array: identity pose, even though the
    // translation array has keys.
    struct Case {
        int32_t range;
        const char* what;
    };
    // The fixture has only two ranges, so index 2 and index -1 both lie outside them. Range 1
    // exists but is empty. Every one of these cases must return false and reset the outputs that
    // were primed with 9s.
    for (Case c : {Case{1, "empty range"}, Case{2, "index past the ranges"}, Case{-1, "negative index"}}) {
        p = Vector3(9, 9, 9);
        EXPECT_FALSE(t->sample(c.range, 50, p, r, s, false)) << c.what;
        EXPECT_EQ(p, Vector3(0, 0, 0)) << c.what;
        EXPECT_EQ(r, Quaternion(0, 0, 0, 1)) << c.what;
        EXPECT_EQ(s, Vector3(1, 1, 1)) << c.what;
    }

    // Only the rotation keys decide; an empty translation samples zero.
    t->getTranslation().getKeys().clear();
    p = Vector3(9, 9, 9);
    EXPECT_TRUE(t->sample(0, 50, p, r, s, true));
    EXPECT_EQ(p, Vector3(0, 0, 0));
    t->getRotation().getKeys().clear();
    EXPECT_FALSE(t->sample(0, 50, p, r, s, true));
}

TEST(MaterialParamTrack, SavingWithoutOrWithMismatchedKeys)
{
    MaterialParamTrack t;
    t.setKeys(MaterialParamTrack::KEYS_FLOAT, nullptr);
    // No keys: an empty float array body, so the record still reads back.
    const auto bytes = saveRecord(&t);
    // Three empty strings, key type 0, then an empty array body (interpolation 1, zero keys, zero
    // tangents, zero ranges), so that the loader still finds a whole body to read.
    const auto expected = Bytes().header(100, "MaterialParamTrack").str("").str("").str("").i32(0)
                              .u32(1).u32(0).u32(0).u32(0).bytes();
    EXPECT_EQ(toHex(bytes), toHex(expected));
    RefPtr<MaterialParamTrack> back = loadRecord<MaterialParamTrack>(bytes);
    ASSERT_TRUE(back);
    EXPECT_NE(dynamic_cast<KeyFrameArray<float>*>(back->getKeys()), nullptr);

    MaterialParamTrack wrong;
    // Key type float paired with a Vector3 array does not match. The archive's failure flag is
    // read directly from saveWith to show that the save refuses it.
    wrong.setKeys(MaterialParamTrack::KEYS_FLOAT, new KeyFrameArray<Vector3>);
    bool failed = false;
    ZelkTest::saveWith([&](Archive& ar) { ar.writeObject(&wrong); }, &failed);
    EXPECT_TRUE(failed);
}

TEST(AnimationData, HostileRecords)
{
    ZelkTest::LogCapture log;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ArchiveFailure failure;
    };
    // An AnimationData header followed by zero triggers and zero sequences. Each case then appends
    // its own track data to it.
    const auto header = Bytes().header(100, "AnimationData").u32(0).u32(0).bytes();
    const std::vector<Case> cases = {
        {"huge bone-track count over a short stream",
         Bytes().append(header).u32(0xFFFFFFFFu).header(100, "BoneTrack").str("a").bytes(), ArchiveFailure::SHORT_READ},
        {"huge material-track count of null records", Bytes().append(header).u32(0).u32(3000000000u).u16(0).bytes(),
         ArchiveFailure::SHORT_READ},
        {"material key type 1",
         Bytes().append(header).u32(0).u32(1).header(100, "MaterialParamTrack").str("m").str("n").str("p").i32(1)
             .u32(1).u32(0).u32(0).u32(0).bytes(),
         ArchiveFailure::INCONSISTENT_BODY},
        {"material key type -7",
         Bytes().append(header).u32(0).u32(1).header(100, "MaterialParamTrack").str("").str("").str("").i32(-7)
             .bytes(),
         ArchiveFailure::INCONSISTENT_BODY},
        {"huge trigger count", Bytes().header(100, "AnimationData").u32(999999999u).i32(1).bytes(),
         ArchiveFailure::SHORT_READ},
        {"truncated key array", Bytes().append(header).u32(1).header(100, "BoneTrack").str("a").i32(0).u32(1)
                                    .u32(2).i32(0).bytes(),
         ArchiveFailure::SHORT_READ},
    };
    for (const Case& c : cases) {
        Loaded loaded;
        EXPECT_FALSE(loadRecord<AnimationData>(c.bytes, &loaded)) << c.what;
        EXPECT_TRUE(loaded.failed) << c.what;
        EXPECT_EQ(loaded.failure, c.failure) << c.what << ": " << archiveFailureText(loaded.failure);
    }
    // Only the key-type-1 case is checked for its exact warning text. Negative key types are
    // matched on their failure code alone.
    EXPECT_TRUE(log.has("zelkanimation", 106, LOG_WARNING,
                        "MaterialParamTrack p: key type 1 is neither 0 nor 2, load stopped"));
}

TEST(AnimationData, WrongClassTrackRecordReadsAsNull)
{
    // Bone tracks: a MaterialParamTrack record (read whole, dropped), then a
    // real track that still lines up.
    RefPtr<MaterialParamTrack> m = RefPtr<MaterialParamTrack>::adopt(makeColourTrack());
    RefPtr<BoneTrack> t = RefPtr<BoneTrack>::adopt(makeBoneTrack("Foot", 4));
    // The bone-track list holds a MaterialParamTrack record and then a real track. The material
    // list holds a BoneTrack record. Each wrong-class record is consumed whole, so the record
    // after it still lines up.
    const auto bytes = Bytes()
                           .header(100, "AnimationData")
                           .u32(0).u32(0)
                           .u32(2).append(saveRecord(m.get())).append(saveRecord(t.get()))
                           .u32(1).append(saveRecord(t.get()))
                           .bytes();
    Loaded loaded;
    RefPtr<AnimationData> a = loadRecord<AnimationData>(bytes, &loaded);
    ASSERT_TRUE(a);
    EXPECT_FALSE(loaded.failed);
    // The first record dropped is noted, with its class.
    EXPECT_EQ(loaded.failure, ArchiveFailure::WRONG_CLASS);
    EXPECT_EQ(loaded.failureClass, "MaterialParamTrack");
    ASSERT_EQ(a->getBoneTrackCount(), 2);
    EXPECT_EQ(a->getBoneTrack(0), nullptr);
    ASSERT_NE(a->getBoneTrack(1), nullptr);
    EXPECT_STREQ(a->getBoneTrack(1)->getBoneName().c_str(), "Foot");
    ASSERT_EQ(a->getMaterialParamTrackCount(), 1);
    EXPECT_EQ(a->getMaterialParamTrack(0), nullptr);
    // A null entry saves as a null record.
    const auto again = saveRecord(a.get());
    // 16 header bytes, 8 for the two zero counts, then 4 for the bone count, a 2-byte null record
    // and the Foot track, then 4 for the material count and another 2-byte null record.
    EXPECT_EQ(again.size(), 16u + 8 + 4 + 2 + saveRecord(t.get()).size() + 4 + 2);
}

TEST(MaterialAnimData, RecordIsTheHeaderAlone)
{
    RefPtr<MaterialAnimData> m = RefPtr<MaterialAnimData>::adopt(new MaterialAnimData);
    // A sequence is added before saving, yet the expected record is the header alone, and the copy
    // read back has no sequences.
    m->getSequences().push_back({1, 0, 10, 0});
    const auto bytes = saveRecord(m.get());
    EXPECT_EQ(toHex(bytes), toHex(Bytes().header(100, "MaterialAnimData").bytes()));
    // Read as the AnimationData it derives from, though registered under Resource.
    Loaded loaded;
    RefPtr<AnimationData> back = loadRecord<AnimationData>(bytes, &loaded);
    ASSERT_TRUE(back);
    // Nothing is left unread after the bare header, so the body is empty in the stored form as
    // well.
    EXPECT_EQ(loaded.left, 0u);
    EXPECT_EQ(back->getAnimType(), ANIMTYPE_MATERIAL);
    EXPECT_TRUE(back->getSequences().empty());
    EXPECT_FALSE(back->getClassInfo()->isA(&AnimationData::s_classInfo));
}

TEST(MorphAnimData, RoundTripsItsOwnFields)
{
    // Each block gets a different, non-repeating pattern so that a swapped, shifted or partly
    // copied block fails the memcmp.
    uint8_t blockA[48], blockB[48];
    for (int i = 0; i < 48; ++i) {
        blockA[i] = static_cast<uint8_t>(i * 7 + 1);
        blockB[i] = static_cast<uint8_t>(0xFF - i);
    }
    // A BoneData record whose matrix is the 4 x 4 identity, used as the attached object.
    const auto attached = Bytes().header(100, "BoneData").str("b").str("").i32(-1).floats({1, 0, 0, 0, 0, 1, 0, 0,
                                                                                              0, 0, 1, 0, 0, 0, 0, 1});
    struct Case {
        const char* what;
        std::vector<uint8_t> object;
    };
    // The attached object is either a bare 2-byte null record or a whole BoneData record, and both
    // must round-trip.
    for (const Case& c : {Case{"null object", Bytes().u16(0).bytes()}, Case{"a bone", attached.bytes()}}) {
        const auto bytes = Bytes()
                               .header(100, "MorphAnimData")
                               .str("wave").u32(1).u32(2).u32(0xDEADBEEF)
                               .append(c.object)
                               .raw(blockA, 48).raw(blockB, 48)
                               .u32(2).u32(10).u32(20)
                               .u32(1).i32(3).i32(4)
                               .bytes();
        Loaded loaded;
        RefPtr<MorphAnimData> m = loadRecord<MorphAnimData>(bytes, &loaded);
        ASSERT_TRUE(m) << c.what;
        EXPECT_FALSE(loaded.failed);
        EXPECT_EQ(m->getAnimType(), ANIMTYPE_MORPH);
        EXPECT_STREQ(m->getLabel().c_str(), "wave");
        EXPECT_EQ(m->getWord(2), 0xDEADBEEFu);
        EXPECT_EQ(std::memcmp(m->getBlockA(), blockA, 48), 0);
        EXPECT_EQ(m->getWordList(), (std::vector<uint32_t>{10, 20}));
        // A record longer than the 2-byte null marker must load as a non-null attached object.
        EXPECT_EQ(m->getAttachedObject() != nullptr, c.object.size() > 2) << c.what;
        EXPECT_EQ(toHex(saveRecord(m.get())), toHex(bytes)) << c.what;
    }

    // The blocks start zeroed.
    MorphAnimData fresh;
    // A freshly constructed object, never loaded, so this checks what the constructor sets up.
    const uint8_t zeros[48] = {};
    EXPECT_EQ(std::memcmp(fresh.getBlockA(), zeros, 48), 0);
    EXPECT_EQ(std::memcmp(fresh.getBlockB(), zeros, 48), 0);
}
