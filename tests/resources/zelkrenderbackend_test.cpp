/*
 * Tests the free functions that pass creation, upload and format queries on to whichever render
 * backend is installed. Each FakeBackend installs itself as the device and both buffer managers
 * when constructed, and puts back what was there before when destroyed. It counts calls and
 * successes per BackendOp, records each buffer, declaration and pool it makes, and can refuse the
 * next N calls of one kind through refuseNext. Without a backend, every creator answers null or
 * zero and isPixelFormatSupported answers true. Further tests pin the raw byte layout of
 * TextureDesc and the reference counting of the shader objects.
 */
#include "engine/resources/zelkrenderbackend.h"

#include "tests/support/fakebackend.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace Zelk;
using ZelkTest::BackendOp;
using ZelkTest::FakeBackend;

namespace {

// Three packed elements; the tests only check that they reach the device unchanged and in order.
const VertexElement kDecl[] = {0x00102000, 0x004020C0, 0x10701180};

TextureDesc sampleDesc()
{
    // The braces zero every field first, so bytes not set below are known, which the raw-layout
    // test relies on.
    TextureDesc d{};
    d.type = TEX_TYPE_CUBE;
    d.width = 256;
    d.height = 128;
    d.depth = 1;
    d.mipCount = 9;
    d.format = PF_DXT5;
    d.faceMask = 0x3F;
    return d;
}

} // namespace

TEST(RenderBackend, NoBackEndByDefault)
{
    EXPECT_EQ(getRenderDevice(), nullptr);
    EXPECT_EQ(getHardwareBufferManager(), nullptr);
    EXPECT_EQ(getHardwarePixelBufferManager(), nullptr);
}

// Each creator must fail quietly when nothing is installed, even for sizes such as 70000 indices.
TEST(RenderBackend, HelpersWithoutBackEndAnswerNothing)
{
    EXPECT_EQ(createVertexDeclaration(kDecl), 0u);
    EXPECT_EQ(createVertexBuffer(96, 32, 0), nullptr);
    EXPECT_EQ(createIndexBuffer(70000, 1, 2), nullptr);
    EXPECT_EQ(createDynamicVertexBuffer(96, 32, 0), nullptr);
    EXPECT_EQ(createDynamicIndexBuffer(6, 0, 0), nullptr);
    EXPECT_EQ(createPixelBufferPool(0, sampleDesc()), nullptr);
    // Nothing to sample with, so nothing is decoded for want of support.
    EXPECT_TRUE(isPixelFormatSupported(PF_DXT1));
    EXPECT_TRUE(isPixelFormatSupported(PF_ETC1));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // A null buffer is refused before anything is copied, and destroying a null buffer must simply
    // return.
    EXPECT_FALSE(uploadDeviceBuffer(nullptr, bytes, 4));
    destroyDeviceBuffer(nullptr);
}

// Fakes nest like a stack: each one saves the three pointers it replaces and restores them in its
// destructor.
TEST(RenderBackend, FakeInstallsItselfAndRestoresWhatWasThere)
{
    {
        FakeBackend outer;
        EXPECT_EQ(getRenderDevice(), static_cast<RenderDevice*>(&outer));
        EXPECT_EQ(getHardwareBufferManager(), static_cast<HardwareBufferManager*>(&outer));
        EXPECT_EQ(getHardwarePixelBufferManager(),
                  static_cast<HardwarePixelBufferManager*>(&outer));
        {
            FakeBackend inner;
            EXPECT_EQ(getRenderDevice(), static_cast<RenderDevice*>(&inner));
        }
        EXPECT_EQ(getRenderDevice(), static_cast<RenderDevice*>(&outer));
        EXPECT_EQ(getHardwareBufferManager(), static_cast<HardwareBufferManager*>(&outer));
    }
    // Once the outer fake is gone, the pointers are null again, just as they were before this
    // test.
    EXPECT_EQ(getRenderDevice(), nullptr);
    EXPECT_EQ(getHardwareBufferManager(), nullptr);
    EXPECT_EQ(getHardwarePixelBufferManager(), nullptr);
}

