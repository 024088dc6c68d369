// The host's triangle mesh: vertices, faces with smoothing groups and
// material ids, face and render normals, mapping channels and the explicit
// normals of an Edit Normals modifier.
//
// Every query with an index outside its array answers a neutral value (null,
// 0, false, a zero vector) instead of touching memory it does not own.
#pragma once

#include "platform/maxsdk/sdkmath.h"

#include <array>
#include <memory>
#include <vector>

namespace MaxSDK {

// Map channels: -2 alpha, -1 illumination, 0 vertex colour, 1.. texture.
constexpr int MAP_ALPHA = -2;
constexpr int MAP_SHADING = -1;
constexpr int NUM_HIDDENMAPS = 2;
constexpr int MAX_MESHMAPS = 100;

// Render-vertex flags: the low 8 bits hold the number of normals.
constexpr DWORD NORCT_MASK = 0x000000ffu;
constexpr DWORD SPECIFIED_NORMAL = 0x00004000u;

class Face {
public:
    DWORD v[3] = {0, 0, 0};
    DWORD smGroup = 0;
    DWORD flags = 0;

    DWORD getVert(int corner) const { return v[corner < 0 || corner > 2 ? 0 : corner]; }
    void setVerts(DWORD a, DWORD b, DWORD c) { v[0] = a, v[1] = b, v[2] = c; }
    DWORD getSmGroup() const { return smGroup; }
    void setSmGroup(DWORD group) { smGroup = group; }
    MtlID getMatID() const { return m_matId; }
    void setMatID(MtlID id) { m_matId = id; }

private:
    MtlID m_matId = 0;
};

// A face of a mapping channel: indices into the channel's map vertices.
class TVFace {
public:
    DWORD t[3] = {0, 0, 0};
    DWORD getTVert(int corner) const { return t[corner < 0 || corner > 2 ? 0 : corner]; }
    void setTVerts(DWORD a, DWORD b, DWORD c) { t[0] = a, t[1] = b, t[2] = c; }
};

using UVVert = Point3;
using VertColor = Point3;

class RNormal {
public:
    Point3 getNormal() const { return m_normal; }
    void setNormal(const Point3& n) { m_normal = n; }
    DWORD getSmGroup() const { return m_smGroup; }
    void setSmGroup(DWORD group) { m_smGroup = group; }

private:
    Point3 m_normal;
    DWORD m_smGroup = 0;
};

// The render normals of one vertex. One normal (or a specified one) is in rn;
// several are in ern[0 .. count-1], one per set of smoothing groups.
class RVertex {
public:
    DWORD rFlags = 0;
    RNormal rn;
    RNormal* ern = nullptr;

    RVertex() = default;
    RVertex(const RVertex& o) : rFlags(o.rFlags), rn(o.rn), m_extra(o.m_extra) { relink(); }
    RVertex& operator=(const RVertex& o)
    {
        rFlags = o.rFlags;
        rn = o.rn;
        m_extra = o.m_extra;
        relink();
        return *this;
    }

