#pragma once
// Reads one uniform declaration line ("layout(binding = 2) uniform image2D imDest;")
// into the record the program tables keep: name, array count, type class, a
// zeroed value buffer holding the initializer's constants, and for images the
// layout binding.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The type classes double as the upload codes of the program tables.
enum UniformTypeClass : int32_t {
    UniformOther = 1,  // bool, double, ivec, mat2, structures...: no value buffer
    UniformFloat = 2,
    UniformInt = 4,
    UniformUint = 8,
    UniformVec2 = 16,
    UniformVec3 = 32,
    UniformVec4 = 64,
    UniformMat3 = 128,
    UniformMat4 = 256,
    UniformSampler2D = 512,
    UniformSamplerCube = 1024,
    UniformImage2D = 2048,
    UniformImage3D = 4096,
    UniformSampler3D = 8192,
    UniformSampler2DArray = 16384,
};

struct UniformDeclInfo {
    std::vector<uint8_t> values;  // `size` bytes (may be longer for placeholders)
    int32_t location = 0;
    int32_t isArray = 0;
    int32_t count = 1;
    uint8_t readOnly = 0;
    uint8_t writeOnly = 0;
    uint8_t referenced = 0;
    int32_t typeClass = UniformOther;
    int32_t size = 0;
    std::string name;
    // Made by a lookup of a name the program lacks: never uploaded, and the
    // only kind of declaration a write may grow.
    uint8_t placeholder = 0;
};

// Array counts above this are refused: no GL implementation has that many
// uniform locations, and the value buffer is sized from it.
constexpr int32_t kMaxUniformArrayCount = 16384;

// True when the text parses and declares a named uniform variable; `info` is
// filled then. On false `info` holds nothing usable.
bool ReadUniformDeclaration(std::string_view text, UniformDeclInfo& info);
