#include "renderer/skinning.h"

#include "engine/api/buffer.h"
#include "engine/api/texture.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "scene/geometry.h"
#include "scene/gltf.h"
#include "scene/gltf_import.h"
#include "scene/object.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "../engine/api/gfx_fixture.h"
#include "../graph/scoped_project.h"
#include "gltf_writer.h"
#include "support/bundled_assets.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <cstring>

using namespace gl;

namespace {

struct P {
    float x, y, z;
};

class SkinningTest : public GfxTest {
protected:
    // Imports the two-bone strip from a folder of its own; the program comes
    // from the source tree's assets.
    Object* importStrip(const gltfw::Writer& writer)
    {
        {
            ScopedAssetsBase base(dir.path());
            dir.write("rig.gltf", writer.gltfEmbedded());
            EXPECT_TRUE(scene_load_gltf("rig.gltf"));
        }
        auto* record = static_cast<ResourceRecord*>(CurrentStorage->Find("rig.gltf/mesh/0/Strip"));
        return record ? static_cast<Object*>(record->object) : nullptr;
    }

    static std::vector<P> gpu(const Geometry* geometry, const char* name)
    {
        std::vector<P> out(geometry->vertexCount);
        glGetNamedBufferSubData(geomFindAttribute(geometry, name)->glName, 0, GLsizeiptr(out.size() * sizeof(P)),
                                out.data());
        return out;
    }

    static std::vector<P> cpu(const Geometry* geometry, const char* name)
    {
        const auto* data = reinterpret_cast<const P*>(geomFindAttributeBuffer(geometry, name));
        return std::vector<P>(data, data + geometry->vertexCount);
    }

    // A geometry the skinning program reads: bind pose copies, weights.
    static GeometryPtr skinnable(uint32_t vertices)
    {
        return GeometryPtr(geomCreate(vertices, 1,
                                      {geomAttrNormals, geomAttrCoords, geomAttrBonesWeights,
                                       {GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 3, "VTXCoordsCopy"},
                                       {GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 3, "VTXNormalsCopy"}}));
    }

    void skin(Object* object, float time)
    {
        ScopedAssetsBase assets{bundledAssetsCopy()};
        geomApplySkinning(object, time);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }

    TempDir dir;
    CurrentProjectScope project;
};

// Linear-blend skinning of the strip, worked out by hand: at sample time s
// (s in 0..1) Root has moved s along x and Tip has turned 90 s degrees about
// z around its origin (0, 1, 0) carried along by Root. A vertex of height y
// has Tip weight y / 2.
P expectedStrip(P bind, float s)
{
    const float w = bind.y / 2.0f;
    const float angle = float(M_PI) / 2.0f * s;
    const P rooted = {bind.x + s, bind.y, bind.z};
    const float dx = bind.x, dy = bind.y - 1.0f;
    const P tipped = {s + std::cos(angle) * dx - std::sin(angle) * dy, 1.0f + std::sin(angle) * dx + std::cos(angle) * dy,
                      bind.z};
    return {(1 - w) * rooted.x + w * tipped.x, (1 - w) * rooted.y + w * tipped.y, bind.z};
}

}  // namespace

TEST_F(SkinningTest, StripMovesAsLinearBlendSkinningSaysAndRestsAtTheRestPoseTime)
{
    LogCapture log;
    Object* strip = importStrip(gltfw::skinnedTwoBoneScene(4));
    ASSERT_NE(strip, nullptr) << log.dump();
    Geometry* g = strip->geometry;
    ASSERT_EQ(g->vertexCount, 10u);
    const std::vector<P> bind = cpu(g, "VTXCoordsCopy");

    // Time 50 samples s = 0.5: Root 0.5 along x, Tip turned 45 degrees.
    skin(strip, 50.0f);
    std::vector<P> moved = gpu(g, "VTXCoords");
    for (size_t v = 0; v < bind.size(); ++v) {
        P expected = expectedStrip(bind[v], 0.5f);
        EXPECT_NEAR(moved[v].x, expected.x, 1e-4f) << v;
        EXPECT_NEAR(moved[v].y, expected.y, 1e-4f) << v;
        EXPECT_NEAR(moved[v].z, expected.z, 1e-4f) << v;
    }
    // The top vertices follow Tip alone: clearly away from the bind pose.
    EXPECT_GT(std::abs(moved.back().x - bind.back().x), 0.25f);
    for (const P& n : gpu(g, "VTXNormals"))
        EXPECT_NEAR(n.z, 1.0f, 1e-5f);  // turned about z: normals keep facing +z
    ASSERT_EQ(strip->gltfScene->jointMatrices.size(), 2u);
    EXPECT_NEAR(strip->gltfScene->jointMatrices[1].m[7], 1.0f, 1e-6f);  // Tip's world origin

    // Time 0 is the rest pose: every vertex back where the bind pose has it.
    skin(strip, 0.0f);
    std::vector<P> rest = gpu(g, "VTXCoords");
    for (size_t v = 0; v < bind.size(); ++v) {
        EXPECT_NEAR(rest[v].x, bind[v].x, 1e-6f) << v;
        EXPECT_NEAR(rest[v].y, bind[v].y, 1e-6f) << v;
    }
    // The CPU copy is never written: the pose does not accumulate.
    EXPECT_EQ(std::memcmp(cpu(g, "VTXCoords").data(), bind.data(), bind.size() * sizeof(P)), 0);
}

