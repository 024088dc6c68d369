/*
 * Tests EngineRoot's lifetime and its settings. Constructing a root installs the file, resource
 * and material managers as the process-wide singletons. It mounts one writable raw package named
 * res and reads material templates from shaders\materials.xml under the host directory. Destroying
 * it clears those singletons again. Further tests cover joinPath's separator rule under GBK and
 * UTF-8 code pages, and check that the root's GIF, colour-order and image-budget switches are the
 * same values the free functions used by the texture code read and write.
 */
#include "engine/resources/zelkengineroot.h"

#include "engine/foundation/zelkdatastream.h"
#include "engine/foundation/zelkfilepkg.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelktexture.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Zelk;

namespace {

// Two templates in CRLF form: stdmtl with two parameters, one of them defaulted, and water marked
// transparent; the reading test expects exactly these counts.
const char* const kTemplates =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Materials>\r\n"
    "  <Template name=\"stdmtl\"><Params>\r\n"
    "    <Param name=\"g_DiffuseTex\" type=\"texture\"/>\r\n"
    "    <Param name=\"g_SpecPower\" type=\"float\" default=\"1\"/>\r\n"
    "  </Params></Template>\r\n"
    "  <Template name=\"water\" transparent=\"TRUE\"/>\r\n"
    "</Materials>\r\n";

} // namespace

TEST(EngineRoot, StartsTheManagersAndMountsOneWritablePackage)
{
    ZelkTest::LogCapture log;
    ZelkTest::TempDir host;
    {
        // The root lives in its own block so that its destructor has run before the singleton
        // checks below it.
        EngineRoot root(host.str().c_str());
        EXPECT_EQ(EngineRoot::getSingletonPtr(), &root);
        ASSERT_NE(root.getFileManager(), nullptr);
        EXPECT_EQ(FileManager::getInstance(), root.getFileManager());
        EXPECT_EQ(ResourceManager::getSingletonPtr(), root.getResourceManager());
        EXPECT_EQ(MaterialManager::getSingletonPtr(), root.getMaterialManager());
        ASSERT_NE(root.getMaterialManager(), nullptr);
        EXPECT_TRUE(root.getMaterialManager()->skipsTechniques());
        ASSERT_NE(root.getResourceManager()->getWhiteTexture(), nullptr);

        // The only package has an empty root, which is why the absolute host path below opens as
        // given.
        const auto& packages = root.getFileManager()->getPackages();
        ASSERT_EQ(packages.size(), 1u);
        EXPECT_EQ(packages[0]->getName(), "res");
        EXPECT_FALSE(packages[0]->isReadOnly());
        EXPECT_EQ(packages[0]->getPriority(), 1);
        auto* directory = dynamic_cast<RawFilePkg*>(packages[0]);
        ASSERT_NE(directory, nullptr);
        EXPECT_EQ(directory->getRoot(), "");

        // Host paths open unchanged but for their backslashes, for writing too.
        const std::string path = host.str() + "\\written.bin";
        // Passing false opens the file for writing; the test owns the returned stream and deletes
        // it once closeChecked has reported success.
        DataStream* out = root.getFileManager()->openFile(path.c_str(), false);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->write("zelk", 4), 4u);
        EXPECT_TRUE(out->closeChecked());
        delete out;
        // Reading the file back through the host path shows that the backslash form reached the
        // temp directory.
        EXPECT_EQ(ZelkTest::readFileBytes(host.file("written.bin")).size(), 4u);

        // No template file: no templates, and nothing said about it.
        EXPECT_TRUE(root.getMaterialManager()->getTemplates().empty());
    }
    // Shutdown right after start-up leaves nothing behind.
    EXPECT_EQ(EngineRoot::getSingletonPtr(), nullptr);
    EXPECT_EQ(FileManager::getInstance(), nullptr);
    EXPECT_EQ(ResourceManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(MaterialManager::getSingletonPtr(), nullptr);
    // The capture must stay empty, because a missing template file is expected and is not worth a
    // warning.
    EXPECT_EQ(log.count(), 0u);
}

