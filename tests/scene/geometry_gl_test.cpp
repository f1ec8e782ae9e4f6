/*
 * Runs Geometry uploads against a live OpenGL context from the GLTest fixture. geomUpload sends
 * each attribute and index buffer whose dirty flag is set. It writes the per-geometry information
 * block on every call unless the owner writes it. The helpers read GPU buffers back with
 * glGetNamedBufferSubData for comparison with the CPU copies. The last two tests draw through
 * shaders that read vertex attributes as storage blocks, checking that binding a geometry uploads
 * it first and sets the built-in buffer mask uniform.
 */
#include "scene/geometry.h"

#include "engine/api/buffer.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <cstring>
#include <vector>

using namespace gl;

namespace {

// Reads the first size bytes of the buffer's GL object back to the CPU.
std::vector<uint8_t> gpuBytes(const GFXAPI::Buffer* buffer, size_t size)
{
    std::vector<uint8_t> bytes(size);
    glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(size), bytes.data());
    return bytes;
}

// Returns the same span from the buffer's CPU copy, for comparison with gpuBytes.
std::vector<uint8_t> cpuBytes(const GFXAPI::Buffer* buffer, size_t size)
{
    return std::vector<uint8_t>(buffer->cpu, buffer->cpu + size);
}

// Reads the whole information block as 32-bit words. Word 0 is the vertex count, word 1 the slot
// count and word 2 the attribute mask, and from word 4 there is one triangle count per slot.
std::vector<uint32_t> infoWords(const Geometry& geometry)
{
    std::vector<uint32_t> words(kGeometryInfoBlockSize / 4);
    glGetNamedBufferSubData(geometry.infoBuffer->glName, 0, kGeometryInfoBlockSize, words.data());
    return words;
}

}  // namespace

TEST_F(GLTest, GeometryUploadRoundTripSendsOnlyDirtyBuffers)
{
    // Capacity is 3 vertices and two slots. The coordinates take 3·12 = 36 bytes and the one
    // triangle 3·4 = 12 bytes of indices.
    GeometryPtr geometry(geomCreate(3, 2, {geomAttrCoords, geomAttrUV0}));
    auto* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry.get(), "VTXCoords"));
    for (int i = 0; i < 9; ++i)
        coords[i] = float(i) + 0.5f;
    geomAppendTriangle(geometry->slots[0].get(), 0, 1, 2);
    EXPECT_TRUE(geomIsDirty(geometry.get()));

    geomUpload(geometry.get());
    EXPECT_FALSE(geomIsDirty(geometry.get()));
    GFXAPI::Buffer* coordBuffer = geomFindAttribute(geometry.get(), "VTXCoords");
    GFXAPI::Buffer* indexBuffer = geometry->slots[0]->indexBuffer;
    ASSERT_NE(coordBuffer->glName, 0u);
    EXPECT_EQ(gpuBytes(coordBuffer, 36), cpuBytes(coordBuffer, 36));
    EXPECT_EQ(gpuBytes(indexBuffer, 12), cpuBytes(indexBuffer, 12));
    std::vector<uint32_t> info = infoWords(*geometry);
    EXPECT_EQ(info[0], 3u);
    EXPECT_EQ(info[1], 2u);
    // Coords and UV0 set bits 0 and 3, so the mask is 1 + 8 = 9.
    EXPECT_EQ(info[2], 0x9u);
    EXPECT_EQ(info[4], 1u);
    EXPECT_EQ(info[5], 0u);

    // A change not marked dirty stays on the CPU; a marked one goes up.
    coords[0] = 42.0f;
    auto* uv = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry.get(), "VTXUV0"));
    uv[1] = 7.0f;
    geomFindAttribute(geometry.get(), "VTXUV0")->dirty = 1;
    geometry->slots[0]->triangleCount = 0;  // the information block is sent on every upload
    geomUpload(geometry.get());
    // The first coordinate still reads 0.5 on the GPU, because 42 was written without setting
    // dirty.
    float sent = 0.0f;
    glGetNamedBufferSubData(coordBuffer->glName, 0, 4, &sent);
    EXPECT_EQ(sent, 0.5f);
    // Byte offset 4 is uv[1], which was sent because its buffer was flagged.
    glGetNamedBufferSubData(geomFindAttribute(geometry.get(), "VTXUV0")->glName, 4, 4, &sent);
    EXPECT_EQ(sent, 7.0f);
    EXPECT_EQ(infoWords(*geometry)[4], 0u);

    // Growth after an upload: the new buffers carry the old data up again.
    geomReserveVertices(geometry.get(), 100);
    geometry->vertexCount = 100;
    geomUpload(geometry.get());
    coordBuffer = geomFindAttribute(geometry.get(), "VTXCoords");
    EXPECT_EQ(gpuBytes(coordBuffer, 164 * 12), cpuBytes(coordBuffer, 164 * 12));
}

