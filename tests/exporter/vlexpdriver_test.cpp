// Whole exports through the exporter's entry, read back through the engine.
#include "exporter/vlexpdriver.h"

#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"
#include "exporter/vlexpanimconverter.h"
#include "exporter/vlexpmeshconv.h"
#include "exporter/vlexporter.h"
#include "exporter/vlexpsettings.h"
#include "exporter/vlexptransform.h"
#include "exporter/vlexputil.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "platform/winui/dialog.h"
#include "platform/winui/resourcemodule.h"
#include "resources/resource.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace MaxSDK;
using VLEXP::g_exportSettings;
namespace fs = std::filesystem;

namespace {

using Boxes = std::vector<std::pair<std::string, std::string>>; // text, caption
using Files = std::map<std::string, std::string>;               // path, what it loads as

// Exports write to paths relative to the current folder: the temporary
// folder's own name has capitals, which the export lower-cases.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const fs::path& dir) : m_previous(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCurrentDir() { fs::current_path(m_previous); }
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    fs::path m_previous;
};

std::string num(float v)
{
    // Corners come from centre and half size: a rounding step from zero is zero.
    if (std::fabs(v) < 1e-6f)
        v = 0.0f;
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

std::string vec(const Zelk::Vector3& v)
{
    return ZelkTest::joined({"(", num(v.x), " ", num(v.y), " ", num(v.z), ")"});
}

// What the engine's resource load makes of a written file.
std::string describeFile(const std::string& path)
{
    Zelk::FileManager* files = Zelk::FileManager::getInstance();
    if (!files)
        return "no file manager";
    const Zelk::ResourceLoad load = Zelk::loadResourceFile(*files, Zelk::FixedString(path.c_str()), 0);
    if (!load.resource)
        return "does not load";
    if (auto* model = dynamic_cast<Zelk::ModelData*>(load.resource.get())) {
        std::string text = "ModelData meshes " + std::to_string(model->getMeshes().size());
        for (const Zelk::MeshData* mesh : model->getMeshes())
            text += std::string(" ") + (mesh ? mesh->getName().c_str() : "(null)");
        text += ", bones " + std::to_string(model->getSkeleton() ? model->getSkeleton()->getBoneCount() : 0);
        text += ", animations " + std::to_string(model->getAnimations().size());
        text += std::string(", bsp ") + (model->getBSPData() ? "yes" : "no");
        text += ", box ";
        text += model->hasBounds() ? vec(model->getBoundsMin()) + "-" + vec(model->getBoundsMax()) : "none";
        return text;
    }
    if (auto* animation = dynamic_cast<Zelk::AnimationData*>(load.resource.get()))
        return "AnimationData sequences " + std::to_string(animation->getSequences().size()) + ", tracks " +
               std::to_string(animation->getBoneTrackCount());
    return std::string("a ") + load.resource->getClassInfo()->name;
}

// `text` in GBK, as iconv writes it.
std::string gbkBytes(const std::string& text)
{
    std::string out;
    EXPECT_EQ(ZelkTest::runCommand("printf '%s' '" + text + "' | iconv -f UTF-8 -t GBK", &out), 0);
    return out;
}

// The host of an export: the scene, which a test can make throw where the
// export asks it for the root node or moves its progress bar (while nodes
// are converted, with the skinning modifiers off).
class HostScene : public MemScene {
public:
    INode* GetRootNode() override
    {
        if (onRootNode)
            onRootNode();
        return MemScene::GetRootNode();
    }
    void ProgressUpdate(int percent, BOOL showPercent = 1, const MCHAR* title = nullptr) override
    {
        MemScene::ProgressUpdate(percent, showPercent, title);
        if (onProgressUpdate)
            onProgressUpdate();
    }

    std::function<void()> onRootNode;
    std::function<void()> onProgressUpdate;
};

// How the scene of a case is made.
struct SceneSpec {
    bool aabb = false;          // an AABB node with the box (0,0,0)-(2,4,6)
    int extraNodes = 0;         // dummies under the root
    bool failingNode = false;   // a last AABB node without a mesh: the walk fails there
    bool bspData = false;       // a BSPDATA node under the root
    bool targetRoot = true;     // the textures' target root exists
    bool targetFolder = true;   // and its folder of the default texture
    bool defaultTexture = true; // the default texture is under the source root
    int chain = 0;              // dummies under the root, each under the one before
    std::vector<std::string> meshNames = {"Body", "Sword"};
};

// One export's world: a fresh work folder as the current folder, with the
// texture roots, and its scene.
struct ExportRun {
    ExportRun(const std::string& hostDir, TimeValue rangeStart)
    {
        fs::create_directories(dir.path() / "src" / "toolres");
        fs::create_directories(dir.path() / "out");
        ZelkTest::writeFileText(dir.file("src/toolres/default_texture.dds"), "DDS default");
        scene.setHostDir(MSTR::fromUtf8(hostDir));
        scene.setTicksPerFrame(160);
        scene.setAnimRange(rangeStart, 1600);
        scene.makeCurrent();
    }

    // Root, a dummy Bip01 and under it one skinned box per mesh name: the
    // first (-1,-1,-1)-(1,1,1), the others (0,0,0)-(3,1,1). The artist left
    // the first one's skin (skinOn) on and the second one's (skinOff) off.
    void build(const SceneSpec& spec)
    {
        if (spec.targetRoot)
            fs::create_directories(dir.path() / "tex");
        if (spec.targetRoot && spec.targetFolder)
            fs::create_directories(dir.path() / "tex" / "toolres");
        if (!spec.defaultTexture)
            fs::remove(dir.path() / "src" / "toolres" / "default_texture.dds");
        MemNode* bip = scene.addNode(u"Bip01");
        bip->setObject(scene.addDummy());
        for (size_t i = 0; i < spec.meshNames.size(); ++i) {
            const Mesh box = i == 0 ? makeBoxMesh(Point3(-1, -1, -1), Point3(1, 1, 1), false)
                                    : makeBoxMesh(Point3(0, 0, 0), Point3(3, 1, 1), false);
            MemNode* node = scene.addNode(MSTR::fromUtf8(spec.meshNames[i]), bip);
            MemSkin* skin = scene.addSkin();
            skin->addBone(bip);
            skin->bindNode(node,
                           std::vector<std::vector<MemSkin::Influence>>(size_t(box.getNumVerts()), {{0, 1.0f}}));
            MemDerivedObject* derived = scene.addDerivedObject(scene.addTriObject(box));
            derived->addModifier(skin);
            node->setObject(derived);
            if (i == 0) {
                // Posed far away: a mesh read with its skin on would show it.
                skin->setDeformedObject(
                    scene.addTriObject(makeBoxMesh(Point3(10, 10, 10), Point3(11, 11, 11), false)));
                skinOn = skin;
            } else if (i == 1) {
                skin->DisableMod();
                skinOff = skin;
            }
        }
        for (int i = 0; i < spec.extraNodes; ++i)
            scene.addNode(MSTR::fromUtf8("Dummy" + std::to_string(i)))->setObject(scene.addDummy());
        MemNode* parent = scene.root();
        for (int i = 0; i < spec.chain; ++i) {
            parent = scene.addNode(MSTR::fromUtf8("Link" + std::to_string(i)), parent);
            parent->setObject(scene.addDummy());
        }
        if (spec.aabb)
            scene.addNode(u"AABB")->setObject(
                scene.addTriObject(makeBoxMesh(Point3(0, 0, 0), Point3(2, 4, 6), false)));
        if (spec.bspData)
            scene.addNode(u"BSPDATA")->setObject(
                scene.addTriObject(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false)));
        if (spec.failingNode)
            scene.addNode(u"aabb")->setObject(scene.addDummy());
    }

    int exportTo(const std::string& name, bool suppressPrompts = true)
    {
        VLEXP::Orvandel exporter;
        return exporter.DoExport(MSTR::fromUtf8(name), nullptr, &scene, suppressPrompts ? 1 : 0, 0);
    }

    // The skin the artist left on is on again, switched off and on once when
    // the export got as far as the walk (`touched`); the one left off is
    // still off.
    void expectSkinPutBack(bool touched) const
    {
        const int calls = touched ? 1 : 0;
        EXPECT_TRUE(skinOn->IsEnabled());
        EXPECT_EQ(skinOn->disableCalls(), calls);
        EXPECT_EQ(skinOn->enableCalls(), calls);
        EXPECT_FALSE(skinOff->IsEnabled());
        EXPECT_EQ(skinOff->disableCalls(), 1);
        EXPECT_EQ(skinOff->enableCalls(), 0);
    }

    // Files the export wrote, with what each loads as; the texture roots
    // aside.
    Files writtenFiles() const
    {
        Files files;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            const std::string path = entry.path().lexically_relative(dir.path()).string();
            if (entry.is_regular_file() && path.rfind("src/", 0) != 0 && path.rfind("tex/", 0) != 0)
                files[path] = describeFile(path);
        }
        return files;
    }

    ZelkTest::TempDir dir;
    ScopedCurrentDir cwd{dir.path()};
    HostScene scene;
    MemSkin* skinOn = nullptr;
    MemSkin* skinOff = nullptr;
};

