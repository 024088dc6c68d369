// The mesh converter: one geometry node and one of its sub-materials become
// a flat list of exporter vertices, three per triangle with nothing shared
// yet, with the engine material of that sub-material, the bones that skin it
// and the flags the engine builders need.
//
// Everything is read from the host at the export's start tick. The host's
// answers are not trusted further than its interfaces promise: a face corner
// that names a vertex, map vertex or normal outside its array reads a neutral
// value, an interface the host does not give is reported and skipped, and
// every interface taken is given back on every path.
#pragma once

#include "engine/foundation/zelkmatrix4.h"
#include "engine/foundation/zelkobject.h"
#include "engine/resources/zelkmaterial.h"
#include "exporter/vlexpcontext.h"
#include "exporter/vlexpvertex.h"
#include "platform/maxsdk/sdk.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace VLEXP {

struct MtlAnimData;

// The mesh converter's messages: a sub-material without faces (caption
// "Warning!"; its last character is the full-width exclamation point), and
// those of the skinning modifiers (caption "Error").
inline constexpr char16_t MSG_NO_FACES[] = u"0 Face Mesh！";
inline constexpr char16_t MSG_NO_PHYSIQUE_INTERFACE[] = u"Physique modifier interface not found.";
inline constexpr char16_t MSG_NO_PHYSIQUE_CONTEXT[] = u"Context export interface not found.";
inline constexpr char16_t MSG_NO_SKIN_INTERFACE[] = u"Skin modifier interface not found.";
inline constexpr char16_t MSG_PHYSIQUE_VERTEX_TYPE[] = u"Physique vertex type is not rigid nor blend";
// Once per skin read that met vertices with weights but none that can be
// normalised ("%s" takes their number; caption "Warning!"): they move with
// no bone.
inline constexpr char16_t MSG_WEIGHTS_NOT_NORMALISED[] = u"%s个顶点的蒙皮权重无法归一化，这些顶点未蒙皮";

// Codes of MeshConverter::convert (and HierConverter::convertSubMesh).
enum MeshConvertCode : int32_t {
    MESHCONV_OK = 0,
    MESHCONV_NO_FACES = 1,
    MESHCONV_NO_OBJECT = 4,
    MESHCONV_TANGENTS_FAILED = 7,
    // convertSubMesh only: a value the submesh would store is not finite.
    MESHCONV_NOT_FINITE = 8,
    // convertSubMesh only: the skin's bind pose cannot be inverted where
    // the submesh would need it, the mesh's own or a bone's it weighs.
    MESHCONV_BIND_SINGULAR = 9,
};

// The node's position in the bone list (its bone index), or -1.
int32_t boneIndexOf(const std::vector<MaxSDK::INode*>& boneNodes, MaxSDK::INode* node);

// The first modifier of that class in the node's stack, searched from the
// node's object reference through every nested derived object; null when
// there is none.
MaxSDK::Modifier* findModifier(MaxSDK::INode* node, const MaxSDK::Class_ID& classId);
MaxSDK::Modifier* findPhysiqueModifier(MaxSDK::INode* node);
MaxSDK::Modifier* findSkinModifier(MaxSDK::INode* node);

// Adds to `bones` every node the node's skin (Physique first, as readSkin
// takes it, else Skin) gives a weight above 0 to some vertex of. Nothing for
// a node without either, or whose modifier gives no interface or context.
void addSkinWeighedBones(MaxSDK::INode* node, std::unordered_set<MaxSDK::INode*>& bones);

// The faces of a sub-material in mesh order: every face for index -1,
// otherwise those whose material id modulo `count` is `index`. A count below
// 1 selects nothing unless index is -1.
std::vector<uint32_t> selectFaces(const MaxSDK::Mesh& mesh, int32_t count, int32_t index);

class MeshConverter {
public:
    struct BoneInitParam {
        int32_t boneIndex;          // in the bone node list, -1 when the node is not there
        MaxSDK::INode* node;        // unique per entry
        // Engine axes; identity until the bind pose is read, and where the
        // init transform has no inverse (then bindInvertible is false).
        Zelk::Matrix4 bindMatrix;
        bool bindInvertible = true;
    };

    // Reads the host at the context's start tick and converts by its
    // settings; messages go to its report.
    explicit MeshConverter(ExportContext& context);
    MeshConverter(const MeshConverter&) = delete;
    MeshConverter& operator=(const MeshConverter&) = delete;
    ~MeshConverter();

