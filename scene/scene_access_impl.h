#pragma once
// The scene layer's side of what the graph layer asks of it: model and glTF
// imports, the gradient texture and the cameras image buffers embed.

class SceneAccess;

// One instance for the whole run (image buffers release their camera through
// the access that made it).
SceneAccess* sceneLayerAccess();
// Installs it; called at start-up before the first project is created.
void sceneLayerAccessInstall();
