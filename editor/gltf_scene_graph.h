#pragma once
// A glTF file's default scene as graph components: one scene group, and one
// mesh renderer per mesh node hung under it, placed in the node editor.

#include <string>

// `path` is relative to the assets folder. False when the file cannot be read
// or has no scene.
bool graph_load_scene(const std::string& path);
