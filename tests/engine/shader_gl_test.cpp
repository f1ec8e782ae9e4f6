/*
 * Drives the shader builders against a live GL context and checks what they leave behind: the
 * stage cache's hits and misses, GL shader and program names, log and event-log text, and pixels
 * or buffer values the programs produce. A CacheCounts is taken just before the builds it judges,
 * so its newHits and newMisses count only those builds. The fixture's write, keep, draw and
 * settleWatches supply files with rising modification times, release of kept programs, a 4 x 4
 * render, and watcher updates. DriverAnswersZero alters one answer of glGetShaderiv or
 * glGetProgramiv for as long as it lives, so failures the local driver never produces can be
 * reached.
 */
#include "engine/shader.h"

#include "engine/event_log.h"
#include "engine/shader_reflect.h"

#include "shader_gl_support.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <glbinding/AbstractFunction.h>
#include <glbinding/AbstractValue.h>
#include <glbinding/Binding.h>
#include <glbinding/FunctionCall.h>
#include <glbinding/callbacks.h>
#include <glbinding/gl/gl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Solid red, so a program that draws it reads back rgba(255, 0, 0, 255) from draw.
const char* const kRedFragment =
    "#version 460\n"
    "out vec4 colour;\n"
    "void main() { colour = vec4(1.0, 0.0, 0.0, 1.0); }\n";

// Makes the GL answer 0 for one shader or program property while everything
// else stays real: GL_INFO_LOG_LENGTH for a driver that explains nothing (Mesa
// always explains a failed compile or link), GL_COMPILE_STATUS for one that
// refuses to specialise a SPIR-V module.
class DriverAnswersZero {
public:
    // The after-callback in place at construction is kept, both to call it from the new one and to
    // put it back on destruction.
    explicit DriverAnswersZero(std::string property) : m_previous(glbinding::afterCallback())
    {
        // glbinding passes parameters to the after-callback only for functions whose mask asks for
        // them, so the two getters are switched on here and nowhere else.
        for (glbinding::AbstractFunction* function : functions())
            function->addCallbackMask(glbinding::CallbackMask::ParametersAndReturnValue);
        // The lambda runs after the real driver call has filled the destination, so writing zero
        // there replaces the driver's answer; the property name is captured by value because the
        // lambda outlives the constructor.
        glbinding::setAfterCallback([previous = m_previous, property](const glbinding::FunctionCall& call) {
            // Whatever callback was installed before still sees every call, this one only adds to
            // it.
            if (previous)
                previous(call);
            std::string name = call.function->name();
            // Both getters take object, property and destination; anything else is passed through
            // untouched.
            if ((name != "glGetProgramiv" && name != "glGetShaderiv") || call.parameters.size() != 3)
                return;
            // The property is compared by the name glbinding prints for the enum, and the
            // destination pointer is recovered by parsing its printed hexadecimal address back
            // into a GLint pointer.
            std::ostringstream asked, destination;
            call.parameters[1]->printOn(asked);
            call.parameters[2]->printOn(destination);
            if (asked.str() == property)
                *reinterpret_cast<GLint*>(std::stoull(destination.str(), nullptr, 16)) = 0;
        });
    }
    // Scoped use matters: the fake answer lasts exactly until the closing brace of the block that
    // holds this object.
    ~DriverAnswersZero()
    {
        // The previous callback goes back first, so no later call can reach the lambda that
        // captured the property.
        glbinding::setAfterCallback(m_previous);
        for (glbinding::AbstractFunction* function : functions())
            function->removeCallbackMask(glbinding::CallbackMask::ParametersAndReturnValue);
    }

private:
    // The one list both constructor and destructor use, so every mask added is the mask removed.
    static std::vector<glbinding::AbstractFunction*> functions()
    {
        return {&glbinding::Binding::GetProgramiv, &glbinding::Binding::GetShaderiv};
    }
    // May be empty when no callback was installed; the lambda checks before calling it.
    glbinding::FunctionCallback m_previous;
};

}  // namespace

// ---- Stage cache ----

