/*
 * Provides lean "floor" versions of the renderer's passes that benchmarks time the real passes
 * against. Each one builds a small GL program at first use, sets fixed uniforms, binds its inputs
 * to texture units 0 upward, and then either draws three vertices into a LeanTarget or dispatches
 * 8 x 8 compute groups over an image. Programs are cached by a string key in one static map.
 * Shared objects (light tables, glow and circle-of-confusion work targets, a border sampler, one
 * vertex array) live in function-local statics and are rebuilt only when the size they depend on
 * changes. Every draw starts from leanTargetBind's state and ends with unbind. Needs a current GL
 * context.
 */
#include "bench/support/floor_passes.h"

#include "bench/support/bench_gl.h"
#include "engine/api/cubemap.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <map>
#include <string>

using namespace gl;

namespace {

// Decides how a colour texture is written and cleared: as float, unsigned integer or signed
// integer outputs.
enum class Kind { Float, Unsigned, Signed };

Kind formatKind(GLenum format)
{
    switch (format) {
    case GL_R8UI: case GL_R16UI: case GL_R32UI: case GL_RG8UI: case GL_RG16UI: case GL_RG32UI:
    case GL_RGBA8UI: case GL_RGBA16UI: case GL_RGBA32UI: case GL_RGB10_A2UI:
        return Kind::Unsigned;
    case GL_R8I: case GL_R16I: case GL_R32I: case GL_RG8I: case GL_RG16I: case GL_RG32I:
    case GL_RGBA8I: case GL_RGBA16I: case GL_RGBA32I:
        return Kind::Signed;
    // Every format not listed counts as Float, including normalized and depth formats.
    default:
        return Kind::Float;
    }
}

bool hasStencil(GLenum format)
{
    // Only these two formats get the depth-stencil attachment point in leanTargetOver. Any other
    // depth format is attached as depth only.
    return format == GL_DEPTH32F_STENCIL8 || format == GL_DEPTH24_STENCIL8;
}

GLuint g_vertexArray = 0;

GLuint vertexArray()
{
    // One vertex array serves every draw here. leanDrawCopies enables attribute 0 on it and
    // disables it again afterwards, so full-screen draws find it with no attributes.
    if (!g_vertexArray)
        glCreateVertexArrays(1, &g_vertexArray);
    return g_vertexArray;
}

// Programs by a key that stands for their text, built at first use: a
// compute program without a vertex stage.
GLuint cachedProgram(const std::string& key, const std::string& vertex, const std::string& other)
{
    // The key is all that is compared, never the text. A key must therefore change whenever the
    // text does; leanLightPass, for example, puts its light counts in the key.
    static std::map<std::string, GLuint> programs;
    auto it = programs.find(key);
    if (it == programs.end()) {
        // An empty vertex text selects a compute program built from `other` alone.
        const GLuint program =
            vertex.empty() ? benchComputeProgram(other.c_str()) : benchProgram(vertex.c_str(), other.c_str());
        it = programs.emplace(key, program).first;
    }
    return it->second;
}

// Leaves the GL state as the renderer's passes expect to find it between passes.
void unbind()
{
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// copies.x: copies of the shape a GL instance, copies.y: vertices a copy (0:
// the mesh is one copy), copies.z: the model count; a copy past it is dropped.
const char* const kLeanDrawVertex = R"(#version 460
layout(location = 0) in vec3 position;
layout(location = 0) uniform mat4 viewProjection;
layout(location = 1) uniform ivec3 copies;
layout(std430, binding = 0, row_major) readonly buffer LeanModels { mat4 models[]; };
void main()
{
    int model = gl_InstanceID * copies.x + (copies.y > 0 ? gl_VertexID / copies.y : 0);
    gl_Position = model < copies.z ? viewProjection * (models[model] * vec4(position, 1.0)) : vec4(0.0);
})";

}  // namespace

// Turns off scissor, blend, stencil and culling, restores all colour writes and sets the viewport
// to the whole target, whatever state the renderer's passes left. The depth test is left alone for
// the caller to set.
void leanTargetBind(const LeanTarget& target)
{
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Makes one level with nearest filtering, cleared to mid grey so that reads return data that is
// not zero.
GLuint leanTexture(GLenum format, int width, int height)
{
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, format, width, height);
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const Kind kind = formatKind(format);
    if (kind == Kind::Float) {
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, grey);
    } else {
        // Integer formats get 128, 128, 128, 1. For signed kinds the same words are passed as
        // GL_INT, and these values have the same bits either way.
        const uint32_t grey[4] = {128, 128, 128, 1};
        glClearTexImage(texture, 0, GL_RGBA_INTEGER,
                        kind == Kind::Unsigned ? GL_UNSIGNED_INT : GL_INT, grey);
    }
    return texture;
}

