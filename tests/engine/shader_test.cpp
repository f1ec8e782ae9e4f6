/*
 * Tests GL-free shader helpers: splitting the #version directive out of a source, scanning uniform
 * declarations line by line, the FNV-1a 64 hash, and a splitter that drops empty pieces. Each test
 * runs a table of inputs through one function and compares the result with the expected output.
 */
#include "engine/shader.h"
#include "engine/shader_reflect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ShaderVersionLine, FirstDirectiveAnywhereBecomesTheFirstString)
{
    struct Case {
        const char* source;
        const char* versionLine;
        const char* rest;
    };
    const Case cases[] = {
        {"#version 450\nvoid main() {}\n", "#version 450\n", "//ersion 450\nvoid main() {}\n"},
        {"\n#version 430\nvoid main() {}\n", "#version 430\n", "\n//ersion 430\nvoid main() {}\n"},
        {"void main() {}\n", "#version 460\n", "void main() {}\n"},
        {"", "#version 460\n", ""},
        // Inside a comment it counts all the same.
        {"// needs #version 450 core\nvoid main() {}\n", "#version 450 core\n",
         "// needs //ersion 450 core\nvoid main() {}\n"},
        {"#version 440\n#version 450\n", "#version 440\n", "//ersion 440\n#version 450\n"},
        // Without a line end the directive still gets its own line before the defines.
        {"#version 450", "#version 450\n", "//ersion 450"},
        {"#version 460 core\r\nvoid main() {}\r\n", "#version 460 core\r\n", "//ersion 460 core\r\nvoid main() {}\r\n"},
    };
    // The first "#version" found, even inside a comment, becomes versionLine with its own line
    // end. In the rest, its "#v" is overwritten with "//" so the text keeps its length. A source
    // without the directive gets "#version 460\n".
    for (const Case& c : cases) {
        ShaderVersionSplit split = shaderSplitVersionLine(c.source);
        EXPECT_EQ(split.versionLine, c.versionLine) << c.source;
        EXPECT_EQ(split.source, c.rest) << c.source;
    }
    // A version line far longer than any fixed buffer is copied whole.
    std::string longLine = "#version 460 " + std::string(400, ' ') + "\n";
    EXPECT_EQ(shaderSplitVersionLine(longLine + "void main() {}\n").versionLine, longLine);
}

TEST(ShaderScan, DeclarationsMustStartAndEndOnTheirLine)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // Only declarations that start at column 0, end with ';' and have a line end are read. A
    // storage buffer is not a uniform declaration.
    const Case cases[] = {
        {"uniform mat4 mModelview;\n", {"mModelview"}},
        {"  uniform mat4 mModelview;\n", {}},
        {"uniform mat4\n    mModelview;\n", {}},
        {"layout(OUTPUT_FORMAT) uniform image2D imDest;\n", {"imDest"}},
        {"layout(std430) buffer VTXCoords { vec4 v[]; };\n", {}},
        {"uniform float a;\r\nuniform float b;\r\n", {"a", "b"}},
        // A final line without its line feed is not read.
        {"uniform float a;\nuniform float b;", {"a"}},
        {"uniform float a; // strength\n\n\nuniform vec3 b[4];\n", {"a", "b"}},
        {"uniform sampler2D sImage;\nvoid main() {}\n", {"sImage"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const auto& declaration : shaderScanUniformDeclarations(c.text))
            names.push_back(declaration->name);
        EXPECT_EQ(names, c.names) << c.text;
    }
    auto declarations = shaderScanUniformDeclarations("uniform vec3 b[4];\n");
    ASSERT_EQ(declarations.size(), 1u);
    EXPECT_EQ(declarations[0]->count, 4);
    EXPECT_EQ(declarations[0]->typeClass, UniformVec3);
    // 4 elements of vec3 at 12 bytes each give 48 bytes of value storage.
    EXPECT_EQ(declarations[0]->values.size(), 48u);
}

TEST(ShaderCacheHash, IsFnv1a64)
{
    // Fixed expected values pin the function to the standard FNV-1a 64-bit results.
    EXPECT_EQ(shaderFnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(shaderFnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(shaderFnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(SplitStringView, DropsEmptyPieces)
{
    struct Case {
        const char* text;
        std::vector<std::string_view> pieces;
    };
    const Case cases[] = {
        {" rename Strength Glow", {"rename", "Strength", "Glow"}},
        {"", {}},
        {"   ", {}},
        {"one", {"one"}},
        {"a  b ", {"a", "b"}},
    };
    // Leading, trailing and repeated separators produce no empty pieces.
    for (const Case& c : cases)
        EXPECT_EQ(splitStringView(c.text, ' '), c.pieces) << c.text;
}
