/*
 * Tests the model resource: a ModelData record holding meshes, a skeleton, animations, BSP data,
 * bounds and anchors, saved and loaded both as bare records and as files on a mounted directory.
 * It checks the exact bytes of an empty model, and how addAnimation builds each animation's bone
 * remap by matching track names to skeleton bones. It also checks a byte-for-byte rewrite of a
 * full model, the conversion of version-100 files whose animations are SkeletonAnimData records,
 * wrong-class records in each slot, and hostile input. fuzzSeeds builds resource files for the
 * fuzz corpus, each marked with whether it should load; FuzzSeeds checks that mark and that a
 * reloaded object saves to a fixed point.
 */
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"
#include "tests/support/modelbuilders.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Zelk;
using ZelkTest::Bytes;
using ZelkTest::Loaded;
using ZelkTest::loadRecord;
using ZelkTest::makeAnimation;
using ZelkTest::makeFullModel;
using ZelkTest::makeMesh;
using ZelkTest::makeSkeleton;
using ZelkTest::saveRecord;
using ZelkTest::hexBytes;
using ZelkTest::toHex;

namespace {

// A copy of the bone remap of the model's i-th animation entry.
std::vector<int16_t> remapOf(const ModelData& m, size_t i)
{
    return m.getAnimations().at(i).boneRemap;
}

// A file system with one writable directory package with an empty root.
struct Files {
    FileManager fm;
    // Mounts a writable directory so the tests can write files and read them back.
    Files() { ZelkTest::mountDirectory(fm); }

    RefPtr<BaseObject> read(const std::string& path)
    {
        // A file that cannot be opened gives a null object rather than a load.
        std::unique_ptr<DataStream> in(fm.openFile(path.c_str(), true));
        return in ? readResourceFile(*in, 0) : RefPtr<BaseObject>();
    }
};

} // namespace

// The stored form is described in docs/model-format.md.
TEST(ModelData, EmptyVersion101Body)
{
    ModelData m;
    // Only the bounds are set, so every other field saves as a zero count or a null record, and
    // the has-bounds flag is 1.
    m.setBounds({0, 0, 0}, {1, 1, 1});
    const auto bytes = saveRecord(&m);
    const std::string expected = std::string("65 00 09 4d 6f 64 65 6c 44 61 74 61") // 101, "ModelData"
                                 + "00 00 00 00"                                  // meshes
                                 + "00 00"                                        // skeleton
                                 + "00 00 00 00"                                  // animations
                                 + "00 00"                                        // BSP data
                                 + "00 00 00 00 00 00 00 00 00 00 00 00"          // box min
                                 + "00 00 80 3f 00 00 80 3f 00 00 80 3f"          // box max
                                 + "01"                                           // has bounds
                                 + "00 00 00 00";                                 // anchors
    EXPECT_EQ(toHex(bytes), toHex(hexBytes(expected)));
    RefPtr<ModelData> back = loadRecord<ModelData>(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasBounds());
    EXPECT_EQ(back->getBoundsMax(), Vector3(1, 1, 1));
}

TEST(ModelData, AddAnimationRemapsTracksByName)
{
    ModelData m;
    // Skeleton bones: Root is 0, Hip is 1.
    m.setSkeleton(makeSkeleton({"Root", "Hip"}));
    RefPtr<AnimationData> a = RefPtr<AnimationData>::adopt(makeAnimation({"Hip", "Foot", "Root"}));
    // A fourth track, null.
    a->addBoneTrack(nullptr);
    m.addAnimation(a.get());
    // Each track maps to the skeleton bone of its name: Hip to 1, Foot to none (-1), Root to 0,
    // and the null track to -1.
    EXPECT_EQ(remapOf(m, 0), (std::vector<int16_t>{1, -1, 0, -1}));
    EXPECT_EQ(m.getAnimations()[0].boneRemapCount(), 4u);
    // The model holds a reference of its own.
    EXPECT_EQ(a->getRefCount(), 2);

    // The same animation again, or null: nothing changes.
    m.addAnimation(a.get());
    m.addAnimation(nullptr);
    EXPECT_EQ(m.getAnimations().size(), 1u);
    EXPECT_EQ(a->getRefCount(), 2);

    // Without a skeleton every entry is -1.
    ModelData bare;
    RefPtr<AnimationData> b = RefPtr<AnimationData>::adopt(makeAnimation({"Root", "Hip"}));
    bare.addAnimation(b.get());
    EXPECT_EQ(remapOf(bare, 0), (std::vector<int16_t>{-1, -1}));
}

