/*
 * Interns texts in a process-wide hash table of singly linked buckets, hashes bytes through a
 * four-row table, and decodes and trims text. intern hashes with row 3 under the pool mutex. It
 * returns the characters of an existing node holding the same bytes, or prepends a new node to the
 * bucket. addRef finds the node again from those characters. Nodes are allocated with malloc, and
 * nothing here frees them.
 */
#include "engine/foundation/zelkstring.h"

#include "engine/foundation/zelkmutex.h"

#include <cstdlib>
#include <new>

namespace Zelk {

namespace {

// Four rows of 256 entries. Left all zero on purpose: the name keys stored in
// package files were computed with this table, so it must not change.
constinit const uint32_t g_hashTable[4 * 256] = {};

// Allocated with the text's bytes placed after the header: text is declared one byte long but gets
// n + 1 bytes.
struct PoolNode {
    PoolNode* next;
    int32_t refCount;
    size_t length;
    char text[1];
};

struct PoolBuckets {
    PoolNode* heads[StringPool::BUCKET_COUNT] = {};
    size_t count = 0;
};

// Never destroyed: handles made by static initialisers and used by static
// destructors stay valid.
PoolBuckets& buckets()
{
    static PoolBuckets* b = new PoolBuckets;
    return *b;
}

PoolNode* nodeOf(const char* pooled)
{
    // pooled must be characters returned by intern, otherwise the step back to the header lands
    // outside any node.
    return reinterpret_cast<PoolNode*>(const_cast<char*>(pooled) - offsetof(PoolNode, text));
}

} // namespace

uint32_t hashString(const void* bytes, uint32_t type, ptrdiff_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint32_t a = 0x7FED7FEDu;
    uint32_t b = 0xEEEEEEEEu;
    if (!p)
        return a;
    const uint32_t row = (type & 3u) * 256u;
    // A negative length stops at the first zero byte; otherwise exactly length bytes are read,
    // zeros included.
    for (ptrdiff_t i = 0; length < 0 ? p[i] != 0 : i < length; ++i) {
        uint32_t c = p[i];
        a = (a + b) ^ g_hashTable[row + c];
        b = b * 33u + c + a + 3u;
    }
    return a;
}

const char* StringPool::intern(const char* text, ptrdiff_t length)
{
    if (!text)
        return nullptr;
    // The length is measured before the lock is taken, so strlen runs outside it.
    size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    ScopedLock lock(&stringPoolMutex());
    uint32_t bucket = hashString(text, 3, static_cast<ptrdiff_t>(n)) % BUCKET_COUNT;
    PoolNode*& head = buckets().heads[bucket];
    for (PoolNode* node = head; node; node = node->next) {
        // Compared by length and bytes, so a text with a zero byte inside
        // still finds its own node.
        if (node->length == n && std::memcmp(node->text, text, n) == 0) {
            ++node->refCount;
            return node->text;
        }
    }
    // Header, n bytes and a terminator, so c_str stays NUL-terminated even when the given range
    // was not.
    void* mem = std::malloc(offsetof(PoolNode, text) + n + 1);
    if (!mem)
        return nullptr;
    PoolNode* node = static_cast<PoolNode*>(mem);
    node->next = head;
    node->refCount = 1;
    node->length = n;
    std::memcpy(node->text, text, n);
    node->text[n] = '\0';
    head = node;
    ++buckets().count;
    return node->text;
}

size_t StringPool::size()
{
    ScopedLock lock(&stringPoolMutex());
    return buckets().count;
}

void StringPool::addRef(const char* pooled)
{
    if (pooled)
        ++nodeOf(pooled)->refCount;
}

size_t utf8ToUtf16(char16_t* out, size_t capacity, const char* bytes, ptrdiff_t byteCount)
{
    if (capacity == 0 || !out)
        return 0;
    size_t written = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    ptrdiff_t pos = 0;
    const auto more = [&]() { return p && (byteCount < 0 || pos < byteCount) && p[pos] != 0; };
    // One unit is kept back for the terminator. Each unit consumes at least one byte, so n + 1
    // units hold any n-byte input.
    while (written + 1 < capacity && more()) {
        unsigned lead = p[pos++];
        uint32_t unit;
        if ((lead & 0x80u) == 0) {
            unit = lead;
        } else {
            int follow = 0;
            // Counts the ones after the top bit. Lead 0xC3 gives one follower and keeps 0x03; with
            // follower 0xA9 the unit is (0x03 << 6) | 0x29 = 0xE9.
            for (unsigned bit = 0x40u; bit && (lead & bit); bit >>= 1)
                ++follow;
            // Bits of the lead byte below its run of ones and the zero after it.
            uint32_t value = follow >= 6 ? 0 : (lead & (0x3Fu >> follow));
            // A text that ends mid-sequence stops this loop, and the partial value is stored.
            for (int k = 0; k < follow && more(); ++k)
                value = (value << 6) | (p[pos++] & 0x3Fu);
            unit = value;
        }
        // Values above 0xFFFF keep only their low 16 bits.
        out[written++] = static_cast<char16_t>(unit & 0xFFFFu);
    }
    out[written] = 0;
    return written;
}

WideStringPair::WideStringPair(const char* text)
{
    if (!text)
        text = "";
    size_t n = std::strlen(text);
    m_narrow = new char[n + 1];
    std::memcpy(m_narrow, text, n + 1);
    m_wide = new char16_t[n + 1];
    utf8ToUtf16(m_wide, n + 1, m_narrow, static_cast<ptrdiff_t>(n));
}

WideStringPair::~WideStringPair()
{
    delete[] m_narrow;
    delete[] m_wide;
}

void trimString(std::string& text, bool left, bool right)
{
    static const char* const blanks = " \t\r";
    if (right) {
        size_t end = text.find_last_not_of(blanks);
        // When every byte is blank, npos erases the whole string, and the left pass then removes
        // nothing.
        text.erase(end == std::string::npos ? 0 : end + 1);
    }
    if (left) {
        size_t begin = text.find_first_not_of(blanks);
        text.erase(0, begin == std::string::npos ? text.size() : begin);
    }
}

} // namespace Zelk
