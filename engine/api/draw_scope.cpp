/*
 * Runs draws and full-screen passes inside a DrawScope, which records the program it uses and
 * whether a begin succeeded. Each begin makes a program current, pushes the framebuffer stack and
 * a render state, and binds one vertex array object per program; drawScopeEnd pops both pushes.
 * The draw, dispatch and binding calls do nothing once a scope is inactive, so a failed begin
 * turns the whole pass into a no-op. composite sets up its own framebuffer and render state, draws
 * a shared unit quad and pops it all again. compositeCurrent instead draws into whatever an active
 * scope has bound.
 */
#include "engine/api/draw_scope.h"

#include "engine/api/texture.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <string>

using namespace gl;

namespace GFXAPI {

// Hooks set from outside; each one is checked for null before it is called, so an unset hook is
// skipped.
DrawServices drawServices;

namespace {

// Vertex array objects keyed by program address, created on first use; forgetVertexArray deletes
// an entry when its program is released.
tsl::robin_map<const ShaderProgram*, GLuint> g_vertexArrays;

// A program whose build failed has a nonzero error; such a program, or a null one, never starts a
// scope.
bool programUsable(const ShaderProgram* program)
{
    return program && program->error == 0;
}

void useProgram(ShaderProgram* program)
{
    glUseProgram(program ? GLuint(program->glProgram) : 0u);
    // Tracks the bound program; a null program binds GL program 0.
    currentShaderProgram = program;
}

void bindGlobalResources(ShaderProgram* program, const Timestep& timestep)
{
    if (drawServices.bindGlobalResources)
        drawServices.bindGlobalResources(program, timestep);
}

// Continues a begin once the program is in use and the framebuffer bound.
bool finishBegin(DrawScope& scope, ShaderProgram* program, const RenderState& state, const Timestep& timestep)
{
    glBindVertexArray(vertexArrayForProgram(program));
    scope.program = program;
    // drawScopeEnd pops only when this is 1, so a scope that never reached this point never pops.
    scope.pushed = 1;
    bindGlobalResources(program, timestep);
    renderStatePush(state);
    scope.active = true;
    return true;
}

// A released program's address may come back for a new one: its vertex
// array goes with it.
void forgetVertexArray(const ShaderProgram* program)
{
    auto it = g_vertexArrays.find(program);
    if (it == g_vertexArrays.end())
        return;
    glDeleteVertexArrays(1, &it.value());
    g_vertexArrays.erase(it);
}

}  // namespace

GLuint vertexArrayForProgram(const ShaderProgram* program)
{
    // The static initializer runs once, so the release observer is registered before the first
    // vertex array is created.
    static const bool observing = (shaderSetReleaseObserver(forgetVertexArray), true);
    (void)observing;
    auto it = g_vertexArrays.find(program);
    if (it != g_vertexArrays.end())
        return it->second;
    GLuint vertexArray = 0;
    glCreateVertexArrays(1, &vertexArray);
    // A null program gets its own entry too, because composite calls this with whatever program it
    // was given.
    g_vertexArrays[program] = vertexArray;
    return vertexArray;
}

size_t vertexArrayCount()
{
    return g_vertexArrays.size();
}

bool drawScopeBegin(DrawScope& scope, Material* material, int32_t pass, Framebuffer* framebuffer,
                    const RenderState& state, const Timestep& timestep)
{
    // Reset first: after an early return the scope is inactive and holds nothing from an earlier
    // use.
    scope = DrawScope{};
    ShaderProgram* program =
        drawServices.materialGetProgram && material ? drawServices.materialGetProgram(material, pass) : nullptr;
    if (!programUsable(program))
        return false;
    useProgram(program);
    // The framebuffer is pushed after the program is bound, and setcurrent's result is not
    // checked; drawScopeEnd pops this push.
    fbPush();
    fbCurrent = framebuffer;
    setcurrent(framebuffer);
    return finishBegin(scope, program, state, timestep);
}

bool drawScopeBeginProgram(DrawScope& scope, ShaderProgram* program, Framebuffer* framebuffer,
                           const RenderState& state, const Timestep& timestep)
{
    scope = DrawScope{};
    if (!programUsable(program))
        return false;
    // The push comes before any use of the program, and drawScopeEnd's fbPop undoes it; unlike
    // composite, a failing setcurrent does not end the begin.
    fbPush();
    fbCurrent = framebuffer;
    setcurrent(framebuffer);
    useProgram(program);
    return finishBegin(scope, program, state, timestep);
}

void drawScopeEnd(DrawScope& scope)
{
    // Pops the render state from finishBegin and the framebuffer from the begin. The bound GL
    // program stays as it was.
    if (scope.active && scope.pushed == 1) {
        renderStatePop();
        fbPop();
    }
    scope.active = false;
}

void dispatchCompute(DrawScope& scope, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ)
{
    if (scope.active)
        glDispatchCompute(groupsX, groupsY, groupsZ);
}

void drawScopeBindUniformBlocks(DrawScope& scope, const BufferBindings& bindings)
{
    if (scope.active)
        bindUniformBlocks(scope.program, bindings);
}

void drawScopeBindTextures(DrawScope& scope, const TextureBindings& bindings)
{
    if (scope.active)
        bindTextures(scope.program, bindings);
}

namespace {

void bindDrawServices(DrawScope& scope, const Geometry* geometry)
{
    if (geometry && drawServices.setBuiltinBuffersMask)
        drawServices.setBuiltinBuffersMask(geometry, scope.program);
    if (drawServices.bindMaterialTextures)
        drawServices.bindMaterialTextures(scope.program);
    if (drawServices.bindLightSamplers)
        drawServices.bindLightSamplers(scope.program);
}

}  // namespace

void drawScopeDrawGeometry(DrawScope& scope, Geometry* geometry, const Buffer* indexBuffer, uint32_t indexCount,
                           uint32_t instanceCount)
{
    // Indices are read as 32-bit unsigned integers from the element buffer, starting at offset 0.
    if (!scope.active || !indexBuffer)
        return;
    bindDrawServices(scope, geometry);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer->glName);
    glDrawElementsInstanced(GL_TRIANGLES, GLsizei(indexCount), GL_UNSIGNED_INT, nullptr, GLsizei(instanceCount));
}

