/*
 * Implements the shared modifier base. RebuildOutput, usually reached through RefreshOutput, keeps
 * three things matched to the texture linked on the source input: the output texture, the resource
 * record published for it, and the output pin's payload. Dispatch runs the subclass's compute
 * program over the output, with an inline uniform block and the given textures bound.
 * WantedImageType turns the "Type" parameter into the output format. OutputDefines hands that
 * format to the program as OUTPUT_FORMAT, so the defines are only complete once an output exists.
 */
#include "components/texture/texture_modifier.h"

#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/output_payload.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

using namespace gl;

TextureModifierComponent::TextureModifierComponent(int32_t typeId, const std::string& name, const char* className)
    : TextureNodeComponent(typeId, name, className)
{
}

TextureModifierComponent::~TextureModifierComponent()
{
    // Only the program is released here. The output texture and its record are handled by the base
    // destructor, which in C++ runs after this one.
    shaderProgramRelease(shader);
}

bool TextureModifierComponent::IsDependencyOnly()
{
    // With Export on, the node runs every frame the way generators do. With it off, it counts as a
    // dependency only.
    return !exportOutput.GetBool();
}

GFXAPI::ImageType TextureModifierComponent::WantedImageType(float value, GFXAPI::ImageType sourceType)
{
    // Each unit of the float picks one band. For example, 2.5 gives RGBA16F, 0.3 keeps an RGB8
    // source as RGBA8 through textureStorableImageType, and any negative value also keeps the
    // source's format.
    if (value < 1.0f)
        return textureStorableImageType(sourceType);
    if (value < 2.0f)
        return GFXAPI::RGBA8;
    if (value < 3.0f)
        return GFXAPI::RGBA16F;
    if (value < 4.0f)
        return GFXAPI::R8;
    if (value < 5.0f)
        return GFXAPI::R16F;
    if (value < 6.0f)
        return GFXAPI::R32F;
    return GFXAPI::RGBA8;
}

ResourceRecord* TextureModifierComponent::LinkedSource(const InputPin* input)
{
    void* payload = FirstLinkPayload(input);
    // The pin type is checked before the cast. A record whose object was withdrawn (null) counts
    // as no source at all.
    if (!payload || PayloadPinType(payload) != PinType::Texture)
        return nullptr;
    auto* record = static_cast<ResourceRecord*>(payload);
    return record->object ? record : nullptr;
}

void TextureModifierComponent::RefreshOutput()
{
    ResourceRecord* source = LinkedSource(sourceInput);
    RebuildOutput(source ? static_cast<const GFXAPI::Texture*>(source->object) : nullptr);
}

void TextureModifierComponent::RebuildOutput(const GFXAPI::Texture* source)
{
    if (!source) {
        // Remembered before the teardown, so that consumers are notified only when an output or
        // record actually went away.
        const bool had = output || record;
        WithdrawTexture();
        ReplaceOutput(nullptr);
        outputPin->payload = nullptr;
        if (had)
            NotifyInputChanged(outputPin->id);
        return;
    }
    const GFXAPI::ImageType wanted = WantedImageType(type.value[0], GFXAPI::txtGetImageType(source));
    const bool exported = exportOutput.GetBool();
    // The output is remade when none exists, when Export no longer matches whether a record
    // exists, or when the size or format differs from what the source and Type now ask for. For
    // example, a 512x256 source replacing a 256x256 one forces a remake; an unchanged source with
    // unchanged parameters returns here.
    const bool remake = !output || (exported && !record) || (!exported && record) ||
                        output->width != source->width || output->height != source->height ||
                        output->imageType != wanted;
    if (!remake)
        return;
    // The record is withdrawn before ReplaceOutput destroys the old texture, so the old record
    // never points at a freed texture and is not redirected to the new one.
    WithdrawTexture();
    ReplaceOutput(GFXAPI::txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_2D, source->width,
                                    source->height, wanted));
    countdown = 1;
    // Published only while Export is on. The null check covers a txtCreate that produced no
    // texture; in that case no record is made and the payload below becomes null.
    if (exported && output)
        PublishTexture(output);
    // A new record: consumers holding the old one would see no texture.
    const bool changed = outputPin->payload != record;
    outputPin->payload = record;
    if (changed)
        NotifyInputChanged(outputPin->id);
}

ShaderDefines TextureModifierComponent::OutputDefines() const
{
    ShaderDefines defines;
    if (output)
        defines["OUTPUT_FORMAT"] = GFXAPI::imgGetInternalImageTypeName(output->imageType);
    return defines;
}

void TextureModifierComponent::Dispatch(const Timestep& timestep, const char* blockName, const void* block,
                                        uint32_t blockSize, const GFXAPI::TextureBindings& textures)
{
    if (!output)
        return;
    GFXAPI::DrawScope scope;
    // If the begin fails, the function returns without dispatching, and drawScopeEnd is never
    // reached for a scope that did not begin.
    if (!GFXAPI::drawScopeBeginProgram(scope, shader, GFXAPI::fbCurrent, GFXAPI::renderStateTop(), timestep))
        return;
    {
        const std::string label = fmt::format("{0}:{1}", ClassName(), name);
        ProfileScope profile(label.c_str());
        // The bindings are the standard buffer bindings plus this node's block under blockName.
        // They are bound together with the textures before the dispatch.
        BufferBindings buffers = bufferBindingsCopy(bufferBindingsStandard());
        bufferBindingsAddInline(buffers, blockName, block, blockSize);
        GFXAPI::drawScopeBindUniformBlocks(scope, buffers);
        GFXAPI::drawScopeBindTextures(scope, textures);
        // One group covers each 8x8 tile, rounded up. For example, a 1000x600 output dispatches
        // 125 x 75 x 1 groups.
        GFXAPI::dispatchCompute(scope, textureDispatchGroups(output->width), textureDispatchGroups(output->height), 1);
        // Consumers sample or read the output later in the same frame.
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }
    GFXAPI::drawScopeEnd(scope);
}
