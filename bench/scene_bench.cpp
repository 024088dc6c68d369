// The scene loader against a bare simdjson parse of the same bytes, in one
// binary so the ratio reads off one run; then the peak memory of one load,
// measured in a fresh process so nothing else this program holds counts.
//
// simdjson is timed twice: reusing its parser (its buffers made once, its
// best case) and with a new parser per parse, which, like a load, works in
// memory the process has not touched before. On machines where that first
// touch is slow (some virtual machines) it costs more than parsing, so the
// rate at which this machine hands out fresh memory is measured too.
// The scene is generated (about 100 MB, or SCENE_BENCH_MB): skinned grid
// meshes with a texture channel, smoothing groups and two material ids, and a
// chain of bones keyed at every frame, written as a converted model is.
// Last, a chain of 100,000 "parent" references is refused, beside as many
// nodes in chains as deep as the tree may be, which load.
//
//     scene_bench [benchmark options]
//     scene_bench --write FILE      (only writes the scene, for profiling)
#include "platform/maxsdk/sceneloader.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kBones = 60;
constexpr int kFrames = 1000;
constexpr int kGrid = 160; // vertices along each side of a mesh

struct SceneFigures {
    size_t bytes = 0;
    int meshes = 0;
    size_t faces = 0;
};

class Writer {
public:
    std::string text;
    void raw(const char* s) { text += s; }
    void integer(long long v)
    {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        text.append(buf, r.ptr);
    }
    void real(double v)
    {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
        text.append(buf, r.ptr);
    }
};

// A small deterministic generator: the same scene on every run.
class Random {
public:
    double next()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(m_state >> 11) / static_cast<double>(1ull << 53);
    }

private:
    unsigned long long m_state = 0x5eed;
};

SceneFigures makeScene(size_t targetBytes, std::string& out)
{
    Writer w;
    w.text.reserve(targetBytes + (8u << 20));
    Random random;
    SceneFigures figures;
    w.raw("{\"version\": 1, \"ticksPerFrame\": 160, \"animRange\": [0, ");
    w.integer(160ll * (kFrames - 1));
    w.raw("], \"nodes\": [\n");
    for (int b = 0; b < kBones; ++b) {
        w.raw("{\"name\": \"Bone");
        w.integer(b);
        w.raw("\", \"object\": {\"type\": \"bone\"}");
        if (b > 0) {
            w.raw(", \"parent\": \"Bone");
            w.integer(b - 1);
            w.raw("\"");
        }
        w.raw(", \"localTm\": [");
        for (int f = 0; f < kFrames; ++f) {
            w.raw(f ? ",\n{\"tick\": " : "{\"tick\": ");
            w.integer(160ll * f);
            w.raw(", \"matrix\": [");
            for (int k = 0; k < 12; ++k) {
                if (k)
                    w.raw(", ");
                w.real(k < 9 ? (k % 4 == 0 ? 1.0 : 0.0) + 0.01 * random.next() : 10.0 * random.next());
            }
            w.raw("]}");
        }
        w.raw("]},\n");
    }
    while (w.text.size() < targetBytes) {
        const int m = figures.meshes++;
        w.raw("{\"name\": \"Body");
        w.integer(m);
        w.raw("\", \"object\": {\"type\": \"mesh\", \"mesh\": {\"verts\": [");
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                w.raw(x || y ? ", [" : "[");
                w.real(x + 0.5 * random.next());
                w.raw(", ");
                w.real(y + 0.5 * random.next());
                w.raw(", ");
                w.real(20.0 * random.next());
                w.raw("]");
            }
        std::string faces;
        {
            Writer f;
            f.text.reserve(size_t(kGrid) * kGrid * 40);
            for (int y = 0; y + 1 < kGrid; ++y)
                for (int x = 0; x + 1 < kGrid; ++x) {
                    const long long v = static_cast<long long>(y) * kGrid + x;
                    const long long quad[2][3] = {{v, v + 1, v + kGrid + 1}, {v + kGrid + 1, v + kGrid, v}};
                    for (const auto& tri : quad) {
                        f.raw(f.text.empty() ? "[" : ", [");
                        f.integer(tri[0]);
                        f.raw(", ");
                        f.integer(tri[1]);
                        f.raw(", ");
                        f.integer(tri[2]);
                        f.raw("]");
                    }
                }
            faces = std::move(f.text);
        }
        const size_t faceCount = 2u * (kGrid - 1) * (kGrid - 1);
        figures.faces += faceCount;
        w.raw("], \"faces\": [");
        w.text += faces;
        w.raw("], \"smGroups\": [");
        for (size_t f = 0; f < faceCount; ++f) {
            if (f)
                w.raw(", ");
            w.integer(1 + static_cast<long long>(f % 3));
        }
        w.raw("], \"matIds\": [");
        for (size_t f = 0; f < faceCount; ++f)
            w.raw(f ? (f % 7 ? ", 0" : ", 1") : "0");
        w.raw("], \"maps\": {\"1\": {\"verts\": [");
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                w.raw(x || y ? ", [" : "[");
                w.real(x / double(kGrid));
                w.raw(", ");
                w.real(y / double(kGrid));
                w.raw("]");
            }
        w.raw("], \"faces\": [");
        w.text += faces;
        w.raw("]}}}, \"modifiers\": [{\"type\": \"skin\", \"bones\": [");
        for (int b = 0; b < kBones; ++b) {
            w.raw(b ? ", \"Bone" : "\"Bone");
            w.integer(b);
            w.raw("\"");
        }
        w.raw("], \"weights\": [");
        for (int v = 0; v < kGrid * kGrid; ++v) {
            w.raw(v ? ", [" : "[");
            const int influences = 1 + v % 4;
            const int first = static_cast<int>(random.next() * (kBones - 4));
            for (int k = 0; k < influences; ++k) {
                w.raw(k ? ", [" : "[");
                w.integer(first + k);
                w.raw(", ");
                w.real(1.0 / influences);
                w.raw("]");
            }
            w.raw("]");
        }
        w.raw("]}]}},\n");
    }
    // The last mesh's separator closes the list with one more plain node.
    w.raw("{\"name\": \"AABB\"}]}\n");
    figures.bytes = w.text.size();
    out = std::move(w.text);
    return figures;
}

