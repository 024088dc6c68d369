// The plug-in module as a host sees it: loaded by name, asked through its six
// entry points, started and stopped, unloaded and loaded again.
#include "exporter/vlexpsettings.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/pluginmodule.h"
#include "platform/winui/winui.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstring>
#include <filesystem>
#include <stdexcept>

using namespace MaxSDK;

namespace {

// One load of the module; unloads it when it goes.
class LoadedPlugin {
public:
    // RTLD_NOW resolves every undefined symbol at load, so a missing import fails here rather than
    // on a later call; RTLD_LOCAL keeps the module's symbols out of the global namespace.
    LoadedPlugin() : m_handle(dlopen(VELL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        // When the load fails, m_complete stays false, and the tests print dlerror() to say why.
        if (!m_handle)
            return;
        // findPluginEntries fills m_entries from this handle; complete() reports its result, and
        // each test asserts it before calling any entry.
        m_complete = findPluginEntries(m_handle, m_entries);
    }
    ~LoadedPlugin()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    // Copying is refused because two owners of one handle would each call dlclose.
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool complete() const { return m_complete; }
    // Both operators give read-only access to the entry table, so plugin->initialize() calls
    // straight into the module.
    const PluginEntries& operator*() const { return m_entries; }
    const PluginEntries* operator->() const { return &m_entries; }

private:
    void* m_handle;
    PluginEntries m_entries;
    bool m_complete = false;
};

// Maps null to "<null>", so an entry that answers null fails a string comparison, even against an
// empty string, instead of being dereferenced.
std::u16string text(const MCHAR* s)
{
    return s ? std::u16string(s) : std::u16string(u"<null>");
}

} // namespace

TEST(PluginModule, ExportsOnlyTheSixEntryPoints)
{
    std::string symbols;
    // nm -D --defined-only lists the dynamic symbols the module defines, awk keeps the name column
    // and sort orders it; hence the alphabetical list below, which any extra export breaks.
    ASSERT_EQ(ZelkTest::runCommand(std::string("nm -D --defined-only '") + VELL_PLUGIN_PATH +
                                       "' | awk '{print $3}' | sort",
                                   &symbols),
              0);
    EXPECT_EQ(symbols, "LibClassDesc\nLibDescription\nLibInitialize\nLibNumberClasses\nLibShutdown\nLibVersion\n");
}

TEST(PluginModule, AnswerTables)
{
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.complete()) << dlerror();

    EXPECT_EQ(text(plugin->description()), u"VellPluginv3.0");
    EXPECT_EQ(plugin->numberClasses(), 1);
    EXPECT_EQ(plugin->version(), 0x3E802A00u);

    ClassDesc* desc = plugin->classDesc(0);
    ASSERT_NE(desc, nullptr);
    // A second call must return the same descriptor, and indices 1 and -1 are out of range for the
    // single class, so they give null.
    EXPECT_EQ(plugin->classDesc(0), desc);
    EXPECT_EQ(plugin->classDesc(1), nullptr);
    EXPECT_EQ(plugin->classDesc(-1), nullptr);

    EXPECT_EQ(desc->IsPublic(), 1);
    EXPECT_EQ(desc->ClassName(), nullptr);
    EXPECT_EQ(desc->Category(), nullptr);
    EXPECT_EQ(desc->SuperClassID(), 0xA20u);
    EXPECT_EQ(desc->ClassID(), Class_ID(0x59cb3945, 0xae89ea5e));
    EXPECT_EQ(desc->OkToCreate(nullptr), 1);
    EXPECT_EQ(text(desc->InternalName()), u"Orvandel");
    EXPECT_EQ(desc->HInstance(), Platform::pluginInstance());

    // Create must make exactly one allocation through MaxHeapOperators, and deleting the exporter
    // must bring the count back to this baseline.
    const long liveBefore = MaxHeapOperators::liveAllocations();
    auto* exporter = static_cast<SceneExport*>(desc->Create(0));
    ASSERT_NE(exporter, nullptr);
    EXPECT_EQ(MaxHeapOperators::liveAllocations(), liveBefore + 1);

    EXPECT_EQ(exporter->ExtCount(), 2);
    const struct {
        int n;
        std::u16string ext;
    } exts[] = {{0, u"zmod"}, {1, u"zanim"}, {2, u""}, {-1, u""}, {1000, u""}};
    // Indices past ExtCount, and negative ones, answer an empty string rather than null, which
    // text() would show as "<null>".
    for (const auto& e : exts)
        EXPECT_EQ(text(exporter->Ext(e.n)), e.ext) << e.n;
    EXPECT_EQ(text(exporter->LongDesc()), u"Vell Model File V3.0");
    EXPECT_EQ(text(exporter->ShortDesc()), u"Vell3.0");
    EXPECT_EQ(text(exporter->AuthorName()), u"Ferrow Lab");
    EXPECT_EQ(text(exporter->CopyrightMessage()), u"");
    // These compare pointers: the three messages share one string.
    EXPECT_EQ(exporter->CopyrightMessage(), exporter->OtherMessage1());
    EXPECT_EQ(exporter->OtherMessage1(), exporter->OtherMessage2());
    EXPECT_EQ(exporter->Version(), 300u);
    exporter->ShowAbout(nullptr);
    EXPECT_EQ(exporter->SupportsOptions(0, 0), 1);
    EXPECT_EQ(exporter->SupportsOptions(1, SCENE_EXPORT_SELECTED), 1);
    EXPECT_EQ(exporter->SupportsOptions(7, 0xFFFFFFFFu), 1);
    delete exporter;
    EXPECT_EQ(MaxHeapOperators::liveAllocations(), liveBefore);
}

