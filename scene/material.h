#pragma once
// Materials: a named material of one of the twelve root materials, holding
// the programs it is drawn with in the deferred (G-buffer), shadow-map and
// geometry (shared-buffer transform) passes. Roots are built once at start-up
// and kept by name; renderers make their own materials from a root, with
// private copies of its programs into which an override block of shader code
// ("INLINE_MATERIAL_OVERRIDE") can be spliced. Main thread only.

#include "engine/shader_preprocess.h"
#include "graph/rebuild_request.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ShaderProgram;

// Pass numbers of the programs a material answers for.
enum MaterialPass : int32_t {
    MATERIAL_PASS_DEFERRED = 0,
    MATERIAL_PASS_SHADOWMAP = 1,
    MATERIAL_PASS_GEOMETRY = 3,
};

struct Material {
    // Holds the given programs without owning them.
    Material(std::string name, int32_t kind, ShaderProgram* deferredProgram, ShaderProgram* shadowProgram);
    // Releases the programs the material made or copied for itself.
    ~Material();
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    int32_t kind = 0;
    // Pending override rebuild: counted down by GetProgram.
    RebuildRequest overrideRebuild;
    // Set once a rebuild has made the programs private to this material.
    bool ownsPrograms = false;
    Material* root = nullptr;  // the material this one was made from; null for a root
    std::string name;
    // Read by MaterialManager::findMaterial and "materials.json"; whoever
    // registers a named clone appends it here.
    std::vector<Material*> clones;
    ShaderProgram* deferredProgram = nullptr;
    ShaderProgram* shadowProgram = nullptr;
    ShaderProgram* geometryProgram = nullptr;  // built on first request

    // The program of the pass (0, 1, 3; null for any other and for a program
    // whose last build failed), after advancing the pending rebuild by one.
    ShaderProgram* GetProgram(int32_t pass);
    // Builds geometryProgram from the deferred program's files and defines.
    void BuildGeometryPassProgram();
    // A new material made from `source`, with private copies of its programs.
    static Material* Clone(Material* source);

    // The intermediate material a renderer's material is cloned from
    // (MaterialManager::createFromRoot), kept alive as its `root`.
    std::unique_ptr<Material> ownedSource;

private:
    void rebuild();
    bool owns(const ShaderProgram* program) const;
    void replaceOwned(ShaderProgram*& slot, ShaderProgram* program);

    // Programs this material made or copied and so releases.
    std::vector<ShaderProgram*> m_owned;
};

namespace MaterialManager {

// Stores a new root under its name (replacing an earlier root of that name,
// which stays alive for its holders). Roots keep their programs for the run.
Material* createRootMaterial(const std::string& name, int32_t kind, ShaderProgram* deferredProgram,
                             ShaderProgram* shadowProgram);
// Logs "Failed to find root maternil <%s>\n" when missing.
Material* findRootMaterial(const std::string& name);
// The root itself when its name is the material name, else the first of its
// clones with that name; logs and answers null when nothing is found.
Material* findMaterial(const std::string& rootName, const std::string& materialName);
// A renderer's material: a material made from the root (default "flat"),
// cloned, the clone kept. Null (after the lookup's error) without that root.
// Release it with materialDestroy.
Material* createFromRoot(const std::string& rootName = "flat");
// Roots in table order.
std::vector<Material*> rootMaterials();

}  // namespace MaterialManager

void materialDestroy(Material* material);

// Builds the twelve root materials (start-up, after the global resources).
void materialsCreateRootMaterials();
// Writes every root and its clones with their "g" uniforms to
// "materials.json" in the assets folder (a link of that name is replaced,
// never written through: only this program writes it); false (logged) when
// it cannot be written.
bool materialsSaveJson();
// The document materialsSaveJson writes.
std::string materialsJsonText();

// The define set the geometry-pass program of a deferred program is built with.
ShaderDefines materialGeometryPassDefines(const ShaderDefines& deferredDefines);
