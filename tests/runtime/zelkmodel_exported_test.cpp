// A scene written as a scene file, exported by the command-line host,
// loaded by the resource manager and played by a model's player, held
// against the host stand-in at the same ticks: the shader material's
// animated float and colour in both sequences, on a rigid and on a skinned
// mesh, and the facing of every triangle of rigid parts that a negative
// scale mirrors (their own node's, a parent's, and one cancelled by a
// mirroring object offset), posed by their bones in the animated model and
// as stored in the static and splice models of the same scene.
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/resources/zelkxmldata.h"
#include "engine/runtime/zelkanimplayer.h"
#include "engine/runtime/zelkmodel.h"
#include "engine/runtime/zelkshadercontext.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tests/runtime/runtimetestutil.h"
#include "tests/support/hostaxes.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace MaxSDK;

namespace {

constexpr int TICKS_PER_FRAME = 160;
constexpr int LAST_FRAME = 30;
// Sequence 1 over frames 0 to 10, sequence 2 (looping) over 20 to 30.
constexpr int SEQUENCE_FRAMES[2][2] = {{0, 10}, {20, 30}};
constexpr float ALPHA = 0.6f;

// The animated parameters' values at frame f: a float from 0.5 to 3.5 and a
// colour whose alpha does not move.
float pulseAt(int f)
{
    return 0.5f + 0.1f * float(f);
}
std::array<float, 3> tintAt(int f)
{
    return {0.1f + 0.02f * float(f), 0.9f - 0.025f * float(f), 0.3f + 0.01f * float(f)};
}

// A box of 12 triangles with corners of their own, each turned outward (its
// corners counter-clockwise seen from outside), so that every corner's
// render normal is its face's.
std::string boxMesh(float x, float y, float z)
{
    const float h[3] = {x, y, z};
    std::ostringstream verts, faces;
    int n = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-1.0f, 1.0f}) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            // Corners around the side: u x v points along +axis.
            const float quad[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            int order[6] = {0, 1, 2, 0, 2, 3};
            if (side < 0)
                order[1] = 2, order[2] = 1, order[4] = 3, order[5] = 2;
            for (int k = 0; k < 6; ++k) {
                float p[3];
                p[axis] = side * h[axis];
                p[u] = quad[order[k]][0] * h[u];
                p[v] = quad[order[k]][1] * h[v];
                verts << (n ? ", " : "") << "[" << p[0] << ", " << p[1] << ", " << p[2] << "]";
                if (n % 3 == 0)
                    faces << (n ? ", " : "") << "[" << n << ", " << n + 1 << ", " << n + 2 << "]";
                ++n;
            }
        }
    }
    return R"({"verts": [)" + verts.str() + R"(], "faces": [)" + faces.str() + "]}";
}

std::string boxObject(float x, float y, float z)
{
    return R"({"type": "mesh", "mesh": )" + boxMesh(x, y, z) + "}";
}

