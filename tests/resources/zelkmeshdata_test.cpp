/*
 * Checks the mesh geometry resources (skin patches, submeshes and meshes) against byte layouts
 * built by hand with Bytes, so each save is compared as hex and each load is checked field by
 * field. Helpers come in pairs: makePatch with patchBody and makeSubMesh with subMeshBody build an
 * object and, separately, the bytes it must save to, and the two must agree. Other tests cover
 * primitive counts, reference counting of the data slots, bounds merging across submeshes, records
 * of the wrong class in typed slots, truncated and oversized input, and whole resource files that
 * must match the fuzz corpus on disk.
 */
#include "engine/resources/zelkmeshdata.h"

#include "engine/resources/zelkbspdata.h"
#include "engine/resources/zelkmaterial.h"
#include "platform/winui/messagebox.h"
#include "tests/support/records.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace Zelk;
using ZelkTest::Bytes;

namespace {

// Fills the matrix row by row with base + r*4 + c, so numberedMatrix(10) holds 10 to 25; patchBody
// writes the same 16 floats in this order for bone i with base 10*i.
Matrix4 numberedMatrix(float base)
{
    Matrix4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = base + static_cast<float>(r * 4 + c);
    return m;
}

// Builds a patch with vertex start 1, vertex count 2, index start 3, index count 6, and `bones`
// consecutive bone numbers from firstBone, bone i getting numberedMatrix(10*i). The caller holds
// the reference the patch starts with and must release it, adopt it or hand it on, as the tests
// do.
SkinPatch* makePatch(uint16_t firstBone, size_t bones)
{
    auto* p = new SkinPatch;
    p->setVertexStart(1);
    p->setVertexCount(2);
    p->setIndexStart(3);
    p->setIndexCount(6);
    for (size_t i = 0; i < bones; ++i) {
        p->getBones().push_back(static_cast<uint16_t>(firstBone + i));
        p->getBoneMatrices().push_back(numberedMatrix(static_cast<float>(10 * i)));
    }
    return p;
}

// The patch body of makePatch, by hand.
Bytes patchBody(uint16_t firstBone, size_t bones)
{
    Bytes b;
    // Four range fields and the bone count, the bones as u16, then a matrix count and 16 floats
    // per matrix; for 3 bones that is 20 + 6 + 4 + 192 = 222 bytes, the size checked below.
    b.u32(1).u32(2).u32(3).u32(6).u32(static_cast<uint32_t>(bones));
    for (size_t i = 0; i < bones; ++i)
        b.u16(static_cast<uint16_t>(firstBone + i));
    b.u32(static_cast<uint32_t>(bones));
    for (size_t i = 0; i < bones; ++i)
        for (int k = 0; k < 16; ++k)
            b.f32(static_cast<float>(10 * i) + static_cast<float>(k));
    return b;
}

// The single vertex element of the position-only vertices used here; each such vertex takes 12
// bytes, the memcpy stride in makeSubMesh and the 36-byte vertex block for three vertices in
// subMeshBody.
const VertexElement kPos = 0x00102000;

// A submesh of `vertices` positions (x = vertex number) and three indices,
// its vertex bounds min..max.
RefPtr<SubMeshData> makeSubMesh(uint64_t vertices, const Vector3& min, const Vector3& max)
{
    auto s = RefPtr<SubMeshData>::adopt(new SubMeshData);
    const VertexElement decl[] = {kPos};
    auto v = RefPtr<VertexData>::adopt(new VertexData(decl, vertices));
    for (uint64_t i = 0; i < vertices; ++i) {
        const float x = static_cast<float>(i);
        // Only the first float of each 12-byte vertex is written; the expected bytes take the
        // other two to be zero.
        std::memcpy(v->getVertexBytes().data() + i * 12, &x, 4);
    }
    v->setBounds(min, max);
    // Indices 0, 2, 1 form one triangle, which matches the primitive count of 1 set below and the
    // count a triangle list of three indices gives on load.
    auto d = RefPtr<IndexData>::adopt(new IndexData(3));
    d->getIndices()[0] = 0;
    d->getIndices()[1] = 2;
    d->getIndices()[2] = 1;
    d->setVertexRange(0, static_cast<uint32_t>(vertices));
    // The submesh takes a reference of its own to each (see SettersHoldAReferenceOfTheirOwn), so v
    // and d can drop theirs when this returns.
    s->setVertexData(v.get());
    s->setIndexData(d.get());
    s->setPrimitiveType(PT_TRIANGLE_LIST);
    s->setPrimitiveCount(1);
    return s;
}

// The body of makeSubMesh(3, (0,0,0), (2,0,0)) with maxInfluences 2 and the
// given skin-patch vector bytes, by hand.
Bytes subMeshBody(const Bytes& patches, const Bytes& material = Bytes().u16(0))
{
    Bytes b;
    // Primitive type 4 (the triangle list makeSubMesh sets) and maxInfluences 2; the primitive
    // count is not written, and loading these bytes gives 1 again from the three indices.
    b.u32(4).u32(2);
    b.u32(3).u16(0).u16(2).u16(1).u32(0).u32(3);  // index body
    b.u32(1).u32(kPos).floats({0, 0, 0}).floats({2, 0, 0}).u32(36);  // vertex body
    for (int i = 0; i < 3; ++i)
        b.floats({static_cast<float>(i), 0, 0});
    // The default material is a two-byte zero, the form a null record takes in these bytes.
    b.append(material).append(patches);
    return b;
}

// An empty BSPData record: a registered class that belongs in no slot here.
Bytes strayRecord()
{
    // A BSPData header followed by three zero counts.
    return Bytes().header(100, "BSPData").u32(0).u32(0).u32(0);
}

// A patch whose end the test can see.
class ProbePatch : public SkinPatch {
public:
    explicit ProbePatch(bool* gone) : m_gone(gone) {}
    // Records its own destruction through the flag the test owns.
    ~ProbePatch() override { *m_gone = true; }

private:
    bool* m_gone;
};

} // namespace

