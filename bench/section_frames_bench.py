#!/usr/bin/env python3
"""Frame times of each section of the demo, played through as the music
plays it.

Plays build/app/demotool (player mode) on the bundled demo's nine projects
of a copy of the assets, its clock set by tests/support's fast_clock library
(build/tests/libfast_clock.so): the clock stands at 0 through start-up
(loading and the prewarm), then runs in real time from the frame loop's
first frame, as the music would from its start, to the end of the demo,
where the player stops by itself. The first frame probe
(build/bench/libfirst_frame_probe.so) notes each presented frame's wall
clock and the processor time of all the process's threads.

A frame belongs to the section (one range of one project's timeline) at the
time it began, the moment the frame before it was presented; frames that
began within a tenth of a second of a section's end are left out. For each
section it prints the frames counted and the median wall and processor
milliseconds a frame, with their range; then the start-up (from the start
of the process to the first frame, wall and processor time) and the process's
peak resident memory (VmHWM) just before the end.
Needs a display; run it under xvfb-run when there is none:

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/section_frames_bench.py

DEMOTOOL_BUILD names the build folder (default build/).
"""
import os
import statistics
import sys
import tempfile
import time

from bench_assets import (CLOCK, PROBE, PRODUCTION, PROGRAM, copy_assets,
                          project_ranges, read_frames, resident_peak, set_clock, start_held_player)

END_SECONDS = 310.0
# The clock file is read at most every 10 ms and written every 20 ms here.
MARGIN_SECONDS = 0.1


def sections(assets):
    """(first second, last second, project) of every range, in time order."""
    spans = []
    for name in PRODUCTION:
        for start, end in project_ranges(assets, name):
            spans.append((start / 100.0, (end + 1) / 100.0, name))
    return sorted(spans)


def clock_text(seconds):
    whole = round(seconds)
    return f"{whole // 60}:{whole % 60:02d}"


def spread(values):
    return f"{statistics.median(values) * 1000:6.0f} ({min(values) * 1000:.0f}-{max(values) * 1000:.0f})"


def main():
    for needed in (PROBE, CLOCK, PROGRAM):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: build the program, first_frame_probe and fast_clock")
    with tempfile.TemporaryDirectory() as folder:
        assets = copy_assets(folder)
        spans = sections(assets)
        times_path = os.path.join(folder, "frames.txt")
        launched = time.monotonic()
        process = start_held_player(PROGRAM, assets, PRODUCTION, folder, PROBE, CLOCK, times_path)
        peak = None
        try:
            while process.poll() is None and not read_frames(times_path):
                if time.monotonic() - launched > 900.0:
                    sys.exit("no frame after 15 minutes")
                time.sleep(0.02)
            # The first frame showed second 0; from its end the clock runs as
            # the music does (the probe's clock is this one).
            origin = read_frames(times_path)[0][0]
            polls = 0
            while process.poll() is None:
                seconds = time.monotonic() - origin
                set_clock(folder, seconds)
                # Before the player ends itself at the end of the demo.
                polls += 1
                if polls % 50 == 0 and seconds < END_SECONDS - 1.0:
                    peak = resident_peak(process.pid) or peak
                time.sleep(0.02)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
        frames = read_frames(times_path)
    if len(frames) < 2:
        sys.exit("the program presented too few frames")

    print("section: frames counted; a frame's wall ms, median (range) | processor ms of all threads, the same")
    origin = frames[0][0]
    for begin, end, name in spans:
        wall, processor = [], []
        for before, frame in zip(frames, frames[1:]):
            at = before[0] - origin
            if begin <= at < end - MARGIN_SECONDS:
                wall.append(frame[0] - before[0])
                processor.append(frame[1] - before[1])
        label = f"{clock_text(begin)}-{clock_text(end)} {name:12s}"
        if not wall:
            print(f"{label} no frame")
            continue
        print(f"{label} {len(wall):3d} frames; {spread(wall)} | {spread(processor)}")
    print(f"start-up to the first frame: {frames[0][0] - launched:.1f} s wall, {frames[0][1]:.1f} s processor")
    if peak is not None:
        print(f"peak resident memory: {peak:.0f} MiB")


if __name__ == "__main__":
    main()
