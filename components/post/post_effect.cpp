#include "components/post/post_effect.h"

#include "engine/log.h"
#include "graph/cvar.h"
#include "renderer/deferred_params.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

using namespace gl;

namespace {


}  // namespace

// Post effects draw full-screen like the deferred screen passes.
const GFXAPI::RenderState PostEffectRenderState = deferredPassRenderState();

PostEffectDebugGroup::PostEffectDebugGroup(const char* className, const std::string& componentName)
    : m_label(fmt::format("{0}:{1}", className, componentName))
{
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, m_label.c_str());
}

PostEffectDebugGroup::~PostEffectDebugGroup()
{
    glPopDebugGroup();
}

void PostEffectPassThrough::copy(const char* className, const std::string& componentName,
                                 GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst)
{
    if (!m_reported) {
        LOG_ERROR("Post effect <%s:%s> cannot draw: its program is missing or failed to build; the image passes "
                  "through unchanged",
                  className, componentName.c_str());
        m_reported = true;
    }
    if (!src || !dst || !GFXAPI::fbColorTexture(src) || !GFXAPI::fbColorTexture(dst))
        return;
    GFXAPI::fbApplyAttachments(src);
    GFXAPI::fbApplyAttachments(dst);
    glNamedFramebufferReadBuffer(src->glName, GL_COLOR_ATTACHMENT0);
    glBlitNamedFramebuffer(src->glName, dst->glName, 0, 0, GLint(GFXAPI::fbGetWidth(src)),
                           GLint(GFXAPI::fbGetHeight(src)), 0, 0, GLint(GFXAPI::fbGetWidth(dst)),
                           GLint(GFXAPI::fbGetHeight(dst)), GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

// ---- Post-effect components ----

PostEffectComponent::PostEffectComponent(int32_t typeId, const std::string& name) : EngineComponent(typeId, name)
{
}

void PostEffectComponent::BeginParameters()
{
    tree = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = tree.get();
}

void PostEffectComponent::FinishDeclaration()
{
    CvarTreePopBranch();
    tree->owner = this;
    postOutput = AddOutput("post", PinType::PostEffect);
    m_callbacks.frame = [](Camera*, const Timestep&) {};
    m_callbacks.apply = [this](Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                               Renderer::Pass pass, const Timestep& timestep) {
        Apply(camera, src, dst, pass, timestep);
    };
    postOutput->payload = &m_callbacks;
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
    return true;
}
