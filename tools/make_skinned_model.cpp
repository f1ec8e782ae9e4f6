// The sample production's animated, skinned model: a strip of 2 x 17
// vertices from y = 0 to y = 2 on two joints, "Root" at the origin and "Tip"
// at y = 1; animation "Bend" moves Root 1 along x and turns Tip 90 degrees
// about z over one second; a 2 x 2 picture is embedded as its base colour.
// Layout: gltf_writer.h (skinnedTwoBoneScene). Written as one .glb file.
//   make_skinned_model <output.glb>

#include "gltf_writer.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_skinned_model <output.glb>\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << gltfw::skinnedTwoBoneScene(16).glb();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
