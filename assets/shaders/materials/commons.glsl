// Shared by the programs that components assemble from text templates and
// by programs written in the editor: the per-entity transform block and the
// built-in vertex index the pulled-vertex stages read.

#ifndef MATERIALS_COMMONS_GLSL
#define MATERIALS_COMMONS_GLSL

// The index of the vertex being processed, for vertex pulling from storage buffers.
#define SYS_VertexIndex uint(gl_VertexID)

// "TransformParamsBuffer" (std140, row_major, 464 bytes).
struct EntityTransformParams {
	mat4 mModel;
	mat4 mView;
	mat4 mNormal;
	mat4 mModelView;
	mat4 mPreviousModelView;
	mat4 mProjection;
	vec4 reserved[5];
};

#endif
