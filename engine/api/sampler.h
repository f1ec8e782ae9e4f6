#pragma once
// The fixed set of sampler objects that texture bindings choose from by kind.

#include <glbinding/gl/types.h>

#include <cstdint>

namespace GFXAPI {

// Kind 0 stands for the texture's own parameters.
constexpr int32_t kSamplerKindCount = 12;

// GL sampler object of the kind, made on first use and kept; 0 for kind 0 and
// for kinds outside 1..11.
gl::GLuint samplerGet(int32_t kind);

}  // namespace GFXAPI
