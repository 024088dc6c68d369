/*
 * Tests the GIF texture loader against files built by convert and gifsicle command lines or
 * written byte by byte. It covers which files stay animated under the frame budget, how frames
 * follow the test clock, and how textures of one path share a single cached device. It also covers
 * how the image budget, the mipmap and discard flags and the global switch change what is loaded.
 * The fixture mounts a file manager and fixes the colour order to BGRA. Its destructor checks
 * after every test that the device cache is empty, so each test must drop every texture it loads
 * before it ends.
 */
#include "engine/resources/zelktexturegif.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkthread.h"
#include "engine/resources/zelkgifdevice.h"
#include "engine/resources/zelkresourcemanager.h"
#include "tests/resources/imagetestutil.h"
#include "tests/support/fakebackend.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::BackendOp;
using ZelkTest::FakeBackend;
using ZelkTest::madeImage;

namespace {

// gifsicle animations made once per test binary: `frames` copies of a
// small dot on a screen of the given size, or frames of named colours.
std::string dotAnimation(const std::string& name, int w, int h, int frames)
{
    // The black base is named per animation so screens of different sizes never share a file,
    // while the 1 x 1 dot is the same for all and is made once.
    const std::string base = madeImage("base-" + name + ".gif", "convert -size " + std::to_string(w) + "x" +
                                                                    std::to_string(h) + " xc:black $OUT");
    const std::string dot = madeImage("dot.gif", "convert -size 1x1 xc:white $OUT");
    std::string args = "gifsicle --logical-screen " + std::to_string(w) + "x" + std::to_string(h) + " '" + base + "'";
    // The base is frame one, so the loop starts at 1 and the file has exactly `frames` frames.
    for (int i = 1; i < frames; ++i)
        args += " '" + dot + "'";
    return madeImage(name + ".gif", args + " > $OUT");
}

// Red for 100 ms, lime for 50, blue for 200.
std::string colourAnimation()
{
    // gifsicle delays are in hundredths of a second, so 10, 5 and 20 give the 100, 50 and 200 ms
    // the tests count on, 350 ms per loop.
    std::string args = "gifsicle";
    const char* colours[] = {"red", "lime", "blue"};
    const char* delays[] = {"10", "5", "20"};
    for (int i = 0; i < 3; ++i)
        args += std::string(" --delay ") + delays[i] + " '" +
                madeImage(std::string(colours[i]) + ".gif", std::string("convert -size 4x4 xc:") + colours[i] + " $OUT") +
                "'";
    return madeImage("colours.gif", args + " > $OUT");
}

class GifTextureTest : public testing::Test {
protected:
    GifTextureTest() { ZelkTest::mountDirectory(m_files); }
    // Runs after every test body, so a texture still held by the test, or a device that leaks,
    // fails the test that caused it.
    ~GifTextureTest() override { EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 0u); }

    // adopt takes the new texture's single reference, so dropping the returned pointer frees it;
    // pass expect false for files that must fail to load.
    static RefPtr<TextureDataGif> loadedGif(const std::string& path, uint32_t flags, bool expect = true)
    {
        auto t = RefPtr<TextureDataGif>::adopt(new TextureDataGif());
        EXPECT_EQ(t->load(path.c_str(), flags), expect) << path;
        return t;
    }

    // Byte 2 of the first pixel, red in BGRA order.
    static int firstRed(const TextureData& t) { return t.getSurfaces().at(0)->getPixels()[2]; }

    // BGRA for the whole test is why firstRed reads byte 2 and the frame checks read bytes 2 and
    // 1.
    ZelkTest::ScopedColourOrder m_order{EngineRoot::COLOUR_ORDER_BGRA};
    FileManager m_files;
};

} // namespace

