/*
 * Exercises the logging front end, the exception types and small platform helpers through their
 * public calls. LogCapture listeners record what ZELK_LOG delivers for a level mask, and a
 * ScopedMessageBoxRecorder takes any message box in place of showing it, so a test can check which
 * levels raise a box and with what text. Listeners added by hand are removed before they leave
 * scope, because registration is global across tests.
 */
#include "engine/foundation/zelkexception.h"
#include "engine/foundation/zelklog.h"
#include "engine/foundation/zelkplatform.h"
#include "platform/winui/messagebox.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using namespace Zelk;
using ZelkTest::LogCapture;

TEST(Log, ListenersByMask)
{
    // The severe entry below raises a box, which the recorder captures.
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture warnErr(LOG_WARNING | LOG_ERROR);
    LogCapture severe(LOG_SEVERE);
    ZELK_LOG("zelktest", 10, LOG_WARNING, "w %d", 1);
    ZELK_LOG("zelktest", 11, LOG_ERROR, "e %s", "x");
    ZELK_LOG("zelktest", 12, LOG_SEVERE, "s");
    EXPECT_TRUE(warnErr.has("zelktest", 10, LOG_WARNING, "w 1"));
    EXPECT_TRUE(warnErr.has("zelktest", 11, LOG_ERROR, "e x"));
    // Two, not three: the severe entry falls outside this capture's mask, so delivery is filtered
    // by level bits.
    EXPECT_EQ(warnErr.count(), 2u);
    EXPECT_EQ(severe.count(), 1u);
    EXPECT_TRUE(severe.has("zelktest", 12, LOG_SEVERE, "s"));
}

TEST(Log, OnlySevereShowsABox)
{
    Platform::ScopedMessageBoxRecorder boxes;
    ZELK_LOG("zelktest", 1, LOG_WARNING, "quiet");
    ZELK_LOG("zelktest", 1, LOG_ERROR, "quiet");
    EXPECT_EQ(boxes.count(), 0u);
    // The box text is the formatted message, UTF-8 kept intact, with the level name as caption.
    ZELK_LOG("zelktest", 2, LOG_SEVERE, "贴图 %d 丢失", 3);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.caption(0), "LOG_SEVERE");
    EXPECT_EQ(boxes.text(0), "贴图 3 丢失");
    // No owner window and a plain OK button.
    EXPECT_EQ(boxes.calls()[0].owner, nullptr);
    EXPECT_EQ(boxes.calls()[0].flags, Platform::MB_OK);
}

TEST(Log, NullFormatIsEmptyText)
{
    LogCapture cap(LOG_WARNING);
    Log::setLocation("zelktest", 3, LOG_WARNING);
    // Relies on the location set just before; a null format still yields one record, with empty
    // text.
    Log::print(nullptr);
    ASSERT_EQ(cap.count(), 1u);
    EXPECT_EQ(cap.records()[0].text, "");
}

TEST(Log, LongMessageIsCutNotOverrun)
{
    LogCapture cap(LOG_WARNING);
    std::string big(Log::BUFFER_SIZE * 2, 'x');
    ZELK_LOG("zelktest", 4, LOG_WARNING, "%s", big.c_str());
    ASSERT_EQ(cap.count(), 1u);
    // With a buffer of N bytes, a 2N-character message arrives as N-1 characters, leaving room for
    // the terminator.
    EXPECT_EQ(cap.records()[0].text.size(), Log::BUFFER_SIZE - 1);
}

namespace {
// Logs from inside its own callback; the lock is re-entrant.
class EchoListener : public LogListener {
public:
    EchoListener() : LogListener(LOG_WARNING) {}
    void onLog(const char*, int32_t, uint32_t, const char* text) override
    {
        // Only the outer text triggers the nested log, so the inner entry does not recurse again.
        if (std::string(text) == "outer")
            ZELK_LOG("zelktest", 6, LOG_ERROR, "inner");
    }
};
} // namespace