    int normalCount() const { return static_cast<int>(rFlags & NORCT_MASK); }

private:
    friend class Mesh;
    void relink() { ern = m_extra.empty() ? nullptr : m_extra.data(); }
    std::vector<RNormal> m_extra;
};

// One mapping channel.
class MeshMap {
public:
    bool support = false;
    std::vector<UVVert> verts;
    std::vector<TVFace> faces;
};

class MeshNormalFace {
public:
    int GetNormalID(int corner) const { return m_id[corner < 0 || corner > 2 ? 0 : corner]; }
    void SetNormalID(int corner, int id)
    {
        if (corner >= 0 && corner < 3)
            m_id[corner] = id;
    }

private:
    int m_id[3] = {0, 0, 0};
};

// Explicit normals per face corner (Edit Normals).
class MeshNormalSpec {
public:
    int GetNumFaces() const { return static_cast<int>(m_faces.size()); }
    int GetNumNormals() const { return static_cast<int>(m_normals.size()); }
    void SetNumFaces(int n) { m_faces.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    void SetNumNormals(int n) { m_normals.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    MeshNormalFace& Face(int i);
    Point3 Normal(int i) const;
    void SetNormal(int i, const Point3& n);
    // The normal of a face corner; an index outside the arrays gives zero.
    Point3 GetNormal(int face, int corner) const;

private:
    std::vector<MeshNormalFace> m_faces;
    std::vector<Point3> m_normals;
    MeshNormalFace m_outside;
};

class Mesh {
public:
    Mesh();
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);
    Mesh(Mesh&&) noexcept;
    Mesh& operator=(Mesh&&) noexcept;
    ~Mesh();

    // Vertices and faces; indexing them directly is the caller's business.
    std::vector<Point3> verts;
    std::vector<Face> faces;

    int getNumVerts() const { return static_cast<int>(verts.size()); }
    int getNumFaces() const { return static_cast<int>(faces.size()); }
    void setNumVerts(int n) { verts.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    // Map channels keep one map face per face.
    void setNumFaces(int n);
    Point3 getVert(int i) const;
    void setVert(int i, const Point3& p);
    MtlID getFaceMtlIndex(int face) const;
    void setFaceMtlIndex(int face, MtlID id);

    // Box of the vertices, transformed as points by tm when given.
    Box3 getBoundingBox(Matrix3* tm = nullptr) const;

    // Face normals and render normals from the smoothing groups. Each vertex
    // gets one normal per set of faces around it that are joined through
    // shared smoothing-group bits: the angle-weighted sum of their face
    // normals, normalised. Vertices used only by faces of smoothing group 0
    // (or by none) get no normal (count 0). Normals a fixture gave are kept.
    void buildNormals();
    // Face normals only: (v1 - v0) x (v2 - v0), normalised.
    void buildFaceNormals();
    // Zero until built or given.
    Point3 getFaceNormal(int face) const;
    void setFaceNormal(int face, const Point3& n);
    // The render vertex of a vertex; null before buildNormals or when outside.
    RVertex* getRVertPtr(int vert);
    RVertex& getRVert(int vert);

    // Fixture normals: kept as they are by buildNormals.
    void setGivenFaceNormals(std::vector<Point3> normals);
    struct GivenNormal {
        Point3 normal;
        DWORD smGroup = 0;
    };
    // Per vertex: one entry (rn), several (ern), or a specified normal.
    void setGivenRenderNormals(std::vector<std::vector<GivenNormal>> perVertex,
                               std::vector<bool> specified = {});
    bool hasGivenRenderNormals() const { return m_givenRender; }

    // Mapping channels. getNumMaps counts channels 0 .. n-1.
    int getNumMaps() const { return m_numMaps; }
    void setNumMaps(int n, bool keep = true);
    BOOL mapSupport(int channel) const;
    void setMapSupport(int channel, bool support = true);
    int getNumMapVerts(int channel) const;
    void setNumMapVerts(int channel, int n);
    // Null when the channel is not supported or has no map vertices / faces.
    UVVert* mapVerts(int channel);
    TVFace* mapFaces(int channel);
    MeshMap* Map(int channel);
    const MeshMap* Map(int channel) const;

    // Vertex colours: channel 0.
    int getNumVertCol() const { return getNumMapVerts(0); }
    VertColor* vertCol() { return mapVerts(0); }
    TVFace* vcFace() { return mapFaces(0); }

    // Explicit normals (Edit Normals); null when the mesh has none.
    MeshNormalSpec* GetSpecifiedNormals() { return m_specified.get(); }
    MeshNormalSpec& SpecifyNormals();
    void ClearSpecifiedNormals() { m_specified.reset(); }

private:
    int channelSlot(int channel) const;
    void computeFaceNormals();

    std::vector<Point3> m_faceNormals;
    std::vector<RVertex> m_rverts;
    bool m_givenFace = false;
    bool m_givenRender = false;
    std::vector<MeshMap> m_maps; // slot = channel + NUM_HIDDENMAPS
    int m_numMaps = 0;
    std::unique_ptr<MeshNormalSpec> m_specified;
    RVertex m_outside;
};

// A mesh from arrays: one smoothing group and material id per face (both
// optional: 1 and 0 when absent).
Mesh makeMesh(const std::vector<Point3>& verts, const std::vector<std::array<DWORD, 3>>& faces,
              const std::vector<DWORD>& smGroups = {}, const std::vector<MtlID>& matIds = {});

// An axis-aligned box of 8 vertices and 12 outward-facing triangles, two per
// side, sides in the order -z, +z, -y, +x, +y, -x with material ids 0..5.
// groupPerSide: smoothing groups 1, 2, 4, ... one per side; otherwise group 1 for all.
Mesh makeBoxMesh(const Point3& min, const Point3& max, bool groupPerSide);

} // namespace MaxSDK
