// docs/scene-format.md held against what vell-export writes for scenes that
// use what it says the exporter reads: the nodes it reads by name or
// property, note-track commands, Standard, shader and Multi/Sub-Object
// materials, material templates, texture roots, the output files of each
// export type and the values that fail an export, read with the reader of
// formatdoc.h; and what it says of the scene file itself (quat, the order of
// children, the nesting limit) against the host stand-in's loader.
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tests/support/testsupport.h"
#include "tests/tools/formatdoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

using FormatDoc::ExportFolder;

namespace {

const char* const kTriangle = FormatDoc::TRIANGLE;
using FormatDoc::scene;

// True when the text appears anywhere in the exporter's error stream. Lines are matched as
// substrings, so a check may give only part of a line, such as a node and its reason, or a word
// that must not appear.
bool says(const ZelkTest::ProgramRun& run, const std::string& text)
{
    return run.err.find(text) != std::string::npos;
}

// The animated type refuses a scene without a box node, and static accepts the same scene. Once a
// node named aabb is added, it sets the model's bounds and becomes neither a mesh nor a bone.
TEST(SceneFormatDoc, AnAnimatedModelNeedsAnAABBNode)
{
    // The settings both folders share. A run can still change the type with --type, as the static
    // run below does with the same folder.
    const std::string block = R"("type": "animated", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res")";
    const std::string mesh = R"({"name": "Box", "tm": {"translation": [0, 0, 5]}, )" + std::string(kTriangle) + "}";
    {
        // The default texture file goes under the source root art, in toolres, because the
        // exporter looks there once a source root is set.
        const ExportFolder folder(scene(mesh, block), FormatDoc::TEMPLATES, {"art/toolres/default_texture.dds"});
        const ZelkTest::ProgramRun run = folder.run("");
        // Status 1 is the failure code every test here checks. The missing box fails the export
        // before the model file is written.
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(says(run, "vell-export: [Error] 没有为该动画模型需要添加包围盒")) << run.err;
        EXPECT_FALSE(folder.exists("m.zmod"));
        // The other types need none: a static model's box holds its meshes.
        const ZelkTest::ProgramRun other = folder.run("--type static");
        ASSERT_EQ(other.status, 0) << other.err;
        const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
        ASSERT_EQ(file.error, "");
        // The file's y is the scene's z. The Box is moved 5 along z, and its lowest point comes
        // out as 5 in y. Without a box node, the bounds are those of the meshes.
        EXPECT_EQ(file.content.lo.y, 5.0f);
        EXPECT_EQ(file.content.hi.x, 1.0f);
    }
    // The name in any letter case; the box of its mesh in world space at the
    // first frame.
    const std::string box =
        R"({"name": "aabb", "tm": {"translation": [10, 0, 0]}, "object": {"type": "mesh", "mesh": {"verts": [[-1, -2, -3], [1, 2, 3], [0, 0, 0]], "faces": [[0, 1, 2]]}}})";
    // The same mesh plus the box node. Its lower-case name matches, so the name is compared
    // without regard to letter case.
    const ExportFolder folder(scene(mesh + ", " + box, block), FormatDoc::TEMPLATES,
                              {"art/toolres/default_texture.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
    ASSERT_EQ(file.error, "");
    // Neither a mesh nor a bone.
    EXPECT_EQ(file.content.meshes.size(), 1u);
    // Scene Root and Box. The box node adds no bone and no mesh.
    ASSERT_EQ(file.content.bones.size(), 2u);
    EXPECT_EQ(file.content.bones[1].name, "Box");
    // The box's x span of -1 to 1, moved 10, gives 9 and 11. Its scene z span of -3 to 3 gives the
    // file's lo.y of -3. Its scene y span of -2 to 2 gives the file's hi.z of 2.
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
    // No template text and no extra files, because only the animation file is read. Keys at tick 0
    // and 4800 span frames 0 to 30, which is 160 ticks a frame. So tick 4800 is 1000 ms, at 4.8
    // ticks per ms.
    const ExportFolder folder(
        scene(
            R"({"name": "Bip01", "object": {"type": "dummy"}, "noteTracks": )" + tracks +
                R"(, "tm": [{"tick": 0, "matrix": {"translation": [0, 0, 0]}}, {"tick": 4800, "matrix": {"translation": [0, 0, 30]}}]},
                 {"name": ")" +
                bip02 +
                R"(", "parent": "Bip01", "object": {"type": "dummy"}, "tm": [{"tick": 0, "matrix": {"translation": [1, 0, 0]}}, {"tick": 4800, "matrix": {"translation": [1, 0, 40]}}]})",
            R"("type": "animation", "output": "a.zanim")"),
        "");
    // The caller gets the run, so it can check the status and the messages next to the parsed
    // file.
    run = folder.run("");
    return FormatDoc::readAnimationFile(folder.bytes("a.zanim"));
}

// Each case feeds one note-track list to Bip01 and compares the sequences and triggers read back
// from the animation file.
TEST(SceneFormatDoc, NoteTrackCommands)
{
    using Seq = std::vector<std::vector<int64_t>>; // id, start ms, end ms, loop
    // A case holds a name, the note tracks as JSON, the expected sequences and triggers, and a
    // message that must appear (empty for none). Tick 160 is 33 ms and tick 640 is 133 ms, at 4.8
    // ticks per ms, truncated.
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
    // Each case exports into its own folder through exportNotes, so no case sees another's files.
    for (const auto& c : cases) {
        ZelkTest::ProgramRun run;
        const FormatDoc::AnimationFile file = exportNotes(c.tracks, run);
        // An ASSERT here stops the whole loop at the first failing case. The c.what text in the
        // output names that case.
        ASSERT_EQ(run.status, 0) << c.what << "\n" << run.err;
        ASSERT_EQ(file.error, "") << c.what;
        Seq sequences;
        // Flattened to plain vectors so one EXPECT_EQ compares the ids, both times and the loop
        // flag of every sequence, in file order.
        for (const FormatDoc::Sequence& s : file.content.sequences)
            sequences.push_back({s.id, s.startMs, s.endMs, s.loop});
        EXPECT_EQ(sequences, c.sequences) << c.what;
        std::vector<std::vector<int32_t>> triggers;
        // In the triggers case the expected times 320 and 800 equal the ticks written. The trigger
        // at 400 without -type and the one at 480 with -type -1 are absent from the file.
        for (const FormatDoc::Trigger& t : file.content.triggers)
            triggers.push_back({t.time, t.type});
        EXPECT_EQ(triggers, c.triggers) << c.what;
        // An empty message is an empty C string, so its first character decides whether anything
        // is checked.
        if (*c.message) {
            EXPECT_TRUE(says(run, c.message)) << c.what << "\n" << run.err;
        }
        // Both bones move in every sequence.
        EXPECT_EQ(file.content.boneTracks.size(), 2u) << c.what;
    }
}

// A sequence whose frames are not all exported (frames 0-30 here) is
// written as any other, and the export warns of it once, after the files,
// and still succeeds: by the node whose note track holds it, its id, its
// frames and those exported, or that none is.
TEST(SceneFormatDoc, ASequencePastTheExportedFramesIsAWarning)
{
    // Three sequences are checked against exported frames 0 to 30, at 160 ticks a frame.
    ZelkTest::ProgramRun run;
    // Sequence 6 runs over ticks 3200 to 6400 (frames 20 to 40), sequence 7 over 8000 to 9600
    // (frames 50 to 60), and sequence 8 over 1600 to 4880 (frame 10 to half a frame past 30).
    const FormatDoc::AnimationFile file =
        exportNotes(R"([[{"tick": 3200, "text": "ZelkBegin -name 6 -loop 1"}, {"tick": 6400, "text": "ZelkEnd"},
                         {"tick": 8000, "text": "ZelkBegin -name 7"}, {"tick": 9600, "text": "ZelkEnd"},
                         {"tick": 1600, "text": "ZelkBegin -name 8"}, {"tick": 4880, "text": "ZelkEnd"}]])",
                    run);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(file.error, "");
    // All three are written, including 7, whose frames all lie outside the export.
    ASSERT_EQ(file.content.sequences.size(), 3u);
    // Sequence 6 keeps its own end. Tick 6400 divided by 4.8 is 1333 ms, past the 1000 ms the
    // exported frames cover.
    EXPECT_EQ(file.content.sequences[0].endMs, 1333u);
    // The summary counts 2 sequences, 6 and 7. Each of them then gets a line giving its node, its
    // id, its frames and the frames exported, or that none are.
    for (const char* line : {"vell-export: [Warning!] 2个动作超出导出的帧范围，超出的部分保持导出的首帧或末帧",
                             "物体[Bip01]中的动作6:第20 - 40帧，导出的只有第20 - 30帧",
                             "物体[Bip01]中的动作7:第50 - 60帧，导出的帧中没有"})
        EXPECT_TRUE(says(run, line)) << line << "\n" << run.err;
    // An end between frames 30 and 31 counts by frame 30.
    EXPECT_FALSE(says(run, "动作8")) << run.err;
}

