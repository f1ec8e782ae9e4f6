#pragma once
// The base of everything placed in a scene: a transform (position, Euler
// rotation in degrees, pivot, scale), the world matrix built from it, an
// optional animator and look-at, and a name. Cameras, lights and objects
// derive from it. A scene does not own its entities: whoever creates one keeps
// it for the rest of the run.

#include "engine/matrix.h"

#include <cstdint>
#include <string>

// Stored as plain integers: never renumber.
enum class EntityKind : int32_t {
    Object = 0,
    Camera = 1,
    Light = 3,
};

enum class LookAtMode : int32_t {
    None = 0,
    Entity = 1,  // look at the target entity's world position
    Point = 2,   // look at the stored point
};

// Source of an animated transform: after evaluate(time) the three outputs hold
// the position, the rotation in degrees and the scale.
class EntityAnimator {
public:
    virtual ~EntityAnimator() = default;
    virtual void evaluate(float time) = 0;

    Vec3 position;
    Vec3 rotation;
    Vec3 scale = {1.0f, 1.0f, 1.0f};
};

struct Entity {
    Entity() = default;
    virtual ~Entity() = default;
    Entity(const Entity&) = default;
    Entity& operator=(const Entity&) = default;

    EntityKind kind = EntityKind::Object;
    uint8_t selected = 0;                // set by the owning component while the editor selects it
    EntityAnimator* animator = nullptr;  // not owned
    LookAtMode lookAtMode = LookAtMode::None;
    Entity* lookAtTarget = nullptr;  // LookAtMode::Entity
    Vec3 lookAtPoint;                // LookAtMode::Point
    Vec3 rotation;                   // degrees, as Matrix::FromEulerDegrees takes them
    Vec3 position;
    Vec3 pivot;  // local point placed at the position
    Vec3 scale = {1.0f, 1.0f, 1.0f};
    Matrix world;  // local to world
    Vec3 boundsMin;
    Vec3 boundsMax;
    // The scene transform counter when the world matrix was last finished.
    int32_t transformStamp = 0;
    // Marks of the transform pass (look-at cycles).
    uint8_t transformFlags = 0;
    std::string name;

protected:
    explicit Entity(EntityKind kind_) : kind(kind_) {}
};

// Evaluates the entity's animator, when it has one, and takes over its
// position and rotation; objects also take its scale, cameras and lights get
// scale 1.
void entUpdateAnimation(Entity* entity, float time);

// world = T * R * S from position, rotation and scale; cameras and lights also
// get their projection (perspective for a field of view above 0, else
// orthographic). Pivot and look-at are applied later by the scene's pass.
void entSetupTransformation(Entity& entity);
