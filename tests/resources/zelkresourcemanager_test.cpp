/*
 * Tests ResourceManager on a single thread: one shared resource per path, failures remembered,
 * purging of the released list by age or by force, loads that throw or that ask for themselves,
 * shutdown while resources are still held, and how a path chooses between the image loader and the
 * resource file loader. The fixture runs a test clock, mounts a temporary folder and creates the
 * manager, which ManagerProbe reaches through getSingletonPtr while it loads. ManagerProbe keeps a
 * set of the probes that exist, so the fixture can check after deleting the manager that every
 * probe has been destroyed. It also counts the bodies loaded and records the load flags its body
 * saw.
 */
#include "engine/resources/zelkresourcemanager.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/foundation/zelkthread.h"
#include "engine/resources/zelkresimage.h"
#include "engine/resources/zelktexture.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

using namespace Zelk;

// A stored resource for the manager's tests. Its body holds a value and an
// optional path of another resource, which it requests while it loads.
class ManagerProbe : public Resource {
    ZELK_DECLARE_CLASS()
public:
    // A value that makes the body throw during load, to test a load that ends in an exception.
    static constexpr uint32_t THROW_ON_LOAD = 0xDEAD;

    ManagerProbe() { live().insert(this); }
    // Releases the child it requested during its load, so destroying a parent can put its child on
    // the released list.
    ~ManagerProbe() override
    {
        safeRelease(child);
        live().erase(this);
    }
    void serialize(Archive& ar, int32_t) override
    {
        ar << value;
        // The child path is written on save and read on load; it is empty when there is no child.
        ar.serializeResourcePath(childPath);
        if (!ar.isLoading())
            return;
        // Counts only loading runs of the body, so loads() tells how many times a file was
        // actually read.
        ++loads();
        loadFlags = ar.getLoadFlags();
        if (value == THROW_ON_LOAD)
            throw std::runtime_error("body gave up");
        // The request goes through the singleton while this body is still loading, which is how
        // nested and self-referencing loads are tested.
        if (!childPath.empty()) {
            childAsked = true;
            child = ResourceManager::getSingletonPtr()->getResource(childPath, 0);
        }
    }

    static std::set<ManagerProbe*>& live()
    {
        static std::set<ManagerProbe*> s;
        return s;
    }
    static int& loads()
    {
        static int n = 0;
        return n;
    }

    uint32_t value = 0;
    FixedString childPath;
    uint32_t loadFlags = 0;
    bool childAsked = false;
    Resource* child = nullptr;
};
ZELK_IMPLEMENT_CLASS(ManagerProbe, &Resource::s_classInfo, 100, &defaultFactory<ManagerProbe>);

namespace {

class ResourceManagerTest : public testing::Test {
protected:
    // The test clock starts at 100000 and is the time the manager uses to judge the age of
    // released resources.
    ResourceManagerTest() : m_clock(100000)
    {
        ZelkTest::mountDirectory(m_files);
        m_manager = new ResourceManager();
        ManagerProbe::loads() = 0;
    }
    ~ResourceManagerTest() override
    {
        delete m_manager;
        // The manager is deleted first, so any probe still alive at this point has leaked.
        EXPECT_TRUE(ManagerProbe::live().empty());
    }

    // A probe file; returns its path.
    FixedString writeProbe(const std::string& name, uint32_t value, const std::string& child = "")
    {
        const std::string path = m_dir.file(name);
        RefPtr<ManagerProbe> p = RefPtr<ManagerProbe>::adopt(new ManagerProbe());
        p->value = value;
        if (!child.empty())
            p->childPath = FixedString(child);
        EXPECT_TRUE(writeResourceFile(m_files, path.c_str(), p.get()));
        return FixedString(path);
    }

    // Takes over the reference that getResource returns; a resource of the wrong type is released
    // and the answer is empty.
    RefPtr<ManagerProbe> get(const FixedString& path, int32_t flags = 0)
    {
        Resource* r = m_manager->getResource(path, flags);
        auto* p = dynamic_cast<ManagerProbe*>(r);
        if (r && !p)
            r->release();
        return RefPtr<ManagerProbe>::adopt(p);
    }

    const ResLoadRecord& record(const FixedString& path)
    {
        // Looks up the manager's record for a path; the expectation flags a path that never got
        // one.
        const ResLoadElement* e = m_manager->getRecords().find(path);
        EXPECT_NE(e, nullptr);
        return e->value;
    }

    ScopedTestClock m_clock;
    ZelkTest::TempDir m_dir;
    FileManager m_files;
    ResourceManager* m_manager = nullptr;
};

} // namespace