std::string sceneText()
{
    std::ostringstream pulse, tint, bone;
    for (int f = 0; f <= LAST_FRAME; ++f) {
        const int tick = f * TICKS_PER_FRAME;
        const std::array<float, 3> c = tintAt(f);
        pulse << (f ? ", " : "") << R"({"tick": )" << tick << R"(, "value": )" << pulseAt(f) << "}";
        tint << (f ? ", " : "") << R"({"tick": )" << tick << R"(, "value": [)" << c[0] << ", " << c[1] << ", "
             << c[2] << ", " << ALPHA << "]}";
        bone << (f ? ", " : "") << R"({"tick": )" << tick << R"(, "matrix": {"rotation": [)" << 2 * f << ", 0, "
             << 3 * f << R"(], "translation": [)" << 0.1f * float(f) << ", 0, 5]}}";
    }
    return R"({
  "version": 1,
  "ticksPerFrame": 160,
  "animRange": [0, 4800],
  "hostDir": "host\\",
  "export": {"type": "animated", "output": "out\\anim.zmod", "normals": true,
             "thresholds": {"position": 0, "rotation": 0, "scale": 0}},
  "materials": {
    "Glow": {
      "type": "shader", "effectFile": "fx\\max_glow.fx",
      "params": [
        {"name": "g_Pulse", "type": "float", "animated": true, "keys": [)" +
           pulse.str() + R"(]},
        {"name": "g_Tint", "type": "frgba", "animated": true, "keys": [)" +
           tint.str() + R"(]}
      ]
    }
  },
  "nodes": [
    {"name": "Root", "object": {"type": "dummy"},
     "noteTracks": [[
       {"tick": 0, "text": "ZelkBegin -name 1"}, {"tick": 1600, "text": "ZelkEnd"},
       {"tick": 3200, "text": "ZelkBegin -name 2 -loop 1"}, {"tick": 4800, "text": "ZelkEnd"}
     ]],
     "children": [
       {"name": "Bone01", "object": {"type": "bone", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]}},
        "localTm": [)" +
           bone.str() + R"(],
        "children": [
          {"name": "Mirrored", "material": "Glow", "object": )" +
           boxObject(1.0f, 0.5f, 0.25f) + R"(,
           "localTm": {"scale": [-1.5, 1.5, 1.5], "rotation": [10, 20, 30], "translation": [3, 0, 0]}},
          {"name": "Straight", "material": "Glow", "object": )" +
           boxObject(1.0f, 0.5f, 0.25f) + R"(,
           "localTm": {"scale": [1.5, 1.5, 1.5], "rotation": [10, 20, 30], "translation": [-3, 0, 0]}},
          {"name": "Both", "object": )" +
           boxObject(1.0f, 0.5f, 0.25f) + R"(, "material": "Glow",
           "objectOffset": {"scale": [1, 1, -1]},
           "localTm": {"scale": [1, -1, 1], "translation": [0, 3, 0]}},
          {"name": "Pivot", "object": {"type": "helper"},
           "localTm": {"scale": [2, 2, -2], "rotation": [0, 45, 0], "translation": [0, -3, 0]},
           "children": [
             {"name": "Wing", "material": "Glow", "object": )" +
           boxObject(0.5f, 0.25f, 1.0f) + R"(,
              "localTm": {"rotation": [30, 0, 0], "translation": [0.5, 0, 0]}}
           ]}
        ]},
       {"name": "Strip", "material": "Glow",
        "object": {"type": "mesh",
                   "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], "faces": [[0, 1, 2], [2, 3, 0]]},
                   "modifiers": [{"type": "skin", "bones": ["Bone01"],
                                  "weights": [[[0, 1]], [[0, 1]], [[0, 1]], [[0, 1]]]}]}}
     ]},
    {"name": "AABB", "object": {"type": "mesh", "mesh": {"verts": [[-9, -9, -9], [9, 9, 9], [9, -9, 9]], "faces": [[0, 1, 2]]}}}
  ]
}
)";
}

constexpr const char* TEMPLATES = R"(<?xml version="1.0" encoding="UTF-8"?>
<Materials>
    <Template name="glow">
        <Params>
            <Param name="g_Pulse" type="float" default="9"/>
            <Param name="g_Tint" type="color"/>
        </Params>
        <Technique name="main" lod="0" usage="2"/>
    </Template>
</Materials>
)";

const char* const RIGID_PARTS[] = {"Mirrored", "Straight", "Both", "Wing"};

Zelk::Vector3 engineDirection(const Point3& d)
{
    return ZelkTest::enginePoint(d);
}

float length(const Zelk::Vector3& v)
{
    return std::sqrt(v.dot(v));
}

Zelk::Vector3 unit(const Zelk::Vector3& v)
{
    return v / length(v);
}

// One triangle where it is drawn: its corners and their normals.
struct Triangle {
    std::array<Zelk::Vector3, 3> corner;
    std::array<Zelk::Vector3, 3> normal;
};

// The host's triangles of a mesh node at a tick, in engine axes: the
// corners in world space and the way each corner's render normal faces
// there (by the inverse transpose of the object's transform), less
// `origin`.
std::vector<Triangle> hostTriangles(INode* node, TimeValue tick, const Point3& origin = Point3(0, 0, 0))
{
    Mesh& mesh = static_cast<TriObject*>(node->GetObjectRef())->mesh;
    mesh.buildNormals();
    const Matrix3 toWorld = node->GetObjectTM(tick);
    const Matrix3 inverse = Inverse(toWorld);
    std::vector<Triangle> out;
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const Face& face = mesh.faces[size_t(f)];
        Triangle t;
        for (int k = 0; k < 3; ++k) {
            t.corner[size_t(k)] = ZelkTest::enginePoint(mesh.verts[face.v[k]] * toWorld - origin);
            const RVertex* rv = mesh.getRVertPtr(int(face.v[k]));
            EXPECT_TRUE(rv && rv->normalCount() == 1);
            const Point3 n = rv ? rv->rn.getNormal() : Point3(0, 0, 0);
            Point3 w;
            for (int c = 0; c < 3; ++c)
                w[c] = n.x * inverse(c, 0) + n.y * inverse(c, 1) + n.z * inverse(c, 2);
            t.normal[size_t(k)] = unit(engineDirection(w));
        }
        out.push_back(t);
    }
    return out;
}

