#pragma once
// Scene things: entities with a transform and a name, cameras with their
// matrices, lights with their shadow targets. Only the fields that graph
// evaluation and the frame's executor use exist so far; the rest of the scene
// layer adds its own.

#include "engine/matrix.h"

#include <cstdint>
#include <string>

namespace GFXAPI {
struct Framebuffer;
}

enum class EntityKind : int32_t {
    Object = 0,
    Camera = 1,
    Light = 3,
};

struct Entity {
    explicit Entity(EntityKind kind_ = EntityKind::Object) : kind(kind_) {}
    virtual ~Entity() = default;

    EntityKind kind;
    Vec3 rotation;  // degrees
    Vec3 position;
    Vec3 pivot;
    Vec3 scale = {1.0f, 1.0f, 1.0f};
    Matrix world;
    std::string name;
};

struct Camera : Entity {
    Camera() : Entity(EntityKind::Camera) {}

    float fov = 90.0f;  // degrees
    float nearPlane = 0.1f;
    float farPlane = 10000.0f;
    float aspect = 0.0f;
    float cascadeSplitWeight = 0.75f;
    Matrix projection;
    Matrix view;

protected:
    explicit Camera(EntityKind kind_) : Entity(kind_) {}
};

constexpr int kMaxShadowCascades = 4;

struct Light : Camera {
    Light() : Camera(EntityKind::Light) {}

    // One per cascade in use.
    GFXAPI::Framebuffer* shadowFramebuffers[kMaxShadowCascades] = {};
    uint8_t shadowcasting = 0;
    uint32_t cascadeCount = 1;
    // Cull mode of the shadow pass, in GFXAPI::RenderState numbering (0 front, 1 back, 2 none).
    int32_t culling = 1;
};
