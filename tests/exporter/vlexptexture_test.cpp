#include "exporter/vlexptexture.h"

#include "engine/resources/zelktexture.h"
#include "tests/exporter/vlexpmaterialsupport.h"
#include "tests/support/savefiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace VLEXPTest;
using Zelk::FixedString;
using Zelk::Material;

namespace {

class TextureExport : public MaterialFixture {
protected:
    bool exportTo(Material& m, const std::string& path, const char* param = "g_DiffuseTex")
    {
        return VLEXP::exportTexture(context(0, 0), path, m, param);
    }
};

struct RelativeCase {
    const char* root;
    const char* path;
    const char* relative; // null: refused
};

void expectRelativePaths(std::initializer_list<RelativeCase> cases)
{
    for (const RelativeCase& c : cases) {
        std::string relative = "untouched";
        const bool ok = VLEXP::relativeTexturePath(c.root, c.path, relative);
        EXPECT_EQ(ok, c.relative != nullptr) << c.root << " | " << c.path;
        EXPECT_EQ(relative, c.relative ? c.relative : "untouched") << c.root << " | " << c.path;
    }
}

} // namespace

TEST(TexturePath, RulesOfTheSourceRoot)
{
    expectRelativePaths({
        {"D:\\art", "D:\\art\\tex\\wood.dds", "tex\\wood.dds"},
        // One separator of either kind after the root is dropped.
        {"art", "art/tex/wood.dds", "tex/wood.dds"},
        {"art", "art\\tex/wood.dds", "tex/wood.dds"},
        // Separators at the root's end change nothing.
        {"D:\\art\\", "D:\\art\\toolres\\default_texture.dds", "toolres\\default_texture.dds"},
        {"art/", "art/tex/wood.dds", "tex/wood.dds"},
        {"art\\/", "art\\tex\\wood.dds", "tex\\wood.dds"},
        {"D:\\art", "D:\\art\\\\x.dds", nullptr},
        {"D:\\art\\", "D:\\art\\\\x.dds", nullptr},
        // Letter case and slash direction count.
        {"D:\\art", "d:\\ART\\tex\\wood.dds", nullptr},
        {"D:\\art", "D:/art/tex/wood.dds", nullptr},
        // The first occurrence at whole folders, anywhere in the path.
        {"art", "D:\\art\\tex\\wood.dds", "tex\\wood.dds"},
        {"D:\\art", "D:\\art\\tex\\D:\\art\\x.dds", nullptr},
        // An empty root holds every relative path, less one leading '\'.
        {"", "tex\\wood.dds", "tex\\wood.dds"},
        {"", "\\tex\\wood.dds", "tex\\wood.dds"},
        {"", "D:\\art\\tex\\wood.dds", nullptr},
        // Nothing that could leave the target root.
        {"D:\\art", "D:\\art\\..\\..\\Windows\\x.dll", nullptr},
        {"D:\\art", "D:\\art\\tex\\..\\x.dds", nullptr},
        {"D:\\art", "D:\\art\\tex/../x.dds", nullptr},
        {"D:\\art", "D:\\art\\tex\\..", nullptr},
        {"D:\\art", "D:\\art\\tex\\...\\x.dds", nullptr},
        {"D:\\art", "D:\\art\\tex\\.. \\x.dds", nullptr},
        {"D:\\art", "D:\\art\\C:\\Windows\\x.dll", nullptr},
        {"D:\\art", "D:\\art\\tex\\wood.dds:stream", nullptr},
        {"D:\\art", "D:\\art\\\\\\server\\share\\x.dds", nullptr},
        {"D:\\art", "D:\\art\\/etc/x", nullptr},
        // Names that only look like it are fine.
        {"D:\\art", "D:\\art\\tex\\..x.dds", "tex\\..x.dds"},
        {"D:\\art", "D:\\art\\tex\\x..dds", "tex\\x..dds"},
        {"D:\\art", "D:\\art\\.\\x.dds", ".\\x.dds"},
        {"D:\\art", "D:\\art\\\xC4\xBE\xCD\xB7.dds", "\xC4\xBE\xCD\xB7.dds"},
    });
}