Zelk::Vector3 vectorAt(const Zelk::VertexData& vertices, uint32_t v, uint32_t semantic)
{
    const Zelk::VertexElement* e = Zelk::findVertexElement(vertices.getDeclaration(), semantic, -1);
    EXPECT_NE(e, nullptr);
    Zelk::Vector3 out(0, 0, 0);
    if (const uint8_t* bytes = e ? vertices.getElementData(v, *e) : nullptr)
        std::memcpy(&out, bytes, sizeof out);
    return out;
}

// The triangles of a mesh's submeshes as stored, each corner moved by `pose`
// (12 floats: the rows of a bone's transposed world matrix, as g_BoneTM
// holds them) when given.
std::vector<Triangle> storedTriangles(const Zelk::MeshData& mesh, const std::vector<float>& pose = {})
{
    const auto move = [&](const Zelk::Vector3& p, float w) {
        if (pose.empty())
            return p;
        return Zelk::Vector3(pose[0] * p.x + pose[1] * p.y + pose[2] * p.z + pose[3] * w,
                             pose[4] * p.x + pose[5] * p.y + pose[6] * p.z + pose[7] * w,
                             pose[8] * p.x + pose[9] * p.y + pose[10] * p.z + pose[11] * w);
    };
    std::vector<Triangle> out;
    for (const Zelk::SubMeshData* sub : mesh.getSubMeshes()) {
        const Zelk::VertexData& vertices = *sub->getVertexData();
        const Zelk::IndexData& indices = *sub->getIndexData();
        for (uint64_t i = 0; i + 2 < indices.getIndexCount(); i += 3) {
            Triangle t;
            for (size_t k = 0; k < 3; ++k) {
                const uint16_t v = indices.getIndices()[i + k];
                t.corner[k] = move(vectorAt(vertices, v, Zelk::VES_POSITION), 1.0f);
                t.normal[k] = unit(move(vectorAt(vertices, v, Zelk::VES_NORMAL), 0.0f));
            }
            out.push_back(t);
        }
    }
    return out;
}

// Every drawn triangle lies where the host's triangle of the same face lies
// (its corners in any order) and faces where the host's render normals
// face: the normal of its winding (the way a renderer culls it) and each of
// its normals. Answers the number of triangles that face the other way.
size_t wrongFacing(const std::vector<Triangle>& drawn, const std::vector<Triangle>& host, const std::string& what)
{
    EXPECT_EQ(drawn.size(), host.size()) << what;
    size_t wrong = 0;
    for (size_t f = 0; f < std::min(drawn.size(), host.size()); ++f) {
        const Triangle& d = drawn[f];
        const Triangle& h = host[f];
        for (const Zelk::Vector3& p : d.corner) {
            float nearest = 1e30f;
            for (const Zelk::Vector3& q : h.corner)
                nearest = std::min(nearest, length(p - q));
            EXPECT_LT(nearest, 1e-3f) << what << ", face " << f;
        }
        const Zelk::Vector3 hostFacing = unit(h.normal[0] + h.normal[1] + h.normal[2]);
        const Zelk::Vector3 winding = unit((d.corner[1] - d.corner[0]).cross(d.corner[2] - d.corner[0]));
        bool outward = winding.dot(hostFacing) > 0.99f;
        for (const Zelk::Vector3& n : d.normal)
            outward = outward && n.dot(hostFacing) > 0.99f;
        wrong += outward ? 0 : 1;
    }
    return wrong;
}

} // namespace

class ExportedModel : public testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        m_folder = m_dir.str();
        fs::create_directories(m_dir.path() / "host" / "shaders");
        ZelkTest::writeFileText(m_dir.file("host/shaders/materials.xml"), TEMPLATES);
        ZelkTest::writeFileText(m_dir.file("scene.json"), sceneText());
        SceneLoadResult loaded = loadSceneFile(m_dir.file("scene.json"));
        ASSERT_TRUE(loaded) << loaded.error;
        m_scene = std::move(loaded.scene);
        m_scene->makeCurrent();
        ZelkTest::mountDirectory(m_files, m_folder + "/");
        // The engine reads the templates the exporter read.
        Zelk::XmlData xml;
        ASSERT_TRUE(xml.loadBuffer(TEMPLATES, std::strlen(TEMPLATES)));
        ASSERT_TRUE(m_materials.loadTemplates(xml));
    }
    void TearDown() override { SetCOREInterface(nullptr); }

    // Exports the scene with vell-export's further arguments.
    void exportScene(const std::string& args)
    {
        const ZelkTest::ProgramRun run = ZelkTest::runProgram(m_folder, VELL_EXPORT, "scene.json -q " + args);
        ASSERT_EQ(run.status, 0) << run.err;
    }

    Zelk::ModelData* load(const std::string& path)
    {
        m_loaded.push_back(Zelk::RefPtr<Zelk::Resource>::adopt(m_resources.getResource(Zelk::FixedString(path.c_str()), 0)));
        auto* model = dynamic_cast<Zelk::ModelData*>(m_loaded.back().get());
        EXPECT_NE(model, nullptr) << path;
        return model;
    }

    INode* node(const char* name) { return m_scene->findNode(MSTR::fromUtf8(name)); }

    ZelkTest::TempDir m_dir;
    std::string m_folder;
    std::unique_ptr<MemScene> m_scene;
    Zelk::FileManager m_files;
    Zelk::DummyMaterialManager m_materials;
    Zelk::ResourceManager m_resources;
    std::vector<Zelk::RefPtr<Zelk::Resource>> m_loaded;
};

