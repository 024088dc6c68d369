// Vertex declarations, the CPU copies of a submesh's vertices and indices,
// and short-lived vertex ranges carved out of a shared dynamic pool.
//
// Device buffers are made by the render back end, which calls
// getHardwareBuffer; without one every request answers null.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/resources/zelkrenderbackend.h"
#include "engine/resources/zelkresource.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Zelk {

// Format codes of a vertex element (bits 12-19).
enum ElementFormat : uint32_t {
    VET_FLOAT1 = 0,
    VET_FLOAT2 = 1,
    VET_FLOAT3 = 2,
    VET_FLOAT4 = 3,
    // Four bytes in one 32-bit word: ARGB colours, blend weights or indices.
    VET_UBYTE4 = 4,
    // Formats the back end defines; only their sizes matter here.
    VET_BACKEND5 = 5,
    VET_BACKEND6 = 6,
    VET_BACKEND7 = 7,
    VET_BACKEND8 = 8,
    VET_BACKEND9 = 9,
};

// Semantic codes of a vertex element (bits 20-27).
enum ElementSemantic : uint32_t {
    VES_POSITION = 1,
    VES_BLEND_WEIGHTS = 2,
    VES_BLEND_INDICES = 3,
    VES_NORMAL = 4,
    VES_COLOUR = 5,
    // The semantic index is the texture-coordinate set.
    VES_TEXTURE_COORDINATES = 7,
    VES_BINORMAL = 8,
    VES_TANGENT = 9,
};

using VertexDeclaration = std::vector<VertexElement>;

constexpr VertexElement makeVertexElement(uint32_t type, uint32_t semantic, uint32_t index,
                                          uint32_t offset)
{
    return (offset & 0xFFu) << 4 | (type & 0xFFu) << 12 | (semantic & 0xFFu) << 20 |
           (index & 0xFu) << 28;
}
constexpr uint32_t getElementOffset(VertexElement e) { return (e >> 4) & 0xFFu; }
constexpr uint32_t getElementFormat(VertexElement e) { return (e >> 12) & 0xFFu; }
constexpr uint32_t getElementSemantic(VertexElement e) { return (e >> 20) & 0xFFu; }
constexpr uint32_t getElementIndex(VertexElement e) { return e >> 28; }

// Bytes of one element of the format; 0 for an unknown code.
uint32_t getElementFormatSize(uint32_t format);
inline uint32_t getElementSize(VertexElement e) { return getElementFormatSize(getElementFormat(e)); }

// The sum of the elements' sizes (not the end of the last one).
uint32_t getVertexDeclSize(std::span<const VertexElement> declaration);
// The first element with the semantic and index (any index when index < 0),
// or null.
const VertexElement* findVertexElement(std::span<const VertexElement> declaration,
                                       uint32_t semantic, int32_t index);
// Appends one element; an offset of -1 puts it at the declaration's current
// size. Returns the word appended.
VertexElement addVertexElement(VertexDeclaration& declaration, uint32_t type, uint32_t semantic,
                               uint32_t index, int32_t offset = -1);

class VertexBuffer : public Resource {
    ZELK_DECLARE_CLASS()
public:
    // Called only by the render back end, which gives three values of its
    // own: the vertex forms pass the third on to their create call.
    virtual DeviceBuffer* getHardwareBuffer(BackendArg arg1, BackendArg arg2, BackendArg arg3) = 0;
    virtual uint64_t getVertexCount() const = 0;
};

class IndexBuffer : public Resource {
    ZELK_DECLARE_CLASS()
public:
    // The index forms pass the second and third values on.
    virtual DeviceBuffer* getHardwareBuffer(BackendArg arg1, BackendArg arg2, BackendArg arg3) = 0;
};

