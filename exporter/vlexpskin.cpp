// Skin weights and bind poses from the Physique and Skin modifiers.
#include "exporter/vlexpmeshconv.h"

#include "exporter/vlexptransform.h"
#include "exporter/vlexputil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace VLEXP {

using namespace MaxSDK;

namespace {

// Nested derived objects deeper than this are taken for a broken stack.
constexpr int MAX_STACK_DEPTH = 1024;

// The share weight / sum of 255, rounded down, reckoned in double: a lone
// influence's is 255 whatever its weight. A share within 1/8192 of a step
// below counts as that step. The single-precision bytes (r = 1 / sum, then
// r * weight, then * 255) stray from the exact share by less than that, so
// each byte is the single-precision one, or one more where the exact share
// comes that close to the next step (a lone weight of 0.007 made 254); a
// vertex's bytes still add up to 255 at most. `sum` is positive and at
// least `weight`.
uint8_t scaledWeight(double weight, double sum)
{
    return static_cast<uint8_t>(std::min(std::floor(weight / sum * 255.0 + 1.0 / 8192.0), 255.0));
}

// A weight that takes a share. Zero weighs nothing either way; a negative
// or non-finite weight comes only from a damaged rig and is left out.
bool isShareWeight(float weight)
{
    return std::isfinite(weight) && weight > 0.0f;
}

struct Influence {
    float weight;
    int index;
};

// Largest weight first, equal weights in their host order; a weight that
// does not compare goes last, so the order stays strict.
void sortInfluences(std::vector<Influence>& list)
{
    auto key = [](float w) { return std::isnan(w) ? -INFINITY : w; };
    auto before = [&](const Influence& a, const Influence& b) { return key(a.weight) > key(b.weight); };
    if (list.size() <= 16) {
        for (size_t i = 1; i < list.size(); ++i)
            for (size_t j = i; j > 0 && before(list[j], list[j - 1]); --j)
                std::swap(list[j], list[j - 1]);
    } else {
        std::stable_sort(list.begin(), list.end(), before);
    }
}

// Node -> first position in the bone list, built once per mesh.
class BoneIndexMap {
public:
    explicit BoneIndexMap(const std::vector<INode*>& boneNodes)
    {
        m_index.reserve(boneNodes.size());
        for (size_t i = 0; i < boneNodes.size(); ++i)
            m_index.emplace(boneNodes[i], static_cast<int32_t>(i));
    }
    int32_t of(INode* node) const
    {
        const auto it = m_index.find(node);
        return it != m_index.end() ? it->second : -1;
    }

private:
    std::unordered_map<INode*, int32_t> m_index;
};

// Gives an export interface back on every path.
template <class T>
class HeldInterface {
public:
    HeldInterface(Modifier* owner, ULONG id) : m_owner(owner), m_id(id), m_iface(owner->GetInterface(id)) {}
    ~HeldInterface()
    {
        if (m_iface)
            m_owner->ReleaseInterface(m_id, m_iface);
    }
    HeldInterface(const HeldInterface&) = delete;
    HeldInterface& operator=(const HeldInterface&) = delete;
    T* get() const { return static_cast<T*>(m_iface); }

private:
    Modifier* m_owner;
    ULONG m_id;
    void* m_iface;
};

// The bind matrix of a bone from its init transform (by default its
// transform at tick 0): the inverse of the init transform in engine axes,
// followed by the scale the bone's export removed from its rest transform
// (`removed`, a dummy's, taken at the first exported frame), which the
// bone's stored frame lacks. A vertex weighted to a dummy is therefore
// where the host puts it only while the dummy's scale is that frame's: the
// engine gets no scale for a dummy to follow.
Zelk::Matrix4 bindMatrixOf(Matrix3 boneInit, const Point3& removed)
{
    boneInit.Invert();
    const Matrix3 axis = getAxisConversionMatrix();
    Matrix3 bind = Inverse(axis) * boneInit * axis;
    applyRemovedScale(bind, removed);
    return toMatrix4(bind);
}

// The four largest influences of one vertex into its weight and bone slots.
// boneOf(i) is the node of the host's influence i; a null node moves nothing:
// its slot keeps bone 0 and weight 0 and its weight stays out of the sum.
// False when the vertex has weights but none that can be normalised.
template <class BoneOf>
bool storeInfluences(MeshConverter& converter, VertexData& v, std::vector<Influence>& list,
                     const BoneIndexMap& index, BoneOf boneOf)
{
    sortInfluences(list);
    const size_t kept = std::min<size_t>(list.size(), VERTEX_WEIGHTS);
    double sum = 0.0;
    bool shares[VERTEX_WEIGHTS] = {};
    bool unusable = false;
    for (size_t j = 0; j < kept; ++j) {
        INode* bone = boneOf(list[j].index);
        if (!bone)
            continue;
        const int32_t b = index.of(bone);
        v.boneIndices[j] = static_cast<uint8_t>(b);
        converter.addBone(bone, b);
        const float w = list[j].weight;
        shares[j] = isShareWeight(w);
        if (shares[j]) {
            sum += w;
        } else if (w != 0.0f) {
            unusable = true;
        }
    }
    // In double a sum of four floats neither overflows nor loses a
    // denormal's share.
    for (size_t j = 0; j < kept; ++j)
        v.weights[j] = shares[j] ? scaledWeight(list[j].weight, sum) : 0;
    return sum > 0.0 || !unusable;
}

std::u16string_view nodeName(INode* node)
{
    const MCHAR* name = node ? node->GetName() : nullptr;
    return name ? name : u"";
}

// A bone whose init transform has no inverse keeps the identity, which no
// submesh stores: convertSubMesh refuses every one that weighs the bone.
void setBindMatrix(ExportContext& context, MeshConverter::BoneInitParam& bone, const Matrix3& boneInit)
{
    bone.bindInvertible = isInvertible(boneInit);
    if (!bone.bindInvertible) {
        bone.bindMatrix = Zelk::Matrix4::IDENTITY;
        context.report.boneNotExported(bone.boneIndex, nodeName(bone.node), ExportReport::BONE_BIND_SINGULAR);
        return;
    }
    const auto removed = context.restRemovedByNode.find(bone.node);
    bone.bindMatrix =
        bindMatrixOf(boneInit, removed != context.restRemovedByNode.end() ? removed->second : NOTHING_REMOVED);
}

// Stored vertices are the mesh at its bind pose: a bind transform that
// flattens it leaves no skin to pose, and convertSubMesh refuses it.
void checkBindPose(MeshConverter& converter, INode* node, const std::vector<INode*>& boneNodes)
{
    converter.bindPoseInvertible = isInvertible(converter.transform);
    if (!converter.bindPoseInvertible)
        converter.context.report.boneNotExported(boneIndexOf(boneNodes, node), nodeName(node),
                                                 ExportReport::BONE_SKIN_BIND_SINGULAR);
}

// Host vertices whose weights could not be normalised, said once per read.
class UnnormalisedVertices {
public:
    void add(DWORD hostVertex) { m_vertices.insert(hostVertex); }
    void report(ExportReport& report) const
    {
        if (m_vertices.empty())
            return;
        report.message(MSG_WEIGHTS_NOT_NORMALISED, {numberText(static_cast<int64_t>(m_vertices.size()))},
                       CAPTION_WARNING, Platform::MB_ICONWARNING);
    }

private:
    std::unordered_set<DWORD> m_vertices;
};

} // namespace

