/*
 * A shader context holds the state of one draw, which the renderer hands out from a pool for each
 * frame. Value and texture parameters are not stored in the context. They are appended to the
 * pool's shared arrays, and the context keeps the index of its first one and a count.
 * `Material::applyToContext` writes the draw-mode bits, the macros and the material's parameters,
 * and `setMaterial` also sets the template. `bindAutoConstants` needs that template and the final
 * environment key, so the material goes in before the auto constants. `beginFrame` resets every
 * context in use, releases the texture references, and rewinds the arrays, so a context is valid
 * only until the next frame begins.
 */
#include "engine/runtime/zelkshadercontext.h"

#include "engine/resources/zelkmaterial.h"
#include "engine/resources/zelkshaderparams.h"
#include "engine/resources/zelktexture.h"
#include "engine/resources/zelkvertexdata.h"
#include "engine/runtime/zelkmovableobject.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Zelk {

// ---- RenderView ----

int32_t RenderView::lightCount() const
{
    // The light count is the low three bits of the pass key, capped at MAX_VIEW_LIGHTS. Low bits
    // of 5 give 5 lights unless the cap is lower.
    return std::min(static_cast<int32_t>(passKey & 7u), MAX_VIEW_LIGHTS);
}

// ---- ShaderContext ----

ShaderContext::ShaderContext(ShaderContextPool* pool) : m_pool(pool) {}

ShaderContext::~ShaderContext()
{
    safeRelease(m_vertexBuffer);
    safeRelease(m_indexData);
}

// `beginFrame` calls this on every context it hands back. The references taken in the setters are
// dropped here, and all keys, ranges and parameter bookkeeping return to zero.
void ShaderContext::reset()
{
    safeRelease(m_vertexBuffer);
    safeRelease(m_indexData);
    m_vertexBuffer = nullptr;
    m_indexData = nullptr;
    m_template = nullptr;
    depthKey = 0.0f;
    flags = 0;
    declaration = 0;
    primitiveType = 0;
    indexStart = 0;
    primitiveCount = 0;
    vertexStart = 0;
    vertexCount = 0;
    envKey = ShaderEnvKey();
    std::fill(std::begin(colourAdd), std::end(colourAdd), 0.0f);
    std::fill(std::begin(instanceData), std::end(instanceData), 0.0f);
    std::fill(std::begin(chunkOrigin), std::end(chunkOrigin), 0.0f);
    m_valueCount = 0;
    m_firstValue = 0;
    m_firstTexture = 0;
    m_textureCount = 0;
    m_sourceFile[0] = '\0';
    m_sourceLine = 0;
    m_owner = nullptr;
}

void ShaderContext::addValueParam(int32_t number, const void* data, int32_t type, uint64_t count)
{
    // With no data or no pool, nothing is stored and the count stays the same.
    if (!data || !m_pool)
        return;
    const uint64_t index = m_pool->appendValue(number, data, type, count);
    // Values the pool refuses are dropped silently. These are values of size zero and values that
    // would go past the byte limit.
    if (index == ShaderContextPool::NOT_STORED)
        return;
    // Only the first stored value's index is kept. The context's values are read as the count
    // entries from there, so they stay correct only while no other context appends values in
    // between.
    if (m_valueCount == 0)
        m_firstValue = index;
    ++m_valueCount;
}

void ShaderContext::addTextureParam(int32_t number, Texture* texture, int32_t sampler)
{
    if (!m_pool)
        return;
    // A null texture is still stored as an entry.
    const uint64_t index = m_pool->appendTexture(number, texture, sampler);
    if (index == ShaderContextPool::NOT_STORED)
        return;
    if (m_textureCount == 0)
        m_firstTexture = index;
    ++m_textureCount;
}

void ShaderContext::setVertexData(VertexBuffer* buffer)
{
    // The reference is added before the old one is released, so setting the same buffer again
    // never lets it drop to zero in between.
    if (buffer)
        buffer->addRef();
    safeRelease(m_vertexBuffer);
    m_vertexBuffer = buffer;
}

void ShaderContext::setIndexData(IndexData* indexData)
{
    if (indexData)
        indexData->addRef();
    safeRelease(m_indexData);
    m_indexData = indexData;
    // Null index data leaves the previous vertex range as it was.
    if (indexData) {
        vertexStart = indexData->getVertexStart();
        vertexCount = indexData->getVertexRangeCount();
    }
}

void ShaderContext::setMaterial(const Material* material)
{
    // A null material leaves the template and the parameters as they were.
    if (!material)
        return;
    m_template = material->getTemplate();
    material->applyToContext(*this);
}

