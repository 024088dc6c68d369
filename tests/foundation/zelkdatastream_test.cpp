/*
 * Tests the data stream classes in two ways. One parameterised suite runs the same checks over
 * five ways of building a stream on identical bytes: a malloc'd block, an open FILE handle, a
 * buffer object, a memory copy of a file stream and a growable vector. Those checks cover line
 * reading, end of stream, clamped moves, whole contents and double close. Each input is written
 * once per suite by a shell command into a temporary folder, and every test opens a fresh stream
 * through openAs. Separate tests cover behaviour that only one class has: cut writes, free
 * functions, file padding, write errors and object release.
 */
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkdataverify.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk;

namespace {

// Vector-backed buffer object; counts how often it is handed back and,
// when asked to, deletes itself then (as a pool would take it back).
class VectorObject : public DataStreamObject {
public:
    // The vector is sized to max(capacity, bytes.size()), so capacity never falls below the valid
    // bytes and the rest is zero. For example ("abc", 8) gives capacity 8 and size 3.
    VectorObject(const std::string& bytes, size_t capacity, int* releases = nullptr, bool deleteOnRelease = false)
        : m_data(std::max(capacity, bytes.size()), 0), m_size(bytes.size()), m_releases(releases),
          m_deleteOnRelease(deleteOnRelease)
    {
        if (!bytes.empty())
            std::memcpy(m_data.data(), bytes.data(), bytes.size());
    }
    // The count is taken before the possible delete, because with deleteOnRelease set nothing may
    // touch the object once this returns.
    void release() override
    {
        if (m_releases)
            ++*m_releases;
        if (m_deleteOnRelease)
            delete this;
    }
    // Gives null when more than the vector holds is asked for, so a caller never gets a buffer
    // shorter than it requested.
    uint8_t* getBufferAtLeast(uint64_t required) override
    {
        return required <= m_data.size() ? m_data.data() : nullptr;
    }
    uint8_t* getBuffer() override { return m_data.data(); }
    uint64_t getSize() const override { return m_size; }
    uint64_t getCapacity() const override { return m_data.size(); }
    void setSize(uint64_t size) override { m_size = size; }

