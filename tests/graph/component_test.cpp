/*
 * Tests of the node-graph component layer; most cases build a ScopedProject whose components the
 * free lookup functions then search. They check that components and their pins draw ids from one
 * shared counter in creation order, and that input links stay sorted by the source component's
 * editor y position, with NaN and missing sources last. They also cover parameters turning into
 * input pins when exposed, lookups by pin id, type and tag, including with no component list at
 * all, and tags past 32 sharing bits. The last test deletes a component holding pins, payloads and
 * a loaded, pruned variable tree, and checks that the current tree falls back to the root.
 */
#include "graph/component.h"
#include "graph/output_payload.h"

#include "graph/cvar_json.h"
#include "graph/ids.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

// If first gets id n, its input gets n+1, its output n+2 and second n+3, so components and pins
// share one id counter. Uuids run on a separate counter that components and newly exposed
// parameters share.
TEST(Component, IdsOfComponentsAndPinsInterleaveInCreationOrder)
{
    ScopedProject project;
    TestComponent* first = project.add("first");
    uint64_t firstUuid = first->uuid;
    InputPin* in = first->AddInput("in", {PinType::Value}, false);
    OutputPin* out = first->AddOutput("out", PinType::Value);
    TestComponent* second = project.add("second");
    EXPECT_EQ(in->id, first->id + 1);
    EXPECT_EQ(out->id, first->id + 2);
    EXPECT_EQ(second->id, first->id + 3);
    EXPECT_EQ(second->uuid, firstUuid + 1);
    // A parameter exposed now takes the next unique id of the same counter.
    second->gain.graphExposed = 1;
    second->ToggleParameterInput(&second->gain);
    EXPECT_EQ(second->gain.uuid, firstUuid + 2);

    // A freshly added component starts with zero state, parent id and last-evaluated mark,
    // unselected and expanded. The default type passed by project.add names itself Primitive.
    EXPECT_EQ(first->state, 0);
    EXPECT_EQ(first->parentId, 0);
    EXPECT_EQ(first->lastEvaluated, 0u);
    EXPECT_FALSE(first->selected);
    EXPECT_FALSE(first->collapsed);
    EXPECT_EQ(first->GetTypeName(), "Primitive");
}

TEST(Component, DefaultOperations)
{
    ScopedProject project;
    TestComponent* component = project.add("defaults");
    EXPECT_TRUE(component->IsDependencyOnly());
    EXPECT_TRUE(component->ReservedPredicate());
    EXPECT_TRUE(component->GetObjectIds().empty());
    EXPECT_FALSE(component->VariableResourceReplaced(&component->texture, nullptr, nullptr));
    // 1000 lies outside the type-name table, so GetTypeName returns Invalid instead of indexing
    // past it.
    TestComponent outOfTable("odd", 1000);
    EXPECT_EQ(outOfTable.GetTypeName(), "Invalid");
}

TEST(Component, ConnectInputKeepsOneLinkPerOutputAndWarnsForUnknownPins)
{
    ScopedProject project;
    TestComponent* consumer = project.add("consumer");
    consumer->AddInput("post", {PinType::PostEffect}, false);
    LogCapture log;
    // Connecting the same output twice keeps a single link. A different output is appended even
    // though the pin was made with multi false, so multi does not limit ConnectInput.
    EXPECT_TRUE(consumer->ConnectInput("post", 77));
    EXPECT_TRUE(consumer->ConnectInput("post", 77));
    EXPECT_TRUE(consumer->ConnectInput("post", 78));  // appended although not multi
    EXPECT_EQ(consumer->FindInput("post")->connections, (std::vector<int32_t>{77, 78}));
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    // Pin names match case-sensitively, so Post finds nothing. ConnectInput returns false and logs
    // exactly one warning in the ANSI yellow escape, naming both the pin and the component.
    EXPECT_FALSE(consumer->ConnectInput("Post", 79));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("\033[33m[EngineComponent::ConnectInput : "), std::string::npos) << log.dump();
    EXPECT_NE(log.lines()[0].find("\"No pin Post found in component consumer\""), std::string::npos) << log.dump();
    EXPECT_EQ(consumer->FindInput("Post"), nullptr);
}

