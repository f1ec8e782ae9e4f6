// The sample production's passes beside lean reference passes doing the same
// work at 1920 x 1080, in one process and run, so that the machine's load
// falls on both: each pass's ratio to its floor. Needs a GL context (run
// under Xvfb without a display).
//
// Floors: a full-screen pass reading the four G-buffer textures; the same
// with GGX for N point lights; one cube-map lookup per pixel; a copy; a
// texture clear; and, for the composite, compute passes making the reads it
// needs: its five inputs, then the temporal resolve's 3 x 3 neighbourhood,
// depth and filtered history. Every figure is time around glFinish (llvmpipe's timer
// queries measure only command recording): wall-clock time, or with
// FLOOR_BENCH_CPU=1 the processor time of all the process's threads, which a
// loaded machine disturbs far less on a software rasteriser.
//
//   FLOOR_BENCH_FRAMES=n   frames measured (default 6)
//   FLOOR_BENCH_CPU=1      processor time instead of wall-clock time

#include "app/compositor.h"
#include "app/project_loading.h"
#include "components/post/post_components.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/deferred_programs.h"
#include "renderer/indirect_draw.h"
#include "renderer/sceneplayer.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

using namespace gl;

namespace {

int g_frames = 6;
bool g_processorTime = false;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Nanoseconds on the chosen clock.
uint64_t clockNow()
{
    if (g_processorTime) {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
    }
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

double millisecondsSince(uint64_t start)
{
    return double(clockNow() - start) * 1e-6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// ---- The project's passes: profiler scopes timed with glFinish ----

std::unordered_map<uint32_t, uint64_t> g_stamps;
uint32_t g_nextQuery = 1;

void finishGenerate(uint32_t* queries, int count)
{
    for (int i = 0; i < count; ++i)
        queries[i] = g_nextQuery++;
}

void finishIssue(uint32_t query)
{
    glFinish();
    g_stamps[query] = clockNow();
}

uint64_t finishRead(uint32_t query)
{
    const auto it = g_stamps.find(query);
    return it == g_stamps.end() ? 0 : it->second;
}

const GpuQueryBackend kFinishBackend = {finishGenerate, finishIssue, finishRead};

float g_time = 0.0f;

double renderFrame(const GlobalDemoContext& context)
{
    const uint64_t start = clockNow();
    GFXAPI::gpuPoolsAdvanceFrame();
    {
        ProfileScope scope("RenderFrame", true);
        CompositeProjectLayers(context, g_time);
    }
    GFXAPI::fbCurrent = nullptr;
    GFXAPI::setcurrent(nullptr);
    glFinish();
    g_time += 1.0f / 60.0f;
    return millisecondsSince(start);
}

// ---- Floors ----

const char* const kVertex = R"(#version 460
void main()
{
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";

const char* const kGBufferRead = R"(#version 460
layout(binding = 0) uniform sampler2D g0;
layout(binding = 1) uniform sampler2D g1;
layout(binding = 2) uniform sampler2D g2;
layout(binding = 3) uniform sampler2D g3;
layout(location = 0) out vec4 colour;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    colour = texelFetch(g0, p, 0) + texelFetch(g1, p, 0) + texelFetch(g2, p, 0) + texelFetch(g3, p, 0);
})";

// Position from depth, normal, albedo, roughness and metalness from the
// G-buffer; GGX specular and Lambert diffuse for each point light.
const char* const kGgx = R"(#version 460
layout(binding = 0) uniform sampler2D g0;
layout(binding = 1) uniform sampler2D g1;
layout(binding = 2) uniform sampler2D g2;
layout(binding = 3) uniform sampler2D g3;
layout(location = 0) uniform int lightCount;
layout(location = 1) uniform vec4 lights[16];
layout(location = 0) out vec4 colour;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 a = texelFetch(g0, p, 0);
    vec4 n4 = texelFetch(g1, p, 0);
    vec4 m = texelFetch(g2, p, 0);
    float depth = texelFetch(g3, p, 0).r;
    vec3 position = vec3(gl_FragCoord.xy / vec2(1920.0, 1080.0), depth) * 10.0;
    vec3 n = normalize(n4.xyz * 2.0 - 1.0);
    vec3 v = normalize(-position);
    float alpha = max(m.r * m.r, 1e-3);
    vec3 f0 = mix(vec3(0.04), a.rgb, m.g);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < lightCount; ++i) {
        vec3 toLight = lights[i].xyz - position;
        float distanceSquared = dot(toLight, toLight);
        vec3 l = toLight * inversesqrt(distanceSquared);
        vec3 h = normalize(l + v);
        float nl = max(dot(n, l), 0.0);
        float nv = max(dot(n, v), 1e-4);
        float nh = max(dot(n, h), 0.0);
        float d = alpha * alpha / (3.14159 * pow(nh * nh * (alpha * alpha - 1.0) + 1.0, 2.0));
        float k = alpha * 0.5;
        float g = nl / (nl * (1.0 - k) + k) * nv / (nv * (1.0 - k) + k);
        vec3 f = f0 + (1.0 - f0) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
        vec3 specular = d * g * f / (4.0 * nv * max(nl, 1e-4));
        sum += (a.rgb / 3.14159 * (1.0 - m.g) + specular) * nl * lights[i].w / distanceSquared;
    }
    colour = vec4(sum, 1.0);
})";

