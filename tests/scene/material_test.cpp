/*
 * Exercises the material manager's registry: root lookup, clone lookup, material parameters
 * resolved through cvars, the program-rebuild countdown, geometry-pass defines, and the JSON list
 * and its saving. Roots made with root() stay registered for the whole process, so each test uses
 * root names of its own. Clones are owned by the test's unique_ptrs and only borrowed by a root's
 * clones list, so every test that fills that list empties it before its clones are destroyed.
 * LogCapture collects the log lines written while it is in scope.
 */
#include "scene/material.h"

#include "engine/data.h"
#include "graph/cvar_json.h"
#include "graph/cvar_register.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// Roots without programs: enough for everything but the program builds.
Material* root(const char* name, int32_t kind = 0)
{
    // The tests never delete what this returns; the registry keeps it findable by name, and later
    // tests see it in the JSON list.
    return MaterialManager::createRootMaterial(name, kind, nullptr, nullptr);
}

std::unique_ptr<Material> cloneNamed(Material* of, const char* name)
{
    // Clone keeps a pointer back to its source in root; the name is overwritten so two clones may
    // share one, as the lookup test needs.
    std::unique_ptr<Material> clone(Material::Clone(of));
    clone->name = name;
    return clone;
}

}  // namespace

TEST(Materials, FindMaterialByRootAndName)
{
    Material* flat = root("flat");
    auto shiny = cloneNamed(flat, "shiny");
    auto shinyAgain = cloneNamed(flat, "shiny");
    flat->clones = {shiny.get(), shinyAgain.get()};
    EXPECT_EQ(shiny->root, flat);

    struct Case {
        const char* root;
        const char* name;
        Material* expected;
        std::vector<std::string> errors;
    };
    // Lookup is case-sensitive ("Shiny" misses). With two clones named "shiny" the first in the
    // list wins. An unknown root logs two lines in order: the root miss, then the failed acquire.
    const Case cases[] = {
        {"flat", "flat", flat, {}},
        {"flat", "shiny", shiny.get(), {}},
        {"flat", "Shiny", nullptr, {"\"Failed to acquire maternal <Shiny> for root: <flat>\""}},
        {"glass", "shiny", nullptr,
         {"\"Failed to find root maternil <glass>\\n\"", "\"Failed to acquire maternal <shiny> for root: <glass>\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + "/" + c.name);
        LogCapture log;
        EXPECT_EQ(MaterialManager::findMaterial(c.root, c.name), c.expected);
        ASSERT_EQ(log.lines().size(), c.errors.size()) << log.dump();
        for (size_t i = 0; i < c.errors.size(); ++i) {
            // Each error line carries the red terminal colour code and the manager's tag as well
            // as its quoted text.
            EXPECT_NE(log.lines()[i].find("\033[31m[MaterialManager::"), std::string::npos) << log.dump();
            EXPECT_NE(log.lines()[i].find(c.errors[i]), std::string::npos) << log.dump();
        }
    }
    // The clones die at the end of this scope, and the JSON test expects roots other than "wood"
    // to list no clones.
    flat->clones.clear();
}

TEST(Materials, RootsAreReplacedByNameAndCarryTheirKind)
{
    // A second root of the same name takes over the lookup, while the first pointer stays valid.
    Material* first = root("kinds", 3);
    Material* second = root("kinds", 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(MaterialManager::findRootMaterial("kinds"), second);
    EXPECT_EQ(first->name, "kinds");  // the replaced root stays alive

    // The caller owns the result; its kind comes from the newest root, its root is one step away
    // from the registered root, and it has no programs until one is built.
    std::unique_ptr<Material> made(MaterialManager::createFromRoot("kinds"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, 2);
    EXPECT_EQ(made->name, "kinds");
    ASSERT_NE(made->root, nullptr);
    EXPECT_EQ(made->root->root, second);
    EXPECT_FALSE(made->ownsPrograms);

    LogCapture log;
    EXPECT_EQ(MaterialManager::createFromRoot("nothing"), nullptr);
    EXPECT_EQ(log.count("Failed to find root maternil <nothing>\\n"), 1) << log.dump();
}

// A material parameter naming a clone that is not there keeps the root.
TEST(Materials, MaterialParametersResolveThroughTheManager)
{
    Material* metal = root("metal");
    auto brushed = cloneNamed(metal, "brushed");
    metal->clones = {brushed.get()};
    CvarTreeNode node("Slot", nullptr);
    Cvar slot;
    CvarTreeRegisterMaterial(&slot, "Material", metal, 2, &node);
    // The stored name "brushed" is looked up among metal's clones, and serialising writes the same
    // name back.
    ASSERT_NE(CvarTreeLoadFromJson(R"({"branch_name": "Slot", "variables": [
        {"name": "Material", "type": 8, "value": {"material_name": "brushed"}}]})",
                                   2, &node),
              nullptr);
    EXPECT_EQ(slot.material, brushed.get());
    EXPECT_NE(CvarTreeToJson(&node).find("\"material_name\": \"brushed\""), std::string::npos);

    LogCapture log;
    // Registering again with a name missing from metal's clones falls back to the root and logs
    // both the failed acquire and the ignored name.
    slot.materialName = "rusty";
    CvarTreeRegisterMaterial(&slot, "Material", metal, 2, &node);
    EXPECT_EQ(slot.material, metal);
    ASSERT_EQ(log.lines().size(), 2u) << log.dump();
    EXPECT_NE(log.lines()[0].find("Failed to acquire maternal <rusty> for root: <metal>"), std::string::npos);
    EXPECT_NE(log.lines()[1].find("Loaded material <rusty> for root_material <metal> does not exist, ignoring"),
              std::string::npos);
    metal->clones.clear();
}

// The program getter counts program requests, not frames.
TEST(Materials, OverrideTextRebuildsAfterItsCountdown)
{
    root("countdown");
    std::unique_ptr<Material> material(MaterialManager::createFromRoot("countdown"));
    ASSERT_NE(material, nullptr);
    // New override text starts a countdown: 1 the first time, so the next program request builds
    // at once and the material then owns its programs.
    RebuildRequest::Set(material->overrideRebuild, "A");
    EXPECT_EQ(material->overrideRebuild.countdown, 1);
    material->GetProgram(MATERIAL_PASS_DEFERRED);
    EXPECT_EQ(material->overrideRebuild.countdown, 0);
    EXPECT_TRUE(material->ownsPrograms);

    RebuildRequest::Set(material->overrideRebuild, "B");
    EXPECT_EQ(material->overrideRebuild.countdown, 50);
    // Every request counts down once, whatever the pass: 50 − 49 = 1.
    for (int call = 0; call < 49; ++call)
        material->GetProgram(call % 2 ? MATERIAL_PASS_SHADOWMAP : MATERIAL_PASS_DEFERRED);
    EXPECT_EQ(material->overrideRebuild.countdown, 1);
    // The same text again does not restart the count.
    RebuildRequest::Set(material->overrideRebuild, "B");
    EXPECT_EQ(material->overrideRebuild.countdown, 1);
    // Pass 7 still counts down, from 1 to 0; only the null results of the passes below are
    // checked.
    material->GetProgram(7);
    EXPECT_EQ(material->overrideRebuild.countdown, 0);

    for (int pass : {2, 4, -1, 19})
        EXPECT_EQ(material->GetProgram(pass), nullptr) << pass;
}

TEST(Materials, GeometryPassDefines)
{
    // DEFERRED_PASS is dropped and GEOMETRY_PASS set to "1", even over an existing value; other
    // defines pass through unchanged.
    const ShaderDefines flat = {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}};
    const ShaderDefines expected = {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"GEOMETRY_PASS", "1"}};
    EXPECT_EQ(materialGeometryPassDefines(flat), expected);
    const ShaderDefines already = {{"GEOMETRY_PASS", "0"}, {"INLINE_MATERIAL_OVERRIDE", "x"}};
    const ShaderDefines overwritten = {{"GEOMETRY_PASS", "1"}, {"INLINE_MATERIAL_OVERRIDE", "x"}};
    EXPECT_EQ(materialGeometryPassDefines(already), overwritten);
}

