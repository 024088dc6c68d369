/*
 * Tests how bone and skeleton records are stored and loaded. Records are built byte by byte with
 * the Bytes helper, loaded with loadRecord and saved back so the hex can be compared. Loading a
 * skeleton numbers its bones by position and indexes them by name. It resets parent ids that leave
 * the skeleton or close a cycle, with a warning, and keeps unreadable slots as null. Hostile
 * counts must end in a short read or a count-limit failure, and animation data round-trips and can
 * hand its bone tracks over to the caller.
 */
#include "engine/resources/zelkskeleton.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using namespace Zelk;
using ZelkTest::Bytes;
using ZelkTest::Loaded;
using ZelkTest::loadRecord;
using ZelkTest::saveRecord;
using ZelkTest::hexBytes;
using ZelkTest::toHex;

namespace {

const char* kIdentity =
    "00 00 80 3f 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 80 3f 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 80 3f 00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3f";

// A stored bone record with the identity transform.
std::vector<uint8_t> boneRecord(const std::string& name, int32_t parent)
{
    // Writes the name, an empty user-properties string and the parent id. No id is stored, so
    // loading must assign one from the bone's position.
    return Bytes().header(100, "BoneData").str(name).str("").i32(parent).append(hexBytes(kIdentity)).bytes();
}

std::vector<uint8_t> skeletonRecord(const std::vector<std::vector<uint8_t>>& bones)
{
    Bytes b;
    // The count comes first, then the bone records back to back, which is the order SkeletonData
    // reads them in.
    b.header(100, "SkeletonData").u32(static_cast<uint32_t>(bones.size()));
    for (const auto& bone : bones)
        b.append(bone);
    return b.bytes();
}

RefPtr<SkeletonData> loadSkeleton(const std::vector<uint8_t>& bytes)
{
    Loaded loaded;
    RefPtr<SkeletonData> s = loadRecord<SkeletonData>(bytes, &loaded);
    // Any archive failure fails the test here, so tests that expect a failure call loadRecord
    // directly instead.
    EXPECT_FALSE(loaded.failed);
    return s;
}

} // namespace

// The stored form is described in docs/model-format.md.
TEST(BoneData, RecordMatchesHandWrittenBytes)
{
    BoneData bone;
    bone.setName(FixedString("Hip"));
    bone.setUserProperties(FixedString("anchorid=3"));
    bone.setParentId(-1);
    // The id is set but must not appear in the bytes below.
    bone.setId(5);
    bone.setTransform(Matrix4::IDENTITY);
    const auto bytes = saveRecord(&bone);
    const std::string expected = std::string("64 00 08 42 6f 6e 65 44 61 74 61") // 100, "BoneData"
                                 + "03 00 48 69 70"                               // "Hip"
                                 + "0a 00 61 6e 63 68 6f 72 69 64 3d 33"          // "anchorid=3"
                                 + "ff ff ff ff"                                  // parent -1; no id
                                 + kIdentity;
    EXPECT_EQ(toHex(bytes), toHex(hexBytes(expected)));

    RefPtr<BoneData> back = loadRecord<BoneData>(bytes);
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->getName().c_str(), "Hip");
    EXPECT_EQ(back->getParentId(), -1);
    EXPECT_EQ(back->getTransform(), Matrix4::IDENTITY);
    // Saving the loaded bone must reproduce the original bytes exactly.
    EXPECT_EQ(toHex(saveRecord(back.get())), toHex(bytes));
}

