/*
 * Tests ZipFilePkg, the package that indexes a zip or APK and serves its entries as streams: which
 * entries a filter lets into the index, reading stored and deflated entries, the prefix
 * FileManager adds to names, refusal of damaged entries and of header sizes that cannot be right,
 * and long names. Archives are made by zipping a temporary tree with the system zip tool and
 * listed with unzip -l to confirm what went in; some are then edited byte by byte to forge sizes.
 * A second part checks decodeAsset, which unscrambles entries that start with one of three magic
 * words using a run-time key read from ZELK_ASSET_XOR_KEY, and that the package applies it when
 * entries are opened.
 */
#include "engine/foundation/zelkpackagezipfile.h"

#include "engine/foundation/zelkfilesystem.h"
#include "platform/winui/messagebox.h"
#include "tests/foundation/packagetestutil.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk;
using PackageTest::bytesOf;
using PackageTest::readAll;
using ZelkTest::LogCapture;
using ZelkTest::TempDir;

namespace {

// Each byte is i*7 + i/256 cut to eight bits, so the sequence does not repeat every 256 bytes:
// index 1 gives 7, and index 256 gives 1792 + 1 = 1793, kept as 1; a misplaced chunk in a large
// read therefore shows up.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return b;
}

std::vector<uint8_t> zlibOf(const std::vector<uint8_t>& raw)
{
    // compressBound gives room for the worst case, and the buffer is trimmed to the length
    // compress reports; the result is a full zlib stream with header and checksum, as uncompress
    // expects.
    std::vector<uint8_t> out(compressBound(raw.size()));
    uLongf n = out.size();
    EXPECT_EQ(compress(out.data(), &n, raw.data(), raw.size()), Z_OK);
    out.resize(n);
    return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The little-endian 32-bit field at `at` of every local and central header
// of a one-entry archive (local offset, central offset).
void patchHeaders(std::vector<uint8_t>& zip, size_t localAt, size_t centralAt, uint32_t value)
{
    const uint8_t local[] = {'P', 'K', 3, 4};
    const uint8_t central[] = {'P', 'K', 1, 2};
    // The first match of each signature is the right header only because the archive holds a
    // single entry; the value is written low byte first at the given offset.
    for (auto [sig, at] : {std::pair{local, localAt}, std::pair{central, centralAt}}) {
        auto it = std::search(zip.begin(), zip.end(), sig, sig + 4);
        ASSERT_NE(it, zip.end());
        for (int i = 0; i < 4; ++i)
            it[static_cast<ptrdiff_t>(at) + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Offsets of the compressed and uncompressed size fields inside a local file header and inside a
// central directory header, fixed by the zip format.
constexpr size_t LOCAL_COMPRESSED = 18, LOCAL_UNCOMPRESSED = 22;
constexpr size_t CENTRAL_COMPRESSED = 20, CENTRAL_UNCOMPRESSED = 24;

class ZipPackageTest : public testing::Test {
protected:
    std::string tree() const { return m_tmp.file("tree"); }
    void add(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        PackageTest::writeTreeFile(tree(), name, bytes);
    }
    // The tree zipped at `level`; the names unzip -l lists are checked.
    std::string zip(const std::string& level, const std::vector<std::string>& listed, const std::string& name = "a.zip")
    {
        const std::string archive = m_tmp.file(name);
        // The old archive is removed first because the zip tool adds to an existing archive rather
        // than replacing it.
        std::filesystem::remove(archive);
        EXPECT_TRUE(PackageTest::zipTree(tree(), archive, level));
        std::string listing;
        EXPECT_EQ(ZelkTest::runCommand("unzip -l " + PackageTest::quoted(archive), &listing), 0);
        for (const std::string& n : listed)
            EXPECT_NE(listing.find(n), std::string::npos) << n << "\n" << listing;
        return archive;
    }
    // An empty vector is also what an empty entry reads as, so found is the way to tell a miss
    // from a zero-length hit.
    std::vector<uint8_t> open(ZipFilePkg& pkg, const std::string& name, bool* found = nullptr)
    {
        std::unique_ptr<DataStream> s(pkg.openFile(name.c_str(), true));
        if (found)
            *found = s != nullptr;
        return s ? readAll(*s) : std::vector<uint8_t>{};
    }

    Platform::ScopedMessageBoxRecorder m_boxes;
    TempDir m_tmp;
};

} // namespace

TEST_F(ZipPackageTest, FilterDecidesWhatIsIndexed)
{
    add("assets/a.png", bytesOf("A"));
    add("res/b.png", bytesOf("B"));
    const std::string archive = zip("-0", {"assets/a.png", "res/b.png"});
    struct Case {
        const char* filter;
        bool whole;
    };
    // Both entries are indexed only when the filter is non-null and a case-sensitive prefix of
    // "avatar", the empty string included; otherwise res/b.png is left out while assets/a.png is
    // kept, and the index holds one name.
    const Case cases[] = {{nullptr, false}, {"avatar", true}, {"", true},      {"av", true},
                          {"a", true},      {"avatars", false}, {"assets", false}, {"Avatar", false}};
    for (const Case& c : cases) {
        ZipFilePkg pkg;
        ASSERT_TRUE(pkg.openZip(archive.c_str(), true, c.filter));
        const std::string what = c.filter ? c.filter : "(null)";
        EXPECT_TRUE(pkg.isOpen());
        EXPECT_TRUE(pkg.isFileExist("assets/a.png")) << what;
        EXPECT_EQ(pkg.isFileExist("res/b.png"), c.whole) << what;
        EXPECT_EQ(pkg.getIndex().size(), c.whole ? 2u : 1u) << what;
    }
    ZipFilePkg off;
    LogCapture log;
    // With the second argument false openZip fails, leaves the package closed and logs nothing.
    EXPECT_FALSE(off.openZip(archive.c_str(), false, nullptr));
    EXPECT_FALSE(off.isOpen());
    EXPECT_EQ(log.count(), 0u);
}

TEST_F(ZipPackageTest, StoredAndDeflatedEntriesReadAlike)
{
    const std::vector<uint8_t> big = pattern(70000);
    const std::string text(5000, 'z');
    add("assets/big.bin", big);
    add("assets/text.txt", bytesOf(text));
    add("assets/empty.bin", {});
    // Level -0 stores the entries and -9 deflates them; both must read back the same bytes,
    // including a 70000-byte entry and a zero-length one that is found yet empty.
    for (const char* level : {"-0", "-9"}) {
        const std::string archive = zip(level, {"assets/big.bin", "assets/text.txt", "assets/empty.bin"});
        ZipFilePkg pkg;
        ASSERT_TRUE(pkg.openZip(archive.c_str(), true, nullptr));
        LogCapture log;
        EXPECT_EQ(open(pkg, "assets/big.bin"), big) << level;
        EXPECT_EQ(open(pkg, "assets/text.txt"), bytesOf(text)) << level;
        bool found = false;
        EXPECT_TRUE(open(pkg, "assets/empty.bin", &found).empty()) << level;
        EXPECT_TRUE(found) << level;
        // A request to write gets the same read stream.
        std::unique_ptr<DataStream> w(pkg.openFile("assets/text.txt", false));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->size(), text.size());
        open(pkg, "assets/missing.bin", &found);
        EXPECT_FALSE(found);
        // Null names are refused, and none of these reads, hits or misses, logs anything.
        EXPECT_EQ(pkg.openFile(nullptr, true), nullptr);
        EXPECT_FALSE(pkg.isFileExist(nullptr));
        EXPECT_EQ(log.count(), 0u) << level;
    }
}

TEST_F(ZipPackageTest, PackagePrefixIsPutInFront)
{
    add("assets/a.png", bytesOf("png bytes"));
    const std::string archive = zip("-6", {"assets/a.png"});
    FileManager fm;
    // The prefix "assets/" goes in front of every requested name, so "a.png" finds assets/a.png; a
    // name that already carries the prefix, differs in case or starts with "./" misses.
    fm.addPackage(FileManager::PKG_ZIP, "apk", archive.c_str(), 3, true, "assets/", nullptr);
    FilePkgBase* pkg = fm.getPackage("apk");
    ASSERT_NE(pkg, nullptr);
    EXPECT_TRUE(pkg->isFileExist("a.png"));
    std::unique_ptr<DataStream> s(fm.openFile("a.png", true));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(*s), bytesOf("png bytes"));
    for (const char* miss : {"A.png", "assets/a.png", "./a.png"}) {
        EXPECT_FALSE(pkg->isFileExist(miss)) << miss;
        EXPECT_EQ(fm.openFile(miss, true), nullptr) << miss;
    }
}

TEST_F(ZipPackageTest, AndroidPackageServesItsAssets)
{
    add("AndroidManifest.xml", bytesOf("<manifest/>"));
    add("classes.dex", bytesOf("dex\n035"));
    add("res/layout/main.xml", bytesOf("<layout/>"));
    add("lib/arm64-v8a/libgame.so", pattern(100));
    add("assets/models/m.zmod", pattern(3000));
    add("assets/textures/t.png", bytesOf("texture"));
    const std::string apk =
        zip("-9", {"AndroidManifest.xml", "classes.dex", "assets/models/m.zmod", "assets/textures/t.png"}, "game.apk");
    FileManager fm;
    fm.addPackage(FileManager::PKG_ZIP, "apk", apk.c_str(), 3, true, "assets/", nullptr);
    // The backslash is turned into a slash before the prefix is added, giving
    // assets/models/m.zmod.
    std::unique_ptr<DataStream> m(fm.openFile("models\\m.zmod", true));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(readAll(*m), pattern(3000));
    std::unique_ptr<DataStream> t(fm.openFile("textures/t.png", true));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(readAll(*t), bytesOf("texture"));
    auto* pkg = static_cast<ZipFilePkg*>(fm.getPackage("apk"));
    // Entries outside assets/ are absent from the index itself, not merely unreachable through the
    // prefix.
    for (const char* outside : {"AndroidManifest.xml", "classes.dex", "res/layout/main.xml"})
        EXPECT_EQ(pkg->getIndex().find(FixedString(outside)), nullptr) << outside;
}

TEST_F(ZipPackageTest, DamagedEntriesAreRefused)
{
    const std::string text = "the quick brown fox jumps over the lazy dog, twice over: the quick brown fox";
    add("assets/a.txt", bytesOf(text));
    const std::string archive = zip("-0", {"assets/a.txt"});
    std::vector<uint8_t> bytes = ZelkTest::readFileBytes(archive);
    auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    ASSERT_NE(at, bytes.end());
    // The text is stored uncompressed under -0, so searching for it finds its bytes and one bit is
    // flipped there; the entry's recorded CRC no longer matches, and the open fails once the entry
    // is closed.
    at[10] ^= 0x01;
    ZelkTest::writeFileBytes(archive, bytes);

    LogCapture log;
    ZipFilePkg pkg;
    ASSERT_TRUE(pkg.openZip(archive.c_str(), true, nullptr));
    bool found = true;
    open(pkg, "assets/a.txt", &found);
    EXPECT_FALSE(found);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.has("zelkpackagezipfile", log.records()[0].line, LOG_SEVERE, "unzCloseCurrentFile failed."));
    // The entry was closed: the archive still serves.
    EXPECT_FALSE(pkg.isFileExist("assets/b.txt"));
    log.clear();
    open(pkg, "assets/a.txt", &found);
    EXPECT_FALSE(found);
    // Each failed open logs exactly once.
    EXPECT_EQ(log.count(), 1u);
}

