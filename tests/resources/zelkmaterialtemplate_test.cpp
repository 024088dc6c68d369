/*
 * Google Test cases that load material templates from XML text or a fixture file through
 * loadTemplates and check what comes out: parameter declarations with their types, shader ids and
 * defaults, sampler states and texture numbers, techniques with their pass data and usage masks,
 * and the lookups built on them. DummyMaterialManager skips techniques, so technique tests use the
 * local TechniqueManager and register pass data before loading, since techniques find their pass
 * data while being read. Fake shaders, pass data and implementations report releases and
 * destruction into ShaderProbe objects, which outlive the manager so ownership can still be
 * checked after it is gone.
 */
#include "engine/resources/zelkmaterialtemplate.h"

#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelkxmldata.h"
#include "platform/winui/messagebox.h"
#include "tests/support/fakebackend.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Zelk;
using ZelkTest::LogCapture;
using ZelkTest::ShaderProbe;

namespace {

// A manager that reads techniques, as one that comes with a back end does.
class TechniqueManager : public MaterialManager {
public:
    intptr_t backendOperation1(void*) override { return 0; }
    intptr_t backendOperation2(void*) override { return 0; }
};

// ASSERT inside a helper returns from the helper only, so a failed load lets the calling test run
// on, and its later lookups then fail through templateNamed; the XML text is streamed into the
// failure message to show which document failed.
void loadText(MaterialManager& manager, const std::string& text)
{
    XmlData xml;
    ASSERT_TRUE(xml.loadBuffer(text.data(), text.size())) << text;
    ASSERT_TRUE(manager.loadTemplates(xml));
}

const MaterialTemplate& templateNamed(const MaterialManager& manager, const char* name)
{
    const MaterialTemplate* t = manager.getTemplate(FixedString(name));
    EXPECT_NE(t, nullptr) << name;
    // A static empty fallback lets callers keep chaining calls after a failed lookup, while the
    // EXPECT above has already recorded the failure.
    static const MaterialTemplate none{FixedString()};
    return t ? *t : none;
}

// Copies the first four bytes of the raw default buffer; memcpy rather than a pointer cast keeps
// the read free of alignment and aliasing trouble.
float floatDefault(const MaterialTemplate::ParamDefine& d)
{
    float f;
    std::memcpy(&f, d.defaultValue, sizeof f);
    return f;
}

int32_t intDefault(const MaterialTemplate::ParamDefine& d)
{
    int32_t i;
    std::memcpy(&i, d.defaultValue, sizeof i);
    return i;
}

// addressU, addressV, minFilter, magFilter, mipFilter of one stage.
std::vector<int32_t> stageStates(const SamplerDesc& s, int stage)
{
    return {s.addressU[stage], s.addressV[stage], s.minFilter[stage], s.magFilter[stage], s.mipFilter[stage]};
}

using States = std::vector<int32_t>;

bool allZero(const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i])
            return false;
    }
    return true;
}

} // namespace

// Matching is exact and case-sensitive: anything else, including "FLOAT4", a trailing space, the
// empty string and null, falls back to SPT_FLOAT rather than failing.
TEST(MaterialTemplate, ParamTypesAreExactTexts)
{
    const struct {
        const char* text;
        ShaderParamType type;
    } cases[] = {{"float", SPT_FLOAT},       {"float2", SPT_FLOAT2},     {"float3", SPT_FLOAT3},
                 {"float4", SPT_FLOAT4},     {"float3x3", SPT_FLOAT3X3}, {"texture", SPT_TEXTURE},
                 {"color", SPT_COLOR},       {"float4x4", SPT_FLOAT4X4}, {"macro", SPT_MACRO},
                 {"FLOAT4", SPT_FLOAT},      {"colour", SPT_FLOAT},      {"", SPT_FLOAT},
                 {"texture ", SPT_FLOAT},    {nullptr, SPT_FLOAT}};
    for (const auto& c : cases)
        EXPECT_EQ(parseShaderParamType(c.text), c.type) << (c.text ? c.text : "(null)");
}

