/*
 * Ends an image chain and publishes its picture as a named image record in the resource storage;
 * the "img" output's payload is that record. Every frame, RunChain takes its source from the
 * linked image input, or from internal blank render-size textures when there is none. It then runs
 * the linked post effects, alternating between cached work textures, and stores the last result in
 * the record. Rebuild keeps internal textures only while no image source is linked. Renaming moves
 * the record to a new name, and destruction hides it, so readers never see a destroyed texture.
 */
#include "components/post/outputbufferfx.h"

#include "components/post/post_effect.h"
#include "engine/api/framebuffer.h"
#include "graph/cvar_register.h"
#include "graph/output_payload.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "scene/camera.h"

#include <fmt/format.h>

#include <utility>

namespace {

constexpr int kDepthSlot = 0;
using GFXAPI::kColorSlot0;

// The pin type a payload claims for itself in its first four bytes.
int32_t payloadType(const OutputPin* pin)
{
    // Reads the payload's first int32; callers check that the payload is not null first.
    return *static_cast<const int32_t*>(pin->payload);
}

std::string mainOutputName(const std::string& componentName)
{
    // Combines the project name (empty without a project) and the component name, such as
    // "P/out/MainOutput".
    return fmt::format("{0}/{1}/MainOutput", CurrentProject ? CurrentProject->name : std::string(), componentName);
}

}  // namespace

outputbufferfx::outputbufferfx(const std::string& name) : EngineComponent(kTypeId, name)
{
}

EngineComponent* outputbufferfx::create(const std::string& name)
{
    auto* component = new outputbufferfx(name);
    component->tree = std::make_unique<CvarTreeNode>(component->name, nullptr);
    // The new tree is made current so "Display" registers under it, and it is popped once the
    // storage record exists.
    cvarTreeCurrent = component->tree.get();
    CvarTreeRegisterBool(&component->display, "Display", 1.0f);
    component->mainOutput = ResourceManagerStorage::AddImageBuffer(mainOutputName(component->name));
    CvarTreePopBranch();
    component->tree->owner = component;

    component->imageInput = component->AddInput("img", {PinType::ImageBuffer}, false);
    component->postInput = component->AddInput("post", {PinType::PostEffect}, true);
    component->imageOutput = component->AddOutput("img", PinType::ImageBuffer);
    // Readers linked to "img" get the storage record itself, so they see whatever RunChain writes
    // into it.
    component->imageOutput->payload = component->mainOutput;
    return component;
}

outputbufferfx::~outputbufferfx()
{
    destroyInternalTextures();
    // The record stays in the storage for the rest of the run; without its
    // component it must not be shown with a texture others now reuse.
    if (mainOutput) {
        mainOutput->color = nullptr;
        mainOutput->activeCamera = nullptr;
        mainOutput->hidden = true;
    }
}

CvarTreeNode* outputbufferfx::GetParameterTree()
{
    return tree.get();
}

void outputbufferfx::OnInputConnected(int32_t inputPinId)
{
    OnInputChanged(inputPinId);
}

void outputbufferfx::OnInputDisconnected(int32_t)
{
}

void outputbufferfx::OnInputChanged(int32_t)
{
    Rebuild();
}

void outputbufferfx::OnConfigurationLoaded()
{
    Rebuild();
}

bool outputbufferfx::IsDependencyOnly()
{
    return false;
}

void outputbufferfx::Rebuild()
{
    // A linked source supplies the textures, so internal ones are freed; otherwise they are
    // created so RunChain has a blank start.
    if (linkedSource())
        destroyInternalTextures();
    else
        EnsureInternalTextures();
}

void outputbufferfx::Update(RenderList& renderList, const Timestep&)
{
    // The chain runs later, as a render function, rather than during Update.
    renderList.functions.push_back(
        PassEntry{[this](Camera*, const Timestep& timestep) { RunChain(timestep); }, this, {}});
}

