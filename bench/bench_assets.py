"""The repository's assets copied for a benchmark's runs, which write their
caches and project files there and never into the checkout; the held clock
those runs read (tests/support's fast_clock library); the frames the first
frame probe notes; the projects' timeline ranges."""
import json
import os
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# DEMOTOOL_BUILD names the build folder (default build/).
BUILD = os.path.abspath(os.environ.get("DEMOTOOL_BUILD", os.path.join(ROOT, "build")))
PROGRAM = os.path.join(BUILD, "app", "demotool")
PROBE = os.path.join(BUILD, "bench", "libfirst_frame_probe.so")
CLOCK = os.path.join(BUILD, "tests", "libfast_clock.so")
# The bundled demo's projects, in the timeline's order.
PRODUCTION = ["sample", "sample_dusk", "signal", "occlusion", "particles", "instancing", "models", "raytrace",
              "voxels"]


def copy_assets(folder, source=os.path.join(ROOT, "assets")):
    """Copies `source` (default: the checkout's assets) into `folder`/assets,
    all but the music track and the compute cache; answers the copy's path
    with its final "/"."""
    target = os.path.join(folder, "assets")
    shutil.copytree(source, target, ignore=shutil.ignore_patterns("music", "shaders_cache_ogl"))
    return target + "/"


def set_clock(folder, seconds):
    """Holds the clock of the runs reading `folder`/clock at `seconds`; the file
    is renamed into place, so a run never reads half a number."""
    path = os.path.join(folder, "clock")
    with open(path + ".new", "w") as f:
        f.write(f"{seconds:.3f}")
    os.replace(path + ".new", path)


def start_held_player(program, assets, projects, folder, probe, clock, times_path):
    """Starts the player on `projects` of `assets` in `folder`, its clock held
    by `folder`/clock (set to 0 first) and every presented frame's times
    written to `times_path` by the frame probe; answers the process."""
    set_clock(folder, 0.0)
    env = dict(os.environ, MESA_GL_VERSION_OVERRIDE="4.6", MESA_GLSL_VERSION_OVERRIDE="460",
               LD_PRELOAD=f"{probe} {clock}", FAST_CLOCK_FILE=os.path.join(folder, "clock"),
               FRAME_TIMES_FILE=times_path, FRAME_TIMES_COUNT="1000000")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    arguments = [program, "-assets", assets]
    for name in projects:
        arguments += ["-project", name]
    return subprocess.Popen(arguments, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def read_frames(path):
    """The frames the first frame probe noted in `path`, one tuple of figures
    each (wall clock, processor time of all threads, of the main thread, then
    the page faults so far), whole lines only."""
    try:
        with open(path) as f:
            return [tuple(float(x) for x in line.split()) for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return []


def project_ranges(assets, name):
    """The (first, last) frames of the ranges of project `name` on its own
    timeline ("sequencer.json" in its folder of `assets`), in hundredths of a
    second. A project without a timeline file is new: the program gives it
    the one range a project new to the timeline gets."""
    path = os.path.join(assets, "projects", name, "sequencer.json")
    if not os.path.exists(path):
        return [(0, 300)]
    with open(path) as f:
        data = json.load(f)
    for item in data.get("projects", []):
        if item.get("name") == name:
            return [(r["frame_start"], r["frame_end"]) for r in item.get("ranges", [])]
    return []


def resident_peak(pid):
    """Peak resident memory of the process in MiB, or None."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None
