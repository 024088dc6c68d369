// Animation assembly: sequences, triggers, reduced bone tracks with their
// ranges and material-parameter tracks, built from sampled converters.
#include "exporter/vlexphierconverter.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "exporter/vlexpsettings.h"
#include "platform/maxsdk/memscene.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace MaxSDK;
using VLEXP::AnimationConverter;
using VLEXP::HierConverter;
using VLEXP::KeyFrameData;
using Zelk::BaseKeyFrameArray;

namespace {

constexpr int TPF = 160; // 30 frames a second

// A bone sampled over [startTick, endTick] whose translation at frame f is
// motion(f); rotation and scale stay constant.
AnimationConverter sampledBone(const std::string& name, int32_t startTick, int32_t endTick,
                               std::function<Point3(int)> motion,
                               Quat rotation = Quat(0.0f, 0.0f, 0.0f, 1.0f))
{
    AnimationConverter c(startTick, endTick);
    c.interpolation = 1;
    c.nodeName = name;
    for (int f = startTick / TPF; f <= endTick / TPF; ++f) {
        KeyFrameData k;
        k.time = VLEXP::ticksToMilliseconds(int64_t(f) * TPF);
        k.translation = motion(f);
        k.rotation = rotation;
        c.frames.push_back(k);
    }
    return c;
}

// The scene root: a converter without samples.
AnimationConverter rootBone()
{
    AnimationConverter c(0, 0);
    c.interpolation = 1;
    c.nodeName = "Scene Root";
    return c;
}

Point3 linear(int f)
{
    return Point3(float(f), 0.0f, 0.0f);
}

VLEXP::SEQUENCE_EXP_T sequence(int32_t id, int32_t beginFrame, int32_t endFrame, std::vector<std::string> bones = {})
{
    VLEXP::SEQUENCE_EXP_T s;
    s.id = id;
    s.beginTick = beginFrame * TPF;
    s.endTick = endFrame * TPF;
    s.hasSelectedBones = !bones.empty();
    s.selectedBones = std::move(bones);
    return s;
}

std::string ranges(const BaseKeyFrameArray& a)
{
    std::string out;
    for (const BaseKeyFrameArray::AnimRange& r : a.getRanges())
        out += ZelkTest::joined({out.empty() ? "" : " ", std::to_string(r.firstKey), "..", std::to_string(r.lastKey)});
    return out;
}

template <class T>
std::string times(const Zelk::KeyFrameArray<T>& a)
{
    std::string out;
    for (const auto& k : a.getKeys())
        out += ZelkTest::joined({out.empty() ? "" : " ", std::to_string(k.time)});
    return out;
}

Zelk::BoneTrack* trackOf(const Zelk::AnimationData& a, const std::string& bone)
{
    for (Zelk::BoneTrack* t : a.getBoneTracks())
        if (t && t->getBoneName().c_str() && bone == t->getBoneName().c_str())
            return t;
    return nullptr;
}

using Animation = Zelk::RefPtr<Zelk::AnimationData>;

class Assembly : public ::testing::Test, public VLEXPTest::ExportSetup {
protected:
    void SetUp() override { scene.makeCurrent(); }
    // Key times are truncated milliseconds, so a motion linear in frames
    // strays up to a third of a frame's motion from a line: 0.05 units at
    // one unit a frame.
    Animation build(HierConverter& c, float pos = 0.05f, float rotDegrees = 0.1f, float scale = 0.001f)
    {
        return c.buildAnimation(pos, rotDegrees, scale);
    }
    MemScene scene; // 160 ticks a frame
};

} // namespace