TEST_F(ZipPackageTest, DirectorySizesAreCheckedBeforeAnyAllocation)
{
    const std::vector<uint8_t> raw = pattern(4000);
    add("assets/a.bin", raw);
    const std::string stored = zip("-0", {"assets/a.bin"}, "stored.zip");
    const std::string deflated = zip("-9", {"assets/a.bin"}, "deflated.zip");
    struct Case {
        const char* what;
        const std::string& archive;
        size_t local, central;
        uint32_t value;
        const char* message;
    };
    // Each case writes one size value into both the local and the central copy of that field. The
    // first four are refused with "the file size is wrong.": a 0x7FFFFFFF size, a compressed size
    // beyond the archive, a 4 GiB claim, and 4010 against 4000 real bytes. Claiming 3999 passes
    // that check and fails only when the entry is closed.
    const Case cases[] = {
        {"stored claims 2 GiB", stored, LOCAL_UNCOMPRESSED, CENTRAL_UNCOMPRESSED, 0x7FFFFFFF, "the file size is wrong."},
        {"stored packed past the archive", stored, LOCAL_COMPRESSED, CENTRAL_COMPRESSED, 0x7FFFFFF0,
         "the file size is wrong."},
        {"deflated claims 4 GiB", deflated, LOCAL_UNCOMPRESSED, CENTRAL_UNCOMPRESSED, 0xFFFFFFF0u,
         "the file size is wrong."},
        {"deflated claims more than it holds", deflated, LOCAL_UNCOMPRESSED, CENTRAL_UNCOMPRESSED, 4010,
         "the file size is wrong."},
        {"deflated claims less than it holds", deflated, LOCAL_UNCOMPRESSED, CENTRAL_UNCOMPRESSED, 3999,
         "unzCloseCurrentFile failed."},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = ZelkTest::readFileBytes(c.archive);
        patchHeaders(bytes, c.local, c.central, c.value);
        const std::string patched = m_tmp.file("patched.zip");
        ZelkTest::writeFileBytes(patched, bytes);
        LogCapture log;
        ZipFilePkg pkg;
        ASSERT_TRUE(pkg.openZip(patched.c_str(), true, nullptr)) << c.what;
        bool found = true;
        open(pkg, "assets/a.bin", &found);
        EXPECT_FALSE(found) << c.what;
        ASSERT_EQ(log.count(), 1u) << c.what;
        EXPECT_EQ(log.records()[0].text, c.message) << c.what;
    }
}

