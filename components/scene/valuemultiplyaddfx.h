#pragma once
// "ValueMultiplyAdd": A times B plus Add, component by component.

#include "components/scene/value_component.h"

#include <string>

class valuemultiplyaddfx : public ValueComponent {
public:
    static EngineComponent* create(const std::string& name);

private:
    explicit valuemultiplyaddfx(const std::string& name);
    void Compute(float time, std::array<float, 3>& values) override;

    Cvar m_multiplyA;
    Cvar m_multiplyB;
    Cvar m_add;
};
