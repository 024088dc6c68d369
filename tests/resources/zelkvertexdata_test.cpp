/*
 * Tests vertex element words, vertex and index data, and the dynamic vertex pool. Elements are
 * packed words whose fields, sizes and declaration sums are checked against fixed values. Vertex
 * and index bodies are compared byte for byte with hand-built streams, then loaded back, cut short
 * and given huge counts. A FakeBackend records buffer creation and upload calls, so the tests can
 * count them, read the bytes each buffer received, and refuse the next call of a given kind. Pool
 * tests check offsets, rounding, limits and the free list through the pool's own getters.
 */
#include "engine/resources/zelkvertexdata.h"

#include "tests/support/fakebackend.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using namespace Zelk;
using ZelkTest::Bytes;
using ZelkTest::BackendOp;
using ZelkTest::FakeBackend;

namespace {

const VertexElement kPos = 0x00102000;     // three floats at 0
const VertexElement kTex0At12 = 0x007010C0; // two floats at 12, set 0

// Position and texture set 0: 20 bytes a vertex.
VertexDeclaration posTexDecl()
{
    return {kPos, kTex0At12};
}

// A vertex body written by hand: declaration, bounds, then the bytes.
Bytes vertexBody(const VertexDeclaration& decl, const std::vector<uint8_t>& vertexBytes)
{
    // Fields go in the order the loader reads them: element count, each element word, the bounds
    // minimum then maximum as three floats each, then the byte length and the bytes.
    Bytes b;
    b.u32(static_cast<uint32_t>(decl.size()));
    for (VertexElement e : decl)
        b.u32(e);
    // The bounds are fixed, so any test comparing a saved VertexData with this body must set the
    // same bounds, as BodyMatchesHandWrittenBytes does.
    b.floats({-1, -2, -3}).floats({4, 5, 6});
    b.u32(static_cast<uint32_t>(vertexBytes.size())).append(vertexBytes);
    return b;
}

// Bytes numbered from 1, so a shifted or truncated copy shows up in a comparison. The counter is a
// uint8_t and wraps past 255, so patterns repeat for n above 255.
std::vector<uint8_t> countingBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(1));
    return v;
}

// Vertex data of 3 vertices of 32 bytes (position, normal, texture set 1),
// every byte numbered.
RefPtr<VertexData> sampleVertexData()
{
    // Three elements appended at the running end: 12 + 12 + 8 gives the 32-byte vertex, and 3
    // vertices fill the 96 bytes assigned below.
    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    addVertexElement(decl, VET_FLOAT3, VES_NORMAL, 0);
    addVertexElement(decl, VET_FLOAT2, VES_TEXTURE_COORDINATES, 1);
    auto v = RefPtr<VertexData>::adopt(new VertexData(decl, 3));
    v->getVertexBytes() = countingBytes(96);
    return v;
}

RefPtr<IndexData> sampleIndexData(uint64_t count)
{
    auto d = RefPtr<IndexData>::adopt(new IndexData(count));
    // i * 7 is cut to 16 bits, so with 70000 indices the values wrap; the hardware test expects
    // the same truncated value for the last one.
    for (uint64_t i = 0; i < count; ++i)
        d->getIndices()[i] = static_cast<uint16_t>(i * 7);
    return d;
}

} // namespace

// The stored form is described in docs/model-format.md.
TEST(VertexElement, WordFieldsFollowTheBitLayout)
{
    struct Case {
        uint32_t type, semantic, index, offset;
        VertexElement word;
    };
    // The table fixes the bit layout: offset shifted left by 4 in eight bits (24 gives 0x180, 255
    // gives 0xFF0), index in the top four bits (15 gives 0xF0000000), and type and semantic in the
    // sixteen bits between, each eight bits wide as the 0xFF, 0xFF row shows.
    const Case cases[] = {
        {VET_FLOAT3, VES_POSITION, 0, 0, 0x00102000},
        {VET_FLOAT3, VES_NORMAL, 0, 12, 0x004020C0},
        {VET_FLOAT2, VES_TEXTURE_COORDINATES, 1, 24, 0x10701180},
        {VET_UBYTE4, VES_COLOUR, 0, 36, 0x00504240},
        {VET_UBYTE4, VES_BLEND_INDICES, 0, 255, 0x00304FF0},
        {VET_FLOAT4, VES_TANGENT, 15, 4, 0xF0903040},
        {0xFF, 0xFF, 0, 0, 0x0FFFF000},
    };
    for (const Case& c : cases) {
        const VertexElement e = makeVertexElement(c.type, c.semantic, c.index, c.offset);
        EXPECT_EQ(e, c.word) << std::hex << c.word;
        // The low four bits are never used by any field, whatever the inputs.
        EXPECT_EQ(e & 0xFu, 0u);
        EXPECT_EQ(getElementFormat(e), c.type);
        EXPECT_EQ(getElementSemantic(e), c.semantic);
        EXPECT_EQ(getElementIndex(e), c.index);
        EXPECT_EQ(getElementOffset(e), c.offset);
    }
}

