/*
 * Tests the pool layer that hands out hardware pixel buffers: a 32-bit hash of usage and texture
 * descriptor leads to a pool, each distinct normalised shape gets its own pool, and buffers are
 * acquired from their pool and handed back to it. A FakeBackend serves as the manager; while one
 * exists, the free functions acquirePixelBuffer and handBackPixelBuffer reach it, and it counts
 * its create calls and can refuse them. Colliding hashes must still give separate pools, and a
 * refused create leaves no half-made state. With no back end alive, acquisition returns null.
 */
#include "engine/resources/zelkpixelbufferpool.h"

#include "tests/support/fakebackend.h"

#include <gtest/gtest.h>

using namespace Zelk;
using ZelkTest::BackendOp;
using ZelkTest::FakeBackend;
using ZelkTest::FakePixelBuffer;

namespace {

// TextureDesc fields in the order used throughout: type, width, height, depth, mip count, format,
// face mask; a 2D texture here gets depth 1 and face mask 0.
TextureDesc desc2D(uint32_t w, uint32_t h, uint32_t mips = 1, PixelFormat format = PF_A8R8G8B8)
{
    return TextureDesc{TEX_TYPE_2D, w, h, 1, mips, format, 0};
}

// The inverse of an odd number modulo 2^32.
uint32_t inverseOdd(uint32_t a)
{
    // Newton's iteration x = x(2 - ax): starting from x = a is correct to 3 bits, since a * a = 1
    // modulo 8 for odd a, and each step doubles the correct bits, so five steps give 96 bits, more
    // than the 32 needed; unsigned wrap does the modulo 2^32.
    uint32_t x = a;
    for (int i = 0; i < 5; ++i)
        x *= 2 - a * x;
    return x;
}

} // namespace

TEST(PixelBufferPool, HashOfTheShape)
{
    // Values computed separately from the folding rule.
    EXPECT_EQ(pixelBufferPoolHash(0, desc2D(256, 128, 9)), 0x86360cf8u);
    // A cube with a face mask and a nonzero usage checks that those fields enter the hash as well.
    EXPECT_EQ(pixelBufferPoolHash(3, TextureDesc{TEX_TYPE_CUBE, 64, 64, 1, 7, PF_DXT5, 0x3F}), 0x372161bau);
}

TEST(PixelBufferPool, OnePoolPerShape)
{
    FakeBackend backend;
    // Calls go through the base manager interface, so it is the engine's pool lookup that runs.
    HardwarePixelBufferManager& manager = backend;
    const TextureDesc base = desc2D(64, 32);

    struct Row {
        const char* what;
        uint32_t usage;
        TextureDesc desc;
        bool samePool;
    };
    // Each variant differs from base in exactly one field.
    TextureDesc deeper = base;
    deeper.depth = 6;
    TextureDesc masked = base;
    masked.faceMask = 0x3F;
    TextureDesc wider = base;
    wider.width = 128;
    TextureDesc moreMips = base;
    moreMips.mipCount = 7;
    TextureDesc otherFormat = base;
    otherFormat.format = PF_R8G8B8;
    const TextureDesc volume{TEX_TYPE_VOLUME, 64, 32, 1, 1, PF_A8R8G8B8, 0};
    TextureDesc deeperVolume = volume;
    deeperVolume.depth = 6;
    const TextureDesc cube{TEX_TYPE_CUBE, 64, 64, 1, 1, PF_A8R8G8B8, 0x3F};
    TextureDesc fewerFaces = cube;
    fewerFaces.faceMask = 0x01;

    HardwarePixelBuffer* first = manager.acquire(0, base);
    ASSERT_NE(first, nullptr);
    HardwarePixelBufferPool* pool = first->getPool();
    // For a flat texture, depth and faceMask are ignored and the request lands in base's pool;
    // usage and every other field give a new pool.
    const Row rows[] = {
        {"same shape", 0, base, true},
        {"depth of a flat texture", 0, deeper, true},
        {"faceMask of a flat texture", 0, masked, true},
        {"other usage", 1, base, false},
        {"width", 0, wider, false},
        {"mip count", 0, moreMips, false},
        {"format", 0, otherFormat, false},
        {"volume", 0, volume, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        HardwarePixelBuffer* b = manager.acquire(r.usage, r.desc);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->getPool() == pool, r.samePool);
        // findPool only looks up, and finds the pool that acquire picked for the same usage and
        // descriptor.
        EXPECT_EQ(manager.findPool(r.usage, r.desc), b->getPool());
    }
    HardwarePixelBuffer* v1 = manager.acquire(0, volume);
    HardwarePixelBuffer* v2 = manager.acquire(0, deeperVolume);
    // Depth does separate volumes and faceMask separates cubes, unlike with flat textures.
    EXPECT_NE(v1->getPool(), v2->getPool());
    HardwarePixelBuffer* c1 = manager.acquire(0, cube);
    HardwarePixelBuffer* c2 = manager.acquire(0, fewerFaces);
    EXPECT_NE(c1->getPool(), c2->getPool());

    // Pools were made once per shape, each for the normalised descriptor.
    EXPECT_EQ(manager.poolCount(), 9u);
    EXPECT_EQ(backend.calls(BackendOp::PixelBufferPool), 9u);
    // The first pool, made for base, keeps depth 1 even though a depth-6 flat request was served
    // from it.
    EXPECT_EQ(backend.pools()[0]->desc.depth, 1u);
    // A shape that was never acquired has no pool, and findPool does not create one.
    EXPECT_EQ(manager.findPool(0, desc2D(1, 1)), nullptr);
}