TEST_F(GLTest, GeometryWithoutVerticesStillWritesItsInformationBlock)
{
    GeometryPtr geometry(geomCreate(0, 1, {geomAttrCoords}));
    geomUpload(geometry.get());
    ASSERT_NE(geometry->infoBuffer, nullptr);
    // With no vertices no GL buffer is created, and the attribute stays dirty for a later upload.
    EXPECT_EQ(geomFindAttribute(geometry.get(), "VTXCoords")->glName, 0u);
    EXPECT_EQ(geomFindAttribute(geometry.get(), "VTXCoords")->dirty, 1);
    EXPECT_EQ(infoWords(*geometry)[0], 0u);
    EXPECT_EQ(infoWords(*geometry)[1], 1u);

    // An owner that writes the block itself keeps what it wrote.
    geometry->infoBlockExternal = true;
    const uint32_t mine = 1234;
    // Writes straight into the GL buffer, bypassing geomUpload.
    glNamedBufferSubData(geometry->infoBuffer->glName, 0, 4, &mine);
    geomUpload(geometry.get());
    EXPECT_EQ(infoWords(*geometry)[0], 1234u);
    // Both calls must accept a null geometry without effect.
    geomUpload(nullptr);
    geomReleaseGPU(nullptr);
}

TEST_F(GLTest, QuadIsUploadedAndDrawsThroughItsAttributes)
{
    // Width 2 and height 1, centred on the origin. The quad comes back already uploaded, so it is
    // not dirty.
    GeometryPtr quad(geomCreateQuad(2.0f, 1.0f));
    EXPECT_FALSE(geomIsDirty(quad.get()));
    const float* coords = reinterpret_cast<const float*>(geomFindAttributeBuffer(quad.get(), "VTXCoords"));
    EXPECT_EQ(std::vector<float>(coords, coords + 12),
              (std::vector<float>{-1, 0.5f, 0, 1, 0.5f, 0, 1, -0.5f, 0, -1, -0.5f, 0}));

    // The vertex shader pulls positions from the VTXCoords storage block by gl_VertexID and
    // doubles y so the 1-high quad fills the viewport. Its red channel carries vtx_builtin_buffers
    // / 255, so the pixel shows the mask.
    ShaderProgram* program = shaderBuildProgramFromStrings("pull",
        "#version 460\n"
        "layout(std430) readonly buffer VTXCoords { float coords[]; } vtx;\n"
        "uniform int vtx_builtin_buffers;\n"
        "out vec4 colour;\n"
        "void main() {\n"
        "    int i = gl_VertexID;\n"
        "    gl_Position = vec4(vtx.coords[i * 3], vtx.coords[i * 3 + 1] * 2.0, 0.0, 1.0);\n"
        "    colour = vec4(float(vtx_builtin_buffers) / 255.0, 0.0, 0.0, 1.0);\n"
        "}\n",
        "#version 460\nin vec4 colour;\nout vec4 result;\nvoid main() { result = colour; }\n", {});
    ASSERT_EQ(program->error, 0);
    GLuint colour = 0, framebuffer = 0, vertexArray = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &colour);
    glTextureStorage2D(colour, 1, GL_RGBA8, 4, 4);
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, colour, 0);
    glCreateVertexArrays(1, &vertexArray);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, 4, 4);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(GLuint(program->glProgram));
    // Set alongside glUseProgram and cleared again after the draw.
    currentShaderProgram = program;
    // A core-profile context needs a vertex array bound to draw, even an empty one.
    glBindVertexArray(vertexArray);
    shaderSetAttributesFromGeometry(program, quad.get());
    shaderSetBuiltinBuffersMask(quad.get(), program);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad->slots[0]->indexBuffer->glName);
    // Six indices draw the quad's two triangles.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    // Coords and UV0: bits 0 and 3.
    EXPECT_EQ(readPixel(2, 2), rgba(9, 0, 0, 255));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    currentShaderProgram = nullptr;
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &colour);
    shaderProgramRelease(program);
}

TEST_F(GLTest, DirtyGeometryIsUploadedWhenItsAttributesAreBound)
{
    GeometryPtr geometry(geomCreate(3, 1, {geomAttrCoords}));
    geomAppendTriangle(geometry->slots[0].get(), 0, 1, 2);
    ShaderProgram* program = shaderBuildProgramFromStrings("bind",
        "#version 460\nlayout(std430) readonly buffer VTXCoords { float coords[]; } vtx;\n"
        "void main() { gl_Position = vec4(vtx.coords[gl_VertexID], 0.0, 0.0, 1.0); }\n",
        "#version 460\nout vec4 result;\nvoid main() { result = vec4(1.0); }\n", {});
    LogCapture log;
    // Binding the dirty geometry uploads it first, logging once, and then binds each storage
    // block.
    shaderSetAttributesFromGeometry(program, geometry.get());
    EXPECT_EQ(log.count("Geometry was marked as <dirty>. Allocating GPU buffers..\\n"), 1) << log.dump();
    EXPECT_FALSE(geomIsDirty(geometry.get()));
    GLint bound = 0;
    // The block's binding point must hold the GL name of the coordinate buffer.
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, GLuint(program->storageBlocks["VTXCoords"]->binding), &bound);
    EXPECT_EQ(GLuint(bound), geomFindAttribute(geometry.get(), "VTXCoords")->glName);
    shaderProgramRelease(program);
}