TEST_F(Assembly, WithoutNoteTracksTheExportRangeIsSequenceZero)
{
    HierConverter c(context(0, 4800));
    c.animConverters.push_back(rootBone());
    c.animConverters.push_back(sampledBone("Bip01", 0, 4800, linear));
    const Animation a = build(c);

    ASSERT_EQ(a->getSequences().size(), 1u);
    const Zelk::SequenceDesc& s = a->getSequences()[0];
    EXPECT_EQ(s.id, 0);
    EXPECT_EQ(s.startMs, 0u);
    EXPECT_EQ(s.endMs, 1000u);
    EXPECT_EQ(s.loop, 0);
    EXPECT_EQ(c.sequences.size(), 1u) << "the default sequence joins the converter's list";

    // The root has no samples and gets no track.
    ASSERT_EQ(a->getBoneTrackCount(), 1);
    const Zelk::BoneTrack* t = a->getBoneTrack(0);
    EXPECT_STREQ(t->getBoneName().c_str(), "Bip01");
    EXPECT_EQ(t->getBoneId(), 1);
    for (const BaseKeyFrameArray* array :
         {static_cast<const BaseKeyFrameArray*>(&t->getTranslation()), static_cast<const BaseKeyFrameArray*>(&t->getRotation()),
          static_cast<const BaseKeyFrameArray*>(&t->getScale())}) {
        EXPECT_EQ(array->getKeyCount(), 2);
        EXPECT_EQ(ranges(*array), "0..1");
    }
    EXPECT_EQ(times(t->getTranslation()), "0 1000");
    EXPECT_EQ(t->getTranslation().getKeys()[1].value, Zelk::Vector3(30.0f, 0.0f, 0.0f));
    EXPECT_EQ(t->getTranslation().getInterpolation(), 1u);
    EXPECT_EQ(a->getMaterialParamTrackCount(), 0);
    ASSERT_EQ(c.keyframes.size(), 2u);
    EXPECT_TRUE(c.keyframes[0].sequenceKeys.size() == 1 && c.keyframes[0].sequenceKeys[0].translations.empty());
}

TEST_F(Assembly, SequencesConcatenateWithRunningOffsets)
{
    HierConverter c(context(0, 30 * TPF));
    // A kink at frame 5 keeps three keys in the first sequence, two in the second.
    c.animConverters.push_back(sampledBone("Bip01", 0, 30 * TPF, [](int f) { return Point3(float(f < 5 ? f : 10 - f), 0, 0); }));
    c.sequences = {sequence(7, 0, 10), sequence(8, 20, 30)};
    c.sequences[1].loop = 1;
    const Animation a = build(c);

    ASSERT_EQ(a->getSequences().size(), 2u);
    EXPECT_EQ(a->getSequences()[0].id, 7);
    EXPECT_EQ(a->getSequences()[1].id, 8);
    EXPECT_EQ(a->getSequences()[1].startMs, 666u);
    EXPECT_EQ(a->getSequences()[1].endMs, 1000u);
    EXPECT_EQ(a->getSequences()[1].loop, 1);
    ASSERT_EQ(a->getBoneTrackCount(), 1);
    const Zelk::BoneTrack* t = a->getBoneTrack(0);
    EXPECT_EQ(times(t->getTranslation()), "0 166 333 666 1000");
    EXPECT_EQ(ranges(t->getTranslation()), "0..2 3..4");
    EXPECT_EQ(times(t->getRotation()), "0 333 666 1000");
    EXPECT_EQ(ranges(t->getRotation()), "0..1 2..3");
    EXPECT_EQ(ranges(t->getScale()), "0..1 2..3");
}

TEST_F(Assembly, SelectedBonesOnly)
{
    HierConverter c(context(0, 20 * TPF));
    c.animConverters.push_back(rootBone());
    for (const char* name : {"Bip01", "Bip01 Head", "Hand"})
        c.animConverters.push_back(sampledBone(name, 0, 20 * TPF, linear));
    c.sequences = {sequence(1, 0, 10, {"Bip01", "Bip01 Head"}), sequence(2, 10, 20, {"Bip01"}),
                   sequence(3, 0, 20, {"bip01"})}; // names compare exactly
    const Animation a = build(c);

    ASSERT_EQ(a->getBoneTrackCount(), 2) << "a bone never selected gets no track";
    const Zelk::BoneTrack* body = trackOf(*a, "Bip01");
    const Zelk::BoneTrack* head = trackOf(*a, "Bip01 Head");
    ASSERT_TRUE(body && head);
    EXPECT_EQ(body->getBoneId(), 1);
    EXPECT_EQ(head->getBoneId(), 2);
    EXPECT_EQ(ranges(body->getTranslation()), "0..1 2..3 0..-1");
    EXPECT_EQ(ranges(head->getTranslation()), "0..1 0..-1 0..-1");
    EXPECT_EQ(ranges(head->getRotation()), "0..1 0..-1 0..-1");
    EXPECT_EQ(ranges(head->getScale()), "0..1 0..-1 0..-1");
    EXPECT_EQ(times(body->getTranslation()), "0 333 333 666");

    // A sequence the bone takes no part in samples the identity.
    Zelk::Vector3 p, s;
    Zelk::Quaternion q;
    EXPECT_FALSE(head->sample(1, 400, p, q, s, false));
    EXPECT_TRUE(head->sample(0, 100, p, q, s, false));
}