TEST(ModelData, FullModelRoundTripsThroughFiles)
{
    ZelkTest::TempDir dir;
    Files files;

    // A model of two meshes, a skeleton, one animation, BSP data and two anchors, as the checks
    // below expect.
    RefPtr<ModelData> model = RefPtr<ModelData>::adopt(makeFullModel());

    const std::string first = dir.file("hero.zmod");
    ASSERT_TRUE(writeResourceFile(files.fm, first.c_str(), model.get()));
    const auto bytes = ZelkTest::readFileBytes(first);
    ASSERT_GT(bytes.size(), 12u);
    // The resource file header, followed by the same ModelData record header that
    // EmptyVersion101Body spells out.
    EXPECT_EQ(toHex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24)),
              "89 67 45 23 64 00 00 00 01 00 00 00 65 00 09 4d 6f 64 65 6c 44 61 74 61");

    RefPtr<ModelData> back = dynamicRefCast<ModelData>(files.read(first));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->getMeshes().size(), 2u);
    EXPECT_STREQ(back->getMeshes()[1]->getName().c_str(), "head");
    ASSERT_EQ(back->getMeshes()[0]->getSubMeshes().size(), 1u);
    EXPECT_EQ(back->getMeshes()[0]->getSubMeshes()[0]->getSkinPatches().size(), 2u);
    ASSERT_NE(back->getSkeleton(), nullptr);
    EXPECT_EQ(back->getSkeleton()->getBoneCount(), 3);
    ASSERT_EQ(back->getAnimations().size(), 1u);
    // The remap is rebuilt on load from the track names.
    EXPECT_EQ(remapOf(*back, 0), (std::vector<int16_t>{1, -1, 0}));
    EXPECT_EQ(back->getAnimations()[0].animation->getSequences().size(), 2u);
    ASSERT_NE(back->getBSPData(), nullptr);
    EXPECT_EQ(back->getBSPData()->getIndices().size(), 4u);
    ASSERT_EQ(back->getAnchors().size(), 2u);
    EXPECT_EQ(back->getAnchors()[1].anchorId, 7);

    const std::string second = dir.file("again.zmod");
    // Writing the loaded model again must give the first file's bytes exactly.
    ASSERT_TRUE(writeResourceFile(files.fm, second.c_str(), back.get()));
    EXPECT_EQ(toHex(ZelkTest::readFileBytes(second)), toHex(bytes));
}

