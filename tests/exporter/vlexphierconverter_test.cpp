/*
 * Tests how HierConverter::walkNode walks a scene tree and sorts what it meets into bone,
 * geometry, cell, camera, light, box, BSP and portal lists, sequences and triggers. The table test
 * loads small JSON scenes with loadSceneText, makes each one current, builds a converter from an
 * ExportSetup context, walks from the root, and compares every list, the return code and the error
 * boxes. Other tests build MemScene trees in code to check note-track sequences, the global
 * export-only flag and the sampling range, a 20000-level chain, and that a scene file and its
 * builder give the same walk.
 */
#include "exporter/vlexphierconverter.h"

#include "platform/maxsdk/memscene.h"
#include "platform/maxsdk/sceneloader.h"
#include "platform/winui/messagebox.h"
#include "tests/exporter/vlexpsupport.h"
#include "tests/exporter/vlexpwalksupport.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MaxSDK;
using VLEXP::HierConverter;

namespace {

// A one-triangle mesh object, spliced after "object": in the node JSON; GEOMETRY is only its mesh
// member, for objects that set their own type, class id or modifiers.
const std::string TRIANGLE =
    R"({"type": "mesh", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]]}})";
const std::string GEOMETRY = R"("mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]]})";

// Joins node names in walk order as UTF-8 with commas, for example "Scene Root,Bip01,Body"; the
// separator is empty only for the first name.
std::string names(const std::vector<INode*>& nodes)
{
    std::string out;
    for (INode* n : nodes)
        out += ZelkTest::joined({out.empty() ? "" : ",", MSTR(n->GetName()).toUtf8()});
    return out;
}

// Comma-joins a list, using strings as they are and passing anything else through std::to_string;
// {0,1,0} gives "0,1,0".
template <class T>
std::string joined(const std::vector<T>& values)
{
    std::string out;
    for (const T& v : values) {
        if (!out.empty())
            out += ",";
        if constexpr (std::is_same_v<T, std::string>)
            out += v;
        else
            out += std::to_string(v);
    }
    return out;
}

// Writes each geometry node as name@cell, for example "Body@-1" for a mesh outside any cell,
// joined with commas.
std::string geometry(const HierConverter& c)
{
    std::string out;
    for (const HierConverter::GeomNode& g : c.geometryNodes)
        out += ZelkTest::joined({out.empty() ? "" : ",", MSTR(g.node->GetName()).toUtf8(), "@", std::to_string(g.cell)});
    return out;
}

} // namespace

