#pragma once
// "graph.json": a project's components with their identity, editor state,
// tags, links and parameters. Loading builds every component by its type key
// and resolves the graph so that each component is rebuilt after the ones
// that feed it; saving writes the current component list back. The one
// GraphManager also listens to the resource storages of the projects whose
// graphs it loaded and forwards resource changes to the components that name
// the resource.

#include "graph/resource_storage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

class GraphManager : public ResourceModifiedListener, public ResourceReplacedListener {
public:
    static GraphManager& Instance();

    // Into the current project, whose component list is expected empty. The
    // path is relative to the assets folder. False, having created nothing,
    // when the file is missing or cannot be read; a file that cannot be read,
    // or whose components cannot all be created, is kept beside itself first.
    static bool Load(const std::string& path);
    // The current project's components, to a full path, written whole. False
    // after a logged error; the previous file then stays as it was.
    static bool Save(const std::string& path);

    void OnResourceModified(ResourceHead* record) override;
    ~GraphManager() override;
    void OnResourceReplaced(ResourceHead* previous, ResourceHead* replacement) override;
};

// Tables one load keeps: a component's saved "variables", and the saved
// parameter unique id of each recreated parameter input.
using GraphVariablesMap = std::unordered_map<EngineComponent*, nlohmann::json>;
using GraphParameterMap = std::unordered_map<InputPin*, uint64_t>;

// Resolves the component after every component that feeds it: Rebuild with
// default values, then the saved parameters, then OnConfigurationLoaded. A
// component being resolved is not entered again (cycles of links).
void resolve_for_component(EngineComponent* component, const GraphVariablesMap& variables);
void bind_parameter_inputs(EngineComponent* component, const GraphParameterMap& parameters);

// The node editor's RestoreGraphLayout, installed when the editor exists;
// a successful load calls it.
using GraphLayoutRestore = void (*)();
void graphSetLayoutRestore(GraphLayoutRestore restore);