// The test file through the file manager, as the engine root reads it.
TEST(MaterialTemplate, FixtureFileDeclaresParametersAndSamplers)
{
    FileManager files;
    // Mounting the test data directory first lets the path-based loadTemplates resolve the fixture
    // through the file manager.
    ZelkTest::mountDirectory(files);
    DummyMaterialManager manager;
    ASSERT_TRUE(manager.loadTemplates(ZelkTest::dataPath("materials/materials.xml").c_str()));
    EXPECT_EQ(manager.getTemplates().size(), 5u);

    const MaterialTemplate& standard = templateNamed(manager, "stdmtl");
    EXPECT_FALSE(standard.isTransparent());
    const struct {
        const char* name;
        int32_t type;
        int32_t shaderId;
    } params[] = {
        {"g_DiffuseTex", SPT_TEXTURE, 0}, {"g_SpecSelfTex", SPT_TEXTURE, 1}, {"BLEND_MODE", SPT_MACRO, 1},
        {"DOUBLE_SIDE", SPT_MACRO, 2},    {"USE_SELFILLUM_TEX", SPT_MACRO, 3}, {"g_SelfPower", SPT_FLOAT3, 2},
        {"g_SpecShiness", SPT_FLOAT, 3},  {"g_SpecPower", SPT_FLOAT, 4},
    };
    // Declarations keep document order, so findParamDefine must return the same index each entry
    // is listed at.
    ASSERT_EQ(standard.getParamDefines().size(), std::size(params));
    for (size_t i = 0; i < std::size(params); ++i) {
        const MaterialTemplate::ParamDefine& d = *standard.getParamDefines()[i];
        EXPECT_TRUE(d.name.equals(params[i].name)) << i;
        EXPECT_EQ(d.type, params[i].type) << params[i].name;
        EXPECT_EQ(d.shaderId, params[i].shaderId) << params[i].name;
        EXPECT_EQ(standard.findParamDefine(FixedString(params[i].name)), static_cast<int32_t>(i));
    }
    EXPECT_EQ(floatDefault(*standard.getParamDefines()[6]), 8.5f);
    EXPECT_EQ(floatDefault(*standard.getParamDefines()[7]), 1.0f);
    // A float3's default is not read.
    EXPECT_TRUE(allZero(standard.getParamDefines()[5]->defaultValue, MaterialTemplate::DEFAULT_VALUE_SIZE));
    EXPECT_EQ(standard.findParamDefine(FixedString("g_Missing")), -1);

    ASSERT_EQ(standard.getSamplers().size(), 2u);
    const SamplerDesc& diffuse = standard.getSamplers()[0];
    EXPECT_TRUE(diffuse.name.equals("DiffuseSampler"));
    EXPECT_EQ(diffuse.textureId, 1000);
    EXPECT_EQ(stageStates(diffuse, 0), (States{1, 0, 1, 2, 0}));
    const SamplerDesc& light = standard.getSamplers()[1];
    EXPECT_EQ(light.textureId, SAC_LIGHT_MAP);
    EXPECT_EQ(light.addressU[0], 0);
    EXPECT_EQ(light.addressU[1], 1);
    EXPECT_EQ(light.mipFilter[2], 1);
    EXPECT_EQ(light.mipFilter[3], 1);

    // The engine's manager reads no techniques.
    EXPECT_TRUE(standard.getTechniques().empty());
    EXPECT_EQ(standard.getUsageMask(), 0);

    const MaterialTemplate& water = templateNamed(manager, "water");
    EXPECT_TRUE(water.isTransparent());
    // A parameter name shared by two templates has one number.
    EXPECT_EQ(water.getParamDefines()[0]->shaderId, 0);
    EXPECT_EQ(intDefault(*water.getParamDefines()[7]), 3);
    ASSERT_EQ(water.getSamplers().size(), 1u);
    // A sampler bound to a declared texture parameter is numbered with that parameter's shader id
    // plus 1000.
    EXPECT_EQ(water.getSamplers()[0].textureId, water.getParamDefines()[1]->shaderId + 1000);
    EXPECT_EQ(water.getSamplers()[0].addressU[2], 1);
    EXPECT_EQ(water.getSamplers()[0].addressV[3], 1);
    EXPECT_EQ(water.getSamplers()[0].minFilter[1], 0);
    EXPECT_TRUE(templateNamed(manager, "empty").getParamDefines().empty());
    EXPECT_TRUE(templateNamed(manager, "empty").getSamplers().empty());
}

