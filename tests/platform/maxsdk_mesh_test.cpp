/*
 * Checks the mesh type against fixed cases and against a direct reference. The fixed cases cover
 * box faces and material ids, render normals built from smoothing groups, copies, given normals,
 * bounding boxes under a matrix, map channels and out-of-range queries. The reference,
 * plainRenderNormals, clusters corner normals by shared smoothing bits vertex by vertex. Random
 * meshes with degenerate, repeated, out-of-range and non-finite input must give the same normals
 * as that reference, bit for bit and in the same order. Render vertices exist only after
 * buildNormals; before it getRVertPtr returns null.
 */
#include "platform/maxsdk/sdkmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace MaxSDK;

namespace {

// Outward normal of each box side, indexed by face / 2 because makeBoxMesh gives two triangles per
// side. In the grouped box, side s carries smoothing bit 1 << s, so face 5 is side 2 with normal
// (0, -1, 0).
const Point3 kSideNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};

// Signs come from the bits of the vertex index: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 6
// (binary 110) gives (-1, 1, 1); the box tests rely on makeBoxMesh numbering its corners this way.
Point3 cornerDirection(int vertex)
{
    return Point3((vertex & 1) ? 1.0f : -1.0f, (vertex & 2) ? 1.0f : -1.0f, (vertex & 4) ? 1.0f : -1.0f);
}

// The render normals as buildNormals worked them out when each vertex kept
// a list of its own: both edges of every corner normalised from the corner,
// clusters erased and appended one by one. Per vertex, its normals and their
// groups in ern order (rn alone for one).
struct PlainNormal {
    // Normalised sum of the angle-weighted face normals of one cluster.
    Point3 normal;
    // Union of the smoothing bits of every face merged into the cluster.
    DWORD groups;
};
// For each grouped face and each in-range corner, the face normal is weighted by the corner angle
// and added to a new cluster, sums being kept in double. The new cluster absorbs and erases every
// existing cluster that shares a bit with the face's group. The merged cluster always goes to the
// back, so the last merge decides the order that ern must match.
std::vector<std::vector<PlainNormal>> plainRenderNormals(const Mesh& mesh)
{
    struct Cluster {
        DWORD groups;
        double sum[3];
    };
    std::vector<std::vector<Cluster>> clusters(mesh.verts.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const Face& face = mesh.faces[f];
        const DWORD group = face.smGroup;
        // A group-0 face adds nothing, so a vertex touched only by such faces ends with no render
        // normal.
        if (group == 0)
            continue;
        const Point3 n = mesh.getFaceNormal(static_cast<int>(f));
        for (int k = 0; k < 3; ++k) {
            const DWORD vi = face.v[k];
            // An out-of-range corner is skipped, but the other corners still take it as an edge
            // end through getVert, which answers the zero point for it.
            if (vi >= mesh.verts.size())
                continue;
            const Point3 p = mesh.verts[vi];
            const Point3 e1 = (mesh.getVert(static_cast<int>(face.v[(k + 1) % 3])) - p).Normalize();
            const Point3 e2 = (mesh.getVert(static_cast<int>(face.v[(k + 2) % 3])) - p).Normalize();
            double cosine = static_cast<double>(e1.x) * e2.x + static_cast<double>(e1.y) * e2.y +
                            static_cast<double>(e1.z) * e2.z;
            // Rounding can push the dot product of two unit vectors just past ±1, and acos would
            // then give NaN.
            cosine = cosine < -1.0 ? -1.0 : (cosine > 1.0 ? 1.0 : cosine);
            // A zero-length edge from a repeated corner or coincident vertices normalises to the
            // zero vector, so the check gives that corner no weight.
            const double weight =
                e1.LengthSquared() > 0.0f && e2.LengthSquared() > 0.0f ? std::acos(cosine) : 0.0;
            std::vector<Cluster>& list = clusters[vi];
            Cluster merged{group, {n.x * weight, n.y * weight, n.z * weight}};
            for (size_t c = 0; c < list.size();) {
                // Example: clusters {1} and {2} exist and a face of group 3 arrives; both share a
                // bit, both are erased, and one cluster {3} holding all three sums is appended.
                // The index does not advance after an erase.
                if (list[c].groups & group) {
                    merged.groups |= list[c].groups;
                    for (int i = 0; i < 3; ++i)
                        merged.sum[i] += list[c].sum[i];
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(c));
                } else {
                    ++c;
                }
            }
            list.push_back(merged);
        }
    }
    std::vector<std::vector<PlainNormal>> out(mesh.verts.size());
    // A cluster whose weights were all zero keeps a zero sum and stays zero after Normalize.
    for (size_t v = 0; v < clusters.size(); ++v)
        for (const Cluster& c : clusters[v])
            out[v].push_back({Point3(static_cast<float>(c.sum[0]), static_cast<float>(c.sum[1]),
                                     static_cast<float>(c.sum[2]))
                                  .Normalize(),
                              c.groups});
    return out;
}

