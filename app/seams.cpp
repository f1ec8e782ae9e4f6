#include "app/seams.h"

// ---- Renderer ----

EngineComponent* sceneplayerfx::createWithScene(const std::string&, Scene*)
{
    return nullptr;
}
