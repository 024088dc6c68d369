#include "platform/maxsdk/sdkmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace MaxSDK;

namespace {

const Point3 kSideNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};

Point3 cornerDirection(int vertex)
{
    return Point3((vertex & 1) ? 1.0f : -1.0f, (vertex & 2) ? 1.0f : -1.0f, (vertex & 4) ? 1.0f : -1.0f);
}

} // namespace

TEST(MaxSdkMesh, BoxFacesPointOutwards)
{
    Mesh box = makeBoxMesh(Point3(-1, -1, -1), Point3(1, 1, 1), true);
    ASSERT_EQ(box.getNumVerts(), 8);
    ASSERT_EQ(box.getNumFaces(), 12);
    box.buildNormals();
    for (int f = 0; f < 12; ++f) {
        EXPECT_TRUE(box.getFaceNormal(f).Equals(kSideNormals[f / 2])) << f;
        EXPECT_EQ(box.getFaceMtlIndex(f), f / 2);
    }
}

TEST(MaxSdkMesh, NormalsFromOneGroupPerSide)
{
    Mesh box = makeBoxMesh(Point3(-1, -1, -1), Point3(1, 1, 1), true);
    box.buildNormals();
    for (int v = 0; v < 8; ++v) {
        RVertex* rv = box.getRVertPtr(v);
        ASSERT_NE(rv, nullptr);
        ASSERT_EQ(rv->rFlags & NORCT_MASK, 3u) << v;
        ASSERT_NE(rv->ern, nullptr);
        EXPECT_EQ(rv->rFlags & SPECIFIED_NORMAL, 0u);
        const Point3 dir = cornerDirection(v);
        for (int k = 0; k < 3; ++k) {
            const RNormal& n = rv->ern[k];
            // One side each: its group bit and exactly its face normal.
            const DWORD group = n.getSmGroup();
            ASSERT_EQ(group & (group - 1), 0u);
            int side = 0;
            while ((1u << side) != group)
                ++side;
            EXPECT_TRUE(n.getNormal().Equals(kSideNormals[side])) << v << " " << side;
            EXPECT_GT(n.getNormal() % dir, 0.0f);
        }
    }
}

TEST(MaxSdkMesh, NormalsFromOneGroupForAll)
{
    Mesh box = makeBoxMesh(Point3(-1, -1, -1), Point3(1, 1, 1), false);
    box.buildNormals();
    for (int v = 0; v < 8; ++v) {
        RVertex& rv = box.getRVert(v);
        ASSERT_EQ(rv.rFlags & NORCT_MASK, 1u) << v;
        // Angle weighting: every side counts 90 degrees whatever its diagonal.
        EXPECT_TRUE(rv.rn.getNormal().Equals(cornerDirection(v) / std::sqrt(3.0f), 1e-6f)) << v;
        EXPECT_EQ(rv.rn.getSmGroup(), 1u);
    }
}

TEST(MaxSdkMesh, SmoothingGroupsJoinThroughSharedBits)
{
    // A fan of three triangles around vertex 0 in the z = 0 plane, folded.
    const std::vector<Point3> verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 1}, {0, -1, 1}};
    Mesh fan = makeMesh(verts, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {1, 3, 2});
    fan.buildNormals();
    // Groups 1 and 2 meet only through face 1's group 3: one normal.
    EXPECT_EQ(fan.getRVert(0).normalCount(), 1);
    EXPECT_EQ(fan.getRVert(0).rn.getSmGroup(), 3u);

    Mesh split = makeMesh(verts, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {1, 4, 2});
    split.buildNormals();
    EXPECT_EQ(split.getRVert(0).normalCount(), 3);

    // Group 0 gives no render normal: the face normal serves.
    Mesh flat = makeMesh(verts, {{0, 1, 2}, {0, 3, 4}}, {0, 1});
    flat.buildNormals();
    EXPECT_EQ(flat.getRVert(1).normalCount(), 0);
    EXPECT_EQ(flat.getRVert(3).normalCount(), 1);
    EXPECT_EQ(flat.getRVert(0).normalCount(), 1);
    EXPECT_TRUE(flat.getFaceNormal(0).Equals(Point3(0, 0, 1)));
}

TEST(MaxSdkMesh, CopiesKeepTheirOwnNormals)
{
    auto original = std::make_unique<Mesh>(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), true));
    original->buildNormals();
    original->SpecifyNormals().SetNumNormals(1);
    Mesh copy = *original;
    original.reset();
    RVertex* rv = copy.getRVertPtr(7);
    ASSERT_NE(rv, nullptr);
    ASSERT_EQ(rv->normalCount(), 3);
    EXPECT_GT(rv->ern[2].getNormal().Length(), 0.99f);
    ASSERT_NE(copy.GetSpecifiedNormals(), nullptr);
    EXPECT_EQ(copy.GetSpecifiedNormals()->GetNumNormals(), 1);
}

