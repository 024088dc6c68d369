/*
 * Tests that ScopedMessageBoxRecorder captures MessageBoxW calls, keeping each text, caption and
 * flags as UTF-8 and answering with its chosen code, and that the outer recorder takes calls again
 * once an inner one ends. Without a recorder, MessageBoxW prints "[caption] text" to stderr and
 * returns IDOK.
 */
#include "platform/winui/messagebox.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(MessageBox, RecorderSeesExactTextsAndAnswers)
{
    ScopedMessageBoxRecorder rec(IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"有相同id的sequenc", u"Error", MB_OK | MB_ICONERROR), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_OK), IDCANCEL);
    ASSERT_EQ(rec.count(), 2u);
    EXPECT_EQ(rec.text(0), "有相同id的sequenc");
    EXPECT_EQ(rec.caption(0), "Error");
    EXPECT_EQ(rec.calls()[0].flags, MB_OK | MB_ICONERROR);
    EXPECT_EQ(rec.text(1), "");
}

TEST(MessageBox, NestedRecordersRestore)
{
    ScopedMessageBoxRecorder outer;
    {
        ScopedMessageBoxRecorder inner;
        MessageBoxW(nullptr, u"a", u"b", MB_OK);
        EXPECT_EQ(inner.count(), 1u);
    }
    MessageBoxW(nullptr, u"c", u"d", MB_OK);
    EXPECT_EQ(outer.count(), 1u);
    EXPECT_EQ(outer.text(0), "c");
}

TEST(MessageBox, DefaultPrintsUtf8ToStderr)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, u"正在导出:", u"Warning!", MB_OK), IDOK);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[Warning!] 正在导出:\n");
}

TEST(TextConversion, Utf16Utf8RoundTrip)
{
    const std::u16string cases[] = {u"", u"abc", u"骨骼数目>200过多!", u"\U0001F600x"};
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToUtf16String(utf16ToUtf8(c)), c);
    // A lone high surrogate becomes the replacement character, as do the truncated and invalid
    // UTF-8 bytes below.
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8ToUtf16String("\xC3"), u"\uFFFD");
    EXPECT_EQ(utf8ToUtf16String("\xFF" "a"), u"\uFFFDa");
}