// The second influence moved to the last slot (slots 1 and 2 empty) poses the
// strip exactly as before: the last slots are read, with their own joint.
TEST_F(SkinningTest, AnInfluenceInTheLastSlotCountsAsInTheSecond)
{
    Object* strip = importStrip(gltfw::skinnedTwoBoneScene(4));
    ASSERT_NE(strip, nullptr);
    Geometry* g = strip->geometry;
    const std::vector<P> bind = cpu(g, "VTXCoordsCopy");
    auto* words = reinterpret_cast<uint32_t*>(geomFindAttributeBuffer(g, "VTXBonesWeights"));
    std::vector<uint32_t> spread(size_t(g->vertexCount) * 4, 0u);
    for (size_t v = 0; v < g->vertexCount; ++v) {
        ASSERT_EQ(words[4 * v + 2] >> 16, 0u) << "the fixture uses two slots";
        spread[4 * v] = words[4 * v];
        spread[4 * v + 3] = words[4 * v + 1];
    }
    std::memcpy(words, spread.data(), spread.size() * sizeof(uint32_t));
    geomFindAttribute(g, "VTXBonesWeights")->dirty = 1;

    skin(strip, 50.0f);
    const std::vector<P> moved = gpu(g, "VTXCoords");
    for (size_t v = 0; v < bind.size(); ++v) {
        const P expected = expectedStrip(bind[v], 0.5f);
        EXPECT_NEAR(moved[v].x, expected.x, 1e-4f) << v;
        EXPECT_NEAR(moved[v].y, expected.y, 1e-4f) << v;
    }
}

