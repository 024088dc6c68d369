// docs/model-format.md held against files the exporter writes: its worked
// example against the sample's model and animation, and its fields and
// conventions against a scene whose every figure is known, read by a reader
// written from the document (formatdoc.h) and loaded by the engine.
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkkeyframe.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkxmldata.h"
#include "engine/runtime/zelkanimplayer.h"
#include "engine/runtime/zelkmodel.h"
#include "engine/runtime/zelkskeletoninstance.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tests/support/hostaxes.h"
#include "tests/support/sampleexport.h"
#include "tests/support/testsupport.h"
#include "tests/tools/formatdoc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using FormatDoc::Vec3;

namespace {

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t at, size_t n)
{
    return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(std::min(at, bytes.size())),
                                bytes.begin() + std::ptrdiff_t(std::min(at + n, bytes.size())));
}

void expectVec3(const Vec3& got, const Vec3& want, const std::string& what)
{
    const float tolerance = 1e-5f * std::max({1.0f, std::abs(want.x), std::abs(want.y), std::abs(want.z)});
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

Vec3 vec3(const std::vector<float>& v)
{
    return v.size() >= 3 ? Vec3{v[0], v[1], v[2]} : Vec3{};
}

Vec3 translationRow(const std::array<float, 16>& m)
{
    return Vec3{m[12], m[13], m[14]};
}

void expectMatrix(const std::array<float, 16>& got, const Zelk::Matrix4& want, const std::string& what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[size_t(4 * r + c)], want[r][c], 1e-5f) << what << " row " << r << " column " << c;
}

void expectQuaternion(const std::vector<float>& got, const std::array<float, 4>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), 4u) << what;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " component " << i;
}

// The worked example: the first bytes of the sample's model as the document
// prints them, and the fields its table names at their offsets.
TEST(ModelFormatDoc, TheWorkedExampleIsTheSamplesModel)
{
    const ZelkTest::TempDir dir;
    const std::string folder = ZelkTest::copySample(dir);
    const ZelkTest::ProgramRun run = ZelkTest::exportSample(folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(folder + "/out/character.zmod");

    const std::string dump = "8967 4523 6400 0000 0100 0000 6500 094d"
                             "6f64 656c 4461 7461 0200 0000 6400 084d"
                             "6573 6844 6174 6105 0053 776f 7264 0100"
                             "0000 6400 0b53 7562 4d65 7368 4461 7461"
                             "0400 0000 0000 0000 2400 0000 0000 0200";
    EXPECT_EQ(ZelkTest::toHex(slice(bytes, 0, 0x50)), ZelkTest::toHex(ZelkTest::hexBytes(dump)));
    const struct {
        size_t offset;
        std::string bytes;
    } table[] = {
        {0, "89674523 64000000 01000000"},
        {12, "6500 09 4d6f64656c44617461"},
        {24, "02000000"},
        {28, "6400 08 4d65736844617461"},
        {39, "0500 53776f7264"},
        {46, "01000000"},
        {50, "6400 0b 5375624d65736844617461"},
        {64, "04000000 00000000"},
        {72, "24000000 0000 0200 0100"},
        {148, "00000000 18000000"},
        {156, "05000000"},
        {204, "40050000"},
        // After the 1344 vertex bytes: the material record.
        {1552, "6600 08 4d6174657269616c"},
    };
    for (const auto& row : table) {
        const std::vector<uint8_t> want = ZelkTest::hexBytes(row.bytes);
        EXPECT_EQ(ZelkTest::toHex(slice(bytes, row.offset, want.size())), ZelkTest::toHex(want)) << row.offset;
    }

    const FormatDoc::ModelFile file = FormatDoc::readModelFile(bytes);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.content.meshes.size(), 2u);
    const FormatDoc::Mesh& sword = file.content.meshes[0];
    EXPECT_EQ(sword.name, "Sword");
    ASSERT_EQ(sword.subMeshes.size(), 1u);
    const FormatDoc::SubMesh& sub = sword.subMeshes[0];
    EXPECT_EQ(sub.primitiveType, 4u);
    EXPECT_EQ(sub.maxInfluences, 0u);
    EXPECT_EQ(sub.indices.size(), 36u);
    EXPECT_EQ(sub.firstVertex, 0u);
    EXPECT_EQ(sub.vertexCount, 24u);
    // Position, normal, tangent, binormal, texture set 0.
    EXPECT_EQ(sub.declaration, (std::vector<uint32_t>{0x00102000, 0x004020c0, 0x00902180, 0x00802240, 0x00701300}));
    EXPECT_EQ(sub.vertexSize(), 56u);
    expectVec3(sub.lo, {-1, -75, -3}, "lower corner");
    expectVec3(sub.hi, {1, 8, 3}, "upper corner");
    EXPECT_EQ(sub.vertexBytes.size(), 1344u);
    EXPECT_TRUE(sub.hasMaterial);
    EXPECT_TRUE(sub.patches.empty());
    EXPECT_EQ(sword.bone, 14);
    EXPECT_EQ(sword.skinned, 0);
}

TEST(ModelFormatDoc, TheWorkedExampleIsTheSamplesAnimation)
{
    const ZelkTest::TempDir dir;
    const std::string folder = ZelkTest::copySample(dir);
    const ZelkTest::ProgramRun run = ZelkTest::exportSample(folder, "--type animation");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(folder + "/out/character.zanim");
    EXPECT_EQ(ZelkTest::toHex(slice(bytes, 12, 16)),
              ZelkTest::toHex(ZelkTest::hexBytes("6400 0d 416e696d6174696f6e44617461")));

    const FormatDoc::AnimationFile file = FormatDoc::readAnimationFile(bytes);
    ASSERT_EQ(file.error, "");
    const FormatDoc::Animation& a = file.content;
    ASSERT_EQ(a.triggers.size(), 1u);
    EXPECT_EQ(a.triggers[0].time, 7200);
    EXPECT_EQ(a.triggers[0].type, 5);
    ASSERT_EQ(a.sequences.size(), 2u);
    EXPECT_EQ(a.sequences[0].id, 1);
    EXPECT_EQ(a.sequences[0].startMs, 0u);
    EXPECT_EQ(a.sequences[0].endMs, 966u);
    EXPECT_EQ(a.sequences[0].loop, 1);
    EXPECT_EQ(a.sequences[1].id, 2);
    EXPECT_EQ(a.sequences[1].startMs, 1000u);
    EXPECT_EQ(a.sequences[1].endMs, 2000u);
    EXPECT_EQ(a.sequences[1].loop, 0);
    ASSERT_EQ(a.boneTracks.size(), 21u);
    EXPECT_EQ(a.boneTracks[0].name, "Bip01");
    EXPECT_EQ(a.boneTracks[0].id, 1);
    EXPECT_EQ(a.boneTracks[0].translation.interpolation, 1u);
    std::vector<int32_t> times;
    for (const FormatDoc::Key& k : a.boneTracks[0].translation.keys)
        times.push_back(k.time);
    EXPECT_EQ(times, (std::vector<int32_t>{0, 966, 1000, 2000}));
}

// A scene whose every stored figure is known: two dummies with two
// sequences and a trigger, a skinned quad with vertex colours, alpha and a
// texture channel, a shader material with an animated parameter, the box
// and the collision data.
const char* const kScene = R"({
  "version": 1, "ticksPerFrame": 160, "animRange": [0, 4800], "hostDir": "host\\",
  "export": {"type": "animated", "output": "out\\m.zmod", "sourceRoot": "art", "targetRoot": "out\\res",
             "normals": true, "vertexColours": true, "uvSets": 1},
  "materials": {
    "Wood": {"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": "art\\wood.png"}}}},
    "Water": {"type": "shader", "effectFile": "fx\\max_water.fx",
              "params": [{"name": "g_Wave", "type": "float", "animated": true,
                          "keys": [{"tick": 0, "value": 0}, {"tick": 4800, "value": 3}]},
                         {"name": "g_Depth", "type": "float", "value": 2.5}]}
  },
  "nodes": [
    {"name": "Bip01", "object": {"type": "dummy"},
     "tm": [{"tick": 0, "matrix": {"translation": [1, 2, 3]}},
            {"tick": 2400, "matrix": {"translation": [1, 2, 3], "rotation": [0, 0, 90]}},
            {"tick": 4800, "matrix": {"translation": [4, 5, 6], "rotation": [0, 0, 90]}}],
     "noteTracks": [[{"tick": 0, "text": "ZelkBegin -name 1 -loop 1"}, {"tick": 1600, "text": "ZelkTrigger -type 5"},
                     {"tick": 2400, "text": "ZelkEnd"}, {"tick": 2400, "text": "ZelkBegin -name 2"},
                     {"tick": 4800, "text": "ZelkEnd"}]]},
    {"name": "Bip02", "parent": "Bip01", "object": {"type": "dummy"}, "tm": {"translation": [2, 4, 7], "rotation": [0, 0, 90]}},
    {"name": "Box01", "userProps": "anchorid = 3", "material": "Wood",
     "object": {"type": "mesh",
       "mesh": {"verts": [[1, 2, 3], [4, 5, 6], [7, 8, 10], [0, 1, 0]], "faces": [[0, 1, 2], [2, 3, 0]],
                "maps": {"0": {"verts": [[1, 0.5, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]], "faces": [[0, 1, 2], [2, 3, 0]]},
                         "-2": {"verts": [[0.25, 0, 0], [1, 0, 0], [0.5, 0, 0], [1, 0, 0]], "faces": [[0, 1, 2], [2, 3, 0]]},
                         "1": {"verts": [[0.25, 0.75], [1, 0], [1, 1], [0, 0.5]], "faces": [[0, 1, 2], [2, 3, 0]]}}},
       "modifiers": [{"type": "skin", "bones": ["Bip01", "Bip02"],
                      "weights": [[[0, 0.75], [1, 0.25]], [[0, 0.4], [1, 0.6]], [[0, 1]], [[1, 1]]]}]}},
    {"name": "Pool", "material": "Water",
     "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]}}},
    {"name": "AABB", "object": {"type": "mesh", "mesh": {"verts": [[-1, -2, -3], [4, 5, 6], [1, 1, 1]], "faces": [[0, 1, 2]]}}},
    {"name": "BSPDATA", "object": {"type": "mesh", "mesh": {"verts": [[1, 2, 3], [4, 5, 6], [7, 8, 9]], "faces": [[0, 1, 2]]}}}
  ]
})";

const char* const kTemplates = FormatDoc::TEMPLATES;
const std::string kTriangleObject = FormatDoc::TRIANGLE;

// The scene as the host stand-in holds it, the running host while this lives.
struct HostScene {
    explicit HostScene(const std::string& text = kScene)
    {
        MaxSDK::SceneLoadResult loaded = MaxSDK::loadSceneText(text);
        error = loaded.error;
        scene = std::move(loaded.scene);
        if (scene)
            scene->makeCurrent();
    }
    ~HostScene() { MaxSDK::SetCOREInterface(nullptr); }
    HostScene(const HostScene&) = delete;
    HostScene& operator=(const HostScene&) = delete;

