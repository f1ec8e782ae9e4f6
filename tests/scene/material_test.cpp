#include "scene/material.h"

#include "graph/cvar_json.h"
#include "graph/cvar_register.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

TEST(Materials, FindMaterialByRootAndName)
{
    Material* flat = MaterialManager::createRootMaterial("flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(MaterialManager::createRootMaterial("flat"), nullptr);
    Material* shiny = MaterialManager::createMaterial(flat, "shiny");
    Material* shinyAgain = MaterialManager::createMaterial(flat, "shiny");
    ASSERT_NE(shinyAgain, nullptr);
    EXPECT_EQ(shiny->root, flat);

    struct Case {
        const char* root;
        const char* name;
        Material* expected;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"flat", "flat", flat, {}},
        {"flat", "shiny", shiny, {}},
        {"flat", "Shiny", nullptr, {"\"Failed to acquire maternal <Shiny> for root: <flat>\""}},
        {"glass", "shiny", nullptr,
         {"\"Failed to find root maternil <glass>\n\"", "\"Failed to acquire maternal <shiny> for root: <glass>\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + "/" + c.name);
        LogCapture log;
        EXPECT_EQ(MaterialManager::findMaterial(c.root, c.name), c.expected);
        ASSERT_EQ(log.lines().size(), c.errors.size()) << log.dump();
        for (size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_NE(log.lines()[i].find("\033[31m[MaterialManager::findMaterial : "), std::string::npos);
            EXPECT_NE(log.lines()[i].find(c.errors[i]), std::string::npos) << log.dump();
        }
    }
}

// Material parameters reach the manager through the graph layer's access.
TEST(Materials, MaterialParametersResolveThroughTheManager)
{
    Material* metal = MaterialManager::createRootMaterial("metal");
    Material* brushed = MaterialManager::createMaterial(metal, "brushed");
    CvarTreeNode node("Slot", nullptr);
    Cvar slot;
    CvarTreeRegisterMaterial(&slot, "Material", metal, 2, &node);
    ASSERT_NE(CvarTreeLoadFromJson(R"({"branch_name": "Slot", "variables": [
        {"name": "Material", "type": 8, "value": {"material_name": "brushed"}}]})",
                                   2, &node),
              nullptr);
    EXPECT_EQ(slot.material, brushed);
    EXPECT_NE(CvarTreeToJson(&node).find("\"material_name\": \"brushed\""), std::string::npos);

    LogCapture log;
    slot.materialName = "rusty";
    CvarTreeRegisterMaterial(&slot, "Material", metal, 2, &node);
    EXPECT_EQ(slot.material, metal);
    ASSERT_EQ(log.lines().size(), 2u) << log.dump();
    EXPECT_NE(log.lines()[0].find("Failed to acquire maternal <rusty> for root: <metal>"), std::string::npos);
    EXPECT_NE(log.lines()[1].find("Loaded material <rusty> for root_material <metal> does not exist, ignoring"),
              std::string::npos);
}

// The material's program getter consumes the countdown once per request.
TEST(Materials, OverrideTextRebuildsAfterItsCountdown)
{
    Material* root = MaterialManager::createRootMaterial("rebuild");
    Material* material = MaterialManager::createMaterial(root, "slot");
    RebuildRequest::Set(material->rebuild, "A");
    EXPECT_EQ(material->rebuild.countdown, 1);
    EXPECT_TRUE(RebuildRequest::Consume(material->rebuild));
    EXPECT_EQ(material->rebuild.overrideSource, "A");
    EXPECT_FALSE(RebuildRequest::Consume(material->rebuild));
}
