#include "engine/runtime/zelkcamera.h"

#include <cmath>

namespace Zelk {

ZELK_IMPLEMENT_CLASS(Camera, &MovableObject::s_classInfo, 100, defaultFactory<Camera>);

namespace {

float sgn(float v)
{
    return v < 0.0f ? -1.0f : (v > 0.0f ? 1.0f : 0.0f);
}

float dot4(const Vector4& a, const Vector4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

} // namespace

Camera::Camera()
{
    setPosition(0, 0, -1000);
    setScale(Vector3(1.0f, 1.0f, 1.0f));
    Quaternion q;
    q.fromEulerAngles(0.0f, 0.0f, 0.0f);
    setRotation(q);
}

Camera::~Camera() = default;

void Camera::update(uint32_t)
{
    if (m_frozen)
        return;
    if (m_dirty)
        updateTransform();
    Matrix4 inverseWorld;
    if (m_world.inverse(inverseWorld))
        m_view = m_preView * inverseWorld;

    if (m_fov != 0.0f)
        m_projection.makePerspective(m_fov, m_aspect, m_near, m_far);
    else
        m_projection.makeOrthographic(m_orthoSize * m_aspect, m_orthoSize, m_near, m_far);

    if (m_clipEnabled) {
        // A plane transforms by the inverse transpose: c = p x transpose(inverse(V)).
        Matrix4 inverseView;
        if (m_view.inverse(inverseView)) {
            inverseView.transpose();
            applyObliqueNearPlane(m_projection, inverseView.transform(m_clipPlane));
        }
    }
}

// With row vectors the clip depth of v is v·col2(P) and its w is v·col3(P).
// A new col2 = a·c puts every point of the plane at depth 0; a is chosen so
// that q, the view-space point of the clip-space corner (sgn cx, sgn cy, 1, 1)
// farthest on the plane's side, keeps depth 1: a = (q·col3) / (q·c). For the
// camera's own near plane this gives back the column it had.
void Camera::applyObliqueNearPlane(Matrix4& projection, const Vector4& c)
{
    Matrix4 inverseProjection;
    if (!projection.inverse(inverseProjection))
        return;
    const Vector4 q = inverseProjection.transform(Vector4(sgn(c.x), sgn(c.y), 1.0f, 1.0f));
    const Vector4 col3(projection[0][3], projection[1][3], projection[2][3], projection[3][3]);
    const float qc = dot4(q, c);
    if (qc == 0.0f)
        return;
    const float a = dot4(q, col3) / qc;
    if (!std::isfinite(a))
        return;
    projection[0][2] = c.x * a;
    projection[1][2] = c.y * a;
    projection[2][2] = c.z * a;
    projection[3][2] = c.w * a;
}

} // namespace Zelk