void outputbufferfx::OnRenamed()
{
    if (!mainOutput)
        return;
    ImageBuffer* previous = mainOutput;
    ResourceManagerStorage::Remove(CurrentStorage, previous);
    ImageBuffer* renamed = ResourceManagerStorage::AddImageBuffer(mainOutputName(name));
    if (!renamed)
        return;
    // Readers linked to "img" see the same picture under the new name at once.
    renamed->color = previous->color;
    renamed->depth = previous->depth;
    renamed->hidden = previous->hidden;
    if (renamed->camera && previous->camera)
        Camera::CopyFrom(*renamed->camera, *previous->camera);
    // The active camera now points at the new record's own camera, not the removed one's.
    renamed->activeCamera = previous->activeCamera ? renamed->camera : nullptr;
    mainOutput = renamed;
    imageOutput->payload = renamed;
}

void outputbufferfx::EnsureInternalTextures()
{
    // Created once at render size and kept until destroyInternalTextures.
    if (!internalColor) {
        internalColor = GFXAPI::txtCreateTarget(fmt::format("{0}/temp/internal/color", name), GFXAPI::kRenderWidth,
                                                GFXAPI::kRenderHeight, GFXAPI::RGBA16F);
    }
    if (!internalDepth) {
        internalDepth = GFXAPI::txtCreateTarget(fmt::format("{0}/temp/internal/depth", name), GFXAPI::kRenderWidth,
                                                GFXAPI::kRenderHeight, GFXAPI::DEPTH_COMPONENT32F);
    }
}

void outputbufferfx::destroyInternalTextures()
{
    // Readers of the main output see the new picture or none, never a
    // destroyed texture.
    if (mainOutput) {
        if (internalColor && mainOutput->color == internalColor)
            mainOutput->color = nullptr;
        if (internalDepth && mainOutput->depth == internalDepth)
            mainOutput->depth = nullptr;
    }
    GFXAPI::txtDestroy(internalColor);
    GFXAPI::txtDestroy(internalDepth);
    internalColor = nullptr;
    internalDepth = nullptr;
}

ImageBuffer* outputbufferfx::linkedSource()
{
    if (!imageInput || imageInput->connections.empty())
        return nullptr;
    OutputPin* pin = FindOutputPin(imageInput->connections.front());
    // The first four bytes of the payload are checked before the cast.
    if (!pin || !pin->payload || payloadType(pin) != PinType::ImageBuffer)
        return nullptr;
    return static_cast<ImageBuffer*>(pin->payload);
}

std::vector<PostEffectCallbacks*> outputbufferfx::LinkedEffects()
{
    std::vector<PostEffectCallbacks*> effects;
    for (int32_t id : postInput->connections) {
        OutputPin* pin = FindOutputPin(id);
        if (!pin || !pin->payload)
            continue;
        // Another kind's payload read as callbacks would be called blindly.
        if (pin->type != PinType::PostEffect || payloadType(pin) != PinType::PostEffect)
            continue;
        effects.push_back(static_cast<PostEffectCallbacks*>(pin->payload));
    }
    return effects;
}

bool outputbufferfx::HiddenFor(size_t outputBufferCount, bool display)
{
    // A single output buffer is always shown. With 2 buffers and Display off, this returns true;
    // with 0 buffers and Display off, it also returns true.
    return outputBufferCount != 1 && !display;
}

std::vector<outputbufferfx::ChainStep> outputbufferfx::PlanChain(GFXAPI::Texture* sourceColor,
                                                                 GFXAPI::Texture* sourceDepth, size_t effectCount,
                                                                 const TakeCachedTexture& takeCached)
{
    // With 3 effects: step 0 reads the source and writes W1, step 1 reads W1 and writes W2, and
    // step 2 reads W2 and writes W1. The source is only read.
    std::vector<ChainStep> steps;
    if (effectCount == 0)
        return steps;
    GFXAPI::Texture* color = sourceColor;
    GFXAPI::Texture* depth = sourceDepth;
    // A null cached texture gives a null writeColor, and RunChain stops at that step.
    GFXAPI::Texture* workColor = takeCached(GFXAPI::RGBA16F);
    GFXAPI::Texture* workDepth = takeCached(GFXAPI::DEPTH_COMPONENT32F);
    for (size_t i = 0; i < effectCount; ++i) {
        steps.push_back({color, depth, workColor, workDepth});
        std::swap(color, workColor);
        std::swap(depth, workDepth);
        // The source image must never be written: its pair is replaced by a
        // second work pair.
        if (i == 0) {
            workColor = takeCached(GFXAPI::RGBA16F);
            workDepth = takeCached(GFXAPI::DEPTH_COMPONENT32F);
        }
    }
    return steps;
}

