/*
 * Tests the package reader: how names become lookup keys, how a package's header and entry table
 * load, how stored and compressed entries are read, how inflate buffers are pooled, and how
 * packages mount in FileManager. Most fixture tests describe a package as a JSON manifest of
 * entries, each with a name, text and compress flag plus optional raw overrides of header or
 * record fields. PackageTest builds the package file from it and FilePackage loads it. Entries are
 * then read by name or by number, and the test checks their bytes, the captured log records and
 * the pool size. Tests that damage files build all their packages in one buildPackages call and
 * then load each in turn.
 */
#include "engine/foundation/zelkpackagefile.h"

#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkstring.h"
#include "platform/winui/messagebox.h"
#include "tests/foundation/packagetestutil.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk;
using nlohmann::json;
using PackageTest::bytesOf;
using PackageTest::readAll;
using ZelkTest::LogCapture;
using ZelkTest::TempDir;
namespace fs = std::filesystem;

namespace {

// One manifest record. With compress left false the text is written as it is, so the entry is
// stored, not compressed.
json entry(const std::string& name, const std::string& text, bool compress = false)
{
    return json{{"name", name}, {"text", text}, {"compress", compress}};
}

// Repeats numbered lines until there are at least n characters, then trims to exactly n. For
// example, longText(300).size() is 300. The text repeats, so it compresses well and a packed size
// below the unpacked one is expected.
std::string longText(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + " of a compressible entry\n";
    s.resize(n);
    return s;
}

class PackageFileTest : public testing::Test {
protected:
    // A failed build is reported together with the manifest, but the path is still returned, so
    // the caller goes on with whatever file is there.
    std::string build(const json& manifest, const std::string& name = "p.pkg")
    {
        const std::string path = m_tmp.file(name);
        EXPECT_TRUE(PackageTest::buildPackage(path, manifest)) << manifest.dump();
        return path;
    }
    // A loaded package of the entries, or a failed test.
    std::unique_ptr<FilePackage> load(const json& entries, const std::string& name = "p.pkg")
    {
        // A failed load is only an EXPECT, so the package is returned anyway. Later checks then
        // fail on an empty table instead of dereferencing null.
        auto package = std::make_unique<FilePackage>();
        const std::string path = build(json{{"entries", entries}}, name);
        EXPECT_TRUE(package->load(path.c_str(), true));
        return package;
    }

    Platform::ScopedMessageBoxRecorder m_boxes;
    TempDir m_tmp;
};

// Returns "<null>" when the entry does not open, so missing and present entries can both be
// compared as plain strings.
std::string contents(FilePackage& package, const char* name)
{
    std::unique_ptr<DataStream> s(package.openFile(name, true));
    if (!s)
        return "<null>";
    const std::vector<uint8_t> b = readAll(*s);
    return std::string(b.begin(), b.end());
}

} // namespace

