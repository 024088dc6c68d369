// The mesh chain (host mesh to engine MeshData: normals, channels, tangent
// frames, skin weights, skin patches, vertex and index data) on a generated
// skinned scene of about a million triangles, against the Assimp library's
// post-processing of the same triangles in the same run: join identical
// vertices, smooth normals, tangent space, four bone weights, split at 70
// bones. Each side's peak resident memory is measured from a reset of the
// process's high-water mark.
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
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace MaxSDK;

namespace {

constexpr int kNodes = 64;
constexpr int kQuadsX = 64;
constexpr int kQuadsY = 128; // 64 x 128 quads = 16,384 triangles per node
constexpr int kBones = 100;
constexpr int kVertsX = kQuadsX + 1;
constexpr int kVertsY = kQuadsY + 1;
constexpr int kTriangles = kQuadsX * kQuadsY * 2;

// ---- the generated scene ----------------------------------------------------

// One influence list per grid vertex: four bones of the 100, nearer bones
// heavier, changing smoothly across the grid so that palettes overflow the
// way a real character's do.
struct GridSkin {
    int bone[4];
    float weight[4];
};

GridSkin skinAt(int node, int x, int y)
{
    GridSkin s;
    const int base = (node * 7 + (y * 10) / kVertsY * 9 + (x * 4) / kVertsX) % kBones;
    const float wave = 0.5f + 0.5f * std::sin(0.37f * float(x) + 0.11f * float(y));
    const float w[4] = {0.4f + 0.2f * wave, 0.3f - 0.1f * wave, 0.2f - 0.05f * wave, 0.1f - 0.05f * wave};
    for (int i = 0; i < 4; ++i) {
        s.bone[i] = (base + i * 3) % kBones;
        s.weight[i] = w[i];
    }
    return s;
}

Point3 gridPoint(int node, int x, int y)
{
    const float fx = float(x), fy = float(y);
    return Point3(fx + float(node % 8) * 80.0f, fy + float(node / 8) * 160.0f,
                  4.0f * std::sin(fx * 0.2f) * std::cos(fy * 0.1f));
}

// Smoothing regions of 16 x 16 quads, so normals split along their borders.
DWORD smoothingGroup(int qx, int qy)
{
    return 1u << (((qx / 16) + (qy / 16) * 3) % 8);
}

Mesh makeGridMesh(int node)
{
    Mesh mesh;
    mesh.setNumVerts(kVertsX * kVertsY);
    for (int y = 0; y < kVertsY; ++y)
        for (int x = 0; x < kVertsX; ++x)
            mesh.verts[size_t(y * kVertsX + x)] = gridPoint(node, x, y);
    mesh.setNumMaps(3);
    mesh.setMapSupport(1);
    mesh.setMapSupport(2);
    mesh.setNumFaces(kTriangles);
    mesh.setNumMapVerts(1, kVertsX * kVertsY);
    mesh.setNumMapVerts(2, kVertsX * kVertsY);
    for (int y = 0; y < kVertsY; ++y)
        for (int x = 0; x < kVertsX; ++x) {
            const size_t i = size_t(y * kVertsX + x);
            mesh.Map(1)->verts[i] = Point3(float(x) / kQuadsX, float(y) / kQuadsY, 0.0f);
            mesh.Map(2)->verts[i] = Point3(float(x) / 8.0f, float(y) / 8.0f, 0.0f);
        }
    int f = 0;
    for (int qy = 0; qy < kQuadsY; ++qy)
        for (int qx = 0; qx < kQuadsX; ++qx) {
            const DWORD a = DWORD(qy * kVertsX + qx), b = a + 1, c = a + kVertsX, d = c + 1;
            const DWORD tris[2][3] = {{a, b, d}, {d, c, a}};
            for (const auto& t : tris) {
                mesh.faces[size_t(f)].setVerts(t[0], t[1], t[2]);
                mesh.faces[size_t(f)].setSmGroup(smoothingGroup(qx, qy));
                mesh.faces[size_t(f)].setMatID(0);
                for (int ch = 1; ch <= 2; ++ch)
                    mesh.Map(ch)->faces[size_t(f)].setTVerts(t[0], t[1], t[2]);
                ++f;
            }
        }
    return mesh;
}

struct Scene {
    MemScene host;
    std::vector<MemNode*> bones;
    std::vector<MemNode*> meshes;
};

std::unique_ptr<Scene> buildScene()
{
    auto s = std::make_unique<Scene>();
    for (int b = 0; b < kBones; ++b) {
        MemNode* bone = s->host.addNode(MSTR::fromUtf8("Bone" + std::to_string(b)));
        bone->setObject(s->host.addDummy());
        bone->setTM(TransMatrix(Point3(float(b % 10) * 60.0f, float(b / 10) * 100.0f, 0.0f)));
        s->bones.push_back(bone);
    }
    for (int n = 0; n < kNodes; ++n) {
        MemNode* node = s->host.addNode(MSTR::fromUtf8("Body" + std::to_string(n)));
        TriObject* tri = s->host.addTriObject(makeGridMesh(n));
        MemSkin* skin = s->host.addSkin();
        for (MemNode* b : s->bones)
            skin->addBone(b);
        std::vector<std::vector<MemSkin::Influence>> weights(size_t(kVertsX * kVertsY));
        for (int y = 0; y < kVertsY; ++y)
            for (int x = 0; x < kVertsX; ++x) {
                const GridSkin g = skinAt(n, x, y);
                auto& list = weights[size_t(y * kVertsX + x)];
                for (int i = 0; i < 4; ++i)
                    list.push_back({g.bone[i], g.weight[i]});
            }
        skin->bindNode(node, std::move(weights));
        MemDerivedObject* derived = s->host.addDerivedObject(tri);
        derived->addModifier(skin);
        node->setObject(derived);
        s->meshes.push_back(node);
    }
    return s;
}

// ---- memory -------------------------------------------------------------------

// The process's resident high-water mark in KiB (VmHWM).
long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Frees what the allocator keeps and starts the high-water mark afresh at
// the current resident size.
void resetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// ---- the two sides ------------------------------------------------------------

struct Figures {
    double seconds = 0.0;
    long peakKiB = 0;
    uint64_t vertices = 0;
    uint64_t pieces = 0; // skin patches / meshes after the bone split
};
Figures g_chain, g_assimp;

void configureExport()
{
    VLEXP::EXPORT_SETTING_T& s = VLEXP::g_exportSettings;
    std::memset(&s, 0, sizeof(s));
    s.exportType = 0;
    s.normals = 1;
    s.tangents = 1;
    s.vertexColour = 1;
    s.uvSetCount = 2;
    std::strcpy(s.sourceRoot, "bench-source");
    std::strcpy(s.targetRoot, "bench-target");
}

Figures runChain(Scene& scene)
{
    Figures f;
    configureExport();
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    {
        VLEXP::HierConverter hier(0, 0);
        hier.walkNode(&scene.host, scene.host.root());
        for (const VLEXP::HierConverter::GeomNode& g : hier.geometryNodes)
            hier.convertMeshNode(g.node);
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& m : hier.meshNodes)
            for (const Zelk::SubMeshData* sub : m.mesh->getSubMeshes()) {
                f.vertices += sub->getVertexData()->getVertexCount();
                f.pieces += sub->getSkinPatches().size();
            }
    }
    f.peakKiB = peakResidentKiB();
    return f;
}

