#include "engine/foundation/zelkdatastream.h"
#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkmeshdata.h"
#include "engine/resources/zelkresource.h"
#include "exporter/vlexphierconverter.h"
#include "exporter/vlexpmeshbuild.h"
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

    // Gives `node` a material of two sub-materials, walks `local` and
    // converts the node.
    std::unique_ptr<VLEXP::HierConverter> convertTwoMaterials(MemScene& local, MemNode* node)
    {
        MemStdMtl* mtl = local.addStdMtl(u"A");
        node->setMaterial(local.addMultiMtl(u"Multi", {mtl, mtl}));
        auto converter = std::make_unique<VLEXP::HierConverter>(context(0, 0, &local));
        EXPECT_EQ(converter->walkNode(local.root()), 0);
        EXPECT_EQ(converter->convertMeshNode(node), 0);
        return converter;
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

// 16-bit indices address 65,536 vertices a submesh: the triangle that would
// pass them starts another submesh of the same material, and every triangle
// is kept. 21,845 separate triangles in one plane, facing up (65,535
// vertices), and one more whose corners at the first triangle's merge.
TEST_F(MeshNodes, SubMeshesSplitAtSixteenBitIndices)
{
    const struct {
        const char* what;
        bool sharesEdge; // the last triangle shares two corners, else one
        bool skinned;
        std::vector<uint64_t> vertices; // of each submesh
    } cases[] = {
        {"65,536 merged vertices: one submesh", true, false, {65536}},
        {"65,537: two", false, false, {65535, 3}},
        {"65,537 skinned: two, a patch each", false, true, {65535, 3}},
    };
    constexpr int separate = 21845;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Point3> verts;
        std::vector<std::array<DWORD, 3>> faces;
        for (int f = 0; f < separate; ++f) {
            const float x = float(f) * 2.0f;
            verts.insert(verts.end(), {Point3(x, 0, 0), Point3(x + 1, 0, 0), Point3(x, 1, 0)});
            faces.push_back({DWORD(f * 3), DWORD(f * 3 + 1), DWORD(f * 3 + 2)});
        }
        const DWORD last = DWORD(verts.size());
        if (c.sharesEdge) {
            verts.push_back(Point3(1, 1, 0));
            faces.push_back({2, 1, last});
        } else {
            verts.insert(verts.end(), {Point3(1, 1, 0), Point3(0, 2, 0)});
            faces.push_back({2, last, last + 1});
        }
        const Mesh mesh = makeMesh(verts, faces);
        settings.exportType = c.skinned ? VLEXP::EXPORT_ANIMATED_MODEL : VLEXP::EXPORT_STATIC_MODEL;
        MemNode* node = c.skinned ? skinnedNode(mesh, u"Crowd") : meshNode(mesh, u"Crowd");
        VLEXP::HierConverter converter(context(0, 4800, &scene));
        ASSERT_EQ(converter.walkNode(scene.root()), 0);
        ASSERT_EQ(converter.convertMeshNode(node), 0);
        EXPECT_EQ(boxes.count(), 0u);
        ASSERT_EQ(converter.meshNodes.size(), 1u);
        const MeshData& m = *converter.meshNodes[0].mesh;
        ASSERT_EQ(m.getSubMeshes().size(), c.vertices.size());
        EXPECT_EQ(m.isSkinned(), c.skinned);
        uint64_t indices = 0;
        for (size_t i = 0; i < c.vertices.size(); ++i) {
            const SubMeshData& sub = *m.getSubMeshes()[i];
            EXPECT_EQ(sub.getVertexData()->getVertexCount(), c.vertices[i]) << i;
            EXPECT_EQ(sub.getIndexData()->getVertexRangeCount(), c.vertices[i]) << i;
            EXPECT_EQ(sub.getPrimitiveCount(), sub.getIndexData()->getIndexCount() / 3) << i;
            EXPECT_EQ(sub.getMaterial(), m.getSubMeshes()[0]->getMaterial()) << i;
            for (uint64_t k = 0; k < sub.getIndexData()->getIndexCount(); ++k)
                ASSERT_LT(sub.getIndexData()->getIndices()[k], c.vertices[i]) << i;
            if (c.skinned) {
                ASSERT_EQ(sub.getSkinPatches().size(), 1u) << i;
                const Zelk::SkinPatch* patch = sub.getSkinPatches()[0];
                EXPECT_EQ(patch->getVertexStart(), 0u);
                EXPECT_EQ(patch->getVertexCount(), c.vertices[i]);
                EXPECT_EQ(patch->getIndexCount(), sub.getIndexData()->getIndexCount());
                EXPECT_EQ(patch->getBones(), std::vector<uint16_t>{1});
            } else {
                EXPECT_TRUE(sub.getSkinPatches().empty());
            }
            indices += sub.getIndexData()->getIndexCount();
        }
        EXPECT_EQ(indices, faces.size() * 3);
        // The mesh's box spans every submesh.
        EXPECT_NEAR(m.getBounds().max().x, float(separate - 1) * 2.0f + 1.0f, 1e-3f);
        EXPECT_NEAR(m.getBounds().min().x, 0.0f, 1e-3f);
    }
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

// What a node stores must be finite. A sub-material whose vertices overflow
// the float range where the node puts them is left out; sub-materials finite
// each but so far apart that the volume around them overflows leave the
// mesh without submeshes. Either way the node is reported once.
TEST_F(MeshNodes, GeometryPastTheFloatRangeIsNotWritten)
{
    constexpr float far = 3e38f;
    // Two triangles of sub-materials 0 and 1, the first at x = a, the second
    // at x = b.
    const auto twoTriangles = [](float a, float b) {
        return makeMesh({{a, 0, 0}, {a, 1, 0}, {a, 0, 1}, {b, 0, 0}, {b, 1, 0}, {b, 0, 1}}, {{0, 1, 2}, {3, 4, 5}},
                        {1, 1}, {0, 1});
    };
    const struct {
        const char* what;
        Mesh mesh;
        float moveX;      // the node's translation along x
        size_t subMeshes; // written
        bool reported;
    } cases[] = {
        {"both near the limit", twoTriangles(0, 1), 1e38f, 2, false},
        {"sub-material 0 past the limit", twoTriangles(far, 0), 1e38f, 1, true},
        {"both past the limit", twoTriangles(far, far), 1e38f, 0, true},
        {"finite each, too far apart for one volume", twoTriangles(-far, far), 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        MemScene local;
        local.makeCurrent();
        MemNode* node = local.addNode(u"Body");
        node->setObject(local.addTriObject(c.mesh));
        node->setTM(TransMatrix(Point3(c.moveX, 0, 0)));
        const std::unique_ptr<VLEXP::HierConverter> converted = convertTwoMaterials(local, node);
        VLEXP::HierConverter& converter = *converted;
        const MeshData& mesh = *converter.meshNodes.at(0).mesh;
        EXPECT_EQ(mesh.getSubMeshes().size(), c.subMeshes);
        EXPECT_TRUE(VLEXP::isFiniteVolume(mesh.getBounds()));
        for (const SubMeshData* sub : mesh.getSubMeshes())
            EXPECT_TRUE(VLEXP::storesFiniteValues(*sub));
        EXPECT_EQ(converter.context.report.summarize(), !c.reported);
        if (c.reported) {
            ASSERT_EQ(boxes.count(), 1u);
            EXPECT_EQ(boxes.text(0), "1个网格未能导出\n网格[Body]:顶点坐标、法线、切线、包围体或骨骼变换不是有限值");
        } else {
            EXPECT_EQ(boxes.count(), 0u);
        }
    }
    scene.makeCurrent();
}

// A bone whose bind pose, inverted, leaves the float range gives a palette
// matrix that is not finite: the skinned sub-material is not written.
TEST_F(MeshNodes, ABindMatrixPastTheFloatRangeIsNotWritten)
{
    settings.exportType = VLEXP::EXPORT_ANIMATED_MODEL;
    const Mesh box = makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), false);
    for (const float x : {1e38f, 3e38f}) {
        SCOPED_TRACE(x);
        boxes.clear();
        MemScene local;
        local.makeCurrent();
        MemNode* joint = local.addNode(u"Joint");
        joint->setObject(local.addDummy());
        MemNode* node = local.addNode(u"Body");
        MemSkin* skin = local.addSkin();
        skin->addBone(joint);
        skin->bindNode(node, std::vector<std::vector<MemSkin::Influence>>(size_t(box.getNumVerts()), {{0, 1.0f}}));
        // The inverse moves by -2x: past the limit for 3e38.
        skin->setBoneInitTM(joint, ScaleMatrix(Point3(0.5f, 0.5f, 0.5f)) * TransMatrix(Point3(x, 0, 0)));
        MemDerivedObject* derived = local.addDerivedObject(local.addTriObject(box));
        derived->addModifier(skin);
        node->setObject(derived);
        VLEXP::HierConverter converter(context(0, 0, &local));
        ASSERT_EQ(converter.walkNode(local.root()), 0);
        ASSERT_EQ(converter.convertMeshNode(node), 0);
        const bool finite = x < 2e38f;
        EXPECT_EQ(converter.meshNodes.at(0).mesh->getSubMeshes().size(), finite ? 1u : 0u);
        EXPECT_EQ(converter.context.report.summarize(), finite);
        EXPECT_EQ(boxes.count(), finite ? 0u : 1u);
    }
    scene.makeCurrent();
}