// Only the bones a sequence names move in it ('#' for a blank in a name);
// the others' arrays hold {0, -1} for it.
TEST(SceneFormatDoc, ASequenceMayNameTheBonesItMoves)
{
    // Two sequences of half the range each. Only the second names a bone to move.
    ZelkTest::ProgramRun run;
    // The third argument renames the second node to "Bip 02", which the -selectbonesname text
    // Bip#02 names with '#' for the blank.
    const FormatDoc::AnimationFile file = exportNotes(
        R"([[{"tick": 0, "text": "ZelkBegin -name 1"}, {"tick": 2400, "text": "ZelkEnd"},
             {"tick": 2400, "text": "ZelkBegin -name 2 -selectbonesname Bip#02"}, {"tick": 4800, "text": "ZelkEnd"}]])",
        run, "Bip 02");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.content.sequences.size(), 2u);
    // Both nodes have a track here, since sequence 1 names no bones and so moves both.
    const FormatDoc::BoneTrack* still = file.content.track("Bip01");
    const FormatDoc::BoneTrack* moving = file.content.track("Bip 02");
    ASSERT_NE(still, nullptr);
    ASSERT_NE(moving, nullptr);
    // Bip01 moves only in sequence 1. Its first range is not reversed, and its second is the empty
    // pair {0, -1}.
    for (const FormatDoc::KeyArray* k : {&still->translation, &still->rotation, &still->scale}) {
        ASSERT_EQ(k->ranges.size(), 2u);
        EXPECT_LE(k->ranges[0].first, k->ranges[0].second);
        EXPECT_EQ(k->ranges[1], (FormatDoc::Pair{0, -1}));
    }
    // Bip 02 moves in sequence 2, so its second range is real in each of the three key arrays.
    for (const FormatDoc::KeyArray* k : {&moving->translation, &moving->rotation, &moving->scale}) {
        ASSERT_EQ(k->ranges.size(), 2u);
        EXPECT_LE(k->ranges[1].first, k->ranges[1].second);
    }

    // A bone that no sequence moves has no track.
    const FormatDoc::AnimationFile only = exportNotes(
        R"([[{"tick": 0, "text": "ZelkBegin -name 1 -selectbonesname Bip#02"}, {"tick": 4800, "text": "ZelkEnd"}]])", run,
        "Bip 02");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(only.error, "");
    ASSERT_EQ(only.content.boneTracks.size(), 1u);
    EXPECT_EQ(only.content.boneTracks[0].name, "Bip 02");
}

// A shader material names its template by its effect file, max_NAME.fx;
// any other file is refused and the material is written without a template
// or parameters.
TEST(SceneFormatDoc, AShaderMaterialsEffectFileNamesItsTemplate)
{
    // A case is the effect file text as it goes into the JSON (each doubled backslash becomes a
    // single backslash there), the expected template name and parameters (both empty when
    // refused), and the refusal message.
    const struct {
        const char* effect;
        const char* templateName;
        std::vector<std::string> params;
        const char* message;
    } cases[] = {
        {"fx\\\\max_water.fx", "water", {"g_Depth"}, ""},
        {"max_water", "water", {"g_Depth"}, ""},
        {"fx/max_water.fx", "water", {"g_Depth"}, ""},
        {"fx\\\\shaders/max_water.fx", "water", {"g_Depth"}, ""},
        {"max_fx/water.fx", "", {}, "vell-export: [材质错误] 材质[water.fx]必须用max_*.fx这种effect文件"},
        {"fx\\\\water.fx", "", {}, "vell-export: [材质错误] 材质[water.fx]必须用max_*.fx这种effect文件"},
        {"fx\\\\Max_water.fx", "", {}, "vell-export: [材质错误] 材质[Max_water.fx]必须用max_*.fx这种effect文件"},
    };
    // The file name is taken after the last slash or backslash. So fx\shaders/max_water.fx gives
    // water, while max_fx/water.fx yields water.fx and is refused. A bare max_water still names
    // water, and Max_water.fx is refused because the prefix must match its letter case.
    for (const auto& c : cases) {
        // The material gives g_Depth and g_Other. Only g_Depth is expected back, so a parameter
        // the template lacks is dropped.
        const ExportFolder folder(
            scene(R"({"name": "Pool", "material": "Water", )" + std::string(kTriangle) + "}",
                  R"("type": "static", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res")",
                  R"("materials": {"Water": {"type": "shader", "effectFile": ")" + std::string(c.effect) +
                      R"(", "params": [{"name": "g_Depth", "type": "float", "value": 2.5},
                                       {"name": "g_Other", "type": "float", "value": 1}]}}, )"),
            FormatDoc::TEMPLATES);
        const ZelkTest::ProgramRun run = folder.run("");
        // A refused effect file is reported in the error stream, but the export still succeeds.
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
            // 2.5 is the value given in the scene, stored as a float.
            EXPECT_EQ(m.find("g_Depth")->f(), 2.5f);
        }
    }
}