// A submesh's vertices in the back end's layout: each vertex is the
// declaration's elements at their offsets.
class VertexData : public VertexBuffer {
    ZELK_DECLARE_CLASS()
public:
    VertexData() = default;
    // vertexCount zeroed vertices of the declaration's size.
    VertexData(std::span<const VertexElement> declaration, uint64_t vertexCount);
    VertexData(const VertexData&) = delete;
    VertexData& operator=(const VertexData&) = delete;
    ~VertexData() override;

    void serialize(Archive& archive, int32_t version) override;

    // Creates and fills the device buffer on first use. Unless the resource
    // keeps its CPU data, the bytes are freed once uploaded (the count stays).
    DeviceBuffer* getHardwareBuffer(BackendArg arg1, BackendArg arg2, BackendArg arg3) override;
    uint64_t getVertexCount() const override { return m_vertexCount; }
    // The device's handle for the declaration; asked again while it is 0.
    uint32_t getDeclarationHandle();

    const VertexDeclaration& getDeclaration() const { return m_declaration; }
    uint32_t getVertexSize() const { return m_vertexSize; }
    std::vector<uint8_t>& getVertexBytes() { return m_vertexBytes; }
    const std::vector<uint8_t>& getVertexBytes() const { return m_vertexBytes; }
    // The bytes of one element of one vertex, or null when that would lie
    // outside the vertex or outside the bytes held (stored offsets are not
    // trusted).
    const uint8_t* getElementData(uint64_t vertex, VertexElement element) const;

    const Vector3& getBoundsMin() const { return m_boundsMin; }
    const Vector3& getBoundsMax() const { return m_boundsMax; }
    void setBounds(const Vector3& min, const Vector3& max)
    {
        m_boundsMin = min;
        m_boundsMax = max;
    }

    DeviceBuffer* getDeviceBuffer() const { return m_hardwareBuffer; }

private:
    VertexDeclaration m_declaration;
    Vector3 m_boundsMin;
    Vector3 m_boundsMax;
    uint64_t m_vertexCount = 0;
    uint32_t m_vertexSize = 0;
    std::vector<uint8_t> m_vertexBytes;
    DeviceBuffer* m_hardwareBuffer = nullptr;
    uint32_t m_declarationHandle = 0;
};

// A submesh's 16-bit indices and the range of vertices they use.
class IndexData : public IndexBuffer {
    ZELK_DECLARE_CLASS()
public:
    IndexData() = default;
    // indexCount indices, zeroed, for the builder to fill.
    explicit IndexData(uint64_t indexCount);
    IndexData(const IndexData&) = delete;
    IndexData& operator=(const IndexData&) = delete;
    ~IndexData() override;

    void serialize(Archive& archive, int32_t version) override;

    // As for vertex data; the indices are freed after upload unless kept.
    DeviceBuffer* getHardwareBuffer(BackendArg arg1, BackendArg arg2, BackendArg arg3) override;

    // Null when there are none (or after they were dropped on upload).
    uint16_t* getIndices() { return m_indices.get(); }
    const uint16_t* getIndices() const { return m_indices.get(); }
    uint64_t getIndexCount() const { return m_indexCount; }

    uint32_t getVertexStart() const { return m_vertexStart; }
    uint32_t getVertexRangeCount() const { return m_vertexCount; }
    void setVertexRange(uint32_t start, uint32_t count)
    {
        m_vertexStart = start;
        m_vertexCount = count;
    }

    DeviceBuffer* getDeviceBuffer() const { return m_hardwareBuffer; }

private:
    uint32_t m_vertexStart = 0;
    uint32_t m_vertexCount = 0;
    std::unique_ptr<uint16_t[]> m_indices;
    uint64_t m_indexCount = 0;
    DeviceBuffer* m_hardwareBuffer = nullptr;
};

class DynamicVertexBuffer;

// Shared storage from which vertex ranges are handed out linearly. Owned by
// the back end's renderer; used by one thread. The storage is the owner's.
class DynamicVertexPool {
public:
    DynamicVertexPool(uint8_t* baseData, uint64_t capacity) : m_baseData(baseData), m_capacity(capacity) {}
    DynamicVertexPool(const DynamicVertexPool&) = delete;
    DynamicVertexPool& operator=(const DynamicVertexPool&) = delete;
    // Releases the ranges in both lists.
    ~DynamicVertexPool();

