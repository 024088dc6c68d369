// Code-page conversion between UTF-16 and 8-bit text, over glibc's iconv.
//
// The system code page (CP_ACP, also used for CP_OEMCP and CP_THREAD_ACP) is
// UTF-8 unless chosen otherwise: by setSystemCodePage, or else by the
// environment variable ZELK_CODEPAGE, read once at the first conversion.
// Both take an iconv character-set name ("GBK", "CP936", "UTF-8", "CP1252").
// Other code pages are looked up by number as "CP<n>" (CP_UTF8 is UTF-8).
//
// Size queries and lengths follow the Windows calls: a length of -1 means
// "up to and including the terminator" (which then counts in the result); a
// null output or an output size of 0 returns the size needed; an output too
// small fails with ERROR_INSUFFICIENT_BUFFER and nothing written past its
// end. A length of 0 or below -1 fails with ERROR_INVALID_PARAMETER.
//
// Invalid or unmappable input is replaced, never dropped:
// - to 8-bit: a character the code page lacks becomes the default character
//   ('?' unless given; *usedDefaultChar is then set); a lone surrogate becomes
//   U+FFFD in UTF-8 and the default character elsewhere. For UTF-8 the
//   default-character arguments must be null, as on Windows.
// - to UTF-16: every byte that does not start a valid sequence becomes U+FFFD;
//   an incomplete sequence at the end becomes one U+FFFD.
// With WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS a lone surrogate or an
// invalid byte fails the call with ERROR_NO_UNICODE_TRANSLATION instead.
//
// Lead bytes follow the Windows calls too: a byte that begins a two-byte
// character of a double-byte code page (GBK, Big5, Shift-JIS, ...). UTF-8 and
// the single-byte code pages have none.
#pragma once

#include "platform/winui/wintypes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Platform {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR out, int outBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int byteLength, LPWSTR out, int outChars);

// `wide` in `codePage` when the code page holds every character of it: none
// would become the default character, and there is no lone surrogate. False
// (and `out` empty) when a character would be lost, or for an unknown code
// page. An empty text gives an empty one.
bool toMultiByteExact(UINT codePage, std::u16string_view wide, std::string& out);

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte);
// The same in the system code page.
BOOL IsDBCSLeadByte(BYTE byte);
// Bytes of the character that begins at text[at] in the system code page: 2
// for a lead byte followed by a byte that can end a double-byte character
// (0x40 and up in every such code page), otherwise 1; 0 at or past the end.
// So the 0x5C that ends GBK "乗" (81 5C) is no backslash.
size_t charLengthAt(std::string_view text, size_t at);

// Chooses the system code page by iconv name; false (and no change) for a
// name iconv does not know. An empty name goes back to UTF-8.
bool setSystemCodePage(const std::string& iconvName);
// The iconv name of the system code page in use.
std::string systemCodePage();

} // namespace Platform
