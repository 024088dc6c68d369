/*
 * Tests FileManager, which keeps its mounted packages sorted by priority and routes each open to
 * them, using directory packages on real temporary folders. Reads land in the highest package that
 * has the file. Writes and makeDirs land in the highest writable one. getInstance points at a
 * manager only while it lives. The tests also check what a duplicate or failing mount logs and
 * shows in a message box, the error a refused write reports, and the XOR descrambling applied to
 * reads under a registered path prefix. The helpers hold streams in unique_ptr so that resetting
 * one closes the file.
 */
#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelklog.h"
#include "platform/winui/messagebox.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::LogCapture;
using ZelkTest::TempDir;
namespace fs = std::filesystem;

namespace {

std::string readAll(DataStream& stream)
{
    // Sizes the buffer from size() and cuts it to the count read returned.
    std::string text(static_cast<size_t>(stream.size()), '\0');
    text.resize(stream.read(text.data(), text.size()));
    return text;
}

std::string readPath(FileManager& fm, const std::string& path)
{
    std::unique_ptr<DataStream> s(fm.openFile(path.c_str(), true));
    // A null stream becomes the text <null>, so a failed open shows up as a mismatch instead of a
    // crash.
    return s ? readAll(*s) : std::string("<null>");
}

// Written and deleted: the caller owns the stream, and deleting it closes it.
bool writePath(FileManager& fm, const std::string& path, const std::string& text)
{
    std::unique_ptr<DataStream> s(fm.openFile(path.c_str(), false));
    // True only when the open succeeded and every byte was written.
    return s && s->write(text.data(), text.size()) == text.size();
}

void addDir(FileManager& fm, const char* name, const std::string& root, int32_t priority, bool readOnly)
{
    fm.addPackage(FileManager::PKG_DIRECTORY, name, root.c_str(), priority, readOnly, nullptr, nullptr);
}

} // namespace

TEST(FileManager, InstancePointerFollowsTheLiveManager)
{
    // No manager exists before the scope, and the pointer is back to null once fm is destroyed.
    EXPECT_EQ(FileManager::getInstance(), nullptr);
    {
        FileManager fm;
        EXPECT_EQ(FileManager::getInstance(), &fm);
        addDir(fm, "res", "", 1, false);
        ASSERT_EQ(fm.getPackages().size(), 1u);
        FilePkgBase* res = fm.getPackage("res");
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->getName(), "res");
        EXPECT_EQ(res->getPriority(), 1);
        EXPECT_FALSE(res->isReadOnly());
        // Names are matched with case, and a null name finds nothing.
        EXPECT_EQ(fm.getPackage("RES"), nullptr);
        EXPECT_EQ(fm.getPackage(nullptr), nullptr);
    }
    EXPECT_EQ(FileManager::getInstance(), nullptr);
}

TEST(FileManager, ReadsAndWritesLandByPriority)
{
    struct Case {
        bool highReadOnly;
        bool forRead;
        const char* landsIn;
    };
    // A read lands in hi whenever hi has the file. A write skips hi only when hi is read-only, and
    // then falls to lo.
    const Case cases[] = {
        {false, true, "hi"},
        {false, false, "hi"},
        {true, true, "hi"},
        {true, false, "lo"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        for (const char* d : {"hi", "lo"}) {
            fs::create_directory(tmp.file(d));
            ZelkTest::writeFileText(tmp.file(std::string(d) + "/f.txt"), d);
        }
        FileManager fm;
        // Mounted low first: the list is sorted, not kept in mount order.
        addDir(fm, "lo", tmp.str() + "\\lo\\", 1, false);
        addDir(fm, "hi", tmp.str() + "/hi/", 5, c.highReadOnly);
        ASSERT_EQ(fm.getPackages().size(), 2u);
        EXPECT_EQ(fm.getPackages()[0]->getName(), "hi");
        // The backslashes in lo's root are turned into slashes when it is mounted, as getRoot
        // shows.
        EXPECT_EQ(static_cast<RawFilePkg*>(fm.getPackage("lo"))->getRoot(), tmp.str() + "/lo/");
        if (c.forRead) {
            EXPECT_EQ(readPath(fm, "f.txt"), c.landsIn);
        } else {
            ASSERT_TRUE(writePath(fm, "f.txt", "written"));
            for (const char* d : {"hi", "lo"}) {
                const std::vector<uint8_t> got = ZelkTest::readFileBytes(tmp.file(std::string(d) + "/f.txt"));
                // The package that was not written keeps its own name as its content.
                EXPECT_EQ(std::string(got.begin(), got.end()), std::string(d) == c.landsIn ? "written" : d) << d;
            }
        }
    }
}

TEST(FileManager, EqualPrioritiesKeepMountOrder)
{
    TempDir tmp;
    FileManager fm;
    for (const char* name : {"a", "b", "c", "d"})
        addDir(fm, name, tmp.str() + "/", std::string(name) == "c" ? 2 : 1, false);
    std::vector<std::string> order;
    for (FilePkgBase* p : fm.getPackages())
        order.push_back(p->getName());
    // c, at priority 2, comes first. a, b and d, all at 1, keep the order they were added in, so
    // the sort is stable.
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "d"}));
}