    // Only the first m_size bytes count, so tests see what the stream made valid without the zero
    // tail of the capacity.
    std::string valid() const { return std::string(m_data.begin(), m_data.begin() + static_cast<ptrdiff_t>(m_size)); }

private:
    std::vector<uint8_t> m_data;
    uint64_t m_size;
    // Counter owned by the test; null turns counting off.
    int* m_releases;
    bool m_deleteOnRelease;
};

// Each value is one way openAs builds a stream over the same file contents.
enum class Kind { Memory, File, Object, MemoryCopyOfFile, Growable };

// Name generator for INSTANTIATE_TEST_SUITE_P, so each instance is named after its kind instead of
// an index.
std::string kindName(const ::testing::TestParamInfo<Kind>& info)
{
    switch (info.param) {
    case Kind::Memory: return "Memory";
    case Kind::File: return "File";
    case Kind::Object: return "Object";
    case Kind::MemoryCopyOfFile: return "MemoryCopyOfFile";
    case Kind::Growable: return "Growable";
    }
    return "Unknown";
}

// A stream of the given kind over the bytes of the file at `path`.
std::unique_ptr<DataStream> openAs(Kind kind, const std::string& path)
{
    // Read up front for the kinds built from bytes; File and MemoryCopyOfFile open the path
    // themselves.
    std::vector<uint8_t> bytes = ZelkTest::readFileBytes(path);
    switch (kind) {
    case Kind::Memory: {
        // One spare byte keeps the allocation above zero for an empty file. The stream is given
        // freeBuffer to release the block.
        void* block = std::malloc(bytes.size() + 1);
        if (!bytes.empty())
            std::memcpy(block, bytes.data(), bytes.size());
        return std::make_unique<MemoryDataStream>(path, block, bytes.size(), &freeBuffer);
    }
    case Kind::File:
        // The stream takes the FILE*; a null handle from fopen would give a closed stream (see
        // NullFileIsClosed).
        return std::make_unique<FileHandleDataStream>(path, std::fopen(path.c_str(), "rb"));
    case Kind::Object:
        // The object deletes itself on release, so the stream's release is its only cleanup.
        // Capacity equals the size, so writes cannot extend it.
        return std::make_unique<ObjectDataStream>(
            new VectorObject(std::string(bytes.begin(), bytes.end()), bytes.size(), nullptr, true));
    case Kind::MemoryCopyOfFile: {
        // The copy is built from what the file stream has left from its position, 0 here. The file
        // stream itself ends with this scope, and the returned stream still reads correctly
        // afterwards.
        FileHandleDataStream file(path, std::fopen(path.c_str(), "rb"));
        return std::make_unique<MemoryDataStream>(file);
    }
    case Kind::Growable:
        return std::make_unique<GrowableMemoryStream>(bytes);
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

// Reads 64-byte chunks until read gives 0, so the result is everything past the current position.
// This shows exactly what a line operation left unconsumed.
std::string readRest(DataStream& s)
{
    std::string out;
    char buf[64];
    size_t n;
    while ((n = s.read(buf, sizeof buf)) > 0)
        out.append(buf, n);
    return out;
}

enum class Op { ReadLine, SkipLine, GetLine };

// One row drives one line check: expected applies to ReadLine and GetLine, and count applies to
// ReadLine and SkipLine.
struct LineCase {
    const char* name;
    // Shell command whose output is the input.
    const char* make;
    Op op;
    // Only ReadLine uses the limit; its buffer gets one more byte for the terminator.
    size_t maxLength;
    // Each character in the set ends a line; the field is null in GetLine rows, which do not use
    // it.
    const char* delimiters;
    bool trim;
    std::string expected;
    size_t count; // readLine's length or skipLine's consumed bytes
    // What readRest finds afterwards, which shows how many bytes were consumed.
    std::string rest;
};

std::string zeros(size_t n)
{
    return std::string(n, '0');
}

// Worked rows: 'ab\r\ncd' with "\n" gives "ab" and leaves "cd", so the CR before LF is dropped yet
// consumed. A CR before ';' or at the very end stays in the line. A limit of 3 on "abcdef\n"
// leaves "def\n", and on "abc\ndef" it leaves the delimiter unread. skipLine on "one\r\n" consumes
// 5 bytes and on 300 zeros plus LF 301. getLine without trim still drops "\r\n" but keeps the
// spaces and tab.
const LineCase LINE_CASES[] = {
    {"crlf", "printf 'ab\\r\\ncd'", Op::ReadLine, 100, "\n", false, "ab", 2, "cd"},
    {"cr kept without lf in set", "printf 'ab\\r;cd'", Op::ReadLine, 100, ";", false, "ab\r", 3, "cd"},
    {"max length cut", "printf 'abcdef\\n'", Op::ReadLine, 3, "\n", false, "abc", 3, "def\n"},
    {"cut right before delimiter", "printf 'abc\\ndef'", Op::ReadLine, 3, "\n", false, "abc", 3, "\ndef"},
    {"unix2dos readLine", "printf 'one\\ntwo\\n' | unix2dos", Op::ReadLine, 100, "\n", false, "one", 3, "two\r\n"},
    {"lone crlf", "printf '\\r\\nx'", Op::ReadLine, 100, "\n", false, "", 0, "x"},
    {"several delimiters", "printf 'a;b,c'", Op::ReadLine, 100, ",;", false, "a", 1, "b,c"},
    {"no delimiter", "printf 'abc'", Op::ReadLine, 100, "\n", false, "abc", 3, ""},
    {"cr at end of stream stays", "printf 'abc\\r'", Op::ReadLine, 100, "\n", false, "abc\r", 4, ""},
    {"empty input", "printf ''", Op::ReadLine, 100, "\n", false, "", 0, ""},
    {"nul is data", "printf 'a\\000b\\nc'", Op::ReadLine, 100, "\n", false, std::string("a\0b", 3), 3, "c"},
    {"long line", "printf '%0300d\\ntail' 0", Op::ReadLine, 1000, "\n", false, zeros(300), 300, "tail"},
    {"crlf across chunk edge", "printf '%0126d\\r\\nz' 0", Op::ReadLine, 1000, "\n", false, zeros(126), 126, "z"},
    {"skipLine", "printf 'one\\ntwo\\n' | unix2dos", Op::SkipLine, 0, "\n", false, "", 5, "two\r\n"},
    {"skipLine to end", "printf 'abc'", Op::SkipLine, 0, "\n", false, "", 3, ""},
    {"skipLine long", "printf '%0300d\\ntail' 0", Op::SkipLine, 0, "\n", false, "", 301, "tail"},
    {"getLine trim", "printf '  x\\t\\nnext'", Op::GetLine, 0, nullptr, true, "x", 0, "next"},
    {"getLine no trim", "printf '  x\\t\\r\\nnext'", Op::GetLine, 0, nullptr, false, "  x\t", 0, "next"},
    {"getLine unix2dos", "printf 'one\\ntwo\\n' | unix2dos", Op::GetLine, 0, nullptr, false, "one", 0, "two\r\n"},
    {"getLine long", "printf '%0300d\\r\\ntail' 0", Op::GetLine, 0, nullptr, false, zeros(300), 0, "tail"},
    {"getLine to end", "printf 'last'", Op::GetLine, 0, nullptr, true, "last", 0, ""},
};

// Inputs are built once per suite because they are identical for every kind.
class StreamKinds : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite()
    {
        // A static pointer is used because the suite hooks are static. Row i's file is line<i>.txt
        // so the test finds it by index.
        s_dir = new ZelkTest::TempDir;
        for (size_t i = 0; i < std::size(LINE_CASES); ++i) {
            std::string path = s_dir->file("line" + std::to_string(i) + ".txt");
            // The command's stdout is redirected into the row's file, and a nonzero exit fails the
            // setup.
            ASSERT_EQ(ZelkTest::runCommand(std::string(LINE_CASES[i].make) + " > '" + path + "'"), 0);
        }
        // Ten known bytes for the position and end checks.
        ZelkTest::writeFileText(s_dir->file("ten.bin"), "0123456789");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // A fresh stream of this instance's kind over a file in the suite folder.
    std::unique_ptr<DataStream> open(const std::string& name) { return openAs(GetParam(), s_dir->file(name)); }

    static ZelkTest::TempDir* s_dir;
};

ZelkTest::TempDir* StreamKinds::s_dir = nullptr;

} // namespace

TEST_P(StreamKinds, LineReading)
{
    for (size_t i = 0; i < std::size(LINE_CASES); ++i) {
        const LineCase& c = LINE_CASES[i];
        SCOPED_TRACE(c.name);
        // Each row gets its own stream, so no position carries over from the previous row.
        std::unique_ptr<DataStream> s = open("line" + std::to_string(i) + ".txt");
        switch (c.op) {
        case Op::ReadLine: {
            // Prefilled with 'X' so the buf[n] check proves readLine wrote the terminator itself.
            std::vector<char> buf(c.maxLength + 1, 'X');
            size_t n = s->readLine(buf.data(), c.maxLength, c.delimiters);
            EXPECT_EQ(n, c.count);
            EXPECT_EQ(std::string(buf.data(), n), c.expected);
            EXPECT_EQ(buf[n], '\0');
            break;
        }
        case Op::SkipLine:
            EXPECT_EQ(s->skipLine(c.delimiters), c.count);
            break;
        case Op::GetLine:
            EXPECT_EQ(s->getLine(c.trim), c.expected);
            break;
        }
        // Checked for every op, including GetLine, whose count is unused.
        EXPECT_EQ(readRest(*s), c.rest);
    }
}

TEST_P(StreamKinds, ReadsStopAtTheEnd)
{
    std::unique_ptr<DataStream> s = open("ten.bin");
    ASSERT_EQ(s->size(), 10u);
    char buf[16];
    // Asking for 16 bytes gives only the 10 there and sets eof; the next read gives 0.
    EXPECT_EQ(s->read(buf, 16), 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_TRUE(s->eof());
    EXPECT_EQ(s->read(buf, 16), 0u);
    // Seeking back from eof resumes reading: from 7, three bytes remain.
    s->seek(7);
    EXPECT_EQ(s->read(buf, 16), 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
}

TEST_P(StreamKinds, MovesBeforeTheStartClampToZero)
{
    std::unique_ptr<DataStream> s = open("ten.bin");
    s->seek(3);
    EXPECT_EQ(s->tell(), 3u);
    // 3 - 10 would be -7, so the position clamps to 0; then 0 + 4 - 1 = 3.
    s->skip(-10);
    EXPECT_EQ(s->tell(), 0u);
    s->skip(4);
    s->skip(-1);
    EXPECT_EQ(s->tell(), 3u);
    char c = 0;
    EXPECT_EQ(s->read(&c, 1), 1u);
    EXPECT_EQ(c, '3');
    // Even the most negative 32-bit offset lands on 0.
    s->skip(INT32_MIN);
    EXPECT_EQ(s->tell(), 0u);
}

TEST_P(StreamKinds, GetAsStringFromTheMiddleIsTheWholeContents)
{
    std::unique_ptr<DataStream> s = open("ten.bin");
    s->seek(4);
    // getAsString ignores the position: from 4 it still returns all ten bytes, and afterwards
    // nothing is left to read.
    EXPECT_EQ(s->getAsString(), "0123456789");
    EXPECT_EQ(readRest(*s), "");
}

TEST_P(StreamKinds, CloseTwiceIsHarmless)
{
    std::unique_ptr<DataStream> s = open("ten.bin");
    // A second close must not free or release again. After it reads give 0, getPtr is null and eof
    // holds.
    s->close();
    s->close();
    char buf[4];
    EXPECT_EQ(s->read(buf, 4), 0u);
    EXPECT_EQ(s->getPtr(), nullptr);
    EXPECT_TRUE(s->eof());
}

// Every TEST_P above runs once per Kind.
INSTANTIATE_TEST_SUITE_P(All, StreamKinds,
                         ::testing::Values(Kind::Memory, Kind::File, Kind::Object, Kind::MemoryCopyOfFile,
                                           Kind::Growable),
                         kindName);

// ---------------------------------------------------------------------------

TEST(MemoryDataStream, WritesStopAtTheEndAndMovesClamp)
{
    char block[10] = {};
    // A caller-owned stack block with no free function, so the stream must not free it.
    MemoryDataStream s("m", block, sizeof block, nullptr);
    s.seek(8);
    // From 8 only two bytes fit: the write is cut, not refused, and a write at 10 gives 0.
    EXPECT_EQ(s.write("wxyz", 4), 2u);
    EXPECT_EQ(std::string(block + 8, 2), "wx");
    EXPECT_EQ(s.write("q", 1), 0u);
    // seek and skip past the end clamp to the size, 10.
    s.seek(1000);
    EXPECT_EQ(s.tell(), 10u);
    s.seek(2);
    s.skip(100);
    EXPECT_EQ(s.tell(), 10u);
    EXPECT_TRUE(s.eof());
    // getPtr exposes the caller's block itself.
    EXPECT_EQ(s.getPtr(), reinterpret_cast<uint8_t*>(block));
    EXPECT_EQ(s.getName(), "m");
}

TEST(GrowableMemoryStream, WritesGrowOverwriteAndHandOver)
{
    GrowableMemoryStream s;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.write("abcdef", 6), 6u);
    EXPECT_EQ(s.size(), 6u);
    EXPECT_EQ(s.tell(), 6u);
    // Over the last two bytes and past the end.
    s.seek(4);
    // At 4 the write overwrites "ef" and appends "Z", growing the size from 6 to 7.
    EXPECT_EQ(s.write("XYZ", 3), 3u);
    EXPECT_EQ(std::string(s.bytes().begin(), s.bytes().end()), "abcdXYZ");
    // Moves stay within the bytes held.
    s.seek(100);
    EXPECT_EQ(s.tell(), 7u);
    s.seek(1);
    s.skip(100);
    EXPECT_EQ(s.tell(), 7u);
    EXPECT_TRUE(s.eof());
    // A large write in one piece.
    const std::string big(5u << 20, 'q');
    EXPECT_EQ(s.write(big.data(), big.size()), big.size());
    EXPECT_EQ(s.size(), 7u + big.size());
    // take hands the bytes over and leaves the stream empty at position 0.
    std::vector<uint8_t> taken = s.take();
    EXPECT_EQ(taken.size(), 7u + big.size());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.tell(), 0u);
    s.close();
    // After close, writes give 0.
    EXPECT_EQ(s.write("a", 1), 0u);
}

namespace {
// Global because the free function is a plain pointer with no context.
int g_freed = 0;
void countingFree(void* p)
{
    ++g_freed;
    std::free(p);
}
} // namespace

TEST(MemoryDataStream, FreeFunctionRunsOnceAcrossCloseAndDestruction)
{
    g_freed = 0;
    {
        // After close the count is 1 and destruction adds nothing. The second block, never closed,
        // is freed by the destructor, which brings the count to 2.
        MemoryDataStream s("m", std::malloc(8), 8, &countingFree);
        s.close();
        EXPECT_EQ(g_freed, 1);
        s.close();
    }
    EXPECT_EQ(g_freed, 1);
    {
        MemoryDataStream s("m", std::malloc(8), 8, &countingFree);
    }
    EXPECT_EQ(g_freed, 2);
}

TEST(MemoryDataStream, OwnBlockAndCopyOfAStreamInTheMiddle)
{
    // Owns a zeroed six-byte block and has an empty name.
    MemoryDataStream own(6);
    EXPECT_EQ(own.size(), 6u);
    EXPECT_EQ(own.getName(), "");
    EXPECT_EQ(own.write("abcdef", 6), 6u);
    own.seek(2);
    // The copy takes the bytes from the source's position 2 to its end: 6 - 2 = 4.
    MemoryDataStream copy(own);
    // Only the four bytes the source still had count.
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy.getAsString(), "cdef");
    EXPECT_EQ(std::memcmp(copy.getPtr(), "cdef", 4), 0);
}

TEST(MemoryDataStream, NullBlockIsAnEmptyStream)
{
    // A null block makes the stream empty whatever size is given, so reads and readLine give 0.
    MemoryDataStream s("m", nullptr, 100, nullptr);
    EXPECT_EQ(s.size(), 0u);
    char c;
    EXPECT_EQ(s.read(&c, 1), 0u);
    EXPECT_TRUE(s.eof());
    std::vector<char> line(8);
    EXPECT_EQ(s.readLine(line.data(), 7), 0u);
}

// ---------------------------------------------------------------------------

TEST(FileHandleDataStream, WholeFileBufferEndsInFourZeroBytes)
{
    ZelkTest::TempDir dir;
    std::string path = dir.file("plain.bin");
    ZelkTest::writeFileBytes(path, {0xFF, 0xFE, 0xFD});
    FileHandleDataStream s(path, std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(s.isOpen());
    EXPECT_EQ(s.size(), 3u);
    // The stream loads the whole file into a buffer with four zero bytes after the contents, so
    // the 7 bytes read are 3 + 4.
    const uint8_t* p = s.getPtr();
    ASSERT_NE(p, nullptr);
    // The path lies outside the folders the verifier checks.
    EXPECT_FALSE(s.isVerified());
    EXPECT_EQ(ZelkTest::toHex(std::vector<uint8_t>(p, p + 7)), ZelkTest::toHex({0xFF, 0xFE, 0xFD, 0, 0, 0, 0}));
    // The position is left after the contents.
    EXPECT_EQ(s.tell(), 3u);
    // Repeated calls return the same buffer; close discards it.
    EXPECT_EQ(s.getPtr(), p);
    s.close();
    EXPECT_EQ(s.getPtr(), nullptr);
}

TEST(FileHandleDataStream, EmptyFileBufferIsFourZeroBytes)
{
    ZelkTest::TempDir dir;
    std::string path = dir.file("empty.bin");
    ZelkTest::writeFileBytes(path, {});
    FileHandleDataStream s(path, std::fopen(path.c_str(), "rb"));
    const uint8_t* p = s.getPtr();
    ASSERT_NE(p, nullptr);
    // Even an empty file yields a non-null buffer of four zero bytes.
    EXPECT_EQ(std::memcmp(p, "\0\0\0\0", 4), 0);
    EXPECT_EQ(s.getAsString(), "");
}

TEST(FileHandleDataStream, DirectoryIsRefused)
{
    ZelkTest::TempDir dir;
    // fopen returned a handle for the directory, so the stream itself must refuse it: not open,
    // size 0, no buffer, and closeChecked false.
    FILE* f = std::fopen(dir.str().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    FileHandleDataStream s(dir.str(), f);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.getPtr(), nullptr);
    char c;
    EXPECT_EQ(s.read(&c, 1), 0u);
    EXPECT_FALSE(s.closeChecked());
}

TEST(FileHandleDataStream, NullFileIsClosed)
{
    // A null FILE* gives a closed stream: eof holds, writes give 0 and closeChecked is false.
    FileHandleDataStream s("missing", nullptr);
    EXPECT_FALSE(s.isOpen());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(s.write("a", 1), 0u);
    EXPECT_FALSE(s.closeChecked());
}

TEST(FileHandleDataStream, WritingKeepsTheOpeningSizeAndClosesCleanly)
{
    ZelkTest::TempDir dir;
    std::string path = dir.file("out.bin");
    // The size is taken at opening and is not updated by writes, so it is 0 before and after the
    // five bytes.
    FileHandleDataStream s(path, std::fopen(path.c_str(), "wb"));
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.write("hello", 5), 5u);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_FALSE(s.hasWriteError());
    EXPECT_TRUE(s.closeChecked());
    EXPECT_FALSE(s.isOpen());
    std::vector<uint8_t> expected = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(ZelkTest::readFileBytes(path), expected);
}

TEST(FileHandleDataStream, FullDiskFailsTheClose)
{
    // Writes to /dev/full fail for lack of space; the test is skipped where that device is absent.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    {
        // Small enough to sit in the stdio buffer: only the flush sees the error.
        FileHandleDataStream s("/dev/full", std::fopen("/dev/full", "wb"));
        ASSERT_TRUE(s.isOpen());
        EXPECT_EQ(s.write("abc", 3), 3u);
        EXPECT_FALSE(s.closeChecked());
        EXPECT_TRUE(s.hasWriteError());
    }
    {
        FileHandleDataStream s("/dev/full", std::fopen("/dev/full", "wb"));
        // One MiB is too large to stay in the stdio buffer, so write itself returns short and sets
        // the error flag before close.
        std::vector<char> big(1 << 20, 'x');
        EXPECT_LT(s.write(big.data(), big.size()), big.size());
        EXPECT_TRUE(s.hasWriteError());
        EXPECT_FALSE(s.closeChecked());
    }
}