// Types 1 and 2 are the two halves of a package key, as NamesNormaliseToOneKey shows. The
// script-side hashes and the engine's hashString must agree for both types, called with -1 as the
// third argument each time.
TEST(PackageKey, ScriptAndEngineHashAlike)
{
    // The all-zero table: "" is the start value, "a" one step of a += b.
    EXPECT_EQ(hashString("", 1, -1), 0x7FED7FEDu);
    EXPECT_EQ(hashString("a", 1, -1), 0x6EDC6EDBu);
    const std::vector<std::string> names = {"", "a", "models/a.zmod", "textures/sky/day.png", "x y"};
    for (int type : {1, 2}) {
        const std::vector<uint32_t> fromScript = PackageTest::scriptHashes(names, type);
        ASSERT_EQ(fromScript.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(fromScript[i], hashString(names[i].c_str(), static_cast<uint32_t>(type), -1))
                << names[i] << " " << type;
    }
}

TEST(PackageKey, NamesNormaliseToOneKey)
{
    uint64_t expected = 0;
    ASSERT_TRUE(packageKey("models/a.zmod", &expected));
    // The shift binds tighter than the bitwise or, so the key is the type-1 hash in the high 32
    // bits and the type-2 hash in the low 32 bits.
    EXPECT_EQ(expected, uint64_t(hashString("models/a.zmod", 1, -1)) << 32 | hashString("models/a.zmod", 2, -1));
    struct Case {
        const char* name;
        bool same;
    };
    // Each case is checked against the key of the plain name. A leading "./" or ".\", backslashes,
    // runs of separators, and surrounding spaces, tabs or carriage returns give the same key.
    // Upper case, a trailing newline, a second "./" and a leading "/" do not.
    const Case cases[] = {
        {"./models/a.zmod", true},
        {".\\models\\a.zmod", true},
        {"models\\a.zmod", true},
        {"models//a.zmod", true},
        {"models\\/\\a.zmod", true},
        {"models/a.zmod ", true},
        {" \tmodels/a.zmod\r", true},
        {"MODELS/a.zmod", false},
        {"models/a.zmod\n", false},
        // Only one leading "./" is dropped.
        {"././models/a.zmod", false},
        {"/models/a.zmod", false},
    };
    // Every name here must be accepted, whether or not its key matches.
    for (const Case& c : cases) {
        uint64_t key = 0;
        ASSERT_TRUE(packageKey(c.name, &key)) << c.name;
        EXPECT_EQ(key == expected, c.same) << c.name;
    }
    // The last byte of a name never reaches the hash: such names share a key.
    uint64_t k1 = 0, k2 = 0;
    ASSERT_TRUE(packageKey("tex/1", &k1));
    ASSERT_TRUE(packageKey("tex/2", &k2));
    // LaterEntryOfOneKeyWins relies on this collision between two names that differ only in their
    // last byte.
    EXPECT_EQ(k1, k2);
}

TEST(PackageKey, NormaliserKeepsToItsBuffer)
{
    // The buffer holds a name of PKG_MAX_NAME characters plus its terminator.
    char out[PKG_MAX_NAME + 1];
    const std::string fits(PKG_MAX_NAME, 'n');
    ASSERT_TRUE(normalizePath(out, fits.c_str()));
    EXPECT_EQ(std::string(out), fits);
    // Runs of separators shrink before the length counts.
    const std::string shrinks = "./" + std::string(PKG_MAX_NAME - 1, 'n') + "//";
    ASSERT_TRUE(normalizePath(out, shrinks.c_str()));
    EXPECT_EQ(std::string(out).size(), PKG_MAX_NAME);
    // Any length above the limit is refused. The output is left as an empty string and packageKey
    // refuses the name as well.
    for (size_t n : {PKG_MAX_NAME + 1, size_t(300), size_t(5000)}) {
        const std::string tooLong(n, 'n');
        EXPECT_FALSE(normalizePath(out, tooLong.c_str())) << n;
        EXPECT_STREQ(out, "") << n;
        uint64_t key = 0;
        EXPECT_FALSE(packageKey(tooLong.c_str(), &key)) << n;
    }
    // A null name is refused even with a null key pointer, without writing through that pointer.
    EXPECT_FALSE(packageKey(nullptr, nullptr));
}

TEST_F(PackageFileTest, NameTableFindsNormalisedNames)
{
    // 300 characters is over PKG_MAX_NAME, as NormaliserKeepsToItsBuffer shows, so any lookup of
    // this name stops at normalisation.
    const std::string longName(300, 'L');
    auto package = load(json::array({entry("models/a.zmod", "model bytes"), entry(longName, "never found")}));
    for (const char* name : {"models/a.zmod", "./models/a.zmod", "models\\a.zmod", "models//a.zmod",
                             "models/a.zmod "}) {
        EXPECT_TRUE(package->isFileExist(name)) << name;
        EXPECT_EQ(contents(*package, name), "model bytes") << name;
    }
    EXPECT_FALSE(package->isFileExist("MODELS/a.zmod"));
    EXPECT_EQ(contents(*package, "MODELS/a.zmod"), "<null>");
    // The table holds the long name's key, but no lookup can form it.
    EXPECT_FALSE(package->isFileExist(longName.c_str()));
    EXPECT_EQ(contents(*package, longName.c_str()), "<null>");
    // A null name is answered as absent by both the existence check and openFile.
    EXPECT_FALSE(package->isFileExist(nullptr));
    EXPECT_EQ(package->openFile(nullptr, true), nullptr);
}

TEST_F(PackageFileTest, StoredEntryIsReadInPlace)
{
    // Entry "a" comes first, so "ten.bin" does not start at the beginning of the data, and reading
    // it checks that its offset is applied.
    auto package = load(json::array({entry("a", "xx"), entry("ten.bin", "0123456789")}));
    std::unique_ptr<DataStream> s(package->openFile("ten.bin", true));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size(), 10u);
    // Streams from a package carry an empty name.
    EXPECT_EQ(s->getName(), "");
    char buf[8];
    struct Step {
        size_t got;
        const char* bytes;
        bool eof;
    };
    // Reading 4 bytes at a time from 10 bytes gives 4, 4, 2 and then 0. The eof flag turns true on
    // the read that returns 2, once the position reaches the size, not only after a read returns
    // 0.
    const Step steps[] = {{4, "0123", false}, {4, "4567", false}, {2, "89", true}, {0, "", true}};
    for (const Step& step : steps) {
        const size_t n = s->read(buf, 4);
        EXPECT_EQ(n, step.got);
        EXPECT_EQ(std::string(buf, n), step.bytes);
        EXPECT_EQ(s->eof(), step.eof);
    }
    EXPECT_EQ(s->tell(), 10u);
    s->seek(0);
    ASSERT_EQ(s->read(buf, 1), 1u);
    EXPECT_EQ(buf[0], '0');
    // Positions are not clamped: past either end reads nothing.
    s->skip(20);
    EXPECT_TRUE(s->eof());
    EXPECT_EQ(s->read(buf, 4), 0u);
    s->seek(0);
    s->skip(-1);
    EXPECT_TRUE(s->eof());
    // Seeking to 2^40, far past any entry size, gives eof instead of an error.
    s->seek(uint64_t(1) << 40);
    EXPECT_TRUE(s->eof());

    s->seek(3);
    // getPtr points at the entry's first byte, not at the current position.
    const uint8_t* whole = s->getPtr();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole), 10), "0123456789");
    // Taking the pointer leaves the position at 3, and a second call gives the same address.
    EXPECT_EQ(s->tell(), 3u);
    EXPECT_EQ(s->getPtr(), whole);
    // Package streams refuse writes and report 0 bytes written.
    EXPECT_EQ(s->write("zz", 2), 0u);
    // Reads from position 3 to the end. The entry has no newline, so the rest of the bytes come
    // back.
    EXPECT_EQ(s->getLine(), "3456789");
    // A fresh open still gives the original bytes, so the refused write changed nothing.
    EXPECT_EQ(contents(*package, "ten.bin"), "0123456789");
}

