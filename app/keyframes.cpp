#include "app/keyframes.h"

#include "app/sequence.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/ids.h"
#include "graph/project.h"

#include <algorithm>
#include <limits>

tsl::robin_map<const Cvar*, KeyframeTrack> keyframeTracks;

namespace {

// Parameters owned by static objects may die after the map: the hooks check
// this first. Defined after the map, so it is cleared before the map goes.
bool g_tracksAlive = false;
struct TracksLifetime {
    TracksLifetime() { g_tracksAlive = true; }
    ~TracksLifetime() { g_tracksAlive = false; }
} g_tracksLifetime;

void onCvarDestroyed(Cvar* cvar)
{
    if (g_tracksAlive && !keyframeTracks.empty())
        keyframeTracks.erase(cvar);
}

void onCvarClaimed(Cvar* loaded, Cvar* claiming)
{
    if (!g_tracksAlive)
        return;
    auto found = keyframeTracks.find(loaded);
    if (found == keyframeTracks.end())
        return;
    KeyframeTrack track = std::move(found.value());
    keyframeTracks.erase(found);
    // Keys set on the declared parameter itself are newer than the file's.
    if (!HasKeyframes(claiming))
        keyframeTracks.insert_or_assign(claiming, std::move(track));
}

void ensureHooks()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    CvarAddDestroyCallback(onCvarDestroyed);
    CvarAddClaimCallback(onCvarClaimed);
}

KeyframeValue keyValue(const Keyframe& key)
{
    return {key.v0, key.v1, key.v2, key.v3};
}

bool frameBefore(const Keyframe& key, int32_t frame)
{
    return key.frame < frame;
}

bool frameAfter(int32_t frame, const Keyframe& key)
{
    return frame < key.frame;
}

void setKey(Cvar* parameter, int32_t frame, const KeyframeValue& value)
{
    if (parameter->uuid == 0)
        parameter->uuid = nextUniqueId();
    std::vector<Keyframe>& keys = GetOrCreateKeyframeTrack(parameter).keys;
    Keyframe key{value[0], value[1], value[2], value[3], frame};
    // Files list keys in frame order: appending is the common case.
    if (keys.empty() || keys.back().frame < frame) {
        keys.push_back(key);
        return;
    }
    auto at = std::lower_bound(keys.begin(), keys.end(), frame, frameBefore);
    if (at != keys.end() && at->frame == frame)
        *at = key;
    else
        keys.insert(at, key);
}

KeyframeValue evaluateTrack(const KeyframeTrack& track, int32_t frame)
{
    const std::vector<Keyframe>& keys = track.keys;
    if (keys.size() == 1)
        return keyValue(keys.front());
    auto after = std::upper_bound(keys.begin(), keys.end(), frame, frameAfter);
    if (after == keys.begin())
        return keyValue(keys.front());
    size_t c = size_t(after - keys.begin()) - 1;
    if (!track.interpolated && !track.linear)
        return keyValue(keys[c]);
    if (c + 1 == keys.size())
        return keyValue(keys.back());

    // The search leaves frame(c) <= frame < frame(c + 1), even for keys that
    // share a frame or are out of order; should that ever not hold, the key
    // is held rather than divided by zero.
    int64_t span = int64_t(keys[c + 1].frame) - keys[c].frame;
    if (span <= 0)
        return keyValue(keys[c]);
    float u = float(int64_t(frame) - keys[c].frame) / float(span);

    KeyframeValue y1 = keyValue(keys[c]);
    KeyframeValue y2 = keyValue(keys[c + 1]);
    KeyframeValue result;
    if (keys.size() == 2 || track.linear) {
        // Written from the first key so that a flat segment stays exactly
        // flat: the blended form drifts by an ulp, and the drift is saved.
        for (int i = 0; i < 4; ++i)
            result[i] = y1[i] + (y2[i] - y1[i]) * u;
        return result;
    }
    KeyframeValue y0 = keyValue(keys[c == 0 ? 0 : c - 1]);
    KeyframeValue y3 = keyValue(keys[std::min(c + 2, keys.size() - 1)]);
    for (int i = 0; i < 4; ++i) {
        float a0 = y3[i] - y2[i] - y0[i] + y1[i];
        float a1 = y0[i] - y1[i] - a0;
        float a2 = y2[i] - y0[i];
        result[i] = a0 * u * u * u + a1 * u * u + a2 * u + y1[i];
    }
    return result;
}

}  // namespace

// ---- Tracks ----

KeyframeTrack& GetOrCreateKeyframeTrack(Cvar* parameter)
{
    ensureHooks();
    return keyframeTracks[parameter];
}

KeyframeTrack* FindKeyframeTrack(const Cvar* parameter)
{
    auto found = keyframeTracks.find(parameter);
    return found == keyframeTracks.end() ? nullptr : &found.value();
}

bool HasKeyframes(const Cvar* parameter)
{
    const KeyframeTrack* track = FindKeyframeTrack(parameter);
    return track && !track->keys.empty();
}

