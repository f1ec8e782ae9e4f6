// Texture generators and modifiers at the render size (1920 x 1080) against
// a compute pass that copies one RGBA8 texture of that size, CPU time around
// glFinish (needs a GL context; run under Xvfb without a display), and the
// audio spectrum's analysis per frame on the processor. Targets: each node
// within 2 x the copy pass; the 512-bin spectrum under 50 us.

#include "components/texture/audio_loopback.h"
#include "components/texture/texgen4pointrampfx.h"
#include "components/texture/texgencustomfx.h"
#include "components/texture/texgenfromdepthfx.h"
#include "components/texture/texgenfromnormalfx.h"
#include "components/texture/texgenloopbackfx.h"
#include "components/texture/texgenmaskfromdepthfx.h"
#include "components/texture/texgenmaskfromtagsfx.h"
#include "components/texture/texprocesscustomfx.h"
#include "components/texture/texprocessmergefx.h"
#include "engine/api/binding.h"
#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "scene/camera.h"
#include "scene/global_resources.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace gl;

namespace {

constexpr int kRounds = 15;
using Clock = std::chrono::steady_clock;

double timed(const std::function<void()>& pass)
{
    const Clock::time_point start = Clock::now();
    pass();
    glFinish();
    GFXAPI::gpuPoolsAdvanceFrame();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figure {
    double milliseconds = 0.0;  // fastest round
    double ratio = 0.0;         // median of the rounds' pass / copy
};

// The pass and the copy run in turns, so a busy machine slows both alike.
Figure measure(const std::function<void()>& pass, const std::function<void()>& copy)
{
    timed(pass);
    timed(copy);
    std::vector<double> passTimes, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const double p = timed(pass);
        const double c = timed(copy);
        passTimes.push_back(p);
        ratios.push_back(p / c);
    }
    std::sort(passTimes.begin(), passTimes.end());
    std::sort(ratios.begin(), ratios.end());
    return {passTimes.front(), ratios[ratios.size() / 2]};
}

void report(const char* what, const Figure& figure)
{
    std::printf("  %-44s %7.2f ms  %5.2f x copy  %s\n", what, figure.milliseconds, figure.ratio,
                figure.ratio <= 2.0 ? "ok" : "over 2 x");
}

const char* const kCopyCompute = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
uniform sampler2D sSource;
layout(rgba8) writeonly uniform image2D imDest;
void main() {
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(pixel, imageSize(imDest))))
		return;
	imageStore(imDest, pixel, texelFetch(sSource, pixel, 0));
}
)";

// Hands out a texture record on its output, as a generator does.
class Source : public EngineComponent {
public:
    explicit Source(GFXAPI::Texture* texture) : EngineComponent(0, "source")
    {
        record.kind = PinType::Texture;
        record.object = texture;
        AddOutput("txt", PinType::Texture)->payload = &record;
    }
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    ResourceRecord record;
};

template <class Node>
Node* make(Project* project, const std::string& name)
{
    auto* node = static_cast<Node*>(Node::create(name));
    project->components->push_back(node);
    return node;
}

void link(EngineComponent* consumer, InputPin* input, EngineComponent* source)
{
    input->connections.push_back(source->outputs[0]->id);
    consumer->OnInputConnected(input->id);
}

}  // namespace

