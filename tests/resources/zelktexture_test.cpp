/*
 * Tests texture resources end to end: the sizing of one SurfaceData level, the TextureData level
 * list built from a TextureDesc, locking, memory accounting, the byte-exact stored form and
 * hostile stored forms. It also covers uploads through a fake graphics back end and texture
 * references resolved through the resource manager. Records are built from hex or with the Bytes
 * helper, loaded with loadRecord and saved again so the hex can be compared. Levels sit in one
 * flat list, face by face, with mipCount entries per face, and several tests depend on that order.
 * Back-end tests keep a FakeBackend alive for their whole length, while reference tests need a
 * mounted FileManager and a ResourceManager.
 */
#include "engine/resources/zelktexture.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkresourcemanager.h"
#include "tests/support/fakebackend.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::BackendOp;
using ZelkTest::FakeBackend;
using ZelkTest::Bytes;
using ZelkTest::hexBytes;
using ZelkTest::Loaded;
using ZelkTest::loadRecord;
using ZelkTest::saveRecord;
using ZelkTest::toHex;

// A stored resource that is not a texture.
class TextureTestOther : public Resource {
    ZELK_DECLARE_CLASS()
public:
    // The body is one 32-bit value, so the stored record is the class header plus four bytes.
    // Tests use this class wherever a record of the wrong class is needed.
    void serialize(Archive& ar, int32_t) override { ar << value; }
    uint32_t value = 0;
};
// Registered as a Resource subclass with a default factory, so the archive can create it by class
// name when loading.
ZELK_IMPLEMENT_CLASS(TextureTestOther, &Resource::s_classInfo, 100, &defaultFactory<TextureTestOther>);

namespace {

TextureDesc makeDesc(uint32_t type, uint32_t w, uint32_t h, uint32_t mips, PixelFormat format,
                     uint32_t depth = 1, uint32_t faceMask = 0)
{
    // Fields follow the TextureDesc aggregate, which puts depth before the mip count even though
    // the parameters list mips first.
    return TextureDesc{type, w, h, depth, mips, format, faceMask};
}

// Fills every level with a pattern that differs per level and per byte.
void fillPattern(TextureData& t)
{
    // The byte wraps past 255, so large levels repeat the pattern. Null entries, such as absent
    // cube faces, are skipped.
    uint8_t v = 1;
    for (SurfaceData* s : t.getSurfaces()) {
        if (!s)
            continue;
        for (uint64_t i = 0; i < s->getPixelBytes(); ++i)
            s->getPixels()[i] = v++;
    }
}

const std::string kTextureDataName = "0b 54 65 78 74 75 72 65 44 61 74 61"; // "TextureData"
const std::string kSurfaceDataName = "0b 53 75 72 66 61 63 65 44 61 74 61"; // "SurfaceData"

// A 2 x 1 PF_R8G8B8 texture with one level, written out from the format.
const std::string kSmallTexture = "64 00" + kTextureDataName +
                                  "00 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                                  "01 00 00 00  0a 00 00 00  00 00 00 00" // desc
                                  "01 00 00 00"                           // one level
                                  "64 00" + kSurfaceDataName +
                                  "0a 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                                  "03 00 00 00  06 00 00 00  06 00 00 00" // shape
                                  "06 00 00 00  10 20 30 40 50 60";       // pixels

// The small texture with its level's fields replaced by `surface` (shape and
// pixel data as hex).
std::vector<uint8_t> textureWithLevel(const std::string& surface)
{
    // Uses the same descriptor and single-level count as kSmallTexture, so only the level's own
    // fields vary between hostile cases.
    return hexBytes("64 00" + kTextureDataName +
                    "00 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                    "01 00 00 00  0a 00 00 00  00 00 00 00  01 00 00 00" +
                    "64 00" + kSurfaceDataName + surface);
}

} // namespace

TEST(SurfaceData, AllocateTable)
{
    struct Row {
        PixelFormat format;
        int32_t w, h, d;
        int32_t elemBytes, rowPitch, slicePitch;
    };
    // Rows are padded to 4 bytes only when there is more than one row: 5 pixels of 3 bytes give
    // 15, kept for one row and padded to 16 for two. Compressed formats report 0 bytes per element
    // and pitch by blocks. For DXT5 at 6 x 6 that is two 16-byte blocks per row (32) and two block
    // rows (64).
    const Row rows[] = {
        {PF_R8G8B8, 5, 1, 1, 3, 15, 15},      // one row: no rounding
        {PF_R8G8B8, 5, 2, 1, 3, 16, 32},      // rows rounded to 4 bytes
        {PF_R8G8B8, 5, 2, 3, 3, 16, 32},      // slices
        {PF_A8R8G8B8, 3, 3, 1, 4, 12, 36},
        {PF_L8, 1, 3, 1, 1, 4, 12},
        {PF_R5G6B5, 3, 1, 1, 2, 6, 6},
        {PF_DXT1, 4, 4, 1, 0, 8, 8},          // one row of blocks
        {PF_DXT5, 6, 6, 1, 0, 32, 64},
        {PF_DXT1, 1, 1, 1, 0, 8, 8},
        {PF_RGBA_PVRTC_4B, 4, 4, 1, 0, 32, 32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.format << " " << r.w << "x" << r.h << "x" << r.d);
        SurfaceData s;
        ASSERT_TRUE(s.allocate(r.format, r.w, r.h, r.d));
        EXPECT_EQ(s.getElemBytes(), r.elemBytes);
        EXPECT_EQ(s.getRowPitch(), r.rowPitch);
        EXPECT_EQ(s.getSlicePitch(), r.slicePitch);
        EXPECT_EQ(s.getPixelBytes(), static_cast<uint64_t>(r.slicePitch) * r.d);
        ASSERT_NE(s.getPixels(), nullptr);
        // Row 1 of the last slice starts one slice pitch per earlier slice, plus one row pitch,
        // into the buffer.
        EXPECT_EQ(s.getRow(1, r.d - 1), s.getPixels() + (r.d - 1) * r.slicePitch + r.rowPitch);
        // Each surface is charged 56 bytes on top of its pixels.
        EXPECT_EQ(s.getMemorySize(), 56 + s.getPixelBytes());
    }
}

