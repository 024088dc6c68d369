/*
 * Builds the engine submeshes of one mesh node and packs their vertex and index buffers.
 * convertMeshNode converts each sub-material through convertSubMesh, which runs MeshConverter and
 * then SkinPatchSplitter and packs every resulting piece with buildVertexData and buildIndexData.
 * storesFiniteValues and isFiniteVolume reject submeshes, or a whole mesh, that would carry a
 * non-finite value. Failure codes from all sub-materials are folded into flags and reported once
 * per node through the context's report.
 */
#include "exporter/vlexpmeshbuild.h"

#include "engine/foundation/zelkmath.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkvertexdata.h"
#include "exporter/vlexphierconverter.h"
#include "exporter/vlexpmaterial.h"
#include "exporter/vlexpmeshconv.h"
#include "exporter/vlexpskinpatch.h"
#include "exporter/vlexptransform.h"
#include "exporter/vlexputil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace VLEXP {

namespace {

// Where one element's bytes come from in the exporter's vertex.
enum class Source { Position, Normal, Tangent, Binormal, Colour, UV, Weights, BoneIndices };

// One declared vertex element, recorded in declaration order so the copy loop fills each engine
// vertex in the same order the layout was built.
struct Element {
    Source source;
    int set;          // the uv pair, for Source::UV
    uint32_t offset;  // in the engine vertex
};

} // namespace

// The declaration always starts with the position; the other elements follow only as the options
// and the skinning request ask.
Zelk::RefPtr<Zelk::VertexData> buildVertexData(std::span<const VLEXP::VertexData> vertices, int32_t setsFound,
                                               bool skinned, const EXPORT_SETTING_T& options)
{
    using namespace Zelk;
    VertexDeclaration declaration;
    std::vector<Element> elements;
    auto add = [&](uint32_t format, uint32_t semantic, uint32_t index, Source source, int set = 0) {
        const uint32_t offset = getElementOffset(addVertexElement(declaration, format, semantic, index));
        elements.push_back(Element{source, set, offset});
    };
    add(VET_FLOAT3, VES_POSITION, 0, Source::Position);
    if (options.normals)
        add(VET_FLOAT3, VES_NORMAL, 0, Source::Normal);
    if (options.tangents) {
        add(VET_FLOAT3, VES_TANGENT, 0, Source::Tangent);
        add(VET_FLOAT3, VES_BINORMAL, 0, Source::Binormal);
    }
    if (options.vertexColour)
        add(VET_UBYTE4, VES_COLOUR, 0, Source::Colour);
    // UV channels are declared only when the source has sets; each channel i reads source set i,
    // or set 0 past setsFound, so with setsFound 1 and 3 usable sets all three channels copy
    // uv[0].
    if (setsFound > 0) {
        const int32_t sets = usableUvSetCount(options);
        for (int32_t i = 0; i < sets; ++i)
            add(VET_FLOAT2, VES_TEXTURE_COORDINATES, static_cast<uint32_t>(i), Source::UV, i < setsFound ? i : 0);
    }
    if (skinned) {
        add(VET_UBYTE4, VES_BLEND_WEIGHTS, 0, Source::Weights);
        add(VET_UBYTE4, VES_BLEND_INDICES, 0, Source::BoneIndices);
    }

    auto data = RefPtr<Zelk::VertexData>::adopt(new Zelk::VertexData(declaration, vertices.size()));
    const uint32_t size = data->getVertexSize();
    uint8_t* out = data->getVertexBytes().data();
    // out steps by the full vertex size, and each element lands at its own offset within the
    // vertex.
    for (size_t n = 0; n < vertices.size(); ++n, out += size) {
        const VLEXP::VertexData& v = vertices[n];
        for (const Element& e : elements) {
            uint8_t* at = out + e.offset;
            switch (e.source) {
            case Source::Position: std::memcpy(at, v.position, 12); break;
            case Source::Normal: std::memcpy(at, v.normal, 12); break;
            case Source::Tangent: std::memcpy(at, v.tangent, 12); break;
            case Source::Binormal: std::memcpy(at, v.binormal, 12); break;
            case Source::UV: std::memcpy(at, v.uv[e.set], 8); break;
            case Source::Weights: std::memcpy(at, v.weights, 4); break;
            case Source::BoneIndices: std::memcpy(at, v.boneIndices, 4); break;
            case Source::Colour: {
                // The four colour components are packed into one 32-bit ARGB value and stored in
                // the machine's byte order.
                const uint32_t argb = colourToARGB(v.colour[0], v.colour[1], v.colour[2], v.colour[3]);
                std::memcpy(at, &argb, 4);
                break;
            }
            }
        }
    }

    Vector3 lo, hi;
    // With no vertices, lo and hi are passed to setBounds default-constructed.
    if (!vertices.empty()) {
        lo = hi = Vector3(vertices[0].position[0], vertices[0].position[1], vertices[0].position[2]);
        for (const VLEXP::VertexData& v : vertices) {
            lo = Vector3(std::min(lo.x, v.position[0]), std::min(lo.y, v.position[1]), std::min(lo.z, v.position[2]));
            hi = Vector3(std::max(hi.x, v.position[0]), std::max(hi.y, v.position[1]), std::max(hi.z, v.position[2]));
        }
    }
    data->setBounds(lo, hi);
    return data;
}