    MaxSDK::INode* node(const std::string& name) const
    {
        return scene ? scene->findNode(MaxSDK::MSTR::fromUtf8(name)) : nullptr;
    }

    std::unique_ptr<MaxSDK::MemScene> scene;
    std::string error;
};

// The scene exported once as an animated model, read as the document says.
class ExportedScene : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder =
            std::make_unique<FormatDoc::ExportFolder>(kScene, kTemplates, std::vector<std::string>{"art/wood.png"});
        const ZelkTest::ProgramRun run = s_folder->run("");
        s_status = run.status;
        s_err = run.err;
        s_bytes = s_folder->bytes("out/m.zmod");
        s_file = FormatDoc::readModelFile(s_bytes);
    }
    static void TearDownTestSuite() { s_folder.reset(); }
    void SetUp() override
    {
        ASSERT_EQ(s_status, 0) << s_err;
        ASSERT_EQ(s_file.error, "");
    }

    static const FormatDoc::Model& model() { return s_file.content; }
    static const FormatDoc::Animation& animation() { return s_file.content.animations.at(0); }
    static const FormatDoc::SubMesh& box() { return model().mesh("Box01")->subMeshes.at(0); }
    // A stored vertex at a position (the quad's four corners differ; a
    // corner may be stored more than once).
    static size_t vertexAt(const FormatDoc::SubMesh& sub, const Vec3& p)
    {
        for (size_t v = 0; v < sub.vertices(); ++v) {
            const Vec3 q = vec3(sub.floats(v, FormatDoc::POSITION, 3));
            if (std::abs(q.x - p.x) < 1e-4f && std::abs(q.y - p.y) < 1e-4f && std::abs(q.z - p.z) < 1e-4f)
                return v;
        }
        ADD_FAILURE() << "no vertex at " << p.x << " " << p.y << " " << p.z;
        return 0;
    }

    static inline std::unique_ptr<FormatDoc::ExportFolder> s_folder;
    static inline int s_status = -1;
    static inline std::string s_err;
    static inline std::vector<uint8_t> s_bytes;
    static inline FormatDoc::ModelFile s_file;
};

TEST_F(ExportedScene, TheHeaderAndNothingAfterTheRecord)
{
    EXPECT_EQ(ZelkTest::toHex(slice(s_bytes, 0, 12)),
              ZelkTest::toHex(ZelkTest::hexBytes("89674523 64000000 01000000")));
    EXPECT_EQ(s_file.header.version, 100u);
    EXPECT_EQ(s_file.header.count, 1u);
    // readModelFile ends at the record's end, which is the file's.
}

// Host (x, y, z) is stored (x, z, y) in positions, bounds, the box, bone
// transforms, bind matrices, keys and BSP positions.
TEST_F(ExportedScene, HostPointsAreStoredInEngineAxes)
{
    const FormatDoc::SubMesh& sub = box();
    const float host[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {0, 1, 0}};
    for (const auto& p : host)
        vertexAt(sub, FormatDoc::engineAxes(p[0], p[1], p[2]));
    expectVec3(sub.lo, {0, 0, 1}, "vertex bounds");
    expectVec3(sub.hi, {7, 10, 8}, "vertex bounds");
    expectVec3(model().mesh("Box01")->centre, {3.5f, 5, 4.5f}, "mesh centre");
    // The AABB node's box, host (-1, -2, -3) to (4, 5, 6).
    expectVec3(model().lo, {-1, -3, -2}, "model box");
    expectVec3(model().hi, {4, 6, 5}, "model box");
    EXPECT_EQ(model().hasBounds, 1);

    ASSERT_EQ(model().bsp.positions.size(), 3u);
    expectVec3(model().bsp.positions[0], {1, 3, 2}, "BSP position");
    expectVec3(model().bsp.positions[2], {7, 9, 8}, "BSP position");

    // Pool lies in the host's xy plane, facing the host's z.
    const FormatDoc::SubMesh& pool = model().mesh("Pool")->subMeshes.at(0);
    for (size_t v = 0; v < pool.vertices(); ++v)
        expectVec3(vec3(pool.floats(v, FormatDoc::NORMAL, 3)), {0, 1, 0}, "Pool normal");

    // Rest transforms and bind matrices are the host's matrices with their
    // rows and columns exchanged as the axes are. Bip01 stands at (1, 2, 3)
    // under the root; Bip02 at (2, 4, 7), turned a quarter about z.
    const HostScene scene;
    ASSERT_TRUE(scene.scene) << scene.error;
    ASSERT_EQ(model().bones.size(), 5u);
    EXPECT_EQ(model().bones[1].name, "Bip01");
    expectVec3(translationRow(model().bones[1].transform), {1, 3, 2}, "Bip01 rest");
    ASSERT_EQ(sub.patches.size(), 1u);
    ASSERT_EQ(sub.patches[0].bones, (std::vector<uint16_t>{1, 2}));
    for (uint16_t slot = 0; slot < 2; ++slot) {
        const FormatDoc::Bone& bone = model().bones[sub.patches[0].bones[slot]];
        MaxSDK::INode* node = scene.scene->findNode(MaxSDK::MSTR(std::u16string(bone.name.begin(), bone.name.end())));
        ASSERT_NE(node, nullptr) << bone.name;
        expectMatrix(bone.transform, ZelkTest::engineLocalTransform(node, 0), bone.name + " rest");
        expectMatrix(sub.patches[0].matrices[slot], ZelkTest::engineTransform(MaxSDK::Inverse(node->GetNodeTM(0))),
                     bone.name + " bind");
    }

    const FormatDoc::BoneTrack* bip01 = animation().track("Bip01");
    ASSERT_NE(bip01, nullptr);
    ASSERT_FALSE(bip01->translation.keys.empty());
    expectVec3(vec3(bip01->translation.keys.front().value), {1, 3, 2}, "first translation key");
    expectVec3(vec3(bip01->translation.keys.back().value), {4, 6, 5}, "last translation key");
}

// Each stored triangle is its host face with the second and third corner
// exchanged; BSP faces keep the host's order.
TEST_F(ExportedScene, MeshWindingIsReversedAndBSPWindingKept)
{
    const FormatDoc::SubMesh& sub = box();
    const float host[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {0, 1, 0}};
    const int faces[2][3] = {{0, 1, 2}, {2, 3, 0}};
    ASSERT_EQ(sub.indices.size(), 6u);
    for (int t = 0; t < 2; ++t) {
        const int corners[3] = {faces[t][0], faces[t][2], faces[t][1]};
        for (int k = 0; k < 3; ++k) {
            const float* p = host[corners[k]];
            expectVec3(vec3(sub.floats(sub.indices[size_t(3 * t + k)], FormatDoc::POSITION, 3)),
                       FormatDoc::engineAxes(p[0], p[1], p[2]),
                       "triangle " + std::to_string(t) + " corner " + std::to_string(k));
        }
    }
    EXPECT_EQ(model().bsp.indices, (std::vector<uint16_t>{0, 1, 2, 0}));
    EXPECT_EQ(model().bsp.types, (std::vector<int32_t>{0}));
}

TEST_F(ExportedScene, TextureCoordinatesAreStoredAsUAndOneMinusV)
{
    const FormatDoc::SubMesh& sub = box();
    const struct {
        Vec3 at;
        float u, v;
    } cases[] = {{{1, 3, 2}, 0.25f, 0.75f}, {{4, 6, 5}, 1, 0}, {{7, 10, 8}, 1, 1}, {{0, 0, 1}, 0, 0.5f}};
    for (const auto& c : cases) {
        const std::vector<float> uv = sub.floats(vertexAt(sub, c.at), FormatDoc::TEXCOORD, 2);
        EXPECT_FLOAT_EQ(uv[0], c.u);
        EXPECT_FLOAT_EQ(uv[1], 1.0f - c.v);
    }
}

// A colour is the value 0xAARRGGBB, each channel its value x 255 rounded
// down: on disk blue, green, red, alpha.
TEST_F(ExportedScene, ColoursAreStoredBlueGreenRedAlpha)
{
    const FormatDoc::SubMesh& sub = box();
    const struct {
        Vec3 at;
        std::array<uint8_t, 4> bytes;
    } cases[] = {
        {{1, 3, 2}, {0x00, 0x7f, 0xff, 0x3f}},  // (1, 0.5, 0), alpha 0.25
        {{4, 6, 5}, {0x00, 0xff, 0x00, 0xff}},  // (0, 1, 0)
        {{7, 10, 8}, {0xff, 0x00, 0x00, 0x7f}}, // (0, 0, 1), alpha 0.5
    };
    for (const auto& c : cases)
        EXPECT_EQ(sub.bytes4(vertexAt(sub, c.at), FormatDoc::COLOUR), c.bytes);
}

// Weights largest first, each its share of the vertex's weights x 255
// rounded down; index byte k is the palette slot of weight byte k.
TEST_F(ExportedScene, BlendWeightsAndTheirPaletteSlots)
{
    const FormatDoc::SubMesh& sub = box();
    EXPECT_EQ(sub.maxInfluences, 2u);
    const struct {
        Vec3 at;
        std::array<uint8_t, 4> weights, slots;
    } cases[] = {
        {{1, 3, 2}, {191, 63, 0, 0}, {0, 1, 0, 0}},  // Bip01 0.75, Bip02 0.25
        {{4, 6, 5}, {153, 102, 0, 0}, {1, 0, 0, 0}}, // Bip02 0.6 first, Bip01 0.4
        {{7, 10, 8}, {255, 0, 0, 0}, {0, 0, 0, 0}},  // Bip01 alone
        {{0, 0, 1}, {255, 0, 0, 0}, {1, 0, 0, 0}},   // Bip02 alone
    };
    for (const auto& c : cases) {
        const size_t v = vertexAt(sub, c.at);
        EXPECT_EQ(sub.bytes4(v, FormatDoc::WEIGHTS), c.weights);
        EXPECT_EQ(sub.bytes4(v, FormatDoc::INDICES), c.slots);
    }
    // The palette names skeleton bones.
    EXPECT_EQ(model().bones[sub.patches[0].bones[0]].name, "Bip01");
    EXPECT_EQ(model().bones[sub.patches[0].bones[1]].name, "Bip02");
}