void ShaderContext::setDebugSource(const char* file, int32_t line, const void* owner)
{
    if (file)
        std::strncpy(m_sourceFile, file, SOURCE_FILE_LENGTH);
    else
        m_sourceFile[0] = '\0';
    // A name that `strncpy` cut short has no terminator of its own, and this write supplies one.
    m_sourceFile[SOURCE_FILE_LENGTH] = '\0';
    m_sourceLine = line;
    m_owner = owner;
}

void ShaderContext::bindAutoConstants(const Renderer& renderer, MovableObject* object, const RenderView& view,
                                      const Matrix4* world)
{
    // The world matrix is chosen in this order: the object's updated world, then the given matrix,
    // then the identity. It is chosen before the template check, so the object's transform is
    // updated even when nothing is bound.
    const Matrix4& w = object ? object->getUpdatedWorldMatrix() : (world ? *world : Matrix4::IDENTITY);
    if (!m_template)
        return;
    int32_t ids[MAX_TECHNIQUE_PARAMS];
    // The template lists the parameter ids for this environment key and renderer usage. A negative
    // answer binds nothing, and clamping stops an overlong answer from reading past `ids`.
    const int32_t n = std::clamp(
        m_template->getTechniqueParams(ids, MAX_TECHNIQUE_PARAMS, envKey, 0, renderer.getUsageIndex()), 0,
        MAX_TECHNIQUE_PARAMS);
    for (int32_t i = 0; i < n; ++i)
        bindAutoConstant(ids[i], view, w);
}

void ShaderContext::bindAutoConstant(int32_t number, const RenderView& view, const Matrix4& w)
{
    // Each helper stores its value under the id that is being bound.
    auto addMatrix = [&](const Matrix4& m) { addValueParam(number, &m, SPT_FLOAT4X4, 1); };
    auto addVector4 = [&](const Vector4& v) { addValueParam(number, &v, SPT_FLOAT4, 1); };
    auto addVector3 = [&](const Vector3& v) { addValueParam(number, &v, SPT_FLOAT3, 1); };
    const int32_t lights = view.lightCount();
    switch (number) {
    case SAC_WORLD:
        addMatrix(w);
        break;
    case SAC_WORLD_VIEW:
        addMatrix(w * view.view);
        break;
    case SAC_WORLD_VIEW_PROJ:
        addMatrix(w * view.viewProjection);
        break;
    case SAC_AMBIENT_LIGHT:
        // Ambient is the context's colour add plus the view's ambient, component by component. For
        // example, 0.1 plus 0.4 gives 0.5.
        addVector4(Vector4(colourAdd[0] + view.ambientLight.x, colourAdd[1] + view.ambientLight.y,
                           colourAdd[2] + view.ambientLight.z, colourAdd[3] + view.ambientLight.w));
        break;
    case SAC_PROJ:
        addMatrix(view.projection);
        break;
    case SAC_LIGHT_COLOR:
        // Both light arrays go in as one parameter of `lights` float4 entries. Nothing is bound
        // when there are no lights.
        if (lights > 0)
            addValueParam(number, view.lightColours, SPT_FLOAT4, static_cast<uint64_t>(lights));
        break;
    case SAC_LIGHT_POS:
        if (lights > 0)
            addValueParam(number, view.lightPositions, SPT_FLOAT4, static_cast<uint64_t>(lights));
        break;
    case SAC_SPECULAR_COLOR:
        addVector4(view.specularColour);
        break;
    case SAC_FOG_PARAM:
        addVector4(view.fogParams);
        break;
    case SAC_DIST_FOG_COLOR:
        addVector4(view.distFogColour);
        break;
    case SAC_HEIGHT_FOG_COLOR:
        addVector4(view.heightFogColour);
        break;
    case SAC_EYE_POS:
        addVector3(view.eyePos);
        break;
    case SAC_EYE_POS_MODEL: {
        // A singular world leaves the identity in place.
        Matrix4 inverse = Matrix4::IDENTITY;
        w.inverse(inverse);
        // With the identity left in place, the world-space eye position goes through unchanged.
        addVector3(inverse.transformProjected(view.eyePos));
        break;
    }
    case SAC_SHADOW_CENTER:
        addVector4(view.shadowCentre);
        break;
    case SAC_DEPTH_PROJ:
        // The depth projection and the depth texture are bound only when the view has a depth
        // texture.
        if (view.depthTexture)
            addMatrix(view.depthProjection);
        break;
    case SAC_DEPTH_TEXTURE:
        if (view.depthTexture)
            addTextureParam(number, view.depthTexture, 0);
        break;
    case SAC_SHADOW_DENSITY:
        addValueParam(number, &view.shadowDensity, SPT_FLOAT, 1);
        break;
    case SAC_SHADOW_CUBE_MAP:
        if (view.shadowCubeMap)
            addTextureParam(number, view.shadowCubeMap, 0);
        break;
    case SAC_LIGHT_SCM_POS:
        if (view.shadowCubeMap)
            addVector3(view.shadowCubeMapLightPos);
        break;
    case SAC_TIME:
        if (m_pool) {
            const float time = m_pool->getTime();
            addValueParam(number, &time, SPT_FLOAT, 1);
        }
        break;
    case SAC_REFLECT_TEX:
        if (view.reflectTexture)
            addTextureParam(number, view.reflectTexture, 0);
        break;
    case SAC_LIGHT_DIR:
        // This sends the first entry of the light positions whatever the light count is.
        addVector4(view.lightPositions[0]);
        break;
    case SAC_REFERENCE_POINT:
        addMatrix(view.referencePoint);
        break;
    case SAC_WARFOG_PARAMETER:
        addVector3(view.warFogParams);
        break;
    case SAC_WARFOG_COLOR:
        addVector3(view.warFogColour);
        break;
    case SAC_SUN_LIGHT_COLOR:
        addVector4(view.sunLightColour);
        break;
    case SAC_TORCH_LIGHT_COLOR:
        addVector4(view.torchLightColour);
        break;
    case SAC_INSTANCE_DATA:
        addValueParam(number, instanceData, SPT_FLOAT4, 1);
        break;
    case SAC_CHUNK_ORIGIN:
        addValueParam(number, chunkOrigin, SPT_FLOAT3, 1);
        break;
    // Ids this switch does not know bind nothing.
    default:
        break;
    }
}