// Indices are copied unchanged and the vertex range covers 0 to vertexCount, which callers pass as
// the piece's own vertex count.
Zelk::RefPtr<Zelk::IndexData> buildIndexData(std::span<const uint16_t> indices, size_t vertexCount, bool swapWinding)
{
    auto data = Zelk::RefPtr<Zelk::IndexData>::adopt(new Zelk::IndexData(indices.size()));
    data->setVertexRange(0, static_cast<uint32_t>(vertexCount));
    uint16_t* out = data->getIndices();
    if (out)
        std::copy(indices.begin(), indices.end(), out);
    // Swapping the second and third index of each triangle reverses its winding, e.g. (0,1,2)
    // becomes (0,2,1); the i + 1 bound leaves an incomplete trailing triangle untouched.
    if (swapWinding && out)
        for (size_t i = 1; i + 1 < indices.size(); i += 3)
            std::swap(out[i], out[i + 1]);
    return data;
}

namespace {

// The floats an element of that format holds, 0 for packed bytes.
size_t floatCount(uint32_t format)
{
    // Formats up to VET_FLOAT4 count format + 1 floats; any format above it gives 0 and its bytes
    // are not checked.
    return format <= Zelk::VET_FLOAT4 ? size_t(format) + 1 : 0;
}

} // namespace

// The bounds are checked first; then each float element is read at its offset in every vertex,
// stepping by the vertex size until the element would pass the buffer's end, and memcpy avoids
// unaligned float reads. Skin patch bone matrices are checked last, null patches skipped.
bool storesFiniteValues(const Zelk::SubMeshData& subMesh)
{
    if (const Zelk::VertexData* data = subMesh.getVertexData()) {
        if (!isFinite(data->getBoundsMin()) || !isFinite(data->getBoundsMax()))
            return false;
        const std::vector<uint8_t>& bytes = data->getVertexBytes();
        const size_t size = data->getVertexSize();
        for (const Zelk::VertexElement e : data->getDeclaration()) {
            const size_t floats = floatCount(Zelk::getElementFormat(e));
            const size_t offset = Zelk::getElementOffset(e);
            for (size_t at = offset; floats > 0 && at + floats * sizeof(float) <= bytes.size(); at += size) {
                float value[4];
                std::memcpy(value, bytes.data() + at, floats * sizeof(float));
                for (size_t i = 0; i < floats; ++i)
                    if (!std::isfinite(value[i]))
                        return false;
            }
        }
    }
    for (const Zelk::SkinPatch* patch : subMesh.getSkinPatches())
        if (patch && !std::all_of(patch->getBoneMatrices().begin(), patch->getBoneMatrices().end(),
                                  [](const Zelk::Matrix4& m) { return isFinite(m); }))
            return false;
    return true;
}

// Min and max are checked as well as centre and half size, since both can be finite while their
// sum or difference is not.
bool isFiniteVolume(const Zelk::BoundingVolume& volume)
{
    return isFinite(volume.centre) && isFinite(volume.halfSize) && std::isfinite(volume.radius) &&
           isFinite(volume.min()) && isFinite(volume.max());
}

