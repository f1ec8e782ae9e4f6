/*
 * Tests GraphManager's saving and loading of the project's component graph as JSON. They cover the
 * exact text written, round trips that keep names, uuids, editor state, parameters and links but
 * hand out new ids, the order in which dependencies are resolved, the refusal of links an input
 * does not accept, skipped components, keys that are ignored, files that cannot be read, saves
 * that are cut off, and the forwarding of resource events. Test components are made through the
 * type table, with factories that ScopedFactories installs. Each GraphFileTest gets a temporary
 * assets base and a project, and reload() chains Save, clear and Load. g_events is shared by every
 * component and records the order of rebuild and configuration calls.
 */
#include "graph/graph_manager.h"
#include "graph/held_files.h"

#include "engine/data.h"
#include "file_faults.h"
#include "graph/component_types.h"
#include "graph/cvar_json.h"
#include "graph/ids.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// ---- Test components made through the type table ----

std::vector<std::string> g_events;

// The loader maps a file's "type" string to these table ids: a kSource component is saved as
// "ValueWave", and a file entry of type "PostGlow" or "OutputBuffer" loads as kEffect or kSink.
constexpr int32_t kSource = 25;  // "ValueWave": outputs "value" and "second"
constexpr int32_t kEffect = 43;  // "PostGlow": output "post"
constexpr int32_t kSink = 46;    // "OutputBuffer": inputs "post" (a chain) and "value"; output "image"
constexpr int32_t kNode = 9;     // "Null": input "in", output "out", and the child and entity pins

// Gives each of the four test types a fixed pin layout and records every callback the graph makes,
// so tests can check the order of calls and what each call was given.
class LoadedComponent : public TestComponent {
public:
    LoadedComponent(std::string name, int32_t type) : TestComponent(std::move(name), type, type == kNode)
    {
        switch (type) {
        case kSource:
            AddOutput("value", PinType::Value);
            AddOutput("second", PinType::Value);
            break;
        case kEffect:
            AddOutput("post", PinType::PostEffect);
            break;
        case kSink:
            // The post input takes several links and keeps them in order. The round-trip test
            // chains three effects into it, while the value input takes a single link.
            AddInput("post", {PinType::PostEffect}, true);
            AddInput("value", {PinType::Value}, false);
            AddOutput("image", PinType::ImageBuffer);
            break;
        case kNode:
            AddInput("in", {PinType::Value}, false);
            AddOutput("out", PinType::Value);
            break;
        }
    }

    // Logs the gain at rebuild time. Together with the configured line, this shows whether saved
    // parameter values arrived before or after Rebuild. The tests expect the default 0.5 here and
    // the saved value only at configuration.
    void Rebuild() override
    {
        ++rebuilds;
        g_events.push_back(fmt::format("rebuild {} gain={}", name, gain.value[0]));
    }
    // Runs after Rebuild for the same component, with the saved parameter values already applied.
    void OnConfigurationLoaded() override
    {
        g_events.push_back(fmt::format("configured {} gain={}", name, gain.value[0]));
    }
    // Keeps every parameter the manager reports as changed, in call order, so a second report
    // shows up as a duplicate entry.
    void OnParameterChanged(Cvar* parameter) override { changed.push_back(parameter); }
    // Records the parameter and both resource records, then reports the replacement as handled.
    bool VariableResourceReplaced(Cvar* parameter, ResourceHead* previous, ResourceHead* replacement) override
    {
        replaced.push_back({parameter, previous, replacement});
        return true;
    }

    // Finds an output pin by name and returns nullptr when there is none. Tests dereference the
    // result directly, so they use only the pin names set in the constructor.
    OutputPin* output(std::string_view pinName)
    {
        for (OutputPin* pin : allOutputs) {
            if (pin->name == pinName)
                return pin;
        }
        return nullptr;
    }

    // One recorded replacement call, kept so the tests can compare each pointer with the one they
    // passed.
    struct Replacement {
        Cvar* parameter;
        ResourceHead* previous;
        ResourceHead* replacement;
    };
    int rebuilds = 0;
    std::vector<Cvar*> changed;
    std::vector<Replacement> replaced;
};

// The factory signature takes only a name, so the type id is fixed by the template argument,
// giving one function per test type.
template <int32_t Type>
EngineComponent* makeLoaded(const std::string& name)
{
    return new LoadedComponent(name, Type);
}

// Installs the four test factories for the lifetime of the fixture. The destructor sets them back
// to nullptr so the table does not keep pointing at this file's factories.
class ScopedFactories {
public:
    ScopedFactories()
    {
        ComponentTypeSetFactory(kSource, makeLoaded<kSource>);
        ComponentTypeSetFactory(kEffect, makeLoaded<kEffect>);
        ComponentTypeSetFactory(kSink, makeLoaded<kSink>);
        ComponentTypeSetFactory(kNode, makeLoaded<kNode>);
    }
    ~ScopedFactories()
    {
        for (int32_t type : {kSource, kEffect, kSink, kNode})
            ComponentTypeSetFactory(type, nullptr);
    }
};

// The quoted message of a log line.
std::string message(const std::string& line)
{
    // Takes the text between the first ]" and the last quote. For [X]"ab", open is 2 and close is
    // 6, giving substr(4, 2), which is "ab". A line without that shape, or with an empty message,
    // comes back whole.
    size_t open = line.find("]\"");
    size_t close = line.rfind('"');
    if (open == std::string::npos || close <= open + 1)
        return line;
    return line.substr(open + 2, close - open - 2);
}