// memcmp compares float representations, so NaNs from non-finite positions match when their bits
// match, and 0 and -0 differ.
bool sameBits(const Point3& a, const Point3& b)
{
    return std::memcmp(&a, &b, sizeof(Point3)) == 0;
}

} // namespace

// Twelve faces, two per side, each pair carrying its side's index as material id.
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

// Each corner touches three sides with distinct single bits, so nothing merges: three normals per
// vertex, each exactly its side's face normal.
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
            // Exactly one smoothing bit per normal, as each cluster holds one side.
            ASSERT_EQ(group & (group - 1), 0u);
            int side = 0;
            // The bit's position gives the side index used in kSideNormals.
            while ((1u << side) != group)
                ++side;
            EXPECT_TRUE(n.getNormal().Equals(kSideNormals[side])) << v << " " << side;
            // % is the dot product; a positive value means the normal faces away from the centre,
            // towards the corner.
            EXPECT_GT(n.getNormal() % dir, 0.0f);
        }
    }
}

// One group for every face merges all three sides at a corner into one normal.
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
    // Vertex 0: face 0 makes {1}, face 1 (group 3) shares bit 1 and merges into {3}, and face 2
    // (group 2) shares bit 2 with it, giving one cluster of group 3.
    Mesh fan = makeMesh(verts, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {1, 3, 2});
    fan.buildNormals();
    // Groups 1 and 2 meet only through face 1's group 3: one normal.
    EXPECT_EQ(fan.getRVert(0).normalCount(), 1);
    EXPECT_EQ(fan.getRVert(0).rn.getSmGroup(), 3u);

    // Groups 1, 4 and 2 share no bit, so vertex 0 keeps three clusters.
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
    // The original is destroyed after the copy, so the copy's extra normals and specified normals
    // must live in storage the copy owns.
    auto original = std::make_unique<Mesh>(makeBoxMesh(Point3(0, 0, 0), Point3(1, 1, 1), true));
    original->buildNormals();
    original->SpecifyNormals().SetNumNormals(1);
    Mesh copy = *original;
    original.reset();
    // Corner 7 of the grouped box has three normals.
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
    // Vertex 0 gets one normal and the flag, vertex 1 two normals with groups 1 and 2, and vertex
    // 2 an empty list.
    tri.setGivenRenderNormals({{{Point3(1, 0, 0), 1}}, {{Point3(0, 1, 0), 1}, {Point3(0, 0, 1), 2}}, {}},
                              {true, false, false});
    // buildNormals keeps given normals rather than working them out from the faces.
    tri.buildNormals();
    // The low NORCT_MASK bits hold the normal count and SPECIFIED_NORMAL is a separate flag, so
    // this means one normal plus the flag.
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
    // Corner (1, 2, 3) scales to (2, 4, 6), turns to (-4, 2, 6) and shifts to (1, 2, 5); corner
    // (0, 0, 0) goes to (5, 0, -1). This gives the bounds checked below.
    Matrix3 tm = ScaleMatrix(Point3(2, 2, 2)) * RotateZMatrix(1.5707964f) * TransMatrix(Point3(5, 0, -1));
    const Box3 moved = box.getBoundingBox(&tm);
    EXPECT_TRUE(moved.pmin.Equals(Point3(1, 0, -1), 1e-5f));
    EXPECT_TRUE(moved.pmax.Equals(Point3(5, 2, 5), 1e-5f));
    // An empty mesh gives an empty box even under a matrix.
    EXPECT_TRUE(Mesh().getBoundingBox(&tm).IsEmpty());
}