std::string g_path;
std::string g_text;
simdjson::padded_string g_padded;

template <class Load>
void loadEach(benchmark::State& state, size_t bytes, Load load)
{
    for (auto _ : state) {
        MaxSDK::SceneLoadResult r = load();
        if (!r) {
            state.SkipWithError(r.error.substr(0, 200).c_str());
            break;
        }
        // Freeing the scene is not part of the load.
        state.PauseTiming();
        r.scene.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_LoadSceneFile(benchmark::State& state)
{
    loadEach(state, g_text.size(), [] { return MaxSDK::loadSceneFile(g_path); });
}

// After one load left out of the timing, as the reused simdjson parser is
// timed: the memory a load touches first is then memory the process has
// had before, which is what separates the two on machines slow to hand out
// fresh memory.
void BM_LoadSceneFileAgain(benchmark::State& state)
{
    if (!MaxSDK::loadSceneFile(g_path)) {
        state.SkipWithError("the scene did not load");
        return;
    }
    loadEach(state, g_text.size(), [] { return MaxSDK::loadSceneFile(g_path); });
}

void BM_LoadSceneText(benchmark::State& state)
{
    loadEach(state, g_text.size(), [] { return MaxSDK::loadSceneText(g_text); });
}

// Top-level nodes in chains of `length` by their "parent" references, as
// a host's scene script writes them: {"name": "c0"}, {"name": "c1",
// "parent": "c0"}, ...
constexpr int kChainNodes = 100000;
std::string chainScene(int nodes, int length)
{
    std::string text = "{\"version\":1,\"nodes\":[";
    for (int i = 0; i < nodes; ++i) {
        text += i ? ",{\"name\":\"c" : "{\"name\":\"c";
        text += std::to_string(i) + "\"";
        if (i % length)
            text += ",\"parent\":\"c" + std::to_string(i - 1) + "\"";
        text += "}";
    }
    return text + "]}";
}

// One chain 100,000 deep: refused, deeper than the node tree may be.
void BM_RefuseDeepChain(benchmark::State& state)
{
    const std::string text = chainScene(kChainNodes, kChainNodes);
    for (auto _ : state) {
        const MaxSDK::SceneLoadResult r = MaxSDK::loadSceneText(text);
        if (r || r.error.find("deeper than") == std::string::npos) {
            state.SkipWithError("the chain was not refused for its depth");
            break;
        }
    }
}

// As many nodes in chains as deep as the tree may be: loaded.
void BM_LoadChainsAtTheLimit(benchmark::State& state)
{
    const std::string text = chainScene(kChainNodes, MaxSDK::MAX_SCENE_TREE_DEPTH);
    loadEach(state, text.size(), [&] { return MaxSDK::loadSceneText(text); });
}

// One simdjson parse of the scene; false (the benchmark marked) on a refusal.
bool simdjsonParse(benchmark::State& state, simdjson::dom::parser& parser)
{
    simdjson::dom::element doc;
    if (parser.parse(g_padded).get(doc) != simdjson::SUCCESS) {
        state.SkipWithError("simdjson refused the scene");
        return false;
    }
    benchmark::DoNotOptimize(doc);
    return true;
}

void BM_SimdjsonDomFreshParser(benchmark::State& state)
{
    for (auto _ : state) {
        simdjson::dom::parser parser;
        if (!simdjsonParse(state, parser))
            break;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_text.size()));
}

// Maps as many bytes as the file has, writes one byte per page, unmaps.
void BM_TouchFreshMemory(benchmark::State& state)
{
    const size_t bytes = g_text.size();
    for (auto _ : state) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap refused");
            break;
        }
        for (size_t i = 0; i < bytes; i += 4096)
            static_cast<volatile char*>(p)[i] = 1;
        munmap(p, bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_SimdjsonDomParse(benchmark::State& state)
{
    // Its buffers are made once and reused, as simdjson is meant to be run.
    simdjson::dom::parser parser;
    if (!simdjsonParse(state, parser))
        return;
    for (auto _ : state) {
        if (!simdjsonParse(state, parser))
            break;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_text.size()));
}

// Keeps each benchmark's throughput for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;
    std::map<std::string, double> milliseconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                bytesPerSecond[run.benchmark_name()] = it->second.value;
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                milliseconds[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

long maxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child's side: one load (or one simdjson parse), then its peak.
int measurePeak(const char* what, const char* path)
{
    const long before = maxRssKiB();
    bool ok;
    if (std::strcmp(what, "--peak-load") == 0) {
        MaxSDK::SceneLoadResult r = MaxSDK::loadSceneFile(path);
        ok = static_cast<bool>(r);
    } else {
        simdjson::padded_string text;
        simdjson::dom::parser parser;
        simdjson::dom::element doc;
        ok = simdjson::padded_string::load(path).get(text) == simdjson::SUCCESS &&
             parser.parse(text).get(doc) == simdjson::SUCCESS;
    }
    std::printf("%ld %ld\n", before, maxRssKiB());
    return ok ? 0 : 1;
}

// Peak resident memory a fresh process adds while it does `what`, in bytes.
double peakOf(const char* what)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = '\0';
    const std::string command = std::string("'") + self + "' " + what + " '" + g_path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long before = 0, after = 0;
    const int got = std::fscanf(pipe, "%ld %ld", &before, &after);
    if (pclose(pipe) != 0 || got != 2)
        return -1;
    return static_cast<double>(after - before) * 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && (std::strcmp(argv[1], "--peak-load") == 0 || std::strcmp(argv[1], "--peak-simdjson") == 0))
        return measurePeak(argv[1], argv[2]);

    size_t megabytes = 100;
    if (const char* mb = std::getenv("SCENE_BENCH_MB"))
        megabytes = std::max(1, std::atoi(mb));
    const SceneFigures figures = makeScene(megabytes * 1000000, g_text);
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        std::FILE* f = std::fopen(argv[2], "wb");
        const bool ok = f && std::fwrite(g_text.data(), 1, g_text.size(), f) == g_text.size();
        return f && std::fclose(f) == 0 && ok ? 0 : 1;
    }
    char dir[] = "/tmp/scene_bench.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("scene_bench: mkdtemp");
        return 1;
    }
    g_path = std::string(dir) + "/scene.json";
    {
        std::FILE* f = std::fopen(g_path.c_str(), "wb");
        if (!f || std::fwrite(g_text.data(), 1, g_text.size(), f) != g_text.size() || std::fclose(f) != 0) {
            std::perror("scene_bench: writing the scene");
            return 1;
        }
    }
    g_padded = simdjson::padded_string(g_text);

    benchmark::RegisterBenchmark("BM_LoadSceneFile", BM_LoadSceneFile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadSceneFileAgain", BM_LoadSceneFileAgain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadSceneText", BM_LoadSceneText)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SimdjsonDomParse", BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SimdjsonDomFreshParser", BM_SimdjsonDomFreshParser)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TouchFreshMemory", BM_TouchFreshMemory)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RefuseDeepChain", BM_RefuseDeepChain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadChainsAtTheLimit", BM_LoadChainsAtTheLimit)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const double mb = 1e6;
    const double file = static_cast<double>(figures.bytes);
    const auto rate = [&](const char* name) {
        auto it = collector.bytesPerSecond.find(name);
        return it == collector.bytesPerSecond.end() ? 0.0 : it->second;
    };
    const double loadFile = rate("BM_LoadSceneFile");
    const double loadAgain = rate("BM_LoadSceneFileAgain");
    const double loadText = rate("BM_LoadSceneText");
    const double simd = rate("BM_SimdjsonDomParse");
    const double simdFresh = rate("BM_SimdjsonDomFreshParser");
    const double fresh = rate("BM_TouchFreshMemory");
    std::printf("\nscene: %.1f MB (%d skinned meshes, %zu faces; %d bones x %d keys)\n", file / mb, figures.meshes,
                figures.faces, kBones, kFrames);
    std::printf("loader from the file:            %8.1f MB/s\n", loadFile / mb);
    std::printf("loader from the file, again:     %8.1f MB/s (after one load not timed)\n", loadAgain / mb);
    std::printf("loader from memory:              %8.1f MB/s (the text copied first)\n", loadText / mb);
    std::printf("simdjson, parser reused:         %8.1f MB/s\n", simd / mb);
    std::printf("simdjson, new parser each time:  %8.1f MB/s\n", simdFresh / mb);
    if (simd > 0 && simdFresh > 0)
        std::printf("loader from the file / simdjson: %8.2f against the reused parser, %.2f against a new one "
                    "(goal: at least 0.33)\n",
                    loadFile / simd, loadFile / simdFresh);
    if (simd > 0 && loadAgain > 0)
        std::printf("loader from the file again / simdjson reused: %.2f\n", loadAgain / simd);
    const double peakLoad = peakOf("--peak-load");
    const double peakSimd = peakOf("--peak-simdjson");
    if (peakLoad >= 0)
        std::printf("peak memory of one load:         %8.1f MiB = %.2f x the file (goal: at most 2.5)\n",
                    peakLoad / 1048576.0, peakLoad / file);
    if (peakSimd >= 0)
        std::printf("simdjson parse alone:            %8.1f MiB = %.2f x the file\n", peakSimd / 1048576.0,
                    peakSimd / file);
    if (fresh > 0 && peakLoad > 0)
        std::printf("fresh memory on this machine:    %8.1f MB/s: the load's peak alone takes %.0f ms of its %.0f ms\n",
                    fresh / mb, 1000.0 * peakLoad / fresh, 1000.0 * file / loadFile);

    const auto ms = [&](const char* name) {
        auto it = collector.milliseconds.find(name);
        return it == collector.milliseconds.end() ? 0.0 : it->second;
    };
    if (ms("BM_RefuseDeepChain") > 0 && ms("BM_LoadChainsAtTheLimit") > 0)
        std::printf("a chain of %d parent references refused in %.0f ms; as many nodes in chains of %d, loaded: "
                    "%.0f ms\n",
                    kChainNodes, ms("BM_RefuseDeepChain"), MaxSDK::MAX_SCENE_TREE_DEPTH, ms("BM_LoadChainsAtTheLimit"));

    std::remove(g_path.c_str());
    rmdir(dir);
    return 0;
}