// Bone-track arrays have one range per sequence; material-parameter key
// arrays have none, no array carries tangents, and every one is linear.
TEST_F(ExportedScene, KeyArrayRanges)
{
    const FormatDoc::Animation& a = animation();
    ASSERT_EQ(a.sequences.size(), 2u);
    EXPECT_EQ(a.triggers.size(), 1u);
    ASSERT_EQ(a.boneTracks.size(), 4u);
    for (const FormatDoc::BoneTrack& t : a.boneTracks) {
        for (const FormatDoc::KeyArray* k : {&t.translation, &t.rotation, &t.scale}) {
            EXPECT_EQ(k->ranges.size(), a.sequences.size()) << t.name;
            EXPECT_EQ(k->tangents, 0u) << t.name;
            EXPECT_EQ(k->interpolation, 1u) << t.name;
            for (const auto& [first, last] : k->ranges) {
                EXPECT_LE(first, last) << t.name;
                EXPECT_LT(last, int32_t(k->keys.size())) << t.name;
            }
        }
    }
    ASSERT_EQ(a.materialTracks.size(), 1u);
    const FormatDoc::MaterialTrack& m = a.materialTracks[0];
    EXPECT_EQ(m.mesh, "Pool");
    EXPECT_EQ(m.material, "Water");
    EXPECT_EQ(m.parameter, "g_Wave");
    EXPECT_EQ(m.keyType, 0);
    EXPECT_TRUE(m.keys.ranges.empty());
    EXPECT_EQ(m.keys.tangents, 0u);
    EXPECT_EQ(m.keys.interpolation, 1u);
    // One key a frame, frames 0 to 30.
    ASSERT_EQ(m.keys.keys.size(), 31u);
    EXPECT_EQ(m.keys.keys[1].time, 33);
    EXPECT_EQ(m.keys.keys.back().time, 1000);
    // The animated parameter is a track, not a material parameter.
    const FormatDoc::Material& water = model().mesh("Pool")->subMeshes.at(0).material;
    EXPECT_EQ(water.names(), (std::vector<std::string>{"g_Depth"}));
    EXPECT_EQ(model().anchors, (std::vector<FormatDoc::Pair>{{3, 3}}));
}

// The engine's reading of what the document says a reader does.
class EngineReading : public ExportedScene {
protected:
    void SetUp() override
    {
        ExportedScene::SetUp();
        ZelkTest::mountDirectory(m_files, "", "res", 1, true);
        // Materials find their templates, as in the engine that loads them.
        Zelk::XmlData xml;
        ASSERT_TRUE(xml.loadBuffer(kTemplates, std::strlen(kTemplates)));
        ASSERT_TRUE(m_materials.loadTemplates(xml));
    }
    Zelk::ResourceLoad load(const std::vector<uint8_t>& bytes)
    {
        const std::string path = s_folder->path("out/changed.zmod");
        ZelkTest::writeFileBytes(path, bytes);
        return Zelk::loadResourceFile(m_files, Zelk::FixedString(path.c_str()), 0);
    }
    static void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    static void putI32(std::vector<uint8_t>& bytes, size_t at, int32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

    Zelk::FileManager m_files;
    Zelk::DummyMaterialManager m_materials;
    Zelk::ResourceManager m_resources;
};

// The engine reads the header's three values without looking at them and
// the one record; what follows the record is left unread.
TEST_F(EngineReading, ReadersIgnoreTheHeadersValuesAndWhatFollowsTheRecord)
{
    const struct {
        const char* what;
        uint32_t magic, version, count;
        size_t extra;
    } cases[] = {
        {"as written", 0x23456789u, 100, 1, 0},
        {"other numbers", 0x23456789u, 7, 3, 0},
        {"no magic", 0, 100, 1, 0},
        {"bytes after the record", 0x23456789u, 100, 1, 5},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = s_bytes;
        putU32(bytes, 0, c.magic);
        putU32(bytes, 4, c.version);
        putU32(bytes, 8, c.count);
        bytes.insert(bytes.end(), c.extra, 0xAB);
        const Zelk::ResourceLoad l = load(bytes);
        EXPECT_TRUE(l.resource) << c.what;
        EXPECT_FALSE(l.archive.failed) << c.what;
        EXPECT_EQ(l.trailingBytes, c.extra) << c.what;

        // zelk-inspect refuses a file without the magic, marks other
        // numbers, and counts the bytes after the record.
        std::string out;
        const int status =
            ZelkTest::runCommand(std::string(ZELK_INSPECTOR) + " --json " +
                                     ZelkTest::shellQuote(s_folder->path("out/changed.zmod")) + " 2>/dev/null",
                                 &out);
        if (c.magic != 0x23456789u) {
            EXPECT_NE(status, 0) << c.what;
            continue;
        }
        ASSERT_EQ(status, 0) << c.what;
        const nlohmann::json j = nlohmann::json::parse(out);
        EXPECT_EQ(j["header"]["expected"], c.version == 100 && c.count == 1) << c.what;
        EXPECT_EQ(j.value("trailingBytes", uint64_t(0)), c.extra) << c.what;
    }
}

// A count above 1,000,000,000 leaves its field empty with one warning, and
// reading goes on at the byte after the count: in place of an empty list the
// file reads the same. A smaller count than that which the file cannot hold
// ends the load.
TEST_F(EngineReading, AnOverLimitCountEmptiesItsFieldAndReadingGoesOn)
{
    // The first bone track's translation tangents (none) and the Pool
    // submesh's skin patches (none).
    const size_t tangents = animation().boneTracks.at(0).translation.tangentCountOffset;
    const size_t patches = model().mesh("Pool")->subMeshes.at(0).patchCountOffset;
    const struct {
        size_t at;
        uint32_t count;
        const char* message; // empty: the load fails
    } cases[] = {
        {tangents, 1000000001u, "serializeRawArray0 read num:1000000001 Err!"},
        {patches, 1000000001u, "Archive& operator<< read num:1000000001 Err!"},
        {tangents, 1000000000u, ""},
        {patches, 1000000000u, ""},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = s_bytes;
        putU32(bytes, c.at, c.count);
        const ZelkTest::LogCapture log;
        const Zelk::ResourceLoad l = load(bytes);
        if (*c.message == '\0') {
            EXPECT_FALSE(l.resource) << c.at << " " << c.count;
            EXPECT_EQ(log.count(), 0u);
            continue;
        }
        ASSERT_TRUE(l.resource) << c.message;
        EXPECT_FALSE(l.archive.failed) << c.message;
        EXPECT_EQ(l.trailingBytes, 0u) << c.message;
        EXPECT_EQ(log.count(), 1u) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
}

// An array without ranges gives its whole key list to every sequence; a
// range end past the keys is the last key.
TEST_F(EngineReading, ArraysWithoutRangesAndRangesPastTheKeys)
{
    const FormatDoc::KeyArray& stored = animation().track("Bip01")->translation;
    ASSERT_EQ(stored.ranges.size(), 2u);
    ASSERT_EQ(stored.ranges[1].second, int32_t(stored.keys.size()) - 1);
    const Vec3 last = vec3(stored.keys.back().value);
    // Bip01's translation with the ranges of sequence 0 and 1 set.
    const auto sampled = [&](FormatDoc::Pair first, FormatDoc::Pair second, int32_t sequence, uint32_t time) {
        std::vector<uint8_t> bytes = s_bytes;
        putI32(bytes, stored.rangesOffset + 4, first.first);
        putI32(bytes, stored.rangesOffset + 8, first.second);
        putI32(bytes, stored.rangesOffset + 12, second.first);
        putI32(bytes, stored.rangesOffset + 16, second.second);
        const Zelk::ResourceLoad l = load(bytes);
        auto* model = dynamic_cast<Zelk::ModelData*>(l.resource.get());
        Zelk::Vector3 out(-1, -1, -1);
        if (!model || model->getAnimations().empty()) {
            ADD_FAILURE() << "the changed file does not load";
            return Vec3{};
        }
        model->getAnimations()[0].animation->getBoneTrack(0)->getTranslation().getValue(sequence, time, out, false);
        return Vec3{out.x, out.y, out.z};
    };
    const FormatDoc::Pair asStored = stored.ranges[1];
    // Sequence 0 held to its own keys ends at its last one, (1, 3, 2); its
    // end moved past the keys reaches the array's last key.
    expectVec3(sampled(stored.ranges[0], asStored, 0, 1000), {1, 3, 2}, "sequence 0 as stored");
    expectVec3(sampled({0, 99}, asStored, 0, 1000), last, "sequence 0 to key 99");
    // A range that starts past the keys holds the last key alone.
    expectVec3(sampled({50, 60}, asStored, 0, 0), last, "sequence 0 from key 50");

    // {0, -1} in the rotation's ranges: the bone track gives no pose for
    // that sequence, whatever the other arrays hold.
    {
        std::vector<uint8_t> bytes = s_bytes;
        const size_t rotation = animation().track("Bip01")->rotation.rangesOffset;
        putI32(bytes, rotation + 12, 0);
        putI32(bytes, rotation + 16, -1);
        const Zelk::ResourceLoad l = load(bytes);
        auto* model = dynamic_cast<Zelk::ModelData*>(l.resource.get());
        ASSERT_NE(model, nullptr);
        const Zelk::BoneTrack* track = model->getAnimations().at(0).animation->getBoneTrack(0);
        Zelk::Vector3 position, scale;
        Zelk::Quaternion turn;
        EXPECT_TRUE(track->sample(0, 100, position, turn, scale, false));
        EXPECT_FALSE(track->sample(1, 600, position, turn, scale, false));
    }

    const Zelk::ResourceLoad l = load(s_bytes);
    auto* model = dynamic_cast<Zelk::ModelData*>(l.resource.get());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->getAnimations().size(), 1u);
    const Zelk::AnimationData* a = model->getAnimations()[0].animation;
    ASSERT_EQ(a->getMaterialParamTrackCount(), 1);
    const Zelk::BaseKeyFrameArray* wave = a->getMaterialParamTrack(0)->getKeys();
    ASSERT_NE(wave, nullptr);
    EXPECT_TRUE(wave->getRanges().empty());
    // Sequence 0 ends at 500 ms and sequence 1 starts there; both see every
    // key: 0 up to the last frame, 3 at it.
    for (int32_t sequence : {0, 1}) {
        float at900 = -1, at1000 = -1;
        wave->sample(sequence, 900, &at900);
        wave->sample(sequence, 1000, &at1000);
        EXPECT_EQ(at900, 0.0f) << sequence;
        EXPECT_EQ(at1000, 3.0f) << sequence;
        // As the engine plays them: held from the last key's time on.
        float held = -1;
        wave->sampleHeld(sequence, 1001, &held);
        EXPECT_EQ(held, 3.0f) << sequence;
    }
}

// The engine's player wraps a looping sequence's clock at the sequence's
// end and reads its keys held: a looping sequence over frames 10-30
// exported over frames 0-20 ends at 1000 ms, its keys at 666 ms (frame 20),
// which the bone holds until the clock wraps; then it starts from its
// first key again.
TEST_F(EngineReading, ALoopingSequencePastItsKeysHoldsItsLastKeyUntilItWraps)
{
    std::string tm;
    for (int f = 0; f <= 30; ++f)
        tm += std::string(f ? ", " : "") + R"({"tick": )" + std::to_string(f * 160) +
              R"(, "matrix": {"translation": [)" + std::to_string(f) + ", 0, 0]}}";
    const std::string nodes = R"({"name": "Slide", "object": {"type": "bone"}, "tm": [)" + tm +
                              R"(], "noteTracks": [[{"tick": 1600, "text": "ZelkBegin -name 1 -loop 1"},
                                                  {"tick": 4800, "text": "ZelkEnd"}]]}, )" +
                              FormatDoc::AABB_NODE;
    const FormatDoc::Export exported(
        FormatDoc::scene(nodes, std::string(FormatDoc::ANIMATED_BLOCK) + R"(, "frames": [0, 20])"), kTemplates,
        FormatDoc::DEFAULT_TEXTURE);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::Animation& stored = exported.file.content.animations.at(0);
    ASSERT_EQ(stored.sequences.size(), 1u);
    EXPECT_EQ(stored.sequences[0].startMs, 333u);
    EXPECT_EQ(stored.sequences[0].endMs, 1000u);
    EXPECT_EQ(stored.track("Slide")->translation.keys.back().time, 666);

    const Zelk::ResourceLoad l = load(exported.folder.bytes("m.zmod"));
    auto* data = dynamic_cast<Zelk::ModelData*>(l.resource.get());
    ASSERT_NE(data, nullptr);
    Zelk::Model model;
    model.setModelData(data);
    ASSERT_NE(model.getSkeleton(), nullptr);
    Zelk::AnimPlayTrack* track = model.playAnimation(0, 0, Zelk::AnimPlayParams());
    ASSERT_NE(track, nullptr);
    int32_t slide = 0;
    while (slide < model.getSkeleton()->getBoneCount() &&
           model.getSkeleton()->getBones()[size_t(slide)].boneData->getName().str() != "Slide")
        ++slide;
    const struct {
        uint32_t played, time;
        float x;
    } steps[] = {{333, 666, 20.0f}, {400, 733, 20.0f}, {666, 999, 20.0f}, {717, 383, 11.5f}};
    uint32_t played = 0;
    for (const auto& step : steps) {
        model.update(step.played - played);
        played = step.played;
        ASSERT_EQ(track->time, step.time);
        EXPECT_NEAR(model.getSkeleton()->getBoneWorld(slide).m[3][0], step.x, 0.02f) << "at " << step.time;
    }
}