TEST_F(ShaderGLTest, SameFileAndDefinesCompileOnce)
{
    // Shared by both builds; the paths are relative to the fixture's temporary assets folder.
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/post/glow.fsh", kRedFragment);
    ShaderDefines defines{{"QUALITY", "2"}};

    // Captures log lines from here on, so counts below include both builds and the third.
    LogCapture log;
    CacheCounts counts;
    ShaderProgram* first = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/post/glow.fsh", defines));
    ShaderProgram* second = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/post/glow.fsh", defines));
    ASSERT_EQ(first->error, 0) << log.dump();
    ASSERT_EQ(second->error, 0);
    // Two compile entries in all, one per stage of the first build: the second build compiles
    // nothing.
    EXPECT_EQ(log.count("[compile_shader : "), 2) << log.dump();
    EXPECT_EQ(log.count("]\"Compiling shader <> from <shaders/post/glow.fsh>\""), 1) << log.dump();
    EXPECT_EQ(log.count("]\"Compiling shader <> from <shaders/full.vsh>\""), 1);
    // First build: two misses; second build: two hits.
    EXPECT_EQ(counts.newMisses(), 2u);
    EXPECT_EQ(counts.newHits(), 2u);
    // A hit shares the GL shader but wraps it in a new stage object, and each program is linked on
    // its own.
    EXPECT_EQ(first->fragment->glShader, second->fragment->glShader);
    EXPECT_NE(first->fragment, second->fragment);  // each build has its own stage object
    EXPECT_NE(first->glProgram, second->glProgram);
    EXPECT_EQ(draw(second), rgba(255, 0, 0, 255));

    // One differing value is another key: both stages compile again.
    ShaderProgram* third = keep(
        shaderBuildProgramVsFs("shaders/full.vsh", "shaders/post/glow.fsh", ShaderDefines{{"QUALITY", "3"}}));
    // One from the first build and one for QUALITY 3; the second build added none.
    EXPECT_EQ(log.count("Compiling shader <> from <shaders/post/glow.fsh>"), 2);
    EXPECT_NE(third->fragment->glShader, first->fragment->glShader);
    // From 2 to 4: the vertex stage misses too, so its key includes the defines even though its
    // text does not use them.
    EXPECT_EQ(counts.newMisses(), 4u);
}

// The cache compares what the included file holds, not when it was written.
TEST_F(ShaderGLTest, IncludedFileDecidesHitOrMiss)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/common.glsl", "const vec4 kColour = vec4(0.0, 1.0, 0.0, 1.0);\n");
    write("shaders/tint.fsh",
          "#version 460\n"
          "#include \"common.glsl\"\n"
          "out vec4 colour;\n"
          "void main() { colour = kColour; }\n");
    ShaderProgram* before = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tint.fsh", {}));
    ASSERT_EQ(before->error, 0);
    // The include is recorded by its path under the assets folder, as resolved from the including
    // file's folder.
    EXPECT_EQ(before->fragment->includes, std::vector<std::string>{"shaders/common.glsl"});

    // Same text, newer modification time: both stages still hit.
    write("shaders/common.glsl", "const vec4 kColour = vec4(0.0, 1.0, 0.0, 1.0);\n");
    CacheCounts unchanged;
    ShaderProgram* same = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tint.fsh", {}));
    EXPECT_EQ(unchanged.newHits(), 2u);
    EXPECT_EQ(same->fragment->glShader, before->fragment->glShader);

    // New colour: only the fragment stage's text changed, so only it misses.
    write("shaders/common.glsl", "const vec4 kColour = vec4(0.0, 0.0, 1.0, 1.0);\n");
    CacheCounts changed;
    ShaderProgram* after = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tint.fsh", {}));
    EXPECT_EQ(changed.newHits(), 1u);  // the vertex stage
    EXPECT_EQ(changed.newMisses(), 1u);
    EXPECT_EQ(draw(after), rgba(0, 0, 255, 255));
    // The earlier program keeps its own GL shader, so it still draws green after the include
    // changed.
    EXPECT_EQ(draw(before), rgba(0, 255, 0, 255));
}

// The same preprocessed text from files in two folders: the second build is a
// cache hit, yet each stage lists (and its program watches) its own includes.
TEST_F(ShaderGLTest, ACacheHitKeepsItsOwnIncludeListAndNotes)
{
    // Both folders below get identical files, so the preprocessed fragment text is the same for
    // both.
    write("shaders/full.vsh", kFullScreenVertex);
    const char* tinted =
        "#version 460\n"
        "#include \"colour.glsl\"\n"
        "out vec4 colour;\n"
        "void main() { colour = kColour; }\n";
    for (const char* folder : {"red", "blue"}) {
        write(fmt::format("shaders/{0}/tint.fsh", folder), tinted);
        // The #note line is collected per stage; its text after the directive, leading space
        // included, becomes " rename Colour".
        write(fmt::format("shaders/{0}/colour.glsl", folder),
              "#note rename Colour\nconst vec4 kColour = vec4(1.0, 0.0, 0.0, 1.0);\n");
    }
    ShaderProgram* red = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/red/tint.fsh", {}));
    // Taken after the red build so only the blue build is counted: both its stages hit.
    CacheCounts counts;
    ShaderProgram* blue = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/blue/tint.fsh", {}));
    ASSERT_EQ(blue->error, 0);
    EXPECT_EQ(counts.newHits(), 2u);
    EXPECT_EQ(blue->fragment->glShader, red->fragment->glShader);
    EXPECT_EQ(red->fragment->includes, std::vector<std::string>{"shaders/red/colour.glsl"});
    EXPECT_EQ(blue->fragment->includes, std::vector<std::string>{"shaders/blue/colour.glsl"});
    // A hit still takes the notes found in its own includes.
    EXPECT_EQ(blue->fragment->notes, std::vector<std::string>{" rename Colour"});

    // Editing the second folder's include reloads the second program only.
    write("shaders/blue/colour.glsl", "const vec4 kColour = vec4(0.0, 0.0, 1.0, 1.0);\n");
    // Three updates are needed before the watcher reports the change.
    settleWatches();
    // Blue reloaded with its new include; red watched only its own folder and stays red.
    EXPECT_EQ(draw(blue), rgba(0, 0, 255, 255));
    EXPECT_EQ(draw(red), rgba(255, 0, 0, 255));
}

