/*
 * Turns the frame's lights into GPU records and draws their lighting. deferredUpdateLights packs
 * up to 16 eligible lights into g_records in order and mirrors them in deferredLightList so that
 * index i matches. It hands out consecutive shadow slots per cascade from one counter and
 * projector slots that don't collide, then uploads the array. deferredBindLightSamplers reads the
 * same records to put each projector image and shadow map on the texture unit its slot selects.
 * deferredRenderLights draws one full-screen plane with the light program, which reads the record
 * buffer and these samplers.
 */
#include "renderer/deferred_lights.h"

#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/component.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "scene/geometry.h"
#include "scene/light.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>

using namespace gl;

// Cleared and refilled on every deferredUpdateLights call; deferredBindLightSamplers walks it in
// step with g_records.
std::vector<Light*> deferredLightList;

namespace {

using GFXAPI::kSamplerLinearClamp;
using GFXAPI::kSamplerNearestClamp;
using GFXAPI::kSamplerTrilinearClamp;
using GFXAPI::kSamplerShadowCompare;

// CPU copy of the uploaded array. Records past the listed lights are zeroed on every update.
LightPropertiesRecord g_records[kMaxDeferredLights];
// Created on the first deferredEnvMapFallback call and reused afterwards.
GFXAPI::Texture* g_envMapFallback = nullptr;

void vec4Of(float (&out)[4], const Vec3& v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    // A w of 0 stores the vector as a direction.
    out[3] = 0.0f;
}

void copyMatrix(float (&out)[16], const Matrix& matrix)
{
    std::memcpy(out, matrix.m, sizeof out);
}

uint32_t typeFlags(const Light& light)
{
    switch (light.lightType) {
    case LightType::Directional: return kLightFlagDirectional;
    case LightType::Spot: return light.volumetric ? kLightFlagVolumetricSpot : kLightFlagSpot;
    case LightType::Point: return kLightFlagPoint;
    }
    // A light type outside the three cases gets no type flags.
    return 0;
}

// The light's projector slot: the slot counter as it stands, unless an
// earlier light of the frame holds that slot; then the next one above it that
// none holds, so that neither image replaces the other.
int32_t projectorSlotFor(int32_t counter, std::vector<int32_t>& taken)
{
    // For example, counter 2 with taken {2, 3} yields 4, and taken becomes {2, 3, 4}.
    int32_t slot = counter;
    while (std::find(taken.begin(), taken.end(), slot) != taken.end())
        ++slot;
    taken.push_back(slot);
    return slot;
}

void packLight(const Light& light, LightPropertiesRecord& r, int32_t& counter, std::vector<int32_t>& projectorSlots)
{
    // Zeroing leaves unused shadow slots, splits and cascade matrices at 0 for the shader.
    std::memset(&r, 0, sizeof r);
    const uint32_t cascades = std::min<uint32_t>(light.cascadeCount, kMaxShadowCascades);
    r.flags = typeFlags(light);
    if (light.shadowcasting)
        r.flags |= kLightFlagShadow;
    if (light.projectorTexture) {
        r.flags |= kLightFlagProjector;
        // Taken from the counter before this light's own shadow slots advance it.
        r.projectorSlot = projectorSlotFor(counter, projectorSlots);
    }
    if (light.area)
        r.flags |= kLightFlagArea;

    copyMatrix(r.view, light.view);
    // Cascade 0 is filled for every light, whether or not it casts shadows.
    copyMatrix(r.cascades[0], light.cascadeMatrices[0]);
    Matrix product;
    Matrix::MultiplySafe(light.view, light.cascadeMatrices[0], product);
    copyMatrix(r.viewCascades[0], product);
    if (light.cascadeCount > 1) {
        for (uint32_t c = 1; c < uint32_t(kMaxShadowCascades); ++c) {
            copyMatrix(r.cascades[c], light.cascadeMatrices[c]);
            Matrix::MultiplySafe(light.view, light.cascadeMatrices[c], product);
            copyMatrix(r.viewCascades[c], product);
        }
    }

    vec4Of(r.position, light.world.Column(3));
    Vec3 direction = light.world.Column(2);
    vec3Normalize(direction, direction);
    vec4Of(r.direction, direction);
    vec4Of(r.up, light.world.Column(1));
    vec4Of(r.side, light.world.Column(0));
    r.area = light.area ? 1u : 0u;
    r.intensity = light.intensity;
    r.farPlane = light.farPlane;
    std::memcpy(r.color, light.color, sizeof r.color);
    r.dimensions[0] = light.dimensions[0];
    r.dimensions[1] = light.dimensions[1];
    const float angle = light.lightType == LightType::Point ? 90.0f : light.fov;
    // Converts full degrees to a half angle in radians; for example fov 60 gives cos 30° ≈ 0.866,
    // and point lights give cos 45° ≈ 0.707.
    r.cosHalfAngle = float(std::cos(double(angle / 180.0f) * (std::numbers::pi / 2.0)));
    r.roughnessModifier = light.roughnessModifier;
    r.projectorIntensity = light.projectorIntensity;

    if (light.shadowcasting) {
        for (uint32_t c = 0; c < cascades; ++c)
            r.shadowSlots[c] = counter + int32_t(c);
        counter += int32_t(cascades);
        if (light.lightType == LightType::Directional)
            std::memcpy(r.cascadeSplits, light.cascadeSplits, sizeof r.cascadeSplits);
    }
}

// The unit is the array's base plus the slot; for example base 8, size 4 and slot 5 binds nothing.
void bindArrayElement(const SamplerArray& array, int32_t slot, GLuint texture, int32_t samplerKind)
{
    // Slots beyond the array would land on units of other samplers.
    if (slot < 0 || slot >= array.size)
        return;
    const GLuint unit = GLuint(array.base + slot);
    glBindSampler(unit, GFXAPI::samplerGet(samplerKind));
    glBindTextureUnit(unit, texture);
}

GLuint shadowDepthOf(const Light& light, uint32_t cascade)
{
    const GFXAPI::Framebuffer* framebuffer = light.shadowFramebuffers[cascade];
    const GFXAPI::Texture* depth = GFXAPI::fbDepthTexture(framebuffer);
    // A missing depth texture yields name 0, which leaves the unit with no texture.
    return depth ? depth->glName : 0u;
}

}  // namespace