// Returns the messages of the log lines that hold any of the texts, in log order. The break adds
// each line at most once, even when it matches several texts.
std::vector<std::string> messagesContaining(const LogCapture& log, std::initializer_list<const char*> texts)
{
    std::vector<std::string> found;
    for (const std::string& line : log.lines()) {
        for (const char* text : texts) {
            if (line.find(text) != std::string::npos) {
                found.push_back(message(line));
                break;
            }
        }
    }
    return found;
}

// Member order matters: dir is built before m_base, which takes its path, and is destroyed after
// it. ScopedProject supplies the components and the storage that Load and Save use.
class GraphFileTest : public ::testing::Test {
protected:
    GraphFileTest() : m_base(dir.path())
    {
        // Save writes into projects/test, so the folder has to exist before any test saves there.
        std::filesystem::create_directories(full("projects/test"));
        // g_events is global, so events from an earlier test must not leak into this one.
        g_events.clear();
    }

    // Load takes this path relative to the assets base, while Save is always given the full path
    // built by full().
    static constexpr const char* kPath = "projects/test/graph.json";
    // Joins the two strings without adding a separator, so dir.path() is expected to end in one.
    std::string full(std::string_view relative = kPath) const { return dir.path() + std::string(relative); }
    bool exists(std::string_view relative) const { return std::filesystem::exists(full(relative)); }

    // Makes the component through the type table, as the loader does. The static_cast holds only
    // for the four types whose factories ScopedFactories installed.
    LoadedComponent* add(const std::string& name, int32_t type)
    {
        auto* component = static_cast<LoadedComponent*>(ComponentTypeTable[type].factory(name));
        project.project->components->push_back(component);
        return component;
    }
    // Looks in the current component list. A load replaces every component, so tests look their
    // pointers up again after each reload.
    LoadedComponent* find(const std::string& name) const
    {
        for (EngineComponent* component : *CurrentComponents) {
            if (component->name == name)
                return static_cast<LoadedComponent*>(component);
        }
        return nullptr;
    }
    // Deletes and removes every component, leaving an empty graph for the next Load. The storage's
    // listener lists are left alone, which is why a second load in the same test registers the
    // manager again.
    void clear()
    {
        for (EngineComponent* component : *CurrentComponents)
            delete component;
        CurrentComponents->clear();
        g_events.clear();
    }
    // Saves the project, empties it and loads the file back.
    void reload()
    {
        // A failed ASSERT here returns only from reload, not from the calling test, which then
        // goes on with whatever state is left.
        ASSERT_TRUE(GraphManager::Save(full()));
        clear();
        ASSERT_TRUE(GraphManager::Load(kPath));
    }

    TempDir dir;
    ScopedProject project;
    ScopedFactories factories;

private:
    ScopedAssetsBase m_base;
};

}  // namespace

// ---- Text form ----

namespace {

// A component built directly rather than through a factory, with no parameter tree, so its saved
// text has no "variables" member. Its type is kSource, which is why the file names it "ValueWave".
class BareComponent : public EngineComponent {
public:
    BareComponent() : EngineComponent(kSource, "bare") {}
    CvarTreeNode* GetParameterTree() override { return nullptr; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    Cvar gain;
};

}  // namespace

TEST_F(GraphFileTest, SavedTextIsIndentedByTwoWithSortedKeysAndNoFinalNewline)
{
    TempDir folder;
    std::string path = folder.path() + "graph.json";
    // With no components, the whole file is the JSON literal null.
    ASSERT_TRUE(GraphManager::Save(path));
    EXPECT_EQ(folder.read("graph.json"), "null");

    auto* bare = new BareComponent;
    project.project->components->push_back(bare);
    bare->AddInput("in", {PinType::Value}, false);
    OutputPin* out = bare->AddOutput("out", PinType::Value);
    bare->gain.name = "Gain";
    bare->gain.uuid = 5;
    // Exposes gain as a parameter input and links it to the component's own output, so the saved
    // input carries cvar_uuid and an outputs list.
    bare->AddParameterInput(&bare->gain)->connections = {out->id};
    bare->uuid = 123;
    bare->tags = {"x"};
    bare->editorPosition = {0.1f, -2.5f};
    bare->collapsed = true;
    bare->selected = true;
    ASSERT_TRUE(GraphManager::Save(path));
    // Two-space indents, keys in sorted order, and 0.1f written as the double it widens to.
    // collapsed is nested under "v" while selected is a plain boolean, parent_id defaults to 0,
    // and the input "in" has no links, so only its name is written.
    std::string expected = fmt::format(R"({{
  "components": [
    {{
      "id": {0},
      "inputs": [
        {{
          "name": "in"
        }},
        {{
          "cvar_uuid": 5,
          "name": "Gain",
          "outputs": [
            {1}
          ]
        }}
      ],
      "name": "bare",
      "outputs": [
        {{
          "id": {1}
        }}
      ],
      "parent_id": 0,
      "tags": [
        {{
          "tag": "x"
        }}
      ],
      "type": "ValueWave",
      "uuid": 123,
      "visual": {{
        "collapsed": {{
          "v": true
        }},
        "position": {{
          "x": 0.10000000149011612,
          "y": -2.5
        }},
        "selected": true
      }}
    }}
  ]
}})",
                                       bare->id, out->id);
    EXPECT_EQ(folder.read("graph.json"), expected);
}

