// Shader contexts: the record of one draw (buffers, primitive range,
// material template, shader environment, parameter values and textures),
// filled by renderable objects and sorted and submitted by the drawing side
// of the render back end. Contexts and their values live in a pool that a
// frame reuses without allocating once it has grown.
//
// Parameter numbers 0..53 are the built-in shader constants; template
// parameters arrive as registry number + 1000.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/resources/zelkmaterialtemplate.h"
#include "engine/resources/zelkrenderbackend.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Zelk {

class DynamicVertexBuffer;
class DynamicVertexPool;
class IndexData;
class Material;
class MovableObject;
class Renderer;
class ShaderContextPool;
class Texture;
class VertexBuffer;

// Light slots of a view.
constexpr int32_t MAX_VIEW_LIGHTS = 4;

// What the drawing side knows of the view being drawn; read only here.
// Texture pointers hold no reference.
struct RenderView {
    // Bits 0-2: the number of lights (at most MAX_VIEW_LIGHTS are used).
    uint64_t passKey = 0;
    Vector4 lightColours[MAX_VIEW_LIGHTS];
    Vector4 lightPositions[MAX_VIEW_LIGHTS];
    Vector4 specularColour;
    Vector4 ambientLight;
    Vector4 fogParams;
    Vector4 distFogColour;
    Vector4 heightFogColour;
    Texture* depthTexture = nullptr;
    Texture* reflectTexture = nullptr;
    Texture* shadowCubeMap = nullptr;
    Vector3 shadowCubeMapLightPos;
    Matrix4 depthProjection = Matrix4::IDENTITY;
    float shadowDensity = 0.0f;
    Matrix4 view = Matrix4::IDENTITY;
    Matrix4 projection = Matrix4::IDENTITY;
    Matrix4 viewProjection = Matrix4::IDENTITY;
    Vector3 eyePos;
    Vector4 shadowCentre;
    Matrix4 referencePoint = Matrix4::IDENTITY;
    Vector3 warFogParams;
    Vector3 warFogColour;
    Vector4 sunLightColour;
    Vector4 torchLightColour;

    // The light count of the pass key, held to the view's slots.
    int32_t lightCount() const;
};

class ShaderContext {
public:
    // Flag bits: the draw mode in bits 0-1, the render priority in 24-31.
    static constexpr uint32_t DRAW_MODE_MASK = 0x3u;
    static constexpr uint32_t PRIORITY_SHIFT = 24;
    static constexpr int32_t MACRO_SLOTS = 8;
    // Characters of the debug source name kept (a terminator follows).
    static constexpr size_t SOURCE_FILE_LENGTH = 256;
    // Parameter numbers a technique may name at once.
    static constexpr int32_t MAX_TECHNIQUE_PARAMS = 128;

    explicit ShaderContext(ShaderContextPool* pool);
    ~ShaderContext();
    ShaderContext(const ShaderContext&) = delete;
    ShaderContext& operator=(const ShaderContext&) = delete;

    // Releases the buffers and sets every field to 0 or null but the pool.
    void reset();

    // Appends a value to the pool and counts it in this context. Null data
    // adds nothing, nor does a value the pool cannot store. A context's
    // values are consecutive when it is filled before the next is taken.
    void addValueParam(int32_t number, const void* data, int32_t type, uint64_t count);
    // The same for a texture (null allowed); the pool holds a reference.
    void addTextureParam(int32_t number, Texture* texture, int32_t sampler);

    // Each holds one reference and releases the one it replaces. Index data
    // (when not null) gives the vertex range.
    void setVertexData(VertexBuffer* buffer);
    void setIndexData(IndexData* indexData);
    // The material's template, flags bits 0-1, macros and parameters. Null
    // binds nothing; a material without a template binds no parameter.
    void setMaterial(const Material* material);
    // strncpy of at most SOURCE_FILE_LENGTH characters, always terminated.
    void setDebugSource(const char* file, int32_t line, const void* owner);

    // World matrix W: the object's (brought up to date), else `world`, else
    // the identity. Then every built-in constant the material template's
    // technique names for this context's environment (none without a
    // template) is added.
    void bindAutoConstants(const Renderer& renderer, MovableObject* object, const RenderView& view,
                           const Matrix4* world);
    // At most one parameter for one built-in constant number; numbers
    // without an entry add nothing.
    void bindAutoConstant(int32_t number, const RenderView& view, const Matrix4& world);

    VertexBuffer* getVertexBuffer() const { return m_vertexBuffer; }
    IndexData* getIndexData() const { return m_indexData; }
    MaterialTemplate* getMaterialTemplate() const { return m_template; }
    ShaderContextPool* getPool() const { return m_pool; }
    uint64_t getFirstValue() const { return m_firstValue; }
    uint64_t getValueCount() const { return m_valueCount; }
    uint64_t getFirstTexture() const { return m_firstTexture; }
    uint64_t getTextureCount() const { return m_textureCount; }
    const char* getSourceFile() const { return m_sourceFile; }
    int32_t getSourceLine() const { return m_sourceLine; }
    const void* getOwner() const { return m_owner; }
    int32_t getPriority() const { return static_cast<int32_t>(flags >> PRIORITY_SHIFT); }

    // The draw itself, written by the renderables and read by the drawing side.
    float depthKey = 0.0f;
    uint32_t flags = 0;
    uint32_t declaration = 0;
    uint32_t primitiveType = 0;
    uint64_t indexStart = 0;
    uint64_t primitiveCount = 0;
    uint64_t vertexStart = 0;
    uint64_t vertexCount = 0;
    // Pass key, then the macro ids and values: selects the technique.
    ShaderEnvKey envKey;
    // Added to the view's ambient light for g_AmbientLight.
    float colourAdd[4] = {};
    float instanceData[4] = {};
    float chunkOrigin[3] = {};

private:
    friend class ShaderContextPool;

