#pragma once
// Lean reference passes ("floors"): plain GL doing the least a pass of ours
// must do for the same result, to judge the pass against in the same
// process. Programs are built at first use and kept.

#include <glbinding/gl/types.h>

#include <array>
#include <cstdint>
#include <vector>

// Textures and the framebuffer that draws into them. Integer colour formats
// are written as integers.
struct LeanTarget {
    gl::GLuint framebuffer = 0;
    std::vector<gl::GLuint> colours;
    std::vector<gl::GLenum> formats;  // of `colours`
    gl::GLuint depth = 0;
    int width = 0;
    int height = 0;
    bool ownsTextures = false;
};

// A texture of the size and format, filled with mid grey (nearest filtering).
gl::GLuint leanTexture(gl::GLenum format, int width, int height);
// New colour textures of the formats and, unless `depthFormat` is GL_NONE, a depth texture.
LeanTarget leanTargetCreate(int width, int height, const std::vector<gl::GLenum>& colourFormats,
                            gl::GLenum depthFormat);
// Over textures someone else owns (the renderer's own targets, say).
LeanTarget leanTargetOver(int width, int height, const std::vector<gl::GLuint>& colours,
                          const std::vector<gl::GLenum>& formats, gl::GLuint depth);
void leanTargetDestroy(LeanTarget& target);
// Draws into the whole target, no blending, culling, scissor or stencil.
void leanTargetBind(const LeanTarget& target);

// One full-screen triangle with `program` into the target (no depth test, no blending).
void leanFullScreen(gl::GLuint program, const LeanTarget& target);
// The same over the rectangle x, y, width, height of the target only.
void leanRect(gl::GLuint program, const LeanTarget& target, int x, int y, int width, int height);
// `program` in 8 x 8 groups over width x height, then a barrier.
void leanDispatch(gl::GLuint program, int width, int height);

// The plain full-screen read/write pass: each input fetched at the pixel,
// their sum written to the target's first colour (a float format).
void leanReadWrite(const std::vector<gl::GLuint>& inputs, const LeanTarget& target);

// Triangles in GL buffers: three floats per vertex, packed, and three 32-bit
// indices per triangle.
struct LeanMesh {
    gl::GLuint positions = 0;
    gl::GLuint indices = 0;
    uint32_t triangles = 0;
};
using LeanMatrix = std::array<float, 16>;  // row-major, vectors multiplied on the right

// The lean draw: `mesh` once per model matrix (instanced; `count` row-major
// 4 x 4 float matrices already in the GL buffer `models`), through
// `viewProjection`, depth-tested and depth-written, a constant written to
// each colour of the target: with four colours, the plain four-target fill
// of the covered pixels; with none, a depth-only shadow map. `cull` is the
// face culled (GL_FRONT, GL_BACK) or GL_NONE, as the draw judged culls, so
// that the same pixels are covered.
void leanDrawInstances(const LeanMesh& mesh, const LeanMatrix& viewProjection, gl::GLuint models, uint32_t count,
                       const LeanTarget& target, gl::GLenum cull = gl::GLenum(0));
// The same with `copies` copies of a shape a GL instance, as instanced
// particles are drawn: `mesh` holds them appended, `verticesPerCopy` vertices
// each, and copy c of instance i takes model i x copies + c; copies past
// `count` are dropped.
void leanDrawCopies(const LeanMesh& mesh, uint32_t copies, uint32_t verticesPerCopy,
                    const LeanMatrix& viewProjection, gl::GLuint models, uint32_t count, const LeanTarget& target,
                    gl::GLenum cull = gl::GLenum(0));
// Clears the target's depth to 1 and its colours to 0.
void leanClear(const LeanTarget& target);

// ---- Floors of the deferred frame's full-screen passes ----

// Position from depth, normal, albedo, roughness and metalness from four
// G-buffer textures (float formats), then GGX specular and Lambert diffuse
// for each of `lights` point lights (at most 16), written to the target's
// first colour.
void leanLights(const gl::GLuint (&gbuffer)[4], int lights, const LeanTarget& target);
// One cube-map lookup per pixel along the view ray.
void leanCubeLookup(gl::GLuint cube, const LeanTarget& target);
// The lean background: a compute pass reading `depth` at each pixel and, where
// nothing was drawn (depth 1), storing one cube-map lookup along the view ray
// into `image` (RGBA16F).
void leanBackground(gl::GLuint depth, gl::GLuint cube, gl::GLuint image, int width, int height);

