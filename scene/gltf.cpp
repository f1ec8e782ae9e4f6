/*
 * Turns glTF node transforms into matrices and samples animation channels into nodes.
 * scene_sample_animation maps a time to a sample position and finds each channel's surrounding
 * keys with animFindKeyframes. sampleChannel blends them by step, linear, slerp or cubic Hermite,
 * and the result is written into the target node's translation, rotation or scale. Every target's
 * local matrix is then rebuilt with gltfComposeTRS. UpdateWorld separately folds parent matrices
 * into their children down a tree, in place.
 */
#include "scene/gltf.h"

#include <algorithm>
#include <cmath>
#include <vector>

void GltfNode::UpdateWorld(GltfNode* node)
{
    // A stack of its own: a file's chain of a million nodes would overflow
    // the thread's. A node's matrix is whole before its children are pushed.
    std::vector<GltfNode*> pending;
    // A null node leaves everything untouched.
    if (node)
        pending.push_back(node);
    while (!pending.empty()) {
        GltfNode* parent = pending.back();
        pending.pop_back();
        for (GltfNode* child : parent->children) {
            // local is overwritten in place, so a second call on the same tree multiplies the
            // parents in again; restLocal keeps the imported value.
            Matrix::Multiply(child->local, child->local, parent->local);
            pending.push_back(child);
        }
    }
}

Matrix quatToMatrix(const float q[4])
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix m = Matrix::Identity();
    // The rotation matrix of (x, y, z, w) in the upper 3x3; row and column 3 keep the identity.
    // Example: (0, 0, 0, 1) gives the identity, and (0, 0, 1, 0) gives diagonal -1, -1, 1, a half
    // turn about z.
    m.m[0] = 1 - 2 * y * y - 2 * z * z;
    m.m[1] = 2 * x * y - 2 * z * w;
    m.m[2] = 2 * x * z + 2 * y * w;
    m.m[4] = 2 * x * y + 2 * z * w;
    m.m[5] = 1 - 2 * x * x - 2 * z * z;
    m.m[6] = 2 * y * z - 2 * x * w;
    m.m[8] = 2 * x * z - 2 * y * w;
    m.m[9] = 2 * y * z + 2 * x * w;
    m.m[10] = 1 - 2 * x * x - 2 * y * y;
    return m;
}

Matrix gltfComposeTRS(const float translation[3], const Matrix& rotation, const float scale[3])
{
    Matrix s = Matrix::Identity();
    s.m[0] = scale[0];
    s.m[5] = scale[1];
    s.m[10] = scale[2];
    Matrix t = Matrix::Identity();
    // Translation goes in column 3, following the row-major convention of Matrix.
    t.m[3] = translation[0];
    t.m[7] = translation[1];
    t.m[11] = translation[2];
    Matrix rs;
    Matrix::Multiply(s, rs, rotation);
    Matrix out;
    Matrix::Multiply(rs, out, t);
    return out;
}

GltfKeyframes animFindKeyframes(const GltfChannel& channel, float x, int32_t multiplier)
{
    GltfKeyframes keys;
    const int32_t n = int32_t(channel.times.size());
    if (n == 0)
        return keys;
    int32_t lo = 0;
    int32_t hi = n - 1;
    // -2 means no exact match; an exact match sets k to its index and stops the search.
    int32_t k = -2;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        if (channel.times[size_t(mid)] > x) {
            hi = mid - 1;
        } else if (x > channel.times[size_t(mid)]) {
            lo = mid + 1;
        } else {
            k = mid;
            break;
        }
    }
    // Without an exact match, hi ends at the last key before x, or at -1 when x precedes the first
    // key. Example: times {0, 1, 2} with x = 1.5 end with k = 1, so k0 = 1, k1 = 2 and factor 0.5.
    if (k == -2)
        k = hi;
    // The clamping makes x before the first key use key 0 twice, and x after the last key use the
    // last key twice, both with factor 0.
    const int32_t k0 = std::max(k, 0);
    const int32_t k1 = std::min(k + 1, n - 1);
    keys.t0 = channel.times[size_t(k0)];
    keys.t1 = channel.times[size_t(k1)];
    keys.factor = k0 == k1 ? 0.0f : (x - keys.t0) / (keys.t1 - keys.t0);
    // Equal key times would divide by zero.
    if (!std::isfinite(keys.factor))
        keys.factor = 0.0f;
    // Example: 3 components, cubic multiplier 3 and k0 = 2 give offset 18, the first float of key
    // 2's in-tangent.
    keys.offset0 = k0 * channel.components * multiplier;
    keys.offset1 = k1 * channel.components * multiplier;
    return keys;
}

