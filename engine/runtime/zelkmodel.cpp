/*
 * Builds and runs model instances: setModelData and attachPart turn ModelData into MeshInstance
 * trees of SubMeshInstances, add a skeleton pose and an animation player, and recompute the local
 * bounds whenever the held data changes. Picking tests the world bounds first, then, for models
 * without a skeleton, carries the ray into model space and asks each visible submesh for its
 * nearest triangle. The player calls back into applyAnimation, which poses bones and writes
 * material parameters into per-submesh material copies. Texture loads live in four maps (handle to
 * slot, slot to handle, loader to slot, slot to owned loader) that every method here changes in
 * pairs.
 */
#include "engine/runtime/zelkmodel.h"

#include "engine/foundation/zelklog.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelktexture.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkskeletoninstance.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace Zelk {

ZELK_IMPLEMENT_CLASS(Model, &RenderableObject::s_classInfo, 100, defaultFactory<Model>);

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkmodel";
constexpr int32_t LINE_PATCH_OVER_PALETTE = 154;

// Primitives drawn from a submesh's indices (its vertices without them), as
// the loader counts them.
uint32_t primitivesOf(uint32_t primitiveType, const IndexData* indices, const VertexData* vertices)
{
    // An index count of zero falls back to the vertex count, so a submesh drawn without indices
    // still has its primitives counted.
    const uint64_t indexCount = indices ? indices->getIndexCount() : 0;
    return getPrimitiveCount(primitiveType, indexCount ? indexCount : (vertices ? vertices->getVertexCount() : 0));
}

bool isZeroVolume(const BoundingVolume& v)
{
    // Only a volume with every field zero counts as empty; updateLocalBounds skips such mesh
    // bounds, so they do not pull the box out to the origin.
    return v.radius == 0.0f && v.centre == Vector3() && v.halfSize == Vector3();
}

} // namespace

// ---- SubMeshInstance ----

SubMeshInstance::SubMeshInstance(SubMeshData* subMesh) : m_subMesh(subMesh)
{
    // A null submesh leaves the count at 0.
    if (m_subMesh)
        m_primitiveCount =
            primitivesOf(m_subMesh->getPrimitiveType(), m_subMesh->getIndexData(), m_subMesh->getVertexData());
}

SubMeshInstance::~SubMeshInstance() = default;

void SubMeshInstance::setMaterialOverride(Material* material)
{
    m_materialOverride = RefPtr<Material>::retain(material);
}

void SubMeshInstance::setIndexOverride(IndexData* indices)
{
    m_indexOverride = RefPtr<IndexData>::retain(indices);
    // The count follows the indices now in use: the override, or the submesh's own when the
    // override is null.
    if (m_subMesh)
        m_primitiveCount = primitivesOf(m_subMesh->getPrimitiveType(), indexSource(), vertexSource());
}

void SubMeshInstance::setVertexOverride(VertexData* vertices)
{
    m_vertexOverride = RefPtr<VertexData>::retain(vertices);
}

IndexData* SubMeshInstance::indexSource() const
{
    return m_indexOverride ? m_indexOverride.get() : (m_subMesh ? m_subMesh->getIndexData() : nullptr);
}

VertexData* SubMeshInstance::vertexSource() const
{
    return m_vertexOverride ? m_vertexOverride.get() : (m_subMesh ? m_subMesh->getVertexData() : nullptr);
}

Material* SubMeshInstance::ensureMaterialOverride()
{
    // Only the first call copies; later calls return the same copy, so animated parameters and
    // slot textures land in one material per submesh instance and never in the submesh's own
    // material.
    if (!m_materialOverride && m_subMesh && m_subMesh->getMaterial())
        m_materialOverride = RefPtr<Material>::adopt(new Material(*m_subMesh->getMaterial()));
    return m_materialOverride.get();
}

Material* SubMeshInstance::resolveMaterial(Material* override) const
{
    if (override)
        return override;
    return m_materialOverride ? m_materialOverride.get() : (m_subMesh ? m_subMesh->getMaterial() : nullptr);
}