// The root is found only where whole folders of the path spell it: never
// inside a name, at its start or at its end.
TEST(TexturePath, TheRootIsFoundAtWholeFolders)
{
    expectRelativePaths({
        {"D:\\art", "D:\\artwork\\wood.dds", nullptr},
        {"art", "D:\\myart\\wood.dds", nullptr},
        {"tex", "art\\texture\\wood.dds", nullptr},
        {"tex", "art\\con.tex\\wood.dds", nullptr},
        // A name that holds the root does not hide a later folder that is it.
        {"tex", "art\\texture\\tex\\wood.dds", "wood.dds"},
        {"art", "D:\\smart\\art\\x.dds", "x.dds"},
        {"art\\tex", "D:\\art\\tex\\x.dds", "x.dds"},
        {"art\\tex", "D:\\art\\texture\\x.dds", nullptr},
        {"art\\tex", "D:\\myart\\tex\\x.dds", nullptr},
        {"art/tex", "art/tex/x.dds", "x.dds"},
        // A root that begins with a separator begins a folder wherever it is.
        {"\\art", "D:\\art\\x.dds", "x.dds"},
        {"\\art", "D:\\my\\artwork\\x.dds", nullptr},
        {"D:", "D:\\x.dds", "x.dds"},
        {"D:", "CD:\\x.dds", nullptr},
        // A root that is the whole path leaves no name to copy.
        {"art", "D:\\art", ""},
    });
}

// "." is the folder the export runs in: it begins every relative path, and a
// root that begins with it is the rest of the root there. Elsewhere a "."
// folder of the path is an occurrence as any other.
TEST(TexturePath, TheDotRootBeginsEveryRelativePath)
{
    expectRelativePaths({
        {".", "art\\wood.dds", "art\\wood.dds"},
        {".", "art\\stone.dds", "art\\stone.dds"},
        {".", "wood.dds", "wood.dds"},
        {".", "art.dds", "art.dds"},
        {".", ".\\toolres\\default_texture.dds", "toolres\\default_texture.dds"},
        {".\\", ".\\toolres\\default_texture.dds", "toolres\\default_texture.dds"},
        {"./", "art/wood.dds", "art/wood.dds"},
        {".", ".\\.\\art\\wood.dds", "art\\wood.dds"},
        {".", "./art/wood.dds", "art/wood.dds"},
        {".\\.", "art\\wood.dds", "art\\wood.dds"},
        {".", ".hidden\\wood.dds", ".hidden\\wood.dds"},
        {".", "art\\.\\wood.dds", "art\\.\\wood.dds"},
        // What is not in the export's folder.
        {".", "..\\wood.dds", nullptr},
        {".", "\\art\\wood.dds", nullptr},
        {".", "D:\\art\\wood.dds", nullptr},
        {".", "D:wood.dds", nullptr},
        // A path not relative finds the root where a folder is ".".
        {".", "D:\\scene\\.\\art\\wood.dds", "art\\wood.dds"},
        // A root under ".".
        {".\\art", "art\\wood.dds", "wood.dds"},
        {".\\art", ".\\art\\wood.dds", "wood.dds"},
        {"./art", "art\\tex\\wood.dds", "tex\\wood.dds"},
        {".\\art", "artwork\\wood.dds", nullptr},
        {".\\art", "tex\\art\\wood.dds", nullptr},
        {".\\art", "D:\\x\\.\\art\\wood.dds", "wood.dds"},
        // ".." is no "." folder.
        {"..", "..\\art\\wood.dds", "art\\wood.dds"},
        {"..", "art\\wood.dds", nullptr},
    });
    // The default texture of the root "." is found under it.
    std::string relative;
    EXPECT_TRUE(VLEXP::relativeTexturePath(".", VLEXP::defaultTexturePath("."), relative));
    EXPECT_EQ(relative, VLEXP::DEFAULT_TEXTURE_PATH);
}

// In a double-byte code page a '\\' that ends a character separates nothing:
// GBK "乗" is 81 5C.
TEST(TexturePath, DoubleByteCharactersStayWhole)
{
    VLEXPTest::ScopedCodePage gbk("GBK");
    ASSERT_TRUE(gbk.ok());
    expectRelativePaths({
        // "乗.." is a name, not "..".
        {"D:\\art", "D:\\art\\\x81\x5C..\\x.dds", "\x81\x5C..\\x.dds"},
        {"D:\\art", "D:\\art\\\x81\x5C\\x.dds", "\x81\x5C\\x.dds"},
        // The root occurs only where a character begins.
        {"\\tex", "D:\\\x81\x5Ctex\\wood.dds", nullptr},
        {"\x81\x5C", "\x81\x5C\\wood.dds", "wood.dds"},
        // A root that ends in "乗" has no separator at its end.
        {"art\x81\x5C", "art\x81\x5C\\wood.dds", "wood.dds"},
        {"art\x81\x5C\\", "art\x81\x5C\\wood.dds", "wood.dds"},
        // Nor does a folder that ends in it: "tex" after "乗" is inside a name.
        {"tex", "art\\\x81\x5Ctex\\wood.dds", nullptr},
        {"tex", "art\\\x81\x5Ctex\\tex\\wood.dds", "wood.dds"},
        {"art", "art\x81\x5C\\wood.dds", nullptr},
        {".", "\x81\x5C\\wood.dds", "\x81\x5C\\wood.dds"},
    });
}

