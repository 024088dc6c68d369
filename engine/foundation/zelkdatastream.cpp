/*
 * Implements the engine's byte streams over a fixed memory block, a growable vector, a stdio FILE
 * and a DataStreamObject, along with line helpers that every stream shares. The base readLine,
 * getLine and skipLine read fixed-size chunks through the virtual read. When they find a delimiter
 * they skip back over the unused tail, so they depend on each stream's skip moving backward. The
 * memory stream overrides readLine and skipLine to walk its bytes directly. FileHandleDataStream
 * can load a whole file with getPtr; for some names under a mods folder it checks the bytes with
 * DataFileVerifier, after which size and getAsString answer the verified payload instead of the
 * file. Each close frees or releases the stream's storage, and the destructors call it.
 */
#include "engine/foundation/zelkdatastream.h"

#include "engine/foundation/zelkdataverify.h"
#include "engine/foundation/zelkstring.h"
#include "platform/posix/regularfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Zelk {

namespace {

// Size of the stack buffer used by the base line helpers; a line longer than this takes several
// reads.
constexpr size_t CHUNK = 127;

// The delimiter bytes of a line operation. A NUL byte in the data is not a
// delimiter (strchr would match the terminator of the set).
class DelimiterSet {
public:
    // Null delimiters mean a line feed alone. The count comes from strlen, so memchr searches only
    // the set's own bytes and never its terminator.
    explicit DelimiterSet(const char* delimiters)
        : m_chars(delimiters ? delimiters : "\n"), m_count(std::strlen(m_chars))
    {
    }
    bool contains(char c) const { return std::memchr(m_chars, c, m_count) != nullptr; }
    // Index of the first delimiter in the chunk, or n when there is none; for example "ab\ncd"
    // with the set "\n" gives 2.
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
        // A CR is dropped only when a delimiter was found and the set includes a line feed, so
        // "ab\r\n" yields "ab" with length 2. The terminator goes at buffer[length], and length
        // can reach maxLength, so the caller's buffer must hold maxLength + 1 bytes.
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
    // Example: 10 bytes were read and the delimiter is at index 3, so skip(4 - 10) = -6 leaves the
    // stream just after the delimiter. The int32 casts are exact because got is at most CHUNK.
    stream.skip(static_cast<int32_t>(index + 1) - static_cast<int32_t>(got));
}

} // namespace

// ---------------------------------------------------------------------------
// DataStream

size_t DataStream::readLine(char* buffer, size_t maxLength, const char* delimiters)
{
    // A null buffer reads nothing. The delimiter is consumed but not stored. When maxLength fills
    // first, found stays false, so no CR is dropped and the delimiter stays unread.
    if (!buffer)
        return 0;
    DelimiterSet delims(delimiters);
    size_t total = 0;
    bool found = false;
    char chunk[CHUNK];
    while (total < maxLength) {
        // Each read asks only for what still fits, so total never exceeds maxLength.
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

// Has no length cap and reads until a line feed or the end of the stream. Bytes after a NUL are
// left out of the text, but a later line feed in the same chunk still ends the line.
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
            // The CR is removed only when a line feed ended the line; at the end of the stream a
            // trailing CR stays.
            if (!result.empty() && result.back() == '\r')
                result.pop_back();
            break;
        }
    }
    if (trim)
        trimString(result, true, true);
    return result;
}

// Sizes the text from size(), rewinds to 0, then shrinks the text to the bytes actually read. A
// size above max_size or a failed allocation gives the empty text. The stream is left after what
// was read.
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

// Returns the bytes consumed, counting the delimiter; it returns 0 at the end of the stream.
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

// A zero size still allocates one byte so m_start is not null. If allocation fails, the size
// becomes 0 and both m_pos and m_end are null, so read and write find no room.
MemoryDataStream::MemoryDataStream(size_t n) : DataStream(std::string(), n)
{
    m_start = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!m_start)
        m_size = 0;
    m_pos = m_start;
    m_end = m_start ? m_start + n : nullptr;
    m_free = &freeBuffer;
}

