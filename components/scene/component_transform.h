#pragma once
// What the scene components share besides their own work: the local
// transform built from their "position", "rotation" and "scale" parameters,
// and the render item each appends per Update.

#include "engine/matrix.h"
#include "graph/render_list.h"

struct Cvar;

// translation * rotation * scale; a null scale counts as (1, 1, 1).
Matrix componentLocalTransform(const Cvar& position, const Cvar& rotation, const Cvar* scale);

// Appends the component's render item: its draw callback, the local
// transform and the target (RenderItem::TargetGBuffer or TargetParticles).
void componentAppendRenderItem(RenderList& list, EngineComponent* owner, RenderItem::Callback callback,
                               const Matrix& local, int32_t target = RenderItem::TargetGBuffer);

// The box of a gizmo without extent.
extern const Vec3 kEmptyWireframeBox[2];
