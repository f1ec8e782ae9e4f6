#include "app/seams.h"

// ---- Renderer ----

void indirectBuildersInit() {}

EngineComponent* sceneplayerfx::createWithScene(const std::string&, Scene*)
{
    return nullptr;
}