const char* const kCube = R"(#version 460
layout(binding = 0) uniform samplerCube sky;
layout(location = 0) out vec4 colour;
void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(1920.0, 1080.0) * 2.0 - 1.0;
    colour = texture(sky, normalize(vec3(uv.x * 1.6, uv.y * 0.9, 1.0)));
})";

const char* const kCopy = R"(#version 460
layout(binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 colour;
void main()
{
    colour = texelFetch(source, ivec2(gl_FragCoord.xy), 0);
})";

// The composite's own reads: depth, albedo, normal, material and lighting.
const char* const kCompositeReads = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D g0;
layout(binding = 1) uniform sampler2D g1;
layout(binding = 2) uniform sampler2D g2;
layout(binding = 3) uniform sampler2D g3;
layout(binding = 4) uniform sampler2D g4;
layout(binding = 0, rgba16f) writeonly uniform image2D target;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(target, p, texelFetch(g0, p, 0) + texelFetch(g1, p, 0) + texelFetch(g2, p, 0) +
                          texelFetch(g3, p, 0) + texelFetch(g4, p, 0));
})";

// The temporal resolve's reads: the 3 x 3 neighbourhood of the composite,
// the depth, and the history filtered at a reprojected point.
const char* const kResolveReads = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D current;
layout(binding = 1) uniform sampler2D depth;
layout(binding = 2) uniform sampler2D history;
layout(binding = 0, rgba16f) writeonly uniform image2D target;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 last = textureSize(current, 0) - 1;
    vec4 sum = vec4(0.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            sum += texelFetch(current, clamp(p + ivec2(x, y), ivec2(0), last), 0);
    sum += texelFetch(depth, p, 0);
    sum += textureLod(history, (vec2(p) + 0.75) / vec2(last + 1), 0.0);
    imageStore(target, p, sum);
})";

GLuint compileStage(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        std::fprintf(stderr, "floor shader: %s\n", log);
    }
    return shader;
}

GLuint linkProgram(std::initializer_list<GLuint> shaders)
{
    GLuint program = glCreateProgram();
    for (GLuint shader : shaders)
        glAttachShader(program, shader);
    glLinkProgram(program);
    for (GLuint shader : shaders)
        glDeleteShader(shader);
    return program;
}

GLuint compileCompute(const char* text)
{
    return linkProgram({compileStage(GL_COMPUTE_SHADER, text)});
}

GLuint compileProgram(const char* fragment)
{
    return linkProgram({compileStage(GL_VERTEX_SHADER, kVertex), compileStage(GL_FRAGMENT_SHADER, fragment)});
}

GLuint makeTexture(GLenum format)
{
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, format, kWidth, kHeight);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, grey);
    return texture;
}

struct Floors {
    GLuint gbuffer[4] = {};
    GLuint target = 0;
    GLuint framebuffer = 0;
    GLuint cube = 0;
    GLuint vertexArray = 0;
    GLuint read = 0;
    GLuint ggx = 0;
    GLuint sky = 0;
    GLuint copy = 0;
    GLuint lighting = 0;
    GLuint history = 0;
    GLuint compositeReads = 0;
    GLuint resolveReads = 0;