// Wraps textures without taking them over. ownsTextures stays false, so leanTargetDestroy deletes
// only the framebuffer.
LeanTarget leanTargetOver(int width, int height, const std::vector<GLuint>& colours,
                          const std::vector<GLenum>& formats, GLuint depth)
{
    LeanTarget target;
    target.width = width;
    target.height = height;
    target.colours = colours;
    target.formats = formats;
    target.depth = depth;
    glCreateFramebuffers(1, &target.framebuffer);
    std::vector<GLenum> buffers;
    // Colour i goes to attachment i and draw buffer i, so fragment output location i writes
    // colours[i].
    for (size_t i = 0; i < colours.size(); ++i) {
        glNamedFramebufferTexture(target.framebuffer, GL_COLOR_ATTACHMENT0 + uint32_t(i), colours[i], 0);
        buffers.push_back(GL_COLOR_ATTACHMENT0 + uint32_t(i));
    }
    // A target with no colours gets draw buffer GL_NONE, which lets a depth-only framebuffer draw.
    if (buffers.empty())
        glNamedFramebufferDrawBuffer(target.framebuffer, GL_NONE);
    else
        glNamedFramebufferDrawBuffers(target.framebuffer, GLsizei(buffers.size()), buffers.data());
    if (depth) {
        GLint internal = 0;
        // The attachment point follows the depth texture's own internal format.
        glGetTextureLevelParameteriv(depth, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        glNamedFramebufferTexture(target.framebuffer,
                                  hasStencil(GLenum(internal)) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  depth, 0);
    }
    return target;
}

LeanTarget leanTargetCreate(int width, int height, const std::vector<GLenum>& colourFormats, GLenum depthFormat)
{
    std::vector<GLuint> colours;
    for (GLenum format : colourFormats)
        colours.push_back(leanTexture(format, width, height));
    GLuint depth = 0;
    // A depth format of GL_NONE makes a target without depth.
    if (depthFormat != GL_NONE) {
        glCreateTextures(GL_TEXTURE_2D, 1, &depth);
        glTextureStorage2D(depth, 1, depthFormat, width, height);
    }
    LeanTarget target = leanTargetOver(width, height, colours, colourFormats, depth);
    // From here on leanTargetDestroy deletes the colour and depth textures as well as the
    // framebuffer.
    target.ownsTextures = true;
    // A new target starts cleared: colours at zero of their kind, depth at 1 and stencil at 0.
    leanClear(target);
    return target;
}

void leanTargetDestroy(LeanTarget& target)
{
    glDeleteFramebuffers(1, &target.framebuffer);
    if (target.ownsTextures) {
        glDeleteTextures(GLsizei(target.colours.size()), target.colours.data());
        if (target.depth)
            glDeleteTextures(1, &target.depth);
    }
    // Resets every field, width and height 0 included. A static target that is destroyed therefore
    // no longer matches any size and is rebuilt on next use.
    target = LeanTarget{};
}

void leanClear(const LeanTarget& target)
{
    for (size_t i = 0; i < target.colours.size(); ++i) {
        const GLint slot = GLint(i);
        // The clear call has to match the attachment's kind, so each slot gets a zero of its own
        // type.
        switch (formatKind(target.formats[i])) {
        case Kind::Float: {
            const float zero[4] = {};
            glClearNamedFramebufferfv(target.framebuffer, GL_COLOR, slot, zero);
            break;
        }
        case Kind::Unsigned: {
            const GLuint zero[4] = {};
            glClearNamedFramebufferuiv(target.framebuffer, GL_COLOR, slot, zero);
            break;
        }
        case Kind::Signed: {
            const GLint zero[4] = {};
            glClearNamedFramebufferiv(target.framebuffer, GL_COLOR, slot, zero);
            break;
        }
        }
    }
    if (target.depth) {
        // Clears obey the depth and stencil write masks, so both are opened first. They are left
        // open afterwards.
        glDepthMask(GL_TRUE);
        glStencilMask(0xFFFFFFFFu);
        glClearNamedFramebufferfi(target.framebuffer, GL_DEPTH_STENCIL, 0, 1.0f, 0);
    }
}

void leanFullScreen(GLuint program, const LeanTarget& target)
{
    leanRect(program, target, 0, 0, target.width, target.height);
}

// Binds the target, then narrows the viewport to the rectangle and turns the depth test off,
// leaving it off. The program is drawn as three vertices on the shared vertex array.
void leanRect(GLuint program, const LeanTarget& target, int x, int y, int width, int height)
{
    leanTargetBind(target);
    glViewport(x, y, width, height);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(program);
    glBindVertexArray(vertexArray());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    unbind();
}

// Groups are 8 x 8 to match the local size of this file's compute programs, rounded up. A width of
// 1001 gives 126 groups (1008 invocations), and the shaders' bounds checks drop the extra 7.
void leanDispatch(GLuint program, int width, int height)
{
    glUseProgram(program);
    glDispatchCompute(GLuint(width + 7) / 8, GLuint(height + 7) / 8, 1);
    // All barrier bits, so any later read of the image sees the writes, whatever path it reads
    // them by.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glUseProgram(0);
}

// Builds a fragment program that sums one texelFetch per input at the pixel. The text depends only
// on the input count, so "read" plus the count serves as its key.
void leanReadWrite(const std::vector<GLuint>& inputs, const LeanTarget& target)
{
    std::string fragment = "#version 460\n";
    std::string sum = "vec4(0.0)";
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string n = std::to_string(i);
        fragment += "layout(binding = " + n + ") uniform sampler2D input" + n + ";\n";
        sum += " + texelFetch(input" + n + ", p, 0)";
    }
    fragment += "layout(location = 0) out vec4 colour;\n"
                "void main()\n{\n    ivec2 p = ivec2(gl_FragCoord.xy);\n    colour = " +
                sum + ";\n}\n";
    const GLuint program = cachedProgram("read" + std::to_string(inputs.size()), kBenchFullScreenVertex, fragment);
    for (size_t i = 0; i < inputs.size(); ++i) {
        glBindTextureUnit(GLuint(i), inputs[i]);
        glBindSampler(GLuint(i), 0);
    }
    leanFullScreen(program, target);
}

void leanDrawInstances(const LeanMesh& mesh, const LeanMatrix& viewProjection, GLuint models, uint32_t count,
                       const LeanTarget& target, GLenum cull)
{
    // One copy per instance and 0 vertices per copy: GL instance i draws model i.
    leanDrawCopies(mesh, 1, 0, viewProjection, models, count, target, cull);
}

// Instance i draws `copies` models. Each vertex takes model i * copies + vertexID /
// verticesPerCopy. For example, copies 4, 24 vertices a copy and count 10 give (10 + 3) / 4 = 3
// instances and 12 model slots. The last instance's copies 2 and 3 map to models 10 and 11, which
// are not below 10, so their vertices collapse to one point and nothing of them is drawn.
void leanDrawCopies(const LeanMesh& mesh, uint32_t copies, uint32_t verticesPerCopy, const LeanMatrix& viewProjection,
                    GLuint models, uint32_t count, const LeanTarget& target, GLenum cull)
{
    // One program per set of output kinds: a constant in each colour.
    std::string key = "draw";
    std::string fragment = "#version 460\n";
    std::string body;
    for (size_t i = 0; i < target.colours.size(); ++i) {
        const std::string n = std::to_string(i);
        const Kind kind = formatKind(target.formats[i]);
        const char* type = kind == Kind::Float ? "vec4" : kind == Kind::Unsigned ? "uvec4" : "ivec4";
        // Adds one letter per colour output, so that two floats and one unsigned give "drawffu".
        // The fragment text depends only on these kinds, in order.
        key += kind == Kind::Float ? 'f' : kind == Kind::Unsigned ? 'u' : 'i';
        fragment += "layout(location = " + n + ") out " + type + " out" + n + ";\n";
        body += "    out" + n + " = " + type + (kind == Kind::Float ? "(0.5, 0.25, 0.75, 1.0)" : "(7, 3, 5, 1)") + ";\n";
    }
    fragment += "void main()\n{\n" + body + "}\n";
    const GLuint program = cachedProgram(key, kLeanDrawVertex, fragment);

    leanTargetBind(target);
    // GL_NONE leaves culling off, as leanTargetBind set it.
    if (cull != GL_NONE) {
        glEnable(GL_CULL_FACE);
        glCullFace(cull);
    }
    // Depth test "less" with writes on, so overlapping triangles are resolved by depth.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glUseProgram(program);
    // The transpose flag reads the matrix's data as rows. The model buffer is declared row_major
    // in the shader, so both take the same layout.
    glProgramUniformMatrix4fv(program, 0, 1, GL_TRUE, viewProjection.data());
    glProgramUniform3i(program, 1, GLint(copies), GLint(verticesPerCopy), GLint(count));
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, models);
    const GLuint array = vertexArray();
    // The attribute is set up on every draw, because each mesh brings its own buffers. Positions
    // are three tightly packed floats.
    glEnableVertexArrayAttrib(array, 0);
    glVertexArrayAttribFormat(array, 0, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(array, 0, 0);
    glVertexArrayVertexBuffer(array, 0, mesh.positions, 0, 3 * sizeof(float));
    glVertexArrayElementBuffer(array, mesh.indices);
    glBindVertexArray(array);
    glDrawElementsInstanced(GL_TRIANGLES, GLsizei(mesh.triangles * 3), GL_UNSIGNED_INT, nullptr,
                            GLsizei((count + copies - 1) / copies));
    // Unsets the element buffer, attribute and storage buffer, so the shared vertex array is left
    // empty for full-screen draws.
    glVertexArrayElementBuffer(array, 0);
    glDisableVertexArrayAttrib(array, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    // Culling is turned off whether or not this draw enabled it.
    glDisable(GL_CULL_FACE);
    unbind();
}

// ---- Floors of the deferred frame's full-screen passes ----

namespace {

// Reads four G-buffer textures per pixel. The position comes from the pixel's place and the stored
// depth, scaled by 10, not from a camera. Each of up to 16 point lights then adds a GGX
// distribution, a Schlick-GGX geometry term and Schlick Fresnel, divided by the squared distance.
const char* const kLights = R"(#version 460
layout(binding = 0) uniform sampler2D g0;
layout(binding = 1) uniform sampler2D g1;
layout(binding = 2) uniform sampler2D g2;
layout(binding = 3) uniform sampler2D g3;
layout(location = 0) uniform int lightCount;
layout(location = 1) uniform vec4 lights[16];
layout(location = 0) out vec4 colour;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 a = texelFetch(g0, p, 0);
    vec4 n4 = texelFetch(g1, p, 0);
    vec4 m = texelFetch(g2, p, 0);
    float depth = texelFetch(g3, p, 0).r;
    vec3 position = vec3(gl_FragCoord.xy / vec2(textureSize(g0, 0)), depth) * 10.0;
    vec3 n = normalize(n4.xyz * 2.0 - 1.0);
    vec3 v = normalize(-position);
    float alpha = max(m.r * m.r, 1e-3);
    vec3 f0 = mix(vec3(0.04), a.rgb, m.g);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < lightCount; ++i) {
        vec3 toLight = lights[i].xyz - position;
        float distanceSquared = dot(toLight, toLight);
        vec3 l = toLight * inversesqrt(distanceSquared);
        vec3 h = normalize(l + v);
        float nl = max(dot(n, l), 0.0);
        float nv = max(dot(n, v), 1e-4);
        float nh = max(dot(n, h), 0.0);
        float d = alpha * alpha / (3.14159 * pow(nh * nh * (alpha * alpha - 1.0) + 1.0, 2.0));
        float k = alpha * 0.5;
        float g = nl / (nl * (1.0 - k) + k) * nv / (nv * (1.0 - k) + k);
        vec3 f = f0 + (1.0 - f0) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
        vec3 specular = d * g * f / (4.0 * nv * max(nl, 1e-4));
        sum += (a.rgb / 3.14159 * (1.0 - m.g) + specular) * nl * lights[i].w / distanceSquared;
    }
    colour = vec4(sum, 1.0);
})";

