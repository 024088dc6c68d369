// What the plug-in's entries do with an exception: stop it, tell it, answer
// failure.
#include "exporter/vlexpguard.h"

#include "engine/foundation/zelkexception.h"
#include "platform/winui/messagebox.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// One case: a label for the trace, a body that throws, and the exact text the error box must then
// show.
struct Thrown {
    const char* name;
    std::function<void()> raise;
    std::string shown;
};

} // namespace

TEST(EntryGuard, StopsTellsAndAnswersFailure)
{
    // The box text is the prefix, the entry's name and a colon, then what() for a standard
    // exception, or "unknown exception" when something that is not an exception class is thrown.
    const Thrown cases[] = {
        {"memory ran out", [] { throw std::bad_alloc(); }, "插件内部错误:DoExport: std::bad_alloc"},
        {"a standard exception", [] { throw std::runtime_error("host gave up: 主机"); },
         "插件内部错误:DoExport: host gave up: 主机"},
        {"not an exception class", [] { throw 42; }, "插件内部错误:DoExport: unknown exception"},
    };
    for (const Thrown& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder captures each box shown while it lives, so boxes.count() counts only this
        // case's boxes.
        Platform::ScopedMessageBoxRecorder boxes;
        // The second argument is the failure answer; the body's 1 is never reached, so 0 must come
        // back.
        const int answer = VLEXP::guardEntry("DoExport", 0, [&] {
            c.raise();
            return 1;
        });
        EXPECT_EQ(answer, 0);
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.text(0), c.shown);
        EXPECT_EQ(boxes.caption(0), "Error");
        EXPECT_EQ(boxes.calls()[0].owner, nullptr);
    }

    // The engine's own exception tells its whole description (and, made,
    // shows it in the log's severe box first).
    Platform::ScopedMessageBoxRecorder boxes;
    // The failure answer takes the entry's own return type; a pointer to the recorder shows that
    // exactly the given value comes back.
    const void* answer = VLEXP::guardEntry("Create", static_cast<const void*>(&boxes), []() -> const void* {
        throw Zelk::InvalidParametersException("no size", "PixelUtil::getMemorySize", "zelkpixelformat", 12);
    });
    EXPECT_EQ(answer, &boxes);
    // The engine exception gives two boxes: the severe log box first, then the error box, whose
    // text repeats the first box's text after the prefix.
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.caption(0), "LOG_SEVERE");
    EXPECT_EQ(boxes.text(1), "插件内部错误:Create: " + boxes.text(0));
}

TEST(EntryGuard, AnswersWhatTheBodyAnswers)
{
    Platform::ScopedMessageBoxRecorder boxes;
    EXPECT_EQ(VLEXP::guardEntry("LibInitialize", 0, [] { return 1; }), 1);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST(EntryGuard, AMessageThatCannotBeShownStillAnswersFailure)
{
    // Showing the message now throws bad_alloc itself, yet guardEntry must still return the
    // failure answer; the previous handler is put back so later tests show boxes normally.
    const Platform::MessageBoxHandler previous =
        Platform::setMessageBoxHandler([](const Platform::MessageBoxCall&) -> int { throw std::bad_alloc(); });
    const int answer = VLEXP::guardEntry("DoExport", 0, []() -> int { throw std::runtime_error("first"); });
    Platform::setMessageBoxHandler(previous);
    EXPECT_EQ(answer, 0);
}
