/*
 * Exercises posing a skeleton instance from animation play tracks. The instance builds one bone
 * instance per skeleton bone, with parent links, and refuses parent links that cannot form a
 * chain. applyAnimations samples each track's animation at the track's time and maps animation
 * tracks to bones through boneRemap. It blends the layers by priority and weight, then chains
 * parent transforms into world matrices. Two animation forms are covered, AnimationData and the
 * legacy SkeletonAnimData, which treat lower-priority layers differently. Further tests cover root
 * correction, logging of bad remap entries, very long chains, and exact agreement with fresh key
 * sampling.
 */
#include "engine/runtime/zelkskeletoninstance.h"

#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/runtime/zelkanimplayer.h"
#include "platform/winui/messagebox.h"
#include "tests/runtime/runtimemodelutil.h"
#include "tests/runtime/runtimetestutil.h"
#include "tests/support/testsupport.h"

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkRuntimeTest::poseAt;
using ZelkRuntimeTest::makePoseAnimation;
using ZelkRuntimeTest::makeSkeleton;
using ZelkRuntimeTest::Pose;
using ZelkTest::LogCapture;

namespace {

// A track playing `animation` (sequence 0, time 500) onto bones by remap.
std::unique_ptr<AnimPlayTrack> trackOf(BaseAnimationData* animation, std::vector<int16_t> remap, int32_t priority,
                                       float weight)
{
    // The track takes its own reference on the animation, so the animation lives as long as the
    // track. Every track starts out playing at time 500.
    auto t = std::make_unique<AnimPlayTrack>();
    t->animation = RefPtr<BaseAnimationData>::retain(animation);
    t->boneRemap = std::move(remap);
    t->priority = priority;
    t->weight = weight;
    t->time = 500;
    t->state = AnimPlayTrack::PLAYING;
    return t;
}

// The legacy form: a SkeletonAnimData with the same constant track.
RefPtr<SkeletonAnimData> legacyPose(const Pose& pose)
{
    // Builds one sequence over 0 to 1000 and a single bone track named "bone0", so the animation
    // poses only its first track.
    auto* a = new SkeletonAnimData;
    a->getSequences() = {{1, 0, 1000, 0}};
    a->addBoneTrack(ZelkRuntimeTest::makeBoneTrack("bone0", pose));
    return RefPtr<SkeletonAnimData>::adopt(a);
}

RefPtr<BaseAnimationData> poseAnimation(const Pose& pose, bool legacy)
{
    // detach hands the reference from the SkeletonAnimData pointer to the base-class one without
    // changing the count.
    if (legacy)
        return RefPtr<BaseAnimationData>::adopt(legacyPose(pose).detach());
    return RefPtr<BaseAnimationData>::adopt(makePoseAnimation({pose}));
}

} // namespace