TEST(Log, ListenerThatLogsKeepsTheOuterText)
{
    EchoListener echo;
    Log::addListener(&echo);
    // Registered after the echo listener, so it must still get the outer entry with its own text
    // once the nested log has run.
    LogCapture after(LOG_WARNING | LOG_ERROR);
    ZELK_LOG("zelktest", 5, LOG_WARNING, "outer");
    Log::removeListener(&echo);
    EXPECT_TRUE(after.has("zelktest", 6, LOG_ERROR, "inner"));
    EXPECT_TRUE(after.has("zelktest", 5, LOG_WARNING, "outer"));
}

TEST(Log, AtMostSixteenListeners)
{
    std::vector<std::unique_ptr<LogCapture>> caps;
    int added = 0;
    struct Dummy : LogListener {
        // A zero mask means the dummies receive no entries.
        Dummy() : LogListener(0) {}
        void onLog(const char*, int32_t, uint32_t, const char*) override {}
    };
    std::vector<std::unique_ptr<Dummy>> dummies;
    for (int i = 0; i < 20; ++i) {
        dummies.push_back(std::make_unique<Dummy>());
        if (Log::addListener(dummies.back().get()))
            ++added;
    }
    // Of 20 attempts, addListener accepts no more than 16 and returns false for the rest.
    EXPECT_LE(added, 16);
    // Every dummy is removed, so a fresh add must succeed again.
    for (auto& d : dummies)
        Log::removeListener(d.get());
    Dummy again;
    EXPECT_TRUE(Log::addListener(&again));
    Log::removeListener(&again);
}

TEST(Exception, FullDescriptionAndSevereBox)
{
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture cap(LOG_SEVERE);
    // Building the exception logs it at severe level and shows a box; 2 is the number this type
    // reports.
    InvalidParametersException e("Invalid pixel format 50%", "PixelUtil::getMemorySize", "zelkpixelformat.cpp", 120);
    const std::string full =
        "ZELK EXCEPTION(2:InvalidParametersException): Invalid pixel format 50% in "
        "PixelUtil::getMemorySize at zelkpixelformat.cpp (line 120)";
    EXPECT_EQ(e.getFullDescription(), full);
    EXPECT_STREQ(e.what(), full.c_str());
    EXPECT_EQ(e.getNumber(), 2);
    EXPECT_EQ(e.getLine(), 120);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.caption(0), "LOG_SEVERE");
    EXPECT_EQ(boxes.text(0), full);
    // The entry carries the exception code's own location, not the file and line passed in.
    EXPECT_TRUE(cap.has("zelkexception", 59, LOG_SEVERE, full));
}

TEST(Exception, NoLineMeansNoLocationAndCopiesAgree)
{
    Platform::ScopedMessageBoxRecorder boxes;
    // A line of 0 drops the file and line suffix; the thrown case below shows -1 does too.
    Exception e(7, "bad", "op", "SomeType", "file.cpp", 0);
    EXPECT_EQ(e.getFullDescription(), "ZELK EXCEPTION(7:SomeType): bad in op");
    Exception copy(e);
    EXPECT_EQ(copy.getFullDescription(), e.getFullDescription());
    EXPECT_EQ(copy.getTypeName(), "SomeType");
    EXPECT_EQ(boxes.count(), 1u);  // copying does not log again
    try {
        throw InvalidParametersException("d", "s", "f", -1);
    } catch (const Exception& caught) {
        EXPECT_EQ(std::string(caught.what()), "ZELK EXCEPTION(2:InvalidParametersException): d in s");
    }
}

TEST(Platform, UpdateVersionIsEmptyText)
{
    // Returns a non-null empty string; sleepMs accepts zero.
    ASSERT_NE(getUpdateVersion(), nullptr);
    EXPECT_STREQ(getUpdateVersion(), "");
    sleepMs(0);
    sleepMs(1);
}

TEST(Platform, MessageBoxDecodesUtf8)
{
    Platform::ScopedMessageBoxRecorder boxes;
    // The UTF-8 text and caption reach the box as UTF-16.
    showMessageBox("骨骼数目>200过多!", "Nodes");
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, u"骨骼数目>200过多!");
    EXPECT_EQ(boxes.calls()[0].caption, u"Nodes");
}
