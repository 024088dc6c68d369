// Which dummies keep their scale: where the keys below a dummy cannot hold
// what its removed scale leaves them (a child turned against unequal
// scales), or a skin weighs a dummy whose scale changes. Everywhere else a
// dummy is stored without its scale, as before.
#include "exporter/vlexpdummyscale.h"

#include "exporter/vlexphierconverter.h"
#include "exporter/vlexpmeshconv.h"
#include "tests/exporter/vlexpmeshsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <unordered_set>

using namespace MaxSDK;
using VLEXP::AnimationConverter;
using VLEXP::KeyAllowance;

namespace {

constexpr int TPF = 160;
constexpr float QUARTER = 1.5707964f;

const KeyAllowance NONE = VLEXP::keyAllowance(0.0f, 0.0f);
const KeyAllowance LOOSE = VLEXP::keyAllowance(1.0f, 0.01f);

} // namespace

TEST(DummyScale, AllowanceIsWhatReductionLetsKeysStray)
{
    EXPECT_EQ(NONE.rotation, 0.0f);
    EXPECT_EQ(NONE.scale, 0.0f);
    // 1 degree: 2 asin(pi / 360), a hair above the degree itself.
    EXPECT_NEAR(LOOSE.rotation, 0.017453292f, 1e-6f);
    EXPECT_EQ(LOOSE.scale, 0.01f);
    const KeyAllowance bad = VLEXP::keyAllowance(-3.0f, std::nanf(""));
    EXPECT_EQ(bad.rotation, 0.0f);
    EXPECT_EQ(bad.scale, 0.0f);
}

// A scale along the node's own axes, a rotation and a translation (what
// keys hold) pass at thresholds 0 whatever their size; a scale applied
// after a turn is a shear, which only generous thresholds let pass when it
// is slight.
TEST(DummyScale, KeysHoldWhatTheyCanCompose)
{
    const struct {
        const char* what;
        Matrix3 local;
        bool atZero, atLoose;
    } cases[] = {
        {"identity", Matrix3(), true, true},
        {"turned, uniform 100", RotateYMatrix(0.7f) * ScaleMatrix(Point3(100, 100, 100)) * TransMatrix(Point3(1, 2, 3)),
         true, true},
        {"its own unequal scales, turned", ScaleMatrix(Point3(2, 1, 0.5f)) * RotateYMatrix(0.7f), true, true},
        {"mirrored", ScaleMatrix(Point3(-1, 1, 1)) * RotateZMatrix(0.3f), true, true},
        {"turned, then unequal scales", RotateYMatrix(QUARTER / 2) * ScaleMatrix(Point3(2, 1, 0.5f)), false, false},
        {"turned, then (1, 1, 1.2)", RotateYMatrix(QUARTER / 2) * ScaleMatrix(Point3(1, 1, 1.2f)), false, false},
        {"turned, then (1, 1, 1.001)", RotateYMatrix(QUARTER / 2) * ScaleMatrix(Point3(1, 1, 1.001f)), false, true},
        {"a quarter turn, then unequal scales", RotateYMatrix(QUARTER) * ScaleMatrix(Point3(2, 1, 0.5f)), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLEXP::keysHold(c.local, NONE), c.atZero) << c.what;
        EXPECT_EQ(VLEXP::keysHold(c.local, LOOSE), c.atLoose) << c.what;
    }
}

namespace {

// A dummy with a child, sampled over frames 0-4 as convertNodes samples it.
struct Rig {
    MemScene scene;
    MemNode* dummy;
    MemNode* child;
    Rig(std::function<Matrix3(TimeValue)> dummyAt, const Matrix3& childLocal)
    {
        scene.makeCurrent();
        dummy = scene.addNode(u"Rig");
        dummy->setObject(scene.addDummy());
        for (TimeValue t = 0; t <= 4 * TPF; t += TPF)
            dummy->setTMKey(t, dummyAt(t));
        child = scene.addNode(u"Child", dummy);
        child->setLocal(true).setTM(childLocal);
    }
    bool keeps(bool weighed, const KeyAllowance& allowance)
    {
        AnimationConverter sampled(0, 4 * TPF);
        sampled.sample(dummy, 1);
        return VLEXP::dummyKeepsScale(sampled, {child}, weighed, allowance);
    }
};

Matrix3 constant(const Point3& scale, TimeValue)
{
    return ScaleMatrix(scale) * TransMatrix(Point3(0, 0, 5));
}

// Scale 1 at frames 0 and 4, `peak` at frame 2.
Matrix3 pulsing(float peak, TimeValue t)
{
    const float k = t == 2 * TPF ? peak : t == TPF || t == 3 * TPF ? (1 + peak) / 2 : 1.0f;
    return ScaleMatrix(Point3(k, k, k)) * TransMatrix(Point3(0, 0, 5));
}

} // namespace