TEST_F(PackageFileTest, CompressedEntriesInflateIntoPooledBuffers)
{
    const std::string big = longText(5000);
    const std::string small = "tiny";
    auto package = load(json::array({entry("big.txt", big, true), entry("small.txt", small, true),
                                     entry("stored.txt", "plain")}));
    // A packed size below 5000 confirms that big.txt really was compressed, so the inflate path is
    // the one being tested.
    EXPECT_LT(package->getEntries()[0].packedSize, 5000u);
    // The pool starts empty. Buffers are only made when a compressed entry is opened.
    EXPECT_EQ(package->getPoolSize(), 0u);
    {
        std::unique_ptr<DataStream> a(package->openFile("big.txt", true));
        std::unique_ptr<DataStream> b(package->openFile("small.txt", true));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->size(), 5000u);
        EXPECT_EQ(readAll(*a), bytesOf(big));
        EXPECT_EQ(readAll(*b), bytesOf(small));
        // Two streams at once, two buffers; both out of the pool.
        EXPECT_EQ(package->getPoolSize(), 0u);
        // Each open stream has its own buffer, so the two data pointers differ.
        EXPECT_NE(a->getPtr(), b->getPtr());
    }
    // Both streams closed at the end of the block, and both buffers went back to the pool.
    EXPECT_EQ(package->getPoolSize(), 2u);
    // Any buffer serves any entry: each is as large as the largest.
    EXPECT_EQ(contents(*package, "small.txt"), small);
    EXPECT_EQ(contents(*package, "big.txt"), big);
    EXPECT_EQ(package->getPoolSize(), 2u);
}

