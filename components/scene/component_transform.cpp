/*
 * Shared helpers for scene components: one builds a local matrix from the position, rotation and
 * optional scale parameters, the other appends a render item with its target.
 */
#include "components/scene/component_transform.h"

#include "graph/cvar.h"

#include <utility>

// Both corners are at the origin, so the box has no extent.
const Vec3 kEmptyWireframeBox[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};

Matrix componentLocalTransform(const Cvar& position, const Cvar& rotation, const Cvar* scale)
{
    Matrix r;
    Matrix::FromEulerDegrees(r, rotation.value[0], rotation.value[1], rotation.value[2]);
    Matrix s = Matrix::Identity();
    if (scale) {
        s.m[0] = scale->value[0];
        s.m[5] = scale->value[1];
        s.m[10] = scale->value[2];
    }
    Matrix local;
    Matrix::Multiply(s, local, r);
    // After scale and rotation are combined, the translation is written into elements 3, 7 and 11,
    // the last column of the row-major matrix.
    local.m[3] = position.value[0];
    local.m[7] = position.value[1];
    local.m[11] = position.value[2];
    return local;
}

void componentAppendRenderItem(RenderList& list, EngineComponent* owner, RenderItem::Callback callback,
                               const Matrix& local, int32_t target)
{
    list.items.emplace_back(std::move(callback), owner, local);
    // The target is set after construction because the item is built from only the callback, owner
    // and transform.
    list.items.back().target = target;
}