TEST_F(ZipPackageTest, LongNamesAreIndexedWhole)
{
    // "assets/" (7) + 100 + "/" + 100 + "/" + 92 + ".bin" (4) comes to 305 characters.
    const std::string name = "assets/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
        std::string(92, 'f') + ".bin";
    ASSERT_GT(name.size(), 300u);
    add(name, bytesOf("deep"));
    const std::string archive = zip("-0", {std::string(92, 'f') + ".bin"});
    ZipFilePkg pkg;
    ASSERT_TRUE(pkg.openZip(archive.c_str(), true, nullptr));
    EXPECT_TRUE(pkg.isFileExist(name.c_str()));
    EXPECT_EQ(open(pkg, name), bytesOf("deep"));
    // Cut at the old 254-character buffer, the name is not there.
    EXPECT_FALSE(pkg.isFileExist(name.substr(0, 254).c_str()));
}

// A missing path, a file that is not a zip and a directory each fail with one log line naming the
// path; the package stays closed and answers nothing.
TEST_F(ZipPackageTest, ArchivesThatDoNotOpen)
{
    LogCapture log;
    ZelkTest::writeFileText(m_tmp.file("not.zip"), "this is not a zip archive at all");
    for (const std::string& path : {m_tmp.file("missing.zip"), m_tmp.file("not.zip"), m_tmp.str()}) {
        log.clear();
        ZipFilePkg pkg;
        EXPECT_FALSE(pkg.openZip(path.c_str(), true, nullptr)) << path;
        EXPECT_FALSE(pkg.isOpen());
        ASSERT_EQ(log.count(), 1u) << path;
        EXPECT_EQ(log.records()[0].text, "Cannot open zipfile: " + path);
        EXPECT_EQ(pkg.openFile("assets/a", true), nullptr);
    }
}

