// The G-buffer's packed normal and attribute word ("txtDeferredNormalAttribute",
// R32UI): the unit normal in octahedral form, 12 bits per coordinate in bits
// 0-11 and 12-23, and eight attribute bits in bits 24-31. The octahedral form
// spreads its precision evenly over the sphere; a written normal never packs
// to 0, so a cleared texel (0) reads as "no surface".

vec2 gbufferOctahedronWrap(vec2 v)
{
	return (1.0 - abs(v.yx)) * vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
}

uint gbufferPackNormal(vec3 normal, uint attributes)
{
	float l1 = abs(normal.x) + abs(normal.y) + abs(normal.z);
	vec3 n = l1 > 0.0 ? normal / l1 : vec3(0.0, 0.0, 1.0);
	vec2 folded = n.z >= 0.0 ? n.xy : gbufferOctahedronWrap(n.xy);
	uvec2 q = uvec2(round(clamp(folded * 0.5 + 0.5, 0.0, 1.0) * 4095.0));
	return q.x | (q.y << 12) | ((attributes & 0xFFu) << 24);
}

vec3 gbufferUnpackNormal(uint word)
{
	vec2 folded = vec2(uvec2(word & 0xFFFu, (word >> 12) & 0xFFFu)) / 4095.0 * 2.0 - 1.0;
	vec3 n = vec3(folded, 1.0 - abs(folded.x) - abs(folded.y));
	float t = max(-n.z, 0.0);
	n.x += n.x >= 0.0 ? -t : t;
	n.y += n.y >= 0.0 ? -t : t;
	return normalize(n);
}

uint gbufferUnpackAttributes(uint word)
{
	return word >> 24;
}