TEST(MeshData, PrimitiveCounts)
{
    struct Case {
        uint32_t type;
        uint64_t n;
        uint32_t count;
    };
    // Worked cases: a line list of 7 gives 3 pairs, a line strip of 5 gives 4 (n - 1), a triangle
    // list of 36 gives 12 (n / 3), a triangle strip of 5 and a fan of 6 give n - 2, too few
    // vertices give 0, and type values 0, 7 and 9 give 0.
    const Case cases[] = {
        {PT_POINT_LIST, 5, 5},      {PT_POINT_LIST, 0, 0},
        {PT_LINE_LIST, 7, 3},       {PT_LINE_LIST, 1, 0},
        {PT_LINE_STRIP, 5, 4},      {PT_LINE_STRIP, 2, 1},
        {PT_LINE_STRIP, 1, 0},      {PT_LINE_STRIP, 0, 0},
        {PT_TRIANGLE_LIST, 36, 12}, {PT_TRIANGLE_LIST, 2, 0},
        {PT_TRIANGLE_STRIP, 5, 3},  {PT_TRIANGLE_STRIP, 3, 1},
        {PT_TRIANGLE_STRIP, 2, 0},  {PT_TRIANGLE_STRIP, 0, 0},
        {PT_TRIANGLE_FAN, 6, 4},    {PT_TRIANGLE_FAN, 1, 0},
        {PT_TRIANGLE_FAN, 0, 0},    {0, 10, 0},
        {7, 10, 0},                 {9, 100, 0},
        // Counts beyond 32 bits stop at the largest.
        {PT_POINT_LIST, uint64_t(1) << 40, 0xFFFFFFFFu},
    };
    // The streamed type and vertex count name any failing case.
    for (const Case& c : cases)
        EXPECT_EQ(getPrimitiveCount(c.type, c.n), c.count) << c.type << " " << c.n;
}

