/*
 * Keeps the root materials in a table that lasts for the whole run, keyed by name, and makes the
 * renderers' materials from them. createFromRoot wraps a root's programs in an intermediate
 * Material that does not own them, then clones it, so the renderer's material holds private
 * program copies. rebuild and BuildGeometryPassProgram can then change those copies without
 * touching the root. Each Material lists the programs it must release in m_owned, and replaceOwned
 * is how the methods here swap a program slot. The same table answers the graph layer's name
 * lookups through an installed MaterialAccess, and it feeds the materials.json export of each
 * root's clones and their uniforms.
 */
#include "scene/material.h"

#include "engine/data.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reload.h"
#include "graph/held_files.h"
#include "graph/material_access.h"

#include <nlohmann/json.hpp>
#include <tsl/robin_map.h>

#include <algorithm>
#include <cstring>

namespace {

// The geometry shader that BuildGeometryPassProgram adds to the deferred program's vertex and
// fragment files. The path is used as given, while buildProgram puts the folder in front of the
// table's file names.
constexpr const char* kGeometryPassShader = "shaders/materials/0texture_geometry_transformation.gsh";
// The define key under which rebuild splices the override source into both pass programs before
// reloading them.
constexpr const char* kOverrideDefine = "INLINE_MATERIAL_OVERRIDE";

// The name index of the live roots, plus the roots that a later createRootMaterial of the same
// name pushed out of it.
struct RootTable {
    tsl::robin_map<std::string, Material*> byName;
    // Roots replaced under their name stay alive: renderers may still hold them.
    std::vector<Material*> replaced;
};

// Never destroyed: roots live until the process ends.
RootTable& roots()
{
    // A function-local static is set up on the first call, so the table exists whichever of
    // createRootMaterial or a lookup runs first, whatever the static initialisation order across
    // files.
    static RootTable* table = new RootTable;
    return *table;
}

// Answers the graph layer's name queries from this file. Names come straight from the Material
// field, and lookups go through MaterialManager::findMaterial, so they log the same errors.
class SceneMaterialAccess : public MaterialAccess {
public:
    const std::string& GetMaterialName(const Material* material) override { return material->name; }
    Material* FindMaterial(const std::string& rootName, const std::string& materialName) override
    {
        return MaterialManager::findMaterial(rootName, materialName);
    }
};

// The static instance handed to materialAccessInstall. File-scope storage keeps it alive for as
// long as the graph layer may call it.
SceneMaterialAccess g_access;

}  // namespace

// ---- Material ----

Material::Material(std::string name_, int32_t kind_, ShaderProgram* deferredProgram_, ShaderProgram* shadowProgram_)
    : kind(kind_), name(std::move(name_)), deferredProgram(deferredProgram_), shadowProgram(shadowProgram_)
{
}

// Releases only what m_owned lists, so programs passed to the constructor, such as a root's, are
// left alone.
Material::~Material()
{
    for (ShaderProgram* program : m_owned)
        shaderProgramRelease(program);
}

bool Material::owns(const ShaderProgram* program) const
{
    // A null program is never owned, so replaceOwned can run on an empty slot without releasing
    // anything.
    return program && std::find(m_owned.begin(), m_owned.end(), program) != m_owned.end();
}

// Example: the slot holds owned program A and the new program is B. A is dropped from m_owned and
// released, then the slot takes B and B is recorded. Passing null empties the slot and records
// nothing. A slot holding a program this material does not own is overwritten without a release.
void Material::replaceOwned(ShaderProgram*& slot, ShaderProgram* program)
{
    if (owns(slot)) {
        m_owned.erase(std::find(m_owned.begin(), m_owned.end(), slot));
        shaderProgramRelease(slot);
    }
    slot = program;
    if (program)
        m_owned.push_back(program);
}

Material* Material::Clone(Material* source)
{
    if (!source)
        return nullptr;
    // The clone starts with empty slots so that replaceOwned below records the copies as its own.
    // The geometry program is not copied; it is built on the first GetProgram for that pass. The
    // clone is not appended to source->clones.
    auto* clone = new Material(source->name, source->kind, nullptr, nullptr);
    clone->root = source;
    if (source->deferredProgram)
        clone->replaceOwned(clone->deferredProgram, shaderProgramClone(source->deferredProgram));
    if (source->shadowProgram)
        clone->replaceOwned(clone->shadowProgram, shaderProgramClone(source->shadowProgram));
    return clone;
}

