/*
 * Holds one row per component type, where the row position is the type id; each row gives the
 * type's key, category, display name and factory. ComponentTypeInfoFor turns an id into its row,
 * falling back to the row at kComponentTypeInvalid for ids out of range. ComponentTypeFindByKey
 * goes the other way, from a key to an id. Factories start null, and ComponentTypeSetFactory fills
 * them only for ids that ComponentTypeHasClass accepts, so the class-less rows keep a null
 * factory.
 */
#include "graph/component_types.h"

#include <algorithm>
#include <iterator>

// The row position is the type id, and kWithoutClass names rows by fixed position. Inserting,
// removing or reordering rows renumbers every type after that point, and those fixed positions
// would then name other types. Every factory is null here until it is registered.
ComponentTypeInfo ComponentTypeTable[kComponentTypeCount] = {
    {"Sceneplayer", ComponentCategory::Scene, "Sceneplayer", nullptr},
    {"Meshrenderer", ComponentCategory::Object, "Renderer: Mesh", nullptr},
    {"Object", ComponentCategory::Object, "Object", nullptr},
    {"DestroyModifier", ComponentCategory::Scene, "Mesh Modifier: Destroy", nullptr},
    {"Raytracer", ComponentCategory::Scene, "Raytracer", nullptr},
    {"Voxelizer", ComponentCategory::Scene, "Voxelizer", nullptr},
    {"Light", ComponentCategory::Scene, "Light", nullptr},
    {"ShadowmapCapture", ComponentCategory::Scene, "Shadowmap Capture", nullptr},
    {"Camera", ComponentCategory::Scene, "Camera", nullptr},
    {"Null", ComponentCategory::Scene, "Null", nullptr},
    {"GlobalParticles", ComponentCategory::Particles, "Global Particles", nullptr},
    {"ParticleContainer", ComponentCategory::Particles, "Particle Container", nullptr},
    {"ParticleEmitterPrimitive", ComponentCategory::Particles, "Particle Emitter: Primitive", nullptr},
    {"ParticleEmitterGeometry", ComponentCategory::Particles, "Particle Emitter: Geometry", nullptr},
    {"ParticleEmitterInstances", ComponentCategory::Particles, "Particle Emitter: Instances", nullptr},
    {"ParticleRendererInstanced", ComponentCategory::Particles, "Particle Renderer: Instanced", nullptr},
    {"ParticleRendererBlended", ComponentCategory::Particles, "Particle Renderer: Blended", nullptr},
    {"ParticleRendererRibbon", ComponentCategory::Particles, "Particle Renderer: Ribbon", nullptr},
    {"ParticleRendererTrails", ComponentCategory::Particles, "Particle Renderer: Trails", nullptr},
    {"ParticleModifierVelocity", ComponentCategory::Particles, "Particle Modifier: Velocity", nullptr},
    {"ParticleModifierColorize", ComponentCategory::Particles, "Particle Modifier: Colorize", nullptr},
    {"ParticleModifierCurl", ComponentCategory::Particles, "Particle Modifier: Curl", nullptr},
    {"ParticleModifierNoiseKill", ComponentCategory::Particles, "Particle Modifier: Noise Kill", nullptr},
    {"ParticleModifierPrimitiveConstraint", ComponentCategory::Particles, "Particle Modifier: Primitive Constraint",
     nullptr},
    {"ParticleModifierSwirl", ComponentCategory::Particles, "Particle Modifier: Swirl", nullptr},
    {"ValueWave", ComponentCategory::Value, "Value: Wave", nullptr},
    {"ValueLinear", ComponentCategory::Value, "Value: Linear", nullptr},
    {"ValueManual", ComponentCategory::Value, "Value: Manual", nullptr},
    {"ValueNoise", ComponentCategory::Value, "Value: Noise", nullptr},
    {"ValueMultiplyAdd", ComponentCategory::Value, "Value: MultiplyAdd", nullptr},
    {"Replicator", ComponentCategory::Instancing, "Instancing: Replicator", nullptr},
    {"InstancingGeometry", ComponentCategory::Instancing, "Instancing: Geometry", nullptr},
    {"InstancingLight", ComponentCategory::Instancing, "Instancing: Light", nullptr},
    {"InstancingImage", ComponentCategory::Instancing, "Instancing: Image", nullptr},
    {"InstancingVoxelizer", ComponentCategory::Instancing, "Instancing: Voxelizer", nullptr},
    {"TextObject", ComponentCategory::Object, "Object: Test", nullptr},
    {"Primitive", ComponentCategory::Object, "Renderer: Primitive", nullptr},
    {"Material", ComponentCategory::Scene, "Material", nullptr},
    {"PostCustom", ComponentCategory::Post, "Post: Custom", nullptr},
    {"PostCustomExternal", ComponentCategory::Post, "Post: CustomExternal", nullptr},
    {"PostTonemap", ComponentCategory::Post, "Post: Tonemap", nullptr},
    {"PostAberration", ComponentCategory::Post, "Post: Aberration", nullptr},
    {"PostDisplace", ComponentCategory::Post, "Post: Displace", nullptr},
    {"PostGlow", ComponentCategory::Post, "Post: Glow", nullptr},
    {"PostSimpleImage2D", ComponentCategory::Post, "Post: SimpleImage2D", nullptr},
    {"PostDepthOfField", ComponentCategory::Post, "Post: DepthOfField", nullptr},
    {"OutputBuffer", ComponentCategory::Post, "Image Output Buffer", nullptr},
    {"RaymarchProcedural", ComponentCategory::Scene, "Raymarcher: Custom", nullptr},
    {"VertexModifierNoise", ComponentCategory::Object, "Vertex Modifier: Noise", nullptr},
    {"VertexModifierTwist", ComponentCategory::Object, "Vertex Modifier: Twist", nullptr},
    {"VertexModifierCustom", ComponentCategory::Object, "Vertex Modifier: Custom", nullptr},
    {"VertexModifierUV", ComponentCategory::Object, "Vertex Modifier: UV", nullptr},
    {"VertexModifierDisplace", ComponentCategory::Object, "Vertex Modifier: Displace", nullptr},
    {"VertexModifierTextureDisplace", ComponentCategory::Object, "Vertex Modifier: Texture Displace", nullptr},
    {"TextureGeneratorKinect", ComponentCategory::Post, "Texture Generator: Kinect", nullptr},
    {"TextureGeneratorCustom", ComponentCategory::Post, "Texture Generator: Custom", nullptr},
    {"TextureGeneratorLoopback", ComponentCategory::Post, "Texture Generator: Audio Loopback", nullptr},
    {"TextureGenerator4PointRamp", ComponentCategory::Post, "Texture Generator: 4 Point Ramp", nullptr},
    {"TextureGeneratorMaskFromDepth", ComponentCategory::Post, "Texture Generator: Mask From Depth", nullptr},
    {"TextureGeneratorMaskFromTags", ComponentCategory::Post, "Texture Generator: Mask From Tags", nullptr},
    {"TextureGeneratorFromNormal", ComponentCategory::Post, "Texture Generator: From Normal", nullptr},
    {"TextureGeneratorFromDepth", ComponentCategory::Post, "Texture Generator: From Depth", nullptr},
    {"SceneGroup", ComponentCategory::Object, "Scene Group", nullptr},
    {"InstanceModifierRandomizer", ComponentCategory::Instancing, "Instance Randomizer", nullptr},
    {"TexProcessCustom", ComponentCategory::Post, "Texture Modifier: Custom", nullptr},
    {"TexProcessMerge", ComponentCategory::Post, "Texture Modifier: Merge", nullptr},
    {"GeometryMirror", ComponentCategory::Object, "Geometry: Mirror", nullptr},
    {"ResourceTexture", ComponentCategory::Resource, "Resource: Texture", nullptr},
    // "Resource" without its "e": saved graphs depend on this spelling.
    {"ResourcImageBuffer", ComponentCategory::Resource, "Resource: ImageBuffer", nullptr},
    {"Invalid", ComponentCategory::Scene, "Invalid", nullptr},
};

