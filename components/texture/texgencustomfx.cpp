/*
 * Runs a user-written fragment program, kept in the "Program" parameter and paired with a fixed
 * vertex program, as a quad drawn into a framebuffer whose color attachment is the node's output.
 * Edits to width, height or type rebuild the output at once. An edit to the program text starts a
 * frame countdown instead, and Generate compiles once the countdown reaches 1, or whenever no
 * program is held. Every frame binds a transform block that places the quad, plus a parameter
 * block holding the resolution, its inverse and the two keyframable parameters.
 */
#include "components/texture/texgencustomfx.h"

#include "engine/api/draw_scope.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "graph/cvar_register.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace {

// Entries line up with ImageTypeFor: "RGBA16" and "R16" become float formats.
const char* const kTypeNames[] = {"RGBA8", "RGBA16", "R8", "R16", "R32", nullptr};

// Positions and texture coordinates are fetched from storage buffers by vertex index, three floats
// and two floats per vertex.
constexpr std::string_view kVertexText = R"(#version 460
#include <shaders/materials/commons.glsl>

layout(std140, row_major) uniform TransformParamsBuffer {
	EntityTransformParams transform_params;
};

layout(std430) readonly buffer VTXCoords {
	float coords[];
} vtx_coords;

layout(std430) readonly buffer VTXUV0 {
	float uv0[];
} vtx_uv0;

out vec2 vTexcoord0;

void main() {
	uint idx = uint(SYS_VertexIndex);
	vec3 position = vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);
	gl_Position = transform_params.mProjection * transform_params.mModelView * vec4(position, 1.0);
	vTexcoord0 = vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);
}
)";

// The default fragment program shows the parameter block layout a user's program can declare: two
// vec2 and two floats padded to 32 bytes, with a constant output color.
constexpr std::string_view kDefaultFragmentText = R"(#version 460
#include <shaders/materials/commons.glsl>

struct TexGenCustomParams {
	vec2 resolution;
	vec2 resolutionInv;
	float param1;
	float param2;
	float _pad0;
	float _pad1;
};

in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

layout(std140, row_major) uniform TexGenCustomParamsBuffer {
	TexGenCustomParams params;
};

void main() {
	outColor = vec4(1.0, 0.0, 0.5, 1.0);
}
)";

// Six matrices of the transform block: identities, then at offset 320 the one
// that maps the unit composite quad onto the whole target, y mirrored.
struct TransformParams {
    float matrices[6][16];
    float reserved[20];
};
// Six 64-byte matrices take 384 bytes, and the 80 reserved bytes bring the block to 464.
static_assert(sizeof(TransformParams) == 464);

TransformParams transformParams()
{
    TransformParams block{};
    // Only the first five matrices become identities; i * 5 reaches the diagonal indices 0, 5, 10
    // and 15.
    for (int m = 0; m < 5; ++m)
        for (int i = 0; i < 4; ++i)
            block.matrices[m][i * 5] = 1.0f;
    // Read row by row, this doubles x, doubles and negates y, and maps z to z/2 + w/2; copied to
    // matrix 5, it starts at byte 320.
    const float quad[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1};
    std::copy(quad, quad + 16, block.matrices[5]);
    return block;
}

}  // namespace

texgencustomfx::texgencustomfx(const std::string& name) : TextureNodeComponent(kTypeId, name, "texgencustomfx")
{
}

EngineComponent* texgencustomfx::create(const std::string& name)
{
    auto* component = new texgencustomfx(name);
    component->BeginParameters();
    CvarTreeRegisterEnum(&component->type, "Type", kTypeNames, 0);
    CvarTreeRegisterInt(&component->width, "Width", 256);
    CvarTreeRegisterInt(&component->height, "Height", 256);
    CvarTreeRegisterFloat(&component->param1, "Param1", 0.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&component->param2, "Param2", 0.0f, 0.0f, 100.0f);
    CvarTreeRegisterText(&component->program, "Program", kDefaultFragmentText);
    component->param1.keyframable = 1;
    component->param2.keyframable = 1;
    // A 256 x 256 RGBA8 texture serves until the first RebuildTexture replaces it.
    component->output =
        GFXAPI::txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_2D, 256, 256, GFXAPI::RGBA8);
    component->EndParameters();
    component->PublishTexture(component->output);
    // No payload until the first rebuild of the texture.
    component->AddTextureOutput("txt color", PinFlagPreview | PinFlagSquarePreview, false);
    component->framebuffer = GFXAPI::fbCreate(fmt::format("{0}:Framebuffer", name));
    GFXAPI::fbAttachTexture(component->framebuffer, GFXAPI::kColorSlot0, component->output);
    return component;
}

texgencustomfx::~texgencustomfx()
{
    shaderProgramRelease(shader);
}

std::string_view texgencustomfx::VertexText()
{
    return kVertexText;
}