// The same triangles as the host gives them to the chain: three corners per
// triangle with their positions, two texture channels and four weights.
aiMesh* makeAssimpMesh(int node)
{
    auto* m = new aiMesh;
    m->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    m->mNumVertices = kTriangles * 3;
    m->mVertices = new aiVector3D[m->mNumVertices];
    for (int ch = 0; ch < 2; ++ch) {
        m->mTextureCoords[ch] = new aiVector3D[m->mNumVertices];
        m->mNumUVComponents[ch] = 2;
    }
    m->mNumFaces = kTriangles;
    m->mFaces = new aiFace[kTriangles];
    std::vector<std::vector<aiVertexWeight>> perBone(kBones);
    unsigned v = 0;
    int f = 0;
    for (int qy = 0; qy < kQuadsY; ++qy)
        for (int qx = 0; qx < kQuadsX; ++qx) {
            const int corners[2][3][2] = {{{qx, qy}, {qx + 1, qy}, {qx + 1, qy + 1}},
                                          {{qx + 1, qy + 1}, {qx, qy + 1}, {qx, qy}}};
            for (const auto& t : corners) {
                aiFace& face = m->mFaces[f++];
                face.mNumIndices = 3;
                face.mIndices = new unsigned[3];
                for (int k = 0; k < 3; ++k, ++v) {
                    const int x = t[k][0], y = t[k][1];
                    const Point3 p = gridPoint(node, x, y);
                    m->mVertices[v] = aiVector3D(p.x, p.y, p.z);
                    m->mTextureCoords[0][v] = aiVector3D(float(x) / kQuadsX, float(y) / kQuadsY, 0.0f);
                    m->mTextureCoords[1][v] = aiVector3D(float(x) / 8.0f, float(y) / 8.0f, 0.0f);
                    face.mIndices[k] = v;
                    const GridSkin g = skinAt(node, x, y);
                    for (int i = 0; i < 4; ++i)
                        perBone[size_t(g.bone[i])].push_back(aiVertexWeight(v, g.weight[i]));
                }
            }
        }
    std::vector<aiBone*> bones;
    for (int b = 0; b < kBones; ++b) {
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
    static const char obj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const aiScene* loaded = importer.ReadFileFromMemory(obj, sizeof(obj) - 1, 0, "obj");
    if (!loaded) {
        std::fprintf(stderr, "assimp: %s\n", importer.GetErrorString());
        std::abort();
    }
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
    importer.SetPropertyInteger(AI_CONFIG_PP_SBBC_MAX_BONES, 70);
    importer.SetPropertyInteger(AI_CONFIG_PP_LBW_MAX_WEIGHTS, 4);
    loadIntoImporter(importer);
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const aiScene* done =
        importer.ApplyPostProcessing(aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals |
                                     aiProcess_CalcTangentSpace | aiProcess_LimitBoneWeights |
                                     aiProcess_SplitByBoneCount);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peakKiB = peakResidentKiB();
    if (!done) {
        std::fprintf(stderr, "assimp: %s\n", importer.GetErrorString());
        std::abort();
    }
    for (unsigned i = 0; i < done->mNumMeshes; ++i)
        f.vertices += done->mMeshes[i]->mNumVertices;
    f.pieces = done->mNumMeshes;
    return f;
}

void report(benchmark::State& state, const Figures& f)
{
    state.counters["peak_MiB"] = double(f.peakKiB) / 1024.0;
    state.counters["vertices"] = double(f.vertices);
    state.counters["pieces"] = double(f.pieces);
}

void BM_MeshChain(benchmark::State& state)
{
    std::unique_ptr<Scene> scene = buildScene();
    Platform::setMessageBoxHandler([](const Platform::MessageBoxCall&) { return Platform::IDOK; });
    for (auto _ : state) {
        g_chain = runChain(*scene);
        state.SetIterationTime(g_chain.seconds);
    }
    Platform::setMessageBoxHandler({});
    report(state, g_chain);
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
BENCHMARK(BM_Assimp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_chain.seconds > 0.0 && g_assimp.seconds > 0.0)
        std::printf("mesh chain %.0f ms, Assimp %.0f ms: ratio %.2f (chain / Assimp); peak resident "
                    "%.0f MiB (chain), %.0f MiB (Assimp); %d triangles\n",
                    g_chain.seconds * 1e3, g_assimp.seconds * 1e3, g_chain.seconds / g_assimp.seconds,
                    double(g_chain.peakKiB) / 1024.0, double(g_assimp.peakKiB) / 1024.0, kNodes * kTriangles);
    return 0;
}