// A text that compiles as a fragment and as a vertex stage is two shaders.
TEST_F(ShaderGLTest, TheStageIsPartOfTheCacheKey)
{
    const std::string text = "#version 460\nvoid main() {}\n";
    CacheCounts counts;
    // Same name, origin and text for all three; only the stage argument differs.
    ShaderObjectRef fragment = compile_shader("both", "[text:both]", text, ShaderStageFragment, {}, {}, {});
    ShaderObjectRef vertex = compile_shader("both", "[text:both]", text, ShaderStageVertex, {}, {}, {});
    ShaderObjectRef again = compile_shader("both", "[text:both]", text, ShaderStageVertex, {}, {}, {});
    ASSERT_EQ(fragment->error, 0);
    ASSERT_EQ(vertex->error, 0);
    // Fragment and vertex each miss once; the repeated vertex compile hits.
    EXPECT_EQ(counts.newMisses(), 2u);
    EXPECT_EQ(counts.newHits(), 1u);
    EXPECT_NE(fragment->glShader, vertex->glShader);
    EXPECT_EQ(again->glShader, vertex->glShader);
    // The driver confirms each GL shader was created for the stage requested.
    GLint type = 0;
    glGetShaderiv(GLuint(fragment->glShader), GL_SHADER_TYPE, &type);
    EXPECT_EQ(GLenum(type), GL_FRAGMENT_SHADER);
    glGetShaderiv(GLuint(vertex->glShader), GL_SHADER_TYPE, &type);
    EXPECT_EQ(GLenum(type), GL_VERTEX_SHADER);
}

TEST_F(ShaderGLTest, VersionLineIsTakenFromTheTextAndDefinesFollowIt)
{
    // A template that starts with a blank line and asks for 430, and a define
    // that only compiles when it comes after the version line.
    const char* fragment =
        "\n#version 430\n"
        "out vec4 colour;\n"
        "void main() { colour = vec4(GREEN_LEVEL, 1.0 - GREEN_LEVEL, 0.0, 1.0); }\n";
    LogCapture log;
    // A program from strings takes "[text:" + name + "]" as its stages' origin.
    ShaderProgram* program = keep(shaderBuildProgramFromStrings("tpl", kFullScreenVertex, fragment,
                                                                ShaderDefines{{"GREEN_LEVEL", "0.0"}}));
    ASSERT_EQ(program->error, 0) << log.dump();
    EXPECT_EQ(program->fragment->origin, "[text:tpl]");
    EXPECT_EQ(program->fragment->name, "tpl");
    // GREEN_LEVEL 0.0 gives vec4(0.0, 1.0, 0.0, 1.0), so the pixel is pure green, and the compile
    // itself proves the define came after the version line.
    EXPECT_EQ(draw(program), rgba(0, 255, 0, 255));
    GLint version = 0;
    // Holds the source length, not a version; the buffer gets one extra byte for the terminator.
    glGetShaderiv(GLuint(program->fragment->glShader), GL_SHADER_SOURCE_LENGTH, &version);
    std::vector<char> source(size_t(version) + 1);
    glGetShaderSource(GLuint(program->fragment->glShader), version, nullptr, source.data());
    // The version line moves to the top, the define follows, then the original blank line, and the
    // original version line has its first two characters turned into "//" so it stays a line and
    // the line count is unchanged.
    EXPECT_EQ(std::string(source.data()).rfind("#version 430\n#define GREEN_LEVEL 0.0\n\n//ersion 430\n", 0), 0u)
        << source.data();
}

// Empty text is refused before the driver sees it.
TEST_F(ShaderGLTest, EmptySourceFailsWithoutCompilingOrReporting)
{
    LogCapture log;
    CacheCounts counts;
    // Snapshot so the check below shows the failed stage added no entry.
    const size_t entries = shaderStageCacheSize();
    ShaderObjectRef stage = compile_shader("empty", "[text:empty]", "", ShaderStageFragment, {}, {}, {});
    // Failure is error 1 with glShader -1, no GL shader behind it.
    EXPECT_EQ(stage->error, 1);
    EXPECT_EQ(stage->glShader, -1);
    // Still counted as a miss, though nothing reaches the compiler or the log.
    EXPECT_EQ(counts.newMisses(), 1u);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(shaderStageCacheSize(), entries);
}

