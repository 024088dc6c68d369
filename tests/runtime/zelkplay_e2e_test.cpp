// Scenes of their own exported by the command-line host, loaded through the
// engine root (whose templates are the host folder's), every sequence played
// by the animation player, and what the runtime then draws held against what
// the host stand-in shows at the same tick, at frames and between them:
//
// - bone world matrices: where each bone's origin and the ends of its three
//   unit axes land, against the host node's world transform (a dummy's
//   without its scale, as the export takes it);
// - vertices: each stored vertex through its skin patch's palette and blend
//   bytes (a rigid piece's through its bone's matrix), against the host's
//   sum of weight x bind position x inverse(bone init) x bone world (a rigid
//   mesh's vertex x object transform);
// - triangle facing: the side each posed triangle shows by its winding
//   against the side the host's face shows, and each corner's stored normal
//   posed against the host's render normal of that corner;
// - material values: each float and floating-point colour parameter of a
//   shader material, as the submesh instance draws it after the update,
//   against the parameter's value at the tick (a colour's alpha: at tick 0,
//   which is what the file stores).
//
// A scene is also exported over fewer frames than its sequences cover
// (vell-export --frames): there the host is looked at within the exported
// frames, a tick past them taken as the last exported frame and one before
// them as the first, which is what the file holds.
//
// The bounds are what the export's thresholds allow (tests/support/
// hostpose.h): over each bone's chain, the position threshold as the
// parent's world stretches it, and the rotation angle the rotation threshold
// lets reduction drop (2 asin(degrees x pi / 360)) and the scale threshold
// times the distance from each pivot; for skinned vertices also a weight
// byte's step of each bone's pull. A sequence's first frame and the end a
// held sequence stops at are kept keys, so they are held to rounding alone.
// Material tracks are a key a frame, unreduced, so their values are exact.
//
// Between frames: the host's keys are steps, the export samples whole
// frames and the engine interpolates the kept keys linearly. The scenes
// (tests/data/scenes/play/make_play_scenes.py) are keyed every 10 ms along
// motions that are linear between frames, so the host between two frames is
// where an animation sampled at frames and interpolated should be, and the
// bounds at the frames hold between them.
//
// A checker that cannot fail proves nothing: the PlayCheckers tests feed
// each one a deliberately wrong engine result and see it reported.
#include "engine/foundation/zelkfilesystem.h"
#include "engine/resources/zelkanimation.h"
#include "engine/resources/zelkengineroot.h"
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
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace ZelkTest;
namespace fs = std::filesystem;

namespace {

// The played scenes, copied with their host folder into one folder (with
// the default texture every material without a bitmap takes), each exported
// once when first asked for and loaded through one engine root.
class PlayBench {
public:
    struct Scene {
        std::unique_ptr<MaxSDK::MemScene> host;
        MaxSDK::SceneExportBlock block;
        Zelk::RefPtr<Zelk::Resource> data;
        Zelk::ModelData* model = nullptr;
        // The animation played: the model's own (0), or the single
        // animation exported from the scene, added to the model (1).
        size_t animation = 0;
        Zelk::RefPtr<Zelk::Resource> singleAnimation;
        // What the exports wrote on stderr.
        std::string exportMessages;
        // The exported frames, as ticks.
        MaxSDK::TimeValue firstTick = 0;
        MaxSDK::TimeValue lastTick = 0;

        // The tick whose host the file holds for `tick`: held to the
        // exported frames.
        MaxSDK::TimeValue exportedTick(MaxSDK::TimeValue tick) const { return std::clamp(tick, firstTick, lastTick); }
    };

    PlayBench()
    {
        m_folder = (m_dir.path() / "play").string();
        const fs::path from = fs::path(ZELK_TEST_DATA_DIR) / "scenes" / "play";
        fs::create_directories(m_folder);
        for (const char* name : {"materials", "scaleddummy", "mirroredpart", "notetracks", "looppast", "loopmidend",
                                 "nonuniform", "nonuniformmild", "animscale"})
            fs::copy_file(from / (std::string(name) + ".json"), fs::path(m_folder) / (std::string(name) + ".json"));
        fs::copy(from / "host", fs::path(m_folder) / "host", fs::copy_options::recursive);
        fs::create_directories(fs::path(m_folder) / "toolres");
        writeFileText(m_folder + "/toolres/default_texture.dds", "DDS ");
        m_root = std::make_unique<Zelk::EngineRoot>((m_folder + "/host/").c_str());
    }
    ~PlayBench()
    {
        m_scenes.clear();
        m_root.reset();
        MaxSDK::SetCOREInterface(nullptr);
    }

