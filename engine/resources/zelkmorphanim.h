// The two further animation classes: they exist so that files holding them
// read back and so that the runtime tells them apart by getAnimType.
#pragma once

#include "engine/resources/zelkanimation.h"

#include <cstdint>
#include <vector>

namespace Zelk {

class MorphAnimData : public AnimationData {
    ZELK_DECLARE_CLASS()
public:
    struct AnimRange {
        int32_t first = 0;
        int32_t last = 0;
    };
    static_assert(sizeof(AnimRange) == 8);
    static constexpr size_t BLOCK_SIZE = 48;

    ~MorphAnimData() override;

    // Its own fields only: a stored morph animation carries no triggers,
    // sequences or tracks.
    void serialize(Archive& archive, int32_t version) override;
    int32_t getAnimType() const override { return ANIMTYPE_MORPH; }

    const FixedString& getLabel() const { return m_label; }
    uint32_t getWord(int index) const { return index >= 0 && index < 3 ? m_words[index] : 0; }
    BaseObject* getAttachedObject() const { return m_attachedObject; }
    const uint8_t* getBlockA() const { return m_blockA; }
    const uint8_t* getBlockB() const { return m_blockB; }
    const std::vector<uint32_t>& getWordList() const { return m_wordList; }
    const std::vector<AnimRange>& getMorphRanges() const { return m_morphRanges; }

private:
    FixedString m_label;
    uint32_t m_words[3] = {0, 0, 0};
    BaseObject* m_attachedObject = nullptr;
    uint8_t m_blockA[BLOCK_SIZE] = {};
    uint8_t m_blockB[BLOCK_SIZE] = {};
    std::vector<uint32_t> m_wordList;
    std::vector<AnimRange> m_morphRanges;
};

// Registered under Resource while it inherits from AnimationData.
class MaterialAnimData : public AnimationData {
    ZELK_DECLARE_CLASS()
public:
    ~MaterialAnimData() override;

    // Stores nothing: its record is the object header alone.
    void serialize(Archive& archive, int32_t version) override;
    int32_t getAnimType() const override { return ANIMTYPE_MATERIAL; }

private:
    // Nothing fills it; only its storage is freed.
    std::vector<void*> m_entries;
};

} // namespace Zelk