// An image made by ImageMagick reaches the target root byte for byte and
// the material names it by its relative path; the stored material holds
// that path as written.
TEST_F(TextureExport, CopiesARealImageAndBindsItsRelativePath)
{
    const std::string source = dir.file("src/tex/wood.png");
    ASSERT_EQ(ZelkTest::runCommand("convert -size 16x8 gradient:red-blue '" + source + "'"), 0);

    Material m;
    m.setTemplate("stdmtl");
    EXPECT_TRUE(exportTo(m, windowsPath("src\\tex\\wood.png")));
    EXPECT_EQ(ZelkTest::runCommand("cmp -s '" + source + "' '" + dir.file("out/tex/wood.png") + "'"), 0);
    EXPECT_EQ(failedCopies(), 0u);
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(textureOf(m, "g_DiffuseTex"), "tex\\wood.png");
    // The material holds the only reference.
    EXPECT_EQ(m.getTexture(FixedString("g_DiffuseTex"))->getRefCount(), 1);

    const std::vector<uint8_t> expected = ZelkTest::hexBytes(
        "66 00 08 4D 61 74 65 72 69 61 6C"                  // version 102, "Material"
        "00 00"                                             // no name
        "06 00 73 74 64 6D 74 6C"                           // "stdmtl"
        "01 00 00 00"                                       // one parameter
        "05 00 00 00"                                       // type 5, texture
        "0C 00 67 5F 44 69 66 66 75 73 65 54 65 78"         // "g_DiffuseTex"
        "0C 00 74 65 78 5C 77 6F 6F 64 2E 70 6E 67");       // "tex\wood.png"
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveRecord(&m)), ZelkTest::toHex(expected));
}

TEST_F(TextureExport, ReplacesAnExistingTarget)
{
    ZelkTest::writeFileText(dir.file("src/tex/rock.dds"), "new rock");
    ZelkTest::writeFileText(dir.file("out/tex/rock.dds"), "an older and longer rock");
    Material m;
    m.setTemplate("stdmtl");
    EXPECT_TRUE(exportTo(m, windowsPath("src\\tex\\rock.dds")));
    EXPECT_EQ(fileText("out/tex/rock.dds"), "new rock");
    EXPECT_EQ(failedCopies(), 0u);
}

// The host finds "TEST.PNG" when the file is "test.png"; the material keeps
// the name the scene gave.
TEST_F(TextureExport, FindsTheSourceWhateverItsLetterCase)
{
    ZelkTest::writeFileText(dir.file("src/tex/test.png"), "png");
    Material m;
    m.setTemplate("stdmtl");
    EXPECT_TRUE(exportTo(m, windowsPath("src\\TEX\\TEST.PNG")));
    EXPECT_EQ(failedCopies(), 0u);
    EXPECT_EQ(fileText("out/tex/TEST.PNG"), "png");
    EXPECT_EQ(textureOf(m, "g_DiffuseTex"), "TEX\\TEST.PNG");
}

TEST_F(TextureExport, OutsideTheRootIsRefusedWithAMessage)
{
    ZelkTest::writeFileText(dir.file("elsewhere.dds"), "x");
    const std::string outside = windowsPath("elsewhere.dds");
    const std::string traversal = windowsPath("src\\..\\..\\evil.dll");
    for (const std::string& path : {outside, traversal}) {
        SCOPED_TRACE(path);
        boxes.clear();
        Material m;
        m.setTemplate("stdmtl");
        EXPECT_FALSE(exportTo(m, path));
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.text(0), "贴图需要放在贴图根目录里:" + path);
        EXPECT_EQ(boxes.caption(0), "Error!");
        EXPECT_EQ(boxes.calls()[0].owner, nullptr);
        EXPECT_EQ(boxes.calls()[0].flags, Platform::MB_OK);
        EXPECT_EQ(textureOf(m, "g_DiffuseTex"), "(none)");
        EXPECT_TRUE(m.getParams().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "evil.dll"));
    EXPECT_EQ(failedCopies(), 0u);
}