// ---------------------------------------------------------------- scrambled assets

namespace {

// One row of the decodeAsset table: the stored bytes, whether a stream comes back, the bytes
// expected from it, and the single log line expected when decoding fails, null when nothing is
// logged.
struct DecodeCase {
    const char* what;
    std::vector<uint8_t> stored;
    // Null when the bytes are used as they are.
    bool decoded;
    std::vector<uint8_t> expected;
    const char* message;
};

// Three scrambled forms are built: the "all" magic followed by a payload scrambled whole from byte
// 4; the "head" magic, a big-endian length L and a payload whose first L bytes are scrambled from
// byte 8; and the zlib magic, a big-endian output limit S and a zlib stream scrambled from byte 8.
// The stored bytes of each row also go into an archive in ScrambledAssetsComeOutOfTheArchivePlain.
std::vector<DecodeCase> decodeCases()
{
    using PackageTest::bigEndian32;
    using PackageTest::scramble;
    const std::vector<uint8_t> twenty = pattern(20);
    const std::vector<uint8_t> ten = bytesOf("0123456789");
    const std::vector<uint8_t> plain256 = pattern(256);
    std::vector<DecodeCase> cases;

    std::vector<uint8_t> all = concat({bigEndian32(ASSET_XOR_ALL_MAGIC), twenty});
    scramble(all, 4, 20);
    cases.push_back({"all", all, true, twenty, nullptr});

    std::vector<uint8_t> head3 = concat({bigEndian32(ASSET_XOR_HEAD_MAGIC), bigEndian32(3), ten});
    scramble(head3, 8, 3);
    cases.push_back({"head L=3", head3, true, ten, nullptr});
    // An L of 0, or one larger than the 10-byte payload, is treated as covering the whole payload,
    // so these rows scramble all 10 bytes and still decode to the text.
    for (uint32_t l : {0u, 11u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> head = concat({bigEndian32(ASSET_XOR_HEAD_MAGIC), bigEndian32(l), ten});
        scramble(head, 8, 10);
        cases.push_back({"head L out of range: all", head, true, ten, nullptr});
    }
    // Seven bytes leave no room for L, so the three bytes after the magic are taken as scrambled
    // whole.
    std::vector<uint8_t> shortHead = concat({bigEndian32(ASSET_XOR_HEAD_MAGIC), bytesOf("abc")});
    scramble(shortHead, 4, 3);
    cases.push_back({"head of 7 bytes", shortHead, true, bytesOf("abc"), nullptr});

    std::vector<uint8_t> packed = zlibOf(plain256);
    auto zlibAsset = [&](uint32_t s, std::vector<uint8_t> stream) {
        std::vector<uint8_t> b = concat({bigEndian32(ASSET_XOR_ZLIB_MAGIC), bigEndian32(s), stream});
        scramble(b, 8, stream.size());
        return b;
    };
    cases.push_back({"zlib S=256", zlibAsset(256, packed), true, plain256, nullptr});
    // S only limits the output: what was inflated is what the stream holds.
    cases.push_back({"zlib S=4 GiB", zlibAsset(0xFFFFFFFFu, packed), true, plain256, nullptr});
    cases.push_back({"zlib S too small", zlibAsset(100, packed), false, {}, "uncompress failed -5."});
    std::vector<uint8_t> corrupt = packed;
    // Byte 2 is the first byte of deflate data after zlib's two-byte header, so inverting it makes
    // the stream invalid.
    corrupt[2] ^= 0xFF;
    cases.push_back({"zlib corrupt", zlibAsset(256, corrupt), false, {}, "uncompress failed -3."});
    // Too short for S: the payload, a zlib header alone, follows the magic;
    // zlib calls a stream that ends early a data error.
    std::vector<uint8_t> shortZlib = concat({bigEndian32(ASSET_XOR_ZLIB_MAGIC), {0x78, 0x9C}});
    scramble(shortZlib, 4, 2);
    cases.push_back({"zlib of 6 bytes: S is 0", shortZlib, false, {}, "uncompress failed -3."});

    // Fewer than four bytes, an unknown first word or no bytes at all are not scrambled:
    // decodeAsset returns null without failing, and the package then serves the stored bytes
    // unchanged, which is why expected repeats them.
    cases.push_back({"3 bytes", {0xFF, 0xD9, 0xFF}, false, {0xFF, 0xD9, 0xFF}, nullptr});
    cases.push_back({"other magic", concat({bigEndian32(0xFFD9FFDAu), ten}), false,
                     concat({bigEndian32(0xFFD9FFDAu), ten}), nullptr});
    cases.push_back({"empty", {}, false, {}, nullptr});
    return cases;
}

} // namespace

TEST(ZipAsset, DecodeTable)
{
    PackageTest::ScopedAssetKey key;
    for (DecodeCase& c : decodeCases()) {
        LogCapture log;
        std::vector<uint8_t> bytes = c.stored;
        // failed starts true so that a success or a pass-through must actively clear it; every row
        // with a message must also come back without a stream.
        bool failed = true;
        std::unique_ptr<MemoryDataStream> s(ZipFilePkg::decodeAsset(bytes.data(), bytes.size(), &failed));
        const bool expectFailure = c.message != nullptr;
        EXPECT_EQ(failed, expectFailure) << c.what;
        EXPECT_EQ(s != nullptr, c.decoded) << c.what;
        if (s) {
            EXPECT_EQ(s->size(), c.expected.size()) << c.what;
            EXPECT_EQ(readAll(*s), c.expected) << c.what;
        }
        if (c.message) {
            ASSERT_EQ(log.count(), 1u) << c.what;
            EXPECT_EQ(log.records()[0].text, c.message) << c.what;
            EXPECT_EQ(log.records()[0].unit, "zelkpackagezipfile");
        } else {
            EXPECT_EQ(log.count(), 0u) << c.what;
        }
    }
}

TEST(ZipAsset, KeyIsARunTimeSetting)
{
    // With no key set, any scrambled form is refused: failed is set and one line is logged.
    ZipFilePkg::clearAssetKey();
    EXPECT_FALSE(ZipFilePkg::hasAssetKey());
    std::vector<uint8_t> all = concat({PackageTest::bigEndian32(ASSET_XOR_ALL_MAGIC), bytesOf("secret")});
    {
        Platform::ScopedMessageBoxRecorder boxes;
        LogCapture log;
        bool failed = false;
        EXPECT_EQ(ZipFilePkg::decodeAsset(all.data(), all.size(), &failed), nullptr);
        EXPECT_TRUE(failed);
        ASSERT_EQ(log.count(), 1u);
        EXPECT_EQ(log.records()[0].text, "no asset key set: scrambled asset refused.");
    }

    const std::vector<uint8_t> key = PackageTest::testKey();
    std::string hex;
    // The key is written out byte by byte as hex; setAssetKeyFromEnvironment accepts it in either
    // letter case and refuses an unset or empty variable, a shorter value, one with an extra byte
    // and one holding a non-hex digit.
    for (uint8_t b : key)
        hex += ZelkTest::toHex({b});
    struct Case {
        bool set;
        std::string value;
        bool accepted;
    };
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
    const Case cases[] = {{true, hex, true},       {true, upper, true},         {false, "", false},
                          {true, "", false},       {true, "00112233", false},   {true, hex + "00", false},
                          {true, hex.substr(0, 31) + "g", false}};
    for (const Case& c : cases) {
        // The key is cleared before every case, so hasAssetKey reflects only that case's value and
        // a refusal is shown to leave no key behind.
        ZipFilePkg::clearAssetKey();
        if (c.set)
            setenv("ZELK_ASSET_XOR_KEY", c.value.c_str(), 1);
        else
            unsetenv("ZELK_ASSET_XOR_KEY");
        EXPECT_EQ(ZipFilePkg::setAssetKeyFromEnvironment(), c.accepted) << c.value;
        EXPECT_EQ(ZipFilePkg::hasAssetKey(), c.accepted);
    }
    unsetenv("ZELK_ASSET_XOR_KEY");
    // The key read from the variable is the tests' key.
    ZipFilePkg::clearAssetKey();
    setenv("ZELK_ASSET_XOR_KEY", hex.c_str(), 1);
    ASSERT_TRUE(ZipFilePkg::setAssetKeyFromEnvironment());
    unsetenv("ZELK_ASSET_XOR_KEY");
    std::vector<uint8_t> scrambled = concat({PackageTest::bigEndian32(ASSET_XOR_ALL_MAGIC), bytesOf("secret")});
    PackageTest::scramble(scrambled, 4, 6);
    // decodeAsset also accepts null for the failed flag.
    std::unique_ptr<MemoryDataStream> s(ZipFilePkg::decodeAsset(scrambled.data(), scrambled.size(), nullptr));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(readAll(*s), bytesOf("secret"));
    ZipFilePkg::clearAssetKey();
}

TEST_F(ZipPackageTest, ScrambledAssetsComeOutOfTheArchivePlain)
{
    // Every table row becomes an archive entry; with the key set, an entry either reads back as
    // expected or, for rows that log a failure, is not found at all.
    std::vector<DecodeCase> cases = decodeCases();
    for (size_t i = 0; i < cases.size(); ++i)
        add("assets/" + std::to_string(i) + ".bin", cases[i].stored);
    add("assets/plain.txt", bytesOf("plain"));
    const std::string archive = zip("-9", {"assets/0.bin", "assets/plain.txt"});
    ZipFilePkg pkg;
    ASSERT_TRUE(pkg.openZip(archive.c_str(), true, nullptr));
    {
        PackageTest::ScopedAssetKey key;
        for (size_t i = 0; i < cases.size(); ++i) {
            const DecodeCase& c = cases[i];
            bool found = false;
            const std::vector<uint8_t> got = open(pkg, "assets/" + std::to_string(i) + ".bin", &found);
            // A scrambled asset that does not decode fails the open.
            EXPECT_EQ(found, c.message == nullptr) << c.what;
            if (found) {
                EXPECT_EQ(got, c.expected) << c.what;
            }
        }
    }
    // Without a key the scrambled ones fail, the others still load.
    LogCapture log;
    bool found = true;
    open(pkg, "assets/0.bin", &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(log.contains("no asset key set: scrambled asset refused."));
    EXPECT_EQ(open(pkg, "assets/plain.txt"), bytesOf("plain"));
}
