// Model instances: one placed, drawable instance of a ModelData, with a mesh
// instance per mesh and a submesh instance per submesh (each may override
// its material, indices and vertices), a skeleton pose, an animation
// player, further model data attached as numbered parts, anchors from
// which other objects hang, and texture slots refilled while it lives.
//
// Building an instance is where the model file is checked: null meshes and
// submeshes are left out, bad skeleton parents are refused (see
// SkeletonInstance), skin patches with more bones than a palette holds are
// logged and never drawn, and every index and vertex number read while
// picking is checked against its buffer.
#pragma once

#include "engine/foundation/zelkobject.h"
#include "engine/foundation/zelkstring.h"
#include "engine/runtime/zelkanimplayer.h"
#include "engine/runtime/zelkrenderable.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Zelk {

class IndexData;
class Material;
class MeshData;
class ModelData;
class ShaderContext;
class SkeletonInstance;
class SubMeshData;
class TextureData;
class VertexData;

// An object doing one texture load for a model. The model owns it while the
// load is in flight and destroys it when the slot is set or cancelled, or
// when the model dies.
class TextureDataLoader {
public:
    virtual ~TextureDataLoader() = default;
};

// Instances their holder owns, in order. Indexing and iteration give plain
// pointers, valid while the holder keeps the instance.
template <class T>
class InstanceList {
public:
    using Items = std::vector<std::unique_ptr<T>>;

    class Iterator {
    public:
        explicit Iterator(typename Items::const_iterator at) : m_at(at) {}
        T* operator*() const { return m_at->get(); }
        Iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const Iterator& other) const = default;

    private:
        typename Items::const_iterator m_at;
    };

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    T* operator[](size_t i) const { return m_items[i].get(); }
    Iterator begin() const { return Iterator(m_items.begin()); }
    Iterator end() const { return Iterator(m_items.end()); }
    void push_back(std::unique_ptr<T> item) { m_items.push_back(std::move(item)); }
    void clear() { m_items.clear(); }

private:
    Items m_items;
};

class SubMeshInstance {
public:
    // No reference on the submesh: the mesh instance's mesh holds it.
    explicit SubMeshInstance(SubMeshData* subMesh);
    ~SubMeshInstance();
    SubMeshInstance(const SubMeshInstance&) = delete;
    SubMeshInstance& operator=(const SubMeshInstance&) = delete;

    // The nearest triangle the model-space ray hits (16-bit indices of a
    // triangle list, positions from the first position element); false
    // without positions, without indices or when nothing is hit. Indices
    // and vertices outside their buffers are passed over. Mode is unused.
    bool pick(int32_t mode, const Ray& ray, float* distance) const;

    // The material the instance draws with: `override`, else the
    // instance's override, else the submesh's. Null: the piece is not drawn.
    Material* resolveMaterial(Material* override) const;
    // Binds the material (an override that inherits the diffuse texture
    // takes the instance's own first), the buffers and the primitive data;
    // the bone influences go into bits 18-20 of the pass key.
    void setupContext(ShaderContext* context, Material* override) const;

    // The override, made as a copy of the submesh's material first when
    // there is none (null when the submesh has no material either).
    Material* ensureMaterialOverride();

    SubMeshData* getSubMeshData() const { return m_subMesh; }
    // Each holds one reference and releases the one it replaces.
    void setMaterialOverride(Material* material);
    Material* getMaterialOverride() const { return m_materialOverride.get(); }
    // Also recounts the primitives drawn from the new indices.
    void setIndexOverride(IndexData* indices);
    IndexData* getIndexOverride() const { return m_indexOverride.get(); }
    void setVertexOverride(VertexData* vertices);
    VertexData* getVertexOverride() const { return m_vertexOverride.get(); }
    // Replaces every other vertex source while `use` is set; no reference
    // is held, so the caller keeps it alive while it is in use.
    void setAlternativeVertexBuffer(VertexData* vertices, bool use)
    {
        m_alternative = vertices;
        m_useAlternative = use && vertices;
    }
    uint32_t getPrimitiveCount() const { return m_primitiveCount; }
    void setPrimitiveCount(uint32_t count) { m_primitiveCount = count; }

    IndexData* indexSource() const;
    VertexData* vertexSource() const;

private:
    SubMeshData* m_subMesh;
    RefPtr<Material> m_materialOverride;
    RefPtr<IndexData> m_indexOverride;
    RefPtr<VertexData> m_vertexOverride;
    uint32_t m_primitiveCount = 0;
    VertexData* m_alternative = nullptr;
    bool m_useAlternative = false;
};

