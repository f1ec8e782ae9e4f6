#!/usr/bin/env python3
"""Start-up to the first frame of the player, per project.

Runs build/app/demotool in player mode on each named project of a copy of
the assets folder (default: sample), a few times with warm caches (the
compute programs' SPIR-V files of the copy, the driver's shader cache), and
prints the "ProjectLoading" time the program logs and the time from the
start of the process to the first frame its frame loop presented, the
prewarm included (a probe preloaded into the program,
build/bench/libfirst_frame_probe.so, notes the first buffer swap of the
loop): wall time on the monotonic clock, and the processor time the process
and its main thread had used by then. On a machine shared with other work
the wall time varies with the load; the processor times much less.
Needs a display; run it under xvfb-run when there is none:

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/startup_bench.py [project ...]

A name with commas loads those projects together in one run, as a production
does ("sample,sample_dusk,occlusion"); "production" stands for the bundled
demo's nine projects.

DEMOTOOL_PROGRAM names the program (default build/app/demotool); with
DEMOTOOL_PROGRAMS="a:b" the runs of two (or more) programs alternate, one of
each per round, so that a change is compared under the same load; each
program has a copy of the assets of its own. STARTUP_ASSETS names another
assets folder to copy.
STARTUP_RUNS sets the number of measured runs (default 3) after one warm-up
run of each program.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from bench_assets import copy_assets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("DEMOTOOL_BUILD", os.path.join(ROOT, "build")))
PROGRAM = os.path.abspath(os.environ.get("DEMOTOOL_PROGRAM", os.path.join(BUILD, "app", "demotool")))
PROBE = os.environ.get("FIRST_FRAME_PROBE", os.path.join(BUILD, "bench", "libfirst_frame_probe.so"))
SOURCE_ASSETS = os.environ.get("STARTUP_ASSETS", os.path.join(ROOT, "assets"))
RUNS = int(os.environ.get("STARTUP_RUNS", "3"))
LOADING = re.compile(r'"ProjectLoading : (\d+)ms')
PRODUCTION = "sample,sample_dusk,signal,occlusion,particles,instancing,models,raytrace,voxels"


def one_run(program, project, folder, assets):
    """(ProjectLoading ms, wall s, process cpu s, main-thread cpu s) or Nones."""
    log_path = os.path.join(folder, "app_log.txt")
    frame_path = os.path.join(folder, "first_frame.txt")
    for path in (log_path, frame_path):
        if os.path.exists(path):
            os.remove(path)
    env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="4.6", MESA_GLSL_VERSION_OVERRIDE="460",
               LD_PRELOAD=PROBE, FIRST_FRAME_FILE=frame_path)
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    start = time.monotonic()
    arguments = [program, "-assets", assets]
    for name in project.split(","):
        arguments += ["-project", name]
    process = subprocess.Popen(arguments, cwd=folder, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first_frame = None
    deadline = start + float(os.environ.get("STARTUP_DEADLINE", "120"))
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with open(frame_path) as f:
                presented = f.read()
        except FileNotFoundError:
            presented = ""
        # Written whole with its line end once the frame is presented.
        if presented.endswith("\n"):
            wall, process_cpu, thread_cpu = (float(x) for x in presented.split())
            first_frame = (wall - start, process_cpu, thread_cpu)
            break
        time.sleep(0.001)
    # The audio library turns SIGTERM into a quit request; a benchmark saves nothing.
    process.kill()
    process.wait()
    loading_ms = None
    try:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            match = LOADING.search(log.read())
        loading_ms = int(match.group(1)) if match else None
    except FileNotFoundError:
        pass
    if first_frame is None:
        return None
    return (loading_ms,) + first_frame


def summary(values, scale=1000.0):
    values = [v * scale for v in values]
    return f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})"


def main():
    if not os.path.exists(PROBE):
        sys.exit(f"{PROBE} is missing: build the first_frame_probe target")
    programs = [os.path.abspath(p) for p in os.environ.get("DEMOTOOL_PROGRAMS", PROGRAM).split(":")]
    projects = [PRODUCTION if name == "production" else name for name in sys.argv[1:] or ["sample"]]
    with tempfile.TemporaryDirectory() as folder:
        folders = {}
        for i, program in enumerate(programs):
            folders[program] = os.path.join(folder, str(i))
            os.makedirs(folders[program])
            copy_assets(folders[program], SOURCE_ASSETS)
        for project in projects:
            for program in programs:
                # Warms the compute and driver caches.
                one_run(program, project, folders[program], os.path.join(folders[program], "assets/"))
            results = {program: [] for program in programs}
            failed = set()
            for _ in range(RUNS):
                for program in programs:
                    if program in failed:
                        continue
                    result = one_run(program, project, folders[program], os.path.join(folders[program], "assets/"))
                    if result is None:
                        failed.add(program)
                        print(f"{project} [{program}]: the run did not reach its first frame")
                    else:
                        results[program].append(result)
            for program in programs:
                runs = results[program]
                if program in failed or not runs:
                    continue
                label = project if len(programs) == 1 else f"{project} [{program}]"
                loadings = [r[0] for r in runs if r[0] is not None]
                loading = f"{statistics.median(loadings):.0f} ms" if loadings else "not logged"
                print(f"{label}: start-up to first frame median {summary([r[1] for r in runs])} ms wall, "
                      f"processor {summary([r[2] for r in runs])} ms all threads, "
                      f"{summary([r[3] for r in runs])} ms main thread; "
                      f"ProjectLoading median {loading} ({len(runs)} runs)")


if __name__ == "__main__":
    main()