    void create()
    {
        for (GLuint& texture : gbuffer)
            texture = makeTexture(GL_RGBA16F);
        target = makeTexture(GL_RGBA16F);
        lighting = makeTexture(GL_RGBA16F);
        history = makeTexture(GL_RGBA16F);
        glTextureParameteri(history, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(history, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTextureParameteri(history, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTextureParameteri(history, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glCreateFramebuffers(1, &framebuffer);
        glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target, 0);
        glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &cube);
        glTextureStorage2D(cube, 1, GL_RGBA16F, 512, 512);
        const float blue[4] = {0.3f, 0.5f, 0.8f, 1.0f};
        glClearTexImage(cube, 0, GL_RGBA, GL_FLOAT, blue);
        glTextureParameteri(cube, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glCreateVertexArrays(1, &vertexArray);
        read = compileProgram(kGBufferRead);
        ggx = compileProgram(kGgx);
        sky = compileProgram(kCube);
        copy = compileProgram(kCopy);
        compositeReads = compileCompute(kCompositeReads);
        resolveReads = compileCompute(kResolveReads);
    }

    void dispatch(GLuint program, std::initializer_list<GLuint> textures)
    {
        glUseProgram(program);
        GLuint unit = 0;
        for (GLuint texture : textures)
            glBindTextureUnit(unit++, texture);
        glBindImageTexture(0, target, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
        glDispatchCompute(GLuint(kWidth + 7) / 8, GLuint(kHeight + 7) / 8, 1);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glUseProgram(0);
    }

    void fullScreen(GLuint program, const std::function<void()>& bind)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glUseProgram(program);
        bind();
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void bindGBuffer()
    {
        for (GLuint unit = 0; unit < 4; ++unit)
            glBindTextureUnit(unit, gbuffer[unit]);
    }

    double time(const std::function<void()>& pass)
    {
        std::vector<double> times;
        for (int i = 0; i < g_frames; ++i) {
            glFinish();
            const uint64_t start = clockNow();
            pass();
            glFinish();
            times.push_back(millisecondsSince(start));
        }
        return median(times);
    }

    double gbufferRead()
    {
        return time([this] { fullScreen(read, [this] { bindGBuffer(); }); });
    }
    double lights(int count)
    {
        return time([this, count] {
            fullScreen(ggx, [this, count] {
                bindGBuffer();
                glUniform1i(0, count);
                std::vector<float> values;
                for (int i = 0; i < 16; ++i) {
                    const float at[4] = {float(i % 4) * 3.0f - 4.0f, 6.0f, float(i / 4) * 2.0f, 50.0f};
                    values.insert(values.end(), at, at + 4);
                }
                glUniform4fv(1, 16, values.data());
            });
        });
    }
    double cubeLookup()
    {
        return time([this] { fullScreen(sky, [this] { glBindTextureUnit(0, cube); }); });
    }
    double copyPass()
    {
        return time([this] { fullScreen(copy, [this] { glBindTextureUnit(0, gbuffer[0]); }); });
    }
    double compositeInputs()
    {
        return time([this] { dispatch(compositeReads, {gbuffer[0], gbuffer[1], gbuffer[2], gbuffer[3], lighting}); });
    }
    double resolveInputs()
    {
        return time([this] { dispatch(resolveReads, {lighting, gbuffer[0], history}); });
    }
    double clear()
    {
        return time([this] {
            const float zero[4] = {};
            glClearTexImage(target, 0, GL_RGBA, GL_FLOAT, zero);
        });
    }
};

}  // namespace

int main()
{
    logSetConsole(false);
    if (const char* frames = std::getenv("FLOOR_BENCH_FRAMES"))
        g_frames = std::max(1, std::atoi(frames));
    if (const char* processor = std::getenv("FLOOR_BENCH_CPU"))
        g_processorTime = std::atoi(processor) != 0;
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    if (!openHiddenGLContext("frame floor bench")) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    GFXAPI::gpuPoolsCreate();
    deferredInit();
    indirectBuildersInit();
    sceneComponentsRegister();
    rendererComponentsRegister();
    postComponentsRegister();
    GlobalProject = CreateProject("global");
    ResetFrameTime();

    Project* project = CreateProject("sample");
    ProjectList = {project};
    MakeProjectCurrent(project);
    setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    const GlobalDemoContext context = fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    if (!CurrentComponents || CurrentComponents->empty()) {
        std::fprintf(stderr, "the sample production did not load\n");
        return 1;
    }
    for (int frame = 0; frame < 2; ++frame) {
        renderFrame(context);
        gpuQueryEndFrame();
    }

    // The project's frame and its passes, with the programs chosen by what
    // the frame holds and with the full ones; the profiler's table lags two
    // frames.
    struct Run {
        std::vector<double> frameTimes;
        std::map<std::string, std::vector<double>> passTimes;
    };
    Run runs[2];  // 0: variants, 1: full programs
    gpuQuerySetBackend(kFinishBackend);
    for (int round = 0; round < 2 * (g_frames + 2); ++round) {
        const int which = round / (g_frames + 2);
        const int frame = round % (g_frames + 2);
        deferredProgramVariants = which == 0;
        const double elapsed = renderFrame(context);
        if (frame >= 2) {
            runs[which].frameTimes.push_back(elapsed);
            uint32_t count = 0;
            const GpuTimingRow* rows = gpuQueryCollect(&count);
            for (uint32_t k = 0; k < count; ++k) {
                if (rows[k].name)
                    runs[which].passTimes[rows[k].name].push_back(double(rows[k].elapsed) * 1e-6);
            }
        }
        gpuQueryEndFrame();
    }
    deferredProgramVariants = true;
    gpuQuerySetBackend(gpuQueryGLBackend());

    // The sample's lights: a spot light and an area light.
    constexpr int kSampleLights = 2;
    Floors floors;
    floors.create();
    floors.gbufferRead();  // first use compiles
    floors.lights(1);
    floors.compositeInputs();
    floors.resolveInputs();
    const double read = floors.gbufferRead();
    const double lights = floors.lights(kSampleLights);
    const double noLight = floors.lights(0);
    const double eightLights = floors.lights(8);
    const double cube = floors.cubeLookup();
    const double copy = floors.copyPass();
    const double clear = floors.clear();
    // The sample blends new frames into the history, so its composite scope
    // holds the temporal resolve too.
    const double compositeReads = floors.compositeInputs();
    const double resolveReads = floors.resolveInputs();
    const double composite = compositeReads + resolveReads;

    // The frame's floor: its full-screen passes at their floors (geometry and
    // shadow maps have none here).
    const double frameFloor = lights + composite + cube + 3.0 * copy + clear;

    std::printf("Floors at %d x %d (median of %d, %s)\n", kWidth, kHeight, g_frames,
                g_processorTime ? "processor time of all threads" : "wall-clock time");
    std::printf("  G-buffer read (4 textures)     %9.2f ms\n", read);
    std::printf("  GGX, 0 / %d / 8 point lights    %9.2f / %.2f / %.2f ms (%.2f ms per light)\n", kSampleLights,
                noLight, lights, eightLights, (eightLights - noLight) / 8.0);
    std::printf("  cube-map lookup                %9.2f ms\n", cube);
    std::printf("  copy                           %9.2f ms\n", copy);
    std::printf("  texture clear                  %9.2f ms\n", clear);
    std::printf("  composite's reads / resolve's  %9.2f / %.2f ms\n", compositeReads, resolveReads);
    for (int which = 0; which < 2; ++which) {
        Run& run = runs[which];
        auto pass = [&run](const char* name) { return median(run.passTimes[name]); };
        std::printf("Sample production's passes, %s, glFinish around each, and their ratio to the floor\n",
                    which == 0 ? "programs chosen by what the frame holds" : "full light and composite programs");
        auto ratio = [](const char* name, double time, double floor, const char* of) {
            std::printf("  %-30s %9.2f ms  %6.1fx  (%s)\n", name, time, floor > 0.0 ? time / floor : 0.0, of);
        };
        ratio("light pass", pass("Deferrer:RenderLightBuffer"), lights, "GGX for the sample's lights");
        ratio("composite", pass("Deferred Composite"), composite, "its reads and the resolve's");
        ratio("background", pass("Background"), cube, "cube-map lookup");
        ratio("tonemap", pass("posttonemapfx:Tonemap"), copy, "copy");
        ratio("glow", pass("postglowfx:Glow"), copy, "copy");
        ratio("logo", pass("postsimpleimage2dfx:Logo"), copy, "copy");
        ratio("frame", median(run.frameTimes), frameFloor, "sum: lights, composite reads, cube, 3 copies, clear");
    }
    return 0;
}
