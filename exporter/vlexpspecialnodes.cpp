#include "exporter/vlexphierconverter.h"
#include "exporter/vlexptransform.h"
#include "exporter/vlexputil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace VLEXP {

using namespace MaxSDK;
using Zelk::Matrix4;
using Zelk::Vector3;

namespace {

// Testing every edge of a portal mesh against every vertex grows with the
// product of the two; past this many tests only the edges the outline is
// traced along are tested (the outline comes out the same).
constexpr size_t FULL_RIM_TEST_BUDGET = size_t(1) << 22;

int32_t collisionTypeOf(const char* name)
{
    if (std::strstr(name, "normal"))
        return COLLISION_NORMAL;
    if (std::strstr(name, "walk"))
        return COLLISION_WALK;
    if (std::strstr(name, "collide"))
        return COLLISION_COLLIDE;
    return COLLISION_NORMAL;
}

// The node's object at startTick, evaluated as the host does for export.
Object* evaluatedObject(INode* node, TimeValue tick)
{
    return node->EvalWorldState(tick, TRUE).obj;
}

const MCHAR* nameOf(INode* node)
{
    const MCHAR* name = node->GetName();
    return name ? name : u"";
}

} // namespace

int32_t collectCollisionTypes(INode* node, Zelk::BSPData& bsp)
{
    auto& types = bsp.getCollisionTypes();
    Mtl* mtl = node ? node->GetMtl() : nullptr;
    const int count = mtl ? mtl->NumSubMtls() : 0;
    for (int i = 0; i < count; ++i) {
        char name[256] = "";
        if (Mtl* sub = mtl->GetSubMtl(i))
            copyToTextField(name, sizeof(name), sub->GetName().str());
        types.push_back({collisionTypeOf(name)});
    }
    // Faces of a material without sub-materials all use slot 0.
    if (count <= 0)
        types.push_back({COLLISION_NORMAL});
    return count > 0 ? count : 0;
}

int32_t HierConverter::convertBSPNode(INode* node)
{
    Object* object = evaluatedObject(node, context.startTick);
    if (!object)
        return 4;
    const ScopedTriMesh tri(object, 0);
    const Mesh* mesh = tri.mesh();
    if (!mesh)
        return 0;
    const int faceCount = mesh->getNumFaces();
    if (faceCount == 0 || faceCount > BSP_MAX_FACES)
        return 1;
    if (mesh->getNumVerts() > BSP_MAX_VERTICES) {
        // Its 16-bit indices would wrap onto the wrong vertices.
        context.report.message(MSG_BSP_TOO_MANY_VERTICES, {nameOf(node), numberText(mesh->getNumVerts())},
                               CAPTION_ERROR);
        return 1;
    }

    Zelk::RefPtr<Zelk::BSPData> bsp = Zelk::RefPtr<Zelk::BSPData>::adopt(new Zelk::BSPData());
    const int32_t slots = collectCollisionTypes(node, *bsp);

    const Matrix3 objectTM = node->GetObjectTM(context.startTick);
    Matrix3 frame = objectTM;
    if (context.settings.exportType == EXPORT_SPLICE_MODELS) {
        // The splice mesh that is its parent keeps its node's rotation and
        // scale but not its position: so does its collision geometry.
        const Matrix3 parentTM = node->GetParentTM(context.startTick);
        Matrix3 turnOnly = parentTM;
        turnOnly.SetRow(3, Point3(0.0f, 0.0f, 0.0f));
        frame = objectTM * Inverse(parentTM) * turnOnly;
    }
    const Matrix4 toEngine = toMatrix4(frame) * toMatrix4(getAxisConversionMatrix());

    auto& positions = bsp->getPositions();
    positions.reserve(mesh->verts.size());
    for (const Point3& v : mesh->verts)
        positions.push_back(toEngine.transformPoint(toVector3(v)));
    // Collision data is refused as a whole, as one of too many faces is; a
    // single animation writes none.
    if (context.settings.exportType != EXPORT_SINGLE_ANIMATION &&
        !std::all_of(positions.begin(), positions.end(), [](const Vector3& p) { return isFinite(p); })) {
        context.report.message(MSG_BSP_NOT_FINITE, {nameOf(node)}, CAPTION_ERROR);
        return 1;
    }
    auto& indices = bsp->getIndices();
    indices.reserve(size_t(faceCount) * 4);
    for (int f = 0; f < faceCount; ++f) {
        const Face& face = mesh->faces[size_t(f)];
        for (DWORD v : face.v)
            indices.push_back(static_cast<uint16_t>(v & 0xFFFFu));
        indices.push_back(static_cast<uint16_t>(slots > 1 ? mesh->getFaceMtlIndex(f) % slots : 0));
    }
    bspNodes.push_back({std::move(bsp), node});
    return 0;
}

