/*
 * Holds what every post effect shares: a GL debug group named after class and component, a colour
 * blit that hands a source on, lookup of texture resources and frame tags, and the base component
 * that builds the parameter branch and publishes Frame and Apply as its "post" output's payload. A
 * factory calls BeginParameters, then registers its parameters, then calls FinishDeclaration.
 * After that the output buffer reaches the effect only through that payload.
 */
#include "components/post/post_effect.h"

#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred_params.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

using namespace gl;

// Post effects draw full-screen like the deferred screen passes.
const GFXAPI::RenderState PostEffectRenderState = deferredPassRenderState();

PostEffectDebugGroup::PostEffectDebugGroup(const char* className, const std::string& componentName)
    : m_label(fmt::format("{0}:{1}", className, componentName))
{
    // The label is kept as a member so that label() can hand the same text to the profiler. The -1
    // length means the text ends at its null terminator.
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, m_label.c_str());
}

PostEffectDebugGroup::~PostEffectDebugGroup()
{
    // Pops exactly the group the constructor pushed, so the object must begin and end within one
    // scope.
    glPopDebugGroup();
}

void postEffectBlit(GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst)
{
    // Does nothing when either side is missing or has no colour texture; in that case dst keeps
    // whatever it held.
    if (!src || !dst || !GFXAPI::fbColorTexture(src) || !GFXAPI::fbColorTexture(dst))
        return;
    GFXAPI::fbApplyAttachments(src);
    GFXAPI::fbApplyAttachments(dst);
    glNamedFramebufferReadBuffer(src->glName, GL_COLOR_ATTACHMENT0);
    // Maps the whole source rectangle onto the whole destination rectangle with linear filtering.
    // For example, 1920x1080 into 960x540 halves each axis.
    glBlitNamedFramebuffer(src->glName, dst->glName, 0, 0, GLint(GFXAPI::fbGetWidth(src)),
                           GLint(GFXAPI::fbGetHeight(src)), 0, 0, GLint(GFXAPI::fbGetWidth(dst)),
                           GLint(GFXAPI::fbGetHeight(dst)), GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

// ---- Inputs of effects ----

GFXAPI::Texture* postTextureResolve(const std::string& name)
{
    auto* record = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type(name, PinType::Texture));
    auto* texture = record ? static_cast<GFXAPI::Texture*>(record->object) : nullptr;
    // A texture loaded from a file reaches the GPU on first use.
    if (texture && texture->glName == 0)
        GFXAPI::txtUpload(texture);
    // Also returns null when the upload left glName at 0, so callers only need to test for null.
    return texture && texture->glName != 0 ? texture : nullptr;
}

uint32_t postTagMask(const std::string& tag)
{
    // try_emplace inserts the tag with index 0 only when it is absent and otherwise keeps the
    // stored index. Index 33 gives bit 1, a mask of 2; index 0 gives a mask of 1.
    const int32_t index = FrameTagMap.try_emplace(tag, 0).first->second;
    return 1u << (uint32_t(index) % 32u);
}

// ---- Post-effect components ----

PostEffectComponent::PostEffectComponent(int32_t typeId, const std::string& name) : EngineComponent(typeId, name)
{
}

void PostEffectComponent::BeginParameters()
{
    // Each call replaces the tree. The registrations that follow land in it because it becomes the
    // current branch.
    tree = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = tree.get();
}

void PostEffectComponent::FinishDeclaration()
{
    // Ends the branch that BeginParameters opened, before the output pin is added.
    CvarTreePopBranch();
    tree->owner = this;
    postOutput = AddOutput("post", PinType::PostEffect);
    // The lambdas capture this and the payload points at a member, so the output carries valid
    // callbacks only while this component lives.
    m_callbacks.frame = [this](Camera* camera, const Timestep& timestep) { Frame(camera, timestep); };
    m_callbacks.apply = [this](Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                               Renderer::Pass pass, const Timestep& timestep) {
        Apply(camera, src, dst, pass, timestep);
    };
    postOutput->payload = &m_callbacks;
}

void PostEffectComponent::Frame(Camera*, const Timestep&)
{
}

CvarTreeNode* PostEffectComponent::GetParameterTree()
{
    return tree.get();
}

void PostEffectComponent::OnInputConnected(int32_t)
{
}

void PostEffectComponent::OnInputDisconnected(int32_t)
{
}

bool PostEffectComponent::IsDependencyOnly()
{
    // True for every post effect: one runs only when an output buffer that links it calls its
    // callbacks.
    return true;
}
