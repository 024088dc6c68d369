// The mesh chain (host mesh to engine MeshData: normals, channels, tangent
// frames, skin weights, skin patches, vertex and index data) on a generated
// skinned scene of about a million triangles, against the Assimp library's
// post-processing of the same triangles in the same run: join identical
// vertices, smooth normals, tangent space, four bone weights, split at 70
// bones. The chain also runs the same number of triangles as one node, whose
// submesh is cut at 65,536 vertices, beside the 64 nodes. Each side's peak
// resident memory is measured from a reset of the process's high-water mark.
#include "bench/benchmain.h"
#include "bench/skinnedgrid.h"
#include "engine/resources/zelkmeshdata.h"
#include "exporter/vlexphierconverter.h"
#include "exporter/vlexpsettings.h"
#include "platform/maxsdk/memscene.h"
#include "platform/winui/messagebox.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace MaxSDK;

namespace {

// The fields are read below as nodes, quadsX, quadsY and bones. That gives 64 nodes of 64 x 128
// quads each, 2 triangles per quad, skinned over 100 bones, for 1,048,576 triangles in all.
constexpr BenchGrid::Shape kShape{64, 64, 128, 100}; // 64 x 128 quads = 16,384 triangles per node
// The same triangles in one node: 512 x 1024 quads.
constexpr BenchGrid::Shape kOneNode{1, 512, 1024, kShape.bones};
// 512 x 1024 x 2 = 1,048,576 = 64 x 16,384. Any change to either shape must keep the two totals
// equal, or the one-node comparison measures different work.
static_assert(kOneNode.triangles() == kShape.nodes * kShape.triangles());
// These aliases all come from kShape. The Assimp side builds its meshes from them alone, so it
// always matches the 64-node chain, not the one-node shape.
constexpr int kNodes = kShape.nodes;
constexpr int kQuadsX = kShape.quadsX;
constexpr int kQuadsY = kShape.quadsY;
constexpr int kBones = kShape.bones;
constexpr int kTriangles = kShape.triangles();

// ---- the generated scene ----------------------------------------------------

struct Scene {
    MemScene host;
    std::vector<MemNode*> bones;
    std::vector<MemNode*> meshes;
};

// Bones are laid out ten to a row with no parent: bone 23 sits at (180, 200, 0). Each mesh node is
// then skinned over the whole bone list.
std::unique_ptr<Scene> buildScene(const BenchGrid::Shape& shape)
{
    auto s = std::make_unique<Scene>();
    for (int b = 0; b < shape.bones; ++b) {
        MemNode* bone = s->host.addNode(MSTR::fromUtf8("Bone" + std::to_string(b)));
        bone->setObject(s->host.addDummy());
        bone->setTM(TransMatrix(Point3(float(b % 10) * 60.0f, float(b / 10) * 100.0f, 0.0f)));
        s->bones.push_back(bone);
    }
    for (int n = 0; n < shape.nodes; ++n) {
        MemNode* node = s->host.addNode(MSTR::fromUtf8("Body" + std::to_string(n)));
        BenchGrid::attachSkinnedGrid(s->host, shape, n, node, s->bones);
        s->meshes.push_back(node);
    }
    return s;
}

using BenchGrid::peakResidentKiB;
using BenchGrid::resetPeak;

// ---- the two sides ------------------------------------------------------------

struct Figures {
    double seconds = 0.0;
    long peakKiB = 0;
    uint64_t vertices = 0;
    // For the chain this is skin patches. For Assimp it is the number of meshes after the split at
    // 70 bones.
    uint64_t pieces = 0;    // skin patches / meshes after the bone split
    uint64_t subMeshes = 0; // the chain's
    uint64_t triangles = 0; // the chain's, stored
};
// The benchmarks fill these and main reads them after all runs. Each stays zero when its benchmark
// did not run.
Figures g_chain, g_oneNode, g_assimp;

VLEXP::EXPORT_SETTING_T exportSettings()
{
    // Value-initialising with {} zeroes every field the function does not set.
    VLEXP::EXPORT_SETTING_T s{};
    s.exportType = VLEXP::EXPORT_ANIMATED_MODEL;
    s.normals = 1;
    s.tangents = 1;
    s.vertexColour = 1;
    s.uvSetCount = 2;
    std::strcpy(s.sourceRoot, "bench-source");
    std::strcpy(s.targetRoot, "bench-target");
    return s;
}

// The timed span covers the walk and the conversion of each geometry node. The counting below runs
// after the stop, so it adds no time.
Figures runChain(Scene& scene)
{
    Figures f;
    const VLEXP::EXPORT_SETTING_T settings = exportSettings();
    // The high-water mark restarts here. The reported peak therefore covers this run alone, though
    // the already built scene still counts toward it.
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    {
        // Both frame arguments are 0, so the context spans a single time.
        VLEXP::ExportContext context(settings, &scene.host, 0, 0);
        VLEXP::HierConverter hier(context);
        hier.walkNode(scene.host.root());
        for (const VLEXP::HierConverter::GeomNode& g : hier.geometryNodes)
            hier.convertMeshNode(g.node);
        // The clock stops inside the block, before the totals are gathered.
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& m : hier.meshNodes)
            for (const Zelk::SubMeshData* sub : m.mesh->getSubMeshes()) {
                f.vertices += sub->getVertexData()->getVertexCount();
                f.pieces += sub->getSkinPatches().size();
                // Index data holds three indices per stored triangle, so dividing by 3 counts
                // triangles.
                f.triangles += sub->getIndexData()->getIndexCount() / 3;
                ++f.subMeshes;
            }
    }
    // The peak is read after the context and converter have gone out of scope. It is a high-water
    // mark, so it still includes what they held.
    f.peakKiB = peakResidentKiB();
    return f;
}