int32_t HierConverter::convertPortal(INode* node)
{
    PORTAL_EXP_T portal;
    MSTR cell;
    if (!node->GetUserPropString(u"front", cell))
        context.report.message(MSG_PORTAL_NO_FRONT_CELL, CAPTION_ERROR);
    copyToTextField(portal.frontCell, sizeof(portal.frontCell), cell.str());
    // A lookup that fails leaves its output alone: start "back" empty so it
    // never shows the front cell's name.
    cell = MSTR();
    if (!node->GetUserPropString(u"back", cell))
        context.report.message(MSG_PORTAL_NO_BACK_CELL, CAPTION_ERROR);
    copyToTextField(portal.backCell, sizeof(portal.backCell), cell.str());

    Object* object = evaluatedObject(node, context.startTick);
    if (!object)
        return 4;
    const ScopedTriMesh tri(object, 0);
    if (Mesh* mesh = tri.mesh()) {
        const Matrix4 toEngine = toMatrix4(node->GetObjectTM(context.startTick)) * toMatrix4(getAxisConversionMatrix());
        std::vector<Vector3> points;
        points.reserve(mesh->verts.size());
        for (const Point3& v : mesh->verts)
            points.push_back(toEngine.transformPoint(toVector3(v)));
        portal.vertexCount = mesh->getNumVerts();

        // The second face's normal; a mesh of one face has only the first.
        mesh->buildNormals();
        const int faceCount = mesh->getNumFaces();
        if (faceCount > 0) {
            Vector3 normal = toEngine.transformDirection(toVector3(mesh->getFaceNormal(faceCount > 1 ? 1 : 0)));
            const float length = normal.length();
            if (length > 1e-5f && std::isfinite(length))
                portal.normal = normal / length;
        }

        portalEdges.clear();
        portalOutline.clear();
        for (const Face& face : mesh->faces) {
            const auto a = static_cast<int32_t>(face.v[0]);
            const auto b = static_cast<int32_t>(face.v[1]);
            const auto c = static_cast<int32_t>(face.v[2]);
            portalEdges.push_back({a, b});
            portalEdges.push_back({b, c});
            portalEdges.push_back({c, a});
        }
        traceOutline(points, portal);
    }
    portals.push_back(portal);
    return 0;
}

void HierConverter::traceOutline(const std::vector<Vector3>& points, PORTAL_EXP_T& portal)
{
    const size_t edgeCount = portalEdges.size();
    if (edgeCount == 0)
        return;
    const size_t n = points.size();
    // A face may name a vertex the mesh does not have: it reads as the origin.
    const auto at = [&](int32_t i) { return i >= 0 && size_t(i) < n ? points[size_t(i)] : Vector3(); };
    const auto sideOf = [&](size_t l, const PortalMeshEdge& e) {
        const Vector3 p = points[l];
        return (p - at(e.a)).cross(p - at(e.b));
    };

    // The reference side: that of the last vertex off the first edge, which
    // is always a rim edge.
    const PortalMeshEdge first = portalEdges[0];
    Vector3 reference;
    for (size_t l = 0; l < n; ++l)
        if (int64_t(l) != first.a && int64_t(l) != first.b)
            reference = sideOf(l, first);

    // 1 rim, 0 not, -1 not tested yet. An edge is on the rim when no other
    // vertex lies on the far side of it (or gives no answer).
    std::vector<signed char> rim(edgeCount, -1);
    rim[0] = 1;
    const auto onRim = [&](size_t k) {
        if (rim[k] < 0) {
            const PortalMeshEdge& e = portalEdges[k];
            rim[k] = 1;
            for (size_t l = 0; l < n && rim[k]; ++l)
                if (int64_t(l) != e.a && int64_t(l) != e.b && !(reference.dot(sideOf(l, e)) >= 0.0f))
                    rim[k] = 0;
        }
        return rim[k] == 1;
    };
    if (edgeCount * n <= FULL_RIM_TEST_BUDGET)
        for (size_t k = 1; k < edgeCount; ++k)
            onRim(k);

    // Along the rim from the first edge: each point is the far end of the
    // first rim edge that starts where the last one ended.
    portal.outline[0] = at(first.a);
    portal.outline[1] = at(first.b);
    int32_t end = first.b;
    const size_t pointCount = n < size_t(PORTAL_OUTLINE_POINTS) ? n : size_t(PORTAL_OUTLINE_POINTS);
    for (size_t p = 2; p < pointCount; ++p) {
        for (size_t k = 0; k < edgeCount; ++k) {
            if (portalEdges[k].a == end && onRim(k)) {
                end = portalEdges[k].b;
                portal.outline[p] = at(end);
                break;
            }
        }
    }
    for (size_t k = 0; k < edgeCount; ++k)
        if (rim[k] == 1)
            portalOutline.push_back(portalEdges[k]);
}

int32_t HierConverter::readBoundingBoxNode(INode* node)
{
    Object* object = evaluatedObject(node, context.startTick);
    const ScopedTriMesh tri(object, 0);
    if (!tri.mesh())
        return 1;
    Matrix3 objectTM = node->GetObjectTM(context.startTick);
    const Box3 box = tri.mesh()->getBoundingBox(&objectTM);
    // Only an animated model stores the box; it is refused as a box that is
    // no mesh is.
    if (context.settings.exportType == EXPORT_ANIMATED_MODEL &&
        !(isFinite(toVector3(box.pmin)) && isFinite(toVector3(box.pmax)))) {
        context.report.message(MSG_BOUNDING_BOX_NOT_FINITE, {nameOf(node)}, CAPTION_ERROR);
        return 1;
    }
    boundingBox = box;
    hasBoundingBox = true;
    return 0;
}

} // namespace VLEXP
