/*
 * Prepares cached programs ahead of each project's start on the timeline. ProgramPrefetchPlan
 * reads each project's saved list into a plan sorted by start time. Each frame,
 * ProgramPrefetchFrame first advances either the shared ray-tracing storage or a tracer's targets
 * for the earliest due project. It then hands listed programs to the program cache until the
 * frame's time is spent. ProgramPrefetchNoteUses marks a project begun, which ends its
 * preparation, and records the cache's new uses; it rewrites the project's list only when a
 * program not already on disk appears. All state lives in one PrefetchState reached through
 * state().
 */
#include "app/program_prefetch.h"

#include "app/compositor.h"
#include "engine/api/gpu_memory.h"
#include "engine/data.h"
#include "engine/program_cache.h"
#include "engine/shader.h"
#include "engine/spirv_cache.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/graph_frame.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_map>

namespace {

// First line of every list; ProgramUsesParse also needs the project's name as the second line.
constexpr std::string_view kHeader = "program uses 1";
constexpr std::string_view kProgramSuffix = "_PROG.bin";
// A program file name is 32 lowercase hex digits followed by the suffix, 41 characters in all.
constexpr size_t kProgramNameDigits = 32;
// No project builds nearly this many programs; a longer list is not one.
constexpr size_t kMaxPrograms = 4096;
// readList treats a list file over 1 MiB as no list.
constexpr uint64_t kMaxListBytes = 1ull << 20;

// One project's place in the plan. `next` is the first listed program not yet handed to the cache.
// Once `begun` is set, neither its programs nor its storage are prepared.
struct PlanEntry {
    const Project* project = nullptr;
    float seconds = 0.0f;
    std::vector<std::string> programs;
    size_t next = 0;
    bool begun = false;
    bool sharedGeometry = false;  // it transforms into the shared ray-tracing storage
    std::string tracerName;       // its first ray tracer's, empty without one
    size_t targetSteps = 0;       // the tracer's targets, then each layer's pair
};

// A project's list across the run. `onDisk` is the file's content, read once and lazily. `used`
// and `usedSet` are the distinct programs it built this run: the vector keeps the order, the set
// removes duplicates.
struct Noted {
    std::set<std::string> onDisk;
    bool read = false;
    std::vector<std::string> used;  // this run's, in build order
    std::set<std::string> usedSet;
};

struct PrefetchState {
    std::vector<PlanEntry> plan;
    std::unordered_map<const Project*, Noted> noted;
    bool writeFailed = false;
};

PrefetchState& state()
{
    // Allocated and never freed, so no destructor runs for it at exit.
    static PrefetchState* s = new PrefetchState;
    return *s;
}

bool isProgramFileName(std::string_view line)
{
    // find_first_not_of must land exactly on the '_' of the suffix. Uppercase hex, or 31 digits
    // plus the suffix, fails the check.
    return line.size() == kProgramNameDigits + kProgramSuffix.size() && line.ends_with(kProgramSuffix) &&
           line.find_first_not_of("0123456789abcdef") == kProgramNameDigits;
}

std::vector<std::string> readList(const Project& project)
{
    const std::string path = fmt::format("{0}/{1}", spirvCacheFolder(), ProgramUsesFileName(project.name));
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
    struct stat status {};
    // A missing file, an unreadable file, a directory or a file over the limit all give an empty
    // list, as no list does; `closer` closes the file on every return.
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode) || uint64_t(status.st_size) > kMaxListBytes)
        return {};
    std::string text(size_t(status.st_size), '\0');
    if (std::fread(text.data(), 1, text.size(), file) != text.size())
        return {};
    return ProgramUsesParse(text, project.name);
}

void writeList(const Project& project, const std::vector<std::string>& programs)
{
    PrefetchState& s = state();
    // After one failed write, no list of any project is written again this run.
    if (s.writeFailed)
        return;
    std::error_code error;
    std::filesystem::create_directories(spirvCacheFolder(), error);
    const std::string path = fmt::format("{0}/{1}", spirvCacheFolder(), ProgramUsesFileName(project.name));
    if (error || !dataWriteFileAtomic(path, ProgramUsesFormat(project.name, programs)))
        s.writeFailed = true;
}

