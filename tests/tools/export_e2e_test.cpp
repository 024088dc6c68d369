// The bundled sample exported through the command-line host as each export
// type, every file it writes loaded back by the engine and held against the
// scene file as the host stand-in reads it: the figures of the files, the
// bone tracks against the scene's local transforms, and the same bytes from
// a second export in another process.
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresource.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelktexture.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/resources/zelkxmldata.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tests/support/hostaxes.h"
#include "tests/support/sampleexport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace MaxSDK;

namespace {

std::string nameOf(INode* node)
{
    return MSTR(node->GetName()).toUtf8();
}

// A path of the scene file with the host's separators made this machine's.
std::string hostPath(const std::optional<std::string>& path)
{
    std::string p = path.value_or("");
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

bool isSpecialName(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return name == "AABB" || name == "BSPDATA" || name == "PORTAL";
}

// The object under every derived object of the node, and its modifiers.
Object* baseObject(INode* node, std::vector<Modifier*>* modifiers = nullptr)
{
    Object* object = node->GetObjectRef();
    while (object && object->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        auto* derived = static_cast<IDerivedObject*>(object);
        for (int i = 0; modifiers && i < derived->NumModifiers(); ++i)
            modifiers->push_back(derived->GetModifier(i));
        object = derived->GetObjRef();
    }
    return object;
}

struct Sequence {
    int32_t id = 0;
    TimeValue begin = 0;
    TimeValue end = 0;
    int32_t loop = 0;
};

// The number written after `option` in a note key, as atoi reads it; 0
// without the option.
int32_t optionValue(const std::string& text, const std::string& option)
{
    const size_t at = text.find(option);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + option.size());
}

// What the sample's scene file holds, as an export walks it: the nodes that
// become bones (root first, depth first, without the special nodes and
// what lies under them), the triangle meshes among them, the special nodes,
// the note tracks' sequences and triggers, and the export block.
struct SceneFacts {
    std::unique_ptr<MemScene> scene;
    SceneExportBlock block;
    std::vector<INode*> bones;
    std::vector<INode*> meshes;
    INode* aabb = nullptr;
    INode* bspData = nullptr;
    std::vector<Sequence> sequences;
    std::vector<Zelk::TriggerDesc> triggers;

    explicit SceneFacts(const std::string& path)
    {
        SceneLoadResult loaded = loadSceneFile(path);
        EXPECT_TRUE(loaded) << loaded.error;
        if (!loaded)
            return;
        scene = std::move(loaded.scene);
        block = loaded.exportBlock.value_or(SceneExportBlock{});
        scene->makeCurrent();
        walk(scene->root());
    }

    int ticksPerFrame() const { return scene->ticksPerFrame(); }

    int32_t boneIndex(INode* node) const
    {
        const auto it = std::find(bones.begin(), bones.end(), node);
        return it == bones.end() ? -1 : int32_t(it - bones.begin());
    }

    // One sub-material of a mesh node: its index, its faces and the host
    // vertices they use.
    struct SubMaterialUse {
        int index;
        int faces;
        size_t vertices;
    };
    // The sub-materials that have faces, in order.
    std::vector<SubMaterialUse> subMaterialsUsed(INode* node) const
    {
        const Mesh& mesh = static_cast<TriObject*>(baseObject(node))->mesh;
        Mtl* mtl = node->GetMtl();
        const int subs = mtl && mtl->NumSubMtls() > 0 ? mtl->NumSubMtls() : 1;
        std::vector<int> faces(size_t(subs), 0);
        std::vector<std::set<DWORD>> vertices{size_t(subs)};
        for (int f = 0; f < mesh.getNumFaces(); ++f) {
            const Face& face = mesh.faces[size_t(f)];
            const size_t sub = size_t(face.getMatID() % subs);
            ++faces[sub];
            vertices[sub].insert(face.v, face.v + 3);
        }
        std::vector<SubMaterialUse> used;
        for (int i = 0; i < subs; ++i)
            if (faces[size_t(i)] > 0)
                used.push_back({i, faces[size_t(i)], vertices[size_t(i)].size()});
        return used;
    }