// What a Standard material gives the model: each row a material and the
// parameters stored for it, in the template's order.
TEST(SceneFormatDoc, WhatAStandardMaterialGivesTheModel)
{
    // An expected parameter: its name, its numeric values (an integer macro as one float), and a
    // texture path, empty for non-textures.
    struct Value {
        std::string name;
        std::vector<float> floats; // float and float3 values; one entry for a macro
        std::string texture;
    };
    // What a Standard material with nothing set gives, in template order: the default texture
    // bound to g_DiffuseTex, then zero self-illumination, shininess and specular power.
    const std::vector<Value> plain = {
        {"g_DiffuseTex", {}, "toolres\\default_texture.dds"},
        {"g_SelfPower", {0, 0, 0}, ""},
        {"g_SpecShiness", {0}, ""},
        {"g_SpecPower", {0}, ""},
    };
    // Macros such as BLEND_MODE, DOUBLE_SIDE and USE_SELFILLUM_TEX take their template position.
    // Opacity 0.5 with an opacity map gives BLEND_MODE 2, and the map alone gives 1. Shininess 40
    // with strength 0.5 gives 32 and 0.5, shininess 0.25 stays 0.25, and a strength of 0 leaves
    // both at 0.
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
    // All cases share one scene and one export. Node Ni uses material Mi, so each case is read
    // back from its own mesh.
    std::string materials, nodes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        // Only the first entry has no leading comma. For i = 0 this appends "M0": {...}, and for i
        // = 1 it appends , "M1": {...}.
        materials += (i ? ", \"M" : "\"M") + n + "\": " + cases[i].material;
        nodes += (i ? ", " : "") + std::string(R"({"name": "N)") + n + R"(", "material": "M)" + n + R"(", )" +
                 kTriangle + "}";
    }
    // Every bitmap the cases name is created under art, bump.png included. So the missing copy
    // checked at the end comes from the exporter, not from a missing source file.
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
        // Every Standard material is written with the stdmtl template.
        EXPECT_EQ(m.templateName, "stdmtl") << i;
        EXPECT_EQ(m.name, "M" + std::to_string(i));
        std::vector<std::string> names;
        for (const Value& v : cases[i].params)
            names.push_back(v.name);
        // An ASSERT, because with a different name list the index-by-index comparison below would
        // pair unrelated parameters.
        ASSERT_EQ(m.names(), names) << cases[i].material;
        for (size_t p = 0; p < names.size(); ++p) {
            const Value& want = cases[i].params[p];
            const FormatDoc::Param& got = m.params[p];
            // Non-texture parameters have an empty path, which this check also holds.
            EXPECT_EQ(got.path, want.texture) << cases[i].material << " " << want.name;
            // Type 8 is the integer macro, as the shader parameter test below also expects. It is
            // read once with i(), and every other type is compared float by float.
            if (got.type == 8) {
                EXPECT_EQ(got.i(), int32_t(want.floats.at(0))) << cases[i].material << " " << want.name;
                continue;
            }
            // A texture's float list is empty, so only its path is checked for it.
            for (size_t k = 0; k < want.floats.size(); ++k)
                EXPECT_FLOAT_EQ(got.f(k), want.floats[k]) << cases[i].material << " " << want.name << " " << k;
        }
    }
    // The bump map is not copied: only the textures a material binds are.
    EXPECT_FALSE(folder.exists("res/bump.png"));
    // spec.png is bound to g_SpecSelfTex, so it is copied to the target root res.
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
    // Read once from the sample's host folder. The loop then runs first with no template file and
    // then with this one.
    const std::string sampleTemplates = [] {
        const std::vector<uint8_t> b =
            ZelkTest::readFileBytes(std::string(ZELK_SOURCE_DIR) + "/samples/character/host/shaders/materials.xml");
        return std::string(b.begin(), b.end());
    }();
    // If this read came back empty, the two passes would be identical and the second would prove
    // nothing.
    ASSERT_FALSE(sampleTemplates.empty());
    for (const std::string& templates : {std::string(), sampleTemplates}) {
        // The empty template text leaves no template file, which produces the cannot-be-read line
        // checked below.
        const ExportFolder folder(scene(nodes, block, materials), templates, {"art/wood.png"});
        const ZelkTest::ProgramRun run = folder.run("");
        ASSERT_EQ(run.status, 0) << run.err;
        const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
        ASSERT_EQ(file.error, "");
        const FormatDoc::Material& m = file.content.mesh("Box")->subMeshes.at(0).material;
        // The name stdmtl is written even without the template file. Only the parameters depend on
        // that file.
        EXPECT_EQ(m.templateName, "stdmtl");
        // The texture is copied either way.
        EXPECT_TRUE(folder.exists("res/wood.png"));
        // The message gives the host-relative path with backslashes and the system's reason for
        // the failed read.
        if (templates.empty()) {
            EXPECT_TRUE(m.params.empty());
            EXPECT_TRUE(says(run, "vell-export: the material-template file host\\shaders\\materials.xml cannot be "
                                  "read (No such file or directory): materials are written without parameters, so no "
                                  "texture is bound"))
                << run.err;
            continue;
        }
        ASSERT_NE(m.find("g_DiffuseTex"), nullptr);
        // Under source root art, the bitmap art\wood.png is named wood.png.
        EXPECT_EQ(m.find("g_DiffuseTex")->path, "wood.png");
    }
}

// Without a source root every bitmap counts as under it and is named by
// its whole path; the default texture is toolres\default_texture.dds where
// the export runs. A path that leaves its folder is still refused.
TEST(SceneFormatDoc, WithoutASourceRoot)
{
    // Three nodes: Box, whose bitmap lies inside the folder; Bare, with no material; and Away,
    // whose bitmap path starts with .. and so leaves the folder.
    const std::string nodes = R"({"name": "Box", "material": "Wood", )" + std::string(kTriangle) +
                              R"(}, {"name": "Bare", )" + kTriangle + R"(}, {"name": "Away", "material": "Away", )" +
                              kTriangle + "}";
    const std::string materials =
        R"("materials": {"Wood": {"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": "art\\wood.png"}}}},
                         "Away": {"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": "..\\wood.png"}}}}}, )";
    // The block has no sourceRoot. The default texture file sits at the folder's own toolres, not
    // under art.
    const ExportFolder folder(scene(nodes, R"("type": "static", "output": "m.zmod", "targetRoot": "res")", materials),
                              FormatDoc::TEMPLATES, {"art/wood.png", "toolres/default_texture.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    // The refused bitmap is reported, but the export still succeeds.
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
    // A node without a material gets only g_DiffuseTex, bound to the default texture.
    EXPECT_EQ(bare.names(), (std::vector<std::string>{"g_DiffuseTex"}));
    for (const auto& c : cases) {
        const FormatDoc::Param* p = file.content.mesh(c.mesh)->subMeshes.at(0).material.find("g_DiffuseTex");
        // Away's refused bitmap leaves no diffuse texture at all, not even the default one.
        if (!*c.texture) {
            EXPECT_EQ(p, nullptr) << c.mesh;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.mesh;
        EXPECT_EQ(p->path, c.texture);
    }
    // Copies keep their whole relative path under res, as the names written in the model do.
    EXPECT_TRUE(folder.exists("res/art/wood.png"));
    EXPECT_TRUE(folder.exists("res/toolres/default_texture.dds"));
}

// The source root is found at whole folders; the root "." is the folder the
// export runs in, where every relative path starts.
TEST(SceneFormatDoc, WhereTheSourceRootIsFound)
{
    // A case is the sourceRoot text, the bitmap path in the material, and the expected texture
    // name.
    const struct {
        const char* root;
        const char* bitmap;
        const char* name; // "" for refused
    } cases[] = {
        {"art", "art\\tex\\wood.dds", "tex\\wood.dds"},
        {"art", "art/tex/wood.dds", "tex/wood.dds"},
        {"art", "work\\art\\tex\\wood.dds", "tex\\wood.dds"},
        {"tex", "art\\texture\\tex\\wood.dds", "wood.dds"},
        {"tex", "art\\texture\\wood.dds", ""},
        {".", "art\\wood.dds", "art\\wood.dds"},
        {".", ".\\art\\wood.dds", "art\\wood.dds"},
        {".\\art", "art\\tex\\wood.dds", "tex\\wood.dds"},
        {".", "\\art\\wood.dds", ""},
        {".", "D:\\art\\wood.dds", ""},
        {".", "..\\wood.dds", ""},
    };
    // The root must equal a whole folder name. tex inside art\texture\tex\wood.dds gives wood.dds,
    // but art\texture\wood.dds holds only texture and is refused. With root ".", a path starting
    // with a backslash, a drive, or .. is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.bitmap);
        std::string file = c.bitmap;
        // The file to create uses forward slashes, so it can be made where the test runs.
        std::replace(file.begin(), file.end(), '\\', '/');
        const std::string block = R"("type": "static", "output": "m.zmod", "sourceRoot": ")" +
                                  FormatDoc::jsonText(c.root) + R"(", "targetRoot": "res")";
        // No file for a path outside the root: it may lie outside the test's folder.
        std::string root = c.root;
        // The root is converted the same way. So .\art becomes ./art, and the default texture goes
        // into ./art/toolres.
        std::replace(root.begin(), root.end(), '\\', '/');
        std::vector<std::string> files = {root + "/toolres/default_texture.dds"};
        // Only bitmaps expected to be accepted are created.
        if (*c.name)
            files.push_back(file);
        const ExportFolder folder(FormatDoc::texturedScene({{"Box", "M"}, {"Bare", ""}},
                                                           {FormatDoc::bitmapMaterial("M", c.bitmap)}, block),
                                  FormatDoc::TEMPLATES, files);
        const ZelkTest::ProgramRun run = folder.run("");
        ASSERT_EQ(run.status, 0) << run.err;
        const FormatDoc::ModelFile model = folder.model("m.zmod");
        ASSERT_EQ(model.error, "");
        // The refusal line must appear exactly when the case expects no name.
        EXPECT_EQ(says(run, std::string("vell-export: [Error!] 贴图需要放在贴图根目录里:") + c.bitmap), !*c.name)
            << run.err;
        // diffuseOf gives "(none)" when Box has no diffuse texture. The part after the root keeps
        // its separators, as in tex/wood.dds.
        EXPECT_EQ(FormatDoc::diffuseOf(model, "Box"), *c.name ? c.name : "(none)");
        if (std::string(c.root) == ".") {
            // The default texture of the folder the export runs in.
            EXPECT_EQ(FormatDoc::diffuseOf(model, "Bare"), "toolres\\default_texture.dds");
            // With root ".", the copy in res has the same bytes as the toolres file of the folder
            // the export runs in.
            EXPECT_EQ(folder.bytes("res/toolres/default_texture.dds"), folder.bytes("toolres/default_texture.dds"));
        }
    }
}

