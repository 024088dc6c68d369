// One frame of the scene runtime: 100 instances of a 70-bone skinned model,
// each blending two animation tracks (player, skeleton pose, skin-patch
// palette and shader contexts), beside the bare matrix work of the same
// poses on plain arrays, so the ratio reads off one run. A steady frame must
// allocate nothing: every operator new is counted, and a frame that
// allocates fails the benchmark. The summary line sets the fastest frame of
// each side against the other.
#include "bench/benchmain.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/resources/zelkxmldata.h"
#include "engine/runtime/zelkmodel.h"
#include "engine/runtime/zelkshadercontext.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// ---- Allocation counting ----

namespace {
// Counts every allocation made through the replaced operators below. Only totals taken before and
// after the timed frames are compared, so relaxed ordering is enough.
std::atomic<uint64_t> g_allocations{0};

// Maps size 0 to 1 so that malloc still hands back a distinct block. On failure it throws
// bad_alloc, as a throwing operator new must.
void* countedAlloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(size_t size, std::align_val_t align)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const size_t a = static_cast<size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // size 40 with alignment 32 gives (40 + 31) / 32 * 32 = 64.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Every global form of new is routed through the counter, so any heap use inside a steady frame
// shows in g_allocations, whichever form the engine or the standard library picks.
void* operator new(size_t size) { return countedAlloc(size); }
void* operator new[](size_t size) { return countedAlloc(size); }
// The nothrow form counts too, but returns null on failure instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
// Every delete form frees with free, which matches both malloc and aligned_alloc. Frees are not
// counted; only allocations make a frame fail.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace Zelk;

// A model of 70 bones drawn 100 times per frame; both benchmarks use these counts, so their
// per-instance figures compare.
constexpr int32_t kBones = 70;
constexpr int32_t kInstances = 100;
constexpr int32_t kKeys = 31;  // per sequence: one every 33 ms over a second

const char* const kTemplates = R"(<Materials>
  <Template name="skin">
    <Params>
      <Param name="g_DiffuseTex" type="texture"/>
      <Param name="g_Tint" type="float4"/>
      <Param name="g_Gloss" type="float" default="8"/>
      <Param name="USE_FOG" type="macro" default="1"/>
    </Params>
    <Technique name="main" usage="1"/>
  </Template>
</Materials>)";

// A template manager that reads techniques, as one that comes with a back end.
class BenchTemplates : public MaterialManager {
public:
    // Parses the template XML before anything else exists; Scene declares this member first so
    // that the template is loaded before makeBenchModel creates its material.
    BenchTemplates()
    {
        XmlData xml;
        xml.loadBuffer(kTemplates, std::strlen(kTemplates));
        loadTemplates(xml);
    }
    // Both back-end hooks return 0 and do nothing, so no graphics back end is needed.
    intptr_t backendOperation1(void*) override { return 0; }
    intptr_t backendOperation2(void*) override { return 0; }
};

// A small deterministic generator, so every run poses the same bones.
struct Lcg {
    // A fixed seed, so every run and both benchmarks draw the same sequence.
    uint32_t s = 12345;
    float next()
    {
        // A 32-bit linear congruential step; unsigned wrap-around does the modulo 2^32.
        s = s * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give [0, 1), then scaled to [-1, 1): s >> 8 = 8388608
        // gives 0.5, and so 0.0.
        return static_cast<float>(s >> 8) / 16777216.0f * 2.0f - 1.0f;
    }
};

Quaternion randomRotation(Lcg& r)
{
    // The fourth component lies in [1, 3) while the others lie in [-1, 1), so the length is at
    // least 1 and normalising never divides by zero.
    Quaternion q(r.next(), r.next(), r.next(), r.next() + 2.0f);
    q.normalise();
    return q;
}

