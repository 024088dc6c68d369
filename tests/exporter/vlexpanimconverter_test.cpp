#include "exporter/vlexpanimconverter.h"

#include "engine/foundation/zelkquaternion.h"
#include "platform/maxsdk/memscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

using namespace MaxSDK;
using VLEXP::AnimationConverter;

namespace {

std::vector<int32_t> timesOf(const AnimationConverter& c)
{
    std::vector<int32_t> out;
    for (const VLEXP::KeyFrameData& k : c.frames)
        out.push_back(k.time);
    return out;
}

float rowLength(const Zelk::Matrix4& m, int r)
{
    return std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
}

} // namespace

static_assert(!std::is_copy_constructible_v<AnimationConverter>, "converters are moved, never copied");
static_assert(std::is_nothrow_move_constructible_v<AnimationConverter>);

TEST(AnimationSampling, OneSamplePerFrameInMilliseconds)
{
    struct Case {
        const char* name;
        int ticksPerFrame;
        int32_t start, end;
        size_t count;
        std::vector<int32_t> firstTimes;
        int32_t lastTime;
    };
    const Case cases[] = {
        {"a second at 30 frames a second", 160, 0, 4800, 31, {0, 33, 66, 100, 133}, 1000},
        {"from frame 10 to 20", 160, 1600, 3200, 11, {333, 366, 400}, 666},
        {"a range inside one frame", 160, 170, 300, 1, {33}, 33},
        {"an end before the start", 160, 3200, 1600, 0, {}, 0},
        {"at 25 frames a second", 192, 0, 960, 6, {0, 40, 80}, 200},
        // 500 s in: the product of ticks and 1000 no longer fits 32 bits.
        {"past 447 seconds", 160, 2400000, 2400320, 3, {500000, 500033, 500066}, 500066},
        {"the last ticks there are", 160, 2147483520, 2147483647, 1, {447392400}, 447392400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemScene scene;
        scene.setTicksPerFrame(c.ticksPerFrame);
        scene.makeCurrent();
        MemNode* node = scene.addNode(u"Bip01");
        node->setTMKey(0, TransMatrix(Point3(0, 0, 0))).setTMKey(4800, TransMatrix(Point3(0, 0, 10)));
        AnimationConverter converter(c.start, c.end);
        EXPECT_EQ(converter.sample(node, 0), 0);
        EXPECT_EQ(converter.interpolation, 1);
        ASSERT_EQ(converter.frames.size(), c.count);
        const std::vector<int32_t> times = timesOf(converter);
        for (size_t i = 0; i < c.firstTimes.size(); ++i)
            EXPECT_EQ(times[i], c.firstTimes[i]) << i;
        if (c.count) {
            EXPECT_EQ(times.back(), c.lastTime);
        }
    }
}

TEST(AnimationSampling, IdentityNameAndUserProperties)
{
    MemScene scene;
    scene.makeCurrent();
    MemNode* bip = scene.addNode(u"Bip01");
    MemNode* head = scene.addNode(u"Bip01 Head", bip);
    head->setUserPropBuffer(u"anchorid = 3");
    head->setLocal(true).setTM(TransMatrix(Point3(1, 2, 3)));
    bip->setTM(TransMatrix(Point3(0, 0, 10)));

    AnimationConverter converter(0, 0);
    converter.sample(head, 0);
    EXPECT_EQ(converter.node, head);
    EXPECT_EQ(converter.parentNode, bip);
    EXPECT_EQ(converter.nodeHandle, head->GetHandle());
    EXPECT_EQ(converter.parentHandle, bip->GetHandle());
    EXPECT_EQ(converter.nodeName, "Bip01 Head");
    EXPECT_EQ(converter.userProperties, "anchorid = 3");
    // Local to the parent, in engine axes: host (1, 2, 3) is (1, 3, 2).
    EXPECT_NEAR(converter.restTransform.m[3][0], 1.0f, 1e-6f);
    EXPECT_NEAR(converter.restTransform.m[3][1], 3.0f, 1e-6f);
    EXPECT_NEAR(converter.restTransform.m[3][2], 2.0f, 1e-6f);
    ASSERT_EQ(converter.frames.size(), 1u);
    EXPECT_NEAR(converter.frames[0].translation.y, 3.0f, 1e-6f);

    // The root: its rest transform and nothing else.
    scene.root()->setUserPropBuffer(u"ignored");
    scene.root()->setTM(TransMatrix(Point3(4, 5, 6)));
    AnimationConverter root(0, 4800);
    root.sample(scene.root(), 0);
    EXPECT_TRUE(root.frames.empty());
    EXPECT_EQ(root.node, scene.root());
    EXPECT_EQ(root.parentNode, nullptr);
    EXPECT_EQ(root.parentHandle, 0u);
    EXPECT_EQ(root.userProperties, "");
    EXPECT_EQ(root.nodeName, "Scene Root");
    EXPECT_NEAR(root.restTransform.m[3][1], 6.0f, 1e-6f);

    AnimationConverter none(0, 4800);
    EXPECT_EQ(none.sample(nullptr, 0), 0);
    EXPECT_EQ(none.interpolation, 0);
}

TEST(AnimationSampling, NoScaleDummiesAndMirrors)
{
    MemScene scene;
    scene.makeCurrent();
    MemNode* dummy = scene.addNode(u"Dummy01");
    dummy->setTMKey(0, ScaleMatrix(Point3(2, 2, 2)) * RotateZMatrix(0.5f))
        .setTMKey(160, ScaleMatrix(Point3(2, 3, 4)) * TransMatrix(Point3(1, 0, 0)));
    AnimationConverter noScale(0, 320);
    noScale.sample(dummy, 1);
    ASSERT_EQ(noScale.frames.size(), 3u);
    for (const VLEXP::KeyFrameData& k : noScale.frames) {
        EXPECT_NEAR(k.scale.x, 1.0f, 1e-5f);
        EXPECT_NEAR(k.scale.y, 1.0f, 1e-5f);
        EXPECT_NEAR(k.scale.z, 1.0f, 1e-5f);
    }
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(rowLength(noScale.restTransform, r), 1.0f, 1e-6f) << r;
    // The same node keeps its scale when it is not a dummy.
    AnimationConverter scaled(0, 0);
    scaled.sample(dummy, 0);
    EXPECT_NEAR(scaled.frames[0].scale.x, 2.0f, 1e-5f);
    EXPECT_NEAR(rowLength(scaled.restTransform, 0), 2.0f, 1e-5f);

    MemNode* mirror = scene.addNode(u"Mirror");
    mirror->setTM(ScaleMatrix(Point3(1, 1, -1)));
    AnimationConverter mirrored(0, 0);
    mirrored.sample(mirror, 0);
    ASSERT_EQ(mirrored.frames.size(), 1u);
    const VLEXP::KeyFrameData& k = mirrored.frames[0];
    EXPECT_EQ(k.sign, 1.0f);
    EXPECT_TRUE(k.scale.x < 0.0f || k.scale.y < 0.0f || k.scale.z < 0.0f);
    EXPECT_NEAR(std::fabs(k.scale.x * k.scale.y * k.scale.z), 1.0f, 1e-5f);
    // The stretch rotation is not kept.
    EXPECT_EQ(k.stretchRotation, Quat(0, 0, 0, 1));
}

TEST(AnimationSampling, StoredRotationRebuildsTheLocalTurn)
{
    // A quarter turn about host z, sampled and stored as the engine keeps it:
    // (x, y, z, -w) back through the engine's rotation matrix is the node's
    // local rotation in engine axes.
    MemScene scene;
    scene.makeCurrent();
    MemNode* parent = scene.addNode(u"Bip01");
    parent->setTM(RotateXMatrix(0.3f) * TransMatrix(Point3(5, 0, 0)));
    MemNode* node = scene.addNode(u"Bip01 Spine", parent);
    node->setLocal(true);
    node->setTMKey(0, Matrix3()).setTMKey(160, RotateZMatrix(1.5707964f) * TransMatrix(Point3(0, 0, 2)));
    AnimationConverter converter(0, 160);
    converter.sample(node, 0);
    ASSERT_EQ(converter.frames.size(), 2u);
    const VLEXP::KeyFrameData& k = converter.frames[1];
    Zelk::Matrix4 rebuilt;
    Zelk::Quaternion(k.rotation.x, k.rotation.y, k.rotation.z, -k.rotation.w).toRotationMatrix(rebuilt);
    const Zelk::Matrix4 local = VLEXP::toMatrix4(VLEXP::nodeLocalTransform(node, 160));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rebuilt.m[r][c], local.m[r][c], 1e-6f) << r << "," << c;
    // Host z is engine y: the turn is about engine y, and the lift is along it.
    EXPECT_NEAR(std::fabs(k.rotation.y), std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(k.translation.y, 2.0f, 1e-6f);
    EXPECT_NEAR(converter.frames[0].rotation.w * converter.frames[0].rotation.w, 1.0f, 1e-6f);
}

TEST(AnimationSampling, ConvertersMoveWithTheirSamples)
{
    MemScene scene;
    scene.makeCurrent();
    MemNode* node = scene.addNode(u"Bip01");
    std::vector<AnimationConverter> converters;
    for (int i = 0; i < 3; ++i) {
        AnimationConverter c(0, 4800);
        c.sample(node, 0);
        const VLEXP::KeyFrameData* samples = c.frames.data();
        converters.push_back(std::move(c));
        // The keys moved with the converter: same storage.
        EXPECT_EQ(converters.back().frames.data(), samples);
    }
    EXPECT_EQ(converters[2].frames.size(), 31u);
}

// A dummy whose scale turns from 1 to 2 lists what its export removes from
// frame 1 on, and its child, sampled with it, takes that back into its rest
// transform and keys: the child's translation of 1 unit in the dummy's space
// is 2 units once the scale is 2, and the child is as large as the host
// shows it. A parent sampled over another range is not
// taken; the per-sample factors go once the children are sampled, the rest
// transform's stay.
TEST(AnimationSampling, ChildrenOfAScaledDummyTakeBackItsScale)
{
    MemScene scene;
    scene.makeCurrent();
    MemNode* dummy = scene.addNode(u"Rig");
    dummy->setTMKey(0, Matrix3()).setTMKey(160, ScaleMatrix(Point3(2, 2, 2)));
    MemNode* child = scene.addNode(u"Upper", dummy);
    child->setLocal(true).setTM(TransMatrix(Point3(1, 0, 0)));

    AnimationConverter rig(0, 320);
    rig.sample(dummy, 1);
    EXPECT_EQ(rig.restRemoved, VLEXP::NOTHING_REMOVED);
    ASSERT_EQ(rig.removedPerSample.size(), 3u);
    EXPECT_EQ(rig.removedAt(0), VLEXP::NOTHING_REMOVED);
    EXPECT_TRUE(rig.removedAt(1).Equals(Point3(2, 2, 2), 1e-6f));
    EXPECT_EQ(rig.removedAt(3), VLEXP::NOTHING_REMOVED);

    AnimationConverter upper(0, 320);
    upper.sample(child, 0, &rig);
    ASSERT_EQ(upper.frames.size(), 3u);
    EXPECT_NEAR(upper.restTransform.m[3][0], 1.0f, 1e-6f);
    EXPECT_NEAR(upper.frames[0].translation.x, 1.0f, 1e-6f);
    for (size_t f : {1, 2}) {
        EXPECT_NEAR(upper.frames[f].translation.x, 2.0f, 1e-5f) << f;
        EXPECT_NEAR(upper.frames[f].scale.x, 2.0f, 1e-5f) << f;
    }
    EXPECT_TRUE(upper.removedPerSample.empty());

    // Sampled from frame 1 on, the rest transform too takes the scale back.
    AnimationConverter late(160, 320), lateChild(160, 320), otherRange(0, 160);
    late.sample(dummy, 1);
    EXPECT_TRUE(late.restRemoved.Equals(Point3(2, 2, 2), 1e-6f));
    lateChild.sample(child, 0, &late);
    EXPECT_NEAR(lateChild.restTransform.m[3][0], 2.0f, 1e-5f);
    otherRange.sample(child, 0, &late);
    EXPECT_NEAR(otherRange.frames[1].translation.x, 1.0f, 1e-6f);

    late.dropRemovedPerSample();
    EXPECT_TRUE(late.removedPerSample.empty());
    EXPECT_TRUE(late.restRemoved.Equals(Point3(2, 2, 2), 1e-6f));
}

// Under a parent scaled by 0 the host gives no local transform: where that
// is so, the rest transform and each sample are the identity, remove
// nothing, and are listed; the other samples are as always. A parent of a
// small scale is taken as any other.
TEST(AnimationSampling, ANodeUnderAParentWithoutAnInverseIsListed)
{
    MemScene scene;
    scene.makeCurrent();
    const Matrix3 flat = ScaleMatrix(Point3(0, 0, 0));
    MemNode* parent = scene.addNode(u"Parent");
    parent->setTMKey(0, flat).setTMKey(160, Matrix3()).setTMKey(320, flat).setTMKey(480, Matrix3());
    MemNode* child = scene.addNode(u"Child", parent);
    child->setTM(ScaleMatrix(Point3(2, 2, 2)) * TransMatrix(Point3(1, 2, 3)));

    for (const int32_t noScale : {0, 1}) {
        SCOPED_TRACE(noScale ? "a dummy" : "a node");
        AnimationConverter converter(0, 480);
        converter.sample(child, noScale);
        EXPECT_TRUE(converter.restParentSingular);
        EXPECT_EQ(converter.restTransform, Zelk::Matrix4::IDENTITY);
        EXPECT_EQ(converter.restRemoved, VLEXP::NOTHING_REMOVED);
        EXPECT_EQ(converter.parentSingularSamples, (std::vector<uint32_t>{0, 2}));
        ASSERT_EQ(converter.frames.size(), 4u);
        EXPECT_EQ(timesOf(converter), (std::vector<int32_t>{0, 33, 66, 100}));
        for (size_t f : {0, 2}) {
            const VLEXP::KeyFrameData& key = converter.frames[f];
            EXPECT_EQ(key.translation, Point3(0, 0, 0)) << f;
            EXPECT_EQ(key.scale, Point3(1, 1, 1)) << f;
            EXPECT_EQ(key.rotation.w, 1.0f) << f;
            EXPECT_EQ(converter.removedAt(f), VLEXP::NOTHING_REMOVED) << f;
        }
        for (size_t f : {1, 3}) {
            EXPECT_TRUE(converter.frames[f].translation.Equals(Point3(1, 3, 2), 1e-5f)) << f;
            EXPECT_NEAR(converter.frames[f].scale.x, noScale ? 1.0f : 2.0f, 1e-5f) << f;
        }
    }

    MemNode* smallParent = scene.addNode(u"Small");
    smallParent->setTM(ScaleMatrix(Point3(1e-3f, 1e-3f, 1e-3f)));
    MemNode* smallChild = scene.addNode(u"Under", smallParent);
    smallChild->setTM(ScaleMatrix(Point3(2, 2, 2)) * TransMatrix(Point3(1, 2, 3)));
    AnimationConverter small(0, 480);
    small.sample(smallChild, 0);
    EXPECT_FALSE(small.restParentSingular);
    EXPECT_TRUE(small.parentSingularSamples.empty());
    EXPECT_NEAR(small.restTransform.m[3][0], 1000.0f, 1e-2f);
    EXPECT_NEAR(small.frames[2].scale.y, 2000.0f, 1e-1f);
}