Modifier* findModifier(INode* node, const Class_ID& classId)
{
    if (!node)
        return nullptr;
    Object* object = node->GetObjectRef();
    for (int depth = 0; object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID && depth < MAX_STACK_DEPTH;
         ++depth) {
        auto* derived = dynamic_cast<IDerivedObject*>(object);
        if (!derived)
            return nullptr;
        const int count = derived->NumModifiers();
        for (int i = 0; i < count; ++i) {
            Modifier* modifier = derived->GetModifier(i);
            if (modifier && modifier->ClassID() == classId)
                return modifier;
        }
        Object* below = derived->GetObjRef();
        if (below == object)
            return nullptr;
        object = below;
    }
    return nullptr;
}

Modifier* findPhysiqueModifier(INode* node)
{
    return findModifier(node, PHYSIQUE_CLASS_ID);
}

Modifier* findSkinModifier(INode* node)
{
    return findModifier(node, SKIN_CLASSID);
}

void addSkinWeighedBones(INode* node, std::unordered_set<INode*>& bones)
{
    const auto add = [&](INode* bone, float weight) {
        if (bone && isShareWeight(weight))
            bones.insert(bone);
    };
    if (Modifier* physique = findPhysiqueModifier(node)) {
        HeldInterface<IPhysiqueExport> phy(physique, I_PHYINTERFACE);
        IPhyContextExport* context = phy.get() ? phy.get()->GetContextInterface(node) : nullptr;
        if (!context)
            return;
        // As readSkin reads it: rigid or blended rigid vertices.
        context->ConvertToRigid(1);
        context->AllowBlending(1);
        for (int v = 0; v < context->GetNumberVertices(); ++v) {
            IPhyVertexExport* p = context->GetVertexInterface(v);
            if (!p)
                continue;
            if (p->GetVertexType() == RIGID_TYPE) {
                if (auto* rigid = dynamic_cast<IPhyRigidVertex*>(p))
                    add(rigid->GetNode(), 1.0f);
            } else if (auto* blended = dynamic_cast<IPhyBlendedRigidVertex*>(p)) {
                for (int i = 0; i < blended->GetNumberNodes(); ++i)
                    add(blended->GetNode(i), blended->GetWeight(i));
            }
            context->ReleaseVertexInterface(p);
        }
        phy.get()->ReleaseContextInterface(context);
        return;
    }
    if (Modifier* skinModifier = findSkinModifier(node)) {
        HeldInterface<ISkin> skin(skinModifier, I_SKIN);
        ISkinContextData* context = skin.get() ? skin.get()->GetContextInterface(node) : nullptr;
        for (int v = 0; context && v < context->GetNumPoints(); ++v)
            for (int i = 0; i < context->GetNumAssignedBones(v); ++i) {
                const int assigned = context->GetAssignedBone(v, i);
                add(assigned >= 0 ? skin.get()->GetBone(assigned) : nullptr, context->GetBoneWeight(v, i));
            }
    }
}

