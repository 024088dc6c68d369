// A growable in-memory stream for the fuzz targets, so a loaded object can be
// saved again whatever its size.
#pragma once

#include "engine/foundation/zelkdatastream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ZelkFuzz {

class VectorDataStream : public Zelk::DataStream {
public:
    size_t read(void* buffer, size_t count) override
    {
        size_t n = std::min(count, m_bytes.size() - std::min(m_pos, m_bytes.size()));
        std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    size_t write(const void* buffer, size_t count) override
    {
        if (m_pos + count > m_bytes.size())
            m_bytes.resize(m_pos + count);
        std::memcpy(m_bytes.data() + m_pos, buffer, count);
        m_pos += count;
        return count;
    }
    void skip(int32_t distance) override
    {
        m_pos = distance < 0 && size_t(-int64_t(distance)) > m_pos ? 0 : m_pos + distance;
    }
    void seek(uint64_t position) override { m_pos = std::min<uint64_t>(position, m_bytes.size()); }
    uint64_t tell() const override { return m_pos; }
    bool eof() const override { return m_pos >= m_bytes.size(); }
    uint64_t size() const override { return m_bytes.size(); }
    void close() override {}
    const uint8_t* getPtr() override { return m_bytes.data(); }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
};

} // namespace ZelkFuzz