    // The scene as the host reads it, made the running host; with
    // `exported`, also exported and its model loaded (null model and a
    // failure when either fails). `frames` (FIRST:LAST) exports other frames
    // than the scene's, and `thresholds` (P,R,S) other thresholds, to a file
    // of their own; with `single`, the scene is also exported as a single
    // animation with the same options, which is added to the model and
    // played.
    Scene& scene(const std::string& name, bool exported = true, const std::string& frames = "",
                 const std::string& thresholds = "", bool single = false)
    {
        Scene& s = m_scenes[name + " " + frames + " " + thresholds + (single ? " single" : "")];
        if (!s.host) {
            MaxSDK::SceneLoadResult loaded = MaxSDK::loadSceneFile(m_folder + "/" + name + ".json");
            EXPECT_TRUE(loaded) << loaded.error;
            s.host = std::move(loaded.scene);
            s.block = loaded.exportBlock.value_or(MaxSDK::SceneExportBlock{});
            if (!thresholds.empty()) {
                const size_t a = thresholds.find(','), b = thresholds.find(',', a + 1);
                s.block.positionThreshold = std::stof(thresholds.substr(0, a));
                s.block.rotationThreshold = std::stof(thresholds.substr(a + 1, b - a - 1));
                s.block.scaleThreshold = std::stof(thresholds.substr(b + 1));
            }
            std::optional<std::array<int, 2>> range = s.block.frames;
            if (!frames.empty())
                range = std::array<int, 2>{std::stoi(frames), std::stoi(frames.substr(frames.find(':') + 1))};
            if (s.host) {
                const MaxSDK::Interval animRange = s.host->GetAnimRange();
                s.firstTick = range ? (*range)[0] * s.host->ticksPerFrame() : animRange.Start();
                s.lastTick = range ? (*range)[1] * s.host->ticksPerFrame() : animRange.End();
            }
        }
        if (s.host)
            s.host->makeCurrent();
        if (exported && s.host && !s.model) {
            std::string file = name;
            std::string options;
            if (!frames.empty()) {
                file += "-" + frames;
                options += " --frames " + frames;
            }
            if (!thresholds.empty()) {
                file += "-t" + thresholds;
                options += " --thresholds " + thresholds;
            }
            if (single)
                file += "-single";
            std::replace(file.begin(), file.end(), ':', '-');
            std::replace(file.begin(), file.end(), ',', '-');
            const auto exportAs = [&](const std::string& type) {
                const ProgramRun run = runProgram(m_folder, VELL_EXPORT,
                                                  shellQuote(name + ".json") + " -q" + options + " --type " + type +
                                                      " -o " + shellQuote("out/" + file + ".zmod"));
                EXPECT_EQ(run.status, 0) << run.err;
                s.exportMessages += run.err;
            };
            exportAs("animated");
            const std::string path = m_folder + "/out/" + file + ".zmod";
            s.data = Zelk::RefPtr<Zelk::Resource>::adopt(
                m_root->getResourceManager()->getResource(Zelk::FixedString(path.c_str()), 0));
            s.model = dynamic_cast<Zelk::ModelData*>(s.data.get());
            EXPECT_NE(s.model, nullptr) << path;
            if (single && s.model) {
                exportAs("animation");
                const std::string animationPath = m_folder + "/out/" + file + ".zanim";
                s.singleAnimation = Zelk::RefPtr<Zelk::Resource>::adopt(
                    m_root->getResourceManager()->getResource(Zelk::FixedString(animationPath.c_str()), 0));
                auto* animation = dynamic_cast<Zelk::AnimationData*>(s.singleAnimation.get());
                EXPECT_NE(animation, nullptr) << animationPath;
                if (animation) {
                    s.model->addAnimation(animation);
                    s.animation = 1;
                }
            }
        }
        return s;
    }

private:
    TempDir m_dir;
    std::string m_folder;
    std::unique_ptr<Zelk::EngineRoot> m_root;
    std::map<std::string, Scene> m_scenes;
};

// Where a sequence is looked at: the player's time, the time played to get
// there (past the end for a sequence that loops), and whether the keys
// there are kept for certain.
struct Checkpoint {
    uint32_t timeMs;
    uint32_t playedMs;
    bool exact;
};

// Frames are 50 ms; the host is keyed every 10 ms. A sequence at its first
// frame, between its first two, at its second, in the middle and between
// there and the next, at its last frame but one and just before its end;
// then a looping sequence 70 ms into its second round, and any other at the
// end it holds.
std::vector<Checkpoint> checkpointsOf(const Zelk::SequenceDesc& seq)
{
    const uint32_t s = seq.startMs, e = seq.endMs, mid = s + (e - s) / 100 * 50;
    std::vector<Checkpoint> out;
    for (uint32_t t : {s, s + 20, s + 50, mid, mid + 30, e - 50, e - 10})
        if (t < e && (out.empty() || t > out.back().timeMs))
            out.push_back({t, t - s, t == s});
    if (seq.loop != 0)
        out.push_back({s + 70, e - s + 70, false});
    else
        out.push_back({e, e - s + 40, true});
    return out;
}

enum class Check { BONES, VERTICES, FACING, MATERIALS };

const char* checkName(Check c)
{
    switch (c) {
    case Check::BONES:
        return "BoneWorlds";
    case Check::VERTICES:
        return "Vertices";
    case Check::FACING:
        return "TriangleFacing";
    case Check::MATERIALS:
        return "MaterialValues";
    }
    return "";
}

MaxSDK::INode* hostNode(PlayBench::Scene& s, const std::string& name)
{
    return s.host->findNode(MaxSDK::MSTR::fromUtf8(name));
}

// One check of the pose at one checkpoint: its failures, and how many
// values it held.
void runCheck(Check check, PlayBench::Scene& s, const Zelk::Model& instance, const EnginePose& pose,
              MaxSDK::TimeValue tick, const KeyTolerance& k, std::vector<std::string>& failures, size_t& checked)
{
    auto add = [&](const std::string& failure) {
        ++checked;
        if (!failure.empty())
            failures.push_back(failure);
    };
    std::map<std::string, std::unique_ptr<HostMesh>> meshes;
    auto hostMesh = [&](const std::string& name) -> HostMesh* {
        auto& m = meshes[name];
        if (!m)
            if (MaxSDK::INode* node = hostNode(s, name))
                m = std::make_unique<HostMesh>(node, tick, k);
        return m.get();
    };
    switch (check) {
    case Check::BONES:
        for (const auto& [name, world] : pose.bones) {
            MaxSDK::INode* node = hostNode(s, name);
            add(node ? checkBone(hostBone(node, tick, k), world) : "bone " + name + " is no host node");
        }
        break;
    case Check::VERTICES:
        for (const EngineVertex& v : pose.vertices) {
            HostMesh* mesh = hostMesh(v.mesh);
            add(mesh ? checkVertex(mesh->vertices(), v) : v.mesh + " is no host node");
        }
        break;
    case Check::FACING:
        for (const EngineTriangle& t : pose.triangles) {
            HostMesh* mesh = hostMesh(t.mesh);
            add(mesh ? checkFacing(mesh->faces(), pose, t) : t.mesh + " is no host node");
        }
        break;
    case Check::MATERIALS:
        for (const Zelk::MeshInstance* mesh : instance.getMeshInstances()) {
            MaxSDK::INode* node = hostNode(s, mesh->getName().str());
            for (const HostParam& p : node ? hostParams(node, tick) : std::vector<HostParam>{}) {
                const Zelk::SubMeshInstance* sub = mesh->findSubMeshInstance(Zelk::FixedString(p.material.c_str()));
                add(sub ? checkParam(p, paramFloats(sub->resolveMaterial(nullptr), p.name))
                        : p.mesh + " has no submesh of material " + p.material);
            }
        }
        break;
    }
}

// Plays every sequence of the scene's model from its start through its
// checkpoints, drawing at each, and runs the check there.
std::vector<std::string> playAndCheck(PlayBench::Scene& s, Check check, size_t& checked)
{
    std::vector<std::string> failures;
    checked = 0;
    if (!s.model || s.model->getAnimations().size() != s.animation + 1 ||
        !s.model->getAnimations()[s.animation].animation)
        return {"the model has no animation to play"};
    const auto& sequences = s.model->getAnimations()[s.animation].animation->getSequences();
    for (size_t si = 0; si < sequences.size(); ++si) {
        const Zelk::SequenceDesc& seq = sequences[si];
        Zelk::Model instance;
        instance.setModelData(s.model);
        Zelk::AnimPlayParams params;
        // A looping sequence wraps around; any other holds its end.
        params.loopMode = seq.loop != 0 ? Zelk::AnimPlayTrack::LOOP_WRAP : 2;
        Zelk::AnimPlayTrack* track = instance.playAnimation(int32_t(s.animation), int32_t(si), params);
        if (!track)
            return {"sequence " + std::to_string(seq.id) + " does not play"};
        uint32_t played = 0;
        for (const Checkpoint& cp : checkpointsOf(seq)) {
            instance.update(cp.playedMs - played);
            played = cp.playedMs;
            const std::string at = "sequence " + std::to_string(seq.id) + " at " + std::to_string(cp.timeMs) + " ms: ";
            if (track->time != cp.timeMs || track->weight != 1.0f) {
                failures.push_back(at + "the player is at " + std::to_string(track->time) + " ms, weight " +
                                   std::to_string(track->weight));
                continue;
            }
            Zelk::ShaderContextPool pool;
            Zelk::Renderer renderer(&pool, nullptr);
            Zelk::RenderView view;
            pool.beginFrame();
            instance.render(renderer, view);
            const EnginePose pose = readPose(instance, pool);
            std::vector<std::string> found;
            for (const std::string& p : pose.problems)
                found.push_back(p);
            // The keys of a sequence are its whole frames: past its last
            // (an end between frames) it holds that one.
            const MaxSDK::TimeValue tpf = s.host->ticksPerFrame();
            const MaxSDK::TimeValue tick = s.exportedTick(
                std::min(MaxSDK::TimeValue(cp.timeMs * 24 / 5), MaxSDK::TimeValue(seq.endMs * 24 / 5) / tpf * tpf));
            runCheck(check, s, instance, pose, tick, cp.exact ? KeyTolerance{} : keyTolerance(s.block), found, checked);
            for (const std::string& f : found)
                failures.push_back(at + f);
        }
    }
    return failures;
}

struct PlayCase {
    const char* scene;
    Check check;
    // FIRST:LAST: exported over these frames rather than the scene's.
    const char* frames = "";
    // P,R,S: exported with these thresholds rather than the scene's.
    const char* thresholds = "";
    // Played from the scene's single animation (.zanim) on its model.
    bool single = false;
};

void PrintTo(const PlayCase& c, std::ostream* out)
{
    *out << c.scene << " " << checkName(c.check);
    if (*c.frames)
        *out << " over frames " << c.frames;
    if (*c.thresholds)
        *out << " at thresholds " << c.thresholds;
    if (c.single)
        *out << " as a single animation";
}

std::string caseName(const testing::TestParamInfo<PlayCase>& info)
{
    std::string frames = info.param.frames;
    if (!frames.empty())
        frames = "_frames" + frames.replace(frames.find(':'), 1, "to");
    std::string thresholds;
    for (const char c : std::string(info.param.thresholds))
        thresholds += c == '.' ? std::string("p") : c == ',' ? std::string("_") : std::string(1, c);
    if (!thresholds.empty())
        thresholds = "_thresholds" + thresholds;
    return std::string(info.param.scene) + frames + thresholds + (info.param.single ? "_single" : "") + "_" +
           checkName(info.param.check);
}

// The dummies of each scene whose export keeps their scale: unequal scales
// with a chain turned against them, a changing scale that a skin weighs.
// The host poses them with it.
const std::map<std::string, std::set<std::string>>& dummiesKeepingScale()
{
    static const std::map<std::string, std::set<std::string>> kept = {
        {"nonuniform", {"Stretch"}}, {"nonuniformmild", {"Stretch"}}, {"animscale", {"Pulse"}}};
    return kept;
}

// Every check of each scene, at thresholds 0 and 0.1,1,0.01, as an animated
// model and as a single animation played on it (which holds no material
// tracks: a single animation converts no meshes).
std::vector<PlayCase> thresholdCases(std::initializer_list<const char*> scenes, std::initializer_list<Check> checks)
{
    std::vector<PlayCase> cases;
    for (const char* scene : scenes)
        for (const char* thresholds : {"0,0,0", "0.1,1,0.01"})
            for (bool single : {false, true})
                for (Check check : checks)
                    if (!single || check != Check::MATERIALS)
                        cases.push_back(PlayCase{scene, check, "", thresholds, single});
    return cases;
}

} // namespace

