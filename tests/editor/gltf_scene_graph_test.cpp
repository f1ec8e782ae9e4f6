/*
 * Tests graph_load_scene, which turns a glTF scene into graph components. It builds a SceneGroup
 * named after the scene, or after the file when the scene has no name, then one renderer for each
 * mesh node reached from that scene's node list, each wired to the group's child pin. The fixture
 * writes files into a temporary directory that serves as the assets base, holds a current project
 * scope, and creates a root material named "flat" if none exists. fleet() builds the sample
 * document through gltfw::Writer, and the tests load it whole or in altered forms.
 */
#include "editor/gltf_scene_graph.h"

#include "editor/node_graph_widget.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "scene/gltf.h"
#include "scene/gltf_import.h"
#include "scene/material.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "../graph/scoped_project.h"
#include "gltf_writer.h"

#include <gtest/gtest.h>

#include <cmath>

using nlohmann::json;

namespace {

class GraphLoadSceneTest : public ::testing::Test {
protected:
    // m_base is declared after dir, so the temporary directory exists before it becomes the assets
    // base.
    GraphLoadSceneTest() : m_base(dir.path())
    {
        NodeGraphWidget::Init();
        // Created only when missing, so building the fixture again never adds a second "flat".
        bool flat = false;
        for (const Material* root : MaterialManager::rootMaterials())
            flat |= root->name == "flat";
        if (!flat)
            MaterialManager::createRootMaterial("flat", 0, nullptr, nullptr);
    }
    ~GraphLoadSceneTest() override { NodeGraphWidget::Init(); }

    static const float* value(EngineComponent* component, const char* name)
    {
        Cvar* cvar = CvarTreeNode::FindCvar(name, component->GetParameterTree());
        EXPECT_NE(cvar, nullptr) << name;
        // A missing parameter fails the test and answers null.
        return cvar ? cvar->value : nullptr;
    }

    TempDir dir;
    CurrentProjectScope project;

private:
    ScopedAssetsBase m_base;
};

// Scene "Fleet": node Parent (no mesh) with children Hull (mesh 0: translated,
// turned 90 degrees about y, scaled 2) and Mast (mesh 1); an unlisted node
// with a mesh outside the scene.
gltfw::Writer fleet()
{
    gltfw::Writer w;
    json meshes = json::array();
    for (const char* name : {"Hull", "Mast"}) {
        // Each mesh gets its own three-vertex POSITION accessor; floats answers its index.
        int pos = w.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        meshes.push_back({{"name", name}, {"primitives", {{{"attributes", {{"POSITION", pos}}}}}}});
    }
    w.doc["meshes"] = meshes;
    // (0, s, 0, s) in glTF's x, y, z, w order is a quarter turn about y.
    const double s = std::sqrt(0.5);
    w.doc["nodes"] = json::array({
        {{"name", "Parent"}, {"children", {1, 2}}, {"translation", {9, 9, 9}}},
        {{"name", "Hull"}, {"mesh", 0}, {"translation", {1, 2, 3}}, {"rotation", {0, s, 0, s}}, {"scale", {2, 2, 2}}},
        {{"name", "Mast"}, {"mesh", 1}},
        {{"name", "Elsewhere"}, {"mesh", 1}},
    });
    // The scene lists only node 0, so "Elsewhere" is never reached and gets no renderer.
    w.doc["scenes"] = json::array({{{"name", "Fleet"}, {"nodes", {0}}}});
    w.doc["scene"] = 0;
    return w;
}

}  // namespace

