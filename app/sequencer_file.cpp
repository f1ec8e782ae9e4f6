/*
 * Saves and loads the timeline file as JSON. A load parses the whole document first. FileReader
 * then checks it and copies it into FileContents, stopping at the first problem with a path such
 * as /components/2/uuid. Only after that does the timeline or any track change, through
 * applyGlobal, applyProject and applyComponents, so a file that fails leaves the timeline
 * unchanged. Tracks whose component or parameter is absent are held per project in g_kept and
 * written back by Save alongside the live tracks. A quit query polled while keys are read can end
 * a large load, and LoadStopped reports that afterwards.
 */
#include "app/sequencer_file.h"

#include "app/keyframes.h"
#include "app/sequence.h"
#include "engine/data.h"
#include "engine/log.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/cvar_json.h"
#include "graph/held_files.h"
#include "graph/json_text.h"
#include "graph/project.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using json = nlohmann::json;

// While this is null the reader cannot be stopped early.
SequencerLoadStopQuery SequencerLoadStop = nullptr;

namespace {

// ---- What a file holds, read and checked whole before anything changes ----

struct GlobalSection {
    std::string audioTrackName;
    bool exportTimeToGlobal = false;
    bool exportVariables = false;
    bool previewSelectedLayer = false;
    int32_t frameCurrent = 0;
    int32_t frameEnd = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    // The value used when the file gives no usable zoom; applyGlobal still writes it over the
    // sequence's own value.
    float viewFrameRange = 0.4f;
    int32_t viewFrameStart = 0;
};

struct ProjectSection {
    bool hasRanges = false;  // else the older form: one range on the element itself
    std::vector<FrameRange> ranges;
};

struct CvarSection {
    uint64_t uuid = 0;
    KeyframeTrack track;  // its keys in file order and its flags
    // Each key's frame as the file writes it, before it is read within 32 bits.
    std::vector<double> writtenFrames;
};

struct ComponentSection {
    uint64_t uuid = 0;
    std::vector<CvarSection> cvars;
};

struct FileContents {
    std::optional<GlobalSection> global;
    std::optional<ProjectSection> project;  // the element naming the current project
    std::vector<ComponentSection> components;
};

// Reads one JSON document into FileContents; the first problem found stops
// it and is described in `error` with the member's path ("/global/frame_end").
class FileReader {
public:
    bool read(const json& root, const std::string& projectName, FileContents& out);
    std::string error;
    // A quit request ended the reading.
    bool stopped = false;

private:
    // Asked every 65,536 keys: a file of millions takes seconds.
    bool stopRequested()
    {
        // The && means the query is asked only when the low 16 bits of the counter come back to
        // zero. Once stopped is set it stays set, so every later key also reports the stop.
        if ((++m_keys & 0xFFFF) == 0 && SequencerLoadStop && SequencerLoadStop())
            stopped = true;
        return stopped;
    }
    uint64_t m_keys = 0;

    bool fail(const std::string& where, const char* problem)
    {
        // An empty path names the root: fail("", "is not an object") gives "the top level is not
        // an object".
        error = fmt::format("{} {}", where.empty() ? "the top level" : where, problem);
        return false;
    }
    static const json* member(const json& object, const char* key)
    {
        auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }

    bool readInt(const json& object, const std::string& at, const char* key, bool required, int32_t& out,
                 bool unsignedForm = false);
    bool readKeyValue(const json& object, const std::string& at, const char* key, float& out);
    bool readZoom(const json& object, const std::string& at, const char* key, float& out);
    bool readBool(const json& object, const std::string& at, const char* key, bool& out);
    bool readUuid(const json& object, const std::string& at, uint64_t& out);
    bool readArray(const json& object, const std::string& at, const char* key, const json*& out);
    bool readRange(const json& object, const std::string& at, FrameRange& out);

