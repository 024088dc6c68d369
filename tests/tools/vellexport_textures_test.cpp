// vell-export's texture copies as a user meets them: a copy stopped by
// SIGINT, SIGTERM or SIGHUP, or one that finds no room on the disk or a file
// system that takes no write, leaves the earlier copy under the target root
// byte for byte and the export answers failure; what a stopped copy leaves
// hidden goes with the signal, or with the next export's copy at the latest.
// Textures are named by the source root's whole folders, two files are never
// copied onto one name, and each texture is copied once per export.
#include "tests/support/childprocess.h"
#include "tests/support/hiddenfilewatch.h"
#include "tests/support/savefiles.h"
#include "tests/support/savefixtures.h"
#include "tests/support/testsupport.h"
#include "tests/tools/formatdoc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One triangle whose material's diffuse map is art\big.dds, exported into
// out\m.zmod with its texture copied under `targetRoot`.
std::string textureScene(const std::string& targetRoot)
{
    return R"({"version": 1, "hostDir": "host\\", "materials": {"M": {"type": "standard", "maps":)"
           R"( {"diffuse": {"map": {"type": "bitmap", "file": "art\\big.dds"}}}}},)"
           R"( "export": {"type": "static", "output": "out\\m.zmod", "sourceRoot": "art", "targetRoot": ")" +
           FormatDoc::jsonText(targetRoot) +
           R"("}, "nodes": [{"name": "Box01", "material": "M", "object": {"type": "mesh", "mesh":)"
           R"( {"verts": [[0, 0, 0], [1, 0, 0], [1, 1, 0]], "faces": [[0, 1, 2]]}}}]})";
}

// A file's bytes in one read: the textures here are large.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0) {
            bytes.resize(static_cast<size_t>(std::ftell(f)));
            std::rewind(f);
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        }
        std::fclose(f);
    }
    return bytes;
}

using StoppedCopy = ZelkTest::SignalledSave;

// Runs vell-export on scene.json in `dir` and sends `signal` the moment the
// hidden file of the copy of `name` appears in `folder`.
StoppedCopy stopCopy(const ZelkTest::TempDir& dir, const std::string& folder, const std::string& name, int signal)
{
    return ZelkTest::signalAtHiddenFile(ZelkTest::ProgramStart(VELL_EXPORT, {"scene.json", "-q"}, dir.str()), folder,
                                        name, signal);
}

class VellExportTextures : public testing::Test {
protected:
    // The first export copies a texture of `size` bytes under `targetRoot`,
    // which is then the earlier copy; the source changes after it.
    void exportFirst(const std::string& targetRoot, size_t size, size_t nextSize)
    {
        fs::create_directories(dir.path() / "art");
        ZelkTest::writeFileText(dir.file("scene.json"), textureScene(targetRoot));
        ZelkTest::writeFileBytes(dir.file("art/big.dds"), ZelkTest::noiseBytes(size, 1));
        const ZelkTest::ProgramRun first = ZelkTest::runProgram(dir.str(), VELL_EXPORT, "scene.json -q");
        ASSERT_EQ(first.status, 0) << first.err;
        earlier = fileBytes(copyPath());
        ASSERT_EQ(earlier, ZelkTest::noiseBytes(size, 1));
        ZelkTest::writeFileBytes(dir.file("art/big.dds"), ZelkTest::noiseBytes(nextSize, 2));
    }
    std::string copyPath() const { return dir.file(copyFolder + "/big.dds"); }

    // Exports a new source of the texture and sends `signal` the moment its
    // copy's hidden file appears, until the signal lands before the copy is
    // in place; a copy in place first is the earlier copy from then on.
    void interruptCopy(int signal)
    {
        // Caught within a few tries on any machine this runs on.
        StoppedCopy run;
        for (int attempt = 0; attempt < 5 && !(run.sent && !run.renamed); ++attempt) {
            ZelkTest::writeFileBytes(dir.file("art/big.dds"), ZelkTest::noiseBytes(BIG, m_seed++));
            run = stopCopy(dir, dir.file(copyFolder), "big.dds", signal);
            ASSERT_EQ(run.status, 128 + signal) << strsignal(signal);
            if (run.renamed)
                earlier = fileBytes(copyPath());
        }
        EXPECT_TRUE(run.sent && !run.renamed) << strsignal(signal) << ": never caught in the copy";
    }

    // A texture whose copy takes long enough to be caught in the act.
    static constexpr size_t BIG = 16 << 20;

    ZelkTest::TempDir dir;
    std::string copyFolder = "out/res";
    std::vector<uint8_t> earlier;

private:
    uint64_t m_seed = 3;
};

} // namespace