TEST(SkeletonData, LoadingIndexesBonesByPosition)
{
    const auto bytes = skeletonRecord({boneRecord("Root", -1), boneRecord("Spine", 0), boneRecord("Head", 1)});
    RefPtr<SkeletonData> s = loadSkeleton(bytes);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->getBoneCount(), 3);
    EXPECT_EQ(s->getBoneIndex(FixedString("Root")), 0);
    EXPECT_EQ(s->getBoneIndex(FixedString("Spine")), 1);
    EXPECT_EQ(s->getBoneIndex(FixedString("Head")), 2);
    EXPECT_EQ(s->getBoneIndex(FixedString("head")), -1);
    EXPECT_EQ(s->getBoneIndex(FixedString()), -1);
    // Ids come from position on load: Head, third in the record, gets 2, and its parent id stays
    // 1.
    EXPECT_EQ(s->getBone(2)->getId(), 2);
    EXPECT_EQ(s->getBone(2)->getParentId(), 1);
    EXPECT_EQ(s->getBone(3), nullptr);
    EXPECT_EQ(toHex(saveRecord(s.get())), toHex(bytes));

    // With two bones named A, the later one wins the name index.
    RefPtr<SkeletonData> twice = loadSkeleton(skeletonRecord({boneRecord("A", -1), boneRecord("A", 0)}));
    EXPECT_EQ(twice->getBoneIndex(FixedString("A")), 1);
}

TEST(SkeletonData, AddBoneIndexesUnderTheBonesId)
{
    SkeletonData s;
    auto* bone = new BoneData;
    bone->setName(FixedString("Bip01"));
    bone->setId(7);
    // addBone indexes a bone under its own id (7), not its position (0). A null bone is dropped
    // without taking a slot.
    s.addBone(bone);
    s.addBone(nullptr);
    EXPECT_EQ(s.getBoneCount(), 1);
    EXPECT_EQ(s.getBoneIndex(FixedString("Bip01")), 7);
}

TEST(SkeletonData, BadParentIdsBecomeRoots)
{
    ZelkTest::LogCapture log;
    struct Case {
        const char* what;
        std::vector<int32_t> parents;
        std::vector<int32_t> expected;
        size_t messages;
    };
    // Bones are checked in order. In the two-bone cycle, bone 0's parent 1 is kept because bone 1
    // comes later; then bone 1's parent 0 closes the loop and is reset to -1. Bones 2 and 3 below
    // the chain behave the same way. Each broken skeleton logs exactly one warning.
    const std::vector<Case> cases = {
        {"sound", {-1, 0, 1, 0}, {-1, 0, 1, 0}, 0},
        {"past the end", {-1, 4, 0}, {-1, -1, 0}, 1},
        {"below -1", {-2, 0}, {-1, 0}, 1},
        {"own parent", {-1, 1}, {-1, -1}, 1},
        {"two-bone cycle", {1, 0, 0}, {1, -1, 0}, 1},
        {"cycle below a chain", {-1, 0, 3, 2}, {-1, 0, 3, -1}, 1},
    };
    for (const Case& c : cases) {
        log.clear();
        std::vector<std::vector<uint8_t>> bones;
        for (size_t i = 0; i < c.parents.size(); ++i)
            bones.push_back(boneRecord(ZelkTest::joined({"b", std::to_string(i)}), c.parents[i]));
        RefPtr<SkeletonData> s = loadSkeleton(skeletonRecord(bones));
        ASSERT_TRUE(s) << c.what;
        std::vector<int32_t> got;
        for (BoneData* b : s->getBones())
            got.push_back(b->getParentId());
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(log.count(), c.messages) << c.what;
    }
    log.clear();
    loadSkeleton(skeletonRecord({boneRecord("Root", -1), boneRecord("Arm", 9)}));
    // Besides the text, the check pins the logging channel and the place the warning is recorded
    // from, so moving or rewording the warning changes this expectation.
    EXPECT_TRUE(log.has("zelkskeleton", 89, LOG_WARNING,
                        "SkeletonData bone 1 (Arm): parent id 9 outside the skeleton (2 bones), set to -1"));
    log.clear();
    loadSkeleton(skeletonRecord({boneRecord("A", 1), boneRecord("B", 0)}));
    EXPECT_TRUE(log.has("zelkskeleton", 110, LOG_WARNING, "SkeletonData bone 1 (B): parent id 0 closes a cycle, set to -1"));
}