TEST(SurfaceData, AllocateRefusesWhatCannotBeAddressed)
{
    SurfaceData s;
    EXPECT_FALSE(s.allocate(PF_A8R8G8B8, -1, 4, 1));
    // These are refused: a size that overflows (40000 x 40000 x 4 bytes), a 16 GiB volume, an
    // unknown format and a negative width. None of them leaves a buffer behind.
    EXPECT_FALSE(s.allocate(PF_A8R8G8B8, 40000, 40000, 1)); // 6.4e9 bytes
    EXPECT_FALSE(s.allocate(PF_A8R8G8B8, 1024, 1024, 4096));
    EXPECT_FALSE(s.allocate(static_cast<PixelFormat>(99), 4, 4, 1));
    EXPECT_EQ(s.getPixels(), nullptr);
    // A zero-sized level is accepted but allocates nothing.
    EXPECT_TRUE(s.allocate(PF_A8R8G8B8, 0, 0, 0));
    EXPECT_EQ(s.getPixels(), nullptr);
}

TEST(TextureData, AllocateSurfacesTable)
{
    struct Row {
        TextureDesc desc;
        uint32_t mipCount;
        size_t entries;
        std::vector<size_t> present; // non-null entries
    };
    // With mips 0 the full chain is built: 256 x 64 gives 9 levels, since each side stops at 1. A
    // 100-wide texture gets only one level. Cube entries sit at face * mipCount + mip, so faces 0
    // and 2 fill entries 0..2 and 6..8 of 18. A face mask of 0 leaves all six slots null.
    const Row rows[] = {
        {makeDesc(TEX_TYPE_2D, 256, 64, 0, PF_A8R8G8B8), 9, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {makeDesc(TEX_TYPE_2D, 100, 64, 0, PF_A8R8G8B8), 1, 1, {0}},
        {makeDesc(TEX_TYPE_2D, 1, 1, 0, PF_R8G8B8), 1, 1, {0}},
        {makeDesc(TEX_TYPE_2D, 16, 16, 3, PF_DXT1), 3, 3, {0, 1, 2}},
        // Faces 0 and 2 of a 4 x 4 cube: three levels each.
        {makeDesc(TEX_TYPE_CUBE, 4, 4, 0, PF_A8R8G8B8, 1, 0b000101), 3, 18, {0, 1, 2, 6, 7, 8}},
        {makeDesc(TEX_TYPE_CUBE, 8, 8, 1, PF_A8R8G8B8, 1, 0), 1, 6, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.desc.width << "x" << r.desc.height << " type " << r.desc.type);
        RefPtr<TextureData> t = RefPtr<TextureData>::adopt(new TextureData(r.desc));
        EXPECT_EQ(t->desc().mipCount, r.mipCount);
        ASSERT_EQ(t->getSurfaces().size(), r.entries);
        std::vector<size_t> present;
        for (size_t i = 0; i < r.entries; ++i) {
            if (SurfaceData* s = t->getSurfaces()[i]) {
                present.push_back(i);
                // The level within a face is the entry index modulo the mip count.
                const uint32_t mip = static_cast<uint32_t>(i % r.mipCount);
                EXPECT_EQ(s->getWidth(), std::max<int32_t>(r.desc.width >> mip, 1));
                EXPECT_EQ(s->getHeight(), std::max<int32_t>(r.desc.height >> mip, 1));
                EXPECT_EQ(s->getFormat(), r.desc.format);
            }
        }
        EXPECT_EQ(present, r.present);
    }
}

TEST(TextureData, DescriptorIsNormalised)
{
    // A 2D texture drops the requested depth and face mask.
    RefPtr<TextureData> flat =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 8, 8, 1, PF_L8, 4, 0x3F)));
    EXPECT_EQ(flat->desc().depth, 1u);
    EXPECT_EQ(flat->desc().faceMask, 0u);
    RefPtr<TextureData> volume =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_VOLUME, 8, 8, 2, PF_L8, 4, 0x3F)));
    // A volume keeps its depth but not the face mask, and its second level halves the depth to 2.
    EXPECT_EQ(volume->desc().depth, 4u);
    EXPECT_EQ(volume->desc().faceMask, 0u);
    EXPECT_EQ(volume->getSurfaces()[0]->getDepth(), 4);
    EXPECT_EQ(volume->getSurfaces()[1]->getDepth(), 2);
}

TEST(TextureData, NewObjectDefaults)
{
    RefPtr<TextureData> t = RefPtr<TextureData>::adopt(new TextureData());
    // Every field is nonzero beforehand, so an all-zero result shows that getDesc wrote all 28
    // bytes.
    TextureDesc d{1, 2, 3, 4, 5, PF_L8, 7};
    t->getDesc(d);
    EXPECT_EQ(toHex(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 28)),
              toHex(std::vector<uint8_t>(28, 0)));
    EXPECT_EQ(t->getRequestedMips(), 256);
    EXPECT_FALSE(t->getDeferMipmaps());
    EXPECT_FALSE(t->isVerifiedSource());
    EXPECT_EQ(t->getLockMode(), TextureData::LOCK_NONE);
    EXPECT_EQ(t->getAlphaTexture(), nullptr);
    EXPECT_TRUE(t->getKeepCPUData());
    EXPECT_TRUE(t->isTexture());
    EXPECT_EQ(t->getHardware(), nullptr);
}