TEST_F(Assembly, RotationKeysNegateW)
{
    HierConverter c(context(0, 4 * TPF));
    c.animConverters.push_back(sampledBone("Bip01", 0, 4 * TPF, linear, Quat(0.0f, 0.0f, 0.7071f, 0.7071f)));
    const Animation a = build(c, 0.05f, 5.0f);
    ASSERT_EQ(a->getBoneTrackCount(), 1);
    for (const auto& k : a->getBoneTrack(0)->getRotation().getKeys())
        EXPECT_EQ(k.value, Zelk::Quaternion(0.0f, 0.0f, 0.7071f, -0.7071f));
    // The kept keys are the samples as taken: the converter's lists keep w.
    EXPECT_EQ(c.keyframes[0].sequenceKeys[0].rotations[0].w, 0.7071f);
}

// A bone with a sample that is not finite, or one taken where its parent had
// no inverse, among the frames a sequence's keys are reduced from gets no
// track, even where the reduction would pass over it, and is named once in
// the report with that reason; one outside every sequence's frames is never
// stored and costs nothing.
TEST_F(Assembly, ABoneWithSamplesThatAreNotFiniteGetsNoTrack)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    HierConverter c(context(0, 30 * TPF));
    c.animConverters.push_back(rootBone());
    c.animConverters.push_back(sampledBone("Still", 0, 30 * TPF, [](int) { return Point3(1, 2, 3); }));
    c.animConverters.push_back(sampledBone("Between", 0, 30 * TPF, [](int) { return Point3(1, 2, 3); }));
    c.animConverters.push_back(sampledBone("Outside", 0, 30 * TPF, [](int) { return Point3(1, 2, 3); }));
    c.animConverters.push_back(sampledBone("Turning", 0, 30 * TPF, linear));
    c.animConverters.push_back(sampledBone("Flattened", 0, 30 * TPF, linear));
    c.animConverters.push_back(sampledBone("FlatOutside", 0, 30 * TPF, linear));
    c.animConverters[2].frames[5].translation.y = kNaN; // between two kept keys
    c.animConverters[3].frames[15].scale.x = INFINITY;   // in no sequence
    c.animConverters[4].frames[25].rotation.w = kNaN;    // in both
    c.animConverters[5].parentSingularSamples = {30};    // the last of the second
    c.animConverters[6].parentSingularSamples = {11, 19}; // just outside either
    c.sequences = {sequence(1, 0, 10), sequence(2, 20, 30)};
    const Animation a = build(c);

    ASSERT_EQ(a->getBoneTrackCount(), 3);
    EXPECT_TRUE(trackOf(*a, "Still"));
    EXPECT_TRUE(trackOf(*a, "Outside"));
    EXPECT_TRUE(trackOf(*a, "FlatOutside"));
    const auto& bones = c.context.report.unexportedBones();
    ASSERT_EQ(bones.size(), 3u);
    EXPECT_EQ(bones[0].bone, 2);
    EXPECT_EQ(bones[0].node, u"Between");
    EXPECT_EQ(bones[0].faults, VLEXP::ExportReport::BONE_KEYS_NOT_FINITE);
    EXPECT_EQ(bones[1].bone, 4);
    EXPECT_EQ(bones[1].node, u"Turning");
    EXPECT_EQ(bones[2].bone, 5);
    EXPECT_EQ(bones[2].node, u"Flattened");
    EXPECT_EQ(bones[2].faults, VLEXP::ExportReport::BONE_PARENT_SINGULAR);
}

TEST_F(Assembly, TriggersKeepTicks)
{
    HierConverter c(context(0, 4800));
    c.triggers = {{320, 5}, {-16, 0}};
    const Animation a = build(c);
    ASSERT_EQ(a->getTriggers().size(), 2u);
    EXPECT_EQ(a->getTriggers()[0].time, 320);
    EXPECT_EQ(a->getTriggers()[0].type, 5);
    EXPECT_EQ(a->getTriggers()[1].time, -16);
    EXPECT_EQ(a->getBoneTrackCount(), 0);
}

