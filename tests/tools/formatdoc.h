// What the format documents are held to: a reader of model and animation
// files written from docs/model-format.md alone, which walks every field the
// document lists in its order and checks each record's class and version
// where the document fixes them, and a folder in which vell-export exports a
// scene written by a test. A test exports, reads the file with this reader
// and checks what docs/model-format.md and docs/scene-format.md say.
#pragma once

#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace FormatDoc {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
static_assert(sizeof(Vec3) == 12);

// Two 32-bit integers: a key range (first, last) or an anchor (bone, id).
struct Pair {
    int32_t first = 0, second = 0;
    bool operator==(const Pair&) const = default;
};
static_assert(sizeof(Pair) == 8);

struct Param {
    uint32_t type = 0;
    std::string name;
    std::vector<uint8_t> value; // the value bytes (none for a texture)
    std::string path;           // a texture's resource path
    float f(size_t i = 0) const
    {
        float v = 0;
        if (value.size() >= 4 * (i + 1))
            std::memcpy(&v, value.data() + 4 * i, 4);
        return v;
    }
    int32_t i() const
    {
        int32_t v = 0;
        if (value.size() >= 4)
            std::memcpy(&v, value.data(), 4);
        return v;
    }
};

struct Material {
    std::string name;
    std::string templateName;
    std::vector<Param> params;
    const Param* find(const std::string& n) const
    {
        for (const Param& p : params)
            if (p.name == n)
                return &p;
        return nullptr;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Param& p : params)
            out.push_back(p.name);
        return out;
    }
};

struct SkinPatch {
    uint32_t vertexStart = 0, vertexCount = 0, indexStart = 0, indexCount = 0;
    std::vector<uint16_t> bones;
    std::vector<std::array<float, 16>> matrices;
};

// Element formats and semantics of a declaration word.
enum Semantic : uint32_t {
    POSITION = 1,
    WEIGHTS = 2,
    INDICES = 3,
    NORMAL = 4,
    COLOUR = 5,
    TEXCOORD = 7,
    BINORMAL = 8,
    TANGENT = 9
};

inline uint32_t formatSize(uint32_t format)
{
    static const uint32_t sizes[10] = {4, 8, 12, 16, 4, 2, 4, 6, 8, 4};
    return format < 10 ? sizes[format] : 0;
}

struct SubMesh {
    uint32_t primitiveType = 0;
    uint32_t maxInfluences = 0;
    std::vector<uint16_t> indices;
    uint32_t firstVertex = 0, vertexCount = 0;
    std::vector<uint32_t> declaration;
    Vec3 lo, hi;
    std::vector<uint8_t> vertexBytes;
    bool hasMaterial = false;
    Material material;
    std::vector<SkinPatch> patches;
    size_t patchCountOffset = 0; // where the skin-patch list's count lies in the file

    uint32_t vertexSize() const
    {
        uint32_t size = 0;
        for (uint32_t w : declaration)
            size += formatSize((w >> 12) & 0xFF);
        return size;
    }
    size_t vertices() const { return vertexSize() ? vertexBytes.size() / vertexSize() : 0; }
    // The bytes of one element of vertex `v`, or null without that element.
    const uint8_t* element(size_t v, uint32_t semantic, uint32_t index = 0) const
    {
        for (uint32_t w : declaration)
            if (((w >> 20) & 0xFF) == semantic && (w >> 28) == index && v < vertices())
                return vertexBytes.data() + v * vertexSize() + ((w >> 4) & 0xFF);
        return nullptr;
    }
    std::vector<float> floats(size_t v, uint32_t semantic, size_t n, uint32_t index = 0) const
    {
        std::vector<float> out(n, 0.0f);
        if (const uint8_t* p = element(v, semantic, index))
            std::memcpy(out.data(), p, 4 * n);
        return out;
    }
    std::array<uint8_t, 4> bytes4(size_t v, uint32_t semantic) const
    {
        std::array<uint8_t, 4> out{};
        if (const uint8_t* p = element(v, semantic))
            std::memcpy(out.data(), p, 4);
        return out;
    }
};

struct Mesh {
    std::string name;
    std::vector<SubMesh> subMeshes;
    Vec3 centre, half;
    float radius = 0;
    int32_t bone = 0;
    uint8_t skinned = 0;
};