TEST(MaterialTemplate, ParameterDeclarationsAndDefaults)
{
    DummyMaterialManager manager;
    loadText(manager, R"(<M><T name="t">
        <Params>
            <P name="a" type="FLOAT" default="2.5"/>
            <P name="b" type="float3" default="1"/>
            <P name="c" default="-0.25"/>
            <P name="d" type="macro" default="3"/>
            <P name="e" type="macro" default=" -2x"/>
            <P name="f" type="float" default="abc"/>
            <P name="g" type="color" default="1"/>
            <P type="float4"/>
            <P name="a" type="float4"/>
        </Params></T></M>)");
    const MaterialTemplate& t = templateNamed(manager, "t");
    const auto& d = t.getParamDefines();
    ASSERT_EQ(d.size(), 9u);
    // "FLOAT" is not an exact type text, so a becomes a float and its default 2.5 is read as one.
    EXPECT_EQ(d[0]->type, SPT_FLOAT);
    EXPECT_EQ(floatDefault(*d[0]), 2.5f);
    // float3 and color defaults are not read, and an unparsable float text such as "abc" also
    // leaves the buffer zeroed.
    EXPECT_TRUE(allZero(d[1]->defaultValue, 64));
    EXPECT_EQ(d[2]->type, SPT_FLOAT);
    EXPECT_EQ(floatDefault(*d[2]), -0.25f);
    EXPECT_EQ(intDefault(*d[3]), 3);
    // The first macro of a fresh registry gets 1: 0 is the placeholder's.
    EXPECT_EQ(d[3]->shaderId, 1);
    // A macro default takes the leading integer, skipping leading blanks: " -2x" gives -2.
    EXPECT_EQ(intDefault(*d[4]), -2);
    // Macros are numbered apart from other parameters: this second macro gets 2 although a, b and
    // c were registered before it.
    EXPECT_EQ(d[4]->shaderId, 2);
    EXPECT_TRUE(allZero(d[5]->defaultValue, 64));
    EXPECT_TRUE(allZero(d[6]->defaultValue, 64));
    // A P without a name is still declared, under a null name, and a null-name lookup reaches it
    // at index 7.
    EXPECT_TRUE(d[7]->name.isNull());
    // A repeated name is declared twice; lookups find the first.
    EXPECT_EQ(t.findParamDefine(FixedString("a")), 0);
    // The repeated name is not registered anew; it shares the first declaration's shader id.
    EXPECT_EQ(d[8]->shaderId, d[0]->shaderId);
    EXPECT_EQ(t.findParamDefine(FixedString()), 7);
}

