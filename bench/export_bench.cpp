// One whole export of an animated model through the plug-in's code: a
// generated scene of 200 bones (the most an export takes) keyed at each of
// 3,000 frames and a million skinned triangles, built in memory through the
// host stand-in so the figures are the export's and not a scene file's.
//
// The phases are timed by running the hierarchy converter's stages in the
// driver's order (purge and skins off with the walk, node conversion, the
// model's assembly with the animation's keyframe reduction, saving); node
// conversion samples every bone before it converts any mesh, and the
// progress bar it advances after each bone tells where sampling ends. Then one whole DoExport is timed, with
// the peak resident memory it adds to the scene's. Beside them, measured
// in the same run: writing the same number of bytes to a file in the same
// folder, and a memcpy of them.
#include "bench/benchmain.h"
#include "bench/skinnedgrid.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkresourcemanager.h"
#include "exporter/vlexpdriver.h"
#include "exporter/vlexphierconverter.h"
#include "exporter/vlexporter.h"
#include "exporter/vlexpsettings.h"
#include "platform/maxsdk/memscene.h"
#include "platform/winui/messagebox.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace MaxSDK;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 3000;
constexpr int kTicksPerFrame = 160;
constexpr int kMeshes = 32;
// The root and the mesh nodes are bones too: the skeleton has exactly the
// most nodes an export takes.
constexpr int kBoneNodes = int(VLEXP::MAX_BONE_NODES) - 1 - kMeshes;
constexpr BenchGrid::Shape kShape{kMeshes, 64, 256, kBoneNodes}; // 32,768 triangles a mesh

// ---- the generated scene ----------------------------------------------------

// Records when node conversion advances the progress bar.
class TimedScene : public MemScene {
public:
    std::vector<Clock::time_point> updates;
    void ProgressUpdate(int percent, BOOL showPercent, const MCHAR* title) override
    {
        updates.push_back(Clock::now());
        MemScene::ProgressUpdate(percent, showPercent, title);
    }
};

