// The sample production's passes beside lean reference passes doing the same
// work at 1920 x 1080, interleaved in one process (floors, frame, floors,
// frame ...; median of each), in processor time of all threads around
// glFinish (llvmpipe's timer queries measure only command recording): each
// pass's ratio to its floor, and the whole frame's to the sum of its floors.
// Needs a GL context (run under Xvfb without a display).
//
// Floors: the same triangles as the frame's G-buffer and shadow-map draws,
// drawn lean (positions only, one constant a target) into the G-buffer's four
// targets and into the shadow maps; a lean light pass for the sample's lights
// (a shadowed spot light, an area light, image-based lighting) that leaves
// texels without a surface at once, as ours does, and a lean background over
// the G-buffer the frame wrote; for the composite, a lean composite without
// the optional inputs over that G-buffer (lighting, ambient and fill,
// distance and height fog: less than ours reads) and a lean temporal resolve (YCoCg
// neighbourhood clip, reprojected filtered history); a copy for the tone map,
// a lean glow with the sample's four blur passes, the logo's lean image blend
// (scale, saturation, alpha, blend); a texture clear.
//
// Then the samples each pass and its floor passed, from one more frame.
//
//   BENCH_ROUNDS=n   interleaved rounds measured (default 6)

#include "bench/support/bench_gl.h"
#include "bench/support/bench_project.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "engine/api/framebuffer.h"
#include "engine/profiler.h"
#include "renderer/deferred.h"
#include "renderer/deferred_programs.h"

#include <glbinding/gl/gl.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace gl;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The sample's lights (a shadowed spot light, an area light) and glow passes.
constexpr int kSampleSpots = 1;
constexpr int kSampleAreas = 1;
constexpr int kSampleGlowPasses = 4;

struct FrameFloors {
    GLuint gbuffer[4] = {};
    GLuint lighting = 0;
    GLuint history = 0;
    GLuint cube = 0;
    GLuint picture = 0;  // the post chain's input, filtered
    GLuint logo = 0;
    LeanGBuffer written;  // the G-buffer the frames write
    LeanTarget scratch;
    std::unique_ptr<BenchEvaluation> evaluation;
    BenchLeanDraws geometry;

    void create()
    {
        for (GLuint& texture : gbuffer)
            texture = leanTexture(GL_RGBA16F, kWidth, kHeight);
        lighting = leanTexture(GL_RGBA16F, kWidth, kHeight);
        history = filtered(leanTexture(GL_RGBA16F, kWidth, kHeight));
        picture = filtered(leanTexture(GL_RGBA16F, kWidth, kHeight));
        logo = filtered(leanTexture(GL_RGBA8, 512, 256));
        scratch = leanTargetCreate(kWidth, kHeight, {GL_RGBA16F}, GL_NONE);
        glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &cube);
        glTextureStorage2D(cube, 1, GL_RGBA16F, 512, 512);
        const float blue[4] = {0.3f, 0.5f, 0.8f, 1.0f};
        glClearTexImage(cube, 0, GL_RGBA, GL_FLOAT, blue);
        glTextureParameteri(cube, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        written = benchLeanGBufferOf(*currentGBufferSet);
        evaluation = benchEvaluateProject();
        benchCaptureLeanDraws(*evaluation, geometry);
    }

    static GLuint filtered(GLuint texture)
    {
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return texture;
    }