TEST_F(PackageFileTest, ShortOrBrokenInflationIsRefused)
{
    const std::string text = longText(300);
    std::vector<uint8_t> packed(compressBound(text.size()));
    uLongf packedSize = packed.size();
    // zlib compress is called directly so the test controls the exact packed bytes.
    ASSERT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
    packed.resize(packedSize);
    std::vector<uint8_t> corrupt = packed;
    // Flipping bits in one middle byte means the stream no longer inflates cleanly.
    corrupt[corrupt.size() / 2] ^= 0x55;

    LogCapture log;
    auto package = load(json::array({
        // A damaged stream, stored as it is but marked compressed; being
        // first, its bytes start right after the header.
        json{{"name", "broken"},
             {"hex", ZelkTest::toHex(corrupt)},
             {"flags", 1},
             {"offset", sizeof(PkgFileHeader)},
             {"packed", corrupt.size()},
             {"unpacked", text.size()}},
        // Claims five bytes more than its stream holds.
        json{{"name", "short"}, {"text", text}, {"compress", true}, {"unpacked", text.size() + 5}},
        entry("good", text, true),
    }));
    ASSERT_EQ(package->getEntries().size(), 3u);
    // The damaged stream is refused with one SEVERE record that starts with "uncompress data
    // error: ".
    EXPECT_EQ(contents(*package, "broken"), "<null>");
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.records()[0].text.rfind("uncompress data error: ", 0), 0u) << log.records()[0].text;
    EXPECT_EQ(contents(*package, "short"), "<null>");
    ASSERT_EQ(log.count(), 2u);
    EXPECT_EQ(log.records()[1].unit, "zelkpackagefile");
    EXPECT_EQ(log.records()[1].level, LOG_SEVERE);
    // The record gives the size actually inflated and then the size claimed. For longText(300)
    // that is "300, 305".
    EXPECT_EQ(log.records()[1].text,
              "uncompress data error: " + std::to_string(text.size()) + ", " + std::to_string(text.size() + 5));
    // The refused inflations gave their buffer back; the next entry uses it.
    EXPECT_EQ(package->getPoolSize(), 1u);
    // The pool holds one buffer: each refused open returned it before the next open, so both
    // refusals and this read used the same one.
    EXPECT_EQ(contents(*package, "good"), text);
    EXPECT_EQ(package->getPoolSize(), 1u);
}

