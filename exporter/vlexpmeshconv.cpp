/*
 * Turns one node's selected sub-material faces into a flat vertex list, three vertices per face,
 * plus that sub-material's engine material. convert evaluates the object at the start tick,
 * selects faces into m_faces and sizes vertices to match. It then chooses the transform,
 * positions, material, normals, colours, mapping sets and finally tangents. forEachCorner walks
 * m_faces and vertices in the same order, so every step writes the same slot for a given face
 * corner. Tangents come last because they read the positions, normals and set 0 already stored.
 */
#include "exporter/vlexpmeshconv.h"

#include "engine/resources/zelkmaterial.h"
#include "exporter/vlexpmaterial.h"
#include "exporter/vlexptangent.h"
#include "exporter/vlexptransform.h"
#include "exporter/vlexputil.h"
#include "platform/winui/messagebox.h"

#include <new>
#include <stdexcept>

namespace VLEXP {

using namespace MaxSDK;

int32_t boneIndexOf(const std::vector<INode*>& boneNodes, INode* node)
{
    // Linear search that returns the first match, so a node listed twice gets its lower index.
    for (size_t i = 0; i < boneNodes.size(); ++i)
        if (boneNodes[i] == node)
            return static_cast<int32_t>(i);
    return -1;
}

std::vector<uint32_t> selectFaces(const Mesh& mesh, int32_t count, int32_t index)
{
    std::vector<uint32_t> faces;
    const int n = mesh.getNumFaces();
    // Index -1 takes every face whatever count is.
    if (index == -1) {
        faces.resize(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j)
            faces[static_cast<size_t>(j)] = static_cast<uint32_t>(j);
        return faces;
    }
    if (count < 1)
        return faces;
    // Example: count 3, index 1 and a face with material id 7 gives 7 % 3 = 1, so the face is
    // selected.
    for (int j = 0; j < n; ++j)
        if (static_cast<int32_t>(mesh.getFaceMtlIndex(j)) % count == index)
            faces.push_back(static_cast<uint32_t>(j));
    return faces;
}

MeshConverter::MeshConverter(ExportContext& context_) : context(context_) {}

MeshConverter::~MeshConverter() = default;

int32_t MeshConverter::convert(INode* node, const std::vector<INode*>& boneNodes, int32_t subMaterialCount,
                               int32_t subMaterialIndex, std::vector<MtlAnimData>& mtlAnims)
{
    const TimeValue startTick = context.startTick;
    Object* object = node ? node->EvalWorldState(startTick, 1).obj : nullptr;
    if (!object)
        return MESHCONV_NO_OBJECT;
    // An object that gives no triangle mesh has nothing to export: no
    // submesh rather than an empty one.
    const ScopedTriMesh tri(object, 0);
    Mesh* mesh = tri.mesh();
    if (!mesh)
        return MESHCONV_NO_OBJECT;

    m_faces = selectFaces(*mesh, subMaterialCount, subMaterialIndex);
    if (m_faces.empty()) {
        context.report.message(MSG_NO_FACES, CAPTION_WARNING, Platform::MB_ICONWARNING);
        return MESHCONV_NO_FACES;
    }
    // Must precede every forEachCorner call, which indexes vertices[s * 3 + k] without growing it.
    vertices.assign(m_faces.size() * 3, VertexData{});
    swapWinding = true;

    const Matrix3 nodeTM = node->GetNodeTM(startTick);
    switch (context.settings.exportType) {
    case EXPORT_ANIMATED_MODEL:
        // The animated case keeps only the object offset relative to the node; readSkin then runs
        // with this transform already set.
        transform = node->GetObjectTM(startTick) * Inverse(nodeTM);
        skinned = readSkin(node, *mesh, boneNodes, subMaterialCount, subMaterialIndex);
        break;
    case EXPORT_SPLICE_MODELS: {
        Matrix3 rotationOnly = nodeTM;
        // Zeroing the translation row leaves the node's rotation and scale, so splice models are
        // turned in place but not moved.
        rotationOnly.SetRow(3, Point3(0.0f, 0.0f, 0.0f));
        transform = node->GetObjectTM(startTick) * Inverse(nodeTM) * rotationOnly;
        break;
    }
    default:
        transform = node->GetObjectTM(startTick);
        break;
    }
    // The change of axes mirrors, which the swap undoes; a transform that
    // mirrors as well has turned the faces back already. What counts is the
    // whole way to the world in the engine: an animated model's rigid mesh
    // keeps its node's space, and its bone puts the node's transform back.
    Matrix3 toWorld = transform;
    if (context.settings.exportType == EXPORT_ANIMATED_MODEL && !skinned && boneIndexOf(boneNodes, node) >= 0)
        toWorld = transform * nodeTM;
    AffineParts parts;
    decomp_affine(toWorld, &parts);
    if (parts.f < 0.0f)
        swapWinding = false;
    // The axis change is appended only after the mirror test, because the swap itself accounts for
    // its mirroring.
    transform = transform * getAxisConversionMatrix();

    forEachCorner(*mesh, [&](VertexData& v, const Face& face, uint32_t, int k) {
        const Point3 p = transform.PointTransform(mesh->getVert(static_cast<int>(face.getVert(k))));
        v.position[0] = p.x;
        v.position[1] = p.y;
        v.position[2] = p.z;
        return true;
    });

    // The material is converted between positions and normals, so a failure later in tangents
    // still leaves it set.
    material = MaterialConverter(context).convert(node, subMaterialIndex, mtlAnims);

    readNormals(node, *mesh);
    readColours(*mesh);
    uvSetCount = static_cast<uint16_t>(readUVSets(*mesh));
    if (!buildTangents(m_faces.size()))
        return MESHCONV_TANGENTS_FAILED;
    return MESHCONV_OK;
}

void MeshConverter::storeNormal(VertexData& v, const Point3& n) const
{
    // Normalising again after the transform removes any scale it carries.
    const Point3 turned = transform.VectorTransform(n.Normalize()).Normalize();
    v.normal[0] = turned.x;
    v.normal[1] = turned.y;
    v.normal[2] = turned.z;
}

void MeshConverter::readNormals(INode* node, Mesh& mesh)
{
    // buildNormals fills the render vertices read below; without it rFlags and rn are not ready.
    mesh.buildNormals();
    forEachCorner(mesh, [&](VertexData& v, const Face& face, uint32_t j, int k) {
        const DWORD group = face.getSmGroup();
        const RVertex* rv = mesh.getRVertPtr(static_cast<int>(face.v[k]));
        // The masked flags give how many smoothing normals the vertex has.
        const DWORD count = rv ? rv->rFlags & NORCT_MASK : 0;
        Point3 n;
        if (rv && (rv->rFlags & SPECIFIED_NORMAL)) {
            n = rv->rn.getNormal();
        } else if (count == 0 || group == 0) {
            n = mesh.getFaceNormal(static_cast<int>(j));
        } else if (count == 1) {
            n = rv->rn.getNormal();
        } else if (!rv->ern) {
            n = mesh.getFaceNormal(static_cast<int>(j));
        } else {
            // The normal of the smoothing groups this face belongs to.
            n = rv->ern[count - 1].getNormal();
            for (DWORD i = 0; i < count; ++i) {
                if (rv->ern[i].getSmGroup() & group) {
                    n = rv->ern[i].getNormal();
                    break;
                }
            }
        }
        storeNormal(v, n);
        return true;
    });

    // Explicit normals replace the computed ones face by face; a face the
    // explicit list does not reach, or whose normal ids point outside it,
    // keeps the computed normals.
    if (!findModifier(node, EDIT_NORMALS_CLASS_ID))
        return;
    MeshNormalSpec* spec = mesh.GetSpecifiedNormals();
    if (!spec)
        return;
    for (size_t s = 0; s < m_faces.size(); ++s) {
        const int j = static_cast<int>(m_faces[s]);
        // Faces past the explicit list keep the normals computed above.
        if (j >= spec->GetNumFaces())
            continue;
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            const int id = spec->Face(j).GetNormalID(c);
            inside = inside && id >= 0 && id < spec->GetNumNormals();
        }
        if (!inside)
            continue;
        for (int c = 0; c < 3; ++c)
            storeNormal(vertices[s * 3 + static_cast<size_t>(c)], spec->GetNormal(j, c));
    }
}

