/*
 * Checks the in-memory host scene and the host interface it presents. It covers node user
 * properties, note tracks, step-keyed transforms, hierarchy and reparenting, object conversion
 * ownership, modifier stacks and world state, and the skin and physique interfaces with their open
 * counters. It also covers host settings, progress recording, the order of the interface's virtual
 * slots, parameter blocks, materials, cameras, lights and the dialog float helpers. Node
 * transforms and batched reparenting are compared against independent step-by-step versions.
 * makeCurrent registers a scene as the core interface, and destroying that scene clears the
 * registration.
 */
#include "platform/maxsdk/memscene.h"
#include "platform/winui/dialog.h"
#include "platform/winui/resourcemodule.h"
#include "resources/resource.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace MaxSDK;

namespace {

std::string utf8(const MCHAR* text)
{
    // Null becomes an empty string so failure messages can still print.
    return Platform::utf16ToUtf8(text ? text : u"");
}

// The slot of a virtual member in its class's table, from a pointer to it as
// the Itanium C++ ABI of gcc and clang keeps one: its byte offset plus one.
template <class Member>
size_t slotOf(Member member)
{
    // A pointer to member function holds two words: the function address or slot, and a this
    // adjustment.
    static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t parts[2];
    std::memcpy(parts, &member, sizeof parts);
    // For a virtual member, the first word is the table offset plus one; on a 64-bit target an
    // offset of 16 gives (17 - 1) / 8 = slot 2.
    return static_cast<size_t>(parts[0] - 1) / sizeof(void*);
}

} // namespace

// Lines are separated by \r\n and read as key = value; keys match without regard to case or
// surrounding spaces, and values lose their trailing spaces.
TEST(MaxSdkScene, UserPropertyLookups)
{
    MemScene scene;
    MemNode* node = scene.addNode(u"Portal01");
    node->setUserPropBuffer(u"front = Room1\r\nback=Room 2 \r\nanchorid = 12\r\nIndoor\r\n"
                            u"bad = 3abc\r\nbig = 2147483648\r\nneg = -7\r\nscale = 2.5\r\nflag = TRUE");
    struct Case {
        const char16_t* key;
        bool found;
        std::string text;
    };
    // "Indoor" is a key with an empty value, values such as "Room1" are not keys, and the empty
    // key never matches.
    const Case cases[] = {
        {u"front", true, "Room1"},  {u"BACK", true, "Room 2"}, {u" anchorid ", true, "12"},
        {u"indoor", true, ""},      {u"Outdoor", false, ""},   {u"", false, ""},
        {u"Room1", false, ""},
    };
    for (const Case& c : cases) {
        MSTR value(u"untouched");
        EXPECT_EQ(node->GetUserPropString(c.key, value), c.found ? 1 : 0) << utf8(c.key);
        EXPECT_EQ(value.toUtf8(), c.found ? c.text : "untouched") << utf8(c.key);
        EXPECT_EQ(node->UserPropExists(c.key), c.found ? 1 : 0);
    }

    struct IntCase {
        const char16_t* key;
        bool ok;
        int value;
    };
    // The whole value must be an integer within int: "3abc" and "2.5" fail, 2147483648 is one past
    // the largest int, and a key without a value fails. A failed read leaves the output at 99.
    const IntCase ints[] = {{u"anchorid", true, 12}, {u"neg", true, -7}, {u"bad", false, 0},
                            {u"big", false, 0},      {u"Indoor", false, 0}, {u"none", false, 0},
                            {u"scale", false, 0}};
    for (const IntCase& c : ints) {
        int value = 99;
        EXPECT_EQ(node->GetUserPropInt(c.key, value), c.ok ? 1 : 0) << utf8(c.key);
        EXPECT_EQ(value, c.ok ? c.value : 99) << utf8(c.key);
    }
    float f = -1.0f;
    EXPECT_TRUE(node->GetUserPropFloat(u"scale", f));
    EXPECT_EQ(f, 2.5f);
    f = -1.0f;
    EXPECT_FALSE(node->GetUserPropFloat(u"bad", f));
    EXPECT_EQ(f, -1.0f);
    BOOL b = 0;
    EXPECT_TRUE(node->GetUserPropBool(u"flag", b));
    EXPECT_EQ(b, 1);
    b = 5;
    // Only a recognised boolean text such as "TRUE" succeeds; on failure the output keeps its 5.
    EXPECT_FALSE(node->GetUserPropBool(u"front", b));
    EXPECT_EQ(b, 5);

    MSTR buffer;
    node->GetUserPropBuffer(buffer);
    // The buffer comes back as set, with spaces and carriage returns kept.
    EXPECT_EQ(buffer.str().substr(0, 14), u"front = Room1\r");
}

TEST(MaxSdkScene, NoteTracksKeepTheirKeysInOrder)
{
    MemScene scene;
    MemNode* node = scene.addNode(u"Bip01");
    EXPECT_FALSE(node->HasNoteTracks());
    EXPECT_EQ(node->GetNoteTrack(0), nullptr);
    // addNoteKey returns the node so calls chain, and keys stay in the order they were added.
    node->addNoteKey(0, 0, u"ZelkBegin -name 3 -loop 1").addNoteKey(0, 4800, u"ZelkEnd");
    node->addNoteKey(1, 160, u"ZelkTrigger -type 5");
    ASSERT_TRUE(node->HasNoteTracks());
    ASSERT_EQ(node->NumNoteTracks(), 2);
    auto* first = static_cast<DefNoteTrack*>(node->GetNoteTrack(0));
    ASSERT_EQ(first->keys.Count(), 2);
    EXPECT_EQ(first->keys[0]->time, 0);
    EXPECT_EQ(first->keys[0]->note.toUtf8(), "ZelkBegin -name 3 -loop 1");
    EXPECT_EQ(first->keys[1]->time, 4800);
    auto* second = static_cast<DefNoteTrack*>(node->GetNoteTrack(1));
    EXPECT_EQ(second->keys[0]->note.toUtf8(), "ZelkTrigger -type 5");
    // Past the end of the keys: a null key, not an overrun.
    EXPECT_EQ(second->keys[1], nullptr);
    EXPECT_EQ(node->GetNoteTrack(2), nullptr);
}