TEST_F(PackageFileTest, LaterEntryOfOneKeyWins)
{
    // "dup" is stored first and compressed second, so a name lookup must find the later record
    // even though the two are kept differently.
    auto package = load(json::array({entry("dup", "first"), entry("dup", "second", true), entry("tex/1", "one"),
                                     entry("tex/2", "two")}));
    EXPECT_EQ(contents(*package, "dup"), "second");
    // Their keys are equal, so the later entry answers both names.
    EXPECT_EQ(contents(*package, "tex/1"), "two");
    EXPECT_EQ(contents(*package, "tex/2"), "two");
    // By number every entry is still there.
    std::unique_ptr<DataStream> first(package->openFile(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(readAll(*first), bytesOf("first"));
}

TEST_F(PackageFileTest, EntryNumbersOutOfRange)
{
    // One capture spans both packages, so all three refusals are checked together and in order.
    LogCapture log;
    auto empty = load(json::array(), "empty.pkg");
    EXPECT_TRUE(empty->getEntries().empty());
    EXPECT_FALSE(empty->isFileExist("first"));
    // In an empty package, even entry 0 is out of range and logged.
    EXPECT_EQ(empty->openFile(0), nullptr);
    auto package = load(json::array({entry("first", "A"), entry("second", "B")}));
    EXPECT_EQ(package->openFile(2), nullptr);
    EXPECT_EQ(package->openFile(-1), nullptr);
    std::vector<std::string> texts;
    for (const ZelkTest::LogRecord& r : log.records()) {
        EXPECT_EQ(r.unit, "zelkpackagefile");
        EXPECT_EQ(r.level, LOG_SEVERE);
        texts.push_back(r.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"openFile wrong file_number:0", "openFile wrong file_number:2",
                                               "openFile wrong file_number:-1"}));
    // Earlier refused numbers leave valid numbers working.
    std::unique_ptr<DataStream> b(package->openFile(1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(readAll(*b), bytesOf("B"));
}

TEST_F(PackageFileTest, APackageIsNeverWritten)
{
    auto package = load(json::array({entry("a", "A")}));
    // Opening for writing, with the second argument false, gets null from a package.
    EXPECT_EQ(package->openFile("a", false), nullptr);

    // Mounted writable, a save passes it by for the next writable package.
    FileManager fm;
    fm.addPackage(FileManager::PKG_PACKAGE_FILE, "pkg", m_tmp.file("p.pkg").c_str(), 9, false, nullptr, nullptr);
    ASSERT_NE(fm.getPackage("pkg"), nullptr);
    EXPECT_EQ(fm.openFile("a", false), nullptr);
    // The directory is mounted after the package, so a write open that the package refuses falls
    // through to it and creates "a" in the temp dir.
    ZelkTest::mountDirectory(fm, m_tmp.str() + "/", "out");
    std::unique_ptr<DataStream> w(fm.openFile("a", false));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write("W", 1), 1u);
    // The write must be flushed before the next open reads the same name.
    EXPECT_TRUE(w->closeChecked());
    w.reset();
    // Reading "a" still gives the package's bytes, not the "W" now in the folder, so the package
    // answers reads first.
    std::unique_ptr<DataStream> r(fm.openFile("a", true));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(readAll(*r), bytesOf("A"));
    EXPECT_EQ(ZelkTest::readFileBytes(m_tmp.file("a")), bytesOf("W"));
}

TEST_F(PackageFileTest, HostileHeadersFailTheLoad)
{
    const json good = json::array({entry("first", "stored bytes"), entry("second", longText(400), true)});
    struct Case {
        const char* what;
        json header;
    };
    // Each case overrides one header field over two valid entries. A count of 3 is one more than
    // the entries written, so the table read runs past the end.
    const Case cases[] = {
        {"count -1", {{"fileCount", -1}}},
        {"count 2^31", {{"fileCount", 0x80000000u}}},
        {"count 2^31 - 1", {{"fileCount", 0x7FFFFFFF}}},
        {"count one more", {{"fileCount", 3}}},
        {"table past the end", {{"tableOffset", 0xFFFFFFF0u}}},
    };
    std::vector<std::pair<std::string, json>> all;
    for (size_t i = 0; i < std::size(cases); ++i)
        all.push_back({m_tmp.file("hostile" + std::to_string(i) + ".pkg"),
                       json{{"header", cases[i].header}, {"entries", good}}});
    ASSERT_TRUE(PackageTest::buildPackages(m_tmp.file("hostile.json"), all));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& path = all[i].first;
        LogCapture log;
        FilePackage package;
        // Every case fails as a whole: no partial table is kept and there is exactly one "read
        // pkgfile error" record naming the file.
        EXPECT_FALSE(package.load(path.c_str(), true)) << c.what;
        EXPECT_TRUE(package.getEntries().empty()) << c.what;
        EXPECT_FALSE(package.isFileExist("first")) << c.what;
        ASSERT_EQ(log.count(), 1u) << c.what;
        EXPECT_EQ(log.records()[0].text, "read pkgfile error: " + path) << c.what;
    }
}

// A record that cannot be read is dropped at load, named in the log; the
// healthy entries around it load and read, and only it fails to open.
TEST_F(PackageFileTest, DamagedRecordsAreDroppedAndTheRestLoads)
{
    const std::string stored = "stored bytes";
    const std::string packed = longText(400);
    struct Case {
        const char* what;
        json bad; // entry 1, between a healthy stored and a healthy compressed entry
        const char* damage;
    };
    const Case cases[] = {
        {"stored extent past the end", {{"offset", 4000}}, "reaches past the end of the file"},
        {"stored size past the end", {{"unpacked", 0xFFFFFFFFu}}, "reaches past the end of the file"},
        {"stored base past 32 bits", {{"offset", 0xFFFFFFF0u}}, "lies beyond 32-bit file positions"},
        {"packed extent past the end", {{"compress", true}, {"offset", 0xFFFFFFFFu}},
         "reaches past the end of the file"},
        {"packed size larger than the file", {{"compress", true}, {"packed", 0x7FFFFFFF}},
         "reaches past the end of the file"},
        {"unpacked claim no stream can meet", {{"compress", true}, {"unpacked", 0xFFFFFFFFu}},
         "claims more than its packed bytes inflate to"},
    };
    std::vector<std::pair<std::string, json>> all;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each bad record starts as a plain stored entry. update then overwrites only the listed
        // fields, so the cases that set compress become compressed entries.
        json bad = {{"name", "bad"}, {"text", "damaged entry"}};
        bad.update(cases[i].bad);
        all.push_back({m_tmp.file("damaged" + std::to_string(i) + ".pkg"),
                       json{{"entries", json::array({entry("good/stored", stored), bad,
                                                     entry("good/packed", packed, true)})}}});
    }
    ASSERT_TRUE(PackageTest::buildPackages(m_tmp.file("damaged.json"), all));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string& path = all[i].first;
        LogCapture log;
        FilePackage package;
        // The load succeeds despite the damage, with exactly one LOG_ERROR record. The record's
        // text starts with the entry number, the damage and the path, then "(key ", and the key
        // itself is not checked.
        ASSERT_TRUE(package.load(path.c_str(), true));
        ASSERT_EQ(log.count(), 1u);
        const ZelkTest::LogRecord r = log.records()[0];
        EXPECT_EQ(r.unit, "zelkpackagefile");
        EXPECT_EQ(r.level, LOG_ERROR);
        const std::string named = "pkgfile entry 1 " + std::string(c.damage) + ", dropped: " + path + " (key ";
        EXPECT_EQ(r.text.rfind(named, 0), 0u) << r.text;
        // The table keeps its numbering.
        ASSERT_EQ(package.getEntries().size(), 3u);
        EXPECT_EQ(contents(package, "good/stored"), stored);
        EXPECT_EQ(contents(package, "good/packed"), packed);
        EXPECT_FALSE(package.isFileExist("bad"));
        EXPECT_EQ(contents(package, "bad"), "<null>");
        log.clear();
        // By number the dropped entry is refused with its own SEVERE record, while entries 0 and 2
        // still read.
        EXPECT_EQ(package.openFile(1), nullptr);
        EXPECT_TRUE(log.has("zelkpackagefile", 266, LOG_SEVERE, "openFile dropped file_number:1"));
        // The dropped claim sized no buffer: the pool's are as large as the
        // largest healthy entry.
        PackageDataStreamObject* buffer = package.acquireStreamObject();
        EXPECT_EQ(buffer->getCapacity(), packed.size());
        package.returnStreamObject(buffer);
    }
}