TEST_F(GraphFileTest, ParametersAreSavedAsTheirTreeText)
{
    LoadedComponent* source = add("src", kSource);
    source->gain.value[0] = 1.25f;
    ASSERT_TRUE(GraphManager::Save(full()));
    json saved = json::parse(dir.read(kPath));
    // The variables member is the parameter tree's own JSON text, parsed and embedded as it is.
    EXPECT_EQ(saved["components"][0]["variables"], json::parse(CvarTreeToJson(source->tree.get())));
    // A tree that is not saved leaves the member out.
    source->tree->save = 0;
    ASSERT_TRUE(GraphManager::Save(full()));
    EXPECT_FALSE(json::parse(dir.read(kPath))["components"][0].contains("variables"));
}

// null, an empty object, an empty array of components and an object with only unknown keys all
// count as an empty graph, and none of them is reported as unreadable.
TEST_F(GraphFileTest, EmptyFormsLoadAsAnEmptyGraph)
{
    for (const char* text : {"null", "{}", "{\"components\": []}", "{\"other\": 1}"}) {
        dir.write(kPath, text);
        LogCapture log;
        EXPECT_TRUE(GraphManager::Load(kPath)) << text;
        EXPECT_TRUE(CurrentComponents->empty()) << text;
        EXPECT_FALSE(log.contains("Unreadable")) << log.dump();
    }
    // Every successful load registers the listener once more.
    EXPECT_EQ(CurrentStorage->modifiedListeners.size(), 4u);
    EXPECT_EQ(CurrentStorage->replacedListeners.size(), 4u);
}

// ---- Round trip ----

TEST_F(GraphFileTest, ARoundTripKeepsIdentityEditorStateParametersAndLinksButNotIds)
{
    // Builds one component of each kind and a node that has its child and entity pins, then sets
    // every kind of state that is saved.
    LoadedComponent* src = add("src", kSource);
    LoadedComponent* g1 = add("g1", kEffect);
    LoadedComponent* g2 = add("g2", kEffect);
    LoadedComponent* g3 = add("g3", kEffect);
    LoadedComponent* sink = add("sink", kSink);
    LoadedComponent* node = add("node", kNode);
    node->AddChildPin();
    node->AddEntityPin();

    // The effects' y positions are 300, 100 and 200. After the reload, the chain comes back
    // ordered by those positions, g2, g3 and g1, and not in the order the effects were connected.
    src->editorPosition = {10.5f, 0.1f};
    g1->editorPosition = {0.0f, 300.0f};
    g2->editorPosition = {0.0f, 100.0f};
    g3->editorPosition = {0.0f, 200.0f};
    g2->selected = true;
    g3->collapsed = true;
    sink->tags = {"b", "a"};
    g1->parentId = src->id;
    src->gain.value[0] = 1.25f;
    sink->texture.text = "tex_x";
    for (LoadedComponent* effect : {g1, g2, g3})
        sink->ConnectInput("post", effect->output("post")->id);
    sink->ConnectInput("value", src->output("second")->id);
    // Marking gain as exposed and toggling it creates a parameter input named "Gain", which then
    // takes a link like any other input.
    sink->gain.graphExposed = 1;
    sink->ToggleParameterInput(&sink->gain);
    sink->ConnectInput("Gain", src->output("value")->id);

    struct Saved {
        std::string name;
        uint64_t uuid;
        int32_t id;
        int32_t type;
    };
    // Names, uuids and types are captured before the reload, since every component pointer dies
    // when the graph is cleared.
    std::vector<Saved> before;
    for (EngineComponent* c : *CurrentComponents)
        before.push_back({c->name, c->uuid, c->id, c->typeId});
    uint64_t gainUuid = sink->gain.uuid;
    ASSERT_NE(gainUuid, 0u);
    // peekGraphId is the next id to be handed out, so every id given out during the load is at
    // least this value, and no reloaded component keeps an id from before the save.
    int32_t highestOldId = peekGraphId();

    LogCapture log;
    reload();
    ASSERT_EQ(CurrentComponents->size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EngineComponent* c = (*CurrentComponents)[i];
        EXPECT_EQ(c->name, before[i].name);
        EXPECT_EQ(c->uuid, before[i].uuid);
        EXPECT_EQ(c->typeId, before[i].type);
        EXPECT_GE(c->id, highestOldId) << c->name;
        EXPECT_EQ(c->state, 4);
        EXPECT_EQ(static_cast<LoadedComponent*>(c)->rebuilds, 1) << c->name;
        // g3 was saved collapsed, but every component comes back expanded.
        EXPECT_FALSE(c->collapsed) << c->name;
    }
    src = find("src");
    g1 = find("g1");
    g2 = find("g2");
    g3 = find("g3");
    sink = find("sink");
    node = find("node");

    EXPECT_EQ(src->editorPosition.x, 10.5f);
    EXPECT_EQ(src->editorPosition.y, 0.1f);
    EXPECT_TRUE(g2->selected);
    EXPECT_FALSE(g1->selected);
    EXPECT_EQ(sink->tags, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(g1->parentId, src->id);
    EXPECT_EQ(src->gain.value[0], 1.25f);
    EXPECT_EQ(sink->texture.text, "tex_x");

    // The chain in source order, the second output, the parameter input.
    EXPECT_EQ(sink->FindInput("post")->connections,
              (std::vector<int32_t>{g2->output("post")->id, g3->output("post")->id, g1->output("post")->id}));
    // allOutputs[1] is "second", the second output the source constructor adds.
    EXPECT_EQ(sink->FindInput("value")->connections, (std::vector<int32_t>{src->allOutputs[1]->id}));
    ASSERT_EQ(sink->parameterInputs.size(), 1u);
    InputPin* exposed = sink->parameterInputs[0];
    EXPECT_EQ(exposed->parameter, &sink->gain);
    EXPECT_EQ(exposed->name, "Gain");
    EXPECT_EQ(exposed->acceptedTypes, (std::vector<int32_t>{PinType::Value}));
    EXPECT_EQ(exposed->connections, (std::vector<int32_t>{src->output("value")->id}));
    EXPECT_EQ(sink->gain.uuid, gainUuid);
    EXPECT_EQ(sink->gain.graphExposed, 1);
    ASSERT_NE(node->childPin, nullptr);
    ASSERT_NE(node->entityPin, nullptr);

    // This test loads only once, so the manager sits exactly once on each listener list.
    EXPECT_EQ(CurrentStorage->modifiedListeners, (std::vector<ResourceModifiedListener*>{&GraphManager::Instance()}));
    EXPECT_EQ(CurrentStorage->replacedListeners, (std::vector<ResourceReplacedListener*>{&GraphManager::Instance()}));
    // The log opens with the loading banner and ends with the done banner. Just before the done
    // banner is the would-assign line, which carries the same prefix the unreadable-file error
    // uses.
    ASSERT_GE(log.lines().size(), 2u);
    const std::string& last = log.lines().back();
    const std::string& beforeLast = log.lines()[log.lines().size() - 2];
    EXPECT_EQ(message(beforeLast), fmt::format("would assign ID = {}", peekGraphId()));
    EXPECT_EQ(beforeLast.rfind("\033[31m[GraphManager::Load : ", 0), 0u) << beforeLast;
    EXPECT_EQ(message(last), "------------ Loading Graph for projects/test/graph.json Done----------------------");
    EXPECT_EQ(message(log.lines()[0]),
              "------------ Loading Graph for projects/test/graph.json --------------------------");
    EXPECT_TRUE(log.contains(fmt::format("\"Created component {} : <sink>\"", sink->id))) << log.dump();

    // The collapsed flag is written, never read back.
    g3->collapsed = true;
    // A save after the reload still writes the collapsed member, even though the load ignored it.
    ASSERT_TRUE(GraphManager::Save(full()));
    EXPECT_NE(dir.read(kPath).find("\"collapsed\""), std::string::npos);
}

TEST_F(GraphFileTest, AChainKeepsItsSavedOrderWhenSavedIdsNameOtherPinsOfThisRun)
{
    // Three effects at rising positions and an output buffer that chains them.
    // The saved output ids are chosen to be the ids this run gives to the
    // effects' outputs in reverse, so sorting by the saved ids scrambles them.
    int32_t n = peekGraphId();
    // Saved output ids are n+5 for e1, n+3 for e2 and n+1 for e3. The load gives e1's output n+1,
    // so if the chain were sorted by saved ids it would read e3, e2, e1 instead of e1, e2, e3.
    std::string text = fmt::format(R"({{"components": [
        {{"type": "PostGlow", "id": 1, "name": "e1", "visual": {{"position": {{"x": 0, "y": 100}}}}, "outputs": [{{"id": {0}}}]}},
        {{"type": "PostGlow", "id": 2, "name": "e2", "visual": {{"position": {{"x": 0, "y": 200}}}}, "outputs": [{{"id": {1}}}]}},
        {{"type": "PostGlow", "id": 3, "name": "e3", "visual": {{"position": {{"x": 0, "y": 300}}}}, "outputs": [{{"id": {2}}}]}},
        {{"type": "OutputBuffer", "id": 4, "name": "out", "inputs": [{{"name": "post", "outputs": [{0}, {1}, {2}]}}]}}
    ]}})",
                                   n + 5, n + 3, n + 1);
    dir.write(kPath, text);
    ASSERT_TRUE(GraphManager::Load(kPath));
    LoadedComponent* e1 = find("e1");
    // Guards the assumption above: if the load hands out ids in another layout, the chain check
    // below no longer tests anything.
    ASSERT_EQ(e1->output("post")->id, n + 1) << "the id layout this test relies on changed";
    EXPECT_EQ(find("out")->FindInput("post")->connections,
              (std::vector<int32_t>{n + 1, find("e2")->output("post")->id, find("e3")->output("post")->id}));
}

