// The export context's sample budget: what it takes, what it refuses, and
// where its default comes from.
#include "exporter/vlexpcontext.h"

#include "exporter/vlexporter.h"
#include "platform/maxsdk/memscene.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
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
    // A value that is no budget is told, as given, with the budget that
    // holds: the default before the variable was read.
    const std::string ignored = "环境变量VELL_SAMPLE_BUDGET的值无效:";
    const std::string holds = "，已忽略；采样上限为5";
    const struct {
        const char* text; // null: unset
        bool taken;
        uint64_t budget;
        std::string shown; // the warning's text, "" for none
    } cases[] = {
        {nullptr, false, 5, ""},
        {"123", true, 123, ""},
        {"0", true, 0, ""},
        {"18446744073709551615", true, UINT64_MAX, ""},
        {"18446744073709551616", false, 5, ignored + "\"18446744073709551616\"" + holds},
        {"-1", false, 5, ignored + "\"-1\"" + holds},
        {" 12", false, 5, ignored + "\" 12\"" + holds},
        {"12k", false, 5, ignored + "\"12k\"" + holds},
        {"abc", false, 5, ignored + "\"abc\"" + holds},
        {"1e9", false, 5, ignored + "\"1e9\"" + holds},
        {"+7", false, 5, ignored + "\"+7\"" + holds},
        {"", false, 5, ignored + "\"\"" + holds},
        {"9\x1b]0;x\x07\n\x7f", false, 5, ignored + "\"9\\x1b]0;x\\x07\\x0a\\x7f\"" + holds},
        {"预算", false, 5, ignored + "\"预算\"" + holds},
    };
    for (const auto& c : cases) {
        const std::string name = c.text ? c.text : "unset";
        boxes.clear();
        VLEXP::setDefaultSampleBudget(5);
        if (c.text)
            setenv(VLEXP::SAMPLE_BUDGET_VARIABLE, c.text, 1);
        else
            unsetenv(VLEXP::SAMPLE_BUDGET_VARIABLE);
        EXPECT_EQ(VLEXP::setDefaultSampleBudgetFromEnvironment(), c.taken) << name;
        EXPECT_EQ(VLEXP::defaultSampleBudget(), c.budget) << name;
        if (c.shown.empty()) {
            EXPECT_EQ(boxes.count(), 0u) << name;
            continue;
        }
        ASSERT_EQ(boxes.count(), 1u) << name;
        EXPECT_EQ(boxes.text(0), c.shown) << name;
        EXPECT_EQ(boxes.caption(0), "Warning!");
        EXPECT_EQ(boxes.calls()[0].owner, nullptr);
    }
}

// The plug-in reads the variable when it starts: a bad value is told there,
// and the budget an embedding program set holds.
TEST_F(SampleBudget, APlugInStartTellsOfABadValue)
{
    ZelkTest::TempDir host;
    MaxSDK::MemScene scene;
    scene.setHostDir(MaxSDK::MSTR::fromUtf8(host.str() + "/"));
    scene.makeCurrent();
    VLEXP::setDefaultSampleBudget(UINT64_MAX);
    setenv(VLEXP::SAMPLE_BUDGET_VARIABLE, "lots", 1);
    EXPECT_EQ(VLEXP::initializePlugin(), 1);
    VLEXP::shutdownPlugin();
    std::vector<std::string> warnings;
    for (size_t i = 0; i < boxes.count(); ++i)
        if (boxes.caption(i) == "Warning!")
            warnings.push_back(boxes.text(i));
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "环境变量VELL_SAMPLE_BUDGET的值无效:\"lots\"，已忽略；采样上限为18446744073709551615"});
    EXPECT_EQ(VLEXP::defaultSampleBudget(), UINT64_MAX);
}