// The stored form is described in docs/model-format.md.
TEST(SkinPatch, BodyMatchesHandWrittenBytes)
{
    SkinPatch* p = makePatch(40, 3);
    const std::vector<uint8_t> body = ZelkTest::saveBody(*p);
    // 222 = five u32 fields (20) + three u16 bones (6) + the matrix count (4) + three 64-byte
    // matrices (192).
    EXPECT_EQ(body.size(), 222u);
    EXPECT_EQ(ZelkTest::toHex(body), ZelkTest::toHex(patchBody(40, 3)));
    ZelkTest::expectRoundTrip(p);

    SkinPatch q;
    ASSERT_FALSE(ZelkTest::loadBody(q, body).failed);
    EXPECT_EQ(q.getIndexCount(), 6u);
    EXPECT_EQ(q.getBones(), (std::vector<uint16_t>{40, 41, 42}));
    ASSERT_EQ(q.getBoneMatrices().size(), 3u);
    // The third matrix is numberedMatrix(10 * 2).
    EXPECT_EQ(q.getBoneMatrices()[2], numberedMatrix(20));
    // Gives back the reference makePatch handed over.
    p->release();

    SkinPatch empty;
    // An empty patch is six zero u32 fields: the four range fields, the bone count and the matrix
    // count.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(empty)), ZelkTest::toHex(std::vector<uint8_t>(24, 0)));
}

TEST(SubMeshData, ConstructedWithEmptyDataOfItsOwn)
{
    // A default submesh has no null data slot: it creates empty vertex data keyed "submesh", held
    // only by itself, and an empty index buffer.
    SubMeshData s;
    ASSERT_NE(s.getVertexData(), nullptr);
    ASSERT_NE(s.getIndexData(), nullptr);
    EXPECT_TRUE(s.getVertexData()->getKey().equals("submesh"));
    EXPECT_EQ(s.getVertexData()->getRefCount(), 1);
    EXPECT_EQ(s.getIndexData()->getIndexCount(), 0u);
    EXPECT_EQ(s.getMaterial(), nullptr);
    EXPECT_TRUE(s.getSkinPatches().empty());
    EXPECT_EQ(s.getMaxBoneInfluences(), 0u);
    EXPECT_EQ(s.getPrimitiveCount(), 0u);
}

TEST(SubMeshData, SettersHoldAReferenceOfTheirOwn)
{
    auto s = RefPtr<SubMeshData>::adopt(new SubMeshData);
    auto v = RefPtr<VertexData>::adopt(new VertexData);
    s->setVertexData(v.get());
    // The submesh adds its own reference; setting the same pointer again leaves the count at 2, so
    // a repeated set takes no second reference.
    EXPECT_EQ(v->getRefCount(), 2);
    s->setVertexData(v.get());
    EXPECT_EQ(v->getRefCount(), 2);
    // Null puts fresh empty data in place: the slot is never empty.
    s->setVertexData(nullptr);
    EXPECT_EQ(v->getRefCount(), 1);
    ASSERT_NE(s->getVertexData(), nullptr);
    EXPECT_TRUE(s->getVertexData()->getKey().equals("submesh"));
    auto d = RefPtr<IndexData>::adopt(new IndexData(3));
    s->setIndexData(d.get());
    EXPECT_EQ(d->getRefCount(), 2);
    // Destroying the submesh gives back its reference to the index data.
    s.reset();
    EXPECT_EQ(d->getRefCount(), 1);
}

// The stored form is described in docs/model-format.md.
TEST(SubMeshData, BodyMatchesHandWrittenBytes)
{
    // One two-bone patch from bone 7; the patch list is written as a count, then a header and a
    // body for each patch.
    RefPtr<SubMeshData> s = makeSubMesh(3, {0, 0, 0}, {2, 0, 0});
    s->setMaxBoneInfluences(2);
    s->addSkinPatch(makePatch(7, 2));
    const Bytes expected = subMeshBody(Bytes().u32(1).header(100, "SkinPatch").append(patchBody(7, 2)));
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(*s)), ZelkTest::toHex(expected));
    ZelkTest::expectRoundTrip(s.get());

    SubMeshData loaded;
    ASSERT_FALSE(ZelkTest::loadBody(loaded, expected).failed);
    // 4 is the triangle list type; the primitive count comes back as 1 from the three indices.
    EXPECT_EQ(loaded.getPrimitiveType(), 4u);
    EXPECT_EQ(loaded.getPrimitiveCount(), 1u);
    EXPECT_EQ(loaded.getMaxBoneInfluences(), 2u);
    EXPECT_EQ(loaded.getIndexData()->getIndexCount(), 3u);
    EXPECT_EQ(loaded.getVertexData()->getVertexCount(), 3u);
    EXPECT_EQ(loaded.getVertexData()->getBoundsMax(), Vector3(2, 0, 0));
    EXPECT_EQ(loaded.getMaterial(), nullptr);
    ASSERT_EQ(loaded.getSkinPatches().size(), 1u);
    ASSERT_NE(loaded.getSkinPatches()[0], nullptr);
    EXPECT_EQ(loaded.getSkinPatches()[0]->getBones(), (std::vector<uint16_t>{7, 8}));
}

