/*
 * Tests keyframe tracks on parameters: evaluation in step, linear and cubic blending, including
 * frames before and after the keys and tracks with shared or unsorted frames; setting keys singly
 * or in a batch and moving them; applying evaluated values to every project while notifying only
 * the current one; and the lifetime of tracks, which go with their parameter or pass to a
 * declaration that claims a loaded record. Tracks are found from the parameter pointer and made on
 * demand by GetOrCreateKeyframeTrack. Every test builds its components through the TimelineTest
 * fixture.
 */
#include "app/keyframes.h"

#include "graph/cvar_register.h"
#include "timeline_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

// Maps to the track's two flags: cubic sets interpolated, linear sets linear, step clears both.
enum class Blend { Step, Linear, Cubic };

// Both flags are written every time, so a case never keeps the blend of an earlier one; the track
// is made if the parameter has none.
void setBlend(Cvar* parameter, Blend blend)
{
    KeyframeTrack& track = GetOrCreateKeyframeTrack(parameter);
    track.interpolated = blend == Blend::Cubic ? 1 : 0;
    track.linear = blend == Blend::Linear ? 1 : 0;
}

}  // namespace

using Keyframes = TimelineTest;

TEST_F(Keyframes, EvaluationTable)
{
    // The wave alternates 0 and 1 every ten frames; linearly, frame 5 gives 0.5 and frame 12 gives
    // 1 + (0 - 1) * 2/10 = 0.8.
    const std::vector<std::pair<int32_t, float>> wave = {{0, 0.0f}, {10, 1.0f}, {20, 0.0f}, {30, 1.0f}};
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, float>> keys;
        Blend blend;
        int32_t frame;
        float expected;
    };
    // Cubic gives 0.625 and 0.375 in the outer segments, mirror images, and 0.5 midway through the
    // middle one. Every blend holds the first key's value before it and the last key's after it,
    // and two keys in cubic mode blend linearly, 0.3 at frame 3.
    const Case cases[] = {
        {"cubic, first segment", wave, Blend::Cubic, 5, 0.625f},
        {"cubic, middle segment", wave, Blend::Cubic, 15, 0.5f},
        {"cubic, last segment", wave, Blend::Cubic, 25, 0.375f},
        {"cubic, on a key", wave, Blend::Cubic, 10, 1.0f},
        {"step holds the key", wave, Blend::Step, 10, 1.0f},
        {"step holds until the next key", wave, Blend::Step, 19, 1.0f},
        {"step on the next key", wave, Blend::Step, 20, 0.0f},
        {"linear", wave, Blend::Linear, 5, 0.5f},
        {"linear, quarter", wave, Blend::Linear, 12, 0.8f},
        {"step before the first key", wave, Blend::Step, -5, 0.0f},
        {"linear before the first key", wave, Blend::Linear, -5, 0.0f},
        {"cubic before the first key", wave, Blend::Cubic, -5, 0.0f},
        {"step after the last key", wave, Blend::Step, 40, 1.0f},
        {"linear after the last key", wave, Blend::Linear, 40, 1.0f},
        {"cubic after the last key", wave, Blend::Cubic, 40, 1.0f},
        {"one key, before", {{50, 3.0f}}, Blend::Cubic, -100, 3.0f},
        {"one key, after", {{50, 3.0f}}, Blend::Linear, 100, 3.0f},
        {"two keys in cubic mode blend linearly", {{0, 0.0f}, {10, 1.0f}}, Blend::Cubic, 3, 0.3f},
        {"two keys in step mode", {{0, 0.0f}, {10, 1.0f}}, Blend::Step, 9, 0.0f},
        {"keys at negative frames", {{-20, 2.0f}, {-10, 4.0f}}, Blend::Linear, -15, 3.0f},
    };
    for (const Case& c : cases) {
        // A fresh component for each case, so no keys carry over.
        KeyedComponent component("c");
        setKeys(&component.gain, c.keys);
        setBlend(&component.gain, c.blend);
        KeyframeValue value = EvaluateKeyframes(&component.gain, c.frame);
        // The second channel must stay 0 for these one-value keys.
        EXPECT_NEAR(value[0], c.expected, 1e-6f) << c.what;
        EXPECT_EQ(value[1], 0.0f) << c.what;
    }
}

TEST_F(Keyframes, AllFourChannelsFollowTheKeys)
{
    KeyedComponent component("c");
    // Each channel follows its own keys; with two keys the default cubic mode blends linearly, so
    // frame 5 lands on each channel's midpoint, 0..3 against 10..13 giving 5..8.
    SetKeyframeValue(&component.color, 0, {0.0f, 1.0f, 2.0f, 3.0f});
    SetKeyframeValue(&component.color, 10, {10.0f, 11.0f, 12.0f, 13.0f});
    KeyframeValue expected = {5.0f, 6.0f, 7.0f, 8.0f};
    EXPECT_EQ(EvaluateKeyframes(&component.color, 5), expected);
}

