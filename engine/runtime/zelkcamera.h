// Cameras: a movable object whose inverse world matrix is the view, with a
// perspective or orthographic projection and an optional oblique near plane.
//
// Conventions are the engine's: row vectors, +z forward in view space, depth
// 0 at the near plane and 1 at the far plane.
#pragma once

#include "engine/runtime/zelkmovableobject.h"

namespace Zelk {

class Camera : public MovableObject {
    ZELK_DECLARE_CLASS()
public:
    // Height of the orthographic view volume of a new camera, in world
    // units: about what a 60-degree view spans at the new camera's distance
    // (100 units) from the origin.
    static constexpr float DEFAULT_ORTHO_SIZE = 100.0f;

    // At (0, 0, -100) looking along +z: fov 60, aspect 1, near 50, far 100000.
    Camera();
    ~Camera() override;

    // Unless frozen: view = pre-view x inverse(world), then the projection
    // (perspective for a nonzero fov, orthographic for fov exactly 0), then
    // the oblique near plane when the clip plane is enabled. A singular
    // world matrix (a zero scale) keeps the last view.
    void update(uint32_t elapsedMs) override;

    // Vertical field of view in degrees; 0 selects the orthographic view.
    void setFov(float degrees) { m_fov = degrees; }
    float getFov() const { return m_fov; }
    // Height of the orthographic view volume; its width is size x aspect.
    void setOrthoSize(float size) { m_orthoSize = size; }
    float getOrthoSize() const { return m_orthoSize; }
    void setAspect(float aspect) { m_aspect = aspect; }
    float getAspect() const { return m_aspect; }
    void setNearFar(float nearDist, float farDist)
    {
        m_near = nearDist;
        m_far = farDist;
    }
    float getNear() const { return m_near; }
    float getFar() const { return m_far; }
    void setPreViewMatrix(const Matrix4& m) { m_preView = m; }
    const Matrix4& getPreViewMatrix() const { return m_preView; }

    // A world-space plane (a, b, c, d): points p with a·x + b·y + c·z + d = 0
    // map to depth 0 and the side with positive values is kept. The camera
    // must lie on the negative side.
    void setClipPlane(const Vector4& plane) { m_clipPlane = plane; }
    const Vector4& getClipPlane() const { return m_clipPlane; }
    void setClipEnabled(bool enabled) { m_clipEnabled = enabled; }
    bool isClipEnabled() const { return m_clipEnabled; }
    // A frozen camera keeps its last view and projection.
    void setFrozen(bool frozen) { m_frozen = frozen; }
    bool isFrozen() const { return m_frozen; }

    // Read by the drawing side only: the viewport rectangle (x, y, width,
    // height as fractions of the target) and the depth range.
    void setViewport(float x, float y, float width, float height)
    {
        m_rect[0] = x;
        m_rect[1] = y;
        m_rect[2] = width;
        m_rect[3] = height;
    }
    const float* getViewport() const { return m_rect; }
    void setDepthRange(float minDepth, float maxDepth)
    {
        m_range[0] = minDepth;
        m_range[1] = maxDepth;
    }
    const float* getDepthRange() const { return m_range; }

    const Matrix4& getViewMatrix() const { return m_view; }
    const Matrix4& getProjectionMatrix() const { return m_projection; }

    // Replaces the depth column of `projection` so that the view-space plane
    // `plane` becomes the near plane and the far corner of the view volume
    // on the plane's side stays at depth 1. Exact for both projection kinds;
    // a degenerate input (singular projection, a plane through the far
    // corner) leaves the projection as it was.
    static void applyObliqueNearPlane(Matrix4& projection, const Vector4& viewSpacePlane);

private:
    float m_rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    float m_range[2] = {0.0f, 1.0f};
    float m_fov = 60.0f;
    float m_orthoSize = DEFAULT_ORTHO_SIZE;
    float m_aspect = 1.0f;
    float m_near = 50.0f;
    float m_far = 100000.0f;
    Matrix4 m_projection = Matrix4::IDENTITY;
    Matrix4 m_preView = Matrix4::IDENTITY;
    Matrix4 m_view = Matrix4::IDENTITY;
    Vector4 m_clipPlane;
    bool m_clipEnabled = false;
    bool m_frozen = false;
};

} // namespace Zelk