void MeshConverter::readColours(Mesh& mesh)
{
    const VertColor* colours = mesh.vertCol();
    const TVFace* colourFaces = mesh.vcFace();
    const size_t colourCount = static_cast<size_t>(mesh.getNumVertCol());
    const bool hasAlpha = mesh.mapSupport(MAP_ALPHA) != 0;
    const UVVert* alphaVerts = hasAlpha ? mesh.mapVerts(MAP_ALPHA) : nullptr;
    const TVFace* alphaFaces = hasAlpha ? mesh.mapFaces(MAP_ALPHA) : nullptr;
    const size_t alphaCount = static_cast<size_t>(mesh.getNumMapVerts(MAP_ALPHA));

    forEachCorner(mesh, [&](VertexData& v, const Face&, uint32_t j, int k) {
        // Defaults are white and fully opaque, used when the mesh has no colour channel or the
        // corner's index is out of range.
        Point3 rgb(1.0f, 1.0f, 1.0f);
        if (colours && colourFaces) {
            const DWORD i = colourFaces[j].getTVert(k);
            if (i < colourCount)
                rgb = colours[i];
        }
        float alpha = 1.0f;
        if (alphaVerts && alphaFaces) {
            const DWORD i = alphaFaces[j].getTVert(k);
            if (i < alphaCount)
                alpha = alphaVerts[i].x;
        }
        v.colour[0] = rgb.x;
        v.colour[1] = rgb.y;
        v.colour[2] = rgb.z;
        v.colour[3] = alpha;
        return true;
    });
}