// The stored vertex at a position (the change of axes leaves a rounding of
// 0 in y and z).
size_t vertexNear(const FormatDoc::SubMesh& sub, const Vec3& at)
{
    const float tolerance = 1e-5f * std::max({1.0f, std::abs(at.x), std::abs(at.y), std::abs(at.z)});
    for (size_t v = 0; v < sub.vertices(); ++v) {
        const std::vector<float> p = sub.floats(v, FormatDoc::POSITION, 3);
        if (std::abs(p[0] - at.x) < tolerance && std::abs(p[1] - at.y) < tolerance && std::abs(p[2] - at.z) < tolerance)
            return v;
    }
    ADD_FAILURE() << "no vertex at " << at.x << " " << at.y << " " << at.z;
    return 0;
}

// Of five weights the four largest are kept, each its share of the four;
// equal weights keep the skin's order.
TEST(ModelFormatDoc, AVertexKeepsItsFourLargestWeights)
{
    std::string bones, names;
    for (int b = 1; b <= 5; ++b) {
        bones += R"({"name": "B)" + std::to_string(b) + R"(", "object": {"type": "dummy"}}, )";
        names += std::string(b > 1 ? ", " : "") + "\"B" + std::to_string(b) + "\"";
    }
    const FormatDoc::ExportFolder folder(
        R"({"version": 1, "hostDir": "host\\", "export": {"type": "animated", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res"},
            "nodes": [)" +
            bones + R"({"name": "Tri", "object": {"type": "mesh",
              "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]},
              "modifiers": [{"type": "skin", "bones": [)" +
            names + R"(],
                "weights": [[[4, 0.04], [0, 0.5], [2, 0.1], [1, 0.3], [3, 0.06]],
                            [[3, 0.2], [1, 0.2], [0, 0.2], [2, 0.2], [4, 0.2]], [[0, 1]]]}]}},
              {"name": "AABB", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 1, 1], [1, 0, 0]], "faces": [[0, 1, 2]]}}}]})",
        kTemplates, {"art/toolres/default_texture.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
    ASSERT_EQ(file.error, "");
    const FormatDoc::SubMesh& sub = file.content.mesh("Tri")->subMeshes.at(0);
    EXPECT_EQ(sub.maxInfluences, 4u);
    ASSERT_EQ(sub.patches.size(), 1u);
    const auto bonesOf = [&](size_t v) {
        std::vector<std::string> order;
        for (uint8_t slot : sub.bytes4(v, FormatDoc::INDICES))
            order.push_back(file.content.bones.at(sub.patches[0].bones.at(slot)).name);
        return order;
    };
    // 0.5, 0.3, 0.1 and 0.06 of 0.96.
    const size_t first = vertexNear(sub, {0, 0, 0});
    EXPECT_EQ(sub.bytes4(first, FormatDoc::WEIGHTS), (std::array<uint8_t, 4>{132, 79, 26, 15}));
    EXPECT_EQ(bonesOf(first), (std::vector<std::string>{"B1", "B2", "B3", "B4"}));
    // Five equal weights: the first four as the skin lists them, B4, B2,
    // B1, B3, each a quarter (63.75, rounded down); B5 is dropped.
    const size_t equal = vertexNear(sub, FormatDoc::engineAxes(1, 0, 0));
    EXPECT_EQ(sub.bytes4(equal, FormatDoc::WEIGHTS), (std::array<uint8_t, 4>{63, 63, 63, 63}));
    EXPECT_EQ(bonesOf(equal), (std::vector<std::string>{"B4", "B2", "B1", "B3"}));
}

// A mesh whose transform mirrors keeps its host winding: the change of axes
// and the mirror cancel. Static models store world positions.
TEST(ModelFormatDoc, AMirroringTransformKeepsTheHostWinding)
{
    const std::string mesh =
        R"("object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]}})";
    const FormatDoc::ExportFolder folder(
        R"({"version": 1, "hostDir": "host\\", "export": {"type": "static", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res"},
            "nodes": [{"name": "Plain", "tm": {"translation": [10, 20, 30]}, )" +
            mesh + R"(},
                      {"name": "Mirrored", "tm": {"scale": [1, 1, -1]}, )" +
            mesh + "}]}",
        kTemplates, {"art/toolres/default_texture.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
    ASSERT_EQ(file.error, "");
    const struct {
        const char* name;
        Vec3 corners[3]; // the stored triangle's positions in order
    } cases[] = {
        {"Plain", {{10, 30, 20}, {10, 30, 21}, {11, 30, 20}}},
        {"Mirrored", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
    };
    for (const auto& c : cases) {
        const FormatDoc::Mesh* m = file.content.mesh(c.name);
        ASSERT_NE(m, nullptr) << c.name;
        const FormatDoc::SubMesh& sub = m->subMeshes.at(0);
        ASSERT_EQ(sub.indices.size(), 3u);
        for (int k = 0; k < 3; ++k)
            expectVec3(vec3(sub.floats(sub.indices[size_t(k)], FormatDoc::POSITION, 3)), c.corners[k],
                       std::string(c.name) + " corner " + std::to_string(k));
    }
}

// ---- what exported values mean, each held against a scene of its own ----

void expectMatrixNear(const FormatDoc::Matrix& got, const FormatDoc::Matrix& want, const std::string& what,
                      float tolerance = 1e-4f)
{
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " element " << i;
}

FormatDoc::Matrix toArray(const Zelk::Matrix4& m)
{
    FormatDoc::Matrix out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[size_t(4 * r + c)] = m[r][c];
    return out;
}

// The length of row r (an axis) of a stored matrix.
float axisLength(const FormatDoc::Matrix& m, size_t r)
{
    return std::sqrt(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2]);
}

const std::string kAnimated = FormatDoc::ANIMATED_BLOCK;
const std::vector<std::string>& kDefaultTexture = FormatDoc::DEFAULT_TEXTURE;

// `nodes` exported as an animated model and read as the document says,
// beside the scene as the host stand-in holds it.
struct ExportedWithHost : FormatDoc::Export {
    explicit ExportedWithHost(const std::string& nodes)
        : FormatDoc::Export(FormatDoc::scene(nodes, kAnimated), kTemplates, kDefaultTexture),
          host(FormatDoc::scene(nodes, kAnimated))
    {
    }
    testing::AssertionResult ok() const
    {
        if (!host.scene)
            return testing::AssertionFailure() << "the scene: " << host.error;
        return FormatDoc::Export::ok();
    }

    HostScene host;
};

// A bone turned by "quat" has the key (-x, -z, -y, -w) up to sign; the key
// as a row-vector matrix, the transpose of its usual column-vector form,
// with the scale and translation keys of its time, is the bone's transform,
// the rest transform among them.
TEST(ModelFormatDoc, RotationKeysAreTheLocalRotationInEngineAxes)
{
    const std::string nodes =
        R"({"name": "Bip01", "object": {"type": "helper"},
            "tm": {"quat": [0.1, 0.2, 0.3, 0.9], "translation": [1, 2, 3], "scale": [2, 3, 4]},
            "children": [{"name": "Bip02", "object": {"type": "bone"}, "localTm": {"quat": [-0.3, 0.5, 0.1, 0.7], "translation": [4, 5, 6]}},
                         {"name": "Bip03", "localTm": {"rotation": [30, 40, 50], "scale": [1, 1, -1]}}]}, )" +
        std::string(FormatDoc::AABB_NODE);
    const ExportedWithHost exported(nodes);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::Model& model = exported.file.content;
    const HostScene& host = exported.host;
    ASSERT_EQ(model.animations.size(), 1u);

    const struct {
        const char* bone;
        std::array<float, 4> quat; // as the scene gives it; none for Bip03
    } cases[] = {{"Bip01", {0.1f, 0.2f, 0.3f, 0.9f}}, {"Bip02", {-0.3f, 0.5f, 0.1f, 0.7f}}, {"Bip03", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bone);
        const FormatDoc::BoneTrack* track = model.animations[0].track(c.bone);
        ASSERT_NE(track, nullptr);
        ASSERT_FALSE(track->rotation.keys.empty());
        const std::vector<float>& q = track->rotation.keys.front().value;
        if (c.quat[3] != 0.0f) {
            const float n = std::sqrt(c.quat[0] * c.quat[0] + c.quat[1] * c.quat[1] + c.quat[2] * c.quat[2] +
                                      c.quat[3] * c.quat[3]);
            std::array<float, 4> want = {-c.quat[0] / n, -c.quat[2] / n, -c.quat[1] / n, -c.quat[3] / n};
            if (q.at(3) * want[3] < 0.0f)
                for (float& v : want)
                    v = -v;
            expectQuaternion(q, want, "first key");
        }
        const auto bone = std::find_if(model.bones.begin(), model.bones.end(),
                                       [&](const FormatDoc::Bone& b) { return b.name == c.bone; });
        ASSERT_NE(bone, model.bones.end());
        const FormatDoc::Matrix composed =
            FormatDoc::keyTransform(track->scale.keys.at(0).value, q, track->translation.keys.at(0).value);
        expectMatrixNear(composed, bone->transform, "the first keys against the rest transform");
        expectMatrixNear(bone->transform, toArray(ZelkTest::engineLocalTransform(host.node(c.bone), 0)),
                         "the rest transform against the host's");
    }
    // A scale along the host's x, y, z is stored along x, z, y; a mirror
    // is folded into the scale keys, all three negated.
    expectVec3(vec3(model.animations[0].track("Bip01")->scale.keys.at(0).value), {2, 4, 3}, "scale key");
    expectVec3(vec3(model.animations[0].track("Bip03")->scale.keys.at(0).value), {-1, -1, -1}, "mirrored scale key");
}

