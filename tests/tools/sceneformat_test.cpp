// docs/scene-format.md held against what vell-export writes for scenes that
// use what it says the exporter reads: the AABB node, note-track commands,
// Standard and shader materials, material templates, texture roots and the
// output files of each export type, read with the reader of formatdoc.h.
#include "tests/support/testsupport.h"
#include "tests/tools/formatdoc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using FormatDoc::ExportFolder;

namespace {

const char* const kTriangle =
    R"("object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]}})";

// A scene of `nodes` (JSON members of the node list) exported by `block`
// (members of the export block), with the host folder "host\".
std::string scene(const std::string& nodes, const std::string& block, const std::string& more = "")
{
    return R"({"version": 1, "ticksPerFrame": 160, "animRange": [0, 4800], "hostDir": "host\\", )" + more +
           R"("export": {)" + block + R"(}, "nodes": [)" + nodes + "]}";
}

bool says(const ZelkTest::ProgramRun& run, const std::string& text)
{
    return run.err.find(text) != std::string::npos;
}

TEST(SceneFormatDoc, AnAnimatedModelNeedsAnAABBNode)
{
    const std::string block = R"("type": "animated", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res")";
    const std::string mesh = R"({"name": "Box", "tm": {"translation": [0, 0, 5]}, )" + std::string(kTriangle) + "}";
    {
        const ExportFolder folder(scene(mesh, block), FormatDoc::TEMPLATES, {"art/toolres/default_texture.dds"});
        const ZelkTest::ProgramRun run = folder.run("");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(says(run, "vell-export: [Error] 没有为该动画模型需要添加包围盒")) << run.err;
        EXPECT_FALSE(folder.exists("m.zmod"));
        // The other types need none: a static model's box holds its meshes.
        const ZelkTest::ProgramRun other = folder.run("--type static");
        ASSERT_EQ(other.status, 0) << other.err;
        const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
        ASSERT_EQ(file.error, "");
        EXPECT_EQ(file.content.lo.y, 5.0f);
        EXPECT_EQ(file.content.hi.x, 1.0f);
    }
    // The name in any letter case; the box of its mesh in world space at the
    // first frame.
    const std::string box =
        R"({"name": "aabb", "tm": {"translation": [10, 0, 0]}, "object": {"type": "mesh", "mesh": {"verts": [[-1, -2, -3], [1, 2, 3], [0, 0, 0]], "faces": [[0, 1, 2]]}}})";
    const ExportFolder folder(scene(mesh + ", " + box, block), FormatDoc::TEMPLATES,
                              {"art/toolres/default_texture.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
    ASSERT_EQ(file.error, "");
    // Neither a mesh nor a bone.
    EXPECT_EQ(file.content.meshes.size(), 1u);
    ASSERT_EQ(file.content.bones.size(), 2u);
    EXPECT_EQ(file.content.bones[1].name, "Box");
    EXPECT_NEAR(file.content.lo.x, 9.0f, 1e-5f);
    EXPECT_NEAR(file.content.hi.x, 11.0f, 1e-5f);
    EXPECT_NEAR(file.content.lo.y, -3.0f, 1e-5f);
    EXPECT_NEAR(file.content.hi.z, 2.0f, 1e-5f);
}

// Two dummies whose note tracks are `tracks` (Bip01's), exported as an
// animation over frames 0 to 30.
FormatDoc::AnimationFile exportNotes(const std::string& tracks, ZelkTest::ProgramRun& run,
                                     const std::string& bip02 = "Bip02")
{
    const ExportFolder folder(
        scene(
            R"({"name": "Bip01", "object": {"type": "dummy"}, "noteTracks": )" + tracks +
                R"(, "tm": [{"tick": 0, "matrix": {"translation": [0, 0, 0]}}, {"tick": 4800, "matrix": {"translation": [0, 0, 30]}}]},
                 {"name": ")" +
                bip02 +
                R"(", "parent": "Bip01", "object": {"type": "dummy"}, "tm": [{"tick": 0, "matrix": {"translation": [1, 0, 0]}}, {"tick": 4800, "matrix": {"translation": [1, 0, 40]}}]})",
            R"("type": "animation", "output": "a.zanim")"),
        "");
    run = folder.run("");
    return FormatDoc::readAnimationFile(folder.bytes("a.zanim"));
}