TEST(SubMeshData, PrimitiveCountFromVerticesWithoutIndices)
{
    // 0 indices and 30 position-only vertices of a triangle list: 10.
    Bytes b;
    // Triangle list, no bone influences.
    b.u32(PT_TRIANGLE_LIST).u32(0);
    // Index count 0, then the vertex range 0 to 30.
    b.u32(0).u32(0).u32(30);
    // One element, zero bounds, and 360 = 30 vertices x 12 bytes of zeros.
    b.u32(1).u32(kPos).floats({0, 0, 0}).floats({0, 0, 0}).u32(360).append(std::vector<uint8_t>(360));
    // A null material and no patches.
    b.u16(0).u32(0);
    SubMeshData s;
    ASSERT_FALSE(ZelkTest::loadBody(s, b).failed);
    // With no indices the index pointer stays null, and the count comes from the 30 vertices: 30 /
    // 3 = 10.
    EXPECT_EQ(s.getIndexData()->getIndices(), nullptr);
    EXPECT_EQ(s.getPrimitiveCount(), 10u);
}

TEST(SubMeshData, MaterialSlotHoldsAReferenceAndRoundTrips)
{
    // No template is loaded here: reading the material reports that.
    Platform::ScopedMessageBoxRecorder boxes;
    ZelkTest::LogCapture log;
    auto mat = RefPtr<Material>::adopt(new Material);
    mat->setName("stone");
    RefPtr<SubMeshData> s = makeSubMesh(3, {0, 0, 0}, {2, 0, 0});
    s->setMaxBoneInfluences(2);
    s->setMaterial(mat.get());
    // setMaterial takes a reference of its own, on top of mat's.
    EXPECT_EQ(mat->getRefCount(), 2);
    // The material record: a header with version 102, the name, then a zero u16 and a zero u32.
    const Bytes material = Bytes().header(102, "Material").str("stone").u16(0).u32(0);
    // No patches (count 0), and the material record in place of the null default.
    const Bytes expected = subMeshBody(Bytes().u32(0), material);
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(*s)), ZelkTest::toHex(expected));
    ZelkTest::expectRoundTrip(s.get());

    SubMeshData loaded;
    ASSERT_FALSE(ZelkTest::loadBody(loaded, expected).failed);
    ASSERT_NE(loaded.getMaterial(), nullptr);
    EXPECT_TRUE(loaded.getMaterial()->getName().equals("stone"));
    // The loaded material is held only by the submesh.
    EXPECT_EQ(loaded.getMaterial()->getRefCount(), 1);

    s->setMaterial(nullptr);
    // Clearing the slot gives the submesh's reference back.
    EXPECT_EQ(mat->getRefCount(), 1);
}

TEST(SubMeshData, DestroyingDeletesPatchesOthersStillPointAt)
{
    bool gone = false;
    auto* s = new SubMeshData;
    auto* p = new ProbePatch(&gone);
    p->addRef();  // someone else points at it: patches are never shared anyway
    s->addSkinPatch(p);
    // A null entry in the patch list, which destruction has to pass over.
    s->getSkinPatches().push_back(nullptr);
    // Dropping the submesh's last reference deletes the patch outright: gone becomes true even
    // though the extra reference taken above is still outstanding.
    s->release();
    EXPECT_TRUE(gone);
}

