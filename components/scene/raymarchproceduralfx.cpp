/*
 * Renders a user-written ray-marching fragment program inside a unit proxy cube placed by the
 * component's transform. Rebuild compiles the program text at "path" twice, once with the deferred
 * defines and once with the shadow-map defines. It then relabels parameters from "rename" notes in
 * the compiled program. Update queues the cube each frame while the component has a parent. Draw
 * picks the program for the pass, writes one indirect draw command per geometry slot and issues
 * them with the transform block, the RaymarchParams block built by MakeParams, the two images and
 * the optional depth texture bound. The free functions above the component handle the define text,
 * the notes and the path check so that Rebuild can use them.
 */
#include "components/scene/raymarchproceduralfx.h"

#include "components/scene/component_transform.h"
#include "engine/api/buffer.h"
#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/data.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "graph/resource_storage.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_lights.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/wireframe.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "scene/primitives.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <cstring>

using namespace gl;

namespace {

constexpr const char* kVertexPath = "shaders/materials/0texture.vsh";
constexpr const char* kTemplatePath = "shaders/custom/raymarch/template.fsh";
// One indirect command per slot; command k starts at commands.offset + k × kCommandBytes in the
// pool allocation.
constexpr uint32_t kCommandBytes = sizeof(DrawElementsIndirectCommand);

bool usable(const ShaderProgram* program)
{
    // A program counts as usable only when it exists and carries no build error.
    return program && program->error == 0;
}

// The draw callback takes exactly 0.5 as on too.
bool drawSwitch(const Cvar& cvar)
{
    return cvar.value[0] >= 0.5f;
}

void releaseProgram(ShaderProgram*& program)
{
    if (!program)
        return;
    // The program is unbound first so that currentShaderProgram never points at a released
    // program.
    if (currentShaderProgram == program) {
        glUseProgram(0);
        currentShaderProgram = nullptr;
    }
    // Its file watches end with it, so a later reload cannot reach it.
    shaderProgramRelease(program);
    program = nullptr;
}

GFXAPI::Texture* textureNamed(const Cvar& cvar)
{
    // An empty name means no texture is set; otherwise the name is looked up among the Texture
    // resources, and an unknown name also gives nullptr.
    if (cvar.text.empty())
        return nullptr;
    auto* record = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type(cvar.text, PinType::Texture));
    return record ? static_cast<GFXAPI::Texture*>(record->object) : nullptr;
}

}  // namespace

// ---- Program text ----

void raymarchParseDefines(std::string_view text, ShaderDefines& defines)
{
    // Each line is split on spaces, and trailing carriage returns and tabs are trimmed from each
    // word. For example, "STEPS 64\r" gives STEPS = 64, "USE_FOG" alone gives USE_FOG = 1, and a
    // third word is ignored.
    for (std::string_view line : splitStringView(text, '\n')) {
        std::vector<std::string_view> words;
        for (std::string_view word : splitStringView(line, ' ')) {
            // A line typed on Windows ends in a carriage return.
            while (!word.empty() && (word.back() == '\r' || word.back() == '\t'))
                word.remove_suffix(1);
            if (!word.empty())
                words.push_back(word);
        }
        if (words.empty())
            continue;
        // Assigning through operator[] lets a later line replace an earlier entry with the same
        // name, including the fixed defines set by raymarchProgramDefines.
        defines[std::string(words[0])] = words.size() >= 2 ? std::string(words[1]) : std::string("1");
    }
}

