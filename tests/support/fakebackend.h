// A recording render back end for tests.
//
// A FakeBackend installs itself as the process-wide render device, buffer
// manager and pixel-buffer manager while it lives and puts back what was there
// before. It records every call, can be told to refuse the next N calls of one
// kind, and answers supportsFormat from a settable set (every format at first).
// Header only, so the ThreadSanitizer build can use it too.
//
// Device buffers record what happens to them in the fake, so they may outlive
// it. Pools and pixel buffers belong to the fake: declare it before the
// textures that use them.
#pragma once

#include "engine/resources/zelkrenderbackend.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace ZelkTest {

enum class BackendOp {
    VertexDeclaration,
    SupportsFormat,
    VertexBuffer,
    IndexBuffer,
    DynamicVertexBuffer,
    DynamicIndexBuffer,
    BufferUpload,
    PixelBufferPool,
    PixelBuffer,
    PixelUpload,
    Count
};

inline bool isDynamic(BackendOp kind)
{
    return kind == BackendOp::DynamicVertexBuffer || kind == BackendOp::DynamicIndexBuffer;
}

// What became of one device buffer, by creation order.
struct FakeBufferRecord {
    BackendOp kind;
    uint64_t size;       // bytes, or indices for the index forms
    uint64_t vertexSize; // vertex forms only
    Zelk::BackendArg arg1;
    Zelk::BackendArg arg2; // index forms only
    std::vector<uint8_t> contents;
    uint32_t uploads = 0;
    bool destroyed = false;
};

struct FakePixelUpload {
    Zelk::HardwarePixelBuffer* buffer;
    uint32_t levelIndex;
    const Zelk::SurfaceData* surface;
};

// Shared by the fake and its device buffers.
struct FakeBackendState {
    static constexpr size_t OPS = static_cast<size_t>(BackendOp::Count);

    std::mutex mutex;
    uint32_t calls[OPS] = {};
    uint32_t successes[OPS] = {};
    uint32_t refuseLeft[OPS] = {};
    uint64_t uploadedBytes = 0;
    uint32_t dynamicDestroyCalls = 0;
    std::vector<FakeBufferRecord> buffers;
    std::vector<std::vector<Zelk::VertexElement>> declarations;

    // Counts one call; false when it is to be refused.
    bool begin(BackendOp op)
    {
        const size_t i = static_cast<size_t>(op);
        ++calls[i];
        if (refuseLeft[i] > 0) {
            --refuseLeft[i];
            return false;
        }
        ++successes[i];
        return true;
    }
};

class FakeDeviceBuffer : public Zelk::DeviceBuffer {
public:
    FakeDeviceBuffer(std::shared_ptr<FakeBackendState> state, size_t id)
        : m_state(std::move(state)), m_id(id)
    {
    }

    size_t id() const { return m_id; }

    void destroy() override
    {
        bool dynamic;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            FakeBufferRecord& r = m_state->buffers[m_id];
            dynamic = isDynamic(r.kind);
            if (dynamic)
                ++m_state->dynamicDestroyCalls;
            else
                r.destroyed = true;
        }
        // The back end keeps the dynamic ones; a caller destroying one is a
        // fault the counter shows, not a double free.
        if (!dynamic)
            delete this;
    }

    bool upload(const void* bytes, uint64_t byteCount, uint64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->begin(BackendOp::BufferUpload))
            return false;
        FakeBufferRecord& r = m_state->buffers[m_id];
        if (r.contents.size() < offset + byteCount)
            r.contents.resize(offset + byteCount);
        if (byteCount > 0)
            std::memcpy(r.contents.data() + offset, bytes, byteCount);
        ++r.uploads;
        m_state->uploadedBytes += byteCount;
        return true;
    }

private:
    std::shared_ptr<FakeBackendState> m_state;
    size_t m_id;
};

class FakePixelBuffer : public Zelk::HardwarePixelBuffer {
public:
    void onRelease(int32_t reason) override
    {
        ++releases;
        lastReleaseReason = reason;
    }

    uint32_t releases = 0;
    int32_t lastReleaseReason = 0;
};

