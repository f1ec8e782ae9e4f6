#pragma once
// Payload of a value node's "value" output. Evaluation copies its values into
// the parameters linked to it; the value nodes themselves fill it.

#include "graph/component.h"

#include <cstdint>
#include <string>
#include <vector>

struct ValueOutput {
    int32_t pinType = PinType::Value;  // every payload record begins with its pin type
    std::string name;                  // "{component}/internal/output"
    // One to three values take part; any other count copies nothing.
    std::vector<float> values;
    // Bit i lets value i through to component i of the linked parameter.
    uint32_t mask = 0;
};