// Every frame of both sequences, and between frames, played from each
// sequence's start: the engine's material values are the host's at that
// tick (the colour's red, green and blue from the track, its alpha as the
// material stores it), on the rigid and on the skinned mesh.
TEST_F(ExportedModel, MaterialTracksPlayTheHostsValuesInEverySequence)
{
    ASSERT_NO_FATAL_FAILURE(exportScene(""));
    Zelk::ModelData* data = load("out/anim.zmod");
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->getAnimations().size(), 1u);
    const Zelk::AnimationData& animation = *data->getAnimations()[0].animation;
    ASSERT_EQ(animation.getSequences().size(), 2u);
    // Two parameters on each of the five meshes that carry the material.
    EXPECT_EQ(animation.getMaterialParamTrackCount(), 10);

    IParamBlock2* block = node("Mirrored")->GetMtl()->GetParamBlock(0);
    ASSERT_NE(block, nullptr);
    const auto hostAt = [&](TimeValue tick) {
        Interval valid;
        float pulse = 0.0f;
        AColor tint;
        EXPECT_TRUE(block->GetValue(0, tick, pulse, valid));
        EXPECT_TRUE(block->GetValue(1, tick, tint, valid));
        return std::array<float, 5>{pulse, tint.r, tint.g, tint.b, tint.a};
    };
    // The host's alpha is the same at every tick; the engine keeps it.
    ASSERT_EQ(hostAt(0)[4], ALPHA);

    size_t checked = 0;
    for (size_t s = 0; s < 2; ++s) {
        const Zelk::SequenceDesc& sequence = animation.getSequences()[s];
        SCOPED_TRACE("sequence " + std::to_string(sequence.id));
        for (int f = SEQUENCE_FRAMES[s][0]; f < SEQUENCE_FRAMES[s][1]; ++f) {
            // At the frame, and halfway to the next, which lies between the
            // host's two frames.
            for (const int half : {0, 1}) {
                const TimeValue tick = f * TICKS_PER_FRAME + half * TICKS_PER_FRAME / 2;
                const uint32_t ms = uint32_t(tick) * 1000 / 4800;
                Zelk::Model model;
                model.setModelData(data);
                Zelk::AnimPlayTrack* track = model.playSequence(sequence.id, Zelk::AnimPlayParams());
                ASSERT_NE(track, nullptr);
                model.update(ms - sequence.startMs);
                ASSERT_EQ(track->time, ms);
                const std::array<float, 5> here = hostAt(f * TICKS_PER_FRAME);
                const std::array<float, 5> next = hostAt((f + 1) * TICKS_PER_FRAME);
                for (const char* mesh : {"Mirrored", "Strip"}) {
                    SCOPED_TRACE(std::string(mesh) + " at tick " + std::to_string(tick));
                    const Zelk::MeshInstance* instance = model.findMeshInstance(Zelk::FixedString(mesh));
                    ASSERT_NE(instance, nullptr);
                    ASSERT_EQ(instance->getSubMeshInstances().size(), 1u);
                    const Zelk::Material* material = instance->getSubMeshInstances()[0]->resolveMaterial(nullptr);
                    ASSERT_NE(material, nullptr);
                    float engine[5] = {-1, -1, -1, -1, -1};
                    for (const Zelk::MaterialParam* p : material->getParams()) {
                        if (p && p->name.equals("g_Pulse"))
                            std::memcpy(engine, p->value, 4);
                        if (p && p->name.equals("g_Tint"))
                            std::memcpy(engine + 1, p->value, 16);
                    }
                    for (size_t i = 0; i < 4; ++i) {
                        if (half == 0) {
                            EXPECT_FLOAT_EQ(engine[i], here[i]) << "value " << i;
                        } else {
                            EXPECT_GE(engine[i], std::min(here[i], next[i]) - 1e-6f) << "value " << i;
                            EXPECT_LE(engine[i], std::max(here[i], next[i]) + 1e-6f) << "value " << i;
                            EXPECT_NE(engine[i], here[i]) << "value " << i;
                        }
                    }
                    EXPECT_EQ(engine[4], ALPHA);
                    ++checked;
                }
            }
        }
    }
    EXPECT_EQ(checked, 80u);
}