struct Bone {
    std::string name, userProperties;
    int32_t parent = 0;
    std::array<float, 16> transform{};
};

struct Key {
    int32_t time = 0;
    std::vector<float> value;
};

struct KeyArray {
    uint32_t interpolation = 0;
    std::vector<Key> keys;
    uint32_t tangents = 0;
    std::vector<Pair> ranges;
    size_t tangentCountOffset = 0;
    size_t rangesOffset = 0; // the range count, then the ranges
};

struct BoneTrack {
    std::string name;
    int32_t id = 0;
    KeyArray translation, rotation, scale;
};

struct MaterialTrack {
    std::string mesh, material, parameter;
    int32_t keyType = 0;
    KeyArray keys;
};

struct Trigger {
    int32_t time = 0, type = 0;
};
static_assert(sizeof(Trigger) == 8);

struct Sequence {
    int32_t id = 0;
    uint32_t startMs = 0, endMs = 0;
    int32_t loop = 0;
};
static_assert(sizeof(Sequence) == 16);

struct Animation {
    std::vector<Trigger> triggers;
    std::vector<Sequence> sequences;
    std::vector<BoneTrack> boneTracks;
    std::vector<MaterialTrack> materialTracks;
    const BoneTrack* track(const std::string& bone) const
    {
        for (const BoneTrack& t : boneTracks)
            if (t.name == bone)
                return &t;
        return nullptr;
    }
};

struct Bsp {
    std::vector<Vec3> positions;
    std::vector<uint16_t> indices;
    std::vector<int32_t> types;
};

struct Model {
    std::vector<Mesh> meshes;
    bool hasSkeleton = false;
    std::vector<Bone> bones;
    std::vector<Animation> animations;
    bool hasBsp = false;
    Bsp bsp;
    Vec3 lo, hi;
    uint8_t hasBounds = 0;
    std::vector<Pair> anchors;
    const Mesh* mesh(const std::string& name) const
    {
        for (const Mesh& m : meshes)
            if (m.name == name)
                return &m;
        return nullptr;
    }
};

struct Header {
    uint32_t magic = 0, version = 0, count = 0;
};