TEST(PluginModule, ExportRunsTheModulesDriver)
{
    ZelkTest::TempDir host;
    std::filesystem::create_directories(host.path() / "plugins");
    MemScene scene;
    // The host directory ends in a separator and holds a plugins folder, so shutdown has a place
    // to save the settings file.
    scene.setHostDir(MSTR::fromUtf8(host.str() + "/"));
    scene.makeCurrent();
    Platform::ScopedMessageBoxRecorder boxes;

    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.complete()) << dlerror();
    ASSERT_EQ(plugin->initialize(), 1);
    auto* exporter = static_cast<SceneExport*>(plugin->classDesc(0)->Create(0));
    ASSERT_NE(exporter, nullptr);
    // A fresh plug-in exports an animated model, which this scene cannot give.
    const std::string out = host.file("out.zmod");
    // DoExport answers 0 for the refused export after showing one box, and it creates no output
    // file.
    EXPECT_EQ(exporter->DoExport(MSTR::fromUtf8(out), nullptr, &scene, 1, 0), 0);
    delete exporter;
    EXPECT_EQ(plugin->shutdown(), 1);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "没有为该动画模型需要添加包围盒");
    EXPECT_FALSE(std::filesystem::exists(out));
    // Shutdown saves the settings even after a failed export: 804 bytes, the 4-byte version and
    // then the record.
    EXPECT_EQ(std::filesystem::file_size(host.path() / "plugins" / "VellPlugin.cfg"), 804u);
}

TEST(PluginModule, LoadsStartsStopsAndUnloadsTwice)
{
    ZelkTest::TempDir host;
    // The module stays mapped once loaded (its interned strings live as long
    // as the process), so its load-time work runs once per process.
    void* earlier = dlopen(VELL_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    // Closing the extra reference taken by RTLD_NOLOAD leaves the load count as it was; earlier
    // only records whether the module was already in the process.
    if (earlier)
        dlclose(earlier);
    const int controlsBefore = Platform::commonControlsInitCount();

    struct Round {
        const char* name;
        bool withFiles;
    };
    // Each round loads the module again over a fresh scene: the first has no settings or materials
    // file, the second a version-102 settings file and a one-template materials file.
    for (const Round round : {Round{"without files", false}, Round{"with files", true}}) {
        SCOPED_TRACE(round.name);
        if (round.withFiles) {
            std::filesystem::create_directories(host.path() / "plugins");
            std::filesystem::create_directories(host.path() / "shaders");
            VLEXP::EXPORT_SETTING_T record{};
            record.exportType = 1;
            record.uvSetCount = 2;
            std::vector<uint8_t> bytes = {102, 0, 0, 0};
            const auto* raw = reinterpret_cast<const uint8_t*>(&record);
            // Grown first, then filled: gcc 12 takes the insert for an overrun.
            bytes.resize(4 + sizeof record);
            std::memcpy(bytes.data() + 4, raw, sizeof record);
            ZelkTest::writeFileBytes((host.path() / "plugins" / "VellPlugin.cfg").string(), bytes);
            ZelkTest::writeFileText((host.path() / "shaders" / "materials.xml").string(),
                                    "<Materials><Template name=\"stdmtl\"><Params>"
                                    "<Param name=\"g_DiffuseTex\" type=\"texture\"/>"
                                    "</Params></Template></Materials>\n");
        }
        MemScene scene;
        scene.setHostDir(MSTR::fromUtf8(host.str() + "/"));
        scene.makeCurrent();
        Platform::ScopedMessageBoxRecorder boxes;
        {
            LoadedPlugin plugin;
            ASSERT_TRUE(plugin.complete()) << dlerror();
            EXPECT_EQ(plugin->initialize(), 1);
            EXPECT_EQ(plugin->shutdown(), 1);
            // A second shutdown finds no engine root and still succeeds.
            EXPECT_EQ(plugin->shutdown(), 1);
        }
        EXPECT_EQ(boxes.count(), 0u);
    }
    // The module's load-time work sets up the common controls once for the whole test, or not at
    // all when the module was already loaded before it.
    EXPECT_EQ(Platform::commonControlsInitCount(), controlsBefore + (earlier ? 0 : 1));
}

TEST(PluginModule, NoExceptionLeavesAnEntryPoint)
{
    // A host whose directory lookup throws, as the start reads it.
    struct ThrowingHost : MemScene {
        // initialize reads the host directory, so this throw reaches the start; the entry catches
        // it, answers 0 and shows the exception's text in one box captioned Error.
        const MCHAR* GetDir(int) override { throw std::runtime_error("no host directory"); }
    } host;
    host.makeCurrent();
    Platform::ScopedMessageBoxRecorder boxes;
    {
        LoadedPlugin plugin;
        ASSERT_TRUE(plugin.complete()) << dlerror();
        EXPECT_EQ(plugin->initialize(), 0);
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.text(0), "插件内部错误:LibInitialize: no host directory");
        EXPECT_EQ(boxes.caption(0), "Error");
        // The other entries still answer, and the export reports the host's
        // exception the same way.
        ClassDesc* desc = plugin->classDesc(0);
        ASSERT_NE(desc, nullptr);
        auto* exporter = static_cast<SceneExport*>(desc->Create(0));
        ASSERT_NE(exporter, nullptr);
        // DoExport reads the host directory too, so it fails the same way, answering 0 and showing
        // a second box.
        EXPECT_EQ(exporter->DoExport(u"out.zmod", nullptr, &host, 1, 0), 0);
        delete exporter;
        ASSERT_EQ(boxes.count(), 2u);
        EXPECT_EQ(boxes.text(1), "插件内部错误:DoExport: no host directory");
        EXPECT_EQ(plugin->shutdown(), 1);
    }
    // Unloading the module shows no further box.
    EXPECT_EQ(boxes.count(), 2u);
}