    // The diffuse bitmap of sub-material `index` of the node's material,
    // relative to the export's source root with '/' between folders: the
    // name the engine gives the texture, and its path under the target
    // root. Empty without a bitmap.
    std::string diffuseTexture(INode* node, int index) const
    {
        Mtl* mtl = node->GetMtl();
        if (mtl && mtl->NumSubMtls() > 0)
            mtl = mtl->GetSubMtl(index % mtl->NumSubMtls());
        auto* bitmap = mtl ? dynamic_cast<BitmapTex*>(mtl->GetSubTexmap(ID_DI)) : nullptr;
        if (!bitmap)
            return "";
        std::string file = MSTR(bitmap->GetMapName()).toUtf8();
        const std::string root = block.sourceRoot.value_or("") + "\\";
        EXPECT_EQ(file.rfind(root, 0), 0u) << file;
        file.erase(0, root.size());
        std::replace(file.begin(), file.end(), '\\', '/');
        return file;
    }

    bool isSkinned(INode* node) const
    {
        std::vector<Modifier*> modifiers;
        baseObject(node, &modifiers);
        for (Modifier* m : modifiers)
            if (m->ClassID() == SKIN_CLASSID || m->ClassID() == PHYSIQUE_CLASS_ID)
                return true;
        return false;
    }

private:
    void walk(INode* node)
    {
        const std::string name = nameOf(node);
        if (isSpecialName(name)) {
            if (name == "AABB")
                aabb = node;
            else if (name == "BSPDATA" && node->GetParentNode() == scene->root())
                bspData = node;
            return;
        }
        bones.push_back(node);
        Object* object = baseObject(node);
        if (object && object->ClassID() == TRIOBJ_CLASS_ID)
            meshes.push_back(node);
        readNoteTracks(node);
        for (int c = 0; c < node->NumberOfChildren(); ++c)
            walk(node->GetChildNode(c));
    }

    void readNoteTracks(INode* node)
    {
        bool open = false;
        Sequence current;
        for (int d = 0; d < node->NumNoteTracks(); ++d) {
            auto* track = dynamic_cast<DefNoteTrack*>(node->GetNoteTrack(d));
            for (int k = 0; track && k < track->keys.Count(); ++k) {
                const NoteKey* key = track->keys[k];
                const std::string text = key->note.toUtf8();
                if (!open && text.find("ZelkBegin") != std::string::npos) {
                    current = {optionValue(text, "-name "), key->time, 0, optionValue(text, " -loop ")};
                    open = true;
                } else if (open && text.find("ZelkEnd") != std::string::npos) {
                    current.end = key->time;
                    sequences.push_back(current);
                    open = false;
                } else if (text.find("ZelkTrigger") != std::string::npos) {
                    triggers.push_back({key->time, optionValue(text, " -type ")});
                }
            }
        }
    }
};

// The file's 12 bytes of header: the magic 0x23456789, version 100 and one
// object, little-endian.
void expectStandardHeader(const std::string& path)
{
    const std::vector<uint8_t> bytes = ZelkTest::readFileBytes(path);
    ASSERT_GE(bytes.size(), 12u) << path;
    EXPECT_EQ(ZelkTest::toHex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)),
              ZelkTest::toHex(ZelkTest::hexBytes("89 67 45 23 64 00 00 00 01 00 00 00")))
        << path;
}

// The files vell-export listed (path relative to the scene's folder, as it
// prints them relative to where it started).
std::set<std::string> listedFiles(const std::string& out)
{
    std::set<std::string> files;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty())
            files.insert(line.substr(0, line.find('\t')));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return files;
}

// The one export type a case covers: its name on vell-export's command line
// and its number.
struct ExportType {
    const char* name;
    int number;
};

const ExportType kTypes[] = {{"animated", 0}, {"static", 1}, {"splice", 2}, {"animation", 3}};

