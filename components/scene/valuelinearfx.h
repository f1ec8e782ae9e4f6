#pragma once
// "ValueLinear": the time times a frequency, optionally wrapped, scaled and
// offset per component.

#include "components/scene/value_component.h"

#include <string>

class valuelinearfx : public ValueComponent {
public:
    static EngineComponent* create(const std::string& name);

private:
    explicit valuelinearfx(const std::string& name);
    void Compute(float time, std::array<float, 3>& values) override;

    Cvar m_base;
    Cvar m_frequency;
    Cvar m_scale;
    Cvar m_wrap;
};
