/*
 * Tests path handling under a double-byte system code page: with GBK selected, a 0x5C byte that is
 * the second half of a character belongs to it and is no separator, while under UTF-8 every 0x5C
 * is a separator. The same inputs go through toForwardSlashes, endsWithSeparator,
 * findLastCharacter, Archive::normaliseResourcePath, normalizePath, packageKey, FileManager writes
 * and reads, and PatchFilePkg's stored-name check, and results are compared under both pages.
 * ScopedCodePage switches the page for one block, and the three GBK names provide characters whose
 * trail byte is 0x5C.
 */
#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkpackagefile.h"
#include "engine/foundation/zelkpackagepatch.h"
#include "engine/foundation/zelkpath.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace Zelk;
using ZelkTest::ScopedCodePage;
namespace fs = std::filesystem;

namespace {

// GBK characters whose second byte is 0x5C, as the iconv tool makes them.
struct TrailBackslashNames {
    std::string jo = ZelkTest::iconvBytes("乗", "GBK");   // 81 5C
    std::string jing = ZelkTest::iconvBytes("俓", "GBK"); // 82 5C
    std::string tun = ZelkTest::iconvBytes("圽", "GBK");  // 88 5C
};

const TrailBackslashNames& names()
{
    // Converted once, on the first call, and shared by every test after that.
    static const TrailBackslashNames n;
    return n;
}

// Where every 0x5C byte is a separator, as in UTF-8 text.
std::string everyBackslash(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

struct PathCase {
    std::string path;
    std::string gbk;          // with the separators turned into '/' under GBK
    bool gbkEndsWithSeparator;
};

// Each row pairs a raw path with its GBK reading; the UTF-8 reading is derived with everyBackslash
// rather than written out.
std::vector<PathCase> pathCases()
{
    const std::string& j = names().jo;
    const std::string& g = names().jing;
    const std::string& t = names().tun;
    const std::string lead = j.substr(0, 1);
    return {
        {"out\\a" + j + "b.zmod", "out/a" + j + "b.zmod", false},
        {"out\\" + j + ".zmod", "out/" + j + ".zmod", false},
        {j + "\\" + g + "\\" + t, j + "/" + g + "/" + t, false},
        {"res\\models/" + j + "\\x" + t + ".zmod", "res/models/" + j + "/x" + t + ".zmod", false},
        {j + j + "\\\\", j + j + "//", true},
        {"\\" + j, "/" + j, false},
        {j, j, false},
        {j + "\\", j + "/", true},
        {"./" + j + "\\x", "./" + j + "/x", false},
        // A lead byte before a '/' or at the end is no character's first half.
        {lead + "/x\\y", lead + "/x/y", false},
        {"a" + lead, "a" + lead, false},
        {"plain\\path/", "plain/path/", true},
    };
}

std::string hex(const std::string& s)
{
    return ZelkTest::toHex(std::vector<uint8_t>(s.begin(), s.end()));
}

} // namespace

TEST(SystemCodePagePaths, SeparatorsOnlyOutsideDoubleByteCharacters)
{
    for (const char* codePage : {"GBK", "UTF-8"}) {
        ScopedCodePage page(codePage);
        ASSERT_TRUE(page.ok());
        const bool gbk = std::string(codePage) == "GBK";
        for (const PathCase& c : pathCases()) {
            const std::string expected = gbk ? c.gbk : everyBackslash(c.path);
            // Under UTF-8 a path ends with a separator exactly when its last byte is either slash.
            const bool ends = gbk ? c.gbkEndsWithSeparator : !c.path.empty() && (c.path.back() == '\\' || c.path.back() == '/');
            EXPECT_EQ(hex(toForwardSlashes(c.path)), hex(expected)) << codePage << " " << hex(c.path);
            EXPECT_EQ(endsWithSeparator(c.path), ends) << codePage << " " << hex(c.path);
            // The archive's resource paths, less their "res/" folder.
            std::string resource = expected;
            // The prefix is checked on the converted path, so "res\models" counts as "res/models".
            if (resource.compare(0, 4, "res/") == 0)
                resource.erase(0, 4);
            EXPECT_EQ(hex(Archive::normaliseResourcePath(c.path.data(), c.path.size())), hex(resource))
                << codePage << " " << hex(c.path);
        }
    }
    EXPECT_FALSE(endsWithSeparator(""));
    // findSeparator returns the length when no separator is found and searches from the given
    // start; from index 2 of "a/b\c" the first one is the backslash at 3.
    EXPECT_EQ(findSeparator("abc"), 3u);
    EXPECT_EQ(findSeparator("a/b\\c", 2), 3u);
}

TEST(SystemCodePagePaths, LastCharacterOfItsOwn)
{
    const std::string& j = names().jo;
    const struct {
        std::string text;
        size_t gbk; // the last '\' under GBK; under UTF-8 rfind's
    } cases[] = {
        {"D:\\fx\\max_" + j + ".fx", 5},
        {"D:\\" + j + "\\max_sky.fx", 3 + j.size()},
        {j + j, std::string::npos},
        {"a\\" + j, 1},
        {"", std::string::npos},
    };
    // Under GBK the backslash ending 乗 is never matched: in "D:\fx\max_乗.fx" the last real one is
    // at 5, in "D:\乗\max_sky.fx" it is at 3 + 2 = 5, and "乗乗" has none; under UTF-8 the answer is
    // plain rfind.
    for (const auto& c : cases) {
        {
            ScopedCodePage page("GBK");
            ASSERT_TRUE(page.ok());
            EXPECT_EQ(findLastCharacter(c.text, '\\'), c.gbk) << hex(c.text);
        }
        ScopedCodePage page("UTF-8");
        EXPECT_EQ(findLastCharacter(c.text, '\\'), c.text.rfind('\\')) << hex(c.text);
    }
}

TEST(SystemCodePagePaths, PackageNamesKeepTheirCharacters)
{
    const std::string& j = names().jo;
    const std::string& g = names().jing;
    struct Case {
        std::string name;
        std::string gbk;
    };
    const Case cases[] = {
        {j + "\\\\" + g + "\\", j + "/" + g + "/"},
        {".\\" + j + "\\a", j + "/a"},
        {"models\\" + j + "//" + j, "models/" + j + "/" + j},
    };
    // normalizePath drops a leading "./", collapses doubled separators and turns backslashes into
    // slashes without ever splitting a character.
    char out[PKG_MAX_NAME + 1];
    for (const Case& c : cases) {
        ScopedCodePage page("GBK");
        ASSERT_TRUE(normalizePath(out, c.name.c_str()));
        EXPECT_EQ(hex(out), hex(c.gbk)) << hex(c.name);
    }
    // One name written with either separator is one entry; under UTF-8 the
    // trail byte is a separator, so the names differ.
    uint64_t backslashed = 0, slashed = 0;
    {
        ScopedCodePage page("GBK");
        ASSERT_TRUE(packageKey((j + "\\a.zmod").c_str(), &backslashed));
        ASSERT_TRUE(packageKey((j + "/a.zmod").c_str(), &slashed));
        EXPECT_EQ(backslashed, slashed);
    }
    {
        ScopedCodePage page("UTF-8");
        ASSERT_TRUE(packageKey((j + "\\a.zmod").c_str(), &backslashed));
        EXPECT_NE(backslashed, slashed);
    }
    // The length limit counts whole characters: 127 of them and one byte fit.
    ScopedCodePage page("GBK");
    std::string longest;
    // 127 two-byte characters are 254 bytes, and one more byte still fits; a further whole
    // character would make 256, so normalizePath fails and leaves the output empty rather than
    // holding half a character.
    for (int i = 0; i < 127; ++i)
        longest += j;
    EXPECT_TRUE(normalizePath(out, (longest + "x").c_str()));
    EXPECT_FALSE(normalizePath(out, (longest + j).c_str()));
    EXPECT_STREQ(out, "");
}

TEST(SystemCodePagePaths, FilesAreWrittenAndFoundUnderTheirNames)
{
    ZelkTest::TempDir dir;
    const std::string& j = names().jo;
    const std::string& t = names().tun;
    FileManager files;
    ZelkTest::mountDirectory(files);
    ScopedCodePage page("GBK");
    ASSERT_TRUE(page.ok());
    // A model and a splice file named by characters ending in 0x5C, in a
    // folder named so too.
    files.makeDirs((dir.str() + "\\" + t + "\\sub\\").c_str());
    ASSERT_TRUE(fs::is_directory(dir.str() + "/" + t + "/sub"));
    const std::string paths[] = {dir.str() + "\\a" + j + "b.zmod", dir.str() + "\\" + t + "\\sub\\" + j + ".zmod"};
    for (const std::string& path : paths) {
        std::unique_ptr<DataStream> out(files.openFile(path.c_str(), false));
        ASSERT_NE(out, nullptr) << hex(path);
        ASSERT_EQ(out->write("zelk", 4), 4u);
        ASSERT_TRUE(out->closeChecked());
        // The file on disk sits at the GBK reading of the path, so converting the same bytes with
        // toForwardSlashes finds the four bytes just written.
        const std::string onDisk = toForwardSlashes(path);
        EXPECT_EQ(ZelkTest::readFileBytes(onDisk).size(), 4u) << hex(onDisk);
        std::unique_ptr<DataStream> in(files.openFile(path.c_str(), true));
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->size(), 4u);
    }
    // The temporary folder holds only the file and the one folder, so no name was split at its
    // trail byte into an extra folder.
    EXPECT_EQ(ZelkTest::folderEntries(dir.str()), (std::vector<std::string>{"a" + j + "b.zmod", t}));
    // Under UTF-8 the same bytes name a folder "a\x81", which is not there.
    ScopedCodePage utf8("UTF-8");
    EXPECT_FALSE(std::unique_ptr<DataStream>(files.openFile(paths[0].c_str(), false)));
}

TEST(SystemCodePagePaths, PatchNamesStayInsideTheirFolder)
{
    const std::string& j = names().jo;
    // Any key of the right length and lowercase hex passes, so only the stored name decides each
    // case.
    const std::string key(PatchFilePkg::KEY_LENGTH, 'a');
    ZelkTest::TempDir dir;
    struct Case {
        std::string name;
        bool gbk;
        bool utf8;
    };
    // "乗.." is one name under GBK; under UTF-8 its 0x5C makes a ".." of it.
    const Case cases[] = {
        {j + "..", true, false},
        {j + "\\..", false, false},
        {"a\\..\\b", false, false},
        {j + "\\" + j, true, true},
    };
    // "乗\.." ends in a real backslash and a ".." component under both pages, so both refuse it;
    // "乗\乗" never forms a "..", so both accept it.
    for (const Case& c : cases) {
        for (const char* codePage : {"GBK", "UTF-8"}) {
            ScopedCodePage page(codePage);
            PatchFilePkg patch(dir.str() + "/");
            EXPECT_EQ(patch.addFile(key, c.name, PatchFilePkg::MODE_MEMORY),
                      std::string(codePage) == "GBK" ? c.gbk : c.utf8)
                << codePage << " " << hex(c.name);
        }
    }
}
