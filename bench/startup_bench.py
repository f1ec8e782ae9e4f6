#!/usr/bin/env python3
"""Start-up to the first frame of the player, per project.

Runs build/app/demotool in player mode on each named project of the assets
folder (default: sample), a few times with warm caches, and prints the
"ProjectLoading" time the program logs and the wall time from the start of
the process to the first frame its frame loop presented (a probe preloaded
into the program, build/bench/libfirst_frame_probe.so, notes the first buffer
swap of the loop on the same monotonic clock).
Needs a display; run it under xvfb-run when there is none:

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/startup_bench.py [project ...]

A name with commas loads those projects together in one run, as a production
does ("sample,sample_dusk,occlusion"); "production" stands for the bundled
demo's nine projects.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.environ.get("DEMOTOOL_PROGRAM", os.path.join(ROOT, "build", "app", "demotool"))
PROBE = os.path.join(ROOT, "build", "bench", "libfirst_frame_probe.so")
ASSETS = os.path.join(ROOT, "assets") + "/"
RUNS = int(os.environ.get("STARTUP_RUNS", "5"))
LOADING = re.compile(r'"ProjectLoading : (\d+)ms')
PRODUCTION = "sample,sample_dusk,signal,occlusion,particles,instancing,models,raytrace,voxels"


def one_run(project, folder):
    log_path = os.path.join(folder, "app_log.txt")
    frame_path = os.path.join(folder, "first_frame.txt")
    for path in (log_path, frame_path):
        if os.path.exists(path):
            os.remove(path)
    env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="4.6", MESA_GLSL_VERSION_OVERRIDE="460",
               LD_PRELOAD=PROBE, FIRST_FRAME_FILE=frame_path)
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    start = time.monotonic()
    arguments = [PROGRAM, "-assets", ASSETS]
    for name in project.split(","):
        arguments += ["-project", name]
    process = subprocess.Popen(arguments, cwd=folder, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    loading_ms = None
    first_frame = None
    deadline = start + float(os.environ.get("STARTUP_DEADLINE", "60"))
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                text = log.read()
        except FileNotFoundError:
            text = ""
        match = LOADING.search(text)
        if match and loading_ms is None:
            loading_ms = int(match.group(1))
        try:
            with open(frame_path) as f:
                presented = f.read()
        except FileNotFoundError:
            presented = ""
        # Written whole with its line end once the frame is presented.
        if presented.endswith("\n"):
            first_frame = float(presented) - start
            break
        time.sleep(0.001)
    if first_frame is not None and loading_ms is None:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            match = LOADING.search(log.read())
        loading_ms = int(match.group(1)) if match else None
    # The audio library turns SIGTERM into a quit request; a benchmark saves nothing.
    process.kill()
    process.wait()
    return loading_ms, first_frame


def main():
    if not os.path.exists(PROBE):
        sys.exit(f"{PROBE} is missing: build the first_frame_probe target")
    projects = [PRODUCTION if name == "production" else name for name in sys.argv[1:] or ["sample"]]
    with tempfile.TemporaryDirectory() as folder:
        for project in projects:
            one_run(project, folder)  # warms the file and shader caches
            loadings, frames = [], []
            for _ in range(RUNS):
                loading_ms, first_frame = one_run(project, folder)
                if loading_ms is None or first_frame is None:
                    print(f"{project}: the run did not reach its first frame")
                    break
                loadings.append(loading_ms)
                frames.append(first_frame * 1000.0)
            else:
                print(f"{project}: ProjectLoading median {statistics.median(loadings):.0f} ms, "
                      f"start-up to first frame median {statistics.median(frames):.0f} ms "
                      f"(min {min(frames):.0f}, max {max(frames):.0f}, {RUNS} runs)")


if __name__ == "__main__":
    main()
