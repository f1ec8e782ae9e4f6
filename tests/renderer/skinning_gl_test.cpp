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

    void skin(Object* object, float time)
    {
        ScopedAssetsBase assets{std::string(DEMOTOOL_SOURCE_DIR "/assets/")};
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
    GeometryPtr geometry(geomCreate(kVertices, 1,
                                    {geomAttrNormals, geomAttrCoords, geomAttrBonesWeights,
                                     {GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 3, "VTXCoordsCopy"},
                                     {GEOM_SEMANTIC_CUSTOM, GEOM_COMPONENT_FLOAT, 3, "VTXNormalsCopy"}}));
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
