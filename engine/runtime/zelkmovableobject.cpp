/*
 * Keeps each scene object's world matrix up to date only when it is needed. Every setter that
 * changes the placement stores the value and marks the object dirty. `updateTransform` then builds
 * the local matrix and multiplies it with the parent's, updating a dirty parent first, and runs
 * the next time `getUpdatedWorldMatrix` or `pick` is called. Opacity follows a second chain of
 * alpha parents and is multiplied out on each call, never cached. Both chains are kept free of
 * cycles by `reaches`, so every walk up either chain ends.
 */
#include "engine/runtime/zelkmovableobject.h"

#include <cmath>

namespace Zelk {

ZELK_IMPLEMENT_CLASS(MovableObject, &BaseObject::s_classInfo, 100, nullptr);

namespace {

// True when `candidate`, or an object above it in the chain `next` follows,
// is `self`. Every setter refuses a cycle, so each chain ends.
template <class Next>
bool reaches(const MovableObject* candidate, const MovableObject* self, Next next)
{
    // The walk starts at the candidate itself, so a null candidate answers false and clearing a
    // link is never refused.
    for (const MovableObject* o = candidate; o; o = next(o)) {
        if (o == self)
            return true;
    }
    return false;
}

} // namespace

MovableObject::~MovableObject() = default;

void MovableObject::update(uint32_t) {}

void MovableObject::setPause(bool paused, int32_t)
{
    m_paused = paused;
}

bool MovableObject::pick(int32_t mode, const Ray& ray, float*)
{
    if (mode != 0)
        return false;
    // The transform is brought up to date before the bounds are tested. The distance pointer is
    // never written.
    if (m_dirty)
        updateTransform();
    return ray.hitsBox(m_bounds);
}

Matrix4& MovableObject::getAnchorTransform(Matrix4& out, int32_t)
{
    out = getUpdatedWorldMatrix();
    return out;
}

void MovableObject::markDirty()
{
    m_dirty = true;
    // `updateTransform` clears only `m_dirty`. The copy stays set until the drawing side clears
    // it.
    m_dirtyCopy = true;
}

void MovableObject::updateTransform()
{
    // The parent is updated first, and that recursion climbs to the root. It always ends because
    // `setParent` refuses cycles.
    if (m_parent && m_parent->m_dirty)
        m_parent->updateTransform();

    Vector3 translation = m_translationOverride;
    // NaN compares unequal to everything, so test "is a number and not FLT_MAX".
    const bool overridden = !std::isnan(translation.x) && translation.x != FLT_MAX;
    if (!overridden) {
        // The integer position is in tenths and is scaled in double precision. For example, 25
        // becomes 2.5.
        translation = Vector3(static_cast<float>(static_cast<double>(m_position[0]) * 0.1),
                              static_cast<float>(static_cast<double>(m_position[1]) * 0.1),
                              static_cast<float>(static_cast<double>(m_position[2]) * 0.1));
    }
    m_world.makeTransform(m_scale, m_rotation, translation);

    if (m_parent) {
        // An attach id that is not zero uses the parent's anchor matrix, which the base class
        // answers with its world matrix. The local matrix stays on the left of the product in both
        // branches.
        if (m_attachId != 0) {
            Matrix4 anchor;
            m_world = m_world * m_parent->getAnchorTransform(anchor, m_attachId);
        } else {
            m_world = m_world * m_parent->getUpdatedWorldMatrix();
        }
    }
    // The flag is cleared only after the parent's matrix has been folded in.
    m_dirty = false;
}

const Matrix4& MovableObject::getUpdatedWorldMatrix()
{
    if (m_dirty)
        updateTransform();
    return m_world;
}

float MovableObject::getWorldAlpha() const
{
    float alpha = m_alpha;
    for (const MovableObject* o = m_alphaParent; o; o = o->m_alphaParent)
        alpha = o->m_alpha * alpha;
    return alpha;
}

void MovableObject::setPosition(int32_t x, int32_t y, int32_t z)
{
    m_position[0] = x;
    m_position[1] = y;
    m_position[2] = z;
    markDirty();
}

void MovableObject::getPosition(int32_t& x, int32_t& y, int32_t& z) const
{
    x = m_position[0];
    y = m_position[1];
    z = m_position[2];
}

void MovableObject::setRotation(const Quaternion& rotation)
{
    m_rotation = rotation;
    markDirty();
}

void MovableObject::setScale(const Vector3& scale)
{
    m_scale = scale;
    markDirty();
}

// The override and the parent change the world matrix as much as the
// position does, so they mark the object too.
void MovableObject::setTranslationOverride(const Vector3& translation)
{
    m_translationOverride = translation;
    markDirty();
}

bool MovableObject::setParent(MovableObject* parent, int32_t attachId)
{
    // The walk follows parents upward from the new parent. Suppose B already hangs from A: calling
    // A.setParent(B) visits B and then A, finds A, and is refused.
    if (reaches(parent, this, [](const MovableObject* o) { return o->m_parent; }))
        return false;
    m_parent = parent;
    m_attachId = attachId;
    markDirty();
    return true;
}

bool MovableObject::setAlphaParent(MovableObject* parent)
{
    if (reaches(parent, this, [](const MovableObject* o) { return o->m_alphaParent; }))
        return false;
    // This does not mark the object dirty, because alpha is multiplied out on every read and is
    // not part of the world matrix.
    m_alphaParent = parent;
    return true;
}

} // namespace Zelk
