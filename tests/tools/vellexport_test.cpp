// vell-export run as a user runs it: arguments, scene and plug-in errors, the
// settings record it writes for the plug-in before the export, and where the
// export's files and textures go.
#include "platform/winui/textescape.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Outcome = ZelkTest::ProgramRun;
using ZelkTest::shellQuote;

// Runs vell-export in `dir` with `args` (already quoted as needed) and the
// environment assignments in `env`.
Outcome vellExport(const ZelkTest::TempDir& dir, const std::string& args, const std::string& env = "")
{
    return ZelkTest::runProgram(dir.str(), VELL_EXPORT, args, env);
}

// A scene with one box under the root and what the test adds to its
// document (members after a comma).
std::string sceneText(const std::string& more = "")
{
    return R"({"version": 1, "hostDir": "host\\", )" + more +
           R"("nodes": [{"name": "Box", "object": {"type": "mesh", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]]}}}]})";
}

// In `dir`: a scene (sceneText(more)) with the default texture under "art",
// so that an export with --source-root art has every texture it needs.
void writeExportableScene(const ZelkTest::TempDir& dir, const std::string& more = "")
{
    std::filesystem::create_directories(dir.path() / "art" / "toolres");
    ZelkTest::writeFileText(dir.file("art/toolres/default_texture.dds"), "default");
    ZelkTest::writeFileText(dir.file("scene.json"), sceneText(more));
}

// The settings file of a scene whose hostDir is "host\\", in `folder`.
std::vector<uint8_t> settingsFile(const ZelkTest::TempDir& dir, const std::string& folder = "")
{
    return ZelkTest::readFileBytes(dir.file(folder + "host/plugins/VellPlugin.cfg"));
}

} // namespace

