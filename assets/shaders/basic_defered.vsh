#version 460

// Full-screen passes of the deferred renderer. Vertices come from the
// deferred plane's storage buffers: the quad's corners ("VTXCoords"), their
// texture coordinates ("VTXUV0") and the view ray through each corner
// ("VTXDeferredProjectionPlane", camera space at distance 1 in front of the
// eye, with z stored as -1). The plane's own matrices put the quad over the
// whole screen.

#include <shaders/deferred/deferred_common.glsl>

layout(std430) readonly buffer VTXCoords {
	float coords[];
} vtx_coords;

layout(std430) readonly buffer VTXUV0 {
	float uv0[];
} vtx_uv0;

layout(std430) readonly buffer VTXDeferredProjectionPlane {
	float rays[];
} vtx_rays;

// Set by the full-screen composite helper and the draw scopes; the plane's
// own matrices are used instead.
uniform mat4 mModelview;
uniform mat4 mProjection;
uniform int vtx_builtin_buffers;

out vec2 vTexcoord0;
out vec3 vViewRay;

void main() {
	uint idx = uint(gl_VertexID);
	vec3 position = vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);
	gl_Position = deferred_basic.projection * (deferred_basic.modelview * vec4(position, 1.0));
	vTexcoord0 = vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);
	vec3 ray = vec3(vtx_rays.rays[idx * 3 + 0], vtx_rays.rays[idx * 3 + 1], vtx_rays.rays[idx * 3 + 2]);
	vViewRay = vec3(ray.xy, -ray.z);
}
