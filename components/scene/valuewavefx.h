#pragma once
// "ValueWave": a sine, triangle or sawtooth of the time, scaled and offset per
// component.

#include "components/scene/value_component.h"

#include <string>

class valuewavefx : public ValueComponent {
public:
    static EngineComponent* create(const std::string& name);

private:
    explicit valuewavefx(const std::string& name);
    void Compute(float time, std::array<float, 3>& values) override;

    Cvar m_frequency;
    Cvar m_scale;
    Cvar m_base;
    Cvar m_type;
};