class MeshInstance {
public:
    // One submesh instance per non-null submesh; holds a reference on the
    // mesh.
    explicit MeshInstance(MeshData* mesh);
    ~MeshInstance();
    MeshInstance(const MeshInstance&) = delete;
    MeshInstance& operator=(const MeshInstance&) = delete;

    // The first whose submesh's own material (not an override) has the name.
    SubMeshInstance* findSubMeshInstance(const FixedString& materialName) const;

    MeshData* getMeshData() const { return m_mesh.get(); }
    // The mesh's name; the interned empty text without mesh data.
    FixedString getName() const;
    // An invisible instance is neither drawn nor picked.
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    const InstanceList<SubMeshInstance>& getSubMeshInstances() const { return m_subMeshes; }

private:
    RefPtr<MeshData> m_mesh;
    bool m_visible = true;
    InstanceList<SubMeshInstance> m_subMeshes;
};

class Model : public RenderableObject, public LoadWrap {
    ZELK_DECLARE_CLASS()
public:
    static constexpr int32_t FIRST_DYNAMIC_ANCHOR_ID = 1000000;
    // Bones one skin patch can draw with: the palette's entries.
    static constexpr size_t PALETTE_BONES = 70;
    // Pass-key bits the model paths write.
    static constexpr uint64_t PASS_INFLUENCE_SHIFT = 18;
    static constexpr uint64_t PASS_INFLUENCE_MASK = uint64_t(7) << PASS_INFLUENCE_SHIFT;
    static constexpr uint64_t PASS_BONE_ATTACHED = uint64_t(5) << PASS_INFLUENCE_SHIFT;
    static constexpr uint64_t PASS_TRANSPARENT = 0x800000;
    static constexpr int32_t SHADER_VALUE_COUNT = 8;

    // Empty; setModelData builds the instance.
    Model();
    ~Model() override;

    // Instances the model data (null empties the model): a mesh instance
    // per mesh, a skeleton instance in bind pose when the skeleton has
    // bones, a player, and the local bounds (the stored box, or the union
    // of the mesh bounds). Parts, anchors and texture loads are dropped.
    void setModelData(ModelData* data);
    ModelData* getModelData() const { return m_modelData.get(); }

    // Attaches further model data under a part id (replacing what the id
    // held) with mesh instances of its own; it shares the skeleton and
    // joins the local bounds. False for null data.
    bool attachPart(int32_t partId, ModelData* data);
    void detachPart(int32_t partId);

    // A new anchor on a bone, with an id from FIRST_DYNAMIC_ANCHOR_ID up;
    // -1 once the ids run out.
    int32_t addDynamicAnchor(int32_t boneIndex);

    // Starts key range `sequenceIndex` of animation `animationIndex` of the
    // model data (with its bone remap); null when either is not there.
    AnimPlayTrack* playAnimation(int32_t animationIndex, int32_t sequenceIndex, const AnimPlayParams& params);
    // The same for the first animation with a sequence of that id.
    AnimPlayTrack* playSequence(int32_t sequenceId, const AnimPlayParams& params);

    // A paused model advances its animations by 0.
    void update(uint32_t elapsedMs) override;
    // Seeks the animations unless seekMs is -1 (negative values seek to 0).
    void setPause(bool paused, int32_t seekMs = -1) override;
    // False when the ray misses the world bounds. A model with a skeleton
    // then answers true unless mode is 1, writing no distance; any other
    // tests its visible triangles and writes the nearest hit's distance
    // along the world ray.
    bool pick(int32_t mode, const Ray& ray, float* distance) override;
    // A stored anchor or a dynamic one: its bone's world x the model's
    // world; any other id, or no skeleton pose, the model's world.
    Matrix4& getAnchorTransform(Matrix4& out, int32_t id) override;
    // World bounds follow the local bounds.
    void updateTransform() override;
    void render(Renderer& renderer, const RenderView& view) override;
    // Every visible piece into shader contexts: rigid, attached to a bone, or
    // one context per skin patch; `overrideMaterial` (may be null) replaces
    // every piece's material.
    void renderWith(Renderer& renderer, const RenderView& view, Material* overrideMaterial);

