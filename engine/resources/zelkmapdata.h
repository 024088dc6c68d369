// Three small stored resources of the engine's maps: light, beach and
// building data. Files that hold them are read and written in the same
// form; nothing in the exporter makes them and no model refers to them.
#pragma once

#include "engine/foundation/zelkvector.h"
#include "engine/resources/zelkresource.h"

#include <cstdint>
#include <vector>

namespace Zelk {

class TextureData;

// Body: value 1 (4 bytes), colour (four floats), values 2 and 3 (4 bytes
// each); 28 bytes.
class LightData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    LightData() = default;
    LightData(const LightData&) = delete;
    LightData& operator=(const LightData&) = delete;
    ~LightData() override;

    void serialize(Archive& archive, int32_t version) override;

    // The values are kept as stored; 0 in a new object, so a file never
    // carries bytes nobody set.
    uint32_t value1 = 0;
    // Red, green, blue, alpha.
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t value2 = 0;
    uint32_t value3 = 0;
};

// Body: eight 4-byte values with values 6 and 7 stored in swapped order
// (7 before 6); the points as a counted raw array of x, y, z floats; two
// texture references (resource paths, empty for none).
class BeachData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    struct Values {
        float value1 = 100.0f;
        float value2 = 5.0f;
        int32_t value3 = 1;
        float value4 = 10.0f;
        float value5 = 1.0f;
        float value6 = 1.0f;
        float value7 = 0.0f;
        float value8 = 1.0f;
    };

    BeachData() = default;
    BeachData(const BeachData&) = delete;
    BeachData& operator=(const BeachData&) = delete;
    // Releases both textures.
    ~BeachData() override;

    // A texture path that does not load as a texture leaves its field null.
    void serialize(Archive& archive, int32_t version) override;

    Values& getValues() { return m_values; }
    const Values& getValues() const { return m_values; }
    std::vector<Vector3>& getPoints() { return m_points; }
    const std::vector<Vector3>& getPoints() const { return m_points; }
    TextureData* getFirstTexture() const { return m_firstTexture; }
    TextureData* getSecondTexture() const { return m_secondTexture; }
    // Each takes its own reference; null clears the field.
    void setFirstTexture(TextureData* texture);
    void setSecondTexture(TextureData* texture);

private:
    Values m_values;
    std::vector<Vector3> m_points;
    TextureData* m_firstTexture = nullptr;
    TextureData* m_secondTexture = nullptr;
};

// Stores nothing beyond its object record. Nothing in the system fills or
// reads its lists.
class BuildingData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    struct Record {
        int32_t id = 0;
        float value = 0.0f;
        std::vector<uint32_t> items;
    };

    BuildingData() = default;
    BuildingData(const BuildingData&) = delete;
    BuildingData& operator=(const BuildingData&) = delete;
    ~BuildingData() override;

    int32_t value = 0;
    std::vector<uint32_t> items;
    std::vector<Record> records;
};

} // namespace Zelk