TEST(SceneFormatDoc, NoteTrackCommands)
{
    using Seq = std::vector<std::vector<int64_t>>; // id, start ms, end ms, loop
    const struct {
        const char* what;
        const char* tracks;
        Seq sequences;
        std::vector<std::vector<int32_t>> triggers; // tick, type
        const char* message;
    } cases[] = {
        {"a sequence",
         R"([[{"tick": 0, "text": "ZelkBegin -name 3 -loop 1"}, {"tick": 4800, "text": "ZelkEnd"}]])",
         {{3, 0, 1000, 1}},
         {},
         ""},
        {"triggers",
         R"([[{"tick": 160, "text": "ZelkBegin -name 12"}, {"tick": 320, "text": "ZelkTrigger -type 5"},
              {"tick": 400, "text": "ZelkTrigger"}, {"tick": 480, "text": "ZelkTrigger -type -1"},
              {"tick": 640, "text": "ZelkEnd"}, {"tick": 800, "text": "ZelkTrigger -type 7"}]])",
         {{12, 33, 133, 0}},
         {{320, 5}, {800, 7}},
         ""},
        {"a misspelt command ends its track",
         R"([[{"tick": 0, "text": "ZelkBegin -name 1"}, {"tick": 160, "text": "ZelkEnd"},
              {"tick": 320, "text": "zelkBegin -name 2"}, {"tick": 480, "text": "ZelkBegin -name 3"},
              {"tick": 640, "text": "ZelkEnd"}],
             [{"tick": 800, "text": "ZelkBegin -name 4"}, {"tick": 960, "text": "ZelkEnd"}]])",
         {{1, 0, 33, 0}, {4, 166, 200, 0}},
         {},
         ""},
        {"a sequence over two tracks",
         R"([[{"tick": 0, "text": "ZelkBegin -name 5"}], [{"tick": 2400, "text": "ZelkEnd"}]])",
         {{5, 0, 500, 0}},
         {},
         ""},
        {"a name that is not a number",
         R"([[{"tick": 0, "text": "ZelkBegin -name walk"}, {"tick": 4800, "text": "ZelkEnd"}]])",
         {{0, 0, 1000, 0}},
         {},
         "vell-export: [Warning!] 物体Bip01中的walk动作转成ID错误"},
        {"a begin while one is open ends its track; a sequence left open is dropped",
         R"([[{"tick": 0, "text": "ZelkBegin -name 1"}, {"tick": 160, "text": "ZelkBegin -name 2"},
              {"tick": 320, "text": "ZelkEnd"}, {"tick": 480, "text": "ZelkBegin -name 3"},
              {"tick": 640, "text": "ZelkEnd"}]])",
         {{0, 0, 1000, 0}},
         {},
         ""},
        {"an end while none is open ends its track",
         R"([[{"tick": 0, "text": "ZelkEnd"}, {"tick": 160, "text": "ZelkBegin -name 1"}, {"tick": 320, "text": "ZelkEnd"}]])",
         {{0, 0, 1000, 0}},
         {},
         ""},
        {"no sequence: the whole range", "[]", {{0, 0, 1000, 0}}, {}, ""},
    };
    for (const auto& c : cases) {
        ZelkTest::ProgramRun run;
        const FormatDoc::AnimationFile file = exportNotes(c.tracks, run);
        ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
        ASSERT_EQ(file.error, "") << c.what;
        Seq sequences;
        for (const FormatDoc::Sequence& s : file.content.sequences)
            sequences.push_back({s.id, s.startMs, s.endMs, s.loop});
        EXPECT_EQ(sequences, c.sequences) << c.what;
        std::vector<std::vector<int32_t>> triggers;
        for (const FormatDoc::Trigger& t : file.content.triggers)
            triggers.push_back({t.time, t.type});
        EXPECT_EQ(triggers, c.triggers) << c.what;
        if (*c.message) {
            EXPECT_TRUE(says(run, c.message)) << c.what << "\n" << run.err;
        }
        // Both bones move in every sequence.
        EXPECT_EQ(file.content.boneTracks.size(), 2u) << c.what;
    }
}

