#pragma once
// What every post effect shares with the "Image Output Buffer" that chains
// them: the payload of a "post" output, the render state of every full-screen
// pass, the GL debug group around an effect's work, and the pass-through with
// which an effect that cannot draw still hands its source on.

#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/timestep.h"
#include "graph/component.h"
#include "graph/render_list.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct Camera;
class CvarTreeNode;

// Payload of a "post" output; the effect owns it for the whole run.
struct PostEffectCallbacks {
    int32_t pinType = PinType::PostEffect;  // every payload record begins with its pin type
    // Per-frame preparation; runs first, once per frame and link.
    std::function<void(Camera* camera, const Timestep& timestep)> frame;
    // Reads colour attachment 0 of src (and its depth, if it wants) and writes
    // the whole of colour attachment 0 of dst. The camera may be null.
    std::function<void(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                       const Timestep& timestep)>
        apply;
};

// No culling, no blending, no depth or stencil test or write.
extern const GFXAPI::RenderState PostEffectRenderState;

// Copies src's colour to dst's (scaled when the sizes differ): an effect that
// cannot draw passes its source on, so that the chain never shows what a
// shared work texture held before.
void postEffectBlit(GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst);

// The texture of the resource a parameter names, uploaded first when it has
// no GL object yet; null when the name gives no texture. A name of a record
// of another kind is warned about on every call.
GFXAPI::Texture* postTextureResolve(const std::string& name);

// Bit (index mod 32) of the tag in this frame's tag map; a name the map does
// not hold (the empty text too) is entered into it with index 0.
uint32_t postTagMask(const std::string& tag);

// The GL debug group "{class}:{component}" around an effect's work.
class PostEffectDebugGroup {
public:
    PostEffectDebugGroup(const char* className, const std::string& componentName);
    ~PostEffectDebugGroup();
    PostEffectDebugGroup(const PostEffectDebugGroup&) = delete;
    PostEffectDebugGroup& operator=(const PostEffectDebugGroup&) = delete;

    const std::string& label() const { return m_label; }

private:
    std::string m_label;
};

// What every post-effect class shares: its parameter branch, its "post"
// output carrying the callbacks, and the answers of a node that runs only as
// a dependency of the output buffer that links it (its Update does nothing).
class PostEffectComponent : public EngineComponent {
public:
    CvarTreeNode* GetParameterTree() override;
    void OnInputConnected(int32_t inputPinId) override;
    void OnInputDisconnected(int32_t inputPinId) override;
    bool IsDependencyOnly() override;

    // The callbacks' "frame": per-frame preparation; nothing by default.
    virtual void Frame(Camera* camera, const Timestep& timestep);
    // The callbacks' "apply": draws the effect from src into dst.
    virtual void Apply(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass pass,
                       const Timestep& timestep) = 0;

    std::unique_ptr<CvarTreeNode> tree;
    OutputPin* postOutput = nullptr;

protected:
    PostEffectComponent(int32_t typeId, const std::string& name);

    // Makes the component's own branch current while its factory declares
    // the parameters.
    void BeginParameters();
    // Back to the root with the branch owned by this component, then the
    // "post" output with the callbacks.
    void FinishDeclaration();

private:
    PostEffectCallbacks m_callbacks;
};