// ---- Resolution ----

TEST_F(GraphFileTest, ACycleIsEnteredOnceAndEachComponentRebuiltOnce)
{
    // A and B each feed the other, so resolving either one reaches the other.
    LoadedComponent* a = add("A", kNode);
    LoadedComponent* b = add("B", kNode);
    a->ConnectInput("in", b->output("out")->id);
    b->ConnectInput("in", a->output("out")->id);
    // Only A carries a non-default gain, so the configured lines show which saved values were
    // applied.
    a->gain.value[0] = 1.5f;

    LogCapture log;
    reload();
    a = find("A");
    b = find("B");
    // B is reached while A is being resolved, so it is resolved first; the
    // saved values arrive after Rebuild and before OnConfigurationLoaded.
    EXPECT_EQ(g_events, (std::vector<std::string>{"rebuild B gain=0.5", "configured B gain=0.5", "rebuild A gain=0.5",
                                                  "configured A gain=1.5"}));
    int32_t aOut = a->output("out")->id;
    int32_t bOut = b->output("out")->id;
    // A is entered first, reaches B, resolves B fully, and then finishes. When B's own turn in the
    // list comes, it only logs again. This is how each component is rebuilt only once.
    EXPECT_EQ(messagesContaining(log, {"Resolving dependencies", "required. ID:"}),
              (std::vector<std::string>{
                  fmt::format("Resolving dependencies for {} : <A>", a->id),
                  fmt::format("  Input <in> required. ID:{}", bOut),
                  fmt::format("Resolving dependencies for {} : <B>", b->id),
                  fmt::format("  Input <in> required. ID:{}", aOut),
                  fmt::format("Resolving dependencies for {} : <B> done. Loading configuration", b->id),
                  fmt::format("Resolving dependencies for {} : <A> done. Loading configuration", a->id),
                  // B's own turn repeats its lines and does nothing else.
                  fmt::format("Resolving dependencies for {} : <B>", b->id),
                  fmt::format("  Input <in> required. ID:{}", aOut),
                  fmt::format("Resolving dependencies for {} : <B> done. Loading configuration", b->id),
              }));
}