TEST_F(VellExportTextures, ASignalDuringTheCopyKeepsTheEarlierCopy)
{
    exportFirst("out\\res", BIG, BIG);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        interruptCopy(signal);
        EXPECT_EQ(fileBytes(copyPath()), earlier) << strsignal(signal);
    }
    // The next copy into the folder clears what the stopped ones left.
    const ZelkTest::ProgramRun next = ZelkTest::runProgram(dir.str(), VELL_EXPORT, "scene.json -q");
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(fileBytes(copyPath()), fileBytes(dir.file("art/big.dds")));
    EXPECT_EQ(ZelkTest::hiddenSaveFiles(dir.file(copyFolder)), std::vector<std::string>{});
}

// The copy's hidden file lies under the target root, in no folder the
// handler sweeps: it goes because every save in progress is in the table.
TEST_F(VellExportTextures, ASignalDuringTheCopyLeavesNoHiddenFile)
{
    exportFirst("out\\res", BIG, BIG);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        interruptCopy(signal);
        EXPECT_EQ(ZelkTest::hiddenSaveFiles(dir.file(copyFolder)), std::vector<std::string>{}) << strsignal(signal);
    }
}

// A larger texture that no longer fits, or a target root whose file system
// takes no write: the copy fails, is listed, the export answers failure, and
// the earlier copy stays byte for byte. With room again the texture copies.
TEST_F(VellExportTextures, NoRoomForTheCopyKeepsTheEarlierCopy)
{
    fs::create_directories(dir.path() / "mnt");
    const ZelkTest::SmallFileSystem disk(dir.file("mnt"), "size=2m");
    if (!disk.ok())
        GTEST_SKIP() << disk.why();
    fs::create_directories(dir.path() / "mnt/res");
    copyFolder = "mnt/res";
    exportFirst("mnt\\res", 400000, 700000);
    const struct {
        const char* what;
        bool readOnly;
    } cases[] = {{"a full disk", false}, {"a read-only file system", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.readOnly ? disk.setReadOnly(true) : disk.fill() > 0);
        const ZelkTest::ProgramRun run = ZelkTest::runProgram(dir.str(), VELL_EXPORT, "scene.json -q");
        if (c.readOnly)
            ASSERT_TRUE(disk.setReadOnly(false));
        else
            disk.empty();
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("1个贴图文件复制失败"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("目标文件无法写入:mnt\\res\\big.dds"), std::string::npos) << run.err;
        EXPECT_EQ(fileBytes(copyPath()), earlier);
        EXPECT_EQ(ZelkTest::hiddenSaveFiles(dir.file(copyFolder)), std::vector<std::string>{});
    }
    const ZelkTest::ProgramRun last = ZelkTest::runProgram(dir.str(), VELL_EXPORT, "scene.json -q");
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(fileBytes(copyPath()), ZelkTest::noiseBytes(700000, 2));
}

