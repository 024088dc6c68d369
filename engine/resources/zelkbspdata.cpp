/*
 * Registers BSPData as a Resource class and serializes its three arrays in a fixed order.
 */
#include "engine/resources/zelkbspdata.h"

#include "engine/foundation/zelkarchive.h"

namespace Zelk {

ZELK_IMPLEMENT_CLASS(BSPData, &Resource::s_classInfo, 100, &defaultFactory<BSPData>);

BSPData::~BSPData() = default;

void BSPData::serialize(Archive& archive, int32_t)
{
    // Reading and writing share this one order.
    archive.serializeRawArray0(m_positions);
    archive.serializeRawArray0(m_indices);
    archive.serializeRawArray0(m_collisionTypes);
}

} // namespace Zelk