TEST(SkeletonInstance, LayersBlendByWeightAndPriority)
{
    struct Layer {
        float x;
        int32_t priority;
        float weight;
    };
    struct Case {
        const char* what;
        bool legacy;
        std::vector<Layer> layers;  // in the order handed over
        float x;
        float weight;
    };
    // Worked blends for the non-legacy form. At equal priority the two layers average, so x is 1
    // and the weights sum to 2. A stronger layer at weight 0.25 leaves 0.75 for a weaker one at
    // weight 1; t = 0.75, so x = 4 + 0.75 * (0 - 4) = 1. With both layers at 0.5, the weaker gets
    // 0.5 * 0.5 = 0.25 and the total is 0.75, so x = 4 - 4 * (0.25 / 0.75). In the legacy form the
    // weaker layer adds nothing.
    const Case cases[] = {
        {"equal priorities give the midpoint", false, {{0, 1, 1}, {2, 1, 1}}, 1.0f, 2.0f},
        {"the stronger layer at full weight keeps the bone", false, {{4, 5, 1}, {0, 2, 1}}, 4.0f, 1.0f},
        // 0.75 of the weaker layer's weight: t = 0.75 / (0.25 + 0.75).
        {"a weaker layer fills what is left", false, {{4, 5, 0.25f}, {0, 2, 1}}, 1.0f, 1.0f},
        {"weaker and half weight", false, {{4, 5, 0.5f}, {0, 2, 0.5f}}, 4.0f - 4.0f * (0.25f / 0.75f), 0.75f},
        {"legacy: a weaker layer never reaches the bone", true, {{4, 5, 1}, {0, 2, 1}}, 4.0f, 1.0f},
        {"legacy: even below full weight", true, {{4, 5, 0.25f}, {0, 2, 1}}, 4.0f, 0.25f},
        {"legacy: equal priorities blend", true, {{0, 3, 1}, {2, 3, 1}}, 1.0f, 2.0f},
        {"no layer", false, {}, 0.0f, 0.0f},
    };
    // Each case gets a fresh skeleton and instance. The world translation is checked only when
    // some layer gave the bone weight, and even with no layer the bone is marked updated.
    for (const Case& c : cases) {
        RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({-1}));
        SkeletonInstance pose(skeleton.get());
        std::vector<RefPtr<BaseAnimationData>> animations;
        std::vector<std::unique_ptr<AnimPlayTrack>> owned;
        std::vector<AnimPlayTrack*> tracks;
        for (const Layer& l : c.layers) {
            animations.push_back(poseAnimation({{l.x, 0, 0}, Quaternion::IDENTITY, {1, 1, 1}}, c.legacy));
            owned.push_back(trackOf(animations.back().get(), {0}, l.priority, l.weight));
            tracks.push_back(owned.back().get());
        }
        pose.applyAnimations(tracks.data(), tracks.size());
        const BoneInstance& bone = pose.getBones()[0];
        EXPECT_FLOAT_EQ(bone.position.x, c.x) << c.what;
        EXPECT_FLOAT_EQ(bone.weight, c.weight) << c.what;
        EXPECT_TRUE(bone.updated) << c.what;
        if (c.weight != 0.0f) {
            EXPECT_FLOAT_EQ(pose.getBoneWorld(0)[3][0], c.x) << c.what;
        }
    }
}

// Two equal-priority layers at 0 and 1.2 radians about y should give the slerp midpoint. The
// absolute dot product near 1 accepts both q and -q.
TEST(SkeletonInstance, RotationsBlendAlongTheShorterArc)
{
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({-1}));
    SkeletonInstance pose(skeleton.get());
    const glm::quat a = glm::angleAxis(0.0f, glm::vec3(0, 1, 0));
    const glm::quat b = glm::angleAxis(1.2f, glm::vec3(0, 1, 0));
    RefPtr<AnimationData> first = RefPtr<AnimationData>::adopt(
        makePoseAnimation({{{0, 0, 0}, ZelkRuntimeTest::fromGlm(a), {1, 1, 1}}}));
    RefPtr<AnimationData> second = RefPtr<AnimationData>::adopt(
        makePoseAnimation({{{0, 0, 0}, ZelkRuntimeTest::fromGlm(b), {1, 1, 1}}}));
    auto t1 = trackOf(first.get(), {0}, 1, 1);
    auto t2 = trackOf(second.get(), {0}, 1, 1);
    AnimPlayTrack* tracks[] = {t1.get(), t2.get()};
    pose.applyAnimations(tracks, 2);
    const glm::quat mid = glm::slerp(a, b, 0.5f);
    const Quaternion& r = pose.getBones()[0].rotation;
    EXPECT_NEAR(std::fabs(r.x * mid.x + r.y * mid.y + r.z * mid.z + r.w * mid.w), 1.0f, 1e-5f);
}

