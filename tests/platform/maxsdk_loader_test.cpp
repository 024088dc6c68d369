/*
 * Checks that loadSceneText and loadSceneFile turn JSON scene descriptions into in-memory host
 * objects (MemScene, MemNode, materials, modifiers, meshes) and refuse bad input with one exact
 * message. A SceneLoadResult tests true when it holds a scene. Otherwise error names the place: a
 * path of member names and indexes from the root, with the node's name added inside a named node,
 * or a line and column for syntax errors, and for files the path in front. The tests run from the
 * checked-in minimal scene through each kind of content, the file and size checks, the tree depth
 * limit, texts holding U+0000, and the export block and its merge.
 */
#include "platform/maxsdk/sceneloader.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace MaxSDK;

namespace {

std::string readText(const std::string& path)
{
    // Binary mode, so line endings reach the comparisons byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string utf8(const MCHAR* text)
{
    // A null name reads as empty text.
    return Platform::utf16ToUtf8(text ? text : u"");
}

MemNode* child(INode* node, int i)
{
    // The loader's nodes are MemNode, as findNode returns them, and the cast gives the tests
    // MemNode's own members.
    return static_cast<MemNode*>(node->GetChildNode(i));
}

} // namespace

TEST(MaxSdkLoader, LoadsTheMinimalExample)
{
    SceneLoadResult loaded = loadSceneFile(ZelkTest::dataPath("scenes/minimal.json"));
    ASSERT_TRUE(loaded) << loaded.error;
    MemScene& scene = *loaded.scene;
    EXPECT_EQ(scene.ticksPerFrame(), 160);
    // 4800 ticks are 30 frames at the 160 ticks per frame above.
    EXPECT_EQ(scene.GetAnimRange().End(), 4800);
    EXPECT_EQ(MSTR(scene.GetDir(20)).toUtf8(), "host\\");
    // The aspect is width over height, 640 over 480.
    EXPECT_FLOAT_EQ(scene.GetRendImageAspect(), 640.0f / 480.0f);

    INode* root = scene.GetRootNode();
    ASSERT_EQ(root->NumberOfChildren(), 2);
    MemNode* bip = child(root, 0);
    MemNode* box = child(root, 1);
    EXPECT_EQ(MSTR(bip->GetName()).toUtf8(), "Bip01");
    EXPECT_EQ(MSTR(box->GetName()).toUtf8(), "Box01");
    EXPECT_EQ(bip->GetHandle(), 1u);
    ASSERT_EQ(bip->NumberOfChildren(), 1);
    EXPECT_EQ(MSTR(bip->GetChildNode(0)->GetName()).toUtf8(), "AABB");
    EXPECT_EQ(bip->GetChildNode(0)->GetHandle(), 3u);

    // Keyed transform: the later key turns a quarter about z.
    EXPECT_EQ(bip->GetNodeTM(100).GetTrans(), Point3(0, 0, 10));
    const Matrix3 end = bip->GetNodeTM(4800);
    EXPECT_EQ(end.GetTrans(), Point3(0, 0, 20));
    // Row 0 is where the x axis goes; (0,1,0) means x is turned onto y, a quarter turn about z.
    EXPECT_TRUE(end.GetRow(0).Equals(Point3(0, 1, 0), 1e-6f));
    EXPECT_EQ(bip->GetObjectRef()->SuperClassID(), HELPER_CLASS_ID);
    EXPECT_EQ(bip->GetObjectRef()->ClassID(), DUMMY_CLASS_ID);
    ASSERT_EQ(bip->NumNoteTracks(), 1);
    auto* track = static_cast<DefNoteTrack*>(bip->GetNoteTrack(0));
    ASSERT_EQ(track->keys.Count(), 2);
    EXPECT_EQ(track->keys[1]->time, 4800);
    EXPECT_EQ(track->keys[0]->note.toUtf8(), "ZelkBegin -name 1 -loop 1");

    int anchor = 0;
    EXPECT_TRUE(box->GetUserPropInt(u"anchorid", anchor));
    EXPECT_EQ(anchor, 3);
    Mtl* mtl = box->GetMtl();
    ASSERT_NE(mtl, nullptr);
    EXPECT_EQ(mtl->ClassID(), STDMTL2_CLASS_ID);
    EXPECT_EQ(mtl->GetName().toUtf8(), "Wood");
    auto* std = static_cast<StdMat2*>(mtl);
    EXPECT_TRUE(std->GetTwoSided());
    EXPECT_TRUE(std->MapEnabled(ID_DI));
    ASSERT_NE(std->GetSubTexmap(ID_DI), nullptr);
    EXPECT_EQ(std->GetSubTexmap(ID_DI)->ClassID(), BMTEX_CLASS_ID);
    EXPECT_EQ(MSTR(static_cast<BitmapTex*>(std->GetSubTexmap(ID_DI))->GetMapName()).toUtf8(), "art\\tex\\wood.dds");

    Object* ref = box->GetObjectRef();
    // The box's object is a derived object wrapping a skin around its base. The skin must name
    // Bip01 as bone 0 and give vertex 3 full weight on it.
    ASSERT_EQ(ref->SuperClassID(), GEN_DERIVOB_CLASS_ID);
    auto* derived = static_cast<IDerivedObject*>(ref);
    ASSERT_EQ(derived->NumModifiers(), 1);
    Modifier* skinMod = derived->GetModifier(0);
    EXPECT_EQ(skinMod->ClassID(), SKIN_CLASSID);
    auto* skin = static_cast<ISkin*>(skinMod->GetInterface(I_SKIN));
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetBone(0), bip);
    ISkinContextData* ctx = skin->GetContextInterface(box);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->GetNumPoints(), 4);
    EXPECT_EQ(ctx->GetBoneWeight(3, 0), 1.0f);
    // An interface obtained through GetInterface is handed back through ReleaseInterface.
    skinMod->ReleaseInterface(I_SKIN, skin);

    // Evaluation yields a TriObject whose map channel 1 holds the UVs. Two maps means channels 0
    // and 1, and corner 1 of map face 1 lands on (0,1,0).
    Object* evaluated = box->EvalWorldState(0).obj;
    ASSERT_NE(evaluated, nullptr);
    ASSERT_EQ(evaluated->ClassID(), TRIOBJ_CLASS_ID);
    Mesh& mesh = static_cast<TriObject*>(evaluated)->GetMesh();
    EXPECT_EQ(mesh.getNumFaces(), 2);
    EXPECT_EQ(mesh.getNumMaps(), 2);
    ASSERT_TRUE(mesh.mapSupport(1));
    EXPECT_EQ(mesh.mapVerts(1)[mesh.mapFaces(1)[1].getTVert(1)], UVVert(0, 1, 0));
}

TEST(MaxSdkLoader, TheDocumentedExampleIsTheCheckedInOne)
{
    // The example in the format document is the text between the first "```json\n" and the next
    // fence. It must match scenes/minimal.json byte for byte, so changing one without the other
    // fails here. 8 is the length of "```json\n".
    const std::string doc = readText(ZelkTest::dataPath("../../docs/scene-format.md"));
    const size_t start = doc.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    const size_t end = doc.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(doc.substr(start + 8, end - start - 8), readText(ZelkTest::dataPath("scenes/minimal.json")));
}