// The message is cut to what its 256-unit buffer holds, never inside a
// surrogate pair.
TEST_F(TextureExport, LongMessagesAreCut)
{
    std::string path = "Z:\\";
    while (path.size() < 1000)
        path += "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units
    Material m;
    EXPECT_FALSE(exportTo(m, path));
    ASSERT_EQ(boxes.count(), 1u);
    const std::u16string text = boxes.calls()[0].text;
    EXPECT_LE(text.size(), 255u);
    EXPECT_GE(text.size(), 254u);
    EXPECT_FALSE(text.back() >= 0xD800 && text.back() <= 0xDBFF);
}

// Copies that fail are logged with both paths and counted; the material is
// bound all the same.
TEST_F(TextureExport, FailedCopiesAreLoggedAndCounted)
{
    ZelkTest::writeFileText(dir.file("src/tex/a.dds"), "a");
    std::filesystem::create_directories(dir.path() / "src" / "net");
    ZelkTest::writeFileText(dir.file("src/net/a.dds"), "a");
    std::filesystem::create_directories(dir.path() / "locked" / "net");
    ::chmod(dir.file("locked/net").c_str(), 0555);
    // Root ignores permission bits; /proc/net takes no new files from anyone.
    const std::string readOnly = ::geteuid() == 0 ? std::string("/proc") : windowsPath("locked");

    const struct {
        const char* what;
        std::string target;
        std::string relative;
    } cases[] = {
        {"missing target folder", windowsPath("out\\nope"), "tex\\a.dds"},
        {"read-only target folder", readOnly, "net\\a.dds"},
        {"missing source", windowsPath("out"), "tex\\missing.dds"},
        {"no target root", "", "tex\\a.dds"},
    };
    uint32_t expectedFailures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setRoots(windowsPath("src"), c.target);
        log.clear();
        Material m;
        m.setTemplate("stdmtl");
        const std::string source = windowsPath("src\\" + c.relative);
        EXPECT_TRUE(exportTo(m, source));
        EXPECT_EQ(failedCopies(), ++expectedFailures);
        ASSERT_EQ(log.count(), 1u);
        const ZelkTest::LogRecord r = log.records()[0];
        EXPECT_EQ(r.unit, "vlexptexture");
        EXPECT_EQ(r.level, Zelk::LOG_ERROR);
        EXPECT_NE(r.text.find(source), std::string::npos) << r.text;
        if (!c.target.empty()) {
            EXPECT_NE(r.text.find(c.target + "\\" + c.relative), std::string::npos) << r.text;
        }
        EXPECT_EQ(textureOf(m, "g_DiffuseTex"), c.relative);
        EXPECT_EQ(boxes.count(), 0u);
    }
    ::chmod(dir.file("locked/net").c_str(), 0755);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "locked" / "net"));
}

