/*
 * Tests that BuildDefaultGraph adds components to the current project only for component types
 * that have a factory registered. With no factory it leaves the list empty; with factories for
 * both type ids it appends "Voxelizer" and then "Raytracer". The factories are unregistered
 * afterwards, and the test deletes the components itself.
 */
#include "app/project_loading.h"

#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/project.h"
#include "renderer/raytracer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Type ids handed to ComponentTypeSetFactory; the test relies on nothing else about them.
constexpr int32_t kVoxelizer = 5;
constexpr int32_t kRaytracer = 4;

EngineComponent* makeRaytracer(const std::string& name)
{
    // Both type ids get this factory, so the test checks only the names and order that
    // BuildDefaultGraph gives, not the concrete class.
    return new raytracerfx(name);
}

}  // namespace

TEST(DefaultGraph, AppendsTheComponentsThatCanBeMadeInOrder)
{
    Project* project = CreateProject("default_graph");
    MakeProjectCurrent(project);

    // No class registered: nothing is made and nothing is left behind.
    BuildDefaultGraph(1920, 1080);
    EXPECT_TRUE(project->components->empty());

    ComponentTypeSetFactory(kRaytracer, makeRaytracer);
    ComponentTypeSetFactory(kVoxelizer, makeRaytracer);
    BuildDefaultGraph(1920, 1080);
    // Resetting the factories to null keeps later tests from building components through this
    // test's factory.
    ComponentTypeSetFactory(kRaytracer, nullptr);
    ComponentTypeSetFactory(kVoxelizer, nullptr);

    std::vector<std::string> names;
    for (EngineComponent* component : *project->components)
        names.push_back(component->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Voxelizer", "Raytracer"}));
    // Appended as they are: no editor position, no extra pins.
    for (EngineComponent* component : *project->components) {
        EXPECT_EQ(component->editorPosition.x, 0.0f);
        // The components are not deleted by anything shown here, so the test frees each one and
        // then empties the list, which would otherwise hold dangling pointers.
        delete component;
    }
    project->components->clear();
}