// One bench for a suite's tests: the scenes are exported once, and the
// engine root lives no longer than the suite.
class PlayBenchTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_bench = new PlayBench(); }
    static void TearDownTestSuite()
    {
        delete s_bench;
        s_bench = nullptr;
    }
    static PlayBench& bench() { return *s_bench; }

private:
    static PlayBench* s_bench;
};

PlayBench* PlayBenchTest::s_bench = nullptr;

class PlayedAsTheHostShows : public PlayBenchTest, public testing::WithParamInterface<PlayCase> {};

TEST_P(PlayedAsTheHostShows, AtFramesAndBetweenThem)
{
    const PlayCase& c = GetParam();
    PlayBench::Scene& s = bench().scene(c.scene, true, c.frames, c.thresholds, c.single);
    ASSERT_NE(s.model, nullptr);
    const auto kept = dummiesKeepingScale().find(c.scene);
    const ScopedDummiesKeepingScale keeping(kept != dummiesKeepingScale().end() ? kept->second
                                                                                : std::set<std::string>{});
    size_t checked = 0;
    const std::vector<std::string> failures = playAndCheck(s, GetParam().check, checked);
    EXPECT_GT(checked, 0u);
    std::string shown;
    for (size_t i = 0; i < failures.size() && i < 12; ++i)
        shown += "\n  " + failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << checked << " checks off the host:" << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, PlayedAsTheHostShows,
    testing::Values(PlayCase{"materials", Check::MATERIALS}, PlayCase{"materials", Check::BONES},
                    PlayCase{"materials", Check::VERTICES}, PlayCase{"materials", Check::FACING},
                    PlayCase{"scaleddummy", Check::BONES}, PlayCase{"scaleddummy", Check::VERTICES},
                    PlayCase{"scaleddummy", Check::FACING}, PlayCase{"mirroredpart", Check::BONES},
                    PlayCase{"mirroredpart", Check::VERTICES}, PlayCase{"mirroredpart", Check::FACING},
                    PlayCase{"notetracks", Check::BONES}, PlayCase{"notetracks", Check::VERTICES},
                    PlayCase{"notetracks", Check::FACING},
                    // Sequence 2 (frames 10-20) after the exported frames and
                    // running past them; sequence 1 (frames 0-8) before them.
                    PlayCase{"materials", Check::MATERIALS, "0:8"}, PlayCase{"materials", Check::BONES, "0:8"},
                    PlayCase{"materials", Check::MATERIALS, "0:14"}, PlayCase{"materials", Check::BONES, "0:14"},
                    PlayCase{"materials", Check::MATERIALS, "12:20"}, PlayCase{"materials", Check::BONES, "12:20"}),
    caseName);