// One export of a loaded scene file through the exporter's entry into
// out\m.zmod, in a work folder of its own as the current folder, over the
// host folder `hostDir`.
struct SceneFileExport {
    SceneFileExport(const std::string& hostDir, SceneLoadResult scene) : run(hostDir, 0), loaded(std::move(scene))
    {
        fs::create_directories(run.dir.path() / "tex" / "toolres");
        if (!loaded)
            return;
        loaded.scene->setHostDir(MSTR::fromUtf8(hostDir));
        loaded.scene->makeCurrent();
    }
    int exportModel()
    {
        VLEXP::Orvandel exporter;
        return exporter.DoExport(u"out\\m.zmod", nullptr, loaded.scene.get(), 1, 0);
    }

    ExportRun run;
    SceneLoadResult loaded;
};

// The plug-in started over a host folder of its own, and the settings
// record put back afterwards.
class DriverExport : public ::testing::Test, public VLEXPTest::ExportSetup {
protected:
    DriverExport()
    {
        fs::create_directories(host.path() / "plugins");
        MemScene starting;
        starting.setHostDir(MSTR::fromUtf8(hostDir()));
        starting.makeCurrent();
        VLEXP::attachModule(Platform::pluginInstance());
        VLEXP::initializePlugin();
    }
    ~DriverExport() override { VLEXP::shutdownPlugin(); }

    std::string hostDir() const { return host.str() + "/"; }
    std::string settingsFile() const { return host.file("plugins/VellPlugin.cfg"); }
    // The record as a fresh plug-in holds it, with the work folder's roots.
    void resetSettings(int32_t type)
    {
        g_exportSettings = VLEXP::defaultSettings();
        g_exportSettings.exportType = type;
        std::strcpy(g_exportSettings.sourceRoot, "src");
        std::strcpy(g_exportSettings.targetRoot, "tex");
        fs::remove(settingsFile());
    }
    Boxes shownBoxes() const
    {
        Boxes shown;
        for (size_t i = 0; i < boxes.count(); ++i)
            shown.emplace_back(boxes.text(i), boxes.caption(i));
        return shown;
    }

    ZelkTest::TempDir host;
    Platform::ScopedMessageBoxRecorder boxes;
};

const char kStaticModel[] = "ModelData meshes 2 Body Sword, bones 0, animations 0, bsp no, box (-1 -1 -1)-(3 1 1)";

} // namespace