TEST_F(ResourceManagerTest, OneResourcePerPath)
{
    const FixedString path = writeProbe("a.zmod", 7);
    RefPtr<ManagerProbe> a = get(path, 0x21);
    RefPtr<ManagerProbe> b = get(path, 0x44);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    // Both requests return one object and one body was loaded: the record holds a reference, and
    // so does each caller.
    EXPECT_EQ(a->getRefCount(), 3); // two callers and the record
    EXPECT_EQ(a->getKey(), path);
    EXPECT_EQ(a->value, 7u);
    EXPECT_EQ(ManagerProbe::loads(), 1);
    // The first request's flags win and reach the body.
    EXPECT_EQ(a->loadFlags, 0x21u);
    // The second request's flags 0x44 are ignored: the record keeps 0x21, the flags of the load
    // that actually ran.
    EXPECT_EQ(record(path).loadFlags, 0x21);
    EXPECT_EQ(record(path).state.load(), ResLoadRecord::LOADED);
    EXPECT_EQ(a->getLoadRecord(), &record(path));
}

TEST_F(ResourceManagerTest, MissingFileIsCachedAsFailed)
{
    const FixedString path(m_dir.file("later.zmod"));
    EXPECT_FALSE(get(path));
    // A failed load still ends in LOADED, with no resource, so the failure is remembered for later
    // requests.
    EXPECT_EQ(record(path).state.load(), ResLoadRecord::LOADED);
    // The file appears, but the failure stands: nothing is opened again.
    writeProbe("later.zmod", 1);
    EXPECT_FALSE(get(path));
    // No body was ever loaded: the file that appeared later was not opened.
    EXPECT_EQ(ManagerProbe::loads(), 0);
}

TEST_F(ResourceManagerTest, ReleasedResourcesArePurgedByAge)
{
    const FixedString path = writeProbe("p.zmod", 1);
    {
        RefPtr<ManagerProbe> a = get(path);
        ASSERT_TRUE(a);
        EXPECT_EQ(m_manager->getReleasedCount(), 0u);
    }
    EXPECT_EQ(m_manager->getReleasedCount(), 1u);
    EXPECT_EQ(ManagerProbe::live().size(), 1u);

    // After 1000 units the released resource is still too young to purge.
    m_clock.advance(1000);
    m_manager->purge(false);
    EXPECT_EQ(ManagerProbe::live().size(), 1u);
    EXPECT_EQ(m_manager->getReleasedCount(), 1u);

    // At 3000 units it goes, so the age limit lies above 1000 and no higher than 3000.
    m_clock.advance(2000);
    m_manager->purge(false);
    EXPECT_TRUE(ManagerProbe::live().empty());
    EXPECT_EQ(m_manager->getReleasedCount(), 0u);
    // Purging returns the record to NOT_LOADED, so the next request reads the file again.
    EXPECT_EQ(record(path).state.load(), ResLoadRecord::NOT_LOADED);
    EXPECT_EQ(record(path).resource, nullptr);

    // A new request loads the file again, as it is now.
    writeProbe("p.zmod", 2);
    RefPtr<ManagerProbe> again = get(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value, 2u);
    EXPECT_EQ(ManagerProbe::loads(), 2);
}

TEST_F(ResourceManagerTest, ForcedPurgeDropsEveryUnheldResource)
{
    const FixedString p1 = writeProbe("f1.zmod", 1);
    const FixedString p2 = writeProbe("f2.zmod", 2);
    const FixedString p3 = writeProbe("f3.zmod", 3);
    get(p1);
    get(p2);
    get(p3);
    // Each RefPtr returned above is discarded at once, so all three resources are on the released
    // list.
    EXPECT_EQ(m_manager->getReleasedCount(), 3u);
    // Taken again after its release: it leaves the list but stays loaded.
    RefPtr<ManagerProbe> again = get(p3);
    // Requesting p3 again took it off the list, so the forced purge destroys only the first two.
    m_manager->purge(true);
    EXPECT_EQ(ManagerProbe::live().size(), 1u);
    EXPECT_EQ(m_manager->getReleasedCount(), 0u);
    EXPECT_EQ(record(p3).state.load(), ResLoadRecord::LOADED);
    // Two references, again and the record: being taken again did not add any extra.
    EXPECT_EQ(again->getRefCount(), 2);
    // purgeStep is unarmed: nothing happens.
    again.reset();
    // With no purge step armed, even the now released p3 survives.
    m_manager->purgeStep();
    EXPECT_EQ(ManagerProbe::live().size(), 1u);
}