// 70 bones in a binary tree, one skinned submesh of 2000 vertices in one
// 70-bone patch with bind matrices, and an animation of two sequences whose
// tracks move every bone.
RefPtr<ModelData> makeBenchModel()
{
    Lcg r;
    auto model = RefPtr<ModelData>::adopt(new ModelData);
    auto* skeleton = new SkeletonData;
    for (int32_t i = 0; i < kBones; ++i) {
        auto* b = new BoneData;
        b->setName(FixedString(("bone" + std::to_string(i)).c_str()));
        b->setId(i);
        // Parent (i - 1) / 2 makes a binary tree: bones 1 and 2 hang from 0, bones 5 and 6 from 2.
        // A parent always has a lower index, so one forward pass can build world matrices.
        b->setParentId(i == 0 ? -1 : (i - 1) / 2);
        skeleton->addBone(b);
    }
    model->setSkeleton(skeleton);

    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    addVertexElement(decl, VET_FLOAT3, VES_NORMAL, 0);
    addVertexElement(decl, VET_UBYTE4, VES_BLEND_WEIGHTS, 0);
    addVertexElement(decl, VET_UBYTE4, VES_BLEND_INDICES, 0);
    addVertexElement(decl, VET_FLOAT2, VES_TEXTURE_COORDINATES, 0);
    auto* vertices = new VertexData(decl, 2000);
    auto* indices = new IndexData(6000);
    // 6000 indices cycle through the 2000 vertices, each vertex used three times; 1999 fits in
    // uint16_t.
    for (uint64_t i = 0; i < 6000; ++i)
        indices->getIndices()[i] = static_cast<uint16_t>(i % 2000);
    indices->setVertexRange(0, 2000);
    auto* sub = new SubMeshData;
    sub->setPrimitiveType(PT_TRIANGLE_LIST);
    sub->setMaxBoneInfluences(4);
    sub->setVertexData(vertices);
    sub->setIndexData(indices);
    vertices->release();
    indices->release();
    auto* material = new Material(FixedString("skin"));
    material->setName("skin");
    sub->setMaterial(material);
    material->release();
    auto* patch = new SkinPatch;
    patch->setVertexCount(2000);
    patch->setIndexCount(6000);
    // Patch slot i names skeleton bone i, and its bind matrix is pushed in the same order, so
    // slots and matrices stay paired.
    for (int32_t i = 0; i < kBones; ++i) {
        patch->getBones().push_back(static_cast<uint16_t>(i));
        Matrix4 bind;
        bind.makeTransform(Vector3(1, 1, 1), randomRotation(r), Vector3(r.next(), r.next(), r.next()));
        patch->getBoneMatrices().push_back(bind);
    }
    sub->addSkinPatch(patch);
    auto* mesh = new MeshData;
    mesh->setName(FixedString("body"));
    mesh->setSkinned(true);
    mesh->addSubMesh(sub);
    mesh->updateBounds();
    model->addMesh(mesh);
    model->setBounds(Vector3(-1, -1, -1), Vector3(1, 1, 1));

    auto* anim = new AnimationData;
    // The two sequences span 0–1000 and 1000–2000, the same spans as the key times written below.
    anim->getSequences() = {{1, 0, 1000, 0}, {2, 1000, 2000, 0}};
    for (int32_t i = 0; i < kBones; ++i) {
        auto* t = new BoneTrack;
        t->setBoneName(FixedString(("bone" + std::to_string(i)).c_str()));
        for (int32_t k = 0; k < 2 * kKeys; ++k) {
            // Key k = 32 lies in the second sequence: (32 / 31) * 1000 + (32 % 31) * 1000 / 30 =
            // 1033. Key k = 30 gives 30 * 1000 / 30 = 1000, the last key of the first sequence.
            const int32_t time = (k / kKeys) * 1000 + (k % kKeys) * 1000 / (kKeys - 1);
            t->getTranslation().getKeys().push_back({time, Vector3(r.next(), r.next(), r.next())});
            t->getRotation().getKeys().push_back({time, randomRotation(r)});
            t->getScale().getKeys().push_back({time, Vector3(1, 1, 1)});
        }
        // Each channel gets one key-index range per sequence: keys 0–30 and 31–61.
        for (BaseKeyFrameArray* a : {static_cast<BaseKeyFrameArray*>(&t->getTranslation()),
                                     static_cast<BaseKeyFrameArray*>(&t->getRotation()),
                                     static_cast<BaseKeyFrameArray*>(&t->getScale())})
            a->getRanges() = {{0, kKeys - 1}, {kKeys, 2 * kKeys - 1}};
        anim->addBoneTrack(t);
    }
    model->addAnimation(anim);
    anim->release();
    return model;
}

struct Scene {
    // Member order matters: templates are built before data, and pool before renderer, which keeps
    // its address.
    BenchTemplates templates;
    RefPtr<ModelData> data = makeBenchModel();
    // The deleter calls release rather than delete, so each instance is let go through its own
    // reference count.
    std::vector<std::unique_ptr<Model, void (*)(Model*)>> models;
    ShaderContextPool pool;
    Renderer renderer{&pool, nullptr};
    RenderView view;

    Scene()
    {
        view.passKey = 2;  // two lights
        for (int32_t i = 0; i < kInstances; ++i) {
            // Each instance plays tracks 1 and 2 at once on its second argument's slots 0 and 1;
            // the second fades in.
            models.emplace_back(new Model(), [](Model* m) { m->release(); });
            Model& m = *models.back();
            m.setModelData(data.get());
            m.setPosition(i * 30, 0, 1000);
            AnimPlayParams walk;
            walk.id = 1;
            walk.priority = 1;
            AnimPlayParams wave = walk;
            wave.id = 2;
            wave.fadeIn = 0.5f;
            m.playAnimation(0, 0, walk);
            m.playAnimation(0, 1, wave);
            // Start the instances at different times.
            m.update(static_cast<uint32_t>(i * 7));
        }
    }