class SampleExport : public testing::TestWithParam<ExportType> {
protected:
    void SetUp() override
    {
        m_folder = ZelkTest::copySample(m_dir);
        m_facts = std::make_unique<SceneFacts>(m_folder + "/character.json");
        ASSERT_TRUE(m_facts->scene);
        // Paths as given, and the textures' names under the target root, as
        // the engine's resource folder holds them.
        ZelkTest::mountDirectory(m_files, "", "res", 1, true);
        ZelkTest::mountDirectory(m_files, m_folder + "/" + hostPath(m_facts->block.targetRoot) + "/", "textures", 2,
                                 true);
        // Materials find their templates in the sample's template file, as
        // in the engine that loads them.
        const std::vector<uint8_t> templates = ZelkTest::readFileBytes(m_folder + "/host/shaders/materials.xml");
        Zelk::XmlData xml;
        ASSERT_TRUE(xml.loadBuffer(templates.data(), templates.size()));
        ASSERT_TRUE(m_materials.loadTemplates(xml));
    }
    void TearDown() override { SetCOREInterface(nullptr); }

    // The files an export of this type writes beside the textures, relative
    // to the scene's folder, from the block's output name.
    std::vector<std::string> expectedFiles() const
    {
        const fs::path output = fs::path(outputName());
        switch (GetParam().number) {
        case 0:
        case 1:
            return {output.string()};
        case 2: {
            std::vector<std::string> files;
            for (INode* mesh : m_facts->meshes)
                files.push_back((output.parent_path() / (nameOf(mesh) + ".zmod")).string());
            return files;
        }
        default:
            return {fs::path(output).replace_extension(".zanim").string()};
        }
    }