TEST(EngineRoot, ReadsTheTemplatesWithOrWithoutATrailingSeparator)
{
    ZelkTest::TempDir host;
    std::filesystem::create_directories(host.path() / "shaders");
    ZelkTest::writeFileText(host.file("shaders/materials.xml"), kTemplates);
    struct Case {
        std::string hostDir;
        std::string templatePath;
    };
    // The host directory with no separator, a trailing slash, or a trailing backslash: a backslash
    // is added only when neither ends the directory, so the slash is kept and followed directly by
    // shaders.
    const Case cases[] = {
        {host.str(), host.str() + "\\shaders\\materials.xml"},
        {host.str() + "/", host.str() + "/shaders\\materials.xml"},
        {host.str() + "\\", host.str() + "\\shaders\\materials.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostDir);
        // Each root is destroyed at the end of its iteration, before the next one is built.
        EngineRoot root(c.hostDir.c_str());
        EXPECT_EQ(root.getTemplatePath(), c.templatePath);
        const MaterialManager* materials = root.getMaterialManager();
        ASSERT_EQ(materials->getTemplates().size(), 2u);
        const MaterialTemplate* standard = materials->getTemplate(FixedString("stdmtl"));
        ASSERT_NE(standard, nullptr);
        EXPECT_EQ(standard->getParamDefines().size(), 2u);
        const MaterialTemplate* water = materials->getTemplate(FixedString("water"));
        ASSERT_NE(water, nullptr);
        EXPECT_TRUE(water->isTransparent());
    }
}

TEST(EngineRoot, JoinPath)
{
    EXPECT_EQ(EngineRoot::joinPath("C:\\Host\\", "shaders\\materials.xml"), "C:\\Host\\shaders\\materials.xml");
    EXPECT_EQ(EngineRoot::joinPath("C:\\Host", "shaders\\materials.xml"), "C:\\Host\\shaders\\materials.xml");
    // An empty directory gets no separator, leaving the relative path alone.
    EXPECT_EQ(EngineRoot::joinPath("", "shaders\\materials.xml"), "shaders\\materials.xml");
    // A null relative part returns the directory unchanged, trailing slash included.
    EXPECT_EQ(EngineRoot::joinPath("/opt/host/", nullptr), "/opt/host/");
    // A folder whose name ends in a GBK character of second byte 0x5C ("乗")
    // still needs its separator; under UTF-8 that byte is one.
    const std::string jo = ZelkTest::iconvBytes("乗", "GBK");
    {
        // Under GBK the final 0x5C byte is the second byte of a double-byte character and not a
        // separator, so a backslash is still appended.
        ZelkTest::ScopedCodePage page("GBK");
        EXPECT_EQ(EngineRoot::joinPath("C:\\" + jo, "shaders\\materials.xml"),
                  "C:\\" + jo + "\\shaders\\materials.xml");
    }
    ZelkTest::ScopedCodePage page("UTF-8");
    // Under UTF-8 the same byte reads as a trailing backslash, so nothing is inserted.
    EXPECT_EQ(EngineRoot::joinPath("C:\\" + jo, "shaders\\materials.xml"), "C:\\" + jo + "shaders\\materials.xml");
}

TEST(EngineRoot, SwitchesAndTheirReaders)
{
    // The free setter is called before any root exists; true is also the value a new root starts
    // with.
    setAnimatedGifEnabled(true);
    {
        EngineRoot root("");
        EXPECT_TRUE(root.isAnimatedGifEnabled());
        // COLOUR_ORDER_BGRA is 1 and is the starting order; RGBA is 2.
        EXPECT_EQ(root.getColourOrder(), 1);
        EXPECT_EQ(root.getColourOrder(), EngineRoot::COLOUR_ORDER_BGRA);

        // The texture code reads the running root's switch, both ways.
        root.setAnimatedGifEnabled(false);
        EXPECT_FALSE(animatedGifEnabled());
        EXPECT_EQ(root.getResourceManager()->getResource(FixedString("maps/fire.gif"), 0), nullptr);
        setAnimatedGifEnabled(true);
        EXPECT_TRUE(root.isAnimatedGifEnabled());

        root.setColourOrder(EngineRoot::COLOUR_ORDER_RGBA);
        EXPECT_EQ(root.getColourOrder(), 2);

        // The default budget is 512 << 20 bytes, 512 MiB; a change made through either the root or
        // the free setter is seen by both readers.
        EXPECT_EQ(root.getImageBudget(), uint64_t(512) << 20);
        root.setImageBudget(1000);
        EXPECT_EQ(imageBudget(), 1000u);
        setImageBudget(2000);
        EXPECT_EQ(root.getImageBudget(), 2000u);
    }
    // Destroying the root restores the free budget to DEFAULT_IMAGE_BUDGET, even though it was
    // last set to 2000.
    EXPECT_EQ(imageBudget(), EngineRoot::DEFAULT_IMAGE_BUDGET);
    // Without a root the switch is the texture code's own again.
    EXPECT_TRUE(animatedGifEnabled());
    {
        // A new root starts with the defaults whatever the last one held.
        EngineRoot root("");
        EXPECT_TRUE(root.isAnimatedGifEnabled());
        EXPECT_EQ(root.getColourOrder(), 1);
        EXPECT_EQ(root.getImageBudget(), EngineRoot::DEFAULT_IMAGE_BUDGET);
    }
}
