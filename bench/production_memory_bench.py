#!/usr/bin/env python3
"""Peak resident memory of the whole production, and what holds it.

Plays build/app/demotool (player mode) on the named projects (default: the
bundled demo's nine) from a copy of the assets, its clock set by
tests/support's fast_clock library (build/tests/libfast_clock.so): after the
start-up (loading and the prewarm), the clock jumps to half a second after
every frame at which one of the projects' timeline ranges begins, and the
player presents a few frames there, so that every project has rendered and
every combination of layers that starts together has had its G-buffer sets
made. Frames are counted with the first frame probe
(build/bench/libfirst_frame_probe.so).

Prints the process's peak resident memory (VmHWM) and, at the end, its
resident memory split into anonymous and file-backed pages; then the GPU
storage each project holds and the program's own, with their sum (on a
software rasteriser this storage is process memory), so that what holds the
peak shows apart from the rest of the process (code, the driver's compiled
shaders, CPU copies). The storage comes from build/bench/gpu_memory_bench,
which starts and plays the same projects in the same way in a process of its
own and reads the engine's tallies.
Needs a display; run it under xvfb-run when there is none:

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/production_memory_bench.py [project ...]

DEMOTOOL_BUILD names the build folder (default build/).
"""
import os
import subprocess
import sys
import tempfile
import time

from bench_assets import (BUILD, CLOCK, PROBE, PRODUCTION, PROGRAM,
                          copy_assets, project_ranges, set_clock, start_held_player)

STORAGE = os.path.join(BUILD, "bench", "gpu_memory_bench")
FRAMES_PER_START = 3
STORAGE_HEADER = "GPU storage charged"


def range_starts(assets, names):
    return sorted({start for name in names for start, _ in project_ranges(assets, name)})


def frame_count(path):
    try:
        with open(path) as f:
            return sum(1 for line in f if line.endswith("\n"))
    except FileNotFoundError:
        return 0


def wait_frames(path, count, process, deadline_seconds=900.0):
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline and process.poll() is None:
        if frame_count(path) >= count:
            return True
        time.sleep(0.05)
    return False


def status_kib(pid, keys, file="status"):
    values = {}
    try:
        with open(f"/proc/{pid}/{file}") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in keys:
                    values[key] = int(rest.split()[0])
    except OSError:
        pass
    return values


def main():
    for needed in (PROBE, CLOCK, PROGRAM, STORAGE):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: build the program, first_frame_probe, fast_clock and gpu_memory_bench")
    projects = sys.argv[1:] or PRODUCTION
    with tempfile.TemporaryDirectory() as folder:
        assets = copy_assets(folder)
        run = os.path.join(folder, "run")
        os.mkdir(run)
        times_path = os.path.join(run, "frames.txt")
        process = start_held_player(PROGRAM, assets, projects, run, PROBE, CLOCK, times_path)
        played = True
        try:
            played = wait_frames(times_path, 2, process)
            for start in range_starts(assets, projects):
                if not played:
                    break
                set_clock(run, start / 100.0 + 0.5)
                played = wait_frames(times_path, frame_count(times_path) + FRAMES_PER_START, process)
            peak = status_kib(process.pid, {"VmHWM", "VmRSS"})
            split = status_kib(process.pid, {"Anonymous", "Rss"}, "smaps_rollup")
        finally:
            process.kill()
            process.wait()
    if not played or "VmHWM" not in peak:
        sys.exit("the program stopped presenting frames")
    env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="4.6", MESA_GLSL_VERSION_OVERRIDE="460")
    storage = subprocess.run([STORAGE] + projects, env=env, capture_output=True, text=True)
    lines = storage.stdout.splitlines()
    header = next((i for i, line in enumerate(lines) if line.startswith(STORAGE_HEADER)), None)
    if storage.returncode != 0 or header is None:
        sys.exit(f"gpu_memory_bench failed:\n{storage.stdout}{storage.stderr}")

    mib = 1.0 / 1024.0
    print(f"projects: {' '.join(projects)}")
    print(f"peak resident memory: {peak['VmHWM'] * mib:.0f} MiB; at the end {peak.get('VmRSS', 0) * mib:.0f} MiB, "
          f"of it anonymous {split.get('Anonymous', 0) * mib:.0f} MiB")
    print("\n".join(lines[header:]))


if __name__ == "__main__":
    main()
