// Stand-in for the Windows message box.
//
// Every message box of the system goes through MessageBoxW. A real window
// system is not here, so the call never blocks: by default it writes caption
// and text to stderr as UTF-8 and answers IDOK. Tests install a handler (or a
// ScopedMessageBoxRecorder) to see the exact texts.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

using HWND = void*;

// Button and icon flags, values as the Windows API defines them.
constexpr unsigned MB_OK = 0x00000000u;
constexpr unsigned MB_OKCANCEL = 0x00000001u;
constexpr unsigned MB_YESNO = 0x00000004u;
constexpr unsigned MB_ICONERROR = 0x00000010u;
constexpr unsigned MB_ICONQUESTION = 0x00000020u;
constexpr unsigned MB_ICONWARNING = 0x00000030u;
constexpr unsigned MB_ICONINFORMATION = 0x00000040u;
constexpr unsigned MB_APPLMODAL = 0x00000000u;
constexpr unsigned MB_TASKMODAL = 0x00002000u;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct MessageBoxCall {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    unsigned flags;
};

using MessageBoxHandler = std::function<int(const MessageBoxCall&)>;

// Shows a modal box (here: hands it to the handler). Null texts are empty.
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, unsigned flags);

// Installs a handler; an empty one restores the stderr default. Returns the
// previous handler.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// UTF-16 to UTF-8, surrogate pairs joined; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16 for tests and tools; malformed bytes become U+FFFD.
std::u16string utf8ToUtf16String(std::string_view text);

// Records every box shown while it lives and answers each with `answer`.
class ScopedMessageBoxRecorder {
public:
    explicit ScopedMessageBoxRecorder(int answer = IDOK);
    ~ScopedMessageBoxRecorder();
    ScopedMessageBoxRecorder(const ScopedMessageBoxRecorder&) = delete;
    ScopedMessageBoxRecorder& operator=(const ScopedMessageBoxRecorder&) = delete;

    std::vector<MessageBoxCall> calls() const;
    size_t count() const;
    // Text and caption of call i as UTF-8.
    std::string text(size_t i) const;
    std::string caption(size_t i) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxCall> calls_;
    MessageBoxHandler previous_;
};

} // namespace Platform
