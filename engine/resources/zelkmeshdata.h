// A model's geometry: meshes, their submeshes (one per sub-material, each
// with its own vertices, indices and material) and the skin patches that cut
// a skinned submesh into ranges whose bones fit one palette.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkvertexdata.h"

#include <cstdint>
#include <vector>

namespace Zelk {

class Material;

enum PrimitiveType : uint32_t {
    PT_POINT_LIST = 1,
    PT_LINE_LIST = 2,
    PT_LINE_STRIP = 3,
    PT_TRIANGLE_LIST = 4,
    PT_TRIANGLE_STRIP = 5,
    PT_TRIANGLE_FAN = 6,
};

// Primitives drawn from n indices (or n vertices without indices). Strips and
// fans too short for one primitive give 0; an unknown type gives 0.
uint32_t getPrimitiveCount(uint32_t primitiveType, uint64_t n);

// The triangles of a submesh that share one bone palette: slot j of the
// palette is bone bones[j], and the patch's vertices' blend indices are slots.
class SkinPatch : public Resource {
    ZELK_DECLARE_CLASS()
public:
    SkinPatch() = default;
    SkinPatch(const SkinPatch&) = delete;
    SkinPatch& operator=(const SkinPatch&) = delete;
    ~SkinPatch() override;

    void serialize(Archive& archive, int32_t version) override;

    uint32_t getVertexStart() const { return m_vertexStart; }
    uint32_t getVertexCount() const { return m_vertexCount; }
    uint32_t getIndexStart() const { return m_indexStart; }
    uint32_t getIndexCount() const { return m_indexCount; }
    void setVertexStart(uint32_t v) { m_vertexStart = v; }
    void setVertexCount(uint32_t v) { m_vertexCount = v; }
    void setIndexStart(uint32_t v) { m_indexStart = v; }
    void setIndexCount(uint32_t v) { m_indexCount = v; }

    std::vector<uint16_t>& getBones() { return m_bones; }
    const std::vector<uint16_t>& getBones() const { return m_bones; }
    // One bind matrix per palette slot.
    std::vector<Matrix4>& getBoneMatrices() { return m_boneMatrices; }
    const std::vector<Matrix4>& getBoneMatrices() const { return m_boneMatrices; }

private:
    uint32_t m_vertexStart = 0;
    uint32_t m_vertexCount = 0;
    uint32_t m_indexStart = 0;
    uint32_t m_indexCount = 0;
    std::vector<uint16_t> m_bones;
    std::vector<Matrix4> m_boneMatrices;
};

class SubMeshData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    // Empty vertex data (keyed "submesh") and empty index data, no material,
    // no patches.
    SubMeshData();
    SubMeshData(const SubMeshData&) = delete;
    SubMeshData& operator=(const SubMeshData&) = delete;
    ~SubMeshData() override;

    // The index body comes before the vertex body, both inline.
    void serialize(Archive& archive, int32_t version) override;

    uint32_t getPrimitiveType() const { return m_primitiveType; }
    void setPrimitiveType(uint32_t type) { m_primitiveType = type; }
    // Derived from the type and the index (or vertex) count; never stored.
    uint32_t getPrimitiveCount() const { return m_primitiveCount; }
    void setPrimitiveCount(uint32_t count) { m_primitiveCount = count; }
    // 0 when not skinned, else the most weight slots (1-4) a vertex uses.
    uint32_t getMaxBoneInfluences() const { return m_maxBoneInfluences; }
    void setMaxBoneInfluences(uint32_t n) { m_maxBoneInfluences = n; }

    // Never null. The setters take a reference of their own and release the
    // data held before; null puts fresh empty data in place.
    VertexData* getVertexData() const { return m_vertexData; }
    IndexData* getIndexData() const { return m_indexData; }
    void setVertexData(VertexData* data);
    void setIndexData(IndexData* data);

    // May be null. The setter takes a reference of its own.
    Material* getMaterial() const { return m_material; }
    void setMaterial(Material* material);

    // Owned outright: destroyed with the submesh, never shared. Entries may be
    // null after a load that met records of another class.
    std::vector<SkinPatch*>& getSkinPatches() { return m_skinPatches; }
    const std::vector<SkinPatch*>& getSkinPatches() const { return m_skinPatches; }
    // Takes the patch over.
    void addSkinPatch(SkinPatch* patch) { m_skinPatches.push_back(patch); }

private:
    void clearSkinPatches();

    uint32_t m_primitiveType = 0;
    uint32_t m_primitiveCount = 0;
    uint32_t m_maxBoneInfluences = 0;
    IndexData* m_indexData = nullptr;
    VertexData* m_vertexData = nullptr;
    Material* m_material = nullptr;
    std::vector<SkinPatch*> m_skinPatches;
};

class MeshData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    MeshData() = default;
    MeshData(const MeshData&) = delete;
    MeshData& operator=(const MeshData&) = delete;
    ~MeshData() override;

    void serialize(Archive& archive, int32_t version) override;

    // The volume around every submesh's vertex bounds; a zero volume when no
    // submesh has vertex data.
    void updateBounds();

    const FixedString& getName() const { return m_name; }
    void setName(const FixedString& name) { m_name = name; }

    // One reference held per entry; entries may be null after a load.
    std::vector<SubMeshData*>& getSubMeshes() { return m_subMeshes; }
    const std::vector<SubMeshData*>& getSubMeshes() const { return m_subMeshes; }
    // Takes over the caller's reference.
    void addSubMesh(SubMeshData* subMesh) { m_subMeshes.push_back(subMesh); }

    const BoundingVolume& getBounds() const { return m_bounds; }
    void setBounds(const BoundingVolume& bounds) { m_bounds = bounds; }
    // The bone the whole mesh hangs on, -1 for none.
    int32_t getBoneIndex() const { return m_boneIndex; }
    void setBoneIndex(int32_t index) { m_boneIndex = index; }
    bool isSkinned() const { return m_skinned; }
    void setSkinned(bool skinned) { m_skinned = skinned; }

private:
    void releaseSubMeshes();

    FixedString m_name;
    std::vector<SubMeshData*> m_subMeshes;
    BoundingVolume m_bounds;
    int32_t m_boneIndex = -1;
    bool m_skinned = false;
};

} // namespace Zelk