// ---------------------------------------------------------------------------

TEST(ObjectDataStream, WriteIsCutAtCapacityAndRaisesTheSize)
{
    int releases = 0;
    // The object lives on the stack without self-deletion, so release only counts.
    VectorObject object("abc", 8, &releases);
    {
        ObjectDataStream s(&object);
        // The stream's size follows the object's valid size of 3, not its capacity of 8.
        EXPECT_EQ(s.size(), 3u);
        EXPECT_EQ(s.getName(), "");
        s.seek(1);
        // Inside the valid bytes: the size stays.
        EXPECT_EQ(s.write("B", 1), 1u);
        EXPECT_EQ(object.getSize(), 3u);
        s.seek(3);
        // From 3 with capacity 8, five of the eight bytes fit, and the object's size rises to 8.
        EXPECT_EQ(s.write("defghijk", 8), 5u);
        EXPECT_EQ(object.getSize(), 8u);
        EXPECT_EQ(object.valid(), "aBcdefgh");
        EXPECT_EQ(s.write("z", 1), 0u);
        EXPECT_TRUE(s.eof());
        EXPECT_EQ(s.getPtr(), object.getBuffer());
        // close releases once; size and writes then give 0, and destruction adds no second
        // release.
        s.close();
        EXPECT_EQ(releases, 1);
        EXPECT_EQ(s.size(), 0u);
        EXPECT_EQ(s.write("z", 1), 0u);
    }
    EXPECT_EQ(releases, 1);
}

