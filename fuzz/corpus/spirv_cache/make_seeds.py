#!/usr/bin/env python3
"""Writes the seed cache records of the SPIR-V cache harness (run from this
folder; needs glslangValidator): compute modules compiled for OpenGL, wrapped
in the record layout (status, message length, message and a zero byte, word
count, words), and one record of a failed compile."""
import os
import struct
import subprocess
import tempfile

STAGES = {
    "images_and_blocks": """#version 460
layout(local_size_x = 8) in;
layout(rgba8) uniform writeonly image2D imDest;
layout(r32f) uniform readonly image2D imSource;
uniform sampler2D sImage;
uniform sampler2D material_textures[4];
layout(std430) readonly buffer InputParamsBuffer { float values[]; };
layout(std430) buffer OutputParamsBuffer { float results[]; };
layout(std140) uniform BlurParamsBuffer { vec4 weights; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    vec4 s = texture(sImage, vec2(0.5)) + texture(material_textures[1], vec2(0.25));
    results[i] = values[i] * weights.x + imageLoad(imSource, ivec2(i, 0)).x + s.x;
    imageStore(imDest, ivec2(i, 0), vec4(results[i]));
}
""",
    "loop": """#version 460
layout(local_size_x = 64) in;
layout(std430) buffer Counts { uint counts[]; };
shared uint total;
void main() {
    if (gl_LocalInvocationIndex == 0) total = 0;
    barrier();
    for (uint k = 0; k < 4; ++k) atomicAdd(total, counts[gl_GlobalInvocationID.x + k]);
    barrier();
    counts[gl_WorkGroupID.x] = total;
}
""",
}


def record(status, message, words):
    data = struct.pack("<II", status, len(message)) + message + b"\0"
    return data + struct.pack("<I", len(words) // 4) + words


def main():
    for name, text in STAGES.items():
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "stage.comp")
            module = os.path.join(folder, "stage.spv")
            with open(source, "w") as out:
                out.write(text)
            subprocess.run(["glslangValidator", "-G", "--auto-map-bindings", "--auto-map-locations",
                            "-DSPIRV_ENABLED=1", "-o", module, source], check=True, stdout=subprocess.DEVNULL)
            with open(module, "rb") as spv:
                words = spv.read()
        with open(name + ".rec", "wb") as out:
            out.write(record(0, b"", words))
    with open("failed_compile.rec", "wb") as out:
        out.write(record(2, b"ERROR: 0:3: 'x' : undeclared identifier\n", b""))


if __name__ == "__main__":
    main()
