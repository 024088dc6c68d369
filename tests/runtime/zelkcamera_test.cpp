/*
 * Checks cameras and movable objects against glm: world, view and projection matrices, oblique
 * clip planes, parenting, alpha chains, picking and class registration. Positions are integers in
 * tenths of a world unit. Matrices are rebuilt only by update or updateTransform, which clear the
 * dirty flag. Projections follow glm's left-handed zero-to-one conventions, so depth 0 is the near
 * plane, or the clip plane when one is enabled, and 1 is the far plane.
 */
#include "engine/runtime/zelkcamera.h"

#include "tests/runtime/runtimetestutil.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace Zelk;
using ZelkRuntimeTest::translation;
using ZelkRuntimeTest::expectMatrixNear;
using ZelkRuntimeTest::fromGlm;
using ZelkRuntimeTest::glmTransform;
using ZelkRuntimeTest::toGlm;

namespace {

// A movable object with bounds and an anchor of its own.
class Probe : public MovableObject {
public:
    // Gives the object bounds for pick to test.
    void setBounds(const BoundingVolume& b) { m_bounds = b; }
    // Records each anchor request and returns the fixed anchor matrix, so tests can see which
    // attach id the child asked for.
    Matrix4& getAnchorTransform(Matrix4& out, int32_t id) override
    {
        ++anchorCalls;
        lastAnchorId = id;
        out = anchor;
        return out;
    }
    Matrix4 anchor = Matrix4::IDENTITY;
    int anchorCalls = 0;
    int32_t lastAnchorId = 0;
};

// Depth of a world point through the camera: z / w after view x projection.
float depthOf(const Camera& camera, const Vector3& p)
{
    const Vector4 v = camera.getViewMatrix().transform(Vector4(p, 1.0f));
    const Vector4 c = camera.getProjectionMatrix().transform(v);
    // Perspective divide. With the zero-to-one convention, points on the near plane give 0 and
    // points on the far plane give 1.
    return c.z / c.w;
}

} // namespace

TEST(Camera, FreshCameraLooksDownZFromMinus100)
{
    Camera camera;
    EXPECT_EQ(camera.getFov(), 60.0f);
    EXPECT_EQ(camera.getAspect(), 1.0f);
    EXPECT_EQ(camera.getNear(), 50.0f);
    EXPECT_EQ(camera.getFar(), 100000.0f);
    EXPECT_EQ(camera.getOrthoSize(), Camera::DEFAULT_ORTHO_SIZE);
    EXPECT_TRUE(camera.isDirty());
    int32_t x, y, z;
    // The default position (0, 0, -1000) in tenths is z = -100 in world units, as the world matrix
    // check below shows.
    camera.getPosition(x, y, z);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, -1000);

    // update builds the matrices and clears the dirty flag; nothing is compared before it.
    camera.update(16);
    EXPECT_FALSE(camera.isDirty());
    EXPECT_EQ(camera.getWorldMatrix(), translation(0, 0, -100));
    // The view undoes a pure translation.
    expectMatrixNear(camera.getViewMatrix(), glm::inverse(toGlm(translation(0, 0, -100))), 1e-6f, "view");
    // Defaults: 60 degree fov, aspect 1, near 50, far 100000.
    expectMatrixNear(camera.getProjectionMatrix(),
                     glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 50.0f, 100000.0f), 1e-5f, "projection");
}

