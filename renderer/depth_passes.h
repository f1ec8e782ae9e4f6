#pragma once
// Small full-screen passes that prepare depth for other passes: the linear
// depth (screen-space reflections), the half-resolution depth of the current
// set, and the stencil mark of the surfaces the ray tracer handles.

#include <cstdint>

struct Camera;

// "CopyRTMaterialPropertyToStencilParamsBuffer".
struct CopyRTMaterialPropertyToStencilParams {
    int32_t pass;  // 1 full resolution, 2 half resolution
    int32_t reserved[3];
};
static_assert(sizeof(CopyRTMaterialPropertyToStencilParams) == 16);

// View depth of the current set into "txtDeferredLinearDepth".
void deferredLinearizeDepth(const Camera& camera);
// The current half-resolution depth from the current depth; 1.0 where no
// surface was drawn.
void deferredDownsampleDepth();
// Stencil 1 in the current depth and half-resolution depth wherever a
// surface's material is ray traced; depth values stay.
void CopyRTMaterialPropertyToStencil();
