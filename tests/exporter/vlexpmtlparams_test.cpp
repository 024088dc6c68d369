/*
 * Tests the exporter's shader-material step: the fixture builds a shader material with a parameter
 * block in an in-memory scene, runs `exportShaderMaterial` on it and checks the resulting
 * material, the animation records, the message boxes and the log. Parameters are read in the order
 * they were added. Many tests therefore end the block with a float "g_Last", whose presence shows
 * whether reading went past the parameter under test. Animated floats and colours become per-frame
 * `MtlAnimData` records, limited by a sample budget held in the export context. `FlakyBlock` and
 * `FlakyShader` make reads fail at chosen ticks.
 */
#include "exporter/vlexpmtlparams.h"

#include "platform/maxsdk/memscene.h"
#include "tests/exporter/vlexpmaterialsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>

using namespace MaxSDK;
using namespace VLEXPTest;
using VLEXP::MtlAnimData;
using Zelk::FixedString;
using Zelk::Material;

namespace {

// Public: the table cases build their blocks through it.
class ShaderParams : public MaterialFixture {
public:
    // Makes this scene current so the export sees it. It creates the one node "Body" that every
    // export here is given, and writes the source texture that the bitmap and map cases point at.
    ShaderParams()
    {
        scene.makeCurrent();
        node = scene.addNode(u"Body");
        ZelkTest::writeFileText(dir.file("src/tex/wave.dds"), "wave");
    }

    // The default effect path follows the max_*.fx rule, so the template is accepted.
    // "g_WaveTexIndex" is listed as an effect bitmap name, which makes an int of that name one the
    // exporter passes over.
    MemDxMtl* shader(const std::u16string& effect = u"D:\\fx\\max_fxtest.fx")
    {
        MemDxMtl* mtl = scene.addDxMtl(u"Water", effect);
        mtl->effectBitmapNames = {u"g_WaveTexIndex"};
        return mtl;
    }
    // Adds a parameter with the next id; answers the id.
    ParamID add(MemDxMtl* mtl, const char* name, ParamType2 type, const ParamValue& value,
                const char* localName = nullptr)
    {
        MemParamBlock& block = mtl->paramBlock();
        // Taking the current count as the id numbers parameters 0, 1, 2… in the order added, and
        // that is the order the exporter reads them. A null local name becomes an empty string.
        const auto id = static_cast<ParamID>(block.NumParams());
        block.addParam(id, MSTR::fromUtf8(name), type, localName ? MSTR::fromUtf8(localName) : MSTR());
        block.setValue(id, value);
        return id;
    }
    // The material of `mtl` as the exporter makes it: named after the host
    // material, then the shader step.
    int run(MemDxMtl* mtl, Material& m, int32_t start = 0, int32_t end = 4800)
    {
        // The animation records take their material name from here, and the refusal tests check
        // that the step leaves it unchanged.
        m.setName("Water");
        // `start` and `end` are the tick range that animated parameters are sampled over. The
        // tests expect 0 when the whole block was read and 1 when the material was refused or
        // reading stopped.
        return VLEXP::MtlParamExporter(context(start, end)).exportShaderMaterial(node, m, mtl, anims);
    }
    ParamValue bitmapUnder(const char* rest, bool found = true)
    {
        // With `found` false this models a bitmap the host cannot find, which WhatStopsTheBlock
        // expects to be passed over.
        return ParamValue::ofBitmap(MSTR::fromUtf8(windowsPath(rest)), found);
    }
    MemBitmapTex* mapUnder(const char* rest, int uvwSource = UVWSRC_EXPLICIT)
    {
        MemBitmapTex* map = scene.addBitmapTex(MSTR::fromUtf8(windowsPath(rest)));
        // Explicit UVW channels are the default; object and world coordinates are set only to show
        // that they stop the block.
        map->uvwSource = uvwSource;
        return map;
    }

    MemScene scene;
    MemNode* node = nullptr;
    std::vector<MtlAnimData> anims;
};

// Pads with zeros up to n but never shortens: floats({2.5f}, 16) gives 2.5 followed by fifteen
// zeros, and floats({1, 2}, 1) stays {1, 2}.
std::vector<float> floats(std::initializer_list<float> v, size_t n = 0)
{
    std::vector<float> out(v);
    out.resize(std::max(n, out.size()), 0.0f);
    return out;
}

} // namespace