TEST(HierConverterWalk, Table)
{
    VLEXPTest::ExportSetup setup;
    // One scene and everything its walk must leave: code is walkNode's return, the string fields
    // use the joined forms above, and messages lists the exact box texts in order.
    struct Case {
        const char* name;
        std::string nodes; // the scene file's "nodes"
        int32_t code;
        std::string bones;
        std::string noScale;
        std::string geometry;
        std::string cells;
        std::string other; // cameras, lights, box, BSP data, portals
        std::vector<std::string> messages;
    };
    // Rules shown here: only a node named "aabb" is the box, and neither its subtree nor a
    // portal's is walked; dummies with an Indoor or outdoorlighting property open cells, and the
    // last cell opened stays current, so M3 gets cell 1; dummies are flagged no-scale; bones,
    // biped controllers, footsteps, non-convertible objects and modifier-free geometry of certain
    // class ids are not exported; a non-zero code keeps what was walked before the stop.
    const Case cases[] = {
        {"root, dummy, mesh",
         R"([{"name": "Bip01", "object": {"type": "dummy"}, "children": [{"name": "Body", "object": )" + TRIANGLE +
             "}]}]",
         0, "Scene Root,Bip01,Body", "0,1,0", "Body@-1", "", "cameras 0 lights 0 box 0 bsp 0 portals 0", {}},
        {"\"aabb\" is the box, \"AABB01\" an ordinary node",
         R"([{"name": "aabb", "object": )" + TRIANGLE + R"(, "children": [{"name": "Inner"}]},
             {"name": "AABB01", "object": )" + TRIANGLE + "}]",
         0, "Scene Root,AABB01", "0,0", "AABB01@-1", "", "cameras 0 lights 0 box 1 bsp 0 portals 0", {}},
        {"a PORTAL subtree is not walked",
         R"([{"name": "Portal", "userProps": "front = Hall\nback = Yard", "object": )" + TRIANGLE +
             R"(, "children": [{"name": "Door", "object": )" + TRIANGLE + R"(}]},
             {"name": "Wall", "object": )" + TRIANGLE + "}]",
         0, "Scene Root,Wall", "0,0", "Wall@-1", "", "cameras 0 lights 0 box 0 bsp 0 portals 1", {}},
        {"cells: Indoor and OutdoorLighting dummies",
         R"([{"name": "Room1", "object": {"type": "dummy"}, "userProps": "Indoor",
              "children": [{"name": "M1", "object": )" + TRIANGLE + R"(}]},
             {"name": "Room2", "object": {"type": "dummy"}, "userProps": "outdoorlighting = 0",
              "children": [{"name": "M2", "object": )" + TRIANGLE + R"(}]},
             {"name": "Lamp", "object": {"type": "helper"}, "userProps": "Indoor"},
             {"name": "Plain", "object": {"type": "dummy"}, "userProps": "indoors"},
             {"name": "M3", "object": )" + TRIANGLE + "}]",
         0, "Scene Root,Room1,M1,Room2,M2,Lamp,Plain,M3", "0,1,0,1,0,0,1,0", "M1@0,M2@1,M3@1", "Room1,Room2",
         "cameras 0 lights 0 box 0 bsp 0 portals 0", {}},
        {"geometry that is not exported",
         R"([{"name": "B1", "object": {"type": "bone"}},
             {"name": "B2", "object": {"type": "geometry", "classId": ["0x8a63c0", 0], )" + GEOMETRY + R"(}},
             {"name": "GeoDummy", "object": {"type": "geometry", "classId": ["0x876234", 0], )" + GEOMETRY + R"(}},
             {"name": "Biped", "controller": ["0x9154", 0], "object": )" + TRIANGLE + R"(},
             {"name": "BipedRoot", "controller": ["0x9156", 0], "object": )" + TRIANGLE + R"(},
             {"name": "Footsteps", "controller": ["0x3011", 0], "object": )" + TRIANGLE + R"(},
             {"name": "Stiff", "object": {"type": "geometry", "convertible": false, )" + GEOMETRY + R"(}},
             {"name": "Free", "controller": null, "object": )" + TRIANGLE + R"(},
             {"name": "Edited", "object": {"type": "geometry", )" + GEOMETRY + R"(, "modifiers": [{"type": "generic"}]}}])",
         0, "Scene Root,B1,B2,GeoDummy,Biped,BipedRoot,Footsteps,Stiff,Free,Edited", "0,0,0,0,0,0,0,0,0,0",
         "Free@-1,Edited@-1", "", "cameras 0 lights 0 box 0 bsp 0 portals 0", {}},
        {"a repeated sequence id stops the walk at the second node",
         R"([{"name": "A", "noteTracks": [[{"tick": 0, "text": "ZelkBegin -name 5"}, {"tick": 10, "text": "ZelkEnd"}]]},
             {"name": "B", "noteTracks": [[{"tick": 20, "text": "ZelkBegin -name 6"}, {"tick": 30, "text": "ZelkEnd"}]]},
             {"name": "C", "noteTracks": [[{"tick": 40, "text": "ZelkBegin -name 5"}, {"tick": 50, "text": "ZelkEnd"}]]},
             {"name": "D"}])",
         1, "Scene Root,A,B", "0,0,0", "", "", "cameras 0 lights 0 box 0 bsp 0 portals 0", {"有相同id的sequenc"}},
        {"cameras and lights are bones too",
         R"([{"name": "Cam", "object": {"type": "camera"}, "noteTracks": [[]]},
             {"name": "Omni", "object": {"type": "light"}}])",
         0, "Scene Root,Cam,Omni", "0,0,0", "", "", "cameras 1 lights 1 box 0 bsp 0 portals 0", {}},
        {"derived objects over nothing",
         R"([{"name": "Empty", "object": {"type": "none", "modifiers": [{"type": "generic"}]}},
             {"name": "Shell", "object": {"type": "none", "modifierStack": [[{"type": "generic"}], [{"type": "skin", "bones": []}]]},
              "children": [{"name": "Inside", "object": )" + TRIANGLE + "}]}]",
         0, "Scene Root,Empty,Shell,Inside", "0,0,0,0", "Inside@-1", "", "cameras 0 lights 0 box 0 bsp 0 portals 0", {}},
        {"a BSPDATA node without an object stops the walk",
         R"([{"name": "First"}, {"name": "bspdata", "noWorldState": true}, {"name": "Never"}])", 4,
         "Scene Root,First", "0,0", "", "", "cameras 0 lights 0 box 0 bsp 0 portals 0", {}},
        {"an AABB node without a mesh stops the walk",
         R"([{"name": "AABB", "object": {"type": "dummy"}}, {"name": "Never"}])", 1, "Scene Root", "0", "", "",
         "cameras 0 lights 0 box 0 bsp 0 portals 0", {}},
        {"a PORTAL node without an object stops the walk after its messages",
         R"([{"name": "PORTAL"}, {"name": "Never"}])", 4, "Scene Root", "0", "", "",
         "cameras 0 lights 0 box 0 bsp 0 portals 0", {"Portal的FrontCell名称设置出错", "Portal的BackCell名称设置出错"}},
    };
    // The first two numbers given to context become the export's range; samplingRange falls back
    // to them, as ExportOnlyRangeAndItsFallback shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneLoadResult loaded = loadSceneText(R"({"nodes": )" + c.nodes + "}");
        ASSERT_TRUE(loaded) << loaded.error;
        loaded.scene->makeCurrent();
        HierConverter converter(setup.context(0, 4800, loaded.scene.get()));
        // The recorder is made after the converter, so it counts only boxes shown during the walk.
        Platform::ScopedMessageBoxRecorder boxes;
        // The root node is walked too, so "Scene Root" is always the first bone.
        EXPECT_EQ(converter.walkNode(loaded.scene->GetRootNode()), c.code);
        EXPECT_EQ(names(converter.boneNodes), c.bones);
        EXPECT_EQ(joined(converter.boneNoScale), c.noScale);
        EXPECT_EQ(geometry(converter), c.geometry);
        EXPECT_EQ(joined(converter.cellNames), c.cells);
        // The remaining counts go into one line so that a single expectation reports them all
        // together.
        EXPECT_EQ("cameras " + std::to_string(converter.cameras.size()) + " lights " +
                      std::to_string(converter.lights.size()) + " box " + std::to_string(converter.hasBoundingBox) +
                      " bsp " + std::to_string(converter.bspNodes.size()) + " portals " +
                      std::to_string(converter.portals.size()),
                  c.other);
        // ASSERT stops the case before the loop would read boxes that were never recorded.
        ASSERT_EQ(boxes.count(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(boxes.text(i), c.messages[i]);
            EXPECT_EQ(boxes.caption(i), "Error");
        }
    }
}

