// The base of everything placed in a scene: a position, rotation and scale,
// an optional parent to hang from and an opacity, turned into a world matrix
// on demand.
//
// Objects of the scene run on the thread that draws; nothing here locks.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/foundation/zelkobject.h"

#include <cfloat>
#include <cstdint>

namespace Zelk {

class MovableObject : public BaseObject {
    ZELK_DECLARE_CLASS()
public:
    MovableObject() = default;
    MovableObject(const MovableObject&) = delete;
    MovableObject& operator=(const MovableObject&) = delete;
    ~MovableObject() override;

    // Per-frame hook; the base does nothing.
    virtual void update(uint32_t elapsedMs);
    // Stores the paused flag. A model also seeks its animations to `seekMs`
    // unless it is -1.
    virtual void setPause(bool paused, int32_t seekMs = -1);
    // Mode 0 tests the ray against the world bounds; every other mode
    // answers false without touching the object. The base writes no distance.
    virtual bool pick(int32_t mode, const Ray& ray, float* distance);
    // The matrix an object hanging from anchor `id` of this one follows;
    // the base answers its world matrix whatever the id.
    virtual Matrix4& getAnchorTransform(Matrix4& out, int32_t id);
    virtual void markDirty();
    // Rebuilds the world matrix from the local transform and the parent
    // (a dirty parent first) and clears the dirty flag.
    //
    // Moving a parent does not mark its children: a child that is not dirty
    // itself keeps the world matrix it last built until something marks it.
    virtual void updateTransform();

    // Own alpha times the alpha parent's world alpha, up the chain.
    float getWorldAlpha() const;

    // Position in tenths of a world unit.
    void setPosition(int32_t x, int32_t y, int32_t z);
    void getPosition(int32_t& x, int32_t& y, int32_t& z) const;
    void setRotation(const Quaternion& rotation);
    const Quaternion& getRotation() const { return m_rotation; }
    void setScale(const Vector3& scale);
    const Vector3& getScale() const { return m_scale; }
    // While its x is not FLT_MAX (nor NaN) this vector is the translation
    // and the integer position is not used.
    void setTranslationOverride(const Vector3& translation);
    const Vector3& getTranslationOverride() const { return m_translationOverride; }
    static constexpr Vector3 NO_TRANSLATION_OVERRIDE{FLT_MAX, FLT_MAX, FLT_MAX};

    // The object this one hangs from (no reference is held: the parent must
    // outlive the child or be unset first). attachId 0 follows the parent's
    // world matrix, any other value the parent's anchor of that id. Refused
    // (false, nothing changed) when it would make the object its own
    // ancestor, since the transform update climbs the chain.
    bool setParent(MovableObject* parent, int32_t attachId = 0);
    MovableObject* getParent() const { return m_parent; }
    int32_t getAttachId() const { return m_attachId; }
    // Whose world alpha multiplies this one's; no reference, and refused the
    // same way as a parent that closes a cycle.
    bool setAlphaParent(MovableObject* parent);
    MovableObject* getAlphaParent() const { return m_alphaParent; }
    void setAlpha(float alpha) { m_alpha = alpha; }
    float getAlpha() const { return m_alpha; }

    bool isDirty() const { return m_dirty; }
    bool isPaused() const { return m_paused; }
    const Matrix4& getWorldMatrix() const { return m_world; }
    // Brings a dirty transform up to date first.
    const Matrix4& getUpdatedWorldMatrix();
    // World-space bounds, filled by the classes that know their extent.
    const BoundingVolume& getBounds() const { return m_bounds; }

protected:
    int32_t m_position[3] = {0, 0, 0};
    Quaternion m_rotation;
    Vector3 m_scale{1.0f, 1.0f, 1.0f};
    Vector3 m_translationOverride = NO_TRANSLATION_OVERRIDE;
    Matrix4 m_world = Matrix4::IDENTITY;
    BoundingVolume m_bounds;
    MovableObject* m_parent = nullptr;
    int32_t m_attachId = 0;
    MovableObject* m_alphaParent = nullptr;
    bool m_dirty = true;
    // Set with m_dirty; kept for the drawing side, which may clear it.
    bool m_dirtyCopy = true;
    bool m_paused = false;
    float m_alpha = 1.0f;
};

} // namespace Zelk