void MeshConverter::addBone(INode* node, int32_t boneIndex)
{
    if (m_boneEntries.contains(node))
        return;
    m_boneEntries.emplace(node, bones.size());
    bones.push_back(BoneInitParam{boneIndex, node, Zelk::Matrix4::IDENTITY, true});
}

bool MeshConverter::readSkin(INode* node, Mesh& mesh, const std::vector<INode*>& boneNodes,
                             int32_t subMaterialCount, int32_t subMaterialIndex)
{
    m_faces = selectFaces(mesh, subMaterialCount, subMaterialIndex);
    if (vertices.size() != m_faces.size() * 3)
        vertices.assign(m_faces.size() * 3, VertexData{});

    if (Modifier* physique = findPhysiqueModifier(node)) {
        HeldInterface<IPhysiqueExport> phy(physique, I_PHYINTERFACE);
        if (!phy.get()) {
            this->context.report.message(MSG_NO_PHYSIQUE_INTERFACE, CAPTION_ERROR);
            return false;
        }
        IPhyContextExport* context = phy.get()->GetContextInterface(node);
        if (!context) {
            this->context.report.message(MSG_NO_PHYSIQUE_CONTEXT, CAPTION_ERROR);
            return false;
        }
        struct ContextGuard {
            IPhysiqueExport* owner;
            IPhyContextExport* context;
            ~ContextGuard() { owner->ReleaseContextInterface(context); }
        } contextGuard{phy.get(), context};
        context->ConvertToRigid(1);
        context->AllowBlending(1);
        readPhysiqueWeights(context, mesh, boneNodes);
        readPhysiqueBindPose(phy.get(), node);
        checkBindPose(*this, node, boneNodes);
        return true;
    }

    if (Modifier* skinModifier = findSkinModifier(node)) {
        HeldInterface<ISkin> skin(skinModifier, I_SKIN);
        ISkinContextData* context = skin.get() ? skin.get()->GetContextInterface(node) : nullptr;
        if (!context) {
            this->context.report.message(MSG_NO_SKIN_INTERFACE, CAPTION_ERROR);
            return false;
        }
        readSkinWeights(skin.get(), context, mesh, boneNodes);
        readSkinBindPose(skin.get(), node);
        checkBindPose(*this, node, boneNodes);
        return true;
    }
    return false;
}

