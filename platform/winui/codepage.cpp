/*
 * Converts text between UTF-16 and 8-bit code pages through iconv, behind Windows-style entry
 * points. Each call resolves its code page to an iconv name, runs a Converter loop that replaces
 * or refuses bad input, and hands the result to deliver, which answers size queries and copies
 * only whole results. A single mutex-guarded state holds the system code page, whether the
 * environment was read, and a per-charset cache of lead bytes. Lead bytes are found by feeding
 * iconv each high byte alone and seeing which ones it calls incomplete.
 */
#include "platform/winui/codepage.h"

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <mutex>

namespace Platform {

namespace {

// Native byte order lets char16_t buffers go to and from iconv as plain bytes, and these names
// carry no byte-order mark.
const char* const kWideCharset = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

using LeadBytes = std::array<bool, 256>;

// Shared by every entry point; each field is read or written only with `mutex` held.
struct CodePageState {
    std::mutex mutex;
    bool environmentRead = false;
    std::string name = "UTF-8";
    // By iconv name, found once each.
    std::map<std::string, LeadBytes> leadBytes;
};

CodePageState& codePages()
{
    // Allocated once and never deleted, so it still exists for conversions made during static
    // destruction.
    static CodePageState* s = new CodePageState;
    return *s;
}

// Both directions must open, because a code page is used both to encode and to decode.
bool iconvKnows(const std::string& name)
{
    iconv_t cd = iconv_open(kWideCharset, name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    cd = iconv_open(name.c_str(), kWideCharset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

// Caller holds the lock.
void readEnvironmentOnce(CodePageState& s)
{
    if (s.environmentRead)
        return;
    s.environmentRead = true;
    // Read once, on the first call that takes the lock; later changes to the variable are ignored.
    // An empty or unknown name leaves UTF-8.
    const char* env = std::getenv("ZELK_CODEPAGE");
    if (env != nullptr && *env != '\0' && iconvKnows(env))
        s.name = env;
}

// systemCodePage takes the state lock, so this must be called before that lock is held, as
// IsDBCSLeadByteEx does. For example, 936 gives "CP936", which is accepted only if iconv opens it
// both ways.
bool resolveCodePage(UINT codePage, std::string& charset)
{
    if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP) {
        charset = systemCodePage();
        return true;
    }
    if (codePage == CP_UTF8) {
        charset = "UTF-8";
        return true;
    }
    charset = "CP" + std::to_string(codePage);
    return iconvKnows(charset);
}

bool isUtf8Charset(const std::string& charset)
{
    std::string upper;
    for (char c : charset)
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Either spelling counts, so a system code page set as "utf8" still gets the UTF-8 rules.
    return upper == "UTF-8" || upper == "UTF8";
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can into `out`; false with errno at a stop.
    bool run(const char*& in, size_t& inLeft, std::string& out)
    {
        // Output goes through a fixed chunk; E2BIG only means the chunk filled, and the loop runs
        // again after appending it.
        char chunk[4096];
        while (true) {
            char* inp = const_cast<char*>(in);
            char* op = chunk;
            size_t outLeft = sizeof chunk;
            // With no input left a null input pointer makes iconv emit only its closing sequence,
            // so empty input also succeeds.
            const size_t r = iconv(m_cd, inLeft > 0 ? &inp : nullptr, &inLeft, &op, &outLeft);
            in = inp;
            // Appended before the error check, so whatever converted before a stop is kept and the
            // caller resumes after its replacement.
            out.append(chunk, static_cast<size_t>(op - chunk));
            if (r == static_cast<size_t>(-1)) {
                if (errno == E2BIG)
                    continue;
                return false;
            }
            if (inLeft == 0) {
                // Ends any shift state of stateful encodings.
                op = chunk;
                outLeft = sizeof chunk;
                iconv(m_cd, nullptr, nullptr, &op, &outLeft);
                out.append(chunk, static_cast<size_t>(op - chunk));
                return true;
            }
        }
    }

private:
    iconv_t m_cd;
};

// Encodes until iconv stops, then works out which UTF-16 unit stopped it from the bytes still
// unread, writes one replacement, skips the unit (or surrogate pair) and resumes. Lone surrogates
// fail in strict mode; characters the code page lacks always become the default character, and
// toMultiByteExact relies on `usedDefault` to notice them.
bool encode(const std::string& charset, std::u16string_view wide, bool strict, char defaultChar, std::string& out,
            bool& usedDefault, DWORD& error)
{
    Converter conv(charset.c_str(), kWideCharset);
    if (!conv.ok()) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    const bool utf8 = isUtf8Charset(charset);
    const char* in = reinterpret_cast<const char*>(wide.data());
    size_t inLeft = wide.size() * sizeof(char16_t);
    while (!conv.run(in, inLeft, out)) {
        if (errno != EILSEQ && errno != EINVAL) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        // Example: 5 units with 6 bytes unread gives unit 5 - 3 = 2.
        const size_t unit = wide.size() - inLeft / sizeof(char16_t);
        const char16_t c = wide[unit];
        // A complete pair the code page cannot hold is one character, so it becomes a single
        // default character and both units are skipped.
        const bool pair = isHighSurrogate(c) && unit + 1 < wide.size() && isLowSurrogate(wide[unit + 1]);
        const bool lone = !pair && (isHighSurrogate(c) || isLowSurrogate(c));
        if (lone && strict) {
            error = ERROR_NO_UNICODE_TRANSLATION;
            return false;
        }
        // UTF-8 gets the three bytes of U+FFFD for a lone surrogate, and that does not count as
        // using the default character.
        if (lone && utf8) {
            out += "\xEF\xBF\xBD";
        } else {
            out += defaultChar;
            usedDefault = true;
        }
        const size_t skip = (pair ? 2 : 1) * sizeof(char16_t);
        in += skip;
        inLeft -= skip;
    }
    return true;
}

// Collects native UTF-16 as raw bytes and copies them into `out` at the end. A bad byte (EILSEQ)
// is replaced by U+FFFD and skipped one byte at a time, so UTF-8 "\xFF\xFE" gives two U+FFFD; an
// incomplete tail (EINVAL) gives one U+FFFD and ends the input, so "a\xC3" gives 'a' then U+FFFD.
bool decode(const std::string& charset, std::string_view bytes, bool strict, std::u16string& out, DWORD& error)
{
    Converter conv(kWideCharset, charset.c_str());
    if (!conv.ok()) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::string raw;
    const char* in = bytes.data();
    size_t inLeft = bytes.size();
    const auto replace = [&raw]() {
        const char16_t mark = 0xFFFD;
        raw.append(reinterpret_cast<const char*>(&mark), sizeof mark);
    };
    while (!conv.run(in, inLeft, raw)) {
        const int stop = errno;
        if (stop != EILSEQ && stop != EINVAL) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        if (strict) {
            error = ERROR_NO_UNICODE_TRANSLATION;
            return false;
        }
        replace();
        // An incomplete sequence at the end is one character's worth.
        const size_t skip = stop == EINVAL ? inLeft : 1;
        in += skip;
        inLeft -= skip;
    }
    out.resize(raw.size() / sizeof(char16_t));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(char16_t));
    return true;
}

// Lowest byte that ends a two-byte character in any double-byte code page.
constexpr unsigned char LOWEST_TRAIL = 0x40;

// A lead byte is a sequence cut short when it stands alone. Where iconv's
// table has no row for a lead (Big5's user-defined rows), it is none here.
LeadBytes findLeadBytes(const std::string& charset)
{
    // All false for UTF-8 and for a charset iconv cannot open, so IsDBCSLeadByteEx then answers
    // FALSE for every byte.
    LeadBytes lead{};
    if (isUtf8Charset(charset))
        return lead;
    iconv_t cd = iconv_open(kWideCharset, charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return lead;
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        // Resets the converter's state so one probe's cut-short byte does not carry into the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char alone = static_cast<char>(b);
        char* in = &alone;
        size_t inLeft = 1;
        char out[16];
        char* op = out;
        size_t outLeft = sizeof out;
        // EINVAL means iconv is waiting for more bytes, which makes the byte a lead; EILSEQ or a
        // full conversion means it is not.
        lead[b] = iconv(cd, &in, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) && errno == EINVAL;
    }
    iconv_close(cd);
    return lead;
}

// Returns 0, which is both the Windows failure count and FALSE, so BOOL and int entry points can
// use it alike.
int fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

// Answers a size query or copies the whole result; never part of it.
template <typename Unit>
int deliver(const std::basic_string<Unit>& result, Unit* out, int capacity)
{
    // Counts are ints as on Windows, so a result longer than INT_MAX cannot be reported.
    if (result.size() > static_cast<size_t>(INT_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    const int needed = static_cast<int>(result.size());
    if (out == nullptr || capacity == 0)
        return needed;
    // Nothing is written when the output is too small, so the caller never sees a cut-off
    // conversion.
    if (needed > capacity)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, result.data(), result.size() * sizeof(Unit));
    return needed;
}

} // namespace

bool setSystemCodePage(const std::string& iconvName)
{
    // The name is checked before the lock is taken because iconvKnows opens converters and needs
    // no shared state.
    const std::string name = iconvName.empty() ? std::string("UTF-8") : iconvName;
    if (!iconvKnows(name))
        return false;
    CodePageState& s = codePages();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Marks the environment read, so ZELK_CODEPAGE can no longer override a name chosen here.
    s.environmentRead = true;
    s.name = name;
    return true;
}

std::string systemCodePage()
{
    CodePageState& s = codePages();
    std::lock_guard<std::mutex> lock(s.mutex);
    readEnvironmentOnce(s);
    return s.name;
}

// Bytes below 0x80 return FALSE without touching the last error; an unknown code page returns
// FALSE through fail with ERROR_INVALID_PARAMETER.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE byte)
{
    // No double-byte code page leads with an ASCII byte.
    if (byte < 0x80)
        return FALSE;
    std::string charset;
    if (!resolveCodePage(codePage, charset))
        return fail(ERROR_INVALID_PARAMETER);
    CodePageState& s = codePages();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.leadBytes.find(charset);
    // The first query for a charset probes its 128 high bytes under the lock; later queries only
    // look up the cached table.
    if (found == s.leadBytes.end())
        found = s.leadBytes.emplace(charset, findLeadBytes(charset)).first;
    return found->second[byte] ? TRUE : FALSE;
}

BOOL IsDBCSLeadByte(BYTE byte)
{
    return IsDBCSLeadByteEx(CP_ACP, byte);
}

size_t charLengthAt(std::string_view text, size_t at)
{
    if (at >= text.size())
        return 0;
    // The cheap trail-byte test runs first, so the lead-byte lookup and its lock are skipped when
    // the next byte cannot end a pair. Example in GBK: 81 5C gives 2; a lead as the last byte
    // gives 1.
    const bool pair = at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= LOWEST_TRAIL &&
                      IsDBCSLeadByte(static_cast<BYTE>(text[at]));
    return pair ? 2 : 1;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR out, int outBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar)
{
    if (wide == nullptr || wideLength == 0 || wideLength < -1 || outBytes < 0)
        return fail(ERROR_INVALID_PARAMETER);
    std::string charset;
    if (!resolveCodePage(codePage, charset))
        return fail(ERROR_INVALID_PARAMETER);
    // Matches Windows, which refuses default-character arguments for UTF-8.
    if (isUtf8Charset(charset) && (defaultChar != nullptr || usedDefaultChar != nullptr))
        return fail(ERROR_INVALID_PARAMETER);

    // With -1 the terminator is counted and converted, so u"ab" gives 3 bytes, the last one 0.
    size_t length = static_cast<size_t>(wideLength);
    if (wideLength == -1) {
        length = 0;
        while (wide[length] != 0)
            ++length;
        ++length; // the terminator converts too
    }
    std::string bytes;
    bool usedDefault = false;
    DWORD error = ERROR_SUCCESS;
    // Only the first byte of a given default character is used.
    const char fallback = defaultChar != nullptr ? defaultChar[0] : '?';
    if (!encode(charset, std::u16string_view(wide, length), (flags & WC_ERR_INVALID_CHARS) != 0, fallback, bytes,
                usedDefault, error))
        return fail(error);
    // Written before deliver runs, so it is set even when deliver then fails for lack of room.
    if (usedDefaultChar != nullptr)
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return deliver(bytes, out, outBytes);
}

bool toMultiByteExact(UINT codePage, std::u16string_view wide, std::string& out)
{
    out.clear();
    std::string charset;
    if (!resolveCodePage(codePage, charset))
        return false;
    bool usedDefault = false;
    DWORD error = ERROR_SUCCESS;
    // Strict mode catches lone surrogates, and `usedDefault` catches characters the code page
    // lacks, so every way of losing a character returns false.
    if (!encode(charset, wide, true, '?', out, usedDefault, error) || usedDefault) {
        out.clear();
        return false;
    }
    return true;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int byteLength, LPWSTR out, int outChars)
{
    if (bytes == nullptr || byteLength == 0 || byteLength < -1 || outChars < 0)
        return fail(ERROR_INVALID_PARAMETER);
    std::string charset;
    if (!resolveCodePage(codePage, charset))
        return fail(ERROR_INVALID_PARAMETER);

    // As with the wide side, -1 counts the terminating 0, so the result includes a 0 unit.
    const size_t length = byteLength == -1 ? std::strlen(bytes) + 1 : static_cast<size_t>(byteLength);
    std::u16string wide;
    DWORD error = ERROR_SUCCESS;
    if (!decode(charset, std::string_view(bytes, length), (flags & MB_ERR_INVALID_CHARS) != 0, wide, error))
        return fail(error);
    return deliver(wide, out, outChars);
}

} // namespace Platform