bool SubMeshInstance::pick(int32_t, const Ray& ray, float* distance) const
{
    const VertexData* vertices = vertexSource();
    const IndexData* indices = indexSource();
    // At least one whole triangle is needed; one or two indices past the last multiple of three
    // are dropped by the division below.
    if (!vertices || !indices || indices->getIndexCount() < 3 || !indices->getIndices())
        return false;
    const VertexElement* position = findVertexElement(vertices->getDeclaration(), VES_POSITION, -1);
    // The element must hold at least the three floats copied out for each corner.
    if (!position || getElementSize(*position) < sizeof(Vector3))
        return false;
    const uint16_t* index = indices->getIndices();
    const uint64_t triangles = indices->getIndexCount() / 3;
    float best = FLT_MAX;
    for (uint64_t t = 0; t < triangles; ++t) {
        Vector3 corner[3];
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            // Checked against the vertex count and the bytes held.
            const uint8_t* bytes = vertices->getElementData(index[3 * t + k], *position);
            if (bytes)
                std::memcpy(&corner[k], bytes, sizeof(Vector3));
            // A corner outside the buffers ends the inner loop, and the triangle is skipped.
            inside = bytes != nullptr;
        }
        float d;
        if (inside && ray.intersectTriangle(corner[0], corner[1], corner[2], &d) && d < best)
            best = d;
    }
    // An unchanged FLT_MAX means no triangle was hit.
    if (best == FLT_MAX)
        return false;
    if (distance)
        *distance = best;
    return true;
}

// ---- MeshInstance ----

MeshInstance::MeshInstance(MeshData* mesh) : m_mesh(RefPtr<MeshData>::retain(mesh))
{
    // Without mesh data there are no submesh instances, and getName gives empty text.
    if (!m_mesh)
        return;
    const auto& subMeshes = m_mesh->getSubMeshes();
    for (size_t s = 0; s < subMeshes.size(); ++s) {
        SubMeshData* sub = subMeshes[s];
        if (!sub)
            continue;
        m_subMeshes.push_back(std::make_unique<SubMeshInstance>(sub));
        const auto& patches = sub->getSkinPatches();
        for (size_t p = 0; p < patches.size(); ++p) {
            // This only logs; the submesh instance is still created.
            if (patches[p] && patches[p]->getBones().size() > Model::PALETTE_BONES)
                ZELK_LOG(LOG_UNIT, LINE_PATCH_OVER_PALETTE, LOG_WARNING,
                         "mesh %s, submesh %zu: skin patch %zu has %zu bones, more than the %zu of a palette; it is "
                         "not drawn",
                         m_mesh->getName().text(), s, p, patches[p]->getBones().size(), Model::PALETTE_BONES);
        }
    }
}

MeshInstance::~MeshInstance() = default;

FixedString MeshInstance::getName() const
{
    return m_mesh ? m_mesh->getName() : FixedString("");
}

SubMeshInstance* MeshInstance::findSubMeshInstance(const FixedString& materialName) const
{
    // Overrides are not matched, so a name still finds its submesh after ensureMaterialOverride
    // has copied the material.
    for (SubMeshInstance* s : m_subMeshes) {
        const Material* m = s->getSubMeshData() ? s->getSubMeshData()->getMaterial() : nullptr;
        if (m && m->getName() == materialName)
            return s;
    }
    return nullptr;
}

// ---- Model ----

Model::Model()
{
    setFlag(3);
}

Model::~Model()
{
    clearInstance();
}

void Model::clearParts()
{
    m_parts.clear();
    m_partGroups.clear();
}

void Model::clearInstance()
{
    clearParts();
    m_modelData.reset();
    m_skeleton.reset();
    m_player.reset();
    m_meshInstances.clear();
    m_loadHandles.clear();
    m_slotHandles.clear();
    m_loaders.clear();
    m_slotLoaders.clear();
    m_dynamicAnchors.clear();
    // Dynamic anchor ids start over, so ids handed out for the old data are no longer found.
    m_nextDynamicAnchorId = FIRST_DYNAMIC_ANCHOR_ID;
}

void Model::setModelData(ModelData* data)
{
    // Held before the old instance goes, which may hold the last reference.
    RefPtr<ModelData> held = RefPtr<ModelData>::retain(data);
    clearInstance();
    m_modelData = std::move(held);
    if (data) {
        for (MeshData* mesh : data->getMeshes()) {
            if (mesh)
                m_meshInstances.push_back(std::make_unique<MeshInstance>(mesh));
        }
        if (data->getSkeleton() && data->getSkeleton()->getBoneCount() > 0)
            m_skeleton = std::make_unique<SkeletonInstance>(data->getSkeleton());
        // A player is made for any data, with or without a skeleton; applyAnimation still drives
        // material tracks when there are no bones.
        m_player = std::make_unique<AnimPlayer>(this);
    }
    // Also runs for null data, which resets the bounds to an empty volume.
    updateLocalBounds();
}