// A box mesh from lo to hi.
Mesh boxMesh(const Point3& lo, const Point3& hi)
{
    Mesh mesh;
    mesh.setNumVerts(8);
    for (int i = 0; i < 8; ++i)
        mesh.verts[size_t(i)] = Point3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    static const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                     {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    mesh.setNumFaces(12);
    for (int f = 0; f < 12; ++f)
        mesh.faces[size_t(f)].setVerts(DWORD(faces[f][0]), DWORD(faces[f][1]), DWORD(faces[f][2]));
    return mesh;
}

// Bone b under its parent, turning and rocking on its own period at every
// frame relative to it.
MemNode* addBone(MemScene& s, MemNode* parent, int b)
{
    MemNode* bone = s.addNode(MSTR::fromUtf8("Bone" + std::to_string(b)), parent);
    bone->setObject(s.addDummy());
    bone->setLocal(true);
    const Point3 offset = b == 0 ? Point3(0.0f, 0.0f, 95.0f) : Point3(4.0f + float(b % 3), 0.0f, 6.0f);
    const float period = float(60 + b % 40);
    for (int f = 0; f < kFrames; ++f) {
        const float phase = 6.2831853f * float(f) / period + float(b);
        const Matrix3 tm = RotateZMatrix(0.4f * std::sin(phase)) * RotateXMatrix(0.2f * std::cos(phase)) *
                           TransMatrix(offset);
        bone->setTMKey(f * kTicksPerFrame, tm);
    }
    return bone;
}

// Bones in a binary tree under a root bone; the grids skinned over all of
// them, and the model's box.
std::unique_ptr<TimedScene> buildScene()
{
    auto s = std::make_unique<TimedScene>();
    s->setTicksPerFrame(kTicksPerFrame);
    s->setAnimRange(0, (kFrames - 1) * kTicksPerFrame);
    std::vector<MemNode*> bones;
    for (int b = 0; b < kBoneNodes; ++b)
        bones.push_back(addBone(*s, b == 0 ? s->root() : bones[size_t((b - 1) / 2)], b));
    for (int n = 0; n < kMeshes; ++n) {
        MemNode* node = s->addNode(MSTR::fromUtf8("Body" + std::to_string(n)));
        BenchGrid::attachSkinnedGrid(*s, kShape, n, node, bones);
    }
    MemNode* box = s->addNode(u"AABB");
    box->setObject(s->addTriObject(boxMesh(Point3(0.0f, 0.0f, -5.0f),
                                           Point3(8.0f * (kShape.quadsX + 16), 4.0f * (kShape.quadsY + 32), 200.0f))));
    return s;
}

// The folder the export writes in, with the host directory and the texture
// roots under it. The meshes have no material, so each takes the default
// texture, copied from the source root into the target root's folder of the
// same name (a copy makes no folder). The exporter lower-cases its output
// path, so the folder's name has no capitals.
struct Workspace {
    std::filesystem::path dir;
    Workspace()
    {
        dir = std::filesystem::temp_directory_path() / ("export-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "host" / "plugins");
        std::filesystem::create_directories(dir / "source" / "toolres");
        std::filesystem::create_directories(dir / "target" / "toolres");
        std::ofstream(dir / "source" / "toolres" / "default_texture.dds") << std::string(4096, 'd');
    }
    ~Workspace() { std::filesystem::remove_all(dir); }
    std::string file(const char* name) const { return (dir / name).string(); }
};

struct Bench {
    Workspace workspace;
    std::unique_ptr<TimedScene> scene;
    Bench()
    {
        // The splitting of the skins into patches is told in a message box
        // per mesh: counted and answered.
        Platform::setMessageBoxHandler([this](const Platform::MessageBoxCall&) {
            ++messages;
            return Platform::IDOK;
        });
        scene = buildScene();
        scene->setHostDir(MSTR::fromUtf8(workspace.dir.string() + "/host/"));
        scene->setSuppressPrompts(true);
        scene->makeCurrent();
        VLEXP::initializePlugin();
    }
    ~Bench()
    {
        VLEXP::shutdownPlugin();
        Platform::setMessageBoxHandler({});
    }
    size_t messages = 0;
};

Bench& bench()
{
    static Bench b;
    return b;
}

void configureExport(const Workspace& workspace)
{
    VLEXP::EXPORT_SETTING_T& s = VLEXP::g_exportSettings;
    std::memset(&s, 0, sizeof(s));
    s.exportType = VLEXP::EXPORT_ANIMATED_MODEL;
    s.normals = 1;
    s.tangents = 1;
    s.uvSetCount = 2;
    s.startFrame = 0;
    s.endFrame = kFrames - 1;
    s.posThreshold = 0.01f;
    s.rotThreshold = 0.1f;
    s.scaleThreshold = 0.001f;
    std::snprintf(s.sourceRoot, sizeof s.sourceRoot, "%s", workspace.file("source").c_str());
    std::snprintf(s.targetRoot, sizeof s.targetRoot, "%s", workspace.file("target").c_str());
}

// ---- the phases ------------------------------------------------------------------

struct Phases {
    double walk = 0, sampling = 0, meshes = 0, reduction = 0, assembly = 0, saving = 0;
    double total() const { return walk + sampling + meshes + reduction + assembly + saving; }
    void add(const Phases& o, double share)
    {
        walk += o.walk * share;
        sampling += o.sampling * share;
        meshes += o.meshes * share;
        reduction += o.reduction * share;
        assembly += o.assembly * share;
        saving += o.saving * share;
    }
};

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

Phases g_phases;
double g_doExport = 0, g_write = 0, g_memcpy = 0;
uint64_t g_outputBytes = 0;
long g_sceneKiB = 0, g_peakKiB = 0;
size_t g_bones = 0, g_samples = 0, g_tracks = 0, g_keys = 0, g_vertices = 0, g_patches = 0;

bool runPhases(Phases& p)
{
    Bench& b = bench();
    TimedScene& scene = *b.scene;
    configureExport(b.workspace);
    const VLEXP::EXPORT_SETTING_T& s = VLEXP::g_exportSettings;
    const std::string path = b.workspace.file("phases.zmod");
    const int tpf = scene.ticksPerFrame();
    VLEXP::ExportContext context(s, &scene, s.startFrame * tpf, s.endFrame * tpf);
    VLEXP::HierConverter hier(context);

    const auto t0 = Clock::now();
    if (Zelk::ResourceManager* resources = Zelk::ResourceManager::getSingletonPtr()) {
        resources->purge(false);
        resources->purgeStep();
    }
    // The skins stay off from the walk to the saved file, as the driver has them.
    struct SkinsOff {
        std::vector<MaxSDK::Modifier*> modifiers;
        ~SkinsOff() { VLEXP::enableSkinModifiers(modifiers); }
    } skinsOff{VLEXP::disableSkinModifiers(scene.root())};
    if (hier.walkNode(scene.root()) != 0)
        return false;
    const auto t1 = Clock::now();
    scene.updates.clear();
    if (hier.convertNodes() != 0 || !context.report.failedCopies().empty())
        return false;
    const auto t2 = Clock::now();
    // The update after the last bone ends sampling.
    const size_t bones = hier.boneNodes.size();
    if (bones == 0 || scene.updates.size() != bones + hier.geometryNodes.size())
        return false;
    const auto sampled = scene.updates[bones - 1];
    g_samples = 0;
    for (const VLEXP::AnimationConverter& c : hier.animConverters)
        g_samples += c.frames.size();

    // Assembled as Orvandel::buildModelData does, with the animation (and
    // its keyframe reduction) timed on its own.
    auto model = Zelk::RefPtr<Zelk::ModelData>::adopt(new Zelk::ModelData);
    model->setSkeleton(hier.buildSkeleton().detach());
    const auto t3 = Clock::now();
    const Zelk::RefPtr<Zelk::AnimationData> animation =
        hier.buildAnimation(s.posThreshold, s.rotThreshold, s.scaleThreshold);
    const auto t4 = Clock::now();
    model->addAnimation(animation.get());
    const Zelk::BoundingBox box = hier.getModelBounds();
    model->setBounds(box.min, box.max, box.isValid());
    model->setBSPData(hier.findBSPData(scene.root()).detach());
    for (const VLEXP::HierConverter::ANCHOR_T& a : hier.anchors)
        model->getAnchors().push_back({a.boneIndex, a.anchorId});
    for (const VLEXP::HierConverter::MeshNodeData& m : hier.meshNodes) {
        m.mesh->addRef();
        model->addMesh(m.mesh.get());
    }
    const auto t5 = Clock::now();
    if (!Zelk::saveResourceFile(model.get(), Zelk::FixedString(path.c_str())))
        return false;
    const auto t6 = Clock::now();

    p.walk = seconds(t0, t1);
    p.sampling = seconds(t1, sampled);
    p.meshes = seconds(sampled, t2);
    p.reduction = seconds(t3, t4);
    p.assembly = seconds(t2, t3) + seconds(t4, t5);
    p.saving = seconds(t5, t6);

    g_outputBytes = std::filesystem::file_size(path);
    g_bones = bones;
    g_tracks = size_t(animation->getBoneTrackCount());
    g_keys = 0;
    for (int32_t i = 0; i < animation->getBoneTrackCount(); ++i)
        if (const Zelk::BoneTrack* track = animation->getBoneTrack(i))
            g_keys += size_t(track->getTranslation().getKeyCount() + track->getRotation().getKeyCount() +
                             track->getScale().getKeyCount());
    g_vertices = g_patches = 0;
    for (const Zelk::MeshData* mesh : model->getMeshes())
        for (const Zelk::SubMeshData* sub : mesh->getSubMeshes()) {
            g_vertices += sub->getVertexData()->getVertexCount();
            g_patches += sub->getSkinPatches().size();
        }
    return true;
}

// Figures are the means over the iterations.
void BM_ExportPhases(benchmark::State& state)
{
    g_phases = Phases();
    for (auto _ : state) {
        Phases p;
        if (!runPhases(p)) {
            state.SkipWithError("the export stopped, or node conversion did not report each bone and mesh");
            return;
        }
        g_phases.add(p, 1.0 / double(state.max_iterations));
        state.SetIterationTime(p.total());
    }
    state.counters["walk_ms"] = g_phases.walk * 1e3;
    state.counters["sampling_ms"] = g_phases.sampling * 1e3;
    state.counters["meshes_ms"] = g_phases.meshes * 1e3;
    state.counters["reduction_ms"] = g_phases.reduction * 1e3;
    state.counters["assembly_ms"] = g_phases.assembly * 1e3;
    state.counters["saving_ms"] = g_phases.saving * 1e3;
    state.counters["output_MiB"] = double(g_outputBytes) / 1048576.0;
}

void BM_DoExport(benchmark::State& state)
{
    Bench& b = bench();
    const MSTR name = MSTR::fromUtf8(b.workspace.file("whole.zmod"));
    g_doExport = 0;
    for (auto _ : state) {
        configureExport(b.workspace);
        b.scene->makeCurrent();
        BenchGrid::resetPeak();
        g_sceneKiB = BenchGrid::residentKiB();
        const auto start = Clock::now();
        VLEXP::Orvandel exporter;
        const int answer = exporter.DoExport(name.data(), nullptr, b.scene.get(), 1, 0);
        const double took = seconds(start, Clock::now());
        g_peakKiB = BenchGrid::peakResidentKiB();
        if (answer != 1) {
            state.SkipWithError("DoExport answered failure");
            return;
        }
        g_doExport += took / double(state.max_iterations);
        state.SetIterationTime(took);
    }
    state.counters["peak_MiB"] = double(g_peakKiB) / 1024.0;
    state.counters["added_MiB"] = double(g_peakKiB - g_sceneKiB) / 1024.0;
}

// The same number of bytes as the model file, written to the same folder.
void BM_WriteSameBytes(benchmark::State& state)
{
    if (g_outputBytes == 0) {
        state.SkipWithError("no model file was written");
        return;
    }
    const std::vector<char> bytes(g_outputBytes, 'z');
    const std::string path = bench().workspace.file("bare.bin");
    g_write = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            state.SkipWithError("cannot write the file");
            return;
        }
        const double took = seconds(start, Clock::now());
        g_write += took / double(state.max_iterations);
        state.SetIterationTime(took);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * g_outputBytes));
}

