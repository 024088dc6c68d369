// The animation player of one model: any number of layers, each one key
// range (sequence) of one animation with its own clock, speed, loop mode,
// fades, weight and priority. Every update advances the clocks, reports
// the tracks that reached their end, and hands the running tracks, the
// strongest priority first, to the model.
#pragma once

#include "engine/foundation/zelkobject.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Zelk {

class AnimPlayer;
class BaseAnimationData;
class Model;
struct BoneTrackCursor;

// How a new track plays.
struct AnimPlayParams {
    // Reported in the active ids and in the messages.
    int32_t id = 0;
    // 0 wraps around; 1 stops at the end and fades out; others hold the end.
    int32_t loopMode = 0;
    // Larger wins where layers meet on a bone.
    int32_t priority = 0;
    // Clock multiplier; 0 freezes the clock. A negative speed runs the clock
    // backward down to the range start, where it stays.
    float speed = 1.0f;
    // Seconds; 0 is immediate.
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
};

// A track's end, reported until the next update.
struct AnimPlayMsg {
    int32_t trackId;
    int32_t reserved;  // always 0
    int32_t loopMode;
};

// One layer. A plain record: the player's code and the drawing side read and
// set its fields.
class AnimPlayTrack {
public:
    enum State : int32_t { STOPPED = 0, FADING_IN = 1, PLAYING = 2, FADING_OUT = 3 };
    enum LoopMode : int32_t { LOOP_WRAP = 0, LOOP_FADE_OUT = 1 };

    AnimPlayTrack();
    ~AnimPlayTrack();
    AnimPlayTrack(const AnimPlayTrack&) = delete;
    AnimPlayTrack& operator=(const AnimPlayTrack&) = delete;

    // Advances the clock by ms x speed, handles the end of the range by the
    // loop mode (posting one message to the owner when the end is first
    // reached), then the fades. An end below the start counts as equal to
    // it: the clock stays at the start and never reports.
    void update(uint32_t ms);

    // True the first time bone track `index` is reported as mapping outside
    // the skeleton, so that its message appears once per track.
    bool firstBadBoneReport(int32_t index);

    // Where each of the animation's `boneTrackCount` bone tracks was last
    // sampled, for the next frame's key lookups to start from: the track
    // keeps them, as instances share the animation. Made afresh when the
    // animation or the count changed; allocates only to grow.
    std::span<BoneTrackCursor> keyCursors(int32_t boneTrackCount);

    RefPtr<BaseAnimationData> animation;
    // Entry i: skeleton bone of bone track i, negative for none.
    std::vector<int16_t> boneRemap;
    int32_t rangeIndex = 0;
    int32_t id = 0;
    int32_t state = STOPPED;
    float weight = 0.0f;
    uint32_t time = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t loopMode = LOOP_WRAP;
    int32_t priority = 0;
    float speed = 1.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    AnimPlayer* owner = nullptr;
    int32_t loopCount = 0;
    // (time - start) / (end - start) inside the range; 0 once the end is reached.
    float position = 0.0f;
    // Milliseconds of every update, whatever the speed.
    float elapsed = 0.0f;

private:
    std::vector<uint8_t> m_reportedBadBones;
    std::vector<BoneTrackCursor> m_keyCursors;
    // The animation the cursors were made for.
    const BaseAnimationData* m_cursorAnimation = nullptr;
};

class AnimPlayer {
public:
    // The model is not counted: it owns the player.
    explicit AnimPlayer(Model* model);
    ~AnimPlayer();
    AnimPlayer(const AnimPlayer&) = delete;
    AnimPlayer& operator=(const AnimPlayer&) = delete;

    // A new track fading in from weight 0 over key range `sequenceIndex` of
    // the animation (its sequence's start and end), with the remap table
    // of the animation's bone tracks. Null for a null animation or a
    // sequence index the animation does not have.
    AnimPlayTrack* play(BaseAnimationData* animation, std::span<const int16_t> boneRemap, int32_t sequenceIndex,
                        const AnimPlayParams& params);
    // A blank stopped track owned by the player, for callers that fill the
    // fields themselves.
    AnimPlayTrack* addTrack();
    // Every running track with the id fades out over `fadeOutSeconds`.
    void stop(int32_t id, float fadeOutSeconds);

    // Updates every running track, collects the running ones (all of them,
    // however many) sorted by priority, equal priorities in list order, and
    // hands them to the model (also none). Allocates nothing once the lists
    // have grown.
    void update(uint32_t ms);
    // Every running track restarts at its start and advances by ms; fades-in
    // are dropped so the next update reaches full weight. Messages stay.
    void seek(uint32_t ms);
    void clearTracks();

    // Called by the tracks.
    void postMessage(const AnimPlayMsg& message) { m_messages.push_back(message); }

    const std::vector<AnimPlayTrack*>& getTracks() const { return m_tracks; }
    // The tracks handed to the model by the last update or seek.
    std::span<AnimPlayTrack* const> getActiveTracks() const { return m_active; }
    const std::vector<int32_t>& getActiveIds() const { return m_activeIds; }
    const std::vector<AnimPlayMsg>& getMessages() const { return m_messages; }
    Model* getModel() const { return m_model; }

private:
    void sortActive();
    void handOver();

    std::vector<AnimPlayTrack*> m_tracks;
    std::vector<int32_t> m_activeIds;
    Model* m_model;
    std::vector<AnimPlayMsg> m_messages;
    std::vector<AnimPlayTrack*> m_active;
};

} // namespace Zelk
