// Memory for the scene loader's large arrays: what a buffer holds survives
// its commits and the discarding of other parts, and committing heap memory
// ahead changes none of it.
#include "platform/maxsdk/pagebuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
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

TEST(MaxsdkPageBuffer, DiscardKeepsWhatLiesAroundIt)
{
    // Only whole pages inside the range go; the bytes before and after it,
    // on the pages it only touches, stay as written.
    const struct {
        size_t from, to;
    } cases[] = {{100, 3 * 4096 + 100}, {4096, 8192}, {5, 6}, {0, 1 << 20}, {70000, 70000}};
    const size_t bytes = (1 << 20) + 333;
    const std::vector<uint8_t> expected = pattern(bytes);
    for (const auto& c : cases) {
        PageBuffer buffer;
        ASSERT_TRUE(buffer.reserve(bytes));
        buffer.commit(bytes);
        std::copy(expected.begin(), expected.end(), reinterpret_cast<uint8_t*>(buffer.data()));
        buffer.discard(c.from, c.to);
        const auto* held = reinterpret_cast<const uint8_t*>(buffer.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(c.from), held))
            << c.from << " " << c.to;
        EXPECT_TRUE(std::equal(expected.begin() + static_cast<std::ptrdiff_t>(c.to), expected.end(), held + c.to))
            << c.from << " " << c.to;
    }
}

TEST(MaxsdkPageBuffer, StretchesThatGoOnKeepWhatLiesBeforeThem)
{
    // A buffer large enough for large pages, given back in stretches that
    // each go on from the last, none on a page boundary: what lies before
    // the first and after the last stays as written.
    PageBuffer buffer;
    const size_t bytes = (size_t{23} << 20) + 12345; // not whole large pages
    ASSERT_TRUE(buffer.reserve(bytes));
    buffer.commit(bytes);
    const std::vector<uint8_t> expected = pattern(bytes);
    std::copy(expected.begin(), expected.end(), reinterpret_cast<uint8_t*>(buffer.data()));
    const size_t cuts[] = {100, 300000, 700001, 2500003, 5000000, 5000100, 9437185};
    for (size_t k = 0; k + 1 < std::size(cuts); ++k)
        buffer.discard(cuts[k], cuts[k + 1]);
    const auto* held = reinterpret_cast<const uint8_t*>(buffer.data());
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 100, held));
    EXPECT_TRUE(std::equal(expected.begin() + 9437185, expected.end(), held + 9437185));
}

} // namespace