TEST(RenderBackend, VertexDeclarationHandles)
{
    FakeBackend fake;
    const uint32_t first = createVertexDeclaration(kDecl);
    EXPECT_NE(first, 0u);
    ASSERT_EQ(fake.declarations().size(), 1u);
    EXPECT_EQ(fake.declarations()[0], std::vector<VertexElement>(std::begin(kDecl), std::end(kDecl)));
    EXPECT_NE(createVertexDeclaration(std::span<const VertexElement>(kDecl, 1)), first);

    // An empty declaration never reaches the device.
    EXPECT_EQ(createVertexDeclaration({}), 0u);
    // Two calls, not three, because the empty declaration was turned away before it reached the
    // fake.
    EXPECT_EQ(fake.calls(BackendOp::VertexDeclaration), 2u);

    // The refusal covers one call: the next request fails with handle 0 and the one after it
    // succeeds.
    fake.refuseNext(BackendOp::VertexDeclaration, 1);
    EXPECT_EQ(createVertexDeclaration(kDecl), 0u);
    EXPECT_NE(createVertexDeclaration(kDecl), 0u);
    // A refused call still counts as a call but not as a success, so after four calls there are
    // three successes.
    EXPECT_EQ(fake.calls(BackendOp::VertexDeclaration), 4u);
    EXPECT_EQ(fake.successes(BackendOp::VertexDeclaration), 3u);
}

TEST(RenderBackend, PixelFormatSupportFromTheDevice)
{
    FakeBackend fake;
    // Until setSupportedFormats is called, the fake reports every format as supported.
    EXPECT_TRUE(isPixelFormatSupported(PF_DXT1));
    fake.setSupportedFormats({PF_A8R8G8B8, PF_DXT5});
    EXPECT_TRUE(isPixelFormatSupported(PF_A8R8G8B8));
    EXPECT_TRUE(isPixelFormatSupported(PF_DXT5));
    EXPECT_FALSE(isPixelFormatSupported(PF_DXT1));
    EXPECT_FALSE(isPixelFormatSupported(PF_ETC1));
    // Five queries and five device calls: the answer is never cached on this side.
    EXPECT_EQ(fake.calls(BackendOp::SupportsFormat), 5u);
}

TEST(RenderBackend, BuffersGetTheirArgumentsWhole)
{
    FakeBackend fake;
    // More than 65535 indices and more than 32 bits of them pass unchanged.
    const uint64_t bigCount = (uint64_t(1) << 33) + 70000;
    struct Case {
        DeviceBuffer* buffer;
        BackendOp kind;
        uint64_t size, vertexSize;
        BackendArg arg1, arg2;
    };
    // Elements of a braced list are evaluated in order, so the buffers are created in this order
    // and fake.buffer(i) matches cases[i].
    const Case cases[] = {
        {createVertexBuffer(96, 32, 7), BackendOp::VertexBuffer, 96, 32, 7, 0},
        {createIndexBuffer(bigCount, 11, 12), BackendOp::IndexBuffer, bigCount, 0, 11, 12},
        {createDynamicVertexBuffer(40, 20, 3), BackendOp::DynamicVertexBuffer, 40, 20, 3, 0},
        {createDynamicIndexBuffer(70000, 5, 6), BackendOp::DynamicIndexBuffer, 70000, 0, 5, 6},
    };
    ASSERT_EQ(fake.bufferCount(), 4u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        ASSERT_NE(c.buffer, nullptr);
        // A freshly made buffer has no contents yet, so it reports that it needs an upload.
        EXPECT_TRUE(c.buffer->needsUpload());
        const ZelkTest::FakeBufferRecord r = fake.buffer(i);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.vertexSize, c.vertexSize);
        EXPECT_EQ(r.arg1, c.arg1);
        EXPECT_EQ(r.arg2, c.arg2);
        EXPECT_EQ(fake.successes(c.kind), 1u);
    }
    // Only the two non-dynamic buffers are destroyed here; the expectations below show that
    // neither count includes the dynamic ones.
    destroyDeviceBuffer(cases[0].buffer);
    destroyDeviceBuffer(cases[1].buffer);
    EXPECT_EQ(fake.liveBuffers(), 0u);
    EXPECT_EQ(fake.dynamicDestroyCalls(), 0u);
}

