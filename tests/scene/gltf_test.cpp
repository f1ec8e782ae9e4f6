#include "scene/gltf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

Vec3 apply(const Matrix& m, Vec3 p, float w = 1.0f)
{
    return {m.m[0] * p.x + m.m[1] * p.y + m.m[2] * p.z + m.m[3] * w,
            m.m[4] * p.x + m.m[5] * p.y + m.m[6] * p.z + m.m[7] * w,
            m.m[8] * p.x + m.m[9] * p.y + m.m[10] * p.z + m.m[11] * w};
}

void expectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

GltfChannel keysAt(std::vector<float> times, int components = 3)
{
    GltfChannel channel;
    channel.times = std::move(times);
    channel.components = components;
    return channel;
}

}  // namespace

TEST(Gltf, QuaternionAndTRSPlaceTheAxesAsGltfDoes)
{
    const float s = std::sqrt(0.5f);
    const float quarterY[4] = {0.0f, 0.7071068f, 0.0f, 0.7071068f};
    expectNear(apply(quatToMatrix(quarterY), {1, 0, 0}, 0), {0, 0, -1});
    const float quarterZ[4] = {0.0f, 0.0f, s, s};
    expectNear(apply(quatToMatrix(quarterZ), {1, 0, 0}, 0), {0, 1, 0});

    // Translation (1, 2, 3), 90 degrees about +y, scale 2.
    const float t[3] = {1, 2, 3};
    const float scale[3] = {2, 2, 2};
    Matrix local = gltfComposeTRS(t, quatToMatrix(quarterY), scale);
    expectNear(apply(local, {1, 0, 0}, 0), {0, 0, -2});
    expectNear(apply(local, {0, 0, 0}), {1, 2, 3});
}

TEST(Gltf, KeyframeSearchTable)
{
    GltfChannel channel = keysAt({0.0f, 1.0f, 2.0f});
    struct Case {
        float x;
        int32_t multiplier;
        float factor;
        float t0, t1;
        int32_t offset0, offset1;
    } cases[] = {
        {1.5f, 1, 0.5f, 1.0f, 2.0f, 3, 6},
        {1.5f, 3, 0.5f, 1.0f, 2.0f, 9, 18},  // cubic spline: three elements per key
        {-1.0f, 1, 0.0f, 0.0f, 0.0f, 0, 0},  // before the first key
        {5.0f, 1, 0.0f, 2.0f, 2.0f, 6, 6},   // after the last key
        {1.0f, 1, 0.0f, 1.0f, 2.0f, 3, 6},   // an exact hit
        {0.25f, 1, 0.25f, 0.0f, 1.0f, 0, 3},
    };
    for (const Case& c : cases) {
        GltfKeyframes keys = animFindKeyframes(channel, c.x, c.multiplier);
        EXPECT_FLOAT_EQ(keys.factor, c.factor) << c.x;
        EXPECT_FLOAT_EQ(keys.t0, c.t0) << c.x;
        EXPECT_FLOAT_EQ(keys.t1, c.t1) << c.x;
        EXPECT_EQ(keys.offset0, c.offset0) << c.x;
        EXPECT_EQ(keys.offset1, c.offset1) << c.x;
    }
    // No keys and repeated key times: never a division by zero.
    GltfKeyframes none = animFindKeyframes(keysAt({}), 1.0f, 1);
    EXPECT_EQ(none.offset0, 0);
    EXPECT_EQ(none.factor, 0.0f);
    GltfKeyframes repeated = animFindKeyframes(keysAt({0.0f, 1.0f, 1.0f}), 1.0f, 1);
    EXPECT_TRUE(std::isfinite(repeated.factor));
}