TEST(MaxSdkScene, TransformsByTick)
{
    MemScene scene;
    MemNode* parent = scene.addNode(u"Parent");
    // Keys are steps: a tick answers the latest key at or before it, and a tick before the first
    // key answers the first key.
    parent->setTMKey(0, TransMatrix(Point3(1, 0, 0))).setTMKey(160, TransMatrix(Point3(2, 0, 0)));
    MemNode* child = scene.addNode(u"Child", parent);
    child->setLocal(true).setTM(TransMatrix(Point3(0, 5, 0)));
    child->setObjectOffset(ScaleMatrix(Point3(2, 2, 2)));

    // Before the first key, between keys and after the last: step keys.
    EXPECT_EQ(parent->GetNodeTM(-50).GetTrans(), Point3(1, 0, 0));
    EXPECT_EQ(parent->GetNodeTM(100).GetTrans(), Point3(1, 0, 0));
    EXPECT_EQ(parent->GetNodeTM(160).GetTrans(), Point3(2, 0, 0));
    EXPECT_EQ(parent->GetNodeTM(9999).GetTrans(), Point3(2, 0, 0));
    // A local transform follows the parent.
    EXPECT_EQ(child->GetNodeTM(200).GetTrans(), Point3(2, 5, 0));
    EXPECT_EQ(child->GetParentTM(200).GetTrans(), Point3(2, 0, 0));
    // The object offset comes first.
    EXPECT_EQ(child->GetObjectTM(0).PointTransform(Point3(1, 0, 0)), Point3(3, 5, 0));
    // The offset is a pure scale, so its position part is zero.
    EXPECT_EQ(child->GetObjOffsetPos(), Point3(0, 0, 0));
    // The root.
    EXPECT_TRUE(scene.root()->IsRootNode());
    EXPECT_EQ(scene.root()->GetParentNode(), nullptr);
    EXPECT_TRUE(scene.root()->GetNodeTM(0).IsIdentity());
    EXPECT_EQ(scene.root()->GetTMController(), nullptr);
    ASSERT_NE(child->GetTMController(), nullptr);
    // Non-root nodes have a transform controller; the root has none.
    EXPECT_EQ(child->GetTMController()->ClassID(), PRS_CONTROL_CLASS_ID);
    EXPECT_FALSE(child->IsRootNode());
}

// Handles follow creation order from the root at 0: A is 1, B 2 and C 3.
TEST(MaxSdkScene, HierarchyOrderHandlesAndReparenting)
{
    MemScene scene;
    MemNode* a = scene.addNode(u"A");
    MemNode* b = scene.addNode(u"B");
    MemNode* c = scene.addNode(u"C", a);
    EXPECT_EQ(scene.root()->GetHandle(), 0u);
    EXPECT_EQ(a->GetHandle(), 1u);
    EXPECT_EQ(c->GetHandle(), 3u);
    EXPECT_EQ(scene.root()->NumberOfChildren(), 2);
    EXPECT_EQ(scene.root()->GetChildNode(1), b);
    EXPECT_EQ(scene.root()->GetChildNode(2), nullptr);
    // B moves from the root to C, so the root keeps only A.
    b->reparent(c);
    EXPECT_EQ(scene.root()->NumberOfChildren(), 1);
    EXPECT_EQ(c->GetChildNode(0), b);
    // A move that would make a cycle is refused.
    a->reparent(b);
    EXPECT_EQ(a->GetParentNode(), scene.root());
    EXPECT_EQ(scene.findNode(u"C"), c);
    EXPECT_EQ(scene.findHandle(2), b);
    EXPECT_EQ(scene.findNode(u"nope"), nullptr);
}

// The node transform as the host defines it, worked out afresh: the node's
// own key, times its parent's node transform when it is local.
Matrix3 straightNodeTM(MemNode* node, TimeValue t)
{
    const Matrix3 own = node->tmKeys().at(t);
    if (!node->isLocal() || !node->parent())
        return own;
    return own * straightNodeTM(node->parent(), t);
}

