// What the host stand-in shows of a scene at a tick, in the engine's axes,
// for the tests that play an exported model and hold its pose against the
// host: where each bone is, where each vertex of a mesh is and which way
// each face and corner normal points, and how far keyframe reduction and
// 8-bit weights let the engine's pose stray from there.
//
// The bounds come from the export's thresholds. Reduction keeps every
// sampled frame of a bone's local transform within the position threshold
// (a distance in the parent's space), the scale threshold (each factor) and
// the rotation threshold: a rotation key is dropped while 1 - d^2 stays
// within tau^2, tau = degrees x 0.017453292 x 0.5, so the angle off is at
// most 2 asin(tau). Each local error moves a point carried by the bone as
// the ancestors' world transform stretches it; the bounds add these over
// the chain up to the scene root.
#pragma once

#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tests/support/hostaxes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ZelkTest {

// How far one exported local transform may be off its sampled frame.
struct KeyTolerance {
    float position = 0.0f; // distance in the parent's space
    float rotation = 0.0f; // radians
    float scale = 0.0f;    // each scale factor
};

inline KeyTolerance keyTolerance(const MaxSDK::SceneExportBlock& block)
{
    KeyTolerance k;
    k.position = block.positionThreshold.value_or(0.0f);
    k.scale = block.scaleThreshold.value_or(0.0f);
    const double tau = double(block.rotationThreshold.value_or(0.0f)) * 0.017453292 * 0.5;
    k.rotation = float(2.0 * std::asin(std::min(1.0, tau)));
    return k;
}

inline std::string nodeName(MaxSDK::INode* node)
{
    return MaxSDK::MSTR(node->GetName()).toUtf8();
}

// The object under every derived object of the node, and its modifiers.
inline MaxSDK::Object* baseObjectOf(MaxSDK::INode* node, std::vector<MaxSDK::Modifier*>* modifiers = nullptr)
{
    MaxSDK::Object* object = node->GetObjectRef();
    while (object && object->SuperClassID() == MaxSDK::GEN_DERIVOB_CLASS_ID) {
        auto* derived = static_cast<MaxSDK::IDerivedObject*>(object);
        for (int i = 0; modifiers && i < derived->NumModifiers(); ++i)
            modifiers->push_back(derived->GetModifier(i));
        object = derived->GetObjRef();
    }
    return object;
}

// The host's dummies, which the export takes without their scale.
inline bool isDummy(MaxSDK::INode* node)
{
    MaxSDK::Object* object = baseObjectOf(node);
    return object && object->SuperClassID() == MaxSDK::HELPER_CLASS_ID && object->ClassID() == MaxSDK::DUMMY_CLASS_ID;
}

// The dummies, by name, that the export leaves their scale (unequal scales
// with a child turned against them, a changing scale a skin weighs;
// docs/model-format.md), for as long as a scope names them.
inline std::set<std::string>& dummiesKeepingScaleNow()
{
    static std::set<std::string> names;
    return names;
}

class ScopedDummiesKeepingScale {
public:
    explicit ScopedDummiesKeepingScale(std::set<std::string> names) : m_before(dummiesKeepingScaleNow())
    {
        dummiesKeepingScaleNow() = std::move(names);
    }
    ~ScopedDummiesKeepingScale() { dummiesKeepingScaleNow() = m_before; }
    ScopedDummiesKeepingScale(const ScopedDummiesKeepingScale&) = delete;
    ScopedDummiesKeepingScale& operator=(const ScopedDummiesKeepingScale&) = delete;

private:
    std::set<std::string> m_before;
};

// The node's world transform as the engine should pose its bone: the
// host's, a dummy's without its scale unless the export keeps it.
inline MaxSDK::Matrix3 posedWorld(MaxSDK::INode* node, MaxSDK::TimeValue t)
{
    MaxSDK::Matrix3 m = node->GetNodeTM(t);
    if (isDummy(node) && !dummiesKeepingScaleNow().contains(nodeName(node)))
        m.NoScale();
    return m;
}