TEST(MaterialTemplate, SamplerStatesAndTextureNumbers)
{
    DummyMaterialManager manager;
    loadText(manager, R"(<M><T name="t">
        <Params><P name="p0"/><P name="p1"/><P name="p2"/><P name="p3"/><P name="g_Tex" type="texture"/></Params>
        <Samplers>
            <S name="plain" texture="g_LightMap"/>
            <S name="declared" texture="g_Tex" addressU="Clamp" addressV="clamp" minFilter="linear"
               magFilter="none" mipFilter="POINT" addressU3="clamp" magFilter3="point"/>
            <S name="fresh" texture="g_NewTex"/>
            <S name="noTexture" addressU="clamp"/>
        </Samplers></T></M>)");
    const MaterialTemplate& t = templateNamed(manager, "t");
    // noTexture has no texture attribute and is dropped, leaving three of the four samplers.
    ASSERT_EQ(t.getSamplers().size(), 3u);
    const SamplerDesc& plain = t.getSamplers()[0];
    EXPECT_EQ(plain.textureId, 29);
    // Stages with no attributes take the defaults 0, 0, 2, 2, 1 at every stage.
    for (int s = 0; s < SAMPLER_STAGES; ++s)
        EXPECT_EQ(stageStates(plain, s), (States{0, 0, 2, 2, 1})) << s;
    const SamplerDesc& declared = t.getSamplers()[1];
    // p0 to p3 and g_Tex were registered in order with ids 0 to 4, so g_Tex maps to 1000 + 4 =
    // 1004.
    EXPECT_EQ(declared.textureId, 1004);
    // Unsuffixed attributes set stage 0 only, and value texts match case-sensitively: "Clamp"
    // leaves addressU at its default 0 while "clamp" sets addressV to 1. Stage 1 keeps every
    // default, and the suffix 3 changes stage 3 alone.
    EXPECT_EQ(stageStates(declared, 0), (States{0, 1, 2, 0, 2}));
    EXPECT_EQ(stageStates(declared, 1), (States{0, 0, 2, 2, 1}));
    EXPECT_EQ(stageStates(declared, 3), (States{1, 0, 2, 1, 1}));
    // A texture name seen first in a sampler is registered then.
    EXPECT_EQ(t.getSamplers()[2].textureId, 1005);
    EXPECT_EQ(manager.getRegistry()->getParamId(FixedString("g_NewTex")), 5);
}

TEST(MaterialTemplate, OnlyTheFirstParamsAndSamplersCount)
{
    DummyMaterialManager manager;
    // Elements other than Params and Samplers are ignored, as is any second Params or Samplers;
    // the Technique element is skipped because this manager does not read techniques.
    loadText(manager, R"(<M><T name="t">
        <Other><P name="x"/></Other>
        <Params><P name="first"/></Params>
        <Params><P name="second"/></Params>
        <Samplers><S texture="g_World"/></Samplers>
        <Samplers><S texture="g_Proj"/></Samplers>
        <Technique name="ignored" usage="1"/></T></M>)");
    const MaterialTemplate& t = templateNamed(manager, "t");
    ASSERT_EQ(t.getParamDefines().size(), 1u);
    EXPECT_TRUE(t.getParamDefines()[0]->name.equals("first"));
    ASSERT_EQ(t.getSamplers().size(), 1u);
    EXPECT_EQ(t.getSamplers()[0].textureId, 0);
    EXPECT_TRUE(t.getTechniques().empty());
}