// The document's reading of one file. `error` names the first field that did
// not read as the document says; `end` is where the record ended.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_b(bytes) {}

    std::string error;
    size_t at = 0;

    bool ok() const { return error.empty(); }
    void fail(const std::string& what)
    {
        if (error.empty())
            error = what + " at offset " + std::to_string(at);
    }
    bool need(size_t n, const char* what)
    {
        if (!ok())
            return false;
        if (m_b.size() - at < n) {
            fail(std::string("the file ends inside ") + what);
            return false;
        }
        return true;
    }
    void raw(void* out, size_t n, const char* what)
    {
        if (need(n, what)) {
            std::memcpy(out, m_b.data() + at, n);
            at += n;
        } else {
            std::memset(out, 0, n);
        }
    }
    template <class T>
    T value(const char* what)
    {
        T v{};
        raw(&v, sizeof v, what);
        return v;
    }
    uint8_t u8(const char* what) { return value<uint8_t>(what); }
    uint16_t u16(const char* what) { return value<uint16_t>(what); }
    uint32_t u32(const char* what) { return value<uint32_t>(what); }
    int32_t i32(const char* what) { return value<int32_t>(what); }
    float f32(const char* what) { return value<float>(what); }
    Vec3 vec3(const char* what)
    {
        Vec3 v;
        v.x = f32(what);
        v.y = f32(what);
        v.z = f32(what);
        return v;
    }
    std::string text(const char* what)
    {
        const uint16_t n = u16(what);
        std::string s(n, '\0');
        if (n)
            raw(s.data(), n, what);
        return s;
    }
    // A raw array's count; a count the file cannot hold fails.
    uint32_t count(size_t recordSize, const char* what)
    {
        const uint32_t c = u32(what);
        if (ok() && uint64_t(c) * recordSize > m_b.size() - at) {
            fail(std::string("a count larger than the file in ") + what);
            return 0;
        }
        return c;
    }
    // A raw array of plain records.
    template <class T>
    std::vector<T> array(const char* what)
    {
        std::vector<T> out(count(sizeof(T), what));
        if (!out.empty())
            raw(out.data(), out.size() * sizeof(T), what);
        return out;
    }
    // A record list whose entries are all records of `className`, version
    // 100; `body` reads one entry's body.
    template <class Body>
    auto records(const char* className, const char* what, Body body)
    {
        std::vector<decltype(body())> out;
        const uint32_t n = count(2, what);
        for (uint32_t i = 0; i < n && ok(); ++i) {
            if (!record(className, 100)) {
                fail(std::string("a null entry of ") + what);
                break;
            }
            out.push_back(body());
        }
        return out;
    }
    // An object record's header: false for a null record. A record of
    // another class or version than the document gives fails.
    bool record(const char* className, uint16_t version)
    {
        const uint16_t v = u16("a record's version");
        if (!ok() || v == 0)
            return false;
        const uint8_t n = u8("a record's class-name length");
        std::string name(n, '\0');
        if (n)
            raw(name.data(), n, "a record's class name");
        if (ok() && (name != className || v != version))
            fail("a record " + name + " version " + std::to_string(v) + " where " + className + " version " +
                 std::to_string(version) + " belongs");
        return ok();
    }

    Header header()
    {
        Header h;
        h.magic = u32("the header");
        h.version = u32("the header");
        h.count = u32("the header");
        return h;
    }

    Material material()
    {
        Material m;
        m.name = text("a material's name");
        m.templateName = text("a material's template name");
        const uint32_t n = count(6, "a material's parameters");
        static const uint32_t valueBytes[9] = {4, 8, 12, 16, 0, 0, 16, 64, 4};
        for (uint32_t i = 0; i < n && ok(); ++i) {
            Param p;
            p.type = u32("a parameter's type");
            p.name = text("a parameter's name");
            if (p.type == 5) {
                p.path = text("a texture's path");
            } else if (p.type < 9) {
                p.value.resize(valueBytes[p.type]);
                if (!p.value.empty())
                    raw(p.value.data(), p.value.size(), "a parameter's value");
            } else {
                fail("a parameter of type " + std::to_string(p.type));
            }
            m.params.push_back(std::move(p));
        }
        return m;
    }

    SubMesh subMesh()
    {
        SubMesh s;
        s.primitiveType = u32("a submesh's primitive type");
        s.maxInfluences = u32("a submesh's bone influences");
        s.indices = array<uint16_t>("the indices");
        s.firstVertex = u32("the first vertex");
        s.vertexCount = u32("the vertex count");
        s.declaration = array<uint32_t>("the declaration");
        s.lo = vec3("the vertex bounds");
        s.hi = vec3("the vertex bounds");
        s.vertexBytes = array<uint8_t>("the vertex bytes");
        s.hasMaterial = record("Material", 102);
        if (s.hasMaterial)
            s.material = material();
        s.patchCountOffset = at;
        s.patches = records("SkinPatch", "the skin patches", [this] {
            SkinPatch p;
            p.vertexStart = u32("a patch");
            p.vertexCount = u32("a patch");
            p.indexStart = u32("a patch");
            p.indexCount = u32("a patch");
            p.bones = array<uint16_t>("a palette");
            p.matrices = array<std::array<float, 16>>("the bind matrices");
            return p;
        });
        return s;
    }

    Mesh mesh()
    {
        Mesh m;
        m.name = text("a mesh's name");
        m.subMeshes = records("SubMeshData", "the submeshes", [this] { return subMesh(); });
        m.centre = vec3("a mesh's bounds");
        m.half = vec3("a mesh's bounds");
        m.radius = f32("a mesh's bounds");
        m.bone = i32("a mesh's bone");
        m.skinned = u8("a mesh's skinned flag");
        return m;
    }

    KeyArray keyArray(size_t valueFloats)
    {
        KeyArray a;
        a.interpolation = u32("an interpolation");
        const uint32_t keys = count(4 + 4 * valueFloats, "the keys");
        for (uint32_t i = 0; i < keys && ok(); ++i) {
            Key k;
            k.time = i32("a key");
            for (size_t j = 0; j < valueFloats; ++j)
                k.value.push_back(f32("a key"));
            a.keys.push_back(std::move(k));
        }
        a.tangentCountOffset = at;
        a.tangents = count(8 * valueFloats, "the tangents");
        at += size_t(a.tangents) * 8 * valueFloats;
        a.rangesOffset = at;
        a.ranges = array<Pair>("the ranges");
        return a;
    }

    Animation animationBody()
    {
        Animation a;
        a.triggers = array<Trigger>("the triggers");
        a.sequences = array<Sequence>("the sequences");
        a.boneTracks = records("BoneTrack", "the bone tracks", [this] {
            BoneTrack t;
            t.name = text("a bone track's name");
            t.id = i32("a bone id");
            t.translation = keyArray(3);
            t.rotation = keyArray(4);
            t.scale = keyArray(3);
            return t;
        });
        a.materialTracks = records("MaterialParamTrack", "the material tracks", [this] {
            MaterialTrack t;
            t.mesh = text("a mesh name");
            t.material = text("a material name");
            t.parameter = text("a parameter name");
            t.keyType = i32("a key type");
            if (t.keyType != 0 && t.keyType != 2)
                fail("a key type " + std::to_string(t.keyType));
            t.keys = keyArray(t.keyType == 2 ? 3 : 1);
            return t;
        });
        return a;
    }

    Model model()
    {
        Model m;
        m.meshes = records("MeshData", "the meshes", [this] { return mesh(); });
        m.hasSkeleton = record("SkeletonData", 100);
        if (m.hasSkeleton) {
            m.bones = records("BoneData", "the bones", [this] {
                Bone b;
                b.name = text("a bone's name");
                b.userProperties = text("a bone's user properties");
                b.parent = i32("a bone's parent");
                raw(b.transform.data(), 64, "a bone's transform");
                return b;
            });
        }
        m.animations = records("AnimationData", "the animations", [this] { return animationBody(); });
        m.hasBsp = record("BSPData", 100);
        if (m.hasBsp) {
            m.bsp.positions = array<Vec3>("the BSP positions");
            m.bsp.indices = array<uint16_t>("the BSP indices");
            m.bsp.types = array<int32_t>("the collision types");
        }
        m.lo = vec3("the model's box");
        m.hi = vec3("the model's box");
        m.hasBounds = u8("the model's box flag");
        m.anchors = array<Pair>("the anchors");
        return m;
    }

    size_t size() const { return m_b.size(); }

