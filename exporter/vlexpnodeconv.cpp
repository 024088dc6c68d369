#include "exporter/vlexphierconverter.h"

#include "engine/resources/zelkvertexdata.h"
#include "exporter/vlexpdummyscale.h"
#include "exporter/vlexpmeshconv.h"
#include "exporter/vlexptransform.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace VLEXP {

using namespace MaxSDK;

namespace {

// The anchor id of a bone whose property text names "anchorid" anywhere, even
// inside a longer key; a value the host cannot read as an integer counts as 0.
bool readAnchorId(INode* node, int32_t& anchorId)
{
    MSTR props;
    node->GetUserPropBuffer(props);
    if (props.str().find(u"anchorid") == std::u16string::npos)
        return false;
    int value = 0;
    if (!node->GetUserPropInt(u"anchorid", value))
        value = 0;
    anchorId = value;
    return true;
}

} // namespace

bool hasVertices(const Zelk::MeshData& mesh)
{
    for (const Zelk::SubMeshData* sub : mesh.getSubMeshes())
        if (sub && sub->getVertexData() && sub->getVertexData()->getVertexCount() > 0)
            return true;
    return false;
}

int32_t HierConverter::convertNodes()
{
    const int32_t type = context.settings.exportType;
    const size_t total = boneNodes.size() + geometryNodes.size();

    if (type == EXPORT_ANIMATED_MODEL || type == EXPORT_SINGLE_ANIMATION) {
        // Refused before a key is allocated: a long range of one tick a frame
        // asks for more memory than there is.
        if (!context.takeSamples(boneSampleCount()))
            return NODECONV_TOO_MANY_SAMPLES;
        const auto [first, last] = samplingRange();
        const KeyAllowance allowance = keyAllowance(context.settings.rotThreshold, context.settings.scaleThreshold);
        const std::unordered_set<INode*> bones(boneNodes.begin(), boneNodes.end());
        // Asked for only where a dummy removes a scale; the same for every
        // export type, so a model and its animations agree.
        std::optional<std::unordered_set<INode*>> skinned;
        // The walk lists a parent before its children, so each node's
        // parent is sampled when the node is.
        std::unordered_map<INode*, size_t> converterOf;
        for (size_t i = 0; i < boneNodes.size(); ++i) {
            INode* node = boneNodes[i];
            if (int32_t anchorId = 0; node && readAnchorId(node, anchorId))
                anchors.push_back({static_cast<int32_t>(i), anchorId});
            AnimationConverter converter(first, last);
            const int32_t noScale = i < boneNoScale.size() ? boneNoScale[i] : 0;
            const auto found = node ? converterOf.find(node->GetParentNode()) : converterOf.end();
            const AnimationConverter* parent = found != converterOf.end() ? &animConverters[found->second] : nullptr;
            if (const int32_t code = converter.sample(node, noScale, parent))
                return code;
            if (noScale == 1 && removesScale(converter)) {
                if (!skinned) {
                    skinned.emplace();
                    for (const GeomNode& geometry : geometryNodes)
                        addSkinWeighedBones(geometry.node, *skinned);
                }
                std::vector<INode*> children;
                for (int c = 0; node && c < node->NumberOfChildren(); ++c)
                    if (INode* child = node->GetChildNode(c); child && bones.contains(child))
                        children.push_back(child);
                if (dummyKeepsScale(converter, children, skinned->contains(node), allowance)) {
                    converter = AnimationConverter(first, last);
                    converter.sample(node, 0, parent);
                }
            }
            // Only an animated model stores rest transforms; the bone keeps
            // its place, which tracks, skins and anchors name it by.
            if (type == EXPORT_ANIMATED_MODEL &&
                (converter.restParentSingular || !isFinite(converter.restTransform))) {
                context.report.boneNotExported(static_cast<int32_t>(i), node->GetName() ? node->GetName() : u"",
                                               converter.restParentSingular ? ExportReport::BONE_PARENT_SINGULAR
                                                                            : ExportReport::BONE_REST_NOT_FINITE);
                converter.restTransform = Zelk::Matrix4::IDENTITY;
            }
            if (node)
                converterOf.emplace(node, animConverters.size());
            animConverters.push_back(std::move(converter));
            context.report.progress(i, total);
        }
        for (AnimationConverter& converter : animConverters) {
            if (converter.restRemoved != NOTHING_REMOVED)
                context.restRemovedByNode[converter.node] = converter.restRemoved;
            converter.dropRemovedPerSample();
        }
    }
    if (type == EXPORT_SINGLE_ANIMATION)
        return 0;

    for (size_t i = 0; i < geometryNodes.size(); ++i) {
        if (const int32_t code = convertMeshNode(geometryNodes[i].node))
            return code;
        // The material's animated parameters were refused: too many samples.
        if (context.overBudget())
            return NODECONV_TOO_MANY_SAMPLES;
        context.report.progress(boneNodes.size() + i, total);
    }
    return 0;
}

Zelk::RefPtr<Zelk::SkeletonData> HierConverter::buildSkeleton() const
{
    if (context.settings.exportType != EXPORT_ANIMATED_MODEL)
        return {};
    auto skeleton = Zelk::RefPtr<Zelk::SkeletonData>::adopt(new Zelk::SkeletonData());
    for (size_t i = 0; i < animConverters.size(); ++i) {
        const AnimationConverter& converter = animConverters[i];
        auto* bone = new Zelk::BoneData();
        bone->setId(static_cast<int32_t>(i));
        bone->setParentId(-1);
        if (converter.parentNode) {
            const auto parent = std::find(boneNodes.begin(), boneNodes.end(), converter.parentNode);
            if (parent != boneNodes.end())
                bone->setParentId(static_cast<int32_t>(parent - boneNodes.begin()));
        }
        bone->setName(Zelk::FixedString(converter.nodeName));
        bone->setUserProperties(Zelk::FixedString(converter.userProperties));
        bone->setTransform(converter.restTransform);
        skeleton->addBone(bone);
    }
    return skeleton;
}

Zelk::BoundingBox HierConverter::getModelBounds() const
{
    Zelk::BoundingBox box;
    if (context.settings.exportType != EXPORT_ANIMATED_MODEL) {
        for (const MeshNodeData& entry : meshNodes) {
            if (!entry.mesh || !hasVertices(*entry.mesh))
                continue;
            const Zelk::BoundingVolume& volume = entry.mesh->getBounds();
            box.merge(Zelk::BoundingBox(volume.min(), volume.max()));
        }
        return box;
    }
    if (!hasBoundingBox)
        return box;
    // The axis change only swaps y and z, so the corners stay ordered.
    const Zelk::Matrix4 toEngine = toMatrix4(getAxisConversionMatrix());
    return Zelk::BoundingBox(toEngine.transformPoint(toVector3(boundingBox.pmin)),
                             toEngine.transformPoint(toVector3(boundingBox.pmax)));
}

Zelk::RefPtr<Zelk::BSPData> HierConverter::findBSPData(INode* node) const
{
    if (!node)
        return {};
    for (const BSPNodeData& entry : bspNodes)
        if (entry.data && entry.node && entry.node->GetParentNode() == node)
            return entry.data;
    return {};
}

} // namespace VLEXP
