/*
 * Tests Material: building it from a template name, setting parameters and textures, counting
 * texture references, and reading and writing its stored body for versions 100 to 102. The
 * MaterialTest fixture mounts the test directory and loads a template file into a
 * DummyMaterialManager, where the materials in each test find their templates. A message box
 * recorder captures the boxes raised for a missing template. The helpers build parameter records
 * (type, name, value bytes) into a full Material record, and read values back out of a material's
 * parameter list by name. Truncated and oversized bodies must fail with the expected archive
 * failure, and every kind of material must save, load and save again to the same bytes.
 */
#include "engine/resources/zelkmaterial.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelktexture.h"
#include "platform/winui/messagebox.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::Bytes;
using ZelkTest::Loaded;
using ZelkTest::loadRecord;
using ZelkTest::saveRecord;
using ZelkTest::LogCapture;

namespace {

// The test template file loaded into the engine's manager.
class MaterialTest : public ::testing::Test {
protected:
    // The templates are loaded in the constructor, so the manager already holds them before any
    // material in a test looks one up.
    MaterialTest()
    {
        ZelkTest::mountDirectory(m_files);
        EXPECT_TRUE(m_manager.loadTemplates(ZelkTest::dataPath("materials/materials.xml").c_str()));
    }

    FileManager m_files;
    DummyMaterialManager m_manager;
    // Records message boxes instead of showing them; the missing-template test expects exactly
    // one.
    Platform::ScopedMessageBoxRecorder m_boxes;
};

// Linear search of the parameter list by name, skipping null entries; returns null when no name
// matches.
const MaterialParam* paramNamed(const Material& m, const char* name)
{
    for (const MaterialParam* p : m.getParams()) {
        if (p && p->name.equals(name))
            return p;
    }
    return nullptr;
}

// Copies n floats out of the named parameter's value. A missing parameter gives n copies of -999,
// so its absence shows up as a mismatch in the test.
std::vector<float> floatsOf(const Material& m, const char* name, size_t n)
{
    const MaterialParam* p = paramNamed(m, name);
    std::vector<float> out(n, -999.0f);
    if (p)
        std::memcpy(out.data(), p->value, n * sizeof(float));
    return out;
}

// Same as floatsOf for one 32-bit integer, giving -999 when the parameter is missing.
int32_t intOf(const Material& m, const char* name)
{
    const MaterialParam* p = paramNamed(m, name);
    int32_t v = -999;
    if (p)
        std::memcpy(&v, p->value, sizeof v);
    return v;
}

// One stored parameter record: type, name, value bytes.
struct StoredParam {
    // Stored type code. MaterialParam::valueSize turns it into a byte count, for example 0 gives 4
    // bytes, 3 gives 16 and 7 gives 64.
    uint32_t type;
    std::string name;
    std::vector<uint8_t> value;
};

std::vector<uint8_t> floatBytes(std::initializer_list<float> v)
{
    return Bytes().floats(v).bytes();
}

std::vector<uint8_t> intBytes(int32_t v)
{
    return Bytes().i32(v).bytes();
}

// A texture value: the resource path as stored.
std::vector<uint8_t> pathBytes(const std::string& path)
{
    return Bytes().str(path).bytes();
}

// Builds a whole Material record: the header with the given version, then the name, the template
// name and the parameter count, then each parameter as type, name and raw value bytes. The body
// carries no length of its own.
std::vector<uint8_t> materialRecord(uint16_t version, const std::string& name, const std::string& templateName,
                                    const std::vector<StoredParam>& params)
{
    Bytes b;
    // The count always equals params.size(), so tests that need a count out of step with the
    // records write the bytes themselves.
    b.header(version, "Material").str(name).str(templateName).u32(static_cast<uint32_t>(params.size()));
    for (const StoredParam& p : params)
        b.u32(p.type).str(p.name).append(p.value);
    return b.bytes();
}

} // namespace

