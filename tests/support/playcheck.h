// Checkers that hold what the engine drew of a played model (enginepose.h)
// against what the host shows at the same tick (hostpose.h). Each answers
// an empty text when the engine's value is within its bound, else a text
// that says what is off and by how much, so that a test can show every
// failure at once and another can show that a wrong value is caught.
#pragma once

#include "engine/resources/zelkmaterial.h"
#include "tests/support/enginepose.h"
#include "tests/support/hostpose.h"

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace ZelkTest {

// Rounding of float arithmetic along a chain of a few bones, in scene units.
constexpr float ROUNDING = 1e-3f;

inline std::string text(const Zelk::Vector3& v)
{
    std::ostringstream s;
    s << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return s.str();
}

inline float distance(const Zelk::Vector3& a, const Zelk::Vector3& b)
{
    return (a - b).length();
}

inline MaxSDK::Point3 hostPoint(const Zelk::Vector3& p)
{
    return MaxSDK::Point3(p.x, p.z, p.y);
}

// A bone as the host shows it: its world matrix in engine axes, and how far
// the engine may move the bone's origin and the ends of its three unit axes
// (the points that pin the matrix down).
struct HostBone {
    std::string name;
    Zelk::Matrix4 world;
    std::array<float, 4> tolerance{};
};

inline const std::array<Zelk::Vector3, 4>& boneProbes()
{
    static const std::array<Zelk::Vector3, 4> probes = {Zelk::Vector3(0, 0, 0), Zelk::Vector3(1, 0, 0),
                                                        Zelk::Vector3(0, 1, 0), Zelk::Vector3(0, 0, 1)};
    return probes;
}

inline HostBone hostBone(MaxSDK::INode* node, MaxSDK::TimeValue t, const KeyTolerance& k)
{
    HostBone bone{nodeName(node), engineTransform(posedWorld(node, t)), {}};
    for (size_t i = 0; i < 4; ++i)
        bone.tolerance[i] = chainTolerance(node, hostPoint(bone.world.transformPoint(boneProbes()[i])), t, k);
    return bone;
}

inline std::string checkBone(const HostBone& host, const Zelk::Matrix4& engine)
{
    static const char* const names[4] = {"origin", "x axis end", "y axis end", "z axis end"};
    std::string out;
    for (size_t i = 0; i < 4; ++i) {
        const Zelk::Vector3 e = engine.transformPoint(boneProbes()[i]);
        const Zelk::Vector3 h = host.world.transformPoint(boneProbes()[i]);
        const float off = distance(e, h);
        if (!(off <= host.tolerance[i] + ROUNDING))
            out += (out.empty() ? "bone " + host.name + ": " : "; ") + std::string(names[i]) + " at " + text(e) +
                   ", the host's at " + text(h) + ", " + std::to_string(off) + " off, allowed " +
                   std::to_string(host.tolerance[i]);
    }
    return out;
}

// The host vertex of the mesh stored where the engine vertex is whose
// influences are nearest its own (corners split by normals share both);
// null when none lies there or the weights are not the host's within a
// byte's step each.
inline const HostVertex* matchHostVertex(const std::vector<HostVertex>& host, const EngineVertex& engine)
{
    const HostVertex* match = nullptr;
    float best = 1e30f;
    for (const HostVertex& h : host) {
        if (h.mesh != engine.mesh || distance(h.stored, engine.stored) > ROUNDING)
            continue;
        float mismatch = 0.0f;
        for (const auto& [bone, weight] : engine.influences) {
            float hostWeight = 0.0f;
            for (const auto& [hostBone, w] : h.influences)
                if (hostBone == bone)
                    hostWeight += w;
            mismatch += std::fabs(hostWeight - weight);
        }
        if (mismatch < best) {
            best = mismatch;
            match = &h;
        }
    }
    return best <= 4.0f / 255.0f ? match : nullptr;
}

inline std::string checkVertex(const std::vector<HostVertex>& host, const EngineVertex& engine)
{
    const HostVertex* h = matchHostVertex(host, engine);
    if (!h)
        return engine.mesh + ": no host vertex is stored at " + text(engine.stored) + " with its weights";
    const float off = distance(engine.posed, h->posed);
    if (off <= h->tolerance + ROUNDING)
        return "";
    return engine.mesh + ": the vertex stored at " + text(engine.stored) + " is posed at " + text(engine.posed) +
           ", the host's at " + text(h->posed) + ", " + std::to_string(off) + " off, allowed " +
           std::to_string(h->tolerance);
}

// The host face stored with the triangle's corners (in any order), and for
// each engine corner the host corner it is.
inline const HostFace* matchHostFace(const std::vector<HostFace>& host, const EnginePose& pose,
                                     const EngineTriangle& triangle, std::array<size_t, 3>& cornerOf)
{
    for (const HostFace& face : host) {
        bool all = face.corners[0].vertex.mesh == triangle.mesh;
        for (size_t k = 0; k < 3 && all; ++k) {
            all = false;
            for (size_t c = 0; c < 3 && !all; ++c)
                if (distance(face.corners[c].vertex.stored, pose.vertices[triangle.corners[k]].stored) <= ROUNDING) {
                    cornerOf[k] = c;
                    all = true;
                }
        }
        if (all && cornerOf[0] != cornerOf[1] && cornerOf[1] != cornerOf[2] && cornerOf[0] != cornerOf[2])
            return &face;
    }
    return nullptr;
}

// The side the posed triangle shows by its winding, (p1 - p0) x (p2 - p0),
// against the side the host's face shows; and each corner's stored normal,
// posed, against the host's render normal of that corner. A side is a sign:
// the winding's direction is held by the positions already.
inline std::string checkFacing(const std::vector<HostFace>& host, const EnginePose& pose,
                               const EngineTriangle& triangle)
{
    std::array<size_t, 3> cornerOf{};
    const HostFace* face = matchHostFace(host, pose, triangle, cornerOf);
    const EngineVertex& a = pose.vertices[triangle.corners[0]];
    const EngineVertex& b = pose.vertices[triangle.corners[1]];
    const EngineVertex& c = pose.vertices[triangle.corners[2]];
    const std::string where =
        triangle.mesh + ": the triangle stored at " + text(a.stored) + ", " + text(b.stored) + ", " + text(c.stored);
    if (!face)
        return where + " is no face of the host's";
    const Zelk::Vector3 winding = (b.posed - a.posed).cross(c.posed - a.posed).normalisedCopy();
    std::string out;
    if (!(winding.dot(face->outward) > 0.0f))
        out = where + " faces " + text(winding) + " once posed, the host's face " + text(face->outward);
    for (size_t k = 0; k < 3; ++k) {
        const HostCorner& corner = face->corners[cornerOf[k]];
        const Zelk::Vector3& n = pose.vertices[triangle.corners[k]].normal;
        const float angle = std::acos(std::clamp(n.dot(corner.normal), -1.0f, 1.0f));
        if (!(angle <= corner.normalTolerance + ROUNDING))
            out += (out.empty() ? where : std::string(";")) + " corner " + std::to_string(k) + "'s normal is " +
                   text(n) + ", the host's " + text(corner.normal) + ", " + std::to_string(angle) +
                   " rad off, allowed " + std::to_string(corner.normalTolerance);
    }
    return out;
}

// A shader parameter's value: the floats of the engine's parameter, or of
// the host's at a tick.
inline std::vector<float> paramFloats(const Zelk::Material* material, const std::string& name)
{
    if (!material)
        return {};
    for (const Zelk::MaterialParam* p : material->getParams()) {
        if (!p || p->name.str() != name)
            continue;
        std::vector<float> f(Zelk::MaterialParam::valueSize(p->type) / sizeof(float));
        std::memcpy(f.data(), p->value, f.size() * sizeof(float));
        return f;
    }
    return {};
}

// The material values of every float and floating-point colour parameter of
// the node's shader material, as the host holds them at `t`: a float at the
// tick; a colour's red, green and blue at the tick and its alpha at tick 0,
// which is what the export stores (alpha is not sampled).
struct HostParam {
    std::string mesh;
    std::string material;
    std::string name;
    std::vector<float> value;
};

inline std::vector<HostParam> hostParams(MaxSDK::INode* node, MaxSDK::TimeValue t)
{
    std::vector<HostParam> out;
    MaxSDK::Mtl* mtl = node->GetMtl();
    MaxSDK::IParamBlock2* block = mtl ? mtl->GetParamBlock(0) : nullptr;
    MaxSDK::ParamBlockDesc2* desc = block ? block->GetDesc() : nullptr;
    for (int i = 0; desc && i < desc->Count(); ++i) {
        const MaxSDK::ParamDef& def = desc->GetParamDef(i);
        HostParam p{nodeName(node), mtl->GetName().toUtf8(), MaxSDK::MSTR(def.int_name).toUtf8(), {}};
        MaxSDK::Interval valid;
        if (def.type == MaxSDK::TYPE_FLOAT) {
            float v = 0.0f;
            if (block->GetValue(def.ID, t, v, valid))
                p.value = {v};
        } else if (def.type == MaxSDK::TYPE_FRGBA) {
            MaxSDK::AColor now, first;
            if (block->GetValue(def.ID, t, now, valid) && block->GetValue(def.ID, 0, first, valid))
                p.value = {now.r, now.g, now.b, first.a};
        }
        if (!p.value.empty())
            out.push_back(p);
    }
    return out;
}

// Material tracks hold a key a frame, unreduced, which the engine
// interpolates linearly; the scenes' values move linearly between frames,
// so the engine's value is the host's but for float rounding.
constexpr float MATERIAL_ROUNDING = 1e-5f;

inline std::string checkParam(const HostParam& host, const std::vector<float>& engine)
{
    static const char* const channel[4] = {"red", "green", "blue", "alpha"};
    const std::string what = host.mesh + ", material " + host.material + ", " + host.name;
    if (engine.size() < host.value.size())
        return what + ": the engine's material has no such value";
    std::string out;
    for (size_t i = 0; i < host.value.size(); ++i)
        if (!(std::fabs(engine[i] - host.value[i]) <= MATERIAL_ROUNDING * (1.0f + std::fabs(host.value[i]))))
            out += (out.empty() ? what + ": " : std::string("; ")) +
                   (host.value.size() > 1 ? std::string(channel[i]) + " " : std::string()) + "is " +
                   std::to_string(engine[i]) + ", the host's " + std::to_string(host.value[i]);
    return out;
}

} // namespace ZelkTest
