/*
 * Runs the built inspector program (ZELK_INSPECTOR) through the shell on resource files and checks
 * its exit status, its stdout (a JSON report with --json, otherwise an indented text outline) and
 * its stderr. The fixture mounts the temp folder and writes a model, whose first submesh carries a
 * material named "skin", and an animation. The tests inspect those files, or files derived from
 * them or written byte by byte, and pin one exit status to each kind of outcome: 0 when the file
 * loads, 1 when it is read but does not load, 2 for usage and template-file errors, and 3 when the
 * file cannot be opened or is not a regular file. Further tests cover escaping of control bytes
 * taken from a file, every file of the fuzz corpus, and the optional --templates file.
 */
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelktexture.h"
#include "tests/support/modelbuilders.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"
#include "tools/inspector/inspector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

using namespace Zelk;
using nlohmann::json;

namespace {

// The exit status from runCommand, the captured stdout, and the stderr read back from its file.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the inspector with `args`; stderr goes to a file of the folder.
Outcome inspect(const ZelkTest::TempDir& dir, const std::string& args)
{
    // runCommand captures only stdout, so stderr is redirected by the shell into this file and
    // read back; each call truncates and reuses the same file.
    const std::string errFile = dir.file("stderr.txt");
    Outcome r;
    // `args` is pasted into the command unquoted, so a caller with a path that holds spaces must
    // quote it itself, as the corpus test does.
    r.status = ZelkTest::runCommand(std::string(ZELK_INSPECTOR) + " " + args + " 2>" + errFile, &r.out);
    auto err = ZelkTest::readFileBytes(errFile);
    r.err.assign(err.begin(), err.end());
    return r;
}

// Each test gets a fresh temp folder holding hero.zmod and run.zanim.
class Inspector : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZelkTest::mountDirectory(m_files);
        RefPtr<ModelData> model = RefPtr<ModelData>::adopt(ZelkTest::makeFullModel());
        RefPtr<Material> material = RefPtr<Material>::adopt(new Material);
        material->setName("skin");
        // Only mesh 0's first submesh gets a material; mesh 1's submesh has none, which
        // ModelAsJson expects to be reported as null.
        model->getMeshes()[0]->getSubMeshes()[0]->setMaterial(material.get());
        // A fatal failure here makes gtest skip the test body, so no test runs against a
        // half-written folder.
        ASSERT_TRUE(writeResourceFile(m_files, m_model.c_str(), model.get()));
        RefPtr<AnimationData> anim =
            RefPtr<AnimationData>::adopt(ZelkTest::makeAnimation({"Root", "Hip"}));
        ASSERT_TRUE(writeResourceFile(m_files, m_anim.c_str(), anim.get()));
    }

    // m_dir must be declared before m_model and m_anim: members initialise in declaration order,
    // and those two call m_dir.file().
    ZelkTest::TempDir m_dir;
    FileManager m_files;
    std::string m_model = m_dir.file("hero.zmod");
    std::string m_anim = m_dir.file("run.zanim");
};

} // namespace

TEST_F(Inspector, ModelAsJson)
{
    Outcome r = inspect(m_dir, "--json " + m_model);
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    // The magic is reported as a hex string; "expected" is true only when the header's values are
    // the ones the writer uses.
    EXPECT_EQ(j["header"]["magic"], "0x23456789");
    EXPECT_EQ(j["header"]["expected"], true);
    EXPECT_EQ(j["record"]["class"], "ModelData");
    EXPECT_EQ(j["record"]["version"], 101);

    const json& s = j["summary"];
    // The summary holds totals across the whole model, while "object" below mirrors the record
    // tree field by field.
    EXPECT_EQ(s["meshes"], 2);
    EXPECT_EQ(s["subMeshes"], 2);
    EXPECT_EQ(s["vertices"], 6);
    EXPECT_EQ(s["indices"], 6);
    EXPECT_EQ(s["skinPatches"], 4);
    EXPECT_EQ(s["bones"], 3);
    EXPECT_EQ(s["boneTracks"], 3);
    EXPECT_EQ(s["sequences"], 2);

    const json& m = j["object"];
    EXPECT_EQ(m["class"], "ModelData");
    EXPECT_EQ(m["meshes"][1]["name"], "head");
    const json& sub = m["meshes"][0]["subMeshes"][0];
    EXPECT_EQ(sub["class"], "SubMeshData");
    EXPECT_EQ(sub["vertexCount"], 3);
    EXPECT_EQ(sub["vertexSize"], 16);
    EXPECT_EQ(sub["declaration"], json::array({"POSITION0 FLOAT3 @0", "BLEND_INDICES0 UBYTE4 @12"}));
    EXPECT_EQ(sub["skinPatches"][1]["bones"], json::array({0, 2}));
    EXPECT_EQ(sub["skinPatches"][1]["boneCount"], 2);
    EXPECT_EQ(sub["material"]["class"], "Material");
    EXPECT_EQ(sub["material"]["name"], "skin");
    // A submesh without a material appears as JSON null rather than as a missing key.
    EXPECT_EQ(m["meshes"][1]["subMeshes"][0]["material"], nullptr);
    EXPECT_EQ(m["skeleton"]["bones"][2]["name"], "Head");
    EXPECT_EQ(m["skeleton"]["bones"][2]["parent"], 1);
    const json& a = m["animations"][0];
    EXPECT_EQ(a["class"], "AnimationData");
    EXPECT_EQ(a["boneRemap"], json::array({1, -1, 0}));
    EXPECT_EQ(a["sequences"][1]["startMs"], 1000);
    EXPECT_EQ(a["triggers"][0]["timeTicks"], 4800);
    EXPECT_EQ(a["boneTracks"][0]["keys"], json::array({3, 3, 3}));
    EXPECT_EQ(m["bsp"]["faces"], 1);
    EXPECT_EQ(m["bounds"]["max"], json::array({1, 2, 1}));
    EXPECT_EQ(m["anchors"][1], json({{"bone", 2}, {"anchorId", 7}}));
}