TEST(ShaderParamNames, Rule)
{
    // Per these cases, letters, digits, space, tab, '-', '/', '\\' and '_' are accepted. An empty
    // name, '.', non-ASCII text, ':', '$' and parentheses are refused.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"g_DiffuseTex", true}, {"a b\tc-d/e\\f_9", true}, {"", false},        {"g.Gloss", false},
        {"颜色", false},        {"x:y", false},            {"$1", false},      {"tint(1)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VLEXP::MtlParamExporter::isValidParameterName(c.name), c.valid) << c.name;
}

TEST_F(ShaderParams, TemplateIsNamedAfterTheEffectFile)
{
    // The template name is the file-name part after a leading, case-sensitive "max_", cut at the
    // first dot: "max_sky.v2.fx" gives "sky", and "max_.fx" is accepted with an empty name. A
    // refused path shows only its file name, which is empty for "D:/fx/" or an empty path.
    const struct {
        std::u16string effect;
        const char* templateName; // null: refused
        std::string shownFile;
        bool gbk = false; // the system code page is GBK, whose "乗" ends in 0x5C
    } cases[] = {
        {u"max_water.fx", "water", ""},
        {u"D:\\fx\\max_sky", "sky", ""},
        {u"D:\\fx\\max_sky.v2.fx", "sky", ""},
        {u"D:\\fx\\max_.fx", "", ""},
        {u"Max_sky.fx", nullptr, "Max_sky.fx"},
        {u"D:\\fx\\fx_max_sky.fx", nullptr, "fx_max_sky.fx"},
        {u"D:\\max_fx\\sky.fx", nullptr, "sky.fx"},
        // A '/' separates as a backslash does, as in texture paths.
        {u"D:/fx/max_sky.fx", "sky", ""},
        {u"fx/max_sky.fx", "sky", ""},
        {u"D:\\fx/max_sky.fx", "sky", ""},
        {u"D:/fx\\max_sky.fx", "sky", ""},
        {u"D:\\max_fx/sky.fx", nullptr, "sky.fx"},
        {u"D:/fx/Max_sky.fx", nullptr, "Max_sky.fx"},
        {u"D:/fx/", nullptr, ""},
        {u"D:\\效果\\天空.fx", nullptr, "天空.fx"},
        {u"", nullptr, ""},
        {u"D:\\fx\\max_乗.fx", "乗", "", true},
        {u"D:\\乗\\max_sky.fx", "sky", "", true},
        {u"D:/fx/乗/max_sky.fx", "sky", "", true},
        {u"D:/fx/max_乗", "乗", "", true},
        {u"D:\\fx\\乗max_sky.fx", nullptr, "乗max_sky.fx", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::utf16ToUtf8(c.effect));
        // Held in an optional so that the code page is switched only for GBK cases and is restored
        // at the end of each iteration.
        std::optional<ScopedCodePage> codePage;
        if (c.gbk) {
            codePage.emplace("GBK");
            ASSERT_TRUE(codePage->ok());
        }
        // Cleared for every case because each case asserts an exact box count.
        boxes.clear();
        MemDxMtl* mtl = shader(c.effect);
        // A readable parameter, so that a refused material can be shown to have received none.
        add(mtl, "g_Gloss", TYPE_FLOAT, ParamValue::ofFloat(0.5f));
        Material m;
        const int result = run(mtl, m);
        if (c.templateName) {
            EXPECT_EQ(result, 0);
            // In the GBK cases the template name is stored as code-page bytes, so the expected
            // text is converted before comparing. The cases with the character in a directory or
            // before "max_" show that its bytes do not split or shift the file name.
            EXPECT_EQ(m.getTemplateName().text(),
                      c.gbk ? ZelkTest::iconvBytes(c.templateName, "GBK") : std::string(c.templateName));
            EXPECT_EQ(boxes.count(), 0u);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(m.getTemplateName().empty());
            EXPECT_TRUE(m.getParams().empty());
            ASSERT_EQ(boxes.count(), 1u);
            EXPECT_EQ(boxes.text(0), "材质[" + c.shownFile + "]必须用max_*.fx这种effect文件");
            EXPECT_EQ(boxes.caption(0), "材质错误");
            // A message box with no owner window and only an OK button.
            EXPECT_EQ(boxes.calls()[0].owner, nullptr);
            EXPECT_EQ(boxes.calls()[0].flags, Platform::MB_OK);
        }
        EXPECT_STREQ(m.getName().text(), "Water");
    }

    // A material that does not answer the effect-file interface names no
    // effect file at all.
    boxes.clear();
    MemDxMtl* silent = shader();
    // Without the effect-file interface the path is empty, so the message shows empty brackets.
    silent->interfaceMissing = true;
    Material m;
    EXPECT_EQ(run(silent, m), 1);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "材质[]必须用max_*.fx这种effect文件");
}