TEST(RenderBackend, RefusedCreationsAnswerNullThenRecover)
{
    FakeBackend fake;
    // Only VertexBuffer calls are refused, so the index buffer requested between them succeeds.
    fake.refuseNext(BackendOp::VertexBuffer, 2);
    EXPECT_EQ(createVertexBuffer(12, 12, 0), nullptr);
    EXPECT_EQ(createVertexBuffer(12, 12, 0), nullptr);
    // Other kinds are not affected.
    DeviceBuffer* ib = createIndexBuffer(3, 0, 0);
    EXPECT_NE(ib, nullptr);
    DeviceBuffer* vb = createVertexBuffer(12, 12, 0);
    EXPECT_NE(vb, nullptr);
    // Three calls, of which the first two were refused.
    EXPECT_EQ(fake.calls(BackendOp::VertexBuffer), 3u);
    EXPECT_EQ(fake.successes(BackendOp::VertexBuffer), 1u);

    fake.refuseNext(BackendOp::PixelBufferPool, 1);
    EXPECT_EQ(createPixelBufferPool(0, sampleDesc()), nullptr);
    EXPECT_NE(createPixelBufferPool(0, sampleDesc()), nullptr);

    // Two live buffers, ib and vb; the two refused calls left nothing behind, and the pool is not
    // counted.
    EXPECT_EQ(fake.liveBuffers(), 2u);
    destroyDeviceBuffer(vb);
    destroyDeviceBuffer(ib);
    EXPECT_EQ(fake.liveBuffers(), 0u);
}

TEST(RenderBackend, UploadCopiesAndClearsNeedsUploadOnlyOnSuccess)
{
    FakeBackend fake;
    DeviceBuffer* b = createVertexBuffer(8, 4, 0);
    ASSERT_NE(b, nullptr);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // A refused upload must leave needsUpload set so that the caller can try again.
    fake.refuseNext(BackendOp::BufferUpload, 1);
    EXPECT_FALSE(uploadDeviceBuffer(b, bytes, 8));
    EXPECT_TRUE(b->needsUpload());
    EXPECT_EQ(fake.uploadedBytes(), 0u);

    // Missing bytes never reach the device.
    EXPECT_FALSE(uploadDeviceBuffer(b, nullptr, 8));
    // Still one call: the upload with null bytes was rejected before the device saw it.
    EXPECT_EQ(fake.calls(BackendOp::BufferUpload), 1u);

    // Only a successful upload clears needsUpload, and the fake keeps a copy of the eight bytes.
    EXPECT_TRUE(uploadDeviceBuffer(b, bytes, 8));
    EXPECT_FALSE(b->needsUpload());
    EXPECT_EQ(fake.buffer(0).contents, std::vector<uint8_t>(bytes, bytes + 8));
    EXPECT_EQ(fake.buffer(0).uploads, 1u);
    EXPECT_EQ(fake.uploadedBytes(), 8u);
    EXPECT_EQ(fake.successes(BackendOp::BufferUpload), 1u);
    destroyDeviceBuffer(b);
    // The record outlives the buffer, so its destroyed flag can still be read after
    // destroyDeviceBuffer.
    EXPECT_TRUE(fake.buffer(0).destroyed);
}

// A buffer made by a fake stays usable after that fake has been destroyed: it can still be
// uploaded and then destroyed.
TEST(RenderBackend, DeviceBufferMayOutliveTheFake)
{
    DeviceBuffer* b = nullptr;
    {
        FakeBackend fake;
        b = createIndexBuffer(6, 0, 0);
        ASSERT_NE(b, nullptr);
    }
    const uint8_t bytes[12] = {};
    EXPECT_TRUE(uploadDeviceBuffer(b, bytes, sizeof bytes));
    destroyDeviceBuffer(b);
}