// With no --json the report is an indented text outline on stdout.
TEST_F(Inspector, AnimationAsText)
{
    Outcome r = inspect(m_dir, m_anim);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each expected line is searched for with a trailing newline, so it must end a line of the
    // outline; nested records are indented two spaces per level.
    for (const char* line : {"record: {class: AnimationData, version: 100}", "  class: AnimationData",
                             "  boneTrackCount: 2", "    [0] {class: BoneTrack, version: 100, name: Root, boneId: 0, "
                                                    "keys: [3, 3, 3], ranges: [2, 2, 2]}",
                             "    [1] {id: 2, startMs: 1000, endMs: 1500, loop: 0}", "  materialTracks: []"})
        EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.out;
}

TEST_F(Inspector, FilesThatDoNotLoad)
{
    using ZelkTest::Bytes;
    // The intact model's bytes are the source of the truncated copy.
    auto bytes = ZelkTest::readFileBytes(m_model);
    const auto file = [&](const std::string& name, const std::vector<uint8_t>& content) {
        const std::string path = m_dir.file(name);
        ZelkTest::writeFileBytes(path, content);
        return path;
    };
    const std::vector<uint8_t> header = ZelkTest::resourceFileHeader();
    // The first half of the model: the load runs out of bytes inside a BoneData record.
    const std::string truncated = file("cut.zmod", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    // A valid file header followed by a record header for class "Foo", version 100, and nothing
    // else.
    const std::string unknown = file("unknown.zmod", Bytes().append(header).header(100, "Foo"));
    const std::string noFactory = file("base.zmod", Bytes().append(header).header(100, "BaseObject"));
    SurfaceData level;
    // A complete record of a class that loads but is not a resource.
    const std::string notResource = file("level.zres", Bytes().append(header).append(ZelkTest::saveRecord(&level)));
    // A mesh list whose first record has an unknown class: the stream is
    // out of step from there, and the load stops further on.
    const std::string outOfStep =
        file("step.zmod", Bytes().append(header).header(101, "ModelData").u32(2).header(100, "Nope").u32(7));
    // After the header, a zero class-name length, which the inspector treats as a null object
    // record.
    const std::string null = file("null.zmod", Bytes().append(header).u16(0));
    // Two bytes, shorter than the 12-byte header, so no outline can follow the message.
    const std::string tiny = file("tiny.zmod", {0x89, 0x67});
    // Text instead of a resource; the inspector reports the first four bytes it found as the
    // magic.
    const std::string text = file("passwd", Bytes().raw("root:x:0:0:root:/root:/bin/bash\n", 32));

    struct Case {
        std::string args;
        int status;
        const char* message;
        bool outline; // the partial report follows the message
    };
    // For status 1 the file was read and rejected. For status 3 the path could not be opened as a
    // regular file. For status 2 the command line itself is wrong.
    const Case cases[] = {
        {truncated, 1, "the ModelData record does not load: short read in a BoneData record", true},
        {unknown, 1, "class \"Foo\" is not registered", true},
        {noFactory, 1, "class \"BaseObject\" cannot be created by name", true},
        {notResource, 1, "class \"SurfaceData\" is not a resource: only resources load by path", true},
        {outOfStep, 1, "the ModelData record does not load: short read; before that, class \"Nope\" is not registered",
         true},
        {null, 1, "the file holds a null object record", true},
        {tiny, 1, "the file is shorter than the 12-byte resource header", false},
        {text, 1, "not a resource file: it starts with 0x746f6f72, not 0x23456789", false},
        {m_dir.file("missing.zmod"), 3, ": cannot open the file: No such file or directory\n", false},
        {m_dir.file("passwd/x.zmod"), 3, ": cannot open the file: Not a directory\n", false},
        {m_dir.str(), 3, ": not a regular file (a folder)\n", false},
        {"/dev/null", 3, "zelk-inspect: /dev/null: not a regular file (a character device)\n", false},
        {"--bogus " + m_model, 2, "unknown option --bogus", false},
        {"", 2, "usage: zelk-inspect", false},
    };
    for (const Case& c : cases) {
        Outcome r = inspect(m_dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        // The outline rule applies only to status 1, the one case where something was parsed.
        if (c.status == 1) {
            // One line, then the outline of what was read, or nothing more.
            const size_t end = r.err.find('\n');
            // A partial outline means there is text after the first newline; without one, stderr
            // is exactly one line.
            EXPECT_EQ(end != std::string::npos && end + 1 < r.err.size(), c.outline) << c.args << ": " << r.err;
        }
    }

    // With --json the partial report still parses and carries the error
    // and the archive's reason.
    Outcome r = inspect(m_dir, "--json " + truncated);
    // Even a failed load prints a JSON report on stdout.
    json j = json::parse(r.out);
    EXPECT_EQ(j["record"]["class"], "ModelData");
    EXPECT_EQ(j["error"], "the ModelData record does not load: short read in a BoneData record");
    EXPECT_EQ(j["reason"], json({{"reason", "short read"}, {"class", "BoneData"}}));
    // The report has no "object" when the record did not load.
    EXPECT_FALSE(j.contains("object"));
    r = inspect(m_dir, "--json " + outOfStep);
    j = json::parse(r.out);
    // "dropped" names the unregistered class that was skipped before the stream went out of step.
    EXPECT_EQ(j["dropped"], json({{"reason", "unknown class"}, {"class", "Nope"}}));
}

// A name with terminal control bytes in it is shown escaped, never raw.
TEST_F(Inspector, ControlBytesFromTheFileAreEscaped)
{
    const std::string path = m_dir.file("title.zres");
    // The damaged file is copied from test data into the temp folder.
    ZelkTest::writeFileBytes(path, ZelkTest::readFileBytes(ZelkTest::dataPath("inspector/control-bytes-in-class-name.zres")));
    for (const std::string& args : {path, "--json " + path}) {
        Outcome r = inspect(m_dir, args);
        EXPECT_EQ(r.status, 1) << args;
        // Control bytes taken from the file appear as \x escapes inside the quoted class name,
        // both in text mode and with --json.
        EXPECT_NE(r.err.find("class \"\\x1b]0;pwned\\x07\\x0a\\x0d\" is not registered"), std::string::npos)
            << r.err;
        // Every output byte must be a newline or at least 0x20; bytes of 0x80 and above pass, so
        // UTF-8 text may appear.
        for (const std::string* out : {&r.out, &r.err})
            for (unsigned char c : *out)
                EXPECT_TRUE(c >= 0x20 || c == '\n') << args << ": byte " << int(c);
    }
    // Controls, a C1 control in UTF-8, a stray byte; a Chinese character stays.
    EXPECT_EQ(ZelkInspect::escapeControls("a\x1b\x7f\xc2\x9b\xff\xe7\x9f\xb3" "b"),
              "a\\x1b\\x7f\\xc2\\x9b\\xff\xe7\x9f\xb3" "b");
}

// Every file of the resource fuzz corpus, damaged ones included, either
// loads or is refused with a reason, and nothing raw reaches the terminal.
TEST_F(Inspector, EveryCorpusFileLoadsOrSaysWhy)
{
    // The corpus folder is found relative to the test data folder.
    const std::filesystem::path corpus = ZelkTest::dataPath("../../fuzz/corpus/resource");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        ++files;
        // The path is wrapped in single quotes so the shell passes it as one argument.
        Outcome r = inspect(m_dir, "'" + entry.path().string() + "'");
        const std::string name = entry.path().filename().string();
        // Only 0 or 1 are allowed: any corpus file may be malformed, but none may crash the
        // inspector or be treated as unopenable.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << name << ": " << r.err;
        if (r.status == 1) {
            EXPECT_NE(r.err.find("zelk-inspect: "), std::string::npos) << name;
            // A refusal must carry a real reason, not a placeholder that says nothing failed.
            EXPECT_EQ(r.err.find("no failure"), std::string::npos) << name << ": " << r.err;
        }
        for (unsigned char c : r.out + r.err)
            EXPECT_TRUE(c >= 0x20 || c == '\n') << name << ": byte " << int(c);
    }
    // Guards against an empty or wrong corpus path, which would let the loop pass without checking
    // anything.
    EXPECT_GT(files, 30u);
}

// A material names its template; the templates come from the engine's
// template file only when --templates gives one.
TEST_F(Inspector, TemplateFileGivesMaterialsTheirTemplates)
{
    RefPtr<ModelData> model = RefPtr<ModelData>::adopt(ZelkTest::makeFullModel());
    // The material names template "stdmtl", which only the template file below defines.
    RefPtr<Material> material = RefPtr<Material>::adopt(new Material(FixedString("stdmtl")));
    material->setName("coat");
    model->getMeshes()[0]->getSubMeshes()[0]->setMaterial(material.get());
    const std::string path = m_dir.file("coat.zmod");
    ASSERT_TRUE(writeResourceFile(m_files, path.c_str(), model.get()));
    const std::string templates = m_dir.file("materials.xml");
    ZelkTest::writeFileText(templates, "<Materials><Template name=\"stdmtl\"><Params>"
                                       "<Param name=\"g_DiffuseTex\" type=\"texture\"/>"
                                       "<Param name=\"g_SpecPower\" type=\"float\" default=\"1\"/>"
                                       "</Params></Template></Materials>\n");
    // Without --templates, the material lookup logs this one record and the material gets no
    // parameters.
    const json noTemplate = {{"unit", "zelkmaterial"},
                             {"line", 233},
                             {"level", 8},
                             {"text", "cannot get material template: stdmtl"}};

    Outcome r = inspect(m_dir, "--json " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["log"], json::array({noTemplate}));
    EXPECT_EQ(j["object"]["meshes"][0]["subMeshes"][0]["material"]["params"], json::array());

    // Options may come before or after the path, as the text-mode run further down shows.
    r = inspect(m_dir, "--templates " + templates + " --json " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    j = json::parse(r.out);
    // The "log" key is present only when something was logged.
    EXPECT_FALSE(j.contains("log")) << j["log"];
    const json& shown = j["object"]["meshes"][0]["subMeshes"][0]["material"];
    EXPECT_EQ(shown["template"], "stdmtl");
    EXPECT_EQ(shown["params"], json::array({"g_DiffuseTex", "g_SpecPower"}));

    // The outline says the same.
    r = inspect(m_dir, path + " --templates " + templates);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("cannot get material template"), std::string::npos) << r.out;
    // In the outline, the template name and parameter names appear in the material's line.
    EXPECT_NE(r.out.find("template: stdmtl, params: [g_DiffuseTex, g_SpecPower]}\n"), std::string::npos) << r.out;
}

// A template file that does not load stops the inspector before the model.
TEST_F(Inspector, TemplateFileThatDoesNotLoad)
{
    const std::string malformed = m_dir.file("broken.xml");
    // The template element is never closed, so the XML parse fails.
    ZelkTest::writeFileText(malformed, "<Materials><Template name=\"stdmtl\">\n");
    const std::string missing = m_dir.file("missing.xml");
    const std::string notXml = m_dir.file("words.xml");
    ZelkTest::writeFileText(notXml, "stdmtl g_DiffuseTex texture\n");
    const std::string empty = m_dir.file("empty.xml");
    ZelkTest::writeFileText(empty, "");
    struct Case {
        std::string args;
        std::string message;
    };
    // Every case ends with status 2, and stdout stays empty because the template file is read
    // before the model.
    const Case cases[] = {
        {"--templates " + missing + " " + m_model,
         "zelk-inspect: " + missing + ": cannot open the material-template file: No such file or directory\n"},
        {"--templates " + notXml + " " + m_model, "zelk-inspect: " + notXml + ": the material-template file is not XML\n"},
        {"--templates " + empty + " " + m_model, "zelk-inspect: " + empty + ": the material-template file is not XML\n"},
        {"--templates " + malformed + " --json " + m_model,
         "zelk-inspect: " + malformed + ": the material-template file does not load: failed to load xml:Error reading end tag.\n"},
        {"--templates " + m_dir.str() + " " + m_model,
         "zelk-inspect: " + m_dir.str() + ": the material-template file is not a regular file (a folder)\n"},
        {m_model + " --templates", "zelk-inspect: --templates needs a file\n"},
    };
    for (const Case& c : cases) {
        Outcome r = inspect(m_dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // stderr is compared whole, so the wording and the trailing newline are both fixed.
        EXPECT_EQ(r.err, c.message) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}
