#pragma once
// Programs made before they are needed. The program cache notes which of its
// programs each project's frames built; that list is kept per project in the
// cache folder ("{hash of the name}_USES.txt"). A later run loads a project's
// programs from the cache ahead of the project's start on the timeline, a few
// each frame once the start is near, so that the project's first frame only
// takes them. A project holding a ray tracer or a voxelizer also has the
// shared ray-tracing storage made in that time, a piece a frame. Main thread
// only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Project;

// Seconds before a project's start from which its programs are prepared, and
// the time a frame spends on them (at least one program a frame).
constexpr float kProgramPrefetchLeadSeconds = 8.0f;
constexpr double kProgramPrefetchMillisecondsPerFrame = 8.0;

struct ProgramPrefetchStart {
    const Project* project = nullptr;
    float seconds = 0.0f;  // where the project's first range begins
};

// Reads the lists of these projects and prepares their programs from then on.
void ProgramPrefetchPlan(const std::vector<ProgramPrefetchStart>& starts);
// Once a frame, after it: prepares what is due at this time within the
// frame's share of time (and one piece of the shared storage when due).
void ProgramPrefetchFrame(float seconds);
// After a project's part of a frame: the cache's uses from `firstUse` on were
// its builds; its list is written when it gained a program. A project that
// renders gets no more programs prepared.
void ProgramPrefetchNoteUses(const Project* project, size_t firstUse);

// Programs the plan still holds for the project (not yet prepared).
size_t ProgramPrefetchPending(const Project* project);

// ---- List file ----
std::string ProgramUsesFileName(std::string_view projectName);
std::string ProgramUsesFormat(std::string_view projectName, const std::vector<std::string>& programs);
// The program file names of a list made for that project; lines that are
// not a program file name are left out, and a list of another project (or
// no list) gives none.
std::vector<std::string> ProgramUsesParse(std::string_view text, std::string_view projectName);
