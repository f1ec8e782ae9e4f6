#pragma once
// Keyframe tracks: any parameter can follow keys over the timeline. One
// process-wide map holds a track per keyed parameter; a track's keys stay in
// ascending frame order with one key per frame (evaluation searches them).

#include <tsl/robin_map.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct Cvar;

struct Keyframe {
    // Laid out like Cvar::value; the names are the keys of "sequencer.json".
    float v0 = 0.0f;
    float v1 = 0.0f;
    float v2 = 0.0f;
    float v3 = 0.0f;
    int32_t frame = 0;
};

// Blend between keys: neither flag = step, linear = linear, interpolated
// alone = four-point cubic (linear when the track has exactly two keys).
struct KeyframeTrack {
    std::vector<Keyframe> keys;
    uint8_t highlighted = 1;  // display only
    uint8_t active = 1;       // takes part in ApplyKeyframesAtFrame
    uint8_t interpolated = 1;
    uint8_t linear = 0;
};

using KeyframeValue = std::array<float, 4>;

// Keyed by the parameter's address. A track lives as long as its parameter:
// it moves with a loader-made parameter to the declaration that claims it and
// is removed when the parameter is destroyed. Track references do not survive
// an insertion: look the track up again after anything may have added one.
extern tsl::robin_map<const Cvar*, KeyframeTrack> keyframeTracks;

KeyframeTrack& GetOrCreateKeyframeTrack(Cvar* parameter);
// Null when the parameter has no track.
KeyframeTrack* FindKeyframeTrack(const Cvar* parameter);
// A track exists and holds at least one key.
bool HasKeyframes(const Cvar* parameter);

// Both overwrite the key at that frame or insert one in frame order. A
// parameter without a unique id gets one first: keys are saved by that id.
void SetKeyframe(Cvar* parameter, int32_t frame);
void SetKeyframeValue(Cvar* parameter, int32_t frame, const KeyframeValue& value);
// SetKeyframeValue for each key in list order (a later key at a frame wins),
// in time that grows with the number of keys whatever their order. Answers
// how many keys of the list a later key of the list replaced.
size_t SetKeyframeValues(Cvar* parameter, std::vector<Keyframe> keys);

// Moves the parameter's key at `from` to `to`. The move stops (false) when no
// key is at `from` or another key already holds `to`.
bool MoveKeyframe(Cvar* parameter, int32_t from, int32_t to);
// Adds the delta to every key's frame; frames below 0 become 0. Keys that the
// clamp piles onto one frame collapse into the one that was latest before the
// move.
void ShiftKeyframes(Cvar* parameter, int32_t delta);

// The parameter's own value without keys, else the keys' value at the frame.
KeyframeValue EvaluateKeyframes(const Cvar* parameter, int32_t frame);

// Evaluates every active track of every project's components at the frame.
// With `export_variables` set the results are written into the parameters,
// and the components of the project current at the call are told
// (OnParameterChanged) of each written parameter.
void ApplyKeyframesAtFrame(int32_t frame);