// Note keys on A and on its child B add to the one converter's sequences in walk order, and a
// trigger key between a begin and an end is collected with its tick and type.
TEST(HierConverterWalk, SequencesAccumulateOverNodes)
{
    VLEXPTest::ExportSetup setup;
    MemScene scene;
    scene.makeCurrent();
    MemNode* a = scene.addNode(u"A");
    MemNode* b = scene.addNode(u"B", a);
    a->addNoteKey(0, 0, u"ZelkBegin -name 1 -loop 1").addNoteKey(0, 160, u"ZelkTrigger -type 2");
    a->addNoteKey(0, 320, u"ZelkEnd");
    b->addNoteKey(0, 480, u"ZelkBegin -name 2").addNoteKey(0, 640, u"ZelkEnd");
    HierConverter converter(setup.context(0, 4800, &scene));
    // With no export-only clip, the sampling range is the export's 0 to 4800.
    EXPECT_EQ(converter.walkNode(scene.root()), 0);
    ASSERT_EQ(converter.sequences.size(), 2u);
    EXPECT_EQ(converter.sequences[0].id, 1);
    EXPECT_EQ(converter.sequences[1].beginTick, 480);
    ASSERT_EQ(converter.triggers.size(), 1u);
    EXPECT_EQ(converter.triggers[0].time, 160);
    EXPECT_EQ(converter.triggers[0].type, 2);
    EXPECT_EQ(converter.samplingRange(), std::make_pair(0, 4800));
}