ShaderProgram* Material::GetProgram(int32_t pass)
{
    // A pending override is applied before the pass is chosen, so the returned program already
    // carries it.
    if (RebuildRequest::Consume(overrideRebuild))
        rebuild();
    ShaderProgram* program = nullptr;
    switch (pass) {
    case MATERIAL_PASS_DEFERRED: program = deferredProgram; break;
    case MATERIAL_PASS_SHADOWMAP: program = shadowProgram; break;
    // If the build fails, or the deferred program lacks shader files, the slot stays null and the
    // build is tried again on the next request.
    case MATERIAL_PASS_GEOMETRY:
        if (!geometryProgram)
            BuildGeometryPassProgram();
        program = geometryProgram;
        break;
    default: break;
    }
    // A program whose error is not 0 is hidden: the caller gets null, just as for an unknown pass
    // such as 2.
    return program && program->error == 0 ? program : nullptr;
}

void Material::rebuild()
{
    // Private copies first, so that the override never reaches the programs
    // of the material this one was made from.
    if (!ownsPrograms) {
        // Skips slots that are already owned, which is every non-null slot of a material made by
        // Clone. Copies are made only for programs still shared with another material.
        for (ShaderProgram** slot : {&deferredProgram, &shadowProgram}) {
            if (*slot && !owns(*slot))
                replaceOwned(*slot, shaderProgramClone(*slot));
        }
        ownsPrograms = true;
    }
    const std::string& text = overrideRebuild.overrideSource;
    for (ShaderProgram* program : {deferredProgram, shadowProgram}) {
        if (!program)
            continue;
        // An empty override leaves the define as it was; the programs are reloaded either way.
        if (!text.empty())
            program->defines[kOverrideDefine] = text;
        shaderReloadProgram(program);
    }
    // Rebuilt from the deferred program that was just reloaded, so the geometry pass gets the same
    // defines, the override included.
    BuildGeometryPassProgram();
}

// Example: {DEFERRED_PASS: 1, MATERIAL_PROPERTIES_BINDING: 2} becomes
// {MATERIAL_PROPERTIES_BINDING: 2, GEOMETRY_PASS: 1}. An existing GEOMETRY_PASS value is
// overwritten, and when DEFERRED_PASS is absent the erase simply does nothing.
ShaderDefines materialGeometryPassDefines(const ShaderDefines& deferredDefines)
{
    ShaderDefines defines = deferredDefines;
    defines.insert_or_assign(std::string("GEOMETRY_PASS"), std::string("1"));
    defines.erase("DEFERRED_PASS");
    return defines;
}

void Material::BuildGeometryPassProgram()
{
    // The geometry program reuses the origins of the deferred program's shaders, so both shaders
    // must be present; otherwise the old geometry program is kept.
    if (!deferredProgram || !deferredProgram->vertex || !deferredProgram->fragment)
        return;
    ShaderProgram* built = shaderBuildProgramFromFiles(deferredProgram->vertex->origin,
                                                       deferredProgram->fragment->origin, "", "", kGeometryPassShader,
                                                       materialGeometryPassDefines(deferredProgram->defines));
    // Releases the previous geometry program if this material built it. A failed build leaves null
    // in the slot.
    replaceOwned(geometryProgram, built);
}

void materialDestroy(Material* material)
{
    // The destructor releases m_owned first; ownedSource, the intermediate material of
    // createFromRoot, is destroyed with the material's members afterwards.
    delete material;
}

// ---- Manager ----

namespace MaterialManager {

Material* createRootMaterial(const std::string& name, int32_t kind, ShaderProgram* deferredProgram,
                             ShaderProgram* shadowProgram)
{
    // Material parameters can name materials only once a root exists, so the
    // graph layer is given its access to them here.
    if (!materialAccessGet())
        materialAccessInstall(&g_access);
    // Roots are constructed with no m_owned entries, so nothing would release their programs.
    auto* root = new Material(name, kind, deferredProgram, shadowProgram);
    RootTable& table = roots();
    // An earlier root of the same name moves to replaced, so pointers held to it stay valid while
    // lookups now find the new root.
    auto found = table.byName.find(name);
    if (found != table.byName.end()) {
        table.replaced.push_back(found->second);
        table.byName.erase(found);
    }
    table.byName.emplace(name, root);
    return root;
}

Material* findRootMaterial(const std::string& name)
{
    const RootTable& table = roots();
    auto found = table.byName.find(name);
    if (found == table.byName.end()) {
        LOG_ERROR("Failed to find root maternil <%s>\\n", name.c_str());
        return nullptr;
    }
    return found->second;
}

// The root's own name is matched before its clones. Among the clones, the first in vector order
// wins and null entries are skipped. Example: findMaterial("flat", "flat") returns the root
// itself.
Material* findMaterial(const std::string& rootName, const std::string& materialName)
{
    Material* root = findRootMaterial(rootName);
    if (root) {
        if (root->name == materialName)
            return root;
        for (Material* clone : root->clones) {
            if (clone && clone->name == materialName)
                return clone;
        }
    }
    // A missing root logs twice, once in findRootMaterial and once here.
    LOG_ERROR("Failed to acquire maternal <%s> for root: <%s>", materialName.c_str(), rootName.c_str());
    return nullptr;
}

Material* createFromRoot(const std::string& rootName)
{
    Material* root = findRootMaterial(rootName);
    if (!root)
        return nullptr;
    // The intermediate copy shares the root's programs without owning them; Clone then gives the
    // returned material copies of its own.
    auto source = std::make_unique<Material>(root->name, root->kind, root->deferredProgram, root->shadowProgram);
    source->root = root;
    Material* material = Material::Clone(source.get());
    // The renderer's material keeps the intermediate alive through ownedSource, because its root
    // pointer refers to the intermediate and not to the table's root.
    material->ownedSource = std::move(source);
    return material;
}

std::vector<Material*> rootMaterials()
{
    std::vector<Material*> list;
    // Only roots currently in the name index are listed; replaced roots are left out.
    for (const auto& [name, material] : roots().byName)
        list.push_back(material);
    return list;
}

}  // namespace MaterialManager

