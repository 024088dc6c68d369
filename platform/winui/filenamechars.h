// The characters the host's file system (Windows) keeps out of a file name
// besides the control characters: the two separators, the drive colon, the
// wildcards, the quote and the redirections.
#pragma once

#include <string_view>

namespace Platform {

inline bool isForbiddenInFileName(char16_t c)
{
    return std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos;
}

} // namespace Platform
