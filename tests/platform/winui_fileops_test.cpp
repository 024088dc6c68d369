/*
 * Exercises the Windows-style file calls of the platform layer on a POSIX file system. The calls
 * covered are backslash path conversion, CopyFileW with its overwrite flag, copying of mode and
 * times, Windows error codes, lookup that ignores letter case, and one-level CreateDirectoryW. The
 * file-operation tests build files in a ZelkTest::TempDir and call the Windows function with
 * UTF-16 paths made by wide(). They then check the outcome with plain POSIX or std::filesystem
 * calls. Error cases call SetLastError(0) first, so GetLastError can only show what that one call
 * set.
 */
#include "platform/winui/winui.h"

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;

namespace {

// Every Windows call here takes UTF-16, so the UTF-8 test paths, the Chinese names included, pass
// through this before the call.
std::u16string wide(const std::string& utf8)
{
    return utf8ToUtf16String(utf8);
}

// Keeps the file's bytes one for one in a std::string, so a comparison sees exactly what the copy
// wrote, with no newline translation.
std::string readText(const std::string& path)
{
    const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(LocalPath, BackslashesBecomeSlashes)
{
    // Each backslash becomes exactly one slash: the doubled separator stays doubled and is not
    // collapsed.
    EXPECT_EQ(toLocalPath(std::string_view("C:\\max\\\\plugins\\VellPlugin.cfg")), "C:/max//plugins/VellPlugin.cfg");
    EXPECT_EQ(toLocalPath(std::string_view("a/b")), "a/b");
    // An empty path maps to an empty path, not to "." or "/".
    EXPECT_EQ(toLocalPath(std::string_view("")), "");
    // 8-bit paths keep their bytes (here GBK), wide ones become UTF-8.
    EXPECT_EQ(toLocalPath(std::string_view("\xB5\xBC\\x")), "\xB5\xBC/x");
    // A wide path is converted to UTF-8 and has its separators turned in the same step.
    EXPECT_EQ(toLocalPath(std::u16string_view(u"贴图\\木头.dds")), "贴图/木头.dds");
}

// In a double-byte code page the byte 0x5C can be the second half of a character. The path must
// therefore be walked by characters of the current code page, and only a 0x5C that stands on its
// own becomes a slash.
TEST(LocalPath, TrailBytesOfTheSystemCodePageStay)
{
    const std::string jo = ZelkTest::iconvBytes("乗", "GBK"); // 81 5C
    const std::string ha = ZelkTest::iconvBytes("俓", "GBK"); // 82 5C
    struct Case {
        const char* codePage;
        std::string path;
        std::string local;
    };
    // Under GBK every 5C inside jo or ha is kept. Under UTF-8 the same bytes are no character
    // pair, so 0x81 stands alone and the 5C after it turns into a slash, giving "out/a", 0x81,
    // "/b.zmod". A real three-byte UTF-8 character before a backslash still lets that backslash
    // convert.
    const Case cases[] = {
        {"GBK", "out\\a" + jo + "b.zmod", "out/a" + jo + "b.zmod"},
        {"GBK", jo + "\\" + ha, jo + "/" + ha},
        {"GBK", jo + "\\\\" + jo, jo + "//" + jo},
        {"GBK", "\\" + jo, "/" + jo},
        {"GBK", jo + jo + "\\", jo + jo + "/"},
        // A lead byte before a separator is no character's first half.
        {"GBK", jo.substr(0, 1) + "/x\\y", jo.substr(0, 1) + "/x/y"},
        {"UTF-8", "out\\a" + jo + "b.zmod", "out/a" + jo.substr(0, 1) + "/b.zmod"},
        {"UTF-8", "\xE4\xB9\x97\\x", "\xE4\xB9\x97/x"},
    };
    for (const Case& c : cases) {
        // The code page is switched for this case only and put back when page leaves scope. The
        // ASSERT stops the test if the page cannot be set, so a failed switch does not show up as
        // false path mismatches.
        ZelkTest::ScopedCodePage page(c.codePage);
        ASSERT_TRUE(page.ok());
        // The input is printed in hex because its bytes are not readable text.
        EXPECT_EQ(toLocalPath(std::string_view(c.path)), c.local) << c.codePage << " " << ZelkTest::toHex({c.path.begin(), c.path.end()});
    }
    // Wide paths are UTF-16, whatever the system code page.
    ZelkTest::ScopedCodePage page("GBK");
    // The set code page must not affect wide input, so 乗 reaches the result whole even though its
    // GBK form holds a 5C.
    EXPECT_EQ(toLocalPath(std::u16string_view(u"out\\乗\\x")), "out/乗/x");
}

TEST(CopyFile, CopiesReplacesAndRefusesWhenAsked)
{
    ZelkTest::TempDir dir;
    const std::string from = dir.file("wood.dds");
    const std::string to = dir.file("copy.dds");
    // The NUL, 0xFF and CR/LF bytes would show any copy that stops at a zero byte or translates
    // line ends.
    const std::vector<uint8_t> payload = {0x44, 0x44, 0x53, 0x20, 0x00, 0xFF, 0x0A, 0x0D};
    ZelkTest::writeFileBytes(from, payload);
    ::chmod(from.c_str(), 0640);
    // Access and modification times are set to one fixed past second, so a copy whose mtime came
    // from the clock, not the source, fails the check.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), old, 0), 0);

    // With failIfExists TRUE the copy still succeeds, because the target does not exist yet.
    EXPECT_TRUE(CopyFileW(wide(from).c_str(), wide(to).c_str(), TRUE));
    EXPECT_EQ(ZelkTest::readFileBytes(to), payload);
    struct stat info {};
    ASSERT_EQ(::stat(to.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);

    ZelkTest::writeFileText(to, "older and longer text");
    // The target now exists, so the call must fail with ERROR_FILE_EXISTS and leave the older text
    // as it was.
    EXPECT_FALSE(CopyFileW(wide(from).c_str(), wide(to).c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(readText(to), "older and longer text");

    // A file it replaces takes the source's bits and times too.
    ::chmod(to.c_str(), 0666);
    // The target holds 21 bytes of text and the payload is 8, so equality afterwards proves the
    // replace truncates rather than writing over the start of the old file.
    EXPECT_TRUE(CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE));
    EXPECT_EQ(ZelkTest::readFileBytes(to), payload);
    ASSERT_EQ(::stat(to.c_str(), &info), 0);
    // The target's own 0666 bits are dropped for the source's 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
}

TEST(CopyFile, WindowsPathsAndFailures)
{
    ZelkTest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "src" / "tex");
    std::filesystem::create_directories(dir.path() / "out" / "tex");
    // A Windows-form path under the temp folder. It is written through toLocalPath so that the
    // file lands where the copy will look for it.
    const std::string source = dir.str() + "\\src\\tex\\木头.dds";
    ZelkTest::writeFileText(toLocalPath(std::string_view(source)), "bits");

    // Both ends are given with backslashes and a non-ASCII final name.
    EXPECT_TRUE(CopyFileW(wide(source).c_str(), wide(dir.str() + "\\out\\tex\\木头.dds").c_str(), FALSE));
    EXPECT_EQ(readText(dir.file("out/tex/木头.dds")), "bits");

    struct Case {
        std::string from, to;
        DWORD error;
    };
    // A missing source gives ERROR_FILE_NOT_FOUND, and a missing target folder gives
    // ERROR_PATH_NOT_FOUND. A directory at either end gives ERROR_ACCESS_DENIED. Copying a file
    // onto itself gives ERROR_SHARING_VIOLATION, even when the target spells the path differently
    // with "." and a slash.
    const Case cases[] = {
        {dir.file("missing.dds"), dir.file("x.dds"), ERROR_FILE_NOT_FOUND},
        {source, dir.str() + "\\no-folder\\x.dds", ERROR_PATH_NOT_FOUND}, // no folder is made
        {dir.file("src"), dir.file("x.dds"), ERROR_ACCESS_DENIED},
        {source, dir.file("out"), ERROR_ACCESS_DENIED},
        {source, source, ERROR_SHARING_VIOLATION},
        {source, dir.str() + "/src/./tex/木头.dds", ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        // Cleared each time, so an error left by an earlier case cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(CopyFileW(wide(c.from).c_str(), wide(c.to).c_str(), FALSE)) << c.from << " -> " << c.to;
        EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
    }
    // No failing case leaves a partial x.dds behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.dds")));
    EXPECT_EQ(readText(dir.file("src/tex/木头.dds")), "bits") << "a file copied onto itself keeps its bytes";

    // A null source fails. After the empty source, the error must be ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(CopyFileW(nullptr, u"x", FALSE));
    EXPECT_FALSE(CopyFileW(u"", u"x", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A FIFO at either end is refused as what is not a regular file, never
// opened to wait: nobody writes the source, nobody reads the target. In a
// child with an alarm, so that a copy that waits fails the test (128 +
// SIGALRM) instead of holding it.
TEST(CopyFile, AFifoAtEitherEndIsRefusedAtOnce)
{
    ZelkTest::TempDir dir;
    ZelkTest::writeFileText(dir.file("wood.dds"), "bits");
    // Two FIFOs: in.dds is the source of the first case and out.dds the target of the second.
    ASSERT_EQ(::mkfifo(dir.file("in.dds").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(dir.file("out.dds").c_str(), 0644), 0);
    const struct {
        std::string from, to;
    } cases[] = {
        {dir.file("in.dds"), dir.file("x.dds")},
        {dir.file("wood.dds"), dir.file("out.dds")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        // Both flag values are tried. The test requires ERROR_ACCESS_DENIED either way, even with
        // TRUE, where the existing FIFO target might otherwise be reported as ERROR_FILE_EXISTS.
        for (const BOOL failIfExists : {FALSE, TRUE}) {
            // The lambda's return value becomes the child's status. Status 0 needs the copy to
            // have failed with ERROR_ACCESS_DENIED; a copy that succeeded or set another error
            // returns 1.
            const int status = ZelkTest::runInChild([&] {
                ::alarm(60);
                SetLastError(0);
                const BOOL copied = CopyFileW(wide(c.from).c_str(), wide(c.to).c_str(), failIfExists);
                return !copied && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
            });
            EXPECT_EQ(status, 0) << failIfExists;
        }
    }
    // The refused FIFO source made no target, and the FIFO target was not replaced by a regular
    // file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.dds")));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("out.dds")));
}

// Letter case does not count, as on the host: missing names are found by
// case, existing ones win, and new names keep the case they were given.
TEST(CopyFile, LetterCaseDoesNotCount)
{
    ZelkTest::TempDir dir;
    // The two trees differ in letter case (Art/tex against out/Tex), so the copies below must
    // resolve each component to its on-disk spelling.
    std::filesystem::create_directories(dir.path() / "Art" / "tex");
    std::filesystem::create_directories(dir.path() / "out" / "Tex");
    ZelkTest::writeFileText(dir.file("Art/tex/test.png"), "png bits");
    ZelkTest::writeFileText(dir.file("out/Tex/Wood.DDS"), "old");

    // Existing components take their on-disk spelling. A missing last name keeps the case it was
    // asked in, under resolved folders (Art/tex/new.png). After a missing component (nope), the
    // rest stays as given. "." and ".." stay as components, while the names around them are still
    // resolved. An empty path stays empty.
    const struct {
        std::string asked, found;
    } lookups[] = {
        {dir.file("Art/tex/test.png"), dir.file("Art/tex/test.png")},
        {dir.file("ART/TEX/TEST.PNG"), dir.file("Art/tex/test.png")},
        {dir.file("art/Tex/Test.png"), dir.file("Art/tex/test.png")},
        {dir.file("art/tex/new.png"), dir.file("Art/tex/new.png")},
        {dir.file("nope/TEX/x.png"), dir.file("nope/TEX/x.png")},
        {dir.file("art/./tex/../TEX/test.PNG"), dir.file("Art/./tex/../tex/test.png")},
        {"", ""},
    };
    for (const auto& l : lookups)
        EXPECT_EQ(findIgnoringCase(l.asked), l.found) << l.asked;

    // Both paths resolve to existing names, so the existing Wood.DDS is overwritten and no
    // lower-case twin is made beside it.
    EXPECT_TRUE(CopyFileW(wide(dir.str() + "\\ART\\Tex\\TEST.PNG").c_str(),
                          wide(dir.str() + "\\OUT\\tex\\wood.dds").c_str(), FALSE));
    EXPECT_EQ(readText(dir.file("out/Tex/Wood.DDS")), "png bits");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/tex/wood.dds")));
    // The folder resolves to out/Tex, while the new file keeps the spelling Fresh.png it was
    // given.
    EXPECT_TRUE(CopyFileW(wide(dir.str() + "\\art\\tex\\Test.png").c_str(),
                          wide(dir.str() + "\\out\\TEX\\Fresh.png").c_str(), FALSE));
    EXPECT_EQ(readText(dir.file("out/Tex/Fresh.png")), "png bits");

    // With two names of one spelling but for case, the exact one is taken.
    ZelkTest::writeFileText(dir.file("Art/tex/TEST.PNG"), "other bits");
    EXPECT_EQ(findIgnoringCase(dir.file("Art/tex/TEST.PNG")), dir.file("Art/tex/TEST.PNG"));
    // With no exact spelling among test.png and TEST.PNG, the lookup is expected to give TEST.PNG.
    EXPECT_EQ(findIgnoringCase(dir.file("Art/tex/Test.Png")), dir.file("Art/tex/TEST.PNG"));
}

// One level at a time, as Windows makes folders; a folder there in another
// letter case is the folder.
TEST(CreateDirectory, OneLevelWithItsErrors)
{
    ZelkTest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Out");
    ZelkTest::writeFileText(dir.file("file"), "x");
    // The parent Out exists, so only the last level has to be made.
    EXPECT_TRUE(CreateDirectoryW(wide(dir.str() + "\\Out\\tex").c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Out" / "tex"));
    // "out" resolves to the existing Out, so the new folder goes inside Out and no second "out"
    // appears.
    EXPECT_TRUE(CreateDirectoryW(wide(dir.str() + "\\out\\木头").c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Out" / "木头"));

    // An existing folder in any letter case, or an existing file, gives ERROR_ALREADY_EXISTS. A
    // missing parent, or a parent that is a file, gives ERROR_PATH_NOT_FOUND, and so does an empty
    // path.
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {dir.str() + "\\Out\\tex", ERROR_ALREADY_EXISTS},
        {dir.str() + "\\OUT\\TEX", ERROR_ALREADY_EXISTS},
        {dir.str() + "\\file", ERROR_ALREADY_EXISTS},
        {dir.str() + "\\none\\tex", ERROR_PATH_NOT_FOUND},
        {dir.str() + "\\file\\tex", ERROR_PATH_NOT_FOUND},
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CreateDirectoryW(wide(c.path).c_str(), nullptr)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // A failed call makes no intermediate folders.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}