// The skeleton has 2 bones. Applying twice still gives only two log lines, each with a message
// box, because each bad entry is reported once per track. Neither bone gets weight, since no valid
// remap entry points at it.
TEST(SkeletonInstance, RemapEntriesOutsideTheSkeletonAreLoggedOncePerTrack)
{
    Platform::ScopedMessageBoxRecorder boxes;
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({-1, 0}));
    skeleton->setKey(FixedString("actors/knight.zmod"));
    SkeletonInstance pose(skeleton.get());
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(
        makePoseAnimation({poseAt(1), poseAt(2), poseAt(3), poseAt(4)}));
    // -1 silent, 2 (the bone count) and 9 logged, the fourth track beyond
    // the remap silent.
    auto track = trackOf(anim.get(), {-1, 2, 9}, 0, 1);
    AnimPlayTrack* tracks[] = {track.get()};
    LogCapture log;
    pose.applyAnimations(tracks, 1);
    pose.applyAnimations(tracks, 1);
    EXPECT_TRUE(log.has("zelkskeleton", 198, LOG_SEVERE, "动作BoneID越界:actors/knight.zmod, boneid=2/2"));
    EXPECT_TRUE(log.has("zelkskeleton", 198, LOG_SEVERE, "动作BoneID越界:actors/knight.zmod, boneid=9/2"));
    EXPECT_EQ(log.count(), 2u);
    EXPECT_EQ(boxes.count(), 2u);
    EXPECT_EQ(pose.getBones()[0].weight, 0.0f);
    EXPECT_EQ(pose.getBones()[1].weight, 0.0f);

    // The legacy form has its own text; a skeleton without key or name
    // prints an empty name.
    RefPtr<SkeletonData> unnamed = RefPtr<SkeletonData>::adopt(makeSkeleton({-1}));
    SkeletonInstance other(unnamed.get());
    RefPtr<SkeletonAnimData> legacy = legacyPose(poseAt(1));
    auto legacyTrack = trackOf(legacy.get(), {1}, 0, 1);
    AnimPlayTrack* legacyTracks[] = {legacyTrack.get()};
    other.applyAnimations(legacyTracks, 1);
    EXPECT_TRUE(log.has("zelkskeleton", 171, LOG_SEVERE, "动作BoneID越界:"));
}

// The correction k and the scale act on the chosen bone's world transform and pass down to its
// children. A root of -1, or 7, which lies outside the skeleton, ignores both. The identity
// rotation with scale 1 leaves the plain chain. Only the upper 3x3, rotation times scale, is
// compared.
TEST(SkeletonInstance, RootCorrectionTurnsTheAccumulatedRotation)
{
    const glm::quat q0 = glm::angleAxis(0.4f, glm::normalize(glm::vec3(1, 0, 1)));
    const glm::quat q1 = glm::angleAxis(-0.9f, glm::vec3(0, 1, 0));
    const glm::quat q2 = glm::angleAxis(1.3f, glm::normalize(glm::vec3(0, 1, 1)));
    const glm::quat k = glm::angleAxis(0.7f, glm::vec3(1, 0, 0));
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({-1, 0, 1}));
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(makePoseAnimation({
        {{0, 1, 0}, ZelkRuntimeTest::fromGlm(q0), {1, 1, 1}},
        {{0, 2, 0}, ZelkRuntimeTest::fromGlm(q1), {1, 1, 1}},
        {{1, 0, 0}, ZelkRuntimeTest::fromGlm(q2), {1, 1, 1}},
    }));
    auto track = trackOf(anim.get(), {0, 1, 2}, 0, 1);
    AnimPlayTrack* tracks[] = {track.get()};

    struct Case {
        int32_t root;
        glm::quat k;
        float scale;
        glm::quat expected;  // world rotation of bone 2
        float expectedScale;
    };
    const Case cases[] = {
        {2, k, 1.0f, k * q0 * q1 * q2, 1.0f},
        {2, k, 2.0f, k * q0 * q1 * q2, 2.0f},
        {1, k, 1.0f, k * q0 * q1 * q2, 1.0f},  // bone 2 follows its corrected parent
        {-1, k, 3.0f, q0 * q1 * q2, 1.0f},
        {2, glm::quat(1, 0, 0, 0), 1.0f, q0 * q1 * q2, 1.0f},
        {7, k, 3.0f, q0 * q1 * q2, 1.0f},
    };
    for (const Case& c : cases) {
        SkeletonInstance pose(skeleton.get());
        pose.setRootCorrection(c.root, ZelkRuntimeTest::fromGlm(c.k), c.scale);
        pose.applyAnimations(tracks, 1);
        const glm::mat4 expected = glm::mat4_cast(c.expected) * c.expectedScale;
        const Matrix4& world = pose.getBoneWorld(2);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(world[i][j], expected[i][j], 1e-5f) << "root " << c.root << " [" << i << "][" << j << "]";
    }
}

