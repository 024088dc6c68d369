// Image decoding on 2048 x 2048 images (PNG through the texture loader, DXT5
// and ETC1 blocks through the software decoders) and a full mip chain of a
// 2048 x 2048 RGBA texture, each beside a plain memcpy of its output bytes
// measured in the same run: the counter "x_memcpy" is the work's time over
// the copy's, which holds on a noisy machine where the times do not.
#include "engine/foundation/zelkdatastream.h"
#include "engine/resources/zelkblockdecoder.h"
#include "engine/resources/zelktexture.h"

#include <benchmark/benchmark.h>
#include <lodepng.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSide = 2048;
constexpr size_t kRgbaBytes = size_t(kSide) * kSide * 4;

uint32_t nextRandom(uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(nextRandom(seed) >> 24);
    return v;
}

// A picture that compresses as photographs and game art do: smooth
// gradients with some noise, and a varying alpha.
std::vector<uint8_t> pictureRgba()
{
    std::vector<uint8_t> v(kRgbaBytes);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            uint8_t* p = v.data() + (size_t(y) * kSide + x) * 4;
            const uint32_t noise = nextRandom(seed) & 7;
            p[0] = static_cast<uint8_t>((x / 8) + noise);
            p[1] = static_cast<uint8_t>((y / 8) + noise);
            p[2] = static_cast<uint8_t>(((x + y) / 16) ^ noise);
            p[3] = static_cast<uint8_t>(255 - (x / 16));
        }
    }
    return v;
}

// Nanoseconds of one memcpy of `bytes`, the best of a few.
double memcpyNanoseconds(size_t bytes)
{
    std::vector<uint8_t> src = randomBytes(bytes, 3);
    std::vector<uint8_t> dst(bytes);
    double best = 1e300;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return best;
}

// Runs `work` for the benchmark's iterations and reports its time against
// a memcpy of `outputBytes`.
template <class Work>
void timeAgainstMemcpy(benchmark::State& state, size_t outputBytes, Work work)
{
    const double copy = memcpyNanoseconds(outputBytes);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        benchmark::ClobberMemory();
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(outputBytes));
    state.counters["memcpy_ms"] = copy / 1e6;
    state.counters["x_memcpy"] = total / double(state.iterations()) / copy;
}

void BM_Memcpy16MiB(benchmark::State& state)
{
    std::vector<uint8_t> src = randomBytes(kRgbaBytes, 5);
    std::vector<uint8_t> dst(kRgbaBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kRgbaBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRgbaBytes));
}

void BM_DecodePng(benchmark::State& state)
{
    const std::vector<uint8_t> rgba = pictureRgba();
    unsigned char* png = nullptr;
    size_t pngSize = 0;
    if (lodepng_encode32(&png, &pngSize, rgba.data(), kSide, kSide) != 0) {
        state.SkipWithError("PNG encoding failed");
        return;
    }
    std::vector<uint8_t> file(png, png + pngSize);
    std::free(png);
    state.counters["png_MiB"] = double(pngSize) / (1 << 20);
    timeAgainstMemcpy(state, kRgbaBytes, [&] {
        Zelk::MemoryDataStream in("", file.data(), file.size(), nullptr);
        auto* t = new Zelk::TextureData();
        benchmark::DoNotOptimize(t->load("bench.png", 1, &in));
        t->release();
    });
}

template <size_t BlockBytes, class Decode>
void decodeBlocks(benchmark::State& state, Decode decode)
{
    const size_t blocks = size_t(kSide / 4) * (kSide / 4);
    const std::vector<uint8_t> data = randomBytes(blocks * BlockBytes, 11);
    std::vector<uint8_t> pixels(kRgbaBytes);
    timeAgainstMemcpy(state, kRgbaBytes, [&] {
        const uint8_t* block = data.data();
        for (uint32_t y = 0; y < kSide; y += 4)
            for (uint32_t x = 0; x < kSide; x += 4, block += BlockBytes)
                decode(x, y, block, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    });
}

void BM_DecodeDXT5(benchmark::State& state)
{
    decodeBlocks<16>(state, [](uint32_t x, uint32_t y, const uint8_t* b, uint8_t* p) {
        Zelk::decodeDXT5Block(x, y, kSide, b, p);
    });
}

void BM_DecodeETC1(benchmark::State& state)
{
    decodeBlocks<8>(state, [](uint32_t x, uint32_t y, const uint8_t* b, uint8_t* p) {
        Zelk::decodeETC1Block(x, y, kSide, kSide, b, p);
    });
}

void BM_MipChainRgba(benchmark::State& state)
{
    Zelk::TextureDesc desc{Zelk::TEX_TYPE_2D, kSide, kSide, 1, 1, Zelk::PF_A8R8G8B8, 0};
    auto* t = new Zelk::TextureData(desc);
    const std::vector<uint8_t> rgba = pictureRgba();
    std::memcpy(t->getSurfaces()[0]->getPixels(), rgba.data(), kRgbaBytes);
    // Levels 1 to 11: a third of level 0, near enough.
    size_t chainBytes = 0;
    for (uint32_t side = kSide / 2; side >= 1; side /= 2)
        chainBytes += size_t(side) * side * 4;
    // The first call creates the levels; the timed ones refill them.
    t->genMipmaps(0, 0, 0);
    timeAgainstMemcpy(state, chainBytes, [&] {
        t->genMipmaps(0, 0, 0);
        benchmark::DoNotOptimize(t->getSurfaces().back()->getPixels());
    });
    t->release();
}

} // namespace

BENCHMARK(BM_Memcpy16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDXT5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeETC1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MipChainRgba)->Unit(benchmark::kMillisecond);