TEST(Gltf, SampleTimeScalesByAHundredthAndWrapsAtTenDurations)
{
    // Translation x follows the key time: x(s) = s on keys 0 and 2.
    GltfNode node;
    GltfAnimation animation;
    animation.duration = 2.0f;
    GltfChannel channel = keysAt({0.0f, 2.0f});
    channel.node = &node;
    channel.values = {0, 0, 0, 2, 0, 0};
    animation.channels.push_back(channel);
    animation.targets.insert(&node);
    struct Case {
        float time;
        float x;
    } cases[] = {{100.0f, 1.0f}, {1500.0f, 2.0f}, {2000.0f, 0.0f}, {2100.0f, 1.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        scene_sample_animation(animation, c.time);
        EXPECT_NEAR(node.translation[0], c.x, 1e-5f) << c.time;
        EXPECT_NEAR(node.local.m[3], c.x, 1e-5f) << c.time;
    }
    // A zero duration holds the first keys instead of producing NaN.
    animation.duration = 0.0f;
    scene_sample_animation(animation, 150.0f);
    EXPECT_EQ(node.translation[0], 0.0f);
    scene_sample_animation(animation, std::nanf(""));
    EXPECT_TRUE(std::isfinite(node.local.m[3]));
}

TEST(Gltf, RotationSlerpTakesTheShortPathAndBlendsNearlyEqualKeysLinearly)
{
    GltfNode node;
    GltfAnimation animation;
    animation.duration = 1.0f;
    GltfChannel channel = keysAt({0.0f, 1.0f}, 4);
    channel.node = &node;
    channel.path = GLTF_ROTATION;
    channel.values = {0, 0, 0, 1, 0, 0, 0, -1};
    animation.channels.push_back(channel);
    animation.targets.insert(&node);
    scene_sample_animation(animation, 50.0f);  // s = 0.5
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(node.rotation.m[i], Matrix::Identity().m[i], 1e-6f) << i;

    // Half of 90 degrees about z: 45 degrees.
    const float s = std::sqrt(0.5f);
    animation.channels[0].values = {0, 0, 0, 1, 0, 0, s, s};
    scene_sample_animation(animation, 50.0f);
    const float c45 = std::cos(float(M_PI) / 4.0f);
    expectNear(apply(node.rotation, {1, 0, 0}, 0), {c45, c45, 0});

    // dot >= 0.999: linear blend, still unit length.
    animation.channels[0].values = {0, 0, 0.01f, 0.99995f, 0, 0, 0.02f, 0.9998f};
    scene_sample_animation(animation, 50.0f);
    Vec3 x = apply(node.rotation, {1, 0, 0}, 0);
    EXPECT_NEAR(x.x * x.x + x.y * x.y + x.z * x.z, 1.0f, 1e-5f);
    EXPECT_NEAR(std::atan2(x.y, x.x), 2.0f * std::asin(0.015f), 1e-3f);
}

TEST(Gltf, CubicSplineAndStepInterpolation)
{
    GltfNode node;
    GltfAnimation animation;
    animation.duration = 1.0f;
    GltfChannel channel = keysAt({0.0f, 1.0f});
    channel.node = &node;
    channel.interpolation = GLTF_CUBICSPLINE;
    // Per key: in-tangent, value, out-tangent; all tangents 0.
    channel.values = {0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 5, 6, 7, 0, 0, 0};
    animation.channels.push_back(channel);
    animation.targets.insert(&node);
    scene_sample_animation(animation, 0.0f);
    EXPECT_FLOAT_EQ(node.translation[0], 1.0f);
    scene_sample_animation(animation, 100.0f);  // s = 1: last key
    EXPECT_FLOAT_EQ(node.translation[2], 7.0f);
    scene_sample_animation(animation, 25.0f);  // f = 0.25: h01 = 3/16 - 2/64
    const float h01 = 3.0f * 0.0625f - 2.0f * 0.015625f;
    EXPECT_NEAR(node.translation[0], 1.0f + 4.0f * h01, 1e-5f);
    EXPECT_LT(node.translation[0], 1.0f + 4.0f * 0.25f);  // eases in

    // With out-tangent b0 = 4 on x: h10 * delta * b0 is added.
    animation.channels[0].values[6] = 4.0f;
    scene_sample_animation(animation, 50.0f);
    const float f = 0.5f;
    const float expected = (2 * f * f * f - 3 * f * f + 1) * 1.0f + (f * f * f - 2 * f * f + f) * 4.0f +
                           (3 * f * f - 2 * f * f * f) * 5.0f;
    EXPECT_NEAR(node.translation[0], expected, 1e-5f);

    animation.channels[0].interpolation = GLTF_STEP;
    animation.channels[0].values = {1, 2, 3, 5, 6, 7};
    scene_sample_animation(animation, 99.0f);
    EXPECT_FLOAT_EQ(node.translation[0], 1.0f);
}

TEST(Gltf, OnlyTargetsAreRecomposedAndUpdateWorldComposesDepthFirst)
{
    GltfNode root, child, grandchild, untouched;
    root.children = {&child};
    child.children = {&grandchild};
    child.parent = &root;
    grandchild.parent = &child;
    untouched.local.m[3] = 42.0f;  // given as a matrix by the file
    root.local.m[0] = 5.0f;        // so is the animated one's
    root.local.m[11] = -7.0f;
    GltfAnimation animation;
    animation.duration = 1.0f;
    GltfChannel channel = keysAt({0.0f, 1.0f});
    channel.node = &root;
    channel.values = {1, 0, 0, 1, 0, 0};
    animation.channels.push_back(channel);
    animation.targets.insert(&root);
    scene_sample_animation(animation, 0.0f);
    EXPECT_EQ(untouched.local.m[3], 42.0f);
    // Sampled: T x R x S of its fields, the file's matrix gone.
    Matrix moved = Matrix::Identity();
    moved.m[3] = 1.0f;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(root.local.m[i], moved.m[i]) << i;

    child.local.m[7] = 2.0f;       // child at y = 2 under root at x = 1
    grandchild.local.m[11] = 3.0f;  // grandchild at z = 3 under child
    GltfNode::UpdateWorld(&root);
    expectNear(apply(child.local, {0, 0, 0}), {1, 2, 0});
    expectNear(apply(grandchild.local, {0, 0, 0}), {1, 2, 3});
}

TEST(Gltf, ChannelsTooShortForTheirKeysAreNotRead)
{
    GltfNode node;
    node.translation[0] = 9.0f;
    GltfAnimation animation;
    animation.duration = 1.0f;
    GltfChannel channel = keysAt({0.0f, 1.0f});
    channel.node = &node;
    channel.values = {1, 2, 3};  // one key's worth of values for two keys
    animation.channels.push_back(channel);
    animation.targets.insert(&node);
    scene_sample_animation(animation, 90.0f);
    EXPECT_EQ(node.translation[0], 9.0f);
}

namespace {

// glTF's cubic Hermite spline between keys k and k + 1, written from the
// format's own definition: td = t(k+1) - t(k), m0 = td x out-tangent(k),
// m1 = td x in-tangent(k+1).
float gltfHermite(float p0, float out0, float p1, float in1, float t, float td)
{
    const float t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * td * out0 + (-2 * t3 + 3 * t2) * p1 +
           (t3 - t2) * td * in1;
}

// v turned by the unit quaternion q: v + 2w (q x v) + 2 q x (q x v).
Vec3 turnByQuaternion(const float q[4], Vec3 v)
{
    const Vec3 u{q[0], q[1], q[2]};
    const auto cross = [](Vec3 a, Vec3 b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const Vec3 c = cross(u, v);
    const Vec3 cc = cross(u, c);
    return {v.x + 2 * q[3] * c.x + 2 * cc.x, v.y + 2 * q[3] * c.y + 2 * cc.y, v.z + 2 * q[3] * c.z + 2 * cc.z};
}

}  // namespace

// Three cubic-spline channels on one node, keys 0.5 and 1.5 s apart and
// every tangent non-zero: the node's local matrix maps a point as the
// format's spline of each channel, composed scale, then rotation, then
// translation.
TEST(Gltf, CubicSplinesOverUnequalKeyIntervalsFollowTheFormatsHermiteSpline)
{
    const std::vector<float> times = {0.2f, 0.7f, 2.2f};
    // Per key: in-tangent, value, out-tangent.
    const std::vector<float> translation = {
        0.3f, -1.0f, 2.0f,  1.0f, 2.0f, 3.0f,   -2.0f, 0.5f, 4.0f,   // key 0
        1.5f, 3.0f, -1.0f,  4.0f, 1.0f, -2.0f,  0.7f, -3.0f, 2.5f,   // key 1
        -1.2f, 2.0f, 0.4f,  6.0f, 5.0f, 1.0f,   9.0f, 9.0f, 9.0f,    // key 2
    };
    const std::vector<float> rotation = {
        0.1f, 0.0f, 0.2f, 0.0f,   0.0f, 0.0f, 0.0f, 1.0f,        0.0f, 0.3f, 0.6f, -0.1f,  // key 0
        0.2f, -0.4f, 0.5f, 0.1f,  0.0f, 0.0f, 0.70710678f, 0.70710678f, 0.5f, 0.1f, -0.3f, 0.2f,
        -0.3f, 0.2f, 0.1f, 0.4f,  0.5f, 0.5f, 0.5f, 0.5f,        0.0f, 0.0f, 0.0f, 0.0f,
    };
    const std::vector<float> scale = {
        0.0f, 0.0f, 0.0f,   1.0f, 1.0f, 1.0f,   2.0f, -1.0f, 0.5f,
        -0.5f, 1.0f, 3.0f,  2.0f, 0.5f, 3.0f,   1.0f, 1.0f, -1.0f,
        0.3f, 0.2f, 0.1f,   1.5f, 2.5f, 0.5f,   0.0f, 0.0f, 0.0f,
    };
    GltfNode node;
    GltfAnimation animation;
    animation.duration = times.back();
    for (const auto& [path, values, components] :
         {std::tuple{GLTF_TRANSLATION, &translation, 3}, std::tuple{GLTF_ROTATION, &rotation, 4},
          std::tuple{GLTF_SCALE, &scale, 3}}) {
        GltfChannel channel = keysAt(times, components);
        channel.node = &node;
        channel.path = path;
        channel.interpolation = GLTF_CUBICSPLINE;
        channel.values = *values;
        animation.channels.push_back(channel);
    }
    animation.targets.insert(&node);

    const Vec3 point{0.5f, -1.5f, 2.0f};
    for (float s : {0.45f, 0.7f, 1.3f, 2.0f}) {
        SCOPED_TRACE(s);
        const size_t k = s < times[1] ? 0 : 1;
        const float td = times[k + 1] - times[k];
        const float t = (s - times[k]) / td;
        // Element c of key k's in-tangent, value or out-tangent (part 0, 1, 2).
        const auto at = [&](const std::vector<float>& v, size_t n, size_t key, size_t part, size_t c) {
            return v[(key * 3 + part) * n + c];
        };
        const auto spline = [&](const std::vector<float>& v, size_t n, size_t c) {
            return gltfHermite(at(v, n, k, 1, c), at(v, n, k, 2, c), at(v, n, k + 1, 1, c), at(v, n, k + 1, 0, c), t,
                               td);
        };
        float q[4];
        for (size_t c = 0; c < 4; ++c)
            q[c] = spline(rotation, 4, c);
        const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (float& c : q)
            c /= length;
        const Vec3 scaled{point.x * spline(scale, 3, 0), point.y * spline(scale, 3, 1), point.z * spline(scale, 3, 2)};
        const Vec3 turned = turnByQuaternion(q, scaled);
        const Vec3 expected{turned.x + spline(translation, 3, 0), turned.y + spline(translation, 3, 1),
                            turned.z + spline(translation, 3, 2)};

        scene_sample_animation(animation, s * 100.0f);
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(node.translation[c], spline(translation, 3, c), 1e-4f) << c;
        expectNear(apply(node.local, point), expected, 1e-4f);
    }
}