// The lean light pass over a G-buffer in the renderer's formats: `depth`
// (R32F), `normal` (R32UI, octahedral), `albedo` and `emissive` (RGBA16F),
// `material` (RGBA16UI); for each of `spots` spot lights GGX with a cone and
// a range window and one comparison gather of a 2048 x 2048 shadow map, for
// each of `areas` rectangular lights the two 64 x 64 table reads and the two
// four-edge integrals of linearly transformed cosines, then image-based
// lighting (two lookups of a mip-mapped cube map, one table read); texels
// without a surface (depth 1) are left at once. What a light pass for those
// lights cannot do without, written plainly.
struct LeanGBuffer {
    gl::GLuint depth = 0;
    gl::GLuint normal = 0;
    gl::GLuint albedo = 0;
    gl::GLuint emissive = 0;
    gl::GLuint material = 0;
};
// Textures of those formats at the size, filled with mid grey.
LeanGBuffer leanGBufferCreate(int width, int height);
void leanLightPass(const LeanGBuffer& gbuffer, int spots, int areas, const LeanTarget& target);
// The composite's composite view over a G-buffer in the renderer's formats
// (depth, albedo, normal and material as the light pass reads them) and the
// light pass's `lighting` (RGBA16F), with none of the optional inputs (the
// sample's variant), into `image` (RGBA16F), in 8 x 8 groups: the sky keeps
// its albedo, flat surfaces add the lighting, the others get the lighting
// plus ambient and an eye fill light on their diffuse albedo (the normal
// decoded, the point from the depth along the pixel's ray), then distance
// and height fog (two exponentials). The sample's settings and camera.
void leanComposite(const LeanGBuffer& gbuffer, gl::GLuint lighting, gl::GLuint image, int width, int height);
// The composite's temporal resolve of `current` into `image` (RGBA16F), in 8
// x 8 groups: the 3 x 3 neighbourhood's mean and deviation in YCoCg, the
// point from `depth` reprojected into the previous frame (the sample's
// camera, still), `history` read bilinearly there and clipped into the box
// about the mean, blended with the pixel.
void leanTemporalResolve(gl::GLuint current, gl::GLuint depth, gl::GLuint history, gl::GLuint image, int width,
                         int height);

// ---- Floors of post effects ----

// The lean glow of `source` into the target: `passes` passes of a four-tap
// bilinear blur between two half-size RGBA16F textures (the first reading
// `source` and keeping what exceeds 1), then a full-size merge of the source
// and the upsampled glow.
void leanGlow(gl::GLuint source, int passes, const LeanTarget& target);
// An image blended over `source` into the target, as the 2D image effect
// draws the sample's logo: the source fetched at each pixel, `image` read
// bilinearly (clamped to transparent black) at a point affine in the pixel's
// position, its colour scaled, offset and saturated about its luma, its alpha
// scaled, offset and limited, the two mixed by that alpha.
void leanImageBlend(gl::GLuint source, gl::GLuint image, const LeanTarget& target);
// The lean tone map of `source` (fetched at the pixel) into the target:
// exposure, then `curve` in its plainest closed form (0 clamp, 1 Narkowicz's
// ACES fit, 2 Hable's filmic curve over its white point, 3 x / (1 + x), 4
// Hejl and Burgess-Dawson's fit) and the display gamma of 2.2 (built into
// curve 4); `graded` adds lift, gamma and gain, contrast, saturation and the
// blend with the ungraded colour.
void leanTonemap(gl::GLuint source, int curve, bool graded, const LeanTarget& target);
// Chromatic aberration of `source`: two bilinear reads per channel towards
// the centre, at the scales that "Strength" and "Spread" give.
void leanAberration(gl::GLuint source, float strength, float spread, const LeanTarget& target);
// `source` scaled about the centre by `radial` and shifted evenly by
// `offset`, read bilinearly there and, for red and blue, `separation` pixels
// either side along the shift.
void leanDisplace(gl::GLuint source, const float radial[2], const float offset[2], float separation,
                  const LeanTarget& target);
// Depth of field: the circle of confusion from one fetch of `depth` into an
// RG16F texture of the target's size (the distance and the circle, from the
// planes, the focus distance and scale), then the pixel and six bilinear
// reads of `source` over its circle (fetched), averaged, into the target.
void leanDepthOfField(gl::GLuint depth, gl::GLuint source, float nearPlane, float farPlane, float focus, float scale,
                      const LeanTarget& target);
