#pragma once
// The registry of component classes: one row per class, indexed by type id.
// "graph.json" names classes by the row's key, so keys (typos included) are a
// file format and never change.

#include <cstdint>
#include <string>
#include <string_view>

class EngineComponent;

namespace ComponentCategory {
enum : int32_t {
    Value = 0,
    Object = 1,
    Particles = 2,
    Post = 3,
    Scene = 4,
    Instancing = 5,
    Resource = 6,
};
}  // namespace ComponentCategory

using ComponentFactory = EngineComponent* (*)(const std::string& name);

struct ComponentTypeInfo {
    std::string key;
    int32_t category = 0;
    std::string displayName;
    ComponentFactory factory = nullptr;  // null: the class cannot be created
};

constexpr int32_t kComponentTypeCount = 70;
constexpr int32_t kComponentTypeInvalid = 69;

// Factories live with the component classes, in libraries above this one;
// each fills its row at start-up through ComponentTypeSetFactory.
extern ComponentTypeInfo ComponentTypeTable[kComponentTypeCount];

// Row of a type id; the "Invalid" row for ids outside the table.
const ComponentTypeInfo& ComponentTypeInfoFor(int32_t typeId);
// First row whose key equals the text exactly (case-sensitive); -1 when none.
int32_t ComponentTypeFindByKey(std::string_view key);
// False for the six rows that name no class: they never get a factory.
bool ComponentTypeHasClass(int32_t typeId);
void ComponentTypeSetFactory(int32_t typeId, ComponentFactory factory);
