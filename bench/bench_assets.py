"""The repository's assets copied for a benchmark's runs, which write their
caches and project files there and never into the checkout; and the held
clock those runs read (tests/support's fast_clock library)."""
import os
import shutil

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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