// A fresh target root takes the textures' folders: those of the relative
// path are made under it, never the root itself or above it, and only for a
// source that is there.
TEST_F(TextureExport, MakesTheFoldersUnderTheTargetRoot)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "src" / "deep" / "er");
    ZelkTest::writeFileText(dir.file("src/deep/er/x.dds"), "x");
    const struct {
        const char* what;
        std::string target;
        std::string relative;
        bool copied;
        const char* made; // the folder that exists afterwards, or null
        const char* notMade;
    } cases[] = {
        {"two levels", windowsPath("fresh"), "deep\\er\\x.dds", true, "fresh/deep/er", nullptr},
        {"a root with a separator at its end", windowsPath("fresh") + "\\", "deep\\er\\x.dds", true,
         "fresh/deep/er", nullptr},
        {"'/' between folders", windowsPath("fresh"), "deep/er/x.dds", true, "fresh/deep/er", nullptr},
        {"a missing root is not made", windowsPath("none\\root"), "deep\\er\\x.dds", false, nullptr, "none"},
        {"a missing source makes nothing", windowsPath("fresh"), "deep\\gone\\x.dds", false, nullptr,
         "fresh/deep/gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "fresh");
        fs::create_directories(dir.path() / "fresh");
        setRoots(windowsPath("src"), c.target);
        VLEXP::ExportContext& run = context(0, 0);
        Material m;
        m.setTemplate("stdmtl");
        EXPECT_TRUE(VLEXP::exportTexture(run, windowsPath("src\\") + c.relative, m, "g_DiffuseTex"));
        EXPECT_EQ(run.report.failedCopies().empty(), c.copied);
        EXPECT_EQ(textureOf(m, "g_DiffuseTex"), c.relative);
        if (c.made) {
            EXPECT_TRUE(fs::is_directory(dir.path() / c.made));
            EXPECT_EQ(fileText(std::string(c.made) + "/x.dds"), "x");
        }
        if (c.notMade) {
            EXPECT_FALSE(fs::exists(dir.path() / c.notMade));
        }
    }
    // A folder there in another letter case is the folder.
    fs::remove_all(dir.path() / "fresh");
    fs::create_directories(dir.path() / "fresh" / "Deep");
    setRoots(windowsPath("src"), windowsPath("fresh"));
    VLEXP::ExportContext& run = context(0, 0);
    Material m;
    EXPECT_TRUE(VLEXP::exportTexture(run, windowsPath("src\\deep\\er\\x.dds"), m, "g_DiffuseTex"));
    EXPECT_TRUE(run.report.failedCopies().empty());
    EXPECT_EQ(fileText("fresh/Deep/er/x.dds"), "x");
    EXPECT_FALSE(fs::exists(dir.path() / "fresh" / "deep"));
}

// A folder whose GBK name ends in the byte 0x5C ("乗" is 81 5C) is made
// whole.
TEST_F(TextureExport, FoldersWithDoubleByteNames)
{
    VLEXPTest::ScopedCodePage gbk("GBK");
    ASSERT_TRUE(gbk.ok());
    std::filesystem::create_directories(dir.path() / "src" / "乗");
    ZelkTest::writeFileText(dir.file("src/乗/x.dds"), "x");
    const std::string folder = "\x81\x5C"; // "乗" in GBK
    setRoots(windowsPath("src"), windowsPath("out"));
    VLEXP::ExportContext& run = context(0, 0);
    Material m;
    m.setTemplate("stdmtl");
    EXPECT_TRUE(VLEXP::exportTexture(run, windowsPath("src\\") + folder + "\\x.dds", m, "g_DiffuseTex"));
    EXPECT_TRUE(run.report.failedCopies().empty());
    EXPECT_EQ(fileText("out/乗/x.dds"), "x");
    EXPECT_EQ(textureOf(m, "g_DiffuseTex"), folder + "\\x.dds");
}