bool sameBits(const Matrix3& a, const Matrix3& b)
{
    // Exact comparison, so a different multiplication order or a stale stored result shows up as a
    // failure.
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

TEST(MaxSdkScene, NodeTransformsMatchTheChainWorkedOutAfresh)
{
    // Random trees of local and world nodes, keyed at random ticks or
    // constant, asked at random ticks in random order, then edited: every
    // answer is bit for bit the straightforward one.
    std::mt19937 random(20240613);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    const auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const auto randomTM = [&] {
        return RotateXMatrix(uniform(-3, 3)) * RotateZMatrix(uniform(-3, 3)) *
               ScaleMatrix(Point3(uniform(0.5f, 2), uniform(0.5f, 2), uniform(0.5f, 2))) *
               TransMatrix(Point3(uniform(-9, 9), uniform(-9, 9), uniform(-9, 9)));
    };
    // Ticks run from -500 to 3499, so some fall before every key and some after.
    const auto randomTick = [&] { return static_cast<TimeValue>(below(4000)) - 500; };
    for (int trial = 0; trial < 6; ++trial) {
        MemScene scene;
        std::vector<MemNode*> nodes{scene.root()};
        const size_t count = 20 + below(60);
        for (size_t i = 0; i < count; ++i) {
            // Deep chains as well as bushy trees.
            MemNode* parent = trial % 2 ? nodes.back() : nodes[below(nodes.size())];
            MemNode* node = scene.addNode(MSTR::fromUtf8(ZelkTest::joined({"N", std::to_string(i)})), parent);
            // Four nodes in five are local and follow their parent.
            node->setLocal(below(5) != 0);
            // One node in four has a constant transform; the rest get 1 to 12 keys, possibly at
            // the same tick.
            const size_t keys = below(4) == 0 ? 0 : 1 + below(12);
            if (keys == 0)
                node->setTM(randomTM());
            for (size_t k = 0; k < keys; ++k)
                node->setTMKey(randomTick(), randomTM());
            nodes.push_back(node);
        }
        const auto checkAll = [&](const char* when) {
            std::vector<TimeValue> ticks;
            for (int k = 0; k < 40; ++k)
                ticks.push_back(randomTick());
            // A repeated tick and a second pass in shuffled order catch answers that depend on
            // what was asked before.
            ticks.push_back(ticks.front()); // asked again
            for (int pass = 0; pass < 2; ++pass) {
                for (TimeValue t : ticks)
                    for (size_t n = nodes.size(); n-- > 0;)
                        ASSERT_TRUE(sameBits(nodes[n]->GetNodeTM(t), straightNodeTM(nodes[n], t)))
                            << when << ", trial " << trial << ", node " << n << ", tick " << t;
                std::shuffle(ticks.begin(), ticks.end(), random);
            }
        };
        checkAll("as built");
        for (int edit = 0; edit < 12; ++edit) {
            // Index 0 is the root, which is never edited.
            MemNode* node = nodes[1 + below(nodes.size() - 1)];
            switch (edit % 4) {
            case 0: node->setTMKey(randomTick(), randomTM()); break;
            case 1: node->setTM(randomTM()); break;
            case 2: node->setLocal(!node->isLocal()); break;
            // The new parent may be the node itself or a descendant; such moves are refused and
            // leave the tree as it was.
            default: node->reparent(nodes[below(nodes.size())]); break; // a cycle is refused
            }
            checkAll("after an edit");
        }
    }
}

TEST(MaxSdkScene, ChainsDeeperThanTheStandInFollowsAreCutWhereTheyWere)
{
    // Past 4096 links the chain is cut: the answer holds the node's own
    // transform and those of the 4097 nearest parents.
    MemScene scene;
    // Each of 4200 links is local and shifts x by 1, so a node reached through n links would sit
    // at x = n.
    MemNode* node = scene.root();
    for (int i = 0; i < 4200; ++i) {
        node = scene.addNode(u"Link", node);
        node->setLocal(true).setTM(TransMatrix(Point3(1, 0, 0)));
    }
    EXPECT_EQ(node->GetNodeTM(0).GetTrans().x, 4098.0f);
    // The parent of the last node is also past the limit, so it is cut the same way at 4098.
    EXPECT_EQ(node->GetParentNode()->GetNodeTM(0).GetTrans().x, 4098.0f);
    // Handle 4097 is the 4097th link, whose whole chain to the root is within the limit, so it
    // sits at 4097.
    EXPECT_EQ(scene.findHandle(4097)->GetNodeTM(0).GetTrans().x, 4097.0f);
}

TEST(MaxSdkScene, ReparentAllMovesAsOneMoveAfterAnother)
{
    // Two scenes alike; one moves its nodes one by one, the other all at
    // once. Parents come before their children in creation order, so no
    // move makes a cycle; some nodes move twice.
    std::mt19937 random(7);
    const auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    MemScene one, all;
    std::vector<MemNode*> a{one.root()}, b{all.root()};
    for (size_t i = 1; i <= 300; ++i) {
        // A parent index below i is always an earlier node.
        const size_t parent = below(i);
        a.push_back(one.addNode(u"N", a[parent]));
        b.push_back(all.addNode(u"N", b[parent]));
    }
    std::vector<std::pair<MemNode*, MemNode*>> moves;
    for (int k = 0; k < 400; ++k) {
        const size_t node = 1 + below(a.size() - 1);
        const size_t parent = below(node);
        // Scene one sometimes names the root node and sometimes passes null, while the batch
        // always passes null, so both must mean the root.
        a[node]->reparent(parent == 0 && below(2) ? nullptr : a[parent]);
        moves.emplace_back(b[node], parent == 0 ? nullptr : b[parent]);
    }
    // The moves are applied in list order, so a node moved twice ends under its last parent.
    all.reparentAll(moves);
    for (size_t n = 0; n < a.size(); ++n) {
        // Nodes differ between the scenes, so children are compared by handle, which includes
        // their order.
        ASSERT_EQ(a[n]->NumberOfChildren(), b[n]->NumberOfChildren()) << n;
        for (int c = 0; c < a[n]->NumberOfChildren(); ++c)
            EXPECT_EQ(a[n]->GetChildNode(c)->GetHandle(), b[n]->GetChildNode(c)->GetHandle()) << n;
    }
}

TEST(MaxSdkScene, ConversionOwnership)
{
    MemScene scene;
    const Mesh box = makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false);
    TriObject* tri = scene.addTriObject(box);
    ASSERT_TRUE(tri->CanConvertToType(TRIOBJ_CLASS_ID));
    // A triangle object converts to itself, so the caller must not delete the result.
    EXPECT_EQ(tri->ConvertToType(0, TRIOBJ_CLASS_ID), tri);

    MemGeomObject* poly = scene.addGeomObject(box);
    const int before = MemGeomObject::liveConversions();
    // A geometry object returns a new triangle object, counted in liveConversions until DeleteThis
    // frees it.
    Object* converted = poly->ConvertToType(0, TRIOBJ_CLASS_ID);
    ASSERT_NE(converted, nullptr);
    ASSERT_NE(converted, poly);
    EXPECT_EQ(static_cast<TriObject*>(converted)->GetMesh().getNumFaces(), 12);
    EXPECT_EQ(MemGeomObject::liveConversions(), before + 1);
    converted->DeleteThis();
    EXPECT_EQ(MemGeomObject::liveConversions(), before);

    // A derived object never hands out the scene's own triangle object.
    MemDerivedObject* derived = scene.addDerivedObject(tri);
    Object* copy = derived->ConvertToType(0, TRIOBJ_CLASS_ID);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, tri);
    copy->DeleteThis();

    // Deleting what the scene owns is refused and counted.
    const int refused = Animatable::refusedDeletes();
    tri->DeleteThis();
    EXPECT_EQ(Animatable::refusedDeletes(), refused + 1);
    // The refused delete left the mesh in place.
    EXPECT_EQ(tri->GetMesh().getNumVerts(), 8);

    // CanConvertToType still answers true while the conversion itself returns null, so callers
    // must check the result.
    poly->setConversionFails(true);
    EXPECT_TRUE(poly->CanConvertToType(TRIOBJ_CLASS_ID));
    EXPECT_EQ(poly->ConvertToType(0, TRIOBJ_CLASS_ID), nullptr);
    EXPECT_FALSE(scene.addDummy()->CanConvertToType(TRIOBJ_CLASS_ID));
}