TEST(MaxSdkLoader, BrokenScenesNameThePlace)
{
    // tri opens a mesh object with three vertices and leaves "faces" for each case to finish.
    const std::string tri = R"("object": {"type": "mesh", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": )";
    struct Case {
        std::string json;
        std::string error;
    };
    // Paths use member names and array indexes from the root. Inside a node with a readable name,
    // " (node \"name\")" is added wherever the node's "name" stands: "nmae" before "name" still
    // names B. A node with no usable name gets no suffix, and a name of the wrong type is reported
    // before the unknown field after it. The root is called "Scene Root" unless named.
    const Case cases[] = {
        {R"([])", "/: expected an object, found an array"},
        {R"({"colour": 1})", "/colour: unknown field"},
        {R"({"ticksPerFrame": true})", "/ticksPerFrame: expected an integer, found a boolean"},
        {R"({"ticksPerFrame": 0})", "/ticksPerFrame: integer out of range 1 to 4800"},
        {R"({"animRange": [0]})", "/animRange: expected 2 elements, found 1"},
        // A host's range runs forward; the exporter would sample a reversed
        // one as no frame at all.
        {R"({"animRange": [4800, 0]})", "/animRange: the first tick (4800) lies after the last (0)"},
        {R"({"animRange": [-1, -2]})", "/animRange: the first tick (-1) lies after the last (-2)"},
        {R"({"nodes": {}})", "/nodes: expected an array, found an object"},
        {R"({"nodes": [{"object": null}]})", "/nodes/0: missing required field \"name\""},
        {R"({"nodes": [{"name": 5}]})", "/nodes/0/name: expected a string, found a number"},
        // What is wrong with a node's own fields names the node, as what is
        // wrong inside them does.
        {R"({"nodes": [{"name": "A", "nmae": 1}]})", "/nodes/0/nmae (node \"A\"): unknown field"},
        {R"({"nodes": [{"nmae": "A", "name": "B"}]})", "/nodes/0/nmae (node \"B\"): unknown field"},
        {R"({"nodes": [{"name": "A", "children": [{"name": "B", "tn": 1}]}]})",
         "/nodes/0/children/0/tn (node \"B\"): unknown field"},
        {R"({"nodes": [{"nmae": "A"}]})", "/nodes/0/nmae: unknown field"},
        {R"({"nodes": [{"name": 7, "nmae": "A"}]})", "/nodes/0/name: expected a string, found a number"},
        {R"({"root": {"tn": 1}})", "/root/tn (node \"Scene Root\"): unknown field"},
        {R"({"root": {"name": "World", "tn": 1}})", "/root/tn (node \"World\"): unknown field"},
        {R"({"nodes": [{"name": "Tri", )" + tri + R"([[0,1,3]]}}}]})",
         "/nodes/0/object/mesh/faces/0/2 (node \"Tri\"): vertex index 3 is beyond the 3 vertices"},
        {R"({"nodes": [{"name": "Tri", )" + tri + R"([[0,1,-1]]}}}]})",
         "/nodes/0/object/mesh/faces/0/2 (node \"Tri\"): integer out of range 0 to 4294967295"},
        {R"({"nodes": [{"name": "Tri", )" + tri + R"([[0,1,2]], "smGroups": [1, 2]}}}]})",
         "/nodes/0/object/mesh/smGroups (node \"Tri\"): expected 1 elements, found 2"},
        {R"({"nodes": [{"name": "Tri", )" + tri +
             R"([[0,1,2]], "maps": {"1": {"verts": [[0,0]], "faces": [[0,0,1]]}}}}}]})",
         "/nodes/0/object/mesh/maps/1/faces/0/2 (node \"Tri\"): map vertex index 1 is beyond the 1 map vertices"},
        {R"({"nodes": [{"name": "Tri", )" + tri + R"([[0,1,2]], "maps": {"1": {"verts": [], "faces": []}}}}}]})",
         "/nodes/0/object/mesh/maps/1/faces (node \"Tri\"): the channel has 0 faces, the mesh has 1"},
        {R"({"nodes": [{"name": "Tri", )" + tri + R"([[0,1,2]], "maps": {"x": {}}}}}]})",
         "/nodes/0/object/mesh/maps/x (node \"Tri\"): a map channel is a whole number from -2 to 99"},
        {R"({"nodes": [{"name": "A", "parent": "B"}]})", "/nodes/0/parent (node \"A\"): no node named \"B\""},
        {R"({"nodes": [{"name": "A", "parent": 7}]})", "/nodes/0/parent (node \"A\"): no node with handle 7"},
        {R"({"nodes": [{"name": "A", "parent": "A"}]})",
         "/nodes/0/parent (node \"A\"): a node cannot be its own parent"},
        {R"({"nodes": [{"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})",
         "/nodes/0/parent (node \"A\"): the node would be its own ancestor (a cycle of parents)"},
        {R"({"nodes": [{"name": "C"}, {"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})",
         "/nodes/1/parent (node \"A\"): the node would be its own ancestor (a cycle of parents)"},
        // A cycle met first from a node outside it is named at its first node.
        {R"({"nodes": [{"name": "F", "parent": "Q"}, {"name": "P", "parent": "Q"}, {"name": "Q", "parent": "P"}]})",
         "/nodes/1/parent (node \"P\"): the node would be its own ancestor (a cycle of parents)"},
        {R"({"nodes": [{"name": "F", "parent": "B"}, {"name": "A", "parent": "B", "children": [{"name": "B"}]}]})",
         "/nodes/1/parent (node \"A\"): the node would be its own ancestor (a cycle of parents)"},
        {R"({"nodes": [{"name": "A", "children": [{"name": "B", "parent": "A"}]}]})",
         "/nodes/0/children/0/parent (node \"B\"): a node listed under \"children\" takes its parent from there"},
        {R"({"nodes": [{"name": "A"}, {"name": "A"}, {"name": "B", "parent": "A"}]})",
         "/nodes/2/parent (node \"B\"): more than one node is named \"A\"; refer to it by its handle"},
        {R"({"nodes": [{"name": "A", "handle": 4}, {"name": "B", "handle": 4}]})",
         "/nodes/1/handle (node \"B\"): handle 4 is used by another node"},
        {R"({"nodes": [{"name": "A", "tm": [1,0,0, 0,1,0, 0,0,1, 0,0,1e999]}]})",
         "line 1, column 58: number overflow parsing '1e999'"},
        {R"({"nodes": [{"name": "A", "tm": [1,0,0]}]})",
         "/nodes/0/tm (node \"A\"): a matrix is 12 numbers, 4 rows of 3, or an object of translation, rotation and scale"},
        {R"({"nodes": [{"name": "A", "tm": {}, "localTm": {}}]})",
         "/nodes/0 (node \"A\"): give \"tm\" or \"localTm\", not both"},
        {R"({"nodes": [{"name": "A", "object": {"type": "teapot"}}]})",
         "/nodes/0/object/type (node \"A\"): unknown object type \"teapot\" (mesh, geometry, bone, dummy, helper, camera, light or none)"},
        {R"({"nodes": [{"name": "A", "object": {"type": "mesh"}}]})",
         "/nodes/0/object (node \"A\"): missing required field \"mesh\""},
        {R"({"nodes": [{"name": "A", "material": "Stone"}]})",
         "/nodes/0/material (node \"A\"): no material named \"Stone\" in \"materials\""},
        {R"({"materials": {"M": {"type": "shader"}}})", "/materials/M: missing required field \"effectFile\""},
        {R"({"materials": {"M": {"type": "standard", "classId": [512, 0]}}})",
         "/materials/M/classId: a standard material has the class id [2, 0] or [256, 0]"},
        {R"({"materials": {"M": {"type": "standard", "maps": {"glow": {}}}}})",
         "/materials/M/maps/glow: unknown map slot (0 to 11, or ambient, diffuse, specular, shininess, "
         "shinStrength, selfIllum, opacity, filter, bump, reflection, refraction, displacement)"},
        {R"({"materials": {"M": {"type": "other", "params": [{"name": "a", "type": "float"}, {"name": "b", "type": 1, "id": 0}]}}})",
         "/materials/M/params/1/id: parameter id 0 is used twice"},
        {R"({"materials": {"M": {"type": "other", "params": [{"name": "a", "type": "float", "value": "x"}]}}})",
         "/materials/M/params/0/value: expected a number, found a string"},
        {R"({"nodes": [{"name": "A", "object": {"type": "dummy", "modifiers": [{"type": "skin", "bones": [], "weights": [[[0, 1]]]}]}}]})",
         "/nodes/0/object/modifiers/0/weights/0/0/0 (node \"A\"): bone index 0 is beyond the 0 bones"},
        {R"({"nodes": [{"name": "A", "object": {"type": "dummy", "modifiers": [{"type": "physique", "vertices": [{"type": 1}]}]}}]})",
         "/nodes/0/object/modifiers/0/vertices/0 (node \"A\"): a rigid vertex has exactly one bone"},
        {R"({"nodes": [{"name": "A", "controller": ["0xG", 0]}]})",
         "/nodes/0/controller/0 (node \"A\"): expected an integer or a \"0x\" hexadecimal text"},
    };
    // Every case must be refused with exactly this text. Index checks count from 0, so with 3
    // vertices index 3 is beyond them; -1 already fails the 0 to 4294967295 range. The 1e999 case
    // fails in the JSON reader and is named by line and column: column 58 is the first byte of
    // 1e999. The "id 0 is used twice" case follows because the first parameter, given no id,
    // already holds 0.
    for (const Case& c : cases) {
        const SceneLoadResult r = loadSceneText(c.json);
        EXPECT_FALSE(r) << c.json;
        // In A→B→A both nodes lie on the cycle, and A, first in the file, is named. In the last
        // cycle case A's parent B is also A's child, so A would be its own ancestor and is named
        // at entry 1.
        EXPECT_EQ(r.error, c.error) << c.json;
    }
}