TEST(Component, LinksAreOrderedByTheSourcesEditorPosition)
{
    ScopedProject project;
    TestComponent* consumer = project.add("consumer");
    consumer->AddInput("post", {PinType::PostEffect}, true);
    std::vector<int32_t> outputs;
    // Sources at y 300, 100 and 200 are connected in that order. Sorting by y gives 100, 200, 300,
    // which is outputs[1], outputs[2], outputs[0].
    for (float y : {300.0f, 100.0f, 200.0f}) {
        TestComponent* source = project.add("source");
        source->editorPosition.y = y;
        outputs.push_back(source->AddOutput("post", PinType::PostEffect)->id);
        consumer->ConnectInput("post", outputs.back());
    }
    EXPECT_EQ(consumer->FindInput("post")->connections, (std::vector<int32_t>{outputs[1], outputs[2], outputs[0]}));
    // The links are already ordered, so a second sort reports no change.
    EXPECT_FALSE(consumer->SortInputConnections());
    // The node editor moved a node: the next sort reports the change.
    static_cast<TestComponent*>((*project.project->components)[1])->editorPosition.y = 50.0f;
    EXPECT_TRUE(consumer->SortInputConnections());
    EXPECT_EQ(consumer->FindInput("post")->connections, (std::vector<int32_t>{outputs[0], outputs[1], outputs[2]}));
}

// Many links, with equal positions, positions that are not numbers and sources
// that are gone: placed sources by y (ties in their previous order), then the
// not-a-number ones, then the missing ones, each group in its previous order.
// An ordering that is not a strict weak one would break here under the
// sanitizer and debug-mode builds.
TEST(Component, LinkOrderIsAStableStrictWeakOrdering)
{
    ScopedProject project;
    TestComponent* consumer = project.add("consumer");
    consumer->AddInput("modifier", {PinType::ParticleModifier}, true);
    struct Link {
        int32_t id;
        int group;  // 0 placed, 1 not a number, 2 gone
        float y;
    };
    std::vector<Link> links;
    // The fixed seed makes every run draw the same y values and shuffles.
    std::mt19937 random(1234);
    for (int i = 0; i < 60; ++i) {
        // Of 60 links, kind 4 gives 10 ids no component owns and kind 5 gives 10 NaN positions.
        // The other 40 get y in steps of 10 from 0 to 70, so ties are frequent.
        int kind = i % 6;
        if (kind == 4) {
            links.push_back({1000000 + i, 2, 0.0f});
            continue;
        }
        TestComponent* source = project.add("source");
        float y = kind == 5 ? std::numeric_limits<float>::quiet_NaN() : float(random() % 8) * 10.0f;
        source->editorPosition.y = y;
        links.push_back({source->AddOutput("modifier", PinType::ParticleModifier)->id, kind == 5 ? 1 : 0, y});
    }
    InputPin* pin = consumer->FindInput("modifier");
    // Each round reconnects a fresh shuffle. The expected order is a stable sort of that same
    // shuffled list, so tied links must keep their shuffled order.
    for (int round = 0; round < 5; ++round) {
        std::shuffle(links.begin(), links.end(), random);
        pin->connections.clear();
        for (const Link& link : links)
            pin->connections.push_back(link.id);
        consumer->SortInputConnections();
        std::vector<Link> expected = links;
        std::stable_sort(expected.begin(), expected.end(), [](const Link& a, const Link& b) {
            // Inside groups 1 and 2 nothing compares less, so they keep input order; inside group
            // 0 only y decides.
            return a.group != b.group ? a.group < b.group : a.group == 0 && a.y < b.y;
        });
        std::vector<int32_t> ids;
        for (const Link& link : expected)
            ids.push_back(link.id);
        ASSERT_EQ(pin->connections, ids) << "round " << round;
        // Sorting already-sorted links must report no change, even with ties and NaN present.
        EXPECT_FALSE(consumer->SortInputConnections());
    }
}

