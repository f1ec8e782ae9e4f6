/*
 * Turns an entity's animated transform into its world matrix and, for cameras and lights, a
 * projection. entUpdateAnimation copies the animator's outputs into the entity.
 * entSetupTransformation then builds the row-major world matrix and passes non-object entities to
 * setupProjection, which picks a perspective, a light's orthographic box, or a fixed unit-square
 * projection.
 */
#include "scene/entity.h"

#include "engine/log.h"
#include "scene/camera.h"
#include "scene/light.h"

#include <cmath>
#include <numbers>

void entUpdateAnimation(Entity* entity, float time)
{
    // A null entity, or one without an animator, is left unchanged.
    if (!entity || !entity->animator)
        return;
    EntityAnimator& animator = *entity->animator;
    animator.evaluate(time);
    entity->position = animator.position;
    entity->rotation = animator.rotation;
    // Cameras and lights get scale 1, so their world matrix stays unscaled.
    entity->scale = entity->kind == EntityKind::Object ? animator.scale : Vec3{1.0f, 1.0f, 1.0f};
}

namespace {

void setupProjection(Camera& camera)
{
    Matrix& p = camera.projection;
    p = Matrix::Identity();
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    // By type, not kind: a camera snapshot of a light carries kind 3.
    const auto* light = dynamic_cast<const Light*>(&camera);
    // A directional light is orthographic whatever its field of view.
    const bool directional = light && light->lightType == LightType::Directional;
    if (camera.fov > 0.0f && !directional) {
        if (camera.aspect == 0.0f)
            LOG_ERROR_AT("entSetupTransformation", "Camera aspect ratio invalid");
        // Half the view's height at the near plane.
        const float h = float(double(n) * std::tan(double(camera.fov) * (std::numbers::pi / 360.0)));
        // Element 14 makes w equal z, so after the divide z = n maps to depth -1 and z = f maps to
        // +1. For example, fov 90 and n 1 give h 1.
        p.m[0] = n / (h * camera.aspect);
        p.m[5] = n / h;
        p.m[10] = (f + n) / (f - n);
        p.m[11] = -2.0f * f * n / (f - n);
        p.m[14] = 1.0f;
        p.m[15] = 0.0f;
    } else if (light) {
        const float halfWidth = float(double(light->orthoWidth) / 2.0);
        const float halfHeight = float(double(light->orthoHeight) / 2.0);
        Matrix::Orthographic(p, -halfWidth, halfWidth, -halfHeight, halfHeight, n, f);
    } else {
        // The unit square [-0.5, 0.5] with y flipped.
        p.m[0] = 2.0f;
        p.m[5] = -2.0f;
        // Depth z = n maps to 0 and z = f maps to 1; with n 1 and f 11, z 6 lands at 0.5.
        p.m[10] = 1.0f / (f - n);
        p.m[11] = -n / (f - n);
    }
}

}  // namespace

void entSetupTransformation(Entity& entity)
{
    Matrix& world = entity.world;
    Matrix::FromEulerDegrees(world, entity.rotation.x, entity.rotation.y, entity.rotation.z);
    world.m[3] = entity.position.x;
    world.m[7] = entity.position.y;
    world.m[11] = entity.position.z;
    const float scale[3] = {entity.scale.x, entity.scale.y, entity.scale.z};
    // Scaling the columns of the 3x3 part gives R * S; the translation column lies outside the
    // loop and stays unscaled.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            world.m[4 * r + c] *= scale[c];
    // Non-object entities are cast to Camera without a check, so each one must be a Camera or a
    // type derived from it, such as Light.
    if (entity.kind != EntityKind::Object)
        setupProjection(static_cast<Camera&>(entity));
}