// A data start past the end leaves every stored entry out of reach; the
// compressed entries, placed from the file's start, still load. A dropped
// record no longer hides an earlier one of its key.
TEST_F(PackageFileTest, DataStartPastTheEndDropsTheStoredEntries)
{
    const std::string path = build(json{{"header", {{"dataStart", 0x7FFFFFFF}}},
                                        {"entries", json::array({entry("first", "stored bytes"),
                                                                 entry("second", longText(400), true),
                                                                 entry("dup", "healthy", true), entry("dup", "x")})}});
    LogCapture log;
    FilePackage package;
    ASSERT_TRUE(package.load(path.c_str(), true));
    ASSERT_EQ(log.count(), 2u);
    // Only the stored entries, 0 and 3, are dropped; the compressed entries 1 and 2 are
    // unaffected.
    EXPECT_EQ(log.records()[0].text.rfind("pkgfile entry 0 reaches past the end of the file, dropped: " + path, 0), 0u);
    EXPECT_EQ(log.records()[1].text.rfind("pkgfile entry 3 reaches past the end of the file, dropped: " + path, 0), 0u);
    EXPECT_EQ(contents(package, "first"), "<null>");
    EXPECT_EQ(contents(package, "second"), longText(400));
    // If stored entry 3 had stayed, its "x" would win, as in LaterEntryOfOneKeyWins.
    EXPECT_EQ(contents(package, "dup"), "healthy");
}

TEST_F(PackageFileTest, StoredEntryPackedFieldIsNotRead)
{
    // Only compressed entries size the shared packed buffer.
    auto package = load(json::array({json{{"name", "first"}, {"text", "stored"}, {"packed", 0xFFFFFFF0u}},
                                     entry("second", "small", true)}));
    EXPECT_EQ(contents(*package, "first"), "stored");
    EXPECT_EQ(contents(*package, "second"), "small");
}

TEST_F(PackageFileTest, EveryTruncationFailsTheLoad)
{
    // A whole file that loads is built first, so every failure in the loop comes from the cut
    // alone.
    const std::string path = build(json{{"entries", json::array({entry("a", "abc"), entry("b", longText(200), true)})}});
    const std::vector<uint8_t> whole = ZelkTest::readFileBytes(path);
    {
        FilePackage package;
        ASSERT_TRUE(package.load(path.c_str(), true));
    }
    LogCapture log;
    // The table lies at the end, so every cut reaches it or an entry.
    for (size_t n = 0; n < whole.size(); ++n) {
        const std::string cut = m_tmp.file("cut.pkg");
        ZelkTest::writeFileBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + n));
        FilePackage package;
        EXPECT_FALSE(package.load(cut.c_str(), true)) << n;
    }
    EXPECT_EQ(log.count(), whole.size());
}

TEST_F(PackageFileTest, OpenFailures)
{
    LogCapture log;
    FilePackage package;
    const std::string missing = m_tmp.file("missing.pkg");
    // A missing file gives "open pkgfile error".
    EXPECT_FALSE(package.load(missing.c_str(), true));
    // A directory passes the open step but fails at reading, so it logs "read pkgfile error".
    EXPECT_FALSE(package.load(m_tmp.str().c_str(), true));
    // A null path fails without a log record; only two records come from three failed loads.
    EXPECT_FALSE(package.load(nullptr, true));
    ASSERT_EQ(log.count(), 2u);
    EXPECT_EQ(log.records()[0].text, "open pkgfile error: " + missing);
    EXPECT_EQ(log.records()[1].text, "read pkgfile error: " + m_tmp.str());
    // After failed loads the package stays empty, so entry 0 is refused.
    EXPECT_EQ(package.openFile(0), nullptr);
}