private:
    const std::vector<uint8_t>& m_b;
};

// A whole file: the header, one record of the class the file holds, and
// nothing after it.
template <class T>
struct File {
    std::string error;
    Header header;
    T content;
};
using ModelFile = File<Model>;
using AnimationFile = File<Animation>;

template <class T, class Body>
File<T> readFile(const std::vector<uint8_t>& bytes, const char* className, uint16_t version, Body body)
{
    File<T> f;
    Reader r(bytes);
    f.header = r.header();
    if (r.record(className, version))
        f.content = body(r);
    else
        r.fail(std::string("no ") + className + " record");
    if (r.ok() && r.at != r.size())
        r.fail(std::to_string(r.size() - r.at) + " bytes after the record");
    f.error = r.error;
    return f;
}

inline ModelFile readModelFile(const std::vector<uint8_t>& bytes)
{
    return readFile<Model>(bytes, "ModelData", 101, [](Reader& r) { return r.model(); });
}

inline AnimationFile readAnimationFile(const std::vector<uint8_t>& bytes)
{
    return readFile<Animation>(bytes, "AnimationData", 100, [](Reader& r) { return r.animationBody(); });
}

// The material templates of the format tests' host: the Standard
// material's and a shader material's, "water".
inline const char* const TEMPLATES = R"(<Materials>
  <Template name="stdmtl"><Params>
    <Param name="g_DiffuseTex" type="texture"/><Param name="g_SpecSelfTex" type="texture"/>
    <Param name="BLEND_MODE" type="macro"/><Param name="DOUBLE_SIDE" type="macro"/>
    <Param name="USE_SELFILLUM_TEX" type="macro"/><Param name="g_SelfPower" type="float3"/>
    <Param name="g_SpecShiness" type="float"/><Param name="g_SpecPower" type="float"/>
  </Params></Template>
  <Template name="water"><Params><Param name="g_Wave" type="float"/><Param name="g_Depth" type="float"/></Params></Template>
