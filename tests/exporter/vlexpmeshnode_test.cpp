#include "engine/foundation/zelkdatastream.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkresource.h"
#include "exporter/vlexphierconverter.h"
#include "tests/exporter/vlexpmeshsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

using namespace MaxSDK;
using Zelk::MeshData;
using Zelk::SubMeshData;

namespace {

class MeshNodes : public VLEXPTest::MeshFixture {
protected:
    // A walked scene: the root, a bone, then the nodes the test adds.
    MeshNodes()
    {
        bone = scene.addNode(u"Bone");
        bone->setObject(scene.addDummy());
    }
    void walk() { ASSERT_EQ(hier.walkNode(scene.root()), 0); }
    // A skinned node moved by `bone` whose faces carry `ids`.
    MemNode* skinnedNode(const Mesh& mesh, const char16_t* name = u"Body")
    {
        MemNode* node = scene.addNode(name);
        MemSkin* skin = scene.addSkin();
        skin->addBone(bone);
        std::vector<std::vector<MemSkin::Influence>> weights(size_t(mesh.getNumVerts()), {{0, 1.0f}});
        skin->bindNode(node, weights);
        MemDerivedObject* derived = scene.addDerivedObject(scene.addTriObject(mesh));
        derived->addModifier(skin);
        node->setObject(derived);
        return node;
    }

    MemNode* bone = nullptr;
    VLEXP::HierConverter hier{context(0, 4800, &scene)};
};

Mesh boxWithChannel()
{
    Mesh box = makeBoxMesh(Point3(-1, -2, -3), Point3(1, 2, 3), true);
    box.setMapSupport(1);
    box.setNumMapVerts(1, 8);
    for (int i = 0; i < 8; ++i)
        box.Map(1)->verts[size_t(i)] = Point3(float(i & 1), float((i >> 1) & 1), 0);
    for (int f = 0; f < 12; ++f)
        box.Map(1)->faces[size_t(f)].setTVerts(box.faces[size_t(f)].v[0], box.faces[size_t(f)].v[1],
                                                box.faces[size_t(f)].v[2]);
    return box;
}

} // namespace

TEST_F(MeshNodes, AHiddenNodeGetsNoMesh)
{
    meshNode(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false))->setHidden(true);
    walk();
    ASSERT_EQ(hier.geometryNodes.size(), 1u);
    EXPECT_EQ(hier.convertMeshNode(hier.geometryNodes[0].node), 0);
    EXPECT_TRUE(hier.meshNodes.empty());
}

TEST_F(MeshNodes, ANodeBecomesAMeshOfItsSubMaterials)
{
    VLEXPTest::ScopedCodePage gbk("GBK");
    MemNode* node = meshNode(makeBoxMesh(Point3(-1, -2, -3), Point3(1, 2, 3), true), u"身体");
    walk();
    ASSERT_EQ(hier.convertMeshNode(node), 0);
    ASSERT_EQ(hier.meshNodes.size(), 1u);
    EXPECT_EQ(hier.meshNodes[0].node, node);
    const MeshData& mesh = *hier.meshNodes[0].mesh;
    EXPECT_EQ(mesh.getRefCount(), 1);
    EXPECT_EQ(std::string(mesh.getName().text()), "\xC9\xED\xCC\xE5"); // "身体" in GBK, as iconv writes it
    EXPECT_FALSE(mesh.isSkinned());
    EXPECT_EQ(mesh.getBoneIndex(), 2); // root, Bone, then this node
    ASSERT_EQ(mesh.getSubMeshes().size(), 1u);
    const SubMeshData& sub = *mesh.getSubMeshes()[0];
    EXPECT_EQ(sub.getPrimitiveType(), Zelk::PT_TRIANGLE_LIST);
    EXPECT_EQ(sub.getPrimitiveCount(), 12u);
    EXPECT_EQ(sub.getIndexData()->getIndexCount(), 36u);
    EXPECT_EQ(sub.getMaxBoneInfluences(), 0u);
    EXPECT_TRUE(sub.getSkinPatches().empty());
    // Every option on, no mapping channel: 12 * 4 + 4.
    EXPECT_EQ(sub.getVertexData()->getVertexSize(), 52u);
    // One smoothing group per side, no texture: four corners a side.
    EXPECT_EQ(sub.getVertexData()->getVertexCount(), 24u);
    ASSERT_NE(sub.getMaterial(), nullptr);
    EXPECT_EQ(sub.getMaterial()->getRefCount(), 1);
    // Host (-1, -2, -3)..(1, 2, 3) in engine axes.
    const Zelk::BoundingVolume& b = mesh.getBounds();
    EXPECT_NEAR(b.centre.x, 0.0f, 1e-6f);
    EXPECT_NEAR(b.centre.y, 0.0f, 1e-6f);
    EXPECT_NEAR(b.centre.z, 0.0f, 1e-6f);
    EXPECT_NEAR(b.halfSize.x, 1.0f, 1e-6f);
    EXPECT_NEAR(b.halfSize.y, 3.0f, 1e-6f);
    EXPECT_NEAR(b.halfSize.z, 2.0f, 1e-6f);
}