    VertexBuffer* m_vertexBuffer = nullptr;
    IndexData* m_indexData = nullptr;
    MaterialTemplate* m_template = nullptr;
    ShaderContextPool* m_pool;
    uint64_t m_valueCount = 0;
    uint64_t m_firstValue = 0;
    uint64_t m_firstTexture = 0;
    uint64_t m_textureCount = 0;
    char m_sourceFile[SOURCE_FILE_LENGTH + 1] = {};
    int32_t m_sourceLine = 0;
    const void* m_owner = nullptr;
};

// The contexts, values and textures of one frame. The lists only grow; the
// drawing side calls beginFrame at the start of every frame. One thread.
class ShaderContextPool {
public:
    struct ValueParam {
        int32_t number;
        int32_t type;
        uint64_t count;
        uint64_t offset;
        uint64_t size;
    };
    struct TexParam {
        int32_t number;
        Texture* texture; // one reference, null allowed
        int32_t sampler;
    };

    // appendValue and appendTexture's answer when nothing was stored.
    static constexpr uint64_t NOT_STORED = UINT64_MAX;
    // Value bytes one frame may hold before further values are refused.
    static constexpr uint64_t DEFAULT_VALUE_BYTE_LIMIT = uint64_t(64) << 20;

    explicit ShaderContextPool(uint64_t valueByteLimit = DEFAULT_VALUE_BYTE_LIMIT);
    ~ShaderContextPool();
    ShaderContextPool(const ShaderContextPool&) = delete;
    ShaderContextPool& operator=(const ShaderContextPool&) = delete;

    // Bytes of one value of a ShaderParamType; 0 for types that carry no
    // value here (macros, unknown codes).
    static uint32_t valueTypeSize(int32_t type);

    // The next context, a new one when all are in use (null when memory
    // runs out). Its flags keep bits 0-23 and take the priority in 24-31;
    // depth key 0 and no template. The rest is as beginFrame left it.
    ShaderContext* alloc(int32_t priority);
    // Copies count values of the type and answers their index in the value
    // list, or NOT_STORED (nothing copied, nothing counted) for an empty
    // value or one that would pass the byte limit or find no memory.
    uint64_t appendValue(int32_t number, const void* data, int32_t type, uint64_t count);
    // Takes a reference on the texture and answers its index, or NOT_STORED.
    uint64_t appendTexture(int32_t number, Texture* texture, int32_t sampler);

    // Resets every context handed out since the last call, releases the
    // texture references and sets every count back to 0. Storage is kept.
    void beginFrame();

    // At most `limit` contexts a frame (the drawing side's budget); beyond
    // it alloc answers null, as when memory runs out. Unlimited at first.
    void setContextLimit(size_t limit) { m_contextLimit = limit; }

    // Parameter g_fTime.
    float getTime() const { return m_time; }
    void setTime(float time) { m_time = time; }

    // The contexts handed out this frame, in order.
    std::span<ShaderContext* const> usedContexts() const { return {m_contexts.data(), m_usedContexts}; }
    size_t allocatedContexts() const { return m_contexts.size(); }
    uint64_t valueCount() const { return m_valueCount; }
    uint64_t usedValueBytes() const { return m_usedBytes; }
    uint64_t textureCount() const { return m_textureCount; }
    const ValueParam& value(uint64_t index) const { return m_values[index]; }
    // The bytes of a stored value.
    const uint8_t* valueData(const ValueParam& v) const { return m_valueBytes.data() + v.offset; }
    const TexParam& texture(uint64_t index) const { return m_textures[index]; }

private:
    float m_time = 0.0f;
    uint64_t m_valueByteLimit;
    std::vector<ShaderContext*> m_contexts;
    size_t m_usedContexts = 0;
    size_t m_contextLimit = SIZE_MAX;
    std::vector<uint8_t> m_valueBytes;
    uint64_t m_usedBytes = 0;
    std::vector<ValueParam> m_values;
    uint64_t m_valueCount = 0;
    std::vector<TexParam> m_textures;
    uint64_t m_textureCount = 0;
};

// The drawing side's handle for one pass: its technique usage, its context
// pool and its dynamic vertex pool (either may be null; then nothing is
// handed out). Owns neither.
class Renderer {
public:
    Renderer(ShaderContextPool* pool, DynamicVertexPool* vertexPool, uint32_t usageIndex = 0)
        : m_usageIndex(usageIndex), m_pool(pool), m_vertexPool(vertexPool)
    {
    }

    ShaderContext* getContext(int32_t priority) const;
    // A context with the buffers, the material, the primitive and the view's
    // pass key; the alpha flag sets draw mode 1.
    ShaderContext* getBoundContext(int32_t priority, const RenderView& view, const Material* material,
                                   uint32_t declaration, VertexBuffer* vertices, IndexData* indices,
                                   uint32_t primitiveType, uint64_t primitiveCount, bool alpha) const;
    DynamicVertexBuffer* allocateVertices(std::span<const VertexElement> declaration, uint64_t vertexCount,
                                          bool limited) const;

    uint32_t getUsageIndex() const { return m_usageIndex; }
    void setUsageIndex(uint32_t usage) { m_usageIndex = usage; }
    ShaderContextPool* getPool() const { return m_pool; }
    DynamicVertexPool* getVertexPool() const { return m_vertexPool; }

private:
    uint32_t m_usageIndex;
    ShaderContextPool* m_pool;
    DynamicVertexPool* m_vertexPool;
};

} // namespace Zelk
