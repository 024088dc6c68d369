#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkresource.h"
#include "tests/support/modelbuilders.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace Zelk;
using nlohmann::json;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the inspector with `args`; stderr goes to a file of the folder.
Outcome inspect(const ZelkTest::TempDir& dir, const std::string& args)
{
    const std::string errFile = dir.file("stderr.txt");
    Outcome r;
    r.status = ZelkTest::runCommand(std::string(ZELK_INSPECTOR) + " " + args + " 2>" + errFile, &r.out);
    auto err = ZelkTest::readFileBytes(errFile);
    r.err.assign(err.begin(), err.end());
    return r;
}

class Inspector : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZelkTest::mountDirectory(m_files);
        RefPtr<ModelData> model = RefPtr<ModelData>::adopt(ZelkTest::makeFullModel());
        RefPtr<Material> material = RefPtr<Material>::adopt(new Material);
        material->setName("skin");
        model->getMeshes()[0]->getSubMeshes()[0]->setMaterial(material.get());
        ASSERT_TRUE(writeResourceFile(m_files, m_model.c_str(), model.get()));
        RefPtr<AnimationData> anim =
            RefPtr<AnimationData>::adopt(ZelkTest::makeAnimation({"Root", "Hip"}));
        ASSERT_TRUE(writeResourceFile(m_files, m_anim.c_str(), anim.get()));
    }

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
    EXPECT_EQ(j["header"]["magic"], "0x23456789");
    EXPECT_EQ(j["header"]["expected"], true);
    EXPECT_EQ(j["record"]["class"], "ModelData");
    EXPECT_EQ(j["record"]["version"], 101);

    const json& s = j["summary"];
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

TEST_F(Inspector, AnimationAsText)
{
    Outcome r = inspect(m_dir, m_anim);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"record: {class: AnimationData, version: 100}", "  class: AnimationData",
                             "  boneTrackCount: 2", "    [0] {class: BoneTrack, version: 100, name: Root, boneId: 0, "
                                                    "keys: [3, 3, 3], ranges: [2, 2, 2]}",
                             "    [1] {id: 2, startMs: 1000, endMs: 1500, loop: 0}", "  materialTracks: []"})
        EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.out;
}

TEST_F(Inspector, FilesThatDoNotLoad)
{
    auto bytes = ZelkTest::readFileBytes(m_model);
    const std::string truncated = m_dir.file("cut.zmod");
    ZelkTest::writeFileBytes(truncated, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    const std::string unknown = m_dir.file("unknown.zmod");
    ZelkTest::writeFileBytes(unknown, ZelkTest::hexBytes("89 67 45 23 64 00 00 00 01 00 00 00 64 00 03 46 6f 6f"));
    const std::string tiny = m_dir.file("tiny.zmod");
    ZelkTest::writeFileBytes(tiny, {0x89, 0x67});

    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {truncated, 1, "the ModelData record is truncated or damaged"},
        {"--json " + truncated, 1, "the ModelData record is truncated or damaged"},
        {unknown, 1, "class \"Foo\" is not registered"},
        {tiny, 1, "shorter than the 12-byte resource header"},
        {m_dir.file("missing.zmod"), 3, "cannot open the file"},
        {"--bogus " + m_model, 2, "unknown option --bogus"},
        {"", 2, "usage: zelk-inspect"},
    };
    for (const Case& c : cases) {
        Outcome r = inspect(m_dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }

    // With --json the partial report still parses and carries the error.
    Outcome r = inspect(m_dir, "--json " + truncated);
    json j = json::parse(r.out);
    EXPECT_EQ(j["record"]["class"], "ModelData");
    EXPECT_EQ(j["error"], "the ModelData record is truncated or damaged");
    EXPECT_FALSE(j.contains("object"));
}
