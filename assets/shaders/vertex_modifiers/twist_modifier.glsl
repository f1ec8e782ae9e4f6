// Twist vertex modifier: turns the vertex about the twist axis through the
// modifier's centre by an angle proportional to its height along the axis,
// weighted by a falloff curve of the distance inside the modifier's radius.
// Runs in object space: the modifier's frame is placed in the object's space
// by W, its matrix with its parents' (so "Position" and "Rotation" move it).

#ifndef VERTEX_MODIFIER_TWIST_GLSL
#define VERTEX_MODIFIER_TWIST_GLSL

// 436 bytes as the CPU fills them (448 with the std140 tail).
struct VertexModifierTwistParams
{
    mat4 world_inverse;
    mat4 world;
    mat4 modifier;
    mat4 modifier_inverse;
    mat4 object_to_modifier; // M^-1 W
    mat4 modifier_to_object;
    vec3 twist_axis;         // in the modifier's frame
    float twist_angle;       // radians per unit of height
    vec3 position;
    int blend_mode;          // 0 blend the angle, 1 blend the turned position
    vec3 radius;
    int falloff_row;         // row of s_Curves
    int inverse_falloff;
};

float vmTwistFalloff(VertexModifierTwistParams params, vec3 local)
{
    float d = length(local / max(abs(params.radius), vec3(1e-6)));
    float w = d < 1.0 ? globalSampleRow(s_Curves, params.falloff_row, 1.0 - d).r : 0.0;
    return params.inverse_falloff != 0 ? 1.0 - w : w;
}

// Rodrigues' rotation of p about the unit axis a.
vec3 vmTwistRotate(vec3 p, vec3 a, float angle)
{
    float c = cos(angle);
    float s = sin(angle);
    return p * c + cross(a, p) * s + a * dot(a, p) * (1.0 - c);
}

void vertex_modifier_twist_apply(VertexModifierTwistParams params, inout VertexInput v)
{
    float axisLength = length(params.twist_axis);
    if (axisLength < 1e-6)
        return;
    vec3 axis = params.twist_axis / axisLength;
    vec3 local = (params.world_inverse * vec4(v.pos, 1.0)).xyz;
    // Normals go by the inverse transposes: W^T into the frame, W^-T back.
    vec3 normal = transpose(mat3(params.world)) * v.norm;
    float weight = vmTwistFalloff(params, local);
    float angle = params.twist_angle * dot(local, axis);

    // Blending the angle turns by angle x weight; blending the position mixes
    // the whole turn in by the weight. One turn either way: a software
    // rasteriser would run both sides of a branch.
    bool blendAngle = params.blend_mode == 0;
    float turn = blendAngle ? angle * weight : angle;
    float share = blendAngle ? 1.0 : weight;
    vec3 turned = mix(local, vmTwistRotate(local, axis, turn), share);
    vec3 turnedNormal = mix(normal, vmTwistRotate(normal, axis, turn), share);
    v.pos = (params.world * vec4(turned, 1.0)).xyz;
    vec3 n = transpose(mat3(params.world_inverse)) * turnedNormal;
    v.norm = length(n) > 1e-12 ? normalize(n) : v.norm;
}

#endif
