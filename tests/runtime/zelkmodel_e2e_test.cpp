// The bundled sample from the scene file to a posed, skinned model: exported
// by the command-line host, loaded by the resource manager, instanced, a
// sequence played by the animation player to a frame, and the skin-patch
// palettes the skinned path hands the shader applied to the stored
// vertices. They land where the host scene puts its skinned vertices at
// that frame (the sum of weight x vertex x skin init x inverse(bone init)
// x bone world), within what keyframe reduction and 8-bit weights allow.
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelkskeleton.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkanimplayer.h"
#include "engine/runtime/zelkmodel.h"
#include "engine/runtime/zelkshadercontext.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tests/runtime/runtimetestutil.h"
#include "tests/support/hostaxes.h"
#include "tests/support/sampleexport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace MaxSDK;

namespace {

float distance(const Zelk::Vector3& a, const Zelk::Vector3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

float distance(const Point3& a, const Point3& b)
{
    return Length(a - b);
}

// One host vertex of the skinned mesh: its bind position in engine axes, its
// normalised influences (bone nodes), and where the host puts it at the
// frame, with how far reduction and weight bytes may move the engine's
// result from there.
struct HostVertex {
    Zelk::Vector3 bind;
    std::vector<std::pair<INode*, float>> influences;
    Zelk::Vector3 posed;
    float tolerance = 0.0f;
};

// Sum over the node's chain (itself and its ancestors up to the scene root)
// of what one local transform's reduction error can move a point at `p`
// (host world at `tick`): the position tolerance, and the rotation
// tolerance (radians) times the distance from that node's pivot.
float chainTolerance(INode* node, const Point3& p, TimeValue tick, float position, float rotation)
{
    float sum = 0.0f;
    for (INode* n = node; n && n->GetParentNode(); n = n->GetParentNode())
        sum += position + rotation * distance(p, n->GetNodeTM(tick).GetTrans());
    return sum;
}

std::vector<HostVertex> hostSkin(INode* node, TimeValue tick, float posTolerance, float rotTolerance)
{
    Object* object = node->GetObjectRef();
    auto* derived = static_cast<IDerivedObject*>(object);
    ISkin* skin = nullptr;
    Modifier* modifier = nullptr;
    for (int i = 0; i < derived->NumModifiers() && !skin; ++i) {
        modifier = derived->GetModifier(i);
        skin = static_cast<ISkin*>(modifier->GetInterface(I_SKIN));
    }
    EXPECT_NE(skin, nullptr);
    if (!skin)
        return {};
    const Mesh& mesh = static_cast<TriObject*>(derived->GetObjRef())->mesh;
    ISkinContextData* context = skin->GetContextInterface(node);
    Matrix3 skinInit;
    skin->GetSkinInitTM(node, skinInit);
    std::vector<HostVertex> out;
    for (int v = 0; v < mesh.getNumVerts(); ++v) {
        const Point3 bind = mesh.verts[size_t(v)] * skinInit;
        HostVertex h;
        h.bind = ZelkTest::enginePoint(bind);
        float total = 0.0f;
        for (int i = 0; i < context->GetNumAssignedBones(v); ++i)
            total += context->GetBoneWeight(v, i);
        Point3 posed(0, 0, 0);
        std::vector<Point3> byBone;
        for (int i = 0; i < context->GetNumAssignedBones(v); ++i) {
            INode* bone = skin->GetBone(context->GetAssignedBone(v, i));
            const float w = context->GetBoneWeight(v, i) / total;
            Matrix3 boneInit;
            skin->GetBoneInitTM(bone, boneInit);
            const Point3 p = bind * Inverse(boneInit) * bone->GetNodeTM(tick);
            posed += p * w;
            byBone.push_back(p);
            h.influences.push_back({bone, w});
            h.tolerance += w * chainTolerance(bone, p, tick, posTolerance, rotTolerance);
        }
        // A weight byte is within a step of the weight.
        for (const Point3& p : byBone)
            h.tolerance += distance(p, posed) / 255.0f;
        h.posed = ZelkTest::enginePoint(posed);
        out.push_back(h);
    }
    modifier->ReleaseInterface(I_SKIN, skin);
    return out;
}

// The element of the declaration with this semantic, or 0 when it has none.
Zelk::VertexElement findElement(const Zelk::VertexDeclaration& declaration, uint32_t semantic)
{
    for (Zelk::VertexElement e : declaration)
        if (Zelk::getElementSemantic(e) == semantic)
            return e;
    return 0;
}

// The host vertex at the stored vertex's bind position whose influences
// are nearest its own (corners split by normals or mappings share both);
// null when none lies there.
const HostVertex* matchHostVertex(const std::vector<HostVertex>& host, const Zelk::Vector3& bind,
                                  const std::vector<std::pair<INode*, float>>& influences)
{
    const HostVertex* match = nullptr;
    float best = 1e30f;
    for (const HostVertex& h : host) {
        if (distance(h.bind, bind) > 1e-3f)
            continue;
        float mismatch = 0.0f;
        for (const auto& [bone, weight] : influences) {
            float hostWeight = 0.0f;
            for (const auto& [hostBone, w] : h.influences)
                if (hostBone == bone)
                    hostWeight += w;
            mismatch += std::fabs(hostWeight - weight);
        }
        if (mismatch < best) {
            best = mismatch;
            match = &h;
        }
    }
    // The weights are the host's to within a byte's step each.
    return best <= 4.0f / 255.0f ? match : nullptr;
}

} // namespace

class SampleModel : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = ZelkTest::copySample(m_dir);
        const ZelkTest::ProgramRun run = ZelkTest::exportSample(m_folder);
        ASSERT_EQ(run.status, 0) << run.err;
        SceneLoadResult loaded = loadSceneFile(m_folder + "/character.json");
        ASSERT_TRUE(loaded) << loaded.error;
        m_scene = std::move(loaded.scene);
        m_scene->makeCurrent();
        m_block = loaded.exportBlock.value_or(SceneExportBlock{});
        ZelkTest::mountDirectory(m_files, m_folder + "/");
        m_data = Zelk::RefPtr<Zelk::Resource>::adopt(
            m_resources.getResource(Zelk::FixedString("out/character.zmod"), 0));
        m_model = dynamic_cast<Zelk::ModelData*>(m_data.get());
        ASSERT_NE(m_model, nullptr);
    }
    void TearDown() override { SetCOREInterface(nullptr); }

    // Plays the sequence from its start to the frame, draws, and holds every
    // skinned vertex against the host's. With `exact` the frame is the
    // sequence's first, whose keys reduction always keeps.
    void checkFrame(const Zelk::SequenceDesc& sequence, int frame, bool exact);

    ZelkTest::TempDir m_dir;
    std::string m_folder;
    std::unique_ptr<MemScene> m_scene;
    SceneExportBlock m_block;
    Zelk::FileManager m_files;
    Zelk::ResourceManager m_resources;
    Zelk::RefPtr<Zelk::Resource> m_data;
    Zelk::ModelData* m_model = nullptr;
};

