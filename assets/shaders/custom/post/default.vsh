#version 460

// Vertex stage of the external custom post effects: the full-screen quad.

layout(std430) readonly buffer VTXCoords {
	float coords[];
} vtx_coords;

layout(std430) readonly buffer VTXUV0 {
	float uv0[];
} vtx_uv0;

uniform mat4 mModelview;
uniform mat4 mProjection;

out vec2 vTexcoord0;

void main() {
	uint idx = uint(gl_VertexID);
	vec3 position = vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);
	gl_Position = mProjection * mModelview * vec4(position, 1.0);
	vTexcoord0 = vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);
}