    // A range of vertexCount vertices of the declaration, its size rounded up
    // to 4 bytes, or null when it does not fit: within three quarters of the
    // capacity when limited, else within all of it. The pool keeps the
    // reference; a caller that holds on to the range takes its own.
    DynamicVertexBuffer* allocate(std::span<const VertexElement> declaration, uint64_t vertexCount,
                                  bool limited);
    // For the owner at the start of a frame: every range handed out becomes
    // reusable and the storage is empty again.
    void reset();

    uint8_t* getBaseData() const { return m_baseData; }
    uint64_t getCapacity() const { return m_capacity; }
    uint64_t getUsed() const { return m_used; }
    const std::vector<DynamicVertexBuffer*>& getFreeBuffers() const { return m_freeBuffers; }
    const std::vector<DynamicVertexBuffer*>& getActiveBuffers() const { return m_activeBuffers; }

private:
    uint8_t* m_baseData;
    uint64_t m_capacity;
    uint64_t m_used = 0;
    std::vector<DynamicVertexBuffer*> m_freeBuffers;
    std::vector<DynamicVertexBuffer*> m_activeBuffers;
};

// A vertex range inside a DynamicVertexPool. Never stored.
class DynamicVertexBuffer : public VertexBuffer {
    ZELK_DECLARE_CLASS()
public:
    DynamicVertexBuffer() = default;
    DynamicVertexBuffer(const DynamicVertexBuffer&) = delete;
    DynamicVertexBuffer& operator=(const DynamicVertexBuffer&) = delete;
    ~DynamicVertexBuffer() override;

    // On every call: a dynamic device buffer filled from the range, or null.
    // The buffer stays the back end's.
    DeviceBuffer* getHardwareBuffer(BackendArg arg1, BackendArg arg2, BackendArg arg3) override;
    uint64_t getVertexCount() const override { return m_vertexCount; }

    // Where the caller writes the range's vertices; null without storage.
    uint8_t* getDataPtr() const;

    const VertexDeclaration& getDeclaration() const { return m_declaration; }
    uint64_t getVertexSize() const { return m_vertexSize; }
    DynamicVertexPool* getPool() const { return m_pool; }
    uint64_t getOffset() const { return m_offset; }

private:
    friend class DynamicVertexPool;

    VertexDeclaration m_declaration;
    uint64_t m_vertexCount = 0;
    uint64_t m_vertexSize = 0;
    DynamicVertexPool* m_pool = nullptr;
    uint64_t m_offset = 0;
};

// An index range in shared storage. Nothing in the engine assigns one; the
// back end does, through setRange.
class DynamicIndexBuffer : public IndexBuffer {
    ZELK_DECLARE_CLASS()
public:
    DynamicIndexBuffer() = default;
    DynamicIndexBuffer(const DynamicIndexBuffer&) = delete;
    DynamicIndexBuffer& operator=(const DynamicIndexBuffer&) = delete;
    ~DynamicIndexBuffer() override;

    // On every call: a dynamic device buffer filled from the range, or null
    // (also when the range does not lie inside its storage).
    DeviceBuffer* getHardwareBuffer(BackendArg arg1, BackendArg arg2, BackendArg arg3) override;

    void setRange(DynamicVertexPool* pool, uint64_t offset, uint64_t indexCount)
    {
        m_pool = pool;
        m_offset = offset;
        m_indexCount = indexCount;
    }
    DynamicVertexPool* getPool() const { return m_pool; }
    uint64_t getOffset() const { return m_offset; }
    uint64_t getIndexCount() const { return m_indexCount; }

private:
    DynamicVertexPool* m_pool = nullptr;
    uint64_t m_offset = 0;
    uint64_t m_indexCount = 0;
};

} // namespace Zelk