// The identity and a quarter turn about the host's z (the engine's y) as
// the document gives them.
TEST_F(ExportedScene, TheIdentityAndAQuarterTurnAsStored)
{
    const FormatDoc::BoneTrack* bip01 = animation().track("Bip01");
    ASSERT_NE(bip01, nullptr);
    const std::vector<FormatDoc::Key>& keys = bip01->rotation.keys;
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front().time, 0);
    expectQuaternion(keys.front().value, {0, 0, 0, -1}, "identity");
    const auto turned = std::find_if(keys.begin(), keys.end(), [](const FormatDoc::Key& k) { return k.time == 500; });
    ASSERT_NE(turned, keys.end());
    const float h = std::sqrt(0.5f);
    expectQuaternion(turned->value, {0, h, 0, -h}, "quarter turn");
}

// Every node is a bone but BSPDATA, PORTAL and AABB and the nodes below
// them, in the walk's order; every bone but the root has a track.
TEST(ModelFormatDoc, WhichNodesAreBonesAndInWhatOrder)
{
    const std::string nodes =
        R"({"name": "B", "parent": "A"},
           {"name": "A", "object": {"type": "dummy"},
            "children": [{"name": "C", "object": {"type": "camera"}},
                         {"name": "portal", "userProps": "front = x\nback = y", )" +
        std::string(kTriangleObject) + R"(, "children": [{"name": "UnderPortal"}]}]},
           {"name": "L", "object": {"type": "light"}},
           {"name": "Mesh", )" +
        kTriangleObject + R"(},
           {"name": "BspData", )" +
        kTriangleObject + R"(, "children": [{"name": "UnderBsp"}]},
           {"name": "aabb", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 1, 1], [1, 0, 0]], "faces": [[0, 1, 2]]}},
            "children": [{"name": "UnderBox"}]},
           {"name": "Bare", "object": null})";
    const FormatDoc::Export exported(
        FormatDoc::scene(nodes, kAnimated,
                         R"("root": {"name": "World", "userProps": "x = 1", "tm": {"translation": [1, 2, 3]}}, )"),
        kTemplates, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    std::vector<std::string> names;
    std::vector<int32_t> parents;
    for (const FormatDoc::Bone& b : file.content.bones) {
        names.push_back(b.name);
        parents.push_back(b.parent);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"World", "A", "C", "B", "L", "Mesh", "Bare"}));
    EXPECT_EQ(parents, (std::vector<int32_t>{-1, 0, 1, 1, 0, 0, 0}));
    // The root: no user properties, its own transform.
    EXPECT_EQ(file.content.bones.at(0).userProperties, "");
    expectVec3(translationRow(file.content.bones.at(0).transform), {1, 3, 2}, "the root's rest transform");
    ASSERT_EQ(file.content.animations.size(), 1u);
    std::vector<std::string> tracks;
    for (const FormatDoc::BoneTrack& t : file.content.animations[0].boneTracks) {
        tracks.push_back(t.name);
        EXPECT_EQ(file.content.bones.at(size_t(t.id)).name, t.name);
    }
    EXPECT_EQ(tracks, (std::vector<std::string>{"A", "C", "B", "L", "Mesh", "Bare"}));
}

// Exports of one scene by type, each type run once in turn: the one
// triangle of a mesh of the file that type writes, m.zmod or, for a splice
// export, the mesh's own.
class ExportsByType {
public:
    explicit ExportsByType(const FormatDoc::ExportFolder& folder) : m_folder(folder) {}
    const FormatDoc::SubMesh* triangle(const std::string& type, const std::string& name)
    {
        if (m_type != type) {
            const ZelkTest::ProgramRun run = m_folder.run("--type " + type);
            EXPECT_EQ(run.status, 0) << run.err;
            m_type = type;
        }
        m_file = m_folder.model(type == "splice" ? name + ".zmod" : "m.zmod");
        EXPECT_EQ(m_file.error, "");
        const FormatDoc::Mesh* m = m_file.content.mesh(name);
        const bool one = m && m->subMeshes.size() == 1 && m->subMeshes[0].indices.size() == 3;
        EXPECT_TRUE(one) << name;
        return one ? &m->subMeshes[0] : nullptr;
    }
    // The file the last mesh came from.
    const FormatDoc::Model& model() const { return m_file.content; }

private:
    const FormatDoc::ExportFolder& m_folder;
    std::string m_type;
    FormatDoc::ModelFile m_file;
};

// A dummy's scale is not exported, and what lies below it is relative to
// the dummy as exported: every bone's rest transforms multiplied up to the
// root give its host world transform, at the first frame and, from the last
// keys, at the last.
TEST(ModelFormatDoc, ADummysScaleIsNotExportedAndWhatIsBelowItStaysInPlace)
{
    const std::string nodes =
        R"({"name": "Dum", "object": {"type": "dummy"},
            "tm": [{"tick": 0, "matrix": {"scale": [2, 2, 2], "rotation": [0, 0, 30], "translation": [0, 0, 4]}},
                   {"tick": 4800, "matrix": {"scale": [3, 3, 3], "rotation": [0, 0, 60], "translation": [1, 0, 4]}}],
            "children": [{"name": "Hand", "object": {"type": "helper"}, "localTm": {"translation": [1, 0, 0], "rotation": [10, 0, 0]},
                          "children": [{"name": "Finger", "localTm": {"translation": [0, 1, 0]}}]}]}, )" +
        std::string(FormatDoc::AABB_NODE);
    const ExportedWithHost exported(nodes);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::Model& model = exported.file.content;
    const HostScene& host = exported.host;

    // The dummy: unit axes, scale keys of 1, at its host position.
    const FormatDoc::Bone& dummy = model.bones.at(1);
    ASSERT_EQ(dummy.name, "Dum");
    for (size_t r = 0; r < 3; ++r)
        EXPECT_NEAR(axisLength(dummy.transform, r), 1.0f, 1e-5f) << "row " << r;
    expectVec3(translationRow(dummy.transform), {0, 4, 0}, "dummy position");
    for (const FormatDoc::Key& k : model.animations.at(0).track("Dum")->scale.keys)
        expectVec3(vec3(k.value), {1, 1, 1}, "dummy scale key");

    for (const char* name : {"Hand", "Finger"}) {
        SCOPED_TRACE(name);
        size_t index = 0;
        while (index < model.bones.size() && model.bones[index].name != name)
            ++index;
        ASSERT_LT(index, model.bones.size());
        expectMatrixNear(FormatDoc::worldTransform(model.bones, index),
                         toArray(ZelkTest::engineTransform(host.node(name)->GetNodeTM(0))), "world at the first frame");
        // The last frame from each chain bone's last keys.
        FormatDoc::Matrix world = FormatDoc::Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int32_t b = int32_t(index); b > 0; b = model.bones[size_t(b)].parent) {
            const FormatDoc::BoneTrack* t = model.animations[0].track(model.bones[size_t(b)].name);
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->rotation.keys.back().time, 1000);
            world = FormatDoc::multiply(world, FormatDoc::keyTransform(t->scale.keys.back().value,
                                                                       t->rotation.keys.back().value,
                                                                       t->translation.keys.back().value));
        }
        expectMatrixNear(world, toArray(ZelkTest::engineTransform(host.node(name)->GetNodeTM(4800))),
                         "world at the last frame");
    }
}

// What a dummy's keys and those of the nodes below it hold. A mirrored
// dummy's mirror is folded into its scale keys, -1, -1, -1, with its
// rotation. A node turned relative to a dummy of unequal scales would be
// sheared relative to the dummy as exported, which keys (a scale, a
// rotation, a translation) cannot hold: that dummy keeps its scale, in its
// rest transform and keys (host z is engine y: [1, 1, 3] gives 1, 3, 1),
// and every node below it is relative to it as the host has it. A dummy of
// unequal scales whose children are not turned against it, or of a
// uniform scale, does not. Either way every bone's first keys compose its
// rest transform, and the rest transforms give the host's world (a dummy's
// without its scale where it does not keep it).
TEST(ModelFormatDoc, WhatTheKeysOfADummyAndBelowItHold)
{
    const std::string nodes =
        R"({"name": "Mirror", "object": {"type": "dummy"}, "tm": {"scale": [-1, 1, 1], "translation": [0, 0, 2]}},
           {"name": "Squash", "object": {"type": "dummy"}, "tm": {"scale": [1, 1, 3]},
            "children": [{"name": "Turned", "localTm": {"rotation": [0, 45, 0], "translation": [1, 0, 0]}},
                         {"name": "Spun", "localTm": {"rotation": [0, 0, 45], "translation": [1, 0, 0]}},
                         {"name": "Level", "localTm": {"translation": [1, 0, 0]}}]},
           {"name": "Flat", "object": {"type": "dummy"}, "tm": {"scale": [1, 1, 3]},
            "children": [{"name": "Spun2", "localTm": {"rotation": [0, 0, 45], "translation": [1, 0, 0]}},
                         {"name": "Level2", "localTm": {"translation": [1, 0, 0]}}]},
           {"name": "Even", "object": {"type": "dummy"}, "tm": {"scale": [2, 2, 2]},
            "children": [{"name": "Tilted", "localTm": {"rotation": [0, 45, 0], "translation": [1, 0, 0]}}]}, )" +
        std::string(FormatDoc::AABB_NODE);
    const ExportedWithHost exported(nodes);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::Model& model = exported.file.content;
    ASSERT_EQ(model.animations.size(), 1u);
    const struct {
        const char* bone;
        bool dummy;
        std::vector<float> scale; // a dummy's scale keys, and its axis rows' lengths
    } cases[] = {
        {"Mirror", true, {-1, -1, -1}}, {"Squash", true, {1, 3, 1}}, {"Flat", true, {1, 1, 1}},
        {"Even", true, {1, 1, 1}},      {"Turned", false, {}},       {"Spun", false, {}},
        {"Level", false, {}},           {"Spun2", false, {}},        {"Level2", false, {}},
        {"Tilted", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bone);
        const auto bone = std::find_if(model.bones.begin(), model.bones.end(),
                                       [&](const FormatDoc::Bone& b) { return b.name == c.bone; });
        ASSERT_NE(bone, model.bones.end());
        const FormatDoc::BoneTrack* track = model.animations[0].track(c.bone);
        ASSERT_NE(track, nullptr);
        ASSERT_FALSE(track->rotation.keys.empty());
        const FormatDoc::Matrix keys = FormatDoc::keyTransform(
            track->scale.keys.at(0).value, track->rotation.keys.at(0).value, track->translation.keys.at(0).value);
        float off = 0.0f;
        for (size_t i = 0; i < 16; ++i)
            off = std::max(off, std::abs(keys[i] - bone->transform[i]));
        EXPECT_NEAR(off, 0.0f, 1e-4f) << "the first keys against the rest transform";
        if (c.dummy) {
            for (size_t r = 0; r < 3; ++r)
                EXPECT_NEAR(axisLength(bone->transform, r), std::abs(c.scale[r]), 1e-5f) << "row " << r;
            for (const FormatDoc::Key& k : track->scale.keys)
                expectVec3(vec3(k.value), vec3(c.scale), "scale key");
        } else {
            expectMatrixNear(FormatDoc::worldTransform(model.bones, size_t(bone - model.bones.begin())),
                             toArray(ZelkTest::engineTransform(exported.host.node(c.bone)->GetNodeTM(0))),
                             "the rest transforms against the host's world");
        }
    }
    // The mirror's rotation: a half turn about x, which with the scale -1
    // leaves the mirror along x.
    std::vector<float> half = model.animations[0].track("Mirror")->rotation.keys.at(0).value;
    if (half.at(0) < 0.0f)
        for (float& v : half)
            v = -v;
    expectQuaternion(half, {1, 0, 0, 0}, "the mirrored dummy's rotation");
}

