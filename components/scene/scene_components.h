#pragma once
// The scene component classes' rows of the component type table.

// Gives the rows of the mesh renderer, primitive, 3D text, camera, null, scene
// group, value nodes, vertex modifiers and material node their factories.
// Start-up, before any project is loaded.
void sceneComponentsRegister();