    bool readGlobal(const json& global, GlobalSection& out);
    bool readProjects(const json& projects, const std::string& projectName, std::optional<ProjectSection>& out);
    bool readComponents(const json& components, std::vector<ComponentSection>& out);
    bool readCvar(const json& cvar, const std::string& at, CvarSection& out);
};

// Integers, unsigned integers, floats (truncated toward zero) and booleans
// are numbers. One beyond 32 bits is read as the nearest end, never wrapped
// round. The fields written in their unsigned form take the 32-bit view of
// values up to 4294967295, so 4294967295 reads back as -1.
bool numberToInt(const json& value, bool unsignedForm, int32_t& out)
{
    constexpr double kLowest = std::numeric_limits<int32_t>::min();
    const double highest = unsignedForm ? double(std::numeric_limits<uint32_t>::max())
                                        : double(std::numeric_limits<int32_t>::max());
    double number = 0.0;
    switch (value.type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        number = std::trunc(value.get<double>());
        if (std::isnan(number))
            return false;
        break;
    case json::value_t::boolean:
        number = value.get<bool>() ? 1.0 : 0.0;
        break;
    default:
        return false;
    }
    // For example, 3.9 becomes 3 and -2.5 becomes -2, while 5e9 clamps to INT32_MAX. With
    // unsignedForm, 4294967295 passes the range check.
    if (number < kLowest)
        out = std::numeric_limits<int32_t>::min();
    else if (number > highest)
        out = std::numeric_limits<int32_t>::max();
    else
        out = int32_t(uint32_t(int64_t(number)));
    return true;
}

// A number beyond the float range is an infinity, as the float conversion of
// the parameter files makes it.
float narrowToFloat(double number)
{
    // 0x1p128 is 2 to the power 128, just beyond the largest float. Anything smaller converts
    // directly, and a NaN passes through; 1e39 becomes positive infinity.
    if (std::isnan(number) || std::fabs(number) < 0x1p128)
        return float(number);
    return number > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

bool numberToFloat(const json& value, float& out)
{
    switch (value.type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        out = narrowToFloat(value.get<double>());
        return true;
    case json::value_t::boolean:
        out = value.get<bool>() ? 1.0f : 0.0f;
        return true;
    default:
        return false;
    }
}

// Key values are parameter values: any float. JSON has no NaN or infinity, so
// NaN is written as null (read back as NaN, as the parameter files do) and an
// infinity as a number beyond the float range.
json keyValueJson(float value)
{
    return CvarFloatToJson(value);
}

bool keyValue(const json& value, float& out)
{
    if (value.is_null()) {
        out = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    return numberToFloat(value, out);
}

bool FileReader::readInt(const json& object, const std::string& at, const char* key, bool required, int32_t& out,
                         bool unsignedForm)
{
    const json* value = member(object, key);
    if (!value)
        return required ? fail(at + "/" + key, "is missing") : true;
    if (!numberToInt(*value, unsignedForm, out))
        return fail(at + "/" + key, "is not a 32-bit number");
    return true;
}

bool FileReader::readKeyValue(const json& object, const std::string& at, const char* key, float& out)
{
    const json* value = member(object, key);
    if (!value)
        return fail(at + "/" + key, "is missing");
    if (!keyValue(*value, out))
        return fail(at + "/" + key, "is not a number");
    return true;
}

// The zoom of the timeline widget: a value it cannot use keeps the default.
bool FileReader::readZoom(const json& object, const std::string& at, const char* key, float& out)
{
    const json* value = member(object, key);
    // Absent and null both keep the default. A finite number replaces it, while an infinity is
    // ignored rather than treated as an error.
    if (!value || value->is_null())
        return true;
    float zoom = 0.0f;
    if (!numberToFloat(*value, zoom))
        return fail(at + "/" + key, "is not a number");
    if (std::isfinite(zoom))
        out = zoom;
    return true;
}

bool FileReader::readBool(const json& object, const std::string& at, const char* key, bool& out)
{
    const json* value = member(object, key);
    // An absent boolean keeps the caller's default. Unlike readInt, this accepts no numbers.
    if (!value)
        return true;
    if (!value->is_boolean())
        return fail(at + "/" + key, "is not a boolean");
    out = value->get<bool>();
    return true;
}

// A missing id reads as 0, which attaches nothing.
bool FileReader::readUuid(const json& object, const std::string& at, uint64_t& out)
{
    const json* value = member(object, "uuid");
    if (!value)
        return true;
    // Negative integers and any float fail: 42 and 18446744073709551615 are accepted, while -1 and
    // 4.0 are not.
    if (value->is_number_unsigned()) {
        out = value->get<uint64_t>();
        return true;
    }
    if (value->is_number_integer() && value->get<int64_t>() >= 0) {
        out = uint64_t(value->get<int64_t>());
        return true;
    }
    return fail(at + "/uuid", "is not an unsigned integer");
}

bool FileReader::readArray(const json& object, const std::string& at, const char* key, const json*& out)
{
    out = member(object, key);
    // An absent member sets out to null and succeeds; callers treat that as an empty list.
    if (out && !out->is_array())
        return fail(at + "/" + key, "is not an array");
    return true;
}

bool FileReader::readRange(const json& object, const std::string& at, FrameRange& out)
{
    // Both ends are required, and the short circuit stops at the first failure so that error names
    // it.
    return readInt(object, at, "frame_start", true, out.start) && readInt(object, at, "frame_end", true, out.end);
}

bool FileReader::readGlobal(const json& global, GlobalSection& out)
{
    const std::string at = "/global";
    if (!global.is_object())
        return fail(at, "is not an object");
    // Optional, but when present it must be a string.
    if (const json* track = member(global, "audio_track_name")) {
        if (!track->is_string())
            return fail(at + "/audio_track_name", "is not a string");
        out.audioTrackName = track->get<std::string>();
    }
    // Checked in this order, and the first failure names its member. frame_end and both loop ends
    // use the unsigned form that Save writes; view_frame_start is optional. frame_start is never
    // read.
    return readBool(global, at, "export_time_to_global", out.exportTimeToGlobal) &&
           readBool(global, at, "export_variables", out.exportVariables) &&
           readBool(global, at, "preview_selected_layer", out.previewSelectedLayer) &&
           readInt(global, at, "frame_current", true, out.frameCurrent) &&
           readInt(global, at, "frame_end", true, out.frameEnd, true) &&
           readInt(global, at, "loop_start", true, out.loopStart, true) &&
           readInt(global, at, "loop_end", true, out.loopEnd, true) &&
           readZoom(global, at, "view_frame_range", out.viewFrameRange) &&
           readInt(global, at, "view_frame_start", false, out.viewFrameStart);
}

// Only elements up to the first one naming the project are looked at.
bool FileReader::readProjects(const json& projects, const std::string& projectName,
                              std::optional<ProjectSection>& out)
{
    for (size_t i = 0; i < projects.size(); ++i) {
        const json& element = projects[i];
        const std::string at = fmt::format("/projects/{}", i);
        if (!element.is_object())
            return fail(at, "is not an object");
        const json* name = member(element, "name");
        // An element with no name is skipped without looking at its ranges.
        if (!name)
            continue;
        if (!name->is_string())
            return fail(at + "/name", "is not a string");
        if (name->get_ref<const std::string&>() != projectName)
            continue;

        // Marks the project as found before its ranges are checked; a later failure abandons the
        // whole read anyway.
        ProjectSection& section = out.emplace();
        const json* ranges = nullptr;
        if (!readArray(element, at, "ranges", ranges))
            return false;
        // In the older form, frame_start and frame_end on the element give exactly one range, and
        // hasRanges stays false.
        if (!ranges) {
            section.ranges.emplace_back();
            return readRange(element, at, section.ranges.back());
        }
        // An empty ranges array is valid and gives the project no clips.
        section.hasRanges = true;
        for (size_t r = 0; r < ranges->size(); ++r) {
            const std::string rangeAt = fmt::format("{}/ranges/{}", at, r);
            if (!(*ranges)[r].is_object())
                return fail(rangeAt, "is not an object");
            if (!readRange((*ranges)[r], rangeAt, section.ranges.emplace_back()))
                return false;
        }
        return true;
    }
    return true;
}

bool FileReader::readCvar(const json& cvar, const std::string& at, CvarSection& out)
{
    if (!cvar.is_object())
        return fail(at, "is not an object");
    const json* keyframes = nullptr;
    // The defaults for absent flags: active, cubic and not linear.
    bool active = true;
    bool interpolated = true;
    bool linear = false;
    if (!readUuid(cvar, at, out.uuid) || !readBool(cvar, at, "active", active) ||
        !readBool(cvar, at, "interpolated", interpolated) || !readBool(cvar, at, "linear", linear) ||
        !readArray(cvar, at, "keyframes", keyframes))
        return false;
    out.track.active = active ? 1 : 0;
    out.track.interpolated = interpolated ? 1 : 0;
    out.track.linear = linear ? 1 : 0;
    if (!keyframes)
        return true;
    for (size_t k = 0; k < keyframes->size(); ++k) {
        const json& key = (*keyframes)[k];
        const std::string keyAt = fmt::format("{}/keyframes/{}", at, k);
        if (!key.is_object())
            return fail(keyAt, "is not an object");
        // Checked before each key, so a stop leaves this key unread. Load reports the stop and
        // discards this error message.
        if (stopRequested())
            return fail(keyAt, "was not read: closing");
        // Emplaced before it is read; a failure here abandons the whole read, so a half-read key
        // never reaches the timeline.
        Keyframe& keyframe = out.track.keys.emplace_back();
        if (!readInt(key, keyAt, "frame", true, keyframe.frame) || !readKeyValue(key, keyAt, "v0", keyframe.v0) ||
            !readKeyValue(key, keyAt, "v1", keyframe.v1) || !readKeyValue(key, keyAt, "v2", keyframe.v2) ||
            !readKeyValue(key, keyAt, "v3", keyframe.v3))
            return false;
        // readInt has already accepted frame. The raw double keeps values such as 3.5 or 5e9 that
        // readInt truncated or clamped, so the merge can tell those keys apart.
        out.writtenFrames.push_back(member(key, "frame")->get<double>());
    }
    return true;
}

bool FileReader::readComponents(const json& components, std::vector<ComponentSection>& out)
{
    for (size_t i = 0; i < components.size(); ++i) {
        const json& element = components[i];
        const std::string at = fmt::format("/components/{}", i);
        if (!element.is_object())
            return fail(at, "is not an object");
        // Added before its checks; a failure abandons the whole read.
        ComponentSection& section = out.emplace_back();
        const json* cvars = nullptr;
        if (!readUuid(element, at, section.uuid) || !readArray(element, at, "cvars", cvars))
            return false;
        // A component with no cvars array still gives a section, and applyComponents creates an
        // item for that component when it is found.
        if (!cvars)
            continue;
        for (size_t c = 0; c < cvars->size(); ++c) {
            if (!readCvar((*cvars)[c], fmt::format("{}/cvars/{}", at, c), section.cvars.emplace_back()))
                return false;
        }
    }
    return true;
}

bool FileReader::read(const json& root, const std::string& projectName, FileContents& out)
{
    if (!root.is_object())
        return fail("", "is not an object");
    const json* projects = nullptr;
    const json* components = nullptr;
    // Both arrays are optional, but their types are checked before anything else, so a wrong type
    // fails the read even when global is fine.
    if (!readArray(root, "", "projects", projects) || !readArray(root, "", "components", components))
        return false;
    // Read in the order global, projects, components; an absent section stays empty and is not
    // applied.
    if (const json* global = member(root, "global")) {
        if (!readGlobal(*global, out.global.emplace()))
            return false;
    }
    if (projects && !readProjects(*projects, projectName, out.project))
        return false;
    return !components || readComponents(*components, out.components);
}

// Cleared at the start of every Load and set when a quit request ended the reading.
bool g_loadStopped = false;

// ---- Applying what was read ----

void applyGlobal(Sequence& sequence, const GlobalSection& global)
{
    // The music file is opened later by name: it must stay in the assets folder.
    if (dataCheckContainedPath(global.audioTrackName))
        audio_track_name = global.audioTrackName;
    else
        audio_track_name.clear();
    // Every field is overwritten, including any the file left out, which take GlobalSection's
    // defaults.
    sequence.export_time_to_global = global.exportTimeToGlobal ? 1 : 0;
    export_variables = global.exportVariables;
    preview_selected_layer = global.previewSelectedLayer;
    sequence.frame_current = global.frameCurrent;
    sequence.frame_end = global.frameEnd;
    sequence.loop_start = global.loopStart;
    sequence.loop_end = global.loopEnd;
    sequence.view_frame_range = global.viewFrameRange;
    sequence.view_frame_start = global.viewFrameStart;
}

void applyProject(Sequence& sequence, Project* project, const ProjectSection& section)
{
    SequenceItem& item = sequence.FindOrAddProjectItem(project);
    // The new form replaces the whole list. The older form replaces only the first clip, or adds
    // one to an empty item; [0–300, 400–500] with an older-form 10–200 becomes [10–200, 400–500].
    if (section.hasRanges) {
        item.ranges = section.ranges;
    } else if (item.ranges.empty()) {
        item.ranges.push_back(section.ranges.front());
    } else {
        item.ranges.front() = section.ranges.front();
    }
}

EngineComponent* findComponent(Project* project, uint64_t uuid)
{
    // Id 0 never matches, so a component written without an id goes down the kept path.
    if (!project || uuid == 0)
        return nullptr;
    for (EngineComponent* component : *project->components) {
        if (component->uuid == uuid)
            return component;
    }
    return nullptr;
}

// Tracks whose component or parameter this run does not have, as read:
// written back at every save, so a run that has them again takes them back.
struct KeptComponent {
    uint64_t uuid = 0;
    std::vector<CvarSection> cvars;  // those that hold keys
};
// Projects live for the whole run.
std::unordered_map<const Project*, std::vector<KeptComponent>> g_kept;

bool holdsKeys(const CvarSection& cvar)
{
    return !cvar.track.keys.empty();
}

// Kept tracks are written back as read: the written frames are not needed.
CvarSection keptCopy(const CvarSection& cvar)
{
    return CvarSection{cvar.uuid, cvar.track, {}};
}

// Why keys of a parameter gave way to a later key at their frame.
struct MergeCounts {
    size_t listedTwice = 0;   // a later list of the same parameter
    size_t writtenTwice = 0;  // a later key of the same list
    size_t clamped = 0;       // written at another frame, read within 32 bits or cut to a whole frame

    size_t total() const { return listedTwice + writtenTwice + clamped; }
};

// The keys of every list of one parameter, in file order, as setting them
// one by one leaves them: the last key read at a frame stands.
std::vector<Keyframe> mergeLists(const std::vector<const CvarSection*>& lists, MergeCounts& counts)
{
    struct ReadKey {
        const Keyframe* key;
        double written;
        size_t list;
    };
    // Each key carries its raw written frame and the index of its list, which the checks below use
    // to classify replaced keys.
    std::vector<ReadKey> keys;
    for (size_t list = 0; list < lists.size(); ++list) {
        const CvarSection& section = *lists[list];
        for (size_t k = 0; k < section.track.keys.size(); ++k)
            keys.push_back({&section.track.keys[k], section.writtenFrames[k], list});
    }
    // The stable sort keeps file order among keys on the same frame, so the key read last sorts
    // last.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ReadKey& a, const ReadKey& b) { return a.key->frame < b.key->frame; });
    std::vector<Keyframe> merged;
    merged.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const ReadKey& key = keys[i];
        // Within a run of equal frames, only the last key is kept. Each earlier key is counted by
        // how it differs from the key after it.
        if (i + 1 == keys.size() || keys[i + 1].key->frame != key.key->frame) {
            merged.push_back(*key.key);
            continue;
        }
        const ReadKey& later = keys[i + 1];
        // A difference in written frame is counted first, even between lists: keys written at 3.2
        // and 3.7 both read as frame 3, so the first counts as clamped.
        if (later.written != key.written)
            ++counts.clamped;
        else if (later.list != key.list)
            ++counts.listedTwice;
        else
            ++counts.writtenTwice;
    }
    return merged;
}

std::string mergeCauses(const MergeCounts& counts)
{
    std::string causes;
    auto add = [&causes](size_t count, const char* cause) {
        // Joins the non-zero causes with semicolons, as in "a parameter listed twice: 2; frames
        // read as whole numbers within 32 bits: 1".
        if (count > 0)
            causes += fmt::format("{}{}: {}", causes.empty() ? "" : "; ", cause, count);
    };
    add(counts.listedTwice, "a parameter listed twice");
    add(counts.writtenTwice, "a key written twice in one list");
    add(counts.clamped, "frames read as whole numbers within 32 bits");
    return causes;
}

void applyComponents(Sequence& sequence, Project* project, const std::vector<ComponentSection>& sections,
                     const std::string& path, std::vector<KeptComponent>& kept)
{
    std::vector<Cvar*> parameters;
    int componentsKept = 0;
    int tracksKept = 0;
    // Every list of a parameter, in file order: a parameter may be listed
    // twice (two edits merged by hand or by version control).
    std::vector<std::pair<Cvar*, std::vector<const CvarSection*>>> lists;
    // Maps each parameter to its slot in lists, so lists keeps the order in which parameters were
    // first met.
    std::unordered_map<Cvar*, size_t> listsOf;
    for (const ComponentSection& section : sections) {
        EngineComponent* component = findComponent(project, section.uuid);
        if (!component) {
            // A missing component keeps only those of its tracks that hold keys; a component with
            // none is dropped from the file.
            LOG_WARNING_AT("SequencerManager::Load", "No component with UUID %lld found", (long long)section.uuid);
            if (std::any_of(section.cvars.begin(), section.cvars.end(), holdsKeys)) {
                KeptComponent& keptHere = kept.emplace_back(KeptComponent{section.uuid, {}});
                for (const CvarSection& cvar : section.cvars) {
                    if (holdsKeys(cvar))
                        keptHere.cvars.push_back(keptCopy(cvar));
                }
                ++componentsKept;
            }
            continue;
        }
        // Creates the component's item even when none of its tracks hold keys.
        sequence.FindOrAddComponentItem(component).component = component;
        CvarTreeNode* tree = component->GetParameterTree();
        // Gathers the tracks of unknown parameters; it is pushed into kept only when one of them
        // held keys.
        KeptComponent notFound{section.uuid, {}};
        for (const CvarSection& cvarSection : section.cvars) {
            Cvar* parameter = CvarTreeFindByUuid(cvarSection.uuid, tree);
            if (!parameter) {
                LOG_WARNING_AT("SequencerManager::Load", "Variable with UUID <%llx> not found",
                               (unsigned long long)cvarSection.uuid);
                // Prints every parameter the component has to stdout; the output is flushed once
                // after the loop.
                for (const Cvar* known : CvarTreeCollect(parameters, tree, -1))
                    std::printf("<%s> : %lld\n", known->name.c_str(), (long long)known->uuid);
                if (holdsKeys(cvarSection)) {
                    notFound.cvars.push_back(keptCopy(cvarSection));
                    ++tracksKept;
                }
                continue;
            }
            auto [at, added] = listsOf.try_emplace(parameter, lists.size());
            if (added)
                lists.emplace_back(parameter, std::vector<const CvarSection*>());
            lists[at->second].second.push_back(&cvarSection);
        }
        if (!notFound.cvars.empty())
            kept.push_back(std::move(notFound));
    }
    std::fflush(stdout);

    MergeCounts merged;
    for (const auto& [parameter, parameterLists] : lists) {
        // mergeLists orders each parameter's keys by frame, and merged adds up the counts over all
        // parameters.
        SetKeyframeValues(parameter, mergeLists(parameterLists, merged));
        // The flags of the last list stand once the parameter has keys.
        if (!HasKeyframes(parameter))
            continue;
        const KeyframeTrack& last = parameterLists.back()->track;
        KeyframeTrack& track = GetOrCreateKeyframeTrack(parameter);
        track.active = last.active;
        track.interpolated = last.interpolated;
        track.linear = last.linear;
    }
    // Only the warnings use the joined path.
    const std::string fullPath = dataJoinPath(path);
    if (merged.total() > 0)
        LOG_WARNING_AT("SequencerManager::Load",
                       "Merged in <%s>: %zu keyframes fell on the frame of a later keyframe of their parameter, "
                       "which replaced them (%s)",
                       fullPath.c_str(), merged.total(), mergeCauses(merged).c_str());
    if (componentsKept + tracksKept > 0)
        LOG_WARNING_AT("SequencerManager::Load",
                       "Kept from <%s> and written back at every save as read (frames within 32 bits, values as "
                       "32-bit floats, keys the timeline does not read left out): the keyframes of components not "
                       "found: %d; of parameters not found: %d",
                       fullPath.c_str(), componentsKept, tracksKept);
}

// ---- Writing ----

json rangesJson(const std::vector<FrameRange>& ranges)
{
    json out = json::array();
    for (const FrameRange& range : ranges) {
        json element;
        element["frame_end"] = range.end;
        element["frame_start"] = range.start;
        out.push_back(std::move(element));
    }
    return out;
}

json trackJson(uint64_t uuid, const KeyframeTrack& track)
{
    json cvar;
    // Flags are written as booleans, the only form readBool accepts.
    cvar["active"] = track.active != 0;
    cvar["interpolated"] = track.interpolated != 0;
    cvar["linear"] = track.linear != 0;
    cvar["uuid"] = uuid;
    json keys = json::array();
    for (const Keyframe& key : track.keys) {
        json element;
        // Frames are written as plain int32 values, which readInt reads back exactly.
        element["frame"] = key.frame;
        element["v0"] = keyValueJson(key.v0);
        element["v1"] = keyValueJson(key.v1);
        element["v2"] = keyValueJson(key.v2);
        element["v3"] = keyValueJson(key.v3);
        keys.push_back(std::move(element));
    }
    cvar["keyframes"] = std::move(keys);
    return cvar;
}

}  // namespace

bool SequencerManager::Save(const std::string& path)
{
    Sequence& sequence = *EnsureGlobalSequence();
    // The rebuild creates an item for every project, and for the current project's keyed
    // components, before anything is written.
    sequence.RebuildRowList(CurrentProject);

    json root;
    json& global = root["global"];
    global["audio_track_name"] = audio_track_name;
    global["export_time_to_global"] = sequence.export_time_to_global != 0;
    global["export_variables"] = export_variables;
    global["frame_current"] = sequence.frame_current;
    // Stored as unsigned 32-bit values: -1 is written as 4294967295.
    global["frame_end"] = uint32_t(sequence.frame_end);
    // Always 0, matching FirstFrame; Load never reads it.
    global["frame_start"] = 0;
    global["loop_end"] = uint32_t(sequence.loop_end);
    global["loop_start"] = uint32_t(sequence.loop_start);
    global["preview_selected_layer"] = preview_selected_layer;
    // Widened for the JSON number; readZoom narrows it back to a float.
    global["view_frame_range"] = double(sequence.view_frame_range);
    global["view_frame_start"] = sequence.view_frame_start;

    json& projects = root["projects"] = json::array();
    for (Project* project : ProjectList) {
        // Every project's ranges are written, though Load reads back only the element that names
        // the current project.
        const SequenceItem& item = Sequencer::GetSequenceItemForProject(project);
        json element;
        element["name"] = project->name;
        element["ranges"] = rangesJson(item.ranges);
        projects.push_back(std::move(element));
    }

    json& components = root["components"] = json::array();
    std::vector<Cvar*> parameters;
    // Only the current project's kept tracks are written; those of other projects stay in memory.
    const auto found = g_kept.find(CurrentProject);
    const std::vector<KeptComponent>* kept = found == g_kept.end() ? nullptr : &found->second;
    // Tracks kept as read go with their component while it is in the project.
    std::unordered_map<uint64_t, std::vector<const KeptComponent*>> keptOf;
    if (kept) {
        for (const KeptComponent& element : *kept)
            keptOf[element.uuid].push_back(&element);
    }
    // Holds the ids of kept components that matched a live component, so they are not written a
    // second time below.
    std::unordered_set<uint64_t> present;
    if (CurrentProject) {
        for (EngineComponent* component : *CurrentProject->components) {
            // Makes sure the component has an item, logging when it is new.
            Sequencer::GetSequenceItemForComponent(component);
            json element;
            element["uuid"] = component->uuid;
            std::unordered_set<uint64_t> written;
            // Live tracks with keys go first. A kept track with the same parameter id is then
            // skipped through written.
            for (const Cvar* parameter : CvarTreeCollect(parameters, component->GetParameterTree(), -1)) {
                const KeyframeTrack* track = FindKeyframeTrack(parameter);
                if (track && !track->keys.empty()) {
                    // push_back on the missing member makes it an array; a component without keyed
                    // tracks is written with only its id.
                    element["cvars"].push_back(trackJson(parameter->uuid, *track));
                    written.insert(parameter->uuid);
                }
            }
            // Id 0 never picks up kept tracks, matching findComponent, which never matched it on
            // load.
            auto keptHere = component->uuid != 0 ? keptOf.find(component->uuid) : keptOf.end();
            if (keptHere != keptOf.end()) {
                present.insert(component->uuid);
                for (const KeptComponent* keptElement : keptHere->second) {
                    for (const CvarSection& cvar : keptElement->cvars) {
                        if (written.insert(cvar.uuid).second)
                            element["cvars"].push_back(trackJson(cvar.uuid, cvar.track));
                    }
                }
            }
            components.push_back(std::move(element));
        }
    }
    // Kept components with no live match are written as separate elements after the live ones, in
    // kept order.
    if (kept) {
        for (const KeptComponent& element : *kept) {
            if (present.count(element.uuid) != 0)
                continue;
            json cvars = json::array();
            for (const CvarSection& cvar : element.cvars)
                cvars.push_back(trackJson(cvar.uuid, cvar.track));
            components.push_back({{"cvars", std::move(cvars)}, {"uuid", element.uuid}});
        }
    }

    // Names are not checked for UTF-8 anywhere: replace bad bytes rather than fail the save.
    return heldFileSave(path, root.dump(2, ' ', false, json::error_handler_t::replace), DataLink::Follow);
}

bool SequencerManager::Load(const std::string& path)
{
    // Reset first, so neither a failed load nor a successful one reports a stale stop.
    g_loadStopped = false;
    Sequence& sequence = *EnsureGlobalSequence();
    DataBuffer buffer = heldFileLoad(path);
    if (!buffer)
        return false;

    // With no current project the name is empty, so only a project element with an empty name
    // would match.
    const std::string projectName = CurrentProject ? CurrentProject->name : std::string();
    FileContents contents;
    json root;
    std::string error;
    FileReader reader;
    // The reader runs only when parsing succeeds; either failure leaves its message in error.
    if (jsonParseDocument(buffer.view(), &root, &error) && !reader.read(root, projectName, contents))
        error = reader.error;
    // A stop takes precedence over the error it caused.
    if (reader.stopped) {
        g_loadStopped = true;
        LOG_INFO_AT("SequencerManager::Load", "Closing during loading: <%s> not read", path.c_str());
        return false;
    }
    if (!error.empty()) {
        LOG_ERROR("Timeline file <%s> not loaded: %s", path.c_str(), error.c_str());
        heldFileAdd(path, error);
        return false;
    }

    std::vector<KeptComponent> unused;
    // With no current project, every component section is unmatched, and the kept tracks go into a
    // local vector that is then discarded.
    std::vector<KeptComponent>& kept = CurrentProject ? g_kept[CurrentProject] : unused;
    // Cleared only after reading succeeded, so a failed load leaves the previous load's kept
    // tracks for the next save.
    kept.clear();
    if (contents.global)
        applyGlobal(sequence, *contents.global);
    if (contents.project && CurrentProject)
        applyProject(sequence, CurrentProject, *contents.project);
    applyComponents(sequence, CurrentProject, contents.components, path, kept);
    return true;
}

bool SequencerManager::LoadStopped()
{
    // Reports whether the most recent Load was ended by a quit request.
    return g_loadStopped;
}