TEST(VertexElement, AddingAtTheCurrentEnd)
{
    VertexDeclaration decl;
    // Without an explicit offset each element lands at the declaration's current size: 0, then 12,
    // then 24, which is why the normal's word carries 0xC0 and the texture set's 0x180.
    EXPECT_EQ(addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0), 0x00102000u);
    EXPECT_EQ(addVertexElement(decl, VET_FLOAT3, VES_NORMAL, 0), 0x004020C0u);
    EXPECT_EQ(addVertexElement(decl, VET_FLOAT2, VES_TEXTURE_COORDINATES, 1), 0x10701180u);
    EXPECT_EQ(decl, (VertexDeclaration{0x00102000, 0x004020C0, 0x10701180}));
    EXPECT_EQ(getVertexDeclSize(decl), 32u);
    // An explicit offset is taken as given.
    addVertexElement(decl, VET_UBYTE4, VES_COLOUR, 0, 4);
    // The explicit offset overlaps the position element; the declaration size below still adds the
    // 4 bytes, being a sum of sizes.
    EXPECT_EQ(getElementOffset(decl.back()), 4u);
    EXPECT_EQ(getVertexDeclSize(decl), 36u);
}

TEST(VertexElement, FormatSizesAndDeclarationSize)
{
    // Sizes by format code 0 to 12; codes 10 to 12 and any unknown code such as 255 count as 0
    // bytes.
    const uint32_t sizes[] = {4, 8, 12, 16, 4, 2, 4, 6, 8, 4, 0, 0, 0};
    for (uint32_t code = 0; code < std::size(sizes); ++code) {
        EXPECT_EQ(getElementFormatSize(code), sizes[code]) << code;
        const VertexElement one[] = {makeVertexElement(code, VES_POSITION, 0, 0)};
        // A one-element declaration has the size of that element's format, whatever its offset.
        EXPECT_EQ(getVertexDeclSize(one), sizes[code]) << code;
    }
    EXPECT_EQ(getElementFormatSize(255), 0u);
    EXPECT_EQ(getVertexDeclSize({}), 0u);
    // The sum of sizes, not the end of the last element.
    const VertexElement gapped[] = {makeVertexElement(VET_FLOAT3, VES_POSITION, 0, 100),
                                    makeVertexElement(12, VES_NORMAL, 0, 0),
                                    makeVertexElement(VET_UBYTE4, VES_COLOUR, 0, 0)};
    // 12 for the float triple, 0 for code 12, 4 for the byte quad: 16, though the first element
    // ends at byte 112.
    EXPECT_EQ(getVertexDeclSize(gapped), 16u);
}

TEST(VertexElement, FindBySemanticAndIndex)
{
    VertexDeclaration decl;
    addVertexElement(decl, VET_FLOAT3, VES_POSITION, 0);
    addVertexElement(decl, VET_FLOAT2, VES_TEXTURE_COORDINATES, 1);
    addVertexElement(decl, VET_FLOAT2, VES_TEXTURE_COORDINATES, 0);
    // An index of -1 matches the first element with that semantic in declaration order, here set 1
    // even though set 0 exists.
    EXPECT_EQ(findVertexElement(decl, VES_TEXTURE_COORDINATES, -1), &decl[1]);
    EXPECT_EQ(findVertexElement(decl, VES_TEXTURE_COORDINATES, 0), &decl[2]);
    EXPECT_EQ(findVertexElement(decl, VES_TEXTURE_COORDINATES, 1), &decl[1]);
    EXPECT_EQ(findVertexElement(decl, VES_TEXTURE_COORDINATES, 3), nullptr);
    EXPECT_EQ(findVertexElement(decl, VES_POSITION, -1), &decl[0]);
    EXPECT_EQ(findVertexElement(decl, VES_NORMAL, -1), nullptr);
    EXPECT_EQ(findVertexElement({}, VES_POSITION, -1), nullptr);
}