TEST(DummyScale, ADummyKeepsItsScaleWhereItsChildrenOrItsSkinNeedIt)
{
    using namespace std::placeholders;
    const Matrix3 turned = RotateYMatrix(QUARTER / 2) * TransMatrix(Point3(1, 0, 0));
    const Matrix3 straight = TransMatrix(Point3(1, 0, 0));
    const struct {
        const char* what;
        std::function<Matrix3(TimeValue)> dummy;
        Matrix3 child;
        bool weighed;
        bool atZero, atLoose;
    } cases[] = {
        {"unequal scales, a turned child", std::bind(constant, Point3(2, 1, 0.5f), _1), turned, false, true, true},
        {"unequal scales, an unturned child", std::bind(constant, Point3(2, 1, 0.5f), _1), straight, false, false,
         false},
        {"a slight unequal scale, a turned child", std::bind(constant, Point3(1, 1, 1.001f), _1), turned, false, true,
         false},
        {"a uniform scale, a turned child", std::bind(constant, Point3(2, 2, 2), _1), turned, true, false, false},
        {"no scale", std::bind(constant, Point3(1, 1, 1), _1), turned, true, false, false},
        // What the child's keys cannot hold anyway is not the dummy's to mend.
        {"a child sheared by itself", std::bind(constant, Point3(2, 1, 0.5f), _1),
         RotateYMatrix(QUARTER / 2) * ScaleMatrix(Point3(1, 1, 3)), false, false, false},
        {"a changing scale a skin weighs", std::bind(pulsing, 2.0f, _1), turned, true, true, true},
        {"a changing scale no skin weighs", std::bind(pulsing, 2.0f, _1), turned, false, false, false},
        {"a scale changing by 0.005 a skin weighs", std::bind(pulsing, 1.005f, _1), turned, true, true, false},
    };
    for (const auto& c : cases) {
        Rig rig(c.dummy, c.child);
        EXPECT_EQ(rig.keeps(c.weighed, NONE), c.atZero) << c.what;
        EXPECT_EQ(rig.keeps(c.weighed, LOOSE), c.atLoose) << c.what;
    }
}

namespace {

class DummyScaleExport : public VLEXPTest::MeshFixture {
protected:
    // Stretch (a dummy scaled (2, 1, 0.5)) > Upper (turned 45 degrees about
    // y), and Pulse (a dummy whose scale runs 1 -> 2 -> 1) with a skin on
    // it, and Steady (a dummy scaled 2) with a child turned.
    DummyScaleExport()
    {
        stretch = scene.addNode(u"Stretch");
        stretch->setObject(scene.addDummy());
        stretch->setTM(ScaleMatrix(Point3(2, 1, 0.5f)) * TransMatrix(Point3(0, 0, 5)));
        MemNode* upper = scene.addNode(u"Upper", stretch);
        upper->setLocal(true).setTM(RotateYMatrix(QUARTER / 2) * TransMatrix(Point3(1, 0, 0)));
        pulse = scene.addNode(u"Pulse");
        pulse->setObject(scene.addDummy());
        for (TimeValue t = 0; t <= 4 * TPF; t += TPF)
            pulse->setTMKey(t, pulsing(2.0f, t));
        steady = scene.addNode(u"Steady");
        steady->setObject(scene.addDummy());
        steady->setTM(ScaleMatrix(Point3(2, 2, 2)));
        MemNode* steadyChild = scene.addNode(u"SteadyChild", steady);
        steadyChild->setLocal(true).setTM(RotateYMatrix(QUARTER / 2) * TransMatrix(Point3(1, 0, 0)));

        MemNode* body = meshNode(makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), u"Body");
        MemSkin* skin = scene.addSkin();
        const int p = skin->addBone(pulse);
        const int s = skin->addBone(steady);
        skin->bindNode(body, {{{p, 1.0f}}, {{p, 0.5f}, {s, 0.5f}}, {{s, 1.0f}}});
        MemDerivedObject* derived = scene.addDerivedObject(body->GetObjectRef());
        derived->addModifier(skin);
        body->setObject(derived);
    }
    MemNode* stretch;
    MemNode* pulse;
    MemNode* steady;
};

