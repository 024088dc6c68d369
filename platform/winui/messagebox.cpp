/*
 * Sends every message box through one process-wide handler slot guarded by a mutex; with no
 * handler installed, the box is printed to stderr and answered IDOK. The UTF-16 and UTF-8
 * conversions serve that printing and the recorder's accessors. A ScopedMessageBoxRecorder
 * installs itself as the handler for its lifetime, stores each call under its own mutex, and puts
 * back the handler it replaced when destroyed.
 */
#include "platform/winui/messagebox.h"

#include <cstdio>

namespace Platform {

namespace {

// Function-local and never destroyed: boxes may be shown from static
// initialisers and destructors of other units.
struct HandlerSlot {
    std::mutex mutex;
    MessageBoxHandler handler;
};

HandlerSlot& slot()
{
    static HandlerSlot* s = new HandlerSlot;
    return *s;
}

int defaultHandler(const MessageBoxCall& call)
{
    std::string caption = utf16ToUtf8(call.caption);
    std::string text = utf16ToUtf8(call.text);
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    // Nothing can ask the user, so the answer is always OK.
    return IDOK;
}

// Picks 1 to 4 bytes by range; U+00E9 becomes 0xC3 0xA9: 0xC0 | (0xE9 >> 6) and 0x80 | (0xE9 &
// 0x3F).
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, unsigned flags)
{
    // The texts are copied, so the handler and any recorder hold their own strings after the
    // caller's buffers go away.
    MessageBoxCall call{owner, text ? std::u16string(text) : std::u16string(),
                        caption ? std::u16string(caption) : std::u16string(), flags};
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(slot().mutex);
        // The handler is copied out under the lock and called without it, so a handler may itself
        // show a box or swap handlers without deadlocking.
        handler = slot().handler;
    }
    return handler ? handler(call) : defaultHandler(call);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> lock(slot().mutex);
    // Moving the old handler out hands it back to the caller, who can reinstall it later.
    MessageBoxHandler previous = std::move(slot().handler);
    slot().handler = std::move(handler);
    return previous;
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    // At least one byte per UTF-16 unit, exact for ASCII text.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A high surrogate with no low one after it, or a low one on its own.
            u = 0xFFFD;
        }
        appendUtf8(out, u);
    }
    return out;
}

std::u16string utf8ToUtf16String(std::string_view text)
{
    std::u16string out;
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        unsigned char c = byte(i);
        char32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // A stray continuation byte, or a lead byte of 0xF8 and above, gives one U+FFFD and
            // consumes only that byte.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; ok && k <= extra; ++k) {
            // On a truncated or broken sequence only the lead byte is consumed, so decoding
            // resumes at the byte that broke it.
            if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (byte(i + k) & 0x3F);
            }
        }
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        // Code points above U+FFFF are split back into a surrogate pair.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

ScopedMessageBoxRecorder::ScopedMessageBoxRecorder(int answer)
{
    // Each recorder restores the handler it replaced, so nested recorders must be destroyed in
    // reverse order of creation.
    previous_ = setMessageBoxHandler([this, answer](const MessageBoxCall& call) {
        // Boxes may come from other threads while the test reads calls().
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        return answer;
    });
}

ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder()
{
    setMessageBoxHandler(std::move(previous_));
}

std::vector<MessageBoxCall> ScopedMessageBoxRecorder::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

size_t ScopedMessageBoxRecorder::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
}

std::string ScopedMessageBoxRecorder::text(size_t i) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An index past the last call gives an empty string.
    return i < calls_.size() ? utf16ToUtf8(calls_[i].text) : std::string();
}

std::string ScopedMessageBoxRecorder::caption(size_t i) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return i < calls_.size() ? utf16ToUtf8(calls_[i].caption) : std::string();
}

void ScopedMessageBoxRecorder::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

} // namespace Platform