TEST(VellExport, RefusesBadArguments)
{
    const ZelkTest::TempDir dir;
    ZelkTest::writeFileText(dir.file("scene.json"), sceneText());
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"", "vell-export: no scene file given"},
        {"scene.json other.json", "vell-export: one scene file only (\"scene.json\" and \"other.json\")"},
        {"scene.json --colour red", "vell-export: unknown option --colour"},
        {"scene.json -o", "vell-export: -o needs a value"},
        {"scene.json --type walk", "vell-export: --type: unknown export type \"walk\""},
        {"scene.json --frames 10", "vell-export: --frames: give FIRST:LAST, two whole numbers"},
        {"scene.json --frames 1:x", "vell-export: --frames: give FIRST:LAST, two whole numbers"},
        {"scene.json --normals maybe", "vell-export: --normals: give on or off"},
        {"scene.json --uv-sets 9", "vell-export: --uv-sets: a whole number from 0 to 8"},
        {"scene.json --thresholds 1,2", "vell-export: --thresholds: give POSITION,ROTATION,SCALE, three numbers"},
        {"scene.json --thresholds 1,2,3,4", "vell-export: --thresholds: give POSITION,ROTATION,SCALE, three numbers"},
        {"scene.json --max-scene-mib -1", "vell-export: --max-scene-mib: a whole number of MiB from 1 to 2047"},
        {"scene.json --max-scene-mib 0", "vell-export: --max-scene-mib: a whole number of MiB from 1 to 2047"},
        {"scene.json --max-scene-mib 2048", "vell-export: --max-scene-mib: a whole number of MiB from 1 to 2047"},
        {"scene.json --sample-budget many",
         "vell-export: --sample-budget: a whole number from 0 to 9223372036854775807"},
        {"scene.json --sample-budget -1", "vell-export: --sample-budget: a whole number from 0 to 9223372036854775807"},
        {"scene.json --dialog type=walk", "vell-export: --dialog: unknown export type \"walk\""},
        {"scene.json --dialog uvsets=3", "vell-export: --dialog: uvsets is 1 or 2"},
        {"scene.json --dialog colour=red", "vell-export: --dialog: unknown control \"colour\""},
        {"scene.json --dialog ok type=static", "vell-export: --dialog: nothing can follow ok"},
    };
    for (const auto& c : cases) {
        const Outcome r = vellExport(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << "\n" << r.err;
        // Every refusal shows how the program is used.
        EXPECT_NE(r.err.find("usage: vell-export SCENE.json [options]"), std::string::npos) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    const Outcome help = vellExport(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: vell-export SCENE.json [options]", 0), 0u);
}

TEST(VellExport, RefusesScenesAndModulesItCannotUse)
{
    const ZelkTest::TempDir dir;
    // The plug-in is loaded once the host folder is there.
    std::filesystem::create_directories(dir.path() / "host");
    ZelkTest::writeFileText(dir.file("scene.json"), sceneText());
    ZelkTest::writeFileText(dir.file("broken.json"), "{\"nodes\": 3}");
    ZelkTest::writeFileText(dir.file("frames.json"), sceneText(R"("ticksPerFrame": 4800, "export": {"frames": [0, 1000000]}, )"));
    std::filesystem::create_directories(dir.path() / "folder.json");
    ASSERT_EQ(mkfifo(dir.file("fifo.json").c_str(), 0600), 0);
    // Larger than 1 MiB by a byte.
    const std::string small = sceneText();
    ZelkTest::writeFileText(dir.file("big.json"), small + std::string((1u << 20) + 1 - small.size(), ' '));
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"none.json -o a.zmod", "vell-export: none.json: cannot open the file: No such file or directory\n"},
        {"scene.json/x.json -o a.zmod", "vell-export: scene.json/x.json: cannot open the file: Not a directory\n"},
        {"folder.json -o a.zmod", "vell-export: folder.json: not a regular file (a folder)\n"},
        {"fifo.json -o a.zmod", "vell-export: fifo.json: not a regular file (a FIFO)\n"},
        {"/dev/zero -o a.zmod", "vell-export: /dev/zero: not a regular file (a character device)\n"},
        {"broken.json -o a.zmod", "vell-export: broken.json: /nodes: expected an array, found a number\n"},
        {"big.json -o a.zmod --max-scene-mib 1", "vell-export: big.json: the file is larger than 1 MiB\n"},
        {"scene.json", "vell-export: no output file: give -o FILE, or \"output\" in the scene's export block\n"},
        {"frames.json -o a.zmod", "vell-export: the frames 0 to 1000000 lie outside the host's time range\n"},
        {"scene.json -o a.zmod --plugin missing.so",
         "vell-export: cannot load the plug-in " + dir.file("missing.so") + ": No such file or directory\n"},
        {"scene.json -o a.zmod --plugin scene.json/x.so",
         "vell-export: cannot load the plug-in " + dir.file("scene.json/x.so") + ": Not a directory\n"},
        {"scene.json -o a.zmod --plugin " + shellQuote(NOT_A_PLUGIN),
         std::string("vell-export: ") + NOT_A_PLUGIN + " is not a plug-in of this host: it lacks one of its six entry points\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = vellExport(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// A plug-in whose initialise entry fails is not shut down (its shutdown
// entry would print a line).
TEST(VellExport, APlugInThatDoesNotStartIsNotShutDown)
{
    const ZelkTest::TempDir dir;
    ZelkTest::writeFileText(dir.file("scene.json"), sceneText());
    std::filesystem::create_directories(dir.path() / "host");
    const Outcome r = vellExport(dir, "scene.json -o out/a.zmod --plugin " + shellQuote(FAILING_PLUGIN));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vell-export: the plug-in did not start (LibInitialize answered failure)\n");
    EXPECT_EQ(r.out, "");
}

TEST(VellExport, WritesTheSettingsRecordFromTheBlockAndTheCommandLine)
{
    const ZelkTest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "work");
    // The block gives everything; the command line overrides the type, the
    // UV sets, one switch and the source root (relative to where the
    // program starts, so seen from the scene's folder it is "../art").
    ZelkTest::writeFileText(dir.file("work/scene.json"), sceneText(R"("export": {"type": "splice", "output": "out\\box.zmod",
        "frames": [2, 40], "normals": false, "vertexColours": true, "tangents": false, "uvSets": 1,
        "thresholds": {"position": 0.5, "rotation": 1.25, "scale": 0.125},
        "sourceRoot": "textures", "targetRoot": "out\\res"}, )"));
    const Outcome r = vellExport(dir, "work/scene.json --type static --uv-sets 2 --tangents on --source-root art -q");
    const std::vector<uint8_t> file = settingsFile(dir, "work/");
    ASSERT_EQ(file.size(), 804u) << r.err;
    std::vector<uint8_t> expected = ZelkTest::hexBytes(
        "66 00 00 00"   // version 102
        "01 00 00 00"   // exportType 1: static, from the command line
        "00"            // normals off, from the block
        "01"            // vertex colours on
        "01"            // tangents on, from the command line
        "00"            // padding
        "02 00 00 00"   // uvSetCount 2
        "02 00 00 00"   // startFrame 2
        "28 00 00 00"   // endFrame 40
        "00 00 00 3f"   // posThreshold 0.5
        "00 00 a0 3f"   // rotThreshold 1.25
        "00 00 00 3e"); // scaleThreshold 0.125
    expected.resize(804, 0);
    const std::string source = "../art";           // sourceRoot at 4 + 32
    const std::string target = "out\\res";         // targetRoot at 4 + 288; outputPath at 4 + 544 stays empty
    std::copy(source.begin(), source.end(), expected.begin() + 36);
    std::copy(target.begin(), target.end(), expected.begin() + 292);
    EXPECT_EQ(ZelkTest::toHex(file), ZelkTest::toHex(expected));
    // The host makes the output folder and the target root in the scene's folder.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "work/out/res"));
}

TEST(VellExport, PrintsNoControlBytes)
{
    const ZelkTest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "toolres");
    std::filesystem::create_directories(dir.path() / "out/res/toolres");
    ZelkTest::writeFileText(dir.file("toolres/default_texture.dds"), "DDS");
    // The name of the reproducer: a window title, a bell, a colour and a
    // line break.
    ZelkTest::writeFileText(dir.file("scene.json"),
                            sceneText(R"("export": {"type": "static", "sourceRoot": ".", "targetRoot": "out\\res",
        "output": "out\\a\u001b]0;PWNED\u0007\u001b[31mred\n.zmod"}, )"));
    Outcome r = vellExport(dir, "scene.json -q");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // The line break in the box's text ends its line; what follows is indented under it.
    EXPECT_NE(r.err.find("vell-export: [Error] 无法写入文件:out\\a\\x1b]0;PWNED\\x07\\x1b[31mred\n"
                         "vell-export:     .zmod\n"),
              std::string::npos)
        << r.err;
    for (const char c : r.err)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.err;
    // Every line is one of the host's own.
    for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1)
        EXPECT_EQ(r.err.compare(at, 13, "vell-export: "), 0) << r.err.substr(at);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "out"))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();

    // A written name that is not UTF-8 (GBK "乗" is 81 5C) is listed by its
    // bytes.
    r = vellExport(dir, "scene.json -o out/乗.zmod -q", "ZELK_CODEPAGE=GBK");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nout/\\x81\\.zmod\t"), std::string::npos) << r.out;
}