TEST(MaxSdkLoader, SyntaxErrorsAndHostileShapes)
{
    SceneLoadResult r = loadSceneText("{\n  \"nodes\": [}\n");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error.rfind("line 2, column 13: syntax error: ", 0), 0u) << r.error;
    r = loadSceneText("");
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error.rfind("line 1, column 1: syntax error", 0), 0u) << r.error;
    r = loadSceneText(R"({"nodes": [{"name": "A", "object": {"type": "mesh", "mesh": {"verts": [[0,0)");
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("syntax error"), std::string::npos);
    // Bytes that are not UTF-8 inside a string.
    r = loadSceneText("{\"nodes\": [{\"name\": \"\xff\xfe\"}]}");
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("syntax error"), std::string::npos);

    // Deep JSON nesting is an error, not a stack overflow.
    std::string deep = "{\"nodes\": [";
    for (int i = 0; i < 100000; ++i)
        deep += "[";
    for (int i = 0; i < 100000; ++i)
        deep += "]";
    deep += "]}";
    // 100000 nested arrays are well-formed JSON; the loader refuses the first element for being an
    // array, before any depth counts.
    r = loadSceneText(deep);
    EXPECT_EQ(r.error, "/nodes/0: expected an object, found an array");

    // Node trees deeper than the limit, nested or chained by parent.
    std::string nested = "{\"nodes\": [";
    // MAX_SCENE_TREE_DEPTH + 1 nested nodes, n0 to n1000. A node directly under the root is at
    // depth 1, so n1000 is at depth 1001, one past the limit of 1000 that the message names.
    for (int i = 0; i <= MAX_SCENE_TREE_DEPTH; ++i)
        nested += "{\"name\": \"n" + std::to_string(i) + "\", \"children\": [";
    for (int i = 0; i <= MAX_SCENE_TREE_DEPTH; ++i)
        nested += "]}";
    nested += "]}";
    r = loadSceneText(nested);
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("nested deeper than 1000 levels"), std::string::npos) << r.error.substr(0, 200);
    EXPECT_NE(r.error.find("(node \"n1000\")"), std::string::npos) << r.error.substr(0, 200);

    std::string chain = "{\"nodes\": [{\"name\": \"n0\"}";
    for (int i = 1; i <= MAX_SCENE_TREE_DEPTH; ++i)
        chain += ", {\"name\": \"n" + std::to_string(i) + "\", \"parent\": \"n" + std::to_string(i - 1) + "\"}";
    chain += "]}";
    r = loadSceneText(chain);
    // The same limit holds through parent links; n1000 is entry 1000 of "nodes".
    EXPECT_EQ(r.error, "/nodes/1000 (node \"n1000\"): the node tree is deeper than 1000 levels");
    // One level less loads.
    chain = chain.substr(0, chain.rfind(", {")) + "]}";
    EXPECT_TRUE(loadSceneText(chain));

    const ZelkTest::TempDir dir;
    r = loadSceneFile(dir.file("none.json"));
    // The message ends in the system's text for the failed open.
    EXPECT_EQ(r.error, dir.file("none.json") + ": cannot open the file: No such file or directory");
    ZelkTest::writeFileText(dir.file("bad.json"), "{\"nodes\": 3}");
    r = loadSceneFile(dir.file("bad.json"));
    // A file's errors are the text's errors with the path and ": " in front.
    EXPECT_EQ(r.error, dir.file("bad.json") + ": /nodes: expected an array, found a number");
}

// Top-level nodes named prefix0, prefix1, ..., each after the first naming
// the one before as its parent (the first under `first`, or the root).
std::string chainNodes(const std::string& prefix, int count, const std::string& first = "")
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += out.empty() ? "" : ", ";
        out += "{\"name\": \"" + prefix + std::to_string(i) + "\"";
        // With chainNodes("b", 2, "a499"), b0 gets parent a499 and b1 gets parent b0. With first
        // empty, b0 gets no "parent" and stays under the root.
        const std::string parent = i ? prefix + std::to_string(i - 1) : first;
        if (!parent.empty())
            out += ", \"parent\": \"" + parent + "\"";
        out += "}";
    }
    return out;
}

TEST(MaxSdkLoader, DeepTreesAreRefusedBeforeTheyAreBuilt)
{
    // A long chain of parent references is refused at the first node below
    // the limit, in time linear in its length.
    SceneLoadResult r = loadSceneText("{\"nodes\": [" + chainNodes("n", 100000) + "]}");
    // Of 100000 linked nodes only the first too deep, n1000, is named, just as with a chain of
    // 1001.
    EXPECT_EQ(r.error, "/nodes/1000 (node \"n1000\"): the node tree is deeper than 1000 levels");

    // Nesting and references together: 500 nested levels and 500 linked
    // below them reach the limit and load; one more is refused.
    std::string nested = "{\"name\": \"a0\"";
    // a0 to a499 nest 500 deep, and the b chain hangs from a499, so b499 ends at depth 1000.
    for (int i = 1; i < 500; ++i)
        nested += ", \"children\": [{\"name\": \"a" + std::to_string(i) + "\"";
    for (int i = 1; i < 500; ++i)
        nested += "}]";
    nested += "}";
    r = loadSceneText("{\"nodes\": [" + nested + ", " + chainNodes("b", 500, "a499") + "]}");
    ASSERT_TRUE(r) << r.error.substr(0, 200);
    INode* node = r.scene->findNode(u"b499");
    int depth = 0;
    // Counting parents from b499 up to, but not including, the root gives 500 + 500.
    for (; node && !node->IsRootNode(); node = node->GetParentNode())
        ++depth;
    EXPECT_EQ(depth, MAX_SCENE_TREE_DEPTH);
    r = loadSceneText("{\"nodes\": [" + nested + ", " + chainNodes("b", 501, "a499") + "]}");
    // With 501 links b500 reaches depth 1001. It is entry 501 of "nodes", since the nested a0 is
    // entry 0 and b0 is entry 1.
    EXPECT_EQ(r.error, "/nodes/501 (node \"b500\"): the node tree is deeper than 1000 levels");

    // Of two branches too deep, the one walked first is named: the tree is
    // walked depth first, the last child first.
    r = loadSceneText("{\"nodes\": [" + chainNodes("p", 1001) + ", " + chainNodes("q", 1001) + "]}");
    // p0 to p1000 are entries 0 to 1000, and q0 to q1000 are entries 1001 to 2001. Both p1000 and
    // q1000 are too deep, and q1000 is named because q0, the root's last child, is walked first.
    EXPECT_EQ(r.error, "/nodes/2001 (node \"q1000\"): the node tree is deeper than 1000 levels");

    // A node keeps the children it is given in the file, then takes those
    // that name it, in file order; a node that names the root moves to the
    // end of the root's children.
    r = loadSceneText(R"({"nodes": [{"name": "A", "children": [{"name": "X"}]}, {"name": "B", "parent": "A"},
                                    {"name": "C", "parent": 0}, {"name": "D"}]})");
    ASSERT_TRUE(r) << r.error;
    // "parent": 0 names the root, so C moves after D: the root's children are A, D, C, and A keeps
    // X from the file before B, which names it.
    MemNode* root = r.scene->root();
    ASSERT_EQ(root->NumberOfChildren(), 3);
    EXPECT_EQ(utf8(root->GetChildNode(0)->GetName()), "A");
    EXPECT_EQ(utf8(root->GetChildNode(1)->GetName()), "D");
    EXPECT_EQ(utf8(root->GetChildNode(2)->GetName()), "C");
    ASSERT_EQ(root->GetChildNode(0)->NumberOfChildren(), 2);
    EXPECT_EQ(utf8(root->GetChildNode(0)->GetChildNode(0)->GetName()), "X");
    EXPECT_EQ(utf8(root->GetChildNode(0)->GetChildNode(1)->GetName()), "B");
    EXPECT_EQ(r.scene->findNode(u"X")->GetHandle(), 2u);
}