TEST(Component, AnInputTakesItsOwnTypesOrAnyOutputAsAComponentReference)
{
    InputPin value;
    value.acceptedTypes = {PinType::Value, PinType::Texture};
    InputPin reference;
    reference.acceptedTypes = {PinType::Component};
    InputPin none;
    struct Case {
        const InputPin* pin;
        int32_t output;
        bool taken;
    };
    // A Component-typed input accepts any output type, here Object and Entity. Other inputs accept
    // only their listed types, and an input with no accepted types accepts nothing.
    const Case cases[] = {
        {&value, PinType::Texture, true},      {&value, PinType::PostEffect, false},
        {&reference, PinType::Object, true},   {&reference, PinType::Entity, true},
        {&none, PinType::Value, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InputAcceptsType(*c.pin, c.output), c.taken) << c.output;
}

TEST(Component, ChildAndEntityPinsNeedTransformHandles)
{
    ScopedProject project;
    TestComponent* plain = project.add("plain");
    // Without true as the third argument to project.add, child and entity pins are refused, and
    // nothing is added to allInputs.
    EXPECT_EQ(plain->AddChildPin(), nullptr);
    EXPECT_EQ(plain->AddEntityPin(), nullptr);
    EXPECT_EQ(plain->FindParent(), nullptr);
    EXPECT_TRUE(plain->allInputs.empty());

    TestComponent* parent = project.add("parent", 9, true);
    TestComponent* child = project.add("child", 9, true);
    InputPin* declared = parent->AddInput("in", {PinType::Value}, false);
    InputPin* childPin = parent->AddChildPin();
    OutputPin* declaredOut = child->AddOutput("obj", PinType::Object);
    OutputPin* entity = child->AddEntityPin();
    ASSERT_NE(childPin, nullptr);
    ASSERT_NE(entity, nullptr);
    // A second AddChildPin returns the existing pin instead of adding another.
    EXPECT_EQ(parent->AddChildPin(), childPin);
    EXPECT_EQ(childPin->name, "child");
    EXPECT_TRUE(childPin->multi);
    EXPECT_EQ(childPin->acceptedTypes, std::vector<int32_t>{PinType::Entity});
    EXPECT_EQ(entity->name, "entity");
    EXPECT_EQ(entity->type, PinType::Entity);
    auto* payload = static_cast<EntityPayload*>(entity->payload);
    EXPECT_EQ(payload->pinType, 21);
    EXPECT_EQ(payload->typeText, "<ECResource>");
    EXPECT_EQ(payload->component, child);
    // The payload's leading int32_t equals PinType::Entity, so code that reads only that field
    // still sees the pin type.
    EXPECT_EQ(*static_cast<int32_t*>(entity->payload), PinType::Entity);

    // Declared and parameter pins first, the child and entity pins last.
    InputPin* exposed = parent->AddParameterInput(&parent->gain);
    // allInputs lists declared pins, then exposed parameters, then the child pin, even though the
    // parameter was exposed after the child pin was made. inputs keeps declared pins only.
    EXPECT_EQ(parent->allInputs, (std::vector<InputPin*>{declared, exposed, childPin}));
    EXPECT_TRUE(parent->inputs == std::vector<InputPin*>{declared});
    OutputPin* later = child->AddOutput("later", PinType::Object);
    EXPECT_EQ(child->allOutputs, (std::vector<OutputPin*>{declaredOut, later, entity}));

    // FindParent follows links to the entity output, so it finds nothing until the parent's child
    // pin is connected to it.
    EXPECT_EQ(child->FindParent(), nullptr);
    EXPECT_TRUE(parent->ConnectInput("child", entity->id));
    EXPECT_EQ(child->FindParent(), parent);
    EXPECT_EQ(FindComponentByPinId(entity->id), child);
    EXPECT_EQ(FindComponentByPinId(childPin->id), parent);
    EXPECT_EQ(FindComponentByPinId(0), nullptr);
    // An input pin's id names no output.
    EXPECT_EQ(FindOutputPin(later->id), later);
    EXPECT_EQ(FindOutputPin(entity->id), entity);
    EXPECT_EQ(FindOutputPin(childPin->id), nullptr);
    EXPECT_EQ(FindOutputPin(0), nullptr);
}

TEST(Component, ParameterInputs)
{
    ScopedProject project;
    TestComponent* component = project.add("exposing");
    struct Case {
        Cvar* parameter;
        const char* name;
        std::vector<int32_t> accepted;
    };
    // A null parameter still gets a pin, named <dummy> and accepting values.
    const Case cases[] = {
        {&component->gain, "Gain", {PinType::Value}},
        {&component->texture, "Texture", {PinType::Texture}},
        {nullptr, "<dummy>", {PinType::Value}},
    };
    for (const Case& c : cases) {
        InputPin* pin = component->AddParameterInput(c.parameter);
        EXPECT_EQ(pin->name, c.name);
        EXPECT_EQ(pin->acceptedTypes, c.accepted);
        EXPECT_EQ(pin->parameter, c.parameter);
        EXPECT_FALSE(pin->multi);
    }
    EXPECT_EQ(component->parameterInputs.size(), 3u);

    // Exposing gives an id to a parameter that has none; hiding removes the pin.
    Cvar* scale = &component->scale;
    // scale has no uuid yet, so exposing it must assign one.
    ASSERT_EQ(scale->uuid, 0u);
    scale->graphExposed = 1;
    component->ToggleParameterInput(scale);
    EXPECT_NE(scale->uuid, 0u);
    ASSERT_EQ(component->parameterInputs.size(), 4u);
    EXPECT_EQ(component->FindInput("Scale")->parameter, scale);
    // Clearing graphExposed before toggling removes the pin from both parameterInputs and
    // allInputs, taking each count from 4 back to 3.
    scale->graphExposed = 0;
    component->ToggleParameterInput(scale);
    EXPECT_EQ(component->FindInput("Scale"), nullptr);
    EXPECT_EQ(component->parameterInputs.size(), 3u);
    EXPECT_EQ(component->allInputs.size(), 3u);
    component->ToggleParameterInput(scale);  // no pin left: nothing happens
    EXPECT_EQ(component->allInputs.size(), 3u);
}

TEST(Component, ListLookups)
{
    ScopedProject project;
    TestComponent* a = project.add("a", 25);
    TestComponent* b = project.add("b", 36);
    TestComponent* c = project.add("c", 25);
    OutputPin* value = a->AddOutput("value", PinType::Value);
    InputPin* bIn = b->AddInput("in", {PinType::Value}, true);
    InputPin* bOther = b->AddInput("other", {PinType::Value}, true);
    InputPin* cIn = c->AddInput("in", {PinType::Value}, true);
    b->ConnectInput("in", value->id);
    b->ConnectInput("other", value->id);
    c->ConnectInput("in", value->id);
    // Every input linked to the output is marked changed, per component in pin order. The source
    // component itself is left unmarked.
    NotifyInputChanged(value->id);
    EXPECT_EQ(b->changedInputs, (std::vector<int32_t>{bIn->id, bOther->id}));
    EXPECT_EQ(c->changedInputs, std::vector<int32_t>{cIn->id});
    EXPECT_TRUE(a->changedInputs.empty());
    // Type lookups return components in project order, and type 0 matches none here.
    EXPECT_EQ(GetComponentsByType(25), (std::vector<EngineComponent*>{a, c}));
    EXPECT_TRUE(GetComponentsByType(0).empty());
    EXPECT_EQ(FindComponentByPinId(value->id), a);

    // Without a current project nothing is found.
    std::vector<EngineComponent*>* saved = CurrentComponents;
    CurrentComponents = nullptr;
    EXPECT_EQ(FindComponentByPinId(value->id), nullptr);
    EXPECT_TRUE(GetComponentsByType(25).empty());
    EXPECT_TRUE(gather_engine_component_tags().empty());
    CurrentComponents = saved;
}

TEST(Component, TagsBeyondThirtyTwoShareBits)
{
    ScopedProject project;
    TestComponent* a = project.add("a");
    TestComponent* b = project.add("b");
    // a holds tag0 to tag19 and b holds tag10 to tag32, which makes 33 distinct tags in total.
    for (int i = 0; i < 20; ++i)
        a->tags.push_back("tag" + std::to_string(i));
    for (int i = 10; i < 33; ++i)
        b->tags.push_back("tag" + std::to_string(i));
    EXPECT_TRUE(a->HasTag("tag3"));
    EXPECT_FALSE(a->HasTag("Tag3"));
    EXPECT_EQ(a->GetTags(), a->tags);

    LogCapture log;
    auto indices = gather_engine_component_tags();
    // Each distinct tag still gets its own index from 0 to 32, but every call past 32 tags logs
    // the warning once.
    ASSERT_EQ(indices.size(), 33u);
    EXPECT_EQ(log.count("\"More than 32 tags present. All tagging functionality might be malfunctioning\""), 1)
        << log.dump();
    std::vector<bool> used(33, false);
    for (const auto& [tag, index] : indices) {
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 33);
        EXPECT_FALSE(used[size_t(index)]) << tag;
        used[size_t(index)] = true;
    }
    EXPECT_EQ(indices.at("tag0"), 0);
    EXPECT_EQ(indices.at("tag32"), 32);
    // Bits are taken modulo 32, so tag32 (32 % 32 = 0) lands on the same bit as tag0.
    EXPECT_EQ(1u << (indices.at("tag32") % 32), 1u << (indices.at("tag0") % 32));
    gather_engine_component_tags();
    EXPECT_EQ(log.count("More than 32 tags present"), 2);

    // Dropping tag32 leaves exactly 32 tags, which is within the limit, so nothing is logged.
    b->tags.pop_back();
    log.clear();
    EXPECT_EQ(gather_engine_component_tags().size(), 32u);
    EXPECT_TRUE(log.lines().empty());
}