TEST(VertexData, ConstructedEmptyAndFromADeclaration)
{
    // A default VertexData has no declaration, no bytes, zero bounds and no device buffer.
    VertexData empty;
    EXPECT_TRUE(empty.getDeclaration().empty());
    EXPECT_TRUE(empty.getVertexBytes().empty());
    EXPECT_EQ(empty.getVertexCount(), 0u);
    EXPECT_EQ(empty.getVertexSize(), 0u);
    EXPECT_EQ(empty.getBoundsMin(), Vector3());
    EXPECT_EQ(empty.getBoundsMax(), Vector3());
    EXPECT_EQ(empty.getDeviceBuffer(), nullptr);

    // Built from a declaration and a count, the bytes are sized count times vertex size (3 x 32 =
    // 96) and zeroed.
    const VertexElement decl[] = {0x00102000, 0x004020C0, 0x10701180};
    VertexData v(decl, 3);
    EXPECT_EQ(v.getDeclaration(), (VertexDeclaration{0x00102000, 0x004020C0, 0x10701180}));
    EXPECT_EQ(v.getVertexCount(), 3u);
    EXPECT_EQ(v.getVertexSize(), 32u);
    EXPECT_EQ(v.getVertexBytes(), std::vector<uint8_t>(96, 0));
    EXPECT_EQ(v.getDeviceBuffer(), nullptr);
}

// The stored form is described in docs/model-format.md.
TEST(VertexData, BodyMatchesHandWrittenBytes)
{
    const VertexDeclaration decl = posTexDecl();
    VertexData v(decl, 2);
    v.setBounds({-1, -2, -3}, {4, 5, 6});
    v.getVertexBytes() = countingBytes(40);
    const Bytes expected = vertexBody(decl, countingBytes(40));
    // 4 for the count, 8 for two element words, 24 for six floats, 4 for the length, 40 for two
    // 20-byte vertices.
    ASSERT_EQ(expected.bytes().size(), 4 + 8 + 24 + 4 + 40u);
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(v)), ZelkTest::toHex(expected));

    // The stored class name and version lead the record.
    const std::vector<uint8_t> rec = ZelkTest::expectRoundTrip(&v);
    // A full record is the header with version 100 and the class name, followed by exactly the
    // body bytes.
    EXPECT_EQ(ZelkTest::toHex(rec), ZelkTest::toHex(Bytes().header(100, "VertexData").append(expected)));

    VertexData loaded;
    // The loaded vertex size and count are worked out from the declaration and byte length, not
    // stored in the body.
    ASSERT_FALSE(ZelkTest::loadBody(loaded, expected).failed);
    EXPECT_EQ(loaded.getDeclaration(), decl);
    EXPECT_EQ(loaded.getVertexSize(), 20u);
    EXPECT_EQ(loaded.getVertexCount(), 2u);
    EXPECT_EQ(loaded.getBoundsMin(), Vector3(-1, -2, -3));
    EXPECT_EQ(loaded.getBoundsMax(), Vector3(4, 5, 6));
    EXPECT_EQ(loaded.getVertexBytes(), countingBytes(40));
}

TEST(VertexData, LoadedCountIgnoresAPartialVertexAndSurvivesAnEmptyDeclaration)
{
    VertexData v;
    // 40 bytes of 12-byte vertices gives 3 whole vertices with 4 bytes left over; the extra bytes
    // are kept, not trimmed.
    ASSERT_FALSE(ZelkTest::loadBody(v, vertexBody({kPos}, countingBytes(40))).failed);
    EXPECT_EQ(v.getVertexSize(), 12u);
    EXPECT_EQ(v.getVertexCount(), 3u);
    EXPECT_EQ(v.getVertexBytes().size(), 40u);

    // No declaration: no vertices can be counted, and nothing divides by 0.
    VertexData e;
    // With a zero vertex size the count comes out 0 rather than from a division, and element
    // lookups give null.
    ASSERT_FALSE(ZelkTest::loadBody(e, vertexBody({}, countingBytes(40))).failed);
    EXPECT_EQ(e.getVertexSize(), 0u);
    EXPECT_EQ(e.getVertexCount(), 0u);
    EXPECT_EQ(e.getElementData(0, kPos), nullptr);
    // The bytes stay, so the body still saves as it was read.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(e)),
              ZelkTest::toHex(vertexBody({}, countingBytes(40))));
}

