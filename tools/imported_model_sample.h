#pragma once
// A small imported model that passes every check: the answer fuzzer's seed
// (make_model_files) and the model the tests spoil.

#include "scene/imported_model.h"

// Two meshes of 3 and 4 vertices, two materials, a root with two children
// (one per mesh) and a bone on the second mesh.
inline ImportedModel importedModelSample()
{
    ImportedModel model;
    model.materials = {{"Oak", {0.5f, 0.3f, 0.1f}}, {"Iron", {0.2f, 0.2f, 0.2f}}};
    ImportedMesh tri;
    tri.material = 1;
    tri.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    tri.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    tri.triangles = {0, 1, 2};
    ImportedMesh quad;
    quad.material = 0;
    quad.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    quad.colors = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    quad.triangles = {0, 1, 2, 0, 2, 3};
    quad.bones = {{2, {{0, 1.0f}, {3, 0.5f}}}};
    model.meshes = {tri, quad};
    model.nodes = {{kImportedNoParent, {}}, {0, {0}}, {0, {1}}};
    return model;
}