TEST(TextureData, WriteLockCreatesMissingLevelReadDoesNot)
{
    RefPtr<TextureData> t = RefPtr<TextureData>::adopt(new TextureData());
    t->desc() = makeDesc(TEX_TYPE_2D, 64, 32, 1, PF_A8R8G8B8);
    int32_t eb = -1, rp = -1, sp = -1;
    // A read lock on a level that does not exist returns null and leaves the out parameters
    // untouched. It still records the read mode until unlock.
    EXPECT_EQ(t->lock(0, 3, true, eb, rp, sp), nullptr);
    EXPECT_EQ(t->getLockMode(), TextureData::LOCK_READ);
    EXPECT_EQ(eb, -1);
    t->unlock();
    EXPECT_TRUE(t->getSurfaces().empty());

    // A write lock grows the list up to mip 3 and creates only that level, with level 0 left null.
    // The level is 64 x 32 halved three times, 8 x 4; 4-byte pixels give a row pitch of 32 and a
    // slice pitch of 128.
    void* p = t->lock(0, 3, false, eb, rp, sp);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t->getLockMode(), TextureData::LOCK_WRITE);
    ASSERT_EQ(t->getSurfaces().size(), 4u);
    EXPECT_EQ(t->getSurfaces()[0], nullptr);
    const SurfaceData* s = t->getSurfaces()[3];
    EXPECT_EQ(s->getWidth(), 8);
    EXPECT_EQ(s->getHeight(), 4);
    EXPECT_EQ(eb, 4);
    EXPECT_EQ(rp, 32);
    EXPECT_EQ(sp, 128);
    EXPECT_EQ(p, s->getPixels());
    t->unlock();
    EXPECT_EQ(t->getLockMode(), TextureData::LOCK_NONE);

    // An existing level reads back; levels no texture can have are refused.
    EXPECT_EQ(t->lock(0, 3, true, eb, rp, sp), s->getPixels());
    // Mip 40 exceeds any possible size and face 7 exceeds a cube, so both are refused. Even with
    // an absurd mip count, face 5 of a 2D texture is refused.
    EXPECT_EQ(t->lock(0, 40, false, eb, rp, sp), nullptr);
    EXPECT_EQ(t->lock(7, 0, false, eb, rp, sp), nullptr);
    t->desc().mipCount = 1000000000;
    EXPECT_EQ(t->lock(5, 0, false, eb, rp, sp), nullptr);
}

TEST(TextureData, MemoryReportRenamesOnce)
{
    RefPtr<TextureData> t =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 4, 4, 1, PF_A8R8G8B8)));
    t->setName("tex.png");
    // 208, one level of 56 + 64 bytes, device estimate 64.
    EXPECT_EQ(t->getMemorySize(), 208u + 120u + 64u);
    // Reporting memory appends the level bytes in MiB to the name, 120 / 1048576 printed as
    // 0.000114. A second report must not append again.
    EXPECT_EQ(t->getName(), "tex.png,s=0.000114 _");
    EXPECT_EQ(t->getMemorySize(), 392u);
    EXPECT_EQ(t->getName(), "tex.png,s=0.000114 _");
    // The profiling scope entered while reporting must be closed again.
    EXPECT_EQ(MemProfile::depth(), 0u);

    // A chain adds 3/8 of level 0 to the estimate; no levels: the list's room.
    RefPtr<TextureData> empty = RefPtr<TextureData>::adopt(new TextureData());
    empty->desc() = makeDesc(TEX_TYPE_2D, 16, 16, 5, PF_A8R8G8B8);
    // Level 0 at 16 x 16 x 4 bytes is 1024, and 3/8 of that adds 384 for the five-level chain. A
    // texture with no levels in its list is not renamed.
    EXPECT_EQ(empty->getMemorySize(), 208u + 1024u + 384u);
    EXPECT_EQ(empty->getName(), "");
}

TEST(TextureData, DumpMemoryWritesOneLine)
{
    RefPtr<TextureData> t =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 512, 512, 1, PF_A8R8G8B8)));
    ZelkTest::TempDir dir;
    const std::string path = dir.file("report.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    DebugObject* d = t.get();
    const uint64_t bytes = d->dumpMemory(f);
    std::fclose(f);
    // The total is 208 for the object, 56 plus 1 MiB for the level, and a second 1 MiB as the
    // device estimate.
    EXPECT_EQ(bytes, 208u + 56u + 1048576u + 1048576u);
    const std::vector<uint8_t> text = ZelkTest::readFileBytes(path);
    // The line gives the total in MiB, 2097416 / 1048576 = 2.000252, then the level's 1048632
    // bytes as s=1.000053.
    EXPECT_EQ(std::string(text.begin(), text.end()), "Texture,2.000252,,s=1.000053 _\n");
    // Without a file the same total comes back and nothing is written.
    EXPECT_EQ(d->dumpMemory(nullptr), bytes);
}

TEST(TextureData, RoundTripsByteForByte)
{
    // One descriptor of each kind: a full 2D chain, a size that is not a power of two, a cube with
    // two faces present, and a volume.
    TextureDesc descs[] = {
        makeDesc(TEX_TYPE_2D, 8, 4, 0, PF_A8R8G8B8),
        makeDesc(TEX_TYPE_2D, 5, 3, 1, PF_R8G8B8),
        makeDesc(TEX_TYPE_CUBE, 4, 4, 2, PF_DXT1, 1, 0b100001),
        makeDesc(TEX_TYPE_VOLUME, 4, 4, 2, PF_L8, 4),
    };
    for (const TextureDesc& desc : descs) {
        SCOPED_TRACE(desc.type);
        RefPtr<TextureData> t = RefPtr<TextureData>::adopt(new TextureData(desc));
        fillPattern(*t);
        const std::vector<uint8_t> first = saveRecord(t.get());
        Loaded loaded;
        RefPtr<TextureData> back = loadRecord<TextureData>(first, &loaded);
        ASSERT_TRUE(back);
        EXPECT_FALSE(loaded.failed);
        EXPECT_EQ(back->getSurfaces().size(), t->getSurfaces().size());
        EXPECT_EQ(toHex(saveRecord(back.get())), toHex(first));
    }
}

