/*
 * Turns a linked program into the tables its callers use and moves uniform values to GL.
 * shaderReflectProgram gathers the stages' uniform declarations by name, then either reads a
 * compute module's SPIR-V reflection or queries GL for blocks and for sampler and image uniforms,
 * giving unbound blocks fresh bindings and samplers and images consecutive units. Values are
 * written by name into a declaration's byte buffer and uploaded element by element, at once only
 * while the program is currentShaderProgram. Declarations the table drops move to retiredUniforms
 * rather than being freed, so pointers callers hold stay valid until the program goes.
 */
#include "engine/shader_reflect.h"

#include "engine/log.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

using namespace gl;

// Compared by pointer in shaderSetUniformValue, so only writes to this program upload at once; a
// reload clears it when the GL program changes.
ShaderProgram* currentShaderProgram = nullptr;

namespace {

// Longest resource name read back, terminator included; GL cuts longer names to fit.
constexpr GLsizei kMaxResourceName = 256;

// The six referenced-by properties, in the order the flags land after the leading properties in
// ResourceProperties::values.
const GLenum kReferencedBy[6] = {
    GL_REFERENCED_BY_VERTEX_SHADER,   GL_REFERENCED_BY_TESS_CONTROL_SHADER, GL_REFERENCED_BY_TESS_EVALUATION_SHADER,
    GL_REFERENCED_BY_GEOMETRY_SHADER, GL_REFERENCED_BY_FRAGMENT_SHADER,     GL_REFERENCED_BY_COMPUTE_SHADER,
};

bool isSamplerType(GLenum type)
{
    // Only these sampler types get texture units; reflectGLUnits passes over any other sampler
    // type just as it does a plain uniform.
    switch (type) {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
        return true;
    default:
        return false;
    }
}

bool isImageType(GLenum type)
{
    // Only these image types get image units; other image types are passed over.
    switch (type) {
    case GL_IMAGE_2D:
    case GL_IMAGE_3D:
    case GL_UNSIGNED_INT_IMAGE_2D:
    case GL_UNSIGNED_INT_IMAGE_3D:
        return true;
    default:
        return false;
    }
}

std::string resourceName(GLuint program, GLenum interface, GLuint index)
{
    // length stays 0 when GL writes nothing, so a failed query gives an empty name, which callers
    // skip.
    char name[kMaxResourceName] = {};
    GLsizei length = 0;
    glGetProgramResourceName(program, interface, index, kMaxResourceName, &length, name);
    return std::string(name, size_t(std::max<GLsizei>(length, 0)));
}

// GL_BUFFER_BINDING or the uniform's type and array size, then the six referenced-by flags.
struct ResourceProperties {
    // Eight slots: at most two leading properties plus the six flags.
    GLint values[8] = {};
    // first is the slot of the first flag: 1 after GL_BUFFER_BINDING, 2 after type and array size.
    // Any nonzero flag counts.
    bool referenced(int first) const
    {
        for (int i = first; i < first + 6; ++i) {
            if (values[i] != 0)
                return true;
        }
        return false;
    }
};

ResourceProperties resourceProperties(GLuint program, GLenum interface, GLuint index,
                                      std::initializer_list<GLenum> leading)
{
    // properties and values share one layout, leading entries first and then kReferencedBy, so
    // with one or two leading properties count never passes 8.
    GLenum properties[8];
    GLsizei count = 0;
    for (GLenum property : leading)
        properties[count++] = property;
    for (GLenum property : kReferencedBy)
        properties[count++] = property;
    ResourceProperties result;
    // count is also the size of the output buffer, so GL writes no more than the slots asked for.
    glGetProgramResourceiv(program, interface, index, count, properties, count, nullptr, result.values);
    return result;
}

using BlockTable = tsl::robin_map<std::string, std::shared_ptr<ShaderBlockBinding>>;

// Blocks declared without a binding (binding 0) get bindings above every
// binding the program declares, so they never share one.
void reflectGLBlocks(ShaderProgram* program, GLenum interface, BlockTable& table, uint32_t firstFreeOffset)
{
    // The table is rebuilt from scratch on every reflection, so blocks gone from the source drop
    // out.
    table.clear();
    if (program->glProgram == -1)
        return;
    GLuint glProgram = GLuint(program->glProgram);
    GLint count = 0;
    glGetProgramInterfaceiv(glProgram, interface, GL_ACTIVE_RESOURCES, &count);
    for (GLint index = 0; index < count; ++index) {
        std::string name = resourceName(glProgram, interface, GLuint(index));
        if (name.empty())
            continue;
        ResourceProperties properties = resourceProperties(glProgram, interface, GLuint(index), {GL_BUFFER_BINDING});
        auto block = std::make_shared<ShaderBlockBinding>();
        block->binding = uint32_t(properties.values[0]);
        block->index = index;
        // Set when any stage reads the block.
        block->referenced = properties.referenced(1) ? 1 : 0;
        block->name = name;
        table[name] = std::move(block);
    }
    if (table.empty())
        return;
    // Worked: declared bindings 0, 2 and 5 with firstFreeOffset 14 give next = 19, so the first
    // unbound, referenced block gets 19 and the next one 20. The map's iteration order decides
    // which unbound block gets which number.
    uint32_t next = 0;
    for (const auto& [name, block] : table)
        next = std::max(next, block->binding);
    next += firstFreeOffset;
    for (const auto& [name, block] : table) {
        // Blocks no stage uses keep their binding, even 0, and are not rebound.
        if (!block->referenced || block->binding != 0)
            continue;
        // The new binding is stored and sent to GL both, so the table matches the linked program.
        block->binding = next++;
        if (interface == GL_SHADER_STORAGE_BLOCK)
            glShaderStorageBlockBinding(glProgram, GLuint(block->index), block->binding);
        else
            glUniformBlockBinding(glProgram, GLuint(block->index), block->binding);
    }
}

void reflectGLUnits(ShaderProgram* program)
{
    // Units restart at 0 on every reflection, so reflecting again hands out the same units.
    program->nextTextureUnit = 0;
    program->nextImageUnit = 0;
    if (program->glProgram == -1)
        return;
    GLuint glProgram = GLuint(program->glProgram);
    GLint count = 0;
    glGetProgramInterfaceiv(glProgram, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    for (GLint index = 0; index < count; ++index) {
        std::string name = resourceName(glProgram, GL_UNIFORM, GLuint(index));
        if (name.empty())
            continue;
        ResourceProperties properties =
            resourceProperties(glProgram, GL_UNIFORM, GLuint(index), {GL_TYPE, GL_ARRAY_SIZE});
        GLenum type = GLenum(properties.values[0]);
        bool sampler = isSamplerType(type);
        // Plain uniforms take no unit; their declarations stay as the stages made them.
        if (!sampler && !isImageType(type))
            continue;
        int32_t arraySize = properties.values[1];
        // An array whose only active element is the first still reads "[0]".
        const size_t bracket = name.find('[');
        // Worked: "tex[0]" becomes "tex"; "tex[1]" or a member path such as "s[0].t" is skipped,
        // since only the whole array gets units.
        if (bracket != std::string::npos) {
            if (name.compare(bracket, std::string::npos, "[0]") != 0)
                continue;
            name.resize(bracket);
        }
        // Only names some stage declared get a unit; anything else GL reports is ignored.
        auto it = program->uniforms.find(name);
        if (it == program->uniforms.end())
            continue;
        UniformDeclInfo* declaration = it->second;
        // A length the source gives by a name ("[MATERIAL_TEXTURE_COUNT]") is
        // read as one element: the linked program knows how many are in use,
        // and each of them needs its unit.
        if (declaration->isArray && arraySize > declaration->count && arraySize <= kMaxUniformArrayCount) {
            // Each element holds one int unit, hence four bytes per element; the added bytes start
            // at zero.
            declaration->count = arraySize;
            declaration->size = arraySize * int32_t(sizeof(int32_t));
            declaration->values.resize(size_t(declaration->size), 0);
        }
        // Textures and images count from separate counters.
        int32_t& next = sampler ? program->nextTextureUnit : program->nextImageUnit;
        int32_t unit = next;
        // Only the first element's unit is written here.
        shaderWriteUniformValue(declaration, &unit, sizeof unit);
        // The flags follow type and array size, hence 2. A flag already set is not cleared here.
        if (properties.referenced(2))
            declaration->referenced = 1;
        // Worked: a sampler array of 4 placed at unit 0 takes units 0 to 3 and the next sampler
        // gets 4; a non-array reports size 1.
        next += std::max(arraySize, 1);
    }
}

void reflectSpirv(ShaderProgram* program)
{
    // Builds the tables from the compute module's reflection in place of GL queries: every entry
    // is marked referenced, and block indexes are -1 since no GL index is queried.
    const SpirvReflection& reflection = program->compute->reflection;
    program->storageBlocks.clear();
    for (const auto& [name, access] : reflection.storageBuffers) {
        auto block = std::make_shared<ShaderBlockBinding>();
        block->binding = access.binding;
        block->index = -1;
        block->referenced = 1;
        block->readOnly = access.nonWritable;
        block->writeOnly = access.nonReadable;
        block->name = name;
        program->storageBlocks[name] = std::move(block);
    }
    program->uniformBlocks.clear();
    for (const auto& [name, binding] : reflection.uniformBuffers) {
        auto block = std::make_shared<ShaderBlockBinding>();
        block->binding = binding;
        block->index = -1;
        block->referenced = 1;
        block->readOnly = 1;
        block->name = name;
        program->uniformBlocks[name] = std::move(block);
    }
    // The module carries no names for plain uniforms: only its images and
    // samplers are known, by binding.
    program->uniforms.clear();
    // Each record is owned by ownedUniforms and pointed to by the table. location is 1, not -1, so
    // shaderUpdateGLUniformValueArray does not skip it; the first four value bytes hold the
    // binding and the rest of an array's bytes stay zero.
    auto enter = [&](const std::string& name, int32_t typeClass, int32_t count, uint32_t binding, uint8_t readOnly,
                     uint8_t writeOnly) {
        auto declaration = std::make_shared<UniformDeclInfo>();
        declaration->location = 1;
        declaration->count = count;
        declaration->isArray = count > 1 ? 1 : 0;
        declaration->typeClass = typeClass;
        declaration->size = 4 * count;
        declaration->values.assign(size_t(declaration->size), 0);
        std::memcpy(declaration->values.data(), &binding, 4);
        declaration->readOnly = readOnly;
        declaration->writeOnly = writeOnly;
        declaration->referenced = 1;
        declaration->name = name;
        program->uniforms[name] = declaration.get();
        program->ownedUniforms.push_back(std::move(declaration));
    };
    for (const auto& [name, access] : reflection.storageImages)
        enter(name, UniformImage2D, 1, access.binding, access.nonWritable, access.nonReadable);
    for (const auto& [name, sampled] : reflection.sampledImages)
        enter(name, UniformSampler2D, int32_t(std::max<uint32_t>(sampled.arraySize, 1)), sampled.binding, 1, 0);
}

const char* originOrEmpty(const ShaderObjectRef& stage)
{
    // "<empty>" stands for a missing stage or one without an origin, in log lines.
    return stage && !stage->origin.empty() ? stage->origin.c_str() : "<empty>";
}

// Bytes of one element of a type class; 0 for classes that are never uploaded.
size_t elementBytes(int32_t typeClass)
{
    // Worked: a mat3 is nine floats, 36 bytes, with no padding between elements; samplers and
    // images upload one int unit each.
    switch (typeClass) {
    case UniformFloat:
    case UniformInt:
    case UniformUint:
        return 4;
    case UniformVec2: return 8;
    case UniformVec3: return 12;
    case UniformVec4: return 16;
    case UniformMat3: return 36;
    case UniformMat4: return 64;
    case UniformSampler2D:
    case UniformSamplerCube:
    case UniformImage2D:
    case UniformImage3D:
    case UniformSampler3D:
    case UniformSampler2DArray:
        return 4;
    default:
        return 0;
    }
}

}  // namespace

// ---- Reflection ----

void shaderReflectProgram(ShaderProgram* program)
{
    if (!program)
        return;
    // The table is refilled from scratch: stage declarations first, then whatever reflection adds.
    program->uniforms.clear();
    // Placeholders and SPIR-V records of an earlier reflection drop out of the
    // table here; a caller may still hold one.
    for (auto& declaration : program->ownedUniforms)
        program->retiredUniforms.push_back(std::move(declaration));
    program->ownedUniforms.clear();
    // When two stages declare the same name, the one later in this list owns the table entry.
    for (const ShaderObjectRef* stage : {&program->fragment, &program->vertex, &program->geometry, &program->compute,
                                         &program->tessControl, &program->tessEvaluation}) {
        if (!*stage)
            continue;
        for (auto& declaration : (*stage)->uniforms)
            program->uniforms[declaration->name] = declaration.get();
    }
    // A SPIR-V compute program is reflected from its module alone, and reflectSpirv clears the
    // table the loop above filled.
    if (program->spirv && program->compute) {
        reflectSpirv(program);
        return;
    }
    // Storage blocks without a binding start one above the highest declared binding, uniform
    // blocks fourteen above theirs.
    reflectGLBlocks(program, GL_SHADER_STORAGE_BLOCK, program->storageBlocks, 1);
    reflectGLBlocks(program, GL_UNIFORM_BLOCK, program->uniformBlocks, 14);
    reflectGLUnits(program);
}

// ---- Uniform values ----

UniformDeclInfo* shaderFindUniformByName(ShaderProgram* program, std::string_view name, int32_t typeClass)
{
    // A copy is made because the table is keyed by std::string.
    std::string key(name);
    if (auto it = program->uniforms.find(key); it != program->uniforms.end())
        return it->second;
    LOG_WARNING("No uniform <%s> in shader program <%d> <%s:%s:%s:%s>", key.c_str(), program->glProgram,
                originOrEmpty(program->vertex), originOrEmpty(program->fragment), originOrEmpty(program->geometry),
                originOrEmpty(program->compute));
    // The placeholder goes into the table, so further lookups of the same missing name find it and
    // the warning appears once until the next reflection.
    auto placeholder = std::make_shared<UniformDeclInfo>();
    placeholder->location = -1;
    placeholder->typeClass = typeClass;
    placeholder->count = 1;
    placeholder->isArray = 0;
    // location -1 keeps it from ever being uploaded; its 64 value bytes hold a mat4 before any
    // growth.
    placeholder->size = 0;
    placeholder->values.assign(64, 0);
    placeholder->name = key;
    placeholder->placeholder = 1;
    UniformDeclInfo* declaration = placeholder.get();
    program->uniforms[key] = declaration;
    program->ownedUniforms.push_back(std::move(placeholder));
    return declaration;
}

void shaderWriteUniformValue(UniformDeclInfo* declaration, const void* data, size_t bytes)
{
    if (!declaration || !data || bytes == 0)
        return;
    // A declaration holds its declared elements and no more; only a
    // placeholder, which is never uploaded, takes whatever is written.
    if (declaration->placeholder && declaration->values.size() < bytes)
        declaration->values.resize(bytes, 0);
    // A declaration without value bytes (bool, structures) takes nothing.
    const size_t copied = std::min(bytes, declaration->values.size());
    if (copied > 0)
        std::memcpy(declaration->values.data(), data, copied);
}

UniformDeclInfo* shaderSetUniformValue(ShaderProgram* program, std::string_view name, int32_t typeClass,
                                       const void* data, size_t bytes)
{
    if (!program)
        return nullptr;
    UniformDeclInfo* declaration = shaderFindUniformByName(program, name, typeClass);
    shaderWriteUniformValue(declaration, data, bytes);
    if (program == currentShaderProgram) {
        size_t stride = elementBytes(declaration->typeClass);
        // Worked: a vec4 write of 40 bytes rounds up to 3 elements, capped at the declared count;
        // a type class without a size uploads once, which logs the unknown type.
        int32_t elements = stride ? int32_t(std::min<size_t>((bytes + stride - 1) / stride, size_t(declaration->count)))
                                  : 1;
        // max keeps one upload even when the declared count is 0.
        for (int32_t i = 0; i < std::max(elements, 1); ++i)
            shaderUpdateGLUniformValueArray(program, declaration, i);
    }
    return declaration;
}

void shaderUpdateGLUniformValueArray(ShaderProgram* program, UniformDeclInfo* declaration, int32_t element)
{
    // Placeholders, at location -1, are never uploaded.
    if (!program || !declaration || declaration->location == -1)
        return;
    size_t stride = elementBytes(declaration->typeClass);
    if (stride == 0) {
        LOG_ERROR("Unknown uniform type:%d for uniform name:<%s>", declaration->typeClass, declaration->name.c_str());
    } else if (element >= 0 && size_t(element + 1) * stride <= declaration->values.size()) {
        // Array elements are taken to sit at consecutive locations from the base location.
        GLint location = declaration->location + element;
        const uint8_t* value = declaration->values.data() + size_t(element) * stride;
        switch (declaration->typeClass) {
        case UniformFloat: glUniform1fv(location, 1, reinterpret_cast<const GLfloat*>(value)); break;
        case UniformUint: glUniform1uiv(location, 1, reinterpret_cast<const GLuint*>(value)); break;
        case UniformVec2: glUniform2fv(location, 1, reinterpret_cast<const GLfloat*>(value)); break;
        case UniformVec3: glUniform3fv(location, 1, reinterpret_cast<const GLfloat*>(value)); break;
        case UniformVec4: glUniform4fv(location, 1, reinterpret_cast<const GLfloat*>(value)); break;
        case UniformMat3:
            glUniformMatrix3fv(location, 1, GL_FALSE, reinterpret_cast<const GLfloat*>(value));
            break;
        case UniformMat4:
            glUniformMatrix4fv(location, 1, GL_FALSE, reinterpret_cast<const GLfloat*>(value));
            break;
        default:  // int, and the unit of a sampler or image
            glUniform1iv(location, 1, reinterpret_cast<const GLint*>(value));
            break;
        }
    }
    glGetError();
    // Only the first upload of a program without an error flag runs the GL error check;
    // firstUpload then stays set until a reload clears it.
    if (program->error == 0 && program->firstUpload == 0) {
        checkGlError("UpdateUniformValue:%s (program:%s, %s)", declaration->name.c_str(),
                     originOrEmpty(program->vertex), originOrEmpty(program->fragment));
        program->firstUpload = 1;
    }
}

void checkGlError(const char* format, ...)
{
    // Each pending error is logged with the message formatted again, the arguments started afresh
    // each time; messages over 511 characters are cut.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        char message[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        LOG_INFO("GLError:%s() : (0x%x)", message, unsigned(error));
    }
}