TEST_F(GifTextureTest, BudgetDecidesWhatStaysAnimated)
{
    struct Case {
        std::string path;
        bool animated;
    };
    const Case cases[] = {
        {dotAnimation("sixteen", 512, 512, 16), true},
        {dotAnimation("seventeen", 512, 512, 17), false},
        {dotAnimation("wide", 600, 100, 2), false},
        {dotAnimation("small", 128, 128, 40), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto t = loadedGif(c.path, 1);
        EXPECT_EQ(t->getAnimation() != nullptr, c.animated);
        // Either way the first frame is there.
        ASSERT_EQ(t->getSurfaces().size(), 1u);
        EXPECT_EQ(t->desc().format, PF_A8R8G8B8);
    }
    // Each pair pins an exact edge of the budget, and a zero width or height never fits, whatever
    // the frame count.
    EXPECT_TRUE(TextureDataGif::fitsBudget(256, 256, 100));
    EXPECT_FALSE(TextureDataGif::fitsBudget(256, 256, 101));
    EXPECT_TRUE(TextureDataGif::fitsBudget(128, 128, 436));
    EXPECT_FALSE(TextureDataGif::fitsBudget(128, 128, 437));
    EXPECT_FALSE(TextureDataGif::fitsBudget(0, 16, 2));
    EXPECT_FALSE(TextureDataGif::fitsBudget(16, 0, 2));
}

TEST_F(GifTextureTest, EmptyScreenIsAStillImage)
{
    // A 0 x 0 screen with two 1 x 1 images, written out from the format:
    // header, screen, a two-entry colour table, two images of one pixel.
    const std::vector<uint8_t> bytes = ZelkTest::hexBytes(
        "47 49 46 38 39 61  00 00 00 00  80 00 00  00 00 00 ff ff ff"
        "2c 00 00 00 00 01 00 01 00 00  02 02 4c 01 00"
        "2c 00 00 00 00 01 00 01 00 00  02 02 4c 01 00  3b");
    // MemoryDataStream takes a non-const pointer, so the const vector is cast here; the threaded
    // test copies the bytes instead.
    MemoryDataStream in("", const_cast<uint8_t*>(bytes.data()), bytes.size(), nullptr);
    auto t = RefPtr<TextureDataGif>::adopt(new TextureDataGif());
    EXPECT_TRUE(t->load("empty.gif", 1, &in));
    // A zero screen takes the still path, as fitsBudget(0, …) predicts, yet the load still
    // succeeds.
    EXPECT_EQ(t->getAnimation(), nullptr);
    EXPECT_EQ(t->desc().width, 0u);
}

TEST_F(GifTextureTest, FramesFollowTheEngineClock)
{
    // The clock is fixed before loading, so every later set() is an exact time the test controls.
    ScopedTestClock clock(0);
    auto t = loadedGif(colourAnimation(), 1);
    ASSERT_NE(t->getAnimation(), nullptr);
    EXPECT_EQ(firstRed(*t), 255);
    struct Step {
        uint32_t ms;
        int32_t frame;
        int red, green;
    };
    // With delays of 100, 50 and 200 ms, 149 is in frame 1 and 150 starts frame 2. 350 wraps to
    // frame 0, and 350120 mod 350 = 120 falls in [100, 150), so frame 1.
    for (const Step& s : {Step{0, 0, 255, 0}, Step{149, 1, 0, 255}, Step{150, 2, 0, 0}, Step{350, 0, 255, 0},
                          Step{350 * 1000 + 120, 1, 0, 255}}) {
        clock.set(s.ms);
        t->update();
        EXPECT_EQ(t->getAnimation()->currentIndex(), s.frame) << s.ms;
        const uint8_t* p = t->getSurfaces().at(0)->getPixels();
        EXPECT_EQ(p[2], s.red) << s.ms;
        EXPECT_EQ(p[1], s.green) << s.ms;
    }
}

// A one-frame file still gets an animation, but an update at any time keeps the same level
// pointer, so nothing is redrawn.
TEST_F(GifTextureTest, SingleFrameKeepsItsAnimationAndDoesNotRedraw)
{
    const std::string one = madeImage("one.gif", "convert -size 2x2 xc:red $OUT");
    auto t = loadedGif(one, 1);
    ASSERT_NE(t->getAnimation(), nullptr);
    EXPECT_EQ(t->getAnimation()->frameCount(), 1);
    const SurfaceData* level = t->getSurfaces().at(0);
    ScopedTestClock clock(12345);
    t->update();
    EXPECT_EQ(t->getSurfaces().at(0), level);
}

TEST_F(GifTextureTest, TexturesShareOneDevice)
{
    const std::string path = colourAnimation();
    // Both release orders are run so that neither texture owns the shared device more than the
    // other.
    for (bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst);
        ScopedTestClock clock(0);
        auto a = loadedGif(path, 1);
        auto b = loadedGif(path, 1);
        EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 1u);
        EXPECT_EQ(a->getAnimation()->device(), b->getAnimation()->device());
        // References to the pointers themselves, so reset() drops the texture and not a copy.
        RefPtr<TextureDataGif>& gone = firstGoesFirst ? a : b;
        RefPtr<TextureDataGif>& kept = firstGoesFirst ? b : a;
        gone.reset();
        EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 1u);
        // The one left still plays its device.
        clock.set(120);
        // 120 ms lies in [100, 150), so the survivor advances to frame 1 on the device the other
        // texture also used.
        kept->update();
        EXPECT_EQ(kept->getAnimation()->currentIndex(), 1);
        kept.reset();
        EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 0u);
    }
}

TEST_F(GifTextureTest, StillImageReleasesItsDevice)
{
    // The wide case fails the frame budget, so the device made while reading it must leave the
    // cache at once.
    auto t = loadedGif(dotAnimation("wide", 600, 100, 2), 1);
    EXPECT_EQ(t->getAnimation(), nullptr);
    EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 0u);
}