// The stored form is described in docs/model-format.md.
TEST(TextureData, HandWrittenBody)
{
    RefPtr<TextureData> t =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 2, 1, 1, PF_R8G8B8)));
    const uint8_t px[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::copy(px, px + 6, t->getSurfaces()[0]->getPixels());
    // Saving must produce exactly the hand-written bytes, and loading those bytes must give back
    // the same descriptor and pixels.
    EXPECT_EQ(toHex(saveRecord(t.get())), toHex(hexBytes(kSmallTexture)));

    RefPtr<TextureData> back = loadRecord<TextureData>(hexBytes(kSmallTexture));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->desc().width, 2u);
    EXPECT_EQ(back->desc().format, PF_R8G8B8);
    ASSERT_EQ(back->getSurfaces().size(), 1u);
    const SurfaceData* s = back->getSurfaces()[0];
    // A single row keeps its pitch at 6 bytes, unpadded.
    EXPECT_EQ(s->getRowPitch(), 6);
    EXPECT_EQ(std::vector<uint8_t>(s->getPixels(), s->getPixels() + 6), std::vector<uint8_t>(px, px + 6));
}

TEST(TextureData, HostileRecords)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
        ArchiveFailure failure;
        int32_t line;        // of the level-2 message, or 0 for none
        const char* message;
    };
    constexpr ArchiveFailure NONE = ArchiveFailure::NONE, SHORT = ArchiveFailure::SHORT_READ,
                             LIMIT = ArchiveFailure::COUNT_LIMIT, BODY = ArchiveFailure::INCONSISTENT_BODY;
    const std::string goodShape = "0a 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                                  "03 00 00 00  06 00 00 00  06 00 00 00";
    const std::string desc = "00 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00  01 00 00 00";
    std::vector<uint8_t> truncated = hexBytes(kSmallTexture);
    // Dropping the last two bytes cuts into the pixel data.
    truncated.resize(truncated.size() - 2);
    // Caps on counts do not fail the load: the texture loads, the overflowing count is logged and
    // the failure is COUNT_LIMIT. Shapes that contradict their format, their size or each other
    // fail as INCONSISTENT_BODY, and data that runs out fails as SHORT_READ. Pixels that are
    // merely short are zero-filled without a message.
    const Row rows[] = {
        {"level count above the cap",
         hexBytes("64 00" + kTextureDataName + desc + "0a 00 00 00  00 00 00 00  01 ca 9a 3b"), true, LIMIT,
         82, "Archive& operator<< read num:1000000001 Err!"},
        {"pixel count above the cap", textureWithLevel(goodShape + "01 ca 9a 3b"), true, LIMIT,
         150, "Archive& serializeRawArray read num:1000000001 Err!"},
        {"short pixels", textureWithLevel(goodShape + "02 00 00 00  aa bb"), true, NONE, 0, nullptr},
        {"pixel count beyond the file", textureWithLevel(goodShape + "00 01 00 00  aa bb"), false, SHORT, 0, nullptr},
        {"texture format 99",
         hexBytes("64 00" + kTextureDataName + desc + "63 00 00 00  00 00 00 00  00 00 00 00"), false, BODY, 0, nullptr},
        {"level format 99",
         textureWithLevel("63 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                          "03 00 00 00  06 00 00 00  06 00 00 00  06 00 00 00  01 02 03 04 05 06"),
         false, BODY, 0, nullptr},
        {"row pitch below the width",
         textureWithLevel("0a 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                          "03 00 00 00  02 00 00 00  06 00 00 00  06 00 00 00  01 02 03 04 05 06"),
         false, BODY, 0, nullptr},
        {"slice pitch below the rows",
         textureWithLevel("0a 00 00 00  02 00 00 00  04 00 00 00  01 00 00 00"
                          "03 00 00 00  08 00 00 00  08 00 00 00  00 00 00 00"),
         false, BODY, 0, nullptr},
        {"wrong bytes per pixel",
         textureWithLevel("0a 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                          "04 00 00 00  06 00 00 00  06 00 00 00  06 00 00 00  01 02 03 04 05 06"),
         false, BODY, 0, nullptr},
        {"negative size",
         textureWithLevel("0a 00 00 00  ff ff ff ff  01 00 00 00  01 00 00 00"
                          "03 00 00 00  06 00 00 00  06 00 00 00  00 00 00 00"),
         false, BODY, 0, nullptr},
        {"level above 2^31 bytes",
         textureWithLevel("0c 00 00 00  00 40 00 00  00 40 00 00  04 00 00 00"
                          "04 00 00 00  00 00 01 00  00 00 00 40  00 00 00 00"),
         false, BODY, 0, nullptr},
        {"level far larger than the file",
         textureWithLevel("0c 00 00 00  00 04 00 00  00 04 00 00  01 00 00 00"
                          "04 00 00 00  00 10 00 00  00 00 40 00  00 00 00 00"),
         false, BODY, 0, nullptr},
        {"texture level 0 above 2^31 bytes",
         hexBytes("64 00" + kTextureDataName +
                  "00 00 00 00  00 00 01 00  00 00 01 00  01 00 00 00  01 00 00 00"
                  "0c 00 00 00  00 00 00 00  00 00 00 00"),
         false, BODY, 0, nullptr},
        {"truncated", truncated, false, SHORT, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ZelkTest::LogCapture log;
        Loaded loaded;
        RefPtr<TextureData> t = loadRecord<TextureData>(r.bytes, &loaded);
        EXPECT_EQ(static_cast<bool>(t), r.loads);
        EXPECT_EQ(loaded.failed, !r.loads);
        EXPECT_EQ(loaded.failure, r.failure) << archiveFailureText(loaded.failure);
        if (r.message)
            EXPECT_TRUE(log.has("zelkarchive", r.line, LOG_WARNING, r.message));
        else
            EXPECT_EQ(log.count(), 0u);
        if (!t)
            continue;
        // Whatever loaded saves again and loads to the same bytes.
        const std::vector<uint8_t> first = saveRecord(t.get());
        RefPtr<TextureData> again = loadRecord<TextureData>(first);
        ASSERT_TRUE(again);
        EXPECT_EQ(toHex(saveRecord(again.get())), toHex(first));
        for (SurfaceData* s : t->getSurfaces()) {
            if (s) {
                // A level has a buffer exactly when its byte count is nonzero.
                EXPECT_EQ(s->getPixels() != nullptr, s->getPixelBytes() > 0);
            }
        }
    }
}

TEST(TextureData, ShortAndLongPixelDataFitTheLevel)
{
    const std::string shape = "0a 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                              "03 00 00 00  06 00 00 00  06 00 00 00";
    RefPtr<TextureData> shortData = loadRecord<TextureData>(textureWithLevel(shape + "02 00 00 00  aa bb"));
    ASSERT_TRUE(shortData);
    const uint8_t* p = shortData->getSurfaces()[0]->getPixels();
    // Two bytes supplied for a six-byte level are followed by four zeros.
    EXPECT_EQ(toHex(std::vector<uint8_t>(p, p + 6)), toHex(hexBytes("aa bb 00 00 00 00")));

    // Surplus bytes are read past, so a record after the level stays in step.
    std::vector<uint8_t> longData = hexBytes("64 00" + kTextureDataName +
                                             "00 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                                             "02 00 00 00  0a 00 00 00  00 00 00 00  02 00 00 00" +
                                             "64 00" + kSurfaceDataName + shape +
                                             "08 00 00 00  01 02 03 04 05 06 07 08" + "00 00");
    // The descriptor asks for two levels. The first record carries eight bytes for six, and the
    // last two are skipped. The trailing two-byte zero record then becomes the null second level.
    RefPtr<TextureData> t = loadRecord<TextureData>(longData);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->getSurfaces().size(), 2u);
    p = t->getSurfaces()[0]->getPixels();
    EXPECT_EQ(toHex(std::vector<uint8_t>(p, p + 6)), toHex(hexBytes("01 02 03 04 05 06")));
    EXPECT_EQ(t->getSurfaces()[1], nullptr);
}

TEST(TextureData, ForeignClassInALevelSlotLoadsAsNull)
{
    // A TextureTestOther record (body: one 32-bit value) between two levels.
    const std::string other = "64 00 10 54 65 78 74 75 72 65 54 65 73 74 4f 74 68 65 72  07 00 00 00";
    const std::string level = "64 00" + kSurfaceDataName +
                              "0a 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                              "03 00 00 00  06 00 00 00  06 00 00 00  06 00 00 00  01 02 03 04 05 06";
    const std::vector<uint8_t> bytes =
        hexBytes("64 00" + kTextureDataName +
                 "00 00 00 00  02 00 00 00  01 00 00 00  01 00 00 00"
                 "03 00 00 00  0a 00 00 00  00 00 00 00  03 00 00 00" +
                 level + other + level);
    // The foreign record is read whole and dropped, so the level after it still parses.
    RefPtr<TextureData> t = loadRecord<TextureData>(bytes);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->getSurfaces().size(), 3u);
    EXPECT_NE(t->getSurfaces()[0], nullptr);
    EXPECT_EQ(t->getSurfaces()[1], nullptr);
    EXPECT_NE(t->getSurfaces()[2], nullptr);
}

TEST(TextureData, EmptySurfaceRoundTrips)
{
    RefPtr<SurfaceData> s = RefPtr<SurfaceData>::adopt(new SurfaceData());
    const std::vector<uint8_t> bytes = saveRecord(s.get());
    // An empty surface stores its header and eight zero 32-bit fields: the seven shape fields and
    // a zero pixel count.
    EXPECT_EQ(toHex(bytes), toHex(hexBytes("64 00" + kSurfaceDataName + std::string(64, '0'))));
    RefPtr<SurfaceData> back = loadRecord<SurfaceData>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getPixels(), nullptr);
}

