#pragma once
// The fixed set of sampler objects that texture bindings choose from by kind.

#include <glbinding/gl/types.h>

#include <cstdint>

namespace GFXAPI {

// Kind 0 stands for the texture's own parameters.
constexpr int32_t kSamplerKindCount = 12;
// The kinds by what they do (filtering, wrapping).
constexpr int32_t kSamplerLinearRepeat = 1;
constexpr int32_t kSamplerNearestRepeat = 2;
constexpr int32_t kSamplerLinearClamp = 3;
constexpr int32_t kSamplerNearestClamp = 4;
constexpr int32_t kSamplerTrilinearClamp = 5;   // anisotropy 4
constexpr int32_t kSamplerTrilinearRepeat = 6;  // anisotropy 4
constexpr int32_t kSamplerShadowCompare = 11;   // linear, clamp, compares GL_GEQUAL

// GL sampler object of the kind, made on first use and kept; 0 for kind 0 and
// for kinds outside 1..11.
gl::GLuint samplerGet(int32_t kind);

}  // namespace GFXAPI