TEST(MaterialTemplate, TechniquesFindTheirPassDataWhenRead)
{
    ShaderProbe mainProbe, nullProbe, otherProbe;
    TechniqueManager manager;
    // The manager takes ownership of pass data given to addTechPassData; keys are the template
    // name, an underscore and the technique name.
    auto* mainPass = new ZelkTest::FakeTechPassData(&mainProbe);
    auto* nullPass = new ZelkTest::FakeTechPassData(&nullProbe);
    manager.addTechPassData(FixedString("t_main"), mainPass);
    manager.addTechPassData(FixedString("t_(null)"), nullPass);
    manager.addTechPassData(FixedString("(null)_x"), new ZelkTest::FakeTechPassData(&otherProbe));
    loadText(manager, R"(<M>
        <T name="t">
            <Technique name="main" lod="0" usage="1"/>
            <technique name="main" lod="0" usage="8"/>
            <Technique name="main" lod="0" usage="2"/>
            <Technique lod="1" usage="6"/>
            <Technique name="gone" lod="x" usage="-2147483648"/>
        </T>
        <T><Technique name="x"/></T></M>)");
    const MaterialTemplate& t = templateNamed(manager, "t");
    // Element names match case-sensitively, so the lowercase technique line is skipped and four of
    // five techniques are read.
    ASSERT_EQ(t.getTechniques().size(), 4u);
    // The mask ORs every usage: 1 | 2 | 6 | 0x80000000 = 0x80000007, the high bit coming from the
    // minimum int text.
    EXPECT_EQ(t.getUsageMask(), static_cast<int32_t>(0x80000007u));
    EXPECT_EQ(t.getTechniques()[0]->passData, mainPass);
    EXPECT_EQ(t.getTechniques()[1]->passData, mainPass);
    EXPECT_EQ(t.getTechniques()[1]->usage, 2);
    // A technique without a name looks up "t_(null)".
    EXPECT_EQ(t.getTechniques()[2]->passData, nullPass);
    EXPECT_EQ(t.getTechniques()[2]->lod, 1);
    EXPECT_EQ(t.getTechniques()[2]->usage, 6);
    // lod "x" reads as 0, and "t_gone" was never added, so this technique has no pass data.
    EXPECT_EQ(t.getTechniques()[3]->passData, nullptr);
    EXPECT_EQ(t.getTechniques()[3]->lod, 0);
    // Found pass data is pointed back at the template that uses it.
    EXPECT_EQ(mainPass->getTemplate(), &t);
    EXPECT_EQ(nullPass->getTemplate(), &t);
    // A template without a name keys its techniques by "(null)" too.
    const MaterialTemplate* unnamed = manager.getTemplate(FixedString());
    ASSERT_NE(unnamed, nullptr);
    EXPECT_NE(unnamed->getTechniques()[0]->passData, nullptr);

    // Lod 0, usage bit 1 picks the technique serving usage 2, not usage 1.
    EXPECT_EQ(t.findTechCache(0, 1), t.getTechniques()[1]);
    EXPECT_EQ(t.findTechCache(0, 0), t.getTechniques()[0]);
    // Bit index 33 selects the same technique as index 1, and (1, 2) asks for bit value 4 at lod
    // 1, which usage 6 holds.
    EXPECT_EQ(t.findTechCache(0, 33), t.getTechniques()[1]);
    EXPECT_EQ(t.findTechCache(1, 2), t.getTechniques()[2]);
    // Bit 31 is met only by the minimum int usage; bit 3, value 8, belonged only to the skipped
    // lowercase technique, so nothing is found.
    EXPECT_EQ(t.findTechCache(0, 31), t.getTechniques()[3]);
    EXPECT_EQ(t.findTechCache(0, 3), nullptr);
    // techPassDataName joins with an underscore and writes "(null)" for a null name or a null
    // text.
    EXPECT_EQ(MaterialTemplate::techPassDataName(FixedString("a"), "b"), "a_b");
    EXPECT_EQ(MaterialTemplate::techPassDataName(FixedString(), nullptr), "(null)_(null)");
}

