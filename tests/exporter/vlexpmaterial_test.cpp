/*
 * Tests the material converter against an in-memory host scene. Each test puts a host material on
 * the one node, Body, and converts it with a converter built on the fixture's context over a tick
 * range. It then checks the engine material's template, name, parameters and bound textures, often
 * after a save and reload as an archive record. The fixture's source and target roots in a
 * temporary folder show which texture files were copied, and the recorded boxes, log lines and
 * failed-copy count show what the export reported. Most cases are tables run in one loop, so the
 * scene, the node and the anims list carry over from case to case unless the loop resets them.
 */
#include "exporter/vlexpmaterial.h"

#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tests/exporter/vlexpmaterialsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace MaxSDK;
using namespace VLEXPTest;
using VLEXP::MtlAnimData;
using Zelk::Material;
using Zelk::RefPtr;

namespace {

// The resource key that the fallback material binds to g_DiffuseTex. The fixture writes its file
// under src/toolres so that it can be copied to out/toolres.
constexpr char DEFAULT_TEXTURE[] = "toolres\\default_texture.dds";

// Public: the table cases build their scenes through it.
class MaterialConversion : public MaterialFixture {
public:
    // Every test starts with the scene made current, one node named Body, and two small texture
    // files under the source root. The wood and specular maps point at those files, so a copy can
    // be checked by its text.
    MaterialConversion()
    {
        scene.makeCurrent();
        node = scene.addNode(u"Body");
        ZelkTest::writeFileText(dir.file("src/tex/wood.dds"), "wood");
        ZelkTest::writeFileText(dir.file("src/tex/spec.dds"), "spec");
    }

    // Each call builds a new converter from a fresh context over start to end, so a test can
    // convert the same node over different ranges. Animated parameters are appended to anims. With
    // index -1, a multi material gives the fallback material (see DispatchByClass).
    RefPtr<Material> convert(int32_t index = -1, int32_t start = 0, int32_t end = 4800)
    {
        VLEXP::MaterialConverter converter(context(start, end));
        return converter.convert(node, index, anims);
    }
    // rest may use either separator; windowsPath makes it an absolute backslash path in the
    // temporary folder, as the host would store it.
    MemBitmapTex* bitmap(const char* rest) { return scene.addBitmapTex(MSTR::fromUtf8(windowsPath(rest))); }
    // A Standard material whose diffuse slot holds the wood bitmap, so its conversion binds
    // tex\wood.dds rather than the fallback texture.
    MemStdMtl* standard(const char16_t* name = u"Wood")
    {
        MemStdMtl* mtl = scene.addStdMtl(name);
        mtl->setMap(ID_DI, bitmap("src\\tex\\wood.dds"));
        return mtl;
    }
    // The effect file name fits the max_*.fx rule, so this converts to the fxtest template. It
    // holds one float parameter, g_Gloss, at 0.5 in slot 0, which ShaderAnimationsReachTheList
    // later keys.
    MemDxMtl* shader()
    {
        MemDxMtl* mtl = scene.addDxMtl(u"Water", u"max_fxtest.fx");
        mtl->paramBlock().addParam(0, u"g_Gloss", TYPE_FLOAT);
        mtl->paramBlock().setValue(0, ParamValue::ofFloat(0.5f));
        return mtl;
    }

    MemScene scene;
    MemNode* node = nullptr;
    // Conversions append to this list; a test may fill it first to check that entries are added
    // after what is already there.
    std::vector<MtlAnimData> anims;
};

} // namespace