TEST_F(Keyframes, AFlatSegmentHoldsItsValueExactlyAtEveryFrame)
{
    // Saved projects store the evaluated value: any drift shows up as a changed file.
    KeyedComponent component("c");
    // Exact equality, not nearness, is checked at each of the 3097 frames of the flat first
    // segment.
    setKeys(&component.gain, {{0, 120.0f}, {3097, 120.0f}, {5994, 60.0f}, {6194, 160.0f}});
    setBlend(&component.gain, Blend::Linear);
    for (int32_t frame = 0; frame < 3097; ++frame)
        ASSERT_EQ(EvaluateKeyframes(&component.gain, frame)[0], 120.0f) << "frame " << frame;
}

TEST_F(Keyframes, WithoutKeysTheParameterKeepsItsValue)
{
    KeyedComponent component("c");
    // Only the fourth channel is set here; the other three are the component's defaults, as the
    // expected value shows.
    component.color.value[3] = 0.75f;
    KeyframeValue own = {1.0f, 0.5f, 0.25f, 0.75f};
    EXPECT_FALSE(HasKeyframes(&component.color));
    EXPECT_EQ(EvaluateKeyframes(&component.color, 7), own);
    GetOrCreateKeyframeTrack(&component.color);  // an empty track
    EXPECT_FALSE(HasKeyframes(&component.color));
    EXPECT_EQ(EvaluateKeyframes(&component.color, 7), own);
}

// Keys sharing a frame, or a track put out of order by hand, never divide by
// zero: whatever the order, every value stays finite and within the keys.
TEST_F(Keyframes, KeysOnOneFrameOrOutOfOrderNeverGiveInfOrNaN)
{
    KeyedComponent component("c");
    KeyframeTrack& track = GetOrCreateKeyframeTrack(&component.gain);
    // Keys are given as four values then the frame: frames 0, 10, 10 and 20, the two at 10 holding
    // 1 and 5. Every blend must give 5 at frame 10, the later of the keys sharing it.
    track.keys = {{0.0f, 0, 0, 0, 0}, {1.0f, 0, 0, 0, 10}, {5.0f, 0, 0, 0, 10}, {2.0f, 0, 0, 0, 20}};
    for (Blend blend : {Blend::Linear, Blend::Cubic, Blend::Step}) {
        setBlend(&component.gain, blend);
        EXPECT_FLOAT_EQ(EvaluateKeyframes(&component.gain, 10)[0], 5.0f);
    }

    // A fixed seed, so every run checks the same 300 tracks of five keys on frames -3 to 3,
    // unsorted and often repeated, with the two flags cycling through their combinations.
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> frames(-3, 3);
    for (int round = 0; round < 300; ++round) {
        KeyframeTrack& shuffled = GetOrCreateKeyframeTrack(&component.gain);
        shuffled.keys.clear();
        for (int k = 0; k < 5; ++k)
            shuffled.keys.push_back({float(k), 0, 0, 0, frames(random)});
        shuffled.interpolated = round % 2 ? 1 : 0;
        shuffled.linear = round % 3 == 0 ? 1 : 0;
        // Frames -4 and 4 lie outside the keys, covering the before and after cases too.
        for (int32_t frame = -4; frame <= 4; ++frame) {
            float value = EvaluateKeyframes(&component.gain, frame)[0];
            ASSERT_TRUE(std::isfinite(value)) << "round " << round << " frame " << frame;
        }
    }
}

TEST_F(Keyframes, SetKeyframeReplacesAtAFrameAndInsertsInFrameOrder)
{
    KeyedComponent component("c");
    // The id is cleared first, so the check below shows that setting a key assigns one.
    component.gain.uuid = 0;
    component.gain.value[0] = 0.25f;
    SetKeyframe(&component.gain, 20);
    // Keys are saved by the parameter's id, so a parameter without one gets one.
    EXPECT_NE(component.gain.uuid, 0u);
    component.gain.value[0] = 0.75f;
    // A second key at frame 20 replaces the first, taking the current value 0.75.
    SetKeyframe(&component.gain, 20);
    SetKeyframeValue(&component.gain, 5, {1.0f, 0.0f, 0.0f, 0.0f});
    SetKeyframeValue(&component.gain, 30, {2.0f, 0.0f, 0.0f, 0.0f});
    SetKeyframeValue(&component.gain, 10, {3.0f, 0.0f, 0.0f, 0.0f});

    // Keys set at 5, 30 and 10 land in frame order around 20.
    EXPECT_EQ(keyFrames(&component.gain), (std::vector<int32_t>{5, 10, 20, 30}));
    // Index 2 is frame 20, which holds the replacing key's 0.75, not 0.25.
    EXPECT_EQ(FindKeyframeTrack(&component.gain)->keys[2].v0, 0.75f);

    const KeyframeTrack& track = *FindKeyframeTrack(&component.gain);
    // A track made by setting a key starts highlighted, active and cubic.
    EXPECT_EQ(track.highlighted, 1);
    EXPECT_EQ(track.active, 1);
    EXPECT_EQ(track.interpolated, 1);
    EXPECT_EQ(track.linear, 0);
}

