#pragma once
// "ValueNoise": gradient noise at a phase point, offset and scaled; the same
// value in all three components. Time does not enter.

#include "components/scene/value_component.h"

#include <string>

class valuenoisefx : public ValueComponent {
public:
    static EngineComponent* create(const std::string& name);

private:
    explicit valuenoisefx(const std::string& name);
    void Compute(float time, std::array<float, 3>& values) override;

    Cvar m_frequency;
    Cvar m_scale;
    Cvar m_phase;
    Cvar m_base;
    Cvar m_absolute;
};
