/*
 * Tests live shader reloading. A test writes files, lets the file watches fire with settleWatches,
 * and checks that the same ShaderProgram object takes the new GL program while keeping its serial
 * and its stored uniform values. A failed compile leaves the running GL program in place and keeps
 * the edited files, including new includes, watched, so a later repair reloads. Replaced GL
 * programs and shaders are not deleted, and a stage text seen before is served from the stage
 * cache. Clones reload on their own defines, and a program built from text strings has no file to
 * reload from.
 */
#include "engine/shader_reload.h"

#include "engine/event_log.h"
#include "engine/shader_reflect.h"

#include "shader_gl_support.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gl;

namespace {

// {0} is placed inside vec4(...) and {1} before the uniform, where an #include line can go. The
// doubled braces are literal braces for fmt.
std::string fragmentWithColour(const char* colour, const char* extra = "")
{
    return fmt::format(
        "#version 460\n"
        "{1}"
        "uniform vec4 tint;\n"
        "out vec4 colour;\n"
        "void main() {{ colour = vec4({0}) * tint; }}\n",
        colour, extra);
}

const float kWhite[4] = {1, 1, 1, 1};

// GL program names that exist, over a range well past the names in use.
int countLiveGLPrograms(GLuint highest)
{
    int count = 0;
    // Counts the live names by asking GL directly, so the check does not depend on the engine's
    // own tallies.
    for (GLuint name = 1; name <= highest + 256; ++name) {
        if (glIsProgram(name) == GL_TRUE)
            ++count;
    }
    return count;
}

}  // namespace

TEST_F(ShaderGLTest, EditedFragmentFileIsSwappedIntoTheSameProgram)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/tinted.fsh", fragmentWithColour("1.0, 0.0, 0.0, 1.0"));
    ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tinted.fsh", {}));
    ASSERT_EQ(program->error, 0);
    use(program);
    shaderSetUniformValue(program, "tint", UniformVec4, kWhite, sizeof kWhite);
    ASSERT_EQ(draw(program), rgba(255, 0, 0, 255));
    // The serial and the old GL name are kept to show that the object stays the same while its GL
    // program changes.
    int32_t serial = program->serial;
    GLuint oldGLProgram = GLuint(program->glProgram);

    // A good edit: the same object gets the new GL program, and the value set before stays in force.
    EventLog::Clear();
    LogCapture log;
    write("shaders/tinted.fsh", fragmentWithColour("0.0, 1.0, 0.0, 1.0"));
    settleWatches();
    int32_t newGLProgram = program->glProgram;
    EXPECT_NE(GLuint(newGLProgram), oldGLProgram);
    EXPECT_EQ(log.count(fmt::format("Replacing shader id {0} with {1}", oldGLProgram, newGLProgram)), 1)
        << log.dump();
    EXPECT_TRUE(log.contains("Reloading resource ")) << log.dump();
    EXPECT_NE(eventLog().text.find("Shader reloaded successfully: shaders/full.vsh shaders/tinted.fsh\n"),
              std::string::npos)
        << eventLog().text;
    EXPECT_EQ(program->serial, serial);
    EXPECT_EQ(glIsProgram(oldGLProgram), GL_TRUE) << "the replaced GL program is kept (clones may use it)";
    // GL had the old program bound: uploads must wait until the new one is made current.
    EXPECT_EQ(currentShaderProgram, nullptr);
    UniformDeclInfo* tint = shaderFindUniformByName(program, "tint", UniformVec4);
    ASSERT_EQ(tint->values.size(), 16u);
    EXPECT_EQ(std::memcmp(tint->values.data(), kWhite, 16), 0);
    // The new program is bound directly, and an explicit upload of element 0 pushes the carried
    // white tint into it.
    glUseProgram(GLuint(program->glProgram));
    shaderUpdateGLUniformValueArray(program, tint, 0);
    EXPECT_EQ(draw(program), rgba(0, 255, 0, 255));

    // A syntax error: the old program keeps drawing.
    log.clear();
    // The trailing + makes the GLSL invalid, so both compile and link fail.
    write("shaders/tinted.fsh", fragmentWithColour("0.0, 0.0, 1.0, 1.0 +"));
    settleWatches();
    EXPECT_TRUE(log.contains("Could not compile shader:")) << log.dump();
    EXPECT_TRUE(log.contains("Could not link program vs:shaders/full.vsh fs:shaders/tinted.fsh gs:none : "));
    EXPECT_EQ(log.count(fmt::format("Replacing resource for shader id {0} with ", newGLProgram)), 1);
    EXPECT_TRUE(log.contains(". Keeping old shader running"));
    EXPECT_EQ(program->glProgram, newGLProgram);
    EXPECT_EQ(program->error, 0);
    EXPECT_EQ(program->firstUpload, 0);
    EXPECT_EQ(draw(program), rgba(0, 255, 0, 255));

    // The repair is seen: the failed attempt's files stay watched.
    log.clear();
    write("shaders/tinted.fsh", fragmentWithColour("0.0, 0.0, 1.0, 1.0"));
    settleWatches();
    EXPECT_TRUE(log.contains("Replacing shader id ")) << log.dump();
    use(program);
    shaderUpdateGLUniformValueArray(program, shaderFindUniformByName(program, "tint", UniformVec4), 0);
    EXPECT_EQ(draw(program), rgba(0, 0, 255, 255));
    // There are two watches, one per file, after the successful, failed and repaired reloads
    // alike, so retries add no duplicates.
    EXPECT_EQ(resWatchCount(), 2u);
}