TEST(MaterialTemplate, TechniqueParamsFallBackToEveryBuiltInConstant)
{
    ShaderProbe probe;
    TechniqueManager manager;
    loadText(manager, R"(<M><T name="none"/><T name="t"><Technique name="a" usage="1"/></T></M>)");
    MaterialTemplate& t = *manager.getTemplate(FixedString("t"));
    const ShaderEnvKey key{};
    int32_t ids[130];
    std::fill(std::begin(ids), std::end(ids), -7);
    // Template none has no techniques, and t has none matching with 1 as the fourth argument, so
    // nothing is written in either case.
    EXPECT_EQ(templateNamed(manager, "none").getTechniqueParams(ids, 128, key, 0, 0), 0);
    EXPECT_EQ(t.getTechniqueParams(ids, 128, key, 1, 0), 0);
    // With no implementation stored for the key, the 54 built-in constant ids 0 to 53 are written
    // and entries past them stay untouched.
    ASSERT_EQ(t.getTechniqueParams(ids, 128, key, 0, 0), 54);
    for (int32_t i = 0; i < 54; ++i)
        EXPECT_EQ(ids[i], i);
    EXPECT_EQ(ids[54], -7);
    // Never more than the caller has room for.
    std::fill(std::begin(ids), std::end(ids), -7);
    // The count is capped at the caller's limit: 10 writes ids 0 to 9 only.
    EXPECT_EQ(t.getTechniqueParams(ids, 10, key, 0, 0), 10);
    EXPECT_EQ(ids[9], 9);
    EXPECT_EQ(ids[10], -7);
    EXPECT_EQ(t.getTechniqueParams(ids, 0, key, 0, 0), 0);
    // Zero room and a null buffer both write nothing and return 0.
    EXPECT_EQ(t.getTechniqueParams(nullptr, 128, key, 0, 0), 0);

    // An implementation answers for its own environment only.
    ShaderEnvKey other{};
    other.passKey = 5;
    other.macroIds[0] = 1;
    other.macroValues[0] = 2;
    t.getTechniques()[0]->implementations[other] = new ZelkTest::FakeShaderTechImpl(&probe, {1003, 12, 0});
    // An implementation stored under one key answers with its own three ids, while the zero key
    // still falls back to all 54.
    EXPECT_EQ(t.getTechniqueParams(ids, 128, other, 0, 0), 3);
    EXPECT_EQ(ids[0], 1003);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(t.getTechniqueParams(ids, 2, other, 0, 0), 2);
    EXPECT_EQ(t.getTechniqueParams(ids, 128, key, 0, 0), 54);

    // releaseTechniques releases and destroys each implementation once and empties the maps, but
    // keeps the techniques themselves.
    t.releaseTechniques();
    EXPECT_EQ(probe.releases, 1u);
    EXPECT_TRUE(probe.destroyed);
    EXPECT_TRUE(t.getTechniques()[0]->implementations.empty());
}

TEST(MaterialTemplate, EnvironmentKeysOrderWordByWord)
{
    ShaderEnvKey a{}, b{};
    a.passKey = 1;
    b.macroIds[7] = 1;
    // Keys compare passKey first, then macroIds, then macroValues, so b with a nonzero macro id
    // still sorts below a's larger passKey.
    EXPECT_TRUE(b < a);
    b.passKey = 1;
    EXPECT_TRUE(a < b);
    a = b;
    EXPECT_TRUE(a == b);
    a.macroValues[0] = 1;
    EXPECT_TRUE(b < a);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a == b);
}

TEST(MaterialTemplate, BuildParamsGivesOneDefaultPerDeclaration)
{
    DummyMaterialManager manager;
    loadText(manager, R"(<M><T name="t"><Params>
        <P name="tex" type="texture"/><P name="f" type="float" default="4"/><P name="m" type="macro" default="9"/>
        <P name="m3" type="float3x3"/><P name="c" type="color"/></Params></T></M>)");
    const MaterialTemplate& t = templateNamed(manager, "t");
    // The vector starts with one unrelated entry; after buildParams it holds exactly one entry per
    // declaration, in declaration order.
    std::vector<MaterialParam*> params{new MaterialParam(SPT_FLOAT4)};
    t.buildParams(params);
    ASSERT_EQ(params.size(), 5u);
    for (size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(params[i]->templateIndex, static_cast<int32_t>(i));
        // Each built param starts with textureKey -1 and no texture, and takes shader id, type and
        // name from its declaration.
        EXPECT_EQ(params[i]->textureKey, -1);
        EXPECT_EQ(params[i]->shaderId, t.getParamDefines()[i]->shaderId);
        EXPECT_EQ(params[i]->type, t.getParamDefines()[i]->type);
        EXPECT_EQ(params[i]->name, t.getParamDefines()[i]->name);
        EXPECT_EQ(params[i]->texture, nullptr);
    }
    float f;
    // Defaults are copied into each param's value: 4.0f for the float, 9 for the macro.
    std::memcpy(&f, params[1]->value, 4);
    EXPECT_EQ(f, 4.0f);
    int32_t m;
    std::memcpy(&m, params[2]->value, 4);
    EXPECT_EQ(m, 9);
    // The test owns the built params and deletes them itself.
    for (MaterialParam* p : params)
        delete p;
}