// The bind chain gives bone 1 the world bind0 * bind1 = translation(0, 10, 5). Remap -1 leaves
// bone 0 unanimated, so it keeps bind0, while bone 1's local bind transform is replaced by the
// animated one.
TEST(SkeletonInstance, WorldMatricesChainAndFallBackToTheBind)
{
    const Matrix4 bind0 = ZelkRuntimeTest::translation(0, 10, 0);
    const Matrix4 bind1 = ZelkRuntimeTest::translation(0, 0, 5);
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({-1, 0}, {bind0, bind1}));
    SkeletonInstance pose(skeleton.get());
    // Bind pose from the start.
    EXPECT_EQ(pose.getBoneWorld(1), ZelkRuntimeTest::translation(0, 10, 5));
    // A layer on bone 1 only: bone 0 keeps its bind transform.
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(makePoseAnimation({poseAt(0), poseAt(3)}));
    auto track = trackOf(anim.get(), {-1, 1}, 0, 1);
    AnimPlayTrack* tracks[] = {track.get()};
    pose.applyAnimations(tracks, 1);
    EXPECT_EQ(pose.getBoneWorld(0), bind0);
    EXPECT_EQ(pose.getBoneWorld(1), ZelkRuntimeTest::translation(3, 10, 0));
    // Outside the skeleton: bone 0's.
    EXPECT_EQ(pose.getBoneWorld(-1), bind0);
    EXPECT_EQ(pose.getBoneWorld(2), bind0);

    // A skeleton without bones answers the identity, ignores tracks, and a null skeleton gives
    // zero bones.
    RefPtr<SkeletonData> empty = RefPtr<SkeletonData>::adopt(new SkeletonData);
    SkeletonInstance none(empty.get());
    EXPECT_EQ(none.getBoneWorld(0), Matrix4::IDENTITY);
    none.applyAnimations(tracks, 1);
    SkeletonInstance nothing(nullptr);
    EXPECT_EQ(nothing.getBoneCount(), 0);
}

// There are three logged refusals at construction, and a refused parent becomes null. That leaves
// three roots: bones 2 and 3 and one bone of the 0-1 cycle. Bone 4 still hangs from bone 0 and
// bone 5 from bone 4. Walking any chain must end within 10 steps.
TEST(SkeletonInstance, BadParentsAreRefusedAndNothingHangs)
{
    // 0 -> 1 -> 0 is a cycle, 2 names itself, 3 names a bone outside, 4
    // hangs from the cycle, 5 is sound.
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({1, 0, 2, 17, 0, 4}));
    LogCapture log;
    SkeletonInstance pose(skeleton.get());
    EXPECT_EQ(log.count(), 3u);
    const auto& bones = pose.getBones();
    int roots = 0;
    for (const BoneInstance& b : bones) {
        if (!b.parent)
            ++roots;
        // Every chain ends.
        int steps = 0;
        for (const BoneInstance* p = b.parent; p; p = p->parent)
            ASSERT_LT(++steps, 10);
    }
    EXPECT_EQ(roots, 3);
    EXPECT_EQ(bones[5].parent, &bones[4]);
    EXPECT_EQ(bones[2].parent, nullptr);
    EXPECT_EQ(bones[3].parent, nullptr);

    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(
        makePoseAnimation(std::vector<Pose>(6, poseAt(1))));
    auto track = trackOf(anim.get(), {0, 1, 2, 3, 4, 5}, 0, 1);
    AnimPlayTrack* tracks[] = {track.get()};
    pose.applyAnimations(tracks, 1);
    for (const BoneInstance& b : bones)
        EXPECT_TRUE(b.updated);
    // clear drops the instance's reference, bringing the skeleton back to the test's single one.
    pose.clear();
    EXPECT_EQ(pose.getSkeleton(), nullptr);
    EXPECT_EQ(skeleton->getRefCount(), 1);
}

