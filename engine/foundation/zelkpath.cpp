/*
 * Walks whole characters of the system code page, stepping by systemCharLength, so the trailing
 * byte of a double-byte character is never taken for '/', '\' or a sought ASCII character.
 */
#include "engine/foundation/zelkpath.h"

#include "engine/foundation/zelkplatform.h"

namespace Zelk {

size_t findSeparator(std::string_view path, size_t from)
{
    for (size_t at = from; at < path.size(); at += systemCharLength(path, at)) {
        if (path[at] == '/' || path[at] == '\\')
            return at;
    }
    return path.size();
}

std::string toForwardSlashes(std::string_view path)
{
    std::string out(path);
    // Resuming at at + 1 stays on a character start, since the byte just replaced is single-byte.
    for (size_t at = findSeparator(out); at < out.size(); at = findSeparator(out, at + 1))
        out[at] = '/';
    return out;
}

bool endsWithSeparator(std::string_view path)
{
    size_t last = path.size();
    for (size_t at = findSeparator(path); at < path.size(); at = findSeparator(path, at + 1))
        last = at;
    // With no separator, last stays path.size(), so an empty path gives false.
    return last != path.size() && last + 1 == path.size();
}

size_t findLastCharacter(std::string_view text, char c)
{
    size_t last = std::string_view::npos;
    for (size_t at = 0; at < text.size(); at += systemCharLength(text, at))
        if (text[at] == c)
            last = at;
    return last;
}

} // namespace Zelk