TEST_F(MaterialTest, ConstructionFromATemplateName)
{
    Material water(FixedString("water"));
    EXPECT_EQ(water.getTemplate(), m_manager.getTemplate(FixedString("water")));
    // Render flags come from the template: 3 for water and 0 for stdmtl.
    EXPECT_EQ(water.getRenderFlags(), 3);
    EXPECT_TRUE(water.getName().isNull());
    // Building from a template name adds all eight of water's parameters with their defaults,
    // unlike setTemplate.
    ASSERT_EQ(water.getParams().size(), 8u);
    EXPECT_EQ(intOf(water, "WAVES"), 3);
    // The fourth macro of the file.
    EXPECT_EQ(water.getParams()[7]->shaderId, 4);

    Material standard(FixedString("stdmtl"));
    EXPECT_EQ(standard.getRenderFlags(), 0);
    EXPECT_EQ(floatsOf(standard, "g_SpecShiness", 1), std::vector<float>{8.5f});

    // A name the manager does not know gives no template but keeps the name, with no parameters,
    // flags 0, and no way to add a parameter.
    Material none(FixedString("nope"));
    EXPECT_EQ(none.getTemplate(), nullptr);
    EXPECT_TRUE(none.getTemplateName().equals("nope"));
    EXPECT_TRUE(none.getParams().empty());
    EXPECT_EQ(none.getRenderFlags(), 0);
    EXPECT_EQ(none.findOrAddParam(FixedString("WAVES")), nullptr);

    const ClassInfo* info = ClassInfo::findClass("Material");
    ASSERT_NE(info, nullptr);
    // Version 102 is also the version written in the header by saveRecord, as
    // WrittenBodyMatchesTheFormat shows.
    EXPECT_EQ(info->version, 102);
    EXPECT_EQ(info->parent, &Resource::s_classInfo);
    // A factory-made material has no template name, and both its inherit flag and its context flag
    // start off.
    RefPtr<BaseObject> made = RefPtr<BaseObject>::adopt(info->create());
    auto* fresh = dynamic_cast<Material*>(made.get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->getTemplateName().isNull());
    EXPECT_FALSE(fresh->getInheritDiffuseTexture());
    EXPECT_EQ(fresh->getContextFlag(), 0);
}

TEST_F(MaterialTest, SetTemplateAddsParametersOnlyAsTheyAreSet)
{
    Material m;
    m.setName("rock");
    EXPECT_TRUE(m.getName().equals("rock"));
    // setTemplate takes the template's render flags but adds no parameters.
    m.setTemplate("water");
    EXPECT_EQ(m.getRenderFlags(), 3);
    EXPECT_TRUE(m.getParams().empty());
    // A failed lookup keeps the flags.
    m.setTemplate("nope");
    EXPECT_EQ(m.getTemplate(), nullptr);
    EXPECT_EQ(m.getRenderFlags(), 3);
    m.setTemplate("water");

    // Added with a zero value, whatever the default; kept in declaration order.
    MaterialParam* waves = m.findOrAddParam(FixedString("WAVES"));
    ASSERT_NE(waves, nullptr);
    EXPECT_EQ(intOf(m, "WAVES"), 0);
    // templateIndex and shaderId are copied from WAVES's declaration in the water template.
    EXPECT_EQ(waves->templateIndex, 7);
    EXPECT_EQ(waves->shaderId, 4);
    EXPECT_EQ(waves->textureKey, -1);
    m.findOrAddParam(FixedString("g_Scale"));
    m.findOrAddParam(FixedString("g_DiffuseTex"));
    // Asking again returns the same parameter rather than a duplicate; an undeclared name gives
    // null.
    EXPECT_EQ(m.findOrAddParam(FixedString("WAVES")), waves);
    EXPECT_EQ(m.findOrAddParam(FixedString("g_Undeclared")), nullptr);
    // Added in the order WAVES, g_Scale, g_DiffuseTex, the parameters end up with template indices
    // 0, 6 and 7, so insertion keeps the template's order rather than the call order.
    ASSERT_EQ(m.getParams().size(), 3u);
    EXPECT_EQ(m.getParams()[0]->templateIndex, 0);
    EXPECT_EQ(m.getParams()[1]->templateIndex, 6);
    EXPECT_EQ(m.getParams()[2]->templateIndex, 7);
}