// Setting many keys at once gives the track that setting them one by one in
// list order gives: shuffled frames, repeated frames (the later one wins) and
// keys already on the track (kept unless a new key takes their frame).
TEST_F(Keyframes, SettingManyKeysAtOnceIsSettingThemOneByOne)
{
    // Each round first gives both parameters 0, 3, 6 or 9 keys on the same random frames, so the
    // batch meets keys already on the track.
    std::mt19937 random(77);
    for (int round = 0; round < 20; ++round) {
        KeyedComponent once("once");
        KeyedComponent oneByOne("oneByOne");
        once.gain.uuid = 0;
        std::uniform_int_distribution<int32_t> frame(-20, 60);
        for (int k = 0; k < round % 4 * 3; ++k) {
            const int32_t at = frame(random);
            for (Cvar* parameter : {&once.gain, &oneByOne.gain})
                SetKeyframeValue(parameter, at, {float(k), 1.0f, 0.0f, 0.0f});
        }
        std::vector<Keyframe> keys;
        // Forty keys on frames -20 to 60 often share a frame; the set counts distinct frames, so
        // 40 minus that count is the batch's expected return.
        for (int k = 0; k < 40; ++k)
            keys.push_back({float(100 + k), float(k), 0.5f, -1.0f, frame(random)});
        std::set<int32_t> frames;
        for (const Keyframe& key : keys)
            frames.insert(key.frame);
        // Counted: the keys of the list that a later one at their frame replaced.
        EXPECT_EQ(SetKeyframeValues(&once.gain, keys), keys.size() - frames.size()) << round;
        // The reference: the same keys set one at a time, in list order.
        for (const Keyframe& key : keys)
            SetKeyframeValue(&oneByOne.gain, key.frame, {key.v0, key.v1, key.v2, key.v3});

        const std::vector<Keyframe>& got = FindKeyframeTrack(&once.gain)->keys;
        const std::vector<Keyframe>& expected = FindKeyframeTrack(&oneByOne.gain)->keys;
        ASSERT_EQ(got.size(), expected.size()) << round;
        // v0 tells which key won a shared frame, v3 that every channel was copied.
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame, expected[i].frame) << round << " " << i;
            EXPECT_EQ(got[i].v0, expected[i].v0) << round << " " << i;
            EXPECT_EQ(got[i].v3, expected[i].v3) << round << " " << i;
        }
        EXPECT_NE(once.gain.uuid, 0u) << "keys are saved by the parameter's id";
    }
}

TEST_F(Keyframes, MovingAKeyKeepsFrameOrderAndStopsOnAnOccupiedFrame)
{
    KeyedComponent component("c");
    setKeys(&component.gain, {{0, 0.0f}, {10, 1.0f}, {20, 2.0f}});
    struct Case {
        int32_t from;
        int32_t to;
        bool moved;
        std::vector<int32_t> frames;
    };
    // The cases run in order on one track, each from the previous case's frames. A key at the
    // destination stops the move and leaves the track unchanged; a key moved to its own frame
    // reports true.
    const Case cases[] = {
        {10, 25, true, {0, 20, 25}},    // passes a key
        {25, -5, true, {-5, 0, 20}},    // passes two, into negative frames
        {0, 20, false, {-5, 0, 20}},    // the move stops: 20 holds a key
        {7, 8, false, {-5, 0, 20}},     // nothing at 7
        {20, 20, true, {-5, 0, 20}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MoveKeyframe(&component.gain, c.from, c.to), c.moved) << c.from << " -> " << c.to;
        EXPECT_EQ(keyFrames(&component.gain), c.frames) << c.from << " -> " << c.to;
    }
    // The key now at -5 holds 1, the value of the key first at 10: values travel with their keys.
    EXPECT_EQ(FindKeyframeTrack(&component.gain)->keys[0].v0, 1.0f);
    // The color has no keys here, so there is nothing to move.
    EXPECT_FALSE(MoveKeyframe(&component.color, 0, 1));
}