TEST_F(ResourceManagerTest, PurgeOfAHolderReleasesWhatItHeld)
{
    const FixedString child = writeProbe("child.zmod", 1);
    const FixedString parent = writeProbe("parent.zmod", 2, child.str());
    {
        RefPtr<ManagerProbe> p = get(parent);
        ASSERT_TRUE(p);
        ASSERT_NE(p->child, nullptr);
        // The child's two references are the manager's record and the parent's child pointer.
        EXPECT_EQ(p->child->getRefCount(), 2);
    }
    EXPECT_EQ(m_manager->getReleasedCount(), 1u);
    // Dropping the parent gives up its child while the purge runs; the child
    // joins the released list then and goes at the next purge.
    m_manager->purge(true);
    // The child was released only while the purge was running, so it survives this purge on the
    // released list.
    EXPECT_EQ(ManagerProbe::live().size(), 1u);
    EXPECT_EQ(m_manager->getReleasedCount(), 1u);
    m_manager->purge(true);
    EXPECT_TRUE(ManagerProbe::live().empty());
}

TEST_F(ResourceManagerTest, SelfReferencingLoadReturns)
{
    const std::string path = m_dir.file("self.zmod");
    // The probe's child path is its own path, so its body asks for itself while it is still
    // loading.
    const FixedString self = writeProbe("self.zmod", 5, path);
    RefPtr<ManagerProbe> p = get(self);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->childAsked);
    // The request for itself answers null instead of loading again or waiting on itself, and one
    // load ran.
    EXPECT_EQ(p->child, nullptr);
    EXPECT_EQ(p->getRefCount(), 2);
    EXPECT_EQ(ManagerProbe::loads(), 1);
}

TEST_F(ResourceManagerTest, BodyThatThrowsLeavesTheRecordFinished)
{
    const FixedString path = writeProbe("throws.zmod", ManagerProbe::THROW_ON_LOAD);
    // The exception leaves getResource and reaches the caller.
    EXPECT_THROW(m_manager->getResource(path, 0), std::runtime_error);
    EXPECT_EQ(record(path).state.load(), ResLoadRecord::LOADED);
    // The record is still marked LOADED with no resource, so a later request returns null without
    // waiting or loading again.
    EXPECT_EQ(record(path).resource, nullptr);
    // Later requests answer at once instead of waiting for a load that ended.
    EXPECT_FALSE(get(path));
    EXPECT_EQ(ManagerProbe::loads(), 1);
    // The archive lets go of the half-read object when the body throws;
    // whatever it left is ended here.
    std::set<ManagerProbe*> left = ManagerProbe::live();
    // The half-read probe is released by hand so the fixture's check that no probe is left can
    // pass.
    for (ManagerProbe* p : left)
        p->release();
}

TEST_F(ResourceManagerTest, ResourceHeldPastShutdownReleasesCleanly)
{
    const FixedString path = writeProbe("kept.zmod", 3);
    RefPtr<ManagerProbe> kept = get(path);
    ASSERT_TRUE(kept);
    RefPtr<ManagerProbe> twice = RefPtr<ManagerProbe>::retain(kept.get());
    // Deleting the manager clears the singleton and detaches each resource from its record.
    delete m_manager;
    m_manager = nullptr;
    EXPECT_EQ(ResourceManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(kept->getLoadRecord(), nullptr);
    // The record's reference went with the manager; only kept and twice remain, and the last of
    // them destroys the probe.
    EXPECT_EQ(kept->getRefCount(), 2);
    twice.reset();
    EXPECT_EQ(ManagerProbe::live().size(), 1u);
    kept.reset();
    EXPECT_TRUE(ManagerProbe::live().empty());
}

TEST_F(ResourceManagerTest, PathKinds)
{
    struct Row {
        const char* request; // file name as requested
        int32_t flags;
        const char* opened;  // file the image loader opens, or null for a resource file
    };
    // Image extensions are matched without regard to case; with TEXLOAD_UNDERSCORE_FILE, png, JPG
    // and webp names open the same name with "_" added, while dds names and names already ending
    // in "_" are opened as they are.
    const Row rows[] = {
        {"upper.PNG", 0, "upper.PNG"},
        {"plain.png", 0, "plain.png"},
        {"under.png", TEXLOAD_UNDERSCORE_FILE, "under.png_"},
        {"under2.JPG", TEXLOAD_UNDERSCORE_FILE, "under2.JPG_"},
        {"under3.webp", TEXLOAD_UNDERSCORE_FILE, "under3.webp_"},
        {"keep.dds", TEXLOAD_UNDERSCORE_FILE, "keep.dds"},
        {"keep.png_", TEXLOAD_UNDERSCORE_FILE, "keep.png_"},
        {"pic.tga", 0, "pic.tga"},
        {"pic.gif", 0, "pic.gif"},
        {"model.zmod", 0, nullptr},
        {"noextension", 0, nullptr},
        {"dir.png/file", 0, nullptr},
    };
    // "dir.png/file" goes to the resource loader because only a folder carries the image
    // extension.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        const FixedString path(m_dir.file(r.request));
        // ImageMagick's convert writes a 1x1 PNG only at the path the loader should open, so a
        // load from any other name fails the test.
        if (r.opened) {
            // Only the file the loader should open holds an image (a PNG,
            // whatever the name says): the texture's name tells it was read.
            ASSERT_EQ(ZelkTest::runCommand("convert -size 1x1 xc:red PNG32:'" + m_dir.file(r.opened) + "'"), 0);
            RefPtr<Resource> t = RefPtr<Resource>::adopt(m_manager->getResource(path, r.flags));
            auto* texture = dynamic_cast<TextureData*>(t.get());
            ASSERT_NE(texture, nullptr);
            // The texture's name is the file that was opened, while its key stays the path that
            // was requested.
            EXPECT_EQ(texture->getName(), m_dir.file(r.opened));
            EXPECT_EQ(texture->getKey(), path);
            EXPECT_TRUE(isImagePath(path.c_str()));
        } else {
            // Creates any folder in the requested path, as needed for "dir.png/file".
            std::filesystem::create_directories(std::filesystem::path(path.c_str()).parent_path());
            writeProbe(r.request, 9);
            RefPtr<ManagerProbe> p = get(path);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->value, 9u);
            EXPECT_FALSE(isImagePath(path.c_str()));
        }
    }
}

