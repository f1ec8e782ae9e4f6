/*
 * Checks that importedModelCheck returns an empty string for a sound model and otherwise the exact
 * message for the first fault it finds. Each case spoils one fresh copy of the sample model in one
 * way: triangle indices past a mesh's own vertices, arrays whose lengths do not fit the vertex
 * count, material, node and mesh references past their lists, and node parents that loop. A second
 * test holds the cycle check to a chain of 100000 nodes.
 */
#include "scene/imported_model.h"

#include "imported_model_sample.h"

#include <gtest/gtest.h>

#include <functional>

TEST(ImportedModelCheck, EveryIndexCountAndReferenceIsHeldAgainstWhatItNames)
{
    // Both the sample and a default, empty model pass.
    ASSERT_EQ(importedModelCheck(importedModelSample()), "");
    ASSERT_EQ(importedModelCheck(ImportedModel{}), "");

    struct Case {
        const char* what;
        std::function<void(ImportedModel&)> spoil;
        const char* fault;
    };
    // The messages name the mesh or node, the offending number and the size it was held against,
    // as "of 3".
    const Case cases[] = {
        // A PLY face with index 7 over 3 vertices.
        {"triangle past its vertices", [](ImportedModel& m) { m.meshes[0].triangles[2] = 7; },
         "mesh 0: triangle 0 uses vertex 7 of 3"},
        // The second mesh's indices are its own, not offset by the first's.
        {"index of the mesh before", [](ImportedModel& m) { m.meshes[1].triangles[5] = 4; },
         "mesh 1: triangle 1 uses vertex 4 of 4"},
        {"indices that are no whole triangles", [](ImportedModel& m) { m.meshes[1].triangles.pop_back(); },
         "mesh 1: 5 indices are no whole triangles"},
        {"positions that are no whole vertices", [](ImportedModel& m) { m.meshes[0].positions.pop_back(); },
         "mesh 0: 8 position values are no whole vertices"},
        {"normals of another count", [](ImportedModel& m) { m.meshes[0].normals.resize(6); },
         "mesh 0: 6 normal values for 3 vertices"},
        {"colours of another count", [](ImportedModel& m) { m.meshes[1].colors.resize(15); },
         "mesh 1: 15 colour values for 4 vertices"},
        {"material past the list", [](ImportedModel& m) { m.meshes[1].material = 2; }, "mesh 1: material 2 of 2"},
        {"bone naming no node", [](ImportedModel& m) { m.meshes[1].bones[0].node = 3; },
         "mesh 1: bone 0 names node 3 of 3"},
        {"bone weighing a vertex past the mesh", [](ImportedModel& m) { m.meshes[1].bones[0].weights[1].vertex = 4; },
         "mesh 1: bone 0 weighs vertex 4 of 4"},
        {"node parent past the list", [](ImportedModel& m) { m.nodes[2].parent = 3; }, "node 2: parent 3 of 3"},
        {"node naming no mesh", [](ImportedModel& m) { m.nodes[1].meshes = {2}; }, "node 1: mesh 2 of 2"},
        {"node its own parent", [](ImportedModel& m) { m.nodes[1].parent = 1; }, "node 1: its parents form a cycle"},
        {"two nodes each other's parent", [](ImportedModel& m) { m.nodes[0].parent = 2; },
         "node 0: its parents form a cycle"},
        {"a chain into a cycle",
         [](ImportedModel& m) {
             // These become nodes 3, 4 and 5 with parents 4, 5 and 4. Node 3 only leads into the
             // loop between 4 and 5, so the fault is reported at node 4.
             m.nodes.push_back({4, {}});
             m.nodes.push_back({5, {}});
             m.nodes.push_back({4, {}});
         },
         "node 4: its parents form a cycle"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so one case's spoiling never carries into the next.
        ImportedModel model = importedModelSample();
        c.spoil(model);
        EXPECT_EQ(importedModelCheck(model), c.fault) << c.what;
    }
}

TEST(ImportedModelCheck, AChainOfNodesEndingAtARootIsNoCycleHoweverLong)
{
    ImportedModel model;
    // Each node's parent comes after it: no order is assumed.
    const uint32_t count = 100000;
    // Each node's parent is the next node, so the chain ends at the last node, and every parent
    // index is larger than its child's.
    model.nodes.resize(count);
    for (uint32_t n = 0; n + 1 < count; ++n)
        model.nodes[n].parent = n + 1;
    // A chain of any length that ends at a root is accepted.
    EXPECT_EQ(importedModelCheck(model), "");
    // Pointing the last node back to node 50000 closes a loop over nodes 50000 to 99999. Nodes 0
    // to 49999 only lead into it, so 50000 is the node named.
    model.nodes.back().parent = count / 2;
    EXPECT_EQ(importedModelCheck(model), "node 50000: its parents form a cycle");
}
