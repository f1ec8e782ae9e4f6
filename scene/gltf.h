#pragma once
// The records of an imported glTF file: its node hierarchy, skins and
// animations, tied together in one GltfScene that every mesh object of the
// file points to; and the sampling of an animation into the nodes. No GL.
//
// Matrices are Matrix values (row-major, translation in column 3); glTF's
// column-major matrices are transposed on import.

#include "engine/matrix.h"

#include <tsl/robin_set.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ResourceRecord;
struct GltfSkin;

struct GltfNode {
    std::string name;
    std::vector<GltfNode*> children;  // file order
    GltfNode* parent = nullptr;
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float translation[3] = {0.0f, 0.0f, 0.0f};
    Matrix rotation = Matrix::Identity();
    // Current local transform; animation and skinning rewrite it.
    Matrix local = Matrix::Identity();
    // As imported; never written after the import.
    Matrix restLocal = Matrix::Identity();
    ResourceRecord* mesh = nullptr;
    GltfSkin* skin = nullptr;

    // Parents before their children: each child's local becomes node local x
    // child local, so local matrices turn into world matrices in place.
    static void UpdateWorld(GltfNode* node);
};

struct GltfSkin {
    std::string name;
    std::vector<Matrix> inverseBindMatrices;  // one per joint
    std::vector<GltfNode*> joints;
};

enum GltfInterpolation : int32_t { GLTF_LINEAR = 0, GLTF_STEP = 1, GLTF_CUBICSPLINE = 2 };
enum GltfPath : int32_t { GLTF_TRANSLATION = 0, GLTF_ROTATION = 1, GLTF_SCALE = 2 };

struct GltfChannel {
    GltfNode* node = nullptr;
    std::vector<float> times;
    // components x key count floats; three times as many for cubic-spline
    // keys (in-tangent, value, out-tangent per key).
    std::vector<float> values;
    int32_t components = 0;
    int32_t interpolation = GLTF_LINEAR;
    int32_t path = GLTF_TRANSLATION;
};

struct GltfAnimation {
    std::string name;
    tsl::robin_set<GltfNode*> targets;
    std::vector<GltfChannel> channels;
    float duration = 0.0f;  // largest key time, at least 0
};

struct GltfScene {
    std::vector<GltfNode*> roots;
    std::vector<GltfNode*> nodes;
    std::vector<GltfAnimation*> animations;  // file order
    std::vector<GltfSkin*> skins;
    // The joints' world matrices of the last skinning pose.
    std::vector<Matrix> jointMatrices;

    // What the lists point into.
    std::vector<std::unique_ptr<GltfNode>> ownedNodes;
    std::vector<std::unique_ptr<GltfSkin>> ownedSkins;
    std::vector<std::unique_ptr<GltfAnimation>> ownedAnimations;
};

// Rotation matrix of a quaternion (x, y, z, w), not normalised first.
Matrix quatToMatrix(const float q[4]);

struct GltfKeyframes {
    float factor = 0.0f;
    float t0 = 0.0f;
    float t1 = 0.0f;
    int32_t offset0 = 0;  // float indices into the channel's values
    int32_t offset1 = 0;
};

// The keys around x by bisection: factor 0 before the first and after the
// last key. A channel without keys answers all zeros.
GltfKeyframes animFindKeyframes(const GltfChannel& channel, float x, int32_t multiplier);

// Writes translation, rotation and scale of the animated nodes at `time`
// (sampled at fmod(time x 0.01, duration x 10)) and rebuilds their local
// matrices as T x R x S.
void scene_sample_animation(GltfAnimation& animation, float time);

// local = translation x rotation x scale.
Matrix gltfComposeTRS(const float translation[3], const Matrix& rotation, const float scale[3]);