// An export copies each bitmap once; a second file of a name already copied
// is not copied onto it, and is listed; one file named in two ways is one
// texture, each material with its own name.
TEST(SceneFormatDoc, OneCopyForEachTexture)
{
    // Hero and Crate use skin.dds from two different folders. Chest and Barrel name lid.dds in two
    // letter cases, and only the lower-case file exists.
    const ExportFolder folder(
        FormatDoc::texturedScene({{"Hero", "Skin"}, {"Crate", "Crate"}, {"Chest", "Lid"}, {"Barrel", "LID"}},
                                 {FormatDoc::bitmapMaterial("Skin", "chars\\textures\\skin.dds"),
                                  FormatDoc::bitmapMaterial("Crate", "props\\textures\\skin.dds"),
                                  FormatDoc::bitmapMaterial("Lid", "chars\\textures\\lid.dds"),
                                  FormatDoc::bitmapMaterial("LID", "chars\\textures\\LID.DDS")},
                                 R"("type": "static", "output": "m.zmod", "sourceRoot": "textures", "targetRoot": "res")"),
        FormatDoc::TEMPLATES, {"chars/textures/skin.dds", "props/textures/skin.dds", "chars/textures/lid.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    // The clash of names fails the export, though the model is still written and read below.
    EXPECT_EQ(run.status, 1);
    // The whole summary is matched, newlines included. It shows exactly one failed copy, and that
    // the chars file was kept and the props file was not copied.
    EXPECT_TRUE(says(run, "vell-export: [Error] 1个贴图文件复制失败\n"
                          "vell-export:     贴图重名，未复制:props\\textures\\skin.dds与chars\\textures\\skin.dds"
                          "都名为skin.dds\n"))
        << run.err;
    // The copied skin.dds holds the bytes of the first material's file, from chars.
    EXPECT_EQ(folder.bytes("res/skin.dds"), folder.bytes("chars/textures/skin.dds"));
    // Crate still names skin.dds, now backed by the chars file. Barrel keeps the LID.DDS spelling
    // it was given, even though only lid.dds was copied.
    EXPECT_EQ(FormatDoc::diffusesOf(folder.model("m.zmod"), {"Hero", "Crate", "Chest", "Barrel"}),
              (std::vector<std::string>{"skin.dds", "skin.dds", "lid.dds", "LID.DDS"}));
}

// The files each export type writes for an output name.
TEST(SceneFormatDoc, TheFilesEachExportTypeWrites)
{
    // Bip01 is a dummy, Box01 and Pool are meshes, and AABB is the box node the animated type
    // needs.
    const std::string nodes = R"({"name": "Bip01", "object": {"type": "dummy"}}, {"name": "Box01", )" +
                              std::string(kTriangle) + R"(}, {"name": "Pool", )" + kTriangle +
                              R"(}, {"name": "AABB", )" + kTriangle + "}";
    // The block has neither type nor output, so every case gives both on the command line.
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
    // Output names are lower-cased, so out/Hero.ZMOD gives hero.zmod, and a model output without
    // an extension gets none. Splice writes one .zmod per mesh node, named as the node (Box01
    // keeps its case). An animation's last extension becomes .zanim, so run.a.b gives run.a.zanim,
    // and the dot in out.v2 is left alone.
    for (const auto& c : cases) {
        // Both output folders are cleared first, so each case sees only the files it wrote.
        std::filesystem::remove_all(folder.dir().path() / "out");
        std::filesystem::remove_all(folder.dir().path() / "out.v2");
        const ZelkTest::ProgramRun run = folder.run(c.args);
        ASSERT_EQ(run.status, 0) << c.args << "\n" << run.err;
        std::vector<std::string> written;
        // Entries of both folders, as paths relative to the export folder. They are compared with
        // the expected list, order included.
        for (const char* dir : {"out", "out.v2"})
            if (folder.exists(dir))
                for (const std::string& name : ZelkTest::folderEntries(folder.path(dir)))
                    written.push_back(std::string(dir) + "/" + name);
        EXPECT_EQ(written, c.files) << c.args;
        // Every written file must parse without error, with the reader picked by .zanim in its
        // path.
        for (const std::string& f : c.files) {
            const std::vector<uint8_t> bytes = folder.bytes(f);
            const bool animation = f.find(".zanim") != std::string::npos;
            EXPECT_EQ(animation ? FormatDoc::readAnimationFile(bytes).error : FormatDoc::readModelFile(bytes).error, "")
                << f;
        }
    }
}

// File-scope copies of FormatDoc's shared blocks and file lists, used by the tests below.
const std::string kStatic = FormatDoc::STATIC_BLOCK;
const std::string kAnimated = FormatDoc::ANIMATED_BLOCK;
const std::vector<std::string>& kDefaultTexture = FormatDoc::DEFAULT_TEXTURE;

// "quat" is the usual column-vector matrix of (x, y, z, w) used on row
// vectors: [0, 0, -0.7071, 0.7071] is a rotation of 90 degrees about z.
TEST(SceneFormatDoc, AQuatIsItsMatrixOnRowVectors)
{
    // The scene text is loaded directly by the host's loader, with no exporter run.
    const MaxSDK::SceneLoadResult loaded = MaxSDK::loadSceneText(
        R"({"version": 1, "nodes": [{"name": "Q", "tm": {"quat": [0.2, 0.4, 0.6, 1.2]}},
                                    {"name": "Turn", "tm": {"quat": [0, 0, -0.70710678, 0.70710678]}},
                                    {"name": "Degrees", "tm": {"rotation": [0, 0, 90]}}]})");
    ASSERT_TRUE(loaded.scene) << loaded.error;
    // Gives a named node's transform at tick 0. The node is found by its UTF-8 name.
    const auto tm = [&](const char* name) {
        return loaded.scene->findNode(MaxSDK::MSTR::fromUtf8(name))->GetNodeTM(0);
    };
    // The quat [0.2, 0.4, 0.6, 1.2] is not a unit quat. Its length is the square root of 0.04 +
    // 0.16 + 0.36 + 1.44 = 2, about 1.414, and each part is divided by it first.
    const float n = std::sqrt(0.04f + 0.16f + 0.36f + 1.44f);
    const float x = 0.2f / n, y = 0.4f / n, z = 0.6f / n, w = 1.2f / n;
    // The usual column-vector matrix of the normalized quat. The loaded matrix must equal it
    // element by element, so on row vectors it turns the other way.
    const float rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                              {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                              {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    const MaxSDK::Matrix3 q = tm("Q");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(q(r, c), rows[r][c], 1e-6f) << r << " " << c;
    const MaxSDK::Matrix3 turn = tm("Turn"), degrees = tm("Degrees");
    // r runs to 3, so the translation row must match as well, not just the rotation.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(turn(r, c), degrees(r, c), 1e-6f) << r << " " << c;
    // The row vector (1, 0, 0) times the 90-degree matrix gives (0, 1, 0), turning x onto y. [0,
    // 0, -0.7071, 0.7071] gives that same turn.
    const MaxSDK::Point3 p = degrees.PointTransform(MaxSDK::Point3(1, 0, 0));
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);
}

// A node's nested children come first, then those joined by "parent", in
// document order; the exporter's bones follow that order.
TEST(SceneFormatDoc, TheOrderOfANodesChildren)
{
    // B joins A before A appears, C is nested in A, and D joins A afterwards. Expected order: A,
    // its nested C, then B and D in document order.
    const FormatDoc::Export exported(scene(R"({"name": "B", "parent": "A"}, {"name": "A", "children": [{"name": "C"}]},
                                       {"name": "D", "parent": "A"}, )" +
                                        std::string(FormatDoc::AABB_NODE),
                                    kAnimated),
                              FormatDoc::TEMPLATES, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    std::vector<std::string> names;
    for (const FormatDoc::Bone& b : file.content.bones)
        names.push_back(b.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Scene Root", "A", "C", "B", "D"}));
}

// Each inline material counts two of the 32 levels, a map one: a material
// inside 16 others and a map inside 16 materials load, one level more does
// not; a material named by its key starts its own count.
TEST(SceneFormatDoc, WhatTheNestingLimitCounts)
{
    // `depth` inline materials, each the first sub-material of the one
    // around it; the innermost holds `inner`.
    const auto chain = [](int depth, const std::string& inner) {
        // Starts from the innermost material and wraps it depth - 1 times. So chain(1, x) is x
        // itself, and chain(17, plain) is plain inside 16 multis, 17 materials in all.
        std::string m = inner;
        for (int i = 1; i < depth; ++i)
            m = R"({"type": "multi", "subMaterials": [)" + m + "]}";
        return m;
    };
    const std::string plain = R"({"type": "standard"})";
    const std::string mapped = R"({"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": "x.png"}}}})";
    // A shader whose material parameter m holds 16 nested materials, making 17 counting the
    // shader.
    const std::string viaParam =
        R"({"type": "shader", "effectFile": "max_x.fx", "params": [{"name": "m", "type": "mtl", "value": )" +
        chain(16, plain) + "}]}";
    // The later cases: viaParam loads, and chain(2, viaParam) is one material more and fails. For
    // a key, the node's 16 multis around "T" and the 17 materials T names load, since each counts
    // apart, while a T of 18 fails even when named alone.
    const struct {
        std::string materials; // the document's "materials", or empty
        std::string material;  // the node's
        const char* error;     // the end of the error, or empty
    } cases[] = {
        {"", chain(17, plain), ""},
        {"", chain(18, plain), "materials are nested too deeply"},
        {"", chain(16, mapped), ""},
        {"", chain(17, mapped), "maps are nested too deeply"},
        // A shader's material parameter nests as a sub-material does.
        {"", viaParam, ""},
        {"", chain(2, viaParam), "materials are nested too deeply"},
        // 17 around a key, and 17 more inside the material it names.
        {R"({"T": )" + chain(17, plain) + "}", chain(17, R"("T")"), ""},
        {R"({"T": )" + chain(18, plain) + "}", R"("T")", "materials are nested too deeply"},
    };
    // 17 plain materials load and 18 fail. 16 materials with a bitmap map in the innermost load,
    // and 17 fail with the maps message.
    for (const auto& c : cases) {
        // Without a materials table, the key is left out entirely rather than written empty.
        const std::string table = c.materials.empty() ? "" : R"("materials": )" + c.materials + ", ";
        // A version 1 document with one node N. Its material is the case's inline material or a
        // quoted key.
        const std::string text =
            R"({"version": 1, )" + table + R"("nodes": [{"name": "N", "material": )" + c.material + "}]}";
        const MaxSDK::SceneLoadResult loaded = MaxSDK::loadSceneText(text);
        // A case with no expected error only needs the scene to load.
        if (!*c.error) {
            EXPECT_TRUE(loaded.scene) << loaded.error;
            continue;
        }
        EXPECT_FALSE(loaded.scene);
        // The error ends with its reason, after a description of the place that can grow long. So
        // only the end is compared, and at most 200 characters are shown.
        const std::string end = c.error;
        // The place is long: its end is shown.
        EXPECT_TRUE(loaded.error.ends_with(end))
            << loaded.error.substr(loaded.error.size() > 200 ? loaded.error.size() - 200 : 0);
    }
}

// BSPDATA's collision types by sub-material name, PORTAL in no file,
// cameras and lights bones only, cells in no file, anchors by "anchorid".
TEST(SceneFormatDoc, NodesTheExporterReadsByNameOrProperty)
{
    // Coll has five sub-material slots, the fourth null. Their names set the collision types read
    // for BSPDATA.
    const std::string materials =
        R"("materials": {"Coll": {"type": "multi", "subMaterials": [{"type": "standard", "name": "floor_walk"},
            {"type": "standard", "name": "wall_collide"}, {"type": "standard", "name": "normal_collide"}, null,
            {"type": "standard", "name": "Walk"}]}}, )";
    // Built from a cell property text, so the same scene can be exported twice with different
    // texts and the results compared.
    const auto nodes = [&](const char* cellProperty) {
        return std::string(R"({"name": "A1", "userProps": "anchorid = 3"}, {"name": "A2", "userProps": "AnchorId = 4"},
            {"name": "A3", "userProps": "myanchorid = 5"}, {"name": "A4", "userProps": "anchorid = x"},
            {"name": "A5", "userProps": "x = 1\r\nANCHORID = 6\r\nanchorid"},
            {"name": "Cam", "object": {"type": "camera", "fov": 1.2}}, {"name": "Lamp", "object": {"type": "light", "color": [1, 0, 0]}},
            {"name": "Room", "object": {"type": "dummy"}, "userProps": ")") +
               cellProperty + R"(", "children": [{"name": "Wall", )" + kTriangle + R"(}]},
            {"name": "portal", "userProps": "front = Room", )" +
               kTriangle + R"(, "children": [{"name": "Door", )" + kTriangle + R"(}]},
            {"name": "BSPDATA", "material": "Coll", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
             "faces": [[0, 1, 2], [0, 1, 2], [0, 1, 2], [0, 1, 2], [0, 1, 2], [0, 1, 2]], "matIds": [0, 1, 2, 3, 4, 5]}}}, )" +
               FormatDoc::AABB_NODE;
    };
    // The animated type, since only it keeps anchors, as the static run at the end shows.
    const ExportFolder folder(scene(nodes("Indoor"), kAnimated, materials), FormatDoc::TEMPLATES, kDefaultTexture);
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    // The portal has a front property naming Room but no back, so only the BackCell line appears,
    // and the export still succeeds.
    EXPECT_TRUE(says(run, "vell-export: [Error] Portal的BackCell名称设置出错")) << run.err;
    EXPECT_FALSE(says(run, "FrontCell")) << run.err;
    const FormatDoc::ModelFile file = folder.model("m.zmod");
    ASSERT_EQ(file.error, "");
    const FormatDoc::Model& m = file.content;

    std::vector<std::string> bones, meshes;
    for (const FormatDoc::Bone& b : m.bones)
        bones.push_back(b.name);
    for (const FormatDoc::Mesh& mesh : m.meshes)
        meshes.push_back(mesh.name);
    // Anchors, the camera, the light, the cell and its child become bones. The portal, its door,
    // BSPDATA and AABB do not, and Wall is the only mesh.
    EXPECT_EQ(bones,
              (std::vector<std::string>{"Scene Root", "A1", "A2", "A3", "A4", "A5", "Cam", "Lamp", "Room", "Wall"}));
    EXPECT_EQ(meshes, (std::vector<std::string>{"Wall"}));
    // Index 8 in the list above is Room, so the cell's property text is stored with its bone.
    EXPECT_EQ(m.bones.at(8).userProperties, "Indoor");
    // Pairs of bone index and id: A1 at index 1 with 3, A4's x giving 0, and A5 at index 5 with
    // the 6 from its ANCHORID line.
    EXPECT_EQ(m.anchors, (std::vector<FormatDoc::Pair>{{1, 3}, {3, 0}, {4, 0}, {5, 6}}));

    ASSERT_TRUE(m.hasBsp);
    // One type per slot: floor_walk gives 1, wall_collide 2, and normal_collide, the null slot and
    // Walk each give 0.
    EXPECT_EQ(m.bsp.types, (std::vector<int32_t>{1, 2, 0, 0, 0}));
    std::vector<uint16_t> slots;
    // Each face takes four indices, the fourth being its slot. Starting at 3 and stepping by 4
    // reads every face's slot.
    for (size_t f = 3; f < m.bsp.indices.size(); f += 4)
        slots.push_back(m.bsp.indices[f]);
    // Material ids 0 to 5 over five slots, so the sixth face's id 5 wraps to slot 0.
    EXPECT_EQ(slots, (std::vector<uint16_t>{0, 1, 2, 3, 4, 0}));

    // A cell's property changes nothing but the text stored with its bone.
    const ExportFolder other(scene(nodes("Indoxr"), kAnimated, materials), FormatDoc::TEMPLATES, kDefaultTexture);
    ASSERT_EQ(other.run("").status, 0);
    std::vector<uint8_t> renamed = other.bytes("m.zmod");
    const std::vector<uint8_t> original = folder.bytes("m.zmod");
    ASSERT_EQ(renamed.size(), original.size());
    size_t differing = 0;
    for (size_t i = 0; i < renamed.size(); ++i)
        differing += renamed[i] != original[i];
    EXPECT_EQ(differing, 1u);

    // Static models have no anchors; the collision data is the same.
    const ZelkTest::ProgramRun flat = folder.run("--type static");
    ASSERT_EQ(flat.status, 0) << flat.err;
    const FormatDoc::ModelFile still = folder.model("m.zmod");
    ASSERT_EQ(still.error, "");
    EXPECT_TRUE(still.content.anchors.empty());
    EXPECT_EQ(still.content.bsp.types, m.bsp.types);
}

