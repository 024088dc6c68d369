// The tests' hold on one open in a folder: the picked open waits, with its
// file made, while every other goes on, and nothing is left waiting once the
// test lets go, whether it releases the open or not.
#include "tests/support/childprocess.h"
#include "tests/support/openhold.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

using ZelkTest::ChildProcess;
using ZelkTest::OpenHold;

// A shell that reads `a`, then makes sub/b, b and c, one after another.
ZelkTest::ProgramStart makingFiles(const ZelkTest::TempDir& dir)
{
    return ZelkTest::ProgramStart("/bin/sh", {"-c", "read x < a; : > sub/b; : > b; : > c"}, dir.str());
}

class OpenHoldTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZelkTest::writeFileText(dir.file("a"), "a\n");
        fs::create_directory(dir.path() / "sub");
    }

    ZelkTest::TempDir dir;
};

} // namespace

TEST_F(OpenHoldTest, HoldsThePickedOpenUntilReleased)
{
    std::atomic<pid_t> opener{0};
    std::optional<ChildProcess> child;
    OpenHold hold(dir.str(), [&](const std::string& name, pid_t by) {
        opener = by;
        return name == "b";
    });
    if (!hold.ok())
        GTEST_SKIP() << hold.why();
    child.emplace(makingFiles(dir));
    ASSERT_EQ(hold.awaitHeld(*child, std::chrono::seconds(30)), "b");
    EXPECT_EQ(opener, child->pid());
    // The one of the subfolder went by; the held one is made, the next not.
    EXPECT_TRUE(fs::exists(dir.path() / "sub/b"));
    EXPECT_TRUE(fs::exists(dir.path() / "b"));
    EXPECT_FALSE(fs::exists(dir.path() / "c"));
    EXPECT_TRUE(child->running());
    EXPECT_TRUE(hold.release());
    EXPECT_EQ(child->status(), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "c"));
    EXPECT_FALSE(hold.release()) << "released twice";
}

TEST_F(OpenHoldTest, LetsTheHeldOpenGoWhenItGoes)
{
    std::optional<ChildProcess> child;
    {
        OpenHold hold(dir.str(), [](const std::string& name, pid_t) { return name == "b"; });
        if (!hold.ok())
            GTEST_SKIP() << hold.why();
        child.emplace(makingFiles(dir));
        EXPECT_EQ(hold.awaitHeld(*child, std::chrono::seconds(30)), "b");
    }
    EXPECT_EQ(child->status(), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "c"));
}

TEST_F(OpenHoldTest, NoneHeldWhenNoneIsPickedOrTheFolderIsMissing)
{
    OpenHold hold(dir.str(), [](const std::string&, pid_t) { return false; });
    if (!hold.ok())
        GTEST_SKIP() << hold.why();
    ChildProcess child(makingFiles(dir));
    EXPECT_EQ(hold.awaitHeld(child, std::chrono::seconds(30)), "");
    EXPECT_EQ(child.status(), 0);
    EXPECT_FALSE(hold.release());
    const OpenHold missing(dir.file("none"), [](const std::string&, pid_t) { return true; });
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.why().find(dir.file("none")), std::string::npos) << missing.why();
}
