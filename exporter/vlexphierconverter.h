// The hierarchy converter: the one object an export builds to turn the host's
// scene into engine data. The driver makes it on its stack over the export's
// context (settings, host, tick range, report), lets it walk the scene from
// the root (walkNode), convert what the walk collected, and asks it for the
// results; it is destroyed when the driver returns, on every path.
//
// Its operations live in one source file per concern: the walk and the
// exportable-geometry test (vlexphierconverter.cpp), the BSPDATA, PORTAL and
// AABB nodes (vlexpspecialnodes.cpp), animation assembly (vlexpanimbuild.cpp),
// node conversion (vlexpnodeconv.cpp) and meshes (vlexpmeshbuild.cpp). The
// members are the converter's state, read and filled by all of those, in the
// order below; a member another concern adds goes where its data belongs in
// that order.
//
// Ownership: the converter holds one reference to every mesh in meshNodes and
// every BSP data in bspNodes. It owns no host node, and none of the model,
// skeleton or animation objects the driver has it build.
//
// Identity: a host node is matched by its INode pointer, never by bits cut
// from it. A node's bone index is its position in boneNodes, everywhere.
#pragma once

#include "engine/foundation/zelkbounds.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkskeleton.h"
#include "exporter/vlexpanimconverter.h"
#include "exporter/vlexpcamlight.h"
#include "exporter/vlexpcontext.h"
#include "exporter/vlexpmtlparams.h"
#include "exporter/vlexpnotetrack.h"
#include "exporter/vlexpspecialnodes.h"
#include "platform/maxsdk/sdk.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace VLEXP {

// Most nodes an export takes: the driver stops an export whose walk listed
// more bones than this.
constexpr size_t MAX_BONE_NODES = 200;

// The walk's message for a sequence id that two note-track sequences share.
inline constexpr char16_t MSG_REPEATED_SEQUENCE_ID[] = u"有相同id的sequenc";

// True when a submesh of the mesh holds a vertex: a mesh without one has
// no box of its own (its stored volume is all zero).
bool hasVertices(const Zelk::MeshData& mesh);

class HierConverter {
public:
    struct MeshNodeData {
        Zelk::RefPtr<Zelk::MeshData> mesh;
        MaxSDK::INode* node = nullptr;
    };
    struct BSPNodeData {
        Zelk::RefPtr<Zelk::BSPData> data;
        MaxSDK::INode* node = nullptr;
    };
    struct ANCHOR_T {
        int32_t boneIndex = 0;
        int32_t anchorId = 0;
    };
    struct PortalMeshEdge {
        int32_t a = 0;
        int32_t b = 0;
        bool operator==(const PortalMeshEdge&) const = default;
    };
    struct GeomNode {
        MaxSDK::INode* node = nullptr;
        int32_t cell = -1; // index into cellNames, -1 before the first cell
    };
    // The keys one bone keeps in one sequence, channel by channel; times in
    // milliseconds. Counts are whole numbers held as floats.
    struct BonesData {
        int32_t sequenceIndex = 0;
        float translationKeyCount = 0.0f;
        float rotationKeyCount = 0.0f;
        float scaleKeyCount = 0.0f;
        std::vector<Zelk::Vector3> translations;
        std::vector<int32_t> translationTimes;
        std::vector<Zelk::Quaternion> rotations; // as sampled: w not yet negated
        std::vector<int32_t> rotationTimes;
        std::vector<Zelk::Vector3> scales;
        std::vector<int32_t> scaleTimes;
        // False once a sample a channel was reduced from is not finite.
        bool finite = true;
        // False when one of them was taken where the parent's transform had
        // no inverse.
        bool parentInvertible = true;
    };
    // The reduced keys of one bone converter (not the sampler's KeyFrameData).
    // The first three fields are set once the bone takes part in a sequence.
    struct KeyframeData {
        int32_t boneIndex = 0;
        std::string boneName;
        int32_t interpolation = 0;
        std::vector<BonesData> sequenceKeys; // one per sequence it takes part in, in sequence order
    };

    // Empty lists and box, no cell; clears the note-track parser's exportOnly.
    explicit HierConverter(ExportContext& context);
    ~HierConverter();
    HierConverter(const HierConverter&) = delete;
    HierConverter& operator=(const HierConverter&) = delete;

    // ---- the walk (vlexphierconverter.cpp) ---------------------------------

    // Visits `node` and everything below it depth-first, in child order
    // (iteratively: a deep tree cannot exhaust the stack). A node named
    // "BSPDATA", "PORTAL" or "AABB" (any letter case) is converted as such and
    // not descended; every other node becomes a bone, gives its note-track
    // sequences and triggers, and is listed as geometry, a camera, a light or
    // a cell dummy by its base object (the object under every derived
    // object; a null reference ends that chain). Returns 0, or the first
    // nonzero code, which leaves the rest unwalked: 1 for a repeated sequence
    // id (MSG_REPEATED_SEQUENCE_ID, caption "Error") or from a special node,
    // 4 from a special node without an object. Cameras take the render
    // aspect from the context's host (none without one).
    int32_t walkNode(MaxSDK::INode* node);