TEST_F(PackageFileTest, WritablePackageIsCreatedEmpty)
{
    const std::string fresh = m_tmp.file("new.pkg");
    {
        FilePackage package;
        // Loading a missing path writable creates it as an empty package, with a 28-byte header of
        // seven 4-byte fields.
        ASSERT_TRUE(package.load(fresh.c_str(), false));
        EXPECT_TRUE(package.getEntries().empty());
    }
    // magic, version, no entries, table at 28 (empty), data at 28 (empty).
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::readFileBytes(fresh)),
              ZelkTest::toHex(ZelkTest::hexBytes("BC9A7856 64000000 00000000 1C000000 00000000 1C000000 00000000")));
    // Creation fails when the parent directory does not exist.
    EXPECT_FALSE(FilePackage::createEmpty((m_tmp.str() + "/no/such/dir.pkg").c_str()));
}

// Opened writable and closed with nothing added, a package keeps every byte:
// a header whose dataSize is 0 (no reader looks at it) or whose tableSize
// is off, and one that does not load at all.
TEST_F(PackageFileTest, WritablePackageClosedUnchangedKeepsItsBytes)
{
    const json entries = json::array({entry("first", "HELLO-PACKAGE-DATA-0123456789"), entry("second", "defg", true)});
    struct Case {
        const char* what;
        json header;
        bool loads;
    };
    // Each case changes one header field. The first four still load; the last two fail at load,
    // and their files must be left as they were as well.
    const Case cases[] = {
        {"the tool's layout", json::object(), true},
        {"dataSize 0", {{"dataSize", 0}}, true},
        {"dataSize short of the table", {{"dataSize", 5}}, true},
        {"tableSize 0", {{"tableSize", 0}}, true},
        {"a table past the end", {{"fileCount", 3}}, false},
        {"a negative count", {{"fileCount", -1}}, false},
    };
    std::vector<std::pair<std::string, json>> all;
    for (size_t i = 0; i < std::size(cases); ++i)
        all.push_back({m_tmp.file(ZelkTest::joined({"w", std::to_string(i), ".pkg"})), json{{"header", cases[i].header}, {"entries", entries}}});
    ASSERT_TRUE(PackageTest::buildPackages(m_tmp.file("w.json"), all));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& path = all[i].first;
        const std::vector<uint8_t> before = ZelkTest::readFileBytes(path);
        {
            LogCapture log;
            FilePackage package;
            // The second argument false opens the package writable.
            EXPECT_EQ(package.load(path.c_str(), false), c.loads) << c.what;
            if (c.loads) {
                EXPECT_EQ(contents(package, "first"), "HELLO-PACKAGE-DATA-0123456789") << c.what;
                EXPECT_EQ(contents(package, "second"), "defg") << c.what;
            }
            package.close();
            // A successful load logs nothing; a failed load logs exactly one record, including its
            // close.
            EXPECT_EQ(log.count(), c.loads ? 0u : 1u) << c.what;
        }
        // The bytes must be identical after close, whether or not the load succeeded.
        EXPECT_EQ(ZelkTest::toHex(ZelkTest::readFileBytes(path)), ZelkTest::toHex(before)) << c.what;
        if (c.loads) {
            FilePackage again;
            // A read-only reload shows the untouched file still serves its entries.
            ASSERT_TRUE(again.load(path.c_str(), true)) << c.what;
            EXPECT_EQ(contents(again, "first"), "HELLO-PACKAGE-DATA-0123456789") << c.what;
        }
    }
}