TEST(MaxSdkLoader, OnlyARegularFileIsAScene)
{
    const ZelkTest::TempDir dir;
    const std::string scene = dir.file("scene.json");
    ZelkTest::writeFileText(scene, readText(ZelkTest::dataPath("scenes/minimal.json")));
    const std::string link = dir.file("link.json");
    // The link to the scene file is followed and loads like the file itself.
    ASSERT_EQ(symlink(scene.c_str(), link.c_str()), 0);
    const std::string folderLink = dir.file("folder-link");
    // The link to the folder is refused as a folder, so the type is judged by what the link points
    // to.
    ASSERT_EQ(symlink(dir.str().c_str(), folderLink.c_str()), 0);
    // Nothing ever writes into the FIFO: opening it must not wait.
    const std::string fifo = dir.file("fifo.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The /dev/zero case is refused for being a character device; the scene at a path through a
    // regular file fails to open with the system's "Not a directory".
    const struct {
        std::string path;
        std::string error; // empty: it loads
    } cases[] = {
        {scene, ""},
        {link, ""},
        {dir.str(), dir.str() + ": not a regular file (a folder)"},
        {folderLink, folderLink + ": not a regular file (a folder)"},
        {fifo, fifo + ": not a regular file (a FIFO)"},
        {"/dev/zero", "/dev/zero: not a regular file (a character device)"},
        {dir.file("none.json"), dir.file("none.json") + ": cannot open the file: No such file or directory"},
        {scene + "/x.json", scene + "/x.json: cannot open the file: Not a directory"},
    };
    for (const auto& c : cases) {
        const SceneLoadResult r = loadSceneFile(c.path);
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_EQ(static_cast<bool>(r), c.error.empty()) << c.path;
        if (r) {
            // A loaded scene must hold Box01 from minimal.json.
            EXPECT_NE(r.scene->findNode(u"Box01"), nullptr);
        }
    }
}

TEST(MaxSdkLoader, NoTextHoldsAZeroCharacter)
{
    // Each string the scene keeps would end at the 0 where the host or the
    // exporter reads it as a C string; each is refused at its place. Names
    // that can only be looked up are refused by the lookup, and a 0 in a
    // message is written out.
    const std::string tri =
        R"("object": {"type": "mesh", "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]], )";
    const std::string other = R"({"materials": {"M": {"type": "other", "params": [)";
    const std::string bitmap = R"({"materials": {"M": {"type": "standard", "maps": {"diffuse": {"map": )";
    const struct {
        std::string json;
        std::string error;
    } cases[] = {
        {R"({"nodes": [{"name": "Box\u0000Hidden"}]})", "/nodes/0/name: a text cannot hold U+0000"},
        {R"({"nodes": [{"name": "A", "children": [{"name": "B\u0000"}]}]})",
         "/nodes/0/children/0/name: a text cannot hold U+0000"},
        {R"({"root": {"name": "Scene\u0000Root"}})", "/root/name: a text cannot hold U+0000"},
        {R"({"nodes": [{"name": "A", "userProps": "anchorid = 3\u0000\nIndoor"}]})",
         "/nodes/0/userProps (node \"A\"): a text cannot hold U+0000"},
        {R"({"nodes": [{"name": "A", "noteTracks": [[{"tick": 0, "text": "ZelkBegin -name 1\u0000"}]]}]})",
         "/nodes/0/noteTracks/0/0/text (node \"A\"): a text cannot hold U+0000"},
        {R"({"hostDir": "C:\\host\u0000\\"})", "/hostDir: a text cannot hold U+0000"},
        {R"({"dirs": {"9": "C:\\maps\u0000"}})", "/dirs/9: a text cannot hold U+0000"},
        {R"({"dirs": {"9\u0000x": "C:\\maps\\"}})", "/dirs/9\\u0000x: a key cannot hold U+0000"},
        {R"({"materials": {"Wood\u0000": {"type": "standard"}}})",
         "/materials/Wood\\u0000: a key cannot hold U+0000"},
        {R"({"materials": {"M": {"type": "standard", "name": "Wood\u0000"}}})",
         "/materials/M/name: a text cannot hold U+0000"},
        {bitmap + R"({"type": "bitmap", "file": "wood.dds\u0000.png"}}}}}})",
         "/materials/M/maps/diffuse/map/file: a text cannot hold U+0000"},
        {bitmap + R"({"type": "other", "name": "Noise\u0000"}}}}}})",
         "/materials/M/maps/diffuse/map/name: a text cannot hold U+0000"},
        {R"({"materials": {"M": {"type": "shader", "effectFile": "max_a.fx\u0000"}}})",
         "/materials/M/effectFile: a text cannot hold U+0000"},
        {R"({"materials": {"M": {"type": "shader", "effectFile": "max_a.fx", "effectBitmaps": ["d\u0000"]}}})",
         "/materials/M/effectBitmaps/0: a text cannot hold U+0000"},
        {other + R"({"name": "gloss\u0000", "type": "float"}]}}})", "/materials/M/params/0/name: a text cannot hold U+0000"},
        {other + R"({"name": "g", "localName": "Gloss\u0000", "type": "float"}]}}})",
         "/materials/M/params/0/localName: a text cannot hold U+0000"},
        {other + R"({"name": "s", "type": "string", "value": "a\u0000b"}]}}})",
         "/materials/M/params/0/value: a text cannot hold U+0000"},
        {other + R"({"name": "b", "type": "bitmap", "value": {"file": "t\u0000.dds"}}]}}})",
         "/materials/M/params/0/value/file: a text cannot hold U+0000"},
        {other + R"({"name": "b", "type": "bitmap", "value": "t\u0000.dds"}]}}})",
         "/materials/M/params/0/value: a text cannot hold U+0000"},
        {R"({"nodes": [{"name": "Tri", )" + tri + R"("maps": {"1\u0000": {"verts": [], "faces": []}}}}}]})",
         "/nodes/0/object/mesh/maps/1\\u0000 (node \"Tri\"): a key cannot hold U+0000"},
        {R"({"nodes": [{"name": "A", "object": {"type": "mesh\u0000"}}]})",
         "/nodes/0/object/type (node \"A\"): a text cannot hold U+0000"},
        {R"({"nodes": [{"name": "A", "parent": "B\u0000"}, {"name": "B"}]})",
         "/nodes/0/parent (node \"A\"): no node named \"B\\u0000\""},
        {R"({"nodes": [{"name": "A", "material": "M\u0000"}]})",
         "/nodes/0/material (node \"A\"): no material named \"M\\u0000\" in \"materials\""},
        {R"({"nodes\u0000": []})", "/nodes\\u0000: unknown field"},
        {R"({"export": {"output": "out\\a\u0000.zmod"}})", "/export/output: a text cannot hold U+0000"},
        {R"({"export": {"sourceRoot": "art\u0000"}})", "/export/sourceRoot: a text cannot hold U+0000"},
        {R"({"export": {"targetRoot": "res\u0000"}})", "/export/targetRoot: a text cannot hold U+0000"},
    };
    for (const auto& c : cases) {
        const SceneLoadResult r = loadSceneText(c.json);
        EXPECT_FALSE(r) << c.json;
        EXPECT_EQ(r.error, c.error) << c.json;
    }
    // Other escapes are texts like any other.
    const SceneLoadResult r = loadSceneText(R"({"nodes": [{"name": "Box\u0001\t\u00e9"}]})");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(std::u16string(r.scene->root()->GetChildNode(0)->GetName()), u"Box\u0001\t\u00e9");
}

