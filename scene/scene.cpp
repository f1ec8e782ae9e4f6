/*
 * Runs the per-frame passes over a scene: animation of every entity, then world transforms, then
 * the shadow cascades. sceneUpdateTransforms sets up every entity first, then applies pivot and
 * look-at through entUpdateWorldTransform, then derives view matrices. sceneTransformCounter is
 * bumped once per pass and stamped on each entity when it is finished, so an entity reached early
 * as someone's look-at target is not done twice. The kInProgress bit in transformFlags marks
 * entities that are partway through, so a look-at chain that loops back is found and cut.
 */
#include "scene/scene.h"

#include "engine/log.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"

int32_t sceneTransformCounter = 0;

namespace {

// Entity::transformFlags bits.
constexpr uint8_t kInProgress = 1;
constexpr uint8_t kCycleReported = 2;

// The self-target case and the chain case log different messages; the flag is set before logging,
// so later passes stay silent for this entity.
void reportCycleOnce(Entity& entity, const Entity& target)
{
    if (entity.transformFlags & kCycleReported)
        return;
    entity.transformFlags |= kCycleReported;
    if (&entity == &target)
        LOG_WARNING_AT("entUpdateWorldTransform", "Entity <%s> looks at itself; its look-at is ignored",
                       entity.name.c_str());
    else
        LOG_WARNING_AT("entUpdateWorldTransform", "Look-at chain of <%s> leads back to <%s>; the cycle is cut there",
                       entity.name.c_str(), target.name.c_str());
}

// Right-multiplies world by a translation of -pivot: the rotated pivot is subtracted from the
// translation column (m[3], m[7], m[11]). Example: no rotation, translation (5, 0, 0), pivot (1,
// 0, 0) gives translation (4, 0, 0). A zero pivot leaves the matrix untouched.
void applyPivot(Matrix& world, const Vec3& pivot)
{
    if (pivot.x == 0.0f && pivot.y == 0.0f && pivot.z == 0.0f)
        return;
    for (int r = 0; r < 3; ++r) {
        const float* row = &world.m[4 * r];
        world.m[4 * r + 3] = row[3] - (row[0] * pivot.x + row[1] * pivot.y + row[2] * pivot.z);
    }
}

// Keeps only the translation: the whole upper 3x3, including any scale, is replaced by the
// transposed look-at rotation, and the bottom row is reset to 0, 0, 0, 1. rollDegrees comes from
// the entity's rotation.z.
void applyLookAt(Matrix& world, const Vec3& target, float rollDegrees)
{
    const Vec3 eye = world.TranslationVec3();
    Matrix look;
    Matrix::LookAt(look, eye, target, rollDegrees);
    // Columns right, up, forward: the entity's local +z points at the target.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            world.m[4 * r + c] = look.m[4 * c + r];
    }
    world.m[3] = eye.x;
    world.m[7] = eye.y;
    world.m[11] = eye.z;
    world.m[12] = 0.0f;
    world.m[13] = 0.0f;
    world.m[14] = 0.0f;
    world.m[15] = 1.0f;
}

}  // namespace

Scene* sceneCreate()
{
    auto* scene = new Scene();
    // 16 + 10 and 8 + 10.
    sceneArrayReserve(scene->objects, 16);
    sceneArrayReserve(scene->lights, 8);
    return scene;
}

void sceneUpdateAnimation(Scene* scene, float time)
{
    if (!scene)
        return;
    for (Object* object : scene->objects)
        entUpdateAnimation(object, time);
    for (Light* light : scene->lights)
        entUpdateAnimation(light, time);
    for (Camera* camera : scene->cameras)
        entUpdateAnimation(camera, time);
}

// Pivot is applied before any recursion, so a target that is cut off by a cycle still has its
// pivoted translation.
void entUpdateWorldTransform(Scene& scene, Entity& entity)
{
    if (entity.transformStamp == sceneTransformCounter)
        return;
    applyPivot(entity.world, entity.pivot);

    bool aim = false;
    Vec3 target;
    if (entity.lookAtMode == LookAtMode::Entity && entity.lookAtTarget) {
        Entity& other = *entity.lookAtTarget;
        if (&other == &entity) {
            reportCycleOnce(entity, other);
        } else {
            // A target already stamped in this pass is used as it is.
            if (other.transformStamp != sceneTransformCounter) {
                if (other.transformFlags & kInProgress) {
                    // Its translation is already final: look-at keeps it.
                    reportCycleOnce(entity, other);
                } else {
                    // The in-progress bit goes on this entity, not on the target. For the chain A
                    // to B to A, A is marked and recurses into B, B finds A unstamped and in
                    // progress, reports the cycle, and aims at A's current translation. The bit is
                    // then cleared again.
                    entity.transformFlags |= kInProgress;
                    entUpdateWorldTransform(scene, other);
                    entity.transformFlags &= uint8_t(~kInProgress);
                }
            }
            target = other.world.TranslationVec3();
            aim = true;
        }
    } else if (entity.lookAtMode == LookAtMode::Point) {
        target = entity.lookAtPoint;
        aim = true;
    }
    if (aim)
        applyLookAt(entity.world, target, entity.rotation.z);
    // Stamped even when nothing was aimed, so the next call in this pass returns at once.
    entity.transformStamp = sceneTransformCounter;
}

void sceneUpdateTransforms(Scene& scene)
{
    // Wraps instead of overflowing after 2^31 passes.
    sceneTransformCounter = int32_t(uint32_t(sceneTransformCounter) + 1u);

    // Every setup runs before any look-at, so a target's setup has already run when its
    // translation is read.
    for (Object* object : scene.objects)
        if (object)
            entSetupTransformation(*object);
    for (Light* light : scene.lights)
        if (light)
            entSetupTransformation(*light);
    for (Camera* camera : scene.cameras)
        if (camera)
            entSetupTransformation(*camera);

    // Targets are finished first whatever the loop order, but the order decides where a cycle is
    // cut. A cycle is cut at whichever of its entities is reached first: objects, then cameras,
    // then lights.
    for (Object* object : scene.objects)
        if (object)
            entUpdateWorldTransform(scene, *object);
    for (Camera* camera : scene.cameras)
        if (camera)
            entUpdateWorldTransform(scene, *camera);
    for (Light* light : scene.lights)
        if (light)
            entUpdateWorldTransform(scene, *light);

    // Views are derived only after every world matrix, including the aimed ones, is final.
    for (Camera* camera : scene.cameras)
        if (camera)
            Matrix::RigidInverse(camera->world, camera->view);
    for (Light* light : scene.lights)
        if (light)
            Matrix::RigidInverse(light->world, light->view);
}

// Only cascade 0 is written, and the camera argument is unused.
void sceneUpdateShadowCameras(Scene& scene, Camera* camera)
{
    // One cascade per light: the frame camera would only place further splits.
    (void)camera;
    for (Light* light : scene.lights)
        if (light && light->shadowcasting)
            light->cascadeMatrices[0] = light->projection;
}