TEST_F(ShaderGLTest, NewIncludeIsWatchedAfterAFailedReloadToo)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/tinted.fsh", fragmentWithColour("1.0, 0.0, 0.0, 1.0"));
    ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tinted.fsh", {}));
    ASSERT_EQ(program->error, 0);
    shaderSetUniformValue(program, "tint", UniformVec4, kWhite, sizeof kWhite);

    // The edit pulls in a new file that does not compile yet.
    LogCapture log;
    // The include is written before the fragment that names it, so the reload finds the file. The
    // stray + keeps it from compiling.
    write("shaders/colours.glsl", "const vec4 kColour = vec4(1.0, 1.0, 0.0, 1.0) +;\n");
    write("shaders/tinted.fsh", fragmentWithColour("kColour", "#include \"colours.glsl\"\n"));
    settleWatches();
    EXPECT_TRUE(log.contains("Keeping old shader running")) << log.dump();
    // The new include list is recorded even though the link failed, and that is what lets an edit
    // to colours.glsl alone trigger the reload below.
    EXPECT_EQ(program->fragment->includes, std::vector<std::string>{"shaders/colours.glsl"});

    // Repairing only the included file reloads the program.
    log.clear();
    write("shaders/colours.glsl", "const vec4 kColour = vec4(1.0, 1.0, 0.0, 1.0);\n");
    settleWatches();
    EXPECT_TRUE(log.contains("Replacing shader id ")) << log.dump();
    EXPECT_EQ(program->error, 0);
    use(program);
    shaderUpdateGLUniformValueArray(program, shaderFindUniformByName(program, "tint", UniformVec4), 0);
    EXPECT_EQ(draw(program), rgba(255, 255, 0, 255));

    // And keeps watching it after the successful reload.
    log.clear();
    write("shaders/colours.glsl", "const vec4 kColour = vec4(0.0, 1.0, 1.0, 1.0);\n");
    settleWatches();
    EXPECT_TRUE(log.contains("Replacing shader id ")) << log.dump();
    // Three watches: the vertex file, the fragment file and the included file.
    EXPECT_EQ(resWatchCount(), 3u);
}

