"""The repository's assets copied for a benchmark's runs, which write their
caches and project files there and never into the checkout."""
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
