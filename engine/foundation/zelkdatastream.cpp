#include "engine/foundation/zelkdatastream.h"

#include "engine/foundation/zelkdataverify.h"
#include "engine/foundation/zelkfileroom.h"
#include "engine/foundation/zelkstring.h"
#include "platform/winui/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <new>

namespace Zelk {

namespace {

constexpr size_t CHUNK = 127;

// The delimiter bytes of a line operation. A NUL byte in the data is not a
// delimiter (strchr would match the terminator of the set).
class DelimiterSet {
public:
    explicit DelimiterSet(const char* delimiters)
        : m_chars(delimiters ? delimiters : "\n"), m_count(std::strlen(m_chars))
    {
    }
    bool contains(char c) const { return std::memchr(m_chars, c, m_count) != nullptr; }
    size_t find(const char* chunk, size_t n) const
    {
        for (size_t i = 0; i < n; ++i)
            if (contains(chunk[i]))
                return i;
        return n;
    }
    // Drops a CR stored just before a found line feed; terminates the text.
    size_t finish(char* buffer, size_t length, bool found) const
    {
        if (found && length > 0 && buffer[length - 1] == '\r' && contains('\n'))
            --length;
        buffer[length] = '\0';
        return length;
    }

private:
    const char* m_chars;
    size_t m_count;
};

// Steps back over the unused tail of a chunk so the stream stands just after
// the delimiter at `index`.
void stepBack(DataStream& stream, size_t index, size_t got)
{
    stream.skip(static_cast<int32_t>(index + 1) - static_cast<int32_t>(got));
}

} // namespace

// ---------------------------------------------------------------------------
// DataStream

size_t DataStream::readLine(char* buffer, size_t maxLength, const char* delimiters)
{
    if (!buffer)
        return 0;
    DelimiterSet delims(delimiters);
    size_t total = 0;
    bool found = false;
    char chunk[CHUNK];
    while (total < maxLength) {
        size_t got = read(chunk, std::min(CHUNK, maxLength - total));
        if (got == 0)
            break;
        size_t i = delims.find(chunk, got);
        std::memcpy(buffer + total, chunk, i);
        total += i;
        if (i < got) {
            stepBack(*this, i, got);
            found = true;
            break;
        }
    }
    return delims.finish(buffer, total, found);
}

std::string DataStream::getLine(bool trim)
{
    std::string result;
    char chunk[CHUNK];
    for (;;) {
        size_t got = read(chunk, CHUNK);
        if (got == 0)
            break;
        size_t lf = DelimiterSet("\n").find(chunk, got);
        // Text of the chunk stops at its first NUL byte.
        const void* nul = std::memchr(chunk, '\0', lf);
        result.append(chunk, nul ? static_cast<const char*>(nul) - chunk : lf);
        if (lf < got) {
            stepBack(*this, lf, got);
            if (!result.empty() && result.back() == '\r')
                result.pop_back();
            break;
        }
    }
    if (trim)
        trimString(result, true, true);
    return result;
}

std::string DataStream::getAsString()
{
    std::string result;
    try {
        uint64_t n = size();
        if (n > result.max_size())
            return result;
        result.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return std::string();
    }
    seek(0);
    size_t got = result.empty() ? 0 : read(result.data(), result.size());
    result.resize(got);
    return result;
}

size_t DataStream::skipLine(const char* delimiters)
{
    DelimiterSet delims(delimiters);
    size_t total = 0;
    char chunk[CHUNK];
    for (;;) {
        size_t got = read(chunk, CHUNK);
        if (got == 0)
            break;
        size_t i = delims.find(chunk, got);
        if (i < got) {
            stepBack(*this, i, got);
            return total + i + 1;
        }
        total += got;
    }
    return total;
}

// ---------------------------------------------------------------------------
// MemoryDataStream

MemoryDataStream::MemoryDataStream(std::string name, void* block, size_t length, FreeFunction freeFunction)
    : DataStream(std::move(name), block ? length : 0),
      m_start(static_cast<uint8_t*>(block)),
      m_pos(m_start),
      m_end(block ? m_start + length : m_start),
      m_free(freeFunction)
{
}

MemoryDataStream::MemoryDataStream(size_t n) : DataStream(std::string(), n)
{
    m_start = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!m_start)
        m_size = 0;
    m_pos = m_start;
    m_end = m_start ? m_start + n : nullptr;
    m_free = &freeBuffer;
}