// Only the bones a sequence names move in it ('#' for a blank in a name);
// the others' arrays hold {0, -1} for it.
TEST(SceneFormatDoc, ASequenceMayNameTheBonesItMoves)
{
    ZelkTest::ProgramRun run;
    const FormatDoc::AnimationFile file = exportNotes(
        R"([[{"tick": 0, "text": "ZelkBegin -name 1"}, {"tick": 2400, "text": "ZelkEnd"},
             {"tick": 2400, "text": "ZelkBegin -name 2 -selectbonesname Bip#02"}, {"tick": 4800, "text": "ZelkEnd"}]])",
        run, "Bip 02");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.content.sequences.size(), 2u);
    const FormatDoc::BoneTrack* still = file.content.track("Bip01");
    const FormatDoc::BoneTrack* moving = file.content.track("Bip 02");
    ASSERT_NE(still, nullptr);
    ASSERT_NE(moving, nullptr);
    for (const FormatDoc::KeyArray* k : {&still->translation, &still->rotation, &still->scale}) {
        ASSERT_EQ(k->ranges.size(), 2u);
        EXPECT_LE(k->ranges[0].first, k->ranges[0].second);
        EXPECT_EQ(k->ranges[1], (FormatDoc::Pair{0, -1}));
    }
    for (const FormatDoc::KeyArray* k : {&moving->translation, &moving->rotation, &moving->scale}) {
        ASSERT_EQ(k->ranges.size(), 2u);
        EXPECT_LE(k->ranges[1].first, k->ranges[1].second);
    }
}

// A shader material names its template by its effect file, max_NAME.fx;
// any other file is refused and the material is written without a template
// or parameters.
TEST(SceneFormatDoc, AShaderMaterialsEffectFileNamesItsTemplate)
{
    const struct {
        const char* effect;
        const char* templateName;
        std::vector<std::string> params;
        const char* message;
    } cases[] = {
        {"fx\\\\max_water.fx", "water", {"g_Depth"}, ""},
        {"max_water", "water", {"g_Depth"}, ""},
        {"fx\\\\water.fx", "", {}, "vell-export: [材质错误] 材质[water.fx]必须用max_*.fx这种effect文件"},
        {"fx\\\\Max_water.fx", "", {}, "vell-export: [材质错误] 材质[Max_water.fx]必须用max_*.fx这种effect文件"},
    };
    for (const auto& c : cases) {
        const ExportFolder folder(
            scene(R"({"name": "Pool", "material": "Water", )" + std::string(kTriangle) + "}",
                  R"("type": "static", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res")",
                  R"("materials": {"Water": {"type": "shader", "effectFile": ")" + std::string(c.effect) +
                      R"(", "params": [{"name": "g_Depth", "type": "float", "value": 2.5},
                                       {"name": "g_Other", "type": "float", "value": 1}]}}, )"),
            FormatDoc::TEMPLATES);
        const ZelkTest::ProgramRun run = folder.run("");
        ASSERT_EQ(run.status, 0) << c.effect << "\n" << run.err;
        if (*c.message) {
            EXPECT_TRUE(says(run, c.message)) << run.err;
        }
        const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
        ASSERT_EQ(file.error, "") << c.effect;
        const FormatDoc::Material& m = file.content.mesh("Pool")->subMeshes.at(0).material;
        EXPECT_EQ(m.name, "Water") << c.effect;
        EXPECT_EQ(m.templateName, c.templateName) << c.effect;
        // Only the parameters the template declares.
        EXPECT_EQ(m.names(), c.params) << c.effect;
        if (!c.params.empty()) {
            EXPECT_EQ(m.find("g_Depth")->f(), 2.5f);
        }
    }
}