    // The block's output name with the host's separators made this
    // machine's, its file name lower-cased as the exporter writes it.
    std::string outputName() const
    {
        std::string name = hostPath(m_facts->block.output);
        const size_t start = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
        std::transform(name.begin() + std::ptrdiff_t(start), name.end(), name.begin() + std::ptrdiff_t(start),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return name;
    }

    Zelk::RefPtr<Zelk::Resource> load(const std::string& relative)
    {
        const std::string path = m_folder + "/" + relative;
        expectStandardHeader(path);
        Zelk::ResourceLoad loaded = Zelk::loadResourceFile(m_files, Zelk::FixedString(path.c_str()), 0);
        EXPECT_TRUE(loaded.resource) << path;
        EXPECT_EQ(loaded.trailingBytes, 0u) << path;
        EXPECT_FALSE(loaded.archive.failed) << path;
        return loaded.resource;
    }

    void checkMesh(const Zelk::MeshData& mesh, INode* node);
    void checkSkeleton(const Zelk::SkeletonData& skeleton);
    void checkAnimation(const Zelk::AnimationData& animation);

    ZelkTest::TempDir m_dir;
    std::string m_folder;
    std::unique_ptr<SceneFacts> m_facts;
    Zelk::FileManager m_files;
    Zelk::DummyMaterialManager m_materials;
    Zelk::ResourceManager m_resources;
};

void SampleExport::checkMesh(const Zelk::MeshData& mesh, INode* node)
{
    const std::string name = nameOf(node);
    EXPECT_EQ(mesh.getName().str(), name);
    const std::vector<SceneFacts::SubMaterialUse> used = m_facts->subMaterialsUsed(node);
    ASSERT_EQ(mesh.getSubMeshes().size(), used.size()) << name;
    // Only an animated model keeps the skin.
    const bool skinned = GetParam().number == 0 && m_facts->isSkinned(node);
    for (size_t s = 0; s < used.size(); ++s) {
        const Zelk::SubMeshData* sub = mesh.getSubMeshes()[s];
        // Every face gives three indices; a corner becomes a vertex of its
        // own only where a normal, a mapping or a weight splits it.
        EXPECT_EQ(sub->getIndexData()->getIndexCount(), uint64_t(used[s].faces) * 3) << name << " " << s;
        const uint64_t vertices = sub->getVertexData()->getVertexCount();
        EXPECT_GE(vertices, used[s].vertices) << name << " " << s;
        EXPECT_LE(vertices, uint64_t(used[s].faces) * 3) << name << " " << s;
        // The sample's skin uses fewer bones than one patch holds.
        EXPECT_EQ(sub->getSkinPatches().size(), skinned ? 1u : 0u) << name << " " << s;
        for (const Zelk::SkinPatch* patch : sub->getSkinPatches()) {
            EXPECT_EQ(patch->getIndexCount(), sub->getIndexData()->getIndexCount()) << name;
            for (uint16_t b : patch->getBones())
                EXPECT_LT(b, m_facts->bones.size()) << name;
        }
        // The sub-material's template, and its diffuse bitmap named by its
        // path under the source root and copied to the same path under the
        // target root.
        const Zelk::Material* material = sub->getMaterial();
        ASSERT_NE(material, nullptr) << name << " " << s;
        EXPECT_NE(material->getTemplate(), nullptr) << name << " " << s;
        const std::string texture = m_facts->diffuseTexture(node, used[s].index);
        ASSERT_FALSE(texture.empty()) << name << " " << s;
        const Zelk::Texture* bound = material->getTexture(Zelk::FixedString("g_DiffuseTex"));
        ASSERT_NE(bound, nullptr) << name << " " << s;
        EXPECT_EQ(bound->getKey().str(), texture) << name << " " << s;
        EXPECT_EQ(ZelkTest::readFileBytes(m_folder + "/" + hostPath(m_facts->block.targetRoot) + "/" + texture),
                  ZelkTest::readFileBytes(m_folder + "/" + hostPath(m_facts->block.sourceRoot) + "/" + texture))
            << texture;
    }
}

void SampleExport::checkSkeleton(const Zelk::SkeletonData& skeleton)
{
    ASSERT_EQ(size_t(skeleton.getBoneCount()), m_facts->bones.size());
    for (int32_t i = 0; i < skeleton.getBoneCount(); ++i) {
        const Zelk::BoneData* bone = skeleton.getBone(i);
        ASSERT_NE(bone, nullptr) << i;
        INode* node = m_facts->bones[size_t(i)];
        EXPECT_EQ(bone->getName().str(), nameOf(node)) << i;
        EXPECT_EQ(bone->getParentId(), node->GetParentNode() ? m_facts->boneIndex(node->GetParentNode()) : -1)
            << nameOf(node);
    }
}

// The rotation angle in degrees between the upper 3 x 3 parts of two
// rigid transforms.
double rotationDegrees(const Zelk::Matrix4& a, const Zelk::Matrix4& b)
{
    double sum = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            sum += double(a[r][c] - b[r][c]) * double(a[r][c] - b[r][c]);
    // |Ra - Rb| = 2 sqrt(2) sin(angle / 2) for rotations.
    return 2.0 * std::asin(std::min(1.0, std::sqrt(sum) / (2.0 * std::sqrt(2.0)))) * 180.0 / M_PI;
}

void SampleExport::checkAnimation(const Zelk::AnimationData& animation)
{
    const SceneFacts& f = *m_facts;
    ASSERT_EQ(animation.getSequences().size(), f.sequences.size());
    for (size_t s = 0; s < f.sequences.size(); ++s) {
        const Zelk::SequenceDesc& d = animation.getSequences()[s];
        EXPECT_EQ(d.id, f.sequences[s].id) << s;
        EXPECT_EQ(d.loop, f.sequences[s].loop) << s;
        EXPECT_EQ(d.startMs, uint32_t(f.sequences[s].begin) * 1000 / 4800) << s;
        EXPECT_EQ(d.endMs, uint32_t(f.sequences[s].end) * 1000 / 4800) << s;
    }
    ASSERT_EQ(animation.getTriggers().size(), f.triggers.size());
    for (size_t t = 0; t < f.triggers.size(); ++t) {
        EXPECT_EQ(animation.getTriggers()[t].time, f.triggers[t].time) << t;
        EXPECT_EQ(animation.getTriggers()[t].type, f.triggers[t].type) << t;
    }

    // Every bone but the scene root moves through every sequence (none
    // names the bones it drives), so each has a track, in bone order.
    ASSERT_EQ(size_t(animation.getBoneTrackCount()), f.bones.size() - 1);
    const float posTolerance = f.block.positionThreshold.value_or(0.0f);
    const float rotTolerance = f.block.rotationThreshold.value_or(0.0f);
    const int tpf = f.ticksPerFrame();
    for (int32_t i = 0; i < animation.getBoneTrackCount(); ++i) {
        const Zelk::BoneTrack* track = animation.getBoneTrack(i);
        ASSERT_NE(track, nullptr) << i;
        INode* node = f.bones[size_t(i) + 1];
        const std::string name = nameOf(node);
        EXPECT_EQ(track->getBoneName().str(), name);
        EXPECT_EQ(track->getBoneId(), i + 1) << name;
        EXPECT_EQ(track->getRotation().getRanges().size(), f.sequences.size()) << name;
        // At every frame of every sequence the track gives the node's local
        // transform in engine axes, within the reduction's tolerances.
        for (size_t s = 0; s < f.sequences.size(); ++s) {
            for (int frame = f.sequences[s].begin / tpf; frame <= f.sequences[s].end / tpf; ++frame) {
                const TimeValue tick = frame * tpf;
                Zelk::Vector3 position, scale;
                Zelk::Quaternion rotation;
                ASSERT_TRUE(track->sample(int32_t(s), uint32_t(tick * 1000 / 4800), position, rotation, scale, false))
                    << name << " sequence " << s;
                Zelk::Matrix4 sampled;
                sampled.makeTransform(scale, rotation, position);
                const Zelk::Matrix4 expected = ZelkTest::engineLocalTransform(node, tick);
                const Zelk::Vector3 d(sampled[3][0] - expected[3][0], sampled[3][1] - expected[3][1],
                                      sampled[3][2] - expected[3][2]);
                EXPECT_LE(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), posTolerance + 1e-3f)
                    << name << " frame " << frame;
                EXPECT_LE(rotationDegrees(sampled, expected), rotTolerance + 0.01)
                    << name << " frame " << frame;
            }
        }
    }
}