// The same triangles as the host gives them to the chain: three corners per
// triangle with their positions, two texture channels and four weights.
aiMesh* makeAssimpMesh(int node)
{
    auto* m = new aiMesh;
    m->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    // Corners are not shared: 16,384 triangles give 49,152 vertices per mesh. It is left to
    // Assimp's join step to merge them.
    m->mNumVertices = kTriangles * 3;
    m->mVertices = new aiVector3D[m->mNumVertices];
    for (int ch = 0; ch < 2; ++ch) {
        m->mTextureCoords[ch] = new aiVector3D[m->mNumVertices];
        m->mNumUVComponents[ch] = 2;
    }
    m->mNumFaces = kTriangles;
    m->mFaces = new aiFace[kTriangles];
    // Weights are gathered per bone index, because an aiBone lists its vertices, the reverse of
    // the per-corner skin data.
    std::vector<std::vector<aiVertexWeight>> perBone(kBones);
    unsigned v = 0;
    int f = 0;
    for (int qy = 0; qy < kQuadsY; ++qy)
        for (int qx = 0; qx < kQuadsX; ++qx) {
            // Each quad splits along its diagonal into two triangles with the same winding.
            const int corners[2][3][2] = {{{qx, qy}, {qx + 1, qy}, {qx + 1, qy + 1}},
                                          {{qx + 1, qy + 1}, {qx, qy + 1}, {qx, qy}}};
            for (const auto& t : corners) {
                aiFace& face = m->mFaces[f++];
                face.mNumIndices = 3;
                face.mIndices = new unsigned[3];
                for (int k = 0; k < 3; ++k, ++v) {
                    const int x = t[k][0], y = t[k][1];
                    const Point3 p = BenchGrid::gridPoint(kShape, node, x, y);
                    m->mVertices[v] = aiVector3D(p.x, p.y, p.z);
                    m->mTextureCoords[0][v] = aiVector3D(float(x) / kQuadsX, float(y) / kQuadsY, 0.0f);
                    // Channel 0 spans 0 to 1 across the grid, while channel 1 repeats every 8
                    // quads: x = 64 gives 8.0.
                    m->mTextureCoords[1][v] = aiVector3D(float(x) / 8.0f, float(y) / 8.0f, 0.0f);
                    face.mIndices[k] = v;
                    const BenchGrid::GridSkin g = BenchGrid::skinAt(kShape, node, x, y);
                    for (int i = 0; i < 4; ++i)
                        perBone[size_t(g.bone[i])].push_back(aiVertexWeight(v, g.weight[i]));
                }
            }
        }
    std::vector<aiBone*> bones;
    for (int b = 0; b < kBones; ++b) {
        // Bones that no corner uses are left out, so the mesh lists only the bones it weights.
        if (perBone[size_t(b)].empty())
            continue;
        auto* bone = new aiBone;
        bone->mName = aiString("Bone" + std::to_string(b));
        bone->mNumWeights = unsigned(perBone[size_t(b)].size());
        bone->mWeights = new aiVertexWeight[bone->mNumWeights];
        std::copy(perBone[size_t(b)].begin(), perBone[size_t(b)].end(), bone->mWeights);
        bones.push_back(bone);
    }
    m->mNumBones = unsigned(bones.size());
    m->mBones = new aiBone*[bones.size()];
    std::copy(bones.begin(), bones.end(), m->mBones);
    return m;
}