// A looping sequence past the exported frames (its material value too) and
// one ending between frames; dummies of unequal scales over a turned chain
// with a rigid part and a skin; a dummy whose scale changes with a skin
// weighted to it.
INSTANTIATE_TEST_SUITE_P(
    LoopsAndDummyScales, PlayedAsTheHostShows, testing::ValuesIn([] {
        std::vector<PlayCase> cases = thresholdCases({"looppast"}, {Check::BONES, Check::VERTICES, Check::MATERIALS});
        for (const auto& more : {thresholdCases({"loopmidend"}, {Check::BONES, Check::VERTICES}),
                                 thresholdCases({"nonuniform", "nonuniformmild", "animscale"},
                                                {Check::BONES, Check::VERTICES, Check::FACING})})
            cases.insert(cases.end(), more.begin(), more.end());
        return cases;
    }()),
    caseName);

// The export says which sequence runs past the exported frames, by the node
// its note track is on, its id and the frames it shares with them, as a
// warning that leaves the export's answer alone (vell-export exits 0, which
// the bench holds).
TEST_F(PlayBenchTest, ASequencePastTheExportedFramesIsAWarning)
{
    PlayBench::Scene& past = bench().scene("looppast");
    ASSERT_NE(past.model, nullptr);
    EXPECT_NE(past.exportMessages.find("[Warning!] 1个动作超出导出的帧范围，超出的部分保持导出的首帧或末帧"),
              std::string::npos)
        << past.exportMessages;
    EXPECT_NE(past.exportMessages.find("物体[Spin]中的动作1:第10 - 30帧，导出的只有第10 - 20帧"), std::string::npos)
        << past.exportMessages;
    // An end half a frame past frame 20 is within frames 0-30.
    PlayBench::Scene& within = bench().scene("loopmidend");
    ASSERT_NE(within.model, nullptr);
    EXPECT_EQ(within.exportMessages.find("动作"), std::string::npos) << within.exportMessages;
}