// The consumer comes first in the list but needs the producer's output, so the producer is rebuilt
// first. The unconnected effect follows in list order.
TEST_F(GraphFileTest, AProducerListedAfterItsConsumerIsRebuiltFirst)
{
    LoadedComponent* consumer = add("consumer", kSink);
    LoadedComponent* producer = add("producer", kSource);
    LoadedComponent* loose = add("loose", kEffect);
    consumer->ConnectInput("value", producer->output("value")->id);
    (void)loose;
    reload();
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"rebuild producer gain=0.5", "configured producer gain=0.5",
                                        "rebuild consumer gain=0.5", "configured consumer gain=0.5",
                                        "rebuild loose gain=0.5", "configured loose gain=0.5"}));
}

TEST_F(GraphFileTest, LinksThatCannotBeRestoredAreDroppedOrZeroedAsTheFileSays)
{
    // ghost has an unknown type and is skipped. n's parent is ghost, it lists tag t twice, and it
    // has a link to id 0 and an input that does not exist. m has a parent that can be restored and
    // links to src's second output, given twice, and to ghost's output.
    dir.write(kPath, R"({"components": [
        {"type": "ValueWave", "id": 1, "name": "src", "outputs": [{"id": 2}, {"id": 3}]},
        {"type": "Wobble", "id": 4, "name": "ghost", "outputs": [{"id": 5}]},
        {"type": "Null", "id": 6, "name": "n", "parent_id": 4,
         "tags": [{"tag": "t"}, {"tag": "t"}, {"tag": "u"}],
         "inputs": [{"name": "in", "output": 0, "outputs": [0]}, {"name": "nope", "outputs": [2]}]},
        {"type": "Null", "id": 7, "name": "m", "parent_id": 1,
         "inputs": [{"name": "in", "output": 3, "outputs": [3, 5]}]}
    ]})");
    LogCapture log;
    ASSERT_TRUE(GraphManager::Load(kPath));
    ASSERT_EQ(CurrentComponents->size(), 3u);
    LoadedComponent* src = find("src");
    LoadedComponent* n = find("n");
    LoadedComponent* m = find("m");

    // Problems with the file's links and components are logged with this prefix rather than the
    // error prefix, and the load still succeeds.
    EXPECT_TRUE(log.contains("\033[33m[GraphManager::Load : ")) << log.dump();
    EXPECT_TRUE(log.contains("\"Skipped component <ghost> of type <Wobble>: no such type\"")) << log.dump();
    // A parent that was skipped leaves parent_id at 0, while the parent that exists is remapped to
    // its new id.
    EXPECT_EQ(n->parentId, 0);
    EXPECT_EQ(m->parentId, src->id);
    // Duplicate tags collapse to one, keeping the order of first appearance.
    EXPECT_EQ(n->tags, (std::vector<std::string>{"t", "u"}));
    // A link to id 0, whether given as "output" or in "outputs", restores no connection.
    EXPECT_TRUE(n->FindInput("in")->connections.empty());
    EXPECT_TRUE(log.contains("\"No pin nope found in component n\"")) << log.dump();
    // "output" and "outputs" naming one id make one link; a link to the
    // skipped component becomes 0 and is reported while resolving.
    EXPECT_EQ(m->FindInput("in")->connections, (std::vector<int32_t>{src->output("second")->id, 0}));
    EXPECT_EQ(log.count("\"    Missing dependency component\""), 1) << log.dump();
    EXPECT_TRUE(log.contains(fmt::format("\"  Input <in> required. ID:0\""))) << log.dump();

    // A link that became 0 is saved as 0 and disappears at the next load.
    reload();
    EXPECT_EQ(find("m")->FindInput("in")->connections, (std::vector<int32_t>{find("src")->output("second")->id}));
}

TEST_F(GraphFileTest, LinksAnInputDoesNotTakeAreRefused)
{
    LoadedComponent* src = add("src", kSource);
    LoadedComponent* glow = add("glow", kEffect);
    LoadedComponent* sink = add("sink", kSink);
    for (Cvar* parameter : {&sink->gain, &sink->texture}) {
        parameter->graphExposed = 1;
        sink->ToggleParameterInput(parameter);
    }
    // As a hand-edited file may hold them.
    sink->FindInput("post")->connections = {glow->output("post")->id, src->output("value")->id};
    sink->FindInput("value")->connections = {glow->output("post")->id};
    sink->FindInput("Gain")->connections = {src->output("second")->id};
    sink->FindInput("Texture")->connections = {src->output("value")->id};
    LogCapture log;
    reload();

    src = find("src");
    glow = find("glow");
    sink = find("sink");
    // Each link is checked against the accepted types of the input it lands on. The value output
    // is dropped from the post chain while the glow link stays.
    EXPECT_EQ(sink->FindInput("post")->connections, std::vector<int32_t>{glow->output("post")->id});
    EXPECT_TRUE(sink->FindInput("value")->connections.empty());
    // The Gain parameter input accepts Value, so the link from src's second output is kept.
    EXPECT_EQ(sink->FindInput("Gain")->connections, std::vector<int32_t>{src->output("second")->id});
    // A parameter input knows its type once bound to its parameter.
    EXPECT_TRUE(sink->FindInput("Texture")->connections.empty());
    // Refused links are logged in input order, each naming both pins, both components and the
    // output's pin type.
    EXPECT_EQ(messagesContaining(log, {"Link refused"}),
              (std::vector<std::string>{
                  "Link refused: input <post> of <sink> does not take output <value> of <src> (type 8)",
                  "Link refused: input <value> of <sink> does not take output <post> of <glow> (type 13)",
                  "Link refused: input <Texture> of <sink> does not take output <value> of <src> (type 8)",
              }));
}

