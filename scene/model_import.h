#pragma once
// Model files (anything assimp reads) into one object whose geometry holds
// every mesh of the file as a slot named after the mesh's material.

struct Object;

// `path` is relative to the assets folder. A new object owned by the caller,
// or null when the file cannot be read or the importer rejects it.
Object* entLoadLWO(const char* path);