// ---- Failures ----

TEST_F(ShaderGLTest, CompileErrorIsReportedAndNeverCached)
{
    // The "+;" is a syntax error, so the fragment stage fails on every build.
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/broken.fsh", "#version 460\nout vec4 colour;\nvoid main() { colour = vec4(1.0) +; }\n");
    // Cleared so the finds below see only this test's messages.
    EventLog::Clear();
    LogCapture log;
    const size_t entries = shaderStageCacheSize();
    std::vector<GLint> shaders;
    // Built twice to show a failed stage is not served from the cache the second time.
    for (int i = 0; i < 2; ++i) {
        ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/broken.fsh", {}));
        EXPECT_EQ(program->fragment->error, 1);
        EXPECT_NE(program->error, 0);
        // A failed program reflects no uniforms.
        EXPECT_TRUE(program->uniforms.empty());
        shaders.push_back(program->fragment->glShader);
    }
    EXPECT_EQ(log.count("Could not compile shader:"), 2) << log.dump();
    EXPECT_EQ(log.count("Compiling shader <> from <shaders/broken.fsh>"), 2);
    // Each failed build created its own GL shader, which a cached stage would not.
    EXPECT_NE(shaders[0], shaders[1]);
    EXPECT_LE(shaderStageCacheSize(), entries + 1);  // at most the vertex stage
    EXPECT_EQ(log.count("Could not link program vs:shaders/full.vsh fs:shaders/broken.fsh gs:none : "), 2);
    // The event log names the failing source string: index 0, then the file.
    EXPECT_NE(eventLog().text.find("0::shaders/broken.fsh\n"), std::string::npos) << eventLog().text;
    EXPECT_NE(eventLog().text.find("Could not link program vs:shaders/full.vsh"), std::string::npos);
    // Appended as the driver wrote it: a line append after it ends the log
    // with one line break.
    const size_t link = eventLog().text.rfind("Could not link program");
    // printf-style, as the format string shows.
    EventLog::AddLogLine("%s", "next message");
    const std::string& text = eventLog().text;
    // "next message\n" is 13 characters, so the log ends with the appended line and exactly one
    // line break.
    EXPECT_EQ(text.substr(text.size() - 13), "next message\n") << text;
    EXPECT_GT(text.find("next message"), link) << text;
    // lineEnds holds each line's final index; the last is the log's final newline.
    EXPECT_EQ(eventLog().lineEnds.back(), int32_t(text.size() - 1));
}

// The compiler counts the version line, the define lines and what the
// preprocessor pasted; its messages name the lines as written: a block's own
// line, as the Shader Editor shows it, or the file's.
TEST_F(ShaderGLTest, CompileErrorsNameTheLineThatWasWritten)
{
    // Four lines, pasted into own.fsh by its include, so the compiler's own count for own.fsh is
    // off by them.
    write("shaders/lib.glsl", "float lib()\n{\n    return 1.0;\n}\n");
    write("shaders/own.fsh", "#version 460\n#include <shaders/lib.glsl>\nout vec4 c;\nvoid main() { c = vec4(lib()) + own_typo; }\n");
    // Compute stages go through the other compiler, whose messages read "0:4:" rather than "0:4(".
    write("shaders/own.csh", "#version 460\nlayout(local_size_x = 1) in;\n\nvoid main() { compute_typo(); }\n");
    const ShaderDefines defines = {
        {"INLINE_USER", "// tint\n{\n    float k = 0.5;\n    c.rgb *= k;\n    c += block_typo;\n}\n"},
        {"STRENGTH", "2.0"},
    };
    // One build per case, with the text its error message must contain and the identifier that
    // must appear on that same line.
    struct Case {
        const char* what;
        std::function<void()> build;
        std::string location;  // where the message must say the error is
        const char* identifier;
    };
    // Three ways a line number gets shifted: a pasted block, a file after an include, and a
    // compute file.
    const Case cases[] = {
        {"a block pasted into a text",
         [&] {
             shaderBuildGenericFromString("custom",
                                          "#include <shaders/lib.glsl>\nout vec4 c;\nvoid main()\n{\n"
                                          "    c = vec4(lib());\n#inline <INLINE_USER>\n}\n",
                                          ShaderStageFragment, defines);
         },
         "INLINE_USER:5(", "block_typo"},
        {"a file's own line after an include", [&] { shaderBuildGenericFromFile("shaders/own.fsh", ShaderStageFragment, defines); },
         "0:4(", "own_typo"},
        {"a compute file's own line",
         [&] { shaderBuildGenericFromFile("shaders/own.csh", ShaderStageCompute, defines); }, "0:4:", "compute_typo"},
    };
    // Each case clears the event log so its search sees only its own build.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventLog::Clear();
        c.build();
        const std::string& text = eventLog().text;
        // The line that starts at the location must also name the undefined identifier.
        const size_t at = text.find(c.location);
        ASSERT_NE(at, std::string::npos) << text;
        const size_t end = text.find('\n', at);
        EXPECT_NE(text.substr(at, end - at).find(c.identifier), std::string::npos) << text;
    }
}

