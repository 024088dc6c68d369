/*
 * Implements the helpers for vertex declarations held as packed element words, the stored vertex
 * and index data of a submesh, and ranges handed out from a shared dynamic pool. VertexData and
 * IndexData keep a CPU copy. Their getHardwareBuffer uploads that copy once, to a device buffer
 * the back end makes, and then frees it unless the resource keeps CPU data.
 * DynamicVertexPool::allocate hands out ranges at rising offsets and reuses range objects from its
 * free list. reset makes every range reusable again. The range types make and fill a new device
 * buffer from the pool's storage on every call.
 */
#include "engine/resources/zelkvertexdata.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/foundation/zelklog.h"

#include <iterator>
#include <new>

namespace Zelk {

// The two abstract bases register no factory. Each concrete form registers defaultFactory of
// itself, with its base's class info as parent.
ZELK_IMPLEMENT_CLASS(VertexBuffer, &Resource::s_classInfo, 100, nullptr);
ZELK_IMPLEMENT_CLASS(IndexBuffer, &Resource::s_classInfo, 100, nullptr);
ZELK_IMPLEMENT_CLASS(VertexData, &VertexBuffer::s_classInfo, 100, &defaultFactory<VertexData>);
ZELK_IMPLEMENT_CLASS(IndexData, &IndexBuffer::s_classInfo, 100, &defaultFactory<IndexData>);
ZELK_IMPLEMENT_CLASS(DynamicVertexBuffer, &VertexBuffer::s_classInfo, 100,
                     &defaultFactory<DynamicVertexBuffer>);
ZELK_IMPLEMENT_CLASS(DynamicIndexBuffer, &IndexBuffer::s_classInfo, 100,
                     &defaultFactory<DynamicIndexBuffer>);

namespace {

// Where this unit logs. The unit and line are part of what the engine
// reports and are fixed values, not source lines: keep them as they are.
constexpr const char* LOG_UNIT = "zelkvertexindexdata";
constexpr int32_t LINE_VERTEX_BUFFER = 246;
constexpr int32_t LINE_INDEX_BUFFER = 428;

// `bytes` at `offset` of the pool's storage, or null when they do not lie
// inside it.
uint8_t* storageRange(const DynamicVertexPool* pool, uint64_t offset, uint64_t bytes)
{
    if (!pool || !pool->getBaseData())
        return nullptr;
    const uint64_t capacity = pool->getCapacity();
    // Compared as bytes > capacity - offset, so offset + bytes cannot wrap. For example, capacity
    // 100, offset 96 and bytes 8 gives 8 > 4, so the range is refused.
    if (offset > capacity || bytes > capacity - offset)
        return nullptr;
    return pool->getBaseData() + offset;
}

// A dynamic device buffer from `create` (given the byte size), filled with
// count x unit bytes of the storage at `offset`. Null when the range does not
// lie in the storage, nothing was made or the bytes did not get there; the
// buffer stays the back end's either way.
template <class Create>
DeviceBuffer* fillFromStorage(const DynamicVertexPool* pool, uint64_t offset, uint64_t count,
                              uint64_t unit, Create create)
{
    uint64_t bytes = 0;
    // A count times unit that overflows is refused before any device buffer is created.
    if (__builtin_mul_overflow(count, unit, &bytes))
        return nullptr;
    const uint8_t* data = storageRange(pool, offset, bytes);
    if (!data)
        return nullptr;
    DeviceBuffer* buffer = create(bytes);
    return uploadDeviceBuffer(buffer, data, bytes) ? buffer : nullptr;
}

// The upload step shared by vertex and index data: fills a buffer that asks
// for it. False leaves the buffer unfilled and the CPU copy in place.
bool uploadIfNeeded(DeviceBuffer* buffer, const void* bytes, uint64_t byteCount)
{
    // A buffer that already holds its data counts as success. Later calls therefore still return
    // it after the CPU copy has been freed.
    if (!buffer->needsUpload())
        return true;
    if (!bytes)
        return false;
    return uploadDeviceBuffer(buffer, bytes, byteCount);
}

} // namespace

uint32_t getElementFormatSize(uint32_t format)
{
    // Indexed by format code: VET_FLOAT3 (2) gives 12 and VET_UBYTE4 (4) gives 4. A code of 10 or
    // more gives 0, so it adds nothing to a vertex size.
    static constexpr uint32_t SIZES[] = {4, 8, 12, 16, 4, 2, 4, 6, 8, 4};
    return format < std::size(SIZES) ? SIZES[format] : 0;
}

uint32_t getVertexDeclSize(std::span<const VertexElement> declaration)
{
    // A plain sum that ignores offsets. A FLOAT3 at 0 and a FLOAT2 at 16 give 20, not the 24 their
    // placement spans.
    uint32_t size = 0;
    for (VertexElement e : declaration)
        size += getElementSize(e);
    return size;
}

const VertexElement* findVertexElement(std::span<const VertexElement> declaration,
                                       uint32_t semantic, int32_t index)
{
    for (const VertexElement& e : declaration) {
        // A negative index matches any index, and the first match in declaration order wins.
        if (getElementSemantic(e) == semantic &&
            (index < 0 || getElementIndex(e) == static_cast<uint32_t>(index)))
            return &e;
    }
    return nullptr;
}

VertexElement addVertexElement(VertexDeclaration& declaration, uint32_t type, uint32_t semantic,
                               uint32_t index, int32_t offset)
{
    // After a FLOAT3 position and a FLOAT3 normal the size is 24, so the new element lands at 24.
    // makeVertexElement keeps only the low 8 bits of the offset.
    const uint32_t at = offset == -1 ? getVertexDeclSize(declaration) : static_cast<uint32_t>(offset);
    const VertexElement e = makeVertexElement(type, semantic, index, at);
    declaration.push_back(e);
    return e;
}

// VertexData

VertexData::VertexData(std::span<const VertexElement> declaration, uint64_t vertexCount)
    : m_declaration(declaration.begin(), declaration.end()),
      m_vertexCount(vertexCount),
      m_vertexSize(getVertexDeclSize(declaration))
{
    uint64_t bytes = 0;
    // An overflowing byte count throws instead of allocating a wrapped size.
    if (__builtin_mul_overflow(vertexCount, uint64_t(m_vertexSize), &bytes))
        throw std::bad_alloc();
    m_vertexBytes.assign(bytes, 0);
}

VertexData::~VertexData()
{
    destroyDeviceBuffer(m_hardwareBuffer);
}

void VertexData::serialize(Archive& archive, int32_t)
{
    archive.serializeRawArray0(m_declaration);
    archive << m_boundsMin << m_boundsMax;
    archive.serializeRawArray0(m_vertexBytes);
    if (archive.isLoading()) {
        // On load the size and count are derived, not read. With 24-byte vertices and 250 bytes
        // the count is 10, and integer division drops the last 10 bytes.
        m_vertexSize = getVertexDeclSize(m_declaration);
        // Without a declaration no count can be derived: the data holds none.
        m_vertexCount = m_vertexSize ? m_vertexBytes.size() / m_vertexSize : 0;
    }
}

DeviceBuffer* VertexData::getHardwareBuffer(BackendArg, BackendArg, BackendArg arg3)
{
    if (!m_hardwareBuffer) {
        // m_hardwareBuffer stays null in these cases, so the next call tries to create the buffer
        // again.
        if (m_vertexBytes.empty() || !getHardwareBufferManager())
            return nullptr;
        m_hardwareBuffer = createVertexBuffer(m_vertexBytes.size(), m_vertexSize, arg3);
        if (!m_hardwareBuffer) {
            ZELK_LOG(LOG_UNIT, LINE_VERTEX_BUFFER, LOG_ERROR, "create vb error: %d, %d",
                     static_cast<int32_t>(m_vertexBytes.size()), static_cast<int32_t>(m_vertexSize));
            return nullptr;
        }
    }
    // Read before the upload, so the CPU bytes are freed only on the call that actually filled the
    // buffer.
    const bool wasPending = m_hardwareBuffer->needsUpload();
    if (!uploadIfNeeded(m_hardwareBuffer, m_vertexBytes.empty() ? nullptr : m_vertexBytes.data(),
                        m_vertexBytes.size()))
        return nullptr;
    // Swapping with an empty vector releases the storage, which clear would not. m_vertexCount is
    // left as it was, so getVertexCount still reports it.
    if (wasPending && !getKeepCPUData())
        std::vector<uint8_t>().swap(m_vertexBytes);
    return m_hardwareBuffer;
}

uint32_t VertexData::getDeclarationHandle()
{
    // A 0 returned by the back end is stored and asked for again on the next call.
    if (m_declarationHandle == 0)
        m_declarationHandle = createVertexDeclaration(m_declaration);
    return m_declarationHandle;
}

const uint8_t* VertexData::getElementData(uint64_t vertex, VertexElement element) const
{
    const uint64_t offset = getElementOffset(element);
    const uint64_t size = getElementSize(element);
    // With 24-byte vertices, a FLOAT3 at offset 16 needs bytes up to 28, which is past 24, so it
    // gives null.
    if (vertex >= m_vertexCount || offset + size > m_vertexSize)
        return nullptr;
    const uint64_t at = vertex * m_vertexSize + offset;
    // This catches bytes freed after upload, or loaded data shorter than the count implies.
    if (at + size > m_vertexBytes.size())
        return nullptr;
    return m_vertexBytes.data() + at;
}

// IndexData

IndexData::IndexData(uint64_t indexCount)
    : m_indices(indexCount ? new uint16_t[indexCount]() : nullptr), m_indexCount(indexCount)
{
}

IndexData::~IndexData()
{
    destroyDeviceBuffer(m_hardwareBuffer);
}

void IndexData::serialize(Archive& archive, int32_t)
{
    archive.serializeRawArray(m_indices, m_indexCount);
    archive << m_vertexStart << m_vertexCount;
}

DeviceBuffer* IndexData::getHardwareBuffer(BackendArg, BackendArg arg2, BackendArg arg3)
{
    if (!m_hardwareBuffer) {
        if (!m_indices || !getHardwareBufferManager())
            return nullptr;
        m_hardwareBuffer = createIndexBuffer(m_indexCount, arg2, arg3);
        if (!m_hardwareBuffer) {
            ZELK_LOG(LOG_UNIT, LINE_INDEX_BUFFER, LOG_ERROR, "create ib error: %d",
                     static_cast<int32_t>(m_indexCount));
            return nullptr;
        }
    }
    const bool wasPending = m_hardwareBuffer->needsUpload();
    // The byte count is two bytes per index.
    if (!uploadIfNeeded(m_hardwareBuffer, m_indices.get(), m_indexCount * sizeof(uint16_t)))
        return nullptr;
    // After this getIndices returns null, but getIndexCount still reports the count.
    if (wasPending && !getKeepCPUData())
        m_indices.reset();
    return m_hardwareBuffer;
}

// Dynamic ranges

DynamicVertexPool::~DynamicVertexPool()
{
    // Each range in either list has its pool cleared before the pool's reference is released. A
    // range kept alive elsewhere then finds no storage in getDataPtr or getHardwareBuffer.
    for (auto* list : {&m_freeBuffers, &m_activeBuffers}) {
        for (DynamicVertexBuffer* b : *list) {
            // A range still held elsewhere must not reach the storage.
            b->m_pool = nullptr;
            b->release();
        }
        list->clear();
    }
}

DynamicVertexBuffer* DynamicVertexPool::allocate(std::span<const VertexElement> declaration,
                                                 uint64_t vertexCount, bool limited)
{
    const uint32_t vertexSize = getVertexDeclSize(declaration);
    uint64_t size = 0;
    // Sizes within 3 of UINT64_MAX are refused, because rounding them up would wrap.
    if (__builtin_mul_overflow(vertexCount, uint64_t(vertexSize), &size) || size > UINT64_MAX - 3)
        return nullptr;
    // Rounds up to a multiple of 4: 5 vertices of 6 bytes is 30 bytes, which becomes 32. Every
    // offset handed out therefore stays 4-aligned from 0.
    size = (size + 3) & ~uint64_t(3);
    // capacity * 3 / 4 without overflowing.
    const uint64_t limit = limited ? m_capacity / 4 * 3 + m_capacity % 4 * 3 / 4 : m_capacity;
    // m_used can already exceed a limited bound after unlimited allocations, so that case is
    // checked first and the subtraction cannot wrap.
    if (m_used > limit || size > limit - m_used)
        return nullptr;

    DynamicVertexBuffer* b;
    if (!m_freeBuffers.empty()) {
        b = m_freeBuffers.back();
        m_freeBuffers.pop_back();
    } else {
        b = new DynamicVertexBuffer();
    }
    b->m_pool = this;
    b->m_offset = m_used;
    b->m_declaration.assign(declaration.begin(), declaration.end());
    b->m_vertexCount = vertexCount;
    b->m_vertexSize = vertexSize;
    m_used += size;
    m_activeBuffers.push_back(b);
    return b;
}

void DynamicVertexPool::reset()
{
    // Range objects keep their old pool, offset and declaration until a later allocate overwrites
    // them.
    m_freeBuffers.insert(m_freeBuffers.end(), m_activeBuffers.begin(), m_activeBuffers.end());
    m_activeBuffers.clear();
    m_used = 0;
}

DynamicVertexBuffer::~DynamicVertexBuffer() = default;

uint8_t* DynamicVertexBuffer::getDataPtr() const
{
    // Zero bytes, so only offset ≤ capacity is required. A range starting exactly at the end gets
    // the end pointer.
    return storageRange(m_pool, m_offset, 0);
}

DeviceBuffer* DynamicVertexBuffer::getHardwareBuffer(BackendArg, BackendArg, BackendArg arg3)
{
    // The byte size is vertexCount times vertexSize, without the pool's rounding.
    return fillFromStorage(m_pool, m_offset, m_vertexCount, m_vertexSize, [&](uint64_t bytes) {
        return createDynamicVertexBuffer(bytes, m_vertexSize, arg3);
    });
}

DynamicIndexBuffer::~DynamicIndexBuffer() = default;

DeviceBuffer* DynamicIndexBuffer::getHardwareBuffer(BackendArg, BackendArg arg2, BackendArg arg3)
{
    // The create call is given the index count, while the range checked in the storage is the
    // count times two bytes.
    return fillFromStorage(m_pool, m_offset, m_indexCount, sizeof(uint16_t), [&](uint64_t) {
        return createDynamicIndexBuffer(m_indexCount, arg2, arg3);
    });
}

} // namespace Zelk
