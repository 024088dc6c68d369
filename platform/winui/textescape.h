// Text shown on a terminal or in a log, made harmless: control characters
// and bytes that are not well-formed UTF-8 are written as \xNN, so a name
// from a scene or a damaged file can neither move the cursor, retitle the
// window nor end a line. The tools print every text they did not write
// themselves through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

// The text with control characters (C0, DEL, C1) and bytes that are not
// well-formed UTF-8 written as \xNN; all else as it is.
inline std::string escapeControls(std::string_view s)
{
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    const auto escapeByte = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escapeByte(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence other than a C1 control passes; any
        // other byte is shown by its value.
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool ok = n != 0 && n <= 4 && i + n <= s.size() && c < 0xF5;
        uint32_t cp = ok ? (c & (0x7Fu >> n)) : 0;
        for (size_t k = 1; ok && k < n; ++k) {
            const auto f = static_cast<unsigned char>(s[i + k]);
            ok = (f & 0xC0) == 0x80;
            cp = (cp << 6) | (f & 0x3Fu);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && !(cp >= 0x80 && cp < 0xA0);
        if (!ok) {
            escapeByte(c);
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace Platform
