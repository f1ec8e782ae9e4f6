/*
 * Tests ReadUniformDeclaration, which parses one GLSL uniform line into a UniformDeclInfo, and the
 * parse tree beneath it. The info carries the name, an array flag and count, a type class, a byte
 * size, and a zero-filled value buffer of that size. Initializer constants and image bindings are
 * copied into that buffer, and floatsOf and intsOf read it back as 4-byte values. Lines are
 * refused when they declare no plain uniform variable, use a literal form the grammar lacks, or
 * give an array count outside 1 to 16384. The last test drives glslParseTree directly and frees
 * the tree's arena afterwards.
 */
#include "engine/uniform_grammar.h"

#include "engine/glsl_parse.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::vector<float> floatsOf(const UniformDeclInfo& info)
{
    // The buffer is read as consecutive 4-byte values; the division drops any trailing partial
    // value.
    std::vector<float> values(info.values.size() / 4);
    std::memcpy(values.data(), info.values.data(), values.size() * 4);
    return values;
}

std::vector<int32_t> intsOf(const UniformDeclInfo& info)
{
    std::vector<int32_t> values(info.values.size() / 4);
    std::memcpy(values.data(), info.values.data(), values.size() * 4);
    return values;
}

std::string repeat(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

}  // namespace

TEST(UniformGrammar, DeclarationsGiveNameCountTypeClassAndSize)
{
    struct Case {
        const char* line;
        const char* name;
        int32_t isArray;
        int32_t count;
        int32_t typeClass;
        int32_t size;
    };
    // The size is the count times the element's bytes: vec4 colors[3] is 3 * 16 = 48 and mat3 is
    // 36. grid[2][3] keeps only its first dimension, 2 * 4 = 8. bones[16384] sits at the largest
    // accepted count, 16384 * 64 bytes.
    const Case cases[] = {
        {"uniform float x;", "x", 0, 1, UniformFloat, 4},
        {"uniform float a[4];", "a", 1, 4, UniformFloat, 16},
        {"uniform float[4] a;", "a", 1, 4, UniformFloat, 16},
        {"uniform int i;", "i", 0, 1, UniformInt, 4},
        {"uniform uint u;", "u", 0, 1, UniformUint, 4},
        {"layout(binding = 0) uniform atomic_uint c;", "c", 0, 1, UniformUint, 4},
        {"uniform vec2 v;", "v", 0, 1, UniformVec2, 8},
        {"uniform highp vec3 v;", "v", 0, 1, UniformVec3, 12},
        {"uniform vec4 colors[3];", "colors", 1, 3, UniformVec4, 48},
        {"uniform mat3 m;", "m", 0, 1, UniformMat3, 36},
        {"uniform mat4 mModelview;", "mModelview", 0, 1, UniformMat4, 64},
        {"uniform sampler2D sImage;", "sImage", 0, 1, UniformSampler2D, 4},
        {"uniform usampler2D sIds;", "sIds", 0, 1, UniformSampler2D, 4},
        {"uniform sampler2DShadow sShadow;", "sShadow", 0, 1, UniformSampler2D, 4},
        {"uniform sampler2D material_textures[64];", "material_textures", 1, 64, UniformSampler2D, 256},
        {"uniform samplerCube sEnv;", "sEnv", 0, 1, UniformSamplerCube, 4},
        {"layout(rgba16f) uniform image2D imDest;", "imDest", 0, 1, UniformImage2D, 4},
        {"layout(r32ui) uniform uimage2D imCount;", "imCount", 0, 1, UniformImage2D, 4},
        {"layout(rgba8) uniform image3D imVolume;", "imVolume", 0, 1, UniformImage3D, 4},
        {"layout(r32ui) uniform coherent uimage3D imVoxels;", "imVoxels", 0, 1, UniformImage3D, 4},
        {"uniform sampler3D sVolume;", "sVolume", 0, 1, UniformSampler3D, 4},
        {"uniform usampler3D sVoxels;", "sVoxels", 0, 1, UniformSampler3D, 4},
        {"uniform sampler2DArray sLayers;", "sLayers", 0, 1, UniformSampler2DArray, 4},
        {"uniform usampler2DArray sIdLayers;", "sIdLayers", 0, 1, UniformSampler2DArray, 4},
        {"uniform sampler2DArrayShadow sCascades;", "sCascades", 0, 1, UniformSampler2DArray, 4},
        // Types without an upload class: recognised, no value buffer.
        {"uniform mat2 m;", "m", 0, 1, UniformOther, 0},
        {"uniform bool b;", "b", 0, 1, UniformOther, 0},
        {"uniform ivec2 size;", "size", 0, 1, UniformOther, 0},
        {"uniform isampler2D sInts;", "sInts", 0, 1, UniformOther, 0},
        {"uniform Light light;", "light", 0, 1, UniformOther, 0},
        // A size given by a name keeps one element.
        {"uniform vec4 lights[MAX_LIGHTS];", "lights", 1, 1, UniformVec4, 16},
        {"uniform float open[];", "open", 1, 1, UniformFloat, 4},
        {"uniform float grid[2][3];", "grid", 1, 2, UniformFloat, 8},
        {"uniform /* note */ float x; // trailing\n", "x", 0, 1, UniformFloat, 4},
        {"uniform mat4 bones[16384];", "bones", 1, 16384, UniformMat4, 16384 * 64},
    };
    for (const Case& c : cases) {
        UniformDeclInfo info;
        // Set to 9 to show that reading resets the location to 0.
        info.location = 9;
        ASSERT_TRUE(ReadUniformDeclaration(c.line, info)) << c.line;
        EXPECT_EQ(info.name, c.name) << c.line;
        EXPECT_EQ(info.isArray, c.isArray) << c.line;
        EXPECT_EQ(info.count, c.count) << c.line;
        EXPECT_EQ(info.typeClass, c.typeClass) << c.line;
        EXPECT_EQ(info.size, c.size) << c.line;
        EXPECT_EQ(info.values.size(), size_t(c.size)) << c.line;
        EXPECT_EQ(info.location, 0) << c.line;
        // Without an initializer the value buffer stays all zero.
        EXPECT_TRUE(std::all_of(info.values.begin(), info.values.end(), [](uint8_t b) { return b == 0; })) << c.line;
    }
}