const ComponentTypeInfo& ComponentTypeInfoFor(int32_t typeId)
{
    // For example, -1 or kComponentTypeCount itself both return the row at kComponentTypeInvalid,
    // so callers always receive a row and never need a null check.
    if (typeId < 0 || typeId >= kComponentTypeCount)
        return ComponentTypeTable[kComponentTypeInvalid];
    return ComponentTypeTable[typeId];
}

int32_t ComponentTypeFindByKey(std::string_view key)
{
    // Linear and case-sensitive; the first matching row wins, and an unknown key gives -1. For
    // example, the correctly spelled "ResourceImageBuffer" gives -1, because the row's key lacks
    // the "e".
    for (int32_t row = 0; row < kComponentTypeCount; ++row) {
        if (ComponentTypeTable[row].key == key)
            return row;
    }
    return -1;
}

bool ComponentTypeHasClass(int32_t typeId)
{
    // "Object", "DestroyModifier", "GlobalParticles", "ParticleRendererTrails",
    // "TextureGeneratorKinect" and "Invalid" name no class.
    static constexpr int32_t kWithoutClass[] = {2, 3, 10, 18, 54, kComponentTypeInvalid};
    // An id outside the table has no class.
    if (typeId < 0 || typeId >= kComponentTypeCount)
        return false;
    // For example, 18 ("ParticleRendererTrails") is listed and gives false, while 17
    // ("ParticleRendererRibbon") is not listed and gives true.
    return std::find(std::begin(kWithoutClass), std::end(kWithoutClass), typeId) == std::end(kWithoutClass);
}

void ComponentTypeSetFactory(int32_t typeId, ComponentFactory factory)
{
    // A factory for a class-less or out-of-range id is dropped silently, so those rows keep null.
    // Registering the same id again replaces the earlier factory.
    if (ComponentTypeHasClass(typeId))
        ComponentTypeTable[typeId].factory = factory;
}
