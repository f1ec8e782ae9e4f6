#include "renderer/skinning.h"

#include "scene/gltf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Joint A, a root at x = 1 (slid to x = 3 over the first animation), and its
// child B two units up; C, a root of its own. The first skin lists B then A
// with inverse binds of their rest worlds; the second skin, and the second
// animation (which would lift B by 9), must not be used.
struct Rig {
    GltfScene scene;
    GltfNode* a = nullptr;
    GltfNode* b = nullptr;
    GltfNode* c = nullptr;

    GltfNode* node(float x, float y, float z)
    {
        scene.ownedNodes.push_back(std::make_unique<GltfNode>());
        GltfNode* made = scene.ownedNodes.back().get();
        made->restLocal = Matrix::Identity();
        made->restLocal.m[3] = x;
        made->restLocal.m[7] = y;
        made->restLocal.m[11] = z;
        made->local = made->restLocal;
        scene.nodes.push_back(made);
        return made;
    }

    static GltfChannel slide(GltfNode* target, Vec3 from, Vec3 to)
    {
        GltfChannel channel;
        channel.node = target;
        channel.components = 3;
        channel.path = GLTF_TRANSLATION;
        channel.times = {0.0f, 1.0f};
        channel.values = {from.x, from.y, from.z, to.x, to.y, to.z};
        return channel;
    }

    void animation(GltfChannel channel)
    {
        auto* made = new GltfAnimation;
        scene.ownedAnimations.emplace_back(made);
        scene.animations.push_back(made);
        made->duration = 1.0f;
        made->targets.insert(channel.node);
        made->channels.push_back(std::move(channel));
    }

    GltfSkin* skin(std::vector<GltfNode*> joints, std::vector<Matrix> inverseBinds)
    {
        auto* made = new GltfSkin;
        scene.ownedSkins.emplace_back(made);
        scene.skins.push_back(made);
        made->joints = std::move(joints);
        made->inverseBindMatrices = std::move(inverseBinds);
        return made;
    }

    Rig()
    {
        a = node(1, 0, 0);
        b = node(0, 2, 0);
        c = node(0, 0, 5);
        a->children = {b};
        b->parent = a;
        scene.roots = {a, c};
        Matrix worldA = a->restLocal, worldB, inverseA, inverseB;
        Matrix::Multiply(b->restLocal, worldB, worldA);
        Matrix::AffineInverse(worldA, inverseA);
        Matrix::AffineInverse(worldB, inverseB);
        skin({b, a}, {inverseB, inverseA});
        skin({c, a, b}, {Matrix::Identity(), Matrix::Identity(), Matrix::Identity()});
        animation(slide(a, {1, 0, 0}, {3, 0, 0}));
        animation(slide(b, {0, 2, 9}, {0, 2, 9}));
    }
};

void expectTranslation(const Matrix& m, Vec3 t, const std::string& what)
{
    Matrix expected = Matrix::Identity();
    expected.m[3] = t.x;
    expected.m[7] = t.y;
    expected.m[11] = t.z;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], expected.m[i], 1e-6f) << what << " element " << i;
}

}  // namespace

TEST(Skinning, TheFirstSkinIsPosedFromTheRestPoseByTheFirstAnimation)
{
    Rig rig;
    rig.b->local.m[0] = 4.0f;  // left by an earlier pose: the rest pose counts

    struct Case {
        float time;
        Vec3 worldA, worldB;
        Vec3 skinning;  // of both joints: world x inverse bind
    };
    const Case cases[] = {
        {0.0f, {1, 0, 0}, {1, 2, 0}, {0, 0, 0}},  // first keys = rest pose: identity
        {50.0f, {2, 0, 0}, {2, 2, 0}, {1, 0, 0}},
        {0.0f, {1, 0, 0}, {1, 2, 0}, {0, 0, 0}},  // nothing carried over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const std::vector<Matrix> joints = skinPoseJoints(rig.scene, c.time);
        ASSERT_EQ(joints.size(), 2u);
        ASSERT_EQ(rig.scene.jointMatrices.size(), 2u);
        // In the first skin's joint order: B, then A.
        expectTranslation(rig.scene.jointMatrices[0], c.worldB, "world of B");
        expectTranslation(rig.scene.jointMatrices[1], c.worldA, "world of A");
        for (size_t j = 0; j < 2; ++j) {
            expectTranslation(joints[j], c.skinning, "skinning " + std::to_string(j));
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(rig.scene.skins[0]->joints[j]->local.m[i], joints[j].m[i]) << j << " " << i;
        }
        // C is in the second skin only.
        expectTranslation(rig.c->local, {0, 0, 5}, "C");
    }

    // Without an animation nothing is posed.
    rig.scene.animations.clear();
    rig.scene.jointMatrices.clear();
    EXPECT_TRUE(skinPoseJoints(rig.scene, 50.0f).empty());
    EXPECT_TRUE(rig.scene.jointMatrices.empty());
}
