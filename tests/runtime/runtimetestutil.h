// Helpers of the scene-runtime tests: GLM cross-checks, a template manager
// that reads techniques (as one that comes with a render back end does), and
// readers of what a shader context stored in its pool.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/resources/zelkmaterialmanager.h"
#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelkxmldata.h"
#include "engine/runtime/zelkshadercontext.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ZelkRuntimeTest {

// GLM keeps its matrices column by column for column vectors; the engine
// keeps them row by row for row vectors. The two layouts are each other's
// transpose, so the same transform has the same 16 floats in the same order:
// element [i][j] of one is element [i][j] of the other.
inline void expectMatrixNear(const Zelk::Matrix4& ours, const glm::mat4& theirs, float tolerance,
                             const std::string& what = "")
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(ours[i][j], theirs[i][j], tolerance) << what << " [" << i << "][" << j << "]";
}

// A pure translation.
inline Zelk::Matrix4 translation(float x, float y, float z)
{
    Zelk::Matrix4 m = Zelk::Matrix4::IDENTITY;
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
    return m;
}

inline glm::quat toGlm(const Zelk::Quaternion& q)
{
    return glm::quat(q.w, q.x, q.y, q.z);
}

inline Zelk::Quaternion fromGlm(const glm::quat& q)
{
    return Zelk::Quaternion(q.x, q.y, q.z, q.w);
}

// Scale, then rotation, then translation, as the engine's makeTransform.
inline glm::mat4 glmTransform(const Zelk::Vector3& s, const Zelk::Quaternion& r, const Zelk::Vector3& t)
{
    glm::mat4 m = glm::mat4_cast(toGlm(r));
    m[0] *= s.x;
    m[1] *= s.y;
    m[2] *= s.z;
    m[3] = glm::vec4(t.x, t.y, t.z, 1.0f);
    return m;
}

inline glm::mat4 toGlm(const Zelk::Matrix4& m)
{
    glm::mat4 g;
    std::memcpy(glm::value_ptr(g), &m.m[0][0], sizeof m.m);
    return g;
}

inline Zelk::Matrix4 toMatrix4(const glm::mat4& g)
{
    Zelk::Matrix4 m;
    std::memcpy(&m.m[0][0], glm::value_ptr(g), sizeof m.m);
    return m;
}

// Templates the runtime tests draw with; every technique serves usage 0.
inline const char* const RUNTIME_TEMPLATES = R"(<?xml version="1.0"?>
<Materials>
  <Template name="line">
    <Params><Param name="DEPTH_TEST" type="macro"/></Params>
    <Technique name="main" usage="1"/>
  </Template>
  <Template name="lit">
    <Params>
      <Param name="g_DiffuseTex" type="texture"/>
      <Param name="g_Tint" type="float4"/>
      <Param name="g_Gloss" type="float"/>
      <Param name="M1" type="macro" default="1"/>
      <Param name="M2" type="macro" default="2"/>
      <Param name="M3" type="macro" default="3"/>
      <Param name="M4" type="macro" default="4"/>
      <Param name="M5" type="macro" default="5"/>
      <Param name="M6" type="macro" default="6"/>
      <Param name="M7" type="macro" default="7"/>
      <Param name="M8" type="macro" default="8"/>
      <Param name="M9" type="macro" default="9"/>
    </Params>
    <Technique name="main" usage="1"/>
  </Template>
  <Template name="glass" transparent="true">
    <Params><Param name="g_DiffuseTex" type="texture"/></Params>
    <Technique name="main" usage="1"/>
  </Template>
  <Template name="plain">
    <Technique name="main" usage="1"/>
  </Template>
  <Template name="bare"/>
</Materials>)";

// A manager that reads techniques, loaded with RUNTIME_TEMPLATES (or other
// text) and installed as the process-wide one while it lives.
class TechniqueManager : public Zelk::MaterialManager {
public:
    explicit TechniqueManager(const char* text = RUNTIME_TEMPLATES)
    {
        Zelk::XmlData xml;
        EXPECT_TRUE(xml.loadBuffer(text, std::strlen(text)));
        EXPECT_TRUE(loadTemplates(xml));
    }
    intptr_t backendOperation1(void*) override { return 0; }
    intptr_t backendOperation2(void*) override { return 0; }

    Zelk::MaterialTemplate* named(const char* name) const { return getTemplate(Zelk::FixedString(name)); }
};

// The value parameters of one context, in order.
inline std::vector<Zelk::ShaderContextPool::ValueParam> valuesOf(const Zelk::ShaderContextPool& pool,
                                                                 const Zelk::ShaderContext& c)
{
    std::vector<Zelk::ShaderContextPool::ValueParam> out;
    for (uint64_t i = 0; i < c.getValueCount(); ++i)
        out.push_back(pool.value(c.getFirstValue() + i));
    return out;
}

inline std::vector<int32_t> valueNumbersOf(const Zelk::ShaderContextPool& pool, const Zelk::ShaderContext& c)
{
    std::vector<int32_t> out;
    for (const auto& v : valuesOf(pool, c))
        out.push_back(v.number);
    return out;
}

inline std::vector<int32_t> textureNumbersOf(const Zelk::ShaderContextPool& pool, const Zelk::ShaderContext& c)
{
    std::vector<int32_t> out;
    for (uint64_t i = 0; i < c.getTextureCount(); ++i)
        out.push_back(pool.texture(c.getFirstTexture() + i).number);
    return out;
}

// The floats of the first value numbered `number` in the context; empty when
// it has none.
inline std::vector<float> floatsOf(const Zelk::ShaderContextPool& pool, const Zelk::ShaderContext& c,
                                   int32_t number)
{
    for (const auto& v : valuesOf(pool, c)) {
        if (v.number != number)
            continue;
        std::vector<float> f(v.size / sizeof(float));
        std::memcpy(f.data(), pool.valueData(v), f.size() * sizeof(float));
        return f;
    }
    return {};
}

inline std::vector<float> floatsOf(const Zelk::Matrix4& m)
{
    return std::vector<float>(&m.m[0][0], &m.m[0][0] + 16);
}

} // namespace ZelkRuntimeTest