TEST(VertexData, ElementDataIsBoundsChecked)
{
    // Declared offsets come from files: an element beyond the vertex or a
    // vertex beyond the bytes gives null.
    const VertexElement beyond = makeVertexElement(VET_FLOAT3, VES_NORMAL, 0, 200);
    VertexData v;
    ASSERT_FALSE(ZelkTest::loadBody(v, vertexBody({kPos, beyond}, countingBytes(48))).failed);
    // The vertex size is the sum of element sizes, 12 + 12, so the element at offset 200 lies past
    // the end of each vertex.
    ASSERT_EQ(v.getVertexSize(), 24u);
    ASSERT_EQ(v.getVertexCount(), 2u);
    EXPECT_EQ(v.getElementData(0, kPos), v.getVertexBytes().data());
    EXPECT_EQ(v.getElementData(1, kPos), v.getVertexBytes().data() + 24);
    EXPECT_EQ(v.getElementData(2, kPos), nullptr);
    // An element whose offset plus size exceeds the vertex size gives null even for a vertex
    // inside the bytes.
    EXPECT_EQ(v.getElementData(0, beyond), nullptr);
    // The largest index would overflow when multiplied by the vertex size; it must still give
    // null.
    EXPECT_EQ(v.getElementData(~uint64_t(0), kPos), nullptr);
}

// The stored form is described in docs/model-format.md.
TEST(IndexData, BodyMatchesHandWrittenBytes)
{
    RefPtr<IndexData> d = sampleIndexData(3);
    d->setVertexRange(5, 9);
    // Index body: u32 count, each index as u16, then the vertex start and vertex range count as
    // u32.
    const Bytes expected = Bytes().u32(3).u16(0).u16(7).u16(14).u32(5).u32(9);
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(*d)), ZelkTest::toHex(expected));
    ZelkTest::expectRoundTrip(d.get());

    IndexData loaded;
    ASSERT_FALSE(ZelkTest::loadBody(loaded, expected).failed);
    ASSERT_EQ(loaded.getIndexCount(), 3u);
    EXPECT_EQ(loaded.getIndices()[2], 14);
    EXPECT_EQ(loaded.getVertexStart(), 5u);
    EXPECT_EQ(loaded.getVertexRangeCount(), 9u);

    // No indices: a zero count, a null array.
    IndexData none(0);
    EXPECT_EQ(none.getIndices(), nullptr);
    // An empty IndexData saves as a zero count, a zero start and a zero range: 12 zero bytes.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(none)), ZelkTest::toHex(std::vector<uint8_t>(12, 0)));
    // Loading again replaces what was held.
    ASSERT_FALSE(ZelkTest::loadBody(loaded, Bytes().u32(1).u16(42).u32(0).u32(1)).failed);
    ASSERT_EQ(loaded.getIndexCount(), 1u);
    EXPECT_EQ(loaded.getIndices()[0], 42);
}

TEST(VertexData, HostileBodiesFailCleanly)
{
    const Bytes vertexRec = Bytes().header(100, "VertexData").append(vertexBody(posTexDecl(), countingBytes(40)));
    const Bytes indexRec = Bytes().header(100, "IndexData").u32(2).u16(1).u16(2).u32(0).u32(3);
    // Cutting each record at every shorter length must make the load fail.
    ZelkTest::expectEveryTruncationFails(vertexRec);
    ZelkTest::expectEveryTruncationFails(indexRec);

    // Counts up to the limit over a short stream allocate nothing and fail;
    // counts above it are refused with the archive's message.
    for (uint32_t count : {1000u, 1000000000u, 1000000001u, 0xFFFFFFFFu}) {
        // Each huge count is placed in a different field: the element count, the vertex byte
        // length, and the index count.
        const Bytes hugeDecl = Bytes().header(100, "VertexData").u32(count).u32(kPos);
        const Bytes hugeBytes = Bytes().header(100, "VertexData").u32(1).u32(kPos).floats({0, 0, 0}).floats({0, 0, 0}).u32(count);
        const Bytes hugeIndices = Bytes().header(100, "IndexData").u32(count).u16(1);
        for (const Bytes* b : {&hugeDecl, &hugeBytes, &hugeIndices})
            ZelkTest::expectHugeCountHandled(*b, count);
    }
}