void SampleModel::checkFrame(const Zelk::SequenceDesc& sequence, int frame, bool exact)
{
    const TimeValue tick = frame * m_scene->ticksPerFrame();
    const uint32_t ms = uint32_t(tick) * 1000 / 4800;
    ASSERT_GE(ms, sequence.startMs);
    ASSERT_LT(ms, sequence.endMs);

    Zelk::Model instance;
    instance.setModelData(m_model);
    ASSERT_NE(instance.getSkeleton(), nullptr);
    Zelk::AnimPlayTrack* track = instance.playSequence(sequence.id, Zelk::AnimPlayParams());
    ASSERT_NE(track, nullptr);
    instance.update(ms - sequence.startMs);
    EXPECT_EQ(track->time, ms);
    EXPECT_EQ(track->weight, 1.0f);

    Zelk::ShaderContextPool pool;
    Zelk::Renderer renderer(&pool, nullptr);
    Zelk::RenderView view;
    pool.beginFrame();
    instance.render(renderer, view);
    const auto contexts = pool.usedContexts();

    const float posTolerance = exact ? 0.0f : m_block.positionThreshold.value_or(0.0f);
    const float rotTolerance = exact ? 0.0f : m_block.rotationThreshold.value_or(0.0f) * float(M_PI) / 180.0f;
    size_t checked = 0;
    for (const Zelk::MeshData* mesh : m_model->getMeshes()) {
        if (!mesh->isSkinned())
            continue;
        const std::string name = mesh->getName().str();
        INode* node = m_scene->findNode(MSTR::fromUtf8(name));
        ASSERT_NE(node, nullptr) << name;
        const std::vector<HostVertex> host = hostSkin(node, tick, posTolerance, rotTolerance);
        ASSERT_FALSE(host.empty());
        for (const Zelk::SubMeshData* sub : mesh->getSubMeshes()) {
            const Zelk::VertexData& vertices = *sub->getVertexData();
            const Zelk::VertexElement position = findElement(vertices.getDeclaration(), Zelk::VES_POSITION);
            const Zelk::VertexElement weights = findElement(vertices.getDeclaration(), Zelk::VES_BLEND_WEIGHTS);
            const Zelk::VertexElement indices = findElement(vertices.getDeclaration(), Zelk::VES_BLEND_INDICES);
            ASSERT_NE(weights, 0u);
            ASSERT_NE(indices, 0u);
            for (const Zelk::SkinPatch* patch : sub->getSkinPatches()) {
                const Zelk::ShaderContext* context = nullptr;
                for (const Zelk::ShaderContext* c : contexts)
                    if (c->getIndexData() == sub->getIndexData() && c->indexStart == patch->getIndexStart())
                        context = c;
                ASSERT_NE(context, nullptr);
                const std::vector<float> palette = ZelkRuntimeTest::floatsOf(pool, *context, Zelk::SAC_BONE_TM);
                ASSERT_EQ(palette.size(), patch->getBones().size() * 12);
                for (uint32_t v = patch->getVertexStart(); v < patch->getVertexStart() + patch->getVertexCount();
                     ++v) {
                    Zelk::Vector3 p;
                    std::memcpy(&p, vertices.getElementData(v, position), sizeof p);
                    const uint8_t* w = vertices.getElementData(v, weights);
                    const uint8_t* b = vertices.getElementData(v, indices);
                    // Palette entry j holds the first three columns of bone
                    // j's bind x world: a row per output coordinate.
                    Zelk::Vector3 skinned(0, 0, 0);
                    std::vector<std::pair<INode*, float>> influences;
                    // Truncated weight bytes can add up to less than 255;
                    // they are taken as shares of their sum.
                    const float byteSum = float(w[0]) + float(w[1]) + float(w[2]) + float(w[3]);
                    ASSERT_GT(byteSum, 0.0f) << "vertex " << v;
                    for (int k = 0; k < 4; ++k) {
                        if (w[k] == 0)
                            continue;
                        ASSERT_LT(b[k], patch->getBones().size());
                        const float* rows = palette.data() + size_t(b[k]) * 12;
                        const float weight = float(w[k]) / byteSum;
                        skinned.x += weight * (rows[0] * p.x + rows[1] * p.y + rows[2] * p.z + rows[3]);
                        skinned.y += weight * (rows[4] * p.x + rows[5] * p.y + rows[6] * p.z + rows[7]);
                        skinned.z += weight * (rows[8] * p.x + rows[9] * p.y + rows[10] * p.z + rows[11]);
                        const Zelk::BoneData* bone = m_model->getSkeleton()->getBone(patch->getBones()[b[k]]);
                        ASSERT_NE(bone, nullptr);
                        influences.push_back({m_scene->findNode(MSTR::fromUtf8(bone->getName().str())), weight});
                    }
                    const HostVertex* match = matchHostVertex(host, p, influences);
                    ASSERT_NE(match, nullptr) << "vertex " << v << " of " << name << " has no host vertex";
                    EXPECT_LE(distance(skinned, match->posed), match->tolerance + 1e-3f)
                        << "vertex " << v << " of " << name << " at frame " << frame;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

TEST_F(SampleModel, PlayedFramesPutSkinnedVerticesWhereTheHostDoes)
{
    ASSERT_EQ(m_model->getAnimations().size(), 1u);
    const Zelk::AnimationData& animation = *m_model->getAnimations()[0].animation;
    const int tpf = m_scene->ticksPerFrame();
    // Each sequence at its first frame (exact keys), and half a second in,
    // between kept keys.
    for (const Zelk::SequenceDesc& sequence : animation.getSequences()) {
        const int first = int(sequence.startMs * 4800 / 1000 + uint32_t(tpf) - 1) / tpf;
        SCOPED_TRACE("sequence " + std::to_string(sequence.id));
        checkFrame(sequence, first, true);
        checkFrame(sequence, first + 15, false);
    }
}
