/*
 * Implements the mesh declared in the header: bounds-checked accessors, normal building and
 * mapping-channel bookkeeping. Faces index into verts, and setNumFaces keeps each supported
 * channel's face list as long as faces, so map faces can be read by face index. buildNormals first
 * computes face normals, then uses the smoothing groups to build per-vertex render normals in
 * m_rverts. The setGiven calls set flags that make both of those steps keep what was given.
 * Channel numbers, which start at -2, are shifted into m_maps slots by channelSlot, and accesses
 * outside the arrays return neutral values or a freshly reset spare object.
 */
#include "platform/maxsdk/sdkmesh.h"

#include <cmath>

namespace MaxSDK {

MeshNormalFace& MeshNormalSpec::Face(int i)
{
    // An index outside the faces gets the spare face, reset on each such call, so writes through
    // it reach no face and do not last.
    if (i < 0 || i >= GetNumFaces()) {
        m_outside = MeshNormalFace();
        return m_outside;
    }
    return m_faces[static_cast<size_t>(i)];
}

Point3 MeshNormalSpec::Normal(int i) const
{
    return i >= 0 && i < GetNumNormals() ? m_normals[static_cast<size_t>(i)] : Point3();
}

void MeshNormalSpec::SetNormal(int i, const Point3& n)
{
    if (i >= 0 && i < GetNumNormals())
        m_normals[static_cast<size_t>(i)] = n;
}

Point3 MeshNormalSpec::GetNormal(int face, int corner) const
{
    if (face < 0 || face >= GetNumFaces() || corner < 0 || corner > 2)
        return Point3();
    // The stored normal ID is checked again by Normal, so an ID outside the normal list also gives
    // a zero vector.
    return Normal(m_faces[static_cast<size_t>(face)].GetNormalID(corner));
}

// ---- Mesh ------------------------------------------------------------------

Mesh::Mesh() : m_maps(NUM_HIDDENMAPS) {}

// The specified normals are copied into a new object rather than shared, so the copies can be
// edited apart; m_outside is not copied.
Mesh::Mesh(const Mesh& other)
    : verts(other.verts), faces(other.faces), m_faceNormals(other.m_faceNormals),
      m_rverts(other.m_rverts), m_givenFace(other.m_givenFace), m_givenRender(other.m_givenRender),
      m_maps(other.m_maps), m_numMaps(other.m_numMaps),
      m_specified(other.m_specified ? std::make_unique<MeshNormalSpec>(*other.m_specified) : nullptr)
{
}

Mesh& Mesh::operator=(const Mesh& other)
{
    if (this != &other) {
        // Building the copy first leaves this mesh untouched if copying throws.
        Mesh copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Mesh::Mesh(Mesh&&) noexcept = default;
Mesh& Mesh::operator=(Mesh&&) noexcept = default;
Mesh::~Mesh() = default;

void Mesh::setNumFaces(int n)
{
    // A negative count empties the faces; only supported channels get their face lists resized,
    // while unsupported ones stay empty.
    faces.resize(n > 0 ? static_cast<size_t>(n) : 0);
    for (MeshMap& map : m_maps)
        if (map.support)
            map.faces.resize(faces.size());
}

Point3 Mesh::getVert(int i) const
{
    return i >= 0 && i < getNumVerts() ? verts[static_cast<size_t>(i)] : Point3();
}

void Mesh::setVert(int i, const Point3& p)
{
    if (i >= 0 && i < getNumVerts())
        verts[static_cast<size_t>(i)] = p;
}

MtlID Mesh::getFaceMtlIndex(int face) const
{
    return face >= 0 && face < getNumFaces() ? faces[static_cast<size_t>(face)].getMatID() : 0;
}

void Mesh::setFaceMtlIndex(int face, MtlID id)
{
    if (face >= 0 && face < getNumFaces())
        faces[static_cast<size_t>(face)].setMatID(id);
}

Box3 Mesh::getBoundingBox(Matrix3* tm) const
{
    Box3 box;
    for (const Point3& p : verts)
        box += tm ? tm->PointTransform(p) : p;
    return box;
}

void Mesh::computeFaceNormals()
{
    // Given normals are kept only while there is one per face; once the face count changes, they
    // are all recomputed.
    if (m_givenFace && m_faceNormals.size() == faces.size())
        return;
    m_faceNormals.assign(faces.size(), Point3());
    for (size_t f = 0; f < faces.size(); ++f) {
        const Face& face = faces[f];
        const Point3 a = getVert(static_cast<int>(face.v[0]));
        const Point3 b = getVert(static_cast<int>(face.v[1]));
        const Point3 c = getVert(static_cast<int>(face.v[2]));
        // With a=(0,0,0), b=(1,0,0), c=(0,1,0) this is (1,0,0)x(0,1,0) = (0,0,1):
        // counter-clockwise corners face the viewer. Vertex indices outside verts read as the zero
        // vector.
        m_faceNormals[f] = ((b - a) ^ (c - a)).Normalize();
    }
}

void Mesh::buildFaceNormals()
{
    computeFaceNormals();
}

void Mesh::buildNormals()
{
    // Face normals are needed first because they are the vectors the clusters sum; given render
    // normals only have their list fitted to the vertex count.
    computeFaceNormals();
    if (m_givenRender) {
        m_rverts.resize(verts.size());
        return;
    }

    // Each vertex's clusters lie in its own run of one table, with room for
    // one per face corner that reaches it: first the runs are counted out,
    // then filled face by face.
    struct Cluster {
        DWORD groups;
        double sum[3];
    };
    const size_t vertexCount = verts.size();
    std::vector<size_t> runStart(vertexCount + 1, 0);
    // Each corner of a face with a nonzero group can add at most one cluster to its vertex,
    // because a merge removes the clusters it joins and appends one, so that count bounds the run.
    for (const Face& face : faces)
        if (face.smGroup != 0)
            for (int k = 0; k < 3; ++k)
                if (face.v[k] < vertexCount)
                    ++runStart[static_cast<size_t>(face.v[k]) + 1];
    // Prefix sum: the counts [0,3,2] for two vertices become [0,3,5], so vertex 1's run starts at
    // 3 and the table holds 5.
    for (size_t v = 0; v < vertexCount; ++v)
        runStart[v + 1] += runStart[v];
    std::vector<Cluster> clusters(runStart[vertexCount]);
    std::vector<uint32_t> runSize(vertexCount, 0);

    for (size_t f = 0; f < faces.size(); ++f) {
        const Face& face = faces[f];
        const DWORD group = face.smGroup;
        if (group == 0)
            continue;
        const Point3 n = m_faceNormals[f];
        // The directions along the three edges; a corner's two edges are the
        // one leaving it and the reverse of the one arriving, whose bits are
        // those of the difference taken the other way round (a sign of zero
        // apart, which the angle does not see).
        Point3 edge[3];
        for (int k = 0; k < 3; ++k)
            edge[k] = (getVert(static_cast<int>(face.v[(k + 1) % 3])) - getVert(static_cast<int>(face.v[k])))
                          .Normalize();
        for (int k = 0; k < 3; ++k) {
            const DWORD vi = face.v[k];
            if (vi >= vertexCount)
                continue;
            // Angle of the face at this corner, the normal's weight.
            const Point3 e1 = edge[k];
            // edge[(k+2)%3] runs from v[k+2] to v[k], so its reverse leaves corner k along the
            // second side.
            const Point3 e2 = -edge[(k + 2) % 3];
            double cosine = static_cast<double>(e1.x) * e2.x + static_cast<double>(e1.y) * e2.y +
                            static_cast<double>(e1.z) * e2.z;
            // Rounding can push the dot product of unit vectors just past ±1, where acos has no
            // real value.
            cosine = cosine < -1.0 ? -1.0 : (cosine > 1.0 ? 1.0 : cosine);
            // A zero-length edge gives the corner no weight, so degenerate faces add nothing. A
            // right-angled corner weighs pi/2.
            const double weight = e1.LengthSquared() > 0.0f && e2.LengthSquared() > 0.0f
                                      ? std::acos(cosine)
                                      : 0.0;

            // This face joins every cluster it shares a group bit with; the
            // others keep their order and the merged one goes last.
            Cluster* list = clusters.data() + runStart[vi];
            uint32_t& size = runSize[vi];
            // Sums are kept in double and only normalised at the end. Example: clusters of groups
            // 1 and 4 plus a face of group 5 become one cluster of groups 5; a face of group 2
            // would join neither and be appended.
            Cluster merged{group, {n.x * weight, n.y * weight, n.z * weight}};
            uint32_t kept = 0;
            for (uint32_t c = 0; c < size; ++c) {
                if (list[c].groups & group) {
                    merged.groups |= list[c].groups;
                    for (int i = 0; i < 3; ++i)
                        merged.sum[i] += list[c].sum[i];
                } else {
                    list[kept++] = list[c];
                }
            }
            // Clusters never share bits, so nothing else joins the merged one.
            list[kept] = merged;
            size = kept + 1;
        }
    }

    m_rverts.assign(vertexCount, RVertex());
    for (size_t v = 0; v < vertexCount; ++v) {
        RVertex& rv = m_rverts[v];
        const Cluster* list = clusters.data() + runStart[v];
        const uint32_t size = runSize[v];
        const auto normalOf = [](const Cluster& c) {
            RNormal rn;
            rn.setNormal(Point3(static_cast<float>(c.sum[0]), static_cast<float>(c.sum[1]),
                                static_cast<float>(c.sum[2]))
                             .Normalize());
            rn.setSmGroup(c.groups);
            return rn;
        };
        // The normal count lives in the low bits of rFlags. A vertex with no cluster keeps a
        // default rn and count 0.
        rv.rFlags = size & NORCT_MASK;
        if (size == 1) {
            rv.rn = normalOf(list[0]);
        } else if (size > 1) {
            rv.m_extra.reserve(size);
            for (uint32_t c = 0; c < size; ++c)
                rv.m_extra.push_back(normalOf(list[c]));
        }
        // ern must be re-pointed after the push_backs, which may have moved the vector's storage.
        rv.relink();
    }
}

Point3 Mesh::getFaceNormal(int face) const
{
    // This is checked against the normal list, not the faces, so before any build every face
    // answers zero.
    return face >= 0 && static_cast<size_t>(face) < m_faceNormals.size()
               ? m_faceNormals[static_cast<size_t>(face)]
               : Point3();
}

void Mesh::setFaceNormal(int face, const Point3& n)
{
    if (face < 0 || face >= getNumFaces())
        return;
    // Resizing pads with zero normals. m_givenFace stays unset, so a later build recomputes and
    // overwrites the values set here.
    if (m_faceNormals.size() != faces.size())
        m_faceNormals.resize(faces.size());
    m_faceNormals[static_cast<size_t>(face)] = n;
}

RVertex* Mesh::getRVertPtr(int vert)
{
    return vert >= 0 && static_cast<size_t>(vert) < m_rverts.size() ? &m_rverts[static_cast<size_t>(vert)]
                                                                    : nullptr;
}

RVertex& Mesh::getRVert(int vert)
{
    RVertex* rv = getRVertPtr(vert);
    if (rv)
        return *rv;
    m_outside = RVertex();
    return m_outside;
}

void Mesh::setGivenFaceNormals(std::vector<Point3> normals)
{
    // The list is padded with zero vectors or truncated to one per face so that
    // computeFaceNormals' size check keeps it.
    normals.resize(faces.size());
    m_faceNormals = std::move(normals);
    m_givenFace = true;
}

void Mesh::setGivenRenderNormals(std::vector<std::vector<GivenNormal>> perVertex,
                                 std::vector<bool> specified)
{
    m_rverts.assign(verts.size(), RVertex());
    for (size_t v = 0; v < verts.size() && v < perVertex.size(); ++v) {
        RVertex& rv = m_rverts[v];
        const std::vector<GivenNormal>& list = perVertex[v];
        const bool isSpecified = v < specified.size() && specified[v];
        // A vertex without entries, or beyond perVertex, keeps count 0 and no normal.
        if (list.empty())
            continue;
        // A specified vertex uses only its first entry, even when several are given, and is marked
        // with SPECIFIED_NORMAL.
        if (isSpecified || list.size() == 1) {
            rv.rn.setNormal(list[0].normal);
            rv.rn.setSmGroup(list[0].smGroup);
            rv.rFlags = 1u | (isSpecified ? SPECIFIED_NORMAL : 0u);
        } else {
            for (const GivenNormal& g : list) {
                RNormal rn;
                rn.setNormal(g.normal);
                rn.setSmGroup(g.smGroup);
                rv.m_extra.push_back(rn);
            }
            rv.rFlags = static_cast<DWORD>(list.size()) & NORCT_MASK;
            rv.relink();
        }
    }
    m_givenRender = true;
}

int Mesh::channelSlot(int channel) const
{
    // With 2 channels, -2 maps to slot 0 and 1 to slot 3, while 2 is rejected even if m_maps is
    // longer.
    if (channel < -NUM_HIDDENMAPS || channel >= m_numMaps)
        return -1;
    return channel + NUM_HIDDENMAPS;
}

void Mesh::setNumMaps(int n, bool keep)
{
    // The count is clamped to 0..MAX_MESHMAPS. Without keep, only visible channels are cleared;
    // the two hidden slots survive. Shrinking drops the higher channels.
    n = n < 0 ? 0 : (n > MAX_MESHMAPS ? MAX_MESHMAPS : n);
    if (!keep)
        for (int c = 0; c < m_numMaps; ++c)
            m_maps[static_cast<size_t>(c + NUM_HIDDENMAPS)] = MeshMap();
    m_maps.resize(static_cast<size_t>(n + NUM_HIDDENMAPS));
    m_numMaps = n;
}

BOOL Mesh::mapSupport(int channel) const
{
    const int slot = channelSlot(channel);
    return slot >= 0 && m_maps[static_cast<size_t>(slot)].support ? 1 : 0;
}

void Mesh::setMapSupport(int channel, bool support)
{
    // Turning on a channel past the count first grows the list to include it; turning one off
    // never shrinks the list.
    if (channel >= m_numMaps && channel < MAX_MESHMAPS && support)
        setNumMaps(channel + 1);
    const int slot = channelSlot(channel);
    if (slot < 0)
        return;
    MeshMap& map = m_maps[static_cast<size_t>(slot)];
    map.support = support;
    // Re-enabling a supported channel keeps its map vertices. Disabling resets the whole map,
    // dropping its vertices and faces.
    if (support)
        map.faces.resize(faces.size());
    else
        map = MeshMap();
}

int Mesh::getNumMapVerts(int channel) const
{
    const MeshMap* map = Map(channel);
    return map && map->support ? static_cast<int>(map->verts.size()) : 0;
}

void Mesh::setNumMapVerts(int channel, int n)
{
    MeshMap* map = Map(channel);
    if (map && map->support)
        map->verts.resize(n > 0 ? static_cast<size_t>(n) : 0);
}

UVVert* Mesh::mapVerts(int channel)
{
    MeshMap* map = Map(channel);
    return map && map->support && !map->verts.empty() ? map->verts.data() : nullptr;
}

TVFace* Mesh::mapFaces(int channel)
{
    MeshMap* map = Map(channel);
    // Callers index the map faces by face: a short list is not handed out.
    return map && map->support && !map->faces.empty() && map->faces.size() >= faces.size()
               ? map->faces.data()
               : nullptr;
}

MeshMap* Mesh::Map(int channel)
{
    const int slot = channelSlot(channel);
    return slot >= 0 ? &m_maps[static_cast<size_t>(slot)] : nullptr;
}

const MeshMap* Mesh::Map(int channel) const
{
    const int slot = channelSlot(channel);
    return slot >= 0 ? &m_maps[static_cast<size_t>(slot)] : nullptr;
}

MeshNormalSpec& Mesh::SpecifyNormals()
{
    // The object is created on first call; later calls return the same one until
    // ClearSpecifiedNormals.
    if (!m_specified)
        m_specified = std::make_unique<MeshNormalSpec>();
    return *m_specified;
}

// ---- builders --------------------------------------------------------------

Mesh makeMesh(const std::vector<Point3>& verts, const std::vector<std::array<DWORD, 3>>& faces,
              const std::vector<DWORD>& smGroups, const std::vector<MtlID>& matIds)
{
    Mesh mesh;
    mesh.verts = verts;
    // The fresh mesh has no supported channels, so only faces are sized here. Face vertex indices
    // are stored without checking them against verts.
    mesh.setNumFaces(static_cast<int>(faces.size()));
    for (size_t f = 0; f < faces.size(); ++f) {
        Face& face = mesh.faces[f];
        face.setVerts(faces[f][0], faces[f][1], faces[f][2]);
        // Faces past the end of smGroups get group 1 and faces past matIds get id 0.
        face.setSmGroup(f < smGroups.size() ? smGroups[f] : 1u);
        face.setMatID(f < matIds.size() ? matIds[f] : 0);
    }
    return mesh;
}

Mesh makeBoxMesh(const Point3& min, const Point3& max, bool groupPerSide)
{
    std::vector<Point3> verts;
    for (int i = 0; i < 8; ++i)
        verts.emplace_back((i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y,
                           (i & 4) ? max.z : min.z);
    // The winding makes each normal point outward: for {0,2,3}, (v2-v0)x(v3-v0) is along (0,0,-1).
    const std::vector<std::array<DWORD, 3>> faces = {
        {0, 2, 3}, {3, 1, 0}, // -z
        {4, 5, 7}, {7, 6, 4}, // +z
        {0, 1, 5}, {5, 4, 0}, // -y
        {1, 3, 7}, {7, 5, 1}, // +x
        {3, 2, 6}, {6, 7, 3}, // +y
        {2, 0, 4}, {4, 6, 2}, // -x
    };
    std::vector<DWORD> groups;
    std::vector<MtlID> ids;
    for (int f = 0; f < 12; ++f) {
        // f/2 is the side index 0..5. With one bit per side, the three sides meeting at a corner
        // share no bits, so buildNormals gives each box vertex three normals; with group 1
        // everywhere, each vertex gets one.
        groups.push_back(groupPerSide ? (1u << (f / 2)) : 1u);
        ids.push_back(static_cast<MtlID>(f / 2));
    }
    return makeMesh(verts, faces, groups, ids);
}

} // namespace MaxSDK
