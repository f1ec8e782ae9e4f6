#include "components/post/post_effect.h"

#include "components/post/postglowfx.h"
#include "components/post/posttonemapfx.h"
#include "engine/data.h"
#include "post_gl_fixture.h"
#include "support/log_capture.h"

#include <vector>

using namespace GFXAPI;

TEST_F(PostEffectGL, AnEffectWhoseShaderIsBrokenPassesItsSourceThroughAndSaysSoOnce)
{
    TempDir broken;
    // The fixture's assets are the repository's until brokenAssets replaces them.
    broken.write("shaders/basic.vsh", dataLoadFile("shaders/basic.vsh").view());
    broken.write("shaders/post/glow.fsh", "#version 460\nvoid main() { not glsl }\n");
    broken.write("shaders/post/tonemap.fsh", "#version 460\nvoid main() { not glsl }\n");
    ScopedAssetsBase brokenAssets(broken.path());

    Framebuffer* src = floatTarget("broken src", 6, 4);
    Framebuffer* dst = floatTarget("broken dst", 6, 4);
    std::vector<float> picture;
    for (int i = 0; i < 6 * 4; ++i)
        picture.insert(picture.end(), {0.1f * float(i % 6), 2.0f, 0.25f * float(i / 6), 1.0f});
    fill(colourOf(src), picture);
    const std::vector<float> source = texels(colourOf(src));

    struct Case {
        EngineComponent* effect;
        const char* message;
    };
    LogCapture build;
    const Case cases[] = {
        {make<postglowfx>("Glow"), "Post effect <postglowfx:Glow> cannot draw"},
        {make<posttonemapfx>("Tonemap"), "Post effect <posttonemapfx:Tonemap> cannot draw"},
    };
    EXPECT_TRUE(build.contains("glow.fsh")) << build.dump();
    for (const Case& c : cases) {
        // Whatever the work texture held before must not show.
        fill(colourOf(dst), std::vector<float>(6 * 4 * 4, 9.0f));
        LogCapture log;
        apply(c.effect, src, dst);
        apply(c.effect, src, dst);
        EXPECT_EQ(texels(colourOf(dst)), source) << c.message;
        EXPECT_EQ(log.count(c.message), 1) << log.dump();
        EXPECT_EQ(log.count("\033[31m"), 1) << log.dump();
    }
}