// Reads up to size() bytes from the source's current position. A size that cannot fit size_t
// leaves m_start null, which gives an empty stream.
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
    // The block never grows: reads and writes both clip at m_end, so a write near the end reports
    // fewer bytes than asked.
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
    // Unlike the base, this consumes the delimiter as soon as it is seen, with no step back.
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

// The count includes the delimiter; the loop stops just after it.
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

// Both directions clamp at the ends of the block. Negating through int64 avoids overflow for
// INT32_MIN.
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
    // Without a free function the block stays with whoever passed it in. The pointers are cleared,
    // so a second close does nothing.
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
    // m_pos never exceeds the vector's size, because seek and skip clamp and write grows the
    // vector before advancing.
    const size_t n = std::min(count, m_bytes.size() - m_pos);
    if (n == 0)
        return 0;
    std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    return n;
}

size_t GrowableMemoryStream::write(const void* buffer, size_t count)
{
    // Refuses writes after close and any count that would pass the vector's max_size. A write past
    // the end grows the vector; after a seek back, it overwrites in place.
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
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<uint8_t>().swap(m_bytes);
    m_pos = 0;
    m_closed = true;
}

// Hands over the bytes and leaves the stream empty; unlike close, it does not mark the stream
// closed, so writing can go on.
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

// True only for a name that contains "/mods/" and one of the texture folders, such as
// ".../mods/x/resource/textures/item/a.png".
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

// The stream takes ownership of the file and closes it when fstat fails or the file is a
// directory. The size comes from seeking to the end; a failed or zero ftello leaves it at 0, and
// the file is then rewound.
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

// A backward skip that would pass the start stops at the start. A forward skip goes straight to
// fseeko and is not clamped at the file's size.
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
    // The position is clamped to the largest off_t.
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    fseeko(m_file, static_cast<off_t>(std::min(position, limit)), SEEK_SET);
}

uint64_t FileHandleDataStream::tell() const
{
    if (!m_file)
        return 0;
    off_t pos = ftello(m_file);
    // ftello's error value of -1 reads as 0.
    return pos > 0 ? static_cast<uint64_t>(pos) : 0;
}

bool FileHandleDataStream::eof() const
{
    return !m_file || std::feof(m_file) != 0;
}

// Only the first error is kept.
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

// The times are only stored here; closeFile applies them.
void FileHandleDataStream::keepTimes(const FileStamp& stamp)
{
    m_times = {stamp.times[0], stamp.times[1]};
}

// The order is flush, set times, optional fsync, then fclose, and a failure skips the later steps
// except fclose. Any failure marks a write error, so closeChecked answers false. The getPtr buffer
// and the verification state are also dropped.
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
        if (ok && m_times)
            Platform::setFileTimes(fileno(m_file), m_times->data());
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

// Also answers false for a stream that never had a file.
bool FileHandleDataStream::closeChecked()
{
    closeFile();
    return m_hadFile && !m_writeError;
}

// After getPtr verifies the file, the size is the payload's length rather than the file's.
uint64_t FileHandleDataStream::size() const
{
    return m_verified ? m_payloadSize : m_size;
}

// The file is read from position 0 once into a calloc'd buffer that lasts until close; later calls
// reuse the buffer but run the verification again.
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
    // The verifier sees the file bytes plus the four zeros. When it accepts them, the pointer and
    // size switch to the payload; otherwise the whole buffer is answered.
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
    // The payload is used only after getPtr has verified the file; otherwise the base reads the
    // file itself.
    if (m_verified && m_payload)
        return std::string(reinterpret_cast<const char*>(m_payload), static_cast<size_t>(m_payloadSize));
    return DataStream::getAsString();
}

// ---------------------------------------------------------------------------
// ObjectDataStream

ObjectDataStream::ObjectDataStream(DataStreamObject* object) : DataStream(std::string(), 0), m_object(object) {}

ObjectDataStream::~ObjectDataStream()
{
    close();
}

// Clipped at the object's size. The object is asked for a buffer covering at least m_pos + n bytes
// before copying.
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

// Clipped at the object's capacity; the object's size grows to cover the new position.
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

// A backward skip clamps at 0 and a forward skip at size(), as seek does.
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
    // m_object is cleared before release, so a second close or the destructor releases nothing
    // more.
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
