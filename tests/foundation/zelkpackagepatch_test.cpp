/*
 * Tests the patch overlay package, a folder under the mount path ("data/http/update/" plus an
 * optional update-version subfolder) whose stored files are listed by a 32-digit hex key of the
 * requested name and served only after setEnabled(true). The fixture mounts a temporary directory
 * into a FileManager and adds the overlay as a PKG_PATCH package, so requests reach the overlay
 * both directly and through the manager. The tests cover where the root lies and that it is
 * created, lookup by digest, memory versus on-disk streams, refusal of stored names that leave the
 * folder or of keys of the wrong form, and loadWholeFile's argument checks.
 */
#include "engine/foundation/zelkpackagepatch.h"

#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkplatform.h"
#include "tests/foundation/packagetestutil.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk;
using PackageTest::bytesOf;
using PackageTest::readAll;
using ZelkTest::LogCapture;
using ZelkTest::TempDir;
namespace fs = std::filesystem;

namespace {

// Sets the global update version for one scope and resets it to an empty string on exit, so a
// version chosen by one case cannot reach the next PatchFilePkg, which reads it when constructed.
class ScopedUpdateVersion {
public:
    explicit ScopedUpdateVersion(const char* version) { setUpdateVersion(version); }
    ~ScopedUpdateVersion() { setUpdateVersion(""); }
};

// The key as md5sum spells it.
std::string md5sumKey(const std::string& name)
{
    std::string out;
    // printf %s feeds the name's bytes without a trailing newline; md5sum prints the lowercase hex
    // digest followed by a file marker, so only the first 32 characters are kept.
    EXPECT_EQ(ZelkTest::runCommand("printf %s " + PackageTest::quoted(name) + " | md5sum", &out), 0);
    return out.substr(0, 32);
}

class PatchOverlayTest : public testing::Test {
protected:
    PatchOverlayTest()
    {
        // The base folder must exist before mounting; the overlay then creates its own update
        // folder beneath it, which the tests check with is_directory.
        fs::create_directories(base());
        // Registers the test support's directory package on m_files, which takes requests the
        // overlay leaves alone, such as the write at the end of
        // EnabledOverlayServesByDigestOfTheName.
        ZelkTest::mountDirectory(m_files);
    }
    std::string base() const { return m_tmp.str() + "/game/"; }
    // Mounts the overlay over "res" and returns it.
    PatchFilePkg* mount()
    {
        m_files.addPackage(FileManager::PKG_PATCH, "patch", base().c_str(), 10, true, nullptr, nullptr);
        // The cast gives null if whatever is registered as "patch" is not a PatchFilePkg, which
        // each caller asserts against.
        return dynamic_cast<PatchFilePkg*>(m_files.getPackage("patch"));
    }

    TempDir m_tmp;
    FileManager m_files;
};

} // namespace

// A freshly mounted overlay logs exactly one warning naming its root, then answers no name,
// because nothing is listed and it is not enabled.
TEST_F(PatchOverlayTest, FreshOverlayAnswersNothing)
{
    LogCapture log;
    PatchFilePkg* patch = mount();
    ASSERT_NE(patch, nullptr);
    const std::string root = base() + "data/http/update/";
    EXPECT_EQ(patch->getPatchRoot(), root);
    EXPECT_TRUE(fs::is_directory(root));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.has("zelkpackagepatch", log.records()[0].line, LOG_WARNING, "patch_root [" + root + "] "));
    ZelkTest::writeFileText(root + "x.bin", "stored");
    // Lookup goes by key, never by path, so the stored file "x.bin" cannot be reached under its
    // own name, under its root-relative path or under an empty name.
    for (const char* name : {"textures/a.png", "x.bin", "", "data/http/update/x.bin"}) {
        EXPECT_FALSE(patch->isFileExist(name)) << name;
        EXPECT_EQ(patch->openFile(name, true), nullptr) << name;
    }
    // Filled but not enabled: still nothing.
    ASSERT_TRUE(patch->addFile(PatchFilePkg::makeKey("textures/a.png"), "x.bin", 1));
    EXPECT_FALSE(patch->isFileExist("textures/a.png"));
    EXPECT_EQ(patch->openFile("textures/a.png", true), nullptr);
    // A null name is refused without logging, so the count stays at the single mount warning.
    EXPECT_FALSE(patch->isFileExist(nullptr));
    EXPECT_EQ(log.count(), 1u);
}