Noted& notedFor(const Project* project)
{
    // operator[] creates the entry on first use; only that first use reads the file.
    Noted& noted = state().noted[project];
    if (!noted.read) {
        noted.read = true;
        for (std::string& program : readList(*project))
            noted.onDisk.insert(std::move(program));
    }
    return noted;
}

}  // namespace

void ProgramPrefetchPlan(const std::vector<ProgramPrefetchStart>& starts)
{
    PrefetchState& s = state();
    // A new plan replaces the old one; the per-project `noted` state is kept.
    s.plan.clear();
    for (const ProgramPrefetchStart& start : starts) {
        if (!start.project)
            continue;
        PlanEntry entry;
        entry.project = start.project;
        entry.seconds = start.seconds;
        entry.programs = readList(*start.project);
        entry.sharedGeometry = start.project->components && projectUsesSharedGeometry(*start.project->components);
        if (start.project->components) {
            for (const EngineComponent* component : *start.project->components) {
                // Only the first ray tracer of the project is recorded.
                if (component->typeId == raytracerfx::kTypeId) {
                    entry.tracerName = component->name;
                    break;
                }
            }
        }
        s.plan.push_back(std::move(entry));
    }
    // Ascending start is what lets ProgramPrefetchFrame stop at the first entry not yet due.
    // Entries with equal starts keep their given order.
    std::stable_sort(s.plan.begin(), s.plan.end(),
                     [](const PlanEntry& a, const PlanEntry& b) { return a.seconds < b.seconds; });
}

namespace {

// After the storage, a ray tracer's full-size targets: the shared pair, then
// the ray-trace pair of each layer's G-buffer set, one a frame.
void prepareTracerTargets(PlanEntry& entry)
{
    if (entry.tracerName.empty())
        return;
    const std::vector<GBufferSet*>& sets = LayerGBufferSets();
    // With two layer sets, steps 0, 1 and 2 run: the tracer's targets, then set 0, then set 1. At
    // step 3 nothing more is done. A null set still uses up its step.
    if (entry.targetSteps > sets.size())
        return;
    if (entry.targetSteps == 0)
        raytracerEnsureTargets(entry.tracerName);
    else if (GBufferSet* set = sets[entry.targetSteps - 1])
        deferredEnsureRaytraceTargets(set);
    ++entry.targetSteps;
}

// A piece of the shared ray-tracing storage a frame, charged to the first
// project due that will use it: made whole in its first frame, its first
// touches of hundreds of megabytes would stall that frame for a second.
void prepareSharedStorage(float seconds)
{
    for (PlanEntry& entry : state().plan) {
        // Only the first entry that qualifies is served, one step a frame.
        if (entry.begun || !entry.sharedGeometry || entry.seconds - seconds > kProgramPrefetchLeadSeconds)
            continue;
        // GPU memory made in this scope is charged to that project.
        GFXAPI::GpuMemoryOwnerScope owner(entry.project);
        RaytraceSharedState* shared = raytraceSharedStateGet();
        // The storage is made piece by piece first; only once it is whole do the tracer's target
        // steps run.
        if (shared && !raytraceSharedStorageMade(*shared))
            raytraceSharedStorageStep(*shared);
        else
            prepareTracerTargets(entry);
        return;
    }
}

}  // namespace