// The default material has no name: no material, a material of another
// kind, a null or Multi/Sub-Object sub-material. A Multi/Sub-Object
// material's submeshes carry their sub-materials, named as they are.
TEST(SceneFormatDoc, WhenAMaterialKeepsItsName)
{
    // Odd has a type outside standard, shader and multi. Multi's slots are Stone, null, the nested
    // multi Inner, and Glass, whose glass.fx lacks the max_ prefix.
    const std::string materials =
        R"("materials": {"Odd": {"type": "other"},
            "Multi": {"type": "multi", "subMaterials": [{"type": "standard", "name": "Stone"}, null,
                                                        {"type": "multi", "name": "Inner", "subMaterials": [{"type": "standard"}]},
                                                        {"type": "shader", "name": "Glass", "effectFile": "glass.fx"}]}}, )";
    const std::string nodes =
        R"({"name": "None", )" + std::string(kTriangle) + R"(}, {"name": "Other", "material": "Odd", )" + kTriangle +
        R"(}, {"name": "Parts", "material": "Multi", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
             "faces": [[0, 1, 2], [0, 2, 1], [1, 2, 0], [2, 1, 0]], "matIds": [0, 1, 6, 3]}}})";
    // Static, so no box node is needed.
    const FormatDoc::Export exported(scene(nodes, kStatic, materials), FormatDoc::TEMPLATES, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    // The name and template of each submesh of a mesh, in file order.
    const auto materialsOf = [&](const char* mesh) {
        std::vector<std::pair<std::string, std::string>> out; // name, template
        for (const FormatDoc::SubMesh& sub : file.content.mesh(mesh)->subMeshes)
            out.emplace_back(sub.material.name, sub.material.templateName);
        return out;
    };
    using Named = std::vector<std::pair<std::string, std::string>>;
    // A node with no material gets the unnamed stdmtl default.
    EXPECT_EQ(materialsOf("None"), (Named{{"", "stdmtl"}}));
    // A material of an unhandled type falls back to the same unnamed default.
    EXPECT_EQ(materialsOf("Other"), (Named{{"", "stdmtl"}}));
    // Material ids 0, 1, 6 and 3: Stone, the null slot, Inner (6 is 2
    // modulo 4) and Glass, a refused shader that keeps its name.
    EXPECT_EQ(materialsOf("Parts"), (Named{{"Stone", "stdmtl"}, {"", "stdmtl"}, {"", "stdmtl"}, {"Glass", ""}}));
}

