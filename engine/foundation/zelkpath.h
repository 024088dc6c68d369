// Paths in the system code page. A '/' or '\' separates only where it is a
// character of its own: the second byte of a double-byte character, as the
// 0x5C of GBK "乗" (81 5C), is part of the name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Zelk {

// Index of the first separator at or after `from`, which must begin a
// character; path.size() when there is none.
size_t findSeparator(std::string_view path, size_t from = 0);
// Every '\' separator becomes '/'; nothing else changes.
std::string toForwardSlashes(std::string_view path);
// True when the path's last character is a separator.
bool endsWithSeparator(std::string_view path);
// Index of the last `c` (an ASCII character) that is a character of its own,
// as std::string_view::rfind gives it in single-byte text; npos when there
// is none.
size_t findLastCharacter(std::string_view text, char c);

} // namespace Zelk