TEST(MaxSdkScene, ModifiersAndTheWorldState)
{
    MemScene scene;
    TriObject* base = scene.addTriObject(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false));
    TriObject* posed = scene.addTriObject(makeBoxMesh(Point3(0, 0, 0), Point3(2, 2, 2), false));
    MemSkin* skin = scene.addSkin();
    skin->setDeformedObject(posed);
    // The stack is outer (edit normals) over inner (skin) over the base mesh.
    MemModifier* normals = scene.addModifier(EDIT_NORMALS_CLASS_ID);
    MemDerivedObject* inner = scene.addDerivedObject(base);
    inner->addModifier(skin);
    MemDerivedObject* outer = scene.addDerivedObject(inner);
    outer->addModifier(normals);
    MemNode* node = scene.addNode(u"Body");
    node->setObject(outer);

    EXPECT_EQ(node->GetObjectRef(), outer);
    EXPECT_EQ(outer->SuperClassID(), GEN_DERIVOB_CLASS_ID);
    EXPECT_EQ(outer->GetObjRef(), inner);
    EXPECT_EQ(inner->GetModifier(0), skin);
    EXPECT_EQ(inner->GetModifier(1), nullptr);
    // While the skin is on, the world state is the posed mesh.
    EXPECT_EQ(node->EvalWorldState(0).obj, posed);
    skin->DisableMod();
    EXPECT_FALSE(skin->IsEnabled());
    EXPECT_EQ(node->EvalWorldState(0).obj, base);
    skin->EnableMod();
    EXPECT_TRUE(skin->IsEnabled());
    // The counters record each enable and disable call.
    EXPECT_EQ(skin->disableCalls(), 1);
    EXPECT_EQ(skin->enableCalls(), 1);
    EXPECT_EQ(node->EvalWorldState(0).obj, posed);

    // An evaluation override wins even when it is null; clearEvalObject removes it.
    node->setEvalObject(nullptr);
    EXPECT_EQ(node->EvalWorldState(0).obj, nullptr);
    node->clearEvalObject();
    // A node without an object evaluates to null.
    EXPECT_EQ(scene.addNode(u"Empty")->EvalWorldState(0).obj, nullptr);
}

TEST(MaxSdkScene, SkinInterface)
{
    MemScene scene;
    MemNode* bip = scene.addNode(u"Bip01");
    bip->setTM(TransMatrix(Point3(0, 0, 10)));
    MemNode* spine = scene.addNode(u"Spine", bip);
    MemNode* body = scene.addNode(u"Body");
    body->setTM(TransMatrix(Point3(1, 0, 0))).setObjectOffset(TransMatrix(Point3(0, 2, 0)));
    MemSkin* skin = scene.addSkin();
    skin->addBone(bip);
    skin->addBone(spine);
    skin->setBoneInitTM(spine, TransMatrix(Point3(0, 0, 20)));
    // Per point, a list of (bone index, weight): point 0 has two bones, point 1 none, and point 2
    // bone -1.
    skin->bindNode(body, {{{0, 0.6f}, {1, 0.4f}}, {}, {{-1, 1.0f}}});

    auto* iskin = static_cast<ISkin*>(skin->GetInterface(I_SKIN));
    ASSERT_NE(iskin, nullptr);
    EXPECT_EQ(skin->GetInterface(I_PHYINTERFACE), nullptr);
    EXPECT_EQ(iskin->GetNumBones(), 2);
    EXPECT_EQ(iskin->GetBone(1), spine);
    EXPECT_EQ(iskin->GetBone(2), nullptr);
    EXPECT_EQ(iskin->GetBone(-1), nullptr);

    Matrix3 tm;
    EXPECT_EQ(iskin->GetBoneInitTM(spine, tm), SKIN_OK);
    EXPECT_EQ(tm.GetTrans(), Point3(0, 0, 20));
    // Without a stored transform: the node's at tick 0.
    EXPECT_EQ(iskin->GetBoneInitTM(bip, tm), SKIN_OK);
    EXPECT_EQ(tm.GetTrans(), Point3(0, 0, 10));
    // The node's (1, 0, 0) with the object offset (0, 2, 0) gives (1, 2, 0).
    EXPECT_EQ(iskin->GetSkinInitTM(body, tm, true), SKIN_OK);
    EXPECT_EQ(tm.GetTrans(), Point3(1, 2, 0));
    tm = ScaleMatrix(Point3(3, 3, 3));
    // A null node returns an error and leaves tm unchanged.
    EXPECT_EQ(iskin->GetSkinInitTM(nullptr, tm), SKIN_INVALID_NODE_PTR);
    EXPECT_EQ(tm, ScaleMatrix(Point3(3, 3, 3)));

    ISkinContextData* ctx = iskin->GetContextInterface(body);
    ASSERT_NE(ctx, nullptr);
    // A context exists only for a node bound to the skin.
    EXPECT_EQ(iskin->GetContextInterface(bip), nullptr);
    EXPECT_EQ(ctx->GetNumPoints(), 3);
    EXPECT_EQ(ctx->GetNumAssignedBones(0), 2);
    EXPECT_EQ(ctx->GetAssignedBone(0, 1), 1);
    EXPECT_FLOAT_EQ(ctx->GetBoneWeight(0, 0), 0.6f);
    EXPECT_EQ(ctx->GetNumAssignedBones(1), 0);
    // Point 2's bone -1 is returned as stored; point 3 is past the three points.
    EXPECT_EQ(ctx->GetAssignedBone(2, 0), -1);
    EXPECT_EQ(ctx->GetNumAssignedBones(3), 0);
    EXPECT_EQ(ctx->GetBoneWeight(0, 5), 0.0f);

    // Each GetInterface opens one; ReleaseInterface closes it.
    EXPECT_EQ(skin->openInterfaces(), 1);
    skin->ReleaseInterface(I_SKIN, iskin);
    EXPECT_EQ(skin->openInterfaces(), 0);
    // With the interface marked missing, GetInterface returns null.
    skin->setInterfaceMissing(true);
    EXPECT_EQ(skin->GetInterface(I_SKIN), nullptr);
}