TEST(PixelBufferPool, CollidingHashesGetTheirOwnPools)
{
    // usage * K - faceMask * M: a second cube whose faceMask is one higher
    // and whose usage is M / K higher folds to the same 32-bit hash.
    const uint32_t K = 0x7FED7FEDu;
    const uint32_t M = 0x11111112u;
    const TextureDesc a{TEX_TYPE_CUBE, 32, 32, 1, 6, PF_A8R8G8B8, 0x01};
    TextureDesc b = a;
    b.faceMask = 0x02;
    const uint32_t usageA = 5;
    // usageB * K = usageA * K + M, which cancels the extra M subtracted for faceMask 2 compared
    // with faceMask 1.
    const uint32_t usageB = usageA + M * inverseOdd(K);
    ASSERT_EQ(pixelBufferPoolHash(usageA, a), pixelBufferPoolHash(usageB, b));

    FakeBackend backend;
    HardwarePixelBuffer* ba = backend.acquire(usageA, a);
    HardwarePixelBuffer* bb = backend.acquire(usageB, b);
    ASSERT_NE(ba, nullptr);
    ASSERT_NE(bb, nullptr);
    // Equal hashes still give two pools, so matching a pool does not rest on the hash alone.
    EXPECT_NE(ba->getPool(), bb->getPool());
    ASSERT_EQ(backend.pools().size(), 2u);
    EXPECT_EQ(backend.pools()[1]->usage, usageB);
    EXPECT_EQ(backend.pools()[1]->desc.faceMask, 0x02u);
}

TEST(PixelBufferPool, AcquireReleaseAndReuse)
{
    FakeBackend backend;
    HardwarePixelBuffer* b = backend.acquire(0, desc2D(8, 8));
    ASSERT_NE(b, nullptr);
    HardwarePixelBufferPool* pool = b->getPool();
    ASSERT_EQ(pool, backend.pools()[0].get());
    // A freshly acquired buffer is dirty, used once and listed as in use.
    EXPECT_TRUE(b->isDirty());
    EXPECT_EQ(b->getUseCount(), 1);
    EXPECT_TRUE(pool->isInUse(b));
    EXPECT_EQ(backend.calls(BackendOp::PixelBuffer), 1u);

    // The last hand-back takes it out of use through its pool.
    b->setUseCount(2);
    HardwarePixelBuffer* handle = b;
    handBackPixelBuffer(handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(b->getUseCount(), 1);
    EXPECT_TRUE(pool->isInUse(b));
    handle = b;
    handBackPixelBuffer(handle);
    EXPECT_FALSE(pool->isInUse(b));
    auto* fake = static_cast<FakePixelBuffer*>(b);
    EXPECT_EQ(fake->releases, 1u);
    // The buffer's release ran exactly once, with reason 1, when it left use.
    EXPECT_EQ(fake->lastReleaseReason, 1);
    // Leaving use does not put the buffer on the free list.
    EXPECT_EQ(pool->freeCount(), 0u);

    // The engine never refills the free list: the next acquire creates.
    HardwarePixelBuffer* b2 = backend.acquire(0, desc2D(8, 8));
    EXPECT_NE(b2, b);
    EXPECT_EQ(backend.calls(BackendOp::PixelBuffer), 2u);

    // A buffer the back end puts back is handed out again, dirty.
    b->setDirty(false);
    // addFreeBuffer puts a buffer on the free list; acquire then takes it instead of creating one
    // and marks it dirty again.
    pool->addFreeBuffer(b);
    EXPECT_EQ(pool->freeCount(), 1u);
    EXPECT_EQ(backend.acquire(0, desc2D(8, 8)), b);
    EXPECT_TRUE(b->isDirty());
    EXPECT_EQ(b->getUseCount(), 1);
    // b2 and b are both in use now, and no new create call was made.
    EXPECT_EQ(pool->inUseCount(), 2u);
    EXPECT_EQ(backend.calls(BackendOp::PixelBuffer), 2u);
}

TEST(PixelBufferPool, Refusals)
{
    FakeBackend backend;
    // A refused pool create makes acquire return null and leaves no pool behind.
    backend.refuseNext(BackendOp::PixelBufferPool, 1);
    EXPECT_EQ(acquirePixelBuffer(0, desc2D(4, 4)), nullptr);
    EXPECT_EQ(backend.poolCount(), 0u);

    // A refused buffer create keeps the new pool but leaves nothing in use in it.
    backend.refuseNext(BackendOp::PixelBuffer, 1);
    EXPECT_EQ(acquirePixelBuffer(0, desc2D(4, 4)), nullptr);
    ASSERT_EQ(backend.poolCount(), 1u);
    EXPECT_EQ(backend.pools()[0]->inUseCount(), 0u);

    EXPECT_NE(acquirePixelBuffer(0, desc2D(4, 4)), nullptr);
    // Refused calls are counted too: the pool was made on the second try and reused by the third
    // acquire, which made the second buffer call.
    EXPECT_EQ(backend.calls(BackendOp::PixelBufferPool), 2u);
    EXPECT_EQ(backend.calls(BackendOp::PixelBuffer), 2u);
    HardwarePixelBuffer* none = nullptr;
    // Handing back a null handle is accepted.
    handBackPixelBuffer(none);
}

TEST(PixelBufferPool, NoBackEnd)
{
    // Each earlier FakeBackend was destroyed with its test, so no manager is left.
    ASSERT_EQ(getHardwarePixelBufferManager(), nullptr);
    EXPECT_EQ(acquirePixelBuffer(0, desc2D(4, 4)), nullptr);
}
