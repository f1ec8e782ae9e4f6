#pragma once
// Model files (anything assimp reads, glTF included) into one object whose
// geometry holds every mesh of the file as a slot named after the mesh's
// material. assimp runs in the importer process (scene/model_importer.h);
// what it hands back is checked whole before the geometry is built.

#include <string>

struct Object;
struct ImportedModel;

// `path` is relative to the assets folder. A new object owned by the caller,
// or null when the file cannot be read or its import fails, after an error
// that names the file and the reason in the log and the event log.
Object* entLoadLWO(const char* path);

// The object of what an import handed back, after importedModelCheck: null
// after the failure line that names `path` when the model does not pass.
Object* entBuildImportedModel(const std::string& path, const ImportedModel& model);