TEST_F(MaterialTest, ValuesTakeTheDeclaredSize)
{
    Material m(FixedString("water"));
    const float four[4] = {1, 2, 3, 4};
    const float three[3] = {5, 6, 7};
    const float sixteen[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    m.setParam(FixedString("g_Flow"), four, sizeof four);
    EXPECT_EQ(floatsOf(m, "g_Flow", 4), (std::vector<float>{1, 2, 3, 4}));
    // Fewer bytes than the declaration holds: the rest become zero.
    m.setParam(FixedString("g_Flow"), three, sizeof three);
    EXPECT_EQ(floatsOf(m, "g_Flow", 4), (std::vector<float>{5, 6, 7, 0}));
    // More: only the declared size is taken.
    m.setParam(FixedString("g_Scale"), sixteen, sizeof sixteen);
    // g_Scale takes only two floats, and the third value read back is zero.
    EXPECT_EQ(floatsOf(m, "g_Scale", 3), (std::vector<float>{9, 9, 0}));
    m.setParam(FixedString("g_Reflect"), sixteen, sizeof sixteen);
    EXPECT_EQ(floatsOf(m, "g_Reflect", 16)[15], 9.0f);
    // A null source with a size clears the whole value.
    m.setParam(FixedString("g_Flow"), nullptr, 16);
    EXPECT_EQ(floatsOf(m, "g_Flow", 4), (std::vector<float>{0, 0, 0, 0}));

    m.setParamInt(FixedString("WAVES"), 7);
    EXPECT_EQ(intOf(m, "WAVES"), 7);
    // A float receives the integer's bits; the other counted bytes are zeroed.
    m.setParam(FixedString("g_WaterColor"), four, sizeof four);
    m.setParamInt(FixedString("g_WaterColor"), 0x3F800000);
    EXPECT_EQ(floatsOf(m, "g_WaterColor", 4), (std::vector<float>{1, 0, 0, 0}));
    // An undeclared name is ignored, and the count stays at the eight parameters the constructor
    // added.
    m.setParamInt(FixedString("g_Undeclared"), 1);
    EXPECT_EQ(m.getParams().size(), 8u);
}

TEST(MaterialParam, ValueSizesByType)
{
    // Sizes indexed by type code. Types 4 and 5 report 0, and so does any code outside 0 to 8.
    const uint32_t sizes[] = {4, 8, 12, 16, 0, 0, 16, 64, 4};
    for (int32_t t = 0; t < 9; ++t)
        EXPECT_EQ(MaterialParam::valueSize(t), sizes[t]) << t;
    EXPECT_EQ(MaterialParam::valueSize(9), 0u);
    EXPECT_EQ(MaterialParam::valueSize(-1), 0u);
}

// Reference counts of in-memory textures (the sanitizer catches an early free).
TEST_F(MaterialTest, TextureReferencesAreCountedOnePerParameter)
{
    // Each texture starts with the one reference this test holds, and it is released at the end.
    TextureData* a = new TextureData();
    TextureData* b = new TextureData();
    {
        Material m(FixedString("stdmtl"));
        const FixedString diffuse("g_DiffuseTex");
        m.setTexture(diffuse, a, 1);
        // One reference is the test's and one is the material's.
        EXPECT_EQ(a->getRefCount(), 2);
        // The material may hold the only reference when the same texture
        // comes again.
        a->addRef();
        // After these two releases the material holds the only reference. Setting the same texture
        // again must keep it alive, because releasing before adding would free it here.
        a->release();
        a->release();
        EXPECT_EQ(a->getRefCount(), 1);
        m.setTexture(diffuse, a, 2);
        EXPECT_EQ(a->getRefCount(), 1);
        // The sampler is updated even though the texture is unchanged.
        EXPECT_EQ(paramNamed(m, "g_DiffuseTex")->sampler, 2);
        // Takes back a reference for the test, so the counts below start from 2.
        a->addRef();

        // Only texture parameters take textures.
        m.setTexture(FixedString("g_SelfPower"), a, 0);
        m.setTexture(FixedString("g_Undeclared"), a, 0);
        EXPECT_EQ(a->getRefCount(), 2);
        EXPECT_EQ(m.getTexture(FixedString("g_SelfPower")), nullptr);
        EXPECT_EQ(m.getTexture(FixedString("g_Undeclared")), nullptr);
        EXPECT_EQ(m.getTexture(diffuse), a);

        {
            // A copy adds one reference per texture parameter and shares the template, but not the
            // name.
            Material copy(m);
            EXPECT_EQ(a->getRefCount(), 3);
            EXPECT_EQ(copy.getTexture(diffuse), a);
            EXPECT_EQ(copy.getTemplate(), m.getTemplate());
            EXPECT_TRUE(copy.getName().isNull());
            EXPECT_EQ(copy.getParams().size(), m.getParams().size());
        }
        EXPECT_EQ(a->getRefCount(), 2);

        // Replacing the texture releases the old one and adds a reference to the new one.
        m.setTexture(diffuse, b, 0);
        EXPECT_EQ(a->getRefCount(), 1);
        EXPECT_EQ(b->getRefCount(), 2);

        // Slot references: only texture parameters with that key.
        m.findOrAddParam(FixedString("g_SpecSelfTex"))->textureKey = 4;
        m.findOrAddParam(FixedString("g_SelfPower"))->textureKey = 4;
        m.replaceTexture(4, a);
        EXPECT_EQ(a->getRefCount(), 2);
        EXPECT_EQ(m.getTexture(FixedString("g_SpecSelfTex")), a);
        m.replaceTexture(4, a);
        EXPECT_EQ(a->getRefCount(), 2);
        // No parameter has key 5, so b's count does not change.
        m.replaceTexture(5, b);
        EXPECT_EQ(b->getRefCount(), 2);
        m.replaceTexture(4, nullptr);
        EXPECT_EQ(a->getRefCount(), 1);
        m.setTexture(diffuse, nullptr, 0);
        EXPECT_EQ(b->getRefCount(), 1);
        // b is set again so that destroying the material at the end of the scope brings b back to
        // 1.
        m.setTexture(diffuse, b, 0);
    }
    EXPECT_EQ(b->getRefCount(), 1);
    a->release();
    b->release();
}

// Bodies written by hand for the three versions: the older template names,
// the receive-lighting override, and stored sizes that differ from the
// declared ones.
TEST_F(MaterialTest, StoredBodiesOfEveryVersion)
{
    // Each case holds a description, the stored version, the stored template name, the parameter
    // records, the template name expected after loading, and checks on the loaded material.
    struct Case {
        const char* what;
        uint16_t version;
        std::string templateName;
        std::vector<StoredParam> params;
        const char* expectedTemplate;
        std::function<void(const Material&)> check;
    };
    const Case cases[] = {
        {"101 stdmtl alias, float4 into float3", 101, "blend_stdmtl",
         {{3, "g_SelfPower", floatBytes({1, 2, 3, 4})}, {0, "g_SpecPower", floatBytes({2})}},
         "stdmtl",
         [](const Material& m) {
             // A stored float4 in a float3 parameter keeps its first three values. g_SpecShiness
             // is not stored, so it takes the template's default of 8.5.
             EXPECT_EQ(floatsOf(m, "g_SelfPower", 3), (std::vector<float>{1, 2, 3}));
             EXPECT_EQ(floatsOf(m, "g_SpecPower", 1), std::vector<float>{2});
             EXPECT_EQ(floatsOf(m, "g_SpecShiness", 1), std::vector<float>{8.5f});
         }},
        {"100 skips a float g_SelfPower, forces lighting 1", 100, "uvanim_blend",
         {{0, "g_SelfPower", floatBytes({7})}, {8, "RECEIVE_LIGHTING", intBytes(0)}},
         "uvanim",
         [](const Material& m) {
             // Version 100 drops the stored g_SelfPower, which leaves the template's default of 2.
             // uvanim_blend forces RECEIVE_LIGHTING to 1 over the stored 0.
             EXPECT_EQ(floatsOf(m, "g_SelfPower", 1), std::vector<float>{2});
             EXPECT_EQ(intOf(m, "RECEIVE_LIGHTING"), 1);
         }},
        {"100 skips a macro g_SelfPower too", 100, "opaque_stdmtl",
         {{8, "g_SelfPower", intBytes(5)}, {0, "g_SpecPower", floatBytes({3})}},
         "stdmtl",
         [](const Material& m) {
             // With g_SelfPower skipped, stdmtl's value reads as three zeros, while the next
             // record is still applied.
             EXPECT_EQ(floatsOf(m, "g_SelfPower", 3), (std::vector<float>{0, 0, 0}));
             EXPECT_EQ(floatsOf(m, "g_SpecPower", 1), std::vector<float>{3});
         }},
        {"101 applies g_SelfPower, forces lighting 0 over the stored 5", 101, "uvanim_selfillum",
         {{8, "RECEIVE_LIGHTING", intBytes(5)}, {0, "g_SelfPower", floatBytes({7})}},
         "uvanim",
         [](const Material& m) {
             EXPECT_EQ(floatsOf(m, "g_SelfPower", 1), std::vector<float>{7});
             EXPECT_EQ(intOf(m, "RECEIVE_LIGHTING"), 0);
         }},
        {"101 xparent alias", 101, "xparent_stdmtl", {}, "stdmtl",
         [](const Material& m) { EXPECT_EQ(m.getParams().size(), 8u); }},
        {"102 float into float4, float4 into float, slots, macro, undeclared", 102, "uvanim",
         {{0, "g_UVSpeed", floatBytes({3})},
          {3, "g_SelfPower", floatBytes({9, 1, 1, 1})},
          {8, "RECEIVE_LIGHTING", intBytes(4)},
          {5, "g_DiffuseTex", pathBytes("tex\\$2")},
          {0, "g_Bogus", floatBytes({1})},
          {5, "g_Bogus2", pathBytes("")}},
         "uvanim",
         [](const Material& m) {
             // One stored float in a float4 fills the first value and zeroes the rest, and a
             // stored float4 in a single float keeps its first value. The path "tex\$2" becomes
             // textureKey 2 with no texture loaded. Both undeclared names are dropped, which
             // leaves four parameters.
             EXPECT_EQ(floatsOf(m, "g_UVSpeed", 4), (std::vector<float>{3, 0, 0, 0}));
             EXPECT_EQ(floatsOf(m, "g_SelfPower", 1), std::vector<float>{9});
             EXPECT_EQ(intOf(m, "RECEIVE_LIGHTING"), 4);
             EXPECT_EQ(paramNamed(m, "g_DiffuseTex")->textureKey, 2);
             EXPECT_EQ(paramNamed(m, "g_DiffuseTex")->texture, nullptr);
             EXPECT_EQ(paramNamed(m, "g_Bogus"), nullptr);
             EXPECT_EQ(m.getParams().size(), 4u);
         }},
        {"102 keeps the newer names unchanged", 102, "uvanim_blend", {{0, "g_SelfPower", floatBytes({1})}},
         "uvanim_blend", [](const Material& m) { EXPECT_TRUE(m.getParams().empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Loaded loaded;
        RefPtr<Material> m = loadRecord<Material>(materialRecord(c.version, "mtl", c.templateName, c.params), &loaded);
        ASSERT_TRUE(m);
        EXPECT_EQ(loaded.left, 0u);
        EXPECT_TRUE(m->getName().equals("mtl"));
        EXPECT_TRUE(m->getTemplateName().equals(c.expectedTemplate));
        c.check(*m);
        // One log line is expected exactly when the template could not be found.
        EXPECT_EQ(log.count(), m->getTemplate() ? 0u : 1u);
    }
}

// The body has no length of its own: the records of a material whose
// template is missing are read and dropped, so what follows stays in step.
TEST_F(MaterialTest, MaterialWithMissingTemplateKeepsTheStreamInStep)
{
    LogCapture log;
    // Every stored type is present, including the unknown type 99 and type 4 with no value bytes.
    // Skipping must therefore follow each type's size, or the material written after this one
    // would be misread.
    std::vector<uint8_t> bytes = materialRecord(
        102, "lost", "missing",
        {{5, "g_DiffuseTex", pathBytes("textures\\rock.dds")},
         {7, "g_Matrix", std::vector<uint8_t>(64, 0xAB)},
         {8, "MACRO", intBytes(3)},
         {4, "g_Normal", {}},
         {99, "g_Unknown", {}},
         {2, "g_SelfPower", floatBytes({1, 2, 3})}});
    const std::vector<uint8_t> second =
        materialRecord(102, "kept", "stdmtl", {{0, "g_SpecPower", floatBytes({6})}});
    bytes.insert(bytes.end(), second.begin(), second.end());

    RefPtr<Material> a, b;
    // Reads two objects from one stream; both must come back and no bytes may remain.
    const Loaded loaded = ZelkTest::loadWith(bytes, [&](Archive& ar) {
        a = RefPtr<Material>::adopt(ar.readObjectAs<Material>());
        b = RefPtr<Material>::adopt(ar.readObjectAs<Material>());
    });
    ASSERT_FALSE(loaded.failed);
    EXPECT_EQ(loaded.left, 0u);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->getName().equals("lost"));
    EXPECT_TRUE(a->getTemplateName().equals("missing"));
    EXPECT_TRUE(a->getParams().empty());
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->getName().equals("kept"));
    EXPECT_EQ(floatsOf(*b, "g_SpecPower", 1), std::vector<float>{6});
    ASSERT_EQ(log.count(), 1u);
    // The log names the missing template, and one message box is raised as well.
    EXPECT_TRUE(log.has("zelkmaterial", 233, LOG_SEVERE, "cannot get material template: missing"));
    EXPECT_EQ(m_boxes.count(), 1u);
    // Written again it keeps its name and template name and has no records.
    EXPECT_EQ(saveRecord(a.get()), materialRecord(102, "lost", "missing", {}));
}

TEST_F(MaterialTest, HostileBodiesFailCleanly)
{
    LogCapture log;
    const std::vector<uint8_t> good = materialRecord(
        102, "m", "stdmtl", {{5, "g_DiffuseTex", pathBytes("$1")}, {0, "g_SpecPower", floatBytes({2})}});
    ZelkTest::expectEveryTruncationFails(good);
    // Both a known and a missing template are tried, because a missing template skips the records
    // instead of applying them.
    for (const char* tmpl : {"stdmtl", "missing"}) {
        Loaded loaded;
        Bytes huge;
        // A count of 1000000001 is refused straight away with COUNT_LIMIT. A count of 1000000000
        // passes that check and then runs out of bytes after the single record, which gives
        // SHORT_READ.
        huge.header(102, "Material").str("m").str(tmpl).u32(1000000001u).u32(0).str("g_SpecPower").f32(1);
        EXPECT_FALSE(loadRecord<Material>(huge, &loaded));
        EXPECT_EQ(loaded.failure, ArchiveFailure::COUNT_LIMIT);
        Bytes many;
        many.header(102, "Material").str("m").str(tmpl).u32(1000000000u).u32(0).str("g_SpecPower").f32(1);
        EXPECT_FALSE(loadRecord<Material>(many, &loaded));
        EXPECT_EQ(loaded.failure, ArchiveFailure::SHORT_READ);
    }
}

// The stored form is described in docs/model-format.md.
TEST_F(MaterialTest, WrittenBodyMatchesTheFormat)
{
    Material m;
    m.setName("rock");
    m.setTemplate("line");
    // DEPTH_TEST is stored as type 8 with a four-byte integer, after a 16-bit name length of 10.
    m.setParamInt(FixedString("DEPTH_TEST"), 1);
    const std::vector<uint8_t> expected = ZelkTest::hexBytes(
        "66 00 08 4D 61 74 65 72 69 61 6C"   // version 102, "Material"
        "04 00 72 6F 63 6B"                  // "rock"
        "04 00 6C 69 6E 65"                  // "line"
        "01 00 00 00"                        // one parameter
        "08 00 00 00 0A 00 44 45 50 54 48 5F 54 45 53 54 01 00 00 00");
    EXPECT_EQ(ZelkTest::toHex(saveRecord(&m)), ZelkTest::toHex(expected));
    // A material without a name writes the empty text.
    Material bare;
    // With no name, no template and no parameters, the body is two empty strings followed by a
    // zero count.
    EXPECT_EQ(saveRecord(&bare), ZelkTest::hexBytes("66 00 08 4D 61 74 65 72 69 61 6C 00 00 00 00 00 00 00 00"));
}

// Texture references through the resource manager: paths in the engine's
// form reach it, textures come back without their CPU levels kept, anything
// that is not a texture is refused.
TEST_F(MaterialTest, TextureReferencesReadThroughTheResourceManager)
{
    ResourceManager resources;
    ZelkTest::TempDir dir;
    const std::string texPath = dir.file("rock.ztex");
    const std::string modelPath = dir.file("other.zmod");
    {
        RefPtr<TextureData> tex = RefPtr<TextureData>::adopt(new TextureData());
        ASSERT_TRUE(writeResourceFile(m_files, texPath.c_str(), tex.get()));
        Material notATexture;
        ASSERT_TRUE(writeResourceFile(m_files, modelPath.c_str(), &notATexture));
    }
    const std::vector<uint8_t> body = materialRecord(
        102, "m", "stdmtl",
        {{5, "g_DiffuseTex", pathBytes("res\\" + texPath)},
         {5, "g_SpecSelfTex", pathBytes("./res/" + texPath)},
         {5, "g_Undeclared", pathBytes(texPath)}});
    std::vector<uint8_t> copy = body;
    MemoryDataStream in("", copy.data(), copy.size(), nullptr);
    // The Archive is built directly so that a load-flags value can be passed in and read back
    // unchanged.
    Archive ar(&in, Archive::LOADING, 0x1234);
    RefPtr<Material> m = RefPtr<Material>::adopt(ar.readObjectAs<Material>());
    ASSERT_TRUE(m);
    EXPECT_EQ(ar.getLoadFlags(), 0x1234u);
    Texture* diffuse = m->getTexture(FixedString("g_DiffuseTex"));
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(m->getTexture(FixedString("g_SpecSelfTex")), diffuse);
    EXPECT_TRUE(diffuse->getKey().equals(texPath.c_str()));
    EXPECT_FALSE(diffuse->getKeepCPUData());
    // Two parameters and the manager's record.
    EXPECT_EQ(diffuse->getRefCount(), 3);

    // Written back as the texture's key.
    const std::vector<uint8_t> saved = ZelkTest::expectRoundTrip(m.get());
    // The bare path, without either prefix, appears in the saved bytes.
    EXPECT_NE(std::search(saved.begin(), saved.end(), texPath.begin(), texPath.end()), saved.end());

    // A resource that is not a texture and a file that does not exist both leave the parameter
    // without a texture, and the material still loads.
    const std::vector<uint8_t> refused = materialRecord(
        102, "m", "stdmtl",
        {{5, "g_DiffuseTex", pathBytes(modelPath)}, {5, "g_SpecSelfTex", pathBytes(dir.file("none.ztex"))}});
    RefPtr<Material> r = loadRecord<Material>(refused);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getTexture(FixedString("g_DiffuseTex")), nullptr);
    EXPECT_EQ(r->getTexture(FixedString("g_SpecSelfTex")), nullptr);
}

// Every kind of material: saved, loaded, saved again gives the same bytes.
// One built parameter by parameter (as the exporter does) takes the
// template's other parameters with their defaults when it is read, and is a
// fixed point from then on.
TEST_F(MaterialTest, EveryMaterialRoundTrips)
{
    ResourceManager resources;
    ZelkTest::TempDir dir;
    const std::string texPath = dir.file("rock.ztex");
    {
        RefPtr<TextureData> tex = RefPtr<TextureData>::adopt(new TextureData());
        ASSERT_TRUE(writeResourceFile(m_files, texPath.c_str(), tex.get()));
    }
    // One fetched texture is shared by the materials below.
    RefPtr<Texture> rock = RefPtr<Texture>::adopt(fetchTexture(FixedString(texPath.c_str()), 0));
    ASSERT_TRUE(rock);

    Material standard(FixedString("stdmtl"));
    // The non-ASCII name must survive the trip, as checked at the end of the test.
    standard.setName("石头");
    standard.setTexture(FixedString("g_DiffuseTex"), rock.get(), 0);
    // A slot key set by hand on a texture parameter, with no texture attached.
    standard.findOrAddParam(FixedString("g_SpecSelfTex"))->textureKey = 3;
    standard.setParamInt(FixedString("BLEND_MODE"), 2);
    const float power[3] = {0.25f, 0.5f, 1.0f};
    standard.setParam(FixedString("g_SelfPower"), power, sizeof power);

    Material water(FixedString("water"));
    float matrix[16];
    for (int i = 0; i < 16; ++i)
        matrix[i] = static_cast<float>(i) - 7.5f;
    water.setParam(FixedString("g_Reflect"), matrix, sizeof matrix);
    // Values set with fewer bytes than declared, and a copy that shares the water's texture, must
    // also round-trip.
    water.setParam(FixedString("g_WaterColor"), matrix, 16);
    water.setParam(FixedString("g_Scale"), matrix + 2, 8);
    water.setTexture(FixedString("g_WaveTex"), rock.get(), 1);
    Material copy(water);

    Material bare;
    // A material with no template and one whose template is unknown must round-trip too.
    Material orphan(FixedString("nope"));
    orphan.setName("orphan");

    for (Material* m : {&standard, &water, &copy, &bare, &orphan}) {
        SCOPED_TRACE(m->getTemplateName().text());
        ZelkTest::expectRoundTrip(m);
    }

    // Only two parameters are set here. After loading, all four of uvanim's parameters are
    // present, with g_SelfPower at its default of 2, while the values that were set are kept.
    Material sparse;
    sparse.setTemplate("uvanim");
    sparse.setParamInt(FixedString("RECEIVE_LIGHTING"), 0);
    sparse.setTexture(FixedString("g_DiffuseTex"), rock.get(), 0);
    RefPtr<Material> filled = loadRecord<Material>(saveRecord(&sparse));
    ASSERT_TRUE(filled);
    ASSERT_EQ(filled->getParams().size(), 4u);
    EXPECT_EQ(intOf(*filled, "RECEIVE_LIGHTING"), 0);
    EXPECT_EQ(floatsOf(*filled, "g_SelfPower", 1), std::vector<float>{2});
    EXPECT_EQ(filled->getTexture(FixedString("g_DiffuseTex")), rock.get());
    // From here on the filled material is a fixed point.
    ZelkTest::expectRoundTrip(filled.get());

    // A slot reference survives the trip.
    RefPtr<Material> again = loadRecord<Material>(saveRecord(&standard));
    ASSERT_TRUE(again);
    EXPECT_EQ(paramNamed(*again, "g_SpecSelfTex")->textureKey, 3);
    EXPECT_EQ(floatsOf(*again, "g_SelfPower", 3), (std::vector<float>{0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(intOf(*again, "BLEND_MODE"), 2);
    EXPECT_TRUE(again->getName().equals("石头"));
}

TEST(MaterialLegacy, TemplateNamesMapExactly)
{
    const struct {
        const char* in;
        const char* out;
        int32_t lighting;
    } cases[] = {
        {"opaque_stdmtl", "stdmtl", -1}, {"xparent_stdmtl", "stdmtl", -1}, {"blend_stdmtl", "stdmtl", -1},
        {"uvanim_blend", "uvanim", 1},   {"uvanim_selfillum", "uvanim", 0}, {"Blend_stdmtl", "Blend_stdmtl", -1},
        {"uvanim", "uvanim", -1},         {"stdmtl", "stdmtl", -1},          {"", "", -1},
    };
    for (const auto& c : cases) {
        FixedString name(c.in);
        int32_t lighting = -1;
        Material::mapLegacyTemplate(name, lighting);
        EXPECT_TRUE(name.equals(c.out)) << c.in;
        EXPECT_EQ(lighting, c.lighting) << c.in;
    }
    // A null name stays null.
    FixedString none;
    int32_t lighting = -1;
    Material::mapLegacyTemplate(none, lighting);
    EXPECT_TRUE(none.isNull());
}

// Without a material manager nothing has a template.
TEST(MaterialNoManager, MaterialsHaveNoTemplates)
{
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture log;
    // No DummyMaterialManager exists here, so the template lookup fails. The loaded material drops
    // its records and logs that the template is missing.
    Material m(FixedString("stdmtl"));
    EXPECT_EQ(m.getTemplate(), nullptr);
    RefPtr<Material> loaded =
        loadRecord<Material>(materialRecord(102, "m", "stdmtl", {{0, "g_SpecPower", floatBytes({1})}}));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->getParams().empty());
    EXPECT_TRUE(log.has("zelkmaterial", 233, LOG_SEVERE, "cannot get material template: stdmtl"));
}