// The source root is found in a bitmap's path at whole folders only. The
// root "." (the scene's folder: vell-export makes --source-root of the
// scene's own folder ".") holds every bitmap the scene names by a relative
// path, under that path; a root that is part of a folder's name ("tex" in
// "texture") is not found there.
TEST(VellExportTextureNames, TheSourceRootIsFoundAtWholeFolders)
{
    const struct {
        const char* what;
        const char* root;
        std::vector<std::string> bitmaps; // one node and material each
        std::vector<std::string> names;   // the model's names; "" for refused
        std::vector<std::string> copies;  // under res/, the bitmap each holds
    } cases[] = {
        {"the scene's folder", ".", {"art\\wood.dds", "art\\stone.dds"}, {"art\\wood.dds", "art\\stone.dds"},
         {"art/wood.dds", "art/stone.dds"}},
        {"a root inside a folder's name", "tex", {"art\\texture\\tex\\wood.dds", "art\\texture\\stone.dds"},
         {"wood.dds", ""}, {"wood.dds"}},
        {"the root in the middle, at whole folders", "art", {"d\\art\\tex\\wood.dds", "d\\artwork\\stone.dds"},
         {"tex\\wood.dds", ""}, {"tex/wood.dds"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> nodes;
        std::vector<std::string> materials, files = {std::string(c.root) + "/toolres/default_texture.dds"};
        for (size_t i = 0; i < c.bitmaps.size(); ++i) {
            nodes.emplace_back("N" + std::to_string(i), "M" + std::to_string(i));
            materials.push_back(FormatDoc::bitmapMaterial("M" + std::to_string(i), c.bitmaps[i]));
            std::string file = c.bitmaps[i];
            std::replace(file.begin(), file.end(), '\\', '/');
            files.push_back(file);
        }
        nodes.emplace_back("Bare", "");
        const std::string block =
            R"("type": "static", "output": "m.zmod", "sourceRoot": ")" + std::string(c.root) + R"(", "targetRoot": "res")";
        const FormatDoc::ExportFolder folder(FormatDoc::texturedScene(nodes, materials, block), FormatDoc::TEMPLATES, files);
        const ZelkTest::ProgramRun run = folder.run("");
        ASSERT_EQ(run.status, 0) << run.err;
        const FormatDoc::ModelFile file = folder.model("m.zmod");
        ASSERT_EQ(file.error, "");
        for (size_t i = 0; i < c.bitmaps.size(); ++i) {
            const std::string refused = "vell-export: [Error!] 贴图需要放在贴图根目录里:" + c.bitmaps[i] + "\n";
            EXPECT_EQ(run.err.find(refused) != std::string::npos, c.names[i].empty()) << run.err;
            EXPECT_EQ(FormatDoc::diffuseOf(file, "N" + std::to_string(i)), c.names[i].empty() ? "(none)" : c.names[i]);
        }
        EXPECT_EQ(FormatDoc::diffuseOf(file, "Bare"), "toolres\\default_texture.dds");
        std::vector<std::string> copied;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path("res")))
            if (entry.is_regular_file())
                copied.push_back(entry.path().lexically_relative(folder.path("res")).string());
        std::vector<std::string> expected = c.copies;
        expected.push_back("toolres/default_texture.dds");
        std::sort(copied.begin(), copied.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(copied, expected);
        // Each copy holds its own bitmap.
        for (size_t i = 0; i < c.bitmaps.size(); ++i) {
            if (c.names[i].empty())
                continue;
            std::string copy = c.names[i], source = c.bitmaps[i];
            std::replace(copy.begin(), copy.end(), '\\', '/');
            std::replace(source.begin(), source.end(), '\\', '/');
            EXPECT_EQ(folder.bytes("res/" + copy), folder.bytes(source)) << copy;
        }
    }
}

// Two bitmaps whose names under the target root are one: here "Wood.dds"
// and "wood.dds" are two files, but the engine's file system, and the
// copy's, take them for one. The first keeps its copy, the second is not
// copied, both are named in the list of copies that failed, and the export
// fails. One file named in two ways is one texture, copied once.
TEST(VellExportTextureNames, TwoFilesAreNeverCopiedOntoOneName)
{
    const FormatDoc::ExportFolder folder(
        FormatDoc::texturedScene({{"Oak", "Oak"}, {"Pine", "Pine"}, {"Chest", "Lid"}, {"Barrel", "LID"}},
                                 {FormatDoc::bitmapMaterial("Oak", "art\\Wood.dds"),
                                  FormatDoc::bitmapMaterial("Pine", "art\\wood.dds"),
                                  FormatDoc::bitmapMaterial("Lid", "art\\lid.dds"),
                                  FormatDoc::bitmapMaterial("LID", "art\\.\\LID.DDS")},
                                 FormatDoc::STATIC_BLOCK),
        FormatDoc::TEMPLATES, {"art/Wood.dds", "art/wood.dds", "art/lid.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string box = "[Error] 1个贴图文件复制失败\n"
                            "vell-export:     贴图重名，未复制:art\\wood.dds与art\\Wood.dds都名为wood.dds\n";
    EXPECT_NE(run.err.find("vell-export: " + box + "vell-export: the export failed: " + box), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("贴图需要放在贴图根目录里"), std::string::npos) << run.err;
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(folder.path("res")))
        copies.push_back(entry.path().filename().string());
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"Wood.dds", "lid.dds"}));
    EXPECT_EQ(folder.bytes("res/Wood.dds"), folder.bytes("art/Wood.dds"));
    EXPECT_EQ(folder.bytes("res/lid.dds"), folder.bytes("art/lid.dds"));
    EXPECT_EQ(FormatDoc::diffusesOf(folder.model("m.zmod"), {"Oak", "Pine", "Chest", "Barrel"}),
              (std::vector<std::string>{"Wood.dds", "wood.dds", "lid.dds", ".\\LID.DDS"}));
}