// The sanitizer build checks that nothing leaks and nothing is freed twice.
TEST(Component, DeletingAComponentReleasesItsTreePinsAndPayload)
{
    ScopedProject project;
    // The component is allocated directly and deleted below, so its destructor alone must release
    // every pin, payload and branch created here.
    auto* component = new TestComponent("doomed", 9, true);
    component->AddInput("in", {PinType::Value}, true);
    component->AddOutput("out", PinType::Value);
    component->AddChildPin();
    component->AddEntityPin();
    component->gain.graphExposed = 1;
    component->ToggleParameterInput(&component->gain);
    // A hand-made pin in extraOutputs must also be released on deletion, or the sanitizer build
    // reports a leak.
    component->extraOutputs.push_back(new OutputPin);
    component->RebuildPinLists();
    // The tree is loaded into the component's own tree, with one loose variable and two branches
    // whose variables match no parameter.
    ASSERT_NE(CvarTreeLoadFromJson(R"({"branch_name": "doomed", "open": true,
        "variables": [{"name": "Loose", "type": 7, "value": {"interpolation": 1, "keys": [{"x": 0, "y": 1}]}}],
        "children": [{"branch_name": "Loaded", "variables": [{"name": "Deep", "type": 12, "value": {"text": "t"}}]},
                     {"branch_name": "Pruned", "variables": [{"name": "Gone", "type": 0, "value": {"v": 1}}]}]})",
                                   2, component->tree.get()),
              nullptr);
    CvarTreePrune(component->tree.get());
    EXPECT_TRUE(component->tree->children.size() == 1u);  // "Transform" stays; loaded branches held only orphans
    EXPECT_EQ(cvarTreeCurrent, component->tree.get());
    delete component;
    // Deleting a component whose tree is current resets the current tree to the root, so nothing
    // is left pointing into freed memory.
    EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
}