// The order matters. The user's lines can override the pass define and the material-binding
// define, but RAYMARCH_OUTPUT_DEPTH is forced to 1 afterwards when depth output is on. A user line
// "RAYMARCH_OUTPUT_DEPTH 0" therefore only takes effect while "Output Depth" is off.
ShaderDefines raymarchProgramDefines(bool deferred, std::string_view userLines, bool outputDepth)
{
    // Values made as strings, never a literal assigned into one: GCC 12 at -O3
    // warns falsely (-Wrestrict) on that assignment's inlined copy.
    ShaderDefines defines{{deferred ? "DEFERRED_PASS" : "SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}};
    raymarchParseDefines(userLines, defines);
    if (outputDepth)
        defines.insert_or_assign("RAYMARCH_OUTPUT_DEPTH", std::string("1"));
    return defines;
}

void raymarchApplyNotes(const std::vector<std::string>& notes, CvarTreeNode* node)
{
    for (const std::string& note : notes) {
        const std::vector<std::string_view> words = splitStringView(note, ' ');
        // A note needs at least the keyword, a parameter name and one label word; other notes are
        // skipped.
        if (words.size() < 3 || words[0] != "rename")
            continue;
        Cvar* cvar = CvarTreeNode::FindCvar(words[1], node);
        if (!cvar)
            continue;
        // From the third word to the end of the note, spaces included.
        cvar->label = note.substr(size_t(words[2].data() - note.data()));
    }
}

bool raymarchPathAcceptable(const std::string& component, const std::string& path)
{
    // An empty path is refused before the containment check is made.
    if (!path.empty() && dataCheckContainedPath(path))
        return true;
    const std::string message =
        fmt::format("Raymarcher <{0}>: shader path <{1}> refused", component, path);
    LOG_ERROR("%s", message.c_str());
    // A refusal goes both to the engine log and to the event log shown to the user.
    EventLog::AddLogLine("%s", message.c_str());
    return false;
}

// ---- Component ----

EngineComponent* raymarchproceduralfx::create(const std::string& name)
{
    return new raymarchproceduralfx(name);
}

raymarchproceduralfx::raymarchproceduralfx(const std::string& name_)
    : EngineComponent(kTypeId, name_), m_proxy(std::make_unique<Object>())
{
    m_tree = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_tree.get();
    CvarTreeRegisterVec3(&scale, "Scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&rotation, "Rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&functionOrigin, "Function Origin", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&functionScale, "Function Scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&param1, "Param1", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&param2, "Param2", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&param3, "Param3", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterFloat(&param4, "Param4", 0.0f, -100.0f, 100.0f);
    CvarTreeRegisterResource(&texture1, "Texture1", "", PinType::Texture);
    CvarTreeRegisterResource(&texture2, "Texture2", "", PinType::Texture);
    CvarTreeRegisterResource(&gradient1, "Gradient1", "", PinType::Gradient);
    CvarTreeRegisterBool(&outputDepth, "Output Depth", 1.0f);
    CvarTreeRegisterBool(&useInstanceOrigin, "Use Instance Origin", 0.0f);
    CvarTreeRegisterBool(&clampToVolume, "Clamp To Volume", 1.0f);
    CvarTreeRegisterBool(&shadowCast, "Shadow Cast", 1.0f);
    CvarTreeRegisterBool(&shadowReceive, "Shadow Receive", 1.0f);
    CvarTreeRegisterBool(&hidden, "Hidden", 0.0f);
    CvarTreeRegisterBool(&showBoundingBox, "Show Bounding Box", 0.0f);
    CvarTreeRegisterBool(&transparent, "Transparent", 0.0f);
    CvarTreeRegisterBool(&traceInside, "Trace Inside", 0.0f);
    CvarTreeRegisterText(&path, "path", kTemplatePath);
    CvarTreeRegisterText(&definesDeferred, "Defines Deferred", "");
    CvarTreeRegisterText(&definesShadowmap, "Defines Shadowmap", "");
    for (Cvar* keyframed :
         {&hidden, &shadowCast, &functionOrigin, &functionScale, &param1, &param2, &param3, &param4})
        keyframed->keyframable = 1;
    // Only the two define texts open in the multi-line text editor; "path" stays a single-line
    // field.
    path.textEditor = 0;
    definesDeferred.textEditor = 1;
    definesShadowmap.textEditor = 1;
    CvarTreePopBranch();
    m_tree->owner = this;

    m_host.CreateMaterialsNode(this, m_tree.get());
    m_host.materialsNode->owner = this;
    m_instInput = AddInput("inst", {PinType::Instances}, false);

    // The proxy is a unit cube with split faces and one segment. The "Scale" parameter, applied
    // through ProxyMatrix, sizes the marched volume.
    m_proxy->geometry = geomCreateCubeSplitFaces(1.0f, 1);
    float bounds[6] = {};
    geomComputeBounds(m_proxy->geometry, bounds);
    m_proxy->boundsMin = {bounds[0], bounds[1], bounds[2]};
    m_proxy->boundsMax = {bounds[3], bounds[4], bounds[5]};

    // The slots are sized before the two syncs, just as in the constructor of the primitive
    // component.
    m_host.EnsureSlots(kMaterialSlots);
    m_host.Sync(m_proxy->geometry, true, false, false);
    m_host.Sync(m_proxy->geometry, false, false, false);
}

raymarchproceduralfx::~raymarchproceduralfx()
{
    // Both programs are released before the proxy's GPU data.
    releaseProgram(m_deferred);
    releaseProgram(m_shadow);
    geomReleaseGPU(m_proxy->geometry);
}

bool raymarchproceduralfx::GetTransformHandles(Cvar** position_, Cvar** rotation_, Cvar** scale_)
{
    *position_ = &position;
    *rotation_ = &rotation;
    *scale_ = &scale;
    return true;
}

Matrix raymarchproceduralfx::ProxyMatrix() const
{
    return componentLocalTransform(position, rotation, &scale);
}

void raymarchproceduralfx::Rebuild()
{
    // "path" comes from a project file or the inspector: one outside the
    // assets folder is not read, and builds nothing, as a missing file.
    const bool depth = outputDepth.GetBool();
    ShaderProgram* deferred = nullptr;
    ShaderProgram* shadow = nullptr;
    // A refused path leaves both new programs null, so the old ones are still released below and
    // nothing is drawn until a valid path is set.
    if (raymarchPathAcceptable(name, path.text)) {
        deferred =
            shaderBuildProgramVsFs(kVertexPath, path.text, raymarchProgramDefines(true, definesDeferred.text, depth));
        shadow =
            shaderBuildProgramVsFs(kVertexPath, path.text, raymarchProgramDefines(false, definesShadowmap.text, depth));
    }
    // The new programs are built before the old ones are released. releaseProgram also unbinds a
    // program that is still current.
    releaseProgram(m_deferred);
    releaseProgram(m_shadow);
    m_deferred = deferred;
    m_shadow = shadow;
    // When the deferred program failed, the four parameter labels are cleared and the notes are
    // not read.
    if (!usable(m_deferred)) {
        for (Cvar* parameter : {&param1, &param2, &param3, &param4})
            parameter->label.clear();
        return;
    }
    if (m_deferred->fragment)
        raymarchApplyNotes(m_deferred->fragment->notes, m_tree.get());
}

void raymarchproceduralfx::OnConfigurationLoaded()
{
    float bounds[6] = {};
    geomComputeBounds(m_proxy->geometry, bounds);
    m_proxy->boundsMin = {bounds[0], bounds[1], bounds[2]};
    m_proxy->boundsMax = {bounds[3], bounds[4], bounds[5]};
    m_host.Sync(m_proxy->geometry, false, false, false);
    m_host.RequestRebuildAll();
    // The proxy bounds and the host are refreshed before the programs are rebuilt from the loaded
    // text.
    Rebuild();
}

void raymarchproceduralfx::OnParameterChanged(Cvar* parameter)
{
    // Only "path" and "Output Depth" rebuild the programs; every other parameter goes to the host.
    if (parameter == &path || parameter == &outputDepth) {
        Rebuild();
        return;
    }
    m_host.OnSlotParameterChanged(parameter);
}

RaymarchParams raymarchproceduralfx::MakeParams(const Camera* camera) const
{
    RaymarchParams p;
    // The fields are filled into a block laid out to match the std140 "RaymarchParamsBuffer". Each
    // three-float vector is followed by an int that fills its fourth slot.
    std::memcpy(p.functionScale, functionScale.value, sizeof p.functionScale);
    p.showBoundingBox = showBoundingBox.GetBool() ? 1 : 0;
    std::memcpy(p.functionOrigin, functionOrigin.value, sizeof p.functionOrigin);
    p.clampToVolume = clampToVolume.GetBool() ? 1 : 0;
    p.params[0] = param1.value[0];
    p.params[1] = param2.value[0];
    p.params[2] = param3.value[0];
    p.params[3] = param4.value[0];
    p.useInstanceOrigin = useInstanceOrigin.GetBool() ? 1 : 0;
    const GFXAPI::Texture* image1 = textureNamed(texture1);
    const GFXAPI::Texture* image2 = textureNamed(texture2);
    p.image1FromFile = image1 && image1->fromFile ? 1 : 0;
    p.image2FromFile = image2 && image2->fromFile ? 1 : 0;
    // -1 stands for no gradient. It is kept when the name is empty, unknown or has no gradient
    // data.
    p.gradientRow = -1;
    if (!gradient1.text.empty()) {
        auto* record =
            static_cast<GradientRecord*>(ResourceManagerStorage::get_by_name_type(gradient1.text, PinType::Gradient));
        if (record && record->gradient)
            p.gradientRow = record->gradient->textureRow;
    }
    if (camera) {
        const float n = camera->nearPlane;
        const float f = camera->farPlane;
        p.nearPlane = n;
        p.farPlane = f;
        // The products for depth reconstruction are computed once on the CPU. With near 0.1 and
        // far 100, nearFarProduct is 20 and farMinusNear is 99.9. Without a camera all four values
        // stay at 0.
        p.nearFarProduct = (n + n) * f;
        p.farMinusNear = f - n;
    }
    p.traceInside = traceInside.GetBool() ? 1 : 0;
    return p;
}

void raymarchproceduralfx::Update(RenderList& renderList, const Timestep&)
{
    // Drawn only while its "entity" output hangs under another component.
    if (!FindParent())
        return;
    Geometry* geometry = m_proxy->geometry;
    // Raytrace, voxelize and reflect are always off for the proxy; only the two shadow switches
    // come from parameters.
    m_host.AppendMaterialRecords(geometry, {false, false, false, shadowCast.GetBool(), shadowReceive.GetBool()});
    componentAppendRenderItem(
        renderList, this,
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, const Timestep& timestep) {
            Draw(camera, *matrix, pass, timestep);
        },
        ProxyMatrix(), transparent.GetBool() ? RenderItem::TargetParticles : RenderItem::TargetGBuffer);
}

void raymarchproceduralfx::Draw(Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep)
{
    Geometry* geometry = m_proxy->geometry;
    if (!geometry)
        return;
    InstanceBuffers* instances = instanceBuffersFromInput(m_instInput);
    const std::string label = fmt::format("RaymarchFX:{0}:{1}", name, PassName(pass));
    const GLDebugGroup group(label);
    // The geometry pass only submits the proxy's bounding-box wireframe.
    if (pass == Renderer::Geometry) {
        const Vec3 corners[2] = {m_proxy->boundsMin, m_proxy->boundsMax};
        wireframeSubmit(*this, camera, ProxyMatrix(), model, corners, WireframeBox);
        return;
    }
    const bool depth = drawSwitch(outputDepth);
    ShaderProgram* program = nullptr;
    // Shadow maps get the shadow program only when depth output and shadow casting are both on.
    // The deferred pass gets the deferred program unless the component is hidden. Any other pass
    // draws nothing.
    if (pass == Renderer::Shadowmap && depth && drawSwitch(shadowCast))
        program = m_shadow;
    else if (pass == Renderer::Deferred && !drawSwitch(hidden))
        program = m_deferred;
    if (!program)
        return;

    ProfileScope profile(label.c_str());
    if (geomIsDirty(geometry))
        geomUpload(geometry);
    const TransformParams transform = transformParamsMake(model, camera);
    const RaymarchParams params = MakeParams(camera);

    // No more than kMeshMaxSlots slots are drawn, and the command allocation is sized to match.
    const uint32_t slotCount = uint32_t(std::min(geometry->slots.size(), kMeshMaxSlots));
    const GFXAPI::BufferRange commands = GFXAPI::gpuPoolAlloc(GFXAPI::indirectCommandPool, kCommandBytes * slotCount);
    // If the command pool cannot supply the space, the whole draw is skipped for this pass.
    if (!commands.buffer)
        return;
    const int32_t single[4] = {1, 3, 0, 1};
    // Without an "inst" input, a fixed 16-byte CPU block stands in for the instance parameters.
    const GFXAPI::BufferBinding instanceParams =
        instances ? instances->paramsBinding : GFXAPI::BufferBinding{GFXAPI::BUFFER_BINDING_CPU_DATA, single, 16, 0};
    const GFXAPI::BufferBinding destination{GFXAPI::BUFFER_BINDING_RANGE, commands.buffer, commands.size,
                                            commands.offset};
    GFXAPI::Buffer* info = geomInfoBuffer(geometry);
    // Commands are written for every counted slot, including hidden ones, so that command k stays
    // at offset k in the buffer.
    for (uint32_t i = 0; i < slotCount; ++i)
        indirectBuildDrawElements(destination, i, instanceParams, info, 4 + i);

    const int32_t tags = componentTagsMask(*this);
    for (uint32_t k = 0; k < slotCount; ++k) {
        const GeometrySlot& slot = *geometry->slots[k];
        // Hidden or empty slots, and slots without an index buffer, are skipped, but their
        // commands stay in the buffer.
        if (slot.hidden || slot.triangleCount == 0 || !slot.indexBuffer)
            continue;
        GFXAPI::RenderState state = GFXAPI::renderStateTop();
        // Culling front faces normally leaves the cube's inner faces to be rasterised, so the
        // volume is still covered when the camera is inside it. "Trace Inside" switches to culling
        // back faces.
        state.cullMode = drawSwitch(traceInside) ? GFXAPI::CULL_BACK : GFXAPI::CULL_FRONT;
        // Without depth output the faces leave the depth buffer untouched.
        if (!depth)
            state.depthWrite = 0;
        GFXAPI::DrawScope draw;
        if (!GFXAPI::drawScopeBeginProgram(draw, program, GFXAPI::fbCurrent, state, timestep))
            continue;
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *geometry);
        bufferBindingsAddInstances(bindings, instances);
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &transform, sizeof transform);

        const int32_t index = k < kMeshMaxSlots ? m_host.slotMaterialIndex[k] : 0;
        shaderSetUniformValue(program, "materialIndex", UniformInt, &index, sizeof index);
        shaderSetUniformValue(program, "componentTags", UniformInt, &tags, sizeof tags);

        using GFXAPI::TextureBinding;
        GFXAPI::TextureBindings textures;
        // In the deferred pass without depth output, the G-buffer depth is bound as sDepth.
        if (pass == Renderer::Deferred && !depth && currentGBufferSet)
            textures["sDepth"] = TextureBinding::initSampled(GFXAPI::fbDepthTexture(currentGBufferSet->deferredDeep),
                                                             GFXAPI::kSamplerNearestClamp);
        GFXAPI::Texture* white = GFXAPI::txtGetFallbackWhite();
        const GFXAPI::Texture* image1 = textureNamed(texture1);
        const GFXAPI::Texture* image2 = textureNamed(texture2);
        // A missing texture binds the fallback white texture, so the program always finds both
        // samplers bound.
        textures["sImage1"] = TextureBinding::initSampled(image1 ? image1 : white, GFXAPI::kSamplerLinearClamp);
        textures["sImage2"] = TextureBinding::initSampled(image2 ? image2 : white, GFXAPI::kSamplerLinearClamp);
        bufferBindingsAddInline(bindings, "RaymarchParamsBuffer", &params, sizeof params);

        GFXAPI::bindUniformBlocks(program, bindings);
        GFXAPI::bindTextures(program, textures);
        shaderSetBuiltinBuffersMask(geometry, program);
        deferredBindMaterialTextures(*program);
        deferredBindLightSamplers(*program);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, slot.indexBuffer->glName);
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commands.buffer->glName);
        // The offset selects command k in the shared allocation. For k = 2 it reads at
        // commands.offset + 2 × kCommandBytes.
        glDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(uintptr_t(commands.offset + kCommandBytes * k)));
        GFXAPI::drawScopeEnd(draw);
    }
}