bool Model::attachPart(int32_t partId, ModelData* data)
{
    if (!data)
        return false;
    // Held before the id's old part goes, which may be the same data.
    RefPtr<ModelData> held = RefPtr<ModelData>::retain(data);
    // detachPart recomputes the bounds without the old part; the recompute below adds the new one.
    detachPart(partId);
    m_parts[partId] = std::move(held);
    // operator[] creates the id's empty group.
    InstanceList<MeshInstance>& group = m_partGroups[partId];
    for (MeshData* mesh : data->getMeshes()) {
        if (mesh)
            group.push_back(std::make_unique<MeshInstance>(mesh));
    }
    updateLocalBounds();
    return true;
}

void Model::detachPart(int32_t partId)
{
    m_parts.erase(partId);
    m_partGroups.erase(partId);
    updateLocalBounds();
}

void Model::updateLocalBounds()
{
    BoundingBox box;
    auto add = [&box](const ModelData* data) {
        // A stored box takes precedence: that data's meshes are then not looked at.
        if (data->hasBounds()) {
            box.merge(BoundingBox(data->getBoundsMin(), data->getBoundsMax()));
            return;
        }
        for (const MeshData* mesh : data->getMeshes()) {
            if (!mesh || isZeroVolume(mesh->getBounds()))
                continue;
            const BoundingVolume& v = mesh->getBounds();
            box.merge(BoundingBox(v.min(), v.max()));
        }
    };
    if (m_modelData)
        add(m_modelData.get());
    for (const auto& [id, data] : m_parts)
        add(data.get());
    // With no data, or only zero-volume meshes, the box stays invalid and the bounds fall back to
    // a default volume.
    m_localBounds = box.isValid() ? BoundingVolume::fromMinMax(box.min, box.max) : BoundingVolume();
    markDirty();
}

int32_t Model::addDynamicAnchor(int32_t boneIndex)
{
    // INT32_MAX itself is never handed out, so the post-increment cannot overflow. For example,
    // with next id 2147483646 one more anchor is made, and the call after that returns -1.
    if (m_nextDynamicAnchorId == std::numeric_limits<int32_t>::max())
        return -1;
    const int32_t id = m_nextDynamicAnchorId++;
    m_dynamicAnchors[id] = boneIndex;
    return id;
}

AnimPlayTrack* Model::playAnimation(int32_t animationIndex, int32_t sequenceIndex, const AnimPlayParams& params)
{
    // Negative or past-the-end indices return null before the vector is indexed.
    if (!m_modelData || !m_player || animationIndex < 0 ||
        static_cast<size_t>(animationIndex) >= m_modelData->getAnimations().size())
        return nullptr;
    const ModelAnimData& entry = m_modelData->getAnimations()[static_cast<size_t>(animationIndex)];
    return m_player->play(entry.animation, entry.boneRemap, sequenceIndex, params);
}

AnimPlayTrack* Model::playSequence(int32_t sequenceId, const AnimPlayParams& params)
{
    if (!m_modelData)
        return nullptr;
    const auto& animations = m_modelData->getAnimations();
    for (size_t a = 0; a < animations.size(); ++a) {
        if (!animations[a].animation)
            continue;
        const auto& sequences = animations[a].animation->getSequences();
        for (size_t s = 0; s < sequences.size(); ++s) {
            // Animations are searched in order, and within each its sequences; the first id match
            // wins.
            if (sequences[s].id == sequenceId)
                return playAnimation(static_cast<int32_t>(a), static_cast<int32_t>(s), params);
        }
    }
    return nullptr;
}

void Model::update(uint32_t elapsedMs)
{
    if (m_player)
        m_player->update(m_paused ? 0 : elapsedMs);
}

void Model::setPause(bool paused, int32_t seekMs)
{
    m_paused = paused;
    if (seekMs != -1 && m_player)
        m_player->seek(seekMs < 0 ? 0u : static_cast<uint32_t>(seekMs));
}

void Model::updateTransform()
{
    MovableObject::updateTransform();
    // The world bounds are the local bounds carried by the world matrix, so a bounds change from
    // updateLocalBounds shows here only after the next transform update.
    m_bounds = m_localBounds.transform(m_world);
}