// One cube-map read per pixel, along a direction built from the pixel's place in a 1920 x 1080
// frame.
const char* const kCube = R"(#version 460
layout(binding = 0) uniform samplerCube sky;
layout(location = 0) out vec4 colour;
void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(1920.0, 1080.0) * 2.0 - 1.0;
    colour = texture(sky, normalize(vec3(uv.x * 1.6, uv.y * 0.9, 1.0)));
})";

// Writes the sky only where the depth is 1, meaning nothing was drawn there. Other pixels and
// invocations outside the image leave the target as it was.
const char* const kBackground = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D depth;
layout(binding = 1) uniform samplerCube sky;
layout(binding = 0, rgba16f) writeonly uniform image2D target;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(target);
    if (any(greaterThanEqual(p, size)) || texelFetch(depth, p, 0).r < 1.0)
        return;
    vec2 uv = (vec2(p) + 0.5) / vec2(size) * 2.0 - 1.0;
    imageStore(target, p, textureLod(sky, normalize(vec3(uv.x * 1.6, uv.y * 0.9, 1.0)), 0.0));
})";

// The composite view of the composite with none of its optional inputs (the
// sample's variant): surfaces get the lighting plus ambient and a fill from
// the eye on their diffuse albedo, then distance and height fog; flat ones
// their albedo plus the lighting; the sky its albedo. The view distance comes
// from the stored depth, the point from a world-space ray a pixel that is
// linear in the pixel's position (made on the processor); the exponentials
// are base 2 with their scales folded in.
const char* const kComposite = R"(
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D depthTexture;
layout(binding = 1) uniform sampler2D albedoTexture;
layout(binding = 2) uniform usampler2D normalTexture;
layout(binding = 3) uniform usampler2D materialTexture;
layout(binding = 4) uniform sampler2D lightingTexture;
layout(binding = 0, rgba16f) writeonly uniform image2D target;
layout(location = 0) uniform vec3 planes;  // near + far, far - near, 2 near far
layout(location = 1) uniform vec3 rayX;    // ray = (x + 0.5) rayX + (y + 0.5) rayY + rayBase
layout(location = 2) uniform vec3 rayY;
layout(location = 3) uniform vec3 rayBase;
layout(location = 4) uniform vec3 ambient;
layout(location = 5) uniform vec3 fill;
layout(location = 6) uniform vec3 fogColour;
layout(location = 7) uniform vec4 fog;     // -log2(e) / range, -log2(e) / height, density, eye height
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(target))))
        return;
    float depth = texelFetch(depthTexture, p, 0).r;
    vec3 albedo = texelFetch(albedoTexture, p, 0).rgb;
    uint word = texelFetch(normalTexture, p, 0).r;
    uint material = texelFetch(materialTexture, p, 0).r;
    vec3 light = texelFetch(lightingTexture, p, 0).rgb;
    vec3 colour = albedo;
    if (depth < 1.0) {
        if ((word & 0x02000000u) != 0u) {
            colour = albedo + light;
        } else {
            vec3 n = benchDecodeNormal(word);
            float distance = planes.z / max(planes.x - depth * planes.y, 1e-6);
            vec2 centre = vec2(p) + 0.5;
            vec3 ray = centre.x * rayX + (centre.y * rayY + rayBase);
            float inverseLength = inversesqrt(dot(ray, ray));
            float facing = min(abs(dot(n, ray)) * inverseLength, 1.0);
            vec3 diffuse = albedo * (1.0 - float(material & 0xFFu) * (1.0 / 255.0));
            colour = light + diffuse * (ambient + fill * facing);
            float eyeDistance = distance / inverseLength;
            float height = max(fog.w + distance * ray.y, 0.0);
            float amount = (1.0 - exp2(eyeDistance * fog.x)) * mix(1.0, exp2(height * fog.y), fog.z);
            colour = mix(colour, fogColour, clamp(amount, 0.0, 1.0));
        }
    }
    imageStore(target, p, vec4(max(colour, 0.0), 1.0));
})";