// The least and the greatest factor by which the transform's 3 x 3 part
// stretches a vector: its singular values, from the eigenvalues of M M^T.
inline std::pair<float, float> stretchRange(const MaxSDK::Matrix3& m)
{
    double s[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s[i][j] = double(m(i, 0)) * m(j, 0) + double(m(i, 1)) * m(j, 1) + double(m(i, 2)) * m(j, 2);
    const double off = s[0][1] * s[0][1] + s[0][2] * s[0][2] + s[1][2] * s[1][2];
    double lo, hi;
    if (off == 0.0) {
        lo = std::min({s[0][0], s[1][1], s[2][2]});
        hi = std::max({s[0][0], s[1][1], s[2][2]});
    } else {
        const double q = (s[0][0] + s[1][1] + s[2][2]) / 3.0;
        const double p = std::sqrt(((s[0][0] - q) * (s[0][0] - q) + (s[1][1] - q) * (s[1][1] - q) +
                                    (s[2][2] - q) * (s[2][2] - q) + 2.0 * off) /
                                   6.0);
        double b[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                b[i][j] = (s[i][j] - (i == j ? q : 0.0)) / p;
        const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                           b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                           b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
        const double phi = std::acos(std::clamp(det / 2.0, -1.0, 1.0)) / 3.0;
        hi = q + 2.0 * p * std::cos(phi);
        lo = q + 2.0 * p * std::cos(phi + 2.0 * M_PI / 3.0);
    }
    return {float(std::sqrt(std::max(lo, 0.0))), float(std::sqrt(std::max(hi, 0.0)))};
}

// One node's share of the chain bounds below: its local transform relative
// to its parent as posed, and how the parent's world stretches what moves
// in that space (its largest factor, and its largest over its least).
struct ChainLink {
    MaxSDK::Point3 pivot;
    float parentStretch;
    float parentDistortion;
    float localLeastStretch;
};

inline std::vector<ChainLink> chainLinks(MaxSDK::INode* node, MaxSDK::TimeValue t)
{
    std::vector<ChainLink> links;
    for (MaxSDK::INode* n = node; n && n->GetParentNode(); n = n->GetParentNode()) {
        const MaxSDK::Matrix3 world = posedWorld(n, t);
        const MaxSDK::Matrix3 parent = posedWorld(n->GetParentNode(), t);
        const auto [parentLeast, parentMost] = stretchRange(parent);
        const float localLeast = stretchRange(world * MaxSDK::Inverse(parent)).first;
        links.push_back({world.GetTrans(), parentMost, parentMost / parentLeast, localLeast});
    }
    return links;
}

// How far the engine may put a point `p` (host world at `t`) that the
// node's bone carries: over the chain, a translation error as the parent
// stretches it, and rotation and scale errors about each pivot.
inline float chainTolerance(MaxSDK::INode* node, const MaxSDK::Point3& p, MaxSDK::TimeValue t, const KeyTolerance& k)
{
    float sum = 0.0f;
    for (const ChainLink& link : chainLinks(node, t)) {
        const float r = MaxSDK::Length(p - link.pivot);
        sum += k.position * link.parentStretch + k.rotation * r * link.parentDistortion +
               k.scale * r * link.parentDistortion / link.localLeastStretch;
    }
    return sum;
}

// How far (radians) the engine may turn a direction the node's bone
// carries.
inline float chainAngle(MaxSDK::INode* node, MaxSDK::TimeValue t, const KeyTolerance& k)
{
    float sum = 0.0f;
    for (const ChainLink& link : chainLinks(node, t))
        sum += (k.rotation + k.scale / link.localLeastStretch) * link.parentDistortion;
    return sum;
}

// A normal carried through the transform: n x inverse-transpose of its 3 x 3.
inline MaxSDK::Point3 transformNormal(const MaxSDK::Point3& n, const MaxSDK::Matrix3& m)
{
    const MaxSDK::Matrix3 inv = MaxSDK::Inverse(m);
    return MaxSDK::Point3(inv(0, 0) * n.x + inv(0, 1) * n.y + inv(0, 2) * n.z,
                          inv(1, 0) * n.x + inv(1, 1) * n.y + inv(1, 2) * n.z,
                          inv(2, 0) * n.x + inv(2, 1) * n.y + inv(2, 2) * n.z)
        .Normalize();
}

inline float angleBetween(const MaxSDK::Point3& a, const MaxSDK::Point3& b)
{
    return std::acos(std::clamp(a.Normalize() % b.Normalize(), -1.0f, 1.0f));
}

// The share by which a kept weight's byte may be off the weight among the
// `kept` weights of a vertex: bytes are the shares x 255 rounded down, read
// back as shares of their sum.
inline float weightStep(float weight, size_t kept)
{
    const float k = float(kept);
    return std::max(1.0f, k * weight) / (255.0f - k);
}

// One vertex of a mesh node as the host places it.
struct HostVertex {
    std::string mesh;
    // Where the export stores it: the node's space for a rigid mesh, the
    // bind pose for a skinned one.
    Zelk::Vector3 stored;
    // The bones that move it, by name, with their normalised weights.
    std::vector<std::pair<std::string, float>> influences;
    Zelk::Vector3 posed;
    float tolerance = 0.0f;
};

// One corner of a face: the vertex, and its render normal as the host
// turns it at the tick, with how far (radians) the engine may turn it.
struct HostCorner {
    HostVertex vertex;
    Zelk::Vector3 normal;
    float normalTolerance = 0.0f;
};

// A face and the side it shows: its posed corners' winding normal, turned
// over where the transform that posed it mirrors (the host draws a mirrored
// object's faces by their normals).
struct HostFace {
    std::array<HostCorner, 3> corners;
    Zelk::Vector3 outward;
};

// The render normal of a face corner, as the host keeps it: a specified
// normal, else the face normal where the vertex has none or the face no
// smoothing group, else the vertex's normal of the face's smoothing group.
inline MaxSDK::Point3 renderNormal(MaxSDK::Mesh& mesh, int face, int corner)
{
    const MaxSDK::Face& f = mesh.faces[size_t(face)];
    MaxSDK::RVertex* rv = mesh.getRVertPtr(int(f.v[corner]));
    if (!rv)
        return mesh.getFaceNormal(face);
    if (rv->rFlags & MaxSDK::SPECIFIED_NORMAL)
        return rv->rn.getNormal();
    const int count = rv->normalCount();
    if (count == 0 || f.smGroup == 0)
        return mesh.getFaceNormal(face);
    if (count == 1)
        return rv->rn.getNormal();
    for (int i = 0; i < count; ++i)
        if (rv->ern[i].getSmGroup() & f.smGroup)
            return rv->ern[i].getNormal();
    return rv->ern[count - 1].getNormal();
}

// The mesh node at tick `t`: every face, its corners with their vertices,
// and every vertex once. A skinned mesh (Skin modifier) puts a vertex at the
// sum of weight x bind position x inverse(bone init) x bone world, its
// stored position at the bind pose (vertex x skin init); a rigid one at
// vertex x object transform, stored at vertex x object offset, which the
// export takes at its first tick, `exportStart`.
class HostMesh {
public:
    HostMesh(MaxSDK::INode* node, MaxSDK::TimeValue t, const KeyTolerance& k, MaxSDK::TimeValue exportStart = 0);

    const std::vector<HostVertex>& vertices() const { return m_vertices; }
    const std::vector<HostFace>& faces() const { return m_faces; }
    bool skinned() const { return m_skinned; }

private:
    struct Pose {
        HostVertex vertex;
        MaxSDK::Point3 posed;
        // Per influence: the transform from the stored frame to the world.
        std::vector<std::pair<MaxSDK::Matrix3, float>> transforms;
        std::vector<float> chainAngles;
    };
    Pose poseVertex(int v) const;

    MaxSDK::INode* m_node;
    MaxSDK::TimeValue m_tick;
    KeyTolerance m_k;
    MaxSDK::Mesh m_mesh;
    bool m_skinned = false;
    MaxSDK::ISkin* m_skin = nullptr;
    MaxSDK::ISkinContextData* m_context = nullptr;
    MaxSDK::Matrix3 m_storedFrame;
    std::vector<HostVertex> m_vertices;
    std::vector<HostFace> m_faces;
};

inline HostMesh::HostMesh(MaxSDK::INode* node, MaxSDK::TimeValue t, const KeyTolerance& k,
                          MaxSDK::TimeValue exportStart)
    : m_node(node), m_tick(t), m_k(k)
{
    std::vector<MaxSDK::Modifier*> modifiers;
    MaxSDK::Object* object = baseObjectOf(node, &modifiers);
    if (!object || object->ClassID() != MaxSDK::TRIOBJ_CLASS_ID)
        return;
    m_mesh = static_cast<MaxSDK::TriObject*>(object)->GetMesh();
    m_mesh.buildNormals();
    MaxSDK::Modifier* skinModifier = nullptr;
    for (MaxSDK::Modifier* m : modifiers)
        if (!m_skin && m->ClassID() == MaxSDK::SKIN_CLASSID) {
            skinModifier = m;
            m_skin = static_cast<MaxSDK::ISkin*>(m->GetInterface(MaxSDK::I_SKIN));
        }
    m_context = m_skin ? m_skin->GetContextInterface(node) : nullptr;
    m_skinned = m_context != nullptr;
    if (m_skinned)
        m_skin->GetSkinInitTM(node, m_storedFrame, true);
    else
        m_storedFrame = node->GetObjectTM(exportStart) * MaxSDK::Inverse(node->GetNodeTM(exportStart));

    std::vector<Pose> poses;
    for (int v = 0; v < m_mesh.getNumVerts(); ++v) {
        poses.push_back(poseVertex(v));
        m_vertices.push_back(poses.back().vertex);
    }
    for (int f = 0; f < m_mesh.getNumFaces(); ++f) {
        HostFace face;
        std::array<MaxSDK::Point3, 3> posed;
        for (int c = 0; c < 3; ++c) {
            const Pose& pose = poses[size_t(m_mesh.faces[size_t(f)].v[c])];
            posed[size_t(c)] = pose.posed;
            HostCorner& corner = face.corners[size_t(c)];
            corner.vertex = pose.vertex;
            const MaxSDK::Point3 n = renderNormal(m_mesh, f, c);
            MaxSDK::Point3 blended(0, 0, 0);
            std::vector<MaxSDK::Point3> byBone;
            for (const auto& [m, w] : pose.transforms) {
                byBone.push_back(transformNormal(n, m));
                blended += byBone.back() * w;
            }
            blended = blended.Normalize();
            for (size_t i = 0; i < byBone.size(); ++i) {
                const float w = pose.transforms[i].second;
                corner.normalTolerance +=
                    w * pose.chainAngles[i] + angleBetween(byBone[i], blended) * weightStep(w, byBone.size());
            }
            corner.normal = enginePoint(blended);
        }
        // Posed corners wind the face's normal; a mirroring transform turns
        // the side the host shows.
        MaxSDK::Point3 winding = ((posed[1] - posed[0]) ^ (posed[2] - posed[0])).Normalize();
        const Pose& first = poses[size_t(m_mesh.faces[size_t(f)].v[0])];
        if (!first.transforms.empty() && first.transforms.front().first.Parity())
            winding = -winding;
        face.outward = enginePoint(winding);
        m_faces.push_back(face);
    }
    if (skinModifier)
        skinModifier->ReleaseInterface(MaxSDK::I_SKIN, m_skin);
}

inline HostMesh::Pose HostMesh::poseVertex(int v) const
{
    Pose pose;
    pose.vertex.mesh = nodeName(m_node);
    const MaxSDK::Point3 stored = m_mesh.verts[size_t(v)] * m_storedFrame;
    pose.vertex.stored = enginePoint(stored);
    std::vector<std::pair<MaxSDK::INode*, float>> influences;
    if (m_skinned) {
        float total = 0.0f;
        for (int i = 0; i < m_context->GetNumAssignedBones(v); ++i)
            total += m_context->GetBoneWeight(v, i);
        for (int i = 0; i < m_context->GetNumAssignedBones(v); ++i)
            influences.push_back(
                {m_skin->GetBone(m_context->GetAssignedBone(v, i)), m_context->GetBoneWeight(v, i) / total});
        // The heaviest first: it decides the side a face shows.
        std::stable_sort(influences.begin(), influences.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    } else {
        influences.push_back({m_node, 1.0f});
    }
    pose.posed = MaxSDK::Point3(0, 0, 0);
    std::vector<MaxSDK::Point3> byBone;
    for (const auto& [bone, w] : influences) {
        MaxSDK::Matrix3 toWorld;
        if (m_skinned) {
            MaxSDK::Matrix3 boneInit;
            m_skin->GetBoneInitTM(bone, boneInit);
            toWorld = MaxSDK::Inverse(boneInit) * bone->GetNodeTM(m_tick);
        } else {
            toWorld = MaxSDK::Inverse(m_storedFrame) * m_node->GetObjectTM(m_tick);
        }
        byBone.push_back(stored * toWorld);
        pose.posed += byBone.back() * w;
        pose.transforms.push_back({m_skinned ? m_storedFrame * toWorld : m_node->GetObjectTM(m_tick), w});
        pose.chainAngles.push_back(chainAngle(bone, m_tick, m_k));
        pose.vertex.influences.push_back({nodeName(bone), w});
    }
    for (size_t i = 0; i < byBone.size(); ++i) {
        const float w = influences[i].second;
        pose.vertex.tolerance += w * chainTolerance(influences[i].first, byBone[i], m_tick, m_k) +
                                 MaxSDK::Length(byBone[i] - pose.posed) * weightStep(w, byBone.size());
    }
    pose.vertex.posed = enginePoint(pose.posed);
    return pose;
}

} // namespace ZelkTest
