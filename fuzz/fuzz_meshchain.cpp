// Reads any byte string as a scene file and, when it loads, converts every
// geometry node the walk lists into engine meshes for each export type,
// checking what the engine relies on: indices inside their vertices, skin
// patches that cover the submesh without gaps and hold a bind matrix per
// bone, vertex bytes that match their declaration.
#include "engine/resources/zelkmeshdata.h"
#include "exporter/vlexphierconverter.h"
#include "exporter/vlexpsettings.h"
#include "fuzz/fuzzsupport.h"
#include "platform/maxsdk/memscene.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

using namespace MaxSDK;

namespace {

using ZelkFuzz::check;

void checkSubMesh(const Zelk::SubMeshData& sub)
{
    const Zelk::VertexData& v = *sub.getVertexData();
    const Zelk::IndexData& i = *sub.getIndexData();
    check(v.getVertexBytes().size() == v.getVertexCount() * v.getVertexSize());
    check(v.getVertexCount() <= 65536);
    check(i.getIndexCount() % 3 == 0 && i.getIndexCount() > 0);
    for (uint64_t k = 0; k < i.getIndexCount(); ++k)
        check(i.getIndices()[k] < v.getVertexCount());
    check(sub.getMaxBoneInfluences() <= 4);
    uint32_t vertexEnd = 0, indexEnd = 0;
    for (const Zelk::SkinPatch* p : sub.getSkinPatches()) {
        check(p && p->getVertexStart() == vertexEnd && p->getIndexStart() == indexEnd);
        check(p->getBones().size() <= 70 && p->getBones().size() == p->getBoneMatrices().size());
        for (uint32_t k = p->getIndexStart(); k < p->getIndexStart() + p->getIndexCount(); ++k)
            check(i.getIndices()[k] >= p->getVertexStart() &&
                  i.getIndices()[k] < p->getVertexStart() + p->getVertexCount());
        vertexEnd += p->getVertexCount();
        indexEnd += p->getIndexCount();
    }
    if (!sub.getSkinPatches().empty())
        check(vertexEnd == v.getVertexCount() && indexEnd == i.getIndexCount());
}

std::string g_targetRoot;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Textures are looked for under a root that does not exist, and copies
    // would land in a scratch folder: a scene cannot make the run touch files.
    char scratch[] = "/tmp/zelk-fuzz-meshchain-XXXXXX";
    if (mkdtemp(scratch)) {
        g_targetRoot = scratch;
        std::atexit([] { rmdir(g_targetRoot.c_str()); });
    }
    return 0;
}

namespace {

// Every geometry node the walk lists, converted for each model type.
void convertMeshes(MemScene& scene)
{
    for (int32_t type : {VLEXP::EXPORT_ANIMATED_MODEL, VLEXP::EXPORT_STATIC_MODEL, VLEXP::EXPORT_SPLICE_MODELS}) {
        VLEXP::EXPORT_SETTING_T s{};
        s.exportType = type;
        s.normals = s.tangents = s.vertexColour = 1;
        s.uvSetCount = 8;
        std::strncpy(s.sourceRoot, "/nonexistent-zelk-fuzz-source", sizeof s.sourceRoot - 1);
        std::strncpy(s.targetRoot, g_targetRoot.c_str(), sizeof s.targetRoot - 1);
        const Interval range = scene.GetAnimRange();
        VLEXP::ExportContext context(s, &scene, range.Start(), range.End());
        VLEXP::HierConverter hier(context);
        if (hier.walkNode(scene.GetRootNode()) != 0)
            continue;
        for (const VLEXP::HierConverter::GeomNode& g : hier.geometryNodes)
            check(hier.convertMeshNode(g.node) == 0);
        for (const VLEXP::HierConverter::MeshNodeData& m : hier.meshNodes)
            for (const Zelk::SubMeshData* sub : m.mesh->getSubMeshes())
                checkSubMesh(*sub);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return ZelkFuzz::withScene(data, size, convertMeshes);
}