// What a Standard material gives the model: each row a material and the
// parameters stored for it, in the template's order.
TEST(SceneFormatDoc, WhatAStandardMaterialGivesTheModel)
{
    struct Value {
        std::string name;
        std::vector<float> floats; // float and float3 values; one entry for a macro
        std::string texture;
    };
    const std::vector<Value> plain = {
        {"g_DiffuseTex", {}, "toolres\\default_texture.dds"},
        {"g_SelfPower", {0, 0, 0}, ""},
        {"g_SpecShiness", {0}, ""},
        {"g_SpecPower", {0}, ""},
    };
    const struct {
        const char* material;
        std::vector<Value> params;
    } cases[] = {
        {R"({"type": "standard"})", plain},
        // Colours, amounts and other maps reach nothing.
        {R"({"type": "standard", "ambient": [1, 0, 0], "diffuse": [0, 1, 0], "specular": [0, 0, 1], "selfIllum": 0.7,
             "maps": {"bump": {"map": {"type": "bitmap", "file": "art\\bump.png"}},
                      "reflection": {"map": {"type": "bitmap", "file": "art\\bump.png"}},
                      "diffuse": {"map": null, "enabled": false}}})",
         plain},
        // Enabled maps that hold no bitmap.
        {R"({"type": "standard", "maps": {"diffuse": {"map": null}, "specular": {"map": null}}})", plain},
        {R"({"type": "standard", "opacity": 0.5, "maps": {"opacity": {"map": null}}})",
         {plain[0], {"BLEND_MODE", {2}, ""}, plain[1], plain[2], plain[3]}},
        {R"({"type": "standard", "maps": {"opacity": {"map": null}}})",
         {plain[0], {"BLEND_MODE", {1}, ""}, plain[1], plain[2], plain[3]}},
        {R"({"type": "standard", "twoSided": true})",
         {plain[0], {"DOUBLE_SIDE", {1}, ""}, plain[1], plain[2], plain[3]}},
        {R"({"type": "standard", "shininess": 40, "shinStrength": 0.5})",
         {plain[0], plain[1], {"g_SpecShiness", {32}, ""}, {"g_SpecPower", {0.5f}, ""}}},
        {R"({"type": "standard", "shininess": 0.25, "shinStrength": 2})",
         {plain[0], plain[1], {"g_SpecShiness", {0.25f}, ""}, {"g_SpecPower", {2}, ""}}},
        {R"({"type": "standard", "shininess": 0.25, "shinStrength": 0})", plain},
        {R"({"type": "standard", "selfIllumColorOn": true, "selfIllumColor": [0.25, 0.5, 0.75]})",
         {plain[0], {"g_SelfPower", {0.25f, 0.5f, 0.75f}, ""}, plain[2], plain[3]}},
        {R"({"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": "art\\wood.png"}},
                                          "specular": {"map": {"type": "bitmap", "file": "art\\spec.png"}},
                                          "selfIllum": {"map": null}}})",
         {{"g_DiffuseTex", {}, "wood.png"},
          {"g_SpecSelfTex", {}, "spec.png"},
          {"USE_SELFILLUM_TEX", {1}, ""},
          {"g_SelfPower", {1, 1, 1}, ""},
          plain[2],
          plain[3]}},
    };
    std::string materials, nodes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        materials += (i ? ", \"M" : "\"M") + n + "\": " + cases[i].material;
        nodes += (i ? ", " : "") + std::string(R"({"name": "N)") + n + R"(", "material": "M)" + n + R"(", )" +
                 kTriangle + "}";
    }
    const ExportFolder folder(
        scene(nodes, R"("type": "static", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res")",
              R"("materials": {)" + materials + "}, "),
        FormatDoc::TEMPLATES, {"art/toolres/default_texture.dds", "art/wood.png", "art/spec.png", "art/bump.png"});
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
    ASSERT_EQ(file.error, "");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const FormatDoc::Mesh* mesh = file.content.mesh("N" + std::to_string(i));
        ASSERT_NE(mesh, nullptr) << i;
        const FormatDoc::Material& m = mesh->subMeshes.at(0).material;
        EXPECT_EQ(m.templateName, "stdmtl") << i;
        EXPECT_EQ(m.name, "M" + std::to_string(i));
        std::vector<std::string> names;
        for (const Value& v : cases[i].params)
            names.push_back(v.name);
        ASSERT_EQ(m.names(), names) << cases[i].material;
        for (size_t p = 0; p < names.size(); ++p) {
            const Value& want = cases[i].params[p];
            const FormatDoc::Param& got = m.params[p];
            EXPECT_EQ(got.path, want.texture) << cases[i].material << " " << want.name;
            if (got.type == 8) {
                EXPECT_EQ(got.i(), int32_t(want.floats.at(0))) << cases[i].material << " " << want.name;
                continue;
            }
            for (size_t k = 0; k < want.floats.size(); ++k)
                EXPECT_FLOAT_EQ(got.f(k), want.floats[k]) << cases[i].material << " " << want.name << " " << k;
        }
    }
    // The bump map is not copied: only the textures a material binds are.
    EXPECT_FALSE(folder.exists("res/bump.png"));
    EXPECT_TRUE(folder.exists("res/spec.png"));
}

