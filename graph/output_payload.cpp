/*
 * Resolves an output pin id by finding its owning component, then scanning that component's
 * outputs; the payload lookups build on it.
 */
#include "graph/output_payload.h"

#include "graph/component.h"

OutputPin* FindOutputPin(int32_t outputPinId)
{
    EngineComponent* owner = FindComponentByPinId(outputPinId);
    if (!owner)
        return nullptr;
    for (OutputPin* pin : owner->allOutputs) {
        if (pin->id == outputPinId)
            return pin;
    }
    return nullptr;
}

void* FindOutputPayload(int32_t outputPinId)
{
    OutputPin* pin = FindOutputPin(outputPinId);
    return pin ? pin->payload : nullptr;
}

void* FirstLinkPayload(const InputPin* input)
{
    if (!input || input->connections.empty())
        return nullptr;
    // Only the first connection is read; other links are ignored.
    return FindOutputPayload(input->connections.front());
}