MemoryDataStream::MemoryDataStream(DataStream& source) : DataStream(std::string(), 0)
{
    uint64_t n = source.size();
    if (n <= std::numeric_limits<size_t>::max() - 1)
        m_start = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n ? n : 1)));
    m_free = &freeBuffer;
    m_pos = m_start;
    m_end = m_start;
    if (!m_start)
        return;
    size_t got = n ? source.read(m_start, static_cast<size_t>(n)) : 0;
    m_end = m_start + got;
    // Only what was copied counts: getPtr's readers trust size().
    m_size = got;
}

MemoryDataStream::~MemoryDataStream()
{
    close();
}

size_t MemoryDataStream::read(void* buffer, size_t count)
{
    size_t n = std::min(count, static_cast<size_t>(m_end - m_pos));
    if (n == 0)
        return 0;
    std::memcpy(buffer, m_pos, n);
    m_pos += n;
    return n;
}

size_t MemoryDataStream::write(const void* buffer, size_t count)
{
    size_t n = std::min(count, static_cast<size_t>(m_end - m_pos));
    if (n == 0)
        return 0;
    std::memcpy(m_pos, buffer, n);
    m_pos += n;
    return n;
}

size_t MemoryDataStream::readLine(char* buffer, size_t maxLength, const char* delimiters)
{
    if (!buffer)
        return 0;
    DelimiterSet delims(delimiters);
    size_t total = 0;
    bool found = false;
    while (m_pos < m_end && total < maxLength) {
        char c = static_cast<char>(*m_pos);
        if (delims.contains(c)) {
            ++m_pos;
            found = true;
            break;
        }
        buffer[total++] = c;
        ++m_pos;
    }
    // A delimiter right after a cut at maxLength stays unread, as in the base.
    return delims.finish(buffer, total, found);
}

size_t MemoryDataStream::skipLine(const char* delimiters)
{
    DelimiterSet delims(delimiters);
    size_t total = 0;
    while (m_pos < m_end) {
        char c = static_cast<char>(*m_pos++);
        ++total;
        if (delims.contains(c))
            break;
    }
    return total;
}

void MemoryDataStream::skip(int32_t distance)
{
    if (distance < 0) {
        size_t back = static_cast<size_t>(-static_cast<int64_t>(distance));
        m_pos = back > static_cast<size_t>(m_pos - m_start) ? m_start : m_pos - back;
    } else {
        size_t ahead = static_cast<size_t>(distance);
        m_pos = ahead > static_cast<size_t>(m_end - m_pos) ? m_end : m_pos + ahead;
    }
}

void MemoryDataStream::seek(uint64_t position)
{
    uint64_t length = static_cast<uint64_t>(m_end - m_start);
    m_pos = m_start + static_cast<size_t>(std::min(position, length));
}

uint64_t MemoryDataStream::tell() const
{
    return static_cast<uint64_t>(m_pos - m_start);
}

bool MemoryDataStream::eof() const
{
    return m_pos >= m_end;
}

void MemoryDataStream::close()
{
    if (m_start && m_free)
        m_free(m_start);
    m_start = m_pos = m_end = nullptr;
    m_free = nullptr;
}

const uint8_t* MemoryDataStream::getPtr()
{
    return m_start;
}

// ---------------------------------------------------------------------------
// GrowableMemoryStream

size_t GrowableMemoryStream::read(void* buffer, size_t count)
{
    const size_t n = std::min(count, m_bytes.size() - m_pos);
    if (n == 0)
        return 0;
    std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    return n;
}

size_t GrowableMemoryStream::write(const void* buffer, size_t count)
{
    if (count == 0 || m_closed || count > m_bytes.max_size() - m_pos)
        return 0;
    if (m_pos + count > m_bytes.size())
        m_bytes.resize(m_pos + count);
    std::memcpy(m_bytes.data() + m_pos, buffer, count);
    m_pos += count;
    return count;
}