// What a shader material's parameters of each type give the material, read
// at tick 0, cut or filled to the template's width.
TEST(SceneFormatDoc, WhatAShaderParameterOfEachTypeGives)
{
    // One template with a parameter for every case. The widths are chosen so values are cut
    // (point4 into float2) or filled (floatTab into float4).
    const char* templates = R"(<Materials><Template name="all"><Params>
        <Param name="pFloat" type="float"/><Param name="pInt" type="macro"/><Param name="pBool" type="macro"/>
        <Param name="g_BumpmapChannel" type="macro"/><Param name="g_WaveTexIndex" type="macro"/>
        <Param name="pRgba" type="color"/><Param name="pPlain" type="color"/><Param name="pPoint3" type="float3"/>
        <Param name="pString" type="float4"/><Param name="pRadio" type="macro"/><Param name="pNoRadio" type="macro"/>
        <Param name="pTexmap" type="texture"/><Param name="pBitmap" type="texture"/><Param name="pPoint4" type="float4"/>
        <Param name="pFrgba" type="color"/><Param name="pTab" type="float4"/><Param name="pWide" type="float2"/>
        <Param name="pAnimRgba" type="color"/><Param name="pAnimInt" type="macro"/><Param name="pKeyed" type="float"/>
        <Param name="pAngle" type="float"/><Param name="pPercent" type="float"/><Param name="pWorld" type="float"/>
        <Param name="pTime" type="macro"/><Param name="pIndex" type="macro"/><Param name="pFile" type="float4"/>
        <Param name="pIntTab" type="float4"/><Param name="pMtl" type="float"/><Param name="pRgbaAlpha" type="float"/>
        </Params></Template></Materials>)";
    // Besides the written cases, these include integers the exporter excludes, the pRgbaAlpha
    // companion of pRgba, and types from angle to mtl that produce nothing.
    const std::string params = R"([
        {"name": "pFloat", "type": "float", "value": 1.5},
        {"name": "pInt", "type": "int", "value": 7},
        {"name": "pBool", "type": "bool", "value": true},
        {"name": "g_BumpmapChannel", "type": "int", "value": 2},
        {"name": "g_WaveTexIndex", "type": "int", "value": 3},
        {"name": "pRgba", "type": "rgba", "value": [0.125, 0.25, 0.375]},
        {"name": "pRgbaAlpha", "type": "float", "value": 0.5},
        {"name": "pPlain", "type": "rgba", "value": [0.5, 0.625, 0.75]},
        {"name": "pPoint3", "type": "point3", "value": [1, 2, 3]},
        {"name": "pString", "type": "string", "value": "abc"},
        {"name": "pRadio", "type": "radio", "value": 3},
        {"name": "pNoRadio", "type": "radio", "value": -1},
        {"name": "pTexmap", "type": "texmap", "value": {"type": "bitmap", "file": "art\\a.dds"}},
        {"name": "pBitmap", "type": "bitmap", "value": "art\\b.dds"},
        {"name": "pPoint4", "type": "point4", "value": [1, 2, 3, 4]},
        {"name": "pFrgba", "type": "frgba", "value": [0.125, 0.25, 0.375, 0.5]},
        {"name": "pTab", "type": "floatTab", "table": [5, 6]},
        {"name": "pWide", "type": "point4", "value": [7, 8, 9, 10]},
        {"name": "pAnimRgba", "type": "rgba", "animated": true, "keys": [{"tick": 0, "value": [0.25, 0.25, 0.25]}, {"tick": 2400, "value": [1, 1, 1]}]},
        {"name": "pAnimInt", "type": "int", "animated": true, "keys": [{"tick": 0, "value": 1}, {"tick": 2400, "value": 9}]},
        {"name": "pKeyed", "type": "float", "keys": [{"tick": 0, "value": 4}, {"tick": 800, "value": 8}]},
        {"name": "pAngle", "type": "angle", "value": 1},
        {"name": "pPercent", "type": "percent", "value": 1},
        {"name": "pWorld", "type": "world", "value": 1},
        {"name": "pTime", "type": "time", "value": 1},
        {"name": "pIndex", "type": "index", "value": 1},
        {"name": "pFile", "type": "filename", "value": "x"},
        {"name": "pIntTab", "type": "intTab", "table": [1, 2]},
        {"name": "pMtl", "type": "mtl", "value": {"type": "standard"}}])";
    // An animated export of frames 10 to 30. effectBitmaps lists g_WaveTexIndex, which is then
    // left out of the file along with g_BumpmapChannel.
    const FormatDoc::Export exported(
        scene(R"({"name": "Pool", "material": "M", )" + std::string(kTriangle) + "}, " + FormatDoc::AABB_NODE,
              R"("type": "animated", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res", "frames": [10, 30])",
              R"("materials": {"M": {"type": "shader", "effectFile": "max_all.fx", "effectBitmaps": ["g_WaveTexIndex"],
                  "params": )" + params + "}}, "),
        templates, {"art/a.dds", "art/b.dds"});
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    const FormatDoc::Material& m = file.content.mesh("Pool")->subMeshes.at(0).material;
    // Reads the value's bytes four at a time as floats, so the count follows the template's width.
    const auto floatsOf = [](const FormatDoc::Param& p) {
        std::vector<float> out;
        for (size_t i = 0; i < p.value.size() / 4; ++i)
            out.push_back(p.f(i));
        return out;
    };
    // Type codes as the file stores them. pRgba gets alpha 0.5 from pRgbaAlpha, while pPlain,
    // without a companion, gets 1. Radio 3 gives 2 and -1 stays -1. floatTab [5, 6] is filled with
    // zeros, point4 into float2 is cut to 7 and 8, and animated or keyed values are those at tick
    // 0.
    const struct {
        const char* name;
        uint32_t type;
        std::vector<float> floats; // float values, or one entry for an integer
        const char* texture = "";
    } cases[] = {
        {"pFloat", 0, {1.5f}},
        {"pInt", 8, {7}},
        {"pBool", 8, {1}},
        {"pRgba", 6, {0.125f, 0.25f, 0.375f, 0.5f}},
        {"pPlain", 6, {0.5f, 0.625f, 0.75f, 1}},
        {"pPoint3", 2, {1, 2, 3}},
        {"pRadio", 8, {2}},
        {"pNoRadio", 8, {-1}},
        {"pTexmap", 5, {}, "a.dds"},
        {"pBitmap", 5, {}, "b.dds"},
        {"pPoint4", 3, {1, 2, 3, 4}},
        {"pFrgba", 6, {0.125f, 0.25f, 0.375f, 0.5f}},
        {"pTab", 3, {5, 6, 0, 0}},
        {"pWide", 1, {7, 8}},
        {"pAnimRgba", 6, {0.25f, 0.25f, 0.25f, 1}},
        {"pAnimInt", 8, {1}},
        {"pKeyed", 0, {4}},
    };
    // The names must match as a set, so both lists are sorted before the comparison.
    std::vector<std::string> names;
    for (const auto& c : cases)
        names.push_back(c.name);
    // The string's bytes are checked apart; what is not in the list is not
    // written: the excluded integers, the alpha companion and the types
    // without a reader.
    names.push_back("pString");
    std::sort(names.begin(), names.end());
    std::vector<std::string> written = m.names();
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, names);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FormatDoc::Param* p = m.find(c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, c.type);
        EXPECT_EQ(p->path, c.texture);
        // Type 8 is one integer. Type 5 is a texture, checked only by the path above.
        if (c.type == 8) {
            EXPECT_EQ(p->i(), int32_t(c.floats.at(0)));
        } else if (c.type != 5) {
            EXPECT_EQ(floatsOf(*p), c.floats);
        }
    }
    const FormatDoc::Param* text = m.find("pString");
    ASSERT_NE(text, nullptr);
    // The string's bytes followed by a zero, with the rest of the float4's 16 bytes also zero.
    EXPECT_EQ(ZelkTest::toHex(text->value), ZelkTest::toHex(ZelkTest::hexBytes("61626300 00000000 00000000 00000000")));
    // No track but for the animated float and frgba, and here there are
    // none: the animated colour and integer are read at tick 0.
    EXPECT_TRUE(file.content.animations.at(0).materialTracks.empty());
}

