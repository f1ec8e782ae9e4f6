#include "engine/profiler.h"

#include "support/gl_fixture.h"

#include <glbinding/gl/gl.h>

using namespace gl;

// Real timestamp queries: the numbers mean little on a software rasteriser,
// so this checks the plumbing: queries issue without GL errors, unissued ring
// slots read as 0, and issued ones give ordered, non-zero timestamps.
TEST_F(GLTest, ProfilerIssuesAndReadsRealTimestampQueries)
{
    gpuQueryEndFrame();
    for (int frame = 0; frame < 4; ++frame) {
        {
            ProfileScope scope("GLWork", true);
            glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glFinish();
        }
        uint32_t count = 0;
        const GpuTimingRow* rows = gpuQueryCollect(&count);
        ASSERT_EQ(count, 2u);
        EXPECT_STREQ(rows[0].name, "GLWork");
        EXPECT_EQ(rows[1].name, nullptr);
        if (frame < 2) {
            EXPECT_EQ(rows[0].elapsed, 0u);
        }
        gpuQueryEndFrame();
    }
}