TEST(MaxSdkMesh, GivenNormalsSurviveBuildNormals)
{
    Mesh tri = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    tri.setGivenRenderNormals({{{Point3(1, 0, 0), 1}}, {{Point3(0, 1, 0), 1}, {Point3(0, 0, 1), 2}}, {}},
                              {true, false, false});
    tri.buildNormals();
    EXPECT_EQ(tri.getRVert(0).rFlags, SPECIFIED_NORMAL | 1u);
    EXPECT_EQ(tri.getRVert(0).rn.getNormal(), Point3(1, 0, 0));
    EXPECT_EQ(tri.getRVert(1).normalCount(), 2);
    EXPECT_EQ(tri.getRVert(1).ern[1].getSmGroup(), 2u);
    EXPECT_EQ(tri.getRVert(2).normalCount(), 0);
    // The face normal is still the geometric one.
    EXPECT_TRUE(tri.getFaceNormal(0).Equals(Point3(0, 0, 1)));
}

TEST(MaxSdkMesh, BoundingBoxUnderAMatrix)
{
    const Mesh box = makeBoxMesh(Point3(0, 0, 0), Point3(1, 2, 3), false);
    Box3 plain = box.getBoundingBox();
    EXPECT_EQ(plain.pmin, Point3(0, 0, 0));
    EXPECT_EQ(plain.pmax, Point3(1, 2, 3));
    Matrix3 tm = ScaleMatrix(Point3(2, 2, 2)) * RotateZMatrix(1.5707964f) * TransMatrix(Point3(5, 0, -1));
    const Box3 moved = box.getBoundingBox(&tm);
    EXPECT_TRUE(moved.pmin.Equals(Point3(1, 0, -1), 1e-5f));
    EXPECT_TRUE(moved.pmax.Equals(Point3(5, 2, 5), 1e-5f));
    EXPECT_TRUE(Mesh().getBoundingBox(&tm).IsEmpty());
}

TEST(MaxSdkMesh, MappingChannelsAndVertexColours)
{
    Mesh mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_EQ(mesh.getNumMaps(), 0);
    EXPECT_FALSE(mesh.mapSupport(1));
    EXPECT_EQ(mesh.mapVerts(1), nullptr);
    EXPECT_EQ(mesh.vertCol(), nullptr);

    mesh.setMapSupport(1);
    EXPECT_EQ(mesh.getNumMaps(), 2);
    EXPECT_TRUE(mesh.mapSupport(1));
    EXPECT_FALSE(mesh.mapSupport(0));
    // Supported but without map vertices: no array to hand out.
    EXPECT_EQ(mesh.mapVerts(1), nullptr);
    ASSERT_NE(mesh.mapFaces(1), nullptr);
    mesh.setNumMapVerts(1, 3);
    mesh.mapVerts(1)[2] = UVVert(0.25f, 0.75f, 0);
    mesh.mapFaces(1)[0].setTVerts(2, 1, 0);
    EXPECT_EQ(mesh.getNumMapVerts(1), 3);
    EXPECT_EQ(mesh.mapVerts(1)[mesh.mapFaces(1)[0].getTVert(0)], UVVert(0.25f, 0.75f, 0));

    mesh.setMapSupport(0);
    mesh.setNumMapVerts(0, 1);
    mesh.mapVerts(0)[0] = VertColor(1, 0.5f, 0);
    EXPECT_EQ(mesh.getNumVertCol(), 1);
    EXPECT_EQ(mesh.vertCol(), mesh.mapVerts(0));
    EXPECT_EQ(mesh.vcFace(), mesh.mapFaces(0));

    mesh.setMapSupport(MAP_ALPHA);
    EXPECT_TRUE(mesh.mapSupport(-2));
    EXPECT_EQ(mesh.getNumMaps(), 2);

    // Outside the channels: neutral answers.
    EXPECT_FALSE(mesh.mapSupport(-3));
    EXPECT_FALSE(mesh.mapSupport(2));
    EXPECT_EQ(mesh.mapFaces(99), nullptr);
    EXPECT_EQ(mesh.getNumMapVerts(-7), 0);
    // A map face list shorter than the faces is not handed out.
    mesh.Map(1)->faces.clear();
    EXPECT_EQ(mesh.mapFaces(1), nullptr);
    // Faces added later get map faces too.
    mesh.setNumFaces(2);
    EXPECT_NE(mesh.mapFaces(0), nullptr);
}

TEST(MaxSdkMesh, OutOfRangeQueriesAreSafe)
{
    Mesh mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_EQ(mesh.getRVertPtr(0), nullptr); // before buildNormals
    mesh.buildNormals();
    EXPECT_EQ(mesh.getRVertPtr(3), nullptr);
    EXPECT_EQ(mesh.getRVertPtr(-1), nullptr);
    EXPECT_EQ(mesh.getFaceNormal(1), Point3());
    EXPECT_EQ(mesh.getFaceMtlIndex(5), 0);
    EXPECT_EQ(mesh.getVert(9), Point3());
    EXPECT_EQ(mesh.GetSpecifiedNormals(), nullptr);
    MeshNormalSpec& spec = mesh.SpecifyNormals();
    spec.SetNumNormals(2);
    spec.SetNumFaces(1);
    spec.SetNormal(1, Point3(0, 0, 1));
    spec.Face(0).SetNormalID(2, 1);
    EXPECT_EQ(spec.GetNormal(0, 2), Point3(0, 0, 1));
    EXPECT_EQ(spec.GetNormal(0, 3), Point3());
    EXPECT_EQ(spec.GetNormal(4, 0), Point3());
    spec.Face(0).SetNormalID(0, 7);
    EXPECT_EQ(spec.GetNormal(0, 0), Point3());
}