class FakePixelBufferPool : public Zelk::HardwarePixelBufferPool {
public:
    FakePixelBufferPool(std::shared_ptr<FakeBackendState> state, uint32_t usage,
                        const Zelk::TextureDesc& desc)
        : usage(usage), desc(desc), m_state(std::move(state))
    {
    }

    Zelk::HardwarePixelBuffer* createBuffer() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->begin(BackendOp::PixelBuffer))
            return nullptr;
        buffers.push_back(std::make_unique<FakePixelBuffer>());
        return buffers.back().get();
    }

    bool upload(Zelk::HardwarePixelBuffer* buffer, uint32_t levelIndex,
                const Zelk::SurfaceData* surface) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->begin(BackendOp::PixelUpload))
            return false;
        uploads.push_back({buffer, levelIndex, surface});
        return true;
    }

    const uint32_t usage;
    const Zelk::TextureDesc desc;
    std::vector<std::unique_ptr<FakePixelBuffer>> buffers;
    std::vector<FakePixelUpload> uploads;

private:
    std::shared_ptr<FakeBackendState> m_state;
};

class FakeBackend : public Zelk::RenderDevice,
                    public Zelk::HardwareBufferManager,
                    public Zelk::HardwarePixelBufferManager {
public:
    FakeBackend() : m_state(std::make_shared<FakeBackendState>())
    {
        for (int32_t f = 0; f < Zelk::PIXEL_FORMAT_COUNT; ++f)
            m_supported.insert(static_cast<Zelk::PixelFormat>(f));
        m_prevDevice = Zelk::setRenderDevice(this);
        m_prevBuffers = Zelk::setHardwareBufferManager(this);
        m_prevPixels = Zelk::setHardwarePixelBufferManager(this);
    }

    ~FakeBackend() override
    {
        Zelk::setRenderDevice(m_prevDevice);
        Zelk::setHardwareBufferManager(m_prevBuffers);
        Zelk::setHardwarePixelBufferManager(m_prevPixels);
    }

    // The next `n` calls of `op` fail: null, 0 or false.
    void refuseNext(BackendOp op, uint32_t n)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->refuseLeft[static_cast<size_t>(op)] = n;
    }

    void setSupportedFormats(std::set<Zelk::PixelFormat> formats)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_supported = std::move(formats);
    }

    // Every call of `op`, refused ones included.
    uint32_t calls(BackendOp op) const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->calls[static_cast<size_t>(op)];
    }
    // Calls of `op` that were not refused.
    uint32_t successes(BackendOp op) const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->successes[static_cast<size_t>(op)];
    }
    // Bytes of all device-buffer uploads that were not refused.
    uint64_t uploadedBytes() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->uploadedBytes;
    }
    uint32_t dynamicDestroyCalls() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->dynamicDestroyCalls;
    }
    // Non-dynamic device buffers created and not yet destroyed.
    size_t liveBuffers() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        size_t n = 0;
        for (const FakeBufferRecord& r : m_state->buffers) {
            if (!isDynamic(r.kind) && !r.destroyed)
                ++n;
        }
        return n;
    }
    // A copy of the record of buffer `id` (creation order).
    FakeBufferRecord buffer(size_t id) const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->buffers.at(id);
    }
    size_t bufferCount() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->buffers.size();
    }
    // Declarations given handles; handle h is entry h - 1.
    std::vector<std::vector<Zelk::VertexElement>> declarations() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->declarations;
    }
    const std::vector<std::unique_ptr<FakePixelBufferPool>>& pools() const { return m_pools; }

    // RenderDevice
    uint32_t createVertexDeclaration(std::span<const Zelk::VertexElement> declaration) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->begin(BackendOp::VertexDeclaration))
            return 0;
        m_state->declarations.emplace_back(declaration.begin(), declaration.end());
        return static_cast<uint32_t>(m_state->declarations.size());
    }

    bool supportsFormat(Zelk::PixelFormat format) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->begin(BackendOp::SupportsFormat))
            return false;
        return m_supported.count(format) != 0;
    }

    // HardwareBufferManager
    Zelk::DeviceBuffer* createVertexBuffer(uint64_t byteSize, uint64_t vertexSize,
                                           Zelk::BackendArg arg) override
    {
        return makeBuffer(BackendOp::VertexBuffer, byteSize, vertexSize, arg, 0);
    }
    Zelk::DeviceBuffer* createIndexBuffer(uint64_t indexCount, Zelk::BackendArg arg1,
                                          Zelk::BackendArg arg2) override
    {
        return makeBuffer(BackendOp::IndexBuffer, indexCount, 0, arg1, arg2);
    }
    Zelk::DeviceBuffer* createDynamicVertexBuffer(uint64_t byteSize, uint64_t vertexSize,
                                                  Zelk::BackendArg arg) override
    {
        return makeBuffer(BackendOp::DynamicVertexBuffer, byteSize, vertexSize, arg, 0);
    }
    Zelk::DeviceBuffer* createDynamicIndexBuffer(uint64_t indexCount, Zelk::BackendArg arg1,
                                                 Zelk::BackendArg arg2) override
    {
        return makeBuffer(BackendOp::DynamicIndexBuffer, indexCount, 0, arg1, arg2);
    }

    // HardwarePixelBufferManager
    Zelk::HardwarePixelBufferPool* createPool(uint32_t usage,
                                              const Zelk::TextureDesc& desc) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->begin(BackendOp::PixelBufferPool))
            return nullptr;
        m_pools.push_back(std::make_unique<FakePixelBufferPool>(m_state, usage, desc));
        return m_pools.back().get();
    }