// getSubMaterialCount returns a count and sets its bool argument. A null material and any single
// material count as one; a multi counts every slot, null ones included, so {plain, nullptr, plain}
// gives 3 and {} gives 0.
TEST_F(MaterialConversion, SubMaterialCount)
{
    MemStdMtl* plain = standard();
    const struct {
        const char* what;
        Mtl* mtl;
        int32_t count;
        bool multi;
    } cases[] = {
        {"none", nullptr, 1, false},
        {"standard", plain, 1, false},
        {"shader", shader(), 1, false},
        {"multi of three", scene.addMultiMtl(u"M", {plain, nullptr, plain}), 3, true},
        {"empty multi", scene.addMultiMtl(u"E", {}), 0, true},
    };
    for (const auto& c : cases) {
        // The flag starts as the opposite of the expected value, so each check proves that the
        // call wrote it, rather than leaving it untouched.
        bool multi = !c.multi;
        EXPECT_EQ(VLEXP::MaterialConverter::getSubMaterialCount(c.mtl, multi), c.count) << c.what;
        EXPECT_EQ(multi, c.multi) << c.what;
    }
}

// Which host material becomes which engine material, checked after a save
// and a reload as a model file carries it.
TEST_F(MaterialConversion, DispatchByClass)
{
    // Materials are built by functions, so each one is created in the loop on the fixture's
    // current scene. An empty expected name marks the cases that fall back to the default
    // material.
    const struct {
        const char* what;
        std::function<Mtl*(MaterialConversion&)> material;
        int32_t index;
        const char* templateName;
        const char* name;
        const char* diffuse; // texture of g_DiffuseTex
    } cases[] = {
        {"no material", [](MaterialConversion&) -> Mtl* { return nullptr; }, -1, "stdmtl", "", DEFAULT_TEXTURE},
        {"standard", [](MaterialConversion& t) -> Mtl* { return t.standard(); }, -1, "stdmtl", "Wood",
         "tex\\wood.dds"},
        {"classic standard id",
         [](MaterialConversion& t) -> Mtl* {
             // Created by class id instead of through addStdMtl, with no diffuse map: it keeps its
             // name Old but binds the fallback texture.
             MemStdMtl* m = t.scene.create<MemStdMtl>(STDMTL_CLASS_ID);
             m->name = u"Old";
             return m;
         },
         -1, "stdmtl", "Old", DEFAULT_TEXTURE},
        {"shader", [](MaterialConversion& t) -> Mtl* { return t.shader(); }, -1, "fxtest", "Water", "(none)"},
        {"other class", [](MaterialConversion& t) -> Mtl* { return t.scene.create<MemPlainMtl>(); }, -1, "stdmtl",
         "", DEFAULT_TEXTURE},
        {"standard id, not a standard material",
         [](MaterialConversion& t) -> Mtl* { return t.scene.create<MemPlainMtl>(STDMTL2_CLASS_ID); }, -1,
         "stdmtl", "", DEFAULT_TEXTURE},
        {"multi, standard sub-material",
         [](MaterialConversion& t) -> Mtl* { return t.scene.addMultiMtl(u"M", {nullptr, t.standard(u"Sub")}); }, 1,
         "stdmtl", "Sub", "tex\\wood.dds"},
        {"multi, shader sub-material",
         [](MaterialConversion& t) -> Mtl* { return t.scene.addMultiMtl(u"M", {t.shader()}); }, 0, "fxtest",
         "Water", "(none)"},
        {"multi, missing sub-material",
         [](MaterialConversion& t) -> Mtl* { return t.scene.addMultiMtl(u"M", {nullptr, t.standard()}); }, 0,
         "stdmtl", "", DEFAULT_TEXTURE},
        {"multi, index past the sub-materials",
         [](MaterialConversion& t) -> Mtl* { return t.scene.addMultiMtl(u"M", {t.standard()}); }, 5, "stdmtl", "",
         DEFAULT_TEXTURE},
        {"multi, index -1",
         [](MaterialConversion& t) -> Mtl* { return t.scene.addMultiMtl(u"M", {t.standard()}); }, -1, "stdmtl", "",
         DEFAULT_TEXTURE},
        {"multi, nested multi",
         [](MaterialConversion& t) -> Mtl* {
             // A multi inside a multi is not followed. Index 0 reaches the inner multi, and the
             // result is the fallback material.
             return t.scene.addMultiMtl(u"M", {t.scene.addMultiMtl(u"Inner", {t.standard()})});
         },
         0, "stdmtl", "", DEFAULT_TEXTURE},
        {"multi, other sub-material",
         [](MaterialConversion& t) -> Mtl* { return t.scene.addMultiMtl(u"M", {t.scene.create<MemPlainMtl>()}); },
         0, "stdmtl", "", DEFAULT_TEXTURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the node's material is replaced; the scene keeps every material the earlier cases
        // made.
        node->setMaterial(c.material(*this));
        RefPtr<Material> m = convert(c.index);
        ASSERT_TRUE(m);
        // The returned pointer is the only reference, so the converter keeps no hold on the
        // material.
        EXPECT_EQ(m->getRefCount(), 1);
        // Template and name are compared on both the converted and the reloaded material. Textures
        // and parameter names are checked only on the converted one.
        RefPtr<Material> again = reloaded(*m);
        ASSERT_TRUE(again);
        for (const Material* r : {m.get(), again.get()}) {
            EXPECT_STREQ(r->getTemplateName().text(), c.templateName);
            EXPECT_STREQ(r->getName().text(), c.name);
        }
        EXPECT_EQ(textureOf(*m, "g_DiffuseTex"), c.diffuse);
        if (std::string(c.name).empty()) {
            // The default material: its diffuse texture and nothing else.
            EXPECT_EQ(paramNames(*m), std::vector<std::string>{"g_DiffuseTex"});
        }
    }
    // Checked once after all cases: nothing was reported, nothing failed to copy, and both the
    // fallback and the wood textures reached the target root with their contents.
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(failedCopies(), 0u);
    EXPECT_EQ(fileText("out/toolres/default_texture.dds"), "DDS default");
    EXPECT_EQ(fileText("out/tex/wood.dds"), "wood");
}

// The values of a Standard material, as stored and read back.
TEST_F(MaterialConversion, StandardMaterialValues)
{
    // A NaN opacity is expected to give blend mode 2, the same as opacity 0.5.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(MaterialConversion&, MemStdMtl*)> build;
        // With -1, BLEND_MODE must be absent; otherwise it must be present with that value after
        // reload.
        int32_t blendMode;            // -1: no parameter
        bool doubleSide;
        std::vector<float> selfPower;
        float shininess, specPower;
        const char* specTexture;      // null: no USE_SELFILLUM_TEX, no texture
    };
    const std::vector<float> black{0, 0, 0};
    const Case cases[] = {
        {"defaults", [](MaterialConversion&, MemStdMtl*) {}, -1, false, black, 0.0f, 0.0f, nullptr},
        {"opacity 0.5 with a map gives blend 2",
         [](MaterialConversion&, MemStdMtl* m) {
             // Opacity below 1 gives 2 whether or not the opacity slot is enabled. An enabled
             // opacity slot at full opacity gives 1, and neither gives no parameter.
             m->opacity.set(0.5f);
             m->slots[ID_OP].enabled = true;
         },
         2, false, black, 0.0f, 0.0f, nullptr},
        {"opacity map alone gives blend 1",
         [](MaterialConversion&, MemStdMtl* m) { m->slots[ID_OP].enabled = true; }, 1, false, black, 0.0f, 0.0f,
         nullptr},
        {"opacity 0.5 alone", [](MaterialConversion&, MemStdMtl* m) { m->opacity.set(0.5f); }, 2, false, black,
         0.0f, 0.0f, nullptr},
        {"NaN opacity", [nan](MaterialConversion&, MemStdMtl* m) { m->opacity.set(nan); }, 2, false, black, 0.0f,
         0.0f, nullptr},
        {"two-sided", [](MaterialConversion&, MemStdMtl* m) { m->twoSided = true; }, -1, true, black, 0.0f, 0.0f,
         nullptr},
        {"shininess 40 gives 32",
         [](MaterialConversion&, MemStdMtl* m) {
             // Shininess 40 is expected as 32 and strength 0.5 passes through. Strength 0 zeroes
             // both values, while shininess 0.5 with strength 2 passes unchanged.
             m->shininess.set(40.0f);
             m->shinStrength.set(0.5f);
         },
         -1, false, black, 32.0f, 0.5f, nullptr},
        {"strength 0 gives 0",
         [](MaterialConversion&, MemStdMtl* m) {
             m->shininess.set(40.0f);
             m->shinStrength.set(0.0f);
         },
         -1, false, black, 0.0f, 0.0f, nullptr},
        {"glossiness 0.5 passes",
         [](MaterialConversion&, MemStdMtl* m) {
             m->shininess.set(0.5f);
             m->shinStrength.set(2.0f);
         },
         -1, false, black, 0.5f, 2.0f, nullptr},
        {"self-illumination colour",
         [](MaterialConversion&, MemStdMtl* m) {
             // The colour counts only while selfIllumColorOn is set; the next case sets the same
             // colour with the flag off and expects black.
             m->selfIllumColorOn = true;
             m->selfIllumColor.set(Color(0.25f, 0.5f, 0.75f));
         },
         -1, false, {0.25f, 0.5f, 0.75f}, 0.0f, 0.0f, nullptr},
        {"self-illumination colour off",
         [](MaterialConversion&, MemStdMtl* m) { m->selfIllumColor.set(Color(0.25f, 0.5f, 0.75f)); }, -1, false,
         black, 0.0f, 0.0f, nullptr},
        {"self-illumination map without specular map keeps the colour",
         [](MaterialConversion&, MemStdMtl* m) {
             m->selfIllumColorOn = true;
             m->selfIllumColor.set(Color(0.25f, 0.5f, 0.75f));
             m->slots[ID_SI].enabled = true;
         },
         -1, false, {0.25f, 0.5f, 0.75f}, 0.0f, 0.0f, nullptr},
        {"specular map",
         [](MaterialConversion& t, MemStdMtl* m) { m->setMap(ID_SP, t.bitmap("src\\tex\\spec.dds")); }, -1, false,
         black, 0.0f, 0.0f, "tex\\spec.dds"},
        {"specular and self-illumination maps give white",
         [](MaterialConversion& t, MemStdMtl* m) {
             // An enabled self-illumination slot alongside a specular bitmap turns g_SelfPower
             // white. Without the specular map, the colour is kept (previous case).
             m->setMap(ID_SP, t.bitmap("src\\tex\\spec.dds"));
             m->slots[ID_SI].enabled = true;
         },
         -1, false, {1, 1, 1}, 0.0f, 0.0f, "tex\\spec.dds"},
        {"specular map disabled",
         [](MaterialConversion& t, MemStdMtl* m) { m->setMap(ID_SP, t.bitmap("src\\tex\\spec.dds"), false); }, -1,
         false, black, 0.0f, 0.0f, nullptr},
        {"specular slot enabled without a map",
         [](MaterialConversion&, MemStdMtl* m) { m->slots[ID_SP].enabled = true; }, -1, false, black, 0.0f, 0.0f,
         nullptr},
        {"specular slot holding another kind of map",
         [](MaterialConversion& t, MemStdMtl* m) { m->setMap(ID_SP, t.scene.addTexmap()); }, -1, false, black,
         0.0f, 0.0f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new material per case, made through addStdMtl with no diffuse map, so g_DiffuseTex is
        // the fallback texture in every case.
        MemStdMtl* mtl = scene.addStdMtl(u"Wood");
        // Shininess is set to 0 before the case's builder runs, so cases that leave it alone
        // expect 0 in g_SpecShiness.
        mtl->shininess.set(0.0f);
        c.build(*this, mtl);
        node->setMaterial(mtl);
        RefPtr<Material> m = convert();
        // The converter updates the host material once per conversion.
        EXPECT_EQ(mtl->updateCalls, 1);
        const std::vector<std::string> names = paramNames(*m);
        auto has = [&names](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
        EXPECT_EQ(has("BLEND_MODE"), c.blendMode >= 0);
        EXPECT_EQ(has("DOUBLE_SIDE"), c.doubleSide);
        EXPECT_EQ(has("USE_SELFILLUM_TEX"), c.specTexture != nullptr);
        EXPECT_EQ(has("g_SpecSelfTex"), c.specTexture != nullptr);
        // These four parameters are written in every case, whatever the build step set.
        EXPECT_TRUE(has("g_SelfPower") && has("g_SpecShiness") && has("g_SpecPower") && has("g_DiffuseTex"));
        EXPECT_EQ(textureOf(*m, "g_DiffuseTex"), DEFAULT_TEXTURE);
        if (c.specTexture) {
            EXPECT_EQ(textureOf(*m, "g_SpecSelfTex"), c.specTexture);
        }

        RefPtr<Material> again = reloaded(*m);
        ASSERT_TRUE(again);
        if (c.blendMode >= 0) {
            EXPECT_EQ(intOf(*again, "BLEND_MODE"), c.blendMode);
        }
        if (c.doubleSide) {
            EXPECT_EQ(intOf(*again, "DOUBLE_SIDE"), 1);
        }
        if (c.specTexture) {
            EXPECT_EQ(intOf(*again, "USE_SELFILLUM_TEX"), 1);
        }
        // floatsOf fills with -999 when a parameter is missing, so a parameter lost on reload
        // fails these comparisons instead of reading as zero.
        EXPECT_EQ(floatsOf(*again, "g_SelfPower", 3), c.selfPower);
        EXPECT_EQ(floatsOf(*again, "g_SpecShiness", 1), std::vector<float>{c.shininess});
        EXPECT_EQ(floatsOf(*again, "g_SpecPower", 1), std::vector<float>{c.specPower});
    }
    EXPECT_EQ(boxes.count(), 0u);
}

// The diffuse sampler is bound to the map's bitmap, or to the default
// texture when the slot is off, empty or not a bitmap; a bitmap outside the
// source root is told and binds nothing, and nothing is copied for it.
TEST_F(MaterialConversion, DiffuseTextureBinding)
{
    // The file exists in the temporary folder but not under src, the source root.
    ZelkTest::writeFileText(dir.file("elsewhere.dds"), "x");
    const struct {
        const char* what;
        std::function<void(MaterialConversion&, MemStdMtl*)> build;
        const char* texture;
        size_t boxes;
    } cases[] = {
        {"bitmap", [](MaterialConversion& t, MemStdMtl* m) { m->setMap(ID_DI, t.bitmap("src\\tex\\wood.dds")); },
         "tex\\wood.dds", 0},
        {"disabled", [](MaterialConversion& t, MemStdMtl* m) { m->setMap(ID_DI, t.bitmap("src\\tex\\wood.dds"), false); },
         DEFAULT_TEXTURE, 0},
        {"enabled, empty", [](MaterialConversion&, MemStdMtl* m) { m->slots[ID_DI].enabled = true; },
         DEFAULT_TEXTURE, 0},
        {"enabled, another kind of map",
         [](MaterialConversion& t, MemStdMtl* m) { m->setMap(ID_DI, t.scene.addTexmap()); }, DEFAULT_TEXTURE, 0},
        {"enabled, bitmap without a file name",
         [](MaterialConversion& t, MemStdMtl* m) { m->setMap(ID_DI, t.scene.addBitmapTex(MSTR())); }, DEFAULT_TEXTURE,
         0},
        {"outside the source root",
         [](MaterialConversion& t, MemStdMtl* m) { m->setMap(ID_DI, t.bitmap("elsewhere.dds")); }, "(none)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Boxes are cleared and out is emptied for each case, so the counts and the emptiness
        // check reflect only this case.
        boxes.clear();
        std::filesystem::remove_all(dir.path() / "out");
        std::filesystem::create_directories(dir.path() / "out");
        MemStdMtl* mtl = scene.addStdMtl(u"Wood");
        c.build(*this, mtl);
        node->setMaterial(mtl);
        RefPtr<Material> m = convert();
        EXPECT_EQ(textureOf(*m, "g_DiffuseTex"), c.texture);
        EXPECT_EQ(boxes.count(), c.boxes);
        // out stays empty exactly when nothing is bound. Every other case copies either the wood
        // file or the fallback texture.
        EXPECT_EQ(std::filesystem::is_empty(dir.path() / "out"), c.texture == std::string("(none)"));
    }
}

// The Standard material is read at the start tick, its self-illumination
// colour and highlight at tick 0.
TEST_F(MaterialConversion, StandardMaterialReadTimes)
{
    // Each value is keyed at ticks 0 and 1600, so a read at 1600 can be told apart from a read at
    // 0.
    MemStdMtl* mtl = scene.addStdMtl(u"Wood");
    mtl->opacity.setKey(0, 1.0f);
    mtl->opacity.setKey(1600, 0.5f);
    mtl->shininess.setKey(0, 10.0f);
    mtl->shininess.setKey(1600, 20.0f);
    mtl->shinStrength.setKey(0, 1.0f);
    mtl->shinStrength.setKey(1600, 3.0f);
    mtl->selfIllumColorOn = true;
    mtl->selfIllumColor.setKey(0, Color(0.1f, 0.1f, 0.1f));
    mtl->selfIllumColor.setKey(1600, Color(0.9f, 0.9f, 0.9f));
    node->setMaterial(mtl);

    // Opacity follows the start tick: 1 at tick 0 gives no BLEND_MODE, and 0.5 at tick 1600 gives
    // 2.
    RefPtr<Material> early = convert(-1, 0, 4800);
    EXPECT_EQ(paramNamed(*early, "BLEND_MODE"), nullptr);
    RefPtr<Material> late = convert(-1, 1600, 4800);
    EXPECT_EQ(intOf(*late, "BLEND_MODE"), 2);
    // Both conversions read shininess 10, strength 1 and self-illumination 0.1: the tick-0 keys,
    // whatever the start.
    for (const Material* m : {early.get(), late.get()}) {
        EXPECT_EQ(floatsOf(*m, "g_SpecShiness", 1), std::vector<float>{10.0f});
        EXPECT_EQ(floatsOf(*m, "g_SpecPower", 1), std::vector<float>{1.0f});
        EXPECT_EQ(floatsOf(*m, "g_SelfPower", 3), (std::vector<float>{0.1f, 0.1f, 0.1f}));
    }
}

// A shader material that the effect-file rule refuses is still the
// submesh's material: its name, no template, no parameters. Reading it back
// logs the missing template.
TEST_F(MaterialConversion, RefusedShaderMaterialIsKept)
{
    // The effect path ends in lava.fx, which fails the max_*.fx rule.
    MemDxMtl* mtl = scene.addDxMtl(u"Lava", u"D:\\fx\\lava.fx");
    node->setMaterial(mtl);
    RefPtr<Material> m = convert();
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->getName().text(), "Lava");
    EXPECT_TRUE(m->getTemplateName().empty());
    EXPECT_TRUE(m->getParams().empty());
    ASSERT_EQ(boxes.count(), 1u);
    // The message names only the file name, not its folder.
    EXPECT_EQ(boxes.text(0), "材质[lava.fx]必须用max_*.fx这种effect文件");
    // Compared byte for byte, so the empty template and the empty parameter list are written as
    // zero lengths rather than left out.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveRecord(m.get())),
              ZelkTest::toHex(ZelkTest::hexBytes("66 00 08 4D 61 74 65 72 69 61 6C" // version 102, "Material"
                                                 "04 00 4C 61 76 61"                // "Lava"
                                                 "00 00"                            // no template
                                                 "00 00 00 00")));                  // no parameters
    // Reload still returns a material even though it has no template; the failure only shows in
    // the log.
    RefPtr<Material> again = reloaded(*m);
    ASSERT_TRUE(again);
    EXPECT_TRUE(log.has("zelkmaterial", 233, Zelk::LOG_SEVERE, "cannot get material template: "));
}

// Animated shader parameters go to the caller's list over the converter's
// range.
TEST_F(MaterialConversion, ShaderAnimationsReachTheList)
{
    // g_Gloss is keyed 0 at tick 0 and 1 at 3200, and marked animated.
    MemDxMtl* mtl = shader();
    mtl->paramBlock().setKey(0, 0, ParamValue::ofFloat(0.0f));
    mtl->paramBlock().setKey(0, 3200, ParamValue::ofFloat(1.0f));
    mtl->paramBlock().setAnimated(0);
    node->setMaterial(scene.addMultiMtl(u"M", {nullptr, mtl}));
    // One entry is already in the list, so the new one must land at index 1 and the old one must
    // stay.
    anims.push_back(MtlAnimData{});
    // Index 1 picks the shader in the multi's second slot, sampled from tick 1600 to 3200.
    RefPtr<Material> m = convert(1, 1600, 3200);
    ASSERT_EQ(anims.size(), 2u);
    EXPECT_EQ(anims[1].nodeName, "Body");
    EXPECT_EQ(anims[1].materialName, "Water");
    EXPECT_EQ(anims[1].parameterName, "g_Gloss");
    // Expected samples: 11 of them, the first at 333 ms and the last holding the key value 1 at
    // 3200.
    EXPECT_EQ(anims[1].sampleCount, 11);
    EXPECT_EQ(anims[1].timesMs.front(), 333);
    EXPECT_EQ(anims[1].values.back(), 1.0f);
    // An animated parameter goes only to the list, not to the material's parameters.
    EXPECT_EQ(paramNamed(*m, "g_Gloss"), nullptr);
}

// Copies that fail are counted for the driver; the material is whole.
TEST_F(MaterialConversion, FailedCopiesAreCounted)
{
    // With the fallback file gone from the source root, converting with no material fails one copy
    // but still binds the key.
    std::filesystem::remove(dir.file("src/toolres/default_texture.dds"));
    node->setMaterial(nullptr);
    RefPtr<Material> m = convert();
    EXPECT_EQ(failedCopies(), 1u);
    EXPECT_EQ(textureOf(*m, "g_DiffuseTex"), DEFAULT_TEXTURE);
    // The wood material binds its own bitmap, which exists, so the count stays at 1 and nothing is
    // reported.
    node->setMaterial(standard());
    convert();
    EXPECT_EQ(failedCopies(), 1u);
    EXPECT_EQ(boxes.count(), 0u);
}

// The default texture is found under the source root and copied however
// many separators, of either kind, the root ends in.
TEST_F(MaterialConversion, DefaultTextureUnderARootEndingInSeparators)
{
    node->setMaterial(nullptr);
    // Root endings: none, one backslash, one slash, mixed, and two backslashes. Each must still
    // give the same source path.
    for (const char* end : {"", "\\", "/", "\\/", "\\\\"}) {
        SCOPED_TRACE(end);
        boxes.clear();
        std::filesystem::remove_all(dir.path() / "out");
        std::filesystem::create_directories(dir.path() / "out");
        // setRoots clears all settings before writing both roots.
        setRoots(windowsPath("src") + end, windowsPath("out"));
        RefPtr<Material> m = convert();
        EXPECT_EQ(textureOf(*m, "g_DiffuseTex"), DEFAULT_TEXTURE);
        EXPECT_EQ(boxes.count(), 0u);
        EXPECT_EQ(fileText("out/toolres/default_texture.dds"), "DDS default");
    }
    EXPECT_EQ(failedCopies(), 0u);
}

// A default texture path longer than the host takes is refused with a
// message naming the material, not cut.
TEST_F(MaterialConversion, OverlongDefaultTexturePath)
{
    // The root is 243 characters. Joined with a backslash and the 27-character key, the fallback
    // path is 271 bytes long.
    const std::string root = "D:\\" + std::string(240, 'a');
    setRoots(root, windowsPath("out"));
    const struct {
        const char* what;
        Mtl* mtl;
        std::string named;
    } cases[] = {
        {"no material", nullptr, "Body"},
        {"standard without diffuse map", scene.addStdMtl(u"Stone"), "Stone"},
        {"other material", scene.addMultiMtl(u"Multi", {}), "Multi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        node->setMaterial(c.mtl);
        // Index 0 on the empty multi has no sub-material, so it takes the fallback path as well.
        RefPtr<Material> m = convert(0);
        EXPECT_EQ(textureOf(*m, "g_DiffuseTex"), "(none)");
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.caption(0), "材质错误");
        EXPECT_EQ(boxes.text(0), "材质[" + c.named + "]的默认贴图路径超过255字节:" + root + "\\" + DEFAULT_TEXTURE);
    }
    // A refused path is not attempted, so it does not count as a failed copy.
    EXPECT_EQ(failedCopies(), 0u);
}

// Materials as a scene file gives them (the command-line host's input).
TEST_F(MaterialConversion, FromASceneFile)
{
    SceneLoadResult loaded = loadSceneFile(ZelkTest::dataPath("scenes/materials.json"));
    ASSERT_TRUE(loaded) << loaded.error;
    loaded.scene->makeCurrent();
    // An empty target root means no texture can be copied.
    setRoots("D:\\art", "");
    INode* pool = loaded.scene->findNode(u"Pool");
    ASSERT_NE(pool, nullptr);
    bool multi = false;
    // Pool's material is a multi with three slots.
    ASSERT_EQ(VLEXP::MaterialConverter::getSubMaterialCount(pool->GetMtl(), multi), 3);
    EXPECT_TRUE(multi);

    // One converter serves all four conversions, so each texture path counts once across calls.
    VLEXP::MaterialConverter converter(context(0, 320));
    RefPtr<Material> wood = converter.convert(pool, 0, anims);
    RefPtr<Material> water = converter.convert(pool, 1, anims);
    RefPtr<Material> none = converter.convert(pool, 2, anims);
    RefPtr<Material> bare = converter.convert(loaded.scene->findNode(u"Bare"), -1, anims);

    EXPECT_EQ(paramNames(*wood), (std::vector<std::string>{"g_DiffuseTex", "DOUBLE_SIDE", "g_SelfPower",
                                                           "g_SpecShiness", "g_SpecPower"}));
    EXPECT_EQ(textureOf(*wood, "g_DiffuseTex"), "tex\\wood.dds");
    EXPECT_EQ(floatsOf(*wood, "g_SpecShiness", 1), std::vector<float>{32.0f});
    EXPECT_STREQ(water->getTemplateName().text(), "fxtest");
    EXPECT_EQ(paramNames(*water), (std::vector<std::string>{"tint", "g_Mode", "g_Bmp", "g_Weights"}));
    EXPECT_EQ(floatsOf(*water, "tint", 4), (std::vector<float>{1.0f, 0.5f, 0.0f, 0.25f}));
    EXPECT_EQ(intOf(*water, "g_Mode"), 1);
    EXPECT_EQ(textureOf(*water, "g_Bmp"), "tex\\foam.dds");
    ASSERT_EQ(anims.size(), 1u);
    EXPECT_EQ(anims[0].nodeName, "Pool");
    // Three samples over ticks 0 to 320, going from 1 to 2.
    EXPECT_EQ(anims[0].values, (std::vector<float>{1.0f, 2.0f, 2.0f}));
    for (const Material* m : {none.get(), bare.get()})
        EXPECT_EQ(paramNames(*m), std::vector<std::string>{"g_DiffuseTex"});
    // No target root: nothing is copied, every texture path is counted once
    // (the default texture of both materials that take it, once).
    EXPECT_EQ(failedCopies(), 3u);
    EXPECT_EQ(boxes.count(), 0u);
}
