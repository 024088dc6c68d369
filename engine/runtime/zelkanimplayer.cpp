/*
 * Runs the animation layers of one model. The player owns its tracks on the heap and advances each
 * running one by the frame's milliseconds. It then gathers the tracks still running into a list
 * sorted by priority and hands that list to the model. A track's update moves its clock within its
 * sequence range, applies the loop mode at the end, posts an end message to its owner and steps
 * its fade weight. Each player update rebuilds the messages and active ids, so readers see only
 * the last frame; seek rebuilds the active lists but keeps the messages. The lists reserved in
 * addTrack let later frames run without allocating.
 */
#include "engine/runtime/zelkanimplayer.h"

#include "engine/resources/zelkanimation.h"
#include "engine/runtime/zelkmodel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelk {

// ---- AnimPlayTrack ----

AnimPlayTrack::AnimPlayTrack() = default;
AnimPlayTrack::~AnimPlayTrack() = default;

namespace {

// Whole milliseconds the clock moves: the product truncated toward zero,
// held to what 64-bit arithmetic and a 32-bit clock can use.
int64_t clockAdvance(float ms, float speed)
{
    // Example: 16 ms at speed 1.5 gives 24, and at speed -0.5 gives -8; a NaN speed moves nothing.
    const float product = ms * speed;
    if (std::isnan(product))
        return 0;
    constexpr float LIMIT = 8589934592.0f;  // 2^33, beyond any 32-bit clock
    return static_cast<int64_t>(std::trunc(std::clamp(product, -LIMIT, LIMIT)));
}

} // namespace

void AnimPlayTrack::update(uint32_t ms)
{
    const float f = static_cast<float>(ms);
    int64_t next = static_cast<int64_t>(time) + clockAdvance(f, speed);
    // Running backward stops at the start; never past the clock's range.
    next = std::clamp<int64_t>(next, std::min<int64_t>(time, start), std::numeric_limits<uint32_t>::max());
    uint32_t newTime = static_cast<uint32_t>(next);
    elapsed += f;

    // An empty or inverted range pins the clock to start and leaves position and loopCount
    // untouched.
    if (end <= start) {
        newTime = start;
    } else if (newTime < end) {
        position = static_cast<float>(newTime - start) / static_cast<float>(end - start);
    } else {
        ++loopCount;
        position = 0.0f;
        if (loopMode == LOOP_WRAP) {
            // Example: start 1000, end 2000, previous time 1900, 300 ms at speed 1: next is 2200,
            // which wraps to 1000 + 1200 % 1000 = 1200.
            newTime = start + (newTime - start) % (end - start);
        } else if (loopMode == LOOP_FADE_OUT) {
            newTime = end;
            state = FADING_OUT;
        } else {
            newTime = end;
            speed = 0.0f;
        }
        // Posted only on the update that crosses the end. A held or fading end keeps time at end,
        // so later updates stay silent, but a wrapped clock falls back below end and reports again
        // on each loop.
        if (time < end && owner)
            owner->postMessage({id, 0, loopMode});
    }

    // A fade that is not a positive time is immediate.
    if (state == FADING_IN) {
        if (!(fadeIn > 0.0f)) {
            weight = 1.0f;
            state = PLAYING;
        } else {
            // fadeIn is in seconds and ms in milliseconds: 100 ms with a fadeIn of 0.5 adds 0.2 to
            // the weight.
            weight += f * 0.001f / fadeIn;
            if (weight >= 1.0f) {
                weight = 1.0f;
                state = PLAYING;
            }
        }
    } else if (state == FADING_OUT) {
        if (!(fadeOut > 0.0f)) {
            state = STOPPED;
            weight = 0.0f;
        } else {
            weight -= f * 0.001f / fadeOut;
            if (!(weight > 0.0f)) {
                state = STOPPED;
                weight = 0.0f;
            }
        }
    }
    // Stored last, so the end-message test above still sees the clock as it was before this
    // update.
    time = newTime;
}

bool AnimPlayTrack::firstBadBoneReport(int32_t index)
{
    // Negative indices are never reported; the flag vector grows only to reach an index it has not
    // held before.
    if (index < 0)
        return false;
    const size_t i = static_cast<size_t>(index);
    if (m_reportedBadBones.size() <= i)
        m_reportedBadBones.resize(i + 1, 0);
    if (m_reportedBadBones[i])
        return false;
    m_reportedBadBones[i] = 1;
    return true;
}

std::span<BoneTrackCursor> AnimPlayTrack::keyCursors(int32_t boneTrackCount)
{
    const size_t count = boneTrackCount > 0 ? static_cast<size_t>(boneTrackCount) : 0;
    // The raw pointer comparison resets the cursors when the track is given another animation; a
    // change of count resets them too.
    if (m_cursorAnimation != animation.get() || m_keyCursors.size() != count) {
        m_keyCursors.assign(count, BoneTrackCursor{});
        m_cursorAnimation = animation.get();
    }
    return m_keyCursors;
}