// Templates come from the host folder's shaders\materials.xml; without it
// every material is written without parameters, so no texture is bound.
TEST(SceneFormatDoc, MaterialTemplatesComeFromTheHostFolder)
{
    const std::string nodes = R"({"name": "Box", "material": "Wood", )" + std::string(kTriangle) + "}";
    const std::string block = R"("type": "static", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res")";
    const std::string materials =
        R"("materials": {"Wood": {"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": "art\\wood.png"}}}}}, )";
    const std::string sampleTemplates = [] {
        const std::vector<uint8_t> b =
            ZelkTest::readFileBytes(std::string(ZELK_SOURCE_DIR) + "/samples/character/host/shaders/materials.xml");
        return std::string(b.begin(), b.end());
    }();
    ASSERT_FALSE(sampleTemplates.empty());
    for (const std::string& templates : {std::string(), sampleTemplates}) {
        const ExportFolder folder(scene(nodes, block, materials), templates, {"art/wood.png"});
        const ZelkTest::ProgramRun run = folder.run("");
        ASSERT_EQ(run.status, 0) << run.err;
        const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
        ASSERT_EQ(file.error, "");
        const FormatDoc::Material& m = file.content.mesh("Box")->subMeshes.at(0).material;
        EXPECT_EQ(m.templateName, "stdmtl");
        // The texture is copied either way.
        EXPECT_TRUE(folder.exists("res/wood.png"));
        if (templates.empty()) {
            EXPECT_TRUE(m.params.empty());
            EXPECT_TRUE(says(run, "vell-export: the material-template file host\\shaders\\materials.xml cannot be "
                                  "read: materials are written without parameters, so no texture is bound"))
                << run.err;
            continue;
        }
        ASSERT_NE(m.find("g_DiffuseTex"), nullptr);
        EXPECT_EQ(m.find("g_DiffuseTex")->path, "wood.png");
    }
}