// The temporal resolve: the 3 x 3 neighbourhood's mean and deviation in
// YCoCg, the point reprojected into the previous frame (its clip x, y and w
// linear in the pixel's position for a view distance, folded on the
// processor), the history read there, clipped towards the mean into the box
// and blended with the pixel.
const char* const kTemporalResolve = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D current;
layout(binding = 1) uniform sampler2D depthTexture;
layout(binding = 2) uniform sampler2D history;
layout(binding = 0, rgba16f) writeonly uniform image2D target;
layout(location = 0) uniform vec4 planes;  // near + far, far - near, 2 near far, far
layout(location = 1) uniform vec3 clipX;   // previous (u w, v w, w) = distance ((x + 0.5) clipX + (y + 0.5) clipY + clipBase) + clipOrigin
layout(location = 2) uniform vec3 clipY;
layout(location = 3) uniform vec3 clipBase;
layout(location = 4) uniform vec3 clipOrigin;
layout(location = 5) uniform vec2 blendGamma;
vec3 toYCoCg(vec3 c)
{
    float rb = c.r + c.b;
    return vec3(0.25 * rb + 0.5 * c.g, 0.5 * (c.r - c.b), 0.5 * c.g - 0.25 * rb);
}
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(target);
    if (any(greaterThanEqual(p, size)))
        return;
    vec4 centre = texelFetch(current, p, 0);
    vec3 now = toYCoCg(centre.rgb);
    vec3 mean = vec3(0.0);
    vec3 squares = vec3(0.0);
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            vec3 c = x == 0 && y == 0 ? now
                                      : toYCoCg(texelFetch(current, clamp(p + ivec2(x, y), ivec2(0), size - 1), 0).rgb);
            mean += c;
            squares += c * c;
        }
    }
    mean *= 1.0 / 9.0;
    vec3 deviation = sqrt(max(squares * (1.0 / 9.0) - mean * mean, 0.0));
    float depth = texelFetch(depthTexture, p, 0).r;
    float distance = depth >= 1.0 ? planes.w : planes.z / max(planes.x - depth * planes.y, 1e-6);
    vec2 pixel = vec2(p) + 0.5;
    vec3 clip = distance * (pixel.x * clipX + (pixel.y * clipY + clipBase)) + clipOrigin;
    vec2 uv = clip.xy / clip.z;
    vec3 result = centre.rgb;
    if (clip.z > 0.0 && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)))) {
        vec3 past = toYCoCg(textureLod(history, uv, 0.0).rgb);
        vec3 offset = past - mean;
        vec3 units = abs(offset / (deviation * blendGamma.y + 1e-4));
        float largest = max(units.x, max(units.y, units.z));
        past = largest > 1.0 ? mean + offset / largest : past;
        vec3 c = mix(past, now, blendGamma.x);
        result = vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z);
    }
    imageStore(target, p, vec4(max(result, 0.0), centre.a));
})";

// Unit i gets inputs[i] to match `binding = i` in the shaders. Sampler 0 unbinds any sampler
// object so that the texture's own filtering applies.
void bindInputs(const std::vector<GLuint>& inputs)
{
    for (size_t i = 0; i < inputs.size(); ++i) {
        glBindTextureUnit(GLuint(i), inputs[i]);
        glBindSampler(GLuint(i), 0);
    }
}

}  // namespace

void leanLights(const GLuint (&gbuffer)[4], int lights, const LeanTarget& target)
{
    // Sets the lights each call: 16 on a 4 x 4 grid. x = (i % 4) * 3 - 4 gives -4, -1, 2, 5, z =
    // (i / 4) * 2 gives 0, 2, 4, 6, the height is 6 and the strength 50.
    const GLuint program = cachedProgram("lights", kBenchFullScreenVertex, kLights);
    bindInputs({gbuffer[0], gbuffer[1], gbuffer[2], gbuffer[3]});
    float values[16][4];
    for (int i = 0; i < 16; ++i) {
        values[i][0] = float(i % 4) * 3.0f - 4.0f;
        values[i][1] = 6.0f;
        values[i][2] = float(i / 4) * 2.0f;
        values[i][3] = 50.0f;
    }
    // Clamped to the shader's 16-entry array. A count of 0 or less runs the loop zero times.
    glProgramUniform1i(program, 0, std::min(lights, 16));
    glProgramUniform4fv(program, 1, 16, &values[0][0]);
    leanFullScreen(program, target);
}

void leanCubeLookup(GLuint cube, const LeanTarget& target)
{
    const GLuint program = cachedProgram("cube", kBenchFullScreenVertex, kCube);
    glBindTextureUnit(0, cube);
    glBindSampler(0, 0);
    leanFullScreen(program, target);
}

