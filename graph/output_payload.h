#pragma once
// Reading what a linked output carries: the output pin with a given id in the
// current project's component list, and its payload.

#include <cstdint>

struct InputPin;
struct OutputPin;

// Null when no component of the current list has an output with that id.
OutputPin* FindOutputPin(int32_t outputPinId);
// The pin's payload; null when the pin is gone or carries none.
void* FindOutputPayload(int32_t outputPinId);
// The payload of the input's first link; null without a link.
void* FirstLinkPayload(const InputPin* input);
// The pin type every payload record begins with.
inline int32_t PayloadPinType(const void* payload)
{
    return *static_cast<const int32_t*>(payload);
}