// A vertex weighted to a dummy itself: the dummy's bind matrix is the
// inverse of its init transform (tick 0), followed by the scale its export
// removed at the first exported frame where it removes one. A dummy whose
// scale changes over the exported frames while a skin weighs it keeps its
// scale instead: its bind matrix is the inverse of its init transform
// alone, its keys carry the host's scale, and the vertex is where the host
// puts it at every frame.
TEST(ModelFormatDoc, AVertexWeightedToADummyFollowsItsScale)
{
    const std::string skin =
        R"({"name": "Skin", "object": {"type": "mesh",
             "mesh": {"verts": [[1, 0, 0], [2, 0, 0], [1, 1, 0]], "faces": [[0, 1, 2]]},
             "modifiers": [{"type": "skin", "bones": ["Grow"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]]]}]}}, )";
    const struct {
        const char* what;
        const char* tm;
        FormatDoc::Matrix bind;
        float firstScale, lastScale; // the host's, at frames 10 and 30
        float lastKey;               // the dummy's last scale key
    } cases[] = {
        // The inverse of the init transform, a translation by (0, 0, -5) in
        // the host, followed by the scale 2 of frame 10 (not tick 0's 1).
        {"a scale of 2 from frame 10 on",
         R"([{"tick": 0, "matrix": {"translation": [0, 0, 5]}},
             {"tick": 1600, "matrix": {"scale": [2, 2, 2], "translation": [0, 0, 5]}},
             {"tick": 4800, "matrix": {"scale": [2, 2, 2], "translation": [0, 0, 5]}}])",
         FormatDoc::Matrix{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, -10, 0, 1}, 2, 2, 1},
        {"a scale that grows from 2 to 4",
         R"([{"tick": 0, "matrix": {"translation": [0, 0, 5]}},
             {"tick": 1600, "matrix": {"scale": [2, 2, 2], "translation": [0, 0, 5]}},
             {"tick": 4800, "matrix": {"scale": [4, 4, 4], "translation": [0, 0, 5]}}])",
         FormatDoc::Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -5, 0, 1}, 2, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string nodes = R"({"name": "Grow", "object": {"type": "dummy"}, "tm": )" + std::string(c.tm) +
                                  "}, " + skin + std::string(FormatDoc::AABB_NODE);
        const FormatDoc::Export exported(FormatDoc::scene(nodes, kAnimated + R"(, "frames": [10, 30])"), kTemplates,
                                         kDefaultTexture);
        ASSERT_TRUE(exported.ok());
        const FormatDoc::Model& model = exported.file.content;
        const FormatDoc::SubMesh& sub = model.mesh("Skin")->subMeshes.at(0);
        ASSERT_EQ(sub.patches.size(), 1u);
        ASSERT_EQ(sub.patches[0].bones.size(), 1u);
        const size_t grow = sub.patches[0].bones[0];
        ASSERT_EQ(model.bones.at(grow).name, "Grow");
        expectMatrixNear(sub.patches[0].matrices[0], c.bind, "bind matrix");

        // Host (1, 0, 0) lies (1, 0, -5) from the dummy at tick 0: at a
        // scale of s the host puts it at (s, 0, 5 - 5s).
        const Vec3 stored = vec3(sub.floats(vertexNear(sub, FormatDoc::engineAxes(1, 0, 0)), FormatDoc::POSITION, 3));
        const Vec3 bound = FormatDoc::transformPoint(sub.patches[0].matrices[0], stored);
        expectVec3(FormatDoc::transformPoint(FormatDoc::worldTransform(model.bones, grow), bound),
                   FormatDoc::engineAxes(c.firstScale, 0, 5 - 5 * c.firstScale), "posed at the first exported frame");
        const FormatDoc::BoneTrack* track = model.animations.at(0).track("Grow");
        ASSERT_NE(track, nullptr);
        const FormatDoc::Matrix last = FormatDoc::keyTransform(
            track->scale.keys.back().value, track->rotation.keys.back().value, track->translation.keys.back().value);
        expectVec3(vec3(track->scale.keys.back().value), {c.lastKey, c.lastKey, c.lastKey}, "the last scale key");
        expectVec3(FormatDoc::transformPoint(last, bound), FormatDoc::engineAxes(c.lastScale, 0, 5 - 5 * c.lastScale),
                   "posed at the last frame");
    }
}

// Where vertices are, by export type, at the first exported frame (frame
// 10, tick 1600): the node's own frame (animated, rigid), the bind pose
// (skinned), the world (static), the object offset with the node's rotation
// and scale (splice). Static and splice meshes keep their node's walk index.
TEST(ModelFormatDoc, WhereVerticesAre)
{
    const std::string moving =
        R"("objectOffset": {"translation": [0, 1, 0]},
           "tm": [{"tick": 0, "matrix": {"translation": [3, 0, 0]}},
                  {"tick": 1600, "matrix": {"translation": [4, 0, 0], "rotation": [0, 0, 90], "scale": [2, 2, 2]}}], )";
    const std::string mesh = R"("mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]})";
    const std::string nodes =
        R"({"name": "Bip01", "object": {"type": "dummy"},
            "tm": [{"tick": 0, "matrix": {"translation": [0, 0, 5]}}, {"tick": 1600, "matrix": {"translation": [0, 0, 7]}}]},
           {"name": "Rigid", )" +
        moving + R"("object": {"type": "mesh", )" + mesh + R"(},
            "children": [{"name": "BSPDATA", "localTm": {"translation": [0, 0, 1]}, "object": {"type": "mesh", )" +
        mesh + R"(}}]},
           {"name": "Skinned", )" +
        moving + R"("object": {"type": "mesh", )" + mesh +
        R"(, "modifiers": [{"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]]]}]}},
           {"name": "Inited", "tm": {"translation": [3, 0, 0]}, "object": {"type": "mesh", )" +
        mesh + R"(, "modifiers": [{"type": "skin", "bones": ["Bip01"], "skinInitTm": {"translation": [0, 0, 100]},
                   "boneInitTms": [{"bone": "Bip01", "tm": {"translation": [0, 0, 50]}}],
                   "weights": [[[0, 1]], [[0, 1]], [[0, 1]]]}]}},
           {"name": "Phys", "tm": {"translation": [3, 0, 0]}, "object": {"type": "mesh", )" +
        mesh + R"(, "modifiers": [{"type": "physique", "initTms": [{"node": "Phys", "tm": {"translation": [0, 0, 200]}}],
                   "vertices": [{"type": 1, "bone": "Bip01"}, {"type": 1, "bone": "Bip01"}, {"type": 1, "bone": "Bip01"}]}]}}, )" +
        FormatDoc::AABB_NODE;
    const FormatDoc::ExportFolder folder(
        FormatDoc::scene(nodes, R"("output": "m.zmod", "sourceRoot": "art", "targetRoot": "res", "frames": [10, 30])"),
        kTemplates, kDefaultTexture);
    using Corners = std::array<Vec3, 3>; // host corners 0, 1, 2
    const struct {
        const char* type;
        const char* mesh;
        Corners at;
        float bindY; // the translation of the bind matrix along the engine's y
    } cases[] = {
        {"animated", "Rigid", {{{0, 0, 1}, {1, 0, 1}, {0, 0, 2}}}, 0},
        {"animated", "Skinned", {{{3, 0, 1}, {4, 0, 1}, {3, 0, 2}}}, -5},
        {"animated", "Inited", {{{0, 100, 0}, {1, 100, 0}, {0, 100, 1}}}, -50},
        {"animated", "Phys", {{{0, 200, 0}, {1, 200, 0}, {0, 200, 1}}}, -5},
        {"static", "Rigid", {{{2, 0, 0}, {2, 0, 2}, {0, 0, 0}}}, 0},
        {"splice", "Rigid", {{{-2, 0, 0}, {-2, 0, 2}, {-4, 0, 0}}}, 0},
    };
    ExportsByType exports(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.mesh);
        const FormatDoc::SubMesh* sub = exports.triangle(c.type, c.mesh);
        ASSERT_NE(sub, nullptr);
        // The stored triangle holds the three corners, in either order.
        for (const Vec3& want : c.at)
            vertexNear(*sub, want);
        if (!sub->patches.empty()) {
            EXPECT_NEAR(sub->patches.at(0).matrices.at(0)[13], c.bindY, 1e-4f);
        }
        if (std::string(c.type) != "animated") {
            EXPECT_FALSE(exports.model().hasSkeleton);
            EXPECT_TRUE(exports.model().animations.empty());
            EXPECT_TRUE(exports.model().anchors.empty());
            // Root 0, Bip01 1, Rigid 2.
            EXPECT_EQ(exports.model().mesh(c.mesh)->bone, 2);
        }
        // Collision data under a mesh's node belongs to its splice model
        // alone.
        EXPECT_EQ(exports.model().hasBsp, std::string(c.type) == "splice");
    }
    // There it lies where it is relative to the node, turned and scaled by
    // the node without its position: host (0, 0, 1) and (1, 0, 1), (0, 1, 1)
    // times 2, turned a quarter about z.
    ASSERT_NE(exports.triangle("splice", "Rigid"), nullptr);
    const std::vector<Vec3>& bsp = exports.model().bsp.positions;
    ASSERT_EQ(bsp.size(), 3u);
    expectVec3(bsp[0], {0, 2, 0}, "BSP position 0");
    expectVec3(bsp[1], {0, 2, 2}, "BSP position 1");
    expectVec3(bsp[2], {-2, 2, 0}, "BSP position 2");
}

