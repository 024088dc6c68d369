// Small operating-system services of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Zelk {

// Shows a modal box with one OK button and no owner; both texts are UTF-8.
void showMessageBox(const char* text, const char* caption);

// Bytes of the character that begins at text[at] in the system code page:
// 2 for a double-byte character, 1 otherwise, 0 at or past the end.
size_t systemCharLength(std::string_view text, size_t at);

// Suspends the calling thread; 0 gives up the rest of the time slice.
void sleepMs(uint32_t milliseconds);

// Names the update folder of the patch overlay; "" until a program that
// downloads updates sets it. The text stays valid for the process's life.
const char* getUpdateVersion();
// Null is taken as "".
void setUpdateVersion(const char* version);

} // namespace Zelk