TEST(MaxSdkScene, PhysiqueInterface)
{
    MemScene scene;
    MemNode* bip = scene.addNode(u"Bip01");
    MemNode* head = scene.addNode(u"Head", bip);
    MemNode* body = scene.addNode(u"Body");
    MemPhysique* phy = scene.addPhysique();
    phy->setInitTM(body, TransMatrix(Point3(0, 0, 3)));
    MemPhysique::Vertex rigid{RIGID_TYPE, {{bip, 1.0f}}, {}};
    MemPhysique::Vertex blended{RIGID_BLENDED_TYPE, {{bip, 0.25f}, {head, 0.75f}}, {}};
    MemPhysique::Vertex deformable{DEFORMABLE_TYPE, {}, {}};
    phy->bindNode(body, {rigid, blended, deformable});

    auto* x = static_cast<IPhysiqueExport*>(phy->GetInterface(I_PHYINTERFACE));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetContextInterface(head), nullptr);
    IPhyContextExport* c = x->GetContextInterface(body);
    ASSERT_NE(c, nullptr);
    // Both calls are only recorded.
    c->ConvertToRigid(1);
    c->AllowBlending(1);
    EXPECT_TRUE(phy->convertToRigidCalled());
    EXPECT_TRUE(phy->allowBlendingCalled());
    ASSERT_EQ(c->GetNumberVertices(), 3);
    EXPECT_EQ(c->GetVertexInterface(3), nullptr);

    IPhyVertexExport* v0 = c->GetVertexInterface(0);
    ASSERT_EQ(v0->GetVertexType(), RIGID_TYPE);
    EXPECT_EQ(static_cast<IPhyRigidVertex*>(v0)->GetNode(), bip);
    IPhyVertexExport* v1 = c->GetVertexInterface(1);
    ASSERT_EQ(v1->GetVertexType(), RIGID_BLENDED_TYPE);
    auto* b = static_cast<IPhyBlendedRigidVertex*>(v1);
    EXPECT_EQ(b->GetNumberNodes(), 2);
    EXPECT_EQ(b->GetNode(1), head);
    EXPECT_FLOAT_EQ(b->GetWeight(1), 0.75f);
    EXPECT_EQ(b->GetNode(2), nullptr);
    IPhyVertexExport* v2 = c->GetVertexInterface(2);
    EXPECT_EQ(v2->GetVertexType(), DEFORMABLE_TYPE);
    // Each GetVertexInterface call opens one; each must be released on its own.
    EXPECT_EQ(phy->openVertexInterfaces(), 3);
    c->ReleaseVertexInterface(v0);
    c->ReleaseVertexInterface(v1);
    c->ReleaseVertexInterface(v2);
    EXPECT_EQ(phy->openVertexInterfaces(), 0);

    Matrix3 tm;
    EXPECT_EQ(x->GetInitNodeTM(body, tm), MATRIX_RETURNED);
    EXPECT_EQ(tm.GetTrans(), Point3(0, 0, 3));
    x->ReleaseContextInterface(c);
    EXPECT_EQ(phy->openContexts(), 0);
    phy->ReleaseInterface(I_PHYINTERFACE, x);
    EXPECT_EQ(phy->openInterfaces(), 0);
    // A context left open is freed with the scene (LSan watches).
    EXPECT_NE(x->GetContextInterface(body)->GetVertexInterface(0), nullptr);
    EXPECT_EQ(phy->openContexts(), 1);
}

TEST(MaxSdkScene, InterfaceRecordsProgressAndAnswersSettings)
{
    MemScene scene;
    EXPECT_EQ(utf8(scene.GetDir(APP_HOST_ROOT_DIR)), ".\\");
    scene.setHostDir(u"/opt/host/");
    // After setHostDir, id 20 answers the new directory while id 3 still answers an empty string.
    EXPECT_EQ(utf8(scene.GetDir(20)), "/opt/host/");
    EXPECT_EQ(utf8(scene.GetDir(3)), "");
    scene.setAnimRange(160, 3200);
    EXPECT_EQ(scene.GetAnimRange().Start(), 160);
    EXPECT_EQ(scene.GetAnimRange().End(), 3200);
    scene.setRenderSize(800, 600);
    // Aspect is width over height.
    EXPECT_FLOAT_EQ(scene.GetRendImageAspect(), 800.0f / 600.0f);

    scene.setTicksPerFrame(200);
    scene.makeCurrent();
    EXPECT_EQ(GetCOREInterface(), &scene);
    EXPECT_EQ(GetTicksPerFrame(), 200);
    // Zero ticks per frame is ignored and 200 is kept.
    scene.setTicksPerFrame(0);
    EXPECT_EQ(GetTicksPerFrame(), 200);
    scene.setTicksPerFrame(160);
    EXPECT_EQ(GetTicksPerFrame(), 160);

    const auto noop = [](void*) -> DWORD { return 0; };
    scene.ProgressStart(u"正在导出:", 1, noop, nullptr);
    EXPECT_TRUE(scene.progressActive());
    scene.ProgressUpdate(33, 1, u"Test:");
    scene.ProgressUpdate(66);
    scene.ProgressEnd();
    EXPECT_FALSE(scene.progressActive());
    // Start, two updates and End are recorded in call order.
    const auto& calls = scene.progressCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, MemScene::ProgressCall::Start);
    EXPECT_EQ(Platform::utf16ToUtf8(calls[0].title), "正在导出:");
    EXPECT_TRUE(calls[0].show);
    EXPECT_TRUE(calls[0].hasFunction);
    EXPECT_EQ(calls[1].percent, 33);
    EXPECT_EQ(Platform::utf16ToUtf8(calls[1].title), "Test:");
    // An update without a title records hasTitle as false.
    EXPECT_FALSE(calls[2].hasTitle);
    EXPECT_EQ(calls[3].kind, MemScene::ProgressCall::End);

    MemNode* a = scene.addNode(u"A");
    scene.addNode(u"B")->setSelected(true);
    a->setSelected(true);
    EXPECT_EQ(scene.GetSelNodeCount(), 2);
    // Selected nodes are listed in creation order, not selection order: A, created first, is index
    // 0 though selected second.
    EXPECT_EQ(scene.GetSelNode(0), a);
    EXPECT_EQ(scene.GetSelNode(2), nullptr);
}