TEST(FileManager, WritingWithOnlyReadOnlyPackagesGivesNull)
{
    TempDir tmp;
    FileManager fm;
    addDir(fm, "ro", tmp.str() + "/", 1, true);
    // With only a read-only package the write open fails, and makeDirs below creates nothing.
    EXPECT_EQ(fm.openFile("new.txt", false), nullptr);
    EXPECT_FALSE(fs::exists(tmp.file("new.txt")));
    fm.makeDirs("out/sub/");
    EXPECT_FALSE(fs::exists(tmp.file("out")));
}

// A write no package opens says why: the reason of the package that could
// write files, not of a kind that writes none (a patch overlay mounted
// writable) nor of a read-only one, which is not asked.
TEST(FileManager, AWriteNoPackageOpensSaysWhy)
{
    TempDir tmp;
    // Each case mounts a writable patch overlay at priority 5, a directory package with an empty
    // root at priority 1, or both. It then reads the error reported through openFile's third
    // argument.
    const struct {
        const char* what;
        bool overlay, directory, readOnlyDirectory;
        std::string path;
        int error;
    } cases[] = {
        {"a missing folder under an overlay", true, true, false, tmp.file("missing/a.zmod"), ENOENT},
        {"only an overlay", true, false, false, tmp.file("a.zmod"), EROFS},
        {"only a read-only directory", false, false, true, tmp.file("a.zmod"), EROFS},
        {"an empty path", false, true, false, "", ENOENT},
        {"written under an overlay", true, true, false, tmp.file("a.zmod"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileManager fm;
        if (c.overlay)
            fm.addPackage(FileManager::PKG_PATCH, "patch", tmp.file("patch").c_str(), 5, false, nullptr, nullptr);
        if (c.directory || c.readOnlyDirectory)
            addDir(fm, "res", "", 1, c.readOnlyDirectory);
        // Starts at -1, so a call that never sets the error fails every case, including those
        // expecting 0.
        int error = -1;
        std::unique_ptr<DataStream> stream(fm.openFile(c.path.c_str(), false, &error));
        // A stream comes back exactly when the expected error is 0.
        EXPECT_EQ(stream != nullptr, c.error == 0);
        EXPECT_EQ(error, c.error);
    }
}

TEST(FileManager, MakeDirsUsesTheFirstWritablePackage)
{
    TempDir tmp;
    fs::create_directory(tmp.file("w"));
    FileManager fm;
    // The read-only package has the higher priority, so makeDirs must pass over it to w.
    // Backslashes separate folders, and the last part is taken as a file.
    addDir(fm, "ro", tmp.str() + "/", 9, true);
    addDir(fm, "w", tmp.str() + "/w/", 1, false);
    fm.makeDirs("out\\sub\\file.zmod");
    EXPECT_TRUE(fs::is_directory(tmp.file("w/out/sub")));
    EXPECT_FALSE(fs::exists(tmp.file("out")));
    // A null path must return without effect.
    fm.makeDirs(nullptr);
}

TEST(FileManager, MountMessages)
{
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture log;
    FileManager fm;
    addDir(fm, "res", "", 1, false);
    FilePkgBase* res = fm.getPackage("res");
    // A second mount under an existing name is refused with one severe log line and one message
    // box. The first package keeps its priority and write state.
    addDir(fm, "res", "elsewhere/", 7, true);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.records()[0].unit, "zelkfilesystem");
    EXPECT_EQ(log.records()[0].level, LOG_SEVERE);
    EXPECT_EQ(log.records()[0].text, "File Package res already exists!!");
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "File Package res already exists!!");
    ASSERT_EQ(fm.getPackages().size(), 1u);
    EXPECT_EQ(fm.getPackage("res"), res);
    EXPECT_EQ(res->getPriority(), 1);
    EXPECT_FALSE(res->isReadOnly());

    // The kinds that load from a file log their own reason first.
    struct Case {
        int32_t type;
        std::vector<std::string> expected;
    };
    // The package-file and zip kinds show the path with slashes in their own message and as given
    // in the manager's message. PKG_NONE and the unknown numbers 7 and -1 fail with no message at
    // all.
    const Case cases[] = {
        {FileManager::PKG_PACKAGE_FILE,
         {"open pkgfile error: C:/game/a.pkg", "Load pkgfile C:\\game\\a.pkg failed!"}},
        {FileManager::PKG_ZIP, {"Cannot open zipfile: C:/game/a.pkg", "Load zipfile C:\\game\\a.pkg failed!"}},
        {FileManager::PKG_NONE, {}},
        {7, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        log.clear();
        boxes.clear();
        fm.addPackage(c.type, "other", "C:\\game\\a.pkg", 3, true, "assets/", "assets/");
        EXPECT_EQ(fm.getPackage("other"), nullptr) << c.type;
        std::vector<std::string> texts;
        for (const ZelkTest::LogRecord& r : log.records()) {
            EXPECT_EQ(r.level, LOG_SEVERE);
            texts.push_back(r.text);
        }
        EXPECT_EQ(texts, c.expected) << c.type;
        ASSERT_EQ(boxes.count(), c.expected.size()) << c.type;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(boxes.text(i), c.expected[i]);
        if (!c.expected.empty()) {
            // The last record, the manager's own failure line, comes from the zelkfilesystem unit.
            EXPECT_EQ(log.records().back().unit, "zelkfilesystem");
        }
    }
    EXPECT_EQ(fm.getPackages().size(), 1u);
}

TEST(FileManager, EmptyRootServesAbsolutePaths)
{
    TempDir tmp;
    LogCapture log;
    FileManager fm;
    addDir(fm, "res", "", 1, false);
    // The bytes include zero, 0xFF, a newline and a carriage return, so any text-mode translation
    // would change the file.
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0xFE, 0xFF, 'z', '\n', '\r', 0x80};
    struct Case {
        std::string writePath;
        std::string onDisk;
    };
    // The same absolute path with backslashes must reach the file with slashes, as getName shows.
    std::string backslashed = tmp.file("b.zmod");
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    const Case cases[] = {
        {tmp.file("a.zmod"), tmp.file("a.zmod")},
        {backslashed, tmp.file("b.zmod")},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DataStream> out(fm.openFile(c.writePath.c_str(), false));
        ASSERT_NE(out, nullptr) << c.writePath;
        EXPECT_EQ(out->getName(), c.onDisk);
        ASSERT_EQ(out->write(bytes.data(), bytes.size()), bytes.size());
        // Deleting closes.
        out.reset();
        EXPECT_EQ(ZelkTest::readFileBytes(c.onDisk), bytes);
        std::unique_ptr<DataStream> in(fm.openFile(c.writePath.c_str(), true));
        ASSERT_NE(in, nullptr);
        // Four spare bytes in the buffer catch a read that returns more than was written.
        std::vector<uint8_t> back(bytes.size() + 4);
        back.resize(in->read(back.data(), back.size()));
        EXPECT_EQ(back, bytes);
    }
    // No directory is made on the way; a directory is no file.
    EXPECT_EQ(fm.openFile(tmp.file("missing/c.zmod").c_str(), false), nullptr);
    EXPECT_FALSE(fs::exists(tmp.file("missing")));
    EXPECT_EQ(fm.openFile(tmp.str().c_str(), true), nullptr);
    EXPECT_EQ(fm.openFile(tmp.str().c_str(), false), nullptr);
    EXPECT_EQ(fm.openFile(tmp.file("none.zmod").c_str(), true), nullptr);
    // None of these failed opens logs anything.
    EXPECT_EQ(log.count(), 0u);
}