TEST(Camera, ViewAndProjectionMatchGlm)
{
    struct Case {
        int32_t px, py, pz;
        glm::quat rotation;
        Vector3 scale;
        float fov, aspect, nearDist, farDist, orthoSize;
    };
    const Case cases[] = {
        {0, 0, 0, glm::quat(1, 0, 0, 0), {1, 1, 1}, 90.0f, 1.0f, 1.0f, 100.0f, 0},
        {120, -35, 77, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3))), {1, 1, 1}, 45.0f, 16.0f / 9.0f,
         0.5f, 2000.0f, 0},
        {-5000, 20, 1, glm::angleAxis(-2.1f, glm::vec3(0, 1, 0)), {2, 2, 2}, 30.0f, 0.75f, 10.0f, 500.0f, 0},
        // fov exactly 0: orthographic, width size x aspect, height size.
        {10, 10, 10, glm::angleAxis(0.3f, glm::vec3(1, 0, 0)), {1, 1, 1}, 0.0f, 2.0f, 1.0f, 300.0f, 64.0f},
    };
    for (const Case& c : cases) {
        Camera camera;
        camera.setPosition(c.px, c.py, c.pz);
        camera.setRotation(fromGlm(c.rotation));
        camera.setScale(c.scale);
        camera.setFov(c.fov);
        camera.setAspect(c.aspect);
        camera.setNearFar(c.nearDist, c.farDist);
        camera.setOrthoSize(c.orthoSize);
        camera.update(0);

        // Positions convert at 0.1 per step, so (120, -35, 77) becomes (12, -3.5, 7.7).
        const Vector3 t(c.px * 0.1f, c.py * 0.1f, c.pz * 0.1f);
        const glm::mat4 world = glmTransform(c.scale, fromGlm(c.rotation), t);
        expectMatrixNear(camera.getWorldMatrix(), world, 1e-3f, "world");
        expectMatrixNear(camera.getViewMatrix(), glm::inverse(world), 1e-4f, "view");
        // A nonzero fov gives a perspective. With fov 0 the fourth case is orthographic, 64 x 2 =
        // 128 wide and 64 tall, so x spans -64 to 64 and y spans -32 to 32.
        const glm::mat4 projection =
            c.fov != 0.0f
                ? glm::perspectiveLH_ZO(glm::radians(c.fov), c.aspect, c.nearDist, c.farDist)
                : glm::orthoLH_ZO(-c.orthoSize * c.aspect / 2, c.orthoSize * c.aspect / 2, -c.orthoSize / 2,
                                  c.orthoSize / 2, c.nearDist, c.farDist);
        expectMatrixNear(camera.getProjectionMatrix(), projection, 1e-5f, "projection");
    }
}

TEST(Camera, PreViewMatrixComesFirst)
{
    Camera camera;
    const Matrix4 pre = translation(3, 4, 5);
    camera.setPreViewMatrix(pre);
    camera.update(0);
    // The default view moves points by +100 in z. Combined with the pre-view translation (3, 4,
    // 5), the result is (3, 4, 105).
    expectMatrixNear(camera.getViewMatrix(), toGlm(translation(3, 4, 105)), 1e-5f);
}

TEST(Camera, FrozenCameraKeepsItsMatrices)
{
    Camera camera;
    camera.update(0);
    const Matrix4 view = camera.getViewMatrix();
    // While frozen, setters still mark the camera dirty, but update leaves the matrices as they
    // were. After unfreezing, the next update applies the new position and fov.
    camera.setFrozen(true);
    camera.setPosition(500, 0, 0);
    camera.setFov(10.0f);
    camera.update(0);
    EXPECT_EQ(camera.getViewMatrix(), view);
    EXPECT_TRUE(camera.isDirty());
    camera.setFrozen(false);
    camera.update(0);
    EXPECT_NE(camera.getViewMatrix(), view);
}

TEST(Camera, OwnNearPlaneLeavesTheProjectionUnchanged)
{
    for (float fov : {60.0f, 0.0f}) {
        Camera plain;
        plain.setFov(fov);
        plain.update(0);
        Camera clipped;
        clipped.setFov(fov);
        // The camera stands at z = -100 looking along +z; its near plane is
        // z = -50, kept side z > -50.
        clipped.setClipPlane(Vector4(0, 0, 1, 50));
        clipped.setClipEnabled(true);
        clipped.update(0);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(clipped.getProjectionMatrix()[i][j], plain.getProjectionMatrix()[i][j],
                            1e-6f * std::fabs(plain.getProjectionMatrix()[i][j]) + 1e-7f)
                    << "fov " << fov << " [" << i << "][" << j << "]";
    }
}

