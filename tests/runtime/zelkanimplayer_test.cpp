/*
 * Drives animation tracks and their player directly, with no model or a recording one, and checks
 * clocks, loops, fades, messages and hand-over order. Each track case sets a track's fields by
 * hand, runs its list of updates, then compares time, loop count, state, weight, speed and the
 * messages the owning player collected. Player tests build tracks through addTrack or play, so
 * each track posts its messages to its owner. The model sees the running tracks through
 * applyAnimation, which both update and seek call.
 */
#include "engine/runtime/zelkanimplayer.h"

#include "engine/resources/zelkanimation.h"
#include "engine/runtime/zelkmodel.h"
#include "tests/runtime/runtimemodelutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Zelk;

namespace {

// Records what the player hands over.
class RecordingModel : public Model {
public:
    // Clears before recording, so handed holds only the ids of the most recent call, while calls
    // counts every call, including calls that pass zero tracks.
    void applyAnimation(AnimPlayTrack* const* tracks, size_t count) override
    {
        ++calls;
        handed.clear();
        for (size_t i = 0; i < count; ++i)
            handed.push_back(tracks[i]->id);
    }
    int calls = 0;
    std::vector<int32_t> handed;
};

// One track scenario. Loop modes in the cases are 0 wrap, 1 fade out at the end and 2 hold the
// end. The fields time_, loopCount, messages, state_, weight_ and speed_ are the values expected
// after all updates.
struct TrackCase {
    const char* what;
    uint32_t start, end, time;
    int32_t loopMode;
    int32_t state;
    float weight, speed, fadeIn, fadeOut;
    std::vector<uint32_t> updates;
    // Expected after the updates.
    uint32_t time_;
    int32_t loopCount;
    size_t messages;
    int32_t state_;
    float weight_;
    float speed_;
};

} // namespace

