#pragma once
// "GeometryMirror": a copy of another component's object reflected across a
// plane, made on the GPU every frame in the Geometry pass into a geometry the
// processor sizes in advance, and offered on the "obj" output (and, with
// "Export", in the project's resources).

#include "engine/matrix.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/resource_storage.h"

#include <cstdint>
#include <memory>
#include <string>

struct Geometry;
struct Object;

class geometrymirrorfx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~geometrymirrorfx() override;

    CvarTreeNode* GetParameterTree() override { return m_parameterNode.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t) override { Rebuild(); }
    void OnInputDisconnected(int32_t) override { Rebuild(); }
    void OnConfigurationLoaded() override { Rebuild(); }
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    void OnInputChanged(int32_t) override { Rebuild(); }
    void OnRenamed() override;
    bool IsDependencyOnly() override { return !m_export.GetBool(); }
    bool ReservedPredicate() override { return true; }
    void Rebuild() override;

    // The 32-byte "GeometryMirrorParamsBuffer" of one source slot.
    struct SlotParams {
        float normal[3] = {};
        float offset = 0.0f;
        uint32_t triangleCapacity = 0;
        uint32_t vertexCount = 0;
        uint32_t slotCount = 0;
        uint32_t slot = 0;
    };
    static_assert(sizeof(SlotParams) == 32);
    static SlotParams PlaneParams(const Matrix& world);

    // P: the plane's own placement from "Position" and "Rotation".
    Matrix PlaneMatrix() const;
    Geometry* MirrorGeometry() const { return m_mirrorGeometry; }
    const ResourceRecord& ExportRecord() const { return m_exportRecord; }
    // Dispatches of the last draw callback, one per mirrored slot.
    uint32_t LastDispatches() const { return m_lastDispatches; }
    // The block of the last slot dispatched.
    const SlotParams& LastParams() const { return m_lastParams; }

private:
    explicit geometrymirrorfx(const std::string& name);
    Object* SourceObject() const;
    void Draw(const Matrix& world, int32_t pass, const struct Timestep& timestep);
    void ReleaseMirror(Geometry* geometry, Object* object);

    std::unique_ptr<CvarTreeNode> m_parameterNode;
    Cvar m_mirroringType;
    Cvar m_export;
    Cvar m_overprovisioning;
    Cvar m_position;
    Cvar m_rotation;
    Cvar m_object;

    Geometry* m_mirrorGeometry = nullptr;
    Object* m_mirrorObject = nullptr;
    ResourceRecord m_exportRecord;
    OutputPin* m_objOutput = nullptr;
    InputPin* m_objInput = nullptr;
    uint32_t m_lastDispatches = 0;
    SlotParams m_lastParams;
};

// The size factor of a "Geometry Overprovisioning" value: 1.25, 2, 3 or 5;
// 1 for a stored value of 4 or more.
float geometryMirrorFactor(float overprovisioning);