void BM_MemcpySameBytes(benchmark::State& state)
{
    if (g_outputBytes == 0) {
        state.SkipWithError("no model file was written");
        return;
    }
    const std::vector<char> from(g_outputBytes, 'z');
    std::vector<char> to(g_outputBytes);
    g_memcpy = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const double took = seconds(start, Clock::now());
        g_memcpy += took / double(state.max_iterations);
        state.SetIterationTime(took);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * g_outputBytes));
}

// ---- sampling and the depth of the tree ------------------------------------------

// As many bone nodes as an export takes (the scene root and 199 bones), keyed
// at every frame as above, with nothing else: bone b hangs under bone
// parentOf(b), or under the root.
template <class ParentOf>
std::unique_ptr<MemScene> buildBones(ParentOf parentOf)
{
    auto s = std::make_unique<MemScene>();
    s->setTicksPerFrame(kTicksPerFrame);
    s->setAnimRange(0, (kFrames - 1) * kTicksPerFrame);
    std::vector<MemNode*> bones;
    for (int b = 0; b + 1 < int(VLEXP::MAX_BONE_NODES); ++b) {
        const int p = parentOf(b);
        bones.push_back(addBone(*s, p < 0 ? s->root() : bones[size_t(p)], b));
    }
    return s;
}

// Node conversion of a single animation: every bone sampled at every frame,
// no mesh. Each run has a scene of its own, as each export reads the scene
// afresh.
template <class ParentOf>
void sampleBones(benchmark::State& state, ParentOf parentOf, double& mean)
{
    bench();
    mean = 0;
    for (auto _ : state) {
        std::unique_ptr<MemScene> scene = buildBones(parentOf);
        configureExport(bench().workspace);
        VLEXP::g_exportSettings.exportType = VLEXP::EXPORT_SINGLE_ANIMATION;
        scene->makeCurrent();
        const int tpf = scene->ticksPerFrame();
        const VLEXP::EXPORT_SETTING_T& s = VLEXP::g_exportSettings;
        VLEXP::ExportContext context(s, scene.get(), s.startFrame * tpf, s.endFrame * tpf);
        VLEXP::HierConverter hier(context);
        if (hier.walkNode(scene->root()) != 0) {
            state.SkipWithError("the walk stopped");
            break;
        }
        const auto start = Clock::now();
        const int code = hier.convertNodes();
        const double took = seconds(start, Clock::now());
        if (code != 0 || hier.animConverters.size() != VLEXP::MAX_BONE_NODES) {
            state.SkipWithError("node conversion did not sample every bone");
            break;
        }
        mean += took / double(state.max_iterations);
        state.SetIterationTime(took);
    }
    bench().scene->makeCurrent();
}