TEST_F(PatchOverlayTest, RootFollowsTheUpdateVersion)
{
    struct Case {
        const char* version;
        const char* folder;
    };
    // The root is data/http/update/ followed by the version and a slash when a version is set; an
    // empty or a null version gives the bare folder, and getUpdateVersion still returns a non-null
    // string after null was set.
    const Case cases[] = {{"1.2.3", "data/http/update/1.2.3/"}, {"", "data/http/update/"},
                          {nullptr, "data/http/update/"}};
    for (const Case& c : cases) {
        ScopedUpdateVersion version(c.version);
        ASSERT_NE(getUpdateVersion(), nullptr);
        PatchFilePkg patch(base());
        EXPECT_EQ(patch.getPatchRoot(), base() + c.folder);
        EXPECT_TRUE(fs::is_directory(base() + c.folder)) << c.folder;
    }
    // Backslashes of the mount path became slashes before the overlay saw it.
    ScopedUpdateVersion version("7");
    // The mount path is given with backslashes, yet the root comes out as
    // /win/data/http/update/7/, so the separators were converted before the overlay was built.
    m_files.addPackage(FileManager::PKG_PATCH, "win", (m_tmp.str() + "\\win\\").c_str(), 3, true, nullptr, nullptr);
    auto* patch = dynamic_cast<PatchFilePkg*>(m_files.getPackage("win"));
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->getPatchRoot(), m_tmp.str() + "/win/data/http/update/7/");
    EXPECT_TRUE(fs::is_directory(patch->getPatchRoot()));
}

TEST_F(PatchOverlayTest, EnabledOverlayServesByDigestOfTheName)
{
    PatchFilePkg* patch = mount();
    ASSERT_NE(patch, nullptr);
    // The key is compared with an independent md5sum run, so makeKey is the lowercase hex MD5 of
    // the name's raw bytes with nothing appended.
    const std::string key = md5sumKey("textures/a.png");
    EXPECT_EQ(PatchFilePkg::makeKey("textures/a.png"), key);
    EXPECT_EQ(PatchFilePkg::makeKey(""), "d41d8cd98f00b204e9800998ecf8427e");
    ZelkTest::writeFileText(patch->getPatchRoot() + "f001.bin", "patched bytes");
    ASSERT_TRUE(patch->addFile(key, "f001.bin", PatchFilePkg::MODE_MEMORY));
    patch->setEnabled(true);

    LogCapture log;
    // A hit logs one warning naming the call and the requested name; the misses further down log
    // nothing.
    EXPECT_TRUE(patch->isFileExist("textures/a.png"));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.records()[0].text, "patch_match isFileExist [textures/a.png] ");
    EXPECT_EQ(log.records()[0].level, LOG_WARNING);
    log.clear();

    // Through the file manager, backslashes and all.
    std::unique_ptr<DataStream> s(m_files.openFile("textures\\a.png", true));
    ASSERT_NE(s, nullptr);
    // MODE_MEMORY makes the open return a MemoryDataStream named by the requested name after
    // backslashes became slashes.
    EXPECT_NE(dynamic_cast<MemoryDataStream*>(s.get()), nullptr);
    EXPECT_EQ(s->getName(), "textures/a.png");
    EXPECT_EQ(readAll(*s), bytesOf("patched bytes"));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.records()[0].text, "patch_match openFile [textures/a.png] ");

    // Streamed from disk, named by the stored file.
    ASSERT_TRUE(patch->addFile(key, "f001.bin", 0));
    std::unique_ptr<DataStream> f(patch->openFile("textures/a.png", true));
    ASSERT_NE(f, nullptr);
    EXPECT_NE(dynamic_cast<FileHandleDataStream*>(f.get()), nullptr);
    EXPECT_EQ(f->getName(), patch->getPatchRoot() + "f001.bin");
    EXPECT_EQ(readAll(*f), bytesOf("patched bytes"));

    log.clear();
    // The key depends on the exact bytes, so a name differing only in case misses, and a write
    // request (read flag false) is never answered by the overlay; neither logs.
    EXPECT_EQ(patch->openFile("Textures/a.png", true), nullptr);
    EXPECT_EQ(patch->openFile("textures/a.png", false), nullptr);
    EXPECT_EQ(log.count(), 0u);
    // Never written through: a save goes on to "res".
    std::unique_ptr<DataStream> w(m_files.openFile((m_tmp.str() + "/out.bin").c_str(), false));
    EXPECT_NE(w, nullptr);
}