TEST(UniformGrammar, InitializerConstantsAndImageBindings)
{
    struct FloatCase {
        const char* line;
        std::vector<float> values;
    };
    // Constants of the matching kind are copied in order. vec2(1, 2.5) skips the integer, puts 2.5
    // in the first slot and leaves the second at zero.
    const FloatCase floatCases[] = {
        {"uniform vec3 c = vec3(1.0, 0.5, 0.25);", {1.0f, 0.5f, 0.25f}},
        // Operators are not evaluated: the sign is dropped, only the first constant fits.
        {"uniform float x = -0.5;", {0.5f}},
        {"uniform float x = 1.0 + 2.0;", {1.0f}},
        // Integer constants are not taken for float types.
        {"uniform float x = 1;", {0.0f}},
        {"uniform vec2 v = vec2(1, 2.5);", {2.5f, 0.0f}},
        {"uniform float a, b = 2.0;", {2.0f}},
        {"uniform float x = f();", {0.0f}},
        {"uniform vec4 c[2] = vec4[2](vec4(1.0, 2.0, 3.0, 4.0), vec4(5.0, 6.0, 7.0, 8.0));",
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"uniform float k = 0.123456789;", {0.123456789f}},
    };
    for (const FloatCase& c : floatCases) {
        UniformDeclInfo info;
        ASSERT_TRUE(ReadUniformDeclaration(c.line, info)) << c.line;
        EXPECT_EQ(floatsOf(info), c.values) << c.line;
    }
    // With two declarators the info takes the first name, a, yet keeps the value 2.0 from b's
    // initializer, as the case above shows.
    UniformDeclInfo named;
    ASSERT_TRUE(ReadUniformDeclaration("uniform float a, b = 2.0;", named));
    EXPECT_EQ(named.name, "a");

    struct IntCase {
        const char* line;
        int32_t typeClass;
        std::vector<int32_t> values;
    };
    // For int, the constant 0010 reads as decimal 10 and 1.5 is skipped. For images, the layout
    // binding is stored as the value wherever it sits among the layout ids.
    const IntCase intCases[] = {
        {"uniform int i = 7;", UniformInt, {7}},
        {"uniform int i = 1.5;", UniformInt, {0}},
        {"uniform int i = 0010;", UniformInt, {10}},
        {"layout(binding = 2) uniform image2D img;", UniformImage2D, {2}},
        {"layout(rgba8, binding = 3) uniform writeonly image3D vol;", UniformImage3D, {3}},
        {"layout(binding = 1, rgba8, location = 4) uniform uimage2D last;", UniformImage2D, {1}},
        // Sampler bindings are left to reflection.
        {"layout(binding = 2) uniform sampler2D tex;", UniformSampler2D, {0}},
    };
    for (const IntCase& c : intCases) {
        UniformDeclInfo info;
        ASSERT_TRUE(ReadUniformDeclaration(c.line, info)) << c.line;
        EXPECT_EQ(info.typeClass, c.typeClass) << c.line;
        EXPECT_EQ(intsOf(info), c.values) << c.line;
    }

    // At most 32 constants are taken, even when the array holds more.
    std::string forty = "uniform float a[40] = float[40](";
    for (int i = 0; i < 40; ++i)
        forty += std::to_string(i + 1) + ".0" + (i < 39 ? ", " : ");");
    UniformDeclInfo many;
    ASSERT_TRUE(ReadUniformDeclaration(forty, many));
    std::vector<float> values = floatsOf(many);
    ASSERT_EQ(values.size(), 40u);
    EXPECT_EQ(values[31], 32.0f);
    EXPECT_EQ(values[32], 0.0f);
}