// The reproducer's range, one tick a frame to the host's last tick: refused
// at once, before its keys are asked for. The budget is the command line's
// when it gives one.
TEST(VellExport, RefusesFrameRangesPastTheSampleBudget)
{
    const ZelkTest::TempDir dir;
    ZelkTest::writeFileText(
        dir.file("long.json"),
        sceneText(R"("ticksPerFrame": 1, "animRange": [0, 2147483647], "export": {"type": "animation"}, )"));
    // The default range, 0 to 16000 ticks: frames 0 to 100 of the one bone.
    ZelkTest::writeFileText(dir.file("scene.json"), sceneText(R"("export": {"type": "animation"}, )"));
    // With templates, so that an export says nothing.
    std::filesystem::create_directories(dir.path() / "host" / "shaders");
    std::filesystem::copy_file(ZelkTest::dataPath("materials/materials.xml"),
                               dir.path() / "host/shaders/materials.xml");
    const struct {
        std::string args;
        int status;
        std::string message; // the last line on stderr; "" for none
    } cases[] = {
        {"long.json -o long.zanim -q", 1, "vell-export: the export failed: [Error] 动画帧范围过大:0 - 2147483647\n"},
        {"scene.json -o a.zanim -q --sample-budget 100", 1,
         "vell-export: the export failed: [Error] 动画帧范围过大:0 - 100\n"},
        {"scene.json -o a.zanim -q --sample-budget 101", 0, ""},
    };
    for (const auto& c : cases) {
        const Outcome r = vellExport(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        const bool endsSo = r.err.size() >= c.message.size() &&
                            r.err.compare(r.err.size() - c.message.size(), c.message.size(), c.message) == 0;
        EXPECT_TRUE(c.message.empty() ? r.err.empty() : endsSo) << c.args << "\n" << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "long.zanim"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "a.zanim"));
}

TEST(VellExport, TextsGoIntoTheRecordInTheSystemCodePage)
{
    const ZelkTest::TempDir dir;
    ZelkTest::writeFileText(dir.file("scene.json"), sceneText());
    std::string gbk;
    ASSERT_EQ(ZelkTest::runCommand("printf '贴图' | iconv -f UTF-8 -t GBK", &gbk), 0);
    ASSERT_EQ(gbk.size(), 4u);
    vellExport(dir, "scene.json -o a.zmod --source-root 贴图 -q", "ZELK_CODEPAGE=GBK");
    const std::vector<uint8_t> file = settingsFile(dir);
    ASSERT_EQ(file.size(), 804u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 36 + 5), gbk + std::string(1, '\0'));

    // A character the code page lacks, and a text too long for its field.
    Outcome r = vellExport(dir, "scene.json -o a.zmod --source-root 😀 -q", "ZELK_CODEPAGE=GBK");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vell-export: the source root \"😀\" cannot be written in the system code page (GBK)\n");
    r = vellExport(dir, "scene.json -o a.zmod --target-root " + std::string(256, 't') + " -q");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vell-export: the target root is longer than 255 bytes in the system code page\n");
}