bool Model::pick(int32_t mode, const Ray& ray, float* distance)
{
    const Matrix4& world = getUpdatedWorldMatrix();
    if (!ray.hitsBox(m_bounds))
        return false;
    if (m_skeleton)
        return mode != 1;

    Matrix4 inverse;
    // A world matrix that cannot be inverted, such as one with zero scale, fails the pick.
    if (!world.inverseAffine(inverse))
        return false;
    Vector3 direction = inverse.transformDirection(ray.direction);
    const float length = direction.length();
    // Rejects a zero, NaN or infinite length before dividing by it.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    // For a world scaled by 2 the inverse halves the direction, so length is 0.5, and a world
    // cut-off of 10 becomes 5 in model space.
    direction = direction / length;
    // The cut-off is in units of the direction, which shrank by `length`.
    const Ray local(inverse.transformPoint(ray.origin), direction, ray.maxLength * length);

    float best = FLT_MAX;
    forEachMeshInstance([&](const MeshInstance& mesh) {
        // Invisible mesh instances are skipped, part meshes included.
        if (!mesh.isVisible())
            return;
        for (const SubMeshInstance* sub : mesh.getSubMeshInstances()) {
            float d;
            if (sub->pick(mode, local, &d) && d < best)
                best = d;
        }
    });
    if (best == FLT_MAX)
        return false;
    if (distance)
        *distance = best / length;
    return true;
}

bool Model::anchorBone(int32_t id, int32_t& bone) const
{
    if (!m_modelData)
        return false;
    // Stored anchors are searched first, so a stored anchor id hides a dynamic one with the same
    // id.
    for (const ModelAnchor& anchor : m_modelData->getAnchors()) {
        if (anchor.anchorId == id) {
            bone = anchor.boneIndex;
            return true;
        }
    }
    // The range test skips the map lookup for ids never handed out.
    if (id >= FIRST_DYNAMIC_ANCHOR_ID && id < m_nextDynamicAnchorId) {
        auto it = m_dynamicAnchors.find(id);
        if (it != m_dynamicAnchors.end()) {
            bone = it->second;
            return true;
        }
    }
    return false;
}

Matrix4& Model::getAnchorTransform(Matrix4& out, int32_t id)
{
    const Matrix4& world = getUpdatedWorldMatrix();
    int32_t bone = 0;
    // Without a pose there is no bone matrix to read: the model's own world.
    if (anchorBone(id, bone) && m_skeleton && m_skeleton->getBoneCount() > 0)
        out = m_skeleton->getBoneWorld(bone) * world;
    else
        out = world;
    return out;
}

MeshInstance* Model::findMeshInstance(const FixedString& name) const
{
    MeshInstance* found = nullptr;
    forEachMeshInstance([&](MeshInstance& mesh) {
        // !found keeps the first match in forEachMeshInstance's order; the walk itself runs to the
        // end.
        if (!found && mesh.getName() == name)
            found = &mesh;
    });
    return found;
}

void Model::applyAnimation(AnimPlayTrack* const* tracks, size_t count)
{
    // The skeleton gets every track; the loop below handles only material tracks of animation-type
    // tracks.
    if (m_skeleton)
        m_skeleton->applyAnimations(tracks, count);
    for (size_t k = 0; k < count; ++k) {
        const AnimPlayTrack* track = tracks ? tracks[k] : nullptr;
        if (!track || !track->animation || track->animation->getAnimType() != ANIMTYPE_ANIMATION)
            continue;
        // A failed cast also skips the track, even after the type check.
        const auto* animation = dynamic_cast<const AnimationData*>(track->animation.get());
        if (!animation)
            continue;
        for (int32_t j = 0; j < animation->getMaterialParamTrackCount(); ++j) {
            const MaterialParamTrack* paramTrack = animation->getMaterialParamTrack(j);
            if (!paramTrack)
                continue;
            MeshInstance* mesh = findMeshInstance(paramTrack->getMeshName());
            SubMeshInstance* sub = mesh ? mesh->findSubMeshInstance(paramTrack->getMaterialName()) : nullptr;
            const BaseKeyFrameArray* keys = paramTrack->getKeys();
            if (!sub || !keys)
                continue;
            // Keys without ranges (as exported) serve every sequence with
            // their whole list; with ranges, only the sequences they list.
            const size_t ranges = keys->getRanges().size();
            // For example, with 2 ranges a rangeIndex of -1 or 2 skips the track; with none, any
            // rangeIndex is sampled.
            if (ranges != 0 && (track->rangeIndex < 0 || static_cast<size_t>(track->rangeIndex) >= ranges))
                continue;
            Material* material = sub->ensureMaterialOverride();
            MaterialParam* param = material ? material->findOrAddParam(paramTrack->getParameterName()) : nullptr;
            if (!param)
                continue;
            // Zeroed before sampling; only the first n bytes reach the parameter below.
            alignas(16) uint8_t value[MaterialParam::VALUE_SIZE] = {};
            // Held at its ends as the bones are: the player wraps the clock
            // at the sequence's end, and a list without ranges serves every
            // sequence, so its span is no sequence's period.
            keys->sampleHeld(track->rangeIndex, track->time, value);
            // Only what the keys hold: a colour track keeps the alpha stored
            // after its three floats, a float track the rest of a float4.
            const size_t n = std::min<size_t>({keys->getValueSize(), sizeof value, MaterialParam::valueSize(param->type)});
            // n is the smallest of the three sizes, so neither the sample buffer nor the parameter
            // is read or written past its end.
            std::memcpy(param->value, value, n);
        }
    }
}