TEST(ObjectDataStream, ReadsAndMovesStayInsideTheValidBytes)
{
    int releases = 0;
    {
        VectorObject object("0123", 16, &releases);
        ObjectDataStream s(&object);
        char buf[16];
        // Reads stop at the four valid bytes, not the 16 of capacity.
        EXPECT_EQ(s.read(buf, 16), 4u);
        s.seek(100);
        EXPECT_EQ(s.tell(), 4u);
        s.seek(1);
        s.skip(100);
        EXPECT_EQ(s.tell(), 4u);
        // From the clamped 4, -2 gives 2, leaving "23".
        s.skip(-2);
        EXPECT_EQ(s.tell(), 2u);
        EXPECT_EQ(s.read(buf, 16), 2u);
        EXPECT_EQ(std::string(buf, 2), "23");
        // The object shrinks under the stream: reads stop at its new size.
        object.setSize(1);
        s.seek(0);
        EXPECT_EQ(s.read(buf, 16), 1u);
    }
    EXPECT_EQ(releases, 1);
}

// ---------------------------------------------------------------------------

TEST(DataStreamShell, HandsOutTheStreamWithoutOwningIt)
{
    // The stream is allocated and deleted by the test itself.
    auto* stream = new MemoryDataStream("p", std::malloc(4), 4, &freeBuffer);
    DataStream* out = nullptr;
    {
        DataStreamShell shell(stream);
        DataStreamHandle& handle = shell;
        // With a non-null out pointer, getStream fills it and returns true; with null it returns
        // false.
        EXPECT_TRUE(handle.getStream(&out));
        EXPECT_FALSE(handle.getStream(nullptr));
    }
    // The stream is still usable after the shell is destroyed, so the shell did not delete it.
    ASSERT_EQ(out, stream);
    EXPECT_EQ(out->size(), 4u);
    delete out;
}