// Reloads never delete what they replace: every edit adds its stage and GL
// program, and the object the holders keep stays the one program. A text
// seen before (an edit undone) is a cache hit: its GL shader is still valid.
TEST_F(ShaderGLTest, ReloadsKeepWhatTheyReplaceAndAnUndoneEditIsACacheHit)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/tinted.fsh", fragmentWithColour("0.0, 0.0, 0.0, 1.0"));
    ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tinted.fsh", {}));
    ASSERT_EQ(program->error, 0);
    GLuint highest = GLuint(program->glProgram);
    int liveBefore = countLiveGLPrograms(highest);
    size_t programs = shaderLiveGLProgramCount();
    size_t shaders = shaderLiveGLShaderCount();
    size_t entries = shaderStageCacheSize();
    const int32_t serial = program->serial;

    LogCapture log;
    std::vector<GLuint> fragments;
    // 100 distinct edits each compile a new fragment and link a new program. The loop keeps the
    // highest GL name for the scan and each fragment's GL shader for the undo check.
    for (int i = 1; i <= 100; ++i) {
        write("shaders/tinted.fsh", fragmentWithColour(fmt::format("{0}.0 / 255.0, 0.0, 0.0, 1.0", i).c_str()));
        settleWatches();
        highest = std::max(highest, GLuint(program->glProgram));
        fragments.push_back(GLuint(program->fragment->glShader));
    }
    EXPECT_EQ(log.count("Replacing shader id "), 100) << log.dump();
    EXPECT_EQ(log.count("Compiling shader <> from <shaders/tinted.fsh>"), 100);
    EXPECT_EQ(program->serial, serial);
    EXPECT_EQ(shaderLiveGLProgramCount(), programs + 100);
    EXPECT_EQ(shaderLiveGLShaderCount(), shaders + 100);
    EXPECT_EQ(shaderStageCacheSize(), entries + 100);
    // GL agrees: 100 more programs are live, so none of the replaced ones was deleted.
    EXPECT_EQ(countLiveGLPrograms(highest), liveBefore + 100);
    EXPECT_EQ(resWatchCount(), 2u);

    // Back to the first edit's text: no compile, the first edit's shader.
    log.clear();
    CacheCounts counts;
    // This text equals the i = 1 edit, so its stage is already in the cache.
    write("shaders/tinted.fsh", fragmentWithColour("1.0 / 255.0, 0.0, 0.0, 1.0"));
    settleWatches();
    EXPECT_EQ(log.count("Replacing shader id "), 1) << log.dump();
    EXPECT_FALSE(log.contains("Compiling shader")) << log.dump();
    // Two hits and no misses: nothing is compiled for this reload.
    EXPECT_EQ(counts.newHits(), 2u);
    EXPECT_EQ(counts.newMisses(), 0u);
    EXPECT_EQ(GLuint(program->fragment->glShader), fragments.front());
    EXPECT_EQ(shaderLiveGLShaderCount(), shaders + 100);
    use(program);
    shaderSetUniformValue(program, "tint", UniformVec4, kWhite, sizeof kWhite);
    // A red of 1/255 reads back as 1, which shows the first edit's shader is the one drawing.
    EXPECT_EQ(draw(program), rgba(1, 0, 0, 255));
}

TEST_F(ShaderGLTest, CarriedValuesStayInsideBothDeclarations)
{
    auto fragment = [](int count) {
        return fmt::format(
            "#version 460\n"
            "uniform float weights[{0}];\n"
            "uniform vec4 tint;\n"
            "out vec4 colour;\n"
            "void main() {{ colour = vec4(weights[{1}]) * tint; }}\n",
            count, count - 1);
    };
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/weights.fsh", fragment(4));
    ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/weights.fsh", {}));
    ASSERT_EQ(program->error, 0);
    const float four[4] = {1, 2, 3, 4};
    shaderSetUniformValue(program, "weights", UniformFloat, four, sizeof four);

    struct Step {
        int count;
        std::vector<float> expected;
    };
    // Each step resizes weights. Going from 4 to 2 keeps {1, 2}. Growing to 8 keeps only those
    // two, since the 2-element declaration held no more, and zeroes the rest. Shrinking to 3 then
    // keeps {1, 2, 0}.
    const Step steps[] = {{2, {1, 2}}, {8, {1, 2, 0, 0, 0, 0, 0, 0}}, {3, {1, 2, 0}}};
    for (const Step& step : steps) {
        write("shaders/weights.fsh", fragment(step.count));
        settleWatches();
        ASSERT_EQ(program->error, 0);
        const UniformDeclInfo* weights = program->uniforms.at("weights");
        ASSERT_EQ(weights->count, step.count);
        ASSERT_EQ(weights->values.size(), size_t(step.count) * 4);
        std::vector<float> values(size_t(step.count));
        std::memcpy(values.data(), weights->values.data(), values.size() * 4);
        EXPECT_EQ(values, step.expected) << step.count;
    }
}

// Declarations a component kept across a reload stay writable (they no
// longer reach the program); a new lookup finds the new ones.
TEST_F(ShaderGLTest, DeclarationsKeptAcrossAReloadStayValid)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/tinted.fsh", fragmentWithColour("1.0, 0.0, 0.0, 1.0"));
    ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tinted.fsh", {}));
    ASSERT_EQ(program->error, 0);
    use(program);
    UniformDeclInfo* tint = shaderSetUniformValue(program, "tint", UniformVec4, kWhite, sizeof kWhite);
    // Looking up a missing name yields a placeholder, which is kept, like tint, across the
    // reloads.
    UniformDeclInfo* placeholder = shaderFindUniformByName(program, "notThere", UniformVec4);

    for (const char* colour : {"0.0, 1.0, 0.0, 1.0", "0.0, 0.0, 1.0, 1.0"}) {
        write("shaders/tinted.fsh", fragmentWithColour(colour));
        settleWatches();
        ASSERT_EQ(program->error, 0);
        const float black[4] = {0, 0, 0, 0};
        // Writes through the kept pointers land in their own storage and leave its size at 16
        // bytes, but they don't reach the new declarations.
        shaderWriteUniformValue(tint, black, sizeof black);
        shaderWriteUniformValue(placeholder, black, sizeof black);
        EXPECT_EQ(tint->values.size(), 16u);
    }
    UniformDeclInfo* current = shaderFindUniformByName(program, "tint", UniformVec4);
    EXPECT_NE(current, tint);
    EXPECT_EQ(std::memcmp(current->values.data(), kWhite, 16), 0) << "carried over, not the stale write";
    use(program);
    shaderUpdateGLUniformValueArray(program, current, 0);
    EXPECT_EQ(draw(program), rgba(0, 0, 255, 255));
}

