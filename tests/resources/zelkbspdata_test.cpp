/*
 * Checks that a BSPData body is written as three counted arrays (float-triple positions, 16-bit
 * indices, then 32-bit collision types), that the body round-trips inside a full record and loads
 * back, and that truncated records or records claiming impossible counts fail.
 */
#include "engine/resources/zelkbspdata.h"

#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using namespace Zelk;
using ZelkTest::Bytes;

namespace {

// One triangle with its first index repeated and a single collision entry of type 2, small enough
// to write out byte by byte.
RefPtr<BSPData> oneFace()
{
    auto b = RefPtr<BSPData>::adopt(new BSPData);
    b->getPositions() = {{0, 0, 0}, {1, 0, 0}, {0, 2, 1}};
    b->getIndices() = {0, 2, 1, 0};
    b->getCollisionTypes() = {{2}};
    return b;
}

} // namespace

// The stored form is described in docs/model-format.md.
TEST(BSPData, BodyMatchesHandWrittenBytes)
{
    RefPtr<BSPData> b = oneFace();
    // Each array is its u32 count followed by its entries, always in the order positions, indices,
    // collision types.
    const Bytes expected = Bytes()
                               .u32(3)
                               .floats({0, 0, 0})
                               .floats({1, 0, 0})
                               .floats({0, 2, 1})
                               .u32(4)
                               .u16(0)
                               .u16(2)
                               .u16(1)
                               .u16(0)
                               .u32(1)
                               .i32(2);
    const std::vector<uint8_t> body = ZelkTest::saveBody(*b);
    // Three counts and 36 + 8 + 4 bytes of entries.
    EXPECT_EQ(body.size(), 60u);
    EXPECT_EQ(ZelkTest::toHex(body), ZelkTest::toHex(expected));
    const std::vector<uint8_t> rec = ZelkTest::expectRoundTrip(b.get());
    // A full record is the type-100 BSPData header followed by exactly the body, with nothing
    // after it.
    EXPECT_EQ(ZelkTest::toHex(rec), ZelkTest::toHex(Bytes().header(100, "BSPData").append(expected)));

    BSPData loaded;
    ASSERT_FALSE(ZelkTest::loadBody(loaded, expected).failed);
    EXPECT_EQ(loaded.getPositions(), b->getPositions());
    EXPECT_EQ(loaded.getIndices(), b->getIndices());
    ASSERT_EQ(loaded.getCollisionTypes().size(), 1u);
    EXPECT_EQ(loaded.getCollisionTypes()[0].type, 2);

    BSPData empty;
    // An empty BSPData still writes all three counts, so its body is 12 zero bytes rather than
    // nothing.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(empty)), ZelkTest::toHex(std::vector<uint8_t>(12, 0)));
}

TEST(BSPData, HostileRecordsFailCleanly)
{
    ZelkTest::expectEveryTruncationFails(ZelkTest::saveRecord(oneFace().get()));
    // Each count is far beyond what the few following bytes could hold, up to the largest value a
    // u32 can carry.
    for (uint32_t count : {1000000000u, 1000000001u, 0xFFFFFFFFu}) {
        // The huge count goes in turn into the position, index and collision-type slots, with the
        // earlier arrays zeroed and a few stray bytes after it.
        const Bytes cases[] = {
            Bytes().header(100, "BSPData").u32(count),
            Bytes().header(100, "BSPData").u32(0).u32(count).u16(1),
            Bytes().header(100, "BSPData").u32(0).u32(0).u32(count).u32(1),
        };
        for (const Bytes& b : cases)
            ZelkTest::expectHugeCountHandled(b, count);
    }
}