void drawScopeDrawLines(DrawScope& scope, Geometry* geometry, uint32_t vertexCount)
{
    if (!scope.active || vertexCount < 2)
        return;
    bindDrawServices(scope, geometry);
    // Clearing the low bit rounds the count down to a whole number of line pairs: 5 vertices draw
    // 4, which is two lines.
    glDrawArrays(GL_LINES, 0, GLsizei(vertexCount & ~1u));
}

}  // namespace GFXAPI

// ---- Full-screen composite ----

using namespace GFXAPI;

namespace {

// A unit quad around the origin in the layout every geometry uses: positions
// (three floats) and texture coordinates (two floats) pulled by vertex index.
struct CompositeQuad {
    // Created by compositeQuad; indexCount is 0 until then and serves as the built flag.
    Buffer* coords = nullptr;
    Buffer* uv = nullptr;
    Buffer* indices = nullptr;
    uint32_t indexCount = 0;
};

enum QuadUse { QUAD_COMPOSITE = 0, QUAD_CURRENT = 1 };

Buffer* uploadedBuffer(const char* name, const void* data, uint32_t size)
{
    Buffer* buffer = bufCreate(name, size);
    if (!buffer)
        return nullptr;
    // The CPU copy is filled only when the buffer has one; the GL copy is always written.
    if (buffer->cpu)
        std::memcpy(buffer->cpu, data, size);
    glNamedBufferSubData(buffer->glName, 0, GLsizeiptr(size), data);
    return buffer;
}

const CompositeQuad& compositeQuad(QuadUse use)
{
    // One quad for composite and one for compositeCurrent, each built on its first request and
    // then reused.
    static CompositeQuad quads[2];
    CompositeQuad& quad = quads[use];
    if (quad.indexCount)
        return quad;
    const float coords[12] = {-0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f, 0.5f, -0.5f, 0.0f, -0.5f, -0.5f, 0.0f};
    const float uv[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    quad.coords = uploadedBuffer("VTXCoords", coords, sizeof coords);
    quad.uv = uploadedBuffer("VTXUV0", uv, sizeof uv);
    quad.indices = uploadedBuffer("CompositeQuadIndices", indices, sizeof indices);
    quad.indexCount = 6;
    return quad;
}

std::string samplerName(size_t index)
{
    // "s_textureX" with its last character replaced: s_texture0 to s_texture9,
    // then the characters after '9'.
    std::string name = "s_textureX";
    name.back() = char('0' + index);
    return name;
}

void setResolution(ShaderProgram* program, uint32_t width, uint32_t height)
{
    if (!program)
        return;
    const float resolution[2] = {float(width), float(height)};
    const float inverse[2] = {1.0f / float(width), 1.0f / float(height)};
    // Set like every other uniform: a program without them is told once.
    shaderSetUniformValue(program, "vResolution", UniformVec2, resolution, sizeof resolution);
    shaderSetUniformValue(program, "vResolutionInv", UniformVec2, inverse, sizeof inverse);
}

// Matrices, quad attributes and indices, input textures, resolution and
// viewport: everything of a full-screen pass before its draw.
void prepareFullScreen(ShaderProgram* program, const CompositeQuad& quad, uint32_t width, uint32_t height,
                       std::span<Texture* const> textures)
{
    // The orthographic bounds match the unit quad, whose corners lie at ±0.5, so the quad covers
    // the viewport.
    shaderSetOrthoMatrices(program, -0.5f, 0.5f, 100.0f, 1.0f, -1.0f, -200.0f);

    BufferBindings attributes;
    attributes["VTXCoords"] = bindingFromBuffer(quad.coords);
    attributes["VTXUV0"] = bindingFromBuffer(quad.uv);
    // The quad buffers are bound by name like uniform blocks, because the shader pulls attributes
    // by vertex index.
    bindUniformBlocks(program, attributes);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad.indices ? quad.indices->glName : 0u);

    TextureBindings inputs;
    // Stops at the first null: with {a, nullptr, b}, only s_texture0 is bound.
    for (size_t i = 0; i < textures.size() && textures[i]; ++i)
        inputs[samplerName(i)] = TextureBinding::initSampled(textures[i], 0);
    bindTextures(program, inputs);

    setResolution(program, width, height);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
}

void drawQuad(const CompositeQuad& quad)
{
    glDrawElements(GL_TRIANGLES, GLsizei(quad.indexCount), GL_UNSIGNED_INT, nullptr);
}

}  // namespace