TEST(ModelData, Version100FileConvertsSkeletonAnimations)
{
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({"Root", "Hip"}));
    RefPtr<AnimationData> tracks = RefPtr<AnimationData>::adopt(makeAnimation({"Hip", "Root"}));
    Bytes file;
    // Hand-built version-100 model; the legacy record's triggers, sequences and bone tracks are
    // what the converted AnimationData must keep.
    file.append(ZelkTest::resourceFileHeader())
        .header(100, "ModelData")
        .u32(0)                             // meshes
        .append(saveRecord(skeleton.get())) // skeleton
        .u32(2)                             // animations: one legacy record, one null
        .header(100, "SkeletonAnimData")
        .u32(1).i32(4800).i32(2)                                // triggers
        .u32(2).i32(1).u32(0).u32(1000).i32(1)                  // sequences
        .i32(2).u32(1000).u32(1500).i32(0)
        .u32(2)                                                 // bone tracks
        .append(saveRecord(tracks->getBoneTrack(0)))
        .append(saveRecord(tracks->getBoneTrack(1)))
        .u16(0)
        .u16(0)                             // BSP data
        .floats({0, 0, 0, 1, 1, 1}).u8(1)  // box
        .u32(0);                            // anchors

    ZelkTest::TempDir dir;
    Files files;
    const std::string path = dir.file("old.zmod");
    ZelkTest::writeFileBytes(path, file.bytes());
    RefPtr<ModelData> m = dynamicRefCast<ModelData>(files.read(path));
    ASSERT_TRUE(m);
    // The null entry is dropped, leaving the one converted animation.
    ASSERT_EQ(m->getAnimations().size(), 1u);
    AnimationData* a = m->getAnimations()[0].animation;
    // Converted to the current class and held only by the model, as is each of its bone tracks.
    EXPECT_EQ(a->getClassInfo(), &AnimationData::s_classInfo);
    EXPECT_EQ(a->getRefCount(), 1);
    ASSERT_EQ(a->getBoneTrackCount(), 2);
    EXPECT_STREQ(a->getBoneTrack(0)->getBoneName().c_str(), "Hip");
    EXPECT_EQ(a->getBoneTrack(0)->getRefCount(), 1);
    EXPECT_EQ(a->getMaterialParamTrackCount(), 0);
    EXPECT_EQ(a->getSequences().size(), 2u);
    EXPECT_EQ(a->getTriggers()[0].time, 4800);
    // Hip maps to 1 and Root to 0.
    EXPECT_EQ(remapOf(*m, 0), (std::vector<int16_t>{1, 0}));

    // Saved again it is a version-101 model holding an AnimationData.
    RefPtr<ModelData> expected = RefPtr<ModelData>::adopt(new ModelData);
    expected->setSkeleton(makeSkeleton({"Root", "Hip"}));
    RefPtr<AnimationData> converted = RefPtr<AnimationData>::adopt(makeAnimation({"Hip", "Root"}));
    converted->getTriggers() = {{4800, 2}};
    expected->addAnimation(converted.get());
    expected->setBounds({0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(toHex(saveRecord(m.get())), toHex(saveRecord(expected.get())));
}

TEST(ModelData, WrongClassRecordsReadAsNull)
{
    RefPtr<BoneData> bone = RefPtr<BoneData>::adopt(new BoneData);
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(makeAnimation({"Root"}));
    RefPtr<SkeletonAnimData> legacy = RefPtr<SkeletonAnimData>::adopt(new SkeletonAnimData);
    RefPtr<MeshData> mesh = RefPtr<MeshData>::adopt(makeMesh("m", 1));
    const auto boneRec = saveRecord(bone.get());
    struct Case {
        const char* what;
        uint16_t version;
        std::vector<uint8_t> meshes, skeleton, animations, bsp;
    };
    // Wraps one record in a list of count 1.
    const auto one = [](const std::vector<uint8_t>& rec) { return Bytes().u32(1).append(rec).bytes(); };
    // Each case puts one record of the wrong class in one slot; the version decides which
    // animation class is accepted, so each class is wrong in the other version.
    const std::vector<Case> cases = {
        {"bone in the mesh list", 101, one(boneRec), Bytes().u16(0), Bytes().u32(0), Bytes().u16(0)},
        {"bone as the skeleton", 101, Bytes().u32(0), boneRec, Bytes().u32(0), Bytes().u16(0)},
        {"legacy animation in a 101 file", 101, Bytes().u32(0), Bytes().u16(0), one(saveRecord(legacy.get())),
         Bytes().u16(0)},
        {"new animation in a 100 file", 100, Bytes().u32(0), Bytes().u16(0), one(saveRecord(anim.get())),
         Bytes().u16(0)},
        {"mesh as the BSP data", 101, Bytes().u32(0), Bytes().u16(0), Bytes().u32(0), saveRecord(mesh.get())},
    };
    for (const Case& c : cases) {
        // The rest of the model: a zero box, no bounds, and one anchor whose anchorId is 9.
        const auto bytes = Bytes()
                               .header(c.version, "ModelData")
                               .append(c.meshes).append(c.skeleton).append(c.animations).append(c.bsp)
                               .floats({0, 0, 0, 0, 0, 0}).u8(0)
                               .u32(1).i32(0).i32(9)
                               .bytes();
        Loaded loaded;
        RefPtr<ModelData> m = loadRecord<ModelData>(bytes, &loaded);
        ASSERT_TRUE(m) << c.what;
        // The load succeeds; WRONG_CLASS is recorded without failing it, and nothing is left over.
        EXPECT_FALSE(loaded.failed) << c.what;
        EXPECT_EQ(loaded.failure, ArchiveFailure::WRONG_CLASS) << c.what;
        EXPECT_EQ(loaded.left, 0u) << c.what;
        for (MeshData* entry : m->getMeshes())
            EXPECT_EQ(entry, nullptr) << c.what;
        EXPECT_EQ(m->getSkeleton(), nullptr) << c.what;
        EXPECT_TRUE(m->getAnimations().empty()) << c.what;
        EXPECT_EQ(m->getBSPData(), nullptr) << c.what;
        ASSERT_EQ(m->getAnchors().size(), 1u) << c.what;
        // The anchor read after the stray record still comes out as 9, so the stream stayed in
        // step.
        EXPECT_EQ(m->getAnchors()[0].anchorId, 9) << c.what;
    }
}

TEST(ModelData, HostileFiles)
{
    ZelkTest::LogCapture log;
    RefPtr<ModelData> model = RefPtr<ModelData>::adopt(new ModelData);
    model->addMesh(makeMesh("body", 2));
    model->setSkeleton(makeSkeleton({"Root"}));
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(makeAnimation({"Root"}));
    model->addAnimation(anim.get());
    const auto whole = saveRecord(model.get());
    // Every truncation of a real model loads as nothing, without reading past it.
    for (size_t n = 0; n < whole.size(); n += 7) {
        Loaded loaded;
        // Prefixes are taken every 7 bytes, from empty to short of the whole, and each must give
        // null with SHORT_READ.
        EXPECT_FALSE(loadRecord<ModelData>(std::vector<uint8_t>(whole.begin(), whole.begin() + n), &loaded)) << n;
        EXPECT_EQ(loaded.failure, ArchiveFailure::SHORT_READ) << n;
    }
    // Counts that the stream cannot hold.
    const auto huge = Bytes().header(101, "ModelData").u32(999999999u).u16(0).bytes();
    EXPECT_FALSE(loadRecord<ModelData>(huge));
    // An animation count of 4000000000 is refused by a count limit: the model still loads, with no
    // animations, COUNT_LIMIT recorded and the refusal logged.
    const auto overLimit = Bytes().header(101, "ModelData").u32(0).u16(0).u32(4000000000u).u16(0)
                               .floats({0, 0, 0, 0, 0, 0}).u8(0).u32(0).bytes();
    Loaded loaded;
    RefPtr<ModelData> m = loadRecord<ModelData>(overLimit, &loaded);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->getAnimations().empty());
    EXPECT_EQ(loaded.failure, ArchiveFailure::COUNT_LIMIT);
    EXPECT_TRUE(log.contains("Archive& operator<< read num:4000000000 Err!"));
}