// A full skin of 1,024 flat joints, three of them sliding: the last joint's
// rows sit at the very end of the joint block. Neighbouring vertices weigh
// four slots, one slot, a joint past the skin (ignored) or nothing, so every
// group of lanes mixes vertices that blend the last two slots with ones that
// do not.
TEST_F(SkinningTest, LastOfAThousandTwentyFourJointsAndMixedSlotCountsSideBySide)
{
    constexpr uint32_t kJoints = 1024;
    constexpr uint32_t kVertices = 40;
    GltfScene scene;
    auto* rig = new GltfSkin;
    scene.ownedSkins.emplace_back(rig);
    scene.skins.push_back(rig);
    for (uint32_t j = 0; j < kJoints; ++j) {
        scene.ownedNodes.push_back(std::make_unique<GltfNode>());
        GltfNode* node = scene.ownedNodes.back().get();
        scene.nodes.push_back(node);
        scene.roots.push_back(node);
        rig->joints.push_back(node);
        rig->inverseBindMatrices.push_back(Matrix::Identity());
    }
    auto* animation = new GltfAnimation;
    scene.ownedAnimations.emplace_back(animation);
    scene.animations.push_back(animation);
    animation->duration = 1.0f;
    // Slid to twice these offsets at time 100; time 50 samples half way.
    const struct {
        uint32_t joint;
        P offset;
    } slides[] = {{1, {0, 1, 0}}, {2, {0, 0, 2}}, {kJoints - 1, {4, 0, 0}}};
    for (const auto& slide : slides) {
        GltfChannel channel;
        channel.node = scene.nodes[slide.joint];
        channel.components = 3;
        channel.path = GLTF_TRANSLATION;
        channel.times = {0.0f, 1.0f};
        channel.values = {0, 0, 0, 2 * slide.offset.x, 2 * slide.offset.y, 2 * slide.offset.z};
        animation->channels.push_back(channel);
        animation->targets.insert(channel.node);
    }
    auto offsetOf = [&](uint32_t joint) {
        for (const auto& slide : slides)
            if (slide.joint == joint)
                return slide.offset;
        return P{0, 0, 0};
    };

    const uint16_t kinds[4][8] = {
        {0, 16384, 1, 16384, 2, 16384, kJoints - 1, 16383},
        {kJoints - 1, 65535, 0, 0, 0, 0, 0, 0},
        {kJoints - 1, 32768, 2000, 32767, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    GeometryPtr geometry = skinnable(kVertices);
    auto* coords = reinterpret_cast<P*>(geomFindAttributeBuffer(geometry.get(), "VTXCoordsCopy"));
    auto* normals = reinterpret_cast<P*>(geomFindAttributeBuffer(geometry.get(), "VTXNormalsCopy"));
    auto* bones = reinterpret_cast<uint16_t*>(geomFindAttributeBuffer(geometry.get(), "VTXBonesWeights"));
    for (uint32_t v = 0; v < kVertices; ++v) {
        coords[v] = {float(v), 0.5f, -1.0f};
        normals[v] = {0, 0, 1};
        std::memcpy(bones + 8 * v, kinds[v % 4], sizeof kinds[0]);
    }
    Object object;
    object.geometry = geometry.get();
    object.gltfScene = &scene;

    skin(&object, 50.0f);
    const std::vector<P> moved = gpu(geometry.get(), "VTXCoords");
    for (uint32_t v = 0; v < kVertices; ++v) {
        // Linear blend of pure translations: the weighted mean of the offsets
        // of the joints inside the skin.
        P expected = coords[v];
        float total = 0;
        for (int slot = 0; slot < 4; ++slot)
            if (kinds[v % 4][2 * slot] < kJoints)
                total += kinds[v % 4][2 * slot + 1];
        for (int slot = 0; slot < 4 && total > 0; ++slot) {
            const uint16_t joint = kinds[v % 4][2 * slot];
            if (joint >= kJoints)
                continue;
            const float w = kinds[v % 4][2 * slot + 1] / total;
            expected.x += w * offsetOf(joint).x;
            expected.y += w * offsetOf(joint).y;
            expected.z += w * offsetOf(joint).z;
        }
        EXPECT_NEAR(moved[v].x, expected.x, 1e-5f) << v;
        EXPECT_NEAR(moved[v].y, expected.y, 1e-5f) << v;
        EXPECT_NEAR(moved[v].z, expected.z, 1e-5f) << v;
    }
    EXPECT_NEAR(moved[1].x, coords[1].x + 4.0f, 1e-5f);  // the last joint alone
    for (const P& n : gpu(geometry.get(), "VTXNormals"))
        EXPECT_NEAR(n.z, 1.0f, 1e-6f);
}

TEST_F(SkinningTest, SkinsWithoutAnimationAndPlainObjectsAreLeftAlone)
{
    gltfw::Writer still = gltfw::skinnedTwoBoneScene(2);
    still.doc.erase("animations");
    Object* strip = importStrip(still);
    ASSERT_NE(strip, nullptr);
    geomUpload(strip->geometry);
    const std::vector<P> before = gpu(strip->geometry, "VTXCoords");
    skin(strip, 50.0f);
    std::vector<P> after = gpu(strip->geometry, "VTXCoords");
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(P)), 0);

    Object plain;
    skin(&plain, 50.0f);
    skin(nullptr, 50.0f);

    struct Case {
        uint32_t vertices, groups;
    } cases[] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(skinWorkGroups(c.vertices), c.groups) << c.vertices;
}

TEST_F(SkinningTest, EmbeddedPictureBecomesATextureOnceAcrossImports)
{
    LogCapture log;
    importStrip(gltfw::skinnedTwoBoneScene(2));
    auto* record = static_cast<ResourceRecord*>(CurrentStorage->Find("rig.gltf/images/0/Checker"));
    ASSERT_NE(record, nullptr);
    auto* texture = static_cast<GFXAPI::Texture*>(record->object);
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->glName, 0u);
    EXPECT_EQ(textureLevelWidth(texture->glName), 2);
    EXPECT_EQ(readTextureRGBA8(texture->glName)[1], rgba(200, 40, 40, 255));
    EXPECT_EQ(log.count("Texture rig.gltf/images/0/Checker was already loaded. Skipping"), 0);
    importStrip(gltfw::skinnedTwoBoneScene(2));
    EXPECT_EQ(log.count("Texture rig.gltf/images/0/Checker was already loaded. Skipping"), 1);
    EXPECT_EQ(CurrentStorage->Find("rig.gltf/images/0/Checker"), record);
}