</Materials>)";

// A host point as the document says the files store it.
inline Vec3 engineAxes(float x, float y, float z)
{
    return Vec3{x, z, y};
}

// Matrices as the document stores them: 16 floats row by row, row vectors.
using Matrix = std::array<float, 16>;

inline Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix out{};
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 4; ++c)
            for (size_t k = 0; k < 4; ++k)
                out[4 * r + c] += a[4 * r + k] * b[4 * k + c];
    return out;
}

// A rotation key as a row-vector matrix: the transpose of the usual
// column-vector form of the quaternion.
inline Matrix rotationMatrix(const std::vector<float>& q)
{
    const float x = q.at(0), y = q.at(1), z = q.at(2), w = q.at(3);
    return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),     0,
            2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),     0,
            2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y), 0,
            0,                       0,                       0,                       1};
}

// A bone's transform from its scale, rotation and translation keys: the
// rotation's rows scaled, then the translation.
inline Matrix keyTransform(const std::vector<float>& scale, const std::vector<float>& rotation,
                           const std::vector<float>& translation)
{
    Matrix m = rotationMatrix(rotation);
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c)
            m[4 * r + c] *= scale.at(r);
    for (size_t c = 0; c < 3; ++c)
        m[12 + c] = translation.at(c);
    return m;
}

// A bone's world transform: its rest transform, then its ancestors'.
inline Matrix worldTransform(const std::vector<Bone>& bones, size_t bone)
{
    Matrix world = bones.at(bone).transform;
    // A parent index that does not lead to the root stops after as many
    // steps as there are bones.
    size_t steps = 0;
    for (int32_t p = bones.at(bone).parent; p >= 0 && size_t(p) < bones.size() && steps < bones.size(); ++steps) {
        world = multiply(world, bones[size_t(p)].transform);
        p = bones[size_t(p)].parent;
    }
    return world;
}

