/*
 * Registers the morph and material animation classes. The morph animation writes and reads its
 * fields in one fixed order that loading and saving share, and it holds a reference to its
 * attached object.
 */
#include "engine/resources/zelkmorphanim.h"

#include "engine/foundation/zelkarchive.h"

namespace Zelk {

ZELK_IMPLEMENT_CLASS(MorphAnimData, &AnimationData::s_classInfo, 100, &defaultFactory<MorphAnimData>);
ZELK_IMPLEMENT_CLASS(MaterialAnimData, &Resource::s_classInfo, 100, &defaultFactory<MaterialAnimData>);

MorphAnimData::~MorphAnimData()
{
    safeRelease(m_attachedObject);
}

void MorphAnimData::serialize(Archive& archive, int32_t)
{
    archive << m_label << m_words[0] << m_words[1] << m_words[2];
    if (archive.isLoading()) {
        // The reference held before a load is dropped before the archive's object replaces it.
        safeRelease(m_attachedObject);
        m_attachedObject = archive.readObject();
    } else {
        archive.writeObject(m_attachedObject);
    }
    archive.serializeBytes(m_blockA, BLOCK_SIZE);
    archive.serializeBytes(m_blockB, BLOCK_SIZE);
    archive.serializeRawArray0(m_wordList);
    archive.serializeRawArray0(m_morphRanges);
}

MaterialAnimData::~MaterialAnimData() = default;

void MaterialAnimData::serialize(Archive&, int32_t) {}

} // namespace Zelk