TEST(TextureData, UploadThroughTheBackEnd)
{
    FakeBackend backend;
    RefPtr<TextureData> t =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 4, 4, 0, PF_A8R8G8B8)));
    // With mips 0, a 4 x 4 texture gets three levels.
    ASSERT_EQ(t->getSurfaces().size(), 3u);
    const std::vector<SurfaceData*> levels = t->getSurfaces();

    // The first getHardware creates a pool from the descriptor and uploads every level in order.
    // It leaves the buffer clean with one use.
    HardwarePixelBuffer* hw = t->getHardware();
    ASSERT_NE(hw, nullptr);
    EXPECT_FALSE(hw->isDirty());
    EXPECT_EQ(hw->getUseCount(), 1);
    ASSERT_EQ(backend.pools().size(), 1u);
    const ZelkTest::FakePixelBufferPool& pool = *backend.pools()[0];
    EXPECT_EQ(pool.usage, 0u);
    EXPECT_EQ(pool.desc.mipCount, 3u);
    ASSERT_EQ(pool.uploads.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pool.uploads[i].levelIndex, i);
        EXPECT_EQ(pool.uploads[i].surface, levels[i]);
    }
    // Kept CPU data: the levels stay; a clean buffer is not uploaded again.
    EXPECT_EQ(t->getSurfaces().size(), 3u);
    EXPECT_EQ(t->getHardware(), hw);
    EXPECT_EQ(pool.uploads.size(), 3u);

    // A read lock leaves the buffer clean, a write lock makes it dirty.
    int32_t eb, rp, sp;
    t->lock(0, 0, true, eb, rp, sp);
    t->unlock();
    EXPECT_FALSE(hw->isDirty());
    t->lock(0, 0, false, eb, rp, sp);
    t->unlock();
    EXPECT_TRUE(hw->isDirty());

    // Without keep-CPU-data the next upload drops the levels.
    t->setKeepCPUData(false);
    // With the buffer dirty and keep-CPU-data off, getHardware uploads all three levels again,
    // bringing the total to 6, and then frees the CPU copies.
    EXPECT_EQ(t->getHardware(), hw);
    EXPECT_EQ(pool.uploads.size(), 6u);
    EXPECT_TRUE(t->getSurfaces().empty());

    // Handing back: the last use goes through the pool.
    auto* fake = static_cast<ZelkTest::FakePixelBuffer*>(hw);
    // Releasing hands the buffer back once, with release reason 1, and leaves a use count of 0.
    t->releaseSurfaces();
    EXPECT_EQ(t->getHardwareBuffer(), nullptr);
    EXPECT_EQ(fake->releases, 1u);
    EXPECT_EQ(fake->lastReleaseReason, 1);
    EXPECT_EQ(hw->getUseCount(), 0);
}