double g_sampleChain = 0, g_sampleTree = 0;

// Each bone under the one before: 199 levels below the root.
void BM_SampleChain(benchmark::State& state)
{
    sampleBones(state, [](int b) { return b - 1; }, g_sampleChain);
}

// A binary tree: 8 levels below the root.
void BM_SampleTree(benchmark::State& state)
{
    sampleBones(state, [](int b) { return b == 0 ? -1 : (b - 1) / 2; }, g_sampleTree);
}

BENCHMARK(BM_SampleChain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SampleTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportPhases)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DoExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WriteSameBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MemcpySameBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchMain::runBenchmarks(argc, argv))
        return 1;
    if (g_phases.total() > 0.0) {
        const Phases& p = g_phases;
        std::printf("scene: %zu bones x %d frames, %d triangles in %d skinned meshes\n", g_bones, kFrames,
                    kMeshes * kShape.triangles(), kMeshes);
        std::printf("phases: walk %.0f ms, sampling %.0f ms, meshes %.0f ms, reduction %.0f ms, assembly %.0f ms, "
                    "saving %.0f ms (total %.0f ms)\n",
                    p.walk * 1e3, p.sampling * 1e3, p.meshes * 1e3, p.reduction * 1e3, p.assembly * 1e3,
                    p.saving * 1e3, p.total() * 1e3);
        std::printf("output: %.1f MiB; %zu bone tracks, %zu keys kept of %zu sampled; %zu vertices in %zu skin "
                    "patches\n",
                    double(g_outputBytes) / 1048576.0, g_tracks, g_keys, g_samples * 3, g_vertices, g_patches);
        std::printf("message boxes answered: %zu\n", bench().messages);
    }
    if (g_sampleChain > 0.0 && g_sampleTree > 0.0)
        std::printf("sampling %zu bone nodes x %d frames: a chain 199 levels deep %.0f ms, a tree 8 levels deep %.0f "
                    "ms: %.2fx (goal: at most 1.5x)\n",
                    VLEXP::MAX_BONE_NODES, kFrames, g_sampleChain * 1e3, g_sampleTree * 1e3,
                    g_sampleChain / g_sampleTree);
    if (g_doExport > 0.0)
        std::printf("whole DoExport %.0f ms; peak resident %.0f MiB, of which the scene %.0f MiB\n", g_doExport * 1e3,
                    double(g_peakKiB) / 1024.0, double(g_sceneKiB) / 1024.0);
    if (g_write > 0.0 && g_phases.saving > 0.0)
        std::printf("saving %.0f ms against writing the same bytes %.1f ms (%.1fx) and their memcpy %.2f ms\n",
                    g_phases.saving * 1e3, g_write * 1e3, g_phases.saving / g_write, g_memcpy * 1e3);
    return 0;
}
