// Memory for the scene loader's large arrays: what a buffer holds survives
// its commits, and committing heap memory ahead changes none of it.
#include "platform/maxsdk/pagebuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using MaxSDK::PageBuffer;

namespace {

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

TEST(MaxsdkPageBuffer, PrefaultKeepsWhatTheMemoryHolds)
{
    struct Case {
        size_t size;
        size_t offset; // where the committed range starts inside the block
        size_t length;
    };
    const Case cases[] = {
        {1000, 3, 900},                      // too small to be worth a call
        {1 << 20, 0, 1 << 20},               // a whole block
        {1 << 20, 1, (1 << 20) - 2},         // neither end on a page
        {(1 << 20) + 5, 4095, 300000},       // one byte before a page boundary
        {3 << 20, 12345, (3 << 20) - 12345}, // to the end of the block
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block = pattern(c.size);
        const std::vector<uint8_t> expected = block;
        MaxSDK::prefault(block.data() + c.offset, c.length);
        EXPECT_EQ(block, expected) << c.size << " " << c.offset << " " << c.length;
    }
    MaxSDK::prefault(nullptr, 1 << 20); // nothing to commit
}

TEST(MaxsdkPageBuffer, CommitsKeepTheTextWrittenBefore)
{
    PageBuffer buffer;
    const size_t bytes = (40u << 20) + 17;
    ASSERT_TRUE(buffer.reserve(bytes));
    const std::vector<uint8_t> head = pattern(1 << 16);
    buffer.commit(head.size());
    std::copy(head.begin(), head.end(), buffer.data());
    buffer.commit(bytes);
    EXPECT_GE(buffer.committed(), bytes);
    buffer.data()[bytes - 1] = 'x';
    EXPECT_TRUE(std::equal(head.begin(), head.end(), reinterpret_cast<const uint8_t*>(buffer.data())));
    EXPECT_EQ(buffer.data()[bytes - 1], 'x');
}

} // namespace