    // Every floor once, each timed on its own into `series`; with `samples`,
    // each floor's samples passed instead.
    void run(BenchSeries& series, std::map<std::string, uint64_t>* samples = nullptr)
    {
        const auto time = [&series, samples](const std::string& name, const std::function<void()>& floor) {
            if (samples)
                (*samples)[name] += benchSamplesPassed(floor);
            else
                series.add(name, benchTimeFinished(floor));
        };
        time("G-buffer read", [&] { leanReadWrite({gbuffer[0], gbuffer[1], gbuffer[2], gbuffer[3]}, scratch); });
        time("light pass", [&] { leanLightPass(written, kSampleSpots, kSampleAreas, scratch); });
        time("background", [&] { leanBackground(written.depth, cube, scratch.colours[0], kWidth, kHeight); });
        time("copy", [&] { leanReadWrite({gbuffer[0]}, scratch); });
        time("glow", [&] { leanGlow(picture, kSampleGlowPasses, scratch); });
        time("logo", [&] { leanImageBlend(picture, logo, scratch); });
        time("clear", [&] {
            const float zero[4] = {};
            glClearTexImage(scratch.colours[0], 0, GL_RGBA, GL_FLOAT, zero);
        });
        time("composite", [&] { leanComposite(written, lighting, scratch.colours[0], kWidth, kHeight); });
        time("resolve", [&] {
            leanTemporalResolve(lighting, written.depth, history, scratch.colours[0], kWidth, kHeight);
        });
        // The draws into each target start from cleared targets, as the frame's do.
        for (auto& [framebuffer, target] : geometry.targets)
            leanClear(target);
        std::map<std::string, double> passes;
        for (const BenchLeanDraw& draw : geometry.draws) {
            if (samples)
                (*samples)[draw.pass] += benchSamplesPassed([&] { benchLeanDraw(draw); });
            else
                passes[draw.pass] += benchTimeFinished([&] { benchLeanDraw(draw); }).processor;
        }
        for (const auto& [pass, time] : passes)
            series.add(pass, time);
    }
};

// The sum of the floors' medians that the whole frame is judged against.
double frameFloor(const BenchSeries& floors, const BenchLeanDraws& geometry, double* geometryFloor)
{
    std::map<std::string, bool> seen;
    *geometryFloor = 0.0;
    for (const BenchLeanDraw& draw : geometry.draws) {
        if (!seen[draw.pass])
            *geometryFloor += floors.median(draw.pass);
        seen[draw.pass] = true;
    }
    double sum = *geometryFloor;
    for (const char* name : {"light pass", "composite", "resolve", "background", "copy", "glow", "logo", "clear"})
        sum += floors.median(name);
    return sum;
}

}  // namespace