// A listed entry whose stored file is missing or is a directory gives null in both modes, while an
// empty file is served as a zero-length stream; each case still logs one match because the key was
// found before the open was tried.
TEST_F(PatchOverlayTest, StoredFilesThatCannotBeServed)
{
    PatchFilePkg* patch = mount();
    ASSERT_NE(patch, nullptr);
    patch->setEnabled(true);
    const std::string root = patch->getPatchRoot();
    fs::create_directories(root + "folder");
    ZelkTest::writeFileText(root + "empty.bin", "");
    struct Case {
        const char* name;
        const char* stored;
        int32_t mode;
        bool served;
    };
    const Case cases[] = {
        {"missing/0", "gone.bin", 0, false}, {"missing/1", "gone.bin", 1, false},
        {"folder/0", "folder", 0, false},    {"folder/1", "folder", 1, false},
        {"empty/0", "empty.bin", 0, true},   {"empty/1", "empty.bin", 1, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(patch->addFile(PatchFilePkg::makeKey(c.name), c.stored, c.mode)) << c.name;
        LogCapture log;
        std::unique_ptr<DataStream> s(patch->openFile(c.name, true));
        EXPECT_EQ(s != nullptr, c.served) << c.name;
        if (s) {
            EXPECT_EQ(s->size(), 0u) << c.name;
        }
        // Only the hit is logged.
        EXPECT_EQ(log.count(), 1u) << c.name;
    }
}

TEST(PatchOverlay, NamesFromOutsideAreChecked)
{
    TempDir tmp;
    PatchFilePkg patch(tmp.str() + "/");
    const std::string key = PatchFilePkg::makeKey("a");
    struct Case {
        std::string stored;
        bool accepted;
    };
    // Stored names must stay relative to the patch root: absolute or drive-prefixed paths, empty
    // names, an embedded NUL and any ".." component under either separator are refused, while dots
    // that are only part of a component, as in "a/..b" or "x..", are accepted.
    const Case cases[] = {
        {"sub/ok.bin", true},   {"a/..b", true},       {"..a/b", true},      {"x..", true},
        {"../x", false},        {"a/../../x", false},  {"..", false},        {"a/..", false},
        {"..\\x", false},       {"a\\..\\x", false},   {"/etc/passwd", false}, {"\\x", false},
        {"C:/x", false},        {"", false},           {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patch.addFile(key, c.stored, 0), c.accepted) << c.stored;
    // Keys must be exactly 32 lowercase hex digits: uppercase, 31 or 33 characters, a non-hex 'g'
    // and an empty key are refused.
    for (const std::string& bad : {std::string(32, 'A'), std::string(31, 'a'), std::string(33, 'a'),
                                   std::string(31, 'a') + "g", std::string()})
        EXPECT_FALSE(patch.addFile(bad, "ok.bin", 0)) << bad;
}

TEST(PatchOverlay, LoadWholeFile)
{
    TempDir tmp;
    ZelkTest::writeFileText(tmp.file("f.bin"), "whole file");
    // loadWholeFile needs both a path and an open FILE*; with either one null, or with a directory
    // opened as the file, it returns null.
    EXPECT_EQ(PatchFilePkg::loadWholeFile("a", nullptr, nullptr), nullptr);
    EXPECT_EQ(PatchFilePkg::loadWholeFile("a", tmp.file("f.bin").c_str(), nullptr), nullptr);
    EXPECT_EQ(PatchFilePkg::loadWholeFile("a", nullptr, std::fopen(tmp.file("f.bin").c_str(), "rb")), nullptr);
    EXPECT_EQ(PatchFilePkg::loadWholeFile("a", tmp.str().c_str(), std::fopen(tmp.str().c_str(), "rb")), nullptr);
    // On success the handle's stream carries the request name, not the disk path, and getStream
    // hands the stream to the caller, which owns and deletes it.
    std::unique_ptr<DataStreamHandle> h(
        PatchFilePkg::loadWholeFile("req/name", tmp.file("f.bin").c_str(), std::fopen(tmp.file("f.bin").c_str(), "rb")));
    ASSERT_NE(h, nullptr);
    DataStream* s = nullptr;
    ASSERT_TRUE(h->getStream(&s));
    std::unique_ptr<DataStream> owned(s);
    EXPECT_EQ(s->getName(), "req/name");
    EXPECT_EQ(readAll(*s), bytesOf("whole file"));
}