std::string_view texgencustomfx::DefaultFragmentText()
{
    return kDefaultFragmentText;
}

GFXAPI::ImageType texgencustomfx::ImageTypeFor(float value)
{
    // The type value is compared against thresholds: 2.5 gives R8, and 5 or more falls back to
    // RGBA8.
    if (value < 1.0f)
        return GFXAPI::RGBA8;
    if (value < 2.0f)
        return GFXAPI::RGBA16F;
    if (value < 3.0f)
        return GFXAPI::R8;
    if (value < 4.0f)
        return GFXAPI::R16F;
    if (value < 5.0f)
        return GFXAPI::R32F;
    return GFXAPI::RGBA8;
}

void texgencustomfx::OnConfigurationLoaded()
{
    RebuildTexture();
}

void texgencustomfx::OnParameterChanged(Cvar* parameter)
{
    if (parameter == &program) {
        // A countdown of 1 means the compile is due this frame, so it is left alone; any other
        // edit restarts the delay, so typing defers the compile until kRebuildDelay frames after
        // the last keystroke.
        if (countdown != 1)
            countdown = kRebuildDelay;
    } else if (parameter == &width || parameter == &height || parameter == &type) {
        RebuildTexture();
    }
}

void texgencustomfx::RebuildTexture()
{
    LOG_WARNING("Rebuild Texture");
    // Each size is forced into 1..kMaxSize, which keeps the inverses in Generate finite.
    for (Cvar* size : {&width, &height}) {
        // A NaN from a file compares false everywhere: it becomes 1 too.
        if (!(size->value[0] >= 1.0f))
            size->value[0] = 1.0f;
        size->value[0] = std::min(size->value[0], float(kMaxSize));
    }
    GFXAPI::Texture* texture = GFXAPI::txtCreate(fmt::format("{0}:Output", name), GFXAPI::TEXTURE_2D,
                                                 uint32_t(width.value[0]), uint32_t(height.value[0]),
                                                 ImageTypeFor(type.value[0]));
    ReplaceOutput(texture);
    // The pin was created without a payload, and this is where it gets one.
    outputPin->payload = record;
}

void texgencustomfx::buildProgram()
{
    // The old program is released whether or not the new build succeeded.
    ShaderProgram* built = shaderBuildProgramFromStrings(name, kVertexText, program.text, ShaderDefines{});
    shaderProgramRelease(shader);
    shader = built;
    countdown = 0;
    LOG_INFO("Compiled shader for <%s> from:<%s>", name.c_str(), program.text.c_str());
    EventLog::AddLogLine("Compiled shader for: %s", name.c_str());
    if (!shader || shader->error) {
        // A failed build clears both parameters' labels, which are otherwise renamed from the
        // fragment program's notes below.
        param1.label.clear();
        param2.label.clear();
        return;
    }
    if (shader->fragment)
        textureNodeApplyRenameNotes(shader->fragment->notes, tree.get());
}

void texgencustomfx::Generate(const Timestep& timestep)
{
    TextureNodeDebugGroup group(name);
    // With a delay of 3, an edit sets 3, the next two frames count down to 1, and the third
    // builds, which resets the countdown to 0.
    if (countdown == 1 || !shader)
        buildProgram();
    if (countdown > 0)
        --countdown;
    if (!shader || !output || !framebuffer)
        return;

    const std::string label = fmt::format("{0}:{1}", ClassName(), name);
    ProfileScope profile(label.c_str());
    // The output is attached again each frame because RebuildTexture may have replaced it.
    GFXAPI::fbAttachTexture(framebuffer, GFXAPI::kColorSlot0, output);
    GFXAPI::fbApplyAttachments(framebuffer);
    GFXAPI::DrawScope scope;
    if (!GFXAPI::drawScopeBeginProgram(scope, shader, framebuffer, deferredPassRenderState(), timestep))
        return;
    TexGenCustomParams params;
    params.resolution[0] = width.value[0];
    params.resolution[1] = height.value[0];
    params.resolutionInverse[0] = 1.0f / width.value[0];
    params.resolutionInverse[1] = 1.0f / height.value[0];
    params.param1 = param1.value[0];
    params.param2 = param2.value[0];
    const TransformParams transform = transformParams();
    BufferBindings buffers = bufferBindingsCopy(bufferBindingsStandard());
    bufferBindingsAddInline(buffers, "TransformParamsBuffer", &transform, sizeof transform);
    bufferBindingsAddInline(buffers, "TexGenCustomParamsBuffer", &params, sizeof params);
    GFXAPI::drawScopeBindUniformBlocks(scope, buffers);
    // The composite quad is drawn with an empty list of input textures.
    compositeCurrent(scope, std::span<GFXAPI::Texture* const>());
    GFXAPI::drawScopeEnd(scope);
}