// ---- AnimPlayer ----

AnimPlayer::AnimPlayer(Model* model) : m_model(model) {}

AnimPlayer::~AnimPlayer()
{
    clearTracks();
}

AnimPlayTrack* AnimPlayer::play(BaseAnimationData* animation, std::span<const int16_t> boneRemap,
                                int32_t sequenceIndex, const AnimPlayParams& params)
{
    if (!animation || sequenceIndex < 0 || static_cast<size_t>(sequenceIndex) >= animation->getSequences().size())
        return nullptr;
    const SequenceDesc& sequence = animation->getSequences()[static_cast<size_t>(sequenceIndex)];
    AnimPlayTrack* t = addTrack();
    t->animation = RefPtr<BaseAnimationData>::retain(animation);
    // The remap is copied, so the caller's span need not outlive the call.
    t->boneRemap.assign(boneRemap.begin(), boneRemap.end());
    t->rangeIndex = sequenceIndex;
    t->id = params.id;
    // The weight stays at its initial 0, so the fade starts from nothing.
    t->state = AnimPlayTrack::FADING_IN;
    t->start = sequence.startMs;
    t->end = sequence.endMs;
    t->time = sequence.startMs;
    t->loopMode = params.loopMode;
    t->priority = params.priority;
    t->speed = params.speed;
    t->fadeIn = params.fadeIn;
    t->fadeOut = params.fadeOut;
    return t;
}

AnimPlayTrack* AnimPlayer::addTrack()
{
    // Owned by the player and deleted only by clearTracks, which the destructor also calls.
    auto* t = new AnimPlayTrack();
    t->owner = this;
    m_tracks.push_back(t);
    // Room for every track's entry, and for a message from each in a seek
    // and in the update after it, so that no later frame allocates.
    m_active.reserve(m_tracks.size());
    m_activeIds.reserve(m_tracks.size());
    m_messages.reserve(2 * m_tracks.size());
    return t;
}

void AnimPlayer::stop(int32_t id, float fadeOutSeconds)
{
    for (AnimPlayTrack* t : m_tracks) {
        // Only the fade length and state change, so the weight keeps falling from its current
        // value; a fadeOutSeconds of 0 stops the track on the next update.
        if (t->id == id && t->state != AnimPlayTrack::STOPPED) {
            t->fadeOut = fadeOutSeconds;
            t->state = AnimPlayTrack::FADING_OUT;
        }
    }
}

void AnimPlayer::update(uint32_t ms)
{
    m_messages.clear();
    m_activeIds.clear();
    for (AnimPlayTrack* t : m_tracks) {
        if (t->state != AnimPlayTrack::STOPPED)
            t->update(ms);
    }
    m_active.clear();
    // Checked after updating, so a track whose fade or stop ended in this frame is already left
    // out.
    for (AnimPlayTrack* t : m_tracks) {
        if (t->state != AnimPlayTrack::STOPPED) {
            m_active.push_back(t);
            m_activeIds.push_back(t->id);
        }
    }
    sortActive();
    handOver();
}

void AnimPlayer::seek(uint32_t ms)
{
    m_activeIds.clear();
    m_active.clear();
    for (AnimPlayTrack* t : m_tracks) {
        if (t->state == AnimPlayTrack::STOPPED)
            continue;
        // Reset before the update so the clock advances from start by exactly ms, and reports an
        // end again if ms reaches it.
        t->loopCount = 0;
        t->position = 0.0f;
        t->time = t->start;
        t->update(ms);
        m_active.push_back(t);
        m_activeIds.push_back(t->id);
        // Cleared after the update: this seek still fades by the old length, and the next update
        // jumps to full weight.
        t->fadeIn = 0.0f;
    }
    sortActive();
    handOver();
}

void AnimPlayer::clearTracks()
{
    for (AnimPlayTrack* t : m_tracks)
        delete t;
    m_tracks.clear();
    m_active.clear();
    m_activeIds.clear();
}

// Insertion sort: stable, so equal priorities keep the list order, and it
// needs no buffer (std::stable_sort may allocate one every frame).
void AnimPlayer::sortActive()
{
    for (size_t i = 1; i < m_active.size(); ++i) {
        AnimPlayTrack* t = m_active[i];
        size_t j = i;
        // The strict less-than moves a track only past lower priorities: [1, 3a, 3b] becomes [3a,
        // 3b, 1].
        for (; j > 0 && m_active[j - 1]->priority < t->priority; --j)
            m_active[j] = m_active[j - 1];
        m_active[j] = t;
    }
}

void AnimPlayer::handOver()
{
    if (m_model)
        m_model->applyAnimation(m_active.data(), m_active.size());
}

} // namespace Zelk