    // Poses the skeleton and animates the materials; called by the player.
    // A material track writes the bytes of its key type into a copy of the
    // submesh's material (one float, or three for a colour's red, green and
    // blue), leaving the parameter's other bytes as they were.
    virtual void applyAnimation(AnimPlayTrack* const* tracks, size_t count);

    // The first mesh instance of that name: the model's own, then each
    // part's in ascending part id.
    MeshInstance* findMeshInstance(const FixedString& name) const;

    // Fills texture slot `slot` ('$slot' references) of every submesh
    // instance, copying its material on first use; a load in flight on the
    // slot is cancelled first.
    void setTexture(int32_t slot, TextureData* texture);
    // Forgets the slot's load handle and destroys its loader.
    void cancelTextureLoad(int32_t slot);
    // A handle this model registered for a slot sets the slot; any other
    // (a cancelled one) is ignored.
    void onLoaded(TextureData* texture, LoadHandle handle) override;
    // A load in flight for the slot, reported back through onLoaded with
    // this handle. Cancels what the slot had in flight.
    void beginTextureLoad(int32_t slot, LoadHandle handle);
    // Hands the model the loader object of a load in flight for the slot.
    void adoptTextureLoader(int32_t slot, TextureDataLoader* loader);
    bool isTextureLoading(int32_t slot) const;

    SkeletonInstance* getSkeleton() const { return m_skeleton.get(); }
    AnimPlayer* getPlayer() const { return m_player.get(); }
    const InstanceList<MeshInstance>& getMeshInstances() const { return m_meshInstances; }
    const std::map<int32_t, InstanceList<MeshInstance>>& getPartGroups() const { return m_partGroups; }
    const BoundingVolume& getLocalBounds() const { return m_localBounds; }
    // Copied into every context: four colour-add floats, four instance-data floats.
    void setShaderValues(const float (&values)[SHADER_VALUE_COUNT]);
    const float* getShaderValues() const { return m_shaderValues; }
    int32_t getDrawCounter() const { return m_drawCounter; }

private:
    template <class F>
    void forEachMeshInstance(F f) const;
    void clearInstance();
    void clearParts();
    void updateLocalBounds();
    bool anchorBone(int32_t id, int32_t& bone) const;
    void destroyLoader(std::map<int32_t, std::unique_ptr<TextureDataLoader>>::iterator slotEntry);

    // Render paths; false when the pool ran out and the mesh instance stops.
    bool renderRigid(Renderer& renderer, const RenderView& view, MeshInstance& mesh, Material* overrideMaterial);
    bool renderSkinned(Renderer& renderer, const RenderView& view, MeshInstance& mesh, Material* overrideMaterial);
    bool drawSkinPatches(Renderer& renderer, const RenderView& view, SubMeshInstance& sub, float z,
                         Material* overrideMaterial);
    void setSharedState(ShaderContext& context, const RenderView& view, float z, SubMeshInstance& sub,
                        Material* overrideMaterial);

    RefPtr<ModelData> m_modelData;
    std::unique_ptr<SkeletonInstance> m_skeleton;
    InstanceList<MeshInstance> m_meshInstances;
    std::map<LoadHandle, int32_t> m_loadHandles;
    std::map<int32_t, LoadHandle> m_slotHandles;
    // The loaders are owned by their slot's entry; the other map finds a
    // loader's slot.
    std::map<TextureDataLoader*, int32_t> m_loaders;
    std::map<int32_t, std::unique_ptr<TextureDataLoader>> m_slotLoaders;
    std::map<int32_t, RefPtr<ModelData>> m_parts;
    std::map<int32_t, InstanceList<MeshInstance>> m_partGroups;
    std::map<int32_t, int32_t> m_dynamicAnchors;
    int32_t m_nextDynamicAnchorId = FIRST_DYNAMIC_ANCHOR_ID;
    std::unique_ptr<AnimPlayer> m_player;
    BoundingVolume m_localBounds;
    float m_shaderValues[SHADER_VALUE_COUNT] = {};
    int32_t m_drawCounter = 0;
};

// The model's own mesh instances, then each part's in ascending part id.
template <class F>
void Model::forEachMeshInstance(F f) const
{
    for (MeshInstance* m : m_meshInstances)
        f(*m);
    for (const auto& [id, group] : m_partGroups) {
        for (MeshInstance* m : group)
            f(*m);
    }
}

} // namespace Zelk
