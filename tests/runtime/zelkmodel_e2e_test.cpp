// The bundled sample from the scene file to a posed, skinned model: exported
// by the command-line host, loaded by the resource manager, instanced, a
// sequence played by the animation player to a frame, and the skin-patch
// palettes the skinned path hands the shader applied to the stored
// vertices. They land where the host scene puts its skinned vertices at
// that frame (the sum of weight x vertex x skin init x inverse(bone init)
// x bone world), within what keyframe reduction and 8-bit weights allow
// (tests/support/hostpose.h); its bones are where the host's nodes are and
// its triangles, the sword's too, face the way the host's do. The played
// scenes of zelkplay_e2e_test.cpp hold the engine to the host through every
// sequence, between frames and in its material values.
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkmodeldata.h"
#include "engine/resources/zelkresourcemanager.h"
#include "engine/runtime/zelkanimplayer.h"
#include "engine/runtime/zelkmodel.h"
#include "engine/runtime/zelkshadercontext.h"
#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "tests/support/enginepose.h"
#include "tests/support/hostpose.h"
#include "tests/support/playcheck.h"
#include "tests/support/sampleexport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace MaxSDK;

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
        m_data =
            Zelk::RefPtr<Zelk::Resource>::adopt(m_resources.getResource(Zelk::FixedString("out/character.zmod"), 0));
        m_model = dynamic_cast<Zelk::ModelData*>(m_data.get());
        ASSERT_NE(m_model, nullptr);
    }
    void TearDown() override { SetCOREInterface(nullptr); }

    // Plays the sequence from its start to the frame, draws, and holds every
    // skinned vertex, every bone and every triangle's facing against the
    // host's. With `exact` the frame is the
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
    const ZelkTest::EnginePose pose = ZelkTest::readPose(instance, pool);
    EXPECT_TRUE(pose.problems.empty()) << pose.problems.front();

    const ZelkTest::KeyTolerance k = exact ? ZelkTest::KeyTolerance{} : ZelkTest::keyTolerance(m_block);
    std::map<std::string, std::unique_ptr<ZelkTest::HostMesh>> host;
    size_t checked = 0;
    for (const ZelkTest::EngineVertex& v : pose.vertices) {
        auto& mesh = host[v.mesh];
        if (!mesh) {
            INode* node = m_scene->findNode(MSTR::fromUtf8(v.mesh));
            ASSERT_NE(node, nullptr) << v.mesh;
            mesh = std::make_unique<ZelkTest::HostMesh>(node, tick, k);
        }
        if (!mesh->skinned())
            continue;
        EXPECT_EQ(ZelkTest::checkVertex(mesh->vertices(), v), "") << "at frame " << frame;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
    for (const auto& [name, world] : pose.bones) {
        INode* node = m_scene->findNode(MSTR::fromUtf8(name));
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(ZelkTest::checkBone(ZelkTest::hostBone(node, tick, k), world), "") << "at frame " << frame;
    }
    for (const ZelkTest::EngineTriangle& t : pose.triangles)
        EXPECT_EQ(ZelkTest::checkFacing(host[t.mesh]->faces(), pose, t), "") << "at frame " << frame;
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