TEST_F(ShaderGLTest, CompilerWarningsAreReportedWithoutFailingTheStage)
{
    // Mesa's own shader cache skips the compile of a text it has seen, warnings
    // and all: the text is new in every run.
    std::string text = fmt::format("#version 460\n#extension GL_ARB_no_such_thing : warn\n// run {0}\n"
                                   "out vec4 c;\nvoid main() {{ c = vec4(1.0); }}\n",
                                   std::chrono::steady_clock::now().time_since_epoch().count());
    // Cleared so the legend below comes from this compile.
    EventLog::Clear();
    LogCapture log;
    // A warning alone leaves the stage usable: error stays 0.
    ShaderObjectRef stage = shaderBuildGenericFromString("warn", text, ShaderStageFragment, {});
    EXPECT_EQ(stage->error, 0);
    // Warnings are logged under the same prefix as failures.
    EXPECT_TRUE(log.contains("Could not compile shader:")) << log.dump();
    // The legend names index 0, the stage's name and its origin.
    EXPECT_NE(eventLog().text.find("0:warn:[text:warn]\n"), std::string::npos) << eventLog().text;
    EXPECT_NE(eventLog().text.find("GL_ARB_no_such_thing"), std::string::npos) << eventLog().text;
}

TEST_F(ShaderGLTest, MissingFragmentFileFailsAndCannotBeWatched)
{
    write("shaders/full.vsh", kFullScreenVertex);
    LogCapture log;
    ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/missing.fsh", {}));
    // A missing file fails the stage the way an empty text does: error 1, glShader -1.
    EXPECT_EQ(program->fragment->error, 1);
    EXPECT_EQ(program->fragment->glShader, -1);
    EXPECT_NE(program->error, 0);
    // Both loading and watch registration report the missing path.
    EXPECT_TRUE(log.contains("Failed to load shader file <shaders/missing.fsh>")) << log.dump();
    EXPECT_TRUE(log.contains("Failed to register resource:<shaders/missing.fsh>"));
    EXPECT_EQ(resWatchCount(), 1u);  // the vertex file only
}

TEST_F(ShaderGLTest, ProgramWithoutFragmentStageFailsToLink)
{
    write("shaders/full.vsh", kFullScreenVertex);
    LogCapture log;
    // Arguments are vertex, fragment, tess control, tess evaluation, geometry, then defines; an
    // empty path means no stage.
    ShaderProgram* program = keep(shaderBuildProgramFromFiles("shaders/full.vsh", "", "", "", "", {}));
    EXPECT_NE(program->error, 0);
    EXPECT_EQ(program->fragment, nullptr);
    // Absent stages are named "none" in the link message.
    EXPECT_TRUE(log.contains("Could not link program vs:shaders/full.vsh fs:none gs:none : ")) << log.dump();
}

TEST_F(ShaderGLTest, FailuresAreReportedWhenTheDriverGivesNoLog)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/broken.fsh", "#version 460\nout vec4 colour;\nvoid main() { colour = ; }\n");
    LogCapture log;
    {
        // The driver's log length reads as zero inside this block only.
        DriverAnswersZero quiet("GL_INFO_LOG_LENGTH");
        ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/broken.fsh", {}));
        EXPECT_NE(program->error, 0);
    }
    // With no log to show, a placeholder stands in so the failure is still reported.
    EXPECT_TRUE(log.contains("Could not compile shader:(the driver gave no log)")) << log.dump();
    EXPECT_TRUE(log.contains("Could not link program vs:shaders/full.vsh fs:shaders/broken.fsh gs:none : "
                             "(the driver gave no log)"));
    // Only the broken fragment stage is reported: a successful compile with no log produces no
    // message.
    EXPECT_EQ(log.count("Could not compile shader:"), 1);  // the vertex stage compiled quietly
}

// ---- Builders ----

