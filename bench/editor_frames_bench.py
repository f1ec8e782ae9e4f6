#!/usr/bin/env python3
"""Frames per second of the editor against the player on the same projects.

Runs build/app/demotool on the named projects (default: the bundled demo's
nine) of a copy of the assets, as the player and with -ui as the editor,
one run of each in turn for ROUNDS rounds (default 2), so that a change of
the machine's load falls on both alike. Both show the timeline's frame 0,
where the first project is active. The probe build/bench/libfirst_frame_probe.so
notes the wall clock and the processor time of all threads at each of the
frame loop's first swaps; the first frames (SKIP, the player's first frame
after its prewarm and the editor's first frames, which build programs) are
left out, and the figures are the medians of the frames after them.
Needs a display; run it under xvfb-run when there is none:

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/editor_frames_bench.py [project ...]

DEMOTOOL_BUILD names the build folder (default build/).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_assets import copy_assets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("DEMOTOOL_BUILD", os.path.join(ROOT, "build")))
PROGRAM = os.environ.get("DEMOTOOL_PROGRAM", os.path.join(BUILD, "app", "demotool"))
PROBE = os.path.join(BUILD, "bench", "libfirst_frame_probe.so")
PRODUCTION = ["sample", "sample_dusk", "signal", "occlusion", "particles", "instancing", "models", "raytrace",
              "voxels"]
SKIP = int(os.environ.get("EDITOR_SKIP_FRAMES", "4"))
FRAMES = int(os.environ.get("EDITOR_FRAMES", "12"))
ROUNDS = int(os.environ.get("ROUNDS", "2"))


def frame_times(projects, editor, folder, assets):
    """(wall s, processor s of all threads) of each frame after SKIP, or None."""
    times_path = os.path.join(folder, "frames.txt")
    if os.path.exists(times_path):
        os.remove(times_path)
    arguments = [PROGRAM, "-assets", assets] + (["-ui"] if editor else [])
    for name in projects:
        arguments += ["-project", name]
    env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="4.6", MESA_GLSL_VERSION_OVERRIDE="460",
               LD_PRELOAD=PROBE, FRAME_TIMES_FILE=times_path, FRAME_TIMES_COUNT=str(FRAMES))
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    # A normal end would save into the copy: the run is killed instead.
    process = subprocess.Popen(arguments, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 900.0
    times = []
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with open(times_path) as f:
                times = [tuple(float(x) for x in line.split()[:2]) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            times = []
        if len(times) >= FRAMES:
            break
        time.sleep(0.05)
    process.kill()
    process.wait()
    if len(times) <= SKIP + 1:
        return None
    kept = times[SKIP:]
    return [(b[0] - a[0], b[1] - a[1]) for a, b in zip(kept, kept[1:])]


def main():
    if not os.path.exists(PROBE):
        sys.exit(f"{PROBE} is missing: build the first_frame_probe target")
    projects = sys.argv[1:] or PRODUCTION
    gaps = {"player": [], "editor": []}
    with tempfile.TemporaryDirectory() as folder:
        assets = copy_assets(folder)
        for _ in range(ROUNDS):
            for mode in ("player", "editor"):
                frames = frame_times(projects, mode == "editor", folder, assets)
                if frames is None:
                    sys.exit(f"the {mode} presented too few frames")
                gaps[mode] += frames
    figures = {}
    for mode, frames in gaps.items():
        wall = statistics.median(f[0] for f in frames)
        processor = statistics.median(f[1] for f in frames)
        figures[mode] = (wall, processor)
        print(f"{mode} on {','.join(projects)}: median {wall * 1000:.0f} ms a frame ({1.0 / wall:.2f} frames a second), "
              f"processor {processor * 1000:.0f} ms of all threads ({len(frames)} frames of {ROUNDS} runs)")
    print(f"editor against player: {figures['editor'][0] / figures['player'][0]:.2f}x wall, "
          f"{figures['editor'][1] / figures['player'][1]:.2f}x processor time a frame")


if __name__ == "__main__":
    main()