TEST(Materials, JsonListsRootsAndTheirClones)
{
    Material* wood = root("wood");
    auto oak = cloneNamed(wood, "oak");
    wood->clones = {oak.get()};
    const nlohmann::json document = nlohmann::json::parse(materialsJsonText());
    ASSERT_TRUE(document["materials"].is_array());
    bool found = false;
    for (const nlohmann::json& entry : document["materials"]) {
        if (entry["name"] == "wood") {
            found = true;
            // A clone without programs lists no parameters.
            EXPECT_EQ(entry, (nlohmann::json{{"name", "wood"}, {"clones", {{{"name", "oak"}}}}}));
        } else {
            // Without clones an entry holds only its name.
            EXPECT_EQ(entry.size(), 1u) << entry.dump();
        }
    }
    EXPECT_TRUE(found);
    // Position 1 means the text opens with "{" and a newline, followed by a four-space indent.
    EXPECT_EQ(materialsJsonText().find("\n    \"materials\": ["), 1u);
    wood->clones.clear();

    TempDir dir;
    {
        // The assets base is joined directly to "materials.json", so it must end with a separator.
        ScopedAssetsBase base{dir.path()};
        ASSERT_TRUE(materialsSaveJson());
        std::ifstream file(dir.path() + "materials.json");
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_EQ(text.str(), materialsJsonText());
    }
    // A folder that cannot be written is reported, and nothing is lost silently.
    ScopedAssetsBase missing{dir.path() + "no/such/folder/"};
    LogCapture log;
    // Saving into a folder that does not exist returns false and logs a line naming the file.
    EXPECT_FALSE(materialsSaveJson());
    EXPECT_GE(log.lines().size(), 1u);
    EXPECT_NE(log.dump().find("materials.json"), std::string::npos) << log.dump();
}

// Only this program writes "materials.json": a link of that name is replaced
// by the list, and the file it led to is left as it was.
TEST(Materials, ALinkAtTheListsNameIsReplacedNotWrittenThrough)
{
    TempDir dir;
    const std::string notes = "forty bytes of the user's notes, no more\n";
    dir.write("notes.txt", notes);
    const std::string path = dir.path() + "assets/materials.json";
    std::filesystem::create_directories(dir.path() + "assets");
    // The link's target is relative to the link's own folder, so it leads to dir/notes.txt.
    std::filesystem::create_symlink("../notes.txt", path);
    ScopedAssetsBase base{dir.path() + "assets/"};
    LogCapture log;
    ASSERT_TRUE(materialsSaveJson());
    EXPECT_EQ(dir.read("notes.txt"), notes);
    // symlink_status does not follow links, so a regular file here shows the link itself was
    // replaced.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(dir.read("assets/materials.json"), materialsJsonText());
    EXPECT_EQ(log.count("\"Replaced <" + path +
                        ">, a link in place of a file only this program writes; what it leads to is left as it is\""),
              1)
        << log.dump();
}