TEST_P(SampleExport, EachFileLoadsAndHoldsWhatTheSceneHolds)
{
    const ExportType type = GetParam();
    const ZelkTest::ProgramRun run = ZelkTest::exportSample(m_folder, std::string("--type ") + type.name);
    ASSERT_EQ(run.status, 0) << run.err;
    const SceneFacts& f = *m_facts;

    // vell-export lists what the export wrote: the files of the type, and
    // the textures of the meshes' materials unless no mesh is converted.
    const std::vector<std::string> files = expectedFiles();
    std::set<std::string> listed = listedFiles(run.out);
    for (const std::string& file : files) {
        EXPECT_EQ(listed.erase(file), 1u) << file << " not written:\n" << run.out;
    }
    for (const std::string& rest : listed)
        EXPECT_EQ(fs::path(rest).extension(), ".png") << rest;
    EXPECT_EQ(listed.empty(), type.number == 3) << run.out;

    if (type.number == 3) {
        Zelk::RefPtr<Zelk::Resource> r = load(files[0]);
        auto* animation = dynamic_cast<Zelk::AnimationData*>(r.get());
        ASSERT_NE(animation, nullptr);
        checkAnimation(*animation);
        return;
    }
    std::vector<Zelk::RefPtr<Zelk::Resource>> loaded;
    for (const std::string& file : files)
        loaded.push_back(load(file));
    if (type.number == 2) {
        ASSERT_EQ(loaded.size(), f.meshes.size());
        for (size_t m = 0; m < loaded.size(); ++m) {
            auto* model = dynamic_cast<Zelk::ModelData*>(loaded[m].get());
            ASSERT_NE(model, nullptr) << files[m];
            ASSERT_EQ(model->getMeshes().size(), 1u) << files[m];
            checkMesh(*model->getMeshes()[0], f.meshes[m]);
            EXPECT_EQ(model->getSkeleton(), nullptr);
            EXPECT_TRUE(model->getAnimations().empty());
            // No BSPDATA node lies directly under a mesh of the sample.
            EXPECT_EQ(model->getBSPData(), nullptr);
            const Zelk::BoundingVolume& b = model->getMeshes()[0]->getBounds();
            EXPECT_TRUE(model->hasBounds());
            EXPECT_NEAR(model->getBoundsMin().x, b.centre.x - b.halfSize.x, 1e-4f);
            EXPECT_NEAR(model->getBoundsMax().z, b.centre.z + b.halfSize.z, 1e-4f);
        }
        return;
    }

    auto* model = dynamic_cast<Zelk::ModelData*>(loaded[0].get());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->getMeshes().size(), f.meshes.size());
    for (size_t m = 0; m < f.meshes.size(); ++m)
        checkMesh(*model->getMeshes()[m], f.meshes[m]);
    ASSERT_NE(f.bspData, nullptr);
    EXPECT_NE(model->getBSPData(), nullptr);
    EXPECT_TRUE(model->hasBounds());
    if (type.number == 1) {
        EXPECT_EQ(model->getSkeleton(), nullptr);
        EXPECT_TRUE(model->getAnimations().empty());
        EXPECT_TRUE(model->getAnchors().empty());
        return;
    }
    // The animated model's box is the AABB node's, in engine axes.
    ASSERT_NE(f.aabb, nullptr);
    Matrix3 objectTM = f.aabb->GetObjectTM(0);
    const Box3 box = static_cast<TriObject*>(baseObject(f.aabb))->mesh.getBoundingBox(&objectTM);
    const Zelk::Vector3 lo = ZelkTest::enginePoint(box.pmin), hi = ZelkTest::enginePoint(box.pmax);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR((&model->getBoundsMin().x)[a], (&lo.x)[a], 1e-4f) << a;
        EXPECT_NEAR((&model->getBoundsMax().x)[a], (&hi.x)[a], 1e-4f) << a;
    }
    ASSERT_NE(model->getSkeleton(), nullptr);
    checkSkeleton(*model->getSkeleton());
    ASSERT_EQ(model->getAnimations().size(), 1u);
    ASSERT_NE(model->getAnimations()[0].animation, nullptr);
    checkAnimation(*model->getAnimations()[0].animation);
    EXPECT_TRUE(model->getAnchors().empty());
}