TEST(MaxSdkMesh, MappingChannelsAndVertexColours)
{
    Mesh mesh = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_EQ(mesh.getNumMaps(), 0);
    EXPECT_FALSE(mesh.mapSupport(1));
    EXPECT_EQ(mesh.mapVerts(1), nullptr);
    EXPECT_EQ(mesh.vertCol(), nullptr);

    // Supporting channel 1 raises the channel count to 2 but leaves channel 0 unsupported.
    mesh.setMapSupport(1);
    EXPECT_EQ(mesh.getNumMaps(), 2);
    EXPECT_TRUE(mesh.mapSupport(1));
    EXPECT_FALSE(mesh.mapSupport(0));
    // Supported but without map vertices: no array to hand out.
    EXPECT_EQ(mesh.mapVerts(1), nullptr);
    // A supported channel has one map face per mesh face.
    ASSERT_NE(mesh.mapFaces(1), nullptr);
    mesh.setNumMapVerts(1, 3);
    mesh.mapVerts(1)[2] = UVVert(0.25f, 0.75f, 0);
    // Corners take map vertices 2, 1, 0, so corner 0 reads the one set above.
    mesh.mapFaces(1)[0].setTVerts(2, 1, 0);
    EXPECT_EQ(mesh.getNumMapVerts(1), 3);
    EXPECT_EQ(mesh.mapVerts(1)[mesh.mapFaces(1)[0].getTVert(0)], UVVert(0.25f, 0.75f, 0));

    // Channel 0 holds vertex colours: vertCol and vcFace return that channel's arrays.
    mesh.setMapSupport(0);
    mesh.setNumMapVerts(0, 1);
    mesh.mapVerts(0)[0] = VertColor(1, 0.5f, 0);
    EXPECT_EQ(mesh.getNumVertCol(), 1);
    EXPECT_EQ(mesh.vertCol(), mesh.mapVerts(0));
    EXPECT_EQ(mesh.vcFace(), mesh.mapFaces(0));

    // MAP_ALPHA is answered at -2 and does not raise getNumMaps.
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
    // Face 1 does not exist, so its normal is the zero vector.
    EXPECT_EQ(mesh.getFaceNormal(1), Point3());
    EXPECT_EQ(mesh.getFaceMtlIndex(5), 0);
    EXPECT_EQ(mesh.getVert(9), Point3());
    EXPECT_EQ(mesh.GetSpecifiedNormals(), nullptr);
    MeshNormalSpec& spec = mesh.SpecifyNormals();
    spec.SetNumNormals(2);
    spec.SetNumFaces(1);
    spec.SetNormal(1, Point3(0, 0, 1));
    // Corner 2 of face 0 takes normal 1.
    spec.Face(0).SetNormalID(2, 1);
    EXPECT_EQ(spec.GetNormal(0, 2), Point3(0, 0, 1));
    // Corner 3, face 4 and normal id 7 are each out of range and read as the zero vector.
    EXPECT_EQ(spec.GetNormal(0, 3), Point3());
    EXPECT_EQ(spec.GetNormal(4, 0), Point3());
    spec.Face(0).SetNormalID(0, 7);
    EXPECT_EQ(spec.GetNormal(0, 0), Point3());
}