TEST(TextureData, KeepAllPixelsKeepsLevels)
{
    FakeBackend backend;
    RefPtr<TextureData> t =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 4, 4, 1, PF_A8R8G8B8)));
    t->setKeepCPUData(false);
    // The static flag overrides the texture's own setting. It is reset right after so later tests
    // see the default.
    TextureData::keepAllPixels = true;
    EXPECT_NE(t->getHardware(), nullptr);
    TextureData::keepAllPixels = false;
    EXPECT_EQ(t->getSurfaces().size(), 1u);
}

TEST(TextureData, NoBufferWithoutBackEndOrWidth)
{
    {
        RefPtr<TextureData> t =
            RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 4, 4, 1, PF_A8R8G8B8)));
        // No back end exists in this scope, so no buffer is made and the level stays.
        EXPECT_EQ(t->getHardware(), nullptr);
        EXPECT_EQ(t->getSurfaces().size(), 1u);
    }

    FakeBackend backend;
    RefPtr<TextureData> t =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 4, 4, 1, PF_A8R8G8B8)));
    RefPtr<TextureData> empty = RefPtr<TextureData>::adopt(new TextureData());
    // A texture of width 0 never asks the back end for a pool.
    EXPECT_EQ(empty->getHardware(), nullptr);
    EXPECT_EQ(backend.calls(BackendOp::PixelBufferPool), 0u);
    // A refused buffer is asked for again at the next call.
    backend.refuseNext(BackendOp::PixelBuffer, 1);
    EXPECT_EQ(t->getHardware(), nullptr);
    EXPECT_NE(t->getHardware(), nullptr);
    EXPECT_EQ(backend.calls(BackendOp::PixelBuffer), 2u);
}

TEST(TextureData, DestructorReleasesCompanionAndBuffer)
{
    FakeBackend backend;
    RefPtr<TextureData> alpha =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 4, 4, 1, PF_L8)));
    auto* t = new TextureData(makeDesc(TEX_TYPE_2D, 4, 4, 1, PF_A8R8G8B8));
    // setAlphaTexture takes over this extra reference: the count goes from 2 back to 1 when t is
    // destroyed.
    alpha->addRef();
    t->setAlphaTexture(alpha.get());
    EXPECT_EQ(t->getAlphaTexture(), alpha.get());
    EXPECT_EQ(alpha->getRefCount(), 2);
    auto* hw = static_cast<ZelkTest::FakePixelBuffer*>(t->getHardware());
    ASSERT_NE(hw, nullptr);
    t->release();
    EXPECT_EQ(alpha->getRefCount(), 1);
    EXPECT_EQ(hw->releases, 1u);
}

TEST(Texture, DummyAndRenderTarget)
{
    RefPtr<DummyTexture> dummy = RefPtr<DummyTexture>::adopt(new DummyTexture());
    TextureDesc d = makeDesc(TEX_TYPE_CUBE, 7, 7, 7, PF_L8, 7, 7);
    // On a dummy texture, getDesc leaves the descriptor as it was, and the other calls do nothing.
    dummy->getDesc(d);
    EXPECT_EQ(d.width, 7u);
    int32_t eb, rp, sp;
    EXPECT_EQ(dummy->lock(0, 0, false, eb, rp, sp), nullptr);
    EXPECT_EQ(dummy->getHardware(), nullptr);
    EXPECT_EQ(dummy->getAlphaTexture(), nullptr);
    EXPECT_EQ(dummy->getMemorySize(), 0u);
    dummy->update();
    dummy->unlock();

    FakeBackend backend;
    auto* rt = new RT_TEXTURE();
    EXPECT_EQ(rt->getName(), "rt-texture");
    // getDesc overwrites all of d with the render target's defaults.
    rt->getDesc(d);
    EXPECT_EQ(toHex(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 28)),
              toHex(hexBytes("00000000 01000000 01000000 01000000 01000000 00000000 00000000")));
    // The render target is charged 136 bytes on its own; a 16 x 16 x 4-byte descriptor adds 1024.
    EXPECT_EQ(rt->getMemorySize(), 136u);
    rt->setDesc(makeDesc(TEX_TYPE_2D, 16, 16, 1, PF_A8R8G8B8));
    EXPECT_EQ(rt->getMemorySize(), 136u + 1024u);
    EXPECT_EQ(rt->getHardware(), nullptr);
    HardwarePixelBuffer* hw = acquirePixelBuffer(1, makeDesc(TEX_TYPE_2D, 16, 16, 1, PF_A8R8G8B8));
    ASSERT_NE(hw, nullptr);
    rt->setHardware(hw);
    EXPECT_EQ(rt->getHardware(), hw);
    // Releasing the render target gives its buffer back to the pool.
    rt->release();
    EXPECT_EQ(static_cast<ZelkTest::FakePixelBuffer*>(hw)->releases, 1u);
    EXPECT_FALSE(backend.pools()[0]->isInUse(hw));
}

