/*
 * Holds the machinery the G-buffer generators share: a lazily built compute program slot, the
 * render-size output, the lookup of a depth source, the standard texture bindings and a single
 * compute dispatch. Dispatch can swap the deferred camera for another one around the parameter
 * update, and afterwards it restores the camera of the current G-buffer set.
 */
#include "components/texture/gbuffer_generator.h"

#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"
#include "scene/camera.h"

#include <fmt/format.h>

ShaderProgram* GBufferGeneratorProgram::get()
{
    // The build is attempted once; a null result or one with an error leaves program null, and
    // later calls return null without retrying.
    if (!tried) {
        tried = true;
        program = shaderBuildProgramComputeFromFile(path, ShaderDefines{});
        // An errored program is released here, so callers only ever see a usable program or null.
        if (program && program->error) {
            shaderProgramRelease(program);
            program = nullptr;
        }
    }
    return program;
}

TextureNodeSizeParams textureNodeSizeParams(const GFXAPI::Texture* texture)
{
    TextureNodeSizeParams size;
    // A null or zero-sized texture gives all zeros and avoids dividing by zero; 1920 x 1080 gives
    // inverses of 1/1920 and 1/1080.
    if (!texture || texture->width == 0 || texture->height == 0)
        return size;
    size.width = float(texture->width);
    size.height = float(texture->height);
    size.widthInverse = 1.0f / size.width;
    size.heightInverse = 1.0f / size.height;
    return size;
}

GBufferTextureGenerator::GBufferTextureGenerator(int32_t typeId, const std::string& name, const char* className)
    : TextureNodeComponent(typeId, name, className)
{
}

void GBufferTextureGenerator::FinishFactory(const char* pinName, GFXAPI::ImageType imageType)
{
    // The size comes from the render constants, not from any G-buffer, so the output matches the
    // render resolution.
    output = GFXAPI::txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_2D, uint32_t(GFXAPI::kRenderWidth),
                               uint32_t(GFXAPI::kRenderHeight), imageType);
    EndParameters();
    PublishTexture(output);
    AddTextureOutput(pinName, PinFlagPreview | PinFlagSquarePreview);
}

ImageBuffer* GBufferTextureGenerator::DepthSource(const std::string& resourceName)
{
    auto* image = static_cast<ImageBuffer*>(ResourceManagerStorage::get_by_name_type(resourceName, PinType::ImageBuffer));
    // Without an active camera its producer has not run yet: there is no view
    // to read the depth with.
    if (!image || !image->depth || !image->activeCamera)
        return nullptr;
    return image;
}

GFXAPI::TextureBindings GBufferTextureGenerator::Bindings(const GBufferSet& set, const GFXAPI::Texture* depth) const
{
    using GFXAPI::TextureBinding;
    GFXAPI::TextureBindings bindings;
    // parity & 1 picks one of the two color buffers, set.color[0] or set.color[1].
    bindings["sAlbedo"] = TextureBinding::initSampled(set.color[set.parity & 1], GFXAPI::kSamplerNearestClamp);
    bindings["sShadows"] = TextureBinding::initSampled(set.globalShadows, GFXAPI::kSamplerNearestClamp);
    bindings["sTextureDepth"] = TextureBinding::initSampled(depth, GFXAPI::kSamplerNearestClamp);
    bindings["imTarget"] = TextureBinding::initLevel(output, 0);
    bindings["imNormalMaterial"] = TextureBinding::initLevel(set.normalAttribute, 0);
    bindings["imMetalnessRoughnessMaterialTags"] = TextureBinding::initLevel(set.materialTags, 0);
    return bindings;
}

void GBufferTextureGenerator::Dispatch(ShaderProgram* program, const Timestep& timestep, const char* blockName,
                                       const void* block, uint32_t blockSize, const GFXAPI::TextureBindings& textures,
                                       const Camera* camera)
{
    // Nothing is dispatched without an output or a current G-buffer set.
    if (!output || !currentGBufferSet)
        return;
    GFXAPI::DrawScope scope;
    if (!GFXAPI::drawScopeBeginProgram(scope, program, GFXAPI::fbCurrent, GFXAPI::renderStateTop(), timestep))
        return;
    {
        const std::string label = fmt::format("{0}:{1}", ClassName(), name);
        ProfileScope profile(label.c_str());
        BufferBindings buffers = bufferBindingsCopy(bufferBindingsStandard());
        bufferBindingsAddInline(buffers, blockName, block, blockSize);
        // "DeferredParams" describes the view the depth was rendered with.
        const Camera saved = currentGBufferSet->camera;
        // The copy is taken first; the set's camera, not whatever was set before, is what gets
        // restored.
        if (camera)
            deferredSetCamera(*camera);
        // The group counts come from textureDispatchGroups, applied separately to each axis of the
        // output.
        deferredUpdateParams(scope, output->width, output->height, textureDispatchGroups(output->width),
                             textureDispatchGroups(output->height), textures, buffers);
        if (camera)
            deferredSetCamera(saved);
    }
    // Reached only when the scope began; an early return skips the end.
    GFXAPI::drawScopeEnd(scope);
}