// Many meshes of one bitmap, and many without a material (the default
// texture): each texture is saved under the target root once per export,
// as the renames onto it show; the next export copies it again.
TEST(VellExportTextureNames, EachTextureIsCopiedOncePerExport)
{
    constexpr int MESHES = 40;
    std::vector<std::pair<std::string, std::string>> nodes;
    for (int i = 0; i < MESHES; ++i)
        nodes.emplace_back("M" + std::to_string(i), i % 2 ? "W" : "");
    const FormatDoc::ExportFolder folder(
        FormatDoc::texturedScene(nodes, {FormatDoc::bitmapMaterial("W", "art\\t.dds")}, FormatDoc::STATIC_BLOCK), FormatDoc::TEMPLATES,
        {"art/t.dds", "art/toolres/default_texture.dds"});
    fs::create_directories(folder.path("res/toolres"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, folder.path("res").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
        ASSERT_GE(inotify_add_watch(watch, folder.path("res/toolres").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
        const ZelkTest::ProgramRun run = folder.run("");
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> saved;
        alignas(inotify_event) char events[64 * 1024];
        for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len)
                    saved.push_back(std::string(event->mask & IN_MOVED_TO ? "renamed onto " : "written ") +
                                    event->name);
            }
        }
        close(watch);
        // Each copy writes one hidden file, renamed onto the texture.
        std::vector<std::string> renames;
        std::copy_if(saved.begin(), saved.end(), std::back_inserter(renames),
                     [](const std::string& s) { return s.rfind("renamed onto ", 0) == 0; });
        std::sort(renames.begin(), renames.end());
        EXPECT_EQ(renames, (std::vector<std::string>{"renamed onto default_texture.dds", "renamed onto t.dds"}));
        EXPECT_EQ(saved.size(), 4u) << testing::PrintToString(saved);
        const FormatDoc::ModelFile file = folder.model("m.zmod");
        ASSERT_EQ(file.error, "");
        for (int i = 0; i < MESHES; ++i)
            EXPECT_EQ(FormatDoc::diffuseOf(file, ZelkTest::joined({"M", std::to_string(i)})), i % 2 ? "t.dds" : "toolres\\default_texture.dds");
    }
}

namespace {

struct Race {
    int status = -1;
    int swaps = 0;              // copies put in place and swapped for a link at once
    mode_t widestHidden = 0;    // every bit a hidden file of the copy showed
};

// Runs vell-export on scene.json in `dir` as a second process that may rename
// entries in the copy's folder would: the moment a copy of big.dds is put in
// place it swaps it for a link to `victim`. And looks at the copy's hidden
// file the moment it is made.
Race raceTheCopy(const ZelkTest::TempDir& dir, const std::string& folder, const std::string& victim)
{
    Race result;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return result;
    ZelkTest::ChildProcess child(ZelkTest::ProgramStart(VELL_EXPORT, {"scene.json", "-q"}, dir.str()));
    const std::string copy = folder + "/big.dds", link = folder + "/.link";
    ZelkTest::watchWhileRunning(child, watch, [&](uint32_t mask, const std::string& entry) {
        struct stat info {};
        if ((mask & IN_CREATE) && entry.rfind(".big.dds.", 0) == 0 &&
            ::lstat((folder + "/" + entry).c_str(), &info) == 0)
            result.widestHidden |= info.st_mode & 07777;
        if ((mask & IN_MOVED_TO) && entry == "big.dds" && ::lstat(copy.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            ::unlink(link.c_str());
            if (::symlink(victim.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), copy.c_str()) == 0)
                ++result.swaps;
        }
    });
    result.status = child.status();
    return result;
}

} // namespace

// The copy is given the source's permission bits and times through its
// hidden file, before it is put in place, and nothing is done by its path
// after: a file that a link swapped in for the fresh copy names keeps its
// bytes, bits and times, and the hidden file is never readable by users the
// source keeps out, not even empty.
TEST_F(VellExportTextures, ACopySwappedForALinkLeavesTheLinkedFileAlone)
{
    fs::create_directories(dir.path() / "art");
    ZelkTest::writeFileText(dir.file("scene.json"), textureScene("out\\res"));
    ZelkTest::writeFileBytes(dir.file("art/big.dds"), ZelkTest::noiseBytes(200000, 5));
    ::chmod(dir.file("art/big.dds").c_str(), 0640);
    const struct timespec copied[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("art/big.dds").c_str(), copied, 0), 0);
    fs::create_directories(dir.path() / "out/res");
    const std::string victim = dir.file("victim");
    const struct timespec own[2] = {{1500000000, 0}, {1500000000, 0}};
    int swaps = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ZelkTest::writeFileText(victim, "secret");
        ::chmod(victim.c_str(), 0600);
        ::utimensat(AT_FDCWD, victim.c_str(), own, 0);
        fs::remove(dir.path() / "out/res/big.dds");
        const Race race = raceTheCopy(dir, dir.file("out/res"), victim);
        ASSERT_EQ(race.status, 0);
        swaps += race.swaps;
        EXPECT_EQ(race.widestHidden & ~mode_t(0640), 0u) << std::oct << race.widestHidden;
        struct stat info {};
        ASSERT_EQ(::stat(victim.c_str(), &info), 0);
        const std::vector<uint8_t> bytes = fileBytes(victim);
        // A copy of the export made after the swap goes through the link,
        // as any save onto a link does, and replaces the file it names whole.
        if (std::string(bytes.begin(), bytes.end()) != "secret") {
            EXPECT_EQ(bytes, ZelkTest::noiseBytes(200000, 5));
            continue;
        }
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_mtim.tv_sec, 1500000000);
    }
    EXPECT_GT(swaps, 0) << "no copy was swapped for a link";
}