TEST_F(GraphLoadSceneTest, GroupHoldsOneRendererPerMeshNodeBelowIt)
{
    dir.write("boats/fleet.gltf", fleet().gltfEmbedded());
    ASSERT_TRUE(scene_load_gltf("boats/fleet.gltf"));
    LogCapture log;
    ASSERT_TRUE(graph_load_scene("boats/fleet.gltf")) << log.dump();
    EXPECT_TRUE(log.contains("Result: 0"));
    EXPECT_TRUE(log.contains("LoadScene:boats/fleet.gltf : "));

    // The group comes first, then the renderers in the parent's child order. Parent has no mesh,
    // and neither it nor Elsewhere adds a component.
    ASSERT_EQ(CurrentComponents->size(), 3u);
    EngineComponent* group = (*CurrentComponents)[0];
    EngineComponent* hull = (*CurrentComponents)[1];
    EngineComponent* mast = (*CurrentComponents)[2];
    EXPECT_EQ(group->name, "Fleet");
    EXPECT_EQ(group->GetTypeName(), "SceneGroup");
    EXPECT_TRUE(group->collapsed);
    EXPECT_EQ(hull->name, "Hull");
    EXPECT_EQ(mast->name, "Mast");
    ASSERT_NE(group->childPin, nullptr);
    ASSERT_NE(hull->entityPin, nullptr);
    EXPECT_EQ(group->childPin->connections, (std::vector<int32_t>{hull->entityPin->id, mast->entityPin->id}));
    for (size_t k = 0; k < 2; ++k) {
        EngineComponent* renderer = k == 0 ? hull : mast;
        EXPECT_EQ(renderer->parentId, group->id);
        EXPECT_EQ(renderer->editorPosition.x, group->editorPosition.x - 150.0f);
        // Renderers sit 150 to the left of the group and 75 lower per step, so Hull is at +75 and
        // Mast at +150.
        EXPECT_EQ(renderer->editorPosition.y, group->editorPosition.y + 75.0f * float(k + 1));
    }
    // The object names the file, then "mesh", the mesh index and the mesh name.
    EXPECT_EQ(CvarTreeNode::FindCvar("object", hull->GetParameterTree())->text, "fleet.gltf/mesh/0/Hull");
    EXPECT_EQ(CvarTreeNode::FindCvar("object", mast->GetParameterTree())->text, "fleet.gltf/mesh/1/Mast");

    // Only the node's own transform; the rotation comes back as the same turn.
    const float* position = value(hull, "position");
    // Parent's translation of (9, 9, 9) is not folded in: only Hull's own (1, 2, 3) appears.
    EXPECT_EQ(position[0], 1.0f);
    EXPECT_EQ(position[2], 3.0f);
    EXPECT_EQ(value(hull, "scale")[1], 2.0f);
    const float* degrees = value(hull, "rotation");
    Matrix fromEuler;
    // The Euler angles are rebuilt into a matrix and compared with the quaternion's matrix, so any
    // equivalent set of angles passes.
    Matrix::FromEulerDegrees(fromEuler, degrees[0], degrees[1], degrees[2]);
    const float q[4] = {0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)};
    const Matrix expected = quatToMatrix(q);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(fromEuler.m[i], expected.m[i], 1e-5f) << i;
    EXPECT_EQ(value(mast, "position")[0], 0.0f);
}

TEST_F(GraphLoadSceneTest, MissingDefaultSceneFallsBackAndBadFilesCreateNothing)
{
    gltfw::Writer w = fleet();
    // With no default scene and no scene name, loading falls back to the only scene and names the
    // group after the file.
    w.doc.erase("scene");
    w.doc["scenes"][0].erase("name");
    dir.write("fleet.gltf", w.gltfEmbedded());
    LogCapture log;
    ASSERT_TRUE(graph_load_scene("fleet.gltf"));
    EXPECT_TRUE(log.contains("has no default scene"));
    ASSERT_EQ(CurrentComponents->size(), 3u);
    EXPECT_EQ((*CurrentComponents)[0]->name, "fleet.gltf");
    // No object resource: the renderer keeps an empty "object".
    EXPECT_EQ(CvarTreeNode::FindCvar("object", (*CurrentComponents)[1]->GetParameterTree())->text, "");

    gltfw::Writer empty;
    // A writer with no content has no scenes, unparsable JSON logs "Result: 1", and a path leaving
    // the assets base is refused. None of the three adds a component, so the count stays 3.
    dir.write("empty.gltf", empty.gltfEmbedded());
    dir.write("broken.gltf", "{\"asset\": ");
    log.clear();
    EXPECT_FALSE(graph_load_scene("empty.gltf"));
    EXPECT_TRUE(log.contains("has no scene"));
    EXPECT_FALSE(graph_load_scene("broken.gltf"));
    EXPECT_TRUE(log.contains("Result: 1"));
    EXPECT_FALSE(graph_load_scene("../outside.gltf"));
    EXPECT_EQ(CurrentComponents->size(), 3u);
}