TEST(MaterialManager, LaterTemplateOfTheSameNameReplacesTheEarlier)
{
    ShaderProbe probe;
    TechniqueManager manager;
    auto* pass = new ZelkTest::FakeTechPassData(&probe);
    manager.addTechPassData(FixedString("dup_main"), pass);
    loadText(manager, R"(<M>
        <T name="dup" transparent="true"><Params><P name="a"/></Params><Technique name="main" usage="1"/></T>
        <T name="dup"><Params><P name="b"/><P name="c"/></Params><Technique name="main" usage="1"/></T>
        <T><Params><P name="unnamed"/></Params></T></M>)");
    // The second dup replaces the first, and the unnamed template is kept under a null name, so
    // two templates remain.
    ASSERT_EQ(manager.getTemplates().size(), 2u);
    const MaterialTemplate& dup = templateNamed(manager, "dup");
    // The replacement keeps none of the earlier one's settings, so transparent="true" is gone.
    EXPECT_FALSE(dup.isTransparent());
    EXPECT_EQ(dup.getParamDefines().size(), 2u);
    // The pass data keeps pointing at the template that lives.
    EXPECT_EQ(pass->getTemplate(), &dup);
    const MaterialTemplate* unnamed = manager.getTemplate(FixedString());
    ASSERT_NE(unnamed, nullptr);
    EXPECT_TRUE(unnamed->getParamDefines()[0]->name.equals("unnamed"));
}

TEST(MaterialManager, EmptyRootGivesNoTemplates)
{
    DummyMaterialManager manager;
    // The declaration and the comment give no template elements, and a lookup of an absent name
    // returns null.
    loadText(manager, "<?xml version='1.0'?><Materials><!-- none --></Materials>");
    EXPECT_TRUE(manager.getTemplates().empty());
    EXPECT_EQ(manager.getTemplate(FixedString("stdmtl")), nullptr);
}

TEST(MaterialManager, MissingFileIsSilentAndMalformedFileLogsTwice)
{
    Platform::ScopedMessageBoxRecorder boxes;
    LogCapture log;
    ZelkTest::TempDir dir;
    FileManager files;
    ZelkTest::mountDirectory(files);
    DummyMaterialManager manager;
    // A template loaded first shows that failed loads leave what was already read in place.
    loadText(manager, "<M><T name='kept'/></M>");

    // A missing file only makes loadTemplates return false: nothing is logged and no message box
    // shows.
    EXPECT_FALSE(manager.loadTemplates(dir.file("missing.xml").c_str()));
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(boxes.count(), 0u);

    const std::string bad = dir.file("bad.xml");
    ZelkTest::writeFileText(bad, "<M><T name='lost'></M>");
    // Malformed XML logs a severe record from the XML reader, then an error from its stream
    // loader; only the severe one raises a message box, captioned with its level.
    EXPECT_FALSE(manager.loadTemplates(bad.c_str()));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].unit, "zelkxmldata");
    EXPECT_EQ(records[0].line, 225);
    EXPECT_EQ(records[0].level, LOG_SEVERE);
    EXPECT_EQ(records[0].text.rfind("failed to load xml:", 0), 0u);
    EXPECT_EQ(records[1].line, 236);
    EXPECT_EQ(records[1].level, LOG_ERROR);
    EXPECT_EQ(records[1].text.rfind("loadStream(): cannot load buffer: pstream = ", 0), 0u);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.caption(0), "LOG_SEVERE");
    // What was there stays.
    EXPECT_NE(manager.getTemplate(FixedString("kept")), nullptr);
    // The half-read template from the bad file is not added.
    EXPECT_EQ(manager.getTemplate(FixedString("lost")), nullptr);
}

