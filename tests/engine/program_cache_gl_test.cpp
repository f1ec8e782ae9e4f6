#include "engine/program_cache.h"

#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "engine/spirv_cache.h"

#include "shader_gl_support.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace gl;

namespace {

namespace fs = std::filesystem;

// The colour comes from an include and a define, and is scaled by a uniform:
// a program made from a stale binary, or one whose uniforms were not found,
// draws the wrong colour.
const char* const kFragment =
    "#version 460\n"
    "#include \"colour.glsl\"\n"
    "uniform vec4 uScale;\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "#ifdef BLUE\n"
    "    colour = vec4(0.0, 0.0, 1.0, 1.0) * uScale;\n"
    "#else\n"
    "    colour = kColour * uScale;\n"
    "#endif\n"
    "}\n";

class ProgramCacheGLTest : public ShaderGLTest {
protected:
    void SetUp() override
    {
        ShaderGLTest::SetUp();
        programCacheSetEnabled(true);
        programCacheDropPrepared();
        write("shaders/full.vsh", kFullScreenVertex);
        write("shaders/tint.fsh", kFragment);
        setColour("vec4(1.0, 0.0, 0.0, 1.0)");
    }

    void TearDown() override
    {
        programCacheDropPrepared();
        programCacheSetEnabled(false);
        ShaderGLTest::TearDown();
    }

    void setColour(const std::string& colour) { write("shaders/colour.glsl", "const vec4 kColour = " + colour + ";\n"); }

    // A build in a state where no stage of it is compiled in this process
    // (the stage cache holds stages only while a program uses them), drawn
    // with the scale (1, 0.5, 1, 1) and released; the log of the build.
    uint32_t buildAndDraw(LogCapture& log, const ShaderDefines& defines = {}, ShaderProgram** kept = nullptr)
    {
        log.clear();
        ShaderProgram* program = shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tint.fsh", defines);
        EXPECT_EQ(program->error, 0) << log.dump();
        use(program);
        const float scale[4] = {1.0f, 0.5f, 1.0f, 1.0f};
        shaderSetUniformValue(program, "uScale", UniformVec4, scale, sizeof scale);
        const uint32_t pixel = draw(program);
        if (kept)
            *kept = program;
        else
            shaderProgramRelease(program);
        return pixel;
    }

    std::string cacheFile(const std::string& fileName) const { return spirvCacheFolder() + "/" + fileName; }

    // The one program file the cache folder holds.
    std::string onlyProgramFile() const
    {
        std::string found;
        int count = 0;
        for (const auto& entry : fs::directory_iterator(spirvCacheFolder())) {
            if (entry.path().string().ends_with("_PROG.bin")) {
                found = entry.path().filename().string();
                ++count;
            }
        }
        EXPECT_EQ(count, 1);
        return found;
    }