TEST(VertexData, HardwareBufferIsMadeAndFilledOnce)
{
    FakeBackend fake;
    RefPtr<VertexData> v = sampleVertexData();
    // The first call makes the buffer and uploads the bytes; later calls hand back the same buffer
    // without new backend calls.
    DeviceBuffer* b = v->getHardwareBuffer(11, 22, 33);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->needsUpload());
    EXPECT_EQ(v->getHardwareBuffer(11, 22, 33), b);
    EXPECT_EQ(fake.calls(BackendOp::VertexBuffer), 1u);
    EXPECT_EQ(fake.calls(BackendOp::BufferUpload), 1u);
    const ZelkTest::FakeBufferRecord r = fake.buffer(0);
    EXPECT_EQ(r.size, 96u);
    EXPECT_EQ(r.vertexSize, 32u);
    EXPECT_EQ(r.arg1, 33u);  // only the third value reaches the create call
    EXPECT_EQ(r.contents, countingBytes(96));
    // Kept by default.
    EXPECT_EQ(v->getVertexBytes(), countingBytes(96));

    // The back end asks for the bytes again: they are still there.
    b->setNeedsUpload(true);
    // Once the buffer is marked as needing upload, the kept bytes are sent again to the same
    // buffer, whatever arguments are passed.
    EXPECT_EQ(v->getHardwareBuffer(0, 0, 0), b);
    EXPECT_EQ(fake.buffer(0).uploads, 2u);

    v.reset();
    EXPECT_EQ(fake.liveBuffers(), 0u);
}