int main()
{
    const int rounds = benchRounds(6);
    if (!benchOpenGL("frame floor bench"))
        return 1;
    GlobalDemoContext context;
    if (!benchLoadProject("sample", &context))
        return 1;
    FrameFloors floors;
    floors.create();

    // Frames alternate between the programs chosen by what the frame holds
    // and the full ones, each after a round of floors; the profiler's table
    // lags two frames, so it always reads a frame of the same kind. Two
    // unmeasured rounds first build programs and fill the table.
    BenchSeries floorTimes;
    BenchSeries frameTimes[2];  // 0: variants, 1: full programs
    gpuQuerySetBackend(benchFinishProfilerBackend());
    for (int round = -2; round < rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            BenchSeries scratch;
            floors.run(round >= 0 ? floorTimes : scratch);
            deferredProgramVariants = which == 0;
            const BenchTime frame = benchTimeFinished([&] { benchRenderFrame(context); });
            uint32_t count = 0;
            const GpuTimingRow* rows = gpuQueryCollect(&count);
            if (round >= 0) {
                frameTimes[which].add("frame", frame);
                std::map<std::string, double> passes;
                for (uint32_t k = 0; k < count; ++k) {
                    if (rows[k].name)
                        passes[rows[k].name] += double(rows[k].elapsed) * 1e-6;
                }
                for (const auto& [name, time] : passes)
                    frameTimes[which].add(name, time);
            }
            gpuQueryEndFrame();
        }
    }
    deferredProgramVariants = true;

    // Samples passed by each floor and by each of the frame's passes (the
    // profiler's scopes counted by a samples backend; the table lags two
    // frames): a floor drawing other fragments than its pass shows here.
    // Compute passes pass no samples.
    std::map<std::string, uint64_t> floorSamples;
    std::map<std::string, uint64_t> passSamples;
    {
        BenchSeries unused;
        floors.run(unused, &floorSamples);
        gpuQuerySetBackend(benchSamplesProfilerBackend());
        for (int frame = 0; frame < kGpuQueryRingSize; ++frame) {
            benchRenderFrame(context);
            uint32_t count = 0;
            const GpuTimingRow* rows = gpuQueryCollect(&count);
            if (frame == kGpuQueryRingSize - 1) {
                for (uint32_t k = 0; k < count; ++k) {
                    if (rows[k].name)
                        passSamples[rows[k].name] += rows[k].elapsed;
                }
            }
            gpuQueryEndFrame();
        }
        benchSamplesProfilerStop();
    }
    gpuQuerySetBackend(gpuQueryGLBackend());

    const auto floor = [&](const std::string& name) { return floorTimes.median(name); };
    std::printf("Floors at %d x %d (medians of %d rounds, processor time of all threads)\n", kWidth, kHeight, rounds);
    std::printf("  G-buffer read (4 textures)     %9.2f ms\n", floor("G-buffer read"));
    std::printf("  light pass (spot, area, image) %9.2f ms\n", floor("light pass"));
    std::printf("  background                     %9.2f ms\n", floor("background"));
    std::printf("  copy / glow / logo             %9.2f / %.2f / %.2f ms\n", floor("copy"), floor("glow"), floor("logo"));
    std::printf("  texture clear                  %9.2f ms\n", floor("clear"));
    std::printf("  composite / resolve            %9.2f / %.2f ms\n", floor("composite"), floor("resolve"));
    double geometryFloor = 0.0;
    const double wholeFloor = frameFloor(floorTimes, floors.geometry, &geometryFloor);
    std::printf("  geometry and shadow draws      %9.2f ms (%zu draws)\n", geometryFloor, floors.geometry.draws.size());

    const double composite = floor("composite") + floor("resolve");
    for (int which = 0; which < 2; ++which) {
        const BenchSeries& run = frameTimes[which];
        const auto pass = [&run](const char* name) { return run.median(name); };
        char heading[160];
        std::snprintf(heading, sizeof heading, "Sample production's passes, %s",
                      which == 0 ? "programs chosen by what the frame holds" : "full material and image programs");
        benchPrintHeading(heading, rounds);
        std::map<std::string, bool> seen;
        double geometryPasses = 0.0;
        for (const BenchLeanDraw& draw : floors.geometry.draws) {
            if (seen[draw.pass])
                continue;
            seen[draw.pass] = true;
            const bool shadow = draw.pass.ends_with(":Shadowmap");
            geometryPasses += pass(draw.pass.c_str());
            benchPrintRatio(draw.pass.c_str(), pass(draw.pass.c_str()), floor(draw.pass),
                            shadow ? "lean depth-only draw of the same triangles"
                                   : "lean four-target fill of the same triangles",
                            2.0);
        }
        benchPrintRatio("geometry and shadow draws", geometryPasses, geometryFloor, "the lean draws", 2.0);
        benchPrintRatio("light pass", pass("Deferrer:RenderLightBuffer"), floor("light pass"),
                        "lean light pass for the sample's lights", 2.0);
        benchPrintRatio("composite", pass("Deferred Composite"), composite, "lean composite and resolve", 2.0);
        benchPrintRatio("background", pass("Background"), floor("background"), "lean background", 2.0);
        benchPrintRatio("tonemap", pass("posttonemapfx:Tonemap"), floor("copy"), "copy", 2.0);
        benchPrintRatio("glow", pass("postglowfx:Glow"), floor("glow"), "lean glow, 4 passes", 2.0);
        benchPrintRatio("logo", pass("postsimpleimage2dfx:Logo"), floor("logo"), "lean image blend", 2.0);
        benchPrintRatio("frame", pass("frame"), wholeFloor, "sum of all floors above", 2.5);
    }

    std::printf("Samples passed, pass / floor (compute passes pass none)\n");
    const auto samplesLine = [&](const std::string& what, const std::string& passName,
                                 const std::vector<std::string>& floorNames) {
        uint64_t floorCount = 0;
        for (const std::string& name : floorNames)
            floorCount += floorSamples[name];
        std::printf("  %-40s %10llu / %llu\n", what.c_str(), static_cast<unsigned long long>(passSamples[passName]),
                    static_cast<unsigned long long>(floorCount));
    };
    std::map<std::string, bool> listed;
    for (const BenchLeanDraw& draw : floors.geometry.draws) {
        if (!listed[draw.pass])
            samplesLine(draw.pass, draw.pass, {draw.pass});
        listed[draw.pass] = true;
    }
    samplesLine("light pass", "Deferrer:RenderLightBuffer", {"light pass"});
    samplesLine("composite", "Deferred Composite", {"composite", "resolve"});
    samplesLine("background", "Background", {"background"});
    samplesLine("tonemap", "posttonemapfx:Tonemap", {"copy"});
    samplesLine("glow", "postglowfx:Glow", {"glow"});
    samplesLine("logo", "postsimpleimage2dfx:Logo", {"logo"});
    return 0;
}
