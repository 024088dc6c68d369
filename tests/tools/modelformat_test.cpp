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
#include "engine/resources/zelkxmldata.h"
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

// The scene as the host stand-in holds it, the running host while this lives.
struct HostScene {
    HostScene()
    {
        MaxSDK::SceneLoadResult loaded = MaxSDK::loadSceneText(kScene);
        error = loaded.error;
        scene = std::move(loaded.scene);
        if (scene)
            scene->makeCurrent();
    }
    ~HostScene() { MaxSDK::SetCOREInterface(nullptr); }
    HostScene(const HostScene&) = delete;
    HostScene& operator=(const HostScene&) = delete;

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

// Identity is (0, 0, 0, -1); a quarter turn about the host's z, the
// engine's y, is (0, 0.7071, 0, -0.7071).
TEST_F(ExportedScene, RotationKeysHaveTheHostsWNegated)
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

// Bone-track arrays have one range per sequence; material-parameter key
// arrays have none, and no array carries tangents.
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
    }
}

// Of five weights the four largest are kept, each its share of the four.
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
                "weights": [[[4, 0.04], [0, 0.5], [2, 0.1], [1, 0.3], [3, 0.06]], [[0, 1]], [[0, 1]]]}]}},
              {"name": "AABB", "object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 1, 1], [1, 0, 0]], "faces": [[0, 1, 2]]}}}]})",
        kTemplates, {"art/toolres/default_texture.dds"});
    const ZelkTest::ProgramRun run = folder.run("");
    ASSERT_EQ(run.status, 0) << run.err;
    const FormatDoc::ModelFile file = FormatDoc::readModelFile(folder.bytes("m.zmod"));
    ASSERT_EQ(file.error, "");
    const FormatDoc::SubMesh& sub = file.content.mesh("Tri")->subMeshes.at(0);
    EXPECT_EQ(sub.maxInfluences, 4u);
    ASSERT_EQ(sub.patches.size(), 1u);
    const size_t v = [&] {
        for (size_t i = 0; i < sub.vertices(); ++i)
            if (sub.floats(i, FormatDoc::POSITION, 3) == std::vector<float>{0, 0, 0})
                return i;
        return size_t(0);
    }();
    // 0.5, 0.3, 0.1 and 0.06 of 0.96.
    EXPECT_EQ(sub.bytes4(v, FormatDoc::WEIGHTS), (std::array<uint8_t, 4>{132, 79, 26, 15}));
    std::vector<std::string> order;
    for (uint8_t slot : sub.bytes4(v, FormatDoc::INDICES))
        order.push_back(file.content.bones.at(sub.patches[0].bones.at(slot)).name);
    EXPECT_EQ(order, (std::vector<std::string>{"B1", "B2", "B3", "B4"}));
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

} // namespace