void outputbufferfx::RunChain(const Timestep& timestep)
{
    // The hiding rule depends on how many output buffers the graph holds in total.
    const size_t outputBuffers = GetComponentsByType(kTypeId).size();
    if (mainOutput) {
        mainOutput->activeCamera = nullptr;
        mainOutput->hidden = HiddenFor(outputBuffers, display.GetBool());
    }

    // Without a source picture the chain starts from transparent black, seen
    // through the camera the project's renderer used last.
    Camera fallbackCamera;
    if (currentGBufferSet)
        Camera::CopyFrom(fallbackCamera, currentGBufferSet->camera);

    ImageBuffer* linked = linkedSource();
    GFXAPI::Texture* sourceColor = nullptr;
    GFXAPI::Texture* sourceDepth = nullptr;
    const Camera* sourceCamera = nullptr;
    Camera* chainCamera = nullptr;
    // A linked source with no color falls back to the internal textures and the copied camera.
    if (linked && linked->color) {
        sourceColor = linked->color;
        sourceDepth = linked->depth;
        sourceCamera = linked->camera;
        chainCamera = linked->activeCamera;
    } else {
        EnsureInternalTextures();
        sourceColor = internalColor;
        sourceDepth = internalDepth;
        sourceCamera = &fallbackCamera;
        chainCamera = &fallbackCamera;
    }

    if (mainOutput) {
        if (mainOutput->camera && sourceCamera)
            Camera::CopyFrom(*mainOutput->camera, *sourceCamera);
        // Points at the record's own camera copy only when the chain has a camera; the fallback
        // path always has one.
        mainOutput->activeCamera = chainCamera ? mainOutput->camera : nullptr;
    }

    // With no effects, the record shows the source only when an image input is connected;
    // otherwise its color is left as it was.
    if (postInput->connections.empty()) {
        if (mainOutput && !imageInput->connections.empty())
            mainOutput->color = sourceColor;
        return;
    }

    const std::vector<PostEffectCallbacks*> effects = LinkedEffects();
    // Both framebuffers are created together on the first frame that has effects, then reused.
    if (!effects.empty() && !srcFramebuffer) {
        srcFramebuffer = GFXAPI::fbCreate(fmt::format("{0}/src", name));
        dstFramebuffer = GFXAPI::fbCreate(fmt::format("{0}/dst", name));
    }
    const std::vector<ChainStep> steps =
        PlanChain(sourceColor, sourceDepth, effects.size(), [](GFXAPI::ImageType type) {
            return GFXAPI::txtGetCached(uint32_t(GFXAPI::kRenderWidth), uint32_t(GFXAPI::kRenderHeight), type);
        });

    // Starts as the source, so if the first step stops, the record shows the source.
    GFXAPI::Texture* result = sourceColor;
    for (size_t i = 0; i < steps.size(); ++i) {
        const ChainStep& step = steps[i];
        // Out of texture memory: the chain ends with what it has.
        if (!step.writeColor)
            break;
        // PlanChain made one step per effect, so step i belongs to effect i.
        PostEffectCallbacks* effect = effects[i];
        // Both callbacks are optional; frame runs before the framebuffers are set up for apply.
        if (effect->frame)
            effect->frame(chainCamera, timestep);
        GFXAPI::fbAttachTexture(srcFramebuffer, kColorSlot0, step.readColor);
        GFXAPI::fbAttachTexture(srcFramebuffer, kDepthSlot, step.readDepth);
        GFXAPI::fbAttachTexture(dstFramebuffer, kColorSlot0, step.writeColor);
        GFXAPI::fbAttachTexture(dstFramebuffer, kDepthSlot, step.writeDepth);
        GFXAPI::fbApplyAttachments(srcFramebuffer);
        GFXAPI::fbApplyAttachments(dstFramebuffer);
        if (effect->apply)
            effect->apply(chainCamera, srcFramebuffer, dstFramebuffer, Renderer::Deferred, timestep);
        result = step.writeColor;
    }
    // The record gets the last texture written, or the source when no step ran.
    if (mainOutput)
        mainOutput->color = result;
}