namespace {

float hermite(float y0, float b0, float y1, float a1, float f, float delta)
{
    // Cubic Hermite basis, with the tangents scaled by the key interval delta. At f = 0 the result
    // is y0, at f = 1 it is y1.
    const float f2 = f * f;
    const float f3 = f2 * f;
    const float h00 = 2 * f3 - 3 * f2 + 1;
    const float h10 = f3 - 2 * f2 + f;
    const float h01 = 3 * f2 - 2 * f3;
    const float h11 = f3 - f2;
    return h00 * y0 + h10 * delta * b0 + h01 * y1 + h11 * delta * a1;
}

void normalize4(float q[4])
{
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero, infinite or NaN length cannot be divided by, so the identity quaternion (0, 0, 0, 1)
    // is used instead.
    if (length > 0.0f && std::isfinite(length)) {
        for (int c = 0; c < 4; ++c)
            q[c] /= length;
    } else {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
    }
}

// The channel's output at the keys, or false when its values are too short
// for them (a channel the import left inconsistent is not read).
bool sampleChannel(const GltfChannel& channel, float s, float out[4])
{
    const bool cubic = channel.interpolation == GLTF_CUBICSPLINE;
    const int32_t n = channel.components;
    // More than four components would overflow out.
    if (channel.times.empty() || n <= 0 || n > 4)
        return false;
    // Example: 10 keys of a cubic translation need 10 x 3 x 3 = 90 floats.
    const size_t needed = channel.times.size() * size_t(n) * (cubic ? 3 : 1);
    if (channel.values.size() < needed)
        return false;
    const GltfKeyframes keys = animFindKeyframes(channel, s, cubic ? 3 : 1);
    const float f = keys.factor;
    const float delta = keys.t1 - keys.t0;
    const float* v = channel.values.data();
    // For cubic keys the value sits after the in-tangent, n floats into the key.
    const float* y0 = v + keys.offset0 + (cubic ? n : 0);
    const float* y1 = v + keys.offset1 + (cubic ? n : 0);

    if (channel.interpolation == GLTF_STEP) {
        std::copy(y0, y0 + n, out);
    } else if (cubic) {
        // The out-tangent of the earlier key and the in-tangent of the later key, in the layout
        // GltfChannel describes.
        const float* b0 = v + keys.offset0 + 2 * n;
        const float* a1 = v + keys.offset1;
        for (int32_t c = 0; c < n; ++c)
            out[c] = hermite(y0[c], b0[c], y1[c], a1[c], f, delta);
        if (channel.path == GLTF_ROTATION)
            normalize4(out);
    } else if (channel.path == GLTF_ROTATION) {
        float q0[4] = {y0[0], y0[1], y0[2], y0[3]};
        float d = q0[0] * y1[0] + q0[1] * y1[1] + q0[2] * y1[2] + q0[3] * y1[3];
        // q and -q give the same rotation. Flipping q0 when the dot product is negative makes the
        // blend take the shorter arc.
        if (d < 0.0f) {
            for (float& c : q0)
                c = -c;
            d = -d;
        }
        float w0 = 1.0f - f;
        float w1 = f;
        // For nearly equal quaternions the sine is near zero, so plain linear weights are used
        // there and the result is renormalised below.
        if (d < 0.999f) {
            const float theta = std::acos(d);
            const float sine = std::sin(theta);
            w0 = std::sin((1.0f - f) * theta) / sine;
            w1 = std::sin(f * theta) / sine;
        }
        for (int c = 0; c < 4; ++c)
            out[c] = w0 * q0[c] + w1 * y1[c];
        normalize4(out);
    } else {
        for (int32_t c = 0; c < n; ++c)
            out[c] = (1.0f - f) * y0[c] + f * y1[c];
    }
    return true;
}

}  // namespace

void scene_sample_animation(GltfAnimation& animation, float time)
{
    // Past the duration the last keys hold until s wraps at ten times it.
    float s = 0.0f;
    // Example: duration 4 and time 250 give s = fmod(2.5, 40) = 2.5.
    if (animation.duration > 0.0f)
        s = std::fmod(time * 0.01f, animation.duration * 10.0f);
    // Catches a NaN or infinite time.
    if (!std::isfinite(s))
        s = 0.0f;
    for (const GltfChannel& channel : animation.channels) {
        GltfNode* node = channel.node;
        // Starts as the identity quaternion.
        float value[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if (!node || !sampleChannel(channel, s, value))
            continue;
        switch (channel.path) {
        case GLTF_TRANSLATION:
            // A component count that does not fit the path is ignored, not written past the node's
            // arrays.
            if (channel.components >= 3)
                std::copy(value, value + 3, node->translation);
            break;
        case GLTF_SCALE:
            if (channel.components >= 3)
                std::copy(value, value + 3, node->scale);
            break;
        case GLTF_ROTATION:
            if (channel.components == 4)
                node->rotation = quatToMatrix(value);
            break;
        default:
            break;
        }
    }
    // Every target is recomposed from its current translation, rotation and scale, even one whose
    // channels all failed to sample.
    for (GltfNode* node : animation.targets)
        node->local = gltfComposeTRS(node->translation, node->rotation, node->scale);
}
