#pragma once
// "ValueManual": a keyframable vector plus a keyframable offset.

#include "components/scene/value_component.h"

#include <string>

class valuemanualfx : public ValueComponent {
public:
    static EngineComponent* create(const std::string& name);

private:
    explicit valuemanualfx(const std::string& name);
    void Compute(float time, std::array<float, 3>& values) override;

    Cvar m_value1;
    Cvar m_value3;
};