// Texture references go through the resource manager.
class TextureReference : public testing::Test {
protected:
    // Readies the file manager before any test writes or fetches a file.
    void SetUp() override { ZelkTest::mountDirectory(m_files); }

    std::string writeFile(const std::string& name, BaseObject* object)
    {
        const std::string path = m_dir.file(name);
        EXPECT_TRUE(writeResourceFile(m_files, path.c_str(), object));
        return path;
    }

    ZelkTest::TempDir m_dir;
    FileManager m_files;
    // Declared after the file manager, so the language destroys it first.
    ResourceManager m_manager;
};

TEST_F(TextureReference, FetchChecksTheClass)
{
    RefPtr<TextureData> stored =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 2, 1, 1, PF_R8G8B8)));
    const FixedString texPath(writeFile("stored.tex", stored.get()));
    RefPtr<TextureTestOther> other = RefPtr<TextureTestOther>::adopt(new TextureTestOther());
    const FixedString otherPath(writeFile("model.zmod", other.get()));

    // fetchTexture returns a new reference, adopted here; the count of 2 shows the texture is also
    // held elsewhere.
    RefPtr<Texture> t = RefPtr<Texture>::adopt(fetchTexture(texPath, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getKey(), texPath);
    EXPECT_EQ(t->getRefCount(), 2);
    EXPECT_TRUE(t->getKeepCPUData());

    // A stored resource of another class is refused with null.
    EXPECT_EQ(fetchTexture(otherPath, 0), nullptr);
    // The one taken for the answer was given back: only the record holds it.
    RefPtr<Resource> held = RefPtr<Resource>::adopt(m_manager.getResource(otherPath, 0));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->getRefCount(), 2);

    // Empty, null and missing paths all give null.
    EXPECT_EQ(fetchTexture(FixedString(""), 0), nullptr);
    EXPECT_EQ(fetchTexture(FixedString(), 0), nullptr);
    EXPECT_EQ(fetchTexture(FixedString(m_dir.file("missing.tex")), 0), nullptr);
}

TEST_F(TextureReference, WriteAndReadBack)
{
    RefPtr<TextureData> stored =
        RefPtr<TextureData>::adopt(new TextureData(makeDesc(TEX_TYPE_2D, 2, 1, 1, PF_R8G8B8)));
    const std::string path = writeFile("ref.tex", stored.get());
    RefPtr<Texture> t = RefPtr<Texture>::adopt(fetchTexture(FixedString(path), 0));
    ASSERT_TRUE(t);

    // A reference is stored as its path with a 16-bit length before it, and a null texture as a
    // zero length.
    const std::vector<uint8_t> bytes = ZelkTest::saveWith([&](Archive& ar) {
        writeTextureReference(ar, t.get());
        writeTextureReference(ar, nullptr);
    });
    std::vector<uint8_t> expected = {static_cast<uint8_t>(path.size()), 0};
    // Grown first, then filled: gcc 12 takes the insert for an overrun.
    expected.resize(2 + path.size());
    std::memcpy(expected.data() + 2, path.data(), path.size());
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(toHex(bytes), toHex(expected));

    std::vector<uint8_t> copy = bytes;
    MemoryDataStream in("", copy.data(), copy.size(), nullptr);
    Archive ar(&in, Archive::LOADING);
    // Reading resolves the path through the manager to the same object and clears its
    // keep-CPU-data flag.
    RefPtr<Texture> back = RefPtr<Texture>::adopt(readTextureReference(ar, 0));
    EXPECT_EQ(back.get(), t.get());
    EXPECT_FALSE(t->getKeepCPUData());
    // A zero length reads as null without failing the archive, and so does reading past the end.
    EXPECT_EQ(readTextureReference(ar, 0), nullptr);
    EXPECT_FALSE(ar.failed());
    EXPECT_EQ(readTextureReference(ar, 0), nullptr); // past the end
}

TEST(TextureReferenceNoManager, AnswersNull)
{
    // Runs outside the fixture, so no manager exists and every lookup gives null.
    ASSERT_EQ(ResourceManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(fetchTexture(FixedString("a.tex"), 0), nullptr);
    std::vector<uint8_t> bytes = hexBytes("05 00 61 2e 74 65 78");
    MemoryDataStream in("", bytes.data(), bytes.size(), nullptr);
    Archive ar(&in, Archive::LOADING);
    EXPECT_EQ(readTextureReference(ar, 0), nullptr);
}

TEST(TextureData, LoadOfAPngSignatureAloneFails)
{
    ZelkTest::LogCapture log;
    std::vector<uint8_t> bytes = hexBytes("89 50 4e 47 0d 0a 1a 0a");
    MemoryDataStream in("", bytes.data(), bytes.size(), nullptr);
    RefPtr<TextureData> t = RefPtr<TextureData>::adopt(new TextureData());
    // A signature with nothing after it must fail with one logged message and leave no levels.
    EXPECT_FALSE(t->load("a.dds", 0, &in));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.records()[0].line, 2203);
    EXPECT_TRUE(t->getSurfaces().empty());
    // No file manager, or a path that does not open: false without a message.
    log.clear();
    // Without a stream the load goes through the file system, and it fails quietly when the path
    // cannot be opened.
    EXPECT_FALSE(t->load("missing.png", 0));
    EXPECT_EQ(log.count(), 0u);
}