TEST_F(DriverExport, Scenarios)
{
    struct Case {
        const char* name;
        int32_t type;
        SceneSpec spec;
        Boxes boxes;
        int answer;
        Files files;
        bool skinTouched = true; // the export switched skinOn off and on again
        TimeValue rangeStart = 0;
        std::string output = "out\\Model.zmod";
        std::optional<Platform::DialogScript> dialog = std::nullopt; // shown, with this script
        bool settingsWritten = true;
        std::optional<uint64_t> sampleBudget = std::nullopt; // the default's when none
    };
    const std::string cannotWrite = "无法写入文件:";
    const Case cases[] = {
        {"start frame -1", 1, {}, {{"动画起始帧不能为负数", "Error"}}, 0, {}, false, -160},
        {"200 walked nodes", 1, {.extraNodes = 196}, {}, 1, {{"out/model.zmod", kStaticModel}}},
        {"201 walked nodes", 1, {.extraNodes = 197}, {{"骨骼数目>200过多!", "Nodes"}}, 0, {}},
        {"a chain of 50000 nodes", 1, {.chain = 50000}, {{"骨骼数目>200过多!", "Nodes"}}, 0, {}},
        {"201 walked nodes and a failed walk", 1, {.extraNodes = 197, .failingNode = true},
         {{"骨骼数目>200过多!", "Nodes"}}, 0, {}},
        {"a failed walk", 1, {.failingNode = true}, {}, 0, {}},
        {"animated model without AABB", 0, {}, {{"没有为该动画模型需要添加包围盒", "Error"}}, 0, {}},
        {"animated model", 0, {.aabb = true}, {}, 1,
         {{"out/model.zmod",
           "ModelData meshes 2 Body Sword, bones 4, animations 1, bsp no, box (0 0 0)-(2 6 4)"}}},
        {"static model without AABB: the meshes' union", 1, {}, {}, 1, {{"out/model.zmod", kStaticModel}}},
        {"static model with BSP data under the root", 1, {.bspData = true}, {}, 1,
         {{"out/model.zmod",
           "ModelData meshes 2 Body Sword, bones 0, animations 0, bsp yes, box (-1 -1 -1)-(3 1 1)"}}},
        {"single animation", 3, {}, {}, 1, {{"out/model.zanim", "AnimationData sequences 1, tracks 3"}}},
        {"splice models", 2, {}, {}, 1,
         {{"out/Body.zmod", "ModelData meshes 1 Body, bones 0, animations 0, bsp no, box (-1 -1 -1)-(1 1 1)"},
          {"out/Sword.zmod", "ModelData meshes 1 Sword, bones 0, animations 0, bsp no, box (0 0 0)-(3 1 1)"}}},
        {"type -1", -1, {}, {{"未知的导出类型:-1", "Error"}}, 0, {}, false},
        {"type 4", 4, {}, {{"未知的导出类型:4", "Error"}}, 0, {}, false},
        {"dialog cancelled", 1, {}, {}, 1, {}, false, 0, "out\\Model.zmod", Platform::DialogScript().cancel(), false},
        {"dialog confirmed with another type", 0, {}, {}, 1, {{"out/model.zmod", kStaticModel}}, true, 0,
         "out\\Model.zmod", Platform::DialogScript().select(IDC_EXPORT_TYPE, 1).ok()},
        {"end frame past the host's ticks", 1, {}, {{"动画帧范围过大:0 - 2147483647", "Error"}}, 0, {}, false, 0,
         "out\\Model.zmod", Platform::DialogScript().type(IDC_END_FRAME, "2147483647").ok()},
        // Bip01, Body and Sword are sampled over frames 0 to 10: 33 samples.
        {"animated model past the sample budget", 0, {.aabb = true}, {{"动画帧范围过大:0 - 10", "Error"}}, 0, {},
         true, 0, "out\\Model.zmod", std::nullopt, true, 32},
        {"animated model within the sample budget", 0, {.aabb = true}, {}, 1,
         {{"out/model.zmod",
           "ModelData meshes 2 Body Sword, bones 4, animations 1, bsp no, box (0 0 0)-(2 6 4)"}},
         true, 0, "out\\Model.zmod", std::nullopt, true, 33},
        {"single animation past the sample budget", 3, {}, {{"动画帧范围过大:0 - 10", "Error"}}, 0, {}, true, 0,
         "out\\Model.zmod", std::nullopt, true, 32},
        {"a static model samples no bones", 1, {}, {}, 1, {{"out/model.zmod", kStaticModel}}, true, 0,
         "out\\Model.zmod", std::nullopt, true, 0},
        {"output folder missing", 1, {}, {{cannotWrite + "missing\\model.zmod\nNo such file or directory", "Error"}}, 0, {}, true, 0,
         "missing\\Model.zmod"},
        {"output folder is a file", 1, {}, {{cannotWrite + "out\\blocker\\model.zmod\nNot a directory", "Error"}}, 0,
         {{"out/blocker", "does not load"}}, true, 0, "out\\blocker\\model.zmod"},
        {"splice file in a missing folder: every mesh is tried", 2, {},
         {{cannotWrite + "missing\\Body.zmod\nNo such file or directory", "Error"},
          {cannotWrite + "missing\\Sword.zmod\nNo such file or directory", "Error"}}, 0, {},
         true, 0, "missing\\Set.zmod"},
        {"a fresh target root: the texture's folder is made", 1, {.targetFolder = false}, {}, 1,
         {{"out/model.zmod", kStaticModel}}},
        {"textures that cannot be copied", 1, {.targetRoot = false},
         {{"1个贴图文件复制失败\n目标文件无法写入:tex\\toolres\\default_texture.dds", "Error"}},
         0, {{"out/model.zmod", kStaticModel}}},
        {"the default texture missing", 1, {.defaultTexture = false},
         {{"1个贴图文件复制失败\n默认贴图文件不存在:src\\toolres\\default_texture.dds", "Error"}},
         0, {{"out/model.zmod", kStaticModel}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSettings(c.type);
        boxes.clear();
        const VLEXPTest::ScopedSampleBudget budget(c.sampleBudget.value_or(VLEXP::defaultSampleBudget()));
        ExportRun run(hostDir(), c.rangeStart);
        run.build(c.spec);
        if (c.name == std::string("output folder is a file"))
            ZelkTest::writeFileText(run.dir.file("out/blocker"), "a file");
        std::optional<Platform::ScopedUiScript> ui;
        if (c.dialog)
            ui.emplace(*c.dialog);

        EXPECT_EQ(run.exportTo(c.output, !c.dialog), c.answer);
        EXPECT_EQ(shownBoxes(), c.boxes);
        EXPECT_EQ(run.writtenFiles(), c.files);
        // Textures go under the target root, which the export never makes.
        if (!c.files.empty() && c.type != VLEXP::EXPORT_SINGLE_ANIMATION) {
            EXPECT_EQ(fs::exists(run.dir.path() / "tex" / "toolres" / "default_texture.dds"),
                      c.spec.targetRoot && c.spec.defaultTexture);
        }
        EXPECT_EQ(fs::exists(run.dir.path() / "tex"), c.spec.targetRoot);
        EXPECT_EQ(fs::exists(settingsFile()), c.settingsWritten);
        run.expectSkinPutBack(c.skinTouched);
        // The bar runs once the export gets past the dialog, and ends.
        const auto& progress = run.scene.progressCalls();
        if (!progress.empty()) {
            EXPECT_EQ(progress.front().kind, MemScene::ProgressCall::Start);
            EXPECT_EQ(progress.front().title, u"正在导出:");
            EXPECT_EQ(progress.back().kind, MemScene::ProgressCall::End);
        }
        EXPECT_FALSE(run.scene.progressActive());
        if (ui) {
            EXPECT_EQ(ui->dialogs().size(), 1u);
            EXPECT_EQ(ui->pendingScripts(), 0u);
        }
    }
}

TEST_F(DriverExport, OutputNames)
{
    struct Case {
        const char* name;
        int32_t type;
        std::string output;                   // the chosen name
        std::vector<std::string> meshNames;   // of the splice meshes
        std::string outputPath;               // the record keeps; "" for unchanged
        Boxes boxes;
        int answer;
        Files files;                          // written; "" for any model (or animation) that loads
        bool gbk = false;                     // system code page GBK: texts above go through iconv
    };
    // With "models\\" and ".zmod", 255 bytes.
    const std::string longName(243, 'a');
    const std::string tooLong = "models\\" + longName + "a.zmod";
    const Case cases[] = {
        // The record keeps the name lower-cased; the file goes into the
        // folder as named, its own name lower-cased.
        {"capitals are lowered", 1, "D:\\Models\\Hero.ZMOD", {}, "d:\\models\\hero.zmod",
         {{"无法写入文件:D:\\Models\\hero.zmod\nNo such file or directory", "Error"}}, 0, {}},
        {"a relative name", 1, "Models\\Hero.ZMOD", {}, "models\\hero.zmod", {}, 1, {{"Models/hero.zmod", ""}}},
        {"a folder in capitals", 1, "Models\\Sub\\Hero.zmod", {}, "models\\sub\\hero.zmod", {}, 1,
         {{"Models/Sub/hero.zmod", ""}}},
        {"splice files beside it", 2, "Models\\Set.zmod", {"Box01"}, "models\\set.zmod", {}, 1,
         {{"Models/Box01.zmod", ""}}},
        {"animation beside it", 3, "Models\\Run.ZMOD", {}, "models\\run.zmod", {}, 1, {{"Models/run.zanim", ""}}},
        {"255 bytes", 1, "models\\" + longName + ".zmod", {}, "models\\" + longName + ".zmod", {}, 1,
         {{"models/" + longName + ".zmod", ""}}},
        {"no name", 1, "", {}, "", {{"无法写入文件:", "Error"}}, 0, {}},
        {"256 bytes are refused", 1, tooLong, {}, "", {{"导出文件路径超过255字节:" + tooLong, "Error"}}, 0, {}},
        {"a double-byte letter's second byte stays", 1, "models\\丄X.ZMOD", {}, "models\\丄x.zmod", {}, 1,
         {{"models/丄x.zmod", ""}}, true},
        {"animation: the extension replaced", 3, "anim.v2\\Run.ZMOD", {}, "anim.v2\\run.zmod", {}, 1,
         {{"anim.v2/run.zanim", ""}}},
        {"animation: a dot in the folder only", 3, "anim.v2\\run", {}, "anim.v2\\run", {}, 1,
         {{"anim.v2/run.zanim", ""}}},
        {"animation: slashes", 3, "anim.v2/run", {}, "anim.v2/run", {}, 1, {{"anim.v2/run.zanim", ""}}},
        {"animation in the current folder", 3, "Run.zmod", {}, "run.zmod", {}, 1, {{"run.zanim", ""}}},
        {"splice names that are no paths", 2, "models\\set.zmod", {"..\\x", "a/b", "c:x", "t q*?<>|\""},
         "models\\set.zmod", {},
         1, {{"models/.._x.zmod", ""}, {"models/a_b.zmod", ""}, {"models/c_x.zmod", ""}, {"models/t q______.zmod", ""}}},
        {"splice names with control bytes are refused", 2, "models\\set.zmod",
         {"a\x1b]0;x\x07", "t\tq", "Box01", "b\nc", "d\x7f"}, "models\\set.zmod",
         {{"网格名称不能用作文件名:a\x1b]0;x\x07", "Error"}, {"网格名称不能用作文件名:t\tq", "Error"},
          {"网格名称不能用作文件名:b\nc", "Error"}, {"网格名称不能用作文件名:d\x7f", "Error"}},
         0, {{"models/Box01.zmod", ""}}},
        {"a splice name the code page cannot hold is refused", 2, "models\\set.zmod", {"😀", "Box01", "a😀b"},
         "models\\set.zmod", {{"网格名称不能用作文件名:😀", "Error"}, {"网格名称不能用作文件名:a😀b", "Error"}}, 0,
         {{"models/Box01.zmod", ""}}, true},
        {"an output name with control bytes", 1, "models\\a\x1b]0;PWNED\x07\x1b[31mred\n.zmod", {}, "",
         {{"无法写入文件:models\\a\x1b]0;PWNED\x07\x1b[31mred\n.zmod", "Error"}}, 0, {}},
        {"an output name with DEL", 3, "models\\a\x7f.zmod", {}, "", {{"无法写入文件:models\\a\x7f.zmod", "Error"}}, 0, {}},
        {"an output folder the code page cannot hold", 2, "😀\\set.zmod", {"Box01"}, "",
         {{"无法写入文件:😀\\set.zmod", "Error"}}, 0, {}, true},
        {"an output name the code page cannot hold", 1, "models\\😀.zmod", {}, "",
         {{"无法写入文件:models\\😀.zmod", "Error"}}, 0, {}, true},
        {"splice: '/' separates the folder", 2, "models/set.zmod", {"Box01"}, "models/set.zmod", {}, 1, {{"models/Box01.zmod", ""}}},
        {"splice in the current folder", 2, "set.zmod", {"Box01"}, "set.zmod", {}, 1, {{"Box01.zmod", ""}}},
        {"splice names '.' and '..' are refused", 2, "models\\set.zmod", {".", "Box01", ".."}, "models\\set.zmod",
         {{"网格名称不能用作文件名:.", "Error"}, {"网格名称不能用作文件名:..", "Error"}}, 0, {{"models/Box01.zmod", ""}}},
        {"splice: one name for two meshes, the second replaces the first", 2, "models\\set.zmod", {"Box", "Box"},
         "models\\set.zmod",
         {{"多个网格导出为同一文件，后导出的覆盖先导出的:models\\Box.zmod", "Warning!"}}, 1,
         {{"models/Box.zmod", "ModelData meshes 1 Box, bones 0, animations 0, bsp no, box (0 0 0)-(3 1 1)"}}},
        // The host's file system ignores letter case; this one keeps both.
        {"splice: names apart in letter case only", 2, "models\\set.zmod", {"Box", "box"},
         "models\\set.zmod",
         {{"多个网格导出为同一文件，后导出的覆盖先导出的:models\\box.zmod", "Warning!"}}, 1,
         {{"models/Box.zmod", ""}, {"models/box.zmod", ""}}},
        {"splice: a double-byte name", 2, "models\\set.zmod", {"丄亅"}, "models\\set.zmod", {}, 1, {{"models/丄亅.zmod", ""}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<VLEXPTest::ScopedCodePage> codePage;
        if (c.gbk) {
            codePage.emplace("GBK");
            ASSERT_TRUE(codePage->ok());
        }
        resetSettings(c.type);
        std::strcpy(g_exportSettings.outputPath, "previous");
        boxes.clear();
        ExportRun run(hostDir(), 0);
        fs::create_directories(run.dir.path() / "models");
        fs::create_directories(run.dir.path() / "Models" / "Sub");
        fs::create_directories(run.dir.path() / "anim.v2");
        SceneSpec spec;
        spec.meshNames = c.meshNames.empty() ? std::vector<std::string>{"Body"} : c.meshNames;
        run.build(spec);

        EXPECT_EQ(run.exportTo(c.output), c.answer);
        EXPECT_EQ(shownBoxes(), c.boxes);
        const std::string kept = c.outputPath.empty() ? "previous" : c.outputPath;
        EXPECT_EQ(std::string(g_exportSettings.outputPath), c.gbk ? gbkBytes(kept) : kept);
        const Files written = run.writtenFiles();
        std::vector<std::string> writtenPaths, expectedPaths;
        for (const auto& entry : written)
            writtenPaths.push_back(entry.first);
        for (const auto& entry : c.files)
            expectedPaths.push_back(c.gbk ? gbkBytes(entry.first) : entry.first);
        std::sort(expectedPaths.begin(), expectedPaths.end());
        EXPECT_EQ(writtenPaths, expectedPaths);
        const std::string className = c.type == 3 ? "AnimationData" : "ModelData";
        for (const auto& [file, loads] : c.files) {
            const auto it = written.find(c.gbk ? gbkBytes(file) : file);
            if (it == written.end())
                continue;
            if (loads.empty())
                EXPECT_EQ(it->second.rfind(className, 0), 0u) << file << ": " << it->second;
            else
                EXPECT_EQ(it->second, loads) << file;
        }
    }
}

TEST_F(DriverExport, AnExceptionEndsTheExportThere)
{
    struct Case {
        const char* name;
        bool whileConverting; // thrown by the progress bar, else by the root-node lookup
        std::function<void()> raise;
        std::string shown;
    };
    const Case cases[] = {
        {"memory runs out while nodes are converted", true, [] { throw std::bad_alloc(); },
         "插件内部错误:DoExport: std::bad_alloc"},
        {"the host throws while nodes are converted", true, [] { throw std::runtime_error("host gave up"); },
         "插件内部错误:DoExport: host gave up"},
        {"the host throws something else", true, [] { throw 7; }, "插件内部错误:DoExport: unknown exception"},
        {"the host throws before the walk", false, [] { throw std::runtime_error("no scene"); },
         "插件内部错误:DoExport: no scene"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSettings(0);
        boxes.clear();
        ExportRun run(hostDir(), 0);
        run.build({.aabb = true});
        (c.whileConverting ? run.scene.onProgressUpdate : run.scene.onRootNode) = c.raise;

        EXPECT_EQ(run.exportTo("out\\Model.zmod"), 0);
        EXPECT_EQ(shownBoxes(), (Boxes{{c.shown, "Error"}}));
        EXPECT_EQ(run.writtenFiles(), Files{});
        // Whatever the export switched off is on again, and the bar ended.
        run.expectSkinPutBack(c.whileConverting);
        ASSERT_FALSE(run.scene.progressCalls().empty());
        EXPECT_EQ(run.scene.progressCalls().back().kind, MemScene::ProgressCall::End);
        EXPECT_FALSE(run.scene.progressActive());
    }
}

// Each texture path that could not be copied is listed once, however many
// materials use it: the missing default texture of every material without a
// diffuse bitmap, and a missing bitmap two materials share.
TEST_F(DriverExport, EachFailedTexturePathIsListedOnce)
{
    resetSettings(1);
    ExportRun run(hostDir(), 0);
    // Body and Sword have no material.
    run.build({.defaultTexture = false});
    for (int i = 0; i < 5; ++i) {
        const std::string name = "Crate" + std::to_string(i);
        MemStdMtl* mtl = run.scene.addStdMtl(MSTR::fromUtf8(name));
        if (i >= 3)
            mtl->setMap(ID_DI, run.scene.addBitmapTex(u"src\\tex\\gone.dds"));
        MemNode* node = run.scene.addNode(MSTR::fromUtf8(name));
        node->setObject(run.scene.addTriObject(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false)));
        node->setMaterial(mtl);
    }
    EXPECT_EQ(run.exportTo("out\\Model.zmod"), 0);
    EXPECT_EQ(shownBoxes(), (Boxes{{"2个贴图文件复制失败\n"
                                    "默认贴图文件不存在:src\\toolres\\default_texture.dds\n"
                                    "源文件不存在:src\\tex\\gone.dds",
                                    "Error"}}));
    EXPECT_EQ(run.writtenFiles().count("out/model.zmod"), 1u);
}

namespace {

// The address space the process holds now, in bytes (under AddressSanitizer
// its reserved shadow counts too).
uint64_t addressSpaceBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

} // namespace

// A long range of one tick a frame, as the reproducers give it, exported in a
// child whose address space may grow by 256 MiB only: the range is refused at
// once with the message, before its keys (128 GiB for two bones over 2^31
// frames) are asked for. The child has no engine root, so no thread of it is
// cut off by the fork.
TEST(LongRangeExport, RefusedWithinATightAddressSpace)
{
    const struct {
        const char* name;
        int32_t type;
        TimeValue end;
        std::string shown;
    } cases[] = {
        {"animated model, frames 0 to 2^31 - 1", VLEXP::EXPORT_ANIMATED_MODEL, std::numeric_limits<int32_t>::max(),
         "动画帧范围过大:0 - 2147483647"},
        {"single animation, frames 0 to 10^8", VLEXP::EXPORT_SINGLE_ANIMATION, 100000000,
         "动画帧范围过大:0 - 100000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZelkTest::TempDir host;
        fs::create_directories(host.path() / "plugins");
        const int status = ZelkTest::runInChild([&] {
            const rlim_t limit = addressSpaceBytes() + (rlim_t(256) << 20);
            const rlimit tight{limit, limit};
            if (setrlimit(RLIMIT_AS, &tight) != 0)
                return 3;
            Platform::ScopedMessageBoxRecorder boxes;
            const VLEXPTest::ExportSetup keep;
            VLEXP::g_exportSettings = VLEXP::defaultSettings();
            VLEXP::g_exportSettings.exportType = c.type;
            ExportRun run(host.str() + "/", 0);
            run.scene.setTicksPerFrame(1);
            run.scene.setAnimRange(0, c.end);
            run.build({.aabb = true});
            const int answer = run.exportTo("out\\frame-range.zmod");
            const bool refused =
                answer == 0 && boxes.count() == 1 && boxes.text(0) == c.shown && run.writtenFiles().empty();
            return refused ? 0 : 1;
        });
        // 128 and the signal's number for a child that a signal ended.
        EXPECT_EQ(status, 0);
    }
}

TEST_F(DriverExport, ADialogThatCannotBeShownExportsNothing)
{
    resetSettings(1);
    ExportRun run(hostDir(), 0);
    run.build({});
    // Without the module's resources there is no dialog to show.
    VLEXP::attachModule(nullptr);
    const int answer = run.exportTo("out\\model.zmod", false);
    VLEXP::attachModule(Platform::pluginInstance());
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(run.writtenFiles(), Files{});
    EXPECT_FALSE(fs::exists(settingsFile()));
    EXPECT_EQ(run.skinOn->disableCalls(), 0);
}

namespace {

// The model or models a written file holds, loaded back; empty when it does
// not load as one.
Zelk::RefPtr<Zelk::ModelData> loadModel(const std::string& path)
{
    Zelk::FileManager* files = Zelk::FileManager::getInstance();
    if (!files)
        return {};
    Zelk::ResourceLoad load = Zelk::loadResourceFile(*files, Zelk::FixedString(path.c_str()), 0);
    return Zelk::RefPtr<Zelk::ModelData>::retain(dynamic_cast<Zelk::ModelData*>(load.resource.get()));
}

Zelk::Vector3 vectorAt(const Zelk::VertexData& data, uint64_t vertex, uint32_t semantic)
{
    const Zelk::VertexElement* element = Zelk::findVertexElement(data.getDeclaration(), semantic, 0);
    Zelk::Vector3 v;
    if (element && vertex < data.getVertexCount())
        std::memcpy(&v.x, data.getVertexBytes().data() + vertex * data.getVertexSize() + Zelk::getElementOffset(*element),
                    12);
    return v;
}

// The stored triangles of a mesh, submesh after submesh: their corners'
// positions and normals.
struct StoredCorner {
    Zelk::Vector3 position, normal;
};
std::vector<std::array<StoredCorner, 3>> storedTriangles(const Zelk::MeshData& mesh, size_t& subMeshes)
{
    std::vector<std::array<StoredCorner, 3>> out;
    subMeshes = 0;
    for (const Zelk::SubMeshData* sub : mesh.getSubMeshes()) {
        ++subMeshes;
        const Zelk::VertexData& vertices = *sub->getVertexData();
        const Zelk::IndexData& indices = *sub->getIndexData();
        EXPECT_LE(vertices.getVertexCount(), 65536u);
        for (uint64_t i = 0; i + 2 < indices.getIndexCount(); i += 3) {
            std::array<StoredCorner, 3> t;
            for (int c = 0; c < 3; ++c) {
                const uint16_t v = indices.getIndices()[i + uint64_t(c)];
                EXPECT_LT(v, vertices.getVertexCount());
                t[size_t(c)] = {vectorAt(vertices, v, Zelk::VES_POSITION), vectorAt(vertices, v, Zelk::VES_NORMAL)};
            }
            out.push_back(t);
        }
    }
    return out;
}

Zelk::Vector3 enginePoint(const Matrix3& toEngine, const Point3& p)
{
    const Point3 q = toEngine.PointTransform(p);
    return Zelk::Vector3(q.x, q.y, q.z);
}

} // namespace

// A mesh of 200,000 vertices, rigid and skinned, is written whole for the
// three model types: split into submeshes of at most 65,536 vertices, every
// triangle in face order where the host's transform of the type puts it.
TEST_F(DriverExport, LargeMeshesAreWrittenWhole)
{
    // A ribbon of 2 x 100,000 vertices: 199,998 triangles, every vertex shared.
    constexpr int columns = 100000;
    Mesh ribbon;
    ribbon.setNumVerts(columns * 2);
    for (int x = 0; x < columns; ++x)
        for (int y = 0; y < 2; ++y)
            ribbon.verts[size_t(x * 2 + y)] = Point3(float(x) * 0.5f, float(y), 0.25f * float(x % 7));
    ribbon.setNumFaces((columns - 1) * 2);
    for (int x = 0; x + 1 < columns; ++x) {
        const DWORD a = DWORD(x * 2), b = a + 1, c = a + 2, d = a + 3;
        ribbon.faces[size_t(x * 2)].setVerts(a, c, b);
        ribbon.faces[size_t(x * 2 + 1)].setVerts(b, c, d);
        ribbon.faces[size_t(x * 2)].setSmGroup(1);
        ribbon.faces[size_t(x * 2 + 1)].setSmGroup(1);
    }
    const Matrix3 nodeTM = TransMatrix(Point3(5, -3, 2));

    for (const bool skinned : {false, true}) {
        for (const int32_t type : {0, 1, 2}) {
            SCOPED_TRACE(std::string(skinned ? "skinned" : "rigid") + " type " + std::to_string(type));
            resetSettings(type);
            g_exportSettings.normals = 1;
            boxes.clear();
            ExportRun run(hostDir(), 0);
            fs::create_directories(run.dir.path() / "tex" / "toolres");
            MemNode* bip = run.scene.addNode(u"Bip01");
            bip->setObject(run.scene.addDummy());
            MemNode* node = run.scene.addNode(u"Ribbon", bip);
            node->setTM(nodeTM);
            if (skinned) {
                MemSkin* skin = run.scene.addSkin();
                skin->addBone(bip);
                skin->bindNode(node, std::vector<std::vector<MemSkin::Influence>>(size_t(columns * 2), {{0, 1.0f}}));
                MemDerivedObject* derived = run.scene.addDerivedObject(run.scene.addTriObject(ribbon));
                derived->addModifier(skin);
                node->setObject(derived);
            } else {
                node->setObject(run.scene.addTriObject(ribbon));
            }
            run.scene.addNode(u"AABB")->setObject(
                run.scene.addTriObject(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false)));

            ASSERT_EQ(run.exportTo(type == 2 ? "out\\set.zmod" : "out\\ribbon.zmod"), 1);
            EXPECT_EQ(shownBoxes(), Boxes{});
            const Zelk::RefPtr<Zelk::ModelData> model = loadModel(type == 2 ? "out/Ribbon.zmod" : "out/ribbon.zmod");
            ASSERT_TRUE(model);
            ASSERT_EQ(model->getMeshes().size(), 1u);
            const Zelk::MeshData& mesh = *model->getMeshes()[0];
            size_t subMeshes = 0;
            const auto triangles = storedTriangles(mesh, subMeshes);
            // About 200,000 merged vertices: four submeshes at least.
            EXPECT_GE(subMeshes, 4u);
            ASSERT_EQ(triangles.size(), size_t(ribbon.getNumFaces()));

            // The host's transform of the type (the skin's bind pose, the
            // node's transform at tick 0, for a skinned animated model),
            // then the engine's axes.
            Matrix3 toEngine = type == 1 || (type == 0 && skinned) ? nodeTM : Matrix3();
            toEngine = toEngine * VLEXP::getAxisConversionMatrix();
            const bool skinKept = skinned && type == 0;
            EXPECT_EQ(mesh.isSkinned(), skinKept);
            for (const Zelk::SubMeshData* sub : mesh.getSubMeshes())
                EXPECT_EQ(sub->getSkinPatches().size(), skinKept ? 1u : 0u);
            size_t wrong = 0;
            for (size_t f = 0; f < triangles.size(); ++f) {
                const Face& face = ribbon.faces[f];
                // The second and third corner change places (no transform
                // here mirrors).
                const DWORD host[3] = {face.v[0], face.v[2], face.v[1]};
                for (int c = 0; c < 3; ++c) {
                    const Zelk::Vector3 expected = enginePoint(toEngine, ribbon.verts[host[c]]);
                    const Zelk::Vector3& got = triangles[f][size_t(c)].position;
                    if (std::fabs(got.x - expected.x) > 1e-4f || std::fabs(got.y - expected.y) > 1e-4f ||
                        std::fabs(got.z - expected.z) > 1e-4f)
                        ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// The change of axes mirrors; the winding is swapped unless the way to the
// world in the engine mirrors as well, so for every type every triangle
// faces the normals stored with its corners where the engine draws it: as
// stored for static and splice models, moved by its bone's rest transform
// for an animated model's rigid mesh (which keeps its node's space, the
// node's mirror included).
TEST_F(DriverExport, StoredTrianglesFaceTheirNormals)
{
    for (const int32_t type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        resetSettings(type);
        g_exportSettings.normals = 1;
        boxes.clear();
        ExportRun run(hostDir(), 0);
        fs::create_directories(run.dir.path() / "tex" / "toolres");
        const Mesh box = makeBoxMesh(Point3(-1, -2, -3), Point3(1, 2, 3), true);
        MemNode* straight = run.scene.addNode(u"Straight");
        straight->setObject(run.scene.addTriObject(box));
        straight->setTM(RotateZMatrix(0.5f) * TransMatrix(Point3(4, 0, 0)));
        MemNode* offsetMirrored = run.scene.addNode(u"OffsetMirrored");
        offsetMirrored->setObject(run.scene.addTriObject(box));
        offsetMirrored->setObjectOffset(ScaleMatrix(Point3(1, 1, -1)));
        MemNode* nodeMirrored = run.scene.addNode(u"NodeMirrored");
        nodeMirrored->setObject(run.scene.addTriObject(box));
        nodeMirrored->setTM(ScaleMatrix(Point3(-2, 2, 2)) * RotateXMatrix(0.3f) * TransMatrix(Point3(0, 6, 0)));
        run.scene.addNode(u"AABB")->setObject(
            run.scene.addTriObject(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false)));

        ASSERT_EQ(run.exportTo("out\\set.zmod"), 1);
        std::vector<Zelk::RefPtr<Zelk::ModelData>> models;
        if (type == 2) {
            for (const char* name : {"out/Straight.zmod", "out/OffsetMirrored.zmod", "out/NodeMirrored.zmod"})
                models.push_back(loadModel(name));
        } else {
            models.push_back(loadModel("out/set.zmod"));
        }
        size_t meshes = 0;
        for (const Zelk::RefPtr<Zelk::ModelData>& model : models) {
            ASSERT_TRUE(model);
            for (const Zelk::MeshData* mesh : model->getMeshes()) {
                SCOPED_TRACE(mesh->getName().c_str());
                ++meshes;
                size_t subMeshes = 0;
                auto triangles = storedTriangles(*mesh, subMeshes);
                ASSERT_EQ(triangles.size(), 12u);
                if (type == 0) {
                    ASSERT_FALSE(mesh->isSkinned());
                    const Zelk::SkeletonData* skeleton = model->getSkeleton();
                    ASSERT_NE(skeleton, nullptr);
                    ASSERT_GE(mesh->getBoneIndex(), 0);
                    Zelk::Matrix4 world = Zelk::Matrix4::IDENTITY;
                    for (const Zelk::BoneData* bone = skeleton->getBone(mesh->getBoneIndex()); bone;
                         bone = skeleton->getBone(bone->getParentId()))
                        world = world * bone->getTransform();
                    for (auto& t : triangles)
                        for (StoredCorner& corner : t)
                            corner = {world.transformPoint(corner.position), world.transformDirection(corner.normal)};
                }
                for (const auto& t : triangles) {
                    const Zelk::Vector3 e1 = t[1].position - t[0].position, e2 = t[2].position - t[0].position;
                    const Zelk::Vector3 facing = e1.cross(e2);
                    for (const StoredCorner& corner : t)
                        EXPECT_GT(facing.dot(corner.normal), 0.0f);
                }
            }
        }
        EXPECT_EQ(meshes, 3u);
    }
}

// A mesh without vertices (its object converts to nothing, or it has no
// faces) adds nothing to a static model's box, and its splice model has no
// box.
TEST_F(DriverExport, MeshesWithoutVerticesHaveNoBox)
{
    const struct {
        const char* name;
        int32_t type;
        Boxes boxes;
        Files files;
    } cases[] = {
        {"static model", 1, {{"0 Face Mesh！", "Warning!"}},
         {{"out/set.zmod", "ModelData meshes 3 Cube Hollow Faceless, bones 0, animations 0, bsp no, box (5 5 5)-(6 6 6)"}}},
        {"splice models", 2, {{"0 Face Mesh！", "Warning!"}},
         {{"out/Cube.zmod", "ModelData meshes 1 Cube, bones 0, animations 0, bsp no, box (5 5 5)-(6 6 6)"},
          {"out/Hollow.zmod", "ModelData meshes 1 Hollow, bones 0, animations 0, bsp no, box none"},
          {"out/Faceless.zmod", "ModelData meshes 1 Faceless, bones 0, animations 0, bsp no, box none"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSettings(c.type);
        boxes.clear();
        ExportRun run(hostDir(), 0);
        fs::create_directories(run.dir.path() / "tex" / "toolres");
        run.scene.addNode(u"Cube")->setObject(
            run.scene.addTriObject(makeBoxMesh(Point3(5, 5, 5), Point3(6, 6, 6), false)));
        MemGeomObject* hollow = run.scene.addGeomObject(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false));
        hollow->setConversionFails(true);
        run.scene.addNode(u"Hollow")->setObject(hollow);
        run.scene.addNode(u"Faceless")->setObject(run.scene.addTriObject(Mesh()));
        EXPECT_EQ(run.exportTo("out\\set.zmod"), 1);
        EXPECT_EQ(shownBoxes(), c.boxes);
        EXPECT_EQ(run.writtenFiles(), c.files);
    }
}

namespace {

// A scene as the reproducers of non-finite geometry give it: Bip01, a dummy
// keyed over the range with one sequence; Box01, a quad skinned to it, with
// the node transform `boxTM`, the first vertex `firstVertex` and what else
// its skin is given (`skinMore`); an AABB under Bip01 with `aabbMore` and
// the first vertex `aabbVertex`; then `moreNodes` (each after a comma).
std::string farSceneText(const std::string& boxTM, const std::string& firstVertex, const std::string& skinMore = "",
                         const std::string& aabbMore = "", const std::string& aabbVertex = "[-1,-1,0]",
                         const std::string& moreNodes = "")
{
    return R"({"version":1,"ticksPerFrame":160,"animRange":[0,4800],"nodes":[)"
           R"({"name":"Bip01","object":{"type":"dummy"},"tm":[{"tick":0,"matrix":{"translation":[0,0,10]}},)"
           R"({"tick":4800,"matrix":{"translation":[0,0,20],"rotation":[0,0,90]}}],)"
           R"("noteTracks":[[{"tick":0,"text":"ZelkBegin -name 1 -loop 1"},{"tick":4800,"text":"ZelkEnd"}]]},)"
           R"({"name":"Box01","tm":)" +
           boxTM + R"(,"object":{"type":"mesh","mesh":{"verts":[)" + firstVertex +
           R"(,[1,0,0],[1,1,0],[0,1,0]],"faces":[[0,1,2],[2,3,0]],"smGroups":[1,1]},)"
           R"("modifiers":[{"type":"skin","bones":["Bip01"],"weights":[[[0,1]],[[0,1]],[[0,1]],[[0,1]]])" +
           skinMore + R"(}]}},{"name":"AABB","parent":"Bip01")" + aabbMore +
           R"(,"object":{"type":"mesh","mesh":{"verts":[)" + aabbVertex +
           R"(,[1,1,2],[1,-1,0]],"faces":[[0,1,2]]}}})" +
           moreNodes + "]}";
}

} // namespace

// Values a scene file may hold overflow in float arithmetic: a node at
// 3.4e38 puts its submesh's centre past the float range, a scale of 1e38 its
// radius, a vertex at 3.4e38 under that translation its own position, a bind
// pose its palette matrix. Such a mesh is written without that geometry,
// named in the summary, and the export fails; an animated model's box past
// the range stops the export. A scene near the limit whose values stay
// finite exports as before.
TEST_F(DriverExport, GeometryPastTheFloatRangeFailsTheExport)
{
    using VLEXP::isFinite;
    const std::string atCentre = R"({"translation":[3.4e+38,3.4e+38,3.4e+38]})";
    const std::string origin = "[0,0,0]";
    const Boxes boxFailed = {
        {"1个网格未能导出\n网格[Box01]:顶点坐标、法线、切线、包围体或骨骼变换不是有限值", "Error"}};
    const struct {
        const char* name;
        int32_t type;
        std::string scene;
        Boxes boxes;
        int answer;
        size_t subMeshes; // Box01's, in the written model; none written for SIZE_MAX
        bool far = false; // Box01's vertices lie at 1e38
    } cases[] = {
        {"centre: a translation of 3.4e38", 0, farSceneText(atCentre, origin), boxFailed, 0, 0},
        {"radius: a scale of 1e38", 0, farSceneText(R"({"scale":[1e+38,1e+38,1e+38]})", origin), boxFailed, 0, 0},
        {"vertex: 3.4e38 under a translation of 3.4e38", 0,
         farSceneText(R"({"translation":[3.4e+38,0,0]})", "[3.4e+38,0,0]"), boxFailed, 0, 0},
        {"static centre", 1, farSceneText(atCentre, origin), boxFailed, 0, 0},
        {"static vertex", 1, farSceneText(R"({"translation":[3.4e+38,0,0]})", "[3.4e+38,0,0]"), boxFailed, 0, 0},
        {"a bind pose whose inverse passes the range", 0,
         farSceneText("{}", origin,
                      R"(,"boneInitTms":[{"bone":"Bip01","tm":{"scale":[0.5,0.5,0.5],"translation":[3e+38,0,0]}}])"),
         boxFailed, 0, 0},
        {"near the limit: a translation of 1e38",
         0,
         farSceneText(R"({"translation":[1e+38,1e+38,1e+38]})", origin),
         {},
         1,
         1,
         true},
        {"near the limit, static", 1, farSceneText(R"({"translation":[1e+38,1e+38,1e+38]})", origin), {}, 1, 1, true},
        {"an AABB past the range",
         0,
         farSceneText("{}", origin, "", R"(,"tm":{"translation":[3.4e+38,0,0]})", "[3.4e+38,0,0]"),
         {{"AABB节点[AABB]的包围盒不是有限值", "Error"}},
         0,
         SIZE_MAX},
        {"an AABB past the range, which a static model does not store",
         1,
         farSceneText("{}", origin, "", R"(,"tm":{"translation":[3.4e+38,0,0]})", "[3.4e+38,0,0]"),
         {},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSettings(c.type);
        boxes.clear();
        SceneFileExport run(hostDir(), loadSceneText(c.scene));
        ASSERT_TRUE(run.loaded) << run.loaded.error;
        EXPECT_EQ(run.exportModel(), c.answer);
        EXPECT_EQ(shownBoxes(), c.boxes);

        const Zelk::RefPtr<Zelk::ModelData> model = loadModel("out/m.zmod");
        if (c.subMeshes == SIZE_MAX) {
            EXPECT_FALSE(model);
            continue;
        }
        ASSERT_TRUE(model);
        ASSERT_EQ(model->getMeshes().size(), 1u);
        const Zelk::MeshData& mesh = *model->getMeshes()[0];
        EXPECT_EQ(mesh.getSubMeshes().size(), c.subMeshes);
        const Zelk::BoundingVolume& bounds = mesh.getBounds();
        EXPECT_TRUE(isFinite(bounds.centre) && isFinite(bounds.halfSize) && std::isfinite(bounds.radius));
        EXPECT_TRUE(isFinite(model->getBoundsMin()) && isFinite(model->getBoundsMax()));
        for (const Zelk::SubMeshData* sub : mesh.getSubMeshes()) {
            const Zelk::VertexData& vertices = *sub->getVertexData();
            EXPECT_TRUE(isFinite(vertices.getBoundsMin()) && isFinite(vertices.getBoundsMax()));
            for (uint64_t v = 0; v < vertices.getVertexCount(); ++v) {
                const Zelk::Vector3 p = vectorAt(vertices, v, Zelk::VES_POSITION);
                EXPECT_TRUE(isFinite(p));
                // Where the node puts it.
                if (c.far) {
                    EXPECT_NEAR(p.x / 1e38f, 1.0f, 1e-6f);
                }
            }
            for (const Zelk::SkinPatch* patch : sub->getSkinPatches())
                for (const Zelk::Matrix4& m : patch->getBoneMatrices())
                    EXPECT_TRUE(isFinite(m));
        }
    }
}

namespace {

// A host transform in engine axes: Inverse(A) * m * A.
Zelk::Matrix4 inEngineAxes(const Matrix3& m)
{
    const Matrix3 a = VLEXP::getAxisConversionMatrix();
    return VLEXP::toMatrix4(Inverse(a) * m * a);
}

// The bones of an exported model posed as the runtime's skeleton instance
// poses them: a bone's world is its local transform (its track's sample at
// `ms` of sequence 0, or its rest transform without a track; with `rest`
// every bone's rest transform) times its parent's world. Parents come
// before their children.
std::vector<Zelk::Matrix4> poseBones(const Zelk::ModelData& model, uint32_t ms, bool rest)
{
    const Zelk::SkeletonData& skeleton = *model.getSkeleton();
    std::vector<Zelk::Matrix4> local;
    for (const Zelk::BoneData* bone : skeleton.getBones())
        local.push_back(bone->getTransform());
    for (const Zelk::ModelAnimData& entry : model.getAnimations())
        for (int32_t t = 0; !rest && t < entry.animation->getBoneTrackCount(); ++t) {
            const Zelk::BoneTrack& track = *entry.animation->getBoneTrack(t);
            const int32_t bone = skeleton.getBoneIndex(track.getBoneName());
            Zelk::Vector3 position, scale;
            Zelk::Quaternion rotation;
            if (bone >= 0 && track.sample(0, ms, position, rotation, scale, false))
                local[size_t(bone)].makeTransform(scale, rotation, position);
        }
    std::vector<Zelk::Matrix4> world(local.size());
    for (size_t i = 0; i < local.size(); ++i) {
        const int32_t parent = skeleton.getBone(int32_t(i))->getParentId();
        world[i] = parent >= 0 ? local[i] * world[size_t(parent)] : local[i];
    }
    return world;
}

float largestDifference(const Zelk::Matrix4& a, const Zelk::Matrix4& b)
{
    float d = 0.0f;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            d = std::max(d, std::fabs(a.m[r][c] - b.m[r][c]));
    return d;
}

// The axis rows at unit length: what is left of a transform without its scale.
Zelk::Matrix4 withoutScale(Zelk::Matrix4 m)
{
    for (int r = 0; r < 3; ++r) {
        const float length = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
        for (int c = 0; c < 3; ++c)
            m.m[r][c] /= length;
    }
    return m;
}

std::array<uint8_t, 4> bytesAt(const Zelk::VertexData& data, uint64_t vertex, uint32_t semantic)
{
    const Zelk::VertexElement* element = Zelk::findVertexElement(data.getDeclaration(), semantic, 0);
    std::array<uint8_t, 4> out{};
    if (element && vertex < data.getVertexCount())
        std::memcpy(out.data(),
                    data.getVertexBytes().data() + vertex * data.getVertexSize() + Zelk::getElementOffset(*element), 4);
    return out;
}

// How far an exported model's pose is from the host's at `tick`: its bones'
// world transforms (a dummy's without its scale, which is not exported) and
// its skinned vertices posed with the stored bind matrices, against each
// skinned vertex as the host's skin places it (Σ w · v · Inverse(init) ·
// world, with the weights as stored).
struct PoseError {
    float bone = 0.0f;
    float vertex = 0.0f;
    size_t vertices = 0;
};
PoseError poseError(const Zelk::ModelData& model, MemScene& scene, TimeValue tick, bool rest = false)
{
    PoseError error;
    const std::vector<Zelk::Matrix4> world = poseBones(model, uint32_t(VLEXP::ticksToMilliseconds(tick)), rest);
    const Zelk::SkeletonData& skeleton = *model.getSkeleton();
    std::vector<INode*> nodes;
    for (const Zelk::BoneData* bone : skeleton.getBones()) {
        INode* node = bone->getParentId() < 0 ? scene.root() : scene.findNode(MSTR::fromUtf8(bone->getName().c_str()));
        nodes.push_back(node);
        if (!node)
            return {INFINITY, INFINITY, 0};
        const Zelk::Matrix4 host = inEngineAxes(node->GetNodeTM(tick));
        const bool dummy = node->GetObjectRef() && node->GetObjectRef()->ClassID() == DUMMY_CLASS_ID;
        error.bone = std::max(error.bone, largestDifference(world[nodes.size() - 1], dummy ? withoutScale(host) : host));
    }
    for (const Zelk::MeshData* mesh : model.getMeshes()) {
        INode* node = scene.findNode(MSTR::fromUtf8(mesh->getName().c_str()));
        Modifier* modifier = VLEXP::findSkinModifier(node);
        auto* skin = modifier ? static_cast<ISkin*>(modifier->GetInterface(I_SKIN)) : nullptr;
        if (!skin)
            continue;
        for (const Zelk::SubMeshData* sub : mesh->getSubMeshes())
            for (const Zelk::SkinPatch* patch : sub->getSkinPatches())
                for (uint64_t v = patch->getVertexStart(); v < patch->getVertexStart() + patch->getVertexCount(); ++v) {
                    const Zelk::VertexData& data = *sub->getVertexData();
                    const Zelk::Vector3 p = vectorAt(data, v, Zelk::VES_POSITION);
                    const auto weights = bytesAt(data, v, Zelk::VES_BLEND_WEIGHTS);
                    const auto slots = bytesAt(data, v, Zelk::VES_BLEND_INDICES);
                    const float total = float(weights[0] + weights[1] + weights[2] + weights[3]);
                    Zelk::Vector3 posed, host;
                    for (int j = 0; j < 4; ++j) {
                        if (!weights[size_t(j)])
                            continue;
                        const float w = float(weights[size_t(j)]) / total;
                        const uint16_t bone = patch->getBones()[slots[size_t(j)]];
                        posed += (patch->getBoneMatrices()[slots[size_t(j)]] * world[bone]).transformPoint(p) * w;
                        Matrix3 init;
                        skin->GetBoneInitTM(nodes[bone], init, false);
                        host += inEngineAxes(Inverse(init) * nodes[bone]->GetNodeTM(tick)).transformPoint(p) * w;
                    }
                    error.vertex = std::max({error.vertex, std::fabs(posed.x - host.x), std::fabs(posed.y - host.y),
                                             std::fabs(posed.z - host.z)});
                    ++error.vertices;
                }
        modifier->ReleaseInterface(I_SKIN, skin);
    }
    return error;
}

} // namespace

// Nodes below a dummy that carries a scale stay where the host puts them:
// the dummy is stored without its scale and its children relative to it as
// stored, so every bone's world transform composed from the stored rest
// transforms and keys, at the frames and between them, is the host's, and
// every skinned vertex lands where the host's skin puts it, those weighted to
// the dummy itself too. A dummy scaled by 2 turning over a 16-unit scene,
// and a root dummy of unit scale 100 above a run of two dummies (the faults
// were 2.7 and 178 units).
TEST_F(DriverExport, NodesBelowAScaledDummyStayWhereTheHostPutsThem)
{
    const struct {
        const char* scene;
        float extent;        // of the scene, in its units
        std::vector<TimeValue> keyTicks; // where the host's transforms change
    } cases[] = {
        {"scenes/scaled-dummy.json", 16.0f, {800, 1600, 2400, 3200}},
        {"scenes/root-scale-100.json", 300.0f, {1120, 1600, 2080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        resetSettings(0);
        boxes.clear();
        SceneFileExport run(hostDir(), loadSceneFile(ZelkTest::dataPath(c.scene)));
        ASSERT_TRUE(run.loaded) << run.loaded.error;
        ASSERT_EQ(run.exportModel(), 1);
        EXPECT_EQ(shownBoxes(), Boxes{});
        MemScene& scene = *run.loaded.scene;
        const Zelk::RefPtr<Zelk::ModelData> model = loadModel("out/m.zmod");
        ASSERT_TRUE(model && model->getSkeleton());
        ASSERT_EQ(model->getAnimations().size(), 1u);

        const TimeValue tpf = 160, end = scene.GetAnimRange().End();
        // Float rounding over the scene's size; what the fault gave was
        // a tenth of it or more.
        const float tolerance = 1e-5f * c.extent;
        for (TimeValue tick = 0; tick <= end; tick += tpf / 2) {
            // Between frames the host holds the earlier frame's transforms
            // until its next key; the stored keys are interpolated. Only the
            // frames around a key tell the two apart.
            if (tick % tpf != 0 && std::any_of(c.keyTicks.begin(), c.keyTicks.end(),
                                               [&](TimeValue k) { return k > tick - tpf / 2 && k <= tick + tpf / 2; }))
                continue;
            SCOPED_TRACE("tick " + std::to_string(tick));
            const PoseError error = poseError(*model, scene, tick);
            EXPECT_LT(error.bone, tolerance);
            EXPECT_LT(error.vertex, tolerance);
            EXPECT_GT(error.vertices, 0u);
        }
        // The rest transforms alone pose the first frame.
        const PoseError rest = poseError(*model, scene, 0, true);
        EXPECT_LT(rest.bone, tolerance);
        EXPECT_LT(rest.vertex, tolerance);
    }
}

namespace {

bool isFiniteTrack(const Zelk::BoneTrack& track)
{
    using VLEXP::isFinite;
    for (const auto& key : track.getTranslation().getKeys())
        if (!isFinite(key.value))
            return false;
    for (const auto& key : track.getRotation().getKeys())
        if (!isFinite(key.value))
            return false;
    for (const auto& key : track.getScale().getKeys())
        if (!isFinite(key.value))
            return false;
    return true;
}

// The names of the bones that have a track.
std::vector<std::string> trackedBones(const Zelk::AnimationData& animation)
{
    std::vector<std::string> names;
    for (int32_t t = 0; t < animation.getBoneTrackCount(); ++t) {
        EXPECT_TRUE(isFiniteTrack(*animation.getBoneTrack(t))) << animation.getBoneTrack(t)->getBoneName().c_str();
        names.push_back(animation.getBoneTrack(t)->getBoneName().c_str());
    }
    return names;
}

} // namespace

// A bone whose rest transform, keys or bind transform the engine cannot
// take fails the export as geometry does, after the files are written: the
// summary's count line and a line per bone, naming its node and why (a
// node with several reasons shows them joined). What is written holds no
// value that is not finite: such a rest transform is the identity, a bone
// with such a key has no track, and the submeshes a bind transform without
// an inverse skins are left out (the mesh summary names them, with that
// reason). A node under a parent scaled by 0 has no local transform there:
// it is stored as one that is not finite would be. The three reproducers
// of values past the float range (a node at 3.4e38 under a parent at
// 3.4e38, a scale of 1e30 under one of 1e-30, a key that overflows), a
// bone's and a mesh's init transform scaled by 0, a parent scaled by 0 from
// the first frame and at one key, for an animated model and a single
// animation; a scene near the limit, and a parent scaled by 1e-3, export.
TEST_F(DriverExport, BoneValuesPastTheFloatRangeFailTheExport)
{
    const std::string parentChild =
        R"(,{"name":"P","object":{"type":"dummy"},"tm":{"translation":[3.4e+38,3.4e+38,3.4e+38]}},)"
        R"({"name":"C","parent":"P","object":{"type":"dummy"},"tm":{"translation":[-3.4e+38,-3.4e+38,-3.4e+38]}})";
    const std::string scales =
        R"(,{"name":"P","object":{"type":"dummy"},"tm":{"scale":[1e-30,1e-30,1e-30]}},)"
        R"({"name":"C","parent":"P","object":{"type":"dummy"},"tm":{"scale":[1e+30,1e+30,1e+30],"translation":[1e+30,0,0]}})";
    const std::string overflowingKey =
        R"(,{"name":"P","object":{"type":"dummy"},"tm":{"translation":[-3.4e+38,-3.4e+38,-3.4e+38]}},)"
        R"({"name":"C","parent":"P","object":{"type":"dummy"},"tm":[{"tick":0,"matrix":{"translation":[0,0,0]}},)"
        R"({"tick":4800,"matrix":{"translation":[3.4e+38,3.4e+38,3.4e+38]}}]})";
    const std::string nearTheLimit =
        R"(,{"name":"P","object":{"type":"dummy"},"tm":{"translation":[1e+38,1e+38,1e+38]}},)"
        R"({"name":"C","parent":"P","object":{"type":"dummy"},"tm":{"translation":[-1e+38,-1e+38,-1e+38]}})";
    const std::string parentFlat = R"(,{"name":"P","tm":{"scale":[0,0,0]}},)"
                                   R"({"name":"C","parent":"P","tm":{"translation":[1,2,3]}})";
    const std::string parentFlatAtKey =
        R"(,{"name":"P","tm":[{"tick":0,"matrix":{}},{"tick":2400,"matrix":{"scale":[0,0,0]}},{"tick":2560,"matrix":{}}]},)"
        R"({"name":"C","parent":"P","tm":{"translation":[1,2,3]}})";
    const std::string parentSmall = R"(,{"name":"P","tm":{"scale":[1e-3,1e-3,1e-3]}},)"
                                    R"({"name":"C","parent":"P","tm":{"translation":[1,2,3]}})";
    const std::string bindSingular = R"(,"boneInitTms":[{"bone":"Bip01","tm":{"scale":[0,0,0]}}])";
    const std::string meshBindSingular = R"(,"skinInitTm":{"scale":[1,0,1]})";
    const std::string meshLine = "1个网格未能导出\n网格[Box01]:绑定变换不可逆";
    const std::vector<std::string> all = {"Bip01", "Box01", "P", "C"};
    const std::vector<std::string> allButC = {"Bip01", "Box01", "P"};
    const std::string underFlat = "1个骨骼未能导出\n骨骼[C]:父节点变换不可逆";
    const struct {
        const char* name;
        int32_t type;
        std::string skinMore, moreNodes;
        std::vector<std::string> boxes; // texts, each captioned "Error"
        int answer;
        std::vector<std::string> tracked; // bones with a track
        size_t subMeshes = 1;             // Box01's
    } cases[] = {
        {"a node at -3.4e38 under one at 3.4e38", 0, "", parentChild,
         {"1个骨骼未能导出\n骨骼[C]:初始变换不是有限值；动画关键帧不是有限值"}, 0, {"Bip01", "Box01", "P"}},
        {"the same, a single animation", 3, "", parentChild, {"1个骨骼未能导出\n骨骼[C]:动画关键帧不是有限值"}, 0,
         {"Bip01", "Box01", "P"}},
        {"a scale of 1e30 under one of 1e-30", 0, "", scales,
         {"1个骨骼未能导出\n骨骼[C]:初始变换不是有限值；动画关键帧不是有限值"}, 0, {"Bip01", "Box01", "P"}},
        {"the same, a single animation", 3, "", scales, {"1个骨骼未能导出\n骨骼[C]:动画关键帧不是有限值"}, 0,
         {"Bip01", "Box01", "P"}},
        {"a key that overflows", 0, "", overflowingKey, {"1个骨骼未能导出\n骨骼[C]:动画关键帧不是有限值"}, 0,
         {"Bip01", "Box01", "P"}},
        {"the same, a single animation", 3, "", overflowingKey, {"1个骨骼未能导出\n骨骼[C]:动画关键帧不是有限值"}, 0,
         {"Bip01", "Box01", "P"}},
        {"a bone's init transform scaled by 0", 0, bindSingular, "",
         {meshLine, "1个骨骼未能导出\n骨骼[Bip01]:绑定变换不可逆"}, 0, {"Bip01", "Box01"}, 0},
        {"the same, a single animation, which has no skin", 3, bindSingular, "", {}, 1, {"Bip01", "Box01"}},
        {"the mesh's init transform flattened", 0, meshBindSingular, "",
         {meshLine, "1个骨骼未能导出\n骨骼[Box01]:蒙皮网格的绑定变换不可逆"}, 0, {"Bip01", "Box01"}, 0},
        {"a parent scaled by 0", 0, "", parentFlat, {underFlat}, 0, allButC},
        {"the same, a single animation", 3, "", parentFlat, {underFlat}, 0, allButC},
        {"a parent scaled by 0 at one key", 0, "", parentFlatAtKey, {underFlat}, 0, allButC},
        {"the same, a single animation", 3, "", parentFlatAtKey, {underFlat}, 0, allButC},
        {"a parent scaled by 1e-3", 0, "", parentSmall, {}, 1, all},
        {"the same, a single animation", 3, "", parentSmall, {}, 1, all},
        {"near the limit", 0, "", nearTheLimit, {}, 1, all},
        {"near the limit, a single animation", 3, "", nearTheLimit, {}, 1, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSettings(c.type);
        boxes.clear();
        SceneFileExport run(hostDir(),
                            loadSceneText(farSceneText("{}", "[0,0,0]", c.skinMore, "", "[-1,-1,0]", c.moreNodes)));
        ASSERT_TRUE(run.loaded) << run.loaded.error;
        EXPECT_EQ(run.exportModel(), c.answer);
        Boxes expected;
        for (const std::string& text : c.boxes)
            expected.emplace_back(text, "Error");
        EXPECT_EQ(shownBoxes(), expected);

        if (c.type == 3) {
            Zelk::FileManager* files = Zelk::FileManager::getInstance();
            ASSERT_TRUE(files);
            const Zelk::ResourceLoad load = Zelk::loadResourceFile(*files, Zelk::FixedString("out/m.zanim"), 0);
            const auto* animation = dynamic_cast<const Zelk::AnimationData*>(load.resource.get());
            ASSERT_TRUE(animation);
            EXPECT_EQ(trackedBones(*animation), c.tracked);
            continue;
        }
        const Zelk::RefPtr<Zelk::ModelData> model = loadModel("out/m.zmod");
        ASSERT_TRUE(model && model->getSkeleton());
        for (const Zelk::BoneData* bone : model->getSkeleton()->getBones()) {
            EXPECT_TRUE(VLEXP::isFinite(bone->getTransform())) << bone->getName().c_str();
            // Where its rest transform was not finite or had no parent to
            // be taken relative to, the identity.
            if (std::string(bone->getName().c_str()) == "C" && c.answer == 0) {
                EXPECT_EQ(bone->getTransform() == Zelk::Matrix4::IDENTITY,
                          c.moreNodes != overflowingKey && c.moreNodes != parentFlatAtKey);
            }
            // Under a scale of 1e-3, its local transform as the host has it:
            // the parent's inverse scales it by 1000.
            if (std::string(bone->getName().c_str()) == "C" && c.moreNodes == parentSmall) {
                const Zelk::Matrix4& m = bone->getTransform();
                EXPECT_NEAR(m.m[3][0], 1000.0f, 1e-2f);
                EXPECT_NEAR(m.m[3][1], 3000.0f, 1e-2f);
                EXPECT_NEAR(m.m[3][2], 2000.0f, 1e-2f);
                EXPECT_NEAR(m.m[0][0], 1000.0f, 1e-2f);
            }
        }
        ASSERT_EQ(model->getAnimations().size(), 1u);
        EXPECT_EQ(trackedBones(*model->getAnimations()[0].animation), c.tracked);
        ASSERT_EQ(model->getMeshes().size(), 1u);
        const Zelk::MeshData& mesh = *model->getMeshes()[0];
        EXPECT_EQ(mesh.getSubMeshes().size(), c.subMeshes);
        for (const Zelk::SubMeshData* sub : mesh.getSubMeshes())
            for (const Zelk::SkinPatch* patch : sub->getSkinPatches())
                for (const Zelk::Matrix4& m : patch->getBoneMatrices())
                    EXPECT_TRUE(VLEXP::isFinite(m) && m.determinant() != 0.0f);
    }
}
