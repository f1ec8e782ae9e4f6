#include "components/post/postdepthoffieldfx.h"

#include "post_gl_fixture.h"
#include "renderer/deferred.h"
#include "scene/camera.h"

#include <cmath>
#include <vector>

using namespace GFXAPI;

namespace {

constexpr int kWidth = 24, kHeight = 8;
constexpr int kFocusColumns = 8;

// The stored depth at which the deferred renderer's depth reads as distance z.
float depthAt(float z, float nearPlane, float farPlane)
{
    return (farPlane + nearPlane - 2.0f * nearPlane * farPlane / z) / (farPlane - nearPlane);
}

}  // namespace

class DepthOfFieldGL : public PostEffectGL {
protected:
    void SetUp() override
    {
        PostEffectGL::SetUp();
        m_previous = currentGBufferSet;
        gbuffer.depth[0] = keep(txtCreate("dof depth", TEXTURE_2D, kWidth, kHeight, DEPTH_COMPONENT32F));
        camera.fov = 90.0f;
        camera.nearPlane = 0.1f;
        camera.farPlane = 100.0f;
        // The left columns at 5, in focus; the rest at the far distance.
        std::vector<float> depth;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x)
                depth.push_back(depthAt(x < kFocusColumns ? 5.0f : 100.0f, camera.nearPlane, camera.farPlane));
        }
        gl::glTextureSubImage2D(gbuffer.depth[0]->glName, 0, 0, 0, kWidth, kHeight, gl::GL_DEPTH_COMPONENT,
                                gl::GL_FLOAT, depth.data());
        src = floatTarget("dof src", kWidth, kHeight);
        dst = floatTarget("dof dst", kWidth, kHeight);
        // A checkerboard: any blur pulls it towards grey.
        std::vector<float> picture;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float v = float((x + y) % 2);
                picture.insert(picture.end(), {v, v, v, 1.0f});
            }
        }
        fill(colourOf(src), picture);
        source = texels(colourOf(src));
    }
    void TearDown() override
    {
        currentGBufferSet = m_previous;
        txtReleaseCachedTextures();
        PostEffectGL::TearDown();
    }

    void applyWith(postdepthoffieldfx* dof, Camera* withCamera)
    {
        auto* callbacks = static_cast<PostEffectCallbacks*>(dof->postOutput->payload);
        callbacks->apply(withCamera, src, dst, Renderer::Deferred, Timestep{});
    }

    GBufferSet gbuffer;
    Camera camera;
    Framebuffer* src = nullptr;
    Framebuffer* dst = nullptr;
    std::vector<float> source;

private:
    GBufferSet* m_previous = nullptr;
};

TEST_F(DepthOfFieldGL, FarPixelsAreBlurredAndPixelsInFocusKept)
{
    currentGBufferSet = &gbuffer;
    auto* dof = make<postdepthoffieldfx>("DepthOfField");
    ASSERT_EQ(postdepthoffieldfx::cocProgram->error, 0);
    ASSERT_EQ(postdepthoffieldfx::mainProgram->error, 0);
    // Focus at 5, scale 20: the circle at 100 is (1/5 - 1/100) x 20, full size.
    dof->focusPoint.value[0] = 0.05f;
    dof->focusScale.value[0] = 0.2f;
    applyWith(dof, &camera);

    // The checkerboard is 0.5 away from grey everywhere; blurred, far less.
    const std::vector<float> out = texels(colourOf(dst));
    double farDeviation = 0.0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = size_t((y * kWidth + x) * 4);
            EXPECT_TRUE(std::isfinite(out[i])) << x << ", " << y;
            if (x < kFocusColumns) {
                // Thirteen reads of the pixel itself, averaged.
                EXPECT_NEAR(out[i], source[i], 1e-3) << "in focus at " << x << ", " << y;
            } else {
                EXPECT_LT(std::abs(out[i] - 0.5f), 0.4f) << "far at " << x << ", " << y;
                farDeviation += std::abs(out[i] - 0.5f);
            }
            EXPECT_EQ(out[i + 3], 1.0f);
        }
    }

    EXPECT_LT(farDeviation / ((kWidth - kFocusColumns) * kHeight), 0.25);

    // The debug view: green in front of the focus plane is absent, red behind it.
    dof->debugBlurSize.value[0] = 1.0f;
    applyWith(dof, &camera);
    const std::array<float, 4> far = texelAt(colourOf(dst), kWidth - 1, 0);
    const std::array<float, 4> sharp = texelAt(colourOf(dst), 0, 0);
    EXPECT_EQ(far[0], 1.0f);
    EXPECT_EQ(far[1], 0.0f);
    EXPECT_EQ(sharp[0], 0.0f);
}

TEST_F(DepthOfFieldGL, WithoutACameraOrAGBufferSetThePicturePassesThrough)
{
    auto* dof = make<postdepthoffieldfx>("DepthOfField");
    dof->focusPoint.value[0] = 0.05f;
    dof->focusScale.value[0] = 0.2f;
    struct Case {
        const char* what;
        GBufferSet* set;
        bool withCamera;
    };
    GBufferSet empty;
    const Case cases[] = {
        {"no G-buffer set", nullptr, true},
        {"a set without depth", &empty, true},
        {"no camera", &gbuffer, false},
    };
    for (const Case& c : cases) {
        currentGBufferSet = c.set;
        fill(colourOf(dst), std::vector<float>(size_t(kWidth * kHeight * 4), 9.0f));
        applyWith(dof, c.withCamera ? &camera : nullptr);
        EXPECT_EQ(texels(colourOf(dst)), source) << c.what;
    }
}