private:
    Zelk::DeviceBuffer* makeBuffer(BackendOp kind, uint64_t size, uint64_t vertexSize,
                                   Zelk::BackendArg arg1, Zelk::BackendArg arg2)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->begin(kind))
            return nullptr;
        const size_t id = m_state->buffers.size();
        m_state->buffers.push_back({kind, size, vertexSize, arg1, arg2, {}, 0, false});
        auto* b = new FakeDeviceBuffer(m_state, id);
        if (isDynamic(kind))
            m_dynamic.emplace_back(b);
        return b;
    }

    std::shared_ptr<FakeBackendState> m_state;
    std::set<Zelk::PixelFormat> m_supported;
    std::vector<std::unique_ptr<FakePixelBufferPool>> m_pools;
    // The dynamic buffers, which only the back end ends.
    std::vector<std::unique_ptr<FakeDeviceBuffer>> m_dynamic;
    Zelk::RenderDevice* m_prevDevice;
    Zelk::HardwareBufferManager* m_prevBuffers;
    Zelk::HardwarePixelBufferManager* m_prevPixels;
};

// Shader objects as a back end would put them into the caches. Each reports
// into a probe the test keeps, so the probe outlives the object's last release.
struct ShaderProbe {
    uint32_t resets = 0;
    uint32_t releases = 0;
    bool destroyed = false;
};

class FakeCompiledShader : public Zelk::CompiledShader {
public:
    explicit FakeCompiledShader(ShaderProbe* probe, bool ready = true)
        : ready(ready), m_probe(probe)
    {
    }
    void reset() override { ++m_probe->resets; }
    bool isReady() const override { return ready; }
    void release() override
    {
        ++m_probe->releases;
        CompiledShader::release();
    }

    bool ready;

protected:
    ~FakeCompiledShader() override { m_probe->destroyed = true; }

private:
    ShaderProbe* m_probe;
};

class FakeShaderTechImpl : public Zelk::ShaderTechImpl {
public:
    FakeShaderTechImpl(ShaderProbe* probe, std::vector<int32_t> ids)
        : ids(std::move(ids)), m_probe(probe)
    {
    }
    int32_t getParamIds(int32_t* out, int32_t capacity) override
    {
        if (!out || capacity <= 0)
            return 0;
        const size_t n = std::min(ids.size(), static_cast<size_t>(capacity));
        std::copy(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n), out);
        return static_cast<int32_t>(n);
    }
    void release() override
    {
        ++m_probe->releases;
        ShaderTechImpl::release();
    }

    std::vector<int32_t> ids;

protected:
    ~FakeShaderTechImpl() override { m_probe->destroyed = true; }

private:
    ShaderProbe* m_probe;
};

class FakeTechPassData : public Zelk::TechPassData {
public:
    explicit FakeTechPassData(ShaderProbe* probe) : m_probe(probe) {}
    ~FakeTechPassData() override { m_probe->destroyed = true; }

private:
    ShaderProbe* m_probe;
};

} // namespace ZelkTest