// Levels short of all their data, many more than the descriptor's 4: the
// reproducer (1,400 levels of 64,456 bytes in 63 KiB) and the same built to
// 1 MiB, whose levels claim 22 GiB, fail at the second level. What a load
// may zero-fill is bounded by the file, for all its levels together.
TEST(TextureData, ManyShortLevelsFailFastInLittleMemory)
{
    const std::vector<uint8_t> repro =
        ZelkTest::readFileBytes(ZelkTest::dataPath("../../fuzz/corpus/resource/resource-texture-many-short-levels.zres"));
    ASSERT_EQ(repro.size(), 64458u);

    // Each level claims width * 4 bytes, just under 1 MiB, while carrying none.
    const uint32_t width = (1u << 18) - 1;
    Bytes big;
    big.append(ZelkTest::resourceFileHeader()).header(100, "TextureData");
    big.u32(TEX_TYPE_2D).u32(width).u32(1).u32(1).u32(4).u32(PF_A8R8G8B8).u32(0);
    // A level record is the 14-byte class header, the 28-byte shape and the 4-byte pixel count; as
    // many as fit fill the file to 1 MiB.
    const size_t levelRecord = 14 + 28 + 4;
    const uint32_t levels = static_cast<uint32_t>(((1u << 20) - big.bytes().size() - 4) / levelRecord);
    big.u32(levels);
    for (uint32_t i = 0; i < levels; ++i)
        big.header(100, "SurfaceData").u32(PF_A8R8G8B8).u32(width).u32(1).u32(1).u32(4).u32(width * 4).u32(width * 4)
            .u32(0);
    EXPECT_GT(uint64_t(levels) * width * 4, 22ull << 30);

    for (const std::vector<uint8_t>* file : {&repro, &big.bytes()}) {
        GrowableMemoryStream in(*file);
        ArchiveStatus status;
        // Both the reproducer and the built file must fail as an inconsistent SurfaceData body.
        EXPECT_FALSE(readResourceFile(in, 0, &status));
        EXPECT_EQ(status.failure, ArchiveFailure::INCONSISTENT_BODY);
        EXPECT_EQ(status.failureClass, "SurfaceData");
        // It stopped at the second level, not at the end of the file.
        EXPECT_GT(in.size() - in.tell(), in.size() / 2);
    }
}

// Each level may be short of data by what the file holds, but two levels
// together may not.
TEST(TextureData, ZeroFillIsBoundedForAllLevelsTogether)
{
    // Builds an L8 texture one row high whose level records state width bytes of pixels but carry
    // none.
    const auto texture = [](uint32_t levels, uint32_t width) {
        Bytes b;
        b.header(100, "TextureData").u32(TEX_TYPE_2D).u32(width).u32(1).u32(1).u32(levels).u32(PF_L8).u32(0);
        b.u32(levels);
        for (uint32_t i = 0; i < levels; ++i)
            b.header(100, "SurfaceData").u32(PF_L8).u32(width).u32(1).u32(1).u32(1).u32(width).u32(width).u32(0);
        return b.bytes();
    };
    // One level of 150 bytes in a file of about 100 could not be made up;
    // of 90 it can, but two of 90 cannot.
    EXPECT_FALSE(loadRecord<TextureData>(texture(1, 150)));
    Loaded loaded;
    RefPtr<TextureData> one = loadRecord<TextureData>(texture(1, 90), &loaded);
    ASSERT_TRUE(one) << archiveFailureText(loaded.failure);
    // The made-up bytes of the accepted level read as zero.
    EXPECT_EQ(one->getSurfaces()[0]->getPixels()[89], 0);
    EXPECT_FALSE(loadRecord<TextureData>(texture(2, 90), &loaded));
    EXPECT_EQ(loaded.failure, ArchiveFailure::INCONSISTENT_BODY);
}

// The descriptor says how many levels a texture has; level records beyond
// them are read, so what follows stays in step, and dropped.
TEST(TextureData, LevelsBeyondTheDescriptorAreDropped)
{
    for (const TextureDesc& desc : {makeDesc(TEX_TYPE_2D, 4, 4, 2, PF_L8), makeDesc(TEX_TYPE_CUBE, 2, 2, 1, PF_L8, 1, 1)}) {
        SCOPED_TRACE(desc.type);
        RefPtr<TextureData> t = RefPtr<TextureData>::adopt(new TextureData(desc));
        fillPattern(*t);
        const std::vector<uint8_t> stored = saveRecord(t.get());
        const uint32_t levels = static_cast<uint32_t>(t->getSurfaces().size());
        EXPECT_EQ(levels, levelCount(desc));
        // Two more level records, then another record after the texture.
        std::vector<uint8_t> bytes = stored;
        const uint32_t more = levels + 2;
        // The level count sits after the 2-byte header start, the 12-byte class name and the
        // 28-byte descriptor; it is raised by two here.
        std::memcpy(bytes.data() + 2 + 12 + 28, &more, 4);
        // A level 0 surface, saved twice, provides the surplus records.
        RefPtr<SurfaceData> extra = RefPtr<SurfaceData>::adopt(t->createSurface(0));
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint8_t> rec = saveRecord(extra.get());
            bytes.insert(bytes.end(), rec.begin(), rec.end());
        }
        const std::vector<uint8_t> after = saveRecord(t.get());
        bytes.insert(bytes.end(), after.begin(), after.end());
        RefPtr<TextureData> first, second;
        // Both textures are read from one stream, so the second matches only if the surplus
        // records were consumed.
        const Loaded loaded = ZelkTest::loadWith(bytes, [&](Archive& ar) {
            first = RefPtr<TextureData>::adopt(ar.readObjectAs<TextureData>());
            second = RefPtr<TextureData>::adopt(ar.readObjectAs<TextureData>());
        });
        EXPECT_FALSE(loaded.failed);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->getSurfaces().size(), levels);
        // The first texture saves back to its stored form, with the surplus levels gone.
        EXPECT_EQ(toHex(saveRecord(first.get())), toHex(stored));
        EXPECT_EQ(toHex(saveRecord(second.get())), toHex(stored));
    }
}