// A stored triangle is its host face with the second and third corner
// exchanged, unless the transform that takes the mesh to the world in the
// engine mirrors. The host corners are told apart by their texture
// coordinates.
TEST(ModelFormatDoc, WindingFollowsTheTransformToTheWorld)
{
    const auto node = [](const std::string& name, const std::string& members, const std::string& modifiers = "") {
        return R"({"name": ")" + name + R"(", )" + members +
               R"("object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]],
                  "maps": {"1": {"verts": [[0, 0], [1, 0], [0, 1]], "faces": [[0, 1, 2]]}}})" +
               modifiers + "}}, ";
    };
    const std::string skin = R"(, "modifiers": [{"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]]])";
    const std::string nodes =
        R"({"name": "Bip01", "object": {"type": "dummy"}}, )" + node("Plain", R"("tm": {"translation": [1, 2, 3]}, )") +
        node("NodeMirrors", R"("tm": {"scale": [1, 1, -1], "translation": [5, 0, 0]}, )") +
        node("OffsetMirrors", R"("objectOffset": {"scale": [-1, 1, 1]}, )") +
        node("BothMirror", R"("tm": {"scale": [1, 1, -1]}, "objectOffset": {"scale": [-1, 1, 1]}, )") +
        node("InitMirrors", "", skin + R"(, "skinInitTm": {"scale": [1, -1, 1]}}])") +
        node("InitPlain", R"("tm": {"scale": [1, 1, -1]}, )", skin + R"(, "skinInitTm": {"translation": [0, 0, 1]}}])") +
        FormatDoc::AABB_NODE;
    const FormatDoc::ExportFolder folder(
        FormatDoc::scene(nodes, R"("output": "m.zmod", "sourceRoot": "art", "targetRoot": "res", "uvSets": 1)"),
        kTemplates, kDefaultTexture);
    const struct {
        const char* type;
        const char* mesh;
        bool exchanged;
    } cases[] = {
        {"static", "Plain", true},
        {"static", "NodeMirrors", false},
        {"static", "OffsetMirrors", false},
        {"static", "BothMirror", true},
        {"splice", "Plain", true},
        {"splice", "NodeMirrors", false},
        {"splice", "OffsetMirrors", false},
        {"animated", "Plain", true},
        {"animated", "NodeMirrors", false},
        {"animated", "OffsetMirrors", false},
        {"animated", "BothMirror", true},
        {"animated", "InitMirrors", false},
        {"animated", "InitPlain", true},
    };
    ExportsByType exports(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.mesh);
        const FormatDoc::SubMesh* sub = exports.triangle(c.type, c.mesh);
        ASSERT_NE(sub, nullptr);
        // Host corner 1 has the coordinates (1, 0), stored (1, 1).
        const std::vector<float> second = sub->floats(sub->indices[1], FormatDoc::TEXCOORD, 2);
        const std::vector<float> third = sub->floats(sub->indices[2], FormatDoc::TEXCOORD, 2);
        EXPECT_EQ(second, (c.exchanged ? std::vector<float>{0, 0} : std::vector<float>{1, 1}));
        EXPECT_EQ(third, (c.exchanged ? std::vector<float>{1, 1} : std::vector<float>{0, 0}));
    }
}

