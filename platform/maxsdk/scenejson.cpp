#include "platform/maxsdk/scenejson.h"

#include "platform/winui/messagebox.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace MaxSDK::Json {

namespace {

// The top bit of an entry of the scan's stack of open containers: an object.
constexpr uint32_t OPEN_OBJECT = 0x80000000u;

// Byte classes of the scan, one table so each byte costs one load.
enum : uint8_t {
    C_PLAIN = 0, // goes into a string as it is
    C_QUOTE,
    C_BACKSLASH,
    C_CONTROL,   // below 0x20: escaped in strings
    C_HIGH,      // 0x80 and up: part of a UTF-8 sequence
};

struct ByteTables {
    uint8_t cls[256];
    bool space[256];
    bool digit[256];
    constexpr ByteTables() : cls(), space(), digit()
    {
        for (int c = 0; c < 256; ++c) {
            cls[c] = c >= 0x80 ? C_HIGH : c < 0x20 ? C_CONTROL : C_PLAIN;
            space[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            digit[c] = c >= '0' && c <= '9';
        }
        cls[static_cast<uint8_t>('"')] = C_QUOTE;
        cls[static_cast<uint8_t>('\\')] = C_BACKSLASH;
    }
};
constexpr ByteTables kTables;

int hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four hex digits after "\u" at `at`, or -1.
long hex4(const unsigned char* p, size_t at, size_t n)
{
    if (at + 4 > n)
        return -1;
    long v = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int d = hexDigit(p[at + k]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

std::string describeByte(unsigned char c)
{
    if (c >= 0x21 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

// The value of a number token that is known to be well formed.
double parseDouble(const char* first, const char* last)
{
    // `last` may lie past the token: the parse stops where the number does.
    double d = 0.0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Subnormal and underflowing values: strtod rounds them as a C
        // library does (to a subnormal or zero), and says infinity on overflow.
        const std::string token(first, r.ptr);
        d = std::strtod(token.c_str(), nullptr);
    }
    return d;
}

using detail::POW10;

class Scanner {
public:
    Scanner(std::string_view text, PageBuffer& tape, PageBuffer& floats, PageBuffer& boxed)
        : m_p(reinterpret_cast<const unsigned char*>(text.data())), m_n(text.size()), m_tapeBuffer(tape),
          m_floatBuffer(floats), m_boxedBuffer(boxed), m_tape(reinterpret_cast<uint32_t*>(tape.data())),
          m_floats(reinterpret_cast<double*>(floats.data())),
          m_boxed(reinterpret_cast<Document::Boxed*>(boxed.data()))
    {
    }
    size_t slots() const { return m_slots; }
    size_t floats() const { return m_floatCount; }
    size_t boxed() const { return m_boxedCount; }
    // Offsets of the strings that hold an escape, for the document.
    std::vector<uint32_t> escaped;

    bool run(Error& error);

private:
    bool fail(size_t at, std::string message)
    {
        m_error = {at, std::move(message)};
        return false;
    }
    bool unexpected(size_t at, const char* expected)
    {
        if (at >= m_n)
            return fail(at, std::string("syntax error: unexpected end of input; expected ") + expected);
        return fail(at, "syntax error: unexpected " + describeByte(m_p[at]) + "; expected " + expected);
    }
    // The slow paths take the position and move it past what they read.
    bool string(size_t& pos);
    bool utf8Sequence(size_t& pos);
    bool escape(size_t& pos);
    // The slot of a number that the fast path does not cover: an exponent,
    // many digits, a whole number outside the slot's range.
    bool slowNumber(size_t start, size_t& pos, uint32_t& slot);
    uint32_t floatSlot(double d)
    {
        if (m_floatCount * sizeof(double) >= m_floatBuffer.committed())
            m_floatBuffer.commit((m_floatCount + 1) * sizeof(double));
        m_floats[m_floatCount] = d;
        return Document::NUMBER | Document::FLOAT | static_cast<uint32_t>(m_floatCount++);
    }
    uint32_t boxedSlot(int64_t bits, bool negative)
    {
        if (m_boxedCount * sizeof(Document::Boxed) >= m_boxedBuffer.committed())
            m_boxedBuffer.commit((m_boxedCount + 1) * sizeof(Document::Boxed));
        m_boxed[m_boxedCount] = {bits, negative};
        return Document::NUMBER | Document::BOXED | static_cast<uint32_t>(m_boxedCount++);
    }
    // Commits room for more slots; answers the new end of committed slots.
    uint32_t* grow(uint32_t* out)
    {
        m_tapeBuffer.commit((static_cast<size_t>(out - m_tape) + 1) * sizeof(uint32_t));
        return m_tape + m_tapeBuffer.committed() / sizeof(uint32_t);
    }

    const unsigned char* m_p;
    size_t m_n;
    PageBuffer& m_tapeBuffer;
    PageBuffer& m_floatBuffer;
    PageBuffer& m_boxedBuffer;
    uint32_t* m_tape;
    double* m_floats;
    Document::Boxed* m_boxed;
    size_t m_slots = 0;
    size_t m_floatCount = 0;
    size_t m_boxedCount = 0;
    Error m_error;
};

bool Scanner::utf8Sequence(size_t& pos)
{
    // Well-formed sequences only (RFC 3629): no overlong forms, surrogates
    // or values past U+10FFFF.
    const unsigned char c = m_p[pos];
    size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return fail(pos, "syntax error: invalid string: ill-formed UTF-8 byte");
    }
    for (size_t k = 1; k < length; ++k) {
        // The final 0 is out of every range, so this never reads past it.
        const size_t at = pos + k;
        const unsigned char b = m_p[at];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return fail(at, "syntax error: invalid string: ill-formed UTF-8 byte");
    }
    pos += length;
    return true;
}

bool Scanner::escape(size_t& pos)
{
    // At the backslash.
    const size_t at = pos;
    if (at + 1 >= m_n)
        return fail(at + 1, "syntax error: invalid string: missing closing quote");
    switch (m_p[at + 1]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        pos += 2;
        return true;
    case 'u': {
        const long cp = hex4(m_p, at + 2, m_n);
        if (cp < 0)
            return fail(at, "syntax error: invalid string: '\\u' must be followed by 4 hex digits");
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail(at, "syntax error: invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const long low = at + 7 < m_n && m_p[at + 6] == '\\' && m_p[at + 7] == 'u' ? hex4(m_p, at + 8, m_n) : -1;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail(at, "syntax error: invalid string: surrogate U+D800..U+DBFF must be followed by "
                                "U+DC00..U+DFFF");
            pos += 12;
            return true;
        }
        pos += 6;
        return true;
    }
    default:
        return fail(at, "syntax error: invalid string: forbidden character after backslash");
    }
}

bool Scanner::string(size_t& pos)
{
    // At the opening quote; ends past the closing one.
    const size_t start = pos;
    bool hasEscape = false;
    ++pos;
    for (;;) {
        while (kTables.cls[m_p[pos]] == C_PLAIN)
            ++pos;
        if (pos >= m_n)
            return fail(pos, "syntax error: invalid string: missing closing quote");
        switch (kTables.cls[m_p[pos]]) {
        case C_QUOTE:
            ++pos;
            if (hasEscape)
                escaped.push_back(static_cast<uint32_t>(start));
            return true;
        case C_BACKSLASH:
            hasEscape = true;
            if (!escape(pos))
                return false;
            break;
        case C_CONTROL: {
            static const char digits[] = "0123456789ABCDEF";
            const unsigned char c = m_p[pos];
            return fail(pos, std::string("syntax error: invalid string: control character U+00") + digits[c >> 4] +
                                 digits[c & 15] + " must be escaped");
        }
        default:
            if (!utf8Sequence(pos))
                return false;
            break;
        }
    }
}

bool Scanner::slowNumber(size_t start, size_t& pos, uint32_t& slot)
{
    // `pos` is past the digits before any fraction; the token is read again
    // from `start` with every case in view.
    const unsigned char* p = m_p;
    const bool negative = p[start] == '-';
    const size_t intStart = start + (negative ? 1 : 0);
    bool whole = true;
    if (p[pos] == '.') {
        whole = false;
        if (!kTables.digit[p[++pos]])
            return fail(pos, "syntax error: invalid number; expected a digit after '.'");
        while (kTables.digit[p[pos]])
            ++pos;
    }
    if ((p[pos] | 0x20) == 'e') {
        whole = false;
        ++pos;
        if (p[pos] == '+' || p[pos] == '-')
            ++pos;
        if (!kTables.digit[p[pos]])
            return fail(pos, "syntax error: invalid number; expected a digit in the exponent");
        while (kTables.digit[p[pos]])
            ++pos;
    }
    const char* first = reinterpret_cast<const char*>(p + start);
    const char* last = reinterpret_cast<const char*>(p + pos);
    if (whole) {
        // A whole number keeps its integer while it fits 64 bits (an unsigned
        // one, or a negative one down to INT64_MIN); past that it is a double.
        uint64_t magnitude = 0;
        bool fits = true;
        for (size_t k = intStart; k < pos && fits; ++k) {
            const uint64_t digit = static_cast<uint64_t>(p[k] - '0');
            fits = magnitude <= (UINT64_MAX - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        if (fits && !negative) {
            slot = magnitude <= static_cast<uint64_t>(Document::INLINE_MAX)
                       ? Document::NUMBER | static_cast<uint32_t>(magnitude)
                       : boxedSlot(static_cast<int64_t>(magnitude), false);
            return true;
        }
        if (fits && magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
            const int64_t v =
                magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
            slot = v >= Document::INLINE_MIN ? Document::NUMBER | (static_cast<uint32_t>(v) & Document::INLINE_BITS)
                                             : boxedSlot(v, true);
            return true;
        }
    }
    const double d = parseDouble(first, last);
    if (d == HUGE_VAL || d == -HUGE_VAL)
        return fail(start, "number overflow parsing '" + std::string(first, last) + "'");
    slot = floatSlot(d);
    return true;
}

bool Scanner::run(Error& error)
{
    // The text ends in a 0 byte (see Document::parse), which no loop below
    // takes for part of a token: the scan needs no bounds checks of its own.
    const unsigned char* const p = m_p;
    const size_t n = m_n;
    size_t pos = 0;
    // A byte-order mark may open the text.
    if (p[0] == 0xEF) {
        if (p[1] != 0xBB || p[2] != 0xBF) {
            error = {0, "syntax error: invalid byte-order mark"};
            return false;
        }
        pos = 3;
    }
    uint32_t* out = m_tape;
    uint32_t* limit = m_tape;
#define ZELK_JSON_PUSH(v)                                                                                     \
    do {                                                                                                       \
        if (out == limit)                                                                                      \
            limit = grow(out);                                                                                 \
        *out++ = (v);                                                                                          \
    } while (0)
// Every byte that is not a space lies above ' ' or is refused after the loop.
#define ZELK_JSON_SPACE()                                                                                     \
    while (p[pos] <= ' ' && kTables.space[p[pos]])                                                             \
    ++pos
#define ZELK_JSON_DIGIT(b) (static_cast<unsigned char>((b) - '0') < 10)

    // The arrays and objects not yet closed: their first slot, OPEN_OBJECT
    // set for objects. `depth` entries of `open` are in use.
    std::vector<uint32_t> open(64);
    uint32_t* stack = open.data();
    size_t depth = 0;
    bool inObject = false;
    unsigned char c;
    uint32_t slot;

value:
    // Most values follow one blank.
    if (p[pos] == ' ')
        ++pos;
    ZELK_JSON_SPACE();
    c = p[pos];
    if (ZELK_JSON_DIGIT(c) || c == '-') {
        // The common numbers are read here as they are checked: up to 9
        // digits, an optional fraction, no exponent.
        const size_t start = pos;
        if (c == '-' && !ZELK_JSON_DIGIT(p[++pos])) {
            fail(pos, "syntax error: invalid number; expected a digit");
            goto failed;
        }
        const size_t intStart = pos;
        uint64_t mantissa = 0;
        if (p[pos] == '0') {
            ++pos;
        } else {
            for (unsigned d; (d = static_cast<unsigned char>(p[pos] - '0')) < 10; ++pos)
                mantissa = mantissa * 10 + d;
        }
        size_t digits = pos - intStart;
        if (digits > 9 || (p[pos] | 0x20) == 'e') {
            if (!slowNumber(start, pos, slot))
                goto failed;
        } else if (p[pos] != '.') {
            const int64_t v = c == '-' ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa);
            slot = v >= Document::INLINE_MIN && v <= Document::INLINE_MAX
                       ? Document::NUMBER | (static_cast<uint32_t>(v) & Document::INLINE_BITS)
                       : boxedSlot(v, v < 0);
        } else {
            const size_t fracStart = ++pos;
            if (!ZELK_JSON_DIGIT(p[pos])) {
                fail(pos, "syntax error: invalid number; expected a digit after '.'");
                goto failed;
            }
            for (unsigned d; (d = static_cast<unsigned char>(p[pos] - '0')) < 10; ++pos)
                mantissa = mantissa * 10 + d;
            const size_t fraction = pos - fracStart;
            digits += fraction;
            if (digits > 19 || mantissa > (uint64_t{1} << 53) || (p[pos] | 0x20) == 'e') {
                pos = fracStart - 1;
                if (!slowNumber(start, pos, slot))
                    goto failed;
            } else if (fraction <= Document::DECIMAL_MAX_PLACES && mantissa <= Document::DECIMAL_DIGITS) {
                slot = Document::NUMBER | Document::DECIMAL | (c == '-' ? Document::DECIMAL_NEGATIVE : 0u) |
                       static_cast<uint32_t>(fraction - 1) << Document::DECIMAL_PLACES_SHIFT |
                       static_cast<uint32_t>(mantissa);
            } else {
                const double d = static_cast<double>(mantissa) / POW10[fraction];
                slot = floatSlot(c == '-' ? -d : d);
            }
        }
        ZELK_JSON_PUSH(slot);
        goto after;
    }
    if (c == '"') {
        slot = static_cast<uint32_t>(pos);
        if (!string(pos))
            goto failed;
        ZELK_JSON_PUSH(slot);
        goto after;
    }
    if (c == '[' || c == '{') {
        slot = static_cast<uint32_t>(out - m_tape);
        ZELK_JSON_PUSH(static_cast<uint32_t>(pos));
        ZELK_JSON_PUSH(0u);
        ++pos;
        ZELK_JSON_SPACE();
        if (p[pos] == (c == '{' ? '}' : ']')) {
            ++pos;
            m_tape[slot + 1] = static_cast<uint32_t>(out - m_tape);
            goto after;
        }
        if (depth == open.size()) {
            open.resize(open.size() * 2);
            stack = open.data();
        }
        stack[depth++] = slot | (c == '{' ? OPEN_OBJECT : 0u);
        inObject = c == '{';
        if (inObject)
            goto key;
        goto value;
    }
    {
        const char* word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : nullptr;
        if (!word) {
            unexpected(pos, "a value");
            goto failed;
        }
        const size_t length = std::strlen(word);
        if (n - pos < length || std::memcmp(p + pos, word, length) != 0) {
            fail(pos, "syntax error: invalid literal");
            goto failed;
        }
        ZELK_JSON_PUSH(static_cast<uint32_t>(pos));
        pos += length;
    }

after:
    // After a value: a separator, the end of its container, or the end.
    ZELK_JSON_SPACE();
    if (depth == 0) {
        if (pos < n) {
            unexpected(pos, "end of input");
            goto failed;
        }
        m_slots = static_cast<size_t>(out - m_tape);
        return true;
    }
    c = p[pos];
    if (c == ',') {
        ++pos;
        if (inObject) {
            ZELK_JSON_SPACE();
            goto key;
        }
        goto value;
    }
    if (c == (inObject ? '}' : ']')) {
        ++pos;
        m_tape[(stack[--depth] & ~OPEN_OBJECT) + 1] = static_cast<uint32_t>(out - m_tape);
        inObject = depth > 0 && (stack[depth - 1] & OPEN_OBJECT);
        goto after;
    }
    unexpected(pos, inObject ? "',' or '}'" : "',' or ']'");
    goto failed;

key:
    // At an object key (spaces skipped).
    if (p[pos] != '"') {
        unexpected(pos, "a string (an object key)");
        goto failed;
    }
    slot = static_cast<uint32_t>(pos);
    if (!string(pos))
        goto failed;
    ZELK_JSON_PUSH(slot);
    ZELK_JSON_SPACE();
    if (p[pos] != ':') {
        unexpected(pos, "':'");
        goto failed;
    }
    ++pos;
    goto value;

failed:
#undef ZELK_JSON_PUSH
#undef ZELK_JSON_SPACE
#undef ZELK_JSON_DIGIT
    error = std::move(m_error);
    return false;
}

} // namespace

// ---- the document ------------------------------------------------------------------

bool Document::parse(std::string_view text, Error& error)
{
    m_text = {};
    m_tape = nullptr;
    m_floats = nullptr;
    m_boxed = nullptr;
    m_slots = 0;
    m_floatCount = 0;
    m_boxedCount = 0;
    m_escaped.clear();
    m_tapeBuffer.release();
    m_floatBuffer.release();
    m_boxedBuffer.release();
    // The scan and the readers rely on the 0 after the text.
    if (text.data() == nullptr || text.data()[text.size()] != '\0') {
        error = {0, "syntax error: the text does not end in a 0 byte"};
        return false;
    }
    if (text.size() > MAX_TEXT_BYTES) {
        error = {0, "syntax error: the text is longer than " + std::to_string(MAX_TEXT_BYTES) + " bytes"};
        return false;
    }
    // A scalar or key takes one slot for at least one byte of text, an array
    // or object two for its bracket (and, once it is closed, its closing
    // one); a decimal number takes at least three bytes and a separator, a
    // boxed whole number ten. Room is reserved for that many, text that
    // never closes its brackets included, and committed only as it is
    // written.
    const size_t n = text.size();
    if (!m_tapeBuffer.reserve((2 * n + 2) * sizeof(uint32_t)) || !m_floatBuffer.reserve((n / 3 + 2) * sizeof(double)) ||
        !m_boxedBuffer.reserve((n / 9 + 2) * sizeof(Boxed)))
        throw std::bad_alloc();
    Scanner scanner(text, m_tapeBuffer, m_floatBuffer, m_boxedBuffer);
    if (!scanner.run(error)) {
        m_tapeBuffer.release();
        m_floatBuffer.release();
        m_boxedBuffer.release();
        return false;
    }
    m_tapeBuffer.trim(scanner.slots() * sizeof(uint32_t));
    m_floatBuffer.trim(scanner.floats() * sizeof(double));
    m_boxedBuffer.trim(scanner.boxed() * sizeof(Boxed));
    m_text = text;
    m_tape = reinterpret_cast<const uint32_t*>(m_tapeBuffer.data());
    m_floats = reinterpret_cast<const double*>(m_floatBuffer.data());
    m_boxed = reinterpret_cast<const Boxed*>(m_boxedBuffer.data());
    m_slots = scanner.slots();
    m_floatCount = scanner.floats();
    m_boxedCount = scanner.boxed();
    m_escaped = std::move(scanner.escaped);
    return true;
}

std::pair<size_t, size_t> Document::discard(size_t from, size_t to)
{
    to = std::min(to, m_slots);
    if (from >= to)
        return {0, 0};
    const uint32_t* tape = m_tape;
    const auto isText = [](uint32_t r) { return !(r & NUMBER); };
    // The text from the first value that has some, up to that of the value
    // after the stretch (or, when that is a number, of the last value in it
    // that has text: the rest of the stretch's text is kept).
    std::pair<size_t, size_t> text{0, 0};
    size_t k = from;
    while (k < to && !isText(tape[k]))
        ++k;
    if (k < to) {
        text.first = tape[k];
        if (to == m_slots) {
            text.second = m_text.size();
        } else if (isText(tape[to])) {
            text.second = tape[to];
        } else {
            size_t last = to;
            while (!isText(tape[--last])) {
            }
            text.second = tape[last];
        }
    }
    // The numbers beside the tape are in text order too: from the first the
    // stretch holds to its last, of each kind.
    const auto numbers = [&](uint32_t mask, uint32_t kind, uint32_t index, PageBuffer& buffer, size_t size,
                             size_t count) {
        if (count == 0)
            return;
        const auto isKind = [&](uint32_t r) { return (r & mask) == kind; };
        size_t first = from;
        while (first < to && !isKind(tape[first]))
            ++first;
        if (first == to)
            return;
        size_t last = to - 1;
        while (!isKind(tape[last]))
            --last;
        buffer.discard((tape[first] & index) * size, ((tape[last] & index) + 1) * size);
    };
    numbers(NUMBER | FLOAT, NUMBER | FLOAT, FLOAT_INDEX, m_floatBuffer, sizeof(double), m_floatCount);
    numbers(NUMBER | FLOAT | BOXED, NUMBER | BOXED, BOXED_INDEX, m_boxedBuffer, sizeof(Boxed), m_boxedCount);
    m_tapeBuffer.discard(from * sizeof(uint32_t), to * sizeof(uint32_t));
    return text;
}

std::string lineColumn(std::string_view text, size_t offset)
{
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// ---- values ------------------------------------------------------------------------

bool Value::boolean() const
{
    return m_doc->m_text[raw()] == 't';
}

std::string_view Value::string(std::string& scratch) const
{
    // The scan has checked the string: it ends in a quote before the text does.
    const char* const text = m_doc->m_text.data();
    const char* const start = text + raw() + 1;
    const auto& escaped = m_doc->m_escaped;
    if (escaped.empty() || !std::binary_search(escaped.begin(), escaped.end(), raw())) {
        const void* quote = std::memchr(start, '"', m_doc->m_text.size() - raw() - 1);
        return std::string_view(start, static_cast<size_t>(static_cast<const char*>(quote) - start));
    }
    const char* q = start;
    while (*q != '"' && *q != '\\')
        ++q;
    scratch.assign(start, q);
    const auto* u = reinterpret_cast<const unsigned char*>(text);
    const size_t size = m_doc->m_text.size();
    size_t k = static_cast<size_t>(q - text);
    for (;;) {
        const unsigned char c = u[k];
        if (c == '"')
            return scratch;
        if (c != '\\') {
            scratch += static_cast<char>(c);
            ++k;
            continue;
        }
        const unsigned char e = u[k + 1];
        k += 2;
        switch (e) {
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
            // The scan has checked the digits and the surrogate pairs.
            char16_t units[2] = {static_cast<char16_t>(hex4(u, k, size)), 0};
            k += 4;
            size_t count = 1;
            if (units[0] >= 0xD800 && units[0] <= 0xDBFF) {
                units[1] = static_cast<char16_t>(hex4(u, k + 2, size));
                k += 6;
                count = 2;
            }
            scratch += Platform::utf16ToUtf8(std::u16string_view(units, count));
            break;
        }
        default: scratch += static_cast<char>(e); break; // '"', '\\', '/'
        }
    }
}

std::string Value::string() const
{
    std::string scratch;
    const std::string_view s = string(scratch);
    return s.data() == scratch.data() ? scratch : std::string(s);
}

bool Value::equalsEscaped(std::string_view wanted) const
{
    const auto& escaped = m_doc->m_escaped;
    if (!std::binary_search(escaped.begin(), escaped.end(), raw()))
        return false;
    std::string scratch;
    return string(scratch) == wanted;
}

size_t Value::size() const
{
    size_t count = 0;
    const Kind k = kind();
    if (k == Kind::Array) {
        for (auto it = elements().begin(), end = elements().end(); it != end; ++it)
            ++count;
    } else if (k == Kind::Object) {
        for (auto it = members().begin(), end = members().end(); it != end; ++it)
            ++count;
    }
    return count;
}

Value Value::at(size_t i) const
{
    for (Value e : elements()) {
        if (i-- == 0)
            return e;
    }
    return Value();
}

Value Value::find(std::string_view key) const
{
    Value found;
    for (const Member m : members()) {
        if (m.key.equals(key))
            found = m.value;
    }
    return found;
}

std::vector<std::pair<std::string, Value>> Value::sortedMembers() const
{
    std::vector<std::pair<std::string, Value>> all;
    for (const Member m : members())
        all.emplace_back(m.key.string(), m.value);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of a repeated key, the last one given stands.
    std::vector<std::pair<std::string, Value>> out;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i + 1 < all.size() && all[i + 1].first == all[i].first)
            continue;
        out.push_back(std::move(all[i]));
    }
    return out;
}

} // namespace MaxSDK::Json