    // True for an object that converts to a triangle mesh and is not a dummy
    // or one of the host's bone objects, on a node whose transform controller
    // (if any) is not one of the biped rig's.
    static bool isExportableMesh(MaxSDK::INode* node, MaxSDK::Object* object);

    // The ticks bones are sampled over: the first sequence's while exportOnly
    // is set and a sequence closed, else the export's range (an "-exponly"
    // sequence that never closed leaves the flag set and nothing to read).
    std::pair<int32_t, int32_t> samplingRange() const;

    // ---- animation assembly (vlexpanimbuild.cpp) --------------------------------

    // The animation of types 0 and 3: one sequence record per sequence (the
    // export range as sequence 0 when the note tracks gave none, appended to
    // `sequences`), the triggers, one track per bone that has keys, reduced
    // with the three tolerances (rotations in degrees), and one track per
    // animated material parameter. Fills `keyframes`.
    Zelk::RefPtr<Zelk::AnimationData> buildAnimation(float posThreshold, float rotThreshold, float scaleThreshold);
    // Tells the report of every sequence whose frames (its begin frame to its
    // end frame, an end before the begin counting as the begin) are not all
    // among the sampled ones: its keys hold only the frames it shares with
    // them, and it holds the nearest of them elsewhere.
    void reportSequencesPastFrames() const;
    // The keys of sequence `sequenceIndex` for every bone it selects (every
    // bone when it selects none), appended to their `keyframes` records.
    void extractSequenceKeys(int32_t sequenceIndex, float posTolerance, float rotTolerance, float scaleTolerance);
    // One channel of bone `boneIndex` over the frames of the sequence, reduced
    // into `keys`. The converter's sample p is frame startTick / TPF + p; a
    // negative tick counts as 0, an end before the begin as the begin, and
    // the frames are clamped to the samples there are (a bone without samples
    // keeps nothing). The rotation tolerance is in degrees, as the settings
    // give it.
    void extractTranslationKeys(int32_t boneIndex, BonesData& keys, int32_t sequenceIndex, float tolerance);
    void extractRotationKeys(int32_t boneIndex, BonesData& keys, int32_t sequenceIndex, float tolerance);
    void extractScaleKeys(int32_t boneIndex, BonesData& keys, int32_t sequenceIndex, float tolerance);
    // A BoneTrack per `keyframes` record whose three channels all kept keys,
    // one range per sequence ({0, -1} where the bone takes no part). A bone
    // with a sample that is not finite, or one taken where its parent's
    // transform had no inverse, among those its keys come from gets no track
    // (it stays at its rest transform) and goes to the report.
    void buildBoneTracks(Zelk::AnimationData& animation) const;
    // A MaterialParamTrack per record of `mtlAnims`: float keys (type 0) or
    // red-green-blue keys (type 2), no ranges. A record whose sample arrays
    // are shorter than its count gives only the samples it has.
    void buildMaterialTracks(Zelk::AnimationData& animation) const;
    // The samples the bones of the walk take, counted before any is: per bone
    // the frames it is sampled over, or, where more, the frames its
    // sequences' keys are extracted from (a sequence that lists the bone
    // twice counts twice; overlapping sequences each count). The scene root
    // takes none.
    uint64_t boneSampleCount() const;

    // ---- special nodes (vlexpspecialnodes.cpp) -------------------------------
    // Each evaluates the node at startTick and converts its object to a
    // triangle mesh at time 0; a triangle object the conversion made is
    // deleted afterwards.

    // Collision geometry into bspNodes, vertices in engine axes (for a splice
    // export in the frame of its parent mesh). 4: no object. 0 without
    // recording: no triangle mesh. 1: no faces or more than 65,535, or more
    // than 65,536 vertices, or (but for a single animation) a position that
    // is not finite (those two with a message naming the node, caption
    // "Error"). Otherwise 0.
    int32_t convertBSPNode(MaxSDK::INode* node);
    // A portal record into portals: the "front" and "back" cells (a missing
    // property shows "Portal的FrontCell名称设置出错" / "Portal的BackCell名称设置出错",
    // caption "Error", and leaves that cell empty), the vertex count, the
    // normal (of face 1, or face 0 of a one-face mesh), and up to 10 outline
    // points traced along the rim edges. 4 without an object (no record),
    // else 0.
    int32_t convertPortal(MaxSDK::INode* node);
    // The box of the node's mesh under its object transform at startTick, in
    // host world space, into boundingBox. 1 when there is no triangle mesh,
    // and, for an animated model (the one type that stores it), when a corner
    // is not finite (MSG_BOUNDING_BOX_NOT_FINITE, caption "Error").
    int32_t readBoundingBoxNode(MaxSDK::INode* node);

    // ---- node conversion (vlexpnodeconv.cpp) ----------------------------------