const LightPropertiesRecord* deferredLightRecords()
{
    return g_records;
}

void deferredUpdateLights(const std::vector<Light*>& lights)
{
    deferredLightList.clear();
    deferredLightList.reserve(lights.size());
    // Slot numbering restarts at 0 on every update.
    int32_t counter = 0;
    std::vector<int32_t> projectorSlots;
    for (Light* light : lights) {
        if (!light || (!light->lit && !light->shadowcasting))
            continue;
        // Lights beyond the sixteenth are dropped, in input order.
        if (deferredLightList.size() == kMaxDeferredLights)
            break;
        // The record index is the list size before the push, which keeps record i and entry i on
        // the same light.
        packLight(*light, g_records[deferredLightList.size()], counter, projectorSlots);
        deferredLightList.push_back(light);
    }
    for (size_t i = deferredLightList.size(); i < kMaxDeferredLights; ++i)
        std::memset(&g_records[i], 0, sizeof g_records[i]);

    GFXAPI::Buffer* buffer = deferredPrograms.lightProperties;
    // Without a buffer, a CPU copy or enough room, nothing is uploaded, but g_records and the list
    // are already updated.
    if (!buffer || !buffer->cpu || buffer->size < sizeof g_records)
        return;
    std::memcpy(buffer->cpu, g_records, sizeof g_records);
    GFXAPI::bufUpload(buffer);
}

void deferredForgetLight(const Light* light)
{
    if (std::find(deferredLightList.begin(), deferredLightList.end(), light) != deferredLightList.end())
        deferredUpdateLights({});
}

void deferredBindLightSamplers(ShaderProgram& program)
{
    SamplerArray projectors;
    SamplerArray compare;
    SamplerArray plain;
    const bool hasProjectors = deferredSamplerArray(program, "LightProjectorSamplers", projectors);
    const bool hasCompare = deferredSamplerArray(program, "LightShadowmapCmpSamplers", compare);
    const bool hasPlain = deferredSamplerArray(program, "LightShadowmapSamplers", plain);
    // Returns when the program declares none of the three arrays or there are no lights.
    if ((!hasProjectors && !hasCompare && !hasPlain) || deferredLightList.empty())
        return;
    for (size_t i = 0; i < deferredLightList.size(); ++i) {
        const Light& light = *deferredLightList[i];
        const LightPropertiesRecord& r = g_records[i];
        // Projector binding doesn't depend on shadow casting.
        if (hasProjectors && light.projectorTexture)
            bindArrayElement(projectors, r.projectorSlot, light.projectorTexture->glName, kSamplerLinearClamp);
        if (!light.shadowcasting)
            continue;
        // Uses the same cap as packLight, so cascade c reads the slot that packLight stored for
        // it.
        const uint32_t cascades = std::min<uint32_t>(light.cascadeCount, kMaxShadowCascades);
        for (uint32_t c = 0; c < cascades; ++c) {
            if (hasCompare)
                bindArrayElement(compare, r.shadowSlots[c], shadowDepthOf(light, c), kSamplerShadowCompare);
            if (hasPlain)
                bindArrayElement(plain, r.shadowSlots[c], shadowDepthOf(light, c), kSamplerNearestClamp);
        }
    }
}