namespace {

P add(P a, P b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
P mul(P a, P b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
P scaled(P a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}
P unit(P a)
{
    return scaled(a, 1.0f / std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z));
}
// 90 degrees about +z and about +x.
P turnZ(P a)
{
    return {-a.y, a.x, a.z};
}
P turnX(P a)
{
    return {a.x, -a.z, a.y};
}

}  // namespace

// Three joints posed by hand: J0 (rest at y = 1) moved to (2, 1, -1), turned
// 90 degrees about z and scaled (2, 1, 0.5); J1, its child one unit along
// x, turned 90 degrees about x; J2 mirrored by the scale (-1, 2, 1); J3, an
// unanimated child of J0 two units up, follows J0. Points move by world x
// inverse bind; normals by its inverse transpose (an unequal scale leans
// them, a mirror does not turn them inwards): +x on J0 becomes +y. Posed
// twice: nothing carries over from one pose to the next.
TEST_F(SkinningTest, NormalsTurnWithTheirJointsThroughUnequalScalesAndMirrors)
{
    GltfScene scene;
    auto* rig = new GltfSkin;
    scene.ownedSkins.emplace_back(rig);
    scene.skins.push_back(rig);
    auto* animation = new GltfAnimation;
    scene.ownedAnimations.emplace_back(animation);
    scene.animations.push_back(animation);
    animation->duration = 1.0f;
    const float h = std::sqrt(0.5f);
    struct JointPose {
        Matrix restLocal;
        Matrix inverseBind;
        std::vector<float> translation, rotation, scale;
    };
    auto shift = [](float x, float y, float z) {
        Matrix m = Matrix::Identity();
        m.m[3] = x;
        m.m[7] = y;
        m.m[11] = z;
        return m;
    };
    const JointPose poses[4] = {
        {shift(0, 1, 0), shift(0, -1, 0), {2, 1, -1}, {0, 0, h, h}, {2, 1, 0.5f}},
        {shift(1, 0, 0), shift(-1, -1, 0), {1, 0, 0}, {h, 0, 0, h}, {1, 1, 1}},
        {Matrix::Identity(), Matrix::Identity(), {0, 0, 3}, {0, 0, 0, 1}, {-1, 2, 1}},
        {shift(0, 2, 0), shift(0, -3, 0), {}, {}, {}},
    };
    for (const JointPose& pose : poses) {
        scene.ownedNodes.push_back(std::make_unique<GltfNode>());
        GltfNode* node = scene.ownedNodes.back().get();
        node->local = node->restLocal = pose.restLocal;
        scene.nodes.push_back(node);
        rig->joints.push_back(node);
        rig->inverseBindMatrices.push_back(pose.inverseBind);
        if (pose.translation.empty())
            continue;  // not animated
        // Both keys alike: the pose holds over the whole clip.
        for (const auto& [path, values] : {std::pair{GLTF_TRANSLATION, &pose.translation},
                                           std::pair{GLTF_ROTATION, &pose.rotation}, std::pair{GLTF_SCALE, &pose.scale}}) {
            GltfChannel channel;
            channel.node = node;
            channel.path = path;
            channel.components = int32_t(values->size());
            channel.times = {0.0f, 1.0f};
            channel.values = *values;
            channel.values.insert(channel.values.end(), values->begin(), values->end());
            animation->channels.push_back(channel);
        }
        animation->targets.insert(node);
    }
    scene.roots = {scene.nodes[0], scene.nodes[2]};
    scene.nodes[0]->children = {scene.nodes[1], scene.nodes[3]};
    scene.nodes[1]->parent = scene.nodes[0];
    scene.nodes[3]->parent = scene.nodes[0];

    // The skinned point of each joint, composed by hand.
    const auto skin0 = [](P p) { return add({2, 1, -1}, turnZ(mul({2, 1, 0.5f}, add(p, {0, -1, 0})))); };
    const auto skin1 = [](P p) {
        return add({2, 1, -1}, turnZ(mul({2, 1, 0.5f}, add({1, 0, 0}, turnX(add(p, {-1, -1, 0}))))));
    };
    const auto skin2 = [](P p) { return add({0, 0, 3}, mul({-1, 2, 1}, p)); };
    // Inverse transposes: the scales inverted, the turns kept.
    const auto normal0 = [](P n) { return unit(turnZ(mul({0.5f, 1, 2}, n))); };
    const auto normal1 = [](P n) { return unit(turnZ(mul({0.5f, 1, 2}, turnX(n)))); };
    const auto normal2 = [](P n) { return unit(mul({-1, 0.5f, 1}, n)); };

    struct Vertex {
        P position, normal;
        uint16_t bones[8];
        P expectedPosition, expectedNormal;
    };
    const float third = 1.0f / std::sqrt(3.0f);
    std::vector<Vertex> vertices = {
        {{1, 2, 3}, {1, 0, 0}, {0, 65535}, {}, {0, 1, 0}},
        {{0.5f, 1, -1}, {h, h, 0}, {0, 65535}, {}, {}},
        {{-1, 0, 2}, {0, 0, 1}, {0, 65535}, {}, {0, 0, 1}},
        {{2, 1, 1}, {0, 1, 0}, {1, 65535}, {}, {0, 0, 1}},
        {{1, 3, 0}, {0, 0.6f, 0.8f}, {1, 65535}, {}, {}},
        {{1, 1, 1}, {third, third, third}, {2, 65535}, {}, {}},
        {{0.3f, -0.7f, 1.1f}, {0, 1, 0}, {0, 32768, 2, 32768}, {}, {}},
        {{4, 5, 6}, {0, 1, 0}, {}, {4, 5, 6}, {0, 1, 0}},
        {{-0.5f, 2.5f, 1}, {1, 0, 0}, {3, 65535}, {}, {0, 1, 0}},
    };
    vertices[0].expectedPosition = skin0(vertices[0].position);
    vertices[1].expectedPosition = skin0(vertices[1].position);
    vertices[1].expectedNormal = unit({-1, 0.5f, 0});
    vertices[2].expectedPosition = skin0(vertices[2].position);
    vertices[3].expectedPosition = skin1(vertices[3].position);
    vertices[4].expectedPosition = skin1(vertices[4].position);
    vertices[4].expectedNormal = unit({0.8f, 0, 1.2f});
    vertices[5].expectedPosition = skin2(vertices[5].position);
    vertices[5].expectedNormal = unit({-1, 0.5f, 1});
    vertices[6].expectedPosition = scaled(add(skin0(vertices[6].position), skin2(vertices[6].position)), 0.5f);
    vertices[8].expectedPosition = skin0(vertices[8].position);  // J3 rides on J0 as bound
    // The composed helpers agree with the hand-worked normals.
    for (size_t v : {0, 1, 2})
        ASSERT_NEAR(normal0(vertices[v].normal).x, vertices[v].expectedNormal.x, 1e-6f) << v;
    for (size_t v : {3, 4})
        ASSERT_NEAR(normal1(vertices[v].normal).z, vertices[v].expectedNormal.z, 1e-6f) << v;
    ASSERT_NEAR(normal2(vertices[5].normal).y, vertices[5].expectedNormal.y, 1e-6f);

    const auto count = uint32_t(vertices.size());
    GeometryPtr geometry = skinnable(count);
    auto* coords = reinterpret_cast<P*>(geomFindAttributeBuffer(geometry.get(), "VTXCoordsCopy"));
    auto* normals = reinterpret_cast<P*>(geomFindAttributeBuffer(geometry.get(), "VTXNormalsCopy"));
    auto* bones = reinterpret_cast<uint16_t*>(geomFindAttributeBuffer(geometry.get(), "VTXBonesWeights"));
    for (uint32_t v = 0; v < count; ++v) {
        coords[v] = vertices[v].position;
        normals[v] = vertices[v].normal;
        std::memcpy(bones + 8 * v, vertices[v].bones, sizeof vertices[v].bones);
    }
    Object object;
    object.geometry = geometry.get();
    object.gltfScene = &scene;

    skin(&object, 50.0f);
    skin(&object, 50.0f);
    const std::vector<P> moved = gpu(geometry.get(), "VTXCoords");
    const std::vector<P> turned = gpu(geometry.get(), "VTXNormals");
    for (uint32_t v = 0; v < count; ++v) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(moved[v].x, vertices[v].expectedPosition.x, 1e-4f);
        EXPECT_NEAR(moved[v].y, vertices[v].expectedPosition.y, 1e-4f);
        EXPECT_NEAR(moved[v].z, vertices[v].expectedPosition.z, 1e-4f);
        if (v == 6)
            continue;  // a blend of two joints: its normal is the blend's business
        EXPECT_NEAR(turned[v].x, vertices[v].expectedNormal.x, 1e-4f);
        EXPECT_NEAR(turned[v].y, vertices[v].expectedNormal.y, 1e-4f);
        EXPECT_NEAR(turned[v].z, vertices[v].expectedNormal.z, 1e-4f);
    }
}