namespace {

// A scene with a box whose Standard material takes `bitmap`, a box without a
// material (the default texture), and what the test adds to its document.
std::string texturedSceneText(const std::string& bitmap, const std::string& more = "")
{
    const std::string box = R"("object": {"type": "mesh", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]]}})";
    return R"({"version": 1, "hostDir": "host\\", )" + more +
           R"("materials": {"Wood": {"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": )" +
           bitmap + R"(}}}}}, "nodes": [{"name": "Box", "material": "Wood", )" + box + R"(}, {"name": "Plain", )" + box +
           "}]}";
}

bool contains(const std::vector<uint8_t>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

} // namespace

// Roots with or without separators at their end, from the export block or
// the command line, mean the same; a bitmap written with '/' lies under its
// root; the folders of a fresh target root are made for the copies.
TEST(VellExport, TextureRootsAndAFreshTargetRoot)
{
    const struct {
        const char* what;
        std::string block;
        std::string args;
    } cases[] = {
        {"the block's roots", R"("sourceRoot": "art", "targetRoot": "out/res")", ""},
        {"the block's roots with separators at their end", R"("sourceRoot": "art/", "targetRoot": "out/res/")", ""},
        {"backslashes at their end", R"("sourceRoot": "art\\", "targetRoot": "out\\res\\")", ""},
        {"the command line's roots with separators at their end", "", "--source-root art/ --target-root out/res/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ZelkTest::TempDir dir;
        std::filesystem::create_directories(dir.path() / "art" / "tex");
        std::filesystem::create_directories(dir.path() / "art" / "toolres");
        ZelkTest::writeFileText(dir.file("art/tex/wood.dds"), "wood");
        ZelkTest::writeFileText(dir.file("art/toolres/default_texture.dds"), "default");
        // Materials keep the textures their templates declare.
        std::filesystem::create_directories(dir.path() / "host" / "shaders");
        std::filesystem::copy_file(ZelkTest::dataPath("materials/materials.xml"), dir.path() / "host/shaders/materials.xml");
        ZelkTest::writeFileText(dir.file("scene.json"),
                                texturedSceneText(R"("art/tex/wood.dds")", R"("export": {"type": "static")" +
                                                                               (c.block.empty() ? "" : ", " + c.block) +
                                                                               "}, "));
        const Outcome r = vellExport(dir, "scene.json -o out/set.zmod -q " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ZelkTest::readFileBytes(dir.file("out/res/tex/wood.dds")), ZelkTest::readFileBytes(dir.file("art/tex/wood.dds")));
        EXPECT_EQ(ZelkTest::readFileBytes(dir.file("out/res/toolres/default_texture.dds")),
                  ZelkTest::readFileBytes(dir.file("art/toolres/default_texture.dds")));
        // The model names the texture by its path under the root.
        const std::vector<uint8_t> model = ZelkTest::readFileBytes(dir.file("out/set.zmod"));
        EXPECT_TRUE(contains(model, ZelkTest::joined({"\x0C", std::string(1, '\0'), "tex/wood.dds"})));
        EXPECT_TRUE(contains(model, "toolres\\default_texture.dds"));
        EXPECT_NE(r.out.find("out/res/tex/wood.dds\t4 bytes\n"), std::string::npos) << r.out;
    }
}

// A copy that fails is reported by path with why, and fails the export.
TEST(VellExport, FailedCopiesAreNamed)
{
    const ZelkTest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "art" / "tex");
    ZelkTest::writeFileText(dir.file("scene.json"),
                            texturedSceneText(R"("art\\tex\\wood.dds")",
                                              R"("export": {"type": "static", "sourceRoot": "art", "targetRoot": "out\\res"}, )"));
    const Outcome r = vellExport(dir, "scene.json -o out/set.zmod -q");
    EXPECT_EQ(r.status, 1);
    // One line for each of the box's lines, the list indented under the first.
    const std::string box = "[Error] 2个贴图文件复制失败\n"
                            "vell-export:     源文件不存在:art\\tex\\wood.dds\n"
                            "vell-export:     默认贴图文件不存在:art\\toolres\\default_texture.dds\n";
    EXPECT_NE(r.err.find("vell-export: " + box + "vell-export: the export failed: " + box), std::string::npos) << r.err;
    // The model is written all the same, and no folder is made for nothing.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out" / "set.zmod"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "res" / "tex"));
}

// A message box's line breaks (LF, CR LF) print as line breaks, the lines
// after the first indented under it, in the box and in the reason the export
// failed; a break at its end adds no line and every other control byte is
// escaped.
TEST(VellExport, PrintsAMessageBoxLineByLine)
{
    const ZelkTest::TempDir dir;
    // The exporter's box quotes the output it cannot write.
    writeExportableScene(dir, R"("export": {"type": "static", "output": "out\\a\u001bb\r\nc\rd\nz\n"}, )");
    const Outcome r = vellExport(dir, "scene.json -q --source-root art --target-root res");
    EXPECT_EQ(r.status, 1);
    const std::string box = "[Error] 无法写入文件:out\\a\\x1bb\n"
                            "vell-export:     c\\x0dd\n"
                            "vell-export:     z\n";
    const std::string shown = "vell-export: " + box + "vell-export: the export failed: " + box;
    ASSERT_GE(r.err.size(), shown.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - shown.size()), shown) << r.err;
}

// The output goes into the folder as the user wrote it, its file name
// lower-cased; the host makes that folder.
TEST(VellExport, TheOutputFolderKeepsItsName)
{
    const struct {
        const char* what;
        std::string args;
        std::vector<std::string> files;
    } cases[] = {
        {"a model", "--type static -o Models/Hero.ZMOD", {"Models/hero.zmod"}},
        {"a splice model", "--type splice -o Models/Set.zmod", {"Models/Box.zmod"}},
        {"an animation", "--type animation -o Models/Run.ZMOD", {"Models/run.zanim"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ZelkTest::TempDir dir;
        writeExportableScene(dir);
        const Outcome r = vellExport(dir, "scene.json -q --source-root art --target-root res " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& file : c.files) {
            EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / file)) << file;
            EXPECT_NE(r.out.find(file + "\t"), std::string::npos) << r.out;
        }
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "models"));
    }
}