    // One sub-material of the node (index -1: every face) into `vertices`.
    // `boneNodes` is the bone list (bone index = position); the material
    // converter appends animated shader parameters to `mtlAnims`. Returns a
    // MeshConvertCode: OK, NO_FACES (after the MSG_NO_FACES box),
    // NO_OBJECT (no object at the start tick, or one that gives no triangle
    // mesh) or TANGENTS_FAILED. The vertex transform follows the export type
    // of the context's settings: object offset (animated, then the skin's
    // bind pose), object offset and node rotation (splice), world (static).
    // swapWinding is cleared when the way to the world in the engine
    // mirrors: that transform, and for an animated model's rigid mesh on a
    // bone the node's transform after it, which the bone applies.
    int32_t convert(MaxSDK::INode* node, const std::vector<MaxSDK::INode*>& boneNodes, int32_t subMaterialCount,
                    int32_t subMaterialIndex, std::vector<MtlAnimData>& mtlAnims);

    // Steps of convert over the selected faces; `mesh` has been converted at
    // the start tick and `transform` is final.
    void readNormals(MaxSDK::INode* node, MaxSDK::Mesh& mesh);
    void readColours(MaxSDK::Mesh& mesh);
    // Returns the number of sets filled (0 to 8).
    int readUVSets(MaxSDK::Mesh& mesh);
    // Frames from position, normal and mapping set 0; false when they could
    // not be computed.
    bool buildTangents(size_t faceCount);

    // Skinning (animated models only): weights, bones and the bind pose. True
    // when a skinning modifier was read; its messages say why not otherwise.
    // A bind transform without an inverse, the mesh's or a bone's, is told
    // to the report's bones and leaves bindPoseInvertible or the bone's
    // bindInvertible false.
    bool readSkin(MaxSDK::INode* node, MaxSDK::Mesh& mesh, const std::vector<MaxSDK::INode*>& boneNodes,
                  int32_t subMaterialCount, int32_t subMaterialIndex);
    // Appends an entry for a node not yet in `bones`.
    void addBone(MaxSDK::INode* node, int32_t boneIndex);

    std::vector<VertexData> vertices;     // three per selected face, in face and corner order
    std::vector<BoneInitParam> bones;
    Zelk::RefPtr<Zelk::Material> material;
    MaxSDK::Matrix3 transform;            // host points to engine points
    bool skinned = false;
    // False once the skin's own init transform (the mesh's bind pose) is
    // read and has no inverse: the stored vertices would be flattened.
    bool bindPoseInvertible = true;
    uint16_t uvSetCount = 0;
    bool swapWinding = true;
    ExportContext& context;               // settings, the tick range, the report

private:
    void readPhysiqueWeights(MaxSDK::IPhyContextExport* context, MaxSDK::Mesh& mesh,
                             const std::vector<MaxSDK::INode*>& boneNodes);
    void readPhysiqueBindPose(MaxSDK::IPhysiqueExport* physique, MaxSDK::INode* node);
    void readSkinWeights(MaxSDK::ISkin* skin, MaxSDK::ISkinContextData* context, MaxSDK::Mesh& mesh,
                         const std::vector<MaxSDK::INode*>& boneNodes);
    void readSkinBindPose(MaxSDK::ISkin* skin, MaxSDK::INode* node);
    // A host normal of the frame: normalised, turned by `transform` without
    // its translation, normalised again.
    void storeNormal(VertexData& v, const MaxSDK::Point3& n) const;

    // Calls f(vertex, face, mesh face number, corner) for every corner of the
    // selected faces in output order; f answers false to stop.
    template <class F>
    void forEachCorner(MaxSDK::Mesh& mesh, F f)
    {
        for (size_t s = 0; s < m_faces.size(); ++s) {
            const uint32_t j = m_faces[s];
            const MaxSDK::Face& face = mesh.faces[j];
            for (int k = 0; k < 3; ++k)
                if (!f(vertices[s * 3 + static_cast<size_t>(k)], face, j, k))
                    return;
        }
    }

    std::vector<uint32_t> m_faces; // the selected mesh faces
    std::unordered_map<MaxSDK::INode*, size_t> m_boneEntries; // node -> its entry in bones
};

} // namespace VLEXP