TEST(SubMeshData, RecordsOfAnotherClassReadAsNullInEverySlot)
{
    // A stray record in the material slot and in the patch list: both null,
    // and the record after each is read in step.
    const Bytes patches = Bytes().u32(2).append(strayRecord()).header(100, "SkinPatch").append(patchBody(1, 1));
    SubMeshData s;
    // The stray record also fills the material slot.
    ASSERT_FALSE(ZelkTest::loadBody(s, subMeshBody(patches, strayRecord())).failed);
    EXPECT_EQ(s.getMaterial(), nullptr);
    ASSERT_EQ(s.getSkinPatches().size(), 2u);
    EXPECT_EQ(s.getSkinPatches()[0], nullptr);
    ASSERT_NE(s.getSkinPatches()[1], nullptr);
    EXPECT_EQ(s.getSkinPatches()[1]->getBones(), (std::vector<uint16_t>{1}));
    // Saved back, the null entries are null records.
    const Bytes expected = subMeshBody(Bytes().u32(2).u16(0).header(100, "SkinPatch").append(patchBody(1, 1)));
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(s)), ZelkTest::toHex(expected));

    // A Resource that is no material, in the material slot.
    SubMeshData t;
    // A skin patch record in the material slot reads as null, and the zero-count patch list after
    // it is still read in step.
    ASSERT_FALSE(ZelkTest::loadBody(
        t, subMeshBody(Bytes().u32(0), Bytes().header(100, "SkinPatch").append(patchBody(1, 1)))).failed);
    EXPECT_EQ(t.getMaterial(), nullptr);
    EXPECT_TRUE(t.getSkinPatches().empty());
}

// The stored form is described in docs/model-format.md.
TEST(MeshData, BodyMatchesHandWrittenBytes)
{
    auto m = RefPtr<MeshData>::adopt(new MeshData);
    // A new mesh has a null name and bone index -1, and is not skinned.
    EXPECT_TRUE(m->getName().isNull());
    EXPECT_EQ(m->getBoneIndex(), -1);
    EXPECT_FALSE(m->isSkinned());
    m->setName(FixedString("Box01"));
    RefPtr<SubMeshData> s = makeSubMesh(3, {0, 0, 0}, {2, 0, 0});
    s->setMaxBoneInfluences(2);
    // detach hands the submesh's reference to the mesh.
    m->addSubMesh(s.detach());
    // Bounds come from the one submesh, (0,0,0) to (2,0,0): centre (1,0,0), half size (1,0,0),
    // radius 1, as the bytes below expect.
    m->updateBounds();
    m->setBoneIndex(3);
    m->setSkinned(true);
    // Name, submesh count and record, then centre, half size, radius, bone index and skinned flag.
    const Bytes expected = Bytes()
                               .str("Box01")
                               .u32(1)
                               .header(100, "SubMeshData")
                               .append(subMeshBody(Bytes().u32(0)))
                               .floats({1, 0, 0})
                               .floats({1, 0, 0})
                               .f32(1)
                               .i32(3)
                               .u8(1);
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(*m)), ZelkTest::toHex(expected));
    ZelkTest::expectRoundTrip(m.get());

    MeshData loaded;
    ASSERT_FALSE(ZelkTest::loadBody(loaded, expected).failed);
    EXPECT_TRUE(loaded.getName().equals("Box01"));
    ASSERT_EQ(loaded.getSubMeshes().size(), 1u);
    EXPECT_EQ(loaded.getSubMeshes()[0]->getPrimitiveCount(), 1u);
    EXPECT_EQ(loaded.getBounds().centre, Vector3(1, 0, 0));
    EXPECT_EQ(loaded.getBounds().radius, 1.0f);
    EXPECT_EQ(loaded.getBoneIndex(), 3);
    EXPECT_TRUE(loaded.isSkinned());

    // No name and no submeshes.
    MeshData empty;
    // Empty mesh: a zero-length name, no submeshes, zero bounds, bone index -1, not skinned.
    EXPECT_EQ(ZelkTest::toHex(ZelkTest::saveBody(empty)),
              ZelkTest::toHex(Bytes().u16(0).u32(0).floats({0, 0, 0}).floats({0, 0, 0}).f32(0).i32(-1).u8(0)));
}

