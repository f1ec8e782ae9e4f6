/*
 * Checks the parameter list that the "External" custom post component declares, using the shared
 * expectDeclared helper. It declares four keyframable floats limited to 0..10 with a default of 1,
 * two white colours, three resource slots and a "path" text that is not an editor and points at
 * the custom post template. The test also checks the component's type id and that it is
 * dependency-only.
 */
#include "components/post/postcustomexternalfx.h"

#include "declared_parameters.h"

#include <gtest/gtest.h>

#include <memory>

TEST(CustomExternalPost, ParametersAsTheUserSeesThem)
{
    std::unique_ptr<EngineComponent> external(postcustomexternalfx::create("External"));
    using T = CvarType;
    // Each prototype leaves its name empty and declaredAs pairs it with the label shown, so one
    // prototype serves every slot of its kind.
    const DeclaredParameter param = {.name = "", .type = T::Float, .value = {1.0f}, .min = 0.0f, .max = 10.0f,
                                     .keyframable = true};
    const DeclaredParameter colour = {.name = "", .type = T::Color, .value = {1.0f, 1.0f, 1.0f, 1.0f}};
    const DeclaredParameter texture = {.name = "", .type = T::Resource, .resourceKind = 15};
    expectDeclared(*external, {
        declaredAs(param, "Param 1"),
        declaredAs(param, "Param 2"),
        declaredAs(param, "Param 3"),
        declaredAs(param, "Param 4"),
        declaredAs(colour, "Color 1"),
        declaredAs(colour, "Color 2"),
        declaredAs(texture, "Texture 1"),
        declaredAs(texture, "Texture 2"),
        declaredAs(texture, "Texture 3"),
        {.name = "path", .type = T::Text, .text = "shaders/custom/post/template.fsh", .textEditor = false},
    });
    EXPECT_EQ(external->typeId, 39);
    EXPECT_TRUE(external->IsDependencyOnly());
}