bool composite(Framebuffer* destination, int32_t mode, ShaderProgram* program, const Timestep& timestep,
               std::span<Texture* const> textures)
{
    // A program whose build failed has no usable GL program: using it would
    // draw with whatever program was bound before.
    if (program && program->error)
        return false;
    const CompositeQuad& quad = compositeQuad(QUAD_COMPOSITE);
    fbPush();
    // With no destination, the default framebuffer is drawn at the render size.
    uint32_t width = uint32_t(kRenderWidth);
    uint32_t height = uint32_t(kRenderHeight);
    fbCurrent = destination;
    if (destination) {
        if (!setcurrent(destination)) {
            LOG_INFO("Destination framebuffer %s not valid", destination->name.c_str());
            // Undoes the fbPush above before failing, so the stack stays balanced.
            fbPop();
            return false;
        }
        width = fbGetWidth(destination);
        height = fbGetHeight(destination);
    } else {
        setcurrent(nullptr);
    }

    useProgram(program);
    // Core contexts draw nothing without a vertex array object.
    glBindVertexArray(vertexArrayForProgram(program));
    bindGlobalResources(program, timestep);
    prepareFullScreen(program, quad, width, height, textures);

    RenderState state = renderStateTop();
    state.cullMode = CULL_NONE;
    state.depthTest = 0;
    // Bit 0 of mode turns on depth writes. The depth test and culling are off, so the quad is
    // never rejected.
    state.depthWrite = (mode & 1) ? 1 : 0;
    renderStatePush(state);
    drawQuad(quad);
    renderStatePop();
    glViewport(0, 0, GLsizei(width), GLsizei(height));

    // Leaves no array or element buffer bound once the pass is over.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    fbPop();
    return true;
}

bool compositeWithMode(Framebuffer* destination, ShaderProgram* program, int32_t mode, const Timestep& timestep,
                       std::initializer_list<Texture*> textures)
{
    return composite(destination, mode, program, timestep, std::span<Texture* const>(textures.begin(), textures.size()));
}

bool compositeFB(Framebuffer* destination, ShaderProgram* program, const Timestep& timestep,
                 std::initializer_list<Texture*> textures)
{
    return compositeWithMode(destination, program, 0, timestep, textures);
}

void compositeCurrent(DrawScope& scope, std::span<Texture* const> textures)
{
    if (!scope.active)
        return;
    // Uses the scope's program and render state; nothing is pushed here, so drawScopeEnd does all
    // the cleanup.
    const CompositeQuad& quad = compositeQuad(QUAD_CURRENT);
    // The size comes from fbCurrent, which the begin set to the scope's framebuffer.
    uint32_t width = fbGetWidth(fbCurrent);
    uint32_t height = fbGetHeight(fbCurrent);
    glBindVertexArray(vertexArrayForProgram(scope.program));
    prepareFullScreen(scope.program, quad, width, height, textures);
    drawQuad(quad);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
}

void compositeCurrent(DrawScope& scope, std::initializer_list<Texture*> textures)
{
    compositeCurrent(scope, std::span<Texture* const>(textures.begin(), textures.size()));
}
