#include "components/post/postdepthoffieldfx.h"

#include "post_gl_fixture.h"
#include "renderer/deferred.h"
#include "scene/camera.h"

#include <algorithm>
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

// The class's two programs are built once, by the first factory call; a later
// call builds nothing while a main program exists, also a failed one (hot
// reload mends that in place).
TEST_F(DepthOfFieldGL, LaterInstancesShareTheClassProgramsEvenAFailedOne)
{
    make<postdepthoffieldfx>("First");
    ShaderProgram* const coc = postdepthoffieldfx::cocProgram;
    ShaderProgram* const main = postdepthoffieldfx::mainProgram;
    ASSERT_NE(main, nullptr);
    make<postdepthoffieldfx>("Second");
    EXPECT_EQ(postdepthoffieldfx::cocProgram, coc);
    EXPECT_EQ(postdepthoffieldfx::mainProgram, main);
    for (ShaderProgram* failed : {coc, main}) {
        const int32_t error = failed->error;
        failed->error = 1;
        make<postdepthoffieldfx>("Third");
        EXPECT_EQ(postdepthoffieldfx::cocProgram, coc);
        EXPECT_EQ(postdepthoffieldfx::mainProgram, main);
        failed->error = error;
    }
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

namespace {

// Bilinear filtering with clamping at the edges, of one channel of RGBA texels.
double bilinear(const std::vector<float>& rgba, int width, int height, int channel, double u, double v)
{
    const double tx = u * width - 0.5, ty = v * height - 0.5;
    const int x0 = int(std::floor(tx)), y0 = int(std::floor(ty));
    const double fx = tx - x0, fy = ty - y0;
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return double(rgba[size_t((y * width + x) * 4 + channel)]);
    };
    const double bottom = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
    const double top = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
    return bottom + (top - bottom) * fy;
}

}  // namespace

// Columns at distances in front of, at and behind the focus plane; a camera
// with uneven near and far planes. The circle is (1 / focus - 1 / z) x scale
// with focus = far x "Focus Point" and scale = far x "Focus Scale", limited
// to -1 .. 1; the debug view shows it (red behind, green in front), and the
// picture averages itself and six reads on the circle's edge and halfway,
// radius |circle| x 8 pixels.
TEST_F(DepthOfFieldGL, CircleOfConfusionAndBlurFollowTheLensFormula)
{
    constexpr int kW = 40, kH = 24;
    Camera lens;
    lens.fov = 70.0f;
    lens.nearPlane = 0.25f;
    lens.farPlane = 60.0f;
    // Column bands: in focus, far in front, a little behind, far behind, the background.
    const auto distance = [](int x) { return x < 8 ? 6.0f : x < 16 ? 2.0f : x < 24 ? 7.0f : x < 34 ? 12.0f : 60.0f; };
    std::vector<float> depth;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            depth.push_back(x >= 34 ? 1.0f : depthAt(distance(x), lens.nearPlane, lens.farPlane));
    }
    Texture* depthTexture = keep(txtCreate("dof lens depth", TEXTURE_2D, kW, kH, DEPTH_COMPONENT32F));
    gl::glTextureSubImage2D(depthTexture->glName, 0, 0, 0, kW, kH, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT,
                            depth.data());
    gbuffer.depth[0] = depthTexture;
    currentGBufferSet = &gbuffer;
    Framebuffer* lensSrc = floatTarget("dof lens src", kW, kH);
    Framebuffer* lensDst = floatTarget("dof lens dst", kW, kH);
    // Uneven columns and a slope upwards: a tap moved the wrong way reads another value.
    std::vector<float> picture;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
            picture.insert(picture.end(), {float((x * 37) % 17) / 16.0f, 0.02f * float(y), 0.5f, 1.0f});
    }
    fill(colourOf(lensSrc), picture);
    picture = texels(colourOf(lensSrc));

    auto* dof = make<postdepthoffieldfx>("DepthOfField");
    dof->focusPoint.value[0] = 0.1f;   // 6
    dof->focusScale.value[0] = 0.3f;   // 18
    const auto circle = [](int x, float z) {
        return x >= 34 ? std::clamp(18.0 * (1.0 / 6.0 - 1.0 / 60.0), -1.0, 1.0)
                       : std::clamp(18.0 * (1.0 / 6.0 - 1.0 / double(z)), -1.0, 1.0);
    };
    auto* callbacks = static_cast<PostEffectCallbacks*>(dof->postOutput->payload);

    dof->debugBlurSize.value[0] = 1.0f;
    callbacks->apply(&lens, lensSrc, lensDst, Renderer::Deferred, Timestep{});
    std::vector<float> out = texels(colourOf(lensDst));
    for (int x = 0; x < kW; ++x) {
        const double coc = circle(x, distance(x));
        const size_t i = size_t((5 * kW + x) * 4);
        EXPECT_NEAR(out[i], std::max(coc, 0.0), 2e-3) << "behind at column " << x;
        EXPECT_NEAR(out[i + 1], std::max(-coc, 0.0), 2e-3) << "in front at column " << x;
        EXPECT_EQ(out[i + 2], 0.0f);
    }

    dof->debugBlurSize.value[0] = 0.0f;
    callbacks->apply(&lens, lensSrc, lensDst, Renderer::Deferred, Timestep{});
    out = texels(colourOf(lensDst));
    const double disk[6][2] = {{1.0, 0.0}, {-0.5, 0.8660}, {-0.5, -0.8660}, {0.25, 0.4330}, {-0.5, 0.0}, {0.25, -0.4330}};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double radius = std::abs(circle(x, distance(x))) * 8.0;
            const double u = (x + 0.5) / kW, v = (y + 0.5) / kH;
            for (int channel = 0; channel < 2; ++channel) {
                double sum = bilinear(picture, kW, kH, channel, u, v);
                for (const auto& tap : disk)
                    sum += bilinear(picture, kW, kH, channel, u + tap[0] * radius / kW, v + tap[1] * radius / kH);
                ASSERT_NEAR(out[size_t((y * kW + x) * 4 + channel)], sum / 7.0, 4e-3)
                    << x << ", " << y << " channel " << channel << " radius " << radius;
            }
        }
    }
}