void Model::setTexture(int32_t slot, TextureData* texture)
{
    // Cancelled first so that a load finishing later cannot replace this texture: onLoaded ignores
    // handles that are no longer registered.
    cancelTextureLoad(slot);
    forEachMeshInstance([&](MeshInstance& mesh) {
        for (SubMeshInstance* sub : mesh.getSubMeshInstances()) {
            // Submeshes with no material at all are passed over.
            if (Material* material = sub->ensureMaterialOverride())
                material->replaceTexture(slot, texture);
        }
    });
}

void Model::cancelTextureLoad(int32_t slot)
{
    auto handle = m_slotHandles.find(slot);
    if (handle != m_slotHandles.end()) {
        m_loadHandles.erase(handle->second);
        m_slotHandles.erase(handle);
    }
    auto loader = m_slotLoaders.find(slot);
    if (loader != m_slotLoaders.end())
        destroyLoader(loader);
}

void Model::destroyLoader(std::map<int32_t, std::unique_ptr<TextureDataLoader>>::iterator slotEntry)
{
    // The reverse entry is erased while the loader pointer is still live; erasing the slot entry
    // then destroys the loader.
    m_loaders.erase(slotEntry->second.get());
    m_slotLoaders.erase(slotEntry);
}

void Model::onLoaded(TextureData* texture, LoadHandle handle)
{
    // Unknown handles, including cancelled or replaced ones, are dropped without touching any
    // slot.
    auto it = m_loadHandles.find(handle);
    if (it == m_loadHandles.end())
        return;
    const int32_t slot = it->second;
    m_loadHandles.erase(it);
    // Unregistered before setTexture; its cancelTextureLoad then finds no handle but still
    // destroys the slot's loader.
    m_slotHandles.erase(slot);
    setTexture(slot, texture);
}

void Model::beginTextureLoad(int32_t slot, LoadHandle handle)
{
    // An empty handle is never registered, so onLoaded could never match it.
    if (!handle)
        return;
    cancelTextureLoad(slot);
    // A handle already bound to another slot moves here, and that slot loses it, so each handle
    // maps to one slot.
    auto other = m_loadHandles.find(handle);
    if (other != m_loadHandles.end()) {
        m_slotHandles.erase(other->second);
        m_loadHandles.erase(other);
    }
    m_loadHandles[handle] = slot;
    m_slotHandles[slot] = handle;
}

void Model::adoptTextureLoader(int32_t slot, TextureDataLoader* loader)
{
    if (!loader)
        return;
    // A loader the model holds already moves to the slot; a new one is taken over.
    std::unique_ptr<TextureDataLoader> owned;
    auto other = m_loaders.find(loader);
    // A loader already held under some slot is taken out of that slot's entry without being
    // destroyed.
    if (other != m_loaders.end()) {
        auto entry = m_slotLoaders.find(other->second);
        owned = std::move(entry->second);
        m_slotLoaders.erase(entry);
        m_loaders.erase(other);
    } else {
        // Otherwise the model takes ownership here, and the loader is destroyed with its slot
        // entry.
        owned.reset(loader);
    }
    // Looked up after the move above, so a loader taken from this same slot is not destroyed as
    // its predecessor.
    auto previous = m_slotLoaders.find(slot);
    if (previous != m_slotLoaders.end())
        destroyLoader(previous);
    m_loaders[loader] = slot;
    m_slotLoaders[slot] = std::move(owned);
}

bool Model::isTextureLoading(int32_t slot) const
{
    // A slot counts as loading while either a handle or a loader is registered for it.
    return m_slotHandles.count(slot) != 0 || m_slotLoaders.count(slot) != 0;
}

void Model::setShaderValues(const float (&values)[SHADER_VALUE_COUNT])
{
    // The array-reference parameter fixes the length at SHADER_VALUE_COUNT floats, so the copy
    // always fills the whole member.
    std::memcpy(m_shaderValues, values, sizeof m_shaderValues);
}

} // namespace Zelk