TEST(FileManager, EmptyOrNullPathAsksNoPackage)
{
    TempDir tmp;
    ZelkTest::writeFileText(tmp.file("whole.txt"), "root itself");
    FileManager fm;
    // With this root an empty name would open the file named by the root.
    addDir(fm, "res", tmp.file("whole.txt"), 1, false);
    std::unique_ptr<DataStream> direct(fm.getPackage("res")->openFile("", true));
    ASSERT_NE(direct, nullptr);
    // The manager refuses empty and null names itself, so the root file is neither opened nor
    // truncated by the write open; its 11 bytes stay.
    EXPECT_EQ(fm.openFile("", true), nullptr);
    EXPECT_EQ(fm.openFile(nullptr, true), nullptr);
    EXPECT_EQ(fm.openFile("", false), nullptr);
    EXPECT_EQ(ZelkTest::readFileBytes(tmp.file("whole.txt")).size(), 11u);
}

TEST(FileManager, DescramblesFilesUnderAPrefix)
{
    TempDir tmp;
    std::vector<uint8_t> plain(20);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(0x30 + i);
    for (const char* name : {"data/sub/x", "datax/y", "data/x", "other/sub/x"}) {
        fs::create_directories(fs::path(tmp.file(name)).parent_path());
        ZelkTest::writeFileBytes(tmp.file(name), plain);
    }
    uint8_t key[FileManager::KEY_SIZE];
    for (size_t i = 0; i < sizeof key; ++i)
        key[i] = static_cast<uint8_t>(0xA0 + i);

    FileManager fm;
    addDir(fm, "res", tmp.str() + "/", 1, false);
    // The cases below show the prefix matches as text, not by folder: datax/y is descrambled,
    // while data/x, directly inside data, is not.
    fm.addEncryptPath("data", key);

    // Byte j is XOR-ed with key byte j mod 16: bytes 0 and 16 with key byte 0.
    std::vector<uint8_t> scrambled = plain;
    for (size_t j = 0; j < scrambled.size(); ++j)
        scrambled[j] ^= key[j % 16];
    // Byte 0 is 0x30 and byte 16 is 0x30 + 16 = 0x40; both are XOR-ed with key byte 0, which is
    // 0xA0.
    EXPECT_EQ(scrambled[0], 0x30 ^ 0xA0);
    EXPECT_EQ(scrambled[16], 0x40 ^ 0xA0);

    struct Case {
        const char* path;
        bool descrambled;
    };
    const Case cases[] = {
        {"data/sub/x", true},
        {"data\\sub\\x", true},
        {"datax/y", true},
        {"data/x", false},
        {"other/sub/x", false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DataStream> s(fm.openFile(c.path, true));
        ASSERT_NE(s, nullptr) << c.path;
        // Descrambling keeps the size at 20, and a read into 24 bytes gets no more than that.
        EXPECT_EQ(s->size(), 20u) << c.path;
        std::vector<uint8_t> got(24);
        got.resize(s->read(got.data(), got.size()));
        EXPECT_EQ(got, c.descrambled ? scrambled : plain) << c.path;
        std::string name = c.path;
        std::replace(name.begin(), name.end(), '\\', '/');
        // The name is the root plus the path with backslashes turned into slashes.
        EXPECT_EQ(s->getName(), tmp.str() + "/" + name) << c.path;
    }
    // Writing passes no filter: the bytes reach the file as written.
    std::unique_ptr<DataStream> w(fm.openFile("data/sub/x", false));
    ASSERT_NE(w, nullptr);
    // The write stream is a plain FileHandleDataStream, not a descrambling wrapper.
    EXPECT_NE(dynamic_cast<FileHandleDataStream*>(w.get()), nullptr);
    EXPECT_EQ(w->getName(), tmp.str() + "/data/sub/x");
    ASSERT_EQ(w->write(plain.data(), 16), 16u);
    w.reset();
    // The 16 written bytes replace the old 20, so the open for writing truncated the file.
    EXPECT_EQ(ZelkTest::readFileBytes(tmp.file("data/sub/x")), std::vector<uint8_t>(plain.begin(), plain.begin() + 16));

    // A null stream passed in gives null back.
    EXPECT_EQ(fm.decryptStream(nullptr, "data/sub/x"), nullptr);
}

TEST(FileManager, EmptyFileUnderAPrefixStaysEmpty)
{
    TempDir tmp;
    fs::create_directories(tmp.file("data/sub"));
    ZelkTest::writeFileBytes(tmp.file("data/sub/empty"), {});
    const uint8_t key[FileManager::KEY_SIZE] = {1};
    FileManager fm;
    addDir(fm, "res", tmp.str() + "/", 1, false);
    fm.addEncryptPath("data", key);
    std::unique_ptr<DataStream> s(fm.openFile("data/sub/empty", true));
    ASSERT_NE(s, nullptr);
    // An empty file under the prefix still reports size 0 and reads no byte.
    EXPECT_EQ(s->size(), 0u);
    uint8_t b;
    EXPECT_EQ(s->read(&b, 1), 0u);
}