    // For types 0 and 3, every bone's anchor (a user property "anchorid"
    // anywhere in its property text; 0 when the value is not a number) and
    // its samples over samplingRange(); for every type but 3, every geometry
    // node's mesh. Updates the host's progress bar ("Test:"). Returns the
    // first nonzero code of sampling or mesh conversion, else 0; or
    // NODECONV_TOO_MANY_SAMPLES, before the bones are sampled or after the
    // mesh whose animated material parameters passed it, when the samples
    // do not fit the context's budget (the context has told it).
    int32_t convertNodes();
    // Type 0 only (else null): one bone per animation converter, id = its
    // index, parent = the index of the bone whose node is the converter's
    // parent node (-1 for none), with its name, user properties and rest
    // transform.
    Zelk::RefPtr<Zelk::SkeletonData> buildSkeleton() const;
    // Type 0: the AABB node's box in engine axes (invalid without one).
    // Other types: the union of the boxes of the converted meshes that have
    // vertices (invalid without such meshes).
    Zelk::BoundingBox getModelBounds() const;
    // The BSP data of the first BSPDATA node whose parent is `node`; null
    // when there is none.
    Zelk::RefPtr<Zelk::BSPData> findBSPData(MaxSDK::INode* node) const;

    // ---- meshes (vlexpmeshbuild.cpp) -------------------------------------------

    // One MeshData named after the node (system code page) into meshNodes,
    // with the submeshes of every sub-material that converts; a hidden node
    // gets none. The mesh's skinned flag and bone come from its first
    // submesh. A sub-material whose geometry could not be built (its tangent
    // frames failed, a value it would store is not finite, or its skin's
    // bind pose cannot be inverted) is left out, and a mesh whose volume is
    // not finite keeps no submesh; either goes to the report, naming the
    // node once with why (the export then fails after writing its files).
    // Always 0.
    int32_t convertMeshNode(MaxSDK::INode* node);
    // Sub-material `subMaterialIndex` (-1: every face) of the node as
    // submeshes of `mesh`: converted, split into skin patches of at most 70
    // bones and into submeshes of at most SUBMESH_MAX_VERTICES vertices (one
    // usually; every triangle in one of them), each built into vertex and
    // index data. Returns the mesh converter's code (0 when the submeshes
    // were added), or, adding none, MESHCONV_BIND_SINGULAR when the skin's
    // bind pose cannot be inverted (the mesh's own, or a bone's that one of
    // its vertices weighs), MESHCONV_NOT_FINITE when a value one of them
    // would store is not finite.
    int32_t convertSubMesh(MaxSDK::INode* node, int32_t subMaterialCount, int32_t subMaterialIndex,
                           Zelk::MeshData& mesh);

    // ---- state -------------------------------------------------------------------

    std::vector<MeshNodeData> meshNodes;     // converted meshes with their nodes
    std::vector<CAMERA_EXP_T> cameras;
    std::vector<LIGHT_EXP_T> lights;
    // Every walked node but the special ones and their subtrees, root first.
    std::vector<MaxSDK::INode*> boneNodes;
    // Parallel to boneNodes: 1 for a node whose base object is a dummy.
    std::vector<int32_t> boneNoScale;
    std::vector<BSPNodeData> bspNodes;
    std::vector<ANCHOR_T> anchors;
    int32_t currentCell = -1;                // the latest cell dummy walked
    std::vector<std::string> cellNames;      // cell dummies' names, system code page, <= 255 bytes
    std::vector<PORTAL_EXP_T> portals;
    std::vector<PortalMeshEdge> portalEdges; // working lists of the latest portal:
    std::vector<PortalMeshEdge> portalOutline; // its edges and its rim edges
    bool hasBoundingBox = false;
    ExportContext& context;                  // settings, host, the tick range, the report
    std::vector<GeomNode> geometryNodes;     // exportable geometry, walk order
    std::vector<AnimationConverter> animConverters; // one per bone node
    std::vector<SEQUENCE_EXP_T> sequences;
    std::vector<Zelk::TriggerDesc> triggers; // times in host ticks
    std::vector<KeyframeData> keyframes;     // one per animation converter, by buildAnimation
    MaxSDK::Box3 boundingBox;                // the AABB node's, host world space
    std::vector<MtlAnimData> mtlAnims;       // animated material parameters of the meshes

private:
    // One node of the walk; `descend` tells whether its children follow.
    int32_t visitNode(MaxSDK::INode* node, bool& descend);
    // Outline points of a portal mesh whose vertices are `points`.
    void traceOutline(const std::vector<Zelk::Vector3>& points, PORTAL_EXP_T& portal);
    // The samples of bone `boneIndex` that sequence `sequenceIndex` covers:
    // `count` of them from the one answered; null and 0 without samples.
    const KeyFrameData* sequenceSamples(int32_t boneIndex, int32_t sequenceIndex, size_t& count) const;
};

// What convertNodes answers when the export's samples would pass its budget.
constexpr int32_t NODECONV_TOO_MANY_SAMPLES = 9;

} // namespace VLEXP