// A plug-in of the same host version built before LogLine calls the host
// through the slots its header gave (the destructor's two first): each keeps
// its place, and LogLine comes after them all, so that such a plug-in asking
// for the image aspect gets it, not a log line.
TEST(MaxSdkScene, TheHostInterfaceKeepsTheSlotsOfItsVersion)
{
    const struct {
        const char* name;
        size_t slot;
        size_t expected;
    } slots[] = {
        {"GetAnimRange", slotOf(&Interface::GetAnimRange), 2},
        {"GetTime", slotOf(&Interface::GetTime), 3},
        {"GetRootNode", slotOf(&Interface::GetRootNode), 4},
        {"GetSelNodeCount", slotOf(&Interface::GetSelNodeCount), 5},
        {"GetSelNode", slotOf(&Interface::GetSelNode), 6},
        {"ProgressStart", slotOf(&Interface::ProgressStart), 7},
        {"ProgressUpdate", slotOf(&Interface::ProgressUpdate), 8},
        {"ProgressEnd", slotOf(&Interface::ProgressEnd), 9},
        {"GetCancel", slotOf(&Interface::GetCancel), 10},
        {"GetDir", slotOf(&Interface::GetDir), 11},
        {"GetRendImageAspect", slotOf(&Interface::GetRendImageAspect), 12},
        {"GetRendWidth", slotOf(&Interface::GetRendWidth), 13},
        {"GetRendHeight", slotOf(&Interface::GetRendHeight), 14},
        {"GetMAXHWnd", slotOf(&Interface::GetMAXHWnd), 15},
        {"LogLine", slotOf(&Interface::LogLine), 16},
    };
    // Slots 0 and 1 belong to the destructor, so the listed members must fill 2 to 16 in order.
    for (const auto& s : slots)
        EXPECT_EQ(s.slot, s.expected) << s.name;
}

TEST(MaxSdkScene, CoreInterfaceIsClearedWithTheScene)
{
    {
        MemScene scene;
        scene.makeCurrent();
        EXPECT_EQ(GetCOREInterface(), &scene);
    }
    // The scene's destructor clears the registration, so the core interface does not point at a
    // dead scene.
    EXPECT_EQ(GetCOREInterface(), nullptr);
}

TEST(MaxSdkScene, ParameterBlockReads)
{
    MemScene scene;
    MemBitmapTex* tex = scene.addBitmapTex(u"D:\\art\\tex\\wood.dds");
    MemDxMtl* dx = scene.addDxMtl(u"Water", u"D:\\fx\\max_water.fx");
    MemParamBlock& pb = dx->paramBlock();
    // Nine parameters with ids 0 to 8; only parameter 0 is given a local name.
    pb.addParam(0, u"g_Speed", TYPE_FLOAT, u"Speed");
    pb.addParam(1, u"tint", TYPE_RGBA);
    pb.addParam(2, u"tintAlpha", TYPE_FLOAT);
    pb.addParam(3, u"mode", TYPE_RADIOBTN_INDEX);
    pb.addParam(4, u"weights", TYPE_FLOAT_TAB);
    pb.addParam(5, u"diffuseMap", TYPE_TEXMAP);
    pb.addParam(6, u"glow", TYPE_BITMAP);
    pb.addParam(7, u"fog", TYPE_FRGBA);
    pb.addParam(8, u"label", TYPE_STRING);
    pb.setKey(0, 0, ParamValue::ofFloat(1.0f));
    pb.setKey(0, 160, ParamValue::ofFloat(2.0f));
    // Parameter 0 has step keys at 0 and 160 and is animated, so tick 100 reads 1.0.
    pb.setAnimated(0);
    pb.setValue(1, ParamValue::ofColor(Color(1, 0.5f, 0)));
    pb.setValue(2, ParamValue::ofFloat(0.25f));
    pb.setValue(3, ParamValue::ofInt(3));
    pb.setTable(4, {ParamValue::ofFloat(0.5f), ParamValue::ofFloat(1.5f)});
    pb.setValue(5, ParamValue::ofTexmap(tex));
    pb.setValue(6, ParamValue::ofBitmap(u"D:\\art\\glow.tga", false));
    pb.setValue(7, ParamValue::ofAColor(AColor(0.1f, 0.2f, 0.3f, 0.4f)));
    pb.setValue(8, ParamValue::ofString(u"水"));

    ASSERT_EQ(dx->GetParamBlock(0), &pb);
    EXPECT_EQ(dx->GetParamBlock(1), nullptr);
    IParamBlock2* block = &pb;
    EXPECT_EQ(block->NumParams(), 9);
    ParamBlockDesc2* desc = block->GetDesc();
    // Index and id convert both ways; index 9 is past the end and gives -1.
    EXPECT_EQ(desc->IDtoIndex(desc->IndextoID(3)), 3);
    EXPECT_EQ(desc->IndextoID(9), -1);
    EXPECT_EQ(utf8(desc->GetParamDef(0).int_name), "g_Speed");
    EXPECT_EQ(desc->GetParamDef(42).type, TYPE_UNSPECIFIED);
    EXPECT_EQ(block->GetLocalName(0).toUtf8(), "Speed");
    // Without a local name, the internal name is returned.
    EXPECT_EQ(block->GetLocalName(1).toUtf8(), "tint");
    EXPECT_EQ(block->GetParameterType(7), TYPE_FRGBA);
    EXPECT_EQ(block->GetParameterType(99), TYPE_UNSPECIFIED);

    Interval valid = NEVER;
    float f = -1;
    EXPECT_TRUE(block->GetValue(0, 100, f, valid));
    EXPECT_EQ(f, 1.0f);
    EXPECT_TRUE(block->GetValue(0, 160, f, valid));
    EXPECT_EQ(f, 2.0f);
    // Only the animated parameter has a controller.
    EXPECT_NE(block->GetController(0), nullptr);
    EXPECT_EQ(block->GetController(1), nullptr);
    Color c;
    EXPECT_TRUE(block->GetValue(1, 0, c, valid));
    EXPECT_EQ(c, Color(1, 0.5f, 0));
    // A read of another kind fails and leaves the output alone.
    f = -1;
    EXPECT_FALSE(block->GetValue(1, 0, f, valid));
    EXPECT_EQ(f, -1.0f);
    int i = 0;
    EXPECT_TRUE(block->GetValue(3, 0, i, valid));
    EXPECT_EQ(i, 3);
    EXPECT_EQ(block->Count(4), 2);
    // A parameter that is not a table counts 0 entries.
    EXPECT_EQ(block->Count(3), 0);
    EXPECT_TRUE(block->GetValue(4, 0, f, valid, 1));
    EXPECT_EQ(f, 1.5f);
    // Index 2 is past the table's two entries.
    EXPECT_FALSE(block->GetValue(4, 0, f, valid, 2));
    Texmap* map = nullptr;
    EXPECT_TRUE(block->GetValue(5, 0, map, valid));
    EXPECT_EQ(map, tex);
    PBBitmap* bm = nullptr;
    EXPECT_TRUE(block->GetValue(6, 0, bm, valid));
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(utf8(bm->bi.Name()), "D:\\art\\glow.tga");
    EXPECT_FALSE(BMMGetFullFilename(&bm->bi));
    AColor ac;
    EXPECT_TRUE(block->GetValue(7, 0, ac, valid));
    EXPECT_EQ(ac, AColor(0.1f, 0.2f, 0.3f, 0.4f));
    // A colour read as AColor gets alpha 1.
    EXPECT_TRUE(block->GetValue(1, 0, ac, valid));
    EXPECT_EQ(ac.a, 1.0f);
    const MCHAR* s = nullptr;
    EXPECT_TRUE(block->GetValue(8, 0, s, valid));
    EXPECT_EQ(utf8(s), "水");
    // An unreadable parameter fails and leaves the output null.
    pb.setUnreadable(8);
    s = nullptr;
    EXPECT_FALSE(block->GetValue(8, 0, s, valid));
    EXPECT_EQ(s, nullptr);
}