// One parameter of each host type the exporter reads, read at tick 0 and
// set by its name; the material is checked as it is and after a save and a
// reload.
TEST_F(ShaderParams, EachTypeHasItsReader)
{
    // An `integer` of -999 means no int is checked, and empty `floats` means no floats are
    // checked.
    struct Case {
        const char* what;
        const char* name;
        ParamType2 type;
        ParamValue value;
        const char* param;          // the material's parameter to look at
        std::vector<float> floats;  // expected floats, or
        int32_t integer = -999;     // the expected int, or
        const char* texture = nullptr;
        const char* localName = nullptr;
    };
    // The radio cases expect the stored value minus one, except that -1 stays -1. The string case
    // expects the int read from the stored bytes of "hi". The two name cases show that the local
    // name is used when the internal name fails isValidParameterName.
    const Case cases[] = {
        {"float", "g_Gloss", TYPE_FLOAT, ParamValue::ofFloat(0.75f), "g_Gloss", floats({0.75f})},
        {"float into a float4x4", "g_Big", TYPE_FLOAT, ParamValue::ofFloat(2.5f), "g_Big", floats({2.5f}, 16)},
        {"int", "g_Count", TYPE_INT, ParamValue::ofInt(7), "g_Count", {}, 7},
        {"int, mapchannel in another case", "diffuseMapchannel", TYPE_INT, ParamValue::ofInt(3),
         "diffuseMapchannel", {}, 3},
        {"rgba without companion", "tint", TYPE_RGBA, ParamValue::ofColor(Color(0.1f, 0.2f, 0.3f)), "tint",
         floats({0.1f, 0.2f, 0.3f, 1.0f})},
        {"point3", "g_Dir", TYPE_POINT3, ParamValue::ofPoint3(Point3(1, 2, 3)), "g_Dir", floats({1, 2, 3})},
        {"bool", "g_On", TYPE_BOOL, ParamValue::ofInt(1), "g_On", {}, 1},
        {"string", "g_Label", TYPE_STRING, ParamValue::ofString(u"hi"), "g_Label", {}, 0x6968},
        {"radio 3 is 2", "g_Mode", TYPE_RADIOBTN_INDEX, ParamValue::ofInt(3), "g_Mode", {}, 2},
        {"radio -1 stays", "g_Mode", TYPE_RADIOBTN_INDEX, ParamValue::ofInt(-1), "g_Mode", {}, -1},
        {"radio 0 is -1", "g_Mode", TYPE_RADIOBTN_INDEX, ParamValue::ofInt(0), "g_Mode", {}, -1},
        {"radio lowest wraps", "g_Mode", TYPE_RADIOBTN_INDEX, ParamValue::ofInt(INT32_MIN), "g_Mode", {},
         INT32_MAX},
        {"point4", "g_Plane", TYPE_POINT4, ParamValue::ofPoint4(Point4(1, 2, 3, 4)), "g_Plane",
         floats({1, 2, 3, 4})},
        {"frgba", "g_Glow", TYPE_FRGBA, ParamValue::ofAColor(AColor(0.5f, 0.25f, 0.125f, 0.75f)), "g_Glow",
         floats({0.5f, 0.25f, 0.125f, 0.75f})},
        {"float table", "g_Weights", TYPE_FLOAT_TAB, ParamValue(), "g_Weights", floats({1, 2, 3}, 16)},
        {"bitmap", "g_Bmp", TYPE_BITMAP, ParamValue(), "g_Bmp", {}, -999, "tex\\wave.dds"},
        {"texture map", "g_Tex", TYPE_TEXMAP, ParamValue(), "g_Tex", {}, -999, "tex\\wave.dds"},
        {"texture map, vertex-colour channel", "g_Tex", TYPE_TEXMAP, ParamValue(), "g_Tex", {}, -999,
         "tex\\wave.dds"},
        {"dotted internal name: the local name", "g.Gloss", TYPE_FLOAT, ParamValue::ofFloat(4.0f), "g_Gloss",
         floats({4.0f}), -999, nullptr, "g_Gloss"},
        {"non-ASCII internal name: the local name", "光泽", TYPE_POINT3, ParamValue::ofPoint3(Point3(5, 6, 7)),
         "g_Dir", floats({5, 6, 7}), -999, nullptr, "g_Dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemDxMtl* mtl = shader();
        // A copy, so that bitmap and texture-map cases can swap in values built on the fixture's
        // paths.
        ParamValue value = c.value;
        if (c.type == TYPE_BITMAP)
            value = bitmapUnder("src\\tex\\wave.dds");
        // The vertex-colour case uses the second explicit channel and still exports the texture.
        if (c.type == TYPE_TEXMAP)
            value = ParamValue::ofTexmap(mapUnder("src\\tex\\wave.dds", std::strstr(c.what, "vertex")
                                                                              ? UVWSRC_EXPLICIT2
                                                                              : UVWSRC_EXPLICIT));
        const ParamID id = add(mtl, c.name, c.type, value, c.localName);
        // The table entries are set after `add`, because `add` stores only a single value.
        if (c.type == TYPE_FLOAT_TAB)
            mtl->paramBlock().setTable(
                id, {ParamValue::ofFloat(1), ParamValue::ofFloat(2), ParamValue::ofFloat(3)});
        Material m;
        ASSERT_EQ(run(mtl, m), 0);
        ASSERT_EQ(paramNames(m), std::vector<std::string>{c.param});
        // The material after a save and a reload; the floats and ints must survive it unchanged.
        Zelk::RefPtr<Material> again = reloaded(m);
        ASSERT_TRUE(again);
        for (const Material* r : {&m, again.get()}) {
            if (!c.floats.empty()) {
                EXPECT_EQ(floatsOf(*r, c.param, c.floats.size()), c.floats);
            }
            if (c.integer != -999) {
                EXPECT_EQ(intOf(*r, c.param), c.integer);
            }
        }
        if (c.texture) {
            // The exported texture is named relative to the source root, with a backslash.
            EXPECT_EQ(textureOf(m, c.param), c.texture);
        }
        EXPECT_TRUE(anims.empty());
        EXPECT_EQ(boxes.count(), 0u);
    }
    // Checked once after all cases: no copy failed, and the texture arrived under out/tex with its
    // content.
    EXPECT_EQ(failedCopies(), 0u);
    EXPECT_EQ(fileText("out/tex/wave.dds"), "wave");
}

// Types without a reader, an int the effect owns (its bitmaps' indices and
// map channels) and names the template does not declare give nothing.
TEST_F(ShaderParams, PassedOverWithoutAMessage)
{
    MemDxMtl* mtl = shader();
    // Angle, matrix, node and int-table parameters have no reader, so the repeated name does not
    // matter.
    add(mtl, "g_Gloss", TYPE_ANGLE, ParamValue::ofFloat(1.0f));
    add(mtl, "g_Gloss", TYPE_MATRIX3, ParamValue());
    add(mtl, "g_Gloss", TYPE_INODE, ParamValue());
    add(mtl, "g_Count", TYPE_INT_TAB, ParamValue());
    // Passed over, whereas "diffuseMapchannel" in EachTypeHasItsReader is read as an int, so the
    // match depends on letter case.
    add(mtl, "diffusemapChannel", TYPE_INT, ParamValue::ofInt(2));
    // This name is one of the effect's bitmap names, which `shader()` set.
    add(mtl, "g_WaveTexIndex", TYPE_INT, ParamValue::ofInt(2));
    add(mtl, "g_Undeclared", TYPE_FLOAT, ParamValue::ofFloat(1.0f));
    // Its presence shows that none of the parameters above stopped the block.
    add(mtl, "g_Last", TYPE_FLOAT, ParamValue::ofFloat(8.0f));
    Material m;
    EXPECT_EQ(run(mtl, m), 0);
    EXPECT_EQ(paramNames(m), std::vector<std::string>{"g_Last"});
    EXPECT_EQ(boxes.count(), 0u);
    // Nothing is logged either, unlike the oversized values in TooLongForAParameter.
    EXPECT_EQ(log.count(), 0u);
}

TEST_F(ShaderParams, ColourTakesItsAlphaCompanion)
{
    MemDxMtl* mtl = shader();
    add(mtl, "tint", TYPE_RGBA, ParamValue::ofColor(Color(0.1f, 0.2f, 0.3f)));
    // A float named after the colour with "Alpha" appended, directly after it, becomes the
    // colour's fourth value and gets no parameter of its own.
    add(mtl, "tintAlpha", TYPE_FLOAT, ParamValue::ofFloat(0.25f));
    add(mtl, "g_Last", TYPE_FLOAT, ParamValue::ofFloat(8.0f));
    Material m;
    EXPECT_EQ(run(mtl, m), 0);
    EXPECT_EQ(paramNames(m), (std::vector<std::string>{"tint", "g_Last"}));
    EXPECT_EQ(floatsOf(m, "tint", 4), floats({0.1f, 0.2f, 0.3f, 0.25f}));

    // Any other float after the colour is a parameter of its own.
    MemDxMtl* other = shader();
    // Without the companion, the alpha defaults to 1.0.
    add(other, "tint", TYPE_RGBA, ParamValue::ofColor(Color(0.1f, 0.2f, 0.3f)));
    add(other, "g_Other", TYPE_FLOAT, ParamValue::ofFloat(0.25f));
    Material n;
    EXPECT_EQ(run(other, n), 0);
    EXPECT_EQ(floatsOf(n, "tint", 4), floats({0.1f, 0.2f, 0.3f, 1.0f}));
    EXPECT_EQ(floatsOf(n, "g_Other", 1), floats({0.25f}));

    // A companion that cannot be read is no companion: it is then read on
    // its own, and a float that cannot be read ends the block.
    MemDxMtl* broken = shader();
    add(broken, "tint", TYPE_RGBA, ParamValue::ofColor(Color(0.1f, 0.2f, 0.3f)));
    const ParamID alpha = add(broken, "tintAlpha", TYPE_FLOAT, ParamValue::ofFloat(0.25f));
    add(broken, "g_Last", TYPE_FLOAT, ParamValue::ofFloat(8.0f));
    // The unreadable companion falls back to being read as a plain float, and that failure ends
    // the block: the result is 1 and "g_Last" is missing.
    broken->paramBlock().setUnreadable(alpha);
    Material b;
    EXPECT_EQ(run(broken, b), 1);
    EXPECT_EQ(paramNames(b), std::vector<std::string>{"tint"});
    EXPECT_EQ(floatsOf(b, "tint", 4), floats({0.1f, 0.2f, 0.3f, 1.0f}));
}

// What ends the block and what is only passed over: a parameter "g_Last"
// after the one under test shows which.
TEST_F(ShaderParams, WhatStopsTheBlock)
{
    // A file inside the fixture's directory but outside src, used for both the texture-map case
    // and the bitmap case.
    const std::u16string outsideFile = MSTR::fromUtf8(dir.file("elsewhere.dds")).str();
    const struct {
        const char* what;
        std::function<void(ShaderParams&, MemDxMtl*)> build;
        bool stops;
    } cases[] = {
        {"an unreadable float",
         [](ShaderParams& t, MemDxMtl* m) {
             // An unreadable float stops the block, while an unreadable int or colour below is
             // only passed over.
             m->paramBlock().setUnreadable(t.add(m, "g_Gloss", TYPE_FLOAT, ParamValue::ofFloat(1)));
         },
         true},
        {"an unreadable int",
         [](ShaderParams& t, MemDxMtl* m) {
             m->paramBlock().setUnreadable(t.add(m, "g_Count", TYPE_INT, ParamValue::ofInt(1)));
         },
         false},
        {"an unreadable colour",
         [](ShaderParams& t, MemDxMtl* m) {
             m->paramBlock().setUnreadable(t.add(m, "tint", TYPE_RGBA, ParamValue::ofColor(Color())));
         },
         false},
        {"an empty float table",
         [](ShaderParams& t, MemDxMtl* m) { t.add(m, "g_Weights", TYPE_FLOAT_TAB, ParamValue()); }, true},
        {"a float table with an unreadable entry",
         [](ShaderParams& t, MemDxMtl* m) {
             const ParamID id = t.add(m, "g_Weights", TYPE_FLOAT_TAB, ParamValue());
             m->paramBlock().setTable(id, {ParamValue::ofFloat(1), ParamValue::ofFloat(2)});
             // An unreadable entry makes the table pass over, while an empty table (the case
             // above) stops the block.
             m->paramBlock().setUnreadable(id);
         },
         false},
        {"a texture map parameter without a map",
         [](ShaderParams& t, MemDxMtl* m) { t.add(m, "g_Tex", TYPE_TEXMAP, ParamValue::ofTexmap(nullptr)); },
         true},
        {"a map in object coordinates",
         [](ShaderParams& t, MemDxMtl* m) {
             // Object and world coordinates, like a missing UV generator, stop the block; a map
             // that is not a bitmap is passed over.
             t.add(m, "g_Tex", TYPE_TEXMAP, ParamValue::ofTexmap(t.mapUnder("src\\tex\\wave.dds", UVWSRC_OBJXYZ)));
         },
         true},
        {"a map in world coordinates",
         [](ShaderParams& t, MemDxMtl* m) {
             t.add(m, "g_Tex", TYPE_TEXMAP,
                   ParamValue::ofTexmap(t.mapUnder("src\\tex\\wave.dds", UVWSRC_WORLDXYZ)));
         },
         true},
        {"a map without UV generator",
         [](ShaderParams& t, MemDxMtl* m) {
             MemBitmapTex* map = t.mapUnder("src\\tex\\wave.dds");
             map->removeUVGen();
             t.add(m, "g_Tex", TYPE_TEXMAP, ParamValue::ofTexmap(map));
         },
         true},
        {"a map that is not a bitmap",
         [](ShaderParams& t, MemDxMtl* m) {
             t.add(m, "g_Tex", TYPE_TEXMAP, ParamValue::ofTexmap(t.scene.addTexmap()));
         },
         false},
        {"a texture map outside the source root",
         [&outsideFile](ShaderParams& t, MemDxMtl* m) {
             // Outside the source root, a texture map is passed over but a bitmap stops the block.
             t.add(m, "g_Tex", TYPE_TEXMAP, ParamValue::ofTexmap(t.scene.addBitmapTex(outsideFile)));
         },
         false},
        {"a bitmap outside the source root",
         [&outsideFile](ShaderParams& t, MemDxMtl* m) {
             t.add(m, "g_Bmp", TYPE_BITMAP, ParamValue::ofBitmap(outsideFile));
         },
         true},
        {"a bitmap the host cannot find",
         [](ShaderParams& t, MemDxMtl* m) { t.add(m, "g_Bmp", TYPE_BITMAP, t.bitmapUnder("src\\x.dds", false)); },
         false},
        {"no bitmap", [](ShaderParams& t, MemDxMtl* m) { t.add(m, "g_Bmp", TYPE_BITMAP, ParamValue::noBitmap()); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemDxMtl* mtl = shader();
        c.build(*this, mtl);
        add(mtl, "g_Last", TYPE_FLOAT, ParamValue::ofFloat(8.0f));
        Material m;
        // In this table the result is 1 exactly when "g_Last" was not reached.
        EXPECT_EQ(run(mtl, m), c.stops ? 1 : 0);
        EXPECT_EQ(paramNamed(m, "g_Last") == nullptr, c.stops);
        // In none of these cases does a texture or bitmap parameter reach the material, including
        // the cases that are only passed over.
        EXPECT_EQ(paramNamed(m, "g_Tex"), nullptr);
        EXPECT_EQ(paramNamed(m, "g_Bmp"), nullptr);
    }
}

// What does not fit a parameter's 64 bytes is passed over with a log line.
TEST_F(ShaderParams, TooLongForAParameter)
{
    MemDxMtl* mtl = shader();
    const ParamID table = add(mtl, "g_Weights", TYPE_FLOAT_TAB, ParamValue());
    std::vector<ParamValue> forty;
    // Forty floats take 160 bytes, more than the 64 a parameter holds.
    for (int k = 0; k < 40; ++k)
        forty.push_back(ParamValue::ofFloat(static_cast<float>(k)));
    mtl->paramBlock().setTable(table, forty);
    // 64 characters are dropped and logged, while 63 are kept and read back as a C string, so the
    // value is stored with a terminating byte.
    add(mtl, "g_Label", TYPE_STRING, ParamValue::ofString(std::u16string(64, u'x')));
    add(mtl, "g_Label", TYPE_STRING, ParamValue::ofString(std::u16string(63, u'y')));
    add(mtl, "g_Last", TYPE_FLOAT, ParamValue::ofFloat(8.0f));
    Material m;
    EXPECT_EQ(run(mtl, m), 0);
    EXPECT_EQ(paramNames(m), (std::vector<std::string>{"g_Label", "g_Last"}));
    const Zelk::MaterialParam* label = paramNamed(m, "g_Label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(label->value)), std::string(63, 'y'));
    ASSERT_EQ(log.count(), 2u);
    // The record's unit names the module that wrote it.
    EXPECT_EQ(log.records()[0].unit, "vlexpmtlparams");
    EXPECT_NE(log.records()[0].text.find("g_Weights"), std::string::npos);
    // The first line names the table and its entry count.
    EXPECT_NE(log.records()[0].text.find("40"), std::string::npos);
    EXPECT_NE(log.records()[1].text.find("g_Label"), std::string::npos);

    // Sixteen floats fill the widest type exactly.
    MemDxMtl* sixteen = shader();
    const ParamID full = add(sixteen, "g_Weights", TYPE_FLOAT_TAB, ParamValue());
    // Sixteen floats at four bytes each fill exactly 64 bytes.
    sixteen->paramBlock().setTable(full, std::vector<ParamValue>(forty.begin(), forty.begin() + 16));
    Material s;
    EXPECT_EQ(run(sixteen, s), 0);
    std::vector<float> expected;
    for (int k = 0; k < 16; ++k)
        expected.push_back(static_cast<float>(k));
    EXPECT_EQ(floatsOf(s, "g_Weights", 16), expected);
}

// Animated floats and colours: one sample per frame of the range, in
// milliseconds truncated; the float then gets no parameter, the colour its
// value at tick 0.
TEST_F(ShaderParams, AnimatedParametersAreSampledPerFrame)
{
    MemDxMtl* mtl = shader();
    const ParamID pulse = add(mtl, "g_Pulse", TYPE_FLOAT, ParamValue::ofFloat(0.0f));
    const ParamID glow = add(mtl, "g_Glow", TYPE_FRGBA, ParamValue());
    MemParamBlock& block = mtl->paramBlock();
    // A key every 160 ticks. Because 4800 ticks become 1000 ms below, 160 ticks are one frame, and
    // 0 to 4800 gives 31 frames.
    for (TimeValue t = 0; t <= 4800; t += 160) {
        block.setKey(pulse, t, ParamValue::ofFloat(static_cast<float>(t) / 4800.0f));
        block.setKey(glow, t, ParamValue::ofAColor(AColor(t / 4800.0f, 0.5f, 1.0f - t / 4800.0f, 0.3f)));
    }
    block.setAnimated(pulse);
    block.setAnimated(glow);
    Material m;
    EXPECT_EQ(run(mtl, m, 0, 4800), 0);
    // The animated float gets no parameter. The colour keeps its tick-0 value, (0, 0.5, 1, 0.3).
    EXPECT_EQ(paramNames(m), std::vector<std::string>{"g_Glow"});
    EXPECT_EQ(floatsOf(m, "g_Glow", 4), floats({0.0f, 0.5f, 1.0f, 0.3f}));

    ASSERT_EQ(anims.size(), 2u);
    const MtlAnimData& f = anims[0];
    EXPECT_EQ(f.nodeName, "Body");
    EXPECT_EQ(f.materialName, "Water");
    EXPECT_EQ(f.parameterName, "g_Pulse");
    EXPECT_EQ(f.sampleCount, 31);
    EXPECT_EQ(f.valueBytes, 4);
    EXPECT_EQ(f.hostType, 0);
    ASSERT_EQ(f.timesMs.size(), 31u);
    ASSERT_EQ(f.values.size(), 31u);
    // Milliseconds are ticks × 1000 / 4800, truncated: 160 gives 33.3, so 33, and 480 gives
    // exactly 100.
    EXPECT_EQ(std::vector<int32_t>(f.timesMs.begin(), f.timesMs.begin() + 5),
              (std::vector<int32_t>{0, 33, 66, 100, 133}));
    EXPECT_EQ(f.timesMs.back(), 1000);
    // Sample 15 is at tick 2400, where the key is 2400 / 4800 = 0.5.
    EXPECT_FLOAT_EQ(f.values[15], 0.5f);

    const MtlAnimData& c = anims[1];
    EXPECT_EQ(c.parameterName, "g_Glow");
    EXPECT_EQ(c.sampleCount, 31);
    // Each colour sample keeps three floats (12 bytes), so the alpha is not sampled. That makes 31
    // × 3 = 93 values, and sample 15 starts at index 45.
    EXPECT_EQ(c.valueBytes, 12);
    EXPECT_EQ(c.hostType, 23);
    ASSERT_EQ(c.values.size(), 93u);
    EXPECT_EQ(std::vector<float>(c.values.begin() + 45, c.values.begin() + 48), floats({0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(c.timesMs, f.timesMs);
}

TEST_F(ShaderParams, SampleRanges)
{
    // The count is (end − start) / 160 + 1 with the remainder dropped: 1600 to 3200 gives 11
    // samples, from 333 ms to 666 ms, and 0 to 100 gives one sample at 0.
    const struct {
        const char* what;
        int32_t start, end;
        int32_t count;
        int32_t firstMs, lastMs;
    } cases[] = {
        {"1600 to 3200", 1600, 3200, 11, 333, 666},
        {"one frame", 320, 320, 1, 66, 66},
        {"a partial frame", 0, 100, 1, 0, 0},
        // 2,400,000 ticks x 1000 overflows 32 bits.
        {"past 447 seconds", 2400000, 2400160, 2, 500000, 500033},
    };
    // The last case needs 2,400,000 × 1000 = 2.4e9, more than 2^31 − 1, yet expects 500000 ms.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        anims.clear();
        MemDxMtl* mtl = shader();
        const ParamID pulse = add(mtl, "g_Pulse", TYPE_FLOAT, ParamValue::ofFloat(1.0f));
        mtl->paramBlock().setAnimated(pulse);
        Material m;
        EXPECT_EQ(run(mtl, m, c.start, c.end), 0);
        ASSERT_EQ(anims.size(), 1u);
        EXPECT_EQ(anims[0].sampleCount, c.count);
        ASSERT_EQ(anims[0].timesMs.size(), static_cast<size_t>(c.count));
        EXPECT_EQ(anims[0].timesMs.front(), c.firstMs);
        EXPECT_EQ(anims[0].timesMs.back(), c.lastMs);
    }

    // An end before the start samples nothing, and makes no record.
    anims.clear();
    MemDxMtl* mtl = shader();
    const ParamID pulse = add(mtl, "g_Pulse", TYPE_FLOAT, ParamValue::ofFloat(1.0f));
    const ParamID glow = add(mtl, "g_Glow", TYPE_FRGBA, ParamValue::ofAColor(AColor(1, 1, 1, 1)));
    mtl->paramBlock().setAnimated(pulse);
    mtl->paramBlock().setAnimated(glow);
    Material m;
    // With an end before the start, no records are made, but the colour still gets its tick-0
    // parameter.
    EXPECT_EQ(run(mtl, m, 3200, 1600), 0);
    EXPECT_TRUE(anims.empty());
    EXPECT_EQ(paramNames(m), std::vector<std::string>{"g_Glow"});
}

namespace {

// A block whose reads at some ticks fail, as a host's may.
class FlakyBlock : public MemParamBlock {
public:
    using MemParamBlock::GetValue;
    // Reads at a tick listed in `failAt` report failure (0); other ticks defer to the base block.
    // The using-declaration keeps the base's other GetValue overloads visible.
    BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& valid, int tabIndex) override
    {
        return failAt.count(t) ? 0 : MemParamBlock::GetValue(id, t, v, valid, tabIndex);
    }
    BOOL GetValue(ParamID id, TimeValue t, Color& v, Interval& valid, int tabIndex) override
    {
        return failAt.count(t) ? 0 : MemParamBlock::GetValue(id, t, v, valid, tabIndex);
    }
    std::set<TimeValue> failAt;
};

class FlakyShader : public MemDxMtl {
public:
    // Only block index 0 exists, and it is the flaky one.
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? &block : nullptr; }
    FlakyBlock block;
};

} // namespace

// A sample that cannot be read: a float gives 0, a colour repeats the one
// before it.
TEST_F(ShaderParams, FailedSamples)
{
    // Built directly rather than through `shader()`, so its block can be replaced. The effect file
    // still follows the max_*.fx rule.
    FlakyShader* mtl = scene.create<FlakyShader>();
    mtl->effectFile = AssetManagement::AssetUser(u"max_fxtest.fx");
    FlakyBlock& block = mtl->block;
    block.addParam(0, u"g_Pulse", TYPE_FLOAT);
    block.addParam(1, u"g_Glow", TYPE_FRGBA);
    const float level[3] = {0.25f, 0.5f, 0.75f};
    for (int k = 0; k < 3; ++k) {
        // The float keys read 1, 2 and 3; the colour keys read 0.25, 0.5 and 0.75.
        block.setKey(0, k * 160, ParamValue::ofFloat(level[k] * 4.0f));
        block.setKey(1, k * 160, ParamValue::ofAColor(AColor(level[k], level[k], level[k], 1.0f)));
    }
    block.setAnimated(0);
    block.setAnimated(1);
    // Range 0 to 320 gives samples at 0, 160 and 320; only the middle one fails.
    block.failAt = {160};
    Material m;
    m.setName("Water");
    EXPECT_EQ(VLEXP::MtlParamExporter(context(0, 320)).exportShaderMaterial(node, m, mtl, anims), 0);
    ASSERT_EQ(anims.size(), 2u);
    EXPECT_EQ(anims[0].values, floats({1.0f, 0.0f, 3.0f}));
    // The colour's failed middle sample repeats the first (0.25 three times); the float's failed
    // sample became 0.
    EXPECT_EQ(anims[1].values, floats({0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f}));

    // Failing at tick 0 too: the colour's first sample repeats the value
    // read at 0 for the parameter, here none, so the float read ends the
    // block before anything is sampled.
    anims.clear();
    // The float's own read at tick 0 now fails. Since it is first in the block, the result is 1
    // and nothing is sampled.
    block.failAt = {0};
    Material n;
    EXPECT_EQ(VLEXP::MtlParamExporter(context(0, 320)).exportShaderMaterial(node, n, mtl, anims), 1);
    EXPECT_TRUE(anims.empty());
}

// Animated parameters take their samples from the export's budget before
// anything is allocated for them; the first that does not fit stops the
// block and is told once.
TEST_F(ShaderParams, SamplesWithinTheBudget)
{
    // Range 0 to 4800 needs 31 samples per parameter, and the budget counts samples rather than
    // floats. 62 fits both; with 61, 30 remain after the float, so the colour does not fit; 30
    // fits neither.
    const struct {
        const char* what;
        uint64_t budget;
        size_t sampled; // records made
        int result;
    } cases[] = {
        {"both fit", 62, 2, 0},
        {"the colour does not fit", 61, 1, 1},
        {"neither fits", 30, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        anims.clear();
        boxes.clear();
        MemDxMtl* mtl = shader();
        mtl->paramBlock().setAnimated(add(mtl, "g_Pulse", TYPE_FLOAT, ParamValue::ofFloat(1.0f)));
        mtl->paramBlock().setAnimated(add(mtl, "g_Glow", TYPE_FRGBA, ParamValue::ofAColor(AColor(1, 1, 1, 1))));
        // The same context is reused by the second exporter below, so the over-budget state
        // carries across materials of one export.
        VLEXP::ExportContext& exporting = context(0, 4800);
        exporting.sampleBudget = c.budget;
        Material m;
        m.setName("Water");
        EXPECT_EQ(VLEXP::MtlParamExporter(exporting).exportShaderMaterial(node, m, mtl, anims), c.result);
        EXPECT_EQ(anims.size(), c.sampled);
        EXPECT_EQ(exporting.overBudget(), c.sampled < 2);
        if (c.sampled == 2) {
            EXPECT_EQ(boxes.count(), 0u);
            continue;
        }
        ASSERT_EQ(boxes.count(), 1u);
        // The message names the frame range 0 to 30.
        EXPECT_EQ(boxes.text(0), "动画帧范围过大:0 - 30");
        EXPECT_EQ(boxes.caption(0), "Error");
        // A later material of the same export is refused without a word.
        EXPECT_EQ(VLEXP::MtlParamExporter(exporting).exportShaderMaterial(node, m, mtl, anims), 1);
        EXPECT_EQ(boxes.count(), 1u);
    }
}