TEST_F(GifTextureTest, UnreadableGifCachesNothing)
{
    const std::string bad = ZelkTest::imageDir().file("unreadable.gif");
    // A header with nothing after it: the load fails and no device may be registered.
    ZelkTest::writeFileText(bad, "GIF89a and then nothing");
    loadedGif(bad, 1, false);
    EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 0u);
}

// The device the name gets, this texture's two canvases and its level are
// held to the image budget before any is made: a new file by its blocks, a
// cached device by what it holds.
TEST_F(GifTextureTest, TheImageBudgetComesBeforeTheDeviceAndItsCanvases)
{
    const std::string huge = ZelkTest::imageDir().file("huge-screen.gif");
    // The file claims a screen far past the budget, so the load fails before any device or canvas
    // exists.
    ZelkTest::writeFileBytes(huge, ZelkTest::claimingGif(20000, 20000));
    {
        ZelkTest::LogCapture log;
        loadedGif(huge, 1, false);
        EXPECT_TRUE(log.has("zelktexture", 760, LOG_ERROR,
                            "image too large to load: " + huge + " needs 4800000001 bytes, the budget is 536870912"));
        EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 0u);
    }
    // 4 x 4 x 4 bytes three times and 16 bytes of raster for each of the
    // three frames: 240 bytes.
    const std::string path = colourAnimation();
    // Held to the end so the next loads find the cached device and are measured by what it holds.
    auto first = loadedGif(path, 1);
    ASSERT_EQ(TextureDataGif::cachedDeviceCount(), 1u);
    {
        // One byte short fails and exactly 240 loads, so the budget check allows a total equal to
        // the budget.
        ZelkTest::ScopedImageBudget budget(239);
        ZelkTest::LogCapture log;
        loadedGif(path, 1, false);
        EXPECT_TRUE(log.has("zelktexture", 760, LOG_ERROR,
                            "image too large to load: " + path + " needs 240 bytes, the budget is 239"));
    }
    {
        ZelkTest::ScopedImageBudget budget(240);
        EXPECT_NE(loadedGif(path, 1)->getAnimation(), nullptr);
    }
    // Released here so the fixture's destructor sees an empty cache.
    first.reset();
}

TEST_F(GifTextureTest, DeferredMipmapsAndDiscardedPixels)
{
    // The fake backend records each pool and its uploads so the test can count the levels sent.
    FakeBackend backend;
    const std::string one = madeImage("four.gif", "convert -size 4x4 xc:red $OUT");
    // 0x400 with the whole chain asked for: one level now, the chain built
    // at the first upload.
    auto deferred = loadedGif(one, 0x400);
    EXPECT_TRUE(deferred->getDeferMipmaps());
    EXPECT_EQ(deferred->getSurfaces().size(), 1u);
    ASSERT_NE(deferred->getHardware(), nullptr);
    ASSERT_EQ(backend.pools().size(), 1u);
    // A 4 x 4 chain has three levels, 4 x 4, 2 x 2 and 1 x 1, all uploaded from the one level kept
    // on the CPU.
    EXPECT_EQ(backend.pools()[0]->uploads.size(), 3u);
    // 0x800: the level goes after the upload.
    auto discarded = loadedGif(one, 0x801);
    EXPECT_FALSE(discarded->getKeepCPUData());
    ASSERT_NE(discarded->getHardware(), nullptr);
    EXPECT_TRUE(discarded->getSurfaces().empty());
}

TEST_F(GifTextureTest, SwitchedOffMeansNoHardware)
{
    FakeBackend backend;
    auto t = loadedGif(colourAnimation(), 1);
    // While switched off the texture refuses hardware. Switching back on does not restore the
    // animation, whose device is already freed.
    setAnimatedGifEnabled(false);
    EXPECT_EQ(t->getHardware(), nullptr);
    setAnimatedGifEnabled(true);
    EXPECT_EQ(t->getAnimation(), nullptr);
    EXPECT_EQ(TextureDataGif::cachedDeviceCount(), 0u);
    // Without its animation the texture still uploads its frame.
    EXPECT_NE(t->getHardware(), nullptr);
}

TEST_F(GifTextureTest, ResourceManagerMakesAnimatedTextures)
{
    const std::string path = colourAnimation();
    // The manager is deleted only after the inner block has dropped the resource it returned.
    auto* manager = new ResourceManager();
    {
        RefPtr<Resource> r = RefPtr<Resource>::adopt(manager->getResource(FixedString(path.c_str()), 1));
        auto* gif = dynamic_cast<TextureDataGif*>(r.get());
        ASSERT_NE(gif, nullptr);
        EXPECT_NE(gif->getAnimation(), nullptr);
        // The GIF texture reports TextureData's class info, not a class of its own.
        EXPECT_EQ(gif->getClassInfo(), &TextureData::s_classInfo);
    }
    delete manager;
}