TEST(MeshData, BoundsAroundEverySubmesh)
{
    MeshData m;
    m.addSubMesh(makeSubMesh(1, {0, 0, 0}, {1, 1, 1}).detach());
    // A null entry between submeshes, which the bounds merge passes over.
    m.getSubMeshes().push_back(nullptr);
    m.addSubMesh(makeSubMesh(1, {-1, 2, 0}, {0, 3, 4}).detach());
    // The union of (0,0,0)-(1,1,1) and (-1,2,0)-(0,3,4) is (-1,0,0)-(1,3,4): centre (0,1.5,2),
    // half size (1,1.5,2), radius sqrt(1 + 2.25 + 4) = sqrt(7.25).
    m.updateBounds();
    EXPECT_EQ(m.getBounds().centre, Vector3(0, 1.5f, 2));
    EXPECT_EQ(m.getBounds().halfSize, Vector3(1, 1.5f, 2));
    EXPECT_FLOAT_EQ(m.getBounds().radius, std::sqrt(7.25f));

    // Without submeshes the volume is zero, not left over or undefined.
    MeshData none;
    // Stale bounds set first, so the check shows updateBounds overwrites them.
    none.setBounds(BoundingVolume({5, 5, 5}, {1, 1, 1}, 2));
    none.updateBounds();
    EXPECT_EQ(none.getBounds().centre, Vector3());
    EXPECT_EQ(none.getBounds().halfSize, Vector3());
    EXPECT_EQ(none.getBounds().radius, 0.0f);
}

TEST(MeshData, StrayAndUnknownSubmeshRecords)
{
    const Bytes sub = Bytes().header(100, "SubMeshData").append(subMeshBody(Bytes().u32(0)));
    const Bytes tail = Bytes().floats({0, 0, 0}).floats({0, 0, 0}).f32(0).i32(-1).u8(0);
    // Submesh count 2: a stray BSPData record, then a real submesh, then the mesh's tail.
    RefPtr<MeshData> m = ZelkTest::loadRecord<MeshData>(
        Bytes().header(100, "MeshData").u16(0).u32(2).append(strayRecord()).append(sub).append(tail));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->getSubMeshes().size(), 2u);
    EXPECT_EQ(m->getSubMeshes()[0], nullptr);
    ASSERT_NE(m->getSubMeshes()[1], nullptr);
    EXPECT_EQ(m->getSubMeshes()[1]->getVertexData()->getVertexCount(), 3u);
    m->updateBounds();
    // The bounds come from the one real submesh only.
    EXPECT_EQ(m->getBounds().centre, Vector3(1, 0, 0));

    // An unregistered name leaves the stream out of step: the load may give
    // anything or nothing, but never reads or writes out of bounds.
    const Bytes unknown =
        Bytes().header(100, "MeshData").u16(0).u32(2).header(100, "NoSuchClass").append(sub).append(sub).append(tail);
    const std::vector<uint8_t>& all = unknown.bytes();
    // Every prefix, from empty up to the whole record, is loaded; the result is not checked.
    for (size_t n = 0; n <= all.size(); ++n)
        ZelkTest::loadRecord(std::vector<uint8_t>(all.begin(), all.begin() + n));
}

TEST(MeshData, HostileRecordsFailCleanly)
{
    auto m = RefPtr<MeshData>::adopt(new MeshData);
    m->setName(FixedString("m"));
    RefPtr<SubMeshData> s = makeSubMesh(3, {0, 0, 0}, {2, 0, 0});
    s->addSkinPatch(makePatch(0, 2));
    m->addSubMesh(s.detach());
    // Every shorter prefix of a full saved record must fail to load.
    ZelkTest::expectEveryTruncationFails(ZelkTest::saveRecord(m.get()));

    // Huge counts in each counted field of a submesh: refused or failed.
    for (uint32_t count : {1000000000u, 1000000001u, 0xFFFFFFFFu}) {
        // Record header, primitive type 4 and no influences; each case below puts count in one
        // counted field.
        const Bytes head = Bytes().header(100, "SubMeshData").u32(4).u32(0);
        const Bytes idx = Bytes().u32(0).u32(0).u32(0);
        const Bytes vtx = Bytes().u32(0).floats({0, 0, 0}).floats({0, 0, 0}).u32(0);
        // In order: the index count, the vertex element count, the vertex byte count, the patch
        // count, a patch's bone count, its matrix count after zero bones, and a mesh's submesh
        // count.
        const Bytes cases[] = {
            Bytes().append(head).u32(count),
            Bytes().append(head).append(idx).u32(count),
            Bytes().append(head).append(idx).u32(0).floats({0, 0, 0}).floats({0, 0, 0}).u32(count),
            Bytes().append(head).append(idx).append(vtx).u16(0).u32(count).header(100, "SkinPatch"),
            Bytes().header(100, "SkinPatch").u32(0).u32(0).u32(0).u32(0).u32(count),
            Bytes().header(100, "SkinPatch").u32(0).u32(0).u32(0).u32(0).u32(0).u32(count),
            Bytes().header(100, "MeshData").u16(0).u32(count).header(100, "SubMeshData"),
        };
        for (const Bytes& b : cases)
            ZelkTest::expectHugeCountHandled(b, count);
    }
}