// The opacity is read at the first exported frame, every other value of a
// material at tick 0.
TEST(SceneFormatDoc, WhenMaterialValuesAreRead)
{
    // Only the parameters this test reads. stdmtl lacks g_DiffuseTex, so no texture is involved.
    const char* templates = R"(<Materials>
        <Template name="stdmtl"><Params><Param name="BLEND_MODE" type="macro"/><Param name="g_SelfPower" type="float3"/>
          <Param name="g_SpecShiness" type="float"/><Param name="g_SpecPower" type="float"/></Params></Template>
        <Template name="water"><Params><Param name="g_Depth" type="float"/></Params></Template></Materials>)";
    // Each value is keyed at tick 0 and 800: opacity from 1 to 0.5, shininess from 10 to 20,
    // strength from 1 to 2, and the self-illumination colour to white.
    const std::string materials =
        R"("materials": {"Std": {"type": "standard", "opacity": [{"tick": 0, "value": 1}, {"tick": 800, "value": 0.5}],
                                 "shininess": [{"tick": 0, "value": 10}, {"tick": 800, "value": 20}],
                                 "shinStrength": [{"tick": 0, "value": 1}, {"tick": 800, "value": 2}],
                                 "selfIllumColorOn": true,
                                 "selfIllumColor": [{"tick": 0, "value": [0.25, 0.5, 0.75]}, {"tick": 800, "value": [1, 1, 1]}]},
                         "Fx": {"type": "shader", "effectFile": "max_water.fx",
                                "params": [{"name": "g_Depth", "type": "float", "keys": [{"tick": 0, "value": 1}, {"tick": 800, "value": 9}]}]}}, )";
    const std::string nodes = R"({"name": "A", "material": "Std", )" + std::string(kTriangle) +
                              R"(}, {"name": "B", "material": "Fx", )" + kTriangle + "}";
    const ExportFolder folder(scene(nodes, kStatic, materials), templates, kDefaultTexture);
    // Frame 10 is tick 1600, past the last key at 800, so opacity there is 0.5. At frame 0 it is
    // 1.
    for (const char* frames : {"0:30", "10:30"}) {
        SCOPED_TRACE(frames);
        const ZelkTest::ProgramRun run = folder.run(std::string("--frames ") + frames);
        ASSERT_EQ(run.status, 0) << run.err;
        const FormatDoc::ModelFile file = folder.model("m.zmod");
        ASSERT_EQ(file.error, "");
        const FormatDoc::Material& standard = file.content.mesh("A")->subMeshes.at(0).material;
        const FormatDoc::Param* blend = standard.find("BLEND_MODE");
        // Full opacity writes no BLEND_MODE, and 0.5 writes 2, as in the Standard material test.
        if (std::string(frames) == "0:30") {
            EXPECT_EQ(blend, nullptr);
        } else {
            ASSERT_NE(blend, nullptr);
            EXPECT_EQ(blend->i(), 2);
        }
        // 10 and 1 are the tick 0 values in both passes, not the 20 and 2 of tick 800.
        ASSERT_NE(standard.find("g_SpecShiness"), nullptr);
        EXPECT_EQ(standard.find("g_SpecShiness")->f(), 10.0f);
        EXPECT_EQ(standard.find("g_SpecPower")->f(), 1.0f);
        const FormatDoc::Param* self = standard.find("g_SelfPower");
        ASSERT_NE(self, nullptr);
        EXPECT_EQ((std::vector<float>{self->f(0), self->f(1), self->f(2)}), (std::vector<float>{0.25f, 0.5f, 0.75f}));
        // The shader's keyed float is also read at tick 0, giving 1 and not 9.
        EXPECT_EQ(file.content.mesh("B")->subMeshes.at(0).material.find("g_Depth")->f(), 1.0f);
    }
}