GFXAPI::Texture* deferredEnvMapFallback()
{
    if (!g_envMapFallback)
        g_envMapFallback = GFXAPI::txtCreate("EnvMapFallback", GFXAPI::TEXTURE_CUBE, 1, 1, GFXAPI::RGBA8);
    return g_envMapFallback;
}

GFXAPI::Texture* deferredEnvMapNamed(const std::string& name)
{
    GFXAPI::Texture* fallback = deferredEnvMapFallback();
    // A missing record or a record without an object gives the fallback. The fallback is still
    // created even when the name resolves.
    auto* record = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type(name, PinType::EnvironmentMap));
    return record && record->object ? static_cast<GFXAPI::Texture*>(record->object) : fallback;
}

void deferredRenderLights(const std::string& envmapName, float envmapIntensity, float raytraceStrength,
                          GFXAPI::Framebuffer* deep)
{
    GFXAPI::Texture* envmap = deferredEnvMapNamed(envmapName);
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 1, -1, "deferredRenderLights");
    {
        ProfileScope profile("Deferrer:RenderLightBuffer", false);
        GBufferSet* set = currentGBufferSet;
        ShaderProgram* program = deferredPrograms.light;
        Geometry* plane = deferredPrograms.plane;
        // Every light adds to what the lighting target holds.
        GFXAPI::RenderState state = deferredPassRenderState();
        state.blendEquation = 1;
        state.blendSrc = 1;
        state.blendDst = 1;
        GFXAPI::DrawScope scope;
        // Draws only with a set, a deep framebuffer, a plane and a program scope that begins;
        // otherwise nothing is drawn.
        if (set && deep && plane && GFXAPI::drawScopeBeginProgram(scope, program, GFXAPI::fbCurrent, state, Timestep{})) {
            const GFXAPI::Framebuffer* raytrace = set->raytrace[set->parity];
            const uint32_t deepWidth = GFXAPI::fbGetWidth(deep);
            DeferredRenderLightsParams params{};
            params.width = deepWidth;
            params.height = GFXAPI::fbGetHeight(deep);
            params.lightCount = uint32_t(deferredLightList.size());
            params.envmapIntensity = envmapIntensity;
            // Zero deep width gives a scale of 1.
            params.raytraceScale = deepWidth ? float(GFXAPI::fbGetWidth(raytrace)) / float(deepWidth) : 1.0f;
            params.raytraceStrength = raytraceStrength;
            BasicDeferredParams basic;
            basicDeferredParamsMake(basic, &set->camera);

            GFXAPI::TextureBindings textures;
            textures["sDepth"] =
                GFXAPI::TextureBinding::initSampled(GFXAPI::fbDepthTexture(deep), kSamplerNearestClamp);
            textures["sNormalMaterial"] =
                GFXAPI::TextureBinding::initSampled(GFXAPI::fbAttachedTexture(deep, 3), kSamplerNearestClamp);
            textures["sAlbedo"] =
                GFXAPI::TextureBinding::initSampled(GFXAPI::fbColorTexture(deep), kSamplerLinearClamp);
            textures["sEmissive"] =
                GFXAPI::TextureBinding::initSampled(GFXAPI::fbAttachedTexture(deep, 5), kSamplerLinearClamp);
            textures["sMetalnessRoughnessMaterialTags"] =
                GFXAPI::TextureBinding::initSampled(GFXAPI::fbAttachedTexture(deep, 4), kSamplerNearestClamp);
            textures["sEnviromentMap"] = GFXAPI::TextureBinding::initSampledAllLevels(envmap, kSamplerTrilinearClamp);
            textures["sRaytrace"] =
                GFXAPI::TextureBinding::initSampled(GFXAPI::fbAttachedTexture(raytrace, 2), kSamplerLinearClamp);

            BufferBindings buffers = bufferBindingsStandard();
            bufferBindingsAddGeometryInfo(buffers, *plane);
            bufferBindingsAddInline(buffers, "DeferredRenderLightsParamsBuffer", &params, sizeof params);
            bufferBindingsAddInline(buffers, "BasicDeferredParamsBuffer", &basic, sizeof basic);

            GFXAPI::drawScopeBindUniformBlocks(scope, buffers);
            GFXAPI::drawScopeBindTextures(scope, textures);
            // Runs after the scope's texture binding and binds the sampler-array units directly,
            // so those units are set last.
            deferredBindLightSamplers(*program);
            const GeometrySlot& slot = *plane->slots[0];
            // One instance of slot 0, three indices per triangle.
            GFXAPI::drawScopeDrawGeometry(scope, plane, slot.indexBuffer, slot.triangleCount * 3, 1);
            GFXAPI::drawScopeEnd(scope);
        }
    }
    glPopDebugGroup();
}