// A host folder with a drive letter is another system's: refused in one
// line, and no folder "C:" is made.
TEST(VellExport, RefusesAHostFolderWithADriveLetter)
{
    const ZelkTest::TempDir dir;
    ZelkTest::writeFileText(dir.file("scene.json"), sceneText());
    ZelkTest::writeFileText(dir.file("drive.json"), R"({"version": 1, "hostDir": "C:\\host\\"})");
    const struct {
        std::string args;
        std::string folder;
    } cases[] = {
        {"drive.json -o a.zmod", "C:\\host\\"},
        {"scene.json -o a.zmod --host-dir D:/max", "D:/max"},
        {"scene.json -o a.zmod --host-dir c:", "c:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = vellExport(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vell-export: the host folder \"" + c.folder +
                             "\" has a drive letter: give a folder of this system (--host-dir DIR, or \"hostDir\" "
                             "in the scene)\n");
        EXPECT_EQ(r.out, "");
    }
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.is_directory())
            folders.push_back(entry.path().filename().string());
    EXPECT_EQ(folders, std::vector<std::string>{});
}

// The output and the roots are refused with a drive letter as the host
// folder is, from the scene and from the command line, and a folder part
// with a control character is not made before the exporter refuses it.
TEST(VellExport, MakesNoFolderForAForeignOrRefusedPath)
{
    const ZelkTest::TempDir dir;
    ZelkTest::writeFileText(dir.file("scene.json"), sceneText());
    ZelkTest::writeFileText(dir.file("drive.json"), sceneText(R"("export": {"output": "E:\\out\\a.zmod"}, )"));
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"drive.json", "the output file \"E:\\out\\a.zmod\""},
        {"scene.json -o C:/out/a.zmod", "the output file \"C:/out/a.zmod\""},
        {"scene.json -o a.zmod --source-root d:art", "the source root \"d:art\""},
        {"scene.json -o a.zmod --target-root 'D:\\res'", "the target root \"D:\\res\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = vellExport(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vell-export: " + c.line + " has a drive letter: give a path of this system\n");
        EXPECT_EQ(r.out, "");
    }
    // A path the command line gives stands instead of the block's, which is
    // then not used.
    const Outcome replaced = vellExport(dir, "drive.json -o a.zmod --type static -q");
    EXPECT_EQ(replaced.err.find("drive letter"), std::string::npos) << replaced.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "a.zmod")) << replaced.err;
    ZelkTest::writeFileText(dir.file("bell.json"),
                            sceneText(R"("export": {"output": "out\u0007\\a.zmod", "targetRoot": "res\u0007"}, )"));
    const Outcome r = vellExport(dir, "bell.json -q");
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.is_directory())
            folders.push_back(entry.path().filename().string());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, std::vector<std::string>{"host"});
}