// Assimp post-processes only scenes its importer holds: import one triangle,
// then put the generated meshes in its place.
void loadIntoImporter(Assimp::Importer& importer)
{
    // This is the smallest OBJ that imports: three vertices and one face. sizeof - 1 leaves out
    // the terminating NUL.
    static const char obj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // A flags value of 0 means no post-processing runs at import. All of it is left to the timed
    // call in runAssimp.
    const aiScene* loaded = importer.ReadFileFromMemory(obj, sizeof(obj) - 1, 0, "obj");
    if (!loaded) {
        std::fprintf(stderr, "assimp: %s\n", importer.GetErrorString());
        std::abort();
    }
    // The importer hands back a const scene that it still owns. The generated meshes are swapped
    // into it in place, so they stay under the importer's post-processing.
    auto* scene = const_cast<aiScene*>(loaded);
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        delete scene->mMeshes[i];
    delete[] scene->mMeshes;
    scene->mNumMeshes = kNodes;
    scene->mMeshes = new aiMesh*[kNodes];
    for (int n = 0; n < kNodes; ++n)
        scene->mMeshes[n] = makeAssimpMesh(n);
    // Every mesh on the root; the imported nodes keep none.
    std::vector<aiNode*> stack{scene->mRootNode};
    // This clears the mesh references of every imported node, so that only the root points at
    // meshes and each generated mesh is referenced exactly once.
    while (!stack.empty()) {
        aiNode* node = stack.back();
        stack.pop_back();
        delete[] node->mMeshes;
        node->mMeshes = nullptr;
        node->mNumMeshes = 0;
        for (unsigned c = 0; c < node->mNumChildren; ++c)
            stack.push_back(node->mChildren[c]);
    }
    aiNode* root = scene->mRootNode;
    root->mNumMeshes = kNodes;
    root->mMeshes = new unsigned[kNodes];
    for (int n = 0; n < kNodes; ++n)
        root->mMeshes[n] = unsigned(n);
}

Figures runAssimp()
{
    Figures f;
    Assimp::Importer importer;
    // These match the split at 70 bones and the four weights per vertex that the opening comment
    // compares against.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBBC_MAX_BONES, 70);
    importer.SetPropertyInteger(AI_CONFIG_PP_LBW_MAX_WEIGHTS, 4);
    loadIntoImporter(importer);
    // The reset comes after the meshes are generated, so the input is resident but its building is
    // not part of the peak.
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const aiScene* done =
        importer.ApplyPostProcessing(aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals |
                                     aiProcess_CalcTangentSpace | aiProcess_LimitBoneWeights |
                                     aiProcess_SplitByBoneCount);
    // Only ApplyPostProcessing is timed. Building and loading the meshes lie outside the span.
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peakKiB = peakResidentKiB();
    if (!done) {
        std::fprintf(stderr, "assimp: %s\n", importer.GetErrorString());
        std::abort();
    }
    for (unsigned i = 0; i < done->mNumMeshes; ++i)
        f.vertices += done->mMeshes[i]->mNumVertices;
    // Each mesh left after the split counts as one piece.
    f.pieces = done->mNumMeshes;
    return f;
}