// Texture set k is the k-th mapping channel from 1 up that the mesh has; a
// set past them repeats set 0. Colours: channel 0 and the alpha channel,
// clamped, white and opaque without them.
TEST(ModelFormatDoc, TextureSetsAndColoursComeFromTheirChannels)
{
    const std::string nodes =
        R"({"name": "OneThree", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]],
             "maps": {"1": {"verts": [[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]], "faces": [[0, 1, 2]]},
                      "3": {"verts": [[0.7, 0.75], [0.9, 1], [0.25, 0.5]], "faces": [[0, 1, 2]]},
                      "0": {"verts": [[1.5, -0.5, 0.5], [1, 1, 1], [0, 0, 0]], "faces": [[0, 1, 2]]},
                      "-2": {"verts": [[2, 0, 0], [0.5, 0, 0], [-1, 0, 0]], "faces": [[0, 1, 2]]}}}}},
           {"name": "OneTwo", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]],
             "maps": {"1": {"verts": [[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]], "faces": [[0, 1, 2]]},
                      "2": {"verts": [[0.7, 0.75], [0.9, 1], [0.25, 0.5]], "faces": [[0, 1, 2]]}}}}},
           {"name": "Bare", )" +
        std::string(kTriangleObject) + "}";
    const FormatDoc::Export exported(
        FormatDoc::scene(nodes, R"("type": "static", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res",
                                  "normals": false, "vertexColours": true, "uvSets": 3)"),
        kTemplates, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    using Uv = std::vector<float>;
    const struct {
        const char* mesh;
        Vec3 host; // a host corner, placed in the world as it is (static)
        std::vector<Uv> sets;
        std::array<uint8_t, 4> colour;
    } cases[] = {
        {"OneThree", {0, 0, 0}, {{0.1f, 0.8f}, {0.7f, 0.25f}, {0.1f, 0.8f}}, {0x7f, 0x00, 0xff, 0xff}},
        {"OneThree", {1, 0, 0}, {{0.3f, 0.6f}, {0.9f, 0}, {0.3f, 0.6f}}, {0xff, 0xff, 0xff, 0x7f}},
        {"OneThree", {0, 1, 0}, {{0.5f, 0.4f}, {0.25f, 0.5f}, {0.5f, 0.4f}}, {0x00, 0x00, 0x00, 0x00}},
        {"OneTwo", {1, 0, 0}, {{0.3f, 0.6f}, {0.9f, 0}, {0.3f, 0.6f}}, {0xff, 0xff, 0xff, 0xff}},
        {"Bare", {1, 0, 0}, {}, {0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mesh);
        const FormatDoc::SubMesh& sub = file.content.mesh(c.mesh)->subMeshes.at(0);
        const size_t v = vertexNear(sub, FormatDoc::engineAxes(c.host.x, c.host.y, c.host.z));
        for (uint32_t set = 0; set < 3; ++set) {
            const uint8_t* element = sub.element(v, FormatDoc::TEXCOORD, set);
            if (c.sets.empty()) {
                EXPECT_EQ(element, nullptr) << set;
                continue;
            }
            const Uv uv = sub.floats(v, FormatDoc::TEXCOORD, 2, set);
            EXPECT_NEAR(uv.at(0), c.sets[set][0], 1e-6f) << set;
            EXPECT_NEAR(uv.at(1), c.sets[set][1], 1e-6f) << set;
        }
        EXPECT_EQ(sub.bytes4(v, FormatDoc::COLOUR), c.colour);
    }
}

// Tangents and binormals follow texture set 0 as stored, along growing u
// and growing stored v; tangent x binormal is the normal, or its negation
// where the mapping mirrors. Set 1 (channel 2, u along the host's y) does
// not turn them.
TEST(ModelFormatDoc, TheTangentFrameFollowsTextureSetZero)
{
    const std::string quad =
        R"("mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]], "faces": [[0, 1, 2], [2, 1, 3]],
                                 "maps": {"1": {"verts": )";
    const std::string nodes = R"({"name": "Quad", "object": {"type": "mesh", )" + quad +
                              R"([[0, 0], [1, 0], [0, 1], [1, 1]], "faces": [[0, 1, 2], [2, 1, 3]]},
                  "2": {"verts": [[0, 0], [0, 1], [1, 0], [1, 1]], "faces": [[0, 1, 2], [2, 1, 3]]}}}}},
           {"name": "Mirrored", "object": {"type": "mesh", )" +
                              quad + R"([[1, 0], [0, 0], [1, 1], [0, 1]], "faces": [[0, 1, 2], [2, 1, 3]]}}}}})";
    const FormatDoc::Export exported(
        FormatDoc::scene(nodes, std::string(FormatDoc::STATIC_BLOCK) + R"(, "tangents": true, "uvSets": 2)"),
        kTemplates, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const struct {
        const char* mesh;
        Vec3 tangent;
        float handedness;
    } cases[] = {{"Quad", {1, 0, 0}, 1.0f}, {"Mirrored", {-1, 0, 0}, -1.0f}};
    for (const auto& c : cases) {
        const FormatDoc::SubMesh& sub = exported.file.content.mesh(c.mesh)->subMeshes.at(0);
        ASSERT_EQ(sub.vertices(), 4u) << c.mesh;
        for (size_t v = 0; v < sub.vertices(); ++v) {
            const std::string what = std::string(c.mesh) + " vertex " + std::to_string(v);
            const Vec3 n = vec3(sub.floats(v, FormatDoc::NORMAL, 3));
            const Vec3 t = vec3(sub.floats(v, FormatDoc::TANGENT, 3));
            const Vec3 b = vec3(sub.floats(v, FormatDoc::BINORMAL, 3));
            expectVec3(n, {0, 1, 0}, what + " normal");
            expectVec3(t, c.tangent, what + " tangent");
            expectVec3(b, {0, 0, -1}, what + " binormal");
            const Vec3 cross{t.y * b.z - t.z * b.y, t.z * b.x - t.x * b.z, t.x * b.y - t.y * b.x};
            EXPECT_NEAR(cross.x * n.x + cross.y * n.y + cross.z * n.z, c.handedness, 1e-5f) << what;
        }
    }
}

// The axes are exchanged by a float quarter turn: a stored y is the host's
// z less 4.37e-8 of the host's y, a stored z the host's y plus 4.37e-8 of
// the host's z, within about 1e-7 of the largest value beside them.
TEST(ModelFormatDoc, TheAxesAreExchangedWithinFloatRounding)
{
    const std::string nodes =
        R"({"name": "Unit", "object": {"type": "dummy"}, "tm": {"scale": [100, 100, 100]},
            "children": [{"name": "Pelvis", "object": {"type": "bone"}, "localTm": {"translation": [3.21, -0.57, 9.87]}}]},
           {"name": "Tri", )" +
        kTriangleObject + "}, " + FormatDoc::AABB_NODE;
    const FormatDoc::Export exported(FormatDoc::scene(nodes, kAnimated), kTemplates, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const float cosine = std::cos(1.5707964f);
    ASSERT_NEAR(cosine, -4.37e-8f, 1e-10f);
    // The host's (x, y, z) as stored.
    const auto exchanged = [&](Vec3 h) { return Vec3{h.x, h.z + cosine * h.y, h.y - cosine * h.z}; };
    const auto expectExchanged = [&](const Vec3& got, const Vec3& host, const std::string& what) {
        const Vec3 want = exchanged(host);
        const float bound = 1e-7f * std::max({std::abs(host.x), std::abs(host.y), std::abs(host.z)});
        EXPECT_NEAR(got.x, want.x, bound) << what;
        EXPECT_NEAR(got.y, want.y, bound) << what;
        EXPECT_NEAR(got.z, want.z, bound) << what;
    };

    const FormatDoc::SubMesh& tri = exported.file.content.mesh("Tri")->subMeshes.at(0);
    const Vec3 corner = vec3(tri.floats(vertexNear(tri, {0, 0, 1}), FormatDoc::POSITION, 3));
    expectExchanged(corner, {0, 1, 0}, "the corner (0, 1, 0)");
    EXPECT_FLOAT_EQ(corner.y, -4.371139e-8f);

    // Below the dummy the host's (3.21, -0.57, 9.87) is taken x 100.
    const Vec3 host{321, -57, 987};
    const FormatDoc::BoneTrack* pelvis = exported.file.content.animations.at(0).track("Pelvis");
    ASSERT_NE(pelvis, nullptr);
    ASSERT_FALSE(pelvis->translation.keys.empty());
    const Vec3 key = vec3(pelvis->translation.keys.front().value);
    expectExchanged(key, host, "Pelvis's translation key");
    EXPECT_NEAR(key.z, -56.99996f, 1e-5f);
    EXPECT_GT(std::abs(key.z + 57.0f), 4e-5f) << "the plain exchange";
    const auto& bones = exported.file.content.bones;
    const auto rest = std::find_if(bones.begin(), bones.end(), [](const auto& b) { return b.name == "Pelvis"; });
    ASSERT_NE(rest, bones.end());
    expectExchanged(translationRow(rest->transform), host, "Pelvis's rest transform");
}

// A vertex with one influence weighs 255, whatever its weight; shares are
// rounded down, a share within float error below a step taken as it.
TEST(ModelFormatDoc, ALoneInfluenceWeighs255)
{
    const FormatDoc::Export exported(
        FormatDoc::scene(
            R"({"name": "Bip01", "object": {"type": "dummy"}}, {"name": "Bip02", "object": {"type": "dummy"}},
                            {"name": "Strip", "object": {"type": "mesh",
                             "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [2, 0, 0], [2, 1, 0],
                                                [3, 0, 0]],
                                      "faces": [[0, 1, 2], [1, 3, 2], [1, 4, 3], [4, 5, 3], [4, 6, 5]]},
                             "modifiers": [{"type": "skin", "bones": ["Bip01", "Bip02"],
                               "weights": [[[0, 0.007]], [[1, 0.3]], [[0, 1]], [[1, 2.5]], [[0, 0.5], [1, 0.5]],
                                           [[0, 0.1], [1, 0.1]], [[0, 0.288], [1, 0.12]]]}]}}, )" +
                std::string(FormatDoc::AABB_NODE),
            kAnimated),
        kTemplates, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    const FormatDoc::SubMesh& sub = file.content.mesh("Strip")->subMeshes.at(0);
    const struct {
        Vec3 at;
        std::array<uint8_t, 4> weights;
    } cases[] = {
        {{0, 0, 0}, {255, 0, 0, 0}},
        {{1, 0, 0}, {255, 0, 0, 0}},
        {{0, 0, 1}, {255, 0, 0, 0}},
        {{1, 0, 1}, {255, 0, 0, 0}},
        {{2, 0, 0}, {127, 127, 0, 0}},
        {{2, 0, 1}, {127, 127, 0, 0}},
        // Shares of 180 and 75 exactly, which the float weights fall short
        // of by less than float error.
        {{3, 0, 0}, {180, 75, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sub.bytes4(vertexNear(sub, c.at), FormatDoc::WEIGHTS), c.weights) << c.at.x << " " << c.at.z;
}

// A material track holds one value a frame from the first exported frame:
// a float (key type 0, the material without the parameter) or a colour's
// red, green and blue (key type 2, the material with the colour at tick 0
// and its alpha). A single animation holds none.
TEST(ModelFormatDoc, MaterialTracksHoldWhatTheParameterLeavesOut)
{
    const char* templates = R"(<Materials><Template name="water"><Params>
        <Param name="g_Wave" type="float"/><Param name="g_Tint" type="color"/><Param name="g_Depth" type="float"/>
        </Params></Template></Materials>)";
    const std::string materials =
        R"("materials": {"Water": {"type": "shader", "effectFile": "max_water.fx", "params": [
            {"name": "g_Wave", "type": "float", "animated": true, "keys": [{"tick": 0, "value": 0.5}, {"tick": 2400, "value": 3.5}]},
            {"name": "g_Tint", "type": "frgba", "animated": true,
             "keys": [{"tick": 0, "value": [1, 0, 0, 0.6]}, {"tick": 2400, "value": [0, 0, 1, 0.2]}]},
            {"name": "g_Depth", "type": "float", "value": 2}]}}, )";
    const FormatDoc::Export exported(
        FormatDoc::scene(R"({"name": "Pool", "material": "Water", )" + std::string(kTriangleObject) + "}, " +
                             FormatDoc::AABB_NODE,
                         R"("type": "animated", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res", "frames": [10, 30])",
                         materials),
        templates);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    const FormatDoc::Material& water = file.content.mesh("Pool")->subMeshes.at(0).material;
    EXPECT_EQ(water.names(), (std::vector<std::string>{"g_Tint", "g_Depth"}));
    const FormatDoc::Param* tint = water.find("g_Tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->value.size(), 16u);
    EXPECT_EQ((std::vector<float>{tint->f(0), tint->f(1), tint->f(2), tint->f(3)}),
              (std::vector<float>{1, 0, 0, 0.6f}));

    const std::vector<FormatDoc::MaterialTrack>& tracks = file.content.animations.at(0).materialTracks;
    ASSERT_EQ(tracks.size(), 2u);
    const struct {
        const char* parameter;
        int32_t keyType;
        std::vector<float> first, last;
    } cases[] = {{"g_Wave", 0, {0.5f}, {3.5f}}, {"g_Tint", 2, {1, 0, 0}, {0, 0, 1}}};
    for (size_t i = 0; i < 2; ++i) {
        const FormatDoc::MaterialTrack& t = tracks[i];
        EXPECT_EQ(t.mesh, "Pool");
        EXPECT_EQ(t.material, "Water");
        EXPECT_EQ(t.parameter, cases[i].parameter);
        EXPECT_EQ(t.keyType, cases[i].keyType);
        EXPECT_TRUE(t.keys.ranges.empty());
        // Frames 10 to 30: 21 keys from 333 ms.
        ASSERT_EQ(t.keys.keys.size(), 21u);
        EXPECT_EQ(t.keys.keys.front().time, 333);
        EXPECT_EQ(t.keys.keys.back().time, 1000);
        EXPECT_EQ(t.keys.keys.front().value, cases[i].first);
        EXPECT_EQ(t.keys.keys.back().value, cases[i].last);
    }

    const ZelkTest::ProgramRun single = exported.folder.run("--type animation -o a.zanim");
    ASSERT_EQ(single.status, 0) << single.err;
    const FormatDoc::AnimationFile animation = exported.folder.animation("a.zanim");
    ASSERT_EQ(animation.error, "");
    EXPECT_FALSE(animation.content.boneTracks.empty());
    EXPECT_TRUE(animation.content.materialTracks.empty());
}

// A sequence before the exported frames holds the first exported frame's
// key, one after them the last's, one partly outside the frames it shares.
TEST(ModelFormatDoc, SequencesOutsideTheExportedFrames)
{
    const FormatDoc::ExportFolder folder(
        FormatDoc::scene(R"({"name": "Bip01", "object": {"type": "dummy"},
             "tm": [{"tick": 0, "matrix": {"translation": [0, 0, 0]}}, {"tick": 1920, "matrix": {"translation": [0, 0, 2]}},
                    {"tick": 2400, "matrix": {"translation": [0, 0, 3]}}, {"tick": 3200, "matrix": {"translation": [0, 0, 4]}}],
             "noteTracks": [[{"tick": 0, "text": "ZelkBegin -name 1"}, {"tick": 800, "text": "ZelkEnd"},
                             {"tick": 1280, "text": "ZelkBegin -name 2"}, {"tick": 2400, "text": "ZelkEnd"},
                             {"tick": 3520, "text": "ZelkBegin -name 3"}, {"tick": 4800, "text": "ZelkEnd"}]]})",
                         R"("type": "animation", "output": "a.zanim", "frames": [10, 20])"),
        "");
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    const FormatDoc::AnimationFile file = folder.animation("a.zanim");
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.content.sequences.size(), 3u);
    EXPECT_EQ(file.content.sequences[0].startMs, 0u);
    EXPECT_EQ(file.content.sequences[0].endMs, 166u);
    const FormatDoc::KeyArray& t = file.content.track("Bip01")->translation;
    ASSERT_EQ(t.ranges.size(), 3u);
    const auto keysOf = [&](size_t sequence) {
        std::vector<std::pair<int32_t, float>> out; // time, engine y
        for (int32_t k = t.ranges[sequence].first; k <= t.ranges[sequence].second; ++k)
            out.emplace_back(t.keys.at(size_t(k)).time, t.keys.at(size_t(k)).value.at(1));
        return out;
    };
    // Frames 0 to 5: the first exported frame, 10 (333 ms).
    EXPECT_EQ(keysOf(0), (std::vector<std::pair<int32_t, float>>{{333, 0.0f}}));
    // Frames 8 to 15: frames 10 to 15, here 10, 12 (where it moves) and 15.
    EXPECT_EQ(keysOf(1).front(), (std::pair<int32_t, float>{333, 0.0f}));
    EXPECT_EQ(keysOf(1).back(), (std::pair<int32_t, float>{500, 3.0f}));
    // Frames 22 to 30: the last exported frame, 20 (666 ms).
    EXPECT_EQ(keysOf(2), (std::vector<std::pair<int32_t, float>>{{666, 4.0f}}));
}

// A mesh without submeshes (here its one sub-material has no faces) has
// the bone -1.
TEST(ModelFormatDoc, AMeshWithoutSubmeshesFollowsNoBone)
{
    const FormatDoc::Export exported(
        FormatDoc::scene(R"({"name": "Empty", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0]], "faces": []}}}, )" +
                             std::string(FormatDoc::AABB_NODE),
                         kAnimated),
        kTemplates, kDefaultTexture);
    ASSERT_TRUE(exported.ok());
    const FormatDoc::ModelFile& file = exported.file;
    const FormatDoc::Mesh* empty = file.content.mesh("Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->subMeshes.empty());
    EXPECT_EQ(empty->bone, -1);
}

} // namespace