TEST(MaxSdkLoader, LargeScenesReadEachPartOnce)
{
    // The loader gives back the text and the tape of the nodes it has built
    // as it goes; nodes nested and not, skins naming bones before and after
    // them, inline materials and a block after the nodes all still read
    // (under AddressSanitizer a read of what was given back is reported).
    const int meshes = 24, verts = 3000;
    std::string text = R"({"materials": {"Wood": {"type": "standard"}}, "nodes": [)";
    for (int m = 0; m < meshes; ++m) {
        const std::string name = "Mesh" + std::to_string(m);
        text += m ? ", " : "";
        text += "{\"name\": \"" + name + "\", \"tm\": {\"translation\": [" + std::to_string(m) + ".25, 0, 0]}, ";
        // Odd meshes refer to the shared "Wood"; even ones carry their own material named
        // "Inline".
        text += m % 2 ? R"("material": "Wood", )" : R"("material": {"type": "standard", "name": "Inline"}, )";
        text += R"("object": {"type": "mesh", "mesh": {"verts": [)";
        for (int v = 0; v < verts; ++v)
            text += (v ? ", [" : "[") + std::to_string(m) + "." + std::to_string(v % 10) + ", " + std::to_string(v) +
                    ".125, 0.0078125]";
        // Each skin names the mesh before it and the mesh after it, wrapping at the ends (Mesh0
        // names Mesh23 and Mesh1), so bone names point both backward and forward in the file.
        text += R"(], "faces": [[0, 1, 2]]}, "modifiers": [{"type": "skin", "bones": ["Mesh)" +
                std::to_string((m + meshes - 1) % meshes) + "\", \"Mesh" + std::to_string((m + 1) % meshes) +
                "\"], \"weights\": [";
        for (int v = 0; v < verts; ++v)
            text += v ? ", [[1, 0.5]]" : "[[0, 0.5]]";
        text += "]}]}, \"children\": [{\"name\": \"Child" + std::to_string(m) + "\", \"localTm\": [1,0,0, 0,1,0, 0,0,1, 0," +
                std::to_string(m) + ",0]}]}";
    }
    // The export block comes after all the nodes.
    text += R"(], "export": {"output": "out\\large.zmod"}})";
    const SceneLoadResult r = loadSceneText(text);
    ASSERT_TRUE(r) << r.error.substr(0, 300);
    ASSERT_TRUE(r.exportBlock && r.exportBlock->output);
    EXPECT_EQ(*r.exportBlock->output, "out\\large.zmod");
    for (int m = 0; m < meshes; ++m) {
        MemNode* node = r.scene->findNode(MSTR::fromUtf8("Mesh" + std::to_string(m)));
        ASSERT_NE(node, nullptr) << m;
        // The translation text "m.25" gives m + 0.25 exactly, since 0.25 is a power of two and m
        // is small.
        EXPECT_EQ(node->GetNodeTM(0).GetTrans(), Point3(float(m) + 0.25f, 0, 0)) << m;
        EXPECT_EQ(utf8(node->GetMtl()->GetName()), m % 2 ? "Wood" : "Inline") << m;
        auto* tri = dynamic_cast<TriObject*>(static_cast<IDerivedObject*>(node->GetObjectRef())->GetObjRef());
        ASSERT_NE(tri, nullptr) << m;
        ASSERT_EQ(tri->GetMesh().verts.size(), size_t(verts)) << m;
        // The last vertex is v = 2999, so its x is "m.9". The expected float is strtod's double
        // rounded to float, and y = 2999.125 and z = 2^-7 are exact.
        const float x = static_cast<float>(std::strtod((std::to_string(m) + ".9").c_str(), nullptr));
        EXPECT_EQ(tri->GetMesh().verts[verts - 1], Point3(x, float(verts - 1) + 0.125f, 0.0078125f)) << m;
        auto* skin = dynamic_cast<MemSkin*>(static_cast<IDerivedObject*>(node->GetObjectRef())->GetModifier(0));
        ASSERT_NE(skin, nullptr) << m;
        EXPECT_EQ(utf8(skin->GetBone(1)->GetName()), "Mesh" + std::to_string((m + 1) % meshes)) << m;
        // The skin's context weighs all 3000 vertices of its mesh.
        EXPECT_EQ(skin->GetContextInterface(node)->GetNumPoints(), verts) << m;
        ASSERT_EQ(node->NumberOfChildren(), 1) << m;
        // The child's local translation (0, m, 0) adds to its parent's (m + 0.25, 0, 0).
        EXPECT_EQ(node->GetChildNode(0)->GetNodeTM(0).GetTrans(), Point3(float(m) + 0.25f, float(m), 0)) << m;
    }
}

