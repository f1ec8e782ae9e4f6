#include "renderer/raytracer.h"

RaytraceGeometry* raytraceCurrentGeometry = nullptr;

namespace {
constexpr int32_t kRaytracerTypeId = 4;
}

raytracerfx::raytracerfx(std::string name_) : EngineComponent(kRaytracerTypeId, std::move(name_)), m_tree(name, nullptr)
{
    m_tree.owner = this;
}
