// The shell's start and stop as the entry points run them, seen from inside.
#include "exporter/vlexporter.h"

#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkengineroot.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "exporter/vlexpclassdesc.h"
#include "exporter/vlexpsettings.h"
#include "platform/maxsdk/memscene.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using VLEXP::g_exportSettings;

namespace {

// Writes a settings file: four header bytes, then the record's bytes exactly as they lie in
// memory.
void writeSettings(const std::string& path, int32_t exportType)
{
    VLEXP::EXPORT_SETTING_T record;
    // Zeroed first, so padding and every field not set here read as 0, such as normals checked
    // below.
    std::memset(&record, 0, sizeof record);
    record.exportType = exportType;
    record.uvSetCount = 2;
    std::strcpy(record.sourceRoot, "D:\\art");
    std::vector<uint8_t> bytes = {102, 0, 0, 0};
    const auto* raw = reinterpret_cast<const uint8_t*>(&record);
    // Grown first, then filled: gcc 12 takes the insert for an overrun.
    bytes.resize(4 + sizeof record);
    std::memcpy(bytes.data() + 4, raw, sizeof record);
    ZelkTest::writeFileBytes(path, bytes);
}

} // namespace

TEST(PluginShell, InitialiseLoadsSettingsAndTemplatesUnderTheHostDirectory)
{
    VLEXPTest::ExportSetup setup;
    ZelkTest::TempDir host;
    std::filesystem::create_directories(host.path() / "plugins");
    std::filesystem::create_directories(host.path() / "shaders");
    writeSettings(host.file("plugins/VellPlugin.cfg"), 3);
    ZelkTest::writeFileText(host.file("shaders/materials.xml"),
                            "<Materials><Template name=\"stdmtl\"/></Materials>\n");

    // With and without the separator the host usually ends its directory with.
    for (const std::string& dir : {host.str() + "/", host.str()}) {
        SCOPED_TRACE(dir);
        MaxSDK::MemScene scene;
        scene.setHostDir(MaxSDK::MSTR::fromUtf8(dir));
        // The plugin takes its directory from the current scene.
        scene.makeCurrent();
        // Cleared so that each value loaded from the file is visible.
        std::memset(&g_exportSettings, 0, sizeof g_exportSettings);

        EXPECT_EQ(VLEXP::initializePlugin(), 1);
        Zelk::EngineRoot* root = VLEXP::getEngineRoot();
        ASSERT_NE(root, nullptr);
        // The root is also the engine's singleton.
        EXPECT_EQ(Zelk::EngineRoot::getSingletonPtr(), root);
        EXPECT_NE(root->getMaterialManager()->getTemplate(Zelk::FixedString("stdmtl")), nullptr);
        EXPECT_EQ(g_exportSettings.exportType, 3);
        EXPECT_EQ(g_exportSettings.uvSetCount, 2);
        EXPECT_EQ(g_exportSettings.normals, 0);
        EXPECT_STREQ(g_exportSettings.sourceRoot, "D:\\art");

        // A second initialise keeps the running root and reloads the settings.
        writeSettings(host.file("plugins/VellPlugin.cfg"), 1);
        EXPECT_EQ(VLEXP::initializePlugin(), 1);
        EXPECT_EQ(VLEXP::getEngineRoot(), root);
        EXPECT_EQ(g_exportSettings.exportType, 1);
        // Set back to 3 for the next pass, which expects 3 again.
        writeSettings(host.file("plugins/VellPlugin.cfg"), 3);

        // Shutdown releases the root, the engine singleton and the file manager; a second shutdown
        // still returns 1.
        EXPECT_EQ(VLEXP::shutdownPlugin(), 1);
        EXPECT_EQ(VLEXP::getEngineRoot(), nullptr);
        EXPECT_EQ(Zelk::EngineRoot::getSingletonPtr(), nullptr);
        EXPECT_EQ(Zelk::FileManager::getInstance(), nullptr);
        EXPECT_EQ(VLEXP::shutdownPlugin(), 1);
    }
}

TEST(PluginShell, InitialiseWithoutFilesKeepsDefaults)
{
    VLEXPTest::ExportSetup setup;
    ZelkTest::TempDir host;
    MaxSDK::MemScene scene;
    scene.setHostDir(MaxSDK::MSTR::fromUtf8(host.str() + "/"));
    scene.makeCurrent();
    Platform::ScopedMessageBoxRecorder boxes;
    ZelkTest::LogCapture log;
    // Filled with 0x55, so each default checked below must have been written by initialise.
    std::memset(&g_exportSettings, 0x55, sizeof g_exportSettings);

    EXPECT_EQ(VLEXP::initializePlugin(), 1);
    ASSERT_NE(VLEXP::getEngineRoot(), nullptr);
    EXPECT_TRUE(VLEXP::getEngineRoot()->getMaterialManager()->getTemplates().empty());
    EXPECT_EQ(g_exportSettings.exportType, 0);
    EXPECT_EQ(g_exportSettings.normals, 1);
    EXPECT_EQ(g_exportSettings.uvSetCount, 1);
    EXPECT_STREQ(g_exportSettings.targetRoot, "");
    EXPECT_EQ(VLEXP::shutdownPlugin(), 1);
    // Missing files produce no box and no log line.
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(log.count(), 0u);
}

TEST(PluginShell, DescriptorIsOneObjectAndCreatesExporters)
{
    OrvandelClassDesc* desc = VLEXP::getOrvandelClassDesc();
    // Each call returns the same descriptor.
    EXPECT_EQ(VLEXP::getOrvandelClassDesc(), desc);
    // Create yields an Orvandel exporter, which the caller then deletes.
    auto* exporter = static_cast<MaxSDK::SceneExport*>(desc->Create(0));
    ASSERT_NE(exporter, nullptr);
    EXPECT_NE(dynamic_cast<VLEXP::Orvandel*>(exporter), nullptr);
    delete exporter;
}