TEST(SkeletonData, WrongClassBoneRecordKeepsItsPlace)
{
    // A complete record of another class, BoneTrack, stands where a bone is expected.
    const auto track = Bytes().header(100, "BoneTrack").str("x").i32(0)
                           .u32(1).u32(0).u32(0).u32(0)
                           .u32(1).u32(0).u32(0).u32(0)
                           .u32(1).u32(0).u32(0).u32(0)
                           .bytes();
    // Both the foreign record and the two-byte zero record load as null bones rather than failing
    // the skeleton.
    RefPtr<SkeletonData> s =
        loadSkeleton(skeletonRecord({boneRecord("Root", -1), track, Bytes().u16(0), boneRecord("Hand", 0)}));
    ASSERT_EQ(s->getBoneCount(), 4);
    EXPECT_EQ(s->getBone(1), nullptr);
    EXPECT_EQ(s->getBone(2), nullptr);
    EXPECT_EQ(s->getBoneIndex(FixedString("Hand")), 3);
    // The null slots still count, so Hand keeps position 3 as both its index and its id.
    EXPECT_EQ(s->getBone(3)->getId(), 3);
}

TEST(SkeletonData, HostileRecords)
{
    ZelkTest::LogCapture log;
    // Three hostile records: a count far beyond the bytes, a count of 2 with only one bone, and a
    // bone cut off after its name. Each must fail with a short read rather than allocate or loop.
    const std::vector<std::vector<uint8_t>> cases = {
        Bytes().header(100, "SkeletonData").u32(999999999u).append(boneRecord("a", -1)).bytes(),
        Bytes().header(100, "SkeletonData").u32(2).append(boneRecord("a", -1)).bytes(),
        Bytes().header(100, "SkeletonData").u32(1).header(100, "BoneData").str("abc").bytes(),
    };
    for (const auto& bytes : cases) {
        Loaded loaded;
        EXPECT_FALSE(loadRecord<SkeletonData>(bytes, &loaded));
        EXPECT_TRUE(loaded.failed);
        EXPECT_EQ(loaded.failure, ArchiveFailure::SHORT_READ);
    }
    // Above the limit: an empty skeleton, the next byte read on.
    Loaded loaded;
    // A count over the archive's limit does not fail the load. The skeleton loads empty, nothing
    // is left unread, and the failure is recorded as COUNT_LIMIT with a logged message.
    RefPtr<SkeletonData> s = loadRecord<SkeletonData>(Bytes().header(100, "SkeletonData").u32(1000000001u), &loaded);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getBoneCount(), 0);
    EXPECT_EQ(loaded.left, 0u);
    EXPECT_EQ(loaded.failure, ArchiveFailure::COUNT_LIMIT);
    EXPECT_TRUE(log.contains("Archive& operator<< read num:1000000001 Err!"));
}

TEST(SkeletonAnimData, RoundTrip)
{
    RefPtr<SkeletonAnimData> a = RefPtr<SkeletonAnimData>::adopt(new SkeletonAnimData);
    EXPECT_EQ(a->getAnimType(), ANIMTYPE_SKELETON);
    a->getTriggers() = {{10, 1}};
    a->getSequences() = {{1, 0, 500, 1}};
    auto* t = new BoneTrack;
    t->setBoneName(FixedString("Root"));
    t->getRotation().getKeys() = {{0, Quaternion::IDENTITY}};
    a->addBoneTrack(t);
    const auto bytes = saveRecord(a.get());
    // Expected layout: trigger count and one trigger, sequence count and one sequence, then track
    // count and the track's own record.
    const auto expected = Bytes()
                              .header(100, "SkeletonAnimData")
                              .u32(1).i32(10).i32(1)
                              .u32(1).i32(1).u32(0).u32(500).i32(1)
                              .u32(1).append(saveRecord(t))
                              .bytes();
    EXPECT_EQ(toHex(bytes), toHex(expected));
    RefPtr<SkeletonAnimData> b = loadRecord<SkeletonAnimData>(bytes);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getBoneTrackCount(), 1);
    EXPECT_EQ(toHex(saveRecord(b.get())), toHex(bytes));

    // Handing the tracks over leaves nothing to release twice.
    std::vector<BoneTrack*> taken = b->takeBoneTracks();
    EXPECT_EQ(b->getBoneTrackCount(), 0);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]->getRefCount(), 1);
    // After takeBoneTracks the caller owns each track through its single reference. Releasing it
    // here frees it once, and the animation data frees nothing.
    taken[0]->release();
}