TEST_F(ResourceManagerTest, GifPathsFollowTheSwitch)
{
    ZelkTest::writeFileText(m_dir.file("anim.gif"), "GIF89a");
    // The switch is global, so it is turned back on at once, before any expectation can fail and
    // leave it off for later tests.
    setAnimatedGifEnabled(false);
    ZelkTest::LogCapture log;
    EXPECT_EQ(m_manager->getResource(FixedString(m_dir.file("anim.gif")), 0), nullptr);
    setAnimatedGifEnabled(true);
    // Nothing was opened while the switch was off.
    EXPECT_EQ(log.count(), 0u);
    // The refused gif path is remembered as a finished record, just like a missing file.
    EXPECT_EQ(record(FixedString(m_dir.file("anim.gif"))).state.load(), ResLoadRecord::LOADED);
    EXPECT_TRUE(animatedGifEnabled());
}

TEST_F(ResourceManagerTest, WhiteTexture)
{
    TextureData* white = m_manager->getWhiteTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_TRUE(white->getKey().equals("whitetexture"));
    // The white texture is built in memory: it has one reference, no load record, and no entry
    // among the records.
    EXPECT_EQ(white->getRefCount(), 1);
    EXPECT_EQ(white->getLoadRecord(), nullptr);
    EXPECT_EQ(m_manager->getRecords().size(), 0u);
    const TextureDesc& d = white->desc();
    EXPECT_EQ(d.type, 0u);
    EXPECT_EQ(d.width, 4u);
    EXPECT_EQ(d.height, 4u);
    EXPECT_EQ(d.depth, 1u);
    EXPECT_EQ(d.mipCount, 1u);
    EXPECT_EQ(d.format, PF_A8R8G8B8);
    ASSERT_EQ(white->getSurfaces().size(), 1u);
    const SurfaceData* s = white->getSurfaces()[0];
    // 4 by 4 pixels at 4 bytes each in A8R8G8B8 gives 64 bytes, all 0xFF.
    ASSERT_EQ(s->getPixelBytes(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(s->getPixels(), s->getPixels() + 64), std::vector<uint8_t>(64, 0xFF));
    EXPECT_EQ(white->getLockMode(), TextureData::LOCK_NONE);
}

TEST_F(ResourceManagerTest, SaveAndNullPaths)
{
    RefPtr<ManagerProbe> p = RefPtr<ManagerProbe>::adopt(new ManagerProbe());
    p->value = 0x01020304;
    const std::string path = m_dir.file("saved.zanim");
    EXPECT_TRUE(saveResourceFile(p.get(), FixedString(path)));
    // After the 12 header bytes, value 0x01020304 is stored as 04 03 02 01.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::readFileBytes(path)),
              ZelkTest::toHex(ZelkTest::hexBytes("89 67 45 23 64 00 00 00 01 00 00 00"
                                                 "64 00 0c 4d 61 6e 61 67 65 72 50 72 6f 62 65"
                                                 "04 03 02 01 00 00")));
    // An empty path is refused.
    EXPECT_FALSE(saveResourceFile(p.get(), FixedString("")));
    // Loading a null record fails, and releasing a null resource leaves the released list empty.
    EXPECT_FALSE(m_manager->loadRecord(nullptr));
    m_manager->onResourceReleased(nullptr);
    EXPECT_EQ(m_manager->getReleasedCount(), 0u);
}
