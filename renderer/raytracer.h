#pragma once
// The ray tracer component. Only the record that the graph frame resets
// exists so far: the geometry the mesh renderers append to during Update.
// Parameters, programs and passes come with the renderer.

#include "graph/component.h"
#include "graph/cvar.h"

#include <cstdint>
#include <string>

struct RaytraceGeometry {
    uint64_t count = 0;  // geometry appended this frame
};

// The record of the current project's first ray tracer while its graph is
// evaluated; null when the project has none.
extern RaytraceGeometry* raytraceCurrentGeometry;

class raytracerfx : public EngineComponent {
public:
    explicit raytracerfx(std::string name);

    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    RaytraceGeometry geometry;

private:
    CvarTreeNode m_tree;
};