// Random meshes over a few vertices, so that many faces meet at each, with
// groups from a few bits (and group 0), repeated corners, coincident and
// out-of-range vertices and a few non-finite positions: the render normals
// are the plain form's, bit for bit, in the same order.
TEST(MaxSdkMesh, RenderNormalsAreThoseOfThePlainForm)
{
    // Twelve seeds; vertex counts run from 9 to 42, with three faces per vertex.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const int vertexCount = 6 + static_cast<int>(seed) * 3;
        // odd picks a repeated corner or an out-of-range corner once in 30 each; bits picks the
        // smoothing group.
        std::uniform_int_distribution<int> vertex(0, vertexCount - 1), odd(0, 29), bits(0, 19), grid(-3, 3);
        std::vector<Point3> verts(static_cast<size_t>(vertexCount));
        for (Point3& p : verts)
            p = Point3(static_cast<float>(grid(rng)) * 0.5f, static_cast<float>(grid(rng)) * 0.25f,
                       static_cast<float>(grid(rng)) * 0.3f);
        verts[1] = verts[0]; // coincident
        // Every third seed puts a NaN and an infinity into the positions.
        if (seed % 3 == 0) {
            verts[2].y = std::numeric_limits<float>::quiet_NaN();
            verts[3].z = std::numeric_limits<float>::infinity();
        }
        std::vector<std::array<DWORD, 3>> faces(static_cast<size_t>(vertexCount) * 3);
        std::vector<DWORD> groups;
        for (auto& f : faces) {
            for (DWORD& v : f)
                v = static_cast<DWORD>(vertex(rng));
            switch (odd(rng)) {
            case 0: f[1] = f[0]; break;                                       // repeated corner
            case 1: f[2] = static_cast<DWORD>(vertexCount + 5); break;         // outside the vertices
            default: break;
            }
            const int b = bits(rng);
            // Group 0 now and then, otherwise one of eight bits, or two.
            groups.push_back(b == 0 ? 0u : (1u << (b % 8)) | (b > 16 ? 1u << ((b + 3) % 8) : 0u));
        }
        Mesh mesh = makeMesh(verts, faces, groups);
        mesh.buildNormals();
        const std::vector<std::vector<PlainNormal>> plain = plainRenderNormals(mesh);
        size_t several = 0;
        for (int v = 0; v < vertexCount; ++v) {
            SCOPED_TRACE("vertex " + std::to_string(v));
            const RVertex* rv = mesh.getRVertPtr(v);
            ASSERT_NE(rv, nullptr);
            const std::vector<PlainNormal>& want = plain[static_cast<size_t>(v)];
            ASSERT_EQ(rv->normalCount(), static_cast<int>(want.size()));
            // A single normal lives in rn and leaves ern null.
            if (want.size() == 1) {
                EXPECT_TRUE(sameBits(rv->rn.getNormal(), want[0].normal));
                EXPECT_EQ(rv->rn.getSmGroup(), want[0].groups);
                EXPECT_EQ(rv->ern, nullptr);
                continue;
            }
            // With none or several normals, rn stays zero and the list, if any, is in ern.
            EXPECT_TRUE(sameBits(rv->rn.getNormal(), Point3()));
            if (want.empty()) {
                EXPECT_EQ(rv->ern, nullptr);
                continue;
            }
            // Counts split vertices, so the test fails if no seed exercised several normals per
            // vertex.
            ++several;
            ASSERT_NE(rv->ern, nullptr);
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_TRUE(sameBits(rv->ern[i].getNormal(), want[i].normal)) << "normal " << i;
                EXPECT_EQ(rv->ern[i].getSmGroup(), want[i].groups) << "normal " << i;
            }
        }
        // Vertices really split into several normals.
        EXPECT_GT(several, 0u);
    }
    // Only faces without a group: no vertex gets a normal.
    Mesh flat = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {0});
    // A mesh with only group-0 faces still gets render vertices, each with a count of zero.
    flat.buildNormals();
    for (int v = 0; v < 3; ++v) {
        ASSERT_NE(flat.getRVertPtr(v), nullptr);
        EXPECT_EQ(flat.getRVertPtr(v)->normalCount(), 0);
    }
}