// Without a source root every bitmap counts as under it and is named by
// its whole path; the default texture is toolres\default_texture.dds where
// the export runs. A path that leaves its folder is still refused.
TEST(SceneFormatDoc, WithoutASourceRoot)
{
    const std::string nodes = R"({"name": "Box", "material": "Wood", )" + std::string(kTriangle) +
                              R"(}, {"name": "Bare", )" + kTriangle + R"(}, {"name": "Away", "material": "Away", )" +
                              kTriangle + "}";
    const std::string materials =
        R"("materials": {"Wood": {"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": "art\\wood.png"}}}},
                         "Away": {"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": "..\\wood.png"}}}}}, )";
    const ExportFolder folder(scene(nodes, R"("type": "static", "output": "m.zmod", "targetRoot": "res")", materials),
                              FormatDoc::TEMPLATES, {"art/wood.png", "toolres/default_texture.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(says(run, "vell-export: [Error!] 贴图需要放在贴图根目录里:..\\wood.png")) << run.err;
    const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
    ASSERT_EQ(file.error, "");
    const struct {
        const char* mesh;
        const char* texture; // empty: no diffuse texture
    } cases[] = {{"Box", "art\\wood.png"}, {"Bare", "toolres\\default_texture.dds"}, {"Away", ""}};
    // A node without a material: stdmtl with the default texture alone.
    const FormatDoc::Material& bare = file.content.mesh("Bare")->subMeshes.at(0).material;
    EXPECT_EQ(bare.templateName, "stdmtl");
    EXPECT_EQ(bare.names(), (std::vector<std::string>{"g_DiffuseTex"}));
    for (const auto& c : cases) {
        const FormatDoc::Param* p = file.content.mesh(c.mesh)->subMeshes.at(0).material.find("g_DiffuseTex");
        if (!*c.texture) {
            EXPECT_EQ(p, nullptr) << c.mesh;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.mesh;
        EXPECT_EQ(p->path, c.texture);
    }
    EXPECT_TRUE(folder.exists("res/art/wood.png"));
    EXPECT_TRUE(folder.exists("res/toolres/default_texture.dds"));
}

// The files each export type writes for an output name.
TEST(SceneFormatDoc, TheFilesEachExportTypeWrites)
{
    const std::string nodes = R"({"name": "Bip01", "object": {"type": "dummy"}}, {"name": "Box01", )" +
                              std::string(kTriangle) + R"(}, {"name": "Pool", )" + kTriangle +
                              R"(}, {"name": "AABB", )" + kTriangle + "}";
    const ExportFolder folder(scene(nodes, R"("sourceRoot": "art", "targetRoot": "res")"), FormatDoc::TEMPLATES,
                              {"art/toolres/default_texture.dds"});
    const struct {
        const char* args;
        std::vector<std::string> files;
    } cases[] = {
        {"--type static -o out/Hero.ZMOD", {"out/hero.zmod"}},
        {"--type static -o out/hero", {"out/hero"}},
        {"--type animated -o out/Anim", {"out/anim"}},
        {"--type splice -o out/x.zmod", {"out/Box01.zmod", "out/Pool.zmod"}},
        {"--type splice -o out/x", {"out/Box01.zmod", "out/Pool.zmod"}},
        {"--type animation -o out/Run.zmod", {"out/run.zanim"}},
        {"--type animation -o out/run", {"out/run.zanim"}},
        {"--type animation -o out/run.a.b", {"out/run.a.zanim"}},
        {"--type animation -o out.v2/run", {"out.v2/run.zanim"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder.dir().path() / "out");
        std::filesystem::remove_all(folder.dir().path() / "out.v2");
        const ZelkTest::ProgramRun run = folder.run(c.args);
        ASSERT_EQ(run.status, 0) << c.args << "\n" << run.err;
        std::vector<std::string> written;
        for (const char* dir : {"out", "out.v2"})
            if (folder.exists(dir))
                for (const std::string& name : ZelkTest::folderEntries(folder.path(dir)))
                    written.push_back(std::string(dir) + "/" + name);
        EXPECT_EQ(written, c.files) << c.args;
        for (const std::string& f : c.files) {
            const std::vector<uint8_t> bytes = folder.bytes(f);
            const bool animation = f.find(".zanim") != std::string::npos;
            EXPECT_EQ(animation ? FormatDoc::readAnimationFile(bytes).error : FormatDoc::readModelFile(bytes).error, "")
                << f;
        }
    }
}

} // namespace