namespace {

// A model instance played from a sequence's start to `ms` and drawn once,
// with what it drew.
struct PlayedFrame {
    std::unique_ptr<Zelk::Model> instance;
    Zelk::ShaderContextPool pool;
    EnginePose pose;
    MaxSDK::TimeValue tick = 0;
};

std::unique_ptr<PlayedFrame> playTo(PlayBench::Scene& s, int32_t sequence, uint32_t ms)
{
    auto frame = std::make_unique<PlayedFrame>();
    frame->instance = std::make_unique<Zelk::Model>();
    frame->instance->setModelData(s.model);
    Zelk::AnimPlayTrack* track = frame->instance->playAnimation(0, sequence, Zelk::AnimPlayParams());
    EXPECT_NE(track, nullptr);
    if (!track)
        return frame;
    frame->instance->update(ms - track->start);
    EXPECT_EQ(track->time, ms);
    Zelk::Renderer renderer(&frame->pool, nullptr);
    Zelk::RenderView view;
    frame->pool.beginFrame();
    frame->instance->render(renderer, view);
    frame->pose = readPose(*frame->instance, frame->pool);
    frame->tick = MaxSDK::TimeValue(ms * 24 / 5);
    return frame;
}

} // namespace

// Each checker fed what the engine drew of the note-track scene 120 ms into
// its first sequence, between frames, and then that result made wrong.
class PlayCheckers : public PlayBenchTest {
protected:
    void SetUp() override
    {
        m_scene = &bench().scene("notetracks");
        ASSERT_NE(m_scene->model, nullptr);
        m_frame = playTo(*m_scene, 0, 120);
        ASSERT_TRUE(m_frame->pose.problems.empty());
        m_k = keyTolerance(m_scene->block);
        m_sleeve = std::make_unique<HostMesh>(hostNode(*m_scene, "Sleeve"), m_frame->tick, m_k);
    }