// ---- Engine-provided uniforms ----

void shaderSetOrthoMatrices(ShaderProgram* program, float x, float y, float z, float width, float height, float depth)
{
    // Worked: x 0 and width 2 give l 0 and r 2, so the first row scales by 1 and shifts by -1,
    // taking 0 to -1 and 2 to 1; z from n to f maps to 0 and 1 through 1/(f-n) and -n/(f-n).
    float l = x, r = x + width, b = y, t = y + height, n = z, f = z + depth;
    const float modelview[16] = {
        1, 0, 0, 0,   //
        0, 1, 0, 0,   //
        0, 0, 1, -1,  //
        0, 0, 0, 1,   //
    };
    // Width, height and depth must be nonzero: each difference below is a divisor.
    const float projection[16] = {
        2 / (r - l), 0, 0, -(r + l) / (r - l),  //
        0, 2 / (t - b), 0, -(t + b) / (t - b),  //
        0, 0, 1 / (f - n), -n / (f - n),        //
        0, 0, 0, 1,                             //
    };
    shaderSetUniformValue(program, "mModelview", UniformMat4, modelview, sizeof modelview);
    shaderSetUniformValue(program, "mProjection", UniformMat4, projection, sizeof projection);
}

void shaderSetParticleModifierSize(ShaderProgram* program, const float size[3])
{
    // 12 bytes: the vec3's three floats.
    shaderSetUniformValue(program, "particle_modifier_size", UniformVec3, size, 12);
}

std::vector<std::string_view> splitStringView(std::string_view text, char separator)
{
    // Worked: "a,,b," gives "a" and "b"; empty pieces before, between or after separators are
    // dropped and an empty text gives none. start reaches size + 1 to end the loop.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}
