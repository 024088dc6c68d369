#include "engine/foundation/zelktemporaryname.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace Zelk {

namespace {

// Of the target's name in the earlier form's temporary names.
constexpr size_t EARLIER_NAME_BYTES = 160;
constexpr char TEMPORARY_END[] = ".tmp";
constexpr size_t TEMPORARY_END_BYTES = sizeof TEMPORARY_END - 1;
constexpr size_t RANDOM_DIGITS = 8;
constexpr size_t HOST_BYTES = WriterTag::HOST_BYTES;
constexpr size_t NAMESPACE_DIGITS = WriterTag::NAMESPACE_DIGITS;
constexpr size_t PID_DIGITS = 10;
// A temporary file not proven dead is taken for abandoned after this long
// without a change.
constexpr time_t ABANDONED_SECONDS = 24 * 60 * 60;
constexpr char PID_NAMESPACE[] = "/proc/self/ns/pid";

// The longest temporary name stays within the system's limit of a name.
static_assert(1 + TEMPORARY_NAME_BYTES + 1 + HOST_BYTES + 1 + NAMESPACE_DIGITS + 1 + PID_DIGITS + 1 + 20 + 1 +
                      RANDOM_DIGITS + TEMPORARY_END_BYTES <=
                  NAME_MAX,
              "temporary names must fit a folder entry");

std::atomic<uint64_t> g_temporaryCount{0};

uint32_t randomSuffix()
{
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    // No entropy yet: the count and O_EXCL keep the names apart anyway.
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool isDecimal(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDecimal(c) || (c >= 'a' && c <= 'f');
}

// Bytes of a host name written as they are; '.' must not be among them, as
// it ends the NAME part.
bool isPlainHostByte(char c)
{
    return isDecimal(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool isWrittenHostByte(char c)
{
    return isPlainHostByte(c) || c == '%' || c == '~';
}

// The digits of `value` in `base`, at least `minimum` of them.
char* writeDigits(char* at, uint64_t value, unsigned base, size_t minimum)
{
    static const char digits[] = "0123456789abcdef";
    char reversed[24];
    size_t n = 0;
    do {
        reversed[n++] = digits[value % base];
        value /= base;
    } while (value != 0);
    while (n < minimum)
        reversed[n++] = '0';
    while (n > 0)
        *at++ = reversed[--n];
    return at;
}

} // namespace

WriterTag currentWriterTag()
{
    WriterTag tag;
    struct utsname system;
    const bool hostKnown = uname(&system) == 0 && system.nodename[0] != '\0';
    const char* host = hostKnown ? system.nodename : "";
    const size_t hostLength = strnlen(host, sizeof system.nodename);
    size_t written = 0;
    for (size_t i = 0; i < hostLength; ++i)
        written += isPlainHostByte(host[i]) ? 1 : 3;
    char* at = tag.text;
    if (written <= HOST_BYTES) {
        static const char upper[] = "0123456789ABCDEF";
        for (size_t i = 0; i < hostLength; ++i) {
            const auto byte = static_cast<unsigned char>(host[i]);
            if (isPlainHostByte(host[i])) {
                *at++ = host[i];
            } else {
                *at++ = '%';
                *at++ = upper[byte >> 4];
                *at++ = upper[byte & 15];
            }
        }
    } else {
        // FNV-1a: one that long is written by its digest.
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < hostLength; ++i)
            hash = (hash ^ static_cast<unsigned char>(host[i])) * 1099511628211ull;
        *at++ = '~';
        at = writeDigits(at, hash, 16, 16);
    }
    struct stat ns;
    const bool nsKnown = stat(PID_NAMESPACE, &ns) == 0;
    *at++ = '-';
    at = writeDigits(at, nsKnown ? static_cast<uint64_t>(ns.st_ino) : 0, 10, 1);
    tag.length = static_cast<size_t>(at - tag.text);
    tag.known = hostKnown && nsKnown;
    return tag;
}

namespace {

// ".NAME" of at most `bytes` of the target's name. Appended, not "." + ...:
// gcc 12 takes that insert for an overlapping copy at -O3 (-Wrestrict).
std::string dottedStart(const std::string& name, size_t bytes)
{
    std::string start(1, '.');
    start.append(name, 0, bytes);
    return start;
}

} // namespace

// ".NAME.HOST-NS-PID-COUNT-RANDOM.tmp": hidden, and no file the engine looks for.
std::string temporaryName(const std::string& name, const WriterTag& tag)
{
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "-%ld-%llu-%0*x%s", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(++g_temporaryCount), static_cast<int>(RANDOM_DIGITS), randomSuffix(),
                  TEMPORARY_END);
    return dottedStart(name, TEMPORARY_NAME_BYTES).append(1, '.').append(tag.text, tag.length).append(suffix);
}

namespace {

enum class TemporaryForm { CURRENT, EARLIER };

// A folder entry read as a temporary name: its form, the process that made
// it, the length of its ".NAME" part and where its "HOST-NS" lies. Read from
// the end, where the form is fixed.
struct TemporaryEntry {
    TemporaryForm form = TemporaryForm::CURRENT;
    pid_t owner = 0;
    size_t nameEnd = 0;
    size_t tagStart = 0;
    size_t tagEnd = 0;
};

// The start of the run of decimal digits that ends at `end`.
size_t digitsStart(const char* text, size_t end)
{
    while (end > 0 && isDecimal(text[end - 1]))
        --end;
    return end;
}

bool readTemporaryName(const char* entry, size_t length, TemporaryEntry& out)
{
    // '.', NAME, '.', PID, '-', COUNT, '-': seven bytes at the least.
    if (length < 7 + RANDOM_DIGITS + TEMPORARY_END_BYTES || entry[0] != '.')
        return false;
    size_t at = length - TEMPORARY_END_BYTES;
    if (std::memcmp(entry + at, TEMPORARY_END, TEMPORARY_END_BYTES) != 0)
        return false;
    for (size_t i = 0; i < RANDOM_DIGITS; ++i)
        if (!isHex(entry[--at]))
            return false;
    if (entry[--at] != '-')
        return false;
    const size_t countEnd = at;
    at = digitsStart(entry, at);
    if (at == countEnd || at == 0 || entry[--at] != '-')
        return false;
    const size_t pidEnd = at;
    at = digitsStart(entry, at);
    // At most the digits of the largest pid, and none of its own zeros first.
    if (at == pidEnd || pidEnd - at > PID_DIGITS || entry[at] == '0' || at < 3)
        return false;
    uint64_t pid = 0;
    for (size_t i = at; i < pidEnd; ++i)
        pid = pid * 10 + static_cast<uint64_t>(entry[i] - '0');
    if (pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
        return false;
    out.owner = static_cast<pid_t>(pid);
    if (entry[at - 1] == '.') {
        out.form = TemporaryForm::EARLIER;
        out.nameEnd = at - 1;
        out.tagStart = out.tagEnd = at - 1;
        return true;
    }
    if (entry[--at] != '-')
        return false;
    out.tagEnd = at;
    const size_t nsEnd = at;
    at = digitsStart(entry, at);
    if (at == nsEnd || nsEnd - at > NAMESPACE_DIGITS || at == 0 || entry[--at] != '-')
        return false;
    while (at > 0 && entry[at - 1] != '.') {
        if (!isWrittenHostByte(entry[at - 1]))
            return false;
        --at;
    }
    // Before the host: '.' and a NAME of one byte at the least.
    if (at < 3)
        return false;
    out.form = TemporaryForm::CURRENT;
    out.tagStart = at;
    out.nameEnd = at - 1;
    return true;
}

// Whether the process may still be writing: one we may not signal runs too.
bool processRuns(pid_t pid)
{
    return kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

// The temporary files of `name` proven dead go before a new one is made:
// those of this host and PID namespace whose process ended (killed in its
// save). Any other is left to its writer, which may run where this process
// cannot see it, until it has gone a day without a change.
void removeStaleTemporaries(int folder, const std::string& name, const WriterTag& tag)
{
    // Built before the listing is open: nothing throws while it is.
    const std::string start = dottedStart(name, TEMPORARY_NAME_BYTES);
    const std::string earlierStart = dottedStart(name, EARLIER_NAME_BYTES);
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    const pid_t self = getpid();
    const time_t now = std::time(nullptr);
    while (const struct dirent* entry = readdir(dir)) {
        const char* text = entry->d_name;
        TemporaryEntry found;
        if (!readTemporaryName(text, std::strlen(text), found))
            continue;
        const std::string& expected = found.form == TemporaryForm::CURRENT ? start : earlierStart;
        if (found.nameEnd != expected.size() || std::memcmp(text, expected.data(), expected.size()) != 0)
            continue;
        const bool sameWriter = found.form == TemporaryForm::CURRENT && tag.known &&
                                tag.sameAs(text + found.tagStart, found.tagEnd - found.tagStart);
        if (sameWriter && found.owner == self)
            continue;
        bool dead = sameWriter && !processRuns(found.owner);
        struct stat st;
        if (!dead && fstatat(folder, text, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            dead = now - st.st_mtime >= ABANDONED_SECONDS;
        if (dead)
            unlinkat(folder, text, 0);
    }
    closedir(dir);
}

} // namespace Zelk