TEST(MaxSdkScene, MaterialsAndMaps)
{
    MemScene scene;
    MemStdMtl* wood = scene.addStdMtl(u"Wood");
    MemBitmapTex* tex = scene.addBitmapTex(u"D:\\art\\wood.dds");
    tex->uvGen()->uTiling = 2.0f;
    wood->setMap(ID_DI, tex);
    // The opacity slot is enabled without a map.
    wood->setMap(ID_OP, nullptr, true);
    wood->opacity.setKey(0, 1.0f);
    wood->opacity.setKey(160, 0.5f);
    EXPECT_EQ(wood->ClassID(), STDMTL2_CLASS_ID);
    EXPECT_EQ(wood->SuperClassID(), MATERIAL_CLASS_ID);
    EXPECT_EQ(wood->GetSubTexmap(ID_DI), tex);
    EXPECT_TRUE(wood->MapEnabled(ID_DI));
    EXPECT_FALSE(wood->MapEnabled(ID_SP));
    EXPECT_TRUE(wood->MapEnabled(ID_OP));
    EXPECT_EQ(wood->GetSubTexmap(ID_OP), nullptr);
    // Slot 12 is out of range and reports the map as disabled.
    EXPECT_FALSE(wood->MapEnabled(12));
    // Opacity keys are steps: tick 200 reads the 0.5 set at 160.
    EXPECT_EQ(wood->GetOpacity(200), 0.5f);
    EXPECT_EQ(wood->GetOpacity(0), 1.0f);
    Interval iv = FOREVER;
    wood->Update(0, iv);
    EXPECT_EQ(wood->updateCalls, 1);

    BitmapInfo info;
    EXPECT_EQ(TheManager->GetImageInfo(&info, static_cast<BitmapTex*>(tex)->GetMapName()), BMMRES_SUCCESS);
    EXPECT_EQ(utf8(info.Name()), "D:\\art\\wood.dds");
    EXPECT_TRUE(BMMGetFullFilename(&info));
    // An empty file name is not found.
    EXPECT_EQ(TheManager->GetImageInfo(&info, u""), BMMRES_FILENOTFOUND);
    ASSERT_NE(tex->GetTheUVGen(), nullptr);
    // The uTiling written earlier reads back through GetUScl.
    EXPECT_EQ(static_cast<StdUVGen*>(tex->GetTheUVGen())->GetUScl(0), 2.0f);
    EXPECT_EQ(tex->GetUVWSource(), UVWSRC_EXPLICIT);
    tex->removeUVGen();
    EXPECT_EQ(tex->GetTheUVGen(), nullptr);

    // A null sub-material slot reads back as null, as does any index past the end.
    MemMultiMtl* multi = scene.addMultiMtl(u"Multi", {wood, nullptr});
    EXPECT_EQ(multi->NumSubMtls(), 2);
    EXPECT_EQ(multi->GetSubMtl(0), wood);
    EXPECT_EQ(multi->GetSubMtl(1), nullptr);
    EXPECT_EQ(multi->GetSubMtl(7), nullptr);

    MemDxMtl* dx = scene.addDxMtl(u"Fx", u"D:\\fx\\max_sky");
    dx->effectBitmapNames = {MSTR(u"diffuseMap")};
    auto* fx = static_cast<IDxMaterial*>(dx->GetInterface(IDXMATERIAL_INTERFACE));
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->GetEffectFile().GetFileName().toUtf8(), "D:\\fx\\max_sky");
    EXPECT_EQ(fx->GetNumberOfEffectBitmaps(), 1);
    EXPECT_EQ(utf8(fx->GetEffectBitmapParamName(0)), "diffuseMap");
    EXPECT_EQ(fx->GetEffectBitmapParamName(1), nullptr);
    EXPECT_EQ(wood->GetInterface(IDXMATERIAL_INTERFACE), nullptr);
    // With the interface marked missing, GetInterface returns null.
    dx->interfaceMissing = true;
    EXPECT_EQ(dx->GetInterface(IDXMATERIAL_INTERFACE), nullptr);
}