// The seeds of the resource-file fuzz target: whole resource files of the
// geometry classes. ZELK_WRITE_FUZZ_SEEDS=1 writes them; otherwise the files
// in the tree must match what these objects save, and each must load and save
// back unchanged.
TEST(GeometrySeeds, MatchTheFuzzCorpus)
{
    // The corpus folder, reached from the test data folder.
    const std::filesystem::path dir =
        std::filesystem::path(ZELK_TEST_DATA_DIR) / ".." / ".." / "fuzz" / "corpus" / "resource";
    // Setting the variable to any value turns on writing.
    const bool write = std::getenv("ZELK_WRITE_FUZZ_SEEDS") != nullptr;
    // The material's template is not loaded here, which loading reports.
    Platform::ScopedMessageBoxRecorder boxes;
    ZelkTest::LogCapture log;

    auto mesh = RefPtr<MeshData>::adopt(new MeshData);
    mesh->setName(FixedString("Body"));
    // A mesh of two submeshes, the first skinned with a two-bone patch.
    RefPtr<SubMeshData> skinned = makeSubMesh(3, {0, 0, 0}, {2, 0, 0});
    skinned->setMaxBoneInfluences(2);
    skinned->addSkinPatch(makePatch(0, 2));
    mesh->addSubMesh(skinned.detach());
    mesh->addSubMesh(makeSubMesh(4, {-1, -1, -1}, {1, 1, 1}).detach());
    mesh->updateBounds();
    mesh->setBoneIndex(0);
    mesh->setSkinned(true);

    RefPtr<SubMeshData> sub = makeSubMesh(3, {0, 0, 0}, {2, 0, 0});
    auto mat = RefPtr<Material>::adopt(new Material);
    mat->setName("stone");
    sub->setMaterial(mat.get());
    RefPtr<SkinPatch> patch = RefPtr<SkinPatch>::adopt(makePatch(5, 3));
    auto bsp = RefPtr<BSPData>::adopt(new BSPData);
    bsp->getPositions() = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    bsp->getIndices() = {0, 1, 2, 0};
    bsp->getCollisionTypes() = {{1}};
    // retain adds a reference to the submesh's own vertex and index data, so each can be saved as
    // a file of its own.
    RefPtr<VertexData> vertices = RefPtr<VertexData>::retain(sub->getVertexData());
    RefPtr<IndexData> indices = RefPtr<IndexData>::retain(sub->getIndexData());

    const std::pair<const char*, BaseObject*> seeds[] = {
        {"geom-mesh.zres", mesh.get()},       {"geom-submesh.zres", sub.get()},
        {"geom-skinpatch.zres", patch.get()},     {"geom-bsp.zres", bsp.get()},
        {"geom-vertexdata.zres", vertices.get()}, {"geom-indexdata.zres", indices.get()},
    };
    for (const auto& [name, object] : seeds) {
        const std::string path = (dir / name).string();
        // The whole file the object saves to, header and record.
        const std::vector<uint8_t> bytes = ZelkTest::resourceFileBytes(object);
        if (write) {
            std::filesystem::create_directories(dir);
            ZelkTest::writeFileBytes(path, bytes);
        }
        // Without writing, a missing seed stops the test here with a hint.
        ASSERT_TRUE(std::filesystem::exists(path)) << path << ": run with ZELK_WRITE_FUZZ_SEEDS=1";
        EXPECT_EQ(ZelkTest::toHex(ZelkTest::readFileBytes(path)), ZelkTest::toHex(bytes)) << name;

        // The file must also load and save back to the very same bytes.
        GrowableMemoryStream in(bytes);
        RefPtr<BaseObject> loaded = readResourceFile(in, 0);
        ASSERT_TRUE(loaded) << name;
        EXPECT_EQ(ZelkTest::toHex(ZelkTest::resourceFileBytes(loaded.get())), ZelkTest::toHex(bytes)) << name;
    }
}