TEST_F(MeshNodes, AnEmptyFirstSubMaterialDoesNotMakeTheMeshRigid)
{
    settings.exportType = VLEXP::EXPORT_ANIMATED_MODEL;
    MemStdMtl* a = scene.addStdMtl(u"A");
    Mesh mesh = makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false);
    for (Face& f : mesh.faces)
        f.setMatID(1);
    MemNode* node = skinnedNode(mesh);
    node->setMaterial(scene.addMultiMtl(u"Multi", {a, a}));
    walk();
    ASSERT_EQ(hier.convertMeshNode(node), 0);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.text(0), "0 Face Mesh！");
    const MeshData& mesh0 = *hier.meshNodes.at(0).mesh;
    ASSERT_EQ(mesh0.getSubMeshes().size(), 1u);
    EXPECT_TRUE(mesh0.isSkinned());
    EXPECT_EQ(mesh0.getBoneIndex(), 2);
    const SubMeshData& sub = *mesh0.getSubMeshes()[0];
    EXPECT_EQ(sub.getMaxBoneInfluences(), 1u);
    ASSERT_EQ(sub.getSkinPatches().size(), 1u);
    EXPECT_EQ(sub.getSkinPatches()[0]->getBones(), (std::vector<uint16_t>{1}));
    EXPECT_NE(Zelk::findVertexElement(sub.getVertexData()->getDeclaration(), Zelk::VES_BLEND_INDICES, 0),
              nullptr);
}

TEST_F(MeshNodes, ASubMeshBeyondSixteenBitIndicesIsLeftOut)
{
    // 21,846 separate triangles: 65,538 vertices that cannot merge.
    std::vector<Point3> verts;
    std::vector<std::array<DWORD, 3>> faces;
    for (int f = 0; f < 21846; ++f) {
        const float x = float(f);
        verts.insert(verts.end(), {Point3(x, 0, 0), Point3(x, 1, 0), Point3(x, 0, 1)});
        faces.push_back({DWORD(f * 3), DWORD(f * 3 + 1), DWORD(f * 3 + 2)});
    }
    MemNode* node = meshNode(makeMesh(verts, faces), u"Crowd");
    walk();
    ASSERT_EQ(hier.convertMeshNode(node), 0);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_NE(boxes.text(0).find("Crowd"), std::string::npos) << boxes.text(0);
    EXPECT_EQ(boxes.caption(0), "Error");
    // Still listed, without submeshes, with an empty volume.
    ASSERT_EQ(hier.meshNodes.size(), 1u);
    const MeshData& mesh = *hier.meshNodes[0].mesh;
    EXPECT_TRUE(mesh.getSubMeshes().empty());
    EXPECT_EQ(mesh.getBounds().radius, 0.0f);
    EXPECT_EQ(mesh.getBounds().halfSize, Zelk::Vector3());
}

// A converted mesh goes through the engine's save path, loads back into the
// same bytes, and the inspector reads it. (The geometry is compared without
// the material: a loaded material takes every parameter its template
// declares, so it is written back larger.)
TEST_F(MeshNodes, AConvertedMeshSavesLoadsAndInspects)
{
    settings.exportType = VLEXP::EXPORT_ANIMATED_MODEL;
    MemNode* node = skinnedNode(boxWithChannel(), u"Hero");
    walk();
    ASSERT_EQ(hier.convertMeshNode(node), 0);
    MeshData* mesh = hier.meshNodes.at(0).mesh.get();
    const std::string inspected = dir.file("hero.zres");
    ASSERT_TRUE(Zelk::writeResourceFile(files, inspected.c_str(), mesh));

    std::string out;
    ASSERT_EQ(ZelkTest::runCommand(std::string(ZELK_INSPECTOR) + " --json " + inspected + " 2>/dev/null", &out), 0);
    const nlohmann::json j = nlohmann::json::parse(out);
    const nlohmann::json& m = j.at("object");
    EXPECT_EQ(m.at("class"), "MeshData");
    EXPECT_EQ(m.at("name"), "Hero");
    EXPECT_EQ(m.at("skinned"), true);
    EXPECT_EQ(m.at("boneIndex"), 2);
    const nlohmann::json& sub = m.at("subMeshes").at(0);
    EXPECT_EQ(sub.at("indexCount"), 36);
    EXPECT_EQ(sub.at("vertexSize"), 76);
    EXPECT_EQ(sub.at("vertexCount"), mesh->getSubMeshes()[0]->getVertexData()->getVertexCount());
    EXPECT_EQ(sub.at("material").at("template"), "stdmtl");
    EXPECT_EQ(sub.at("skinPatches").at(0).at("bones"), nlohmann::json::array({1}));

    mesh->getSubMeshes()[0]->setMaterial(nullptr);
    const std::string first = dir.file("first.zres"), second = dir.file("second.zres");
    ASSERT_TRUE(Zelk::writeResourceFile(files, first.c_str(), mesh));
    std::unique_ptr<Zelk::DataStream> in(files.openFile(first.c_str(), true));
    ASSERT_TRUE(in);
    const Zelk::RefPtr<Zelk::BaseObject> loaded = Zelk::readResourceFile(*in, 0);
    in.reset();
    auto* reread = dynamic_cast<MeshData*>(loaded.get());
    ASSERT_NE(reread, nullptr);
    ASSERT_TRUE(Zelk::writeResourceFile(files, second.c_str(), reread));
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::readFileBytes(first)), ZelkTest::toHex(ZelkTest::readFileBytes(second)));
}