TEST(MaterialManager, ProcessWidePointersFollowTheManager)
{
    // Outside any manager's lifetime the singleton pointer is null.
    EXPECT_EQ(MaterialManager::getSingletonPtr(), nullptr);
    {
        DummyMaterialManager manager;
        // Each constructed manager becomes the singleton, and its registry the registry singleton;
        // the later TechniqueManager takes over from the first.
        EXPECT_EQ(MaterialManager::getSingletonPtr(), &manager);
        EXPECT_EQ(ShaderParamRegistry::getSingletonPtr(), manager.getRegistry());
        EXPECT_TRUE(manager.skipsTechniques());
        EXPECT_EQ(manager.getRegistry()->getMacroId(FixedString("NOT---USED")), 0);
        EXPECT_EQ(manager.backendOperation1(nullptr), 0);
        EXPECT_EQ(manager.backendOperation2(nullptr), 0);
        TechniqueManager reading;
        EXPECT_FALSE(reading.skipsTechniques());
        EXPECT_EQ(MaterialManager::getSingletonPtr(), &reading);
    }
    // Once both managers are destroyed, both process-wide pointers are null again.
    EXPECT_EQ(MaterialManager::getSingletonPtr(), nullptr);
    EXPECT_EQ(ShaderParamRegistry::getSingletonPtr(), nullptr);
}

TEST(MaterialManager, ShaderCacheAndTechniqueLifetimes)
{
    ShaderProbe ready, busy, impl, pass;
    {
        TechniqueManager manager;
        // An empty cache counts as ready; a single shader that is not ready makes the whole cache
        // not ready.
        EXPECT_TRUE(manager.isShaderCacheReady());
        manager.addTechPassData(FixedString("t_a"), new ZelkTest::FakeTechPassData(&pass));
        loadText(manager, R"(<M><T name="t"><Technique name="a" usage="1"/></T></M>)");
        CompiledShaderCache& cache = *manager.getShaderCache();
        auto* readyShader = new ZelkTest::FakeCompiledShader(&ready, true);
        auto* busyShader = new ZelkTest::FakeCompiledShader(&busy, false);
        // readyShader sits in both maps, yet it is reset and released only once.
        cache.byId()[1] = readyShader;
        cache.byKey()["one"] = readyShader;
        cache.byId()[2] = busyShader;
        EXPECT_FALSE(manager.isShaderCacheReady());
        busyShader->ready = true;
        EXPECT_TRUE(manager.isShaderCacheReady());
        manager.getTemplate(FixedString("t"))->getTechniques()[0]->implementations[ShaderEnvKey{}] =
            new ZelkTest::FakeShaderTechImpl(&impl, {});

        // resetTechniques resets each cached shader and destroys technique implementations, while
        // cached shaders and pass data survive it.
        manager.resetTechniques();
        EXPECT_EQ(ready.resets, 1u);
        EXPECT_EQ(busy.resets, 1u);
        EXPECT_TRUE(impl.destroyed);
        EXPECT_FALSE(ready.destroyed);
        EXPECT_FALSE(pass.destroyed);
    }
    // Destroying the manager releases and deletes each cached shader once and deletes the pass
    // data.
    EXPECT_EQ(ready.releases, 1u);
    EXPECT_EQ(busy.releases, 1u);
    EXPECT_TRUE(ready.destroyed);
    EXPECT_TRUE(busy.destroyed);
    EXPECT_TRUE(pass.destroyed);
}

TEST(MaterialManager, ReplacedPassDataIsDeletedAndTechniquesFollow)
{
    ShaderProbe first, second;
    TechniqueManager manager;
    manager.addTechPassData(FixedString("t_a"), new ZelkTest::FakeTechPassData(&first));
    loadText(manager, R"(<M><T name="t"><Technique name="a" usage="1"/></T></M>)");
    auto* replacement = new ZelkTest::FakeTechPassData(&second);
    // Adding pass data under a key already taken deletes the old object and re-points the
    // techniques using that key at the new one.
    manager.addTechPassData(FixedString("t_a"), replacement);
    EXPECT_TRUE(first.destroyed);
    const MaterialTemplate& t = templateNamed(manager, "t");
    EXPECT_EQ(t.getTechniques()[0]->passData, replacement);
    EXPECT_EQ(replacement->getTemplate(), &t);
    EXPECT_EQ(manager.getTechPassData(FixedString("t_a")), replacement);
    // An unknown key gives null.
    EXPECT_EQ(manager.getTechPassData(FixedString("t_b")), nullptr);
}
