/*
 * Writes the program's stderr lines, each "vell-export: " and its text, flushed at once. It also
 * turns multi-line message-box text into such lines, escaping every control byte.
 */
#include "tools/exporthost/messages.h"

#include "platform/winui/textescape.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace VellExport {

void sayShown(const std::string& shown)
{
    std::fprintf(stderr, "vell-export: %s\n", shown.c_str());
    std::fflush(stderr);
}

void say(const std::string& text)
{
    sayShown(Platform::escapeControls(text));
}

std::string boxLines(const std::string& text)
{
    std::string shown;
    size_t start = 0;
    do {
        // Trace: "a\r\nb\n" gives "a", then "\nvell-export:     b"; the last "\n" makes start
        // equal the size, so the loop ends with no empty line. An empty text gives "".
        const size_t end = std::min(text.find('\n', start), text.size());
        const size_t cr = end < text.size() && end > start && text[end - 1] == '\r' ? 1 : 0;
        if (start != 0)
            shown += "\nvell-export:     ";
        shown += Platform::escapeControls(std::string_view(text).substr(start, end - start - cr));
        start = end + 1;
    } while (start < text.size());
    return shown;
}

} // namespace VellExport