TEST(MaxSdkScene, CamerasAndLights)
{
    MemScene scene;
    MemCamera* cam = scene.addCamera();
    MemNode* camNode = scene.addNode(u"Camera01");
    MemNode* target = scene.addNode(u"Camera01.Target");
    camNode->setObject(cam).setTarget(target).setTM(TransMatrix(Point3(0, 0, 0)));
    target->setTM(TransMatrix(Point3(3, 4, 0)));
    cam->UpdateTargDistance(0, camNode);
    // The camera is at the origin and the target at (3, 4, 0), giving a distance of 5.
    EXPECT_FLOAT_EQ(cam->GetTDist(0), 5.0f);
    CameraState cs;
    Interval valid = FOREVER;
    EXPECT_EQ(cam->EvalCameraState(0, valid, &cs), REF_SUCCEED);
    // The default field of view is a quarter of pi radians.
    EXPECT_FLOAT_EQ(cs.fov, 0.785398f);
    EXPECT_EQ(cs.manualClip, 0);
    EXPECT_EQ(cam->SuperClassID(), CAMERA_CLASS_ID);

    MemLight* light = scene.addLight();
    light->type = SPOT_LGT;
    light->decay = DECAY_INVSQ;
    light->atten[ATTEN_END] = 200.0f;
    LightState ls;
    EXPECT_EQ(light->EvalLightState(0, valid, &ls), REF_SUCCEED);
    EXPECT_EQ(ls.type, SPOT_LGT);
    EXPECT_EQ(ls.attenEnd, 200.0f);
    EXPECT_TRUE(light->IsSpot());
    EXPECT_FALSE(light->IsDir());
    // IsSpot follows the spot field, so clearing it turns IsSpot false while type stays SPOT_LGT.
    light->spot = 0;
    EXPECT_FALSE(light->IsSpot());
    EXPECT_EQ(light->SuperClassID(), LIGHT_CLASS_ID);
}

namespace {

struct FloatReads {
    // -1 marks values the dialog never wrote.
    float values[3] = {-1, -1, -1};
    BOOL valid[3] = {-1, -1, -1};
    BOOL centred = 0;
};
// floatDialog ignores its lParam, so results pass through this global, which is reset before each
// case.
FloatReads g_reads;

// On init it centres the dialog and writes two fields; on OK it reads all three fields and ends
// the dialog with 1.
Platform::INT_PTR floatDialog(HWND dialog, UINT message, Platform::WPARAM wParam, Platform::LPARAM)
{
    if (message == Platform::WM_INITDIALOG) {
        g_reads.centred = CenterWindow(dialog, nullptr);
        SetDlgItemFloat(dialog, IDC_POS_THRESHOLD, 1.0f / 3.0f);
        SetDlgItemFloat(dialog, IDC_ROT_THRESHOLD, 0.5f);
        return 1;
    }
    if (message == Platform::WM_COMMAND && Platform::LOWORD(wParam) == Platform::IDOK) {
        const int ids[3] = {IDC_POS_THRESHOLD, IDC_ROT_THRESHOLD, IDC_SCALE_THRESHOLD};
        for (int i = 0; i < 3; ++i)
            g_reads.values[i] = GetDlgItemFloat(dialog, ids[i], &g_reads.valid[i]);
        Platform::EndDialog(dialog, 1);
        return 1;
    }
    return 0;
}

} // namespace

TEST(MaxSdkScene, DialogFloatHelpers)
{
    struct Case {
        const char* typed;
        bool valid;
        float value;
    };
    // Accepted: surrounding spaces, a leading or trailing dot, exponents. Rejected: comma
    // decimals, hex, inf, 1e60 (beyond float range), a lone sign and empty text, all reading as 0.
    const Case cases[] = {
        {" 2.5 ", true, 2.5f}, {"-0.125", true, -0.125f}, {"1e-3", true, 0.001f}, {".5", true, 0.5f},
        {"abc", false, 0.0f},  {"", false, 0.0f},         {"1,5", false, 0.0f},   {"0x10", false, 0.0f},
        {"inf", false, 0.0f},  {"1e60", false, 0.0f},     {"5.", true, 5.0f},     {"-", false, 0.0f},
    };
    for (const Case& c : cases) {
        g_reads = FloatReads();
        // The script types into the scale field and presses OK in the dialog opened next.
        Platform::ScopedUiScript ui(Platform::DialogScript().type(IDC_SCALE_THRESHOLD, c.typed).ok());
        ASSERT_EQ(Platform::DialogBoxParamW(Platform::pluginInstance(), Platform::MAKEINTRESOURCE(IDD_PANEL),
                                            nullptr, floatDialog, 0),
                  1);
        EXPECT_EQ(g_reads.valid[2], c.valid ? 1 : 0) << c.typed;
        EXPECT_EQ(g_reads.values[2], c.value) << c.typed;
        // What SetDlgItemFloat wrote reads back as the same float.
        EXPECT_EQ(g_reads.values[0], 1.0f / 3.0f);
        // SetDlgItemFloat writes 0.5 as the short text "0.5".
        EXPECT_EQ(ui.dialogs().at(0).text(IDC_ROT_THRESHOLD), "0.5");
        EXPECT_EQ(g_reads.centred, 1);
    }
}