TEST(Camera, ObliquePlaneMapsItsPointsToDepthZero)
{
    // A tilted world-space plane through (0, 0, 20), between the camera and
    // the far plane; the camera is on its negative side.
    const Vector3 normal = Vector3(0.3f, -0.2f, 1.0f).normalisedCopy();
    const Vector3 through(0, 0, 20);
    // The w component -n·through puts (0, 0, 20) on the plane, where n·p + w = 0. The camera at z
    // = -100 gives -120 n.z < 0, the negative side.
    const Vector4 plane(normal.x, normal.y, normal.z, -normal.dot(through));
    // Two directions in the plane.
    const Vector3 u = normal.cross(Vector3(0, 1, 0)).normalisedCopy();
    const Vector3 v = normal.cross(u).normalisedCopy();

    for (float fov : {60.0f, 0.0f}) {
        Camera camera;
        camera.setFov(fov);
        // A small turn about y keeps the plane from lining up with the view axes.
        camera.setRotation(fromGlm(glm::angleAxis(0.1f, glm::vec3(0, 1, 0))));
        camera.setClipPlane(plane);
        camera.setClipEnabled(true);
        camera.update(0);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                ASSERT_TRUE(std::isfinite(camera.getProjectionMatrix()[i][j])) << fov;

        // All nine plane points must map to depth 0 under both projections.
        for (float a : {-20.0f, 0.0f, 15.0f})
            for (float b : {-10.0f, 0.0f, 25.0f})
                EXPECT_NEAR(depthOf(camera, through + u * a + v * b), 0.0f, 1e-4f) << "fov " << fov;
        // In front of the plane, inside the old far plane: between 0 and 1.
        const float beyond = depthOf(camera, through + normal * 200.0f);
        EXPECT_GT(beyond, 0.0f) << fov;
        EXPECT_LE(beyond, 1.0f) << fov;
        // Behind it (on the camera's side): negative, clipped.
        EXPECT_LT(depthOf(camera, through - normal * 30.0f), 0.0f) << fov;
    }
}

TEST(Camera, DegenerateClipPlaneKeepsTheProjection)
{
    Camera plain;
    plain.update(0);
    Camera camera;
    // A zero plane has no normal; the projection must then match the plain camera exactly.
    camera.setClipPlane(Vector4(0, 0, 0, 0));
    camera.setClipEnabled(true);
    camera.update(0);
    EXPECT_EQ(camera.getProjectionMatrix(), plain.getProjectionMatrix());
}

TEST(MovableObject, TranslationComesFromTenthsUnlessOverridden)
{
    Probe o;
    o.setPosition(15, -3, 1000);
    o.updateTransform();
    // (15, -3, 1000) tenths become (1.5, -0.3, 100).
    EXPECT_EQ(o.getWorldMatrix(), translation(1.5f, -0.3f, 100.0f));

    // Setting an override marks the object dirty; while it holds, the position set next is
    // ignored.
    o.setTranslationOverride(Vector3(7, 8, 9));
    EXPECT_TRUE(o.isDirty());
    o.setPosition(1, 1, 1);
    o.updateTransform();
    EXPECT_EQ(o.getWorldMatrix(), translation(7, 8, 9));

    // NaN counts as "no override", as FLT_MAX does.
    o.setTranslationOverride(Vector3(std::numeric_limits<float>::quiet_NaN(), 8, 9));
    o.updateTransform();
    // Back to the position (1, 1, 1) set earlier, in tenths.
    EXPECT_EQ(o.getWorldMatrix(), translation(0.1f, 0.1f, 0.1f));
    o.setTranslationOverride(MovableObject::NO_TRANSLATION_OVERRIDE);
    o.setPosition(20, 0, 0);
    o.updateTransform();
    EXPECT_EQ(o.getWorldMatrix(), translation(2, 0, 0));
}

TEST(MovableObject, ChildFollowsItsParentOrItsAnchor)
{
    Probe parent;
    parent.setPosition(100, 0, 0);
    MovableObject child;
    child.setPosition(0, 50, 0);
    ASSERT_TRUE(child.setParent(&parent));
    // Updating the child also updates its parent, which is then clean. Parent (10, 0, 0) then
    // child (0, 5, 0) gives (10, 5, 0).
    child.updateTransform();
    EXPECT_FALSE(parent.isDirty());
    EXPECT_EQ(child.getWorldMatrix(), translation(10, 5, 0));

    // Moving the parent does not mark the child: it keeps its matrix until
    // it is marked itself.
    parent.setPosition(200, 0, 0);
    parent.updateTransform();
    EXPECT_FALSE(child.isDirty());
    EXPECT_EQ(child.getUpdatedWorldMatrix(), translation(10, 5, 0));
    child.markDirty();
    // Once marked, the child recomputes against the parent, now at (20, 0, 0).
    EXPECT_EQ(child.getUpdatedWorldMatrix(), translation(20, 5, 0));

    // A nonzero attach id asks the parent for that anchor.
    parent.anchor = translation(0, 0, 3);
    ASSERT_TRUE(child.setParent(&parent, 42));
    // The anchor takes the place of the parent's world matrix: parent x = 20 is gone, and anchor
    // (0, 0, 3) plus child (0, 5, 0) gives (0, 5, 3).
    child.updateTransform();
    EXPECT_EQ(parent.lastAnchorId, 42);
    EXPECT_EQ(child.getWorldMatrix(), translation(0, 5, 3));
    EXPECT_EQ(child.getAttachId(), 42);
}