void leanBackground(GLuint depth, GLuint cube, GLuint image, int width, int height)
{
    const GLuint program = cachedProgram("background", "", kBackground);
    bindInputs({depth, cube});
    // The image goes to unit 0 as write-only rgba16f, the format the shader declares.
    glBindImageTexture(0, image, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    leanDispatch(program, width, height);
}

namespace {

// The sample's camera: at (0, 5, -17) looking down a quarter, 45 degrees
// high, planes at 0.5 and 200, the image 1920 x 1080 wide.
struct LeanCamera {
    float right[3] = {1.0f, 0.0f, 0.0f};
    // up and forward are unit vectors at right angles. forward's y over z is -0.25, so the view
    // drops one unit for every four it moves ahead.
    float up[3] = {0.0f, 0.9701425f, 0.2425356f};
    float forward[3] = {0.0f, -0.2425356f, 0.9701425f};
    float position[3] = {0.0f, 5.0f, -17.0f};
    float nearPlane = 0.5f;
    float farPlane = 200.0f;
    float tangent = 0.41421356f;  // tan(45 / 2 degrees)
};

}  // namespace

void leanComposite(const LeanGBuffer& gbuffer, GLuint lighting, GLuint image, int width, int height)
{
    const GLuint program = cachedProgram("composite", "", std::string("#version 460\n") + kBenchDecodeNormal + kComposite);
    const LeanCamera camera;
    const float aspect = float(width) / float(height);
    // Ray steps per pixel. At 1920 x 1080, sx = 2 * 0.4142 * 1.778 / 1920 ≈ 0.00077.
    const float sx = 2.0f * camera.tangent * aspect / float(width);
    const float sy = 2.0f * camera.tangent / float(height);
    float rayX[3], rayY[3], rayBase[3];
    for (int i = 0; i < 3; ++i) {
        rayX[i] = camera.right[i] * sx;
        rayY[i] = camera.up[i] * sy;
        // rayBase is the ray through the image's corner: forward minus tangent * aspect along
        // right and minus tangent along up. Pixel centres then span -tangent * aspect to +tangent
        // * aspect across the width.
        rayBase[i] = camera.forward[i] - camera.right[i] * camera.tangent * aspect - camera.up[i] * camera.tangent;
    }
    const float n = camera.nearPlane, f = camera.farPlane;
    const float log2e = 1.44269504f;
    // With n 0.5 and f 200, the shader's 2nf / (n + f - d (f - n)) gives 0.5 at d = -1 and 200 at
    // d = 1.
    glProgramUniform3f(program, 0, n + f, f - n, 2.0f * n * f);
    glProgramUniform3fv(program, 1, 1, rayX);
    glProgramUniform3fv(program, 2, 1, rayY);
    glProgramUniform3fv(program, 3, 1, rayBase);
    // Ambient 0.05 grey, eye fill 0.02 grey and black fog.
    glProgramUniform3f(program, 4, 0.05f, 0.05f, 0.05f);
    glProgramUniform3f(program, 5, 0.02f, 0.02f, 0.02f);
    glProgramUniform3f(program, 6, 0.0f, 0.0f, 0.0f);
    // exp2(x * -log2(e) / 1000) equals exp(-x / 1000), so both fogs fall off over 1000 units. The
    // density is 0.2 and the eye height is the camera's 5.
    glProgramUniform4f(program, 7, -log2e / 1000.0f, -log2e / 1000.0f, 0.2f, camera.position[1]);
    bindInputs({gbuffer.depth, gbuffer.albedo, gbuffer.normal, gbuffer.material, lighting});
    glBindImageTexture(0, image, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    leanDispatch(program, width, height);
}

void leanTemporalResolve(GLuint current, GLuint depth, GLuint history, GLuint image, int width, int height)
{
    const GLuint program = cachedProgram("temporal resolve", "", kTemporalResolve);
    // The camera has not moved since the previous frame: the point lands on
    // its own pixel (u w = x w / width, v w = y w / height, w the distance).
    const LeanCamera camera;
    const float n = camera.nearPlane, f = camera.farPlane;
    // The fourth plane value is far: pixels at depth 1 or more reproject from the far distance.
    glProgramUniform4f(program, 0, n + f, f - n, 2.0f * n * f, f);
    // clip = distance * ((x + 0.5) / width, (y + 0.5) / height, 1), so uv = clip.xy / clip.z is
    // the pixel's own centre. For pixel 0 of 1920 that is 0.5 / 1920.
    glProgramUniform3f(program, 1, 1.0f / float(width), 0.0f, 0.0f);
    glProgramUniform3f(program, 2, 0.0f, 1.0f / float(height), 0.0f);
    glProgramUniform3f(program, 3, 0.0f, 0.0f, 1.0f);
    glProgramUniform3f(program, 4, 0.0f, 0.0f, 0.0f);
    // The current pixel weighs 0.25 against the history, and the clip box is 0.75 deviations wide.
    glProgramUniform2f(program, 5, 0.25f, 0.75f);
    bindInputs({current, depth, history});
    glBindImageTexture(0, image, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    leanDispatch(program, width, height);
}

// ---- The lean light pass ----

namespace {

// Per pixel: five G-buffer reads; SPOTS spot lights, each windowed to 40 units and coned, with one
// 2 x 2 shadow gather on a fixed matrix blended bilinearly; AREAS rectangle lights by linearly
// transformed cosines, for both specular and diffuse; and environment lighting split into a
// table-weighted reflection and irradiance at the top level. SPOTS and AREAS are macros put in
// front of the text, as is benchDecodeNormal. Pixels at depth 1 output zero.
const char* const kLightPass = R"(
layout(binding = 0) uniform sampler2D gDepth;
layout(binding = 1) uniform usampler2D gNormal;
layout(binding = 2) uniform sampler2D gAlbedo;
layout(binding = 3) uniform sampler2D gEmissive;
layout(binding = 4) uniform usampler2D gMaterial;
layout(binding = 5) uniform sampler2DShadow shadowMap;
layout(binding = 6) uniform sampler2D ltc1;
layout(binding = 7) uniform sampler2D ltc2;
layout(binding = 8) uniform samplerCube environment;
layout(binding = 9) uniform sampler2D brdfTable;
layout(location = 0) out vec4 colour;

const float PI = 3.14159265;

vec3 brdf(vec3 n, vec3 v, vec3 l, vec3 diffuse, vec3 f0, float alpha)
{
    vec3 h = normalize(l + v);
    float nl = clamp(dot(n, l), 0.0, 1.0);
    float nv = max(dot(n, v), 1e-4);
    float nh = clamp(dot(n, h), 0.0, 1.0);
    float a2 = alpha * alpha;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    float distribution = a2 / max(PI * d * d, 1e-7);
    float visibility = 0.5 / max(nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2), 1e-7);
    vec3 f = f0 + (1.0 - f0) * pow(1.0 - clamp(dot(l, h), 0.0, 1.0), 5.0);
    return ((1.0 - f) * diffuse / PI + f * distribution * visibility) * nl;
}

vec3 edge(vec3 a, vec3 b)
{
    float c = clamp(dot(a, b), -0.9999, 0.9999);
    float theta = acos(c);
    return cross(a, b) * (theta / sin(theta));
}

float ltc(mat3 toLocal, vec3 p, vec3 c0, vec3 c1, vec3 c2, vec3 c3)
{
    vec3 a = normalize(toLocal * (c0 - p));
    vec3 b = normalize(toLocal * (c1 - p));
    vec3 c = normalize(toLocal * (c2 - p));
    vec3 d = normalize(toLocal * (c3 - p));
    return max((edge(a, b) + edge(b, c) + edge(c, d) + edge(d, a)).z, 0.0) / (2.0 * PI);
}

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float depth = texelFetch(gDepth, pixel, 0).r;
    if (depth >= 1.0) {
        colour = vec4(0.0);
        return;
    }
    uvec4 material = texelFetch(gMaterial, pixel, 0);
    vec3 n = benchDecodeNormal(texelFetch(gNormal, pixel, 0).r);
    vec3 albedo = texelFetch(gAlbedo, pixel, 0).rgb;
    vec3 sum = texelFetch(gEmissive, pixel, 0).rgb;
    vec2 uv = gl_FragCoord.xy / vec2(textureSize(gDepth, 0));
    vec3 position = vec3(uv * 2.0 - 1.0, 1.0) * (0.5 / max(1.0 - depth * 0.99, 1e-3));
    vec3 v = normalize(-position);
    float metalness = float(material.x & 0xFFu) / 255.0;
    float roughness = float((material.x >> 8) & 0xFFu) / 255.0;
    vec3 diffuse = albedo * (1.0 - metalness);
    vec3 f0 = mix(vec3(0.04), albedo, metalness);
    float alpha = max(roughness * roughness, 2e-3);
    for (int i = 0; i < SPOTS; ++i) {
        vec3 toLight = vec3(float(i) * 3.0 - 2.0, 6.0, 4.0) - position;
        float distance = length(toLight);
        vec3 l = toLight / max(distance, 1e-4);
        float ratio = distance / 40.0;
        float window = clamp(1.0 - ratio * ratio * ratio * ratio, 0.0, 1.0);
        float cone = smoothstep(0.8, 0.9, dot(-l, normalize(vec3(0.2, -1.0, 0.3))));
        vec4 clip = mat4(0.8, 0.1, 0.0, 0.0, 0.0, 0.7, 0.2, 0.2, 0.1, 0.0, 0.6, 0.6, 0.0, 0.3, 0.1, 1.0) *
                    vec4(position + n * 0.01, 1.0);
        vec3 ndc = clip.xyz / clip.w;
        vec2 at = (ndc.xy * 0.5 + 0.5) * 2048.0 - 0.5;
        vec2 f = fract(at);
        vec4 shadowed = textureGather(shadowMap, (floor(at) + 1.0) / 2048.0, ndc.z - 1e-4);
        float lit = 1.0 - mix(mix(shadowed.w, shadowed.z, f.x), mix(shadowed.x, shadowed.y, f.x), f.y);
        sum += vec3(PI * 120.0) * window * window / max(distance * distance, 1e-4) * cone * lit *
               brdf(n, v, l, diffuse, f0, alpha);
    }
    for (int i = 0; i < AREAS; ++i) {
        vec3 center = vec3(float(i) * 2.0 - 7.0, 5.0, -5.0);
        vec3 side = vec3(1.5, 0.0, 0.0);
        vec3 up = vec3(0.0, 1.2, 0.8);
        float nv = clamp(dot(n, v), 0.0, 1.0);
        vec2 tableAt = vec2(roughness, sqrt(1.0 - nv)) * (63.0 / 64.0) + 0.5 / 64.0;
        vec4 t1 = textureLod(ltc1, tableAt, 0.0);
        vec4 t2 = textureLod(ltc2, tableAt, 0.0);
        mat3 minv = mat3(vec3(t1.x, 0.0, t1.z), vec3(0.0, 1.0, 0.0), vec3(t1.y, 0.0, t1.w));
        vec3 tangent = normalize(v - n * dot(v, n) + vec3(1e-4, 0.0, 0.0));
        mat3 frame = transpose(mat3(tangent, cross(n, tangent), n));
        vec3 c0 = center - side - up, c1 = center + side - up, c2 = center + side + up, c3 = center - side + up;
        float specular = ltc(minv * frame, position, c0, c3, c2, c1);
        float lambert = ltc(frame, position, c0, c3, c2, c1);
        vec3 fresnel = f0 * t2.x + (1.0 - f0) * t2.y;
        sum += vec3(PI * 40.0 / 9.0) * (diffuse * lambert + fresnel * specular);
    }
    float maxLod = float(textureQueryLevels(environment) - 1);
    float nv = clamp(dot(n, v), 0.0, 1.0);
    vec2 split = textureLod(brdfTable, vec2(nv, roughness), 0.0).rg;
    vec3 specularRadiance = textureLod(environment, reflect(-v, n), roughness * maxLod).rgb;
    vec3 irradiance = textureLod(environment, n, maxLod).rgb;
    sum += specularRadiance * (f0 * split.x + split.y) + irradiance * diffuse;
    colour = vec4(sum, 1.0);
})";

// The textures the light pass reads besides the G-buffer, all holding constant data made here.
struct LightTables {
    GLuint shadowMap = 0;
    GLuint ltc1 = 0;
    GLuint ltc2 = 0;
    GLuint environment = 0;
    GLuint brdf = 0;
};

const LightTables& lightTables()
{
    static LightTables tables;
    // Built on the first call. A non-zero shadow map marks the set as done.
    if (tables.shadowMap)
        return tables;
    glCreateTextures(GL_TEXTURE_2D, 1, &tables.shadowMap);
    glTextureStorage2D(tables.shadowMap, 1, GL_DEPTH_COMPONENT32F, 2048, 2048);
    const float half = 0.5f;
    // The whole map sits at 0.5. With compare mode on and GEQUAL, the gather returns a pass
    // wherever the reference is at least 0.5.
    glClearTexImage(tables.shadowMap, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &half);
    glTextureParameteri(tables.shadowMap, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTextureParameteri(tables.shadowMap, GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
    glTextureParameteri(tables.shadowMap, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(tables.shadowMap, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The three 64 x 64 tables are made grey by leanTexture, then switched to linear and clamped,
    // because the shader's table reads fall between texels.
    for (GLuint* table : {&tables.ltc1, &tables.ltc2, &tables.brdf}) {
        *table = leanTexture(GL_RGBA16F, 64, 64);
        glTextureParameteri(*table, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(*table, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTextureParameteri(*table, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTextureParameteri(*table, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // The environment as the frame's: faces of the converted maps' size, every
    // level, read trilinearly with anisotropy 4 and clamped, as the light
    // pass's environment sampler reads it.
    int levels = 1;
    // Counts the full mip chain. For a 256-texel face, shifts 1 to 8 leave a non-zero size and
    // shift 9 does not, giving 9 levels.
    while ((kCubemapFaceSize >> levels) != 0)
        ++levels;
    glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &tables.environment);
    glTextureStorage2D(tables.environment, levels, GL_RGBA16F, GLsizei(kCubemapFaceSize), GLsizei(kCubemapFaceSize));
    const float sky[4] = {0.3f, 0.5f, 0.8f, 1.0f};
    // Every level is cleared, so reads at any level up to maxLod, which the shader uses, find the
    // sky colour.
    for (int level = 0; level < levels; ++level)
        glClearTexImage(tables.environment, level, GL_RGBA, GL_FLOAT, sky);
    glTextureParameteri(tables.environment, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTextureParameteri(tables.environment, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(tables.environment, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(tables.environment, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTextureParameteri(tables.environment, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTextureParameterf(tables.environment, GL_TEXTURE_MAX_ANISOTROPY_EXT, 4.0f);
    return tables;
}

}  // namespace

// Depth R32F, normal R32UI, albedo and emissive RGBA16F, material RGBA16UI, all grey from
// leanTexture. The order follows the fields' order, the same order benchLeanGBufferOf fills.
LeanGBuffer leanGBufferCreate(int width, int height)
{
    return {leanTexture(GL_R32F, width, height), leanTexture(GL_R32UI, width, height),
            leanTexture(GL_RGBA16F, width, height), leanTexture(GL_RGBA16F, width, height),
            leanTexture(GL_RGBA16UI, width, height)};
}

void leanLightPass(const LeanGBuffer& gbuffer, int spots, int areas, const LeanTarget& target)
{
    // The counts go into both the text and the key, so each spot and area pair gets its own
    // program.
    const std::string counts = "#define SPOTS " + std::to_string(spots) + "\n#define AREAS " + std::to_string(areas);
    const std::string fragment = "#version 460\n" + counts + "\n" + kBenchDecodeNormal + kLightPass;
    const LightTables& tables = lightTables();
    // The order matches the shader's bindings 0 to 9.
    bindInputs({gbuffer.depth, gbuffer.normal, gbuffer.albedo, gbuffer.emissive, gbuffer.material, tables.shadowMap,
                tables.ltc1, tables.ltc2, tables.environment, tables.brdf});
    leanFullScreen(cachedProgram("light pass " + counts, kBenchFullScreenVertex, fragment), target);
}

// ---- Floors of post effects ----

namespace {

// Four bilinear taps diagonal to the point: one texel out on the first pass and 0.75 texel after.
// Their mean minus `first` is floored at zero.
const char* const kGlowBlur = R"(#version 460
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform float first;
layout(location = 1) uniform vec2 targetTexel;
layout(location = 0) out vec4 colour;
void main()
{
    vec2 texel = 1.0 / vec2(textureSize(source, 0));
    vec2 uv = gl_FragCoord.xy * targetTexel;
    vec2 offset = texel * (first > 0.5 ? 1.0 : 0.75);
    vec3 sum = texture(source, uv - offset).rgb + texture(source, uv + vec2(offset.x, -offset.y)).rgb +
               texture(source, uv + vec2(-offset.x, offset.y)).rgb + texture(source, uv + offset).rgb;
    colour = vec4(max(sum * 0.25 - first, vec3(0.0)), 1.0);
})";

// Adds the glow, read at the pixel's relative place so that a half-size glow lines up, to the
// source pixel, keeping the source's alpha.
const char* const kGlowMerge = R"(#version 460
layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D glow;
layout(location = 0) out vec4 colour;
void main()
{
    vec4 image = texelFetch(source, ivec2(gl_FragCoord.xy), 0);
    colour = vec4(image.rgb + texture(glow, gl_FragCoord.xy / vec2(textureSize(source, 0))).rgb, image.a);
})";

// The picture's texel at a point affine in the pixel's position, its colour
// scaled, offset and saturated about its luma, its alpha scaled, offset and
// limited, then blended over the source by that alpha.
const char* const kImageBlend = R"(#version 460
layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D image;
layout(location = 0) uniform vec4 axes;    // the picture's point = x axes.xy + y axes.zw + offset
layout(location = 1) uniform vec2 offset;
layout(location = 2) uniform vec4 scales;  // colour scale, colour base, alpha scale, alpha base
layout(location = 3) uniform float saturation;
layout(location = 0) out vec4 colour;
void main()
{
    vec4 s = texelFetch(source, ivec2(gl_FragCoord.xy), 0);
    vec4 c = textureLod(image, gl_FragCoord.x * axes.xy + (gl_FragCoord.y * axes.zw + offset), 0.0);
    vec3 rgb = c.rgb * scales.x + scales.y;
    rgb = mix(vec3(dot(rgb, vec3(0.2126, 0.7152, 0.0722))), rgb, saturation);
    float a = clamp(c.a * scales.z + scales.w, 0.0, 1.0);
    colour = vec4(mix(s.rgb, rgb, a), s.a);
})";

void linearClamp(GLuint texture)
{
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

void leanGlow(GLuint source, int passes, const LeanTarget& target)
{
    static LeanTarget work[2];
    // Two half-size work targets, rebuilt only when the target's half size changes. A fresh static
    // has width 0, so the first call builds them.
    if (work[0].width != target.width / 2 || work[0].height != target.height / 2) {
        for (LeanTarget& half : work) {
            if (half.framebuffer)
                leanTargetDestroy(half);
            half = leanTargetCreate(target.width / 2, target.height / 2, {GL_RGBA16F}, GL_NONE);
            linearClamp(half.colours[0]);
        }
    }
    const GLuint blur = cachedProgram("glow blur", kBenchFullScreenVertex, kGlowBlur);
    const GLuint merge = cachedProgram("glow merge", kBenchFullScreenVertex, kGlowMerge);
    GLuint from = source;
    // Ping-pongs between the work targets, with passes below 1 run once. With passes 3: source to
    // work 0, to work 1, to work 0, and the merge reads work 0.
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
        const LeanTarget& to = work[pass % 2];
        // first = 1 on the first pass keeps only what is brighter than 1. Later passes subtract
        // nothing.
        glProgramUniform1f(blur, 0, pass == 0 ? 1.0f : 0.0f);
        glProgramUniform2f(blur, 1, 1.0f / float(to.width), 1.0f / float(to.height));
        bindInputs({from});
        leanFullScreen(blur, to);
        from = to.colours[0];
    }
    bindInputs({source, from});
    leanFullScreen(merge, target);
}

void leanImageBlend(GLuint source, GLuint image, const LeanTarget& target)
{
    const GLuint program = cachedProgram("image blend", kBenchFullScreenVertex, kImageBlend);
    // Linear, clamped to transparent black, as pictures are read.
    static GLuint border = 0;
    if (!border) {
        glCreateSamplers(1, &border);
        glSamplerParameteri(border, GL_TEXTURE_MIN_FILTER, GLint(GL_LINEAR));
        glSamplerParameteri(border, GL_TEXTURE_MAG_FILTER, GLint(GL_LINEAR));
        glSamplerParameteri(border, GL_TEXTURE_WRAP_S, GLint(GL_CLAMP_TO_BORDER));
        glSamplerParameteri(border, GL_TEXTURE_WRAP_T, GLint(GL_CLAMP_TO_BORDER));
        const float clear[4] = {};
        // A zero border colour makes reads outside the picture transparent, so alpha 0 leaves the
        // source pixel untouched there.
        glSamplerParameterfv(border, GL_TEXTURE_BORDER_COLOR, clear);
    }
    // The sample's logo: a fifth of the height, right of and below the
    // centre, its rows flipped; "Blend" at 0.85 of its alpha.
    const float w = float(target.width), h = float(target.height);
    // u = 4.5 x / w - 2.7 runs from 0 to 1 as x goes from 0.6 to about 0.82 of the width. v = 3.6
    // - 4.5 y / h is 0 at 0.8 of the height and 1 at about 0.58.
    glProgramUniform4f(program, 0, 4.5f / w, 0.0f, 0.0f, -4.5f / h);
    glProgramUniform2f(program, 1, -2.7f, 4.5f - 0.9f);
    // Colour scale 1 with base 0, alpha scale 0.85 with base 0. A saturation of 1 leaves the
    // colour as it is.
    glProgramUniform4f(program, 2, 1.0f, 0.0f, 0.85f, 0.0f);
    glProgramUniform1f(program, 3, 1.0f);
    bindInputs({source, image});
    glBindSampler(1, border);
    leanFullScreen(program, target);
    // Unbinds the sampler so the next user of unit 1 reads with the texture's own settings.
    glBindSampler(1, 0);
}

namespace {

// Each curve in its plainest closed form, then the display gamma (Haarm's fit
// has it built in); GRADED adds the grade of the tone map's documentation.
const char* const kTonemap = R"(
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform float exposure;
layout(location = 1) uniform vec3 lift;
layout(location = 2) uniform vec3 gain;
layout(location = 3) uniform vec3 exponent;
layout(location = 4) uniform vec4 contrast;
layout(location = 5) uniform vec2 saturationBlend;
layout(location = 0) out vec4 colour;
vec3 hable(vec3 x)
{
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.02 / 0.3;
}
vec3 curve(vec3 x)
{
#if CURVE == 0
    return pow(clamp(x, 0.0, 1.0), vec3(1.0 / 2.2));
#elif CURVE == 1
    return pow(clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0), vec3(1.0 / 2.2));
#elif CURVE == 2
    return pow(clamp(hable(2.0 * x) / hable(vec3(11.2)), 0.0, 1.0), vec3(1.0 / 2.2));
#elif CURVE == 3
    return pow(x / (1.0 + x), vec3(1.0 / 2.2));
#else
    vec3 y = max(x - 0.004, 0.0);
    return clamp(y * (6.2 * y + 0.5) / (y * (6.2 * y + 1.7) + 0.06), 0.0, 1.0);
#endif
}
void main()
{
    vec4 s = texelFetch(source, ivec2(gl_FragCoord.xy), 0);
    vec3 display = curve(max(s.rgb, 0.0) * exposure);
#if GRADED
    vec3 v = lift + (gain - lift) * pow(display, 1.0 / exponent);
    v = (v - 0.5) * (contrast.rgb + contrast.a) + 0.5;
    vec3 graded = mix(vec3(dot(v, vec3(0.2126, 0.7152, 0.0722))), v, saturationBlend.x);
    display = max(mix(display, graded, saturationBlend.y), 0.0);
#endif
    colour = vec4(display, s.a);
})";

// Two bilinear reads per channel towards the centre, at the scales given.
const char* const kAberration = R"(#version 460
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform vec3 near;
layout(location = 1) uniform vec3 far;
layout(location = 0) out vec4 colour;
void main()
{
    vec2 c = gl_FragCoord.xy / vec2(textureSize(source, 0)) - 0.5;
    vec4 g0 = texture(source, 0.5 + c * near.g), g1 = texture(source, 0.5 + c * far.g);
    colour = 0.5 * vec4(texture(source, 0.5 + c * near.r).r + texture(source, 0.5 + c * far.r).r, g0.g + g1.g,
                        texture(source, 0.5 + c * near.b).b + texture(source, 0.5 + c * far.b).b, g0.a + g1.a);
})";

// The image shifted evenly and scaled about the centre; red and blue read a
// separation either side along the shift, which grows with it.
const char* const kDisplace = R"(#version 460
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform vec2 radial;
layout(location = 1) uniform vec2 offset;
layout(location = 2) uniform float separation;
layout(location = 0) out vec4 colour;
void main()
{
    vec2 size = vec2(textureSize(source, 0));
    vec2 uv = gl_FragCoord.xy / size;
    vec2 p = 0.5 + (uv - 0.5) * radial + offset;
    vec2 shift = (p - uv) * size;
    float pixels = length(shift);
    vec2 s = pixels > 0.0 ? shift / pixels * separation * min(1.0, length(p - uv) * 10.0) / size : vec2(0.0);
    vec4 centre = texture(source, p);
    colour = vec4(texture(source, p + s).r, centre.g, texture(source, p - s).b, centre.a);
})";

// The circle of confusion from the depth's distance, and the distance.
const char* const kCircle = R"(#version 460
layout(binding = 0) uniform sampler2D depth;
layout(location = 0) uniform vec4 lens;  // near, far, focus, scale
layout(location = 0) out vec2 circle;
void main()
{
    float d = texelFetch(depth, ivec2(gl_FragCoord.xy), 0).r;
    float z = min(2.0 * lens.x * lens.y / (lens.y + lens.x - d * (lens.y - lens.x)), lens.y);
    circle = vec2(clamp((1.0 / lens.z - 1.0 / z) * lens.w, -1.0, 1.0), z / lens.y);
})";

// The pixel and six bilinear reads over its circle, averaged.
const char* const kCircleBlur = R"(#version 460
layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D circle;
layout(location = 0) out vec4 colour;
const vec2 kTaps[6] = vec2[6](vec2(1.0, 0.0), vec2(-0.5, 0.866), vec2(-0.5, -0.866), vec2(0.25, 0.433),
                              vec2(-0.5, 0.0), vec2(0.25, -0.433));
void main()
{
    vec2 size = vec2(textureSize(source, 0));
    vec2 uv = gl_FragCoord.xy / size;
    vec2 radius = abs(texelFetch(circle, ivec2(gl_FragCoord.xy), 0).r) * 8.0 / size;
    vec4 sum = texture(source, uv);
    for (int i = 0; i < 6; ++i)
        sum += texture(source, uv + kTaps[i] * radius);
    colour = sum / 7.0;
})";

}  // namespace

// CURVE 0 to 3 pick the listed curves and any other value the last one. GRADED 1 adds the lift,
// gain, exponent, contrast and saturation grade. Both values are in the text and the key, so each
// combination is its own program.
void leanTonemap(GLuint source, int curve, bool graded, const LeanTarget& target)
{
    const std::string defines = "#version 460\n#define CURVE " + std::to_string(curve) + "\n#define GRADED " +
                                (graded ? "1" : "0") + "\n";
    const GLuint program = cachedProgram("tonemap " + defines, kBenchFullScreenVertex, defines + kTonemap);
    // Exposure 0.8. The grade values follow: lift, gain, exponent, contrast (rgb plus the shared
    // fourth value) and saturation with its blend.
    glProgramUniform1f(program, 0, 0.8f);
    glProgramUniform3f(program, 1, 0.02f, 0.0f, 0.01f);
    glProgramUniform3f(program, 2, 1.0f, 0.95f, 1.02f);
    glProgramUniform3f(program, 3, 1.1f, 0.9f, 1.0f);
    glProgramUniform4f(program, 4, 0.1f, 0.0f, -0.05f, 1.0f);
    glProgramUniform2f(program, 5, 0.9f, 0.8f);
    bindInputs({source});
    leanFullScreen(program, target);
}

void leanAberration(GLuint source, float strength, float spread, const LeanTarget& target)
{
    const GLuint program = cachedProgram("aberration", kBenchFullScreenVertex, kAberration);
    // Each channel's scale about the centre is 1 - 0.01 * (strength * t ± spread). With strength 2
    // and spread 1 at t 0.25: red 0.985, green 0.995, blue 1.005.
    const auto scales = [&](float t) {
        return std::array<float, 3>{1.0f - 0.01f * (strength * t + spread), 1.0f - 0.01f * strength * t,
                                    1.0f - 0.01f * (strength * t - spread)};
    };
    // The near set at t 0.25 and the far set at 0.75 are the shader's two reads per channel.
    glProgramUniform3fv(program, 0, 1, scales(0.25f).data());
    glProgramUniform3fv(program, 1, 1, scales(0.75f).data());
    bindInputs({source});
    leanFullScreen(program, target);
}

void leanDisplace(GLuint source, const float radial[2], const float offset[2], float separation,
                  const LeanTarget& target)
{
    const GLuint program = cachedProgram("displace", kBenchFullScreenVertex, kDisplace);
    // Both two-float arrays go straight to the shader: a scale about the centre and an even shift,
    // in texture units.
    glProgramUniform2fv(program, 0, 1, radial);
    glProgramUniform2fv(program, 1, 1, offset);
    glProgramUniform1f(program, 2, separation);
    bindInputs({source});
    leanFullScreen(program, target);
}

void leanDepthOfField(GLuint depth, GLuint source, float nearPlane, float farPlane, float focus, float scale,
                      const LeanTarget& target)
{
    static LeanTarget circle;
    // A full-size RG16F target for the circle and the distance, rebuilt only when the size
    // changes.
    if (circle.width != target.width || circle.height != target.height) {
        if (circle.framebuffer)
            leanTargetDestroy(circle);
        circle = leanTargetCreate(target.width, target.height, {GL_RG16F}, GL_NONE);
    }
    const GLuint circleProgram = cachedProgram("circle of confusion", kBenchFullScreenVertex, kCircle);
    const GLuint blur = cachedProgram("circle blur", kBenchFullScreenVertex, kCircleBlur);
    // The circle is (1 / focus - 1 / z) * scale, clamped to ±1. With near 0.5, far 200, focus 10
    // and z 20 it is 0.05 * scale. The blur spreads |circle| * 8 pixels.
    glProgramUniform4f(circleProgram, 0, nearPlane, farPlane, focus, scale);
    bindInputs({depth});
    leanFullScreen(circleProgram, circle);
    // The second pass reads the circle target the first pass just wrote, so the two draws must run
    // in this order.
    bindInputs({source, circle.colours[0]});
    leanFullScreen(blur, target);
}