TEST(MaxSdkLoader, LoadsEveryKindOfContent)
{
    const char* text = R"({
      "ticksPerFrame": 200, "animRange": [-400, 8000], "time": 40,
      "dirs": {"9": "C:\\maps\\"}, "render": {"width": 800, "height": 400, "aspect": 1.5},
      "suppressPrompts": true,
      "root": {"name": "World", "userProps": "Indoor"},
      "materials": {
        "Fx": {"type": "shader", "name": "水面", "effectFile": "D:\\fx\\max_water.fx",
               "effectBitmaps": ["diffuseMap"],
               "params": [
                 {"name": "speed", "type": "float", "keys": [{"tick": 0, "value": 1}, {"tick": 160, "value": 2}], "animated": true},
                 {"name": "tint", "type": "rgba", "value": [1, 0.5, 0], "localName": "Tint"},
                 {"name": "on", "type": "bool", "value": true, "id": 20},
                 {"name": "w", "type": "floatTab", "table": [0.5, 1.5]},
                 {"name": "map", "type": "texmap", "value": {"type": "other", "uvwSource": 1, "uvGen": null}},
                 {"name": "glow", "type": "bitmap", "value": {"file": "D:\\glow.tga", "found": false}},
                 {"name": "fog", "type": 23, "value": [0.1, 0.2, 0.3]}
               ]},
        "Multi": {"type": "multi", "subMaterials": ["Fx", null, {"type": "standard", "name": "Inline", "opacity": [{"tick": 0, "value": 1}, {"tick": 100, "value": 0.5}]}]}
      },
      "nodes": [
        {"name": "Bip01", "handle": 10, "object": {"type": "bone"}, "controller": ["0x9154", 0],
         "children": [{"name": "Head", "localTm": {"translation": [0, 0, 5]}}]},
        {"name": "Body", "parent": 10, "tm": [[1,0,0],[0,1,0],[0,0,1],[1,2,3]], "hidden": true, "selected": true,
         "material": "Multi", "objectOffset": {"scale": [2, 2, 2]},
         "object": {"type": "geometry", "classId": ["0x1ed37a", 0],
                    "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]], "matIds": [2],
                             "smGroups": ["0x80000000"], "faceNormals": [[0,0,-1]],
                             "specifiedNormals": {"normals": [[0,0,1]], "faces": [[0,0,0]]},
                             "renderNormals": [[{"normal": [0,0,1], "smGroup": 1}], {"specified": [1,0,0]}, []]},
                    "modifierStack": [[{"type": "editNormals"}],
                                      [{"type": "physique", "enabled": false,
                                        "initTms": [{"node": "Body", "tm": {"translation": [0, 0, 1]}}],
                                        "vertices": [{"type": 1, "bone": "Bip01"},
                                                     {"type": 5, "bones": [["Bip01", 0.4], ["Head", 0.6]]},
                                                     {"type": 2}],
                                        "deformedMesh": {"verts": [], "faces": []}}]]}},
        {"name": "Cam", "object": {"type": "camera", "fov": 1.2, "ortho": true, "manualClip": true, "near": 2, "far": 50},
         "target": "Head"},
        {"name": "Lamp", "object": {"type": "light", "lightType": 2, "decay": 1, "attenuation": {"farEnd": 300},
                                    "color": [1, 0, 0], "spot": true}},
        {"name": "Ghost", "object": {"type": "mesh", "mesh": {"verts": [], "faces": []}}, "noWorldState": true}
      ]
    })";
    SceneLoadResult loaded = loadSceneText(text);
    ASSERT_TRUE(loaded) << loaded.error;
    MemScene& scene = *loaded.scene;
    // makeCurrent lets the free function GetTicksPerFrame read this scene's 200.
    scene.makeCurrent();
    EXPECT_EQ(GetTicksPerFrame(), 200);
    EXPECT_EQ(scene.GetAnimRange().Start(), -400);
    EXPECT_EQ(scene.GetTime(), 40);
    EXPECT_EQ(MSTR(scene.GetDir(9)).toUtf8(), "C:\\maps\\");
    EXPECT_FLOAT_EQ(scene.GetRendImageAspect(), 1.5f);
    EXPECT_EQ(scene.GetRendWidth(), 800);
    EXPECT_TRUE(scene.suppressPrompts());
    EXPECT_EQ(MSTR(scene.root()->GetName()).toUtf8(), "World");
    EXPECT_TRUE(scene.root()->UserPropExists(u"indoor"));

    MemNode* bip = scene.findNode(u"Bip01");
    MemNode* head = scene.findNode(u"Head");
    MemNode* body = scene.findNode(u"Body");
    ASSERT_TRUE(bip && head && body);
    EXPECT_EQ(bip->GetHandle(), 10u);
    // Head has no handle in the file and gets 1; Bip01 keeps the 10 it was given.
    EXPECT_EQ(head->GetHandle(), 1u);
    EXPECT_EQ(bip->GetObjectRef()->ClassID(), BONE_OBJ_CLASSID);
    EXPECT_EQ(bip->GetTMController()->ClassID(), BIPED_SLAVE_CONTROL_CLASS_ID);
    ASSERT_EQ(bip->NumberOfChildren(), 2);
    EXPECT_EQ(bip->GetChildNode(0), head);
    // Body names its parent by handle 10, so it comes after Head, which was nested in Bip01's
    // "children".
    EXPECT_EQ(bip->GetChildNode(1), body);
    EXPECT_EQ(head->GetNodeTM(0).GetTrans(), Point3(0, 0, 5));
    // Body's tm translates by (1, 2, 3) and its objectOffset scales by 2, so (1,0,0) goes to
    // (2,0,0) and then to (3,2,3).
    EXPECT_EQ(body->GetObjectTM(0).PointTransform(Point3(1, 0, 0)), Point3(3, 2, 3));
    EXPECT_TRUE(body->IsNodeHidden());
    // "selected": true makes Body selected node 0.
    EXPECT_EQ(scene.GetSelNode(0), body);

    // Materials.
    Mtl* multi = body->GetMtl();
    ASSERT_EQ(multi->ClassID(), MULTI_CLASS_ID);
    ASSERT_EQ(multi->NumSubMtls(), 3);
    // The null entry in subMaterials leaves slot 1 empty.
    EXPECT_EQ(multi->GetSubMtl(1), nullptr);
    EXPECT_EQ(multi->GetSubMtl(2)->GetName().toUtf8(), "Inline");
    // Opacity is keyed 1 at tick 0 and 0.5 at tick 100; at 150, past the last key, it holds 0.5.
    EXPECT_EQ(static_cast<StdMat*>(multi->GetSubMtl(2))->GetOpacity(150), 0.5f);
    Mtl* fx = multi->GetSubMtl(0);
    ASSERT_EQ(fx->ClassID(), DXMATERIAL_CLASS_ID);
    EXPECT_EQ(fx->GetName().toUtf8(), "水面");
    auto* dx = static_cast<IDxMaterial*>(fx->GetInterface(IDXMATERIAL_INTERFACE));
    ASSERT_NE(dx, nullptr);
    EXPECT_EQ(dx->GetEffectFile().GetFileName().toUtf8(), "D:\\fx\\max_water.fx");
    EXPECT_EQ(MSTR(dx->GetEffectBitmapParamName(0)).toUtf8(), "diffuseMap");
    IParamBlock2* pb = fx->GetParamBlock(0);
    ASSERT_NE(pb, nullptr);
    // Seven parameters in file order. The lookups below go by index, except the one given id 20.
    ASSERT_EQ(pb->NumParams(), 7);
    Interval valid;
    float f = 0;
    EXPECT_TRUE(pb->GetValue(0, 170, f, valid));
    // "speed" is keyed 1 at tick 0 and 2 at tick 160, so it holds 2 at 170, and its keys give it a
    // controller.
    EXPECT_EQ(f, 2.0f);
    EXPECT_NE(pb->GetController(0), nullptr);
    EXPECT_EQ(pb->GetLocalName(1).toUtf8(), "Tint");
    int on = 0;
    EXPECT_TRUE(pb->GetValue(20, 0, on, valid));
    EXPECT_EQ(on, 1);
    // Index 2, "on", carries the id 20 written for it.
    EXPECT_EQ(pb->GetDesc()->IndextoID(2), 20);
    // The floatTab parameter holds its two table entries.
    EXPECT_EQ(pb->Count(3), 2);
    Texmap* map = nullptr;
    EXPECT_TRUE(pb->GetValue(4, 0, map, valid));
    ASSERT_NE(map, nullptr);
    // uvwSource 1 reads as UVWSRC_OBJXYZ, and a null uvGen leaves the map without one.
    EXPECT_EQ(map->GetUVWSource(), UVWSRC_OBJXYZ);
    EXPECT_EQ(map->GetTheUVGen(), nullptr);
    PBBitmap* bm = nullptr;
    EXPECT_TRUE(pb->GetValue(5, 0, bm, valid));
    ASSERT_NE(bm, nullptr);
    // With "found": false the bitmap's file name does not resolve to a full name.
    EXPECT_FALSE(BMMGetFullFilename(&bm->bi));
    AColor fog;
    EXPECT_TRUE(pb->GetValue(6, 0, fog, valid));
    // The parameter typed by the number 23 takes three components, and alpha is filled in as 1.
    EXPECT_EQ(fog, AColor(0.1f, 0.2f, 0.3f, 1.0f));

    // Objects, modifier stack, normals.
    Object* outer = body->GetObjectRef();
    ASSERT_EQ(outer->SuperClassID(), GEN_DERIVOB_CLASS_ID);
    auto* d1 = static_cast<IDerivedObject*>(outer);
    // modifierStack lists levels from the outside in. The first level, editNormals, is the outer
    // derived object; the second, physique, wraps the base geometry of class 0x1ed37a.
    EXPECT_EQ(d1->GetModifier(0)->ClassID(), EDIT_NORMALS_CLASS_ID);
    auto* d2 = static_cast<IDerivedObject*>(d1->GetObjRef());
    ASSERT_EQ(d2->SuperClassID(), GEN_DERIVOB_CLASS_ID);
    Modifier* phyMod = d2->GetModifier(0);
    EXPECT_FALSE(phyMod->IsEnabled());
    Object* base = d2->GetObjRef();
    EXPECT_EQ(base->ClassID(), Class_ID(0x1ed37a, 0));
    // The physique is off, so its deformed mesh does not show.
    EXPECT_EQ(body->EvalWorldState(0).obj, base);
    phyMod->EnableMod();
    EXPECT_NE(body->EvalWorldState(0).obj, base);
    // Disabling the modifier again restores the loaded state for the checks below.
    phyMod->DisableMod();

    Object* converted = base->ConvertToType(0, TRIOBJ_CLASS_ID);
    ASSERT_NE(converted, nullptr);
    Mesh& mesh = static_cast<TriObject*>(converted)->GetMesh();
    // Material id 2 and the smoothing group written as "0x80000000" survive the conversion.
    EXPECT_EQ(mesh.getFaceMtlIndex(0), 2);
    EXPECT_EQ(mesh.faces[0].getSmGroup(), 0x80000000u);
    mesh.buildNormals();
    EXPECT_EQ(mesh.getFaceNormal(0), Point3(0, 0, -1));
    // In renderNormals, vertex 1 was given a specified normal and vertex 2 an empty list, hence no
    // normal.
    EXPECT_EQ(mesh.getRVert(1).rFlags & SPECIFIED_NORMAL, SPECIFIED_NORMAL);
    EXPECT_EQ(mesh.getRVert(2).normalCount(), 0);
    ASSERT_NE(mesh.GetSpecifiedNormals(), nullptr);
    EXPECT_EQ(mesh.GetSpecifiedNormals()->GetNormal(0, 2), Point3(0, 0, 1));
    converted->DeleteThis();

    auto* phy = static_cast<IPhysiqueExport*>(phyMod->GetInterface(I_PHYINTERFACE));
    ASSERT_NE(phy, nullptr);
    Matrix3 init;
    phy->GetInitNodeTM(body, init);
    EXPECT_EQ(init.GetTrans(), Point3(0, 0, 1));
    IPhyContextExport* ctx = phy->GetContextInterface(body);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->GetNumberVertices(), 3);
    IPhyVertexExport* v1 = ctx->GetVertexInterface(1);
    ASSERT_EQ(v1->GetVertexType(), RIGID_BLENDED_TYPE);
    // Vertex 1 is blended over Bip01 and Head, and its node 1 is Head.
    EXPECT_EQ(static_cast<IPhyBlendedRigidVertex*>(v1)->GetNode(1), head);
    ctx->ReleaseVertexInterface(v1);
    phy->ReleaseContextInterface(ctx);
    // Interfaces are released in the reverse order of getting them.
    phyMod->ReleaseInterface(I_PHYINTERFACE, phy);

    // Camera, light, an object that evaluates to nothing.
    MemNode* cam = scene.findNode(u"Cam");
    EXPECT_EQ(cam->GetTarget(), head);
    auto* camera = static_cast<CameraObject*>(cam->GetObjectRef());
    EXPECT_TRUE(camera->IsOrtho());
    EXPECT_EQ(camera->GetClipDist(0, CAM_YON_CLIP), 50.0f);
    camera->UpdateTargDistance(0, cam);
    // The camera node has no tm, and its target distance comes out as Head's 5 from the origin.
    EXPECT_FLOAT_EQ(camera->GetTDist(0), 5.0f);
    auto* light = static_cast<LightObject*>(scene.findNode(u"Lamp")->GetObjectRef());
    LightState ls;
    light->EvalLightState(0, valid, &ls);
    // lightType 2 reads as DIRECT_LGT with "spot" set, and decay 1 reads as DECAY_INV.
    EXPECT_EQ(ls.type, DIRECT_LGT);
    EXPECT_EQ(ls.attenEnd, 300.0f);
    EXPECT_EQ(ls.color, Color(1, 0, 0));
    EXPECT_TRUE(light->IsSpot());
    EXPECT_TRUE(light->IsDir());
    EXPECT_EQ(light->GetDecayType(), DECAY_INV);
    MemNode* ghost = scene.findNode(u"Ghost");
    EXPECT_NE(ghost->GetObjectRef(), nullptr);
    // noWorldState keeps the object but makes evaluation yield nothing.
    EXPECT_EQ(ghost->EvalWorldState(0).obj, nullptr);
}