// Bone i's parent is bone i + 1, and the last bone is the root. Posing 20000 levels, both at
// construction and on an empty apply, must finish. Bone 0 still ends at the identity world.
TEST(SkeletonInstance, LongChainsPoseWithoutRecursion)
{
    // Listed child first, so every bone climbs the whole chain above it.
    const int32_t n = 20000;
    std::vector<int32_t> parents(n);
    for (int32_t i = 0; i < n; ++i)
        parents[static_cast<size_t>(i)] = i + 1 < n ? i + 1 : -1;
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton(parents));
    SkeletonInstance pose(skeleton.get());
    EXPECT_TRUE(pose.getBones()[0].updated);
    pose.applyAnimations(nullptr, 0);
    EXPECT_EQ(pose.getBoneWorld(0), Matrix4::IDENTITY);
}

namespace {

// An animation of `bones` bone tracks and two sequences of `keys` keys each,
// every channel moving at random, keys 33 ms apart with a repeated time now
// and then.
RefPtr<AnimationData> randomAnimation(std::mt19937& rng, int32_t bones, int32_t keys)
{
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    auto* a = new AnimationData;
    a->getSequences() = {{1, 0, 1000, 0}, {2, 1000, 2000, 0}};
    for (int32_t b = 0; b < bones; ++b) {
        auto* t = new BoneTrack;
        t->setBoneName(FixedString(("bone" + std::to_string(b)).c_str()));
        for (int32_t k = 0; k < 2 * keys; ++k) {
            // Key times step 33 ms within a sequence, and the second sequence adds 1000. Whenever
            // k % 7 is 3 the time is pulled back 33, so it repeats the previous key. With keys =
            // 31, k = 2 gives 66 and k = 3 gives 99 - 33 = 66.
            const int32_t time = (k / keys) * 1000 + (k % keys) * 33 - (k % 7 == 3 ? 33 : 0);
            Quaternion q(d(rng), d(rng), d(rng), d(rng));
            q.normalise();
            t->getTranslation().getKeys().push_back({time, Vector3(d(rng), d(rng), d(rng))});
            t->getRotation().getKeys().push_back({time, q});
            t->getScale().getKeys().push_back({time, Vector3(1.0f + d(rng), 1.0f, 1.0f)});
        }
        for (BaseKeyFrameArray* array : {static_cast<BaseKeyFrameArray*>(&t->getTranslation()),
                                         static_cast<BaseKeyFrameArray*>(&t->getRotation()),
                                         static_cast<BaseKeyFrameArray*>(&t->getScale())})
            array->getRanges() = {{0, keys - 1}, {keys, 2 * keys - 1}};
        a->addBoneTrack(t);
    }
    return RefPtr<AnimationData>::adopt(a);
}

// Compares raw bytes, so values must match bit for bit. A zero with the other sign counts as
// different, which plain == would miss.
template <class T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

} // namespace