// ---- The twelve roots ----

namespace {

// One program's shader files, relative to shaders/materials/, and the defines it is built with.
struct ProgramFiles {
    const char* vertex;
    const char* fragment;
    const char* geometry;  // null: a vertex and fragment program
    ShaderDefines defines;
};

// One row of the root table; shadow is read only when hasShadow is set.
struct RootDescription {
    const char* name;
    int32_t kind;
    ProgramFiles deferred;
    bool hasShadow;
    ProgramFiles shadow;
};

ShaderProgram* buildProgram(const ProgramFiles& files)
{
    const std::string folder = "shaders/materials/";
    // With a geometry shader the full builder is used, its two middle stages left empty, in the
    // same form as BuildGeometryPassProgram's call.
    if (files.geometry)
        return shaderBuildProgramFromFiles(folder + files.vertex, folder + files.fragment, "", "",
                                           folder + files.geometry, files.defines);
    return shaderBuildProgramVsFs(folder + files.vertex, folder + files.fragment, files.defines);
}

}  // namespace

void materialsCreateRootMaterials()
{
    // Each row exactly as the renderers expect it, including the defines it lacks.
    const RootDescription table[] = {
        {"flat", 0,
         {"0texture.vsh", "0texture.fsh", nullptr, {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}}},
         true,
         {"0texture.vsh", "0texture.fsh", nullptr, {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}}},
        {"cubemap", 1,
         {"cubemap.vsh", "cubemap.fsh", nullptr, {{"DEFERRED_PASS", "1"}}},
         true,
         {"shadowmap.vsh", "shadowmap.fsh", nullptr, {{"SHADOWMAP_PASS", "1"}}}},
        {"flat_pathdeform", 3,
         {"0texture.vsh", "0texture.fsh", nullptr, {{"MATERIAL_PROPERTIES_BINDING", "2"}}},
         true,
         {"0texture.vsh", "0texture.fsh", nullptr, {{"SHADOWMAP_PASS", "1"}}}},
        {"flat_cube_instancing", 0,
         {"0texture_cube_instancing.vsh", "0texture.fsh", nullptr,
          {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}}},
         true,
         {"0texture_cube_instancing.vsh", "0texture.fsh", nullptr,
          {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"SHADOWMAP_PASS", "1"}}}},
        {"flat_line_particle", 0,
         {"0texture_line_particle.vsh", "0texture.fsh", nullptr, {{"MATERIAL_PROPERTIES_BINDING", "2"}}},
         true,
         {"0texture_line_particle.vsh", "0texture.fsh", nullptr, {{"SHADOWMAP_PASS", "1"}}}},
        {"flat_ribbon_particle", 0,
         {"0texture_ribbon_particle.vsh", "0texture.fsh", nullptr,
          {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}}},
         true,
         {"0texture_ribbon_particle.vsh", "0texture.fsh", nullptr,
          {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"SHADOWMAP_PASS", "1"}}}},
        {"flat_quad_instancing", 0,
         {"0texture_quad_instancing.vsh", "0texture.fsh", nullptr,
          {{"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}}},
         true,
         {"0texture_quad_instancing.vsh", "0texture.fsh", nullptr, {{"SHADOWMAP_PASS", "1"}}}},
        {"raytrace_simple", 2,
         {"raytrace_simple.vsh", "raytrace_simple.fsh", nullptr,
          {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"RAYTRACE_PASS", "1"}}},
         true,
         {"raytrace_simple.vsh", "raytrace_simple.fsh", nullptr,
          {{"SHADOWMAP_PASS", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}}},
        {"raytrace_partitioning", 2,
         {"raytrace_simple.vsh", "partition_raytrace.fsh", "partition_geometry.gsh",
          {{"INSERT_PASS", "1"},
           {"LIGHT_PROPERTIES_BINDING", "1"},
           {"MATERIAL_PROPERTIES_BINDING", "1"},
           {"PARTITION_RAYTRACE", "1"}}},
         false,
         {}},
        {"raytrace_partitioning_visualize", 2,
         {"raytrace_simple.vsh", "0texture.fsh", nullptr, {{"VISUALIZE_RAYTRACE_GRID", "1"}}},
         false,
         {}},
        {"voxelization_partitioning", 2,
         {"raytrace_simple.vsh", "partition_voxelize.fsh", "partition_geometry.gsh",
          {{"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"PARTITION_VOXELIZE", "1"}}},
         false,
         {}},
        {"voxelization_partitioning_visualize", 2,
         {"raytrace_simple.vsh", "0texture.fsh", nullptr,
          {{"VISUALIZE_VOXELIZATION_GRID", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}}},
         false,
         {}},
    };
    // Rows are built in order and each is stored under its name, so if a name appeared twice the
    // later row would hold the index.
    for (const RootDescription& root : table) {
        ShaderProgram* deferred = buildProgram(root.deferred);
        ShaderProgram* shadow = root.hasShadow ? buildProgram(root.shadow) : nullptr;
        MaterialManager::createRootMaterial(root.name, root.kind, deferred, shadow);
    }
}

// ---- "materials.json" ----

namespace {

// The program's active uniforms whose names begin with "g", in map order.
nlohmann::json uniformParams(const ShaderProgram* program)
{
    // Starts as an empty array, so a missing program still serialises as [] and materialsJsonText
    // can test the result with empty().
    nlohmann::json params = nlohmann::json::array();
    if (!program)
        return params;
    for (const auto& named : program->uniforms) {
        // A plain variable, not a structured binding: lambdas cannot capture those in clang 14.
        const std::string& name = named.first;
        const UniformDeclInfo* uniform = named.second;
        // A location of -1 marks a uniform with no location. Those uniforms are skipped, as are
        // names that do not start with g.
        if (!uniform || uniform->location == -1 || name.empty() || name[0] != 'g')
            continue;
        nlohmann::json entry = {{"name", name}};
        // Reads element `index` of the stored bytes as the type of `value`, and returns `value`
        // unchanged when there are too few bytes. Example: a vec4 with 8 bytes stored reads index
        // 1 from bytes 4 to 7, while index 2 needs 12 bytes and so yields 0.
        auto read = [uniform](size_t index, auto value) {
            if (uniform->values.size() >= (index + 1) * sizeof value)
                std::memcpy(&value, uniform->values.data() + index * sizeof value, sizeof value);
            return value;
        };
        switch (uniform->typeClass) {
        case UniformFloat:
            entry["type"] = "float";
            entry["value"] = read(0, 0.0f);
            break;
        case UniformInt:
            entry["type"] = "int";
            entry["value"] = read(0, int32_t(0));
            break;
        case UniformVec4:
            entry["type"] = "vec4";
            entry["value_x"] = read(0, 0.0f);
            entry["value_y"] = read(1, 0.0f);
            entry["value_z"] = read(2, 0.0f);
            entry["value_w"] = read(3, 0.0f);
            break;
        // Other type classes still get an entry, carrying only the name.
        default: break;
        }
        params.push_back(std::move(entry));
    }
    return params;
}

}  // namespace

std::string materialsJsonText()
{
    nlohmann::json materials = nlohmann::json::array();
    // Replaced roots are not written. Each root gets an entry even without clones, and then the
    // clones key is left out.
    for (const auto& [name, root] : roots().byName) {
        nlohmann::json entry = {{"name", name}};
        nlohmann::json clones = nlohmann::json::array();
        for (const Material* clone : root->clones) {
            if (!clone)
                continue;
            nlohmann::json cloneEntry = {{"name", clone->name}};
            nlohmann::json prepass = uniformParams(clone->deferredProgram);
            // A pass key appears only when that program has at least one listed uniform.
            if (!prepass.empty())
                cloneEntry["prepass"] = {{"params", std::move(prepass)}};
            nlohmann::json shadowmap = uniformParams(clone->shadowProgram);
            if (!shadowmap.empty())
                cloneEntry["shadowmap"] = {{"params", std::move(shadowmap)}};
            clones.push_back(std::move(cloneEntry));
        }
        if (!clones.empty())
            entry["clones"] = std::move(clones);
        materials.push_back(std::move(entry));
    }
    // Indented by four spaces.
    return nlohmann::json{{"materials", std::move(materials)}}.dump(4);
}

bool materialsSaveJson()
{
    // The whole document is built again on every save.
    return heldFileSave(dataJoinPath("materials.json"), materialsJsonText(), DataLink::Replace);
}