// Only a package that is not there is made empty: one that exists but may
// not be opened for reading and writing fails the load and keeps its bytes,
// also where the user may write it ("wb" would empty it) but not read it.
// Run as another user where the tests run as the superuser.
TEST_F(PackageFileTest, WritableLoadNeverEmptiesAnExistingPackage)
{
    // The temp dir is made 0755 so a child process running as another user can reach the package
    // inside it.
    fs::permissions(m_tmp.path(), fs::perms(0755));
    const std::string path = build(json{{"entries", json::array({entry("first", "abc")})}});
    const std::vector<uint8_t> before = ZelkTest::readFileBytes(path);
    // The superuser gives the package to nobody, who loads it; any other
    // user loads a package of their own.
    const bool root = geteuid() == 0;
    // When the tests run as the superuser, every case uses 65534 as the user; otherwise each case
    // uses the test's own user.
    const uid_t user = root ? 65534 : geteuid();
    const struct {
        unsigned mode;
        uid_t owner;
        const char* what;
    } cases[] = {
        {0200, user, "the user's own, write only"},
        {0602, 0, "the superuser's, write only for the user"},
        {0400, 0, "the superuser's, neither"},
    };
    for (const auto& c : cases) {
        // Without superuser rights the file cannot be given to user 0, so those cases are skipped.
        if (!root && c.owner != user)
            continue;
        // A group of -1 leaves the file's group unchanged.
        ASSERT_EQ(chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.what;
        fs::permissions(path, fs::perms(c.mode));
        // The load runs in a child process, so switching user does not affect the test process. A
        // child status of 1 means the load wrongly succeeded, and 77 means the child could not
        // switch user.
        const int status = ZelkTest::runInChild([&] {
            if (root && (setgid(user) != 0 || setuid(user) != 0))
                return 77;
            FilePackage package;
            return package.load(path.c_str(), false) ? 1 : 0;
        });
        // Permissions are restored before any check, so the bytes can be read back and later cases
        // can change the file again.
        fs::permissions(path, fs::perms(0644));
        if (status == 77)
            GTEST_SKIP() << "cannot become another user";
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(ZelkTest::readFileBytes(path), before) << c.what;
    }
}

TEST_F(PackageFileTest, HandWrittenPackageLoads)
{
    // header: magic, version, 1 entry, table at 34, 24 bytes, data at 28, 6 bytes
    // data:   "abcdef"
    // entry:  hashA, hashB of "k", offset 2 (from dataStart), 3 bytes, packed 0, stored
    const uint32_t a = hashString("k", 1, -1);
    const uint32_t b = hashString("k", 2, -1);
    // 0x22 is the table offset 34, 0x18 is 24 bytes (six 4-byte fields) and 0x1C is the data start
    // 28, followed by the 6 data bytes.
    std::vector<uint8_t> bytes =
        ZelkTest::hexBytes("BC9A7856 64000000 01000000 22000000 18000000 1C000000 06000000 616263646566");
    // Each table field is appended little-endian, low byte first.
    for (uint32_t v : {a, b, 2u, 3u, 0u, 0u})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    const std::string path = m_tmp.file("hand.pkg");
    ZelkTest::writeFileBytes(path, bytes);
    FilePackage package;
    ASSERT_TRUE(package.load(path.c_str(), true));
    // Offset 2 from data start 28 puts the entry at file byte 30, and 3 bytes from there are
    // "cde".
    EXPECT_EQ(contents(package, "k"), "cde");
    EXPECT_EQ(package.getHeader().dataSize, 6u);
}

TEST_F(PackageFileTest, FileManagerMountsPackageFiles)
{
    const std::string path = build(json{{"entries", json::array({entry("models/a.zmod", "from package", true)})}});
    LogCapture log;
    FileManager fm;
    // The folder is mounted first and the package later, yet the package is first in getPackages.
    ZelkTest::mountDirectory(fm, m_tmp.str() + "/");
    ZelkTest::writeFileText(m_tmp.file("models_a.txt"), "from folder");
    fm.addPackage(FileManager::PKG_PACKAGE_FILE, "pkg", path.c_str(), 5, true, nullptr, nullptr);
    EXPECT_EQ(log.count(), 0u);
    ASSERT_EQ(fm.getPackages().front()->getName(), "pkg");
    // A backslash name still finds the package entry through normalisation.
    std::unique_ptr<DataStream> s(fm.openFile("models\\a.zmod", true));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(*s), bytesOf("from package"));
    // A name the package lacks falls through to the folder.
    std::unique_ptr<DataStream> f(fm.openFile("models_a.txt", true));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(*f), bytesOf("from folder"));

    // The missing path uses a backslash. The first log record shows it with "/", so the name was
    // converted before the open, while the FileManager record keeps it as given.
    const std::string missing = m_tmp.str() + "\\missing.pkg";
    fm.addPackage(FileManager::PKG_PACKAGE_FILE, "gone", missing.c_str(), 5, true, nullptr, nullptr);
    // A package that fails to load is not registered under its name.
    EXPECT_EQ(fm.getPackage("gone"), nullptr);
    ASSERT_EQ(log.count(), 2u);
    EXPECT_EQ(log.records()[0].text, "open pkgfile error: " + m_tmp.str() + "/missing.pkg");
    EXPECT_EQ(log.records()[1].unit, "zelkfilesystem");
    EXPECT_EQ(log.records()[1].text, "Load pkgfile " + missing + " failed!");
}