    static std::string readBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void writeBytes(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
};

}  // namespace

// The first build compiles and writes the binary; a later build (a new run
// for the stage cache) takes the program from the file without compiling a
// stage, and it draws the same picture, uniforms included.
TEST_F(ProgramCacheGLTest, AValidFileGivesTheProgramWithoutCompiling)
{
    LogCapture log;
    const uint32_t stores = programCacheStoreCount();
    const uint32_t loads = programCacheLoadCount();
    EXPECT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
    EXPECT_EQ(log.count("Compiling shader <> from <shaders/"), 2) << log.dump();
    EXPECT_EQ(programCacheStoreCount(), stores + 1);
    const std::string file = onlyProgramFile();
    EXPECT_EQ(programCacheUses().back(), file);

    const float half[4] = {0.0f, 1.0f, 0.0f, 0.5f};
    ShaderProgram* program = nullptr;
    EXPECT_EQ(buildAndDraw(log, {}, &program), rgba(255, 0, 0, 255));
    EXPECT_EQ(log.count("Compiling shader"), 0) << log.dump();
    EXPECT_EQ(programCacheLoadCount(), loads + 1);
    EXPECT_EQ(programCacheUses().back(), file);
    // Its stages were never compiled, and its uniforms are found by name.
    EXPECT_EQ(program->vertex->glShader, 0);
    EXPECT_EQ(program->fragment->glShader, 0);
    shaderSetUniformValue(program, "uScale", UniformVec4, half, sizeof half);
    EXPECT_EQ(draw(program), rgba(0, 0, 0, 128));
    shaderProgramRelease(program);
}

// A changed include or define is another program: compiled, drawn in its
// own colour, and cached beside the first.
TEST_F(ProgramCacheGLTest, ChangedSourcesOrDefinesAreCompiledAgain)
{
    LogCapture log;
    EXPECT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
    setColour("vec4(0.0, 1.0, 0.0, 1.0)");
    EXPECT_EQ(buildAndDraw(log), rgba(0, 128, 0, 255));
    EXPECT_EQ(log.count("Compiling shader <> from <shaders/tint.fsh>"), 1) << log.dump();
    EXPECT_EQ(buildAndDraw(log, {{"BLUE", "1"}}), rgba(0, 0, 255, 255));
    EXPECT_EQ(log.count("Compiling shader <> from <shaders/tint.fsh>"), 1) << log.dump();
    // Back to the first colour: the first file serves it again.
    setColour("vec4(1.0, 0.0, 0.0, 1.0)");
    EXPECT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
    EXPECT_EQ(log.count("Compiling shader"), 0) << log.dump();
}

// Whatever happened to the file, the build compiles the program as without
// a cache (the picture is right, no GL error), says why when the file is
// damaged or refused, and writes the file anew, so that the next build
// takes it again.
TEST_F(ProgramCacheGLTest, ADamagedStaleOrRefusedFileIsCompiledAgainAndRewritten)
{
    LogCapture log;
    ASSERT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
    const std::string path = cacheFile(onlyProgramFile());
    const std::string good = readBytes(path);
    ProgramCacheRecord record;
    ASSERT_TRUE(programCacheDecode(good, record));

    const auto reencoded = [&](const std::function<void(ProgramCacheRecord&)>& change) {
        ProgramCacheRecord copy = record;
        change(copy);
        return programCacheEncode(copy);
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;  // logged about the file, or null
    };
    std::string flipped = good;
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x10);
    const std::string otherDriver = reencoded([](ProgramCacheRecord& r) {
        r.key = programCacheKey("Another vendor\nAnother renderer\n4.6\n4.60", {}) + r.key.substr(r.key.find("stage"));
    });
    const Case cases[] = {
        {"a flipped byte", flipped, "Ignoring damaged program cache file"},
        {"truncated", good.substr(0, good.size() - 9), "Ignoring damaged program cache file"},
        {"empty", std::string(), "Ignoring damaged program cache file"},
        {"made by another driver", otherDriver, nullptr},
        {"another program", reencoded([](ProgramCacheRecord& r) { r.key += "// another\n"; }), nullptr},
        {"a binary the driver refuses",
         reencoded([](ProgramCacheRecord& r) { r.binary.assign(r.binary.size(), '\x5a'); }),
         "The driver refused the program in"},
        {"a format the driver does not offer", reencoded([](ProgramCacheRecord& r) { r.format ^= 0x7777; }),
         "The driver refused the program in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.bytes);
        EXPECT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
        EXPECT_EQ(log.count("Compiling shader"), 2) << log.dump();
        if (c.message)
            EXPECT_EQ(log.count(c.message), 1) << log.dump();
        else
            EXPECT_EQ(log.count("program cache"), 0) << log.dump();
        ProgramCacheRecord rewritten;
        EXPECT_TRUE(programCacheDecode(readBytes(path), rewritten));
        EXPECT_EQ(rewritten.key, record.key);
        EXPECT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
        EXPECT_EQ(log.count("Compiling shader"), 0) << log.dump();
    }
}

// A cache folder that cannot be written (a file holds its name): programs
// are compiled and drawn all the same, and the run says so once.
TEST_F(ProgramCacheGLTest, AFolderThatCannotBeWrittenIsReportedOnceAndCostsNothingElse)
{
    dir.write("shaders_cache_ogl", "not a folder");
    LogCapture log;
    EXPECT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
    EXPECT_EQ(log.count("cannot be written: programs are compiled in every run"), 1) << log.dump();
    setColour("vec4(0.0, 1.0, 0.0, 1.0)");
    EXPECT_EQ(buildAndDraw(log), rgba(0, 128, 0, 255));
    EXPECT_EQ(log.count("cannot be written"), 0) << log.dump();
    EXPECT_EQ(log.count("Compiling shader"), 2) << log.dump();
    EXPECT_TRUE(fs::is_regular_file(dir.path() + "shaders_cache_ogl"));
}

// A failing stage is reported as without the cache, and nothing is cached.
TEST_F(ProgramCacheGLTest, AFailingStageIsReportedAndNotCached)
{
    write("shaders/tint.fsh", "#version 460\nout vec4 colour;\nvoid main() { colour = undefinedName; }\n");
    LogCapture log;
    ShaderProgram* program = keep(shaderBuildProgramVsFs("shaders/full.vsh", "shaders/tint.fsh", {}));
    EXPECT_NE(program->error, 0);
    EXPECT_EQ(program->fragment->error, 1);
    EXPECT_TRUE(log.contains("Could not compile shader:")) << log.dump();
    EXPECT_TRUE(log.contains("Could not link program vs:shaders/full.vsh fs:shaders/tint.fsh")) << log.dump();
    EXPECT_FALSE(fs::exists(spirvCacheFolder()));
}

// A program prepared ahead is what the build takes: it compiles nothing and
// reads no file. Prepared programs nobody took go with a drop; a file made
// by another driver is not prepared.
TEST_F(ProgramCacheGLTest, APreparedProgramIsTakenByItsBuild)
{
    LogCapture log;
    ASSERT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
    const std::string file = onlyProgramFile();
    const std::string bytes = readBytes(cacheFile(file));

    ASSERT_TRUE(programCachePrepare(file));
    EXPECT_EQ(programCachePreparedCount(), 1u);
    fs::remove(cacheFile(file));
    EXPECT_EQ(buildAndDraw(log), rgba(255, 0, 0, 255));
    EXPECT_EQ(log.count("Compiling shader"), 0) << log.dump();
    EXPECT_EQ(programCachePreparedCount(), 0u);

    writeBytes(cacheFile(file), bytes);
    ASSERT_TRUE(programCachePrepare(file));
    programCacheDropPrepared();
    EXPECT_EQ(programCachePreparedCount(), 0u);
    EXPECT_FALSE(programCachePrepare("00000000000000000000000000000000_PROG.bin"));

    ProgramCacheRecord record;
    ASSERT_TRUE(programCacheDecode(bytes, record));
    record.key = programCacheKey("Another vendor\nAnother renderer\n4.6\n4.60", {}) +
                 record.key.substr(record.key.find("stage"));
    const std::string other = programCacheFileName(record.key);
    writeBytes(cacheFile(other), programCacheEncode(record));
    EXPECT_FALSE(programCachePrepare(other));
    EXPECT_EQ(programCachePreparedCount(), 0u);
}
