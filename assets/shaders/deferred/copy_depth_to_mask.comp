#version 460

// A shadow-map capture's mask: 1 where the shadow pass drew something (depth
// nearer than the cleared 1), 0 where it saw nothing. "DepthToMaskTransferParams"
// is bound by the caller but carries nothing the mask depends on.

layout(local_size_x = 8, local_size_y = 8) in;

uniform sampler2D sTextureDepth;

layout(r8) writeonly uniform image2D imMask;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	// The last groups reach past a side that is no multiple of 8.
	if (any(greaterThanEqual(pixel, imageSize(imMask))))
		return;
	ivec2 last = textureSize(sTextureDepth, 0) - 1;
	float depth = texelFetch(sTextureDepth, min(pixel, last), 0).r;
	imageStore(imMask, pixel, vec4(depth < 1.0 ? 1.0 : 0.0));
}