TEST(VertexData, CpuCopyDroppedAfterUploadUnlessKept)
{
    FakeBackend fake;
    RefPtr<VertexData> v = sampleVertexData();
    v->setKeepCPUData(false);
    // With keepCPUData off, a successful upload drops the vertex bytes but the vertex count stays.
    DeviceBuffer* b = v->getHardwareBuffer(0, 0, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(v->getVertexBytes().empty());
    EXPECT_EQ(v->getVertexCount(), 3u);
    EXPECT_EQ(v->getHardwareBuffer(0, 0, 0), b);
    // Asked to upload again with the copy gone: null, and the buffer stays.
    b->setNeedsUpload(true);
    // A re-upload with no bytes left returns null, but the device buffer is kept and no new create
    // or upload call is made.
    EXPECT_EQ(v->getHardwareBuffer(0, 0, 0), nullptr);
    EXPECT_EQ(v->getDeviceBuffer(), b);
    EXPECT_EQ(fake.calls(BackendOp::VertexBuffer), 1u);
    EXPECT_EQ(fake.calls(BackendOp::BufferUpload), 1u);
}

TEST(VertexData, RefusedBufferIsLoggedAndAskedForAgain)
{
    FakeBackend fake;
    RefPtr<VertexData> v = sampleVertexData();
    v->setKeepCPUData(false);
    {
        ZelkTest::LogCapture log;
        // A refused create is logged with the byte size and vertex size, and the bytes are kept
        // even though keepCPUData is off.
        fake.refuseNext(BackendOp::VertexBuffer, 1);
        EXPECT_EQ(v->getHardwareBuffer(0, 0, 0), nullptr);
        EXPECT_EQ(log.count(), 1u);
        EXPECT_TRUE(log.has("zelkvertexindexdata", 246, LOG_ERROR, "create vb error: 96, 32"));
        EXPECT_EQ(v->getVertexBytes().size(), 96u);
    }
    // A failed upload keeps the bytes and the buffer for the next call.
    fake.refuseNext(BackendOp::BufferUpload, 1);
    // A refused upload also returns null; the buffer already made and the bytes both stay for the
    // next call.
    EXPECT_EQ(v->getHardwareBuffer(0, 0, 0), nullptr);
    EXPECT_EQ(v->getVertexBytes().size(), 96u);
    // This call uploads into the buffer made by the previous call; the two create calls counted
    // are the refused one and the one made after it.
    DeviceBuffer* b = v->getHardwareBuffer(0, 0, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fake.calls(BackendOp::VertexBuffer), 2u);
    EXPECT_EQ(fake.buffer(0).contents, countingBytes(96));
    EXPECT_TRUE(v->getVertexBytes().empty());
}

TEST(VertexData, NoBackEndOrNoBytesGivesNull)
{
    ZelkTest::LogCapture log;
    // With no FakeBackend alive there is no backend, so buffer and declaration requests return
    // null or 0 and log nothing.
    RefPtr<VertexData> v = sampleVertexData();
    EXPECT_EQ(v->getHardwareBuffer(0, 0, 0), nullptr);
    EXPECT_EQ(v->getDeclarationHandle(), 0u);
    IndexData d(3);
    EXPECT_EQ(d.getHardwareBuffer(0, 0, 0), nullptr);
    EXPECT_EQ(log.count(), 0u);

    FakeBackend fake;
    VertexData empty;
    IndexData none;
    // With a backend but no declaration, no bytes or no indices, nothing is asked of it.
    EXPECT_EQ(empty.getHardwareBuffer(0, 0, 0), nullptr);
    EXPECT_EQ(none.getHardwareBuffer(0, 0, 0), nullptr);
    EXPECT_EQ(fake.calls(BackendOp::VertexBuffer) + fake.calls(BackendOp::IndexBuffer), 0u);
    EXPECT_EQ(log.count(), 0u);
}

TEST(VertexData, DeclarationHandleIsCachedOnceNonzero)
{
    FakeBackend fake;
    RefPtr<VertexData> v = sampleVertexData();
    // A refused declaration gives 0, and 0 is not cached, so the next call asks the backend again;
    // the handle it then returns is cached.
    fake.refuseNext(BackendOp::VertexDeclaration, 1);
    EXPECT_EQ(v->getDeclarationHandle(), 0u);
    const uint32_t h = v->getDeclarationHandle();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(v->getDeclarationHandle(), h);
    EXPECT_EQ(fake.calls(BackendOp::VertexDeclaration), 2u);
    EXPECT_EQ(fake.declarations().back(), v->getDeclaration());
}

TEST(IndexData, HardwareBufferGetsTheWholeCount)
{
    FakeBackend fake;
    // More indices than a 16-bit count holds.
    RefPtr<IndexData> d = sampleIndexData(70000);
    d->setKeepCPUData(false);
    {
        ZelkTest::LogCapture log;
        // The error message carries the full index count, 70000, beyond what 16 bits can hold, and
        // the indices survive the refusal.
        fake.refuseNext(BackendOp::IndexBuffer, 1);
        EXPECT_EQ(d->getHardwareBuffer(1, 2, 3), nullptr);
        EXPECT_TRUE(log.has("zelkvertexindexdata", 428, LOG_ERROR, "create ib error: 70000"));
        EXPECT_NE(d->getIndices(), nullptr);
    }
    DeviceBuffer* b = d->getHardwareBuffer(1, 2, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(d->getHardwareBuffer(1, 2, 3), b);
    const ZelkTest::FakeBufferRecord r = fake.buffer(0);
    EXPECT_EQ(r.size, 70000u);
    // For index buffers both the second and third arguments reach the create call, unlike vertex
    // buffers, where only the third does.
    EXPECT_EQ(r.arg1, 2u);
    EXPECT_EQ(r.arg2, 3u);
    // 70000 indices of two bytes each; the last index starts at byte 139998.
    ASSERT_EQ(r.contents.size(), 140000u);
    uint16_t last;
    std::memcpy(&last, r.contents.data() + 139998, 2);
    EXPECT_EQ(last, static_cast<uint16_t>(69999 * 7));
    EXPECT_EQ(fake.calls(BackendOp::BufferUpload), 1u);
    // Dropped after upload; the count stays.
    EXPECT_EQ(d->getIndices(), nullptr);
    EXPECT_EQ(d->getIndexCount(), 70000u);
    b->setNeedsUpload(true);
    // After the indices were dropped, a further upload request gives null.
    EXPECT_EQ(d->getHardwareBuffer(1, 2, 3), nullptr);
    d.reset();
    EXPECT_EQ(fake.liveBuffers(), 0u);
}

TEST(DynamicVertexPool, RangesAreCarvedLinearlyWithinTheLimit)
{
    std::vector<uint8_t> storage(1000);
    DynamicVertexPool pool(storage.data(), storage.size());
    const VertexElement six[] = {makeVertexElement(VET_BACKEND7, VES_POSITION, 0, 0)};
    // A 6-byte element for 3 vertices needs 18 bytes; ranges are rounded up to a multiple of 4, so
    // 20 are used.
    DynamicVertexBuffer* a = pool.allocate(six, 3, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool.getUsed(), 20u);  // 18 rounded up to 4
    EXPECT_EQ(a->getOffset(), 0u);
    EXPECT_EQ(a->getVertexCount(), 3u);
    EXPECT_EQ(a->getVertexSize(), 6u);
    EXPECT_EQ(a->getDeclaration(), VertexDeclaration(std::begin(six), std::end(six)));
    EXPECT_EQ(a->getPool(), &pool);

    const VertexElement four[] = {makeVertexElement(VET_FLOAT1, VES_POSITION, 0, 0)};
    // 180 four-byte vertices add 720 bytes after the first 20, bringing usage to 740.
    ASSERT_NE(pool.allocate(four, 180, false), nullptr);
    ASSERT_EQ(pool.getUsed(), 740u);
    // With the last argument true a lower limit applies, 750 here, so 12 more bytes do not fit,
    // and the failed request takes nothing.
    EXPECT_EQ(pool.allocate(four, 3, true), nullptr);  // 752 > 750
    EXPECT_EQ(pool.getUsed(), 740u);
    DynamicVertexBuffer* c = pool.allocate(four, 3, false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getOffset(), 740u);
    EXPECT_EQ(c->getDataPtr(), storage.data() + 740);
    EXPECT_EQ(pool.getUsed(), 752u);
    EXPECT_EQ(pool.getActiveBuffers().size(), 3u);

    // Requests whose size overflows never fit.
    EXPECT_EQ(pool.allocate(four, uint64_t(1) << 62, false), nullptr);
    // (1 << 62) x 4 wraps to 0, and ~0 / 4 x 4 is close to the largest value; the pool must reject
    // both rather than trust the wrapped product.
    EXPECT_EQ(pool.allocate(four, ~uint64_t(0) / 4, false), nullptr);
    EXPECT_EQ(pool.getUsed(), 752u);
    // After 752 bytes only 248 remain, so 63 vertices (252 bytes) are refused and 62 (248 bytes)
    // fill the storage exactly.
    EXPECT_EQ(pool.allocate(four, 63, false), nullptr);  // 252 > 248 left
    EXPECT_NE(pool.allocate(four, 62, false), nullptr);
    EXPECT_EQ(pool.getUsed(), 1000u);
}

TEST(DynamicVertexPool, RangesAreRecycledThroughTheFreeList)
{
    std::vector<uint8_t> storage(64);
    DynamicVertexPool pool(storage.data(), storage.size());
    const VertexElement four[] = {makeVertexElement(VET_FLOAT1, VES_POSITION, 0, 0)};
    DynamicVertexBuffer* a = pool.allocate(four, 2, false);
    DynamicVertexBuffer* b = pool.allocate(four, 2, false);
    // reset moves every active range onto the free list and sets usage back to 0; the storage
    // itself is untouched.
    pool.reset();
    EXPECT_EQ(pool.getUsed(), 0u);
    EXPECT_EQ(pool.getFreeBuffers().size(), 2u);
    // The last free entry is taken first.
    EXPECT_EQ(pool.allocate(four, 1, false), b);
    EXPECT_EQ(b->getOffset(), 0u);
    EXPECT_EQ(pool.allocate(four, 1, false), a);
    EXPECT_TRUE(pool.getFreeBuffers().empty());
}

TEST(DynamicVertexPool, RangeOutlivingItsPoolHasNoStorage)
{
    std::vector<uint8_t> storage(64);
    DynamicVertexBuffer* held;
    {
        DynamicVertexPool pool(storage.data(), storage.size());
        const VertexElement four[] = {makeVertexElement(VET_FLOAT1, VES_POSITION, 0, 0)};
        // The pool's own reference is dropped when it goes, so the extra reference taken here
        // leaves the range alive with a count of 1.
        held = pool.allocate(four, 2, false);
        held->addRef();
    }
    FakeBackend fake;
    // Once the pool is destroyed the range's pool pointer is cleared, so it has no data and makes
    // no buffer.
    EXPECT_EQ(held->getPool(), nullptr);
    EXPECT_EQ(held->getDataPtr(), nullptr);
    EXPECT_EQ(held->getHardwareBuffer(0, 0, 0), nullptr);
    EXPECT_EQ(held->getRefCount(), 1);
    held->release();
}

TEST(DynamicVertexBuffer, EveryCallFillsADynamicBuffer)
{
    FakeBackend fake;
    std::vector<uint8_t> storage = countingBytes(64);
    DynamicVertexPool pool(storage.data(), storage.size());
    const VertexElement six[] = {makeVertexElement(VET_BACKEND7, VES_POSITION, 0, 0)};
    // The first 6-byte range is rounded to 8, so the next range starts at offset 8.
    pool.allocate(six, 1, false);
    DynamicVertexBuffer* r = pool.allocate(six, 3, false);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->getOffset(), 8u);
    // Dynamic ranges make a new backend buffer on every call instead of caching one; the second
    // record holds the 18 bytes from offset 8.
    ASSERT_NE(r->getHardwareBuffer(1, 2, 3), nullptr);
    ASSERT_NE(r->getHardwareBuffer(1, 2, 3), nullptr);
    EXPECT_EQ(fake.calls(BackendOp::DynamicVertexBuffer), 2u);
    const ZelkTest::FakeBufferRecord rec = fake.buffer(1);
    EXPECT_EQ(rec.size, 18u);
    EXPECT_EQ(rec.vertexSize, 6u);
    EXPECT_EQ(rec.arg1, 3u);
    EXPECT_EQ(rec.contents, std::vector<uint8_t>(storage.begin() + 8, storage.begin() + 26));
    EXPECT_EQ(fake.dynamicDestroyCalls(), 0u);

    // A refused dynamic create returns null and counts as the third call.
    fake.refuseNext(BackendOp::DynamicVertexBuffer, 1);
    EXPECT_EQ(r->getHardwareBuffer(1, 2, 3), nullptr);
    // Made by name, a range lies nowhere: nothing is asked of the back end.
    auto* loose = static_cast<DynamicVertexBuffer*>(ClassInfo::findClass("DynamicVertexBuffer")->create());
    EXPECT_EQ(loose->getDataPtr(), nullptr);
    EXPECT_EQ(loose->getHardwareBuffer(1, 2, 3), nullptr);
    // The range made by name has no pool, so it adds no call to the three counted.
    EXPECT_EQ(fake.calls(BackendOp::DynamicVertexBuffer), 3u);
    loose->release();
}

TEST(DynamicIndexBuffer, FilledFromItsRangeWhenTheRangeLiesInTheStorage)
{
    FakeBackend fake;
    std::vector<uint8_t> storage = countingBytes(32);
    DynamicVertexPool pool(storage.data(), storage.size());
    DynamicIndexBuffer d;
    EXPECT_EQ(d.getHardwareBuffer(1, 2, 3), nullptr);  // no range assigned
    // 14 two-byte indices from offset 4 reach exactly the 32-byte end of the storage.
    d.setRange(&pool, 4, 14);                          // 28 bytes from 4: the last 28
    ASSERT_NE(d.getHardwareBuffer(1, 2, 3), nullptr);
    const ZelkTest::FakeBufferRecord rec = fake.buffer(0);
    EXPECT_EQ(rec.kind, BackendOp::DynamicIndexBuffer);
    EXPECT_EQ(rec.size, 14u);
    EXPECT_EQ(rec.arg1, 2u);
    EXPECT_EQ(rec.arg2, 3u);
    EXPECT_EQ(rec.contents, std::vector<uint8_t>(storage.begin() + 4, storage.end()));
    for (auto [offset, count] : {std::pair<uint64_t, uint64_t>{4, 15}, {33, 0}, {~uint64_t(0), 1},
                                 {0, ~uint64_t(0) / 2 + 1}}) {
        // Each range fails a bound: 4 + 30 passes 32, offset 33 is past the end, offset ~0
        // overflows, and a count of 2^63 doubles to a wrapped 0; all give null.
        d.setRange(&pool, offset, count);
        EXPECT_EQ(d.getHardwareBuffer(1, 2, 3), nullptr) << offset << " " << count;
    }
    // Only the first, in-bounds range reached the backend.
    EXPECT_EQ(fake.calls(BackendOp::DynamicIndexBuffer), 1u);
}
