// The export context's sample budget: what it takes, what it refuses, and
// where its default comes from.
#include "exporter/vlexpcontext.h"

#include "exporter/vlexphierconverter.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Keeps the process-wide default and the environment as they were.
class SampleBudget : public ::testing::Test, public VLEXPTest::ExportSetup {
protected:
    ~SampleBudget() override { unsetenv(VLEXP::SAMPLE_BUDGET_VARIABLE); }

    VLEXPTest::ScopedSampleBudget keep{VLEXP::defaultSampleBudget()};
    Platform::ScopedMessageBoxRecorder boxes;
};

} // namespace

TEST_F(SampleBudget, TakesWhatFitsAndTellsTheFirstRefusal)
{
    const struct {
        uint64_t take;
        bool taken;
    } steps[] = {{4, true}, {6, true}, {1, false}, {0, true}, {UINT64_MAX, false}};
    VLEXP::ExportContext& context = this->context(160, 1600 * 160);
    context.sampleBudget = 10;
    for (const auto& step : steps)
        EXPECT_EQ(context.takeSamples(step.take), step.taken) << step.take;
    EXPECT_TRUE(context.overBudget());
    ASSERT_EQ(boxes.count(), 1u);
    // The range in frames, at the host's 160 ticks a frame.
    EXPECT_EQ(boxes.text(0), "动画帧范围过大:1 - 1600");
    EXPECT_EQ(boxes.caption(0), "Error");

    VLEXP::ExportContext& fresh = this->context(0, 0);
    fresh.sampleBudget = UINT64_MAX;
    EXPECT_TRUE(fresh.takeSamples(UINT64_MAX - 1));
    EXPECT_TRUE(fresh.takeSamples(1));
    EXPECT_FALSE(fresh.takeSamples(1));
}

// Under 1 GiB of keys at SAMPLE_BYTES each, which the sampled key, the
// extracted and tracked keys and the reduction's working set add up to.
TEST_F(SampleBudget, DefaultKeepsTheKeysUnderOneGibibyte)
{
    EXPECT_LE(VLEXP::DEFAULT_SAMPLE_BUDGET * VLEXP::SAMPLE_BYTES, uint64_t(1) << 30);
    EXPECT_GT((VLEXP::DEFAULT_SAMPLE_BUDGET + 1) * VLEXP::SAMPLE_BYTES, uint64_t(1) << 30);

    VLEXP::setDefaultSampleBudget(77);
    EXPECT_EQ(context(0, 0).sampleBudget, 77u);
}

TEST_F(SampleBudget, DefaultFromTheEnvironment)
{
    const struct {
        const char* text; // null: unset
        bool taken;
        uint64_t budget;
    } cases[] = {
        {nullptr, false, 5},
        {"123", true, 123},
        {"0", true, 0},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 5},
        {"-1", false, 5},
        {" 12", false, 5},
        {"12k", false, 5},
        {"", false, 5},
    };
    for (const auto& c : cases) {
        VLEXP::setDefaultSampleBudget(5);
        if (c.text)
            setenv(VLEXP::SAMPLE_BUDGET_VARIABLE, c.text, 1);
        else
            unsetenv(VLEXP::SAMPLE_BUDGET_VARIABLE);
        EXPECT_EQ(VLEXP::setDefaultSampleBudgetFromEnvironment(), c.taken) << (c.text ? c.text : "unset");
        EXPECT_EQ(VLEXP::defaultSampleBudget(), c.budget) << (c.text ? c.text : "unset");
    }
}