    void frame()
    {
        // beginFrame comes first, so the contexts of the previous frame are recycled instead of
        // new ones being allocated; the check after the loop expects exactly one used context per
        // instance.
        pool.beginFrame();
        for (auto& m : models) {
            m->update(16);
            m->render(renderer, view);
        }
    }
};

// The fastest frame of each benchmark, in seconds: on a shared machine the
// least disturbed one is the truest figure of both.
double g_fastestFrame = 0.0;
// 0.0 means no frame has been timed yet; main prints the summary only when both values are set.
double g_fastestFloor = 0.0;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void keepFastest(double& fastest, double seconds)
{
    // The first sample replaces the unset 0.0; after that only a faster one does.
    if (fastest == 0.0 || seconds < fastest)
        fastest = seconds;
}

void BM_RuntimeFrame(benchmark::State& state)
{
    Scene scene;
    // Let the pools and lists grow to their steady size.
    for (int i = 0; i < 3; ++i)
        scene.frame();
    // Read after the three warm-up frames, so growth to steady size is not counted against the
    // timed frames.
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene.frame();
        // Reading the pool's byte count keeps the frame's work observable to the compiler.
        benchmark::DoNotOptimize(scene.pool.usedValueBytes());
        keepFastest(g_fastestFrame, secondsSince(start));
    }
    const uint64_t allocations = g_allocations.load() - before;
    // Checked once after the loop; either failure marks the benchmark instead of aborting it.
    if (scene.pool.usedContexts().size() != static_cast<size_t>(kInstances))
        state.SkipWithError("every instance should draw one context");
    if (allocations != 0)
        state.SkipWithError("a steady frame allocated");
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    // kIsRate with kInvert turns instances per second into seconds per instance: 1000 iterations
    // of 100 instances in 2 s give 20 µs.
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kInstances,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RuntimeFrame)->Unit(benchmark::kMicrosecond);

// The arithmetic floor of the same frame: per instance and bone two blended
// poses (lerp and slerp), the local matrix, local x parent, bind x world and
// the palette rows, on plain arrays without key sampling, the player or
// shader contexts.
void BM_MatrixFloor(benchmark::State& state)
{
    Lcg r;
    struct BonePose {
        Vector3 t0, t1;
        Quaternion q0, q1;
    };
    // Every instance reuses these same poses, so each of the 100 instances repeats identical
    // arithmetic.
    std::vector<BonePose> poses(kBones);
    std::vector<Matrix4> bind(kBones);
    for (int32_t i = 0; i < kBones; ++i) {
        poses[i] = {Vector3(r.next(), r.next(), r.next()), Vector3(r.next(), r.next(), r.next()), randomRotation(r),
                    randomRotation(r)};
        bind[i].makeTransform(Vector3(1, 1, 1), randomRotation(r), Vector3(r.next(), r.next(), r.next()));
    }
    std::vector<Matrix4> world(kBones);
    // 12 floats (three rows of four) per bone per instance: 70 * 12 * 100 = 84000.
    std::vector<float> palette(kBones * 12 * kInstances);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t n = 0; n < kInstances; ++n) {
            float* out = palette.data() + n * kBones * 12;
            for (int32_t i = 0; i < kBones; ++i) {
                const BonePose& p = poses[i];
                Quaternion q;
                // The fixed weight 0.5 stands in for the blend of two tracks; the line after does
                // the same for translation.
                Quaternion::slerp(q, p.q0, p.q1, 0.5f);
                const Vector3 t = p.t0 + (p.t1 - p.t0) * 0.5f;
                Matrix4 local;
                local.makeTransform(Vector3(1, 1, 1), q, t);
                // The parent (i - 1) / 2 was already written in this pass, since it has a lower
                // index.
                world[i] = i == 0 ? local : local * world[(i - 1) / 2];
                const Matrix4 m = bind[i] * world[i];
                for (int row = 0; row < 3; ++row)
                    for (int c = 0; c < 4; ++c)
                        out[i * 12 + row * 4 + c] = m[c][row];
            }
        }
        benchmark::DoNotOptimize(palette.data());
        // Together with DoNotOptimize, this forces the palette stores to happen, so the loop
        // cannot be removed.
        benchmark::ClobberMemory();
        keepFastest(g_fastestFloor, secondsSince(start));
    }
    state.counters["per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kInstances,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MatrixFloor)->Unit(benchmark::kMicrosecond);

} // namespace

// A failed run exits with 1. The ratio is printed only when both benchmarks ran, so a filter that
// leaves one of them out skips it: 1500 µs against 500 µs prints 3.00x.
int main(int argc, char** argv)
{
    if (!BenchMain::runBenchmarks(argc, argv))
        return 1;
    if (g_fastestFrame > 0.0 && g_fastestFloor > 0.0)
        std::printf("fastest frame %.0f us, bare matrix work %.0f us: %.2fx the matrix work\n", g_fastestFrame * 1e6,
                    g_fastestFloor * 1e6, g_fastestFrame / g_fastestFloor);
    return 0;
}
