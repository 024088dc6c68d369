// A model's collision geometry: a triangle soup whose every face carries a
// collision slot, and the table that maps slots to collision types.
#pragma once

#include "engine/foundation/zelkmath.h"
#include "engine/resources/zelkresource.h"

#include <cstdint>
#include <vector>

namespace Zelk {

class BSPData : public Resource {
    ZELK_DECLARE_CLASS()
public:
    // One collision type, stored raw: 0 normal, 1 walk, 2 collide.
    struct SufaceMtl {
        int32_t type = 0;
    };

    BSPData() = default;
    BSPData(const BSPData&) = delete;
    BSPData& operator=(const BSPData&) = delete;
    ~BSPData() override;

    void serialize(Archive& archive, int32_t version) override;

    std::vector<Vector3>& getPositions() { return m_positions; }
    const std::vector<Vector3>& getPositions() const { return m_positions; }
    // Four per face: three indices into the positions, then the face's slot.
    std::vector<uint16_t>& getIndices() { return m_indices; }
    const std::vector<uint16_t>& getIndices() const { return m_indices; }
    // Indexed by collision slot.
    std::vector<SufaceMtl>& getCollisionTypes() { return m_collisionTypes; }
    const std::vector<SufaceMtl>& getCollisionTypes() const { return m_collisionTypes; }

private:
    std::vector<Vector3> m_positions;
    std::vector<uint16_t> m_indices;
    std::vector<SufaceMtl> m_collisionTypes;
};

static_assert(sizeof(BSPData::SufaceMtl) == 4);

} // namespace Zelk