int MeshConverter::readUVSets(Mesh& mesh)
{
    const int channels = mesh.getNumMaps();
    // Channel 0 holds vertex colours, so mapping channels start at 1 and a mesh with fewer than 2
    // channels has none.
    if (channels < 2)
        return 0;
    int set = 0;
    // Sets are packed without gaps: if channels 1 and 3 are usable and channel 2 is not, they fill
    // sets 0 and 1.
    for (int c = 1; c < channels && set < VERTEX_UV_SETS; ++c) {
        if (!mesh.mapSupport(c) || mesh.getNumMapVerts(c) == 0 || !mesh.mapFaces(c))
            continue;
        const UVVert* mapVerts = mesh.mapVerts(c);
        const TVFace* mapFaces = mesh.mapFaces(c);
        const size_t mapCount = static_cast<size_t>(mesh.getNumMapVerts(c));
        forEachCorner(mesh, [&](VertexData& v, const Face&, uint32_t j, int k) {
            const DWORD i = mapFaces[j].getTVert(k);
            // An index outside the map vertices reads (0, 0).
            const Point3 uvw = i < mapCount ? mapVerts[i] : Point3();
            v.uv[set][0] = uvw.x;
            // V is flipped, so a host v of 0.25 is stored as 0.75.
            v.uv[set][1] = 1.0f - uvw.y;
            return true;
        });
        ++set;
    }
    return set;
}

bool MeshConverter::buildTangents(size_t faceCount)
{
    // This also guards the pack lambda, which reads vertices[t * 3 + 2] for each t below
    // faceCount.
    if (faceCount == 0 || faceCount > vertices.size() / 3)
        return false;
    // Each triangle is packed as the welder reads it, one at a time, and
    // each corner's frame goes straight into its vertex.
    float entry[TANGENT_INPUT_FLOATS];
    // Entry layout per triangle: corner positions in floats 0 to 8, normals in 9 to 17, set-0
    // coordinates in 18 to 23.
    const auto pack = [&](size_t t) {
        for (int c = 0; c < 3; ++c) {
            const VertexData& v = vertices[t * 3 + static_cast<size_t>(c)];
            for (int i = 0; i < 3; ++i) {
                entry[c * 3 + i] = v.position[i];
                entry[9 + c * 3 + i] = v.normal[i];
            }
            entry[18 + c * 2] = v.uv[0][0];
            entry[18 + c * 2 + 1] = v.uv[0][1];
        }
        return static_cast<const float*>(entry);
    };
    const auto store = [&](size_t t, int c, const double* tangent, const double* binormal) {
        VertexData& v = vertices[t * 3 + static_cast<size_t>(c)];
        for (int i = 0; i < 3; ++i) {
            v.tangent[i] = static_cast<float>(tangent[i]);
            v.binormal[i] = static_cast<float>(binormal[i]);
        }
    };
    // Allocation and length failures in the welder become false, which convert reports as
    // MESHCONV_TANGENTS_FAILED.
    try {
        weldTangents(faceCount, pack, store);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

} // namespace VLEXP
