// Reads any byte string as a scene file. A scene that loads is walked the way
// the exporter walks one (transforms, world states, meshes and their mapping
// channels), and what the loader promises is checked: every face and map face
// indexes inside its arrays, and the node tree is a tree. Then the exporter's
// own scene walk runs over it, and its first bones are sampled over a few
// frames, checking what the walk promises of its lists.
#include "exporter/vlexphierconverter.h"
#include "exporter/vlexpsettings.h"
#include "fuzz/fuzzsupport.h"
#include "platform/maxsdk/memscene.h"

#include <algorithm>
#include <set>

using namespace MaxSDK;

namespace {

using ZelkFuzz::check;

void walkMesh(Mesh& mesh)
{
    const int verts = mesh.getNumVerts();
    for (const Face& face : mesh.faces)
        for (DWORD v : face.v)
            check(v < static_cast<DWORD>(verts));
    for (int channel = -NUM_HIDDENMAPS; channel < mesh.getNumMaps(); ++channel) {
        const MeshMap* map = mesh.Map(channel);
        if (!map || !mesh.mapSupport(channel))
            continue;
        check(map->faces.empty() || map->faces.size() == mesh.faces.size());
        for (const TVFace& face : map->faces)
            for (DWORD t : face.t)
                check(t < map->verts.size());
    }
    mesh.buildNormals();
    if (MeshNormalSpec* spec = mesh.GetSpecifiedNormals())
        for (int f = 0; f < spec->GetNumFaces(); ++f)
            for (int corner = 0; corner < 3; ++corner)
                spec->GetNormal(f, corner);
    mesh.getBoundingBox();
}

void walkObject(Object* object, TimeValue t)
{
    if (!object || !object->CanConvertToType(TRIOBJ_CLASS_ID))
        return;
    auto* tri = static_cast<TriObject*>(object->ConvertToType(t, TRIOBJ_CLASS_ID));
    if (!tri)
        return;
    walkMesh(tri->GetMesh());
    if (tri != object)
        tri->DeleteThis();
}

void walkNode(INode* node, const Interval& range, std::set<INode*>& seen, int depth)
{
    check(node && depth <= MAX_SCENE_TREE_DEPTH + 1);
    check(seen.insert(node).second);
    node->GetName();
    MSTR props;
    node->GetUserPropBuffer(props);
    int anchor = 0;
    node->GetUserPropInt(MSTR(u"anchorid"), anchor);
    for (TimeValue t : {range.Start(), range.End()}) {
        node->GetNodeTM(t);
        node->GetObjectTM(t);
        walkObject(node->EvalWorldState(t).obj, t);
    }
    node->GetMtl();
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        INode* child = node->GetChildNode(i);
        check(child && child->GetParentNode() == node);
        walkNode(child, range, seen, depth + 1);
    }
}

void exporterWalk(MemScene& scene, size_t seed)
{
    // Every export type, as the input picks it: the splice type places the
    // collision geometry differently.
    VLEXP::EXPORT_SETTING_T settings{};
    settings.exportType = static_cast<int32_t>(seed % 4);
    const Interval range = scene.GetAnimRange();
    VLEXP::ExportContext context(settings, &scene, range.Start(), range.End());
    VLEXP::HierConverter converter(context);
    const int32_t code = converter.walkNode(scene.GetRootNode());
    check(code == 0 || code == 1 || code == 4);
    check(converter.boneNodes.size() == converter.boneNoScale.size());
    check(converter.boneNodes.size() <= scene.nodes().size());
    const std::set<INode*> bones(converter.boneNodes.begin(), converter.boneNodes.end());
    check(bones.size() == converter.boneNodes.size());
    for (const auto& g : converter.geometryNodes) {
        check(bones.count(g.node) == 1);
        check(g.cell >= -1 && g.cell < static_cast<int32_t>(converter.cellNames.size()));
    }
    for (const auto& b : converter.bspNodes) {
        const auto& indices = b.data->getIndices();
        check(indices.size() % 4 == 0 && !b.data->getCollisionTypes().empty());
        for (size_t i = 0; i < indices.size(); ++i)
            check(i % 4 == 3 ? indices[i] < b.data->getCollisionTypes().size()
                             : indices[i] < b.data->getPositions().size());
    }
    for (const auto& p : converter.portals)
        check(p.vertexCount >= 0 && p.frontCell[255] == 0 && p.backCell[255] == 0);

    // A few frames from the start of the range, so a long range costs nothing.
    const int ticksPerFrame = GetTicksPerFrame();
    const int64_t end = std::min<int64_t>(range.End(), int64_t(range.Start()) + 7 * int64_t(ticksPerFrame));
    for (size_t i = 0; i < converter.boneNodes.size() && i < 8; ++i) {
        VLEXP::AnimationConverter sampler(range.Start(), static_cast<int32_t>(end));
        sampler.sample(converter.boneNodes[i], converter.boneNoScale[i]);
        check(sampler.frames.size() <= 8);
        for (size_t f = 1; f < sampler.frames.size(); ++f)
            check(sampler.frames[f].time >= sampler.frames[f - 1].time);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ZelkFuzz::withScene(data, size, [size](MemScene& scene) {
        INode* root = scene.GetRootNode();
        check(root && root->IsRootNode());
        std::set<INode*> seen;
        walkNode(root, scene.GetAnimRange(), seen, 0);
        check(seen.size() == scene.nodes().size());
        scene.GetDir(APP_HOST_ROOT_DIR);
        exporterWalk(scene, size);
    });
}