TEST_F(ShaderGLTest, BuildersChooseStagesFromThePathsGiven)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/red.fsh", kRedFragment);
    // A pass-through tessellation pair and geometry stage, so the full program still draws.
    write("shaders/pass.tcs",
          "#version 460\nlayout(vertices = 3) out;\nvoid main() {\n"
          "    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
          "    gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0;\n"
          "    gl_TessLevelInner[0] = 1.0;\n}\n");
    write("shaders/pass.tes",
          "#version 460\nlayout(triangles) in;\nvoid main() {\n"
          "    gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position +\n"
          "                  gl_TessCoord.z * gl_in[2].gl_Position;\n}\n");
    write("shaders/pass.gsh",
          "#version 460\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\nvoid main() {\n"
          "    for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n}\n");

    // A tess control path without tess evaluation: both tess stages are left out and the program
    // still links.
    ShaderProgram* oneTess = keep(
        shaderBuildProgramFromFiles("shaders/full.vsh", "shaders/red.fsh", "shaders/pass.tcs", "", "", {}));
    EXPECT_EQ(oneTess->tessControl, nullptr);
    EXPECT_EQ(oneTess->tessEvaluation, nullptr);
    EXPECT_EQ(oneTess->error, 0);

    LogCapture log;
    // Every stage given, with a define that is stored on the program.
    ShaderProgram* full = keep(shaderBuildProgramFromFiles("shaders/full.vsh", "shaders/red.fsh", "shaders/pass.tcs",
                                                           "shaders/pass.tes", "shaders/pass.gsh", {{"A", "1"}}));
    ASSERT_EQ(full->error, 0) << log.dump();
    ASSERT_NE(full->tessControl, nullptr);
    EXPECT_EQ(full->tessControl->origin, "shaders/pass.tcs");
    EXPECT_EQ(full->tessEvaluation->origin, "shaders/pass.tes");
    EXPECT_EQ(full->geometry->origin, "shaders/pass.gsh");
    EXPECT_EQ(full->defines.at("A"), "1");
    GLint attached = 0;
    glGetProgramiv(GLuint(full->glProgram), GL_ATTACHED_SHADERS, &attached);
    // Vertex, fragment, both tess stages and geometry.
    EXPECT_EQ(attached, 5);
}

TEST_F(ShaderGLTest, SerialsRiseAndClonesShareStagesAndValues)
{
    write("shaders/full.vsh",
          "#version 460\nuniform mat4 mModelview;\n"
          "void main() { gl_Position = mModelview * vec4(float(gl_VertexID), 0.0, 0.0, 1.0); }\n");
    write("shaders/red.fsh", kRedFragment);
    // Released by the test itself.
    ShaderProgram* program = shaderBuildProgramVsFs("shaders/full.vsh", "shaders/red.fsh", {});
    program->name = "material";
    ShaderProgram* clone = shaderProgramClone(program);
    ShaderProgram* next = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/red.fsh", {}));
    // Serials rise by one for each program made: clone, then the next build.
    EXPECT_EQ(clone->serial, program->serial + 1);
    EXPECT_EQ(next->serial, program->serial + 2);
    // The clone shares the GL program and the stage objects rather than building its own.
    EXPECT_EQ(clone->glProgram, program->glProgram);
    EXPECT_EQ(clone->vertex, program->vertex);
    EXPECT_EQ(clone->name, "material");
    EXPECT_EQ(clone->error, 0);

    float matrix[16] = {2, 0, 0, 5, 0, 2, 0, 6, 0, 0, 2, 7, 0, 0, 0, 1};
    // Set through the clone, read back through the original: they share uniform values.
    shaderSetUniformValue(clone, "mModelview", UniformMat4, matrix, sizeof matrix);
    UniformDeclInfo* original = shaderFindUniformByName(program, "mModelview", UniformMat4);
    EXPECT_EQ(std::memcmp(original->values.data(), matrix, sizeof matrix), 0);

    // The GL program outlives both handing it back: it is never deleted.
    size_t live = shaderLiveGLProgramCount();
    GLuint glProgram = GLuint(clone->glProgram);
    shaderProgramRelease(program);
    shaderProgramRelease(clone);
    EXPECT_EQ(shaderLiveGLProgramCount(), live);
    EXPECT_EQ(glIsProgram(glProgram), GL_TRUE);
    // The released clone is still read here, so release does not destroy the object itself.
    EXPECT_EQ(clone->glProgram, GLint(glProgram));
}

// ---- Compute stages ----