    PlayBench::Scene* m_scene = nullptr;
    std::unique_ptr<PlayedFrame> m_frame;
    KeyTolerance m_k;
    std::unique_ptr<HostMesh> m_sleeve;
};

TEST_F(PlayCheckers, ReportABoneMatrixOffItsBound)
{
    const auto it = std::find_if(m_frame->pose.bones.begin(), m_frame->pose.bones.end(),
                                 [](const auto& b) { return b.first == "Hand L"; });
    ASSERT_NE(it, m_frame->pose.bones.end());
    const HostBone host = hostBone(hostNode(*m_scene, "Hand L"), m_frame->tick, m_k);
    EXPECT_EQ(checkBone(host, it->second), "");

    struct Perturbation {
        const char* what;
        std::function<void(Zelk::Matrix4&)> apply;
    };
    const Perturbation perturbations[] = {
        {"moved past the origin's bound", [&](Zelk::Matrix4& m) { m[3][0] += host.tolerance[0] + 3 * ROUNDING; }},
        {"its x axis stretched past the bound",
         [&](Zelk::Matrix4& m) {
             const float grow =
                 1.0f + (host.tolerance[1] + 3 * ROUNDING) / Zelk::Vector3(m[0][0], m[0][1], m[0][2]).length();
             for (int c = 0; c < 3; ++c)
                 m[0][c] *= grow;
         }},
        {"turned a quarter about its z axis",
         [&](Zelk::Matrix4& m) {
             for (int c = 0; c < 3; ++c) {
                 const float x = m[0][c];
                 m[0][c] = m[1][c];
                 m[1][c] = -x;
             }
         }},
        {"mirrored", [&](Zelk::Matrix4& m) {
             for (int c = 0; c < 3; ++c)
                 m[2][c] = -m[2][c];
         }}};
    for (const Perturbation& p : perturbations) {
        Zelk::Matrix4 m = it->second;
        p.apply(m);
        EXPECT_NE(checkBone(host, m), "") << p.what;
    }
}