TEST_F(ShaderGLTest, ComputeReloadWithoutChangeKeepsTheGLProgram)
{
    const char* compute =
        "#version 460\nlayout(local_size_x = 1) in;\n"
        "layout(std430) buffer DataParamsBuffer { uint v[]; };\nvoid main() { v[0] = 1u; }\n";
    write("shaders/fill.csh", compute);
    ShaderProgram* program = keep(shaderBuildProgramComputeFromFile("shaders/fill.csh", {}));
    ASSERT_EQ(program->error, 0);
    int32_t glProgram = program->glProgram;
    EventLog::Clear();
    LogCapture log;
    // The same text is written again. The reload runs, yet the log shows it replacing the GL
    // program with the same id.
    write("shaders/fill.csh", compute);
    settleWatches();
    EXPECT_EQ(log.count(fmt::format("Replacing shader id {0} with {0}", glProgram)), 1) << log.dump();
    EXPECT_EQ(program->glProgram, glProgram);
    EXPECT_EQ(glIsProgram(GLuint(glProgram)), GL_TRUE);
    EXPECT_NE(eventLog().text.find("Shader reloaded successfully: shaders/fill.csh\n"), std::string::npos);
    EXPECT_EQ(program->storageBlocks.count("DataParamsBuffer"), 1u);
}

TEST_F(ShaderGLTest, CloneReloadsOnItsOwnAndTheClonedProgramKeepsDrawing)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/material.fsh",
          "#version 460\nout vec4 colour;\n"
          "void main() {\n#ifdef INLINE_MATERIAL_OVERRIDE\n#inline <INLINE_MATERIAL_OVERRIDE>\n#else\n"
          "    colour = vec4(1.0, 0.0, 0.0, 1.0);\n#endif\n}\n");
    ShaderProgram* root = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/material.fsh", {}));
    ShaderProgram* clone = keep(shaderProgramClone(root));
    ASSERT_EQ(root->error, 0);
    // The define makes the #ifdef branch active, and its #inline line takes the define's text,
    // turning the clone blue while the root stays red.
    clone->defines["INLINE_MATERIAL_OVERRIDE"] = "    colour = vec4(0.0, 0.0, 1.0, 1.0);\n";
    EXPECT_TRUE(shaderReloadProgram(clone));
    EXPECT_NE(clone->glProgram, root->glProgram);
    EXPECT_EQ(draw(clone), rgba(0, 0, 255, 255));
    EXPECT_EQ(draw(root), rgba(255, 0, 0, 255));

    // The clone's new files are watched under the clone, and the root is untouched by its reloads.
    EXPECT_EQ(resWatchCount(), 4u);
    shaderRegisterProgramFiles(clone);
    // Registering the clone's files again leaves the count at 4, so no duplicate watches are
    // added.
    EXPECT_EQ(resWatchCount(), 4u);
}

TEST_F(ShaderGLTest, TextProgramReloadFailsAndKeepsRunning)
{
    ShaderProgram* program = keep(shaderBuildProgramFromStrings(
        "inline", kFullScreenVertex, "#version 460\nout vec4 c;\nvoid main() { c = vec4(0.0, 1.0, 0.0, 1.0); }\n", {}));
    ASSERT_EQ(program->error, 0);
    int32_t glProgram = program->glProgram;
    LogCapture log;
    // The reload is attempted and returns true, but the [text:inline] source has no file to load,
    // so the old GL program keeps drawing and nothing is watched.
    EXPECT_TRUE(shaderReloadProgram(program));
    EXPECT_TRUE(log.contains("Failed to load shader file <[text:inline]>")) << log.dump();
    EXPECT_TRUE(log.contains("Keeping old shader running"));
    EXPECT_EQ(program->glProgram, glProgram);
    EXPECT_EQ(draw(program), rgba(0, 255, 0, 255));
    EXPECT_EQ(resWatchCount(), 0u);
}