// The documented example scene exports as it stands, from a copy: every
// file it writes lies in the copy's folder.
TEST(VellExport, TheDocumentedExampleExports)
{
    const ZelkTest::TempDir dir;
    std::filesystem::copy_file(ZelkTest::dataPath("scenes/minimal.json"), dir.path() / "minimal.json");
    std::filesystem::create_directories(dir.path() / "art" / "tex");
    ZelkTest::writeFileText(dir.file("art/tex/wood.dds"), "wood");
    const Outcome r = vellExport(dir, "minimal.json -q");
    EXPECT_EQ(r.status, 0) << r.err;
    // Its host folder is made, so it holds no templates.
    EXPECT_EQ(r.err, "vell-export: the host folder host did not exist: made it, with the exporter's settings file\n"
                     "vell-export: the material-template file host\\shaders\\materials.xml cannot be read (No such "
                     "file or directory): materials are written without parameters, so no texture is bound\n");
    EXPECT_EQ(r.out, "out/minimal.zmod\t" + std::to_string(std::filesystem::file_size(dir.path() / "out/minimal.zmod")) +
                         " bytes\nout/res/tex/wood.dds\t4 bytes\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "host" / "plugins" / "VellPlugin.cfg"));
}

// A host folder whose template file gives the exporter's engine no template
// makes every material go without parameters, so no texture is bound: the
// host says so in one line naming the file it read, and the export goes on.
TEST(VellExport, SaysWhenTheHostFolderGivesNoMaterialTemplate)
{
    const std::vector<uint8_t> sample =
        ZelkTest::readFileBytes(std::string(ZELK_SOURCE_DIR) + "/samples/character/host/shaders/materials.xml");
    const struct {
        const char* what;
        std::optional<std::string> file; // the template file's text; none: no shaders folder
        std::string args;
        std::string path; // the file named; "" for no line
        std::string why;
        bool folder = false; // a folder at the template file's name
    } cases[] = {
        {"no shaders folder", std::nullopt, "", "host\\shaders\\materials.xml",
         "cannot be read (No such file or directory)"},
        {"a folder", std::nullopt, "", "host\\shaders\\materials.xml", "is not a regular file (a folder)", true},
        {"an empty file", "", "", "host\\shaders\\materials.xml", "is not XML"},
        {"malformed XML", "<Materials><Template name=\"stdmtl\">", "", "host\\shaders\\materials.xml", "does not load"},
        {"not XML", "stdmtl", "", "host\\shaders\\materials.xml", "is not XML"},
        {"no template", "<?xml version=\"1.0\"?>\n<Materials/>\n", "", "host\\shaders\\materials.xml",
         "holds no template"},
        {"the command line's host folder", std::nullopt, "--host-dir other/", "other\\shaders\\materials.xml",
         "cannot be read (No such file or directory)"},
        {"the sample's templates", std::string(sample.begin(), sample.end()), "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ZelkTest::TempDir dir;
        writeExportableScene(dir);
        if (c.file) {
            std::filesystem::create_directories(dir.path() / "host" / "shaders");
            ZelkTest::writeFileText(dir.file("host/shaders/materials.xml"), *c.file);
        }
        if (c.folder)
            std::filesystem::create_directories(dir.path() / "host" / "shaders" / "materials.xml");
        const Outcome r =
            vellExport(dir, "scene.json -q --type static -o a.zmod --source-root art --target-root res " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "a.zmod"));
        const std::string said = "the material-template file " + c.path + " " + c.why +
                                 ": materials are written without parameters, so no texture is bound";
        if (c.path.empty()) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        // The last line: the plug-in's engine may have shown the parser's reason before it.
        const size_t at = r.err.find("vell-export: " + said + "\n");
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(at + said.size() + 14, r.err.size()) << r.err;
    }
}

// An output that names a folder is refused before anything is written, from
// the command line (which drops a separator at a path's end) and from the
// block alike; a new file in an existing folder is not.
TEST(VellExport, RefusesAnOutputThatNamesAFolder)
{
    const struct {
        std::string block; // the block's "output", as JSON text; "" for none
        std::string args;
        std::string shown; // the output the line names; "" when accepted
    } cases[] = {
        {"", "-o out/", "out/"},
        {"", "-o 'out\\'", "out\\"},
        {"", "-o x.zmod/", "x.zmod/"},
        {"", "-o realdir", "realdir"},
        {"", "-o realdir/", "realdir/"},
        {"", "-o out/.", "out/."},
        {"", "-o RealDir", "RealDir"}, // the exporter lower-cases the file name
        {R"("out/")", "", "out/"},
        {R"("out\\")", "", "out\\"},
        {R"("x.zmod/")", "", "x.zmod/"},
        {R"("realdir")", "", "realdir"},
        {R"("..")", "", ".."},
        {"", "-o realdir/new.zmod", ""},
        {R"("realdir\\new.zmod")", "", ""},
        {R"("realdir")", "-o realdir/new.zmod", ""}, // the command line's stands instead
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block + " " + c.args);
        const ZelkTest::TempDir dir;
        std::filesystem::create_directories(dir.path() / "realdir");
        writeExportableScene(dir, R"("export": {"type": "static")" +
                                      (c.block.empty() ? std::string() : ", \"output\": " + c.block) + "}, ");
        const Outcome r = vellExport(dir, "scene.json -q --source-root art --target-root res " + c.args);
        if (c.shown.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "realdir" / "new.zmod"));
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vell-export: the output file \"" + c.shown + "\" names a folder: give a file name\n");
        EXPECT_EQ(r.out, "");
        // No settings file, no folder, no file.
        EXPECT_EQ(ZelkTest::folderEntries(dir.str()),
                  (std::vector<std::string>{"art", "realdir", "scene.json", "stderr.txt"}));
    }
}