// ---- ShaderContextPool ----

ShaderContextPool::ShaderContextPool(uint64_t valueByteLimit) : m_valueByteLimit(valueByteLimit) {}

ShaderContextPool::~ShaderContextPool()
{
    // Resetting the contexts in use and releasing the texture references come before the contexts
    // are deleted.
    beginFrame();
    for (ShaderContext* c : m_contexts)
        delete c;
}

// Not MaterialParam::valueSize: this counts what the drawing side is handed
// as values, where a float3x3 is its nine floats, a texture one 8-byte
// handle and a macro nothing (macros go to the context's macro slots); a
// material holds no 3x3 matrix and keeps a texture as its path.
uint32_t ShaderContextPool::valueTypeSize(int32_t type)
{
    switch (type) {
    case SPT_FLOAT:
        return 4;
    case SPT_FLOAT2:
    case SPT_TEXTURE:
        return 8;
    case SPT_FLOAT3:
        return 12;
    case SPT_FLOAT4:
    case SPT_COLOR:
        return 16;
    case SPT_FLOAT3X3:
        return 36;
    case SPT_FLOAT4X4:
        return 64;
    // SPT_MACRO and unknown types are 0 bytes, which `appendValue` refuses. As an example, three
    // SPT_FLOAT4 values take 48 bytes.
    default:
        return 0;
    }
}

ShaderContext* ShaderContextPool::alloc(int32_t priority)
{
    // Once the limit is reached, null is answered and callers stop drawing.
    if (m_usedContexts >= m_contextLimit)
        return nullptr;
    // The list grows only when every existing context is in use. Otherwise a context from an
    // earlier frame is reused.
    if (m_usedContexts == m_contexts.size()) {
        auto* fresh = new (std::nothrow) ShaderContext(this);
        if (!fresh)
            return nullptr;
        try {
            m_contexts.push_back(fresh);
        } catch (const std::bad_alloc&) {
            delete fresh;
            return nullptr;
        }
    }
    ShaderContext* c = m_contexts[m_usedContexts++];
    // The priority replaces everything above the low 24 bits of the flags, and the low bits are
    // kept.
    c->flags = (c->flags & 0x00FFFFFFu) | (static_cast<uint32_t>(priority) << ShaderContext::PRIORITY_SHIFT);
    c->depthKey = 0.0f;
    c->m_template = nullptr;
    return c;
}

uint64_t ShaderContextPool::appendValue(int32_t number, const void* data, int32_t type, uint64_t count)
{
    uint64_t size = 0;
    // The size is count × type size, checked for overflow. A size of zero is refused.
    if (!data || __builtin_mul_overflow(count, uint64_t(valueTypeSize(type)), &size) || size == 0)
        return NOT_STORED;
    // The room left is found by subtraction, so the test cannot overflow. With a limit of 1000,
    // 960 bytes used and a size of 48, there are 40 bytes left, and the value is refused.
    if (m_usedBytes > m_valueByteLimit || size > m_valueByteLimit - m_usedBytes)
        return NOT_STORED;
    try {
        // Both arrays only grow and keep their storage from frame to frame.
        if (m_valueBytes.size() < m_usedBytes + size)
            m_valueBytes.resize(m_usedBytes + size);
        if (m_values.size() <= m_valueCount)
            m_values.resize(m_valueCount + 1);
    } catch (const std::bad_alloc&) {
        return NOT_STORED;
    }
    std::memcpy(m_valueBytes.data() + m_usedBytes, data, size);
    m_values[m_valueCount] = ValueParam{number, type, count, m_usedBytes, size};
    m_usedBytes += size;
    // The value's index is answered, and then the count moves past it.
    return m_valueCount++;
}