int main()
{
    logSetConsole(false);
    if (!openHiddenGLContext("texture nodes bench")) {
        std::fprintf(stderr, "no OpenGL context (is a display, e.g. Xvfb, available?)\n");
        return 1;
    }
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    GFXAPI::gpuPoolsCreate();
    globalResourcesCreate();
    deferredInit();
    currentGBufferSet = deferredCreateTargets();
    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);

    const uint32_t width = uint32_t(GFXAPI::kRenderWidth), height = uint32_t(GFXAPI::kRenderHeight);
    GFXAPI::Texture* picture = GFXAPI::txtCreate("bench picture", GFXAPI::TEXTURE_2D, width, height, GFXAPI::RGBA8);
    GFXAPI::Texture* copied = GFXAPI::txtCreate("bench copy", GFXAPI::TEXTURE_2D, width, height, GFXAPI::RGBA8);
    ShaderObjectRef copyStage = shaderBuildGenericFromString("copy", kCopyCompute, ShaderStageCompute, {});
    ShaderProgram* copy = shaderBuildProgramCompute(copyStage);
    if (!copy || copy->error) {
        std::fprintf(stderr, "the copy program failed to build\n");
        return 1;
    }
    const auto copyPass = [&] {
        GFXAPI::DrawScope scope;
        if (!GFXAPI::drawScopeBeginProgram(scope, copy, nullptr, GFXAPI::renderStateTop(), Timestep{}))
            return;
        GFXAPI::TextureBindings textures;
        textures["sSource"] = GFXAPI::TextureBinding::initSampled(picture, 4);
        textures["imDest"] = GFXAPI::TextureBinding::initLevel(copied, 0);
        GFXAPI::drawScopeBindTextures(scope, textures);
        GFXAPI::dispatchCompute(scope, width / 8, height / 8 + 1, 1);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        GFXAPI::drawScopeEnd(scope);
    };

    Camera camera;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("bench depth");
    image->depth = currentGBufferSet->depth[0];
    image->activeCamera = &camera;

    std::printf("Texture nodes at %u x %u: fastest of %d rounds (CPU time around glFinish) and the median ratio\n"
                "to a compute pass copying one RGBA8 texture of the same size, run in turn with it\n",
                width, height, kRounds);
    report("copy pass (compute, RGBA8)", measure(copyPass, copyPass));

    auto* fromDepth = make<texgenfromdepthfx>(project, "FromDepth");
    fromDepth->depthImage.text = "bench depth";
    auto* maskDepth = make<texgenmaskfromdepthfx>(project, "MaskDepth");
    maskDepth->depthImage.text = "bench depth";
    auto* fromNormal = make<texgenfromnormalfx>(project, "FromNormal");
    auto* maskTags = make<texgenmaskfromtagsfx>(project, "MaskTags");
    auto* custom = make<texgencustomfx>(project, "Custom");
    custom->width.value[0] = float(width);
    custom->height.value[0] = float(height);
    custom->OnParameterChanged(&custom->width);
    auto* ramp = make<texgen4pointrampfx>(project, "Ramp");
    auto* loopback = make<texgenloopbackfx>(project, "Loopback");
    auto* source = new Source(picture);
    project->components->push_back(source);
    auto* modifier = make<texprocesscustomfx>(project, "Modifier");
    link(modifier, modifier->sourceInput, source);
    auto* merge = make<texprocessmergefx>(project, "Merge");
    merge->operation.value[0] = 1.0f;
    link(merge, merge->sourceInput, source);
    link(merge, merge->source2Input, source);

    const auto run = [](TextureNodeComponent* node) { return [node] { node->Generate(Timestep{}); }; };
    report("from depth (R16F)", measure(run(fromDepth), copyPass));
    report("mask from depth (R8)", measure(run(maskDepth), copyPass));
    report("from normal (RGBA8)", measure(run(fromNormal), copyPass));
    report("mask from tags (R8)", measure(run(maskTags), copyPass));
    report("custom generator, default program (RGBA8)", measure(run(custom), copyPass));
    report("custom modifier, default program (RGBA8)", measure(run(modifier), copyPass));
    report("merge, Add (RGBA8)", measure(run(merge), copyPass));
    report("four-point ramp 256 x 1 (upload)", measure(run(ramp), copyPass));
    report("audio loopback 512 x 512 (scroll, upload)", measure(run(loopback), copyPass));

    auto ring = std::make_unique<AudioLoopbackRing>();
    for (uint32_t i = 0; i < AudioLoopbackRing::kCapacity; ++i)
        ring->samples[i] = float(std::sin(2.0 * std::numbers::pi * 440.0 * i / 44100.0));
    float bins[kAudioSpectrumBins];
    constexpr int kSpectra = 20000;
    double fastest = 1e9;
    for (int round = 0; round < 5; ++round) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kSpectra; ++i) {
            ring->writeIndex.store(uint32_t(i * 735) % AudioLoopbackRing::kCapacity);
            audioLoopbackSpectrum(*ring, bins);
        }
        fastest = std::min(fastest,
                           std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSpectra);
    }
    std::printf("  %-44s %7.2f us  %s\n", "512-bin spectrum of 1024 samples (CPU)", fastest,
                fastest < 50.0 ? "ok" : "over 50 us");

    image->depth = nullptr;
    image->activeCamera = nullptr;
    return 0;
}