// A skin whose bind pose cannot be inverted (scaled by 0) is refused as such
// where it would be used: a sub-material with a vertex that weighs such a
// bone, or any sub-material of a mesh whose own init transform is flattened,
// is left out, and the mesh's line gives that reason (joined with another
// of its sub-materials'); a bone weighed by 0 only stores no bind matrix
// and its submesh stays. The bones' summary names the nodes either way, and
// nothing kept holds a value that is not finite or an empty bind matrix.
TEST_F(MeshNodes, ASkinWhoseBindPoseCannotBeInvertedIsRefusedAsSuch)
{
    settings.exportType = VLEXP::EXPORT_ANIMATED_MODEL;
    using Weights = std::vector<MemSkin::Influence>;
    const Weights flat = {{0, 1.0f}}, other = {{1, 1.0f}}, flatByZero = {{1, 1.0f}, {0, 0.0f}};
    const std::string flatLine = "1个骨骼未能导出\n骨骼[Flat]:绑定变换不可逆";
    const struct {
        const char* what;
        Weights first, second; // the weights of sub-materials 0 and 1
        Matrix3 skinInit;      // the skin's own init transform
        float secondX;         // where sub-material 1 lies
        size_t subMeshes;
        std::vector<std::string> texts;
    } cases[] = {
        {"both weigh it", flat, flat, Matrix3(), 0, 0, {"1个网格未能导出\n网格[Body]:绑定变换不可逆", flatLine}},
        {"sub-material 0 weighs it", flat, other, Matrix3(), 0, 1, {"1个网格未能导出\n网格[Body]:绑定变换不可逆", flatLine}},
        {"weighed by 0 only", flatByZero, other, Matrix3(), 0, 2, {flatLine}},
        {"the mesh's own flattened", other, other, ScaleMatrix(Point3(1, 0, 1)), 0, 0,
         {"1个网格未能导出\n网格[Body]:绑定变换不可逆", "1个骨骼未能导出\n骨骼[Body]:蒙皮网格的绑定变换不可逆"}},
        {"and sub-material 1 past the float range", flat, other, TransMatrix(Point3(1e38f, 0, 0)), 3e38f, 0,
         {"1个网格未能导出\n网格[Body]:顶点坐标、法线、切线、包围体或骨骼变换不是有限值；绑定变换不可逆", flatLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        MemScene local;
        local.makeCurrent();
        MemNode* flatBone = local.addNode(u"Flat");
        flatBone->setObject(local.addDummy());
        MemNode* otherBone = local.addNode(u"Other");
        otherBone->setObject(local.addDummy());
        MemNode* node = local.addNode(u"Body");
        const float b = c.secondX;
        const Mesh mesh = makeMesh({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {b, 0, 0}, {b, 1, 0}, {b, 0, 1}},
                                   {{0, 1, 2}, {3, 4, 5}}, {1, 1}, {0, 1});
        MemSkin* skin = local.addSkin();
        skin->addBone(flatBone);
        skin->addBone(otherBone);
        skin->setBoneInitTM(flatBone, ScaleMatrix(Point3(0, 0, 0)));
        skin->setBoneInitTM(otherBone, TransMatrix(Point3(0, 0, 5)));
        skin->setSkinInitTM(node, c.skinInit);
        skin->bindNode(node, {c.first, c.first, c.first, c.second, c.second, c.second});
        MemDerivedObject* derived = local.addDerivedObject(local.addTriObject(mesh));
        derived->addModifier(skin);
        node->setObject(derived);
        const std::unique_ptr<VLEXP::HierConverter> converted = convertTwoMaterials(local, node);
        VLEXP::HierConverter& converter = *converted;
        const MeshData& stored = *converter.meshNodes.at(0).mesh;
        EXPECT_EQ(stored.getSubMeshes().size(), c.subMeshes);
        for (const SubMeshData* sub : stored.getSubMeshes()) {
            EXPECT_TRUE(VLEXP::storesFiniteValues(*sub));
            for (const Zelk::SkinPatch* patch : sub->getSkinPatches())
                for (const Zelk::Matrix4& m : patch->getBoneMatrices())
                    EXPECT_NE(m.determinant(), 0.0f);
        }
        EXPECT_FALSE(converter.context.report.summarize());
        ASSERT_EQ(boxes.count(), c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(boxes.text(i), c.texts[i]);
    }
    scene.makeCurrent();
}
