#pragma once
// "InstanceModifierRandomizer": perturbs the position, rotation, scale and
// colour of every instance of the generators it is linked to, within a
// falloff volume, seeded per instance. It publishes GLSL templates and a
// 128-byte block on its "im" output; the generators splice and run them.

#include "engine/matrix.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "renderer/modifier_injection.h"

#include <memory>
#include <string>

namespace GFXAPI {
struct Buffer;
}

class instancemodifierrandomizerfx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~instancemodifierrandomizerfx() override;

    CvarTreeNode* GetParameterTree() override { return m_parameterNode.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    void OnInputChanged(int32_t) override {}
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool IsDependencyOnly() override { return true; }
    bool ReservedPredicate() override { return true; }

    // The falloff volume: rows (r.x, 0, 0, p.x), (0, r.y, 0, p.y),
    // (0, 0, r.z, p.z), (0, 0, 0, 1) from "Falloff Radius" and "Position".
    Matrix FalloffMatrix() const;
    GFXAPI::Buffer* Block() const { return m_block; }

private:
    explicit instancemodifierrandomizerfx(const std::string& name);
    void FillBlock();
    void SetRecordComplete();

    std::unique_ptr<CvarTreeNode> m_parameterNode;
    Cvar m_position;
    Cvar m_falloffRadius;
    Cvar m_falloffCurve;
    Cvar m_randomizationInput;
    Cvar m_inverseFalloff;
    Cvar m_replaceRotationScale;
    Cvar m_replacePosition;
    Cvar m_randomness;
    Cvar m_positionBase;
    Cvar m_positionRange;
    Cvar m_rotationBase;
    Cvar m_rotationRange;
    Cvar m_scaleBase;
    Cvar m_scaleRange;
    Cvar m_colorGradient;

    GFXAPI::Buffer* m_block = nullptr;
    ModifierInjection m_record;
};
