// Archive throughput on large raw arrays against a plain memcpy of the same
// bytes, in one binary so the ratio reads off one run.
#include "engine/foundation/zelkarchive.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// 64 << 20 is 67,108,864 bytes. Every benchmark here reports throughput as iterations times this
// size, so each figure is a rate over whole 64 MiB passes.
constexpr size_t kBytes = 64u << 20;  // 64 MiB of vertex bytes

std::vector<uint8_t> makeVertexBytes()
{
    std::vector<uint8_t> v(kBytes);
    // Since 131 is odd, every run of 256 consecutive bytes holds each byte value once; for
    // example, i = 2 gives 262 mod 256 = 6. The source therefore is not one repeated value.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(i * 131u);
    return v;
}

// What `write(archive)` stores.
template <class F>
std::vector<uint8_t> storeWith(F write)
{
    // The stream grows as the archive writes into it. Its bytes are handed back to the reading
    // benchmarks, which build their input once, outside the timed loop.
    Zelk::GrowableMemoryStream out;
    Zelk::Archive ar(&out, Zelk::Archive::SAVING);
    write(ar);
    return out.take();
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> src = makeVertexBytes();
    std::vector<uint8_t> dst(kBytes);
    // Only the loop body is timed. The 64 MiB source and destination are filled before it starts.
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        // Both calls keep the compiler from dropping or reordering a copy whose result is never
        // read.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // For example, 10 iterations report 671,088,640 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The same copy into a buffer allocated for it, as a load must.
void BM_MemcpyIntoFreshBuffer(benchmark::State& state)
{
    std::vector<uint8_t> src = makeVertexBytes();
    for (auto _ : state) {
        // The allocation and the delete[] sit inside the timed loop, so their cost is part of the
        // figure, as it is in a load that fills a new buffer.
        uint8_t* dst = new uint8_t[kBytes];
        std::memcpy(dst, src.data(), kBytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        delete[] dst;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_ArchiveWriteRawArray(benchmark::State& state)
{
    std::vector<uint8_t> src = makeVertexBytes();
    // Grown once; every later pass writes over the same bytes.
    Zelk::GrowableMemoryStream out;
    for (auto _ : state) {
        // Rewinding makes each pass overwrite the bytes the first pass grew. Without it, the
        // stream would grow by 64 MiB every iteration.
        out.seek(0);
        Zelk::Archive ar(&out, Zelk::Archive::SAVING);
        ar.serializeRawArray0(src);
        benchmark::DoNotOptimize(out.getPtr());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_ArchiveReadRawArray(benchmark::State& state)
{
    std::vector<uint8_t> src = makeVertexBytes();
    std::vector<uint8_t> stored = storeWith([&](Zelk::Archive& ar) { ar.serializeRawArray0(src); });
    for (auto _ : state) {
        // Each iteration reads the same stored bytes from the start through a new stream and
        // archive.
        Zelk::MemoryDataStream in("", stored.data(), stored.size(), nullptr);
        Zelk::Archive ar(&in, Zelk::Archive::LOADING);
        std::vector<uint8_t> loaded;  // a fresh vector, as a load fills an empty object
        ar.serializeRawArray0(loaded);
        benchmark::DoNotOptimize(loaded.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// Into a vector that already holds the capacity: the archive's own cost.
void BM_ArchiveReadRawArrayWarm(benchmark::State& state)
{
    std::vector<uint8_t> src = makeVertexBytes();
    std::vector<uint8_t> stored = storeWith([&](Zelk::Archive& ar) { ar.serializeRawArray0(src); });
    std::vector<uint8_t> loaded;
    // Each load then refills the same vector with its capacity already in place.
    loaded.reserve(kBytes);
    for (auto _ : state) {
        Zelk::MemoryDataStream in("", stored.data(), stored.size(), nullptr);
        Zelk::Archive ar(&in, Zelk::Archive::LOADING);
        ar.serializeRawArray0(loaded);
        benchmark::DoNotOptimize(loaded.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_ArchiveReadRawPointerArray(benchmark::State& state)
{
    std::vector<uint8_t> src = makeVertexBytes();
    std::vector<uint8_t> stored = storeWith([&](Zelk::Archive& ar) {
        uint8_t* p = src.data();
        // The count fits in uint32_t: 67,108,864 is far below 2^32.
        uint32_t n = static_cast<uint32_t>(src.size());
        ar.serializeRawArray(p, n);
    });
    for (auto _ : state) {
        Zelk::MemoryDataStream in("", stored.data(), stored.size(), nullptr);
        Zelk::Archive ar(&in, Zelk::Archive::LOADING);
        // The load starts from a null pointer and a zero count.
        uint8_t* p = nullptr;
        uint32_t n = 0;
        ar.serializeRawArray(p, n);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        // Each iteration frees the loaded array with delete[], so no buffer from one pass carries
        // over to the next.
        delete[] p;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyIntoFreshBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveWriteRawArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveReadRawArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveReadRawArrayWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveReadRawPointerArray)->Unit(benchmark::kMillisecond);