TEST_F(ShaderGLTest, ComputeStageGoesThroughSpirvAndDispatches)
{
    // Eight invocations per group writing i * i + PATTERN_BASE into a storage buffer.
    write("shaders/fill.csh",
          "#version 460\n"
          "layout(local_size_x = 8) in;\n"
          "layout(std430) writeonly buffer OutputParamsBuffer { uint results[]; };\n"
          "void main() { uint i = gl_GlobalInvocationID.x; results[i] = i * i + PATTERN_BASE; }\n");
    LogCapture log;
    // The u suffix keeps the expression unsigned, matching the uint array.
    ShaderDefines defines{{"PATTERN_BASE", "7u"}};
    ShaderProgram* program = keep(shaderBuildProgramComputeFromFile("shaders/fill.csh", defines));
    ASSERT_EQ(program->error, 0) << log.dump();
    // Both program and stage are flagged as built from SPIR-V.
    EXPECT_EQ(program->spirv, 1);
    EXPECT_EQ(program->compute->spirv, 1);
    EXPECT_FALSE(log.contains("Compiling shader")) << "compute stages never reach the GLSL compiler";
    // Reflection finds the storage block and its writeonly qualifier; index -1 sits beside the
    // binding used below.
    ASSERT_EQ(program->storageBlocks.count("OutputParamsBuffer"), 1u);
    const ShaderBlockBinding& block = *program->storageBlocks.at("OutputParamsBuffer");
    EXPECT_EQ(block.writeOnly, 1);
    EXPECT_EQ(block.index, -1);

    // A second program of the same file shares the stage's GL program: one compile, one link.
    CacheCounts counts;
    // The stage's one hit; the program shares its GL program but is a separate object.
    ShaderProgram* again = keep(shaderBuildProgramComputeFromFile("shaders/fill.csh", defines));
    EXPECT_EQ(counts.newHits(), 1u);
    EXPECT_EQ(again->glProgram, program->glProgram);
    EXPECT_NE(again, program);

    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    // 8 groups of 8 invocations write 64 uints, 256 bytes.
    glNamedBufferStorage(buffer, 64 * 4, nullptr, GL_DYNAMIC_STORAGE_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, block.binding, buffer);
    use(again);
    glDispatchCompute(8, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<uint32_t> results(64);
    glGetNamedBufferSubData(buffer, 0, 64 * 4, results.data());
    // Each slot holds i * i + 7, e.g. slot 3 holds 16.
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(results[i], i * i + 7) << i;
    glUseProgram(0);
    glDeleteBuffers(1, &buffer);
}

TEST_F(ShaderGLTest, ComputeCompileFailureGoesToTheEventLog)
{
    write("shaders/bad.csh", "#version 460\nlayout(local_size_x = 1) in;\nvoid main() { undefined_call(); }\n");
    EventLog::Clear();
    LogCapture log;
    ShaderProgram* program = keep(shaderBuildProgramComputeFromFile("shaders/bad.csh", {}));
    // A failed compute stage carries no SPIR-V words.
    EXPECT_EQ(program->compute->error, 1);
    EXPECT_NE(program->error, 0);
    EXPECT_TRUE(program->compute->reflection.words.empty());
    // Same legend form as a graphics stage: index 0 and the file.
    EXPECT_NE(eventLog().text.find("0::shaders/bad.csh\n"), std::string::npos) << eventLog().text;
    EXPECT_NE(eventLog().text.find("undefined_call"), std::string::npos) << eventLog().text;
    // A stage from a file reaches the compiler without a name: its messages
    // give the source string's number, and the legend names the file.
    EXPECT_NE(eventLog().text.find("ERROR: 0:3: 'undefined_call'"), std::string::npos) << eventLog().text;
    EXPECT_EQ(eventLog().text.find("bad.csh:3"), std::string::npos) << eventLog().text;
    // The program's link message names the compute path.
    EXPECT_TRUE(log.contains("Could not link program cs:shaders/bad.csh : ")) << log.dump();
}

// A compute stage the driver refuses to specialise fails like one that does
// not compile: its program is flagged and reported, no GL call goes to the
// shader it deleted, and compute programs built later are not taken for it.
TEST_F(ShaderGLTest, ComputeStageTheDriverRefusesToSpecialiseFailsCleanly)
{
    // VALUE is left to the defines, so each build below is a different text.
    const std::string body =
        "#version 460\nlayout(local_size_x = 1) in;\n"
        "layout(std430) buffer RefusedParamsBuffer { uint v[]; };\nvoid main() { v[0] = VALUE; }\n";
    write("shaders/refused.csh", body);
    LogCapture log;
    ShaderProgram* refused = nullptr;
    std::string console;
    {
        // Compile status reads as zero: the driver appears to refuse the module.
        DriverAnswersZero refusing("GL_COMPILE_STATUS");
        // GL errors raised during the build are printed to standard output; captured so they can
        // be shown.
        testing::internal::CaptureStdout();
        refused = keep(shaderBuildProgramComputeFromFile("shaders/refused.csh", {{"VALUE", "3u"}}));
        console = testing::internal::GetCapturedStdout();
    }
    // A GL error in the build failed the test inside the capture: show it.
    ASSERT_FALSE(HasFailure()) << console;
    EXPECT_EQ(refused->compute->error, 1);
    EXPECT_NE(refused->error, 0);
    // The refusal is reported on standard output.
    EXPECT_NE(console.find("error:"), std::string::npos) << console;
    EXPECT_TRUE(log.contains("Could not link program cs:shaders/refused.csh : ")) << log.dump();

    // Stages built afterwards get GL shaders of their own, maybe under the
    // name the refused one had: each links and runs.
    for (uint32_t value : {5u, 6u}) {
        ShaderProgram* program = keep(shaderBuildProgramComputeFromFile(
            "shaders/refused.csh", {{"VALUE", std::to_string(value) + "u"}}));
        ASSERT_EQ(program->error, 0) << log.dump();
        GLuint buffer = 0;
        glCreateBuffers(1, &buffer);
        glNamedBufferStorage(buffer, 4, nullptr, GL_DYNAMIC_STORAGE_BIT);
        // The binding comes from this program's reflection, not a fixed number.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, program->storageBlocks.at("RefusedParamsBuffer")->binding, buffer);
        use(program);
        glDispatchCompute(1, 1, 1);
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        uint32_t result = 0;
        glGetNamedBufferSubData(buffer, 0, 4, &result);
        EXPECT_EQ(result, value);
        glUseProgram(0);
        glDeleteBuffers(1, &buffer);
    }
}

// ---- Lifetime ----

// A node deleted and added again builds its programs again: every stage is a
// cache hit without GL work (no compile, no new GL shader, the compute link
// kept), because nothing a released program used is ever deleted.
TEST_F(ShaderGLTest, ReleasedProgramsKeepTheirGLObjectsSoBuildingAgainIsACacheHit)
{
    write("shaders/full.vsh", kFullScreenVertex);
    write("shaders/kept.fsh",
          "#version 460\nout vec4 colour;\nvoid main() { colour = vec4(0.0, 0.0, 1.0, 1.0); }\n");
    write("shaders/kept.csh",
          "#version 460\nlayout(local_size_x = 1) in;\n"
          "layout(std430) buffer KeptParamsBuffer { uint v[]; };\nvoid main() { v[0] = 3u; }\n");
    // Two graphics and two compute builds: eight stage lookups, the later ones of each pair hits.
    const auto build = [](std::vector<ShaderProgram*>& built) {
        for (int i = 0; i < 2; ++i) {
            built.push_back(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/kept.fsh", {}));
            built.push_back(shaderBuildProgramComputeFromFile("shaders/kept.csh", {}));
        }
    };
    std::vector<ShaderProgram*> built;
    build(built);
    for (ShaderProgram* program : built)
        ASSERT_EQ(program->error, 0);
    // Counts after the first build, before any release.
    const size_t programs = shaderLiveGLProgramCount();
    const size_t shaders = shaderLiveGLShaderCount();
    const size_t entries = shaderStageCacheSize();
    // built[1] is the first compute program; built[0] the first graphics one.
    const GLuint computeProgram = GLuint(built[1]->glProgram);
    const GLuint fragmentShader = GLuint(built[0]->fragment->glShader);
    // Made current so release has to clear currentShaderProgram.
    use(built[0]);
    for (ShaderProgram* program : built)
        shaderProgramRelease(program);
    EXPECT_EQ(currentShaderProgram, nullptr);
    // Release drops every file watch.
    EXPECT_EQ(resWatchCount(), 0u);
    EXPECT_EQ(shaderLiveGLProgramCount(), programs);
    EXPECT_EQ(shaderLiveGLShaderCount(), shaders);
    EXPECT_EQ(shaderStageCacheSize(), entries);
    EXPECT_EQ(glIsProgram(computeProgram), GL_TRUE);
    EXPECT_EQ(glIsShader(fragmentShader), GL_TRUE);

    LogCapture log;
    CacheCounts counts;
    std::vector<ShaderProgram*> again;
    build(again);
    for (ShaderProgram* program : again)
        keep(program);
    // Four graphics stages and two compute stages, all hits.
    EXPECT_EQ(counts.newHits(), 6u);
    EXPECT_EQ(counts.newMisses(), 0u);
    EXPECT_FALSE(log.contains("Compiling shader")) << log.dump();
    EXPECT_EQ(shaderLiveGLShaderCount(), shaders);
    // Graphics programs link anew on each build; compute programs reuse the stage's GL program.
    EXPECT_EQ(shaderLiveGLProgramCount(), programs + 2);  // the graphics programs link again
    EXPECT_EQ(again[0]->fragment->glShader, GLint(fragmentShader));
    EXPECT_EQ(again[1]->glProgram, GLint(computeProgram));
    EXPECT_EQ(again[3]->glProgram, GLint(computeProgram));
    // The second graphics program of the new round draws the kept blue.
    EXPECT_EQ(draw(again[2]), rgba(0, 0, 255, 255));
}