void GrowableMemoryStream::skip(int32_t distance)
{
    if (distance < 0) {
        const size_t back = static_cast<size_t>(-static_cast<int64_t>(distance));
        m_pos = back > m_pos ? 0 : m_pos - back;
    } else {
        m_pos = std::min(m_pos + static_cast<size_t>(distance), m_bytes.size());
    }
}

void GrowableMemoryStream::seek(uint64_t position)
{
    m_pos = static_cast<size_t>(std::min<uint64_t>(position, m_bytes.size()));
}

void GrowableMemoryStream::close()
{
    std::vector<uint8_t>().swap(m_bytes);
    m_pos = 0;
    m_closed = true;
}

std::vector<uint8_t> GrowableMemoryStream::take()
{
    m_pos = 0;
    return std::exchange(m_bytes, {});
}

// ---------------------------------------------------------------------------
// FileHandleDataStream

namespace {

const char* const MODS_PART = "/mods/";
const char* const CHECKED_PARTS[] = {
    "/resource/textures/block/",
    "/resource/textures/entity/",
    "/resource/textures/item/",
};

bool isCheckedName(const std::string& name)
{
    if (name.find(MODS_PART) == std::string::npos)
        return false;
    for (const char* part : CHECKED_PARTS)
        if (name.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

FileHandleDataStream::FileHandleDataStream(std::string name, FILE* file) : DataStream(std::move(name), 0)
{
    if (!file)
        return;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        noteError(S_ISDIR(st.st_mode) ? EISDIR : errno);
        std::fclose(file);
        return;
    }
    m_file = file;
    m_hadFile = true;
    if (fseeko(m_file, 0, SEEK_END) == 0) {
        off_t end = ftello(m_file);
        if (end > 0)
            m_size = static_cast<uint64_t>(end);
    }
    fseeko(m_file, 0, SEEK_SET);
}

FileHandleDataStream::~FileHandleDataStream()
{
    close();
}

size_t FileHandleDataStream::read(void* buffer, size_t count)
{
    if (!m_file || count == 0)
        return 0;
    return std::fread(buffer, 1, count, m_file);
}

size_t FileHandleDataStream::write(const void* buffer, size_t count)
{
    if (!m_file || count == 0)
        return 0;
    size_t n = std::fwrite(buffer, 1, count, m_file);
    if (n < count) {
        m_writeError = true;
        noteError(errno);
    }
    return n;
}

void FileHandleDataStream::skip(int32_t distance)
{
    if (!m_file)
        return;
    if (distance < 0) {
        off_t pos = ftello(m_file);
        if (pos >= 0 && pos + distance < 0) {
            fseeko(m_file, 0, SEEK_SET);
            return;
        }
    }
    fseeko(m_file, distance, SEEK_CUR);
}

void FileHandleDataStream::seek(uint64_t position)
{
    if (!m_file)
        return;
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    fseeko(m_file, static_cast<off_t>(std::min(position, limit)), SEEK_SET);
}

uint64_t FileHandleDataStream::tell() const
{
    if (!m_file)
        return 0;
    off_t pos = ftello(m_file);
    return pos > 0 ? static_cast<uint64_t>(pos) : 0;
}

bool FileHandleDataStream::eof() const
{
    return !m_file || std::feof(m_file) != 0;
}

void FileHandleDataStream::noteError(int error)
{
    // A failure that set no errno is still one.
    if (m_error == 0)
        m_error = error != 0 ? error : EIO;
}

void FileHandleDataStream::setStamp(const FileStamp& stamp)
{
    if (!m_file)
        return;
    Platform::setFileMode(fileno(m_file), stamp.mode);
    keepTimes(stamp);
}

void FileHandleDataStream::keepTimes(const FileStamp& stamp)
{
    std::copy(std::begin(stamp.times), std::end(stamp.times), std::begin(m_times));
    m_stamped = true;
}

bool FileHandleDataStream::closeFile(bool sync)
{
    bool ok = true;
    if (m_file) {
        const auto failed = [&] {
            noteError(errno);
            ok = false;
        };
        if (std::fflush(m_file) != 0)
            failed();
        // After the last write, which would set the modification time again.
        if (ok && m_stamped)
            Platform::setFileTimes(fileno(m_file), m_times);
        if (sync && ok && fsync(fileno(m_file)) != 0)
            failed();
        if (std::fclose(m_file) != 0 && ok)
            failed();
        m_file = nullptr;
    }
    if (!ok)
        m_writeError = true;
    std::free(m_buffer);
    m_buffer = nullptr;
    m_payload = nullptr;
    m_verified = false;
    m_payloadSize = 0;
    return ok;
}

void FileHandleDataStream::close()
{
    closeFile();
}

bool FileHandleDataStream::closeChecked()
{
    closeFile();
    return m_hadFile && !m_writeError;
}

uint64_t FileHandleDataStream::size() const
{
    return m_verified ? m_payloadSize : m_size;
}

const uint8_t* FileHandleDataStream::getPtr()
{
    if (!m_buffer) {
        m_verified = false;
        m_payload = nullptr;
        if (!m_file || m_size > std::numeric_limits<size_t>::max() - 4)
            return nullptr;
        size_t n = static_cast<size_t>(m_size);
        // Four zero bytes after the contents let text parsers stop there.
        m_buffer = static_cast<uint8_t*>(std::calloc(n + 4, 1));
        if (!m_buffer)
            return nullptr;
        fseeko(m_file, 0, SEEK_SET);
        if (n != 0)
            std::fread(m_buffer, 1, n, m_file);
    }
    m_verified = false;
    m_payload = nullptr;
    m_payloadSize = 0;
    const DataFileVerifier& verifier = DataFileVerifier::instance();
    if (isCheckedName(m_name) && verifier.verify(m_buffer, m_size + 4)) {
        verifier.getPayload(m_buffer, &m_payload);
        m_payloadSize = static_cast<uint64_t>(DataFileVerifier::payloadLength(m_buffer));
        m_verified = true;
        return m_payload;
    }
    return m_buffer;
}

std::string FileHandleDataStream::getAsString()
{
    if (m_verified && m_payload)
        return std::string(reinterpret_cast<const char*>(m_payload), static_cast<size_t>(m_payloadSize));
    return DataStream::getAsString();
}

// ---------------------------------------------------------------------------
// Temporary names

namespace {

// What fopen's "wb" asks for; the umask takes its share.
constexpr mode_t NEW_FILE_MODE = 0666;
constexpr int TEMPORARY_TRIES = 16;
// Of the target's name in the earlier form's temporary names.
constexpr size_t EARLIER_NAME_BYTES = 160;
constexpr char TEMPORARY_END[] = ".tmp";
constexpr size_t TEMPORARY_END_BYTES = sizeof TEMPORARY_END - 1;
constexpr size_t RANDOM_DIGITS = 8;
constexpr size_t HOST_BYTES = 64;
constexpr size_t NAMESPACE_DIGITS = 20;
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

// Who writes a temporary file, beyond its PID: "HOST-NS".
struct WriterTag {
    char text[HOST_BYTES + 1 + NAMESPACE_DIGITS + 1] = {};
    size_t length = 0;
    // Only a writer that knows its host and namespace proves another dead.
    bool known = false;

    bool sameAs(const char* other, size_t otherLength) const
    {
        return otherLength == length && std::memcmp(other, text, length) == 0;
    }
};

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

// ".NAME" of at most `bytes` of the target's name. Appended, not "." + ...:
// gcc 12 takes that insert for an overlapping copy at -O3 (-Wrestrict).
std::string dottedStart(const std::string& name, size_t bytes)
{
    std::string start(1, '.');
    start.append(name, 0, bytes);
    return start;
}

// ".NAME.HOST-NS-PID-COUNT-RANDOM.tmp": hidden, and no file the engine looks for.
std::string temporaryName(const std::string& name, const WriterTag& tag)
{
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "-%ld-%llu-%0*x%s", static_cast<long>(getpid()),
                  static_cast<unsigned long long>(++g_temporaryCount), static_cast<int>(RANDOM_DIGITS), randomSuffix(),
                  TEMPORARY_END);
    return dottedStart(name, TEMPORARY_NAME_BYTES).append(1, '.').append(tag.text, tag.length).append(suffix);
}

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

// A folder held for its entries; one that may be passed but not read still
// takes new names and renames.
int openFolder(const std::string& folder)
{
    const char* path = folder.empty() ? "." : folder.c_str();
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A folder's descriptor, closed on the way out unless taken.
struct HeldFolder {
    int fd;
    ~HeldFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int take() { return std::exchange(fd, -1); }
};

// A replacing file looks as the one it replaces did, but for the bits of a
// stamp. An owner the process may not give stays its own; fchown may clear
// set-id bits, so it goes first.
void takeOwnerAndMode(int fd, const struct stat& old, const FileStamp* stamp)
{
    struct stat now;
    if (fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        [[maybe_unused]] const int owned = fchown(fd, old.st_uid, old.st_gid);
    }
    [[maybe_unused]] const int moded = fchmod(fd, stamp ? stamp->mode : old.st_mode & 07777);
}

} // namespace

// ---------------------------------------------------------------------------
// AtomicFileDataStream

AtomicFileDataStream::Temporary AtomicFileDataStream::createTemporary(const std::string& target,
                                                                     const FileStamp* stamp)
{
    // Every string is built while there is nothing to undo: once the
    // temporary file exists, only what cannot throw is done.
    Temporary temporary;
    temporary.target = target;
    std::string replaced = target;
    struct stat old;
    bool exists = false;
    const auto refused = [&](int error) {
        temporary.refused = error;
        return std::move(temporary);
    };
    if (lstat(target.c_str(), &old) == 0) {
        if (S_ISLNK(old.st_mode)) {
            char resolved[PATH_MAX];
            if (!realpath(target.c_str(), resolved) || stat(resolved, &old) != 0)
                return refused(errno);
            replaced = resolved;
        }
        // As "wb" would be refused: a file without write permission for us.
        if (!S_ISREG(old.st_mode))
            return refused(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        if (access(replaced.c_str(), W_OK) != 0)
            return refused(errno);
        exists = true;
    } else if (errno != ENOENT) {
        return refused(errno);
    }
    const size_t slash = replaced.rfind('/');
    const std::string folderPath = slash == std::string::npos ? std::string() : replaced.substr(0, slash + 1);
    std::string name = replaced.substr(folderPath.size());
    if (name.empty())
        return refused(EISDIR);
    HeldFolder folder{openFolder(folderPath)};
    if (folder.fd < 0) {
        temporary.error = errno;
        return refused(temporary.error);
    }
    const WriterTag tag = currentWriterTag();
    removeStaleTemporaries(folder.fd, name, tag);
    for (int i = 0; i < TEMPORARY_TRIES; ++i) {
        std::string temporaryFile = temporaryName(name, tag);
        std::string temporaryPath = folderPath + temporaryFile;
        // Listed before it exists, so that no moment finds it unlisted.
        const int slot = listTemporaryFile(folder.fd, temporaryFile.c_str());
        // Never readable by more users than the stamp allows, even empty.
        const mode_t mode = stamp ? stamp->mode & 0777 : NEW_FILE_MODE;
        const int fd = openat(folder.fd, temporaryFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            const int error = errno;
            unlistTemporaryFile(slot);
            if (error == EEXIST)
                continue;
            temporary.error = error;
            temporary.refused = error;
            break;
        }
        if (exists)
            takeOwnerAndMode(fd, old, stamp);
        else if (stamp)
            Platform::setFileMode(fd, stamp->mode);
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            temporary.refused = errno;
            ::close(fd);
            unlinkat(folder.fd, temporaryFile.c_str(), 0);
            unlistTemporaryFile(slot);
            break;
        }
        temporary.folder = folder.take();
        temporary.replacedName = std::move(name);
        temporary.name = std::move(temporaryFile);
        temporary.path = std::move(temporaryPath);
        temporary.slot = slot;
        temporary.file = file;
        return temporary;
    }
    if (temporary.refused == 0)
        temporary.refused = EEXIST;
    return temporary;
}

AtomicFileDataStream::AtomicFileDataStream(const std::string& target, const FileStamp* stamp)
    : AtomicFileDataStream(createTemporary(target, stamp), stamp)
{
}

// Takes over what createTemporary made without building anything: nothing
// here throws, so the temporary file never outlives a stream made halfway.
AtomicFileDataStream::AtomicFileDataStream(Temporary temporary, const FileStamp* stamp)
    : FileHandleDataStream(std::move(temporary.target), temporary.file),
      m_folder(temporary.folder),
      m_replacedName(std::move(temporary.replacedName)),
      m_temporaryName(std::move(temporary.name)),
      m_temporary(std::move(temporary.path)),
      m_slot(temporary.slot),
      m_temporaryError(temporary.error),
      m_uncaught(std::uncaught_exceptions())
{
    if (!isOpen())
        noteError(temporary.refused);
    else if (stamp)
        keepTimes(*stamp);
}

AtomicFileDataStream::~AtomicFileDataStream()
{
    if (std::uncaught_exceptions() > m_uncaught)
        discard();
    else
        closeChecked();
}

void AtomicFileDataStream::close()
{
    closeChecked();
}

bool AtomicFileDataStream::closeChecked()
{
    if (m_temporaryName.empty())
        return m_committed;
    bool ok = isOpen() && !hasWriteError();
    ok = closeFile(true) && ok;
    if (ok && renameat(m_folder, m_temporaryName.c_str(), m_folder, m_replacedName.c_str()) != 0) {
        noteError(errno);
        ok = false;
    }
    if (ok) {
        // Makes the rename itself last; a folder that cannot be synced is left so.
        fsync(m_folder);
    } else {
        unlinkat(m_folder, m_temporaryName.c_str(), 0);
    }
    forgetTemporary();
    m_committed = ok;
    return ok;
}

void AtomicFileDataStream::discard()
{
    if (m_temporaryName.empty())
        return;
    closeFile();
    unlinkat(m_folder, m_temporaryName.c_str(), 0);
    forgetTemporary();
}

void AtomicFileDataStream::forgetTemporary()
{
    unlistTemporaryFile(m_slot);
    m_slot = -1;
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
    m_temporaryName.clear();
    m_temporary.clear();
}

// ---------------------------------------------------------------------------
// InPlaceFileDataStream

InPlaceFileDataStream::InPlaceFileDataStream(const std::string& target)
    : DataStream(target, 0), m_uncaught(std::uncaught_exceptions())
{
    // A regular file only, without waiting in the open of one that turned
    // into a pipe.
    struct stat st;
    m_file = Platform::openRegularFile(target.c_str(), st, O_WRONLY);
    if (m_file < 0)
        m_error = st.st_mode != 0 ? EINVAL : errno;
}

InPlaceFileDataStream::~InPlaceFileDataStream()
{
    if (std::uncaught_exceptions() > m_uncaught)
        discard();
    else
        closeChecked();
}

size_t InPlaceFileDataStream::read(void*, size_t)
{
    return 0;
}

size_t InPlaceFileDataStream::write(const void* buffer, size_t count)
{
    if (m_file < 0 || count == 0)
        return 0;
    if (m_position <= m_held.max_size() - count) {
        const size_t end = static_cast<size_t>(m_position) + count;
        try {
            // Zeros for a gap that a seek past the end left, as in a file.
            if (end > m_held.size())
                m_held.resize(end);
            std::memcpy(m_held.data() + m_position, buffer, count);
            m_position = end;
            return count;
        } catch (const std::exception&) {
        }
    }
    m_writeError = true;
    if (m_error == 0)
        m_error = ENOMEM;
    return 0;
}

void InPlaceFileDataStream::skip(int32_t distance)
{
    if (distance < 0)
        m_position -= std::min<uint64_t>(m_position, static_cast<uint64_t>(-static_cast<int64_t>(distance)));
    else
        seek(m_position + static_cast<uint64_t>(distance));
}

void InPlaceFileDataStream::seek(uint64_t position)
{
    m_position = std::min(position, static_cast<uint64_t>(std::numeric_limits<off_t>::max()));
}

uint64_t InPlaceFileDataStream::tell() const
{
    return m_position;
}

bool InPlaceFileDataStream::eof() const
{
    return m_file < 0 || m_position >= m_held.size();
}

bool InPlaceFileDataStream::commit()
{
    const off_t length = static_cast<off_t>(m_held.size());
    struct stat before;
    if (fstat(m_file, &before) != 0) {
        m_error = errno;
        return false;
    }
    // Until the room is there, no byte of the file changes.
    if (length > 0 && (m_error = reserveFileRoom(m_file, before.st_size, length)) != 0) {
        // Nor its times, where the process may set them: the zeros and the
        // cut of the reservation moved them.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        futimens(m_file, times);
        return false;
    }
    if (m_stamped)
        Platform::setFileMode(m_file, m_stamp.mode);
    if ((m_error = writeAllAt(m_file, m_held.data(), m_held.size(), 0)) != 0)
        return false;
    if (before.st_size > length && ftruncate(m_file, length) != 0) {
        m_error = errno;
        return false;
    }
    // After the last write and the cut, which set the modification time.
    if (m_stamped)
        Platform::setFileTimes(m_file, m_stamp.times);
    if (fsync(m_file) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

void InPlaceFileDataStream::setStamp(const FileStamp& stamp)
{
    m_stamp = stamp;
    m_stamped = true;
}

void InPlaceFileDataStream::close()
{
    closeChecked();
}

bool InPlaceFileDataStream::closeChecked()
{
    if (m_file < 0)
        return m_committed;
    // Bytes that could not all be held are no file: the earlier one stays.
    bool ok = !m_writeError && commit();
    if (::close(m_file) != 0 && ok) {
        m_error = errno;
        ok = false;
    }
    m_file = -1;
    std::vector<uint8_t>().swap(m_held);
    m_committed = ok;
    return ok;
}

void InPlaceFileDataStream::discard()
{
    if (m_file < 0)
        return;
    ::close(m_file);
    m_file = -1;
    std::vector<uint8_t>().swap(m_held);
}

// ---------------------------------------------------------------------------
// ObjectDataStream

ObjectDataStream::ObjectDataStream(DataStreamObject* object) : DataStream(std::string(), 0), m_object(object) {}

ObjectDataStream::~ObjectDataStream()
{
    close();
}

size_t ObjectDataStream::read(void* buffer, size_t count)
{
    if (!m_object || count == 0)
        return 0;
    uint64_t total = m_object->getSize();
    if (m_pos >= total)
        return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, total - m_pos));
    const uint8_t* data = m_object->getBufferAtLeast(m_pos + n);
    if (!data)
        return 0;
    std::memcpy(buffer, data + m_pos, n);
    m_pos += n;
    return n;
}

size_t ObjectDataStream::write(const void* buffer, size_t count)
{
    if (!m_object || count == 0)
        return 0;
    uint64_t capacity = m_object->getCapacity();
    if (m_pos >= capacity)
        return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, capacity - m_pos));
    uint8_t* data = m_object->getBufferAtLeast(m_pos + n);
    if (!data)
        return 0;
    std::memcpy(data + m_pos, buffer, n);
    m_pos += n;
    if (m_object->getSize() < m_pos)
        m_object->setSize(m_pos);
    return n;
}

void ObjectDataStream::skip(int32_t distance)
{
    if (distance < 0) {
        uint64_t back = static_cast<uint64_t>(-static_cast<int64_t>(distance));
        m_pos = back > m_pos ? 0 : m_pos - back;
        return;
    }
    m_pos = std::min(m_pos + static_cast<uint64_t>(distance), size());
}

void ObjectDataStream::seek(uint64_t position)
{
    m_pos = std::min(position, size());
}

uint64_t ObjectDataStream::tell() const
{
    return m_pos;
}

bool ObjectDataStream::eof() const
{
    return m_pos >= size();
}

uint64_t ObjectDataStream::size() const
{
    return m_object ? m_object->getSize() : 0;
}

void ObjectDataStream::close()
{
    if (m_object) {
        DataStreamObject* object = m_object;
        m_object = nullptr;
        object->release();
    }
    m_pos = 0;
}

const uint8_t* ObjectDataStream::getPtr()
{
    return m_object ? m_object->getBuffer() : nullptr;
}

} // namespace Zelk
