#pragma once
// "Image Output Buffer": the node that produces a project's visible picture.
// It takes an image buffer on "img", runs the post effects linked to "post"
// over it one after the other (in the pin's order, top of the editor first),
// ping-ponging between cached work textures, and publishes the result as its
// own image buffer "{project}/{component}/MainOutput".

#include "engine/api/texture.h"
#include "graph/component.h"
#include "graph/cvar.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace GFXAPI {
struct Framebuffer;
}
struct ImageBuffer;
struct PostEffectCallbacks;

class outputbufferfx : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 46;

    static EngineComponent* create(const std::string& name);
    ~outputbufferfx() override;

    CvarTreeNode* GetParameterTree() override;
    void OnInputConnected(int32_t inputPinId) override;
    void OnInputDisconnected(int32_t inputPinId) override;
    void Rebuild() override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnInputChanged(int32_t inputPinId) override;
    void OnRenamed() override;
    bool IsDependencyOnly() override;

    // Creates the transparent-black stand-ins for a missing source image.
    void EnsureInternalTextures();
    // Once per frame: hidden flag, camera, and the chain over the source.
    void RunChain(const Timestep& timestep);

    // ---- The chain's pieces ----

    // With a single output buffer in the project it is always shown; with
    // several, those whose "Display" is off are hidden.
    static bool HiddenFor(size_t outputBufferCount, bool display);

    // The post effects the "post" links reach, in link order. Links to no
    // pin, to a pin without payload and to a pin that is not a post effect
    // are left out.
    std::vector<PostEffectCallbacks*> LinkedEffects();

    // The textures one effect reads and writes.
    struct ChainStep {
        GFXAPI::Texture* readColor = nullptr;
        GFXAPI::Texture* readDepth = nullptr;
        GFXAPI::Texture* writeColor = nullptr;
        GFXAPI::Texture* writeDepth = nullptr;
    };
    using TakeCachedTexture = std::function<GFXAPI::Texture*(GFXAPI::ImageType type)>;
    // The first effect reads the source and writes work pair A; from then on
    // the chain alternates between A and a second pair B, so the source is
    // only read. `takeCached` hands out a free render-size texture.
    static std::vector<ChainStep> PlanChain(GFXAPI::Texture* sourceColor, GFXAPI::Texture* sourceDepth,
                                            size_t effectCount, const TakeCachedTexture& takeCached);

    Cvar display;
    GFXAPI::Framebuffer* srcFramebuffer = nullptr;  // "{0}/src"
    GFXAPI::Framebuffer* dstFramebuffer = nullptr;  // "{0}/dst"
    ImageBuffer* mainOutput = nullptr;              // owned by the project's storage
    std::unique_ptr<CvarTreeNode> tree;
    GFXAPI::Texture* internalColor = nullptr;  // "{0}/temp/internal/color"
    GFXAPI::Texture* internalDepth = nullptr;  // "{0}/temp/internal/depth"
    OutputPin* imageOutput = nullptr;
    InputPin* postInput = nullptr;
    InputPin* imageInput = nullptr;

private:
    explicit outputbufferfx(const std::string& name);

    // The image buffer the "img" link carries, or null.
    ImageBuffer* linkedSource();
    void destroyInternalTextures();
};