TEST_F(GraphFileTest, ComponentsThatCannotBeCreatedAreNamedAndTheOriginalFileIsKept)
{
    // Sceneplayer is a known type that cannot be created, Wobble is not a type at all and has no
    // name, and only kept loads.
    std::string text = R"({"components": [
        {"type": "Sceneplayer", "id": 1, "name": "Sceneplayer"},
        {"type": "Wobble", "id": 2},
        {"type": "Null", "id": 3, "name": "kept"}
    ]})";
    dir.write(kPath, text);
    LogCapture log;
    ASSERT_TRUE(GraphManager::Load(kPath));
    ASSERT_EQ(CurrentComponents->size(), 1u);
    EXPECT_TRUE(log.contains("\"Skipped component <Sceneplayer> of type <Sceneplayer>: this type cannot be created\""))
        << log.dump();
    EXPECT_TRUE(log.contains("\"Skipped component <> of type <Wobble>: no such type\"")) << log.dump();
    // The copy sits beside the file under the same name plus .skipped and holds the original text
    // unchanged.
    std::string kept = std::string(kPath) + ".skipped";
    EXPECT_TRUE(log.contains(fmt::format("\"Kept a copy of <{}> as <{}>\"", full(), full(kept)))) << log.dump();
    EXPECT_EQ(dir.read(kept), text);

    // The save that drops them leaves the copy; loading the same file again
    // reuses it instead of piling up copies.
    ASSERT_TRUE(GraphManager::Save(full()));
    EXPECT_EQ(dir.read(kept), text);
    dir.write(kPath, text);
    clear();
    ASSERT_TRUE(GraphManager::Load(kPath));
    // A second load of the same text reuses the existing copy, so no numbered second copy appears.
    EXPECT_FALSE(exists(kept + ".1"));
}

// Keys the file's tables do not name are ignored: the component loads with
// what it holds, the next save writes only the program's keys, and nothing
// is kept beside the file. A skipped component is still kept beside it.
TEST_F(GraphFileTest, KeysTheLoaderDoesNotReadAreNotWritten)
{
    // A component with a uuid and a tag, so the tests can check that the known keys still load
    // next to the unknown ones.
    const std::string node = R"("type": "Null", "id": 3, "name": "n", "uuid": 77, "tags": [{"tag": "t"}])";
    struct Case {
        std::string text;
        const char* unread;  // the key, as it would be written
    };
    // Each case hides one unknown key at a different level: the top level, the component, the
    // position, the visual block, an input, a tag, the parameter tree, a parameter, and a
    // parameter's value.
    const Case cases[] = {
        {R"({"author": {"name": "someone"}, "components": [{)" + node + "}]}", "author"},
        {R"({"components": [{)" + node + R"(, "notes": "x"}]})", "notes"},
        {R"({"components": [{)" + node + R"(, "visual": {"position": {"x": 1, "y": 2, "depth": 3}}}]})", "depth"},
        {R"({"components": [{)" + node + R"(, "visual": {"pinned": true}}]})", "pinned"},
        {R"({"components": [{)" + node + R"(, "inputs": [{"name": "in", "label": "x"}]}]})", "label"},
        {R"({"components": [{"type": "Null", "id": 3, "name": "n", "uuid": 77, "tags": [{"tag": "t", "tint": 1}]}]})",
         "tint"},
        {R"({"components": [{)" + node + R"(, "variables": {"branch_name": "n", "comment": "x"}}]})", "comment"},
        {R"({"components": [{)" + node + R"(, "variables": {"branch_name": "n", "variables": [{"name": "Gain",
            "type": 0, "note": "x", "value": {"v": 1.5, "w": 2}}]}}]})",
         "w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clear();
        dir.write(kPath, c.text);
        LogCapture log;
        ASSERT_TRUE(GraphManager::Load(kPath));
        ASSERT_EQ(CurrentComponents->size(), 1u);
        EXPECT_EQ((*CurrentComponents)[0]->uuid, 77u);
        EXPECT_EQ((*CurrentComponents)[0]->tags, std::vector<std::string>{"t"});
        ASSERT_TRUE(GraphManager::Save(full()));
        const std::string saved = dir.read(kPath);
        // Searches for the key in quotes, so a value such as "x" elsewhere in the file cannot
        // match it.
        EXPECT_EQ(saved.find(fmt::format("\"{}\"", c.unread)), std::string::npos) << saved;
        // graph.json must be the only entry in the folder. An unknown key never produces a kept
        // copy the way a skipped component does.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(full("projects/test")),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_FALSE(log.contains("not read")) << log.dump();
    }
}

