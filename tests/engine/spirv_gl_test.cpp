/*
 * Loads a compute module built by spirvCompileCompute into a live GL context and checks that it
 * runs. The module goes through glShaderBinary and glSpecializeShaderARB and is linked into a
 * program. It is dispatched with its storage buffers bound at the binding numbers the reflection
 * reports. The output buffer is then read back and compared with the input times the uniform.
 */
#include "engine/spirv_cache.h"

#include "support/gl_fixture.h"
#include "support/temp_dir.h"

#include <glbinding/ProcAddress.h>
#include <glbinding/gl/gl.h>

#include <vector>

using namespace gl;

namespace {

// Binary format passed to glShaderBinary to mark the data as SPIR-V words.
constexpr GLenum kShaderBinaryFormatSpirV = GLenum(0x9551);
using SpecializeShaderFn = void (*)(GLuint shader, const GLchar* entryPoint, GLuint constantCount,
                                    const GLuint* constantIndex, const GLuint* constantValue);

}  // namespace

// The final module must load into the driver as it is: a loose uniform keeps
// no binding (Mesa refuses one), and the reflected storage-buffer bindings are
// the ones the driver uses.
TEST_F(GLTest, SpirvComputeModuleSpecialisesAndRunsWithReflectedBindings)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    const std::string source =
        "#version 460\n"
        "layout(local_size_x = 8) in;\n"
        "uniform float scale;\n"
        "layout(std430) readonly buffer Input { float values[]; };\n"
        "layout(std430) writeonly buffer Output { float results[]; };\n"
        "void main() { uint i = gl_GlobalInvocationID.x; results[i] = values[i] * scale; }\n";
    SpirvReflection reflection = spirvCompileCompute("", source);
    ASSERT_FALSE(reflection.words.empty()) << reflection.messages.front();
    ASSERT_EQ(reflection.storageBuffers.count("Input"), 1u);
    ASSERT_EQ(reflection.storageBuffers.count("Output"), 1u);

    // The specialization entry point is fetched at run time by its extension name. A null pointer
    // means the driver lacks it, and the test stops there.
    auto specialize = reinterpret_cast<SpecializeShaderFn>(glbinding::getProcAddress("glSpecializeShaderARB"));
    ASSERT_NE(specialize, nullptr);
    GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    // The size is in bytes, four per 32-bit word.
    glShaderBinary(1, &shader, kShaderBinaryFormatSpirV, reflection.words.data(),
                   GLsizei(reflection.words.size() * 4));
    // Specializes the entry point main with no specialization constants; the compile status then
    // tells whether this succeeded.
    specialize(shader, "main", 0, nullptr, nullptr);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    ASSERT_EQ(compiled, 1);

    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, 1);

    std::vector<float> input = {1, 2, 3, 4, 5, 6, 7, 8};
    GLuint buffers[2];
    glCreateBuffers(2, buffers);
    // The input storage is filled at creation with no flags. The output storage gets dynamic
    // storage and no initial data.
    glNamedBufferStorage(buffers[0], GLsizeiptr(input.size() * 4), input.data(), BufferStorageMask(0));
    glNamedBufferStorage(buffers[1], GLsizeiptr(input.size() * 4), nullptr, GL_DYNAMIC_STORAGE_BIT);
    // The binding points come from the reflection, so the test passes only if they match what the
    // driver takes from the module.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, reflection.storageBuffers["Input"].binding, buffers[0]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, reflection.storageBuffers["Output"].binding, buffers[1]);
    glUseProgram(program);
    // Loose uniforms of a SPIR-V module are set by location (automatic locations start at 0).
    glUniform1f(0, 3.0f);
    // One work group of local size 8 covers the eight floats.
    glDispatchCompute(1, 1, 1);
    // The barrier orders the shader's buffer writes before the read-back below.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<float> output(input.size());
    glGetNamedBufferSubData(buffers[1], 0, GLsizeiptr(output.size() * 4), output.data());
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(output[i], input[i] * 3.0f) << i;

    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(shader);
    glDeleteBuffers(2, buffers);
}