TEST(MaxSdkLoader, TruncatedAndMutatedFilesFailCleanly)
{
    const std::string good = readText(ZelkTest::dataPath("scenes/minimal.json"));
    ASSERT_TRUE(loadSceneText(good));
    // Prefixes longer than the last non-space byte add only whitespace and would load, so the loop
    // stops there.
    const size_t lastContent = good.find_last_not_of(" \n");
    for (size_t n = 0; n <= lastContent; ++n) {
        const SceneLoadResult r = loadSceneText(std::string_view(good).substr(0, n));
        // Every shorter prefix, from the empty one up, must fail with a message.
        EXPECT_FALSE(r) << n;
        EXPECT_FALSE(r.error.empty()) << n;
    }
    // Every other byte replaced by a digit, a quote or a bracket.
    int loaded = 0, refused = 0;
    // Each even offset is replaced in turn by '7', '"' and ']'. Some mutations still load, some
    // are refused, and both counts must be above zero, so the run reaches both outcomes.
    for (size_t i = 0; i < good.size(); i += 2) {
        for (char c : {'7', '"', ']'}) {
            std::string bad = good;
            bad[i] = c;
            const SceneLoadResult r = loadSceneText(bad);
            if (r) {
                ++loaded;
            } else {
                ++refused;
                EXPECT_FALSE(r.error.empty());
            }
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

TEST(MaxSdkLoader, RefusesSkinningNoHostHolds)
{
    // A quad of four vertices under each modifier.
    const auto scene = [](const std::string& modifier) {
        return R"({"nodes": [{"name": "Bip01"}, {"name": "Body", "object": {"type": "mesh", "mesh": )"
               R"({"verts": [[0,0,0],[1,0,0],[1,1,0],[0,1,0]], "faces": [[0,1,2],[2,3,0]]}, "modifiers": [)" +
               modifier + "]}}]}";
    };
    // at is the path of the one modifier in each scene.
    const std::string at = "/nodes/1/object/modifiers/0";
    struct Case {
        const char* modifier;
        std::string error; // empty: loads
    };
    // An empty error means the modifier loads. Weights may sum to anything, and a vertex may have
    // none or more than four. A skin may have no weights at all, and bones may be given by name or
    // by number. What must hold is one weight list per vertex unless "noContext" is set, weights
    // of at least 0 within float range, and bone indexes naming a filled slot. 1e39 is past the
    // float maximum of about 3.4e38.
    const Case cases[] = {
        {R"({"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]], [[0, 1]]]})", ""},
        // Rigs hold weights that do not add up to 1, and more than four of them.
        {R"({"type": "skin", "bones": ["Bip01", 0], "weights": [[[0, 0.2]], [[0, 3]],
            [[0, 0.1], [1, 0.1], [0, 0.1], [1, 0.1], [0, 0.1]], []]})", ""},
        {R"({"type": "skin", "bones": ["Bip01"]})", ""},
        {R"({"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]]], "noContext": true})", ""},
        {R"({"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]]]})",
         at + "/weights (node \"Body\"): the skin weighs 3 vertices, the mesh has 4"},
        {R"({"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]], [[0, 1]], []]})",
         at + "/weights (node \"Body\"): the skin weighs 5 vertices, the mesh has 4"},
        {R"({"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, -0.5]], [[0, 1]], [[0, 1]]]})",
         at + "/weights/1/0/1 (node \"Body\"): a weight cannot be negative"},
        {R"({"type": "skin", "bones": ["Bip01"], "weights": [[[0, 1]], [[0, 1e39]], [[0, 1]], [[0, 1]]]})",
         at + "/weights/1/0/1 (node \"Body\"): number out of the float range"},
        {R"({"type": "skin", "bones": ["Bip01"], "weights": [[[-1, 1]], [[0, 1]], [[0, 1]], [[0, 1]]]})",
         at + "/weights/0/0/0 (node \"Body\"): bone index -1 names no bone"},
        {R"({"type": "skin", "bones": ["Bip01", null], "weights": [[[0, 1]], [[1, 1]], [[0, 1]], [[0, 1]]]})",
         at + "/weights/1/0/0 (node \"Body\"): bone index 1 names an empty bone slot"},
        {R"({"type": "skin", "bones": ["Bip02"]})", at + "/bones/0 (node \"Body\"): no node named \"Bip02\""},
        {R"({"type": "physique", "vertices": [{"type": 1, "bone": "Bip01"}, {"type": 1, "bone": "Bip01"},
            {"type": 5, "bones": [["Bip01", 0.25], [0, 0.25]]}, {"type": 1, "bone": 0}]})", ""},
        {R"({"type": "physique", "vertices": [{"type": 1, "bone": "Bip01"}]})",
         at + "/vertices (node \"Body\"): the physique weighs 1 vertices, the mesh has 4"},
        {R"({"type": "physique"})", at + " (node \"Body\"): the physique weighs 0 vertices, the mesh has 4"},
        {R"({"type": "physique", "noContext": true})", ""},
        {R"({"type": "physique", "vertices": [{"type": 1, "bone": "Bip01"}, {"type": 1, "bone": "Bip01"},
            {"type": 5, "bones": [["Bip01", -0.25]]}, {"type": 1, "bone": 0}]})",
         at + "/vertices/2/bones/0/1 (node \"Body\"): a weight cannot be negative"},
        {R"({"type": "physique", "vertices": [{"type": 1, "bone": "Nobody"}]})",
         at + "/vertices/0/bone (node \"Body\"): no node named \"Nobody\""},
    };
    for (const Case& c : cases) {
        const SceneLoadResult r = loadSceneText(scene(c.modifier));
        EXPECT_EQ(r.error, c.error) << c.modifier;
        EXPECT_EQ(static_cast<bool>(r), c.error.empty()) << c.modifier;
    }

    // A skin without weights weighs every vertex by no bone.
    SceneLoadResult r = loadSceneText(scene(R"({"type": "skin", "bones": ["Bip01"]})"));
    ASSERT_TRUE(r) << r.error;
    MemNode* body = r.scene->findNode(u"Body");
    Modifier* mod = static_cast<IDerivedObject*>(body->GetObjectRef())->GetModifier(0);
    auto* skin = static_cast<ISkin*>(mod->GetInterface(I_SKIN));
    ISkinContextData* ctx = skin->GetContextInterface(body);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->GetNumPoints(), 4);
    // With no weights, every vertex has zero bones.
    EXPECT_EQ(ctx->GetNumAssignedBones(3), 0);
    mod->ReleaseInterface(I_SKIN, skin);

    // The mesh a skin weighs is the one at the bottom of its stack, whatever
    // lies between; an object without a mesh has no vertices to weigh.
    r = loadSceneText(R"({"nodes": [{"name": "B"}, {"name": "S", "object": {"type": "geometry",
        "mesh": {"verts": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]]},
        "modifierStack": [[{"type": "skin", "bones": ["B"], "weights": [[[0, 1]], [[0, 1]], [[0, 1]]]}],
                          [{"type": "generic"}]]}}]})");
    // The skin is on the outer level, with the generic modifier between it and the base, yet its
    // three weight lists match the base mesh's three vertices.
    EXPECT_TRUE(r) << r.error;
    r = loadSceneText(R"({"nodes": [{"name": "D", "object": {"type": "dummy", "modifiers": [
        {"type": "skin", "bones": [0], "weights": [[[0, 1]]]}]}}]})");
    // A dummy has no mesh, so one weight list is one too many.
    EXPECT_EQ(r.error, "/nodes/0/object/modifiers/0/weights (node \"D\"): the skin weighs 1 vertices, the mesh has 0");
}