TEST_F(Assembly, MaterialTracks)
{
    HierConverter c(context(0, 2 * TPF));
    VLEXP::MtlAnimData colour;
    colour.nodeName = "Body";
    colour.materialName = "Skin";
    colour.parameterName = "g_Tint";
    colour.hostType = 23;
    colour.valueBytes = 12;
    colour.sampleCount = 3;
    colour.values = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    colour.timesMs = {0, 33, 66};
    VLEXP::MtlAnimData fade = colour;
    fade.parameterName = "g_Alpha";
    fade.hostType = 0;
    fade.valueBytes = 4;
    fade.values = {1.0f, 0.5f}; // fewer samples than the count says
    VLEXP::MtlAnimData other = colour;
    other.hostType = 5; // no other host type becomes a track
    c.mtlAnims = {colour, fade, other};
    const Animation a = build(c);

    ASSERT_EQ(a->getMaterialParamTrackCount(), 2);
    const Zelk::MaterialParamTrack* t = a->getMaterialParamTrack(0);
    EXPECT_STREQ(t->getMeshName().c_str(), "Body");
    EXPECT_STREQ(t->getMaterialName().c_str(), "Skin");
    EXPECT_STREQ(t->getParameterName().c_str(), "g_Tint");
    EXPECT_EQ(t->getKeyType(), 2);
    const auto* keys = dynamic_cast<const Zelk::KeyFrameArray<Zelk::Vector3>*>(t->getKeys());
    ASSERT_NE(keys, nullptr);
    EXPECT_TRUE(keys->getRanges().empty());
    EXPECT_EQ(keys->getInterpolation(), 1u);
    EXPECT_EQ(times(*keys), "0 33 66");
    EXPECT_EQ(keys->getKeys()[1].value, Zelk::Vector3(0, 1, 0));

    const Zelk::MaterialParamTrack* f = a->getMaterialParamTrack(1);
    EXPECT_EQ(f->getKeyType(), 0);
    const auto* floats = dynamic_cast<const Zelk::KeyFrameArray<float>*>(f->getKeys());
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(times(*floats), "0 33");
    EXPECT_EQ(floats->getKeys()[1].value, 0.5f);
}

// The samples of a converter begin at its own first frame: a sequence finds
// its frames there, and its first key's time is its start.
TEST_F(Assembly, SequencesFindTheirFramesWhenSamplingStartsLate)
{
    struct Case {
        const char* name;
        int32_t sampleFrom, sampleTo; // frames
        int32_t beginTick, endTick;
        std::string translationTimes;
        float firstX;
    };
    const Case cases[] = {
        {"start frame 10", 10, 30, 10 * TPF, 30 * TPF, "333 1000", 10.0f},
        {"a sequence from frame 15", 10, 30, 15 * TPF, 30 * TPF, "500 1000", 15.0f},
        {"an end beyond the last sample is cut there", 10, 20, 12 * TPF, 40 * TPF, "400 666", 12.0f},
        {"an end before the begin gives one key", 0, 30, 20 * TPF, 5 * TPF, "666", 20.0f},
        {"a begin before the samples starts at the first", 10, 20, 0, 15 * TPF, "333 500", 10.0f},
        {"a negative begin counts as 0", 0, 10, -4800, 5 * TPF, "0 166", 0.0f},
        {"a sequence wholly past the samples gives the last", 0, 10, 50 * TPF, 60 * TPF, "333", 10.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HierConverter c(context(k.sampleFrom * TPF, k.sampleTo * TPF));
        c.animConverters.push_back(sampledBone("Bip01", k.sampleFrom * TPF, k.sampleTo * TPF, linear));
        VLEXP::SEQUENCE_EXP_T s;
        s.beginTick = k.beginTick;
        s.endTick = k.endTick;
        c.sequences = {s};
        const Animation a = build(c);
        ASSERT_EQ(a->getBoneTrackCount(), 1);
        const auto& t = a->getBoneTrack(0)->getTranslation();
        EXPECT_EQ(times(t), k.translationTimes);
        EXPECT_EQ(t.getKeys()[0].value.x, k.firstX);
        EXPECT_EQ(a->getSequences()[0].startMs, uint32_t(VLEXP::ticksToMilliseconds(std::max(k.beginTick, 0))));
    }
}

// Every sequence whose frames are not all sampled goes to the report once,
// by the node its note track is on, its id, its frames and those it shares
// with the sampled ones; one within them does not, nor the export's range
// as sequence 0. The summary shows it as a warning after the files.
TEST_F(Assembly, SequencesPastTheSampledFramesAreReported)
{
    MemNode* hips = scene.addNode(u"Hips");
    HierConverter c(context(10 * TPF, 20 * TPF));
    c.animConverters.push_back(sampledBone("Bip01", 10 * TPF, 20 * TPF, linear));
    c.sequences = {sequence(1, 10, 20), sequence(2, 15, 30), sequence(3, 0, 12), sequence(4, 30, 40),
                   sequence(5, 12, 5)};
    for (VLEXP::SEQUENCE_EXP_T& s : c.sequences)
        s.node = hips;
    c.sequences[1].endTick += TPF / 2; // an end between frames counts by its frame
    {
        Platform::ScopedMessageBoxRecorder boxes;
        build(c);
        EXPECT_TRUE(c.context.report.summarize());
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.caption(0), "Warning!");
        EXPECT_EQ(boxes.text(0), "3个动作超出导出的帧范围，超出的部分保持导出的首帧或末帧\n"
                                 "物体[Hips]中的动作2:第15 - 30帧，导出的只有第15 - 20帧\n"
                                 "物体[Hips]中的动作3:第0 - 12帧，导出的只有第10 - 12帧\n"
                                 "物体[Hips]中的动作4:第30 - 40帧，导出的帧中没有");
    }
    Platform::ScopedMessageBoxRecorder boxes;
    HierConverter whole(context(0, 20 * TPF));
    whole.animConverters.push_back(sampledBone("Bip01", 0, 20 * TPF, linear));
    build(whole);
    EXPECT_TRUE(whole.context.report.summarize());
    EXPECT_EQ(boxes.count(), 0u);
}