void ProgramPrefetchFrame(float seconds)
{
    PrefetchState& s = state();
    // Runs before the cache check, so storage is prepared even when the program cache is disabled.
    prepareSharedStorage(seconds);
    if (s.plan.empty() || !programCacheEnabled())
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool waiting = false;
    for (PlanEntry& entry : s.plan) {
        if (entry.begun || entry.next >= entry.programs.size())
            continue;
        // Set for any entry that still holds programs, due or not, which keeps the plan alive
        // below.
        waiting = true;
        // In start order: what is not due yet is followed by nothing due.
        if (entry.seconds - seconds > kProgramPrefetchLeadSeconds)
            break;
        while (entry.next < entry.programs.size()) {
            // The budget is checked after each program, so at least one is prepared per call. With
            // 8 ms and programs of 3 ms each, three are prepared: the third ends at 9 ms.
            programCachePrepare(entry.programs[entry.next++]);
            if (std::chrono::duration<double, std::milli>(Clock::now() - start).count() >=
                kProgramPrefetchMillisecondsPerFrame)
                return;
        }
    }
    // Every project has begun or had its programs made: what no build took
    // (a list from another version of a project) is not kept.
    const bool allBegun = std::all_of(s.plan.begin(), s.plan.end(), [](const PlanEntry& e) { return e.begun; });
    // A project that never renders keeps its entry un-begun, so the prepared programs are then
    // kept.
    if (!waiting && allBegun) {
        programCacheDropPrepared();
        s.plan.clear();
    }
}

void ProgramPrefetchNoteUses(const Project* project, size_t firstUse)
{
    if (!project)
        return;
    for (PlanEntry& entry : state().plan) {
        // Every entry of the project is marked, so later frames skip it.
        if (entry.project == project)
            entry.begun = true;
    }
    const std::vector<std::string>& uses = programCacheUses();
    // `firstUse` indexes the cache's running list of uses; earlier entries belong to other parts
    // of the frame.
    if (firstUse >= uses.size())
        return;
    Noted& noted = notedFor(project);
    bool gained = false;
    for (size_t i = firstUse; i < uses.size(); ++i) {
        if (noted.usedSet.insert(uses[i]).second) {
            noted.used.push_back(uses[i]);
            // Only a program new to this run and absent from the file asks for a write.
            gained = gained || !noted.onDisk.count(uses[i]);
        }
    }
    if (!gained)
        return;
    // The file gets only this run's builds, so listed programs that no build took drop out.
    // `onDisk` then matches the file for the next check.
    writeList(*project, noted.used);
    noted.onDisk = noted.usedSet;
}

size_t ProgramPrefetchPending(const Project* project)
{
    size_t pending = 0;
    for (const PlanEntry& entry : state().plan) {
        if (entry.project == project && !entry.begun)
            pending += entry.programs.size() - entry.next;
    }
    return pending;
}

std::string ProgramUsesFileName(std::string_view projectName)
{
    // 16 zero-padded hex digits of the name's 64-bit FNV-1a hash. Names that collide share a file,
    // and the name inside it tells them apart.
    return fmt::format("{0:016x}_USES.txt", shaderFnv1a64(projectName));
}

std::string ProgramUsesFormat(std::string_view projectName, const std::vector<std::string>& programs)
{
    // For project "intro" with one program: "program uses 1\nintro\n" followed by that program's
    // name and "\n".
    std::string text = fmt::format("{0}\n{1}\n", kHeader, projectName);
    for (const std::string& program : programs)
        text += program + "\n";
    return text;
}

std::vector<std::string> ProgramUsesParse(std::string_view text, std::string_view projectName)
{
    std::vector<std::string_view> lines;
    // At most kMaxPrograms + 2 lines are split. A last line without a newline still counts, and a
    // trailing newline adds no empty line.
    while (!text.empty() && lines.size() < kMaxPrograms + 2) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (lines.size() < 2 || lines[0] != kHeader || lines[1] != projectName)
        return {};
    std::vector<std::string> programs;
    std::set<std::string_view> seen;
    for (size_t i = 2; i < lines.size(); ++i) {
        // Invalid lines and repeats are dropped, with first occurrences kept in order; the views
        // point into `text`, valid for this call.
        if (isProgramFileName(lines[i]) && seen.insert(lines[i]).second)
            programs.emplace_back(lines[i]);
    }
    return programs;
}