TEST(MaxSdkLoader, MissingNoteTracksKeysAndObjectReferences)
{
    // In noteTracks, null leaves a missing track and [] an empty one; inside a track, null leaves
    // a missing key.
    SceneLoadResult r = loadSceneText(R"({"nodes": [
        {"name": "A", "noteTracks": [null, [null, {"tick": 5, "text": "ZelkEnd"}], []],
         "object": {"type": "none", "modifierStack": [[{"type": "generic"}], [{"type": "editNormals"}]]}}]})");
    ASSERT_TRUE(r) << r.error;
    MemNode* a = r.scene->findNode(u"A");
    // All three entries count as tracks, the null one included.
    ASSERT_EQ(a->NumNoteTracks(), 3);
    EXPECT_TRUE(a->HasNoteTracks());
    EXPECT_EQ(a->GetNoteTrack(0), nullptr);
    auto* track = dynamic_cast<DefNoteTrack*>(a->GetNoteTrack(1));
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->keys.Count(), 2);
    EXPECT_EQ(track->keys[0], nullptr);
    EXPECT_EQ(track->keys[1]->time, 5);
    // Keys added to a missing track go nowhere.
    a->addNoteKey(0, 1, u"ZelkBegin");
    EXPECT_EQ(a->GetNoteTrack(0), nullptr);

    Object* outer = a->GetObjectRef();
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->SuperClassID(), GEN_DERIVOB_CLASS_ID);
    // The generic level is outer and the editNormals level inner, with no base object beneath.
    auto* inner = static_cast<IDerivedObject*>(static_cast<IDerivedObject*>(outer)->GetObjRef());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetModifier(0)->ClassID(), EDIT_NORMALS_CLASS_ID);
    EXPECT_EQ(inner->GetObjRef(), nullptr);
    EXPECT_EQ(a->EvalWorldState(0).obj, nullptr);
    // With no base, nothing evaluates or converts to a mesh.
    EXPECT_EQ(outer->CanConvertToType(TRIOBJ_CLASS_ID), 0);
    EXPECT_EQ(outer->ConvertToType(0, TRIOBJ_CLASS_ID), nullptr);

    r = loadSceneText(R"({"nodes": [{"name": "A", "object": {"type": "none"}}]})");
    EXPECT_EQ(r.error, "/nodes/0/object (node \"A\"): an object of type \"none\" needs \"modifiers\" or \"modifierStack\"");
    r = loadSceneText(R"({"nodes": [{"name": "A", "noteTracks": [[7]]}]})");
    // Each note key must be an object.
    EXPECT_EQ(r.error, "/nodes/0/noteTracks/0/0 (node \"A\"): expected an object, found a number");
}

TEST(MaxSdkLoader, ReadsTheExportBlock)
{
    SceneLoadResult r = loadSceneText(R"({"export": {"type": "splice", "output": "out\\Hero.zmod", "frames": [2, 40],
        "normals": false, "vertexColours": true, "tangents": true, "uvSets": 2,
        "thresholds": {"position": 0.5, "rotation": 1.25, "scale": 0.125},
        "sourceRoot": "art", "targetRoot": "out\\res"}})");
    ASSERT_TRUE(r) << r.error;
    ASSERT_TRUE(r.exportBlock);
    const SceneExportBlock& b = *r.exportBlock;
    // The export type name "splice" reads as number 2.
    EXPECT_EQ(b.type, 2);
    EXPECT_EQ(b.output, "out\\Hero.zmod");
    ASSERT_TRUE(b.frames);
    EXPECT_EQ((*b.frames)[0], 2);
    EXPECT_EQ((*b.frames)[1], 40);
    EXPECT_EQ(b.normals, false);
    EXPECT_EQ(b.vertexColours, true);
    EXPECT_EQ(b.tangents, true);
    EXPECT_EQ(b.uvSets, 2);
    EXPECT_EQ(b.positionThreshold, 0.5f);
    EXPECT_EQ(b.rotationThreshold, 1.25f);
    EXPECT_EQ(b.scaleThreshold, 0.125f);
    EXPECT_EQ(b.sourceRoot, "art");
    EXPECT_EQ(b.targetRoot, "out\\res");

    // Fields left out stay unset; a number is any export type, named or not.
    r = loadSceneText(R"({"export": {"type": -1}})");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.exportBlock->type, -1);
    // output and frames stay unset when left out.
    EXPECT_FALSE(r.exportBlock->output);
    EXPECT_FALSE(r.exportBlock->frames);
    // A scene with no "export" has no block at all.
    EXPECT_FALSE(loadSceneText("{}").exportBlock);
    // A range of one frame, or one tick, runs forward too.
    r = loadSceneText(R"({"animRange": [160, 160], "export": {"frames": [7, 7]}})");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.scene->GetAnimRange().Start(), 160);
    EXPECT_EQ(r.scene->GetAnimRange().End(), 160);
    EXPECT_EQ(r.exportBlock->frames, (std::array<int, 2>{7, 7}));

    const struct {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"export": {"type": "walk"}})",
         "/export/type: unknown export type \"walk\" (animated, static, splice, animation or a number)"},
        {R"({"export": {"output": 3}})", "/export/output: expected a string, found a number"},
        {R"({"export": {"frames": [0]}})", "/export/frames: expected 2 elements, found 1"},
        {R"({"export": {"frames": [30, 10]}})", "/export/frames: the first frame (30) lies after the last (10)"},
        {R"({"export": {"uvSets": 9}})", "/export/uvSets: integer out of range 0 to 8"},
        {R"({"export": {"thresholds": {"pos": 1}}})", "/export/thresholds/pos: unknown field"},
        {R"({"export": {"outputPath": "x"}})", "/export/outputPath: unknown field"},
        {R"({"export": []})", "/export: expected an object, found an array"},
    };
    // Each refusal is matched exactly; uvSets 9 is one past the top of 0 to 8.
    for (const auto& c : bad)
        EXPECT_EQ(loadSceneText(c.json).error, c.error) << c.json;
}

// The command line's fields go over the file's block; those it leaves out
// keep the block's.
TEST(MaxSdkLoader, AnExportBlockMergesOverAnother)
{
    SceneLoadResult r = loadSceneText(
        R"({"export": {"type": "splice", "output": "a.zmod", "frames": [2, 40], "normals": false, "uvSets": 2}})");
    ASSERT_TRUE(r) << r.error;
    ASSERT_TRUE(r.exportBlock);
    SceneExportBlock over;
    over.type = 1;
    over.frames = std::array<int, 2>{0, 5};
    over.normals = true;
    over.sourceRoot = "art";
    SceneExportBlock merged = *r.exportBlock;
    // type, frames, normals and sourceRoot come from over. output and uvSets stay from the file.
    // targetRoot and tangents, set in neither, stay unset.
    merged.merge(over);
    EXPECT_EQ(merged.type, 1);
    EXPECT_EQ(merged.output, "a.zmod");
    ASSERT_TRUE(merged.frames);
    EXPECT_EQ((*merged.frames)[0], 0);
    EXPECT_EQ((*merged.frames)[1], 5);
    EXPECT_EQ(merged.normals, true);
    EXPECT_EQ(merged.uvSets, 2);
    EXPECT_EQ(merged.sourceRoot, "art");
    EXPECT_FALSE(merged.targetRoot);
    EXPECT_FALSE(merged.tangents);
}

TEST(MaxSdkLoader, TheFileSizeLimitIsASetting)
{
    const ZelkTest::TempDir dir;
    const std::string path = dir.file("scene.json");
    const std::string text = readText(ZelkTest::dataPath("scenes/minimal.json"));
    ZelkTest::writeFileText(path, text);
    // The default limit is 2^30 bytes, 1 GiB.
    EXPECT_EQ(DEFAULT_MAX_SCENE_FILE_BYTES, size_t{1} << 30);
    EXPECT_TRUE(loadSceneFile(path));
    SceneLoadOptions options;
    options.maxFileBytes = text.size();
    // The limit is inclusive: a file of exactly maxFileBytes loads, and one byte more is refused.
    EXPECT_TRUE(loadSceneFile(path, options));
    options.maxFileBytes = text.size() - 1;
    EXPECT_EQ(loadSceneFile(path, options).error,
              path + ": the file is larger than " + std::to_string(text.size() - 1) + " bytes");
    options.maxFileBytes = 0;
    // A limit of 0 refuses even this small file; it is not read as "no limit".
    EXPECT_EQ(loadSceneFile(path, options).error, path + ": the file is larger than 0 bytes");
    // A file that is empty, or holds a 0 byte, is no scene.
    ZelkTest::writeFileText(dir.file("empty.json"), "");
    EXPECT_EQ(loadSceneFile(dir.file("empty.json")).error,
              dir.file("empty.json") + ": line 1, column 1: syntax error: unexpected end of input; expected a value");
    ZelkTest::writeFileText(dir.file("nul.json"), std::string("{}\0{\"nodes\": 1}", 16));
    // The 16-byte file holds "{}", a 0 byte, then more JSON. The 0 at offset 2, column 3, is
    // refused as trailing, so it never ends the text early.
    EXPECT_EQ(loadSceneFile(dir.file("nul.json")).error,
              dir.file("nul.json") + ": line 1, column 3: syntax error: unexpected byte 0x00; expected end of input");
}
