/*
 * Builds the in-memory walk scene and turns what a HierConverter collected from a walk into one
 * text, so a whole walk compares in a single assertion. buildWalkScene adds nodes, objects,
 * materials, note keys and user properties to a MemScene the caller owns. describeWalk reads the
 * converter's bone, geometry, cell, camera, light, sequence, trigger, BSP, portal and bounding box
 * results in a fixed order, one labelled line per section or per item. The small helpers give
 * every float and vector the same spelling.
 */
#include "tests/exporter/vlexpwalksupport.h"

#include "tests/support/testsupport.h"

#include <cstdio>

using namespace MaxSDK;

namespace VLEXPTest {

namespace {

std::string num(float v)
{
    char text[32];
    // Nine significant digits are enough to tell any two floats apart, so equal text means equal
    // values; for example 0.1f prints as 0.100000001.
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(v));
    return text;
}

std::string vec(const Zelk::Vector3& v)
{
    return ZelkTest::joined({"(", num(v.x), " ", num(v.y), " ", num(v.z), ")"});
}

std::string point(const Point3& p)
{
    return ZelkTest::joined({"(", num(p.x), " ", num(p.y), " ", num(p.z), ")"});
}

std::string name(INode* node)
{
    // Node names are wide text; they are converted to UTF-8 to join the rest of the description.
    return MSTR(node->GetName()).toUtf8();
}

Mesh quad()
{
    // A unit square in the z = 0 plane, made of two triangles that share the 0 to 2 diagonal; used
    // for the skinned body and the portal.
    return makeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 3, 0}});
}

} // namespace

void buildWalkScene(MemScene& scene)
{
    // 160 ticks per frame over 0 to 4800 ticks gives a range of 30 frames; the note key times
    // below are in ticks.
    scene.setTicksPerFrame(160);
    scene.setAnimRange(0, 4800);
    scene.setRenderSize(800, 600);
    Mtl* collision = scene.addMultiMtl(u"Collision", {scene.addStdMtl(u"floor_walk"), scene.addStdMtl(u"wall_collide")});

    MemNode* bip = scene.addNode(u"Bip01");
    bip->setObject(scene.addDummy()).setTM(TransMatrix(Point3(0, 0, 10)));
    // Track 0 holds one begin, trigger and end run at 0, 1200 and 2400 ticks. Track 1 starts a
    // second run at 2400, the tick where the first ends, and ends it at 4800.
    bip->addNoteKey(0, 0, u"ZelkBegin -name 1 -loop 1 -selectbonesname Bip01@Bip01#Spine");
    bip->addNoteKey(0, 1200, u"ZelkTrigger -type 3").addNoteKey(0, 2400, u"ZelkEnd");
    bip->addNoteKey(1, 2400, u"ZelkBegin -name 2").addNoteKey(1, 4800, u"ZelkEnd");
    MemNode* spine = scene.addNode(u"Bip01 Spine", bip);
    // Spine is a child of Bip01 with a bone object, marked local and placed 5 units up.
    spine->setObject(scene.addGeomObject(Mesh(), BONE_OBJ_CLASSID)).setLocal(true).setTM(TransMatrix(Point3(0, 0, 5)));
    MemNode* body = scene.addNode(u"Body", bip);
    MemSkin* skin = scene.addSkin();
    skin->addBone(bip);
    skin->addBone(spine);
    // One empty influence list for each of the four vertices of the quad that becomes the body's
    // base object.
    skin->bindNode(body, std::vector<std::vector<MemSkin::Influence>>(4));
    // Body's object is a derived object with the quad as its base and the skin on top, so the skin
    // stays bound to Bip01 and its spine.
    MemDerivedObject* skinned = scene.addDerivedObject(scene.addTriObject(quad()));
    skinned->addModifier(skin);
    body->setObject(skinned);

    MemNode* room = scene.addNode(u"Room1");
    // Room1 carries the user property text Indoor, and Chair below it is a single triangle.
    room->setObject(scene.addDummy()).setUserPropBuffer(u"Indoor");
    scene.addNode(u"Chair", room)->setObject(scene.addGeomObject(makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}})));

    MemCamera* camera = scene.addCamera();
    // Manual clipping, with a near plane of 2 and a far plane of 300.
    camera->manualClip = true;
    camera->nearClip = 2.0f;
    camera->farClip = 300.0f;
    scene.addNode(u"Camera01")->setObject(camera).setTM(TransMatrix(Point3(0, -50, 20)));
    MemLight* omni = scene.addLight();
    // An omni light with inverse-square decay, an attenuation end of 200 and the colour (1, 0.5,
    // 0.25).
    omni->decay = DECAY_INVSQ;
    omni->atten[ATTEN_END] = 200.0f;
    omni->color = Color(1.0f, 0.5f, 0.25f);
    scene.addNode(u"Omni01")->setObject(omni);
    MemLight* sun = scene.addLight();
    sun->type = DIRECT_LGT;
    scene.addNode(u"Sun")->setObject(sun);
    // A derived object with no base object, holding one plain modifier.
    MemDerivedObject* ghost = scene.addDerivedObject(nullptr);
    ghost->addModifier(scene.addModifier(PLAIN_MODIFIER_CLASS_ID));
    scene.addNode(u"Ghost")->setObject(ghost);

    MemNode* bsp = scene.addNode(u"BSPDATA");
    // BSPDATA uses the two-material Collision material, is moved 1 unit up, and holds a box from
    // (-1,-1,-1) to (1,1,1).
    bsp->setMaterial(collision).setTM(TransMatrix(Point3(0, 0, 1)));
    bsp->setObject(scene.addTriObject(makeBoxMesh(Point3(-1, -1, -1), Point3(1, 1, 1), false)));
    MemNode* portal = scene.addNode(u"PORTAL");
    // PORTAL names its two cells in its user properties, one per line, and is the quad moved 3
    // units along x.
    portal->setUserPropBuffer(u"front = Room1\nback = Yard").setTM(TransMatrix(Point3(3, 0, 0)));
    portal->setObject(scene.addTriObject(quad()));
    // AABB holds one triangle whose corners span (-1,-1,0) to (1,1,2).
    scene.addNode(u"AABB")->setObject(
        scene.addGeomObject(makeMesh({{-1, -1, 0}, {1, 1, 2}, {1, -1, 0}}, {{0, 1, 2}})));
}