TEST(MovableObject, ParentsAndAlphaParentsCannotCloseACycle)
{
    MovableObject a, b, c;
    // Self-parenting fails. Putting a under c would close a -> c -> b -> a, so it fails and a
    // keeps no parent.
    EXPECT_FALSE(a.setParent(&a));
    ASSERT_TRUE(b.setParent(&a));
    ASSERT_TRUE(c.setParent(&b));
    EXPECT_FALSE(a.setParent(&c));
    EXPECT_EQ(a.getParent(), nullptr);
    // With c detached, putting a under c closes no loop: b -> a -> c ends at c.
    EXPECT_TRUE(c.setParent(nullptr));
    EXPECT_TRUE(a.setParent(&c));

    EXPECT_FALSE(a.setAlphaParent(&a));
    // The same rule holds for alpha parents, which are kept apart from transform parents.
    ASSERT_TRUE(b.setAlphaParent(&a));
    EXPECT_FALSE(a.setAlphaParent(&b));
    EXPECT_EQ(a.getAlphaParent(), nullptr);
    a.updateTransform();  // finite: the chain ends
}

TEST(MovableObject, WorldAlphaMultipliesUpTheChain)
{
    MovableObject a, b, c;
    a.setAlpha(0.5f);
    b.setAlpha(0.5f);
    c.setAlpha(0.8f);
    ASSERT_TRUE(b.setAlphaParent(&a));
    ASSERT_TRUE(c.setAlphaParent(&b));
    // World alpha is the object's own alpha times its alpha parent's world alpha: 0.5, then 0.5 x
    // 0.5 = 0.25, then 0.25 x 0.8 = 0.2.
    EXPECT_FLOAT_EQ(a.getWorldAlpha(), 0.5f);
    EXPECT_FLOAT_EQ(b.getWorldAlpha(), 0.25f);
    EXPECT_FLOAT_EQ(c.getWorldAlpha(), 0.2f);
}

TEST(MovableObject, PickTestsTheWorldBoundsInModeZeroOnly)
{
    Probe o;
    // Box centred at (0, 0, 10) with half size 1; radius 1.732 is about sqrt(3), the distance from
    // centre to corner.
    o.setBounds(BoundingVolume(Vector3(0, 0, 10), Vector3(1, 1, 1), 1.732f));
    const Ray ray(Vector3(0, 0, 0), Vector3(0, 0, 1), 100.0f);
    float distance = -1.0f;
    // Mode 0 updates the transform first, leaving the object clean. A ray from the origin along
    // +z, 100 long, reaches the box.
    EXPECT_TRUE(o.pick(0, ray, &distance));
    EXPECT_FALSE(o.isDirty());
    EXPECT_EQ(distance, -1.0f);  // the base writes none
    // Moved to x = 5, the ray misses the unit box. A null distance pointer is accepted.
    EXPECT_FALSE(o.pick(0, Ray(Vector3(5, 0, 0), Vector3(0, 0, 1), 100.0f), nullptr));

    Probe untouched;
    untouched.setBounds(BoundingVolume(Vector3(0, 0, 10), Vector3(1, 1, 1), 1.732f));
    // Any other mode returns false without touching the transform, so the object stays dirty.
    EXPECT_FALSE(untouched.pick(1, ray, &distance));
    EXPECT_TRUE(untouched.isDirty());
}

TEST(MovableObject, PauseIsStored)
{
    MovableObject o;
    o.setPause(true);
    EXPECT_TRUE(o.isPaused());
    // A second argument is passed, but only the paused flag is checked.
    o.setPause(false, 500);
    EXPECT_FALSE(o.isPaused());
}

TEST(Camera, RegisteredWithAFactory)
{
    // Looks the class up by name. create builds a Camera through its factory, and release hands it
    // back.
    const ClassInfo* info = ClassInfo::findClass("Camera");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->parent->name, "MovableObject");
    BaseObject* o = info->create();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getClassInfo(), &Camera::s_classInfo);
    o->release();
    // MovableObject is registered without a factory, so it cannot be created by name.
    EXPECT_EQ(ClassInfo::findClass("MovableObject")->factory, nullptr);
}