// Nothing in a file may follow a pointer, a hash seed, the clock or the
// folder it is written in: two processes exporting the same scene from two
// folders write the same bytes.
TEST_P(SampleExport, TwoExportsWriteTheSameBytes)
{
    const ExportType type = GetParam();
    const ZelkTest::TempDir otherDir;
    const std::string folders[2] = {m_folder, ZelkTest::copySample(otherDir)};
    std::map<std::string, std::vector<uint8_t>> written[2];
    for (int pass = 0; pass < 2; ++pass) {
        const ZelkTest::ProgramRun run = ZelkTest::exportSample(folders[pass], std::string("--type ") + type.name);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& file : listedFiles(run.out))
            written[pass][file] = ZelkTest::readFileBytes(folders[pass] + "/" + file);
    }
    ASSERT_FALSE(written[0].empty());
    EXPECT_EQ(written[0].size(), written[1].size());
    for (const auto& [file, bytes] : written[0])
        EXPECT_TRUE(written[1].count(file) && written[1][file] == bytes) << file << " differs between two exports";
}

INSTANTIATE_TEST_SUITE_P(Types, SampleExport, testing::ValuesIn(kTypes),
                         [](const testing::TestParamInfo<ExportType>& info) { return std::string(info.param.name); });

} // namespace