// The export's report keeps each copy that failed: the texture's path, where
// it was to go and the copy's system error (none tried without a target root).
TEST_F(TextureExport, TheReportKeepsEachFailedCopyWithItsReason)
{
    ZelkTest::writeFileText(dir.file("src/tex/a.dds"), "a");
    const struct {
        const char* what;
        std::string targetRoot;
        std::string relative;
        std::string target;
        Platform::DWORD reason;
    } cases[] = {
        {"missing target folder", windowsPath("out\\nope"), "tex\\a.dds", windowsPath("out\\nope\\tex\\a.dds"),
         Platform::ERROR_PATH_NOT_FOUND},
        {"missing source", windowsPath("out"), "tex\\gone.dds", windowsPath("out\\tex\\gone.dds"),
         Platform::ERROR_FILE_NOT_FOUND},
        {"no target root", "", "tex\\a.dds", "", Platform::ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setRoots(windowsPath("src"), c.targetRoot);
        VLEXP::ExportContext& run = context(0, 0);
        Material m;
        const std::string source = windowsPath("src\\" + c.relative);
        EXPECT_TRUE(VLEXP::exportTexture(run, source, m, "g_DiffuseTex"));
        ASSERT_EQ(run.report.failedCopies().size(), 1u);
        const VLEXP::ExportReport::FailedCopy& failed = run.report.failedCopies()[0];
        EXPECT_EQ(failed.source, source);
        EXPECT_EQ(failed.target, c.target);
        EXPECT_EQ(failed.reason, c.reason);
    }
    EXPECT_EQ(failedCopies(), 3u);
}

// A parameter the template does not declare drops the texture; the file is
// copied all the same. A material without template keeps nothing.
TEST_F(TextureExport, UndeclaredParametersDropTheTexture)
{
    ZelkTest::writeFileText(dir.file("src/tex/b.dds"), "b");
    Material m;
    m.setTemplate("stdmtl");
    EXPECT_TRUE(exportTo(m, windowsPath("src\\tex\\b.dds"), "g_NotThere"));
    EXPECT_TRUE(m.getParams().empty());
    EXPECT_EQ(fileText("out/tex/b.dds"), "b");

    Material bare;
    EXPECT_TRUE(exportTo(bare, windowsPath("src\\tex\\b.dds")));
    EXPECT_TRUE(bare.getParams().empty());
}

// The copy is the source's bytes, permission bits and modification time,
// put in the earlier copy's place whole: a second name of the earlier copy
// keeps what it held, nothing hidden is left, and a link has the file it
// names replaced.
TEST_F(TextureExport, ACopyTakesTheEarlierCopysPlaceWhole)
{
    namespace fs = std::filesystem;
    const std::vector<uint8_t> texture = ZelkTest::noiseBytes(300000, 1), earlier = ZelkTest::noiseBytes(500000, 2);
    ZelkTest::writeFileBytes(dir.file("src/tex/big.dds"), texture);
    ::chmod(dir.file("src/tex/big.dds").c_str(), 0640);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("src/tex/big.dds").c_str(), old, 0), 0);
    ZelkTest::writeFileBytes(dir.file("out/tex/big.dds"), earlier);
    fs::create_hard_link(dir.path() / "out/tex/big.dds", dir.path() / "out/kept.dds");
    fs::create_directories(dir.path() / "elsewhere");
    ZelkTest::writeFileBytes(dir.file("elsewhere/real.dds"), earlier);
    fs::create_symlink("../../elsewhere/real.dds", dir.path() / "out/tex/linked.dds");
    ZelkTest::writeFileBytes(dir.file("src/tex/linked.dds"), texture);

    for (const char* name : {"big.dds", "linked.dds"}) {
        Material m;
        m.setTemplate("stdmtl");
        EXPECT_TRUE(exportTo(m, windowsPath("src\\tex\\") + name)) << name;
    }
    EXPECT_EQ(failedCopies(), 0u);
    EXPECT_EQ(ZelkTest::readFileBytes(dir.file("out/tex/big.dds")), texture);
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("out/tex/big.dds").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(ZelkTest::readFileBytes(dir.file("out/kept.dds")), earlier);

    EXPECT_TRUE(fs::is_symlink(dir.path() / "out/tex/linked.dds"));
    EXPECT_EQ(ZelkTest::readFileBytes(dir.file("elsewhere/real.dds")), texture);
    EXPECT_EQ(ZelkTest::hiddenSaveFiles(dir.file("out/tex")), std::vector<std::string>{});
    EXPECT_EQ(ZelkTest::hiddenSaveFiles(dir.file("elsewhere")), std::vector<std::string>{});
}

