/*
 * Stores and owns mesh geometry for the archive: a MeshData holds one reference per submesh, and a
 * SubMeshData holds references to its vertex data, index data and material. A SubMeshData also
 * owns its skin patches outright. On save and load a submesh writes its primitive type and
 * bone-influence count, the index body, the vertex body, the material object and the patch list,
 * in that order. On load its primitive count is not read but recomputed from the type and the
 * index or vertex count. updateBounds rebuilds a mesh's volume from its submeshes' vertex bounds.
 */
#include "engine/resources/zelkmeshdata.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/resources/zelkmaterial.h"

#include <algorithm>
#include <limits>

namespace Zelk {

ZELK_IMPLEMENT_CLASS(MeshData, &Resource::s_classInfo, 100, &defaultFactory<MeshData>);
ZELK_IMPLEMENT_CLASS(SubMeshData, &Resource::s_classInfo, 100, &defaultFactory<SubMeshData>);
ZELK_IMPLEMENT_CLASS(SkinPatch, &Resource::s_classInfo, 100, &defaultFactory<SkinPatch>);

namespace {

// The material slot, kept in one place: a record of any other class reads as
// null and leaves the stream in step.
Resource* materialBase(Material* material)
{
    return material;
}

Material* readMaterial(Archive& archive)
{
    return archive.readObjectAs<Material>();
}

} // namespace

// The count comes from the primitive type. For example, a triangle list of 7 indices gives 2, a
// strip of 5 gives 3, and a line strip of 1 gives 0.
uint32_t getPrimitiveCount(uint32_t primitiveType, uint64_t n)
{
    uint64_t count;
    switch (primitiveType) {
    case PT_POINT_LIST:
        count = n;
        break;
    case PT_LINE_LIST:
        count = n / 2;
        break;
    case PT_LINE_STRIP:
        count = n >= 2 ? n - 1 : 0;
        break;
    case PT_TRIANGLE_LIST:
        count = n / 3;
        break;
    case PT_TRIANGLE_STRIP:
    case PT_TRIANGLE_FAN:
        count = n >= 3 ? n - 2 : 0;
        break;
    default:
        count = 0;
        break;
    }
    // Counts beyond the 32-bit range saturate at its maximum instead of wrapping.
    return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

// SkinPatch

SkinPatch::~SkinPatch() = default;

void SkinPatch::serialize(Archive& archive, int32_t)
{
    // Field order here is the stored layout: the four ranges, then the bone list, then one matrix
    // per bone.
    archive << m_vertexStart << m_vertexCount << m_indexStart << m_indexCount;
    archive.serializeRawArray0(m_bones);
    archive.serializeRawArray0(m_boneMatrices);
}

// SubMeshData

SubMeshData::SubMeshData()
{
    // The null arguments make the setters create fresh empty data, so both pointers are set from
    // construction on.
    setVertexData(nullptr);
    setIndexData(nullptr);
}

SubMeshData::~SubMeshData()
{
    safeRelease(m_vertexData);
    safeRelease(m_indexData);
    // The material is released through its Resource base, the same path setMaterial uses.
    safeRelease(materialBase(m_material));
    clearSkinPatches();
}

void SubMeshData::clearSkinPatches()
{
    // Patches are destroyed, not released, because the submesh is their only owner.
    for (SkinPatch* patch : m_skinPatches)
        Zelk::destroy(patch);
    m_skinPatches.clear();
}

void SubMeshData::setVertexData(VertexData* data)
{
    // The reference is taken before the old data is released, so setting the object already held
    // does not free it in between.
    if (data) {
        data->addRef();
    } else {
        data = new VertexData();
        data->setKey(FixedString("submesh"));
    }
    safeRelease(m_vertexData);
    m_vertexData = data;
}

void SubMeshData::setIndexData(IndexData* data)
{
    if (data)
        data->addRef();
    else
        data = new IndexData();
    safeRelease(m_indexData);
    m_indexData = data;
}

void SubMeshData::setMaterial(Material* material)
{
    // The same take-then-release order makes setMaterial(getMaterial()) harmless.
    if (material)
        materialBase(material)->addRef();
    safeRelease(materialBase(m_material));
    m_material = material;
}

void SubMeshData::serialize(Archive& archive, int32_t version)
{
    archive << m_primitiveType << m_maxBoneInfluences;
    m_indexData->serialize(archive, version);
    m_vertexData->serialize(archive, version);
    if (archive.isLoading()) {
        // The held material is released first, and the pointer read from the archive is then
        // stored directly.
        setMaterial(nullptr);
        m_material = readMaterial(archive);
        // Old patches are destroyed before the list is read back into the vector.
        clearSkinPatches();
    } else {
        archive.writeObject(materialBase(m_material));
    }
    archive << m_skinPatches;
    if (archive.isLoading()) {
        // Indices decide the count when there are any, else vertices do. For example, a triangle
        // list with 36 indices gives 12, and one with no indices and 9 vertices gives 3.
        const uint64_t indexCount = m_indexData->getIndexCount();
        m_primitiveCount = Zelk::getPrimitiveCount(
            m_primitiveType, indexCount ? indexCount : m_vertexData->getVertexCount());
    }
}

// MeshData

MeshData::~MeshData()
{
    releaseSubMeshes();
}

void MeshData::releaseSubMeshes()
{
    for (SubMeshData* subMesh : m_subMeshes)
        safeRelease(subMesh);
    m_subMeshes.clear();
}

void MeshData::serialize(Archive& archive, int32_t)
{
    // Old submeshes are released before the list is read, so their references are not lost when
    // the vector is refilled.
    if (archive.isLoading())
        releaseSubMeshes();
    archive << m_name;
    archive << m_subMeshes;
    // The bounds are stored as their three fields rather than as one object.
    archive << m_bounds.centre << m_bounds.halfSize << m_bounds.radius;
    archive << m_boneIndex << m_skinned;
}

void MeshData::updateBounds()
{
    BoundingBox box;
    for (const SubMeshData* subMesh : m_subMeshes) {
        // Null entries left by a load are skipped.
        if (!subMesh)
            continue;
        box.merge(subMesh->getVertexData()->getBoundsMin());
        box.merge(subMesh->getVertexData()->getBoundsMax());
    }
    // If no bounds were merged the box stays invalid, and the result is a default-constructed
    // volume.
    m_bounds = box.isValid() ? BoundingVolume::fromMinMax(box.min, box.max) : BoundingVolume();
}

} // namespace Zelk