// The template file: any element names, the first Params only, a type by
// its exact text (any other is float), a later template of a name replacing
// an earlier one.
TEST(SceneFormatDoc, TheFormOfTheTemplateFile)
{
    // Two templates named water, under element names the reader ignores. The second replaces the
    // first, and its second Params block and its Samplers give no parameters.
    const char* templates = R"(<Set>
        <Water name="water"><Params><P name="g_Depth" type="float3"/></Params></Water>
        <Other name="water" transparent="true">
          <Params><Deep name="g_Depth" type="float"/><Tint name="g_Tint" type="Color"/><Wave name="g_Wave"/></Params>
          <Params><Later name="g_Later" type="float"/></Params>
          <Samplers><S name="s" texture="g_Tint"/></Samplers>
        </Other></Set>)";
    const std::string materials =
        R"("materials": {"Fx": {"type": "shader", "effectFile": "max_water.fx", "params": [
            {"name": "g_Depth", "type": "point3", "value": [1, 2, 3]}, {"name": "g_Tint", "type": "point4", "value": [4, 5, 6, 7]},
            {"name": "g_Wave", "type": "point3", "value": [8, 9, 10]}, {"name": "g_Later", "type": "float", "value": 11}]}}, )";
    const FormatDoc::Export exported(scene(R"({"name": "B", "material": "Fx", )" + std::string(kTriangle) + "}", kStatic, materials),
                              templates, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    const FormatDoc::Material& m = file.content.mesh("B")->subMeshes.at(0).material;
    // g_Later, from the second Params block, is not written. g_Depth now follows the second
    // template, not the first one's float3.
    ASSERT_EQ(m.names(), (std::vector<std::string>{"g_Depth", "g_Tint", "g_Wave"}));
    // The second template's types: float, and "Color" and none as float.
    for (const FormatDoc::Param& p : m.params)
        EXPECT_EQ(p.type, 0u) << p.name;
    // A float width keeps only the first component of each value: 1, 4 and 8.
    EXPECT_EQ(m.find("g_Depth")->f(), 1.0f);
    EXPECT_EQ(m.find("g_Tint")->f(), 4.0f);
    EXPECT_EQ(m.find("g_Wave")->f(), 8.0f);
}

// Bone values the engine cannot take fail the export with a line naming
// the node and why; a sub-material that needs a bind transform without an
// inverse is not written, its mesh's line saying so. A parent of a small
// scale is inverted as any other.
TEST(SceneFormatDoc, BoneValuesThatAreNotFiniteFailTheExport)
{
    // A skinned mesh node whose skin modifier is left open. Each case appends its own member and
    // closes the remaining brackets.
    const std::string hide =
        R"({"name": "Hide", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]},
            "modifiers": [{"type": "skin", "bones": ["Flat"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]]])";
    // Expected summary lines for each type. An empty list means the export succeeds. absent names
    // a line that must not appear.
    const struct {
        const char* what;
        std::string nodes;
        std::vector<std::string> animated;  // lines of an animated model's summaries; none: it exports
        std::vector<std::string> animation; // the same of a single animation
        bool asAnimation = true;            // a single animation too (one without a skin)
        std::string absent;                 // a line neither shows
    } cases[] = {
        {"a rest transform past the range",
         R"({"name": "Distant", "tm": {"translation": [3.4e38, 3.4e38, 3.4e38]}},
            {"name": "Returning", "parent": "Distant", "tm": {"translation": [-3.4e38, -3.4e38, -3.4e38]}})",
         {"1个骨骼未能导出", "骨骼[Returning]:初始变换不是有限值；动画关键帧不是有限值"},
         {"1个骨骼未能导出", "骨骼[Returning]:动画关键帧不是有限值"}, true, {}},
        {"a rest scale past the range",
         R"({"name": "Tiny", "tm": {"scale": [1e-30, 1e-30, 1e-30]}},
            {"name": "Huge", "parent": "Tiny", "tm": {"scale": [1e30, 1e30, 1e30], "translation": [1e30, 0, 0]}})",
         {"骨骼[Huge]:初始变换不是有限值；动画关键帧不是有限值"},
         {"骨骼[Huge]:动画关键帧不是有限值"}, true, {}},
        {"a key past the range",
         R"({"name": "Below", "tm": {"translation": [-3.4e38, -3.4e38, -3.4e38]}},
            {"name": "Thrown", "parent": "Below",
             "tm": [{"tick": 0, "matrix": {"translation": [0, 0, 0]}}, {"tick": 4800, "matrix": {"translation": [3.4e38, 3.4e38, 3.4e38]}}]})",
         {"骨骼[Thrown]:动画关键帧不是有限值"},
         {"骨骼[Thrown]:动画关键帧不是有限值"}, true, {}},
        {"a parent scaled by 0",
         R"({"name": "Flat", "tm": {"scale": [0, 0, 0]}}, {"name": "Under", "parent": "Flat", "tm": {"translation": [1, 2, 3]}})",
         {"1个骨骼未能导出", "骨骼[Under]:父节点变换不可逆"},
         {"1个骨骼未能导出", "骨骼[Under]:父节点变换不可逆"}, true, {}},
        {"a parent scaled by 0 at one key",
         R"({"name": "Flat", "tm": [{"tick": 0, "matrix": {}}, {"tick": 1600, "matrix": {"scale": [0, 0, 0]}}, {"tick": 1760, "matrix": {}}]},
            {"name": "Under", "parent": "Flat", "tm": {"translation": [1, 2, 3]}})",
         {"骨骼[Under]:父节点变换不可逆"},
         {"骨骼[Under]:父节点变换不可逆"}, true, {}},
        {"a parent scaled by 1e-3",
         R"({"name": "Small", "tm": {"scale": [1e-3, 1e-3, 1e-3]}}, {"name": "Under", "parent": "Small", "tm": {"translation": [1, 2, 3]}})",
         {},
         {}, true, {}},
        {"a bind transform of scale 0",
         R"({"name": "Flat", "object": {"type": "dummy"}}, )" + hide +
             R"(, "boneInitTms": [{"bone": "Flat", "tm": {"scale": [0, 0, 0]}}]}]}})",
         {"1个网格未能导出", "网格[Hide]:绑定变换不可逆", "1个骨骼未能导出", "骨骼[Flat]:绑定变换不可逆"},
         {},
         false, {}},
        {"a bind transform of scale 0 weighed by 0",
         R"({"name": "Flat", "object": {"type": "dummy"}}, {"name": "Other", "object": {"type": "dummy"}},
            {"name": "Hide", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]},
             "modifiers": [{"type": "skin", "bones": ["Other", "Flat"], "boneInitTms": [{"bone": "Flat", "tm": {"scale": [0, 0, 0]}}],
                            "weights": [[[0, 1], [1, 0]], [[0, 1], [1, 0]], [[0, 1], [1, 0]]]}]}})",
         {"1个骨骼未能导出", "骨骼[Flat]:绑定变换不可逆"},
         {},
         false,
         "网格[Hide]"},
        {"a skin init transform of scale 0",
         R"({"name": "Flat", "object": {"type": "dummy"}}, )" + hide + R"(, "skinInitTm": {"scale": [0, 0, 0]}}]}})",
         {"网格[Hide]:绑定变换不可逆", "骨骼[Hide]:蒙皮网格的绑定变换不可逆"},
         {},
         false, {}},
    };
    // Every case runs as an animated model and, unless asAnimation is false, as an animation. The
    // scene block stays kAnimated, and --type picks the type.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* type : {"animated", "animation"}) {
            const bool animation = std::string(type) == "animation";
            if (animation && !c.asAnimation)
                continue;
            SCOPED_TRACE(type);
            // The box node is appended to every case, so the animated type never fails for lack of
            // it.
            const ExportFolder folder(scene(c.nodes + ", " + FormatDoc::AABB_NODE, kAnimated), FormatDoc::TEMPLATES,
                                      kDefaultTexture);
            const ZelkTest::ProgramRun run = folder.run(std::string("--type ") + type);
            const std::vector<std::string>& lines = animation ? c.animation : c.animated;
            // Status 1 exactly when summary lines are expected. The 1e-3 parent case expects none,
            // so its inverse is taken as any other's.
            EXPECT_EQ(run.status, lines.empty() ? 0 : 1) << run.err;
            for (const std::string& line : lines)
                EXPECT_TRUE(says(run, line)) << line << "\n" << run.err;
            if (lines.empty()) {
                // A case that exports must print no summary line of things left unexported.
                EXPECT_FALSE(says(run, "未能导出")) << run.err;
            }
            if (!c.absent.empty()) {
                // Flat's bind transform still fails, but every vertex weighs 0 on Flat, so the
                // mesh Hide is not named.
                EXPECT_FALSE(says(run, c.absent)) << run.err;
            }
        }
    }
}

} // namespace