void MeshConverter::readPhysiqueWeights(IPhyContextExport* context, Mesh& mesh,
                                        const std::vector<INode*>& boneNodes)
{
    const BoneIndexMap index(boneNodes);
    std::vector<Influence> list;
    UnnormalisedVertices unnormalised;
    forEachCorner(mesh, [&](VertexData& v, const Face& face, uint32_t, int k) {
        IPhyVertexExport* p = context->GetVertexInterface(static_cast<int>(face.getVert(k)));
        if (!p)
            return true;
        struct VertexGuard {
            IPhyContextExport* context;
            IPhyVertexExport* vertex;
            ~VertexGuard() { context->ReleaseVertexInterface(vertex); }
        } guard{context, p};

        const int type = p->GetVertexType();
        if (type == RIGID_TYPE) {
            auto* rigid = dynamic_cast<IPhyRigidVertex*>(p);
            INode* bone = rigid ? rigid->GetNode() : nullptr;
            if (bone) {
                const int32_t b = index.of(bone);
                v.weights[0] = 255;
                v.boneIndices[0] = static_cast<uint8_t>(b);
                addBone(bone, b);
            }
        } else if (type == RIGID_BLENDED_TYPE) {
            if (auto* blended = dynamic_cast<IPhyBlendedRigidVertex*>(p)) {
                const int n = std::max(blended->GetNumberNodes(), 0);
                list.clear();
                for (int i = 0; i < n; ++i)
                    list.push_back(Influence{blended->GetWeight(i), i});
                if (!storeInfluences(*this, v, list, index, [&](int i) { return blended->GetNode(i); }))
                    unnormalised.add(face.getVert(k));
            }
        } else {
            // The vertices after this one keep zero weights.
            this->context.report.message(MSG_PHYSIQUE_VERTEX_TYPE, CAPTION_ERROR);
            return false;
        }
        return true;
    });
    unnormalised.report(this->context.report);
}

void MeshConverter::readSkinWeights(ISkin* skin, ISkinContextData* context, Mesh& mesh,
                                    const std::vector<INode*>& boneNodes)
{
    const BoneIndexMap index(boneNodes);
    std::vector<Influence> list;
    // A host vertex is a corner of several faces: it is read once and its
    // bytes copied to the others (the bones were added at its first corner).
    struct Read {
        uint8_t weights[VERTEX_WEIGHTS];
        uint8_t boneIndices[VERTEX_WEIGHTS];
        bool done;
    };
    std::vector<Read> reads(static_cast<size_t>(std::max(mesh.getNumVerts(), 0)), Read{});
    UnnormalisedVertices unnormalised;
    forEachCorner(mesh, [&](VertexData& v, const Face& face, uint32_t, int k) {
        const DWORD h = face.getVert(k);
        Read* read = h < reads.size() ? &reads[h] : nullptr;
        if (read && read->done) {
            std::memcpy(v.weights, read->weights, VERTEX_WEIGHTS);
            std::memcpy(v.boneIndices, read->boneIndices, VERTEX_WEIGHTS);
            return true;
        }
        const int n = std::max(context->GetNumAssignedBones(static_cast<int>(h)), 0);
        list.clear();
        for (int i = 0; i < n; ++i)
            list.push_back(Influence{context->GetBoneWeight(static_cast<int>(h), i), i});
        // A negative bone or an emptied slot of the Skin moves nothing.
        if (!storeInfluences(*this, v, list, index, [&](int i) -> INode* {
                const int assigned = context->GetAssignedBone(static_cast<int>(h), i);
                return assigned >= 0 ? skin->GetBone(assigned) : nullptr;
            }))
            unnormalised.add(h);
        if (read) {
            std::memcpy(read->weights, v.weights, VERTEX_WEIGHTS);
            std::memcpy(read->boneIndices, v.boneIndices, VERTEX_WEIGHTS);
            read->done = true;
        }
        return true;
    });
    unnormalised.report(this->context.report);
}

void MeshConverter::readPhysiqueBindPose(IPhysiqueExport* physique, INode* node)
{
    Matrix3 init;
    physique->GetInitNodeTM(node, init);
    transform = transform * init;
    for (BoneInitParam& bone : bones) {
        Matrix3 boneInit;
        physique->GetInitNodeTM(bone.node, boneInit);
        setBindMatrix(context, bone, boneInit);
    }
}

void MeshConverter::readSkinBindPose(ISkin* skin, INode* node)
{
    Matrix3 init;
    skin->GetSkinInitTM(node, init, true);
    transform = init;
    for (BoneInitParam& bone : bones) {
        Matrix3 boneInit;
        skin->GetBoneInitTM(bone.node, boneInit, false);
        setBindMatrix(context, bone, boneInit);
    }
}

} // namespace VLEXP