void SetKeyframe(Cvar* parameter, int32_t frame)
{
    setKey(parameter, frame, {parameter->value[0], parameter->value[1], parameter->value[2], parameter->value[3]});
}

void SetKeyframeValue(Cvar* parameter, int32_t frame, const KeyframeValue& value)
{
    setKey(parameter, frame, value);
}

size_t SetKeyframeValues(Cvar* parameter, std::vector<Keyframe> keys)
{
    if (keys.empty())
        return 0;
    if (parameter->uuid == 0)
        parameter->uuid = nextUniqueId();
    // One sort, whatever the order: set one by one, keys in reverse order
    // would each be inserted at the front.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
    size_t kept = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (kept > 0 && keys[kept - 1].frame == keys[i].frame)
            keys[kept - 1] = keys[i];  // a later key at a frame replaces an earlier one
        else
            keys[kept++] = keys[i];
    }
    const size_t replaced = keys.size() - kept;
    keys.resize(kept);

    std::vector<Keyframe>& existing = GetOrCreateKeyframeTrack(parameter).keys;
    if (existing.empty()) {
        existing = std::move(keys);
        return replaced;
    }
    std::vector<Keyframe> merged;
    merged.reserve(existing.size() + keys.size());
    size_t e = 0;
    size_t k = 0;
    while (e < existing.size() || k < keys.size()) {
        if (k == keys.size() || (e < existing.size() && existing[e].frame < keys[k].frame)) {
            merged.push_back(existing[e++]);
        } else {
            if (e < existing.size() && existing[e].frame == keys[k].frame)
                ++e;
            merged.push_back(keys[k++]);
        }
    }
    existing = std::move(merged);
    return replaced;
}

bool MoveKeyframe(Cvar* parameter, int32_t from, int32_t to)
{
    KeyframeTrack* track = FindKeyframeTrack(parameter);
    if (!track)
        return false;
    std::vector<Keyframe>& keys = track->keys;
    auto source = std::lower_bound(keys.begin(), keys.end(), from, frameBefore);
    if (source == keys.end() || source->frame != from)
        return false;
    if (from == to)
        return true;
    auto target = std::lower_bound(keys.begin(), keys.end(), to, frameBefore);
    if (target != keys.end() && target->frame == to)
        return false;
    source->frame = to;
    if (target > source)
        std::rotate(source, source + 1, target);
    else
        std::rotate(target, source, source + 1);
    return true;
}

void ShiftKeyframes(Cvar* parameter, int32_t delta)
{
    KeyframeTrack* track = FindKeyframeTrack(parameter);
    if (!track || delta == 0)
        return;
    std::vector<Keyframe>& keys = track->keys;
    for (Keyframe& key : keys) {
        int64_t moved = int64_t(key.frame) + delta;
        key.frame = int32_t(std::clamp<int64_t>(moved, 0, std::numeric_limits<int32_t>::max()));
    }
    // The clamp keeps the order but may pile keys onto one frame: keep the
    // last of each run.
    size_t kept = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i + 1 < keys.size() && keys[i + 1].frame == keys[i].frame)
            continue;
        keys[kept++] = keys[i];
    }
    keys.resize(kept);
}

// ---- Evaluation ----

KeyframeValue EvaluateKeyframes(const Cvar* parameter, int32_t frame)
{
    const KeyframeTrack* track = FindKeyframeTrack(parameter);
    if (!track || track->keys.empty())
        return {parameter->value[0], parameter->value[1], parameter->value[2], parameter->value[3]};
    return evaluateTrack(*track, frame);
}

void ApplyKeyframesAtFrame(int32_t frame)
{
    // Without export nothing is written and nobody is told.
    if (!export_variables)
        return;
    Project* callerProject = CurrentProject;
    const std::vector<Project*> projects = ProjectList;
    std::vector<Cvar*> parameters;
    for (Project* project : projects) {
        MakeProjectCurrent(project);
        const bool notify = project == callerProject;
        const std::vector<EngineComponent*>& components = *project->components;
        for (size_t i = 0; i < components.size(); ++i) {
            CvarTreeNode* tree = components[i]->GetParameterTree();
            EngineComponent* owner = notify ? CvarTreeNode::FindOwner(tree) : nullptr;
            CvarTreeCollect(parameters, tree, -1);
            for (Cvar* parameter : parameters) {
                // Looked up for each parameter: a notified component may have
                // destroyed parameters (and their tracks) of its own.
                const KeyframeTrack* track = FindKeyframeTrack(parameter);
                if (!track || track->keys.empty() || !track->active)
                    continue;
                KeyframeValue value = evaluateTrack(*track, frame);
                std::copy(value.begin(), value.end(), parameter->value);
                if (owner)
                    owner->OnParameterChanged(parameter);
            }
        }
    }
    if (callerProject)
        MakeProjectCurrent(callerProject);
}