TEST(RenderBackend, PixelBufferPools)
{
    FakeBackend fake;
    const TextureDesc desc = sampleDesc();
    HardwarePixelBufferPool* pool = createPixelBufferPool(5, desc);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(fake.pools().size(), 1u);
    ZelkTest::FakePixelBufferPool& fp = *fake.pools()[0];
    EXPECT_EQ(fp.usage, 5u);
    // memcmp compares every byte of the description, padding included, so the pool must receive an
    // exact copy.
    EXPECT_EQ(std::memcmp(&fp.desc, &desc, sizeof desc), 0);

    HardwarePixelBuffer* buffer = pool->createBuffer();
    ASSERT_NE(buffer, nullptr);
    // A new buffer starts clean, with no uses and no pool; the setters below must then read back.
    EXPECT_FALSE(buffer->isDirty());
    EXPECT_EQ(buffer->getUseCount(), 0);
    EXPECT_EQ(buffer->getPool(), nullptr);
    buffer->setPool(pool);
    buffer->setDirty(true);
    buffer->setUseCount(1);
    EXPECT_EQ(buffer->getPool(), pool);

    // The surface pointer is only stored and compared, never read, so any address will do.
    const auto* surface = reinterpret_cast<const SurfaceData*>(&desc);
    EXPECT_TRUE(pool->upload(buffer, 3, surface));
    fake.refuseNext(BackendOp::PixelUpload, 1);
    EXPECT_FALSE(pool->upload(buffer, 4, surface));
    // Only the accepted upload was recorded; the refused one at level 4 left no entry.
    ASSERT_EQ(fp.uploads.size(), 1u);
    EXPECT_EQ(fp.uploads[0].buffer, buffer);
    EXPECT_EQ(fp.uploads[0].levelIndex, 3u);
    EXPECT_EQ(fp.uploads[0].surface, surface);

    // onRelease is passed on to the fake's buffer together with its reason.
    buffer->onRelease(1);
    EXPECT_EQ(fp.buffers[0]->releases, 1u);
    EXPECT_EQ(fp.buffers[0]->lastReleaseReason, 1);

    fake.refuseNext(BackendOp::PixelBuffer, 1);
    EXPECT_EQ(pool->createBuffer(), nullptr);
    // Two calls and one success: the refused createBuffer returned null.
    EXPECT_EQ(fake.calls(BackendOp::PixelBuffer), 2u);
    EXPECT_EQ(fake.successes(BackendOp::PixelBuffer), 1u);
}

TEST(RenderBackend, TextureDescIsStoredRaw)
{
    TextureDesc d = sampleDesc();
    std::vector<uint8_t> bytes(sizeof d);
    std::memcpy(bytes.data(), &d, sizeof d);
    // Seven 4-byte little-endian fields in declaration order, for example width 256 as 00 01 00
    // 00, height 128 as 80 00 00 00, mipCount 9 and faceMask 0x3F.
    EXPECT_EQ(bytes, ZelkTest::hexBytes("02000000 00010000 80000000 01000000"
                                        "09000000 15000000 3F000000"));
    // format is the sixth 4-byte field, at byte 20.
    EXPECT_EQ(offsetof(TextureDesc, format), 20u);
}

TEST(RenderBackend, ShaderObjectsAreCountedAndReleasedOnce)
{
    ZelkTest::ShaderProbe probe;
    auto* shader = new ZelkTest::FakeCompiledShader(&probe, false);
    // A new shader starts with one reference; addRef makes two, and the first release brings it
    // back to one without destroying it.
    EXPECT_EQ(shader->getRefCount(), 1);
    shader->addRef();
    EXPECT_FALSE(shader->isReady());
    shader->reset();
    shader->release();
    EXPECT_FALSE(probe.destroyed);
    // safeRelease drops the last reference, and the probe then records the destruction and both
    // releases.
    safeRelease(static_cast<CountedObject*>(shader));
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(probe.releases, 2u);
    EXPECT_EQ(probe.resets, 1u);
    // safeRelease must accept a null pointer.
    safeRelease(static_cast<CountedObject*>(nullptr));
}

TEST(RenderBackend, TechniqueParamIdsRespectCapacity)
{
    ZelkTest::ShaderProbe probe;
    auto* tech = new ZelkTest::FakeShaderTechImpl(&probe, {3, 1004, 29});
    int32_t ids[4] = {-1, -1, -1, -1};
    // At most the given capacity is written and that count is returned, so ids[2] keeps its -1.
    EXPECT_EQ(tech->getParamIds(ids, 2), 2);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 1004);
    EXPECT_EQ(ids[2], -1);
    EXPECT_EQ(tech->getParamIds(ids, 4), 3);
    // With a null array nothing is written and the answer is zero, whatever the capacity.
    EXPECT_EQ(tech->getParamIds(nullptr, 4), 0);
    tech->release();
    EXPECT_TRUE(probe.destroyed);

    ZelkTest::ShaderProbe passProbe;
    TechPassData* pass = new ZelkTest::FakeTechPassData(&passProbe);
    EXPECT_EQ(pass->getTemplate(), nullptr);
    // The owner pointer is only stored and compared, never dereferenced.
    auto* owner = reinterpret_cast<MaterialTemplate*>(&passProbe);
    pass->setTemplate(owner);
    EXPECT_EQ(pass->getTemplate(), owner);
    // A pass is destroyed with delete rather than release, and the probe sees that it was
    // destroyed.
    delete pass;
    EXPECT_TRUE(passProbe.destroyed);
}