void report(benchmark::State& state, const Figures& f)
{
    state.counters["peak_MiB"] = double(f.peakKiB) / 1024.0;
    state.counters["vertices"] = double(f.vertices);
    state.counters["pieces"] = double(f.pieces);
}

// The scene is built once, outside the timed loop. Message boxes from the chain are answered with
// OK so that none waits. Each iteration overwrites figures, so the counters show the last run's
// counts.
void runChainOn(benchmark::State& state, const BenchGrid::Shape& shape, Figures& figures)
{
    std::unique_ptr<Scene> scene = buildScene(shape);
    Platform::setMessageBoxHandler([](const Platform::MessageBoxCall&) { return Platform::IDOK; });
    for (auto _ : state) {
        figures = runChain(*scene);
        // Manual time reports the chain's own span, not the whole iteration.
        state.SetIterationTime(figures.seconds);
    }
    // The handler is cleared so later benchmarks get default message boxes.
    Platform::setMessageBoxHandler({});
    report(state, figures);
    state.counters["submeshes"] = double(figures.subMeshes);
}

void BM_MeshChain(benchmark::State& state)
{
    runChainOn(state, kShape, g_chain);
}

void BM_MeshChainOneNode(benchmark::State& state)
{
    runChainOn(state, kOneNode, g_oneNode);
}

void BM_Assimp(benchmark::State& state)
{
    for (auto _ : state) {
        g_assimp = runAssimp();
        state.SetIterationTime(g_assimp.seconds);
    }
    report(state, g_assimp);
}

BENCHMARK(BM_MeshChain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeshChainOneNode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assimp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// Each summary prints only when the benchmarks it divides have run, since a filter on the command
// line can leave their seconds at zero.
int main(int argc, char** argv)
{
    if (!BenchMain::runBenchmarks(argc, argv))
        return 1;
    // The ratio is the chain over Assimp: for example, 900 ms against 600 ms prints 1.50.
    if (g_chain.seconds > 0.0 && g_assimp.seconds > 0.0)
        std::printf("mesh chain %.0f ms, Assimp %.0f ms: ratio %.2f (chain / Assimp); peak resident "
                    "%.0f MiB (chain), %.0f MiB (Assimp); %d triangles\n",
                    g_chain.seconds * 1e3, g_assimp.seconds * 1e3, g_chain.seconds / g_assimp.seconds,
                    double(g_chain.peakKiB) / 1024.0, double(g_assimp.peakKiB) / 1024.0, kNodes * kTriangles);
    // The one-node time is given as a share of the 64-node time. The line also shows how many of
    // the 1,048,576 triangles were stored and how many submeshes the cut at 65,536 vertices
    // produced.
    if (g_chain.seconds > 0.0 && g_oneNode.seconds > 0.0)
        std::printf("one node of %d triangles %.0f ms (%.2f of the 64 nodes' %.0f ms), peak resident %.0f MiB "
                    "(64 nodes: %.0f MiB); %llu of %llu triangles stored in %llu submeshes (64 nodes: %llu)\n",
                    kOneNode.triangles(), g_oneNode.seconds * 1e3, g_oneNode.seconds / g_chain.seconds,
                    g_chain.seconds * 1e3, double(g_oneNode.peakKiB) / 1024.0, double(g_chain.peakKiB) / 1024.0,
                    static_cast<unsigned long long>(g_oneNode.triangles),
                    static_cast<unsigned long long>(kOneNode.triangles()),
                    static_cast<unsigned long long>(g_oneNode.subMeshes),
                    static_cast<unsigned long long>(g_chain.subMeshes));
    return 0;
}
