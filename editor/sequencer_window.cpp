/*
 * Draws the Sequencer window, which edits the global Sequence's frames, clips and loop and drives
 * the music through the sequencerMusic hooks. Each frame, SequencerWindow rebuilds the row list,
 * draws two rows of controls, applies keyframes at the current frame and runs the timeline widget.
 * It then reconciles the selection, the music position and the current project with what changed.
 * The frame is recorded before any control runs, so an edit from a button, an input or the widget
 * seeks the music. Besides the Sequence, the code shares CurrentProject, ProjectList and the music
 * flags musicStarted, musicPaused and syncToAudio.
 */
#include "editor/sequencer_window.h"

#include "app/audio.h"
#include "app/keyframes.h"
#include "app/music.h"
#include "app/sequence.h"
#include "app/sequencer_file.h"
#include "editor/imsequencer.h"
#include "editor/save_report.h"
#include "engine/data.h"
#include "engine/timer.h"
#include "graph/project.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

// The integer inputs edit the timeline's fields in place.
static_assert(std::is_same_v<int32_t, int>);

namespace {

// The music stream's play position in seconds, read in bytes and converted by BASS; audioSeek does
// the reverse conversion before setting the position.
double audioPosition()
{
    return BASS_ChannelBytes2Seconds(musicStream, BASS_ChannelGetPosition(musicStream, BASS_POS_BYTE));
}

void audioSeek(double seconds)
{
    BASS_ChannelSetPosition(musicStream, BASS_ChannelSeconds2Bytes(musicStream, seconds), BASS_POS_BYTE);
}

void audioPause()
{
    BASS_ChannelPause(musicStream);
}

void audioResume()
{
    BASS_ChannelPlay(musicStream, false);
}

// NaN gives 0; any other value is clamped to the int32 range and then truncated toward zero by the
// conversion, so 1e10 gives 2147483647 and -3.7 gives -3.
int32_t clampedFrame(double frame)
{
    if (std::isnan(frame))
        return 0;
    return int32_t(std::clamp(frame, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

// An fps of 0 or below counts as 1, so the divisions in frameSeconds and CurrentFrameText never
// divide by zero.
int32_t framesPerSecond(const Sequence& sequence)
{
    return std::max(sequence.fps, 1);
}

double frameSeconds(const Sequence& sequence, int32_t frame)
{
    return double(frame) / double(framesPerSecond(sequence));
}

// Both ends are inclusive: the range (10, 20) holds frames 10 and 20.
bool rangeHolds(const SequenceItem& item, int32_t frame)
{
    return std::any_of(item.ranges.begin(), item.ranges.end(),
                       [frame](const FrameRange& range) { return range.start <= frame && frame <= range.end; });
}

// Any out-of-range selectedRow, including -1, gives null.
const SequenceItem* selectedRowItem(const Sequence& sequence)
{
    if (sequence.selectedRow < 0 || size_t(sequence.selectedRow) >= sequence.rows.size())
        return nullptr;
    return sequence.rows[size_t(sequence.selectedRow)];
}

// The range of the selected clip in that item, or null.
FrameRange* selectedRange(const Sequence& sequence, SequenceItem& item)
{
    if (sequence.selectedClip < 0 || size_t(sequence.selectedClip) >= item.ranges.size())
        return nullptr;
    return &item.ranges[size_t(sequence.selectedClip)];
}

// ---- Controls ----

void SaveAll(Sequence& sequence)
{
    // Each project in a copy of the list is made current in turn, its rows are rebuilt and its
    // sequencer.json is written under its own path. The project that was current before is then
    // restored, and the rows are rebuilt for it, or for null when there was none.
    Project* wasCurrent = CurrentProject;
    const std::vector<Project*> projects = ProjectList;
    for (Project* project : projects) {
        MakeProjectCurrent(project);
        sequence.RebuildRowList(project);
        SequencerManager::Save(dataJoinPath(fmt::format("{}/sequencer.json", project->path)));
    }
    if (wasCurrent)
        MakeProjectCurrent(wasCurrent);
    sequence.RebuildRowList(wasCurrent);
}

// A clip as long as the selected one, 100 frames after it ends; (0, 3000)
// without a selected clip.
FrameRange NewRange(const Sequence& sequence)
{
    const SequenceItem* row = selectedRowItem(sequence);
    if (!row || sequence.selectedClip < 0 || size_t(sequence.selectedClip) >= row->ranges.size())
        return {0, 3000};
    const FrameRange& selected = row->ranges[size_t(sequence.selectedClip)];
    // Computed in 64 bits, so adding 100 to an end near the int32 maximum cannot overflow, and
    // clampedFrame brings it back into range. For example, a selected clip (200, 500) gives the
    // new range (600, 900).
    const int64_t start = int64_t(selected.end) + 100;
    return {clampedFrame(double(start)), clampedFrame(double(start + selected.end - selected.start))};
}

void AddRange(Sequence& sequence)
{
    const SequenceItem* row = selectedRowItem(sequence);
    if (!row || !row->project)
        return;
    const FrameRange range = NewRange(sequence);
    // The range is appended to the item the sequence finds or adds for the row's project, not
    // through the const row pointer.
    sequence.FindOrAddProjectItem(row->project).ranges.push_back(range);
}

bool CanDeleteRange(Sequence& sequence)
{
    const SequenceItem* row = selectedRowItem(sequence);
    // A project's last range cannot be deleted; more than one must remain. selectedClip is only
    // checked for sign here, and DeleteRange checks its upper bound before erasing.
    return row && row->project && sequence.selectedClip >= 0 &&
           sequence.FindOrAddProjectItem(row->project).ranges.size() > 1;
}

void DeleteRange(Sequence& sequence)
{
    if (!CanDeleteRange(sequence))
        return;
    SequenceItem& item = sequence.FindOrAddProjectItem(selectedRowItem(sequence)->project);
    if (size_t(sequence.selectedClip) < item.ranges.size())
        item.ranges.erase(item.ranges.begin() + sequence.selectedClip);
    // Clip 0 always exists afterwards, because at least one range remains.
    sequence.selectedClip = 0;
}

void StepBack(Sequence& sequence)
{
    // Never goes below frame 0.
    sequence.frame_current = std::max(sequence.frame_current - 1, 0);
}

void StepForward(Sequence& sequence)
{
    // Stops at the int32 maximum so the increment cannot overflow.
    if (sequence.frame_current < std::numeric_limits<int32_t>::max())
        ++sequence.frame_current;
}

// The selected clip of the current project's item; nothing without one.
void SetRangeStart(Sequence& sequence)
{
    if (!CurrentProject)
        return;
    // This uses the current project's item, which may differ from the selected row's project; an
    // index past that item's ranges changes nothing.
    if (FrameRange* range = selectedRange(sequence, sequence.FindOrAddProjectItem(CurrentProject)))
        range->start = sequence.frame_current;
}

void SetRangeEnd(Sequence& sequence)
{
    if (!CurrentProject)
        return;
    if (FrameRange* range = selectedRange(sequence, sequence.FindOrAddProjectItem(CurrentProject)))
        range->end = sequence.frame_current;
}

void PauseResume()
{
    // The flag flips first, and the music is then paused or resumed to match it.
    musicPaused = !musicPaused;
    if (musicPaused)
        sequencerMusic.pause();
    else
        sequencerMusic.resume();
}

std::string CurrentFrameText(const Sequence& sequence)
{
    // Integer division: frame 3725 at 60 fps is 62 seconds, shown as "[1:02]".
    const int32_t seconds = sequence.frame_current / framesPerSecond(sequence);
    char text[64];
    std::snprintf(text, sizeof(text), "Current Frame:%d [%d:%02d]", sequence.frame_current, seconds / 60,
                  seconds % 60);
    return text;
}

std::string AudioPositionText(double seconds)
{
    char text[64];
    // Minutes come from the truncated seconds and the remainder keeps three decimals, so 125.5
    // seconds reads "2 : 5.500".
    std::snprintf(text, sizeof(text), "Audio Position: %d : %02.03f", clampedFrame(std::trunc(seconds)) / 60,
                  std::fmod(seconds, 60.0));
    return text;
}

// A selection that moved to another project lists that project's keyed
// components under its row and selects the project's own row.
void FollowSelection(Sequence& sequence, int rowBefore)
{
    const int rowAfter = sequence.selectedRow;
    const int rowCount = int(sequence.rows.size());
    // Nothing happens unless the selection moved to a valid row whose item has a project.
    if (rowAfter == rowBefore || rowAfter < 0 || rowAfter >= rowCount)
        return;
    Project* project = sequence.rows[size_t(rowAfter)]->project;
    if (!project)
        return;
    const bool hadRow = rowBefore >= 0 && rowBefore < rowCount;
    // A move within the same project keeps the rows as they are. A move from no row, or from
    // another project's row, rebuilds the list for the new project and selects that project's
    // first row.
    if (rowBefore != -1 && hadRow && sequence.rows[size_t(rowBefore)]->project == project)
        return;
    sequence.RebuildRowList(project);
    for (size_t i = 0; i < sequence.rows.size(); ++i) {
        if (sequence.rows[i]->project == project) {
            sequence.selectedRow = int32_t(i);
            break;
        }
    }
}

// A frame the user changed moves the music; while syncing the frame follows
// the music (and the loop).
void FollowMusic(Sequence& sequence, int32_t frameBefore)
{
    // Seeks only when the controls or the widget changed the frame during this draw, since
    // frameBefore is taken before them.
    if (sequence.frame_current != frameBefore && musicStarted)
        sequencerMusic.seek(frameSeconds(sequence, sequence.frame_current));
    if (syncToAudio && !musicPaused) {
        // This uses the raw fps, not framesPerSecond: at 30 fps and 2.5 seconds of music the frame
        // is 75.
        sequence.frame_current = clampedFrame(std::trunc(double(sequence.fps) * sequencerMusic.position()));
        // The loop applies only when it is on, its ends differ and the frame has reached loop_end;
        // the frame then jumps to loop_start and the music seeks there too.
        if (sequence.loop && sequence.loop_end != sequence.loop_start &&
            sequence.frame_current >= sequence.loop_end) {
            sequence.frame_current = sequence.loop_start;
            if (musicStarted)
                sequencerMusic.seek(frameSeconds(sequence, sequence.loop_start));
        }
    }
    // editFrame takes the frame after every adjustment above.
    editFrame = sequence.frame_current;
}

// The first project, in list order, whose item has a range holding the frame becomes current; when
// none holds it, the current project stays.
void MakeProjectUnderFrameCurrent(const Sequence& sequence)
{
    const std::vector<Project*> projects = ProjectList;
    for (Project* project : projects) {
        if (!rangeHolds(Sequencer::GetSequenceItemForProject(project), sequence.frame_current))
            continue;
        if (project != CurrentProject)
            MakeProjectCurrent(project);
        return;
    }
}

// ---- Drawing ----

constexpr float kGapWidth = 50.0f;
constexpr float kFrameInputWidth = 100.0f;
constexpr float kAudioTrackWidth = 200.0f;

// The window's close button sets this; nothing reads it, so the window stays.
bool g_windowOpen = true;
// What the last "Save" could not write.
SaveReport g_saveReport;

// Adapts a uint8_t flag to ImGui's bool checkbox and writes 0 or 1 back on every call, changed or
// not.
bool checkbox(const char* label, uint8_t* flag)
{
    bool value = *flag != 0;
    bool changed = ImGui::Checkbox(label, &value);
    *flag = value ? 1 : 0;
    return changed;
}

bool frameInput(const char* label, int32_t* value)
{
    ImGui::PushItemWidth(kFrameInputWidth);
    // Steps by 1, with 100 as ImGui's fast step.
    bool changed = ImGui::InputInt(label, value, 1, 100);
    ImGui::PopItemWidth();
    return changed;
}

// Puts the next control of a row beside the last one, after the 50-pixel
// gap when asked.
void nextControl(bool gapBefore = false)
{
    ImGui::SameLine();
    if (gapBefore) {
        ImGui::Dummy(ImVec2(kGapWidth, 0.0f));
        ImGui::SameLine();
    }
}

void drawFirstRow(Sequence& sequence)
{
    // The save runs through SaveReportRun, so files it could not write appear under the controls
    // until the next save.
    if (ImGui::Button("Save"))
        SaveReportRun(g_saveReport, "Sequencer Save", [&sequence] { SaveAll(sequence); });
    nextControl();
    frameInput("Frame Count", &sequence.frame_end);
    nextControl(true);
    checkbox("Export Time To Global", &sequence.export_time_to_global);
    nextControl();
    ImGui::Checkbox("Export Variables", &export_variables);
    nextControl(true);
    checkbox("Print Debug Variables", &sequence.printDebugVariables);
    nextControl();
    if (ImGui::Button("ResetTime"))
        timerReset();
}

void drawSecondRow(Sequence& sequence)
{
    ImGui::Checkbox("Preview Selected Project", &preview_selected_layer);
    // The project name and the range buttons appear only while a row is selected; a row without a
    // project shows "[]".
    if (const SequenceItem* selected = selectedRowItem(sequence)) {
        const std::string name = fmt::format("[{}]", selected->project ? selected->project->name : "");
        nextControl();
        ImGui::TextUnformatted(name.c_str());
        nextControl(true);
        if (ImGui::Button("Add Range"))
            AddRange(sequence);
        if (CanDeleteRange(sequence)) {
            nextControl();
            if (ImGui::Button("Delete Range"))
                DeleteRange(sequence);
        }
    }
    nextControl(true);
    ImGui::TextUnformatted(CurrentFrameText(sequence).c_str());
    nextControl();
    if (ImGui::Button("<"))
        StepBack(sequence);
    nextControl();
    if (ImGui::Button(">"))
        StepForward(sequence);
    if (!sequence.keySelection.empty()) {
        nextControl();
        // Jumps to the frame of the first selected key.
        if (ImGui::Button("SnapToSeleced"))
            sequence.frame_current = sequence.keySelection.front().frame;
    }
    nextControl();
    if (ImGui::Button("Set Range Start"))
        SetRangeStart(sequence);
    nextControl();
    if (ImGui::Button("Set Range End"))
        SetRangeEnd(sequence);
    nextControl(true);
    frameInput("Loop Start", &sequence.loop_start);
    nextControl();
    frameInput("Loop End", &sequence.loop_end);
    nextControl();
    checkbox("Loop", &sequence.loop);
    nextControl(true);
    // Start shows only before the music has started; Pause/Resume, Sync To Audio and the position
    // show only after.
    if (!musicStarted) {
        if (ImGui::Button("Start"))
            sequencerMusic.start();
        nextControl();
    }
    ImGui::PushItemWidth(kAudioTrackWidth);
    ImGui::InputText("Audio Track", &audio_track_name);
    ImGui::PopItemWidth();
    if (musicStarted) {
        nextControl();
        if (ImGui::Button("Pause/Resume"))
            PauseResume();
        nextControl();
        ImGui::Checkbox("Sync To Audio", &syncToAudio);
        nextControl(true);
        ImGui::TextUnformatted(AudioPositionText(sequencerMusic.position()).c_str());
    }
}

}  // namespace

// The music hooks, bound to StartMusic and the BASS helpers above.
SequencerMusic sequencerMusic = {StartMusic, audioPosition, audioSeek, audioPause, audioResume};

// ---- The window ----

void SequencerWindow()
{
    Sequence& sequence = *EnsureGlobalSequence();
    // Clip moves carry keys along with Shift held.
    if (!SequencerShiftHeld)
        SequencerShiftHeld = [] { return ImGui::GetCurrentContext() && ImGui::GetIO().KeyShift; };

    // The rows are rebuilt for the current project before the controls read selectedRow.
    sequence.RebuildRowList(CurrentProject);
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    // Collapsed or hidden: the frame neither follows the music nor applies keys.
    if (!ImGui::Begin("Sequencer", &g_windowOpen)) {
        ImGui::End();
        return;
    }
    // Taken before any control runs, so every frame edit during this draw reaches FollowMusic.
    const int32_t frameBefore = sequence.frame_current;
    drawFirstRow(sequence);
    drawSecondRow(sequence);
    DrawFailureText(g_saveReport.failure);

    // Keys are applied at the frame left by the controls, before the widget can move it.
    ApplyKeyframesAtFrame(sequence.frame_current);

    const int rowBefore = sequence.selectedRow;
    // Rebuilt again because the controls may have changed the current project or the ranges.
    sequence.RebuildRowList(CurrentProject);
    bool expanded = sequence.expanded != 0;
    // The widget works on a bool and a selection struct, so the Sequence's fields are copied in
    // here and written back after it returns.
    ImSequencer::ClipSelection selection{sequence.selectedRow, sequence.selectedClip};
    ImSequencer::SequencerWidget(&sequence, &sequence.frame_current, &expanded, &selection,
                                 &sequence.view_frame_start, &sequence.view_frame_range);
    sequence.expanded = expanded ? 1 : 0;
    sequence.selectedRow = selection.row;
    sequence.selectedClip = selection.clip;
    // The order matters: the selection is reconciled first, then the music moves or is followed,
    // and last the project under the final frame becomes current.
    FollowSelection(sequence, rowBefore);

    FollowMusic(sequence, frameBefore);
    MakeProjectUnderFrameCurrent(sequence);
    ImGui::End();
}