// A -exponly clip sets the global VLEXP::exportOnly, stays the only sequence, and narrows the
// sampling range to its own ticks, 480 to 960.
TEST(HierConverterWalk, ExportOnlyRangeAndItsFallback)
{
    VLEXPTest::ExportSetup setup;
    MemScene scene;
    scene.makeCurrent();
    MemNode* a = scene.addNode(u"A");
    a->addNoteKey(0, 0, u"ZelkBegin -name 1").addNoteKey(0, 160, u"ZelkEnd");
    a->addNoteKey(0, 480, u"ZelkBegin -name 2 -exponly").addNoteKey(0, 960, u"ZelkEnd");
    {
        HierConverter converter(setup.context(0, 4800, &scene));
        EXPECT_EQ(converter.walkNode(scene.root()), 0);
        EXPECT_TRUE(VLEXP::exportOnly);
        ASSERT_EQ(converter.sequences.size(), 1u);
        EXPECT_EQ(converter.samplingRange(), std::make_pair(480, 960));
    }
    // A new converter starts without the flag.
    HierConverter fresh(setup.context(0, 100));
    EXPECT_FALSE(VLEXP::exportOnly);

    // An export-only clip that never closes leaves the flag and no sequence:
    // bones are then sampled over the export's range.
    MemScene open;
    open.makeCurrent();
    open.addNode(u"A")->addNoteKey(0, 480, u"ZelkBegin -name 2 -exponly");
    // A begin with no end yields no sequence, so samplingRange returns the context's 160 to 3200.
    HierConverter converter(setup.context(160, 3200, &open));
    EXPECT_EQ(converter.walkNode(open.root()), 0);
    EXPECT_TRUE(VLEXP::exportOnly);
    EXPECT_TRUE(converter.sequences.empty());
    EXPECT_EQ(converter.samplingRange(), std::make_pair(160, 3200));
}

// Each of the 20000 nodes is the child of the one before it, so any walk that nests once per level
// would need 20000 nested calls.
TEST(HierConverterWalk, DeepTreesDoNotExhaustTheStack)
{
    VLEXPTest::ExportSetup setup;
    MemScene scene;
    scene.makeCurrent();
    MemNode* parent = scene.root();
    for (int i = 0; i < 20000; ++i)
        parent = scene.addNode(u"n", parent);
    HierConverter converter(setup.context(0, 0, &scene));
    EXPECT_EQ(converter.walkNode(scene.root()), 0);
    // The root plus 20000 nodes; the deepest node comes last, as a pre-order walk lists them.
    EXPECT_EQ(converter.boneNodes.size(), 20001u);
    EXPECT_EQ(converter.boneNodes.back(), parent);
    // A null node is accepted and returns 0.
    EXPECT_EQ(converter.walkNode(nullptr), 0);
}

// The same scene comes once from scenes/walk.json and once from buildWalkScene; both walks must
// describe alike and show the same number of boxes.
TEST(HierConverterWalk, TheSceneFileAndTheBuilderGiveTheSameWalk)
{
    VLEXPTest::ExportSetup setup;
    // The export type is set before either context is made, so both walks see the animated-model
    // setting.
    setup.settings.exportType = VLEXP::EXPORT_ANIMATED_MODEL;
    SceneLoadResult loaded = loadSceneFile(ZelkTest::dataPath("scenes/walk.json"));
    ASSERT_TRUE(loaded) << loaded.error;
    loaded.scene->makeCurrent();
    Platform::ScopedMessageBoxRecorder fileBoxes;
    HierConverter fromFile(setup.context(0, 4800, loaded.scene.get()));
    EXPECT_EQ(fromFile.walkNode(loaded.scene->GetRootNode()), 0);

    MemScene built;
    VLEXPTest::buildWalkScene(built);
    built.makeCurrent();
    Platform::ScopedMessageBoxRecorder builtBoxes;
    HierConverter fromBuilder(setup.context(0, 4800, &built));
    EXPECT_EQ(fromBuilder.walkNode(built.root()), 0);

    const std::string walked = VLEXPTest::describeWalk(fromFile);
    EXPECT_EQ(walked, VLEXPTest::describeWalk(fromBuilder));
    EXPECT_EQ(fileBoxes.count(), builtBoxes.count());
    // What the scene holds, to see that the comparison compares something.
    EXPECT_NE(walked.find("bones: Scene Root,Bip01,Bip01 Spine,Body,Room1,Chair,Camera01,Omni01,Sun,Ghost"),
              std::string::npos)
        << walked;
    EXPECT_NE(walked.find("sequences: 1 0-2400 loop 1 [Bip01|Bip01 Spine]; 2 2400-4800 loop 0"), std::string::npos)
        << walked;
    EXPECT_NE(walked.find("bsp: types 1,2 positions 8 indices 48"), std::string::npos) << walked;
    EXPECT_NE(walked.find("portal: front Room1 back Yard vertices 4"), std::string::npos) << walked;
}