TEST_F(GraphFileTest, AnUnreadableFileStopsTheLoadAndIsNotSavedOver)
{
    // Most cases follow a valid component, so nothing may be created before
    // the whole file has been checked.
    auto after = [](const char* bad) {
        // Places the bad entry after a valid component, so a loader that created components as it
        // read them would already have made "ok".
        return fmt::format(R"({{"components": [{{"type": "Null", "id": 1, "name": "ok"}}, {}]}})", bad);
    };
    struct Case {
        std::string text;
        std::string reason;
    };
    // Nests 100000 arrays inside a key the loader does not read, so the depth limit must apply to
    // the whole text and not only to keys it reads.
    const std::string deepNotes = R"({"type": "Null", "id": 2, "name": "a", "notes": )" + std::string(100000, '[') +
                                  std::string(100000, ']') + "}";
    // Each reason ends with a JSON pointer to the offending value. A component at /components/1 is
    // the bad entry that follows "ok".
    const Case cases[] = {
        {"", "parse error"},
        {"{\"components\": [", "parse error"},
        {after(deepNotes.c_str()), "it nests deeper than 1000 levels"},
        {"[]", "the top level is not an object at /"},
        {"{\"components\": {}}", "\"components\" is not an array at /"},
        {after("3"), "a component is not an object at /components/1"},
        {after(R"({"id": 2, "name": "a"})"), "\"type\" is missing at /components/1"},
        {after(R"({"type": "Null", "id": 2, "name": 5})"), "\"name\" is not a string at /components/1"},
        {after(R"({"type": "Null", "name": "a"})"), "\"id\" is missing at /components/1"},
        {after(R"({"type": "Null", "id": -2, "name": "a"})"), "\"id\" is not a graph id at /components/1"},
        {after(R"({"type": "Null", "id": 2, "name": "a", "uuid": "7"})"),
         "\"uuid\" is not an unsigned integer at /components/1"},
        {after(R"({"type": "Null", "id": 2, "name": "a", "tags": [{"tag": 1}]})"),
         "\"tag\" is not a string at /components/1/tags/0"},
        {after(R"({"type": "Null", "id": 2, "name": "a", "visual": {"position": {"x": 1}}})"),
         "\"y\" is missing at /components/1/visual/position"},
        {after(R"({"type": "Null", "id": 2, "name": "a", "visual": {"selected": 1}})"),
         "\"selected\" is not a boolean at /components/1/visual"},
        {after(R"({"type": "Null", "id": 2, "name": "a", "outputs": [{}]})"),
         "\"id\" is missing at /components/1/outputs/0"},
        {after(R"({"type": "Null", "id": 2, "name": "a", "inputs": [{"outputs": [1]}]})"),
         "\"name\" is missing at /components/1/inputs/0"},
        {after(R"({"type": "Null", "id": 2, "name": "a", "inputs": [{"name": "in", "outputs": ["1"]}]})"),
         "a link is not a graph id at /components/1/inputs/0/outputs/0"},
        {after(R"({"type": "Null", "id": 2, "name": "a", "variables": {"branch_name": 3}})"),
         "\"branch_name\" is not a string at /components/1/variables"},
    };
    for (const Case& c : cases) {
        dir.write(kPath, c.text);
        LogCapture log;
        // A failed load leaves no components, runs no callbacks and registers no listeners, as if
        // the file had never been read.
        EXPECT_FALSE(GraphManager::Load(kPath)) << c.text;
        EXPECT_TRUE(CurrentComponents->empty()) << c.text;
        EXPECT_TRUE(g_events.empty()) << c.text;
        EXPECT_TRUE(CurrentStorage->modifiedListeners.empty()) << c.text;
        EXPECT_TRUE(CurrentStorage->replacedListeners.empty()) << c.text;
        std::string error = fmt::format("\033[31m[GraphManager::Load : ");
        std::string text = fmt::format("\"Unreadable graph file <{}>: ", kPath);
        bool found = false;
        // The line must start with the error prefix and contain both the unreadable-file text and
        // the case's reason.
        for (const std::string& line : log.lines()) {
            if (line.rfind(error, 0) == 0 && line.find(text) != std::string::npos &&
                line.find(c.reason) != std::string::npos)
                found = true;
        }
        EXPECT_TRUE(found) << c.reason << "\n" << log.dump();
        // The low-level read failure is also logged, with the full path rather than the relative
        // one.
        EXPECT_TRUE(log.contains(fmt::format("Could not read <{}>: ", full()))) << log.dump();

        // The project carries on with its default graph, which a save does
        // not write over the user's file.
        ASSERT_TRUE(GraphManager::Save(full()));
        // The save after a failed load leaves the user's file byte for byte as it was, and no
        // .unreadable copy is made.
        EXPECT_EQ(dir.read(kPath), c.text);
        EXPECT_FALSE(exists(std::string(kPath) + ".unreadable"));
        // Runs at the end of every case, after the save check, so state from one case's failed
        // load does not carry into the next case.
        heldFilesClear();
    }
}

TEST_F(GraphFileTest, AMissingFileAnswersFalseAndRegistersNothing)
{
    LogCapture log;
    EXPECT_FALSE(GraphManager::Load("projects/test/none.json"));
    // The missing file is reported with the relative path that was passed in.
    EXPECT_TRUE(log.contains("\"LoadFile: Failed to find a file: projects/test/none.json\"")) << log.dump();
    EXPECT_TRUE(CurrentStorage->modifiedListeners.empty());
    EXPECT_TRUE(CurrentStorage->replacedListeners.empty());
}