inline Vec3 transformPoint(const Matrix& m, const Vec3& p)
{
    return Vec3{p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// A triangle mesh object, host corners (0, 0, 0), (1, 0, 0), (0, 1, 0).
inline const char* const TRIANGLE =
    R"("object": {"type": "mesh", "mesh": {"verts": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "faces": [[0, 1, 2]]}})";

// The box node an animated model needs.
inline const char* const AABB_NODE =
    R"({"name": "AABB", "object": {"type": "mesh", "mesh": {"verts": [[-1, -1, -1], [1, 1, 1], [1, -1, 1]], "faces": [[0, 1, 2]]}}})";

// Export blocks writing m.zmod, with textures under "art" copied to "res",
// and the default texture those roots need.
inline const char* const ANIMATED_BLOCK =
    R"("type": "animated", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res")";
inline const char* const STATIC_BLOCK =
    R"("type": "static", "output": "m.zmod", "sourceRoot": "art", "targetRoot": "res")";
inline const std::vector<std::string> DEFAULT_TEXTURE = {"art/toolres/default_texture.dds"};

// A scene of `nodes` (JSON members of the node list) exported by `block`
// (members of the export block), with the host folder "host\", 160 ticks a
// frame and the range 0 to 4800; `more` holds further members of the
// document, each followed by a comma.
inline std::string scene(const std::string& nodes, const std::string& block, const std::string& more = "")
{
    return R"({"version": 1, "ticksPerFrame": 160, "animRange": [0, 4800], "hostDir": "host\\", )" + more +
           R"("export": {)" + block + R"(}, "nodes": [)" + nodes + "]}";
}

// `text` as a JSON string's contents: each '\\' doubled (the paths here
// hold no other character JSON escapes).
inline std::string jsonText(std::string text)
{
    for (size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2)
        text.insert(at, 1, '\\');
    return text;
}

// The member of "materials" for a Standard material `name` whose diffuse
// map is the bitmap file `bitmap`.
inline std::string bitmapMaterial(const std::string& name, const std::string& bitmap)
{
    return "\"" + name + R"(": {"type": "standard", "maps": {"diffuse": {"map": {"type": "bitmap", "file": ")" +
           jsonText(bitmap) + "\"}}}}";
}

// A scene of one triangle node for each {name, material} of `nodes` (no
// material for ""), a unit apart, with the members `materials` of its
// material list, exported by `block`.
inline std::string texturedScene(const std::vector<std::pair<std::string, std::string>>& nodes,
                                 const std::vector<std::string>& materials, const std::string& block)
{
    std::string list, defs;
    for (size_t i = 0; i < nodes.size(); ++i)
        list += (i ? ", " : "") + std::string(R"({"name": ")") + nodes[i].first + "\", " +
                (nodes[i].second.empty() ? "" : R"("material": ")" + nodes[i].second + "\", ") +
                R"("tm": {"translation": [)" + std::to_string(i) + R"(, 0, 0]}, )" + TRIANGLE + "}";
    for (size_t i = 0; i < materials.size(); ++i)
        defs += (i ? ", " : "") + materials[i];
    return scene(list, block, R"("materials": {)" + defs + "}, ");
}

// A scene folder of a test: the scene file, the host's template file and
// texture files, and vell-export run in it.
class ExportFolder {
public:
    // Writes `scene` as scene.json, `templates` (when not empty) as the host
    // folder's shaders/materials.xml, and a file at each of `files`.
    ExportFolder(const std::string& scene, const std::string& templates, const std::vector<std::string>& files = {})
    {
        ZelkTest::writeFileText(m_dir.file("scene.json"), scene);
        if (!templates.empty()) {
            std::filesystem::create_directories(m_dir.path() / "host" / "shaders");
            ZelkTest::writeFileText(m_dir.file("host/shaders/materials.xml"), templates);
        }
        for (const std::string& f : files) {
            std::filesystem::create_directories((m_dir.path() / f).parent_path());
            ZelkTest::writeFileText(m_dir.file(f), "texture " + f);
        }
    }
    ZelkTest::ProgramRun run(const std::string& args) const
    {
        return ZelkTest::runProgram(m_dir.str(), VELL_EXPORT, "scene.json -q " + args);
    }
    std::vector<uint8_t> bytes(const std::string& file) const { return ZelkTest::readFileBytes(m_dir.file(file)); }
    ModelFile model(const std::string& file) const { return readModelFile(bytes(file)); }
    AnimationFile animation(const std::string& file) const { return readAnimationFile(bytes(file)); }
    bool exists(const std::string& file) const { return std::filesystem::exists(m_dir.path() / file); }
    std::string path(const std::string& file) const { return m_dir.file(file); }
    const ZelkTest::TempDir& dir() const { return m_dir; }

private:
    ZelkTest::TempDir m_dir;
};

// A scene exported by vell-export in a folder of its own (with `args`) and
// the model file it writes read as the document says.
struct Export {
    Export(const std::string& scene, const std::string& templates, const std::vector<std::string>& files = {},
           const std::string& args = "", const std::string& file = "m.zmod")
        : folder(scene, templates, files), run(folder.run(args)), file(folder.model(file))
    {
    }
    // Whether the export and the reading went well; what did not, when not.
    testing::AssertionResult ok() const
    {
        if (run.status != 0)
            return testing::AssertionFailure() << "the export: " << run.err;
        if (!file.error.empty())
            return testing::AssertionFailure() << "the file: " << file.error;
        return testing::AssertionSuccess();
    }

    ExportFolder folder;
    ZelkTest::ProgramRun run;
    ModelFile file;
};

// The texture in the diffuse slot of the first submesh of `mesh`:
// "(none)" without one, "(no mesh)" without the mesh.
inline std::string diffuseOf(const ModelFile& file, const std::string& mesh)
{
    const Mesh* m = file.content.mesh(mesh);
    if (!m || m->subMeshes.empty())
        return "(no mesh)";
    const Param* p = m->subMeshes.at(0).material.find("g_DiffuseTex");
    return p ? p->path : "(none)";
}

// diffuseOf each of `meshes`, in order.
inline std::vector<std::string> diffusesOf(const ModelFile& file, const std::vector<std::string>& meshes)
{
    std::vector<std::string> out;
    for (const std::string& mesh : meshes)
        out.push_back(diffuseOf(file, mesh));
    return out;
}

} // namespace FormatDoc