// Sequence times are milliseconds of 64-bit products: late sequences do not
// wrap, negative ticks count as 0.
TEST_F(Assembly, SequenceTimes)
{
    HierConverter c(context(0, 0));
    c.sequences = {sequence(1, 0, 0)};
    c.sequences[0].beginTick = 2400000; // 500 s
    c.sequences[0].endTick = 2147483647;
    VLEXP::SEQUENCE_EXP_T early;
    early.beginTick = -960;
    early.endTick = 960;
    c.sequences.push_back(early);
    const Animation a = build(c);
    EXPECT_EQ(a->getSequences()[0].startMs, 500000u);
    EXPECT_EQ(a->getSequences()[0].endMs, 447392426u);
    EXPECT_EQ(a->getSequences()[1].startMs, 0u);
    EXPECT_EQ(a->getSequences()[1].endMs, 200u);
}

// The stored animation, byte for byte: one sequence, one trigger, one bone
// track of two keys a channel.
// The stored form is described in docs/model-format.md.
TEST_F(Assembly, StoredBytes)
{
    HierConverter c(context(0, 4 * TPF));
    c.animConverters.push_back(sampledBone("B", 0, 4 * TPF, linear));
    c.triggers = {{320, 5}};
    const Animation a = build(c);

    Zelk::MemoryDataStream out(4096);
    Zelk::Archive ar(&out, Zelk::Archive::SAVING);
    ar.writeObject(a.get());
    ASSERT_FALSE(ar.failed());
    const uint8_t* p = out.getPtr();
    const std::vector<uint8_t> bytes(p, p + out.tell());
    const std::string expected =
        "6400 0d 416e696d6174696f6e44617461"  // version 100, "AnimationData"
        "01000000 40010000 05000000"          // one trigger {320, 5}
        "01000000 00000000 00000000 85000000 00000000" // one sequence {0, 0, 133 ms, loop 0}
        "01000000"                            // one bone track
        "6400 09 426f6e65547261636b"          //   version 100, "BoneTrack"
        "0100 42 00000000"                    //   name "B", id 0
        "01000000"                            //   translation: linear
        "02000000 00000000 00000000 00000000 00000000" // keys {0, (0, 0, 0)}
        "         85000000 00008040 00000000 00000000" //      {133, (4, 0, 0)}
        "00000000 01000000 00000000 01000000" //   no tangents, range {0, 1}
        "01000000"                            //   rotation: linear
        "02000000 00000000 00000000 00000000 00000000 000080bf" // {0, (0, 0, 0, -1)}
        "         85000000 00000000 00000000 00000000 000080bf" // {133, (0, 0, 0, -1)}
        "00000000 01000000 00000000 01000000"
        "01000000"                            //   scale: linear
        "02000000 00000000 0000803f 0000803f 0000803f"
        "         85000000 0000803f 0000803f 0000803f"
        "00000000 01000000 00000000 01000000"
        "00000000";                           // no material tracks
    EXPECT_EQ(ZelkTest::toHex(bytes), ZelkTest::toHex(ZelkTest::hexBytes(expected)));
}
