#include "engine/foundation/zelkdatastream.h"
#include "engine/resources/zelkgifdevice.h"
#include "engine/resources/zelktexturegif.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zelk;

// Textures of one GIF name loaded and released on two threads at once: the
// shared device is found, registered with and freed under the cache's lock,
// so every texture gets a live device and none is left in the cache.
TEST(GifTextureThreads, SharedDeviceAcrossThreads)
{
    // A 2 x 1 screen, a two-entry colour table and two one-pixel-wide
    // images (3-bit LZW codes: clear, index, end).
    const std::vector<uint8_t> gif = ZelkTest::hexBytes(
        "47 49 46 38 39 61  02 00 01 00  80 00 00  00 00 00 ff ff ff"
        "2c 00 00 00 00 01 00 01 00 00  02 02 4c 01 00"
        "2c 01 00 00 00 01 00 01 00 00  02 02 4c 01 00  3b");
    std::atomic<int> loadedWithAnimation{0};
    auto work = [&] {
        for (int i = 0; i < 50; ++i) {
            std::vector<uint8_t> bytes = gif;
            MemoryDataStream in("", bytes.data(), bytes.size(), nullptr);
            auto* t = new TextureDataGif();
            if (t->load("shared.gif", 1, &in) && t->getAnimation() && t->getAnimation()->device())
                ++loadedWithAnimation;
            t->release();
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(loadedWithAnimation.load(), 100);
    EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 0u);
}
