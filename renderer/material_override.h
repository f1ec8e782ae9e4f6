#pragma once
// The 24 parameters with which every drawing component overrides its
// material per slot (colours, factors, switches, textures, the override
// shader text), and the one function that declares them in the inspector.

#include "graph/cvar.h"

struct Material;

struct MaterialOverrideParams {
    Cvar materialOverride;     // "Material Override": resource of kind 17 (a material node's)
    Cvar diffuse;              // "diffuse": colour
    Cvar emissive;             // "emmisive": colour
    Cvar transparency;         // "transparency" 0..1
    Cvar roughness;            // "roughness" 0..1
    Cvar metalness;            // "metalness" 0..1
    Cvar normalFactor;         // "normal factor" 0..1
    Cvar emissiveFactor;       // "emissive factor" 0..1
    Cvar flat;                 // "flat"
    Cvar reflective;           // "reflective"
    Cvar ssr;                  // "ssr"
    Cvar doublesided;          // "doublesided"
    Cvar shader;               // "shader": the override code
    Cvar material;             // "material"
    Cvar albedoTexture;        // "albedo texture": resource of kind 15
    Cvar emissiveTexture;      // "emissive texture"
    Cvar normalTexture;        // "normal texture"
    Cvar metallicRoughnessTexture;  // "metalic roughness texture"
    Cvar textureMappingMode;   // "texture mapping mode": "Planar", "TriPlanar"
    Cvar triplanarScale;       // "triplanar mapping scale"
    Cvar visible;              // "visible"
    Cvar temporalAccumulation; // "temporal accumulation factor" 0..1
    Cvar shadowmapBias;        // "shadowmap bias" -0.01..0.01
    Cvar terminateRaytracing;  // "terminate raytracing"
    Material* materialPointer = nullptr;
};

// Declares the 24 parameters into the current branch in inspector order, each
// with its holder's current value as the default ("shader": the override
// template, material_override_shader: six disabled blocks, one per function a
// material program lets the user replace).
void registerMaterialOverrideParams(MaterialOverrideParams& params);
