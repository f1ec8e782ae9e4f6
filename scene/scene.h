#pragma once
// What one scene player renders: its objects, lights and selectable cameras
// and the camera the frame is seen through, and the per-frame passes over
// them (animation, transforms, shadow cameras). The scene lists entities it
// does not own.

#include "scene/entity_array.h"

#include <cstdint>
#include <vector>

struct Entity;
struct Camera;
struct Light;
struct Object;

struct Scene {
    EntityArray<Object> objects;  // capacity 26 when created
    std::vector<Camera*> cameras;  // index 0 is the scene player's own camera
    EntityArray<Light> lights;    // capacity 18 when created
    Camera* currentCamera = nullptr;
};

// Bumped once per sceneUpdateTransforms; an entity whose transform stamp
// equals it is finished for this pass.
extern int32_t sceneTransformCounter;

Scene* sceneCreate();

// entUpdateAnimation on every object, then light, then camera; nothing for null.
void sceneUpdateAnimation(Scene* scene, float time);
// World matrices, projections and view matrices of every entity: setup of
// objects, lights, cameras; pivot and look-at of objects, cameras, lights;
// view = rigid inverse of world for cameras and lights.
void sceneUpdateTransforms(Scene& scene);
// Pivot and look-at for one entity, once per pass. A look-at target is
// finished first. A chain that leads back to an entity still on its way is cut
// there: that entity is aimed at where it stands (its position is final
// already). An entity targeting itself keeps its own rotation. Each cut is
// logged once per entity.
void entUpdateWorldTransform(Scene& scene, Entity& entity);
// Cascade 0 of every shadow-casting light takes the light's projection.
void sceneUpdateShadowCameras(Scene& scene, Camera* camera);