TEST(UniformGrammar, LinesThatDeclareNoUniformVariableAreRefused)
{
    // The refused lines are blocks, buffers and attributes, a missing name, semicolon or
    // initializer, unbalanced parentheses, and literal forms the grammar lacks: exponents, the u
    // suffix and hex.
    const char* lines[] = {
        "uniform Params;",
        "uniform float;",
        "float x;",
        "layout(std140) uniform Params { vec4 p; };",
        "layout(std430) buffer VTXCoords { float v[]; };",
        "uniform float f = 1e3;",
        "uniform float f = 1.5e3;",
        "uniform uint u = 10u;",
        "uniform int i = 0x10;",
        "uniform float x",
        "uniform float x = ;",
        "uniform vec3 c = vec3(1.0, 2.0;",
        "attribute vec3 position;",
        "",
        "uniform",
    };
    for (const char* line : lines) {
        UniformDeclInfo info;
        EXPECT_FALSE(ReadUniformDeclaration(line, info)) << line;
    }
}

TEST(UniformGrammar, ArrayCountsOutOfRangeAreRefusedWithAMessage)
{
    struct Case {
        const char* line;
        const char* message;
    };
    // Counts outside 1 to 16384 are refused and logged. Counts beyond the 32-bit signed range are
    // reported as 2147483647, so 4294967297 does not wrap around to 1.
    const Case cases[] = {
        {"uniform float a[0];", "Uniform <a>: array size 0 is out of range (1 to 16384)"},
        {"uniform mat4 b[16385];", "Uniform <b>: array size 16385 is out of range (1 to 16384)"},
        {"uniform vec4 c[99999999999];", "Uniform <c>: array size 2147483647 is out of range (1 to 16384)"},
        {"uniform sampler2D d[4294967297];", "Uniform <d>: array size 2147483647 is out of range (1 to 16384)"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        UniformDeclInfo info;
        EXPECT_FALSE(ReadUniformDeclaration(c.line, info)) << c.line;
        EXPECT_EQ(log.count(c.message), 1) << log.dump();
    }
}

TEST(UniformGrammar, DeepNestingAndLongListsEndCleanly)
{
    // Deeper than the parser's first 200 stack entries, well within its limit.
    UniformDeclInfo nested;
    // 150 levels of parentheses parse, and the innermost constant is still found.
    ASSERT_TRUE(ReadUniformDeclaration("uniform float x = " + repeat("(", 150) + "2.0" + repeat(")", 150) + ";", nested));
    EXPECT_EQ(floatsOf(nested), std::vector<float>{2.0f});

    // Beyond the stack limit: refused, no crash.
    UniformDeclInfo tooDeep;
    EXPECT_FALSE(ReadUniformDeclaration("uniform float x = " + repeat("(", 12000) + "2.0" + repeat(")", 12000) + ";", tooDeep));

    // Left-recursive lists and operator chains nest as deep as they are long.
    UniformDeclInfo chain;
    // 100000 additions parse without running out of stack, and only the first constant, 3.0, is
    // taken.
    ASSERT_TRUE(ReadUniformDeclaration("uniform float x = 3.0" + repeat(" + 1.0", 100000) + ";", chain));
    EXPECT_EQ(floatsOf(chain), std::vector<float>{3.0f});
    UniformDeclInfo list;
    ASSERT_TRUE(ReadUniformDeclaration("uniform vec2 v = vec2(4.0" + repeat(", 1.0", 100000) + ");", list));
    // A vec2 keeps only two of the 100001 constants: 4.0 and 1.0.
    EXPECT_EQ(floatsOf(list), (std::vector<float>{4.0f, 1.0f}));
}

TEST(UniformGrammar, UnmatchedCharactersGoToStandardOutputAndAreSkipped)
{
    testing::internal::CaptureStdout();
    UniformDeclInfo info;
    // The $, the @ and the trailing carriage return match no token. They are echoed to standard
    // output in order, and the declaration still reads.
    bool read = ReadUniformDeclaration("uniform float $x@;\r", info);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(read);
    EXPECT_EQ(info.name, "x");
    EXPECT_EQ(printed, "$@\r");
}

// List nodes come out flat, in source order; layout lists stay nested.
TEST(UniformGrammar, ParseTreeListsAreFlattened)
{
    GlslScanner scanner;
    GlslParseContext context;
    // Scanner and context must point to each other before parsing; the parser reads its text
    // through the scanner and leaves the tree in context.root.
    scanner.text = "layout(binding = 1, rgba8) uniform float a[2][3], b, c = 1.0;";
    scanner.context = &context;
    context.scanner = &scanner;
    // Zero means the parse succeeded.
    ASSERT_EQ(glslParseTree(&context), 0);
    ParseNode* root = context.root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind, GLSL_TRANSLATION_UNIT);
    ASSERT_EQ(root->childCount, 1);
    ParseNode* list = glslFindNode(root, GLSL_INIT_DECLARATOR_LIST);
    ASSERT_NE(list, nullptr);
    // The three declarators lie flat under one list: a as the single declaration, b and c as init
    // declarators.
    ASSERT_EQ(list->childCount, 3);
    EXPECT_EQ(list->children[0]->kind, GLSL_SINGLE_DECLARATION);
    EXPECT_EQ(list->children[1]->kind, GLSL_INIT_DECLARATOR);
    EXPECT_EQ(list->children[2]->kind, GLSL_INIT_DECLARATOR);
    // The single declaration's third child is the array specifier, with one child per dimension;
    // the second dimension's constant is 3.
    ParseNode* dimensions = list->children[0]->children[2];
    ASSERT_EQ(dimensions->kind, GLSL_ARRAY_SPECIFIER);
    ASSERT_EQ(dimensions->childCount, 2);
    EXPECT_EQ(dimensions->children[1]->children[0]->value.intValue, 3);
    ParseNode* qualifiers = glslFindNode(root, GLSL_TYPE_QUALIFIER_LIST);
    // The layout ids stay under one nested list node, next to the uniform qualifier.
    ASSERT_EQ(qualifiers->childCount, 2);
    EXPECT_EQ(qualifiers->children[0]->kind, GLSL_LAYOUT_QUALIFIER_ID_LIST);
    EXPECT_EQ(qualifiers->children[1]->kind, GLSL_UNIFORM);
    // Frees every node in the context's arena, so root and the nodes found above must not be used
    // after this.
    glslTreeArenaFree(&context);
}
