// A model, an animation and a texture loaded by the resource manager from
// every package kind are the objects the same files give from a folder.
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkpackagepatch.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelktexture.h"
#include "platform/winui/messagebox.h"
#include "tests/foundation/packagetestutil.h"
#include "tests/support/modelbuilders.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Zelk;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The same order indexes the objects written in SetUp, and the test treats kPaths[1], the
// animation, as the one package entry stored uncompressed.
const char* const kPaths[] = {"models/hero.zmod", "anims/walk.zanim", "textures/rock.ztex"};

// A 4 x 4 texture of one mip whose bytes follow i * 13 modulo 256, so a reordered or lost byte
// changes the saved record.
TextureData* makeTexture()
{
    TextureDesc desc{};
    desc.type = 0;  // two-dimensional
    desc.width = 4;
    desc.height = 4;
    desc.depth = 1;
    desc.mipCount = 1;
    desc.format = PF_A8R8G8B8;
    auto* t = new TextureData(desc);
    int32_t elemBytes = 0, rowPitch = 0, slicePitch = 0;
    // The lock reports the pitches, and the fill covers slicePitch bytes; a null pointer skips the
    // fill, but the texture is still unlocked.
    auto* pixels = static_cast<uint8_t*>(t->lock(0, 0, false, elemBytes, rowPitch, slicePitch));
    for (int32_t i = 0; pixels && i < slicePitch; ++i)
        pixels[i] = static_cast<uint8_t>(i * 13);
    t->unlock();
    return t;
}

class PackageLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        FileManager writer;
        // Writes go through a file manager mounted on the source folder, and the folders are
        // created before any file is written into them.
        ZelkTest::mountDirectory(writer, src() + "/");
        for (const char* dir : {"models", "anims", "textures"})
            fs::create_directories(src() + "/" + dir);
        // adopt takes over the one reference each builder returns, so the objects are released
        // when SetUp ends; the array is indexed in step with kPaths.
        RefPtr<BaseObject> objects[] = {
            RefPtr<BaseObject>::adopt(ZelkTest::makeFullModel()),
            RefPtr<BaseObject>::adopt(ZelkTest::makeAnimation({"Hip", "Root"})),
            RefPtr<BaseObject>::adopt(makeTexture()),
        };
        for (size_t i = 0; i < std::size(kPaths); ++i)
            ASSERT_TRUE(writeResourceFile(writer, kPaths[i], objects[i].get())) << kPaths[i];
    }

    std::string src() const { return m_tmp.file("src"); }

    // Each path loaded through a resource manager over the packages that
    // `mount` sets up, as the record it saves again.
    std::map<std::string, std::vector<uint8_t>> loadAll(const std::function<void(FileManager&)>& mount)
    {
        // A fresh file manager and resource manager on each call, so a resource loaded through one
        // mount cannot be served for another.
        std::map<std::string, std::vector<uint8_t>> records;
        FileManager files;
        mount(files);
        ResourceManager resources;
        for (const char* path : kPaths) {
            Resource* r = resources.getResource(FixedString(path), 0);
            // A missing resource is reported and left out of the map, and the callers' size checks
            // then catch the gap.
            EXPECT_NE(r, nullptr) << path;
            if (!r)
                continue;
            // Saving the loaded object again gives bytes that can be compared across mounts.
            records[path] = ZelkTest::saveRecord(r);
            r->release();
        }
        return records;
    }

    // Records any message box raised during the test instead of showing it.
    Platform::ScopedMessageBoxRecorder m_boxes;
    ZelkTest::TempDir m_tmp;
};

} // namespace

TEST_F(PackageLoadTest, EveryPackageKindGivesTheFolderObjects)
{
    // The plain folder is the baseline that every package kind is compared against.
    const auto fromFolder = loadAll([&](FileManager& fm) {
        ZelkTest::mountDirectory(fm, src() + "/");
    });
    ASSERT_EQ(fromFolder.size(), std::size(kPaths));
    for (const auto& [path, record] : fromFolder)
        EXPECT_GT(record.size(), 40u) << path;

    // A package file: the model and the texture compressed, the animation stored.
    json entries = json::array();
    for (const char* path : kPaths)
        entries.push_back(json{{"name", path},
                               {"hex", ZelkTest::toHex(ZelkTest::readFileBytes(src() + "/" + path))},
                               {"compress", std::strcmp(path, kPaths[1]) != 0}});
    const std::string pkg = m_tmp.file("game.pkg");
    ASSERT_TRUE(PackageTest::buildPackage(pkg, json{{"entries", entries}}));

    // An Android package with the files under assets/.
    const std::string tree = m_tmp.file("apk");
    for (const char* path : kPaths)
        PackageTest::writeTreeFile(tree, std::string("assets/") + path, ZelkTest::readFileBytes(src() + "/" + path));
    PackageTest::writeTreeFile(tree, "AndroidManifest.xml", PackageTest::bytesOf("<manifest/>"));
    const std::string apk = m_tmp.file("game.apk");
    // The tree, with the manifest beside assets/, is zipped at the strongest zip compression
    // level.
    ASSERT_TRUE(PackageTest::zipTree(tree, apk, "-9"));

    struct Kind {
        const char* name;
        std::function<void(FileManager&)> mount;
    };
    const Kind kinds[] = {
        {"package file",
         [&](FileManager& fm) {
             fm.addPackage(FileManager::PKG_PACKAGE_FILE, "pkg", pkg.c_str(), 5, true, nullptr, nullptr);
         }},
        {"android package",
         [&](FileManager& fm) {
             // The assets/ prefix maps the plain game paths onto the entries under that folder.
             fm.addPackage(FileManager::PKG_ZIP, "apk", apk.c_str(), 5, true, "assets/", nullptr);
         }},
        {"patch overlay",
         [&](FileManager& fm) {
             // "res", as the engine root mounts it, creates the overlay's
             // folder; the files come from the overlay.
             ZelkTest::mountDirectory(fm);
             // The patch package's root is the temporary folder itself.
             fm.addPackage(FileManager::PKG_PATCH, "patch", (m_tmp.str() + "/").c_str(), 9, true, nullptr, nullptr);
             auto* patch = dynamic_cast<PatchFilePkg*>(fm.getPackage("patch"));
             ASSERT_NE(patch, nullptr);
             int n = 0;
             for (const char* path : kPaths) {
                 // The files are stored as p0.bin, p1.bin and p2.bin, so a lookup has to go
                 // through the key made from the path.
                 const std::string stored = ZelkTest::joined({"p", std::to_string(n), ".bin"});
                 fs::copy_file(src() + "/" + path, patch->getPatchRoot() + stored,
                               fs::copy_options::overwrite_existing);
                 // The last argument alternates 0, 1, 0 over the three files; a failed assertion
                 // here ends only this lambda, and gtest still records the failure.
                 ASSERT_TRUE(patch->addFile(PatchFilePkg::makeKey(path), stored, n++ % 2));
             }
             // The patch is enabled only after every file is registered.
             patch->setEnabled(true);
         }},
    };
    for (const Kind& kind : kinds) {
        const auto got = loadAll(kind.mount);
        // Sizes must match and every baseline path must give the same bytes; the hex form shows
        // the differing bytes when a check fails.
        ASSERT_EQ(got.size(), fromFolder.size()) << kind.name;
        for (const auto& [path, record] : fromFolder)
            EXPECT_EQ(ZelkTest::toHex(got.at(path)), ZelkTest::toHex(record)) << kind.name << " " << path;
    }
}
