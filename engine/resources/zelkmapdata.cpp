/*
 * Holds the class records of the three map resources and their body reads and writes, and handles
 * BeachData's texture ownership. Both of BeachData's texture fields go through two helpers.
 * serializeTexture writes a reference when saving; when loading, it lets go of the held reference
 * before reading a new one. holdTexture takes a reference on the new texture before it releases
 * the old one. The destructor releases whatever the two fields hold at the end.
 */
#include "engine/resources/zelkmapdata.h"

#include "engine/foundation/zelkarchive.h"
#include "engine/resources/zelktexture.h"

namespace Zelk {

ZELK_IMPLEMENT_CLASS(LightData, &Resource::s_classInfo, 100, &defaultFactory<LightData>);
ZELK_IMPLEMENT_CLASS(BeachData, &Resource::s_classInfo, 100, &defaultFactory<BeachData>);
ZELK_IMPLEMENT_CLASS(BuildingData, &Resource::s_classInfo, 100, &defaultFactory<BuildingData>);

namespace {

// One texture field in the archive's direction. A held texture is released
// before a load replaces it.
void serializeTexture(Archive& ar, TextureData*& field)
{
    if (ar.isSaving()) {
        writeTextureReference(ar, field);
        return;
    }
    safeRelease(field);
    field = nullptr;
    Texture* texture = readTextureReference(ar, 0);
    // A reference that loads as some other Texture type is released at once, so the field stays
    // null and no reference is lost.
    field = dynamic_cast<TextureData*>(texture);
    if (!field)
        safeRelease(texture);
}

void holdTexture(TextureData*& field, TextureData* texture)
{
    // Taking the new reference first means passing the texture the field already holds, with a
    // count of one, does not free it before it is stored again.
    if (texture)
        texture->addRef();
    safeRelease(field);
    field = texture;
}

} // namespace

LightData::~LightData() = default;

void LightData::serialize(Archive& ar, int32_t)
{
    ar << value1 << colour << value2 << value3;
}

BeachData::~BeachData()
{
    safeRelease(m_firstTexture);
    safeRelease(m_secondTexture);
}

void BeachData::serialize(Archive& ar, int32_t)
{
    ar << m_values.value1 << m_values.value2 << m_values.value3 << m_values.value4 << m_values.value5;
    // Stored swapped; each is read back into its own field.
    ar << m_values.value7 << m_values.value6 << m_values.value8;
    ar.serializeRawArray0(m_points);
    serializeTexture(ar, m_firstTexture);
    serializeTexture(ar, m_secondTexture);
}

void BeachData::setFirstTexture(TextureData* texture)
{
    holdTexture(m_firstTexture, texture);
}

void BeachData::setSecondTexture(TextureData* texture)
{
    holdTexture(m_secondTexture, texture);
}

BuildingData::~BuildingData() = default;

} // namespace Zelk
