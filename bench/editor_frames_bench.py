#!/usr/bin/env python3
"""Frames per second of the editor on a production.

Runs build/app/demotool -ui on the named projects (default: the bundled
demo's nine) and notes the time of each of the frame loop's first swaps
with the probe build/bench/libfirst_frame_probe.so. The first frames build
programs; the figure is the median of the frames after SKIP.
Needs a display; run it under xvfb-run when there is none:

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/editor_frames_bench.py [--player] [project ...]

With --player the player runs instead, as the same frames' reference.
DEMOTOOL_BUILD names the build folder (default build/).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("DEMOTOOL_BUILD", os.path.join(ROOT, "build")))
PROGRAM = os.environ.get("DEMOTOOL_PROGRAM", os.path.join(BUILD, "app", "demotool"))
PROBE = os.path.join(BUILD, "bench", "libfirst_frame_probe.so")
ASSETS = os.path.join(ROOT, "assets") + "/"
PRODUCTION = ["sample", "sample_dusk", "signal", "occlusion", "particles", "instancing", "models", "raytrace",
              "voxels"]
SKIP = int(os.environ.get("EDITOR_SKIP_FRAMES", "4"))
FRAMES = int(os.environ.get("EDITOR_FRAMES", "12"))


def main():
    if not os.path.exists(PROBE):
        sys.exit(f"{PROBE} is missing: build the first_frame_probe target")
    names = sys.argv[1:]
    player = "--player" in names
    names = [name for name in names if name != "--player"]
    projects = names or PRODUCTION
    with tempfile.TemporaryDirectory() as folder:
        times_path = os.path.join(folder, "frames.txt")
        arguments = [PROGRAM, "-assets", ASSETS] + ([] if player else ["-ui"])
        for name in projects:
            arguments += ["-project", name]
        env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="4.6", MESA_GLSL_VERSION_OVERRIDE="460",
                   LD_PRELOAD=PROBE, FRAME_TIMES_FILE=times_path, FRAME_TIMES_COUNT=str(FRAMES))
        env.setdefault("SDL_AUDIODRIVER", "dummy")
        # The editor saves into the projects when it ends: it is killed instead.
        process = subprocess.Popen(arguments, cwd=folder, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 600.0
        times = []
        while time.monotonic() < deadline and process.poll() is None:
            try:
                with open(times_path) as f:
                    times = [float(line.split()[0]) for line in f if line.endswith("\n")]
            except FileNotFoundError:
                times = []
            if len(times) >= FRAMES:
                break
            time.sleep(0.05)
        process.kill()
        process.wait()
    if len(times) <= SKIP + 1:
        sys.exit(f"the editor presented {len(times)} frames")
    gaps = [b - a for a, b in zip(times[SKIP:], times[SKIP + 1:])]
    median = statistics.median(gaps)
    print(f"{'player' if player else 'editor'} on {','.join(projects)}: first frames "
          + " ".join(f"{(b - a) * 1000:.0f}" for a, b in zip(times[:SKIP + 1], times[1:SKIP + 1]))
          + f" ms; then median {median * 1000:.0f} ms per frame ({1.0 / median:.2f} frames per second, "
          f"min {min(gaps) * 1000:.0f}, max {max(gaps) * 1000:.0f}, {len(gaps)} frames)")


if __name__ == "__main__":
    main()