std::string describeWalk(const VLEXP::HierConverter& c)
{
    // Sections go in a fixed order, and separators differ by list: commas between bones, spaces
    // elsewhere, '; ' between sequences and '|' between selected bones.
    std::string out = "bones:";
    for (size_t i = 0; i < c.boneNodes.size(); ++i)
        out += ZelkTest::joined({i ? "," : " ", name(c.boneNodes[i])});
    out += "\nno scale:";
    for (int32_t v : c.boneNoScale)
        out += ZelkTest::joined({" ", std::to_string(v)});
    out += "\ngeometry:";
    // Each geometry node is written as name@cell.
    for (const auto& g : c.geometryNodes)
        out += ZelkTest::joined({" ", name(g.node), "@", std::to_string(g.cell)});
    out += "\ncells:";
    for (const std::string& cell : c.cellNames)
        out += " " + cell;
    for (const VLEXP::CAMERA_EXP_T& cam : c.cameras)
        out += "\ncamera: " + num(cam.fovOverAspect) + " " + num(cam.orthoSize) + " " + num(cam.aspect) + " " +
               num(cam.nearClip) + " " + num(cam.farClip) + " " + std::to_string(cam.reserved) + " " +
               std::to_string(cam.startTick) + "-" + std::to_string(cam.endTick);
    for (const VLEXP::LIGHT_EXP_T& light : c.lights)
        out += "\nlight: " + std::to_string(light.type) + " " + num(light.colour[0]) + " " + num(light.colour[1]) +
               " " + num(light.colour[2]) + " " + num(light.colour[3]) + " " + num(light.attenuation) + " " +
               num(light.range) + " " + std::to_string(light.reserved) + " " + std::to_string(light.startTick) +
               "-" + std::to_string(light.endTick);
    out += "\nsequences:";
    for (size_t i = 0; i < c.sequences.size(); ++i) {
        const VLEXP::SEQUENCE_EXP_T& s = c.sequences[i];
        out += std::string(i ? "; " : " ") + std::to_string(s.id) + " " + std::to_string(s.beginTick) + "-" +
               std::to_string(s.endTick) + " loop " + std::to_string(s.loop);
        // Selected bones are written only when the sequence's flag is set, so an empty bracket
        // pair means the flag was set with no names.
        if (s.hasSelectedBones) {
            out += " [";
            for (size_t b = 0; b < s.selectedBones.size(); ++b)
                out += (b ? "|" : "") + s.selectedBones[b];
            out += "]";
        }
    }
    out += "\ntriggers:";
    for (const Zelk::TriggerDesc& t : c.triggers)
        out += ZelkTest::joined({" ", std::to_string(t.time), ":", std::to_string(t.type)});
    for (const auto& b : c.bspNodes) {
        out += "\nbsp: types";
        // The BSP line lists the collision type of each entry, then the position and index counts
        // with the node name, then every position and index.
        const auto& types = b.data->getCollisionTypes();
        for (size_t i = 0; i < types.size(); ++i)
            out += ZelkTest::joined({i ? "," : " ", std::to_string(types[i].type)});
        out += " positions " + std::to_string(b.data->getPositions().size()) + " indices " +
               std::to_string(b.data->getIndices().size()) + " of " + name(b.node) + ":";
        for (const Zelk::Vector3& p : b.data->getPositions())
            out += ZelkTest::joined({" ", vec(p)});
        for (uint16_t i : b.data->getIndices())
            out += ZelkTest::joined({" ", std::to_string(i)});
    }
    for (const VLEXP::PORTAL_EXP_T& p : c.portals) {
        out += "\nportal: front " + std::string(p.frontCell) + " back " + std::string(p.backCell) + " vertices " +
               std::to_string(p.vertexCount) + " normal " + vec(p.normal) + " outline";
        for (const Zelk::Vector3& v : p.outline)
            out += ZelkTest::joined({" ", vec(v)});
    }
    // The box flag prints as 0 or 1, and both corners are printed either way.
    out += "\nbox: " + std::to_string(c.hasBoundingBox) + " " + point(c.boundingBox.pmin) + " " +
           point(c.boundingBox.pmax);
    return out;
}

} // namespace VLEXPTest
