#!/usr/bin/env python3
"""Frame times where a project begins on the production's timeline.

Plays build/app/demotool (player mode) on the named projects (default: the
bundled demo's nine) of a copy of the assets, with its clock set by
tests/support's fast_clock library (build/tests/libfast_clock.so): for
every frame at which a project becomes active that was not in the frame
before (the projects' own timeline ranges, read from each project's
"sequencer.json"), the production plays from a few seconds before that frame
to a few frames after it, the clock moving on by each frame's wall time as
the music would. The start-up's prewarm rendered every project at 1 s and
10 s into its first range, so its programs, targets and buffers are made
before it begins. The first frame probe (build/bench/libfirst_frame_probe.so)
notes each presented frame's wall clock and the processor time of all the
process's threads. For each start it prints the frame before it, the worst
of the first frames after it and their ratio, and the worst ratio of all;
also the new project's later frames (their median), and the ratio of its
own first frame to them, so that a project that costs more every frame shows
apart from a stall of its first one (the first frame after the clock moved
began before the move and shows the old project; the one after it is the new
project's first); then the minor page faults of that first frame and of the
later ones (their median), and the worst first-to-later ratio of all. At
the end it prints the process's
peak resident memory (VmHWM), which after the last project began covers
every project of the production.
Needs a display; run it under xvfb-run when there is none:

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/project_start_bench.py [project ...]

DEMOTOOL_BUILD names the build folder (default build/); PROJECT_START_LOG, when
set, names a file the run's "app_log.txt" is copied to.
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

from bench_assets import (BUILD, CLOCK, PROBE, PRODUCTION, ROOT,
                          copy_assets, project_ranges, read_frames, resident_peak, set_clock, start_held_player)

PROGRAM = os.path.abspath(os.environ.get("DEMOTOOL_PROGRAM", os.path.join(BUILD, "app", "demotool")))
ASSETS = os.path.join(ROOT, "assets")
# Seconds of the timeline played before each start, and frames after it.
APPROACH_SECONDS = float(os.environ.get("START_BENCH_APPROACH", "8"))
AFTER_FRAMES = int(os.environ.get("START_BENCH_AFTER", "5"))
# The first frames after the clock moved that may hold the new project's
# first one (a frame begun before the move still shows the old time).
FIRST_FRAMES = 2


def starts(projects):
    """Frames (after 0) at which a project becomes active, with its name."""
    ranges = {name: project_ranges(ASSETS, name) for name in projects}
    events = []
    for name, spans in ranges.items():
        for start, _ in spans:
            if start <= 0:
                continue
            before = any(s <= start - 1 <= e for s, e in spans)
            if not before:
                events.append((start, name))
    return sorted(events)


def wait_frames(path, count, process, deadline_seconds=600.0):
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline and process.poll() is None:
        frames = read_frames(path)
        if len(frames) >= count:
            return frames
        time.sleep(0.02)
    return None


def main():
    for needed in (PROBE, CLOCK, PROGRAM):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: build the program, first_frame_probe and fast_clock")
    projects = sys.argv[1:] or PRODUCTION
    events = starts(projects)
    with tempfile.TemporaryDirectory() as folder:
        assets = copy_assets(folder)
        times_path = os.path.join(folder, "frames.txt")
        process = start_held_player(PROGRAM, assets, projects, folder, PROBE, CLOCK, times_path)
        marks = []  # (frame, name, frames presented before the clock passed it)
        peak = None
        try:
            presented = wait_frames(times_path, 2, process)
            clock = 0.0
            for frame, name in events:
                if presented is None:
                    break
                begin = frame / 100.0
                # The music plays on towards the start: after each frame the
                # clock moves by that frame's wall time.
                clock = max(clock, begin - APPROACH_SECONDS)
                set_clock(folder, clock)
                moved = None
                after = 0
                while presented is not None and after < AFTER_FRAMES:
                    presented = wait_frames(times_path, len(presented) + 1, process)
                    if presented is None:
                        break
                    step = presented[-1][0] - presented[-2][0]
                    if moved is None and clock + step >= begin:
                        moved = len(presented)
                        clock = begin + 0.02
                    else:
                        clock += step
                        after += 1 if moved is not None else 0
                    set_clock(folder, clock)
                if moved is not None:
                    marks.append((frame, name, moved))
            peak = resident_peak(process.pid)
        finally:
            process.kill()
            process.wait()
        frames = read_frames(times_path)
        if os.environ.get("PROJECT_START_LOG"):
            shutil.copyfile(os.path.join(folder, "app_log.txt"), os.environ["PROJECT_START_LOG"])
    if not marks or len(frames) < 2:
        sys.exit("the program presented too few frames")

    def duration(i, column):
        return frames[i][column] - frames[i - 1][column]

    worst = {}
    print("frame where a project begins: wall ms before -> worst of the first after (ratio); later frames of it "
          "(first to later) | processor ms of all threads, the same")
    for frame, name, moved in marks:
        line = f"{frame / 100.0:7.2f} s {name:12s}"
        for column, label in ((0, "wall"), (1, "processor")):
            before = duration(moved - 1, column)
            first = [duration(i, column) for i in range(moved, min(moved + FIRST_FRAMES, len(frames)))]
            later = [duration(i, column) for i in range(moved + FIRST_FRAMES, min(moved + AFTER_FRAMES, len(frames)))]
            if not first:
                continue
            ratio = max(first) / before if before > 0 else float("inf")
            worst[label] = max(worst.get(label, 0.0), ratio)
            steady = "-"
            if later and len(first) == FIRST_FRAMES:
                own = first[-1] / statistics.median(later)
                worst[label + " first to later"] = max(worst.get(label + " first to later", 0.0), own)
                steady = f"{statistics.median(later) * 1000:.0f} ({own:.2f}x)"
            line += f" | {before * 1000:6.0f} -> {max(first) * 1000:6.0f} ({ratio:4.1f}x); later {steady}"
        if len(frames[0]) >= 5 and moved + FIRST_FRAMES < len(frames):
            # Minor page faults a frame: first touches of memory.
            later = [duration(i, 3) for i in range(moved + FIRST_FRAMES, min(moved + AFTER_FRAMES, len(frames)))]
            line += f" | faults {duration(moved + FIRST_FRAMES - 1, 3):7.0f}" + \
                (f"; later {statistics.median(later):7.0f}" if later else "")
        print(line)
    print("worst ratio where a project begins: "
          + ", ".join(f"{label} {ratio:.2f}x" for label, ratio in worst.items()))
    if peak is not None:
        print(f"peak resident memory: {peak:.0f} MiB")


if __name__ == "__main__":
    main()