TEST_F(Keyframes, ApplyWritesEveryProjectButTellsOnlyTheCallersProject)
{
    // Two projects keyed alike; the second is made current so the test can tell which one hears of
    // changes.
    Project* first = addProject("first");
    KeyedComponent* inFirst = addComponent(first, "a");
    Project* second = addProject("second");
    KeyedComponent* inSecond = addComponent(second, "b");
    for (KeyedComponent* component : {inFirst, inSecond}) {
        setKeys(&component->gain, {{0, 0.0f}, {10, 1.0f}});
        SetKeyframeValue(&component->position, 0, {1.0f, 2.0f, 3.0f, 0.0f});
        setKeys(&component->color, {{0, 0.0f}, {10, 1.0f}});
        // The color has keys but an inactive track, so applying must leave its value alone.
        GetOrCreateKeyframeTrack(&component->color).active = 0;
    }
    MakeProjectCurrent(second);

    // With export_variables false nothing checked is written: the first gain keeps 0.5, the second
    // position stays 0, and no change is reported.
    export_variables = false;
    ApplyKeyframesAtFrame(2);
    EXPECT_EQ(inFirst->gain.value[0], 0.5f);  // the declared value, untouched
    EXPECT_EQ(inSecond->position.value[2], 0.0f);
    EXPECT_TRUE(inSecond->changed.empty());

    export_variables = true;
    // Frame 2 of gain's keys, 0 to 1 over frames 0..10, gives 0.2 in both projects; position has
    // one key, whose value holds at every frame.
    ApplyKeyframesAtFrame(2);
    for (KeyedComponent* component : {inFirst, inSecond}) {
        EXPECT_FLOAT_EQ(component->gain.value[0], 0.2f);
        EXPECT_EQ(component->position.value[2], 3.0f);
        EXPECT_EQ(component->color.value[0], 1.0f) << "an inactive track is not written";
    }
    EXPECT_TRUE(inFirst->changed.empty());
    // Only the current project's component is told, once per written parameter, gain then
    // position; the inactive color is not among them.
    EXPECT_EQ(inSecond->changed, (std::vector<Cvar*>{&inSecond->gain, &inSecond->position}));
    // The current project is the same after writing into the other project.
    EXPECT_EQ(CurrentProject, second);

    // Told on every call, changed or not.
    ApplyKeyframesAtFrame(2);
    // A second apply at the same frame reports both parameters again though nothing changed,
    // giving four.
    EXPECT_EQ(inSecond->changed.size(), 4u);
}

// ---- Tracks never outlive their parameter ----

TEST_F(Keyframes, ADestroyedParameterTakesItsTrackAlong)
{
    // keyframeTracks is the global store; its size counts the tracks of all parameters.
    size_t before = keyframeTracks.size();
    auto component = std::make_unique<KeyedComponent>("c");
    setKeys(&component->gain, {{0, 1.0f}});
    setKeys(&component->position, {{0, 1.0f}});
    EXPECT_EQ(keyframeTracks.size(), before + 2);
    // Destroying the component removes both of its tracks.
    component.reset();
    EXPECT_EQ(keyframeTracks.size(), before);

    // Whatever memory the next component gets, it starts without keys.
    for (int i = 0; i < 8; ++i) {
        // Repeated creation makes reuse of the freed memory likely; no fresh parameter may find a
        // leftover track.
        KeyedComponent fresh("fresh");
        EXPECT_FALSE(HasKeyframes(&fresh.gain));
        EXPECT_FALSE(HasKeyframes(&fresh.position));
    }
}

TEST_F(Keyframes, AClaimedLoaderRecordHandsItsTrackToTheDeclaration)
{
    // A loader-made record owned by the branch: unclaimed, id 4242, keys at frames 0 and 10,
    // linear blending.
    CvarTreeNode branch("branch", nullptr);
    auto owned = std::make_unique<Cvar>();
    owned->name = "Gain";
    owned->uuid = 4242;
    owned->loaderAllocated = 1;
    owned->unclaimed = 1;
    Cvar* loaded = branch.AdoptCvar(std::move(owned));
    branch.cvars.push_back(loaded);
    setKeys(loaded, {{0, 1.0f}, {10, 2.0f}});
    GetOrCreateKeyframeTrack(loaded).linear = 1;

    Cvar declared;
    // Registering a float of the same name under the branch claims the record: the declaration
    // takes its id and its track, keys and blend mode included, and the record keeps no track.
    CvarTreeRegisterFloat(&declared, "Gain", 0.5f, 0.0f, 1.0f, 2, &branch);
    EXPECT_EQ(declared.uuid, 4242u);
    ASSERT_TRUE(HasKeyframes(&declared));
    EXPECT_EQ(keyFrames(&declared), (std::vector<int32_t>{0, 10}));
    EXPECT_EQ(FindKeyframeTrack(&declared)->linear, 1);
    EXPECT_EQ(FindKeyframeTrack(loaded), nullptr);
}