// A splice model's file is its mesh's name with '_' for each character a
// file name cannot hold: said once for such a mesh, whether the command line
// or the options dialog chose the splice export, and not for a mesh whose
// name is its file's, a node that is no mesh or another export type.
TEST(VellExport, SaysWhenASpliceFileIsNotNamedAsItsMesh)
{
    const std::string mesh =
        R"("object": {"type": "mesh", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]]}})";
    const struct {
        std::string args;
        bool said;
    } cases[] = {
        {"--type splice", true},
        {"--dialog type=splice", true},
        {"--type static", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ZelkTest::TempDir dir;
        writeExportableScene(dir);
        ZelkTest::writeFileText(dir.file("scene.json"),
                                R"({"version": 1, "hostDir": "host\\", "nodes": [{"name": "<SMD_root>", )" + mesh +
                                    R"(}, {"name": "Box", )" + mesh +
                                    R"(}, {"name": "a:b", "object": {"type": "dummy"}}]})");
        std::filesystem::create_directories(dir.path() / "host" / "shaders");
        std::filesystem::copy_file(ZelkTest::dataPath("materials/materials.xml"),
                                   dir.path() / "host/shaders/materials.xml");
        const Outcome r =
            vellExport(dir, "scene.json -q -o out/set.zmod --source-root art --target-root res " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.said ? "vell-export: the exporter writes the mesh \"<SMD_root>\" as out/_SMD_root_.zmod, "
                                  "with '_' for each character a file name cannot hold\n"
                                : "");
        EXPECT_EQ(std::filesystem::is_regular_file(dir.path() / "out" / "_SMD_root_.zmod"), c.said);
        EXPECT_EQ(std::filesystem::is_regular_file(dir.path() / "out" / "Box.zmod"), c.said);
    }
}

// A settings file or a plug-in module that is no regular file is refused
// before the export, in one line: a FIFO would hold the export waiting for a
// reader or a writer, and the plug-in would read no record from it.
TEST(VellExport, RefusesASettingsFileOrPlugInThatIsNoRegularFile)
{
    const ZelkTest::TempDir dir;
    writeExportableScene(dir);
    std::filesystem::create_directories(dir.path() / "host" / "plugins");
    ASSERT_EQ(mkfifo(dir.file("plugin.so").c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string make; // a shell command run in the scene's folder
        std::string args;
        std::string line;
    } cases[] = {
        {"a FIFO settings file", "mkfifo host/plugins/VellPlugin.cfg", "",
         "vell-export: cannot write the exporter's settings file host/plugins/VellPlugin.cfg: not a regular file (a "
         "FIFO)\n"},
        {"a settings file linked to a device", "ln -s /dev/null host/plugins/VellPlugin.cfg", "",
         "vell-export: cannot write the exporter's settings file host/plugins/VellPlugin.cfg: not a regular file (a "
         "character device)\n"},
        {"a FIFO plug-in", "", "--plugin plugin.so",
         "vell-export: cannot load the plug-in " + dir.file("plugin.so") + ": not a regular file (a FIFO)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir.path() / "host/plugins/VellPlugin.cfg");
        if (!c.make.empty()) {
            ASSERT_EQ(ZelkTest::runCommand("cd " + shellQuote(dir.str()) + " && " + c.make), 0);
        }
        const Outcome r = vellExport(dir, "scene.json -q --type static -o a.zmod --source-root art " + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.line);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.zmod"));
    }
}

// Under another system code page the exporter names its files by their
// bytes in it: the settings file under a host folder, and the model in an
// output folder, whose names are Chinese, lie in the folders named by their
// GBK bytes, which vell-export makes, so the exporter reads the record and
// writes the model there; the textures are copied through the engine's save
// under their UTF-8 names. A name GBK cannot hold is refused before anything
// is written: the scene's host folder is not made.
TEST(VellExport, FolderNamesInTheSystemCodePage)
{
    const ZelkTest::TempDir dir;
    writeExportableScene(dir);
    const std::string host = ZelkTest::iconvBytes("主机", "GBK");
    const std::string models = ZelkTest::iconvBytes("模型", "GBK");
    ASSERT_EQ(host.size(), 4u);
    const Outcome r = vellExport(
        dir, "scene.json -q --type splice --host-dir 主机 -o 模型/set.zmod --source-root art --target-root 贴图",
        "ZELK_CODEPAGE=GBK");
    EXPECT_EQ(r.status, 0) << r.err;
    // The splice type reached the exporter: a file for the mesh.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / models / "Box.zmod")) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / host / "plugins" / "VellPlugin.cfg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "贴图" / "toolres" / "default_texture.dds"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "主机"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "模型"));
    // Listed by its bytes, escaped where they are no UTF-8.
    EXPECT_EQ(r.out, Platform::escapeControls(models) + "/Box.zmod\t" +
                         std::to_string(std::filesystem::file_size(dir.path() / models / "Box.zmod")) +
                         " bytes\n贴图/toolres/default_texture.dds\t7 bytes\n");

    const struct {
        std::string args;
        std::string line;
    } refused[] = {
        {"--host-dir 한 -o a.zmod",
         "vell-export: the host folder \"한\" cannot be written in the system code page (GBK)\n"},
        {"-o 한/a.zmod", "vell-export: the output name \"한/a.zmod\" cannot be written in the system code page (GBK)\n"},
        {"-o a.zmod --source-root 한",
         "vell-export: the source root \"한\" cannot be written in the system code page (GBK)\n"},
        {"-o a.zmod --target-root 한",
         "vell-export: the target root \"한\" cannot be written in the system code page (GBK)\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args);
        const Outcome no =
            vellExport(dir, "scene.json -q --type static --source-root art " + c.args, "ZELK_CODEPAGE=GBK");
        EXPECT_EQ(no.status, 2);
        EXPECT_EQ(no.err, c.line);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "host"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "한"));
    }
}

// A range whose first frame lies after its last would be sampled as no frame
// at all (an animated model's sequences without a bone track, and no word of
// it): refused from the command line and from the scene, naming the option
// or the field, before anything is written. A range of one frame is not.
TEST(VellExport, RefusesAReversedFrameRange)
{
    const std::string animated = R"("export": {"type": "animated", "sourceRoot": "art", "targetRoot": "res"}, )";
    const struct {
        const char* what;
        std::string more; // the scene's members
        std::string args;
        std::string line; // the first line on stderr; "" when it exports
    } cases[] = {
        {"--frames", animated, "--frames 30:10", "vell-export: --frames: the first frame (30) lies after the last (10)\n"},
        {"--frames below 0", animated, "--frames -1:-2",
         "vell-export: --frames: the first frame (-1) lies after the last (-2)\n"},
        {"the block's frames", R"("export": {"type": "animated", "frames": [30, 10]}, )", "",
         "vell-export: scene.json: /export/frames: the first frame (30) lies after the last (10)\n"},
        {"the scene's range", R"("animRange": [4800, 0], )" + animated, "",
         "vell-export: scene.json: /animRange: the first tick (4800) lies after the last (0)\n"},
        // The command line's frames stand for the scene's range, not for a
        // scene file that cannot be.
        {"the scene's range under --frames", R"("animRange": [4800, 0], )" + animated, "--frames 0:30",
         "vell-export: scene.json: /animRange: the first tick (4800) lies after the last (0)\n"},
        {"one frame", animated, "--frames 10:10", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ZelkTest::TempDir dir;
        writeExportableScene(dir);
        // With the AABB node an animated model needs.
        std::string scene = sceneText(c.more);
        scene.replace(scene.size() - 2, 2,
                      R"(, {"name": "AABB", "object": {"type": "mesh", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]],)"
                      R"( "faces": [[0,1,2]]}}}]})");
        ZelkTest::writeFileText(dir.file("scene.json"), scene);
        const Outcome r = vellExport(dir, "scene.json -q -o out/m.zmod " + c.args);
        if (c.line.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out/m.zmod"));
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.line) << r.err;
        EXPECT_EQ(r.out, "");
        // No settings file, no host folder, no output folder.
        EXPECT_EQ(ZelkTest::folderEntries(dir.str()), (std::vector<std::string>{"art", "scene.json", "stderr.txt"}));
    }
}

// A host folder that is not there is made, with its settings file, and said
// in one line naming it from the folder vell-export was started in: a
// misspelt one is seen. One that is there is not said, though its plug-in
// folder is made.
TEST(VellExport, SaysWhenItMakesTheHostFolder)
{
    const struct {
        const char* what;
        std::string scene; // where the scene lies
        std::string args;
        std::string made; // the host folder made, from the test's folder; "" when none is said
        std::string settings; // where the settings file is then
    } cases[] = {
        {"a misspelt --host-dir", "scene.json", "--host-dir hots", "hots", "hots/plugins/VellPlugin.cfg"},
        {"the scene's host folder, in the scene's folder", "work/scene.json", "", "work/host",
         "work/host/plugins/VellPlugin.cfg"},
        {"a host folder that is there", "scene.json", "--host-dir there", "", "there/plugins/VellPlugin.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ZelkTest::TempDir dir;
        std::filesystem::create_directories(dir.path() / "there" / "shaders");
        std::filesystem::copy_file(ZelkTest::dataPath("materials/materials.xml"),
                                   dir.path() / "there/shaders/materials.xml");
        writeExportableScene(dir);
        std::filesystem::create_directories((dir.path() / c.scene).parent_path());
        ZelkTest::writeFileText(dir.file(c.scene), sceneText());
        const Outcome r =
            vellExport(dir, c.scene + " -q --type static -o a.zmod --source-root art --target-root res " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / c.settings));
        const std::string said =
            "vell-export: the host folder " + c.made + " did not exist: made it, with the exporter's settings file\n";
        if (c.made.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), said) << r.err;
    }
}

// Off a terminal the progress bar is a line a tenth: one that succeeds ends
// on 100 %, whatever the exporter's last step counted; one that fails stays
// where the exporter left it.
TEST(VellExport, TheProgressBarEndsAt100PercentWhenTheExportSucceeds)
{
    const ZelkTest::TempDir dir;
    writeExportableScene(dir);
    std::filesystem::create_directories(dir.path() / "host" / "shaders");
    std::filesystem::copy_file(ZelkTest::dataPath("materials/materials.xml"), dir.path() / "host/shaders/materials.xml");
    Outcome r = vellExport(dir, "scene.json --type static -o a.zmod --source-root art --target-root res");
    EXPECT_EQ(r.status, 0) << r.err;
    // The root and the box are bones, the box a mesh: the exporter counts
    // two of three steps done before it converts the mesh, and no more.
    EXPECT_EQ(r.err, "正在导出:   0%\nTest:  66%\nTest: 100%\n");
    // No default texture under this root: the copy fails after the model is written.
    r = vellExport(dir, "scene.json --type static -o a.zmod --source-root other --target-root res");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("100%"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("正在导出:   0%\nTest:  66%\nvell-export: [Error] 1个贴图文件复制失败\n", 0), 0u) << r.err;
}