TEST_F(GraphFileTest, AnInterruptedSaveLeavesThePreviousFileLoadable)
{
    add("first", kSource);
    // Saves a graph with one component. That text is what every failed save below must leave in
    // place.
    ASSERT_TRUE(GraphManager::Save(full()));
    std::string previous = dir.read(kPath);
    add("second", kSource);

    // The rename fails: the save reports it and leaves the old file.
    {
        LogCapture log;
        bool saved = false;
        {
            // The faults live only in this scope, so the later read and load run on the real file
            // calls.
            ScopedFileFaults faults({.rename = FileFault::Fail});
            saved = GraphManager::Save(full());
        }
        EXPECT_FALSE(saved);
        // The injected rename failure surfaces as EIO in the save's log line.
        EXPECT_TRUE(log.contains(fmt::format("\"Failed to replace <{}>: {}\"", full(), std::strerror(EIO)))) << log.dump();
    }
    EXPECT_EQ(dir.read(kPath), previous);

    // The process dies between the write and the rename.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ScopedFileFaults faults({.rename = FileFault::Die});
        GraphManager::Save(full());
        // _exit skips the test framework's teardown in the child. If Save had returned, the child
        // would end with 0, so status 3 means it ended inside the save.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(dir.read(kPath), previous);

    // The file that survived both failures still loads, and holds only the first component.
    clear();
    ASSERT_TRUE(GraphManager::Load(kPath));
    ASSERT_EQ(CurrentComponents->size(), 1u);
    EXPECT_EQ((*CurrentComponents)[0]->name, "first");
}

// ---- Resource listeners ----

namespace {
// Counts the layout-restore callbacks, so the test can check that a load calls it once.
int g_layoutRestores = 0;
void countLayoutRestore()
{
    ++g_layoutRestores;
}
}  // namespace

TEST_F(GraphFileTest, ResourceChangesReachTheComponentsThatNameTheResource)
{
    LoadedComponent* a = add("a", kSource);
    LoadedComponent* b = add("b", kSource);
    a->texture.text = "tex_a";
    b->texture.text = "tex_b";
    g_layoutRestores = 0;
    // The callback is set only around the reload, and reset to nullptr afterwards so other loads
    // do not call it.
    graphSetLayoutRestore(countLayoutRestore);
    reload();
    graphSetLayoutRestore(nullptr);
    EXPECT_EQ(g_layoutRestores, 1);
    a = find("a");
    b = find("b");

    ResourceManagerStorage* storage = CurrentStorage;
    // Adds a texture named like a's parameter, so only a names the resource.
    ResourceRecord* texA = ResourceManagerStorage::AddTexture(storage, "tex_a", nullptr);
    // The manager passes the event only to the parameters whose text names the resource, so b sees
    // nothing.
    NotifyResourceModified(storage, texA);
    EXPECT_EQ(a->changed, (std::vector<Cvar*>{&a->texture}));
    EXPECT_TRUE(b->changed.empty());

    ResourceRecord replacement;
    replacement.kind = 15;
    replacement.name = "tex_a";
    // The replacement is a separate record with the same name. The component receives the
    // parameter, the old record and the new record exactly as they were passed.
    NotifyResourceReplaced(storage, texA, &replacement);
    ASSERT_EQ(a->replaced.size(), 1u);
    EXPECT_EQ(a->replaced[0].parameter, &a->texture);
    EXPECT_EQ(a->replaced[0].previous, texA);
    EXPECT_EQ(a->replaced[0].replacement, &replacement);
    EXPECT_TRUE(b->replaced.empty());
    // Without a previous record nothing is forwarded.
    NotifyResourceReplaced(storage, nullptr, &replacement);
    EXPECT_EQ(a->replaced.size(), 1u);

    // A storage whose graph was loaded twice tells the manager twice.
    clear();
    ASSERT_TRUE(GraphManager::Load(kPath));
    a = find("a");
    NotifyResourceModified(storage, texA);
    EXPECT_EQ(a->changed, (std::vector<Cvar*>{&a->texture, &a->texture}));
}

// A full file (links in and out of order, a parameter input, parents, tags,
// positions that need every digit, parameter trees) loads and saves back byte
// for byte. The ids in the reference are written ${n}: the n-th id the load
// hands out, so that a load gives every component and pin the id it had.
TEST_F(GraphFileTest, AFullFileIsSavedAgainByteForByte)
{
    // The reference file sits under the test data folder given by the build, and is read raw so
    // its bytes stay exact.
    std::ifstream in(std::string(DEMOTOOL_TEST_DATA_DIR "/data/graph_roundtrip.json"), std::ios::binary);
    std::ostringstream reference;
    reference << in.rdbuf();
    const int32_t base = peekGraphId();
    std::string text;
    const std::string& pattern = reference.str();
    // Replaces each ${n} with base plus n. With base 100, ${3} becomes 103, which is the id that
    // load hands out fourth. Each ${ must be closed by a }.
    for (size_t at = 0; at < pattern.size();) {
        size_t token = pattern.find("${", at);
        if (token == std::string::npos) {
            text += pattern.substr(at);
            break;
        }
        size_t end = pattern.find('}', token);
        text += pattern.substr(at, token - at);
        text += std::to_string(base + std::stoi(pattern.substr(token + 2, end - token - 2)));
        at = end + 1;
    }
    // A missing or empty reference file would make the byte comparison pass trivially, so the text
    // must have a real size.
    ASSERT_GT(text.size(), 1000u);
    dir.write(kPath, text);
    LogCapture log;
    ASSERT_TRUE(GraphManager::Load(kPath));
    // All six components in the reference must load with nothing skipped, or the saved text could
    // not match it.
    ASSERT_EQ(CurrentComponents->size(), 6u);
    EXPECT_FALSE(log.contains("Skipped")) << log.dump();
    ASSERT_TRUE(GraphManager::Save(full()));
    // Save must reproduce every byte, including key order, number digits and the lack of a final
    // newline.
    EXPECT_EQ(dir.read(kPath), text);
}
