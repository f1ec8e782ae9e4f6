/*
 * Shared GL helpers: benchOpenGL must run first to set the assets copy, the hidden context and
 * buffer pools. compileStage and link turn GLSL text into programs. The finish and samples
 * backends share finishGenerate, finishRead and the g_stamps map keyed by query id. One stores
 * processor nanoseconds after glFinish; the other stores the running total of samples passed. The
 * silent backend issues and stores nothing.
 */
#include "bench/support/bench_gl.h"

#include "bench/support/bench_work.h"
#include "bench/support/bench_timing.h"
#include "engine/api/buffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <unordered_map>

using namespace gl;

// Vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), that is clip positions (-1,-1), (3,-1)
// and (-1,3): one triangle enclosing the whole screen.
const char* const kBenchFullScreenVertex = R"(#version 460
void main()
{
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";

// Each 12-bit field, 0 to 4095, maps to -1 to 1. When z comes out negative, x and y are folded
// back before normalizing.
const char* const kBenchDecodeNormal = R"(
vec3 benchDecodeNormal(uint word)
{
    vec2 f = vec2(uvec2(word & 0xFFFu, (word >> 12) & 0xFFFu)) / 4095.0 * 2.0 - 1.0;
    vec3 n = vec3(f, 1.0 - abs(f.x) - abs(f.y));
    float t = max(-n.z, 0.0);
    n.xy += mix(vec2(t), vec2(-t), greaterThanEqual(n.xy, vec2(0.0)));
    return normalize(n);
}
)";

bool benchOpenGL(const char* title)
{
    logSetConsole(false);
    dataSetBasePath(benchAssetsCopy());
    if (!openHiddenGLContext(title)) {
        std::fprintf(stderr, "%s: no GL context (run under Xvfb without a display)\n", title);
        return false;
    }
    GFXAPI::gpuPoolsCreate();
    return true;
}

namespace {

GLuint compileStage(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        std::fprintf(stderr, "bench shader: %s\n", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// If any stage failed to compile, all given stages are deleted and 0 is returned. After linking,
// the stages are deleted; attached ones live on with the program.
GLuint link(std::initializer_list<GLuint> shaders)
{
    for (GLuint shader : shaders) {
        if (!shader) {
            for (GLuint other : shaders)
                glDeleteShader(other);
            return 0;
        }
    }
    GLuint program = glCreateProgram();
    for (GLuint shader : shaders)
        glAttachShader(program, shader);
    glLinkProgram(program);
    for (GLuint shader : shaders)
        glDeleteShader(shader);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        std::fprintf(stderr, "bench program: %s\n", log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

std::unordered_map<uint32_t, uint64_t> g_stamps;
// Ids start at 1 and only grow, so each stamp the finish or samples backend takes has its own key.
uint32_t g_nextQuery = 1;

void finishGenerate(uint32_t* queries, int count)
{
    for (int i = 0; i < count; ++i)
        queries[i] = g_nextQuery++;
}

void finishIssue(uint32_t query)
{
    glFinish();
    // Milliseconds times 1e6 gives nanoseconds.
    g_stamps[query] = uint64_t(benchProcessMs() * 1e6);
}

uint64_t finishRead(uint32_t query)
{
    const auto it = g_stamps.find(query);
    // An id never issued reads as 0.
    return it == g_stamps.end() ? 0 : it->second;
}

const GpuQueryBackend kFinishBackend = {finishGenerate, finishIssue, finishRead};

// Samples passed so far: a query runs from each stamp to the next.
uint64_t g_samplesTotal = 0;
GLuint g_samplesQuery = 0;
bool g_samplesRunning = false;

// Each stamp ends the running query, waits for its result and adds it to the total before starting
// the next. With 500 samples passed between stamps A and B, B minus A is 500.
void samplesIssue(uint32_t query)
{
    if (!g_samplesQuery)
        glGenQueries(1, &g_samplesQuery);
    if (g_samplesRunning) {
        glEndQuery(GL_SAMPLES_PASSED);
        GLuint64 passed = 0;
        glGetQueryObjectui64v(g_samplesQuery, GL_QUERY_RESULT, &passed);
        g_samplesTotal += passed;
    }
    g_stamps[query] = g_samplesTotal;
    glBeginQuery(GL_SAMPLES_PASSED, g_samplesQuery);
    g_samplesRunning = true;
}

const GpuQueryBackend kSamplesBackend = {finishGenerate, samplesIssue, finishRead};

const GpuQueryBackend kSilentBackend = {[](uint32_t* queries, int count) { std::fill_n(queries, count, 0u); },
                                        [](uint32_t) {}, [](uint32_t) { return uint64_t(0); }};

}  // namespace

GLuint benchProgram(const char* vertex, const char* fragment)
{
    return link({compileStage(GL_VERTEX_SHADER, vertex), compileStage(GL_FRAGMENT_SHADER, fragment)});
}

GLuint benchComputeProgram(const char* compute)
{
    return link({compileStage(GL_COMPUTE_SHADER, compute)});
}

const GpuQueryBackend& benchFinishProfilerBackend()
{
    return kFinishBackend;
}

const GpuQueryBackend& benchSamplesProfilerBackend()
{
    return kSamplesBackend;
}

// Ends a query still running, as the header requires before switching backends.
void benchSamplesProfilerStop()
{
    if (g_samplesRunning)
        glEndQuery(GL_SAMPLES_PASSED);
    g_samplesRunning = false;
}

const GpuQueryBackend& benchSilentProfilerBackend()
{
    return kSilentBackend;
}