const AnimationConverter& converterOf(const VLEXP::HierConverter& hier, MemNode* node)
{
    for (const AnimationConverter& c : hier.animConverters)
        if (c.node == node)
            return c;
    ADD_FAILURE() << "no converter";
    return hier.animConverters.front();
}

float rowLength(const Zelk::Matrix4& m, int r)
{
    return Zelk::Vector3(m.m[r][0], m.m[r][1], m.m[r][2]).length();
}

} // namespace

// An animated model and a single animation decide alike: the dummies that
// need it keep their scale in their rest transform and keys, and give no
// scale back to their children or to a skin's bind matrix; the others are
// as before. A static export samples nothing.
TEST_F(DummyScaleExport, TheModelAndItsAnimationsDecideAlike)
{
    std::unordered_set<INode*> weighed;
    VLEXP::addSkinWeighedBones(scene.findNode(u"Body"), weighed);
    EXPECT_EQ(weighed, (std::unordered_set<INode*>{pulse, steady}));

    for (const int32_t type : {VLEXP::EXPORT_ANIMATED_MODEL, VLEXP::EXPORT_SINGLE_ANIMATION}) {
        SCOPED_TRACE(type);
        settings.exportType = type;
        VLEXP::ExportContext& ctx = context(0, 4 * TPF, &scene);
        VLEXP::HierConverter hier(ctx);
        ASSERT_EQ(hier.walkNode(scene.root()), 0);
        ASSERT_EQ(hier.convertNodes(), 0);
        const AnimationConverter& s = converterOf(hier, stretch);
        EXPECT_NEAR(rowLength(s.restTransform, 0), 2.0f, 1e-5f);
        EXPECT_NEAR(rowLength(s.restTransform, 2), 1.0f, 1e-5f); // host z is engine y
        EXPECT_NEAR(rowLength(s.restTransform, 1), 0.5f, 1e-5f);
        EXPECT_EQ(s.restRemoved, VLEXP::NOTHING_REMOVED);
        const AnimationConverter& p = converterOf(hier, pulse);
        ASSERT_EQ(p.frames.size(), 5u);
        EXPECT_NEAR(p.frames[2].scale.x, 2.0f, 1e-5f);
        EXPECT_EQ(p.restRemoved, VLEXP::NOTHING_REMOVED);
        // A constant uniform scale is removed and handed down as before.
        const AnimationConverter& d = converterOf(hier, steady);
        EXPECT_NEAR(rowLength(d.restTransform, 0), 1.0f, 1e-5f);
        EXPECT_TRUE(d.restRemoved.Equals(Point3(2, 2, 2), 1e-5f));
        EXPECT_EQ(ctx.restRemovedByNode.count(stretch) + ctx.restRemovedByNode.count(pulse), 0u);
        EXPECT_EQ(ctx.restRemovedByNode.count(steady), 1u);
    }
    settings.exportType = VLEXP::EXPORT_STATIC_MODEL;
    VLEXP::ExportContext& ctx = context(0, 4 * TPF, &scene);
    VLEXP::HierConverter hier(ctx);
    ASSERT_EQ(hier.walkNode(scene.root()), 0);
    ASSERT_EQ(hier.convertNodes(), 0);
    EXPECT_TRUE(hier.animConverters.empty());
    EXPECT_TRUE(ctx.restRemovedByNode.empty());
}