// A null or hidden node adds nothing; every other node registers its mesh in meshNodes before
// conversion, so the node keeps a mesh even if it ends with no submeshes. The result is 0 on every
// path.
int32_t HierConverter::convertMeshNode(MaxSDK::INode* node)
{
    if (!node || node->IsNodeHidden(0))
        return 0;
    bool isMulti = false;
    const int32_t count = MaterialConverter::getSubMaterialCount(node->GetMtl(), isMulti);
    auto mesh = Zelk::RefPtr<Zelk::MeshData>::adopt(new Zelk::MeshData());
    mesh->setName(Zelk::FixedString(toSystemText(node->GetName())));
    meshNodes.push_back(MeshNodeData{mesh, node});
    // A sub-material without faces or without an object has nothing to
    // write; one whose geometry could not be built fails the export once
    // the files are written, the node named once however many failed.
    bool tangentsFailed = false, notFinite = false, bindSingular = false;
    for (int32_t i = 0; i < count; ++i) {
        // A single plain material passes -1 as the index; a Multi/Sub-Object material passes each
        // index, even when it has only one sub-material.
        const int32_t code = convertSubMesh(node, count, count != 1 || isMulti ? i : -1, *mesh);
        tangentsFailed |= code == MESHCONV_TANGENTS_FAILED;
        notFinite |= code == MESHCONV_NOT_FINITE;
        bindSingular |= code == MESHCONV_BIND_SINGULAR;
    }
    mesh->updateBounds();
    // Submeshes far apart can be finite each and still overflow the volume
    // around them all: then none of them is written.
    if (!isFiniteVolume(mesh->getBounds())) {
        // Every submesh is released, skinning and bone index are reset, and the bounds are
        // recomputed over the now empty mesh.
        for (Zelk::SubMeshData*& subMesh : mesh->getSubMeshes())
            Zelk::safeRelease(subMesh);
        mesh->getSubMeshes().clear();
        mesh->setSkinned(false);
        mesh->setBoneIndex(-1);
        mesh->updateBounds();
        notFinite = true;
    }
    std::u16string reason;
    // Reasons are appended in this fixed order, at most once each, whichever sub-materials failed.
    for (const auto& [failed, text] : {std::pair{tangentsFailed, MSG_TANGENTS_FAILED},
                                       std::pair{notFinite, MSG_GEOMETRY_NOT_FINITE},
                                       std::pair{bindSingular, MSG_BIND_SINGULAR}})
        if (failed)
            appendReason(reason, text);
    if (!reason.empty())
        context.report.meshNotExported({node->GetName() ? node->GetName() : u"", std::move(reason)});
    return 0;
}

int32_t HierConverter::convertSubMesh(MaxSDK::INode* node, int32_t subMaterialCount, int32_t subMaterialIndex,
                                      Zelk::MeshData& mesh)
{
    using Zelk::RefPtr;
    // A fresh converter per sub-material, so no state carries over from one sub-material to the
    // next.
    MeshConverter converter(context);
    const int32_t code = converter.convert(node, boneNodes, subMaterialCount, subMaterialIndex, mtlAnims);
    if (code != MESHCONV_OK)
        return code;

    // A skinned submesh whose bind pose has no inverse is refused before any splitting.
    if (converter.skinned && !converter.bindPoseInvertible)
        return MESHCONV_BIND_SINGULAR;

    SkinPatchSplitter splitter(SKIN_PATCH_MAX_BONES);
    splitter.build(converter, false);
    // A bone whose init transform has no inverse matters only where a
    // vertex of this submesh weighs it.
    if (splitter.singularBind)
        return MESHCONV_BIND_SINGULAR;

    // One submesh per piece of the splitter, each with the sub-material's
    // material and vertex layout; none when a value of any is not finite.
    const bool skinnedLayout = splitter.maxInfluences > 0;
    std::vector<RefPtr<Zelk::SubMeshData>> built;
    for (const SkinPatchSplitter::Piece& piece : splitter.pieces) {
        auto subMesh = RefPtr<Zelk::SubMeshData>::adopt(new Zelk::SubMeshData());
        const RefPtr<Zelk::VertexData> vertexData =
            buildVertexData(std::span(splitter.vertices).subspan(piece.vertexStart, piece.vertexCount),
                            converter.uvSetCount, skinnedLayout, context.settings);
        const RefPtr<Zelk::IndexData> indexData =
            buildIndexData(std::span(splitter.indices).subspan(piece.indexStart, piece.indexCount), piece.vertexCount,
                           converter.swapWinding);
        subMesh->setVertexData(vertexData.get());
        subMesh->setIndexData(indexData.get());
        subMesh->setPrimitiveType(Zelk::PT_TRIANGLE_LIST);
        // The primitive count is derived from the index count of this piece alone.
        subMesh->setPrimitiveCount(Zelk::getPrimitiveCount(Zelk::PT_TRIANGLE_LIST, indexData->getIndexCount()));
        subMesh->setMaterial(converter.material.get());
        if (converter.skinned) {
            subMesh->setMaxBoneInfluences(static_cast<uint32_t>(splitter.maxInfluences));
            // takePatches hands this piece's skin patches to the submesh.
            for (Zelk::SkinPatch* patch : splitter.takePatches(piece))
                subMesh->addSkinPatch(patch);
        }
        // One non-finite piece discards the whole sub-material: the pieces already in built never
        // reach the mesh.
        if (!storesFiniteValues(*subMesh))
            return MESHCONV_NOT_FINITE;
        built.push_back(std::move(subMesh));
    }
    for (RefPtr<Zelk::SubMeshData>& subMesh : built) {
        // The mesh is as skinned as its first submesh, whichever sub-material
        // that is: an empty first sub-material must not make a skinned mesh
        // rigid.
        if (mesh.getSubMeshes().empty()) {
            mesh.setSkinned(converter.skinned);
            mesh.setBoneIndex(boneIndexOf(boneNodes, node));
        }
        // detach hands the submesh's reference to the mesh.
        mesh.addSubMesh(subMesh.detach());
    }
    return MESHCONV_OK;
}

} // namespace VLEXP