TEST(AnimPlayTrack, ClockLoopsFadesAndMessages)
{
    using T = AnimPlayTrack;
    // Worked numbers: 900 + 250 = 1150 wraps to 150. 900 + 2600 = 3500 wraps to 500 yet counts one
    // loop and one message. A 0.5 s fade-out drops weight by 0.2 per 100 ms. A 0.25 s fade-in
    // gives 100 / 250 = 0.4. Speed 0.5 turns 300 ms into 150. Backward, 400 - 250 = 150, while 400
    // - 900 stops at start 100 with no loop. Holding the end sets speed to 0, yet each later
    // update still counts a loop.
    const TrackCase cases[] = {
        {"wrap past the end", 0, 1000, 900, 0, T::PLAYING, 1, 1, 0, 0, {250}, 150, 1, 1, T::PLAYING, 1, 1},
        {"wrap several lengths", 0, 1000, 900, 0, T::PLAYING, 1, 1, 0, 0, {2600}, 500, 1, 1, T::PLAYING, 1, 1},
        {"fade out at the end", 0, 1000, 900, 1, T::PLAYING, 1, 1, 0, 0.5f, {100}, 1000, 1, 1, T::FADING_OUT, 0.8f,
         1},
        // 0.2 per 100 ms in float steps: the fifth leaves a trace, the sixth stops it.
        {"fade out to a stop", 0, 1000, 900, 1, T::PLAYING, 1, 1, 0, 0.5f, {100, 100, 100, 100, 100, 100}, 1000, 6, 1,
         T::STOPPED, 0, 1},
        {"hold the end", 0, 1000, 900, 2, T::PLAYING, 1, 1, 0, 0, {200}, 1000, 1, 1, T::PLAYING, 1, 0},
        {"held end stays quiet", 0, 1000, 900, 2, T::PLAYING, 1, 1, 0, 0, {200, 100, 100}, 1000, 3, 1, T::PLAYING, 1,
         0},
        {"start equals end", 500, 500, 500, 0, T::PLAYING, 1, 1, 0, 0, {300, 300}, 500, 0, 0, T::PLAYING, 1, 1},
        {"end below start", 800, 300, 800, 0, T::PLAYING, 1, 1, 0, 0, {300}, 800, 0, 0, T::PLAYING, 1, 1},
        {"fade in a quarter second", 0, 1000, 0, 0, T::FADING_IN, 0, 1, 0.25f, 0, {100}, 100, 0, 0, T::FADING_IN,
         0.4f, 1},
        {"fade in completes", 0, 1000, 0, 0, T::FADING_IN, 0, 1, 0.25f, 0, {100, 200}, 300, 0, 0, T::PLAYING, 1, 1},
        {"immediate fade in", 0, 1000, 0, 0, T::FADING_IN, 0, 1, 0, 0, {0}, 0, 0, 0, T::PLAYING, 1, 1},
        {"half speed", 0, 1000, 0, 0, T::PLAYING, 1, 0.5f, 0, 0, {300}, 150, 0, 0, T::PLAYING, 1, 0.5f},
        {"frozen clock", 0, 1000, 40, 0, T::PLAYING, 1, 0, 0, 0, {300}, 40, 0, 0, T::PLAYING, 1, 0},
        // A negative speed runs back to the start and stays there.
        {"backward", 100, 1000, 400, 0, T::PLAYING, 1, -1, 0, 0, {250}, 150, 0, 0, T::PLAYING, 1, -1},
        {"backward to the start", 100, 1000, 400, 0, T::PLAYING, 1, -1, 0, 0, {900}, 100, 0, 0, T::PLAYING, 1, -1},
        // ms x speed far beyond 32 bits: no wrap of the clock.
        {"huge advance", 0, 1000, 0, 2, T::PLAYING, 1, 1e9f, 0, 0, {4000000}, 1000, 1, 1, T::PLAYING, 1, 0},
        {"NaN speed", 0, 1000, 40, 0, T::PLAYING, 1, std::numeric_limits<float>::quiet_NaN(), 0, 0, {300}, 40, 0, 0,
         T::PLAYING, 1, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const TrackCase& c : cases) {
        // A player with no model. The track it returns posts its messages to this player, and
        // getMessages reads them back.
        AnimPlayer player(nullptr);
        AnimPlayTrack* t = player.addTrack();
        t->id = 9;
        t->start = c.start;
        t->end = c.end;
        t->time = c.time;
        t->loopMode = c.loopMode;
        t->state = c.state;
        t->weight = c.weight;
        t->speed = c.speed;
        t->fadeIn = c.fadeIn;
        t->fadeOut = c.fadeOut;
        for (uint32_t ms : c.updates)
            t->update(ms);
        // Huge advance: 4,000,000 ms x 1e9 is about 4e15, far past 32 bits, yet the held clock
        // stops at end 1000 with one loop. Zero and NaN speeds leave time 40 untouched.
        EXPECT_EQ(t->time, c.time_) << c.what;
        // Empty or inverted ranges (500 to 500, 800 to 300) leave the clock where it was, with no
        // loops and no messages.
        EXPECT_EQ(t->loopCount, c.loopCount) << c.what;
        // ASSERT ends the whole test on a wrong count, skipping the later cases. Only the last
        // update's messages remain to be read.
        ASSERT_EQ(player.getMessages().size(), c.messages) << c.what;
        for (const AnimPlayMsg& m : player.getMessages()) {
            EXPECT_EQ(m.trackId, 9) << c.what;
            EXPECT_EQ(m.reserved, 0) << c.what;
            EXPECT_EQ(m.loopMode, c.loopMode) << c.what;
        }
        EXPECT_EQ(t->state, c.state_) << c.what;
        EXPECT_NEAR(t->weight, c.weight_, 1e-6f) << c.what;
        // NaN never compares equal, so a NaN expected speed is checked with isnan.
        if (std::isnan(c.speed_)) {
            EXPECT_TRUE(std::isnan(t->speed)) << c.what;
        } else {
            EXPECT_EQ(t->speed, c.speed_) << c.what;
        }
        // Elapsed is plain wall time: the sum of the update steps, whatever the speed, direction
        // or loop mode.
        float elapsed = 0;
        for (uint32_t ms : c.updates)
            elapsed += float(ms);
        EXPECT_EQ(t->elapsed, elapsed) << c.what;
    }
}

TEST(AnimPlayTrack, PositionWithinTheRange)
{
    // A track made outside any player, updated on its own.
    AnimPlayTrack t;
    t.start = 200;
    t.end = 1200;
    t.time = 200;
    t.state = AnimPlayTrack::PLAYING;
    // position = (time - start) / (end - start) = (450 - 200) / 1000 = 0.25.
    t.update(250);
    EXPECT_FLOAT_EQ(t.position, 0.25f);
    t.update(750);  // the end: wraps, position 0
    EXPECT_EQ(t.time, 200u);
    EXPECT_EQ(t.position, 0.0f);
}

TEST(AnimPlayer, SeekRestartsRunningTracks)
{
    AnimPlayer player(nullptr);
    AnimPlayTrack* t = player.addTrack();
    t->start = 0;
    t->end = 1000;
    t->time = 900;
    t->loopCount = 4;
    t->position = 0.9f;
    t->state = AnimPlayTrack::FADING_IN;
    t->fadeIn = 0.3f;
    AnimPlayTrack* stopped = player.addTrack();
    stopped->start = 0;
    stopped->end = 1000;
    stopped->time = 700;
    // Only running tracks are moved. The fading-in track jumps to 500 and has its loopCount and
    // fadeIn reset to 0. The second track, left in its initial state, keeps 700 and is not counted
    // active.
    player.seek(500);
    EXPECT_EQ(t->time, 500u);
    EXPECT_EQ(t->loopCount, 0);
    EXPECT_EQ(t->fadeIn, 0.0f);
    EXPECT_EQ(stopped->time, 700u);
    EXPECT_EQ(player.getActiveTracks().size(), 1u);
    // The next update reaches full weight at once.
    player.update(10);
    EXPECT_EQ(t->weight, 1.0f);
    EXPECT_EQ(t->state, AnimPlayTrack::PLAYING);
}

TEST(AnimPlayer, HandsRunningTracksOverByPriorityInListOrder)
{
    RecordingModel model;
    AnimPlayer player(&model);
    // Track 5 is stopped and left out. The rest go by descending priority, with ties in list
    // order: priority 5 gives ids 1 and 3, priority 3 gives 2, priority 1 gives 0 and 4.
    const int32_t priorities[] = {1, 5, 3, 5, 1, 0};
    for (int32_t i = 0; i < 6; ++i) {
        AnimPlayTrack* t = player.addTrack();
        t->id = i;
        t->priority = priorities[i];
        t->end = 1000;
        t->state = i == 5 ? AnimPlayTrack::STOPPED : AnimPlayTrack::PLAYING;
    }
    player.update(16);
    EXPECT_EQ(model.handed, (std::vector<int32_t>{1, 3, 2, 0, 4}));
    // getActiveIds keeps list order, not priority order.
    EXPECT_EQ(player.getActiveIds(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // seek hands the tracks over too; this is the model's second call.
    player.seek(0);
    EXPECT_EQ(model.handed, (std::vector<int32_t>{1, 3, 2, 0, 4}));

    // Nothing running: the model is still called, with none.
    player.stop(1, 0);
    player.stop(3, 0);
    for (AnimPlayTrack* t : player.getTracks())
        t->state = AnimPlayTrack::STOPPED;
    player.update(16);
    EXPECT_TRUE(model.handed.empty());
    // Three calls in all: the first update, the seek, and the update with nothing running.
    EXPECT_EQ(model.calls, 3);
}

TEST(AnimPlayer, SeventeenRunningTracksAreAllHandedOver)
{
    RecordingModel model;
    AnimPlayer player(&model);
    for (int32_t i = 0; i < 17; ++i) {
        AnimPlayTrack* t = player.addTrack();
        t->id = i;
        t->priority = i % 4;
        t->end = 1000;
        t->state = AnimPlayTrack::PLAYING;
    }
    player.update(16);
    ASSERT_EQ(model.handed.size(), 17u);
    // Starts above every priority i % 4 (0 to 3), so the first id passes; after that, no id may
    // raise the priority.
    int32_t last = 100;
    for (int32_t id : model.handed) {
        EXPECT_LE(id % 4, last);
        last = id % 4;
    }
}

TEST(AnimPlayer, PlayStartsASequenceAndStopFadesIt)
{
    RefPtr<AnimationData> anim = RefPtr<AnimationData>::adopt(new AnimationData);
    anim->getSequences() = {{1, 0, 1000, 0}, {2, 1000, 1600, 0}};
    AnimPlayer player(nullptr);
    const int16_t remap[] = {0, -1, 2};
    AnimPlayParams params;
    params.id = 7;
    params.priority = 3;
    params.fadeIn = 0.5f;
    // Range index 1 picks the second sequence: start 1000, end 1600, with the clock at its start.
    // The track keeps its own copy of remap and holds a reference to anim, so refCount rises to 2.
    AnimPlayTrack* t = player.play(anim.get(), remap, 1, params);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->animation.get(), anim.get());
    EXPECT_EQ(anim->getRefCount(), 2);
    EXPECT_EQ(t->boneRemap, (std::vector<int16_t>{0, -1, 2}));
    EXPECT_EQ(t->rangeIndex, 1);
    EXPECT_EQ(t->start, 1000u);
    EXPECT_EQ(t->end, 1600u);
    EXPECT_EQ(t->time, 1000u);
    EXPECT_EQ(t->state, AnimPlayTrack::FADING_IN);
    EXPECT_EQ(t->weight, 0.0f);
    EXPECT_EQ(t->owner, &player);
    // Index 2 is past the two sequences and -1 is below them; a null animation also gives no
    // track.
    EXPECT_EQ(player.play(anim.get(), remap, 2, params), nullptr);
    EXPECT_EQ(player.play(anim.get(), remap, -1, params), nullptr);
    EXPECT_EQ(player.play(nullptr, remap, 0, params), nullptr);

    // 500 ms equals the 0.5 s fadeIn, so the fade completes in this update.
    player.update(500);
    EXPECT_EQ(t->state, AnimPlayTrack::PLAYING);
    // stop finds the track by params.id 7. Its 0.25 s fade ends within the 250 ms update that
    // follows.
    player.stop(7, 0.25f);
    EXPECT_EQ(t->state, AnimPlayTrack::FADING_OUT);
    player.update(250);
    EXPECT_EQ(t->state, AnimPlayTrack::STOPPED);
    EXPECT_TRUE(player.getActiveIds().empty());
    // Dropping the track releases its reference, so refCount returns to 1.
    player.clearTracks();
    EXPECT_TRUE(player.getTracks().empty());
    EXPECT_EQ(anim->getRefCount(), 1);
}

TEST(AnimPlayer, MessagesLastOneUpdate)
{
    AnimPlayer player(nullptr);
    AnimPlayTrack* t = player.addTrack();
    t->end = 100;
    t->time = 90;
    t->state = AnimPlayTrack::PLAYING;
    // 90 + 20 = 110 passes end 100 and wraps, leaving one message. The next update, from 10 to 30,
    // reaches no end, and the list is emptied.
    player.update(20);
    EXPECT_EQ(player.getMessages().size(), 1u);
    player.update(20);
    EXPECT_TRUE(player.getMessages().empty());
}