TEST_F(PlayCheckers, ReportAVertexOffItsBoundOrItsWeights)
{
    // The vertex two bones pull most unevenly.
    const EngineVertex* played = nullptr;
    for (const EngineVertex& v : m_frame->pose.vertices)
        if (v.mesh == "Sleeve" && v.influences.size() == 2 &&
            (!played || std::fabs(v.influences[0].second - v.influences[1].second) >
                            std::fabs(played->influences[0].second - played->influences[1].second)))
            played = &v;
    ASSERT_NE(played, nullptr);
    ASSERT_GT(std::fabs(played->influences[0].second - played->influences[1].second), 4.0f / 255.0f);
    const std::vector<HostVertex>& host = m_sleeve->vertices();
    EXPECT_EQ(checkVertex(host, *played), "");
    const HostVertex* match = matchHostVertex(host, *played);
    ASSERT_NE(match, nullptr);
    ASSERT_GT(match->tolerance, 0.0f);

    EngineVertex v = *played;
    v.posed = match->posed + Zelk::Vector3(0, 0, 0.5f * match->tolerance);
    EXPECT_EQ(checkVertex(host, v), "") << "within the bound";
    v.posed = match->posed + Zelk::Vector3(0, 0, match->tolerance + 2 * ROUNDING);
    EXPECT_NE(checkVertex(host, v), "") << "past the bound";
    v = *played;
    std::swap(v.influences[0].second, v.influences[1].second);
    EXPECT_NE(checkVertex(host, v), "") << "weights exchanged";
    v = *played;
    v.influences[0].first = "Tail";
    EXPECT_NE(checkVertex(host, v), "") << "a bone the host does not weigh";
}

TEST_F(PlayCheckers, ReportATriangleOrANormalThatFacesTheOtherWay)
{
    const std::vector<HostFace>& host = m_sleeve->faces();
    ASSERT_FALSE(m_frame->pose.triangles.empty());
    const EngineTriangle played = m_frame->pose.triangles.front();
    EXPECT_EQ(checkFacing(host, m_frame->pose, played), "");

    EngineTriangle flipped = played;
    std::swap(flipped.corners[1], flipped.corners[2]);
    EXPECT_NE(checkFacing(host, m_frame->pose, flipped), "") << "corners exchanged";

    EnginePose turned = m_frame->pose;
    turned.vertices[played.corners[1]].normal = -turned.vertices[played.corners[1]].normal;
    EXPECT_NE(checkFacing(host, turned, played), "") << "a corner's normal reversed";
}

TEST_F(PlayCheckers, ReportAMaterialValueOffTheHost)
{
    PlayBench::Scene& s = bench().scene("materials", false);
    ASSERT_NE(s.host, nullptr);
    const std::vector<HostParam> params = hostParams(hostNode(s, "Lamp"), 600 * 24 / 5);
    ASSERT_EQ(params.size(), 3u);
    for (const HostParam& p : params) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(checkParam(p, p.value), "");
        EXPECT_NE(checkParam(p, {}), "") << "no value";
        for (size_t i = 0; i < p.value.size(); ++i) {
            std::vector<float> off = p.value;
            off[i] += 3 * MATERIAL_ROUNDING * (1.0f + std::fabs(off[i]));
            EXPECT_NE(checkParam(p, off), "") << "channel " << i;
        }
        if (p.value.size() == 4) {
            std::vector<float> noAlpha = p.value;
            noAlpha[3] = 0.0f;
            EXPECT_NE(checkParam(p, noAlpha), "") << "alpha dropped";
        }
    }
}
