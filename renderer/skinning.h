#pragma once
// Skinned glTF meshes deformed on the GPU: the file's joints are posed on the
// processor from the first animation, and a compute program rewrites the
// geometry's "VTXCoords" and "VTXNormals" from their bind-pose copies.

#include "engine/matrix.h"

#include <cstdint>
#include <vector>

struct Object;
struct GltfScene;

// Poses the first skin's joints at `time` (seconds) from the scene's first
// animation: the nodes start from their rest pose, the hierarchy is composed,
// jointMatrices gets the joints' world matrices and each joint's local becomes
// world x inverse bind. Answers those skinning matrices (at most 1,024). Empty
// without a skin or an animation.
std::vector<Matrix> skinPoseJoints(GltfScene& scene, float time);

// Poses the joints and dispatches the skinning program over the object's
// geometry (needs the GL context). Nothing for objects that are not skinned
// glTF meshes; without a usable program only the pose is updated. Issues no
// memory barrier.
void geomApplySkinning(Object* object, float time);

// Work groups of a dispatch over `vertexCount` vertices.
uint32_t skinWorkGroups(uint32_t vertexCount);