uint64_t ShaderContextPool::appendTexture(int32_t number, Texture* texture, int32_t sampler)
{
    try {
        if (m_textures.size() <= m_textureCount)
            m_textures.resize(m_textureCount + 1);
    } catch (const std::bad_alloc&) {
        return NOT_STORED;
    }
    // The reference taken here is released in `beginFrame`.
    if (texture)
        texture->addRef();
    m_textures[m_textureCount] = TexParam{number, texture, sampler};
    return m_textureCount++;
}

void ShaderContextPool::beginFrame()
{
    // Only the contexts handed out this frame are reset.
    for (size_t i = 0; i < m_usedContexts; ++i)
        m_contexts[i]->reset();
    m_usedContexts = 0;
    for (uint64_t i = 0; i < m_textureCount; ++i) {
        safeRelease(m_textures[i].texture);
        m_textures[i].texture = nullptr;
    }
    m_textureCount = 0;
    m_valueCount = 0;
    // The byte storage stays allocated. Only the used mark goes back to zero.
    m_usedBytes = 0;
}

// ---- Renderer ----

ShaderContext* Renderer::getContext(int32_t priority) const
{
    // With no pool, every request answers null.
    return m_pool ? m_pool->alloc(priority) : nullptr;
}

ShaderContext* Renderer::getBoundContext(int32_t priority, const RenderView& view, const Material* material,
                                         uint32_t declaration, VertexBuffer* vertices, IndexData* indices,
                                         uint32_t primitiveType, uint64_t primitiveCount, bool alpha) const
{
    ShaderContext* c = getContext(priority);
    if (!c)
        return nullptr;
    c->setIndexData(indices);
    c->setVertexData(vertices);
    c->setMaterial(material);
    c->primitiveCount = primitiveCount;
    c->primitiveType = primitiveType;
    c->declaration = declaration;
    c->envKey.passKey = view.passKey;
    // This runs after the material has written its draw mode, so the alpha mode 1 takes its place.
    // Auto constants are not bound here.
    if (alpha)
        c->flags = (c->flags & ~ShaderContext::DRAW_MODE_MASK) | 1u;
    return c;
}

DynamicVertexBuffer* Renderer::allocateVertices(std::span<const VertexElement> declaration, uint64_t vertexCount,
                                                bool limited) const
{
    // With no vertex pool, null is answered.
    return m_vertexPool ? m_vertexPool->allocate(declaration, vertexCount, limited) : nullptr;
}

// ---- Material ----

void Material::applyToContext(ShaderContext& context) const
{
    // Only the draw-mode bits come from the material's render flags, and the other bits of the
    // flags are kept.
    context.flags = (context.flags & ~ShaderContext::DRAW_MODE_MASK) |
                    (static_cast<uint32_t>(m_renderFlags) & ShaderContext::DRAW_MODE_MASK);
    // The macro slots are cleared even when the material has no template.
    std::memset(context.envKey.macroIds, 0, sizeof context.envKey.macroIds);
    std::memset(context.envKey.macroValues, 0, sizeof context.envKey.macroValues);
    if (!m_template)
        return;
    int32_t macros = 0;
    for (const MaterialParam* p : m_params) {
        // Parameters with no template slot are skipped.
        if (!p || p->templateIndex < 0)
            continue;
        if (p->type == SPT_TEXTURE) {
            // Textures and values are stored with SHADER_PARAM_ID_BASE added to their shader id.
            // Macro ids go in without that offset.
            context.addTextureParam(p->shaderId + SHADER_PARAM_ID_BASE, p->texture, p->sampler);
        } else if (p->type == SPT_MACRO) {
            // The environment key has room for eight macros; the shader
            // cannot be told of a ninth.
            if (macros < ShaderContext::MACRO_SLOTS) {
                context.envKey.macroIds[macros] = static_cast<uint8_t>(p->shaderId);
                // A macro's value is the first component of the parameter's value.
                context.envKey.macroValues[macros] = p->value[0];
                ++macros;
            }
        } else {
            // Each value parameter is stored as a single element of its type.
            context.addValueParam(p->shaderId + SHADER_PARAM_ID_BASE, p->value, p->type, 1);
        }
    }
}

} // namespace Zelk
