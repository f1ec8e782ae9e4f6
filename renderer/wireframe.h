#pragma once
// Outlines the editor shows for selected components. A selected component
// submits its outline from its draw callbacks; the registry keeps the last
// request per component id until the editor empties it once per frame. The
// scene player collects the current project's requests and draws them.

#include "engine/matrix.h"

#include <tsl/robin_map.h>

#include <cstdint>
#include <vector>

class EngineComponent;
struct Camera;

// Shape kinds as the wireframe stage draws them; any other value draws the
// cone without the corners' scaling.
enum WireframeShape : int32_t {
    WireframeBox = 0,
    WireframeSphere = 1,
    WireframeCone = 2,
};

struct WireframeRequest {
    Camera* camera = nullptr;  // of the submitting pass, when given
    Matrix placement;          // the submitter's own placement of the outline
    Matrix transform;          // world transform the outline is drawn with
    Vec3 cornerA;
    Vec3 cornerB;
    int32_t shape = WireframeBox;
};

struct WireframeItem {
    EngineComponent* component = nullptr;
    WireframeRequest request;
};

using WireframeRegistry = tsl::robin_map<int32_t, WireframeRequest>;

// Stores the request under the component's id, replacing an earlier one;
// nothing while the component is not selected.
void wireframeSubmit(EngineComponent& component, Camera* camera, const Matrix& placement, const Matrix& transform,
                     const Vec3 (&corners)[2], int32_t shape);
// The requests whose component is in the current project's list, in the
// registry's order. Others stay in the registry.
std::vector<WireframeItem> wireframeCollect();

// The editor's access: every entry (component id and request), and emptying.
const WireframeRegistry& wireframeEntries();
void wireframeClear();
