#pragma once
// The scene component classes' rows of the component type table.

// Gives the rows of the mesh renderer, primitive, 3D text, camera, null and
// scene group their factories. Start-up, before any project is loaded.
void sceneComponentsRegister();
