#!/usr/bin/env python3
"""Writes the seeds of the component graph harness (run from this folder):
the sample production's graph with every parameter number replaced by one
kind of bad value (null reads as NaN, 1e39 as infinity, huge, negative,
zero), the particles project's graph with three of them, and a graph with
one component of every class and no parameters.
every_class_written.json is that graph as the player wrote it back, with
every class's parameters (copied by hand from a player run on it); its
variants get the bad values too."""
import json
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
SAMPLE = os.path.join(ROOT, "assets", "projects", "sample", "graph.json")
PARTICLES = os.path.join(ROOT, "assets", "projects", "particles", "graph.json")

VARIANTS = {
    "nan": None,
    "infinite": 1e39,
    "negative_infinite": -1e39,
    "huge": 3.0e9,
    "negative": -5.0,
    "zero": 0.0,
}

TYPES = [
    "Sceneplayer", "Meshrenderer", "Raytracer", "Voxelizer", "Light", "Camera", "Null", "ValueWave", "ValueLinear",
    "ValueManual", "ValueNoise", "ValueMultiplyAdd", "Replicator", "InstancingGeometry", "InstancingLight",
    "InstancingImage", "TextObject", "Primitive", "Material", "PostCustom",
    "PostCustomExternal", "PostTonemap", "PostAberration", "PostDisplace", "PostGlow", "PostSimpleImage2D",
    "PostDepthOfField", "OutputBuffer", "VertexModifierNoise", "VertexModifierTwist", "VertexModifierCustom",
    "VertexModifierUV", "VertexModifierDisplace", "VertexModifierTextureDisplace", "TextureGeneratorCustom",
    "TextureGeneratorLoopback", "TextureGenerator4PointRamp", "TextureGeneratorMaskFromDepth",
    "TextureGeneratorMaskFromTags", "TextureGeneratorFromNormal", "TextureGeneratorFromDepth", "SceneGroup",
    "InstanceModifierRandomizer", "GeometryMirror",
    "TexProcessCustom", "TexProcessMerge", "ResourceTexture", "ResourcImageBuffer",
    "ParticleContainer", "ParticleEmitterPrimitive", "ParticleEmitterGeometry", "ParticleEmitterInstances",
    "ParticleRendererInstanced", "ParticleRendererBlended", "ParticleRendererRibbon", "ParticleModifierVelocity",
    "ParticleModifierColorize", "ParticleModifierCurl", "ParticleModifierNoiseKill",
    "ParticleModifierPrimitiveConstraint", "ParticleModifierSwirl",
]


# The members of a parameter's value that hold its floats; the others
# (resource kinds, flags) must stay numbers of their kind for the file to load.
FLOATS = {"v", "x", "y", "z", "r", "g", "b", "a", "remap_from", "remap_to"}


# A shape, texture or instance set at its largest size takes many seconds to
# build in the sanitizer build: sizes and counts get no large values (their
# clamps are tested on their own).
COUNTS = ("subdivisions 1", "subdivisions 2", "Width", "Height", "replicas", "Replicas", "max particles", "segments")


def replace_numbers(node, bad):
    """Every float of every parameter's value."""
    if isinstance(node, dict):
        large = bad is not None and bad > 1000.0
        for key, value in node.items():
            if key == "value" and not (large and node.get("name") in COUNTS):
                node[key] = with_bad_numbers(value, bad)
            elif key != "value":
                replace_numbers(value, bad)
    elif isinstance(node, list):
        for item in node:
            replace_numbers(item, bad)


def with_bad_numbers(value, bad):
    if isinstance(value, dict):
        return {key: bad if key in FLOATS and isinstance(item, (int, float)) and not isinstance(item, bool)
                else with_bad_numbers(item, bad) for key, item in value.items()}
    if isinstance(value, list):
        return [with_bad_numbers(item, bad) for item in value]
    return value


def write_variants(source, prefix):
    """The graph with NaN, huge and negative numbers."""
    with open(source) as f:
        original = json.load(f)
    for name in ("nan", "huge", "negative"):
        graph = json.loads(json.dumps(original))
        replace_numbers(graph, VARIANTS[name])
        with open(f"{prefix}_{name}.json", "w") as f:
            json.dump(graph, f, separators=(",", ":"))


def main():
    with open(SAMPLE) as f:
        sample = json.load(f)
    for name, bad in VARIANTS.items():
        graph = json.loads(json.dumps(sample))
        replace_numbers(graph, bad)
        with open(f"sample_{name}.json", "w") as f:
            json.dump(graph, f, separators=(",", ":"))
    write_variants(PARTICLES, "particles")
    write_variants("every_class_written.json", "every_class")
    every = {"components": [{"type": t, "id": i + 1, "name": f"{t}{i}", "uuid": 1000 + i} for i, t in enumerate(TYPES)]}
    with open("every_class.json", "w") as f:
        json.dump(every, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