// The rigid parts posed by the model's player through the bones' matrices
// the rigid path hands the shader, at frames of both sequences, face where
// the host shows them; so do the static model's and the splice models' of
// the same scene, as stored (a splice model lies at its node's position).
TEST_F(ExportedModel, MirroredRigidPartsFaceOutward)
{
    ASSERT_NO_FATAL_FAILURE(exportScene(""));
    Zelk::ModelData* data = load("out/anim.zmod");
    ASSERT_NE(data, nullptr);
    const Zelk::AnimationData& animation = *data->getAnimations()[0].animation;
    for (size_t s = 0; s < 2; ++s) {
        const Zelk::SequenceDesc& sequence = animation.getSequences()[s];
        for (const int f : {SEQUENCE_FRAMES[s][0], SEQUENCE_FRAMES[s][0] + 7}) {
            const TimeValue tick = f * TICKS_PER_FRAME;
            const uint32_t ms = uint32_t(tick) * 1000 / 4800;
            Zelk::Model model;
            model.setModelData(data);
            ASSERT_NE(model.getSkeleton(), nullptr);
            ASSERT_NE(model.playSequence(sequence.id, Zelk::AnimPlayParams()), nullptr);
            model.update(ms - sequence.startMs);
            Zelk::ShaderContextPool pool;
            Zelk::Renderer renderer(&pool, nullptr);
            pool.beginFrame();
            model.render(renderer, Zelk::RenderView());
            for (const char* part : RIGID_PARTS) {
                const std::string what = std::string(part) + " at frame " + std::to_string(f);
                const Zelk::MeshInstance* instance = model.findMeshInstance(Zelk::FixedString(part));
                ASSERT_NE(instance, nullptr) << what;
                const Zelk::MeshData& mesh = *instance->getMeshData();
                ASSERT_FALSE(mesh.isSkinned()) << what;
                ASSERT_GE(mesh.getBoneIndex(), 0) << what;
                ASSERT_EQ(mesh.getSubMeshes().size(), 1u) << what;
                const Zelk::ShaderContext* context = nullptr;
                for (const Zelk::ShaderContext* c : pool.usedContexts())
                    if (c->getIndexData() == mesh.getSubMeshes()[0]->getIndexData())
                        context = c;
                ASSERT_NE(context, nullptr) << what;
                const std::vector<float> pose = ZelkRuntimeTest::floatsOf(pool, *context, Zelk::SAC_BONE_TM);
                ASSERT_EQ(pose.size(), 12u) << what;
                EXPECT_EQ(wrongFacing(storedTriangles(mesh, pose), hostTriangles(node(part), tick), what), 0u)
                    << what;
            }
        }
    }

    ASSERT_NO_FATAL_FAILURE(exportScene("--type static -o out/static.zmod"));
    Zelk::ModelData* still = load("out/static.zmod");
    ASSERT_NE(still, nullptr);
    for (const char* part : RIGID_PARTS) {
        const Zelk::MeshData* mesh = nullptr;
        for (const Zelk::MeshData* m : still->getMeshes())
            if (m && m->getName().equals(part))
                mesh = m;
        ASSERT_NE(mesh, nullptr) << part;
        EXPECT_EQ(wrongFacing(storedTriangles(*mesh), hostTriangles(node(part), 0), part), 0u) << "static " << part;
    }

    ASSERT_NO_FATAL_FAILURE(exportScene("--type splice -o out/splice.zmod"));
    for (const char* part : RIGID_PARTS) {
        Zelk::ModelData* splice = load("out/" + std::string(part) + ".zmod");
        ASSERT_NE(splice, nullptr) << part;
        ASSERT_EQ(splice->getMeshes().size(), 1u) << part;
        const Point3 origin = node(part)->GetNodeTM(0).GetTrans();
        EXPECT_EQ(wrongFacing(storedTriangles(*splice->getMeshes()[0]), hostTriangles(node(part), 0, origin), part),
                  0u)
            << "splice " << part;
    }
}