// Two instances play one animation, each at its own times, through updates
// at uneven steps, seeks, a clock running backward, wraps, a sequence
// change and a change of animation: every bone's pose is, bit for bit, what
// sampling its bone track afresh at the track's time gives.
TEST(SkeletonInstance, RememberedKeysPoseAsFreshLookups)
{
    // A fixed seed makes the random keys and the event sequence the same on every run.
    std::mt19937 rng(99);
    constexpr int32_t bones = 6;
    RefPtr<SkeletonData> skeleton = RefPtr<SkeletonData>::adopt(makeSkeleton({-1, 0, 1, 1, 3, 4}));
    RefPtr<AnimationData> walk = randomAnimation(rng, bones, 31);
    RefPtr<AnimationData> run = randomAnimation(rng, bones, 12);
    // Both instances share one skeleton but start at times 0 and 400, so any state carried between
    // instances would show up.
    SkeletonInstance poses[2] = {SkeletonInstance(skeleton.get()), SkeletonInstance(skeleton.get())};
    std::unique_ptr<AnimPlayTrack> tracks[2];
    for (int i = 0; i < 2; ++i) {
        tracks[i] = trackOf(walk.get(), {0, 1, 2, 3, 4, 5}, 0, 1.0f);
        tracks[i]->start = 0;
        tracks[i]->end = 1000;
        tracks[i]->time = static_cast<uint32_t>(i * 400);
    }
    int checked = 0;
    // Each frame draws one of 40 outcomes per instance. The five rare ones seek to the start and
    // step, reverse the speed, swap sequence ranges, swap animations (31 against 12 keys), or
    // toggle wrap looping with the speed reset to 1. The rest step by 0 to 49 ms.
    for (int frame = 0; frame < 600; ++frame) {
        for (int i = 0; i < 2; ++i) {
            AnimPlayTrack& t = *tracks[i];
            const int event = static_cast<int>(rng() % 40);
            if (event == 0) {
                t.time = t.start; // a seek
                t.update(static_cast<uint32_t>(rng() % 900));
            } else if (event == 1) {
                t.speed = -t.speed; // the clock turns round
            } else if (event == 2) {
                const bool second = t.rangeIndex == 0;
                t.rangeIndex = second ? 1 : 0;
                t.start = second ? 1000 : 0;
                t.end = t.start + 1000;
                t.time = t.start;
            } else if (event == 3) {
                // Swapping the animation under a live track takes a new reference on the other
                // one.
                t.animation = RefPtr<BaseAnimationData>::retain(t.animation.get() == walk.get() ? run.get() : walk.get());
            } else if (event == 4) {
                t.loopMode = t.loopMode == AnimPlayTrack::LOOP_WRAP ? 2 : AnimPlayTrack::LOOP_WRAP;
                t.speed = 1.0f;
            } else {
                t.update(static_cast<uint32_t>(rng() % 50));
            }
            AnimPlayTrack* list[] = {&t};
            poses[i].applyAnimations(list, 1);
            const auto* anim = static_cast<const AnimationData*>(t.animation.get());
            for (int32_t b = 0; b < bones; ++b) {
                Vector3 position, scale;
                Quaternion rotation;
                // The reference is a fresh held-key sample of the bone track at the track's range
                // and time, which the blended pose must match exactly.
                ASSERT_TRUE(anim->getBoneTrack(b)->sampleHeld(t.rangeIndex, t.time, position, rotation, scale));
                const BoneInstance& bone = poses[i].getBones()[static_cast<size_t>(b)];
                ASSERT_TRUE(sameBits(bone.position, position)) << "frame " << frame << " bone " << b;
                ASSERT_TRUE(sameBits(bone.rotation, rotation)) << "frame " << frame << " bone " << b;
                ASSERT_TRUE(sameBits(bone.scale, scale)) << "frame " << frame << " bone " << b;
                ++checked;
            }
        }
    }
    // Every frame checks 2 instances times 6 bones, so no check was skipped.
    EXPECT_EQ(checked, 600 * 2 * bones);
}