// A copy that fails leaves what was at its target byte for byte and nothing
// hidden beside it. A pipe at either end is refused, never opened, so it
// cannot hold the export.
TEST_F(TextureExport, AFailedCopyLeavesTheEarlierCopy)
{
    namespace fs = std::filesystem;
    const std::vector<uint8_t> earlier = ZelkTest::noiseBytes(4000, 3);
    const std::string newer = "a newer texture, longer than nothing";
    for (const char* name : {"gone.dds", "folder.dds", "pipe.dds"})
        ZelkTest::writeFileBytes(dir.file(std::string("out/tex/") + name), earlier);
    fs::create_directories(dir.path() / "src/tex/folder.dds");
    ASSERT_EQ(::mkfifo(dir.file("src/tex/pipe.dds").c_str(), 0644), 0);
    ZelkTest::writeFileText(dir.file("src/tex/piped.dds"), newer);
    ASSERT_EQ(::mkfifo(dir.file("out/tex/piped.dds").c_str(), 0644), 0);
    ZelkTest::writeFileText(dir.file("src/tex/dir.dds"), newer);
    fs::create_directories(dir.path() / "out/tex/dir.dds");
    ZelkTest::writeFileBytes(dir.file("src/tex/self.dds"), earlier);

    const struct {
        const char* what;
        const char* name;
        const char* targetRoot;
        Platform::DWORD reason;
    } cases[] = {
        {"a missing source", "gone.dds", "out", Platform::ERROR_FILE_NOT_FOUND},
        {"a folder as source", "folder.dds", "out", Platform::ERROR_ACCESS_DENIED},
        {"a pipe as source", "pipe.dds", "out", Platform::ERROR_ACCESS_DENIED},
        {"a pipe as target", "piped.dds", "out", Platform::ERROR_ACCESS_DENIED},
        {"a folder as target", "dir.dds", "out", Platform::ERROR_ACCESS_DENIED},
        {"a file onto itself", "self.dds", "src", Platform::ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setRoots(windowsPath("src"), windowsPath(c.targetRoot));
        VLEXP::ExportContext& run = context(0, 0);
        Material m;
        m.setTemplate("stdmtl");
        EXPECT_TRUE(VLEXP::exportTexture(run, windowsPath("src\\tex\\") + c.name, m, "g_DiffuseTex"));
        ASSERT_EQ(run.report.failedCopies().size(), 1u);
        EXPECT_EQ(run.report.failedCopies()[0].reason, c.reason);
        EXPECT_EQ(textureOf(m, "g_DiffuseTex"), std::string("tex\\") + c.name);
    }
    for (const char* name : {"gone.dds", "folder.dds", "pipe.dds"})
        EXPECT_EQ(ZelkTest::readFileBytes(dir.file(std::string("out/tex/") + name)), earlier) << name;
    EXPECT_TRUE(fs::is_fifo(dir.path() / "out/tex/piped.dds"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "out/tex/dir.dds"));
    EXPECT_EQ(ZelkTest::readFileBytes(dir.file("src/tex/self.dds")), earlier);
    EXPECT_EQ(ZelkTest::hiddenSaveFiles(dir.file("out/tex")), std::vector<std::string>{});
    EXPECT_EQ(ZelkTest::hiddenSaveFiles(dir.file("src/tex")), std::vector<std::string>{});
}

// A target the user may not write is refused, as writing it would be, and
// keeps its bytes. Run as another user where the tests run as the
// superuser.
TEST_F(TextureExport, ATargetThatMayNotBeWrittenKeepsItsBytes)
{
    namespace fs = std::filesystem;
    const std::vector<uint8_t> earlier = ZelkTest::noiseBytes(4000, 4);
    ZelkTest::writeFileText(dir.file("src/tex/ro.dds"), "newer");
    ZelkTest::writeFileBytes(dir.file("out/tex/ro.dds"), earlier);
    for (const fs::path& folder : {dir.path(), dir.path() / "src", dir.path() / "src/tex", dir.path() / "out"})
        fs::permissions(folder, fs::perms(0755));
    fs::permissions(dir.path() / "out/tex", fs::perms(0777));
    fs::permissions(dir.path() / "src/tex/ro.dds", fs::perms(0644));
    fs::permissions(dir.path() / "out/tex/ro.dds", fs::perms(0444));
    const int status = ZelkTest::runInChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 77;
        VLEXP::ExportContext& run = context(0, 0);
        Material m;
        VLEXP::exportTexture(run, windowsPath("src\\tex\\ro.dds"), m, "g_DiffuseTex");
        const auto& failed = run.report.failedCopies();
        return failed.size() == 1 && failed[0].reason == Platform::ERROR_ACCESS_DENIED ? 0 : 1;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot become another user";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ZelkTest::readFileBytes(dir.file("out/tex/ro.dds")), earlier);
    EXPECT_EQ(ZelkTest::hiddenSaveFiles(dir.file("out/tex")), std::vector<std::string>{});
}

// One export copies each texture once, however many materials name it: a
// path seen before, or another path of the same file with the same name
// under the target root, binds its name and copies nothing.
TEST_F(TextureExport, EachTextureIsCopiedOncePerExport)
{
    ZelkTest::writeFileText(dir.file("src/tex/a.dds"), "first");
    VLEXP::ExportContext& run = context(0, 0);
    // The name is the rest of the path under the root "<dir>\src".
    for (const char* name : {"tex\\a.dds", "tex\\a.dds", "TEX\\A.DDS", "tex\\.\\a.dds", "tex/a.dds"}) {
        SCOPED_TRACE(name);
        Material m;
        m.setTemplate("stdmtl");
        EXPECT_TRUE(VLEXP::exportTexture(run, windowsPath("src") + "\\" + name, m, "g_DiffuseTex"));
        EXPECT_EQ(textureOf(m, "g_DiffuseTex"), name);
        // Had it been copied again, the target would hold the new bytes.
        ZelkTest::writeFileText(dir.file("src/tex/a.dds"), std::string("after ") + name);
    }
    EXPECT_EQ(fileText("out/tex/a.dds"), "first");
    EXPECT_TRUE(run.report.failedCopies().empty());
    EXPECT_EQ(boxes.count(), 0u);

    // A copy that failed is not tried again, and is told once.
    Material m;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(VLEXP::exportTexture(run, windowsPath("src\\tex\\gone.dds"), m, "g_DiffuseTex"));
    EXPECT_EQ(log.count(), 1u);
    ASSERT_EQ(run.report.failedCopies().size(), 1u);
    EXPECT_EQ(run.report.failedCopies()[0].reason, Platform::ERROR_FILE_NOT_FOUND);

    // The next export copies again.
    VLEXP::ExportContext& next = context(0, 0);
    EXPECT_TRUE(VLEXP::exportTexture(next, windowsPath("src\\tex\\a.dds"), m, "g_DiffuseTex"));
    EXPECT_EQ(fileText("out/tex/a.dds"), "after tex/a.dds");
}

// Two files whose names are one under the target root: the second is not
// copied over the first, and the report names both and the name. The host's
// file system tells neither letter case nor '\' from '/' apart, so
// "tex\a.dds" and "TEX/A.dds" are one name there, though they are two files
// here; so are two folders whose whole-folder root gives the same rest.
TEST_F(TextureExport, TwoFilesOfOneNameAreNotCopiedOntoIt)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "src" / "TEX");
    ZelkTest::writeFileText(dir.file("src/tex/a.dds"), "lower");
    ZelkTest::writeFileText(dir.file("src/TEX/A.dds"), "upper");
    for (const char* folder : {"one/tex", "two/tex"}) {
        fs::create_directories(dir.path() / folder);
        ZelkTest::writeFileText(dir.file(std::string(folder) + "/b.dds"), folder);
    }
    const struct {
        const char* what;
        std::string root;
        std::string first, second; // the paths under the test folder
        const char* firstName;
        const char* secondName;
        const char* copy;  // the target, under out/
        const char* bytes; // what it holds
    } cases[] = {
        {"letter case and slashes", windowsPath("src"), "src\\tex\\a.dds", "src\\TEX/A.dds", "tex\\a.dds",
         "TEX/A.dds", "tex/a.dds", "lower"},
        {"two folders of the root's name", "tex", "one\\tex\\b.dds", "two\\tex\\b.dds", "b.dds", "b.dds", "b.dds",
         "one/tex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        log.clear();
        setRoots(c.root, windowsPath("out"));
        VLEXP::ExportContext& run = context(0, 0);
        Material first, second;
        first.setTemplate("stdmtl");
        second.setTemplate("stdmtl");
        const std::string firstPath = windowsPath("") + c.first, secondPath = windowsPath("") + c.second;
        EXPECT_TRUE(VLEXP::exportTexture(run, firstPath, first, "g_DiffuseTex"));
        EXPECT_TRUE(VLEXP::exportTexture(run, secondPath, second, "g_DiffuseTex"));
        // Once more: told once.
        EXPECT_TRUE(VLEXP::exportTexture(run, secondPath, second, "g_DiffuseTex"));
        EXPECT_EQ(fileText(std::string("out/") + c.copy), c.bytes);
        EXPECT_EQ(textureOf(first, "g_DiffuseTex"), c.firstName);
        EXPECT_EQ(textureOf(second, "g_DiffuseTex"), c.secondName);

        ASSERT_EQ(run.report.failedCopies().size(), 1u);
        const VLEXP::ExportReport::FailedCopy& failed = run.report.failedCopies()[0];
        EXPECT_EQ(failed.source, secondPath);
        EXPECT_EQ(failed.heldBy, firstPath);
        EXPECT_EQ(failed.name, c.secondName);
        ASSERT_EQ(log.count(), 1u);
        EXPECT_NE(log.records()[0].text.find(secondPath), std::string::npos) << log.records()[0].text;
        EXPECT_NE(log.records()[0].text.find(firstPath), std::string::npos) << log.records()[0].text;

        EXPECT_FALSE(run.report.summarize());
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.text(0), "1个贴图文件复制失败\n贴图重名，未复制:" + secondPath + "与" +
                                     firstPath + "都名为" + c.secondName);
        EXPECT_EQ(boxes.caption(0), "Error");
    }
}