namespace {

// A corpus file name, its bytes, and whether readResourceFile should return an object for them.
struct Seed {
    const char* file;
    std::vector<uint8_t> bytes;
    bool loads;
};

std::vector<Seed> fuzzSeeds()
{
    // Puts the resource file header in front of a record.
    const auto file = [](const std::vector<uint8_t>& record) {
        return Bytes().append(ZelkTest::resourceFileHeader()).append(record).bytes();
    };
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(makeAnimation({"Root", "Hip"}));
    // A material parameter track with two float keys, so the animation seed covers material tracks
    // as well as bone tracks.
    auto* floats = new KeyFrameArray<float>;
    floats->getKeys() = {{0, 0.5f}, {500, 1.0f}};
    auto* track = new MaterialParamTrack;
    track->setMeshName(FixedString("Box01"));
    track->setMaterialName(FixedString("mtl"));
    track->setParameterName(FixedString("alpha"));
    track->setKeys(MaterialParamTrack::KEYS_FLOAT, floats);
    anim->addMaterialParamTrack(track);
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({"Root", "Spine", "Head"}));
    RefPtr<ModelData> model = RefPtr<ModelData>::adopt(makeFullModel());

    // A version-100 model with a saved skeleton and one SkeletonAnimData record of one sequence
    // and one bone track.
    const auto legacyModel = Bytes()
                                 .header(100, "ModelData")
                                 .u32(0)
                                 .append(saveRecord(skeleton.get()))
                                 .u32(1)
                                 .header(100, "SkeletonAnimData")
                                 .u32(0).u32(1).i32(0).u32(0).u32(1000).i32(1)
                                 .u32(1).append(saveRecord(anim->getBoneTrack(0)))
                                 .u16(0)
                                 .floats({0, 0, 0, 1, 1, 1}).u8(1)
                                 .u32(0)
                                 .bytes();
    // Three bones with parent ids 2, 99 and 0; 99 lies beyond the bone count.
    Bytes parents;
    parents.header(100, "SkeletonData").u32(3);
    for (int32_t p : {2, 99, 0}) {
        BoneData b;
        b.setName(FixedString("bone"));
        b.setParentId(p);
        parents.append(saveRecord(&b));
    }
    // Each slot holds a record of another class.
    const auto wrongClass = Bytes()
                                .header(101, "ModelData")
                                .u32(1).append(saveRecord(skeleton.get()))   // not a mesh
                                .append(saveRecord(anim.get()))              // not a skeleton
                                .u32(1).append(saveRecord(skeleton->getBone(0)))
                                .append(saveRecord(anim->getBoneTrack(1)))   // not BSP data
                                .floats({0, 0, 0, 0, 0, 0}).u8(0)
                                .u32(0)
                                .bytes();
    // Claims 0xFFFFFFFF bone tracks but holds one; marked as not loading.
    const auto hugeTracks = Bytes().header(100, "AnimationData").u32(0).u32(0).u32(0xFFFFFFFFu)
                                .append(saveRecord(anim->getBoneTrack(0))).bytes();
    // A material parameter track using key type 1; marked as not loading.
    const auto keyType1 = Bytes().header(100, "AnimationData").u32(0).u32(0).u32(0).u32(1)
                              .header(100, "MaterialParamTrack").str("m").str("n").str("p").i32(1)
                              .u32(1).u32(1).i32(0).f32(1).u32(0).u32(0).bytes();
    // 96 bytes of patterned filler, stored raw inside the morph record.
    uint8_t block[96];
    for (int i = 0; i < 96; ++i)
        block[i] = static_cast<uint8_t>(i * 37);
    // A MorphAnimData record with a bone record and the raw block between its fields.
    const auto morph = Bytes().header(100, "MorphAnimData").str("wave").u32(1).u32(2).u32(3)
                           .append(saveRecord(skeleton->getBone(1))).raw(block, 96)
                           .u32(1).u32(5).u32(1).i32(0).i32(2).bytes();
    // The last two seeds are expected to load as nothing.
    return {
        {"anim-animation.zanim", file(saveRecord(anim.get())), true},
        {"anim-skeleton.zres", file(saveRecord(skeleton.get())), true},
        {"anim-model.zmod", file(saveRecord(model.get())), true},
        {"anim-model-v100.zmod", file(legacyModel), true},
        {"anim-parents-out-of-range.zres", file(parents.bytes()), true},
        {"anim-wrong-class-records.zmod", file(wrongClass), true},
        {"anim-morph.zres", file(morph), true},
        {"anim-material-anim.zres", file(Bytes().header(100, "MaterialAnimData")), true},
        {"anim-huge-track-count.zanim", file(hugeTracks), false},
        {"anim-key-type-1.zanim", file(keyType1), false},
    };
}

} // namespace

// The fuzz target's seeds: each loads (or fails cleanly) as described. With
// ZELK_WRITE_SEEDS set the files are written into the corpus folder.
TEST(ModelData, FuzzSeeds)
{
    // The corpus folder, reached from the test data path.
    const std::string corpus = ZelkTest::dataPath("../../fuzz/corpus/resource");
    const bool write = std::getenv("ZELK_WRITE_SEEDS") != nullptr;
    for (const Seed& seed : fuzzSeeds()) {
        // Setting the variable to any value writes each seed before it is checked.
        if (write)
            ZelkTest::writeFileBytes(corpus + "/" + seed.file, seed.bytes);
        GrowableMemoryStream in(seed.bytes);
        RefPtr<BaseObject> o = readResourceFile(in, 0);
        // An object must come back exactly when the seed is marked as loading.
        EXPECT_EQ(bool(o), seed.loads) << seed.file;
        if (o) {
            // Saved and loaded again it is a fixed point.
            const auto first = saveRecord(o.get());
            RefPtr<BaseObject> again = loadRecord(first);
            ASSERT_TRUE(again) << seed.file;
            EXPECT_EQ(toHex(saveRecord(again.get())), toHex(first)) << seed.file;
        }
    }
}
