/*
 * Builds an engine AnimationData from the exporter's sampled bone frames and material parameter
 * samples. buildAnimation reports sequences that reach past the sampled frames, falls back to one
 * sequence over the export's range, records each sequence's times, and for each sequence cuts
 * every bone's samples to the sequence's span and reduces each channel to keys. These per-sequence
 * keys are kept in keyframes, one record per converter, and all sequences must be extracted before
 * buildBoneTracks joins each bone's keys into one track with one key range per sequence. Bones
 * with non-finite samples or a singular parent are reported instead of exported. boneSampleCount
 * estimates the key storage by the same span rules.
 */
#include "exporter/vlexphierconverter.h"

#include "exporter/vlexpkeyreduce.h"
#include "exporter/vlexputil.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace VLEXP {

namespace {

// Note keys can sit before the scene's start: such a tick counts as 0, so no
// division below ever sees a negative value.
int64_t nonNegative(int32_t tick)
{
    // Negative ticks count as 0; other values pass unchanged.
    return tick < 0 ? 0 : tick;
}

uint32_t sequenceMilliseconds(int32_t tick)
{
    return static_cast<uint32_t>(ticksToMilliseconds(nonNegative(tick)));
}

// Where a sequence's frames lie among `samples` samples whose first is frame
// `origin`: from sample `first`, the count answered (0 without samples). An
// end before the begin counts as the begin; the frames are clamped to the
// samples there are.
size_t sequenceSpan(const SEQUENCE_EXP_T& sequence, int64_t origin, int64_t samples, int64_t& first)
{
    // first is 0 on every path, including the empty one.
    first = 0;
    if (samples <= 0)
        return 0;
    // At least 1, so no division below is by zero.
    const int64_t ticksPerFrame = std::max(MaxSDK::GetTicksPerFrame(), 1);
    const int64_t firstFrame = nonNegative(sequence.beginTick) / ticksPerFrame;
    // An end before the begin gives a one-frame span at the begin.
    const int64_t lastFrame = std::max(nonNegative(sequence.endTick) / ticksPerFrame, firstFrame);
    // With 160 ticks per frame, ticks 3200 to 4800 (frames 20 to 30), origin 10 and 15 samples:
    // first 10, last 14, count 5. A sequence wholly outside the samples still answers 1, the
    // nearest sample.
    first = std::clamp<int64_t>(firstFrame - origin, 0, samples - 1);
    const int64_t last = std::clamp<int64_t>(lastFrame - origin, 0, samples - 1);
    return static_cast<size_t>(last - first + 1);
}

// The sequence of an export whose note tracks gave none: its whole range.
SEQUENCE_EXP_T wholeRange(const ExportContext& context)
{
    SEQUENCE_EXP_T whole;
    whole.beginTick = context.startTick;
    whole.endTick = context.endTick;
    return whole;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    // Clamps at UINT64_MAX instead of wrapping.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t saturatingMultiply(uint64_t a, uint64_t b)
{
    // A zero factor answers 0; otherwise clamps at UINT64_MAX.
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

Zelk::Quaternion toQuaternion(const MaxSDK::Quat& q)
{
    // Component for component; buildBoneTracks negates w later.
    return {q.x, q.y, q.z, q.w};
}

// Reduces `count` samples of one channel and appends the kept keys; `read`
// picks the channel's value out of a sample. `finite` turns false when a
// sample is not: keys between kept ones stand for it all the same.
template <class T, class Read>
void extractChannel(const KeyFrameData* frames, size_t count, float tolerance, Read read, float& keptCount,
                    std::vector<T>& values, std::vector<int32_t>& times, bool& finite)
{
    // No samples leaves both lists empty and keptCount unchanged.
    if (count == 0) {
        values.clear();
        times.clear();
        return;
    }
    std::vector<T> in(count);
    std::vector<int32_t> inTimes(count);
    // Copies the channel into contiguous arrays for reduceKeys.
    for (size_t i = 0; i < count; ++i) {
        in[i] = read(frames[i]);
        inTimes[i] = frames[i].time;
        // One non-finite sample clears the flag; callers share it across all three channels.
        finite = finite && isFinite(in[i]);
    }
    // Sized for the case where every sample is kept.
    std::vector<T> kept(count);
    std::vector<int32_t> keptTimes(count);
    const uint32_t n = reduceKeys(static_cast<uint32_t>(count), in.data(), inTimes.data(), kept.data(),
                                  keptTimes.data(), tolerance);
    // Stored as a float; buildBoneTracks computes the key ranges from it in float.
    keptCount = static_cast<float>(n);
    // Only the first n entries hold kept keys.
    values.insert(values.end(), kept.begin(), kept.begin() + n);
    times.insert(times.end(), keptTimes.begin(), keptTimes.begin() + n);
}

// True when none of the `count` samples from `first` on was taken where
// the node's parent had no inverse.
bool parentInvertibleOver(const AnimationConverter& converter, const KeyFrameData* first, size_t count)
{
    // No samples means nothing to refuse.
    if (!first || count == 0)
        return true;
    // The sample's index in the converter's frames; first must point into that list, as
    // sequenceSamples' answer does.
    const auto begin = static_cast<uint32_t>(first - converter.frames.data());
    const std::vector<uint32_t>& singular = converter.parentSingularSamples;
    // The singular indices must be sorted for lower_bound. With begin 10, count 5 and singular
    // samples 3 and 15, the first at or after 10 is 15, and 15 - 10 = 5 lies outside, so the span
    // is invertible.
    const auto at = std::lower_bound(singular.begin(), singular.end(), begin);
    return at == singular.end() || *at - begin >= count;
}

template <class T>
size_t totalKeys(const std::vector<HierConverter::BonesData>& entries, std::vector<T> HierConverter::BonesData::*list)
{
    // Sums the sizes of the chosen key list across all sequence entries of one bone.
    size_t total = 0;
    for (const HierConverter::BonesData& b : entries)
        total += (b.*list).size();
    return total;
}

// A sequence's frames as its keys are cut from the samples: an end before
// the begin counts as the begin.
std::pair<int64_t, int64_t> sequenceFrames(const SEQUENCE_EXP_T& sequence)
{
    // The same frame rule as sequenceSpan, before clamping to samples.
    const int64_t ticksPerFrame = std::max(MaxSDK::GetTicksPerFrame(), 1);
    const int64_t first = nonNegative(sequence.beginTick) / ticksPerFrame;
    return {first, std::max(nonNegative(sequence.endTick) / ticksPerFrame, first)};
}

} // namespace

void HierConverter::reportSequencesPastFrames() const
{
    // Compares each sequence's frames with the frames actually sampled and reports those that
    // reach outside, with the part that lies inside.
    const auto [startTick, endTick] = samplingRange();
    const int64_t ticksPerFrame = std::max(MaxSDK::GetTicksPerFrame(), 1);
    const int64_t exportedFirst = nonNegative(startTick) / ticksPerFrame;
    const int64_t exportedLast = nonNegative(endTick) / ticksPerFrame;
    for (const SEQUENCE_EXP_T& sequence : sequences) {
        const auto [first, last] = sequenceFrames(sequence);
        if (first >= exportedFirst && last <= exportedLast)
            continue;
        // A sequence without a node or name is reported with an empty name.
        const MCHAR* name = sequence.node ? sequence.node->GetName() : nullptr;
        context.report.sequencePastFrames({name ? name : u"", sequence.id, first, last, std::max(first, exportedFirst),
                                           std::min(last, exportedLast)});
    }
}

Zelk::RefPtr<Zelk::AnimationData> HierConverter::buildAnimation(float posThreshold, float rotThreshold,
                                                                float scaleThreshold)
{
    auto animation = Zelk::RefPtr<Zelk::AnimationData>::adopt(new Zelk::AnimationData());
    // Runs before the fallback below, so the whole-range sequence is never reported.
    reportSequencesPastFrames();
    // The fallback is stored in sequences, so later calls and buildBoneTracks see the one
    // sequence.
    if (sequences.empty())
        sequences.push_back(wholeRange(context));
    // One empty record per converter, discarding the keys of an earlier build.
    keyframes.assign(animConverters.size(), KeyframeData{});
    for (size_t s = 0; s < sequences.size(); ++s) {
        const SEQUENCE_EXP_T& sequence = sequences[s];
        // The times keep an end before the begin as it is, while the key spans treat such an end
        // as the begin.
        animation->getSequences().push_back({sequence.id, sequenceMilliseconds(sequence.beginTick),
                                             sequenceMilliseconds(sequence.endTick), sequence.loop});
        // Sequence s extracts its keys into entries tagged s, which buildBoneTracks matches to
        // range s.
        extractSequenceKeys(static_cast<int32_t>(s), posThreshold, rotThreshold, scaleThreshold);
    }
    animation->getTriggers() = triggers;
    // Runs after every sequence was extracted, since each track spans all sequences.
    buildBoneTracks(*animation);
    buildMaterialTracks(*animation);
    return animation;
}

void HierConverter::extractSequenceKeys(int32_t sequenceIndex, float posTolerance, float rotTolerance,
                                        float scaleTolerance)
{
    // An index outside the sequences extracts nothing.
    if (sequenceIndex < 0 || static_cast<size_t>(sequenceIndex) >= sequences.size())
        return;
    // Grows the records when this is called without buildAnimation's reset.
    if (keyframes.size() < animConverters.size())
        keyframes.resize(animConverters.size());
    const SEQUENCE_EXP_T& sequence = sequences[static_cast<size_t>(sequenceIndex)];
    const auto addKeys = [&](size_t i) {
        const AnimationConverter& converter = animConverters[i];
        KeyframeData& record = keyframes[i];
        // The record's identity is rewritten with the same values on every sequence.
        record.boneIndex = static_cast<int32_t>(i);
        record.boneName = converter.nodeName;
        record.interpolation = converter.interpolation;
        // One entry per bone and sequence; a bone that a sequence does not select gets none, and
        // its range for that sequence stays empty.
        BonesData keys;
        keys.sequenceIndex = sequenceIndex;
        const auto bone = static_cast<int32_t>(i);
        extractTranslationKeys(bone, keys, sequenceIndex, posTolerance);
        extractRotationKeys(bone, keys, sequenceIndex, rotTolerance);
        extractScaleKeys(bone, keys, sequenceIndex, scaleTolerance);
        size_t count = 0;
        // The same span the channels used, checked against the parent's singular samples.
        const KeyFrameData* samples = sequenceSamples(bone, sequenceIndex, count);
        keys.parentInvertible = parentInvertibleOver(converter, samples, count);
        record.sequenceKeys.push_back(std::move(keys));
    };
    for (size_t i = 0; i < animConverters.size(); ++i) {
        // Without a selection every bone takes part.
        if (!sequence.hasSelectedBones) {
            addKeys(i);
            continue;
        }
        // A name listed twice gives the bone two entries, as the list says.
        for (const std::string& name : sequence.selectedBones)
            if (name == animConverters[i].nodeName)
                addKeys(i);
    }
}

const KeyFrameData* HierConverter::sequenceSamples(int32_t boneIndex, int32_t sequenceIndex, size_t& count) const
{
    // count is 0 on every early return.
    count = 0;
    if (boneIndex < 0 || static_cast<size_t>(boneIndex) >= animConverters.size() || sequenceIndex < 0 ||
        static_cast<size_t>(sequenceIndex) >= sequences.size())
        return nullptr;
    const AnimationConverter& converter = animConverters[static_cast<size_t>(boneIndex)];
    const auto samples = static_cast<int64_t>(converter.frames.size());
    if (samples == 0)
        return nullptr;
    // Sample 0 is the sampler's first frame, computed as the sampler does:
    // with a start frame other than 0, or an export-only sequence, the
    // samples do not start at frame 0.
    const int64_t origin = converter.startTick / std::max(MaxSDK::GetTicksPerFrame(), 1);
    int64_t first = 0;
    count = sequenceSpan(sequences[static_cast<size_t>(sequenceIndex)], origin, samples, first);
    // Points into the converter's frames, valid while that list is unchanged.
    return converter.frames.data() + first;
}

uint64_t HierConverter::boneSampleCount() const
{
    // As the sampler and buildAnimation will see them: the sampled range,
    // and the export's range as the one sequence when the note tracks gave
    // none.
    const auto [startTick, endTick] = samplingRange();
    const int64_t ticksPerFrame = std::max(MaxSDK::GetTicksPerFrame(), 1);
    // For ticks 0 to 4800 at 160 ticks per frame: origin 0 and 31 frames.
    const int64_t origin = startTick / ticksPerFrame;
    // A range ending before its start gives 0 frames, not a negative count.
    const int64_t frames = std::max<int64_t>(endTick / ticksPerFrame - origin + 1, 0);
    const SEQUENCE_EXP_T whole = wholeRange(context);
    // Mirrors buildAnimation's fallback without adding to sequences, since this method is const.
    const auto extracted =
        sequences.empty() ? std::span<const SEQUENCE_EXP_T>(&whole, 1) : std::span<const SEQUENCE_EXP_T>(sequences);
    uint64_t total = 0;
    for (MaxSDK::INode* node : boneNodes) {
        // Null and root nodes take no samples.
        if (!node || node->IsRootNode())
            continue;
        const std::string name = toSystemText(node->GetName());
        uint64_t keys = 0;
        for (const SEQUENCE_EXP_T& sequence : extracted) {
            const std::vector<std::string>& selected = sequence.selectedBones;
            // A bone listed twice counts twice, as extractSequenceKeys gives it two entries.
            const uint64_t entries = sequence.hasSelectedBones ? std::count(selected.begin(), selected.end(), name) : 1;
            int64_t first = 0;
            // Each entry can keep at most its span's samples as keys.
            keys = saturatingAdd(keys, saturatingMultiply(entries, sequenceSpan(sequence, origin, frames, first)));
        }
        // Each bone counts at least its sampled frames, so the answer also covers the sample
        // storage.
        total = saturatingAdd(total, std::max(static_cast<uint64_t>(frames), keys));
    }
    return total;
}

void HierConverter::extractTranslationKeys(int32_t boneIndex, BonesData& keys, int32_t sequenceIndex, float tolerance)
{
    size_t count = 0;
    const KeyFrameData* frames = sequenceSamples(boneIndex, sequenceIndex, count);
    // keys.finite is shared with the rotation and scale channels.
    extractChannel(frames, count, tolerance, [](const KeyFrameData& k) { return toVector3(k.translation); },
                   keys.translationKeyCount, keys.translations, keys.translationTimes, keys.finite);
}

void HierConverter::extractRotationKeys(int32_t boneIndex, BonesData& keys, int32_t sequenceIndex, float tolerance)
{
    size_t count = 0;
    const KeyFrameData* frames = sequenceSamples(boneIndex, sequenceIndex, count);
    // Degrees to radians, halved: the reduction measures half the angle.
    extractChannel(frames, count, tolerance * 0.017453292f * 0.5f,
                   [](const KeyFrameData& k) { return toQuaternion(k.rotation); }, keys.rotationKeyCount,
                   keys.rotations, keys.rotationTimes, keys.finite);
}

void HierConverter::extractScaleKeys(int32_t boneIndex, BonesData& keys, int32_t sequenceIndex, float tolerance)
{
    size_t count = 0;
    const KeyFrameData* frames = sequenceSamples(boneIndex, sequenceIndex, count);
    extractChannel(frames, count, tolerance, [](const KeyFrameData& k) { return toVector3(k.scale); },
                   keys.scaleKeyCount, keys.scales, keys.scaleTimes, keys.finite);
}

void HierConverter::buildBoneTracks(Zelk::AnimationData& animation) const
{
    using Zelk::BaseKeyFrameArray;
    for (const KeyframeData& record : keyframes) {
        // A bone no sequence selected makes no track.
        if (record.sequenceKeys.empty())
            continue;
        const size_t t = totalKeys(record.sequenceKeys, &BonesData::translations);
        const size_t r = totalKeys(record.sequenceKeys, &BonesData::rotations);
        const size_t s = totalKeys(record.sequenceKeys, &BonesData::scales);
        // A bone without keys in any one channel across all sequences is skipped without a report.
        if (t == 0 || r == 0 || s == 0)
            continue;
        const auto all = [&](bool BonesData::*flag) {
            return std::all_of(record.sequenceKeys.begin(), record.sequenceKeys.end(),
                               [&](const BonesData& b) { return b.*flag; });
        };
        // Every entry of every sequence must pass both checks; a failing bone is reported once for
        // each failed check and makes no track.
        const bool finite = all(&BonesData::finite), parentInvertible = all(&BonesData::parentInvertible);
        if (!finite || !parentInvertible) {
            const size_t bone = static_cast<size_t>(record.boneIndex);
            MaxSDK::INode* node = bone < animConverters.size() ? animConverters[bone].node : nullptr;
            // The node's own name when there is one, else the converter's name.
            const std::u16string name = node && node->GetName() ? std::u16string(node->GetName())
                                                                : fromSystemText(record.boneName);
            if (!finite)
                context.report.boneNotExported(record.boneIndex, name, ExportReport::BONE_KEYS_NOT_FINITE);
            if (!parentInvertible)
                context.report.boneNotExported(record.boneIndex, name, ExportReport::BONE_PARENT_SINGULAR);
            continue;
        }

        auto track = Zelk::RefPtr<Zelk::BoneTrack>::adopt(new Zelk::BoneTrack());
        track->setBoneName(Zelk::FixedString(record.boneName));
        track->setBoneId(record.boneIndex);
        auto& translation = track->getTranslation();
        auto& rotation = track->getRotation();
        auto& scale = track->getScale();
        const auto interpolation = static_cast<uint32_t>(record.interpolation);
        translation.setInterpolation(interpolation);
        rotation.setInterpolation(interpolation);
        scale.setInterpolation(interpolation);
        translation.getKeys().reserve(t);
        rotation.getKeys().reserve(r);
        scale.getKeys().reserve(s);
        // Keys are joined in the order of the entries, which is ascending sequence order from
        // buildAnimation's loop.
        for (const BonesData& b : record.sequenceKeys) {
            for (size_t j = 0; j < b.translations.size(); ++j)
                translation.getKeys().push_back({b.translationTimes[j], b.translations[j]});
            for (size_t j = 0; j < b.rotations.size(); ++j) {
                const Zelk::Quaternion& q = b.rotations[j];
                // Every rotation key is stored with w negated.
                rotation.getKeys().push_back({b.rotationTimes[j], Zelk::Quaternion(q.x, q.y, q.z, -q.w)});
            }
            for (size_t j = 0; j < b.scales.size(); ++j)
                scale.getKeys().push_back({b.scaleTimes[j], b.scales[j]});
        }

        // {0, -1} marks a sequence with no keys for this bone.
        const BaseKeyFrameArray::AnimRange none{0, -1};
        translation.getRanges().assign(sequences.size(), none);
        rotation.getRanges().assign(sequences.size(), none);
        scale.getRanges().assign(sequences.size(), none);
        // Running offsets into the joined key lists; they match the order of the joining above
        // only because the entries are in ascending sequence order.
        float at = 0.0f;
        float ar = 0.0f;
        float as = 0.0f;
        // Sequence q gets the keys from its offset to offset + count - 1: 4 translation keys in
        // sequence 0 and 3 in sequence 1 give ranges 0 to 3 and 4 to 6.
        for (size_t q = 0; q < sequences.size(); ++q) {
            for (const BonesData& b : record.sequenceKeys) {
                if (b.sequenceIndex != static_cast<int32_t>(q))
                    continue;
                translation.getRanges()[q] = {static_cast<int32_t>(at),
                                              static_cast<int32_t>(at + b.translationKeyCount - 1.0f)};
                rotation.getRanges()[q] = {static_cast<int32_t>(ar), static_cast<int32_t>(ar + b.rotationKeyCount - 1.0f)};
                scale.getRanges()[q] = {static_cast<int32_t>(as), static_cast<int32_t>(as + b.scaleKeyCount - 1.0f)};
                at += b.translationKeyCount;
                ar += b.rotationKeyCount;
                as += b.scaleKeyCount;
            }
        }
        // The track leaves the RefPtr and is handed to the animation.
        animation.addBoneTrack(track.detach());
    }
}

void HierConverter::buildMaterialTracks(Zelk::AnimationData& animation) const
{
    for (const MtlAnimData& m : mtlAnims) {
        // Only host types 0 and 23 are exported; 23 carries three floats a key, 0 one.
        const bool colour = m.hostType == 23;
        if (m.hostType != 0 && !colour)
            continue;
        const size_t width = colour ? 3 : 1;
        // The smallest of the sample count (0 when negative), the times and the complete value
        // groups: sample count 10, 8 times and 20 colour floats give 6.
        const size_t n = std::min({static_cast<size_t>(std::max(m.sampleCount, 0)), m.timesMs.size(),
                                   m.values.size() / width});
        auto track = Zelk::RefPtr<Zelk::MaterialParamTrack>::adopt(new Zelk::MaterialParamTrack());
        track->setMeshName(Zelk::FixedString(m.nodeName));
        track->setMaterialName(Zelk::FixedString(m.materialName));
        track->setParameterName(Zelk::FixedString(m.parameterName));
        if (colour) {
            // Created with n keys and filled by index; every material track interpolates linearly.
            auto* keys = new Zelk::KeyFrameArray<Zelk::Vector3>(static_cast<int32_t>(n));
            keys->setInterpolation(Zelk::BaseKeyFrameArray::INTERP_LINEAR);
            for (size_t j = 0; j < n; ++j)
                keys->getKeys()[j] = {m.timesMs[j], {m.values[3 * j], m.values[3 * j + 1], m.values[3 * j + 2]}};
            track->setKeys(Zelk::MaterialParamTrack::KEYS_VECTOR3, keys);
        } else {
            auto* keys = new Zelk::KeyFrameArray<float>(static_cast<int32_t>(n));
            keys->setInterpolation(Zelk::BaseKeyFrameArray::INTERP_LINEAR);
            for (size_t j = 0; j < n; ++j)
                keys->getKeys()[j] = {m.timesMs[j], m.values[j]};
            track->setKeys(Zelk::MaterialParamTrack::KEYS_FLOAT, keys);
        }
        animation.addMaterialParamTrack(track.detach());
    }
}

} // namespace VLEXP
