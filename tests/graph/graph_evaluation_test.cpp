#include "graph/graph_evaluation.h"

#include "evaluation_fixtures.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

Matrix translation(float x, float y, float z)
{
    Matrix m = Matrix::Identity();
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

Matrix scaleAndTranslation(float s, float x, float y, float z)
{
    Matrix m = translation(x, y, z);
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

void expectMatrix(const Matrix& actual, const Matrix& expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(actual.m[i], expected.m[i]) << "element " << i;
}

class EvaluationTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEvaluationErrorCounters(); }

    EvalComponent* add(const std::string& name, bool root = false, bool transform = false)
    {
        auto* component = new EvalComponent(name, &journal, root, transform);
        CurrentProject->components->push_back(component);
        return component;
    }

    static void link(EngineComponent* consumer, const std::string& pin, const OutputPin* output)
    {
        ASSERT_TRUE(consumer->ConnectInput(pin, output->id));
    }

    RenderList frame()
    {
        RenderList list;
        evaluate_project_graph(list, Timestep{1.0f, 0.016f, 0});
        return list;
    }

    ScopedProject scope;
    std::vector<std::string> journal;
};

// ---- Order and roots ----

TEST_F(EvaluationTest, SourcesRunFirstAndOncePerFrameAndOnlyRootsStartEvaluation)
{
    // Consumers come first in the list: only the depth-first walk puts sources before them.
    EvalComponent* first = add("first", true);
    EvalComponent* second = add("second", true);
    EvalComponent* middle = add("middle");
    EvalComponent* shared = add("shared");
    EvalComponent* unused = add("unused");
    link(first, "in", middle->valueOutput);
    link(middle, "in", shared->valueOutput);
    link(second, "in", shared->valueOutput);
    link(second, "in", middle->textureOutput);

    const uint32_t stampBefore = EvaluationStamp;
    frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"shared", "middle", "first", "second"}));
    EXPECT_EQ(EvaluationStamp, stampBefore + 1);
    for (EvalComponent* component : {first, second, middle, shared})
        EXPECT_EQ(component->lastEvaluated, EvaluationStamp) << component->name;
    EXPECT_EQ(unused->updates, 0);
    EXPECT_NE(unused->lastEvaluated, EvaluationStamp);

    journal.clear();
    frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"shared", "middle", "first", "second"}));
    EXPECT_EQ(shared->updates, 2);
}

TEST_F(EvaluationTest, LinksWhoseSourceIsGoneAreSkipped)
{
    EvalComponent* root = add("root", true);
    EvalComponent* source = add("source");
    link(root, "in", source->valueOutput);
    root->FindInput("in")->connections.push_back(999999);
    root->FindInput("in")->connections.push_back(0);

    LogCapture log;
    frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"source", "root"}));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(EvaluationTest, TagMapIsRebuiltEveryFrame)
{
    EvalComponent* root = add("root", true);
    root->tags = {"a", "b"};
    frame();
    EXPECT_EQ(FrameTagMap.size(), 2u);
    root->tags = {"c"};
    frame();
    ASSERT_EQ(FrameTagMap.size(), 1u);
    EXPECT_EQ(FrameTagMap.at("c"), 0);
}

// ---- Connected parameters ----

TEST_F(EvaluationTest, ValueLinksCopyTheMaskedComponentsAndNotifyEveryFrame)
{
    struct Case {
        std::vector<float> values;
        uint32_t mask;
        std::array<float, 3> expected;
    };
    const Case cases[] = {
        {{1.0f}, 0b1, {1.0f, 8.0f, 9.0f}},
        {{1.0f, 2.0f}, 0b10, {7.0f, 2.0f, 9.0f}},
        {{1.0f, 2.0f, 3.0f}, 0b101, {1.0f, 8.0f, 3.0f}},
        {{1.0f, 2.0f, 3.0f}, 0b000, {7.0f, 8.0f, 9.0f}},
        {{1.0f, 2.0f, 3.0f, 4.0f}, 0b1111, {7.0f, 8.0f, 9.0f}},
        {{}, 0b111, {7.0f, 8.0f, 9.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.values.size() << " values, mask " << c.mask);
        ScopedProject project;
        EvalComponent* consumer = add("consumer", true);
        EvalComponent* node = add("node");
        consumer->offset.value[0] = 7.0f;
        consumer->offset.value[1] = 8.0f;
        consumer->offset.value[2] = 9.0f;
        link(consumer, consumer->expose(&consumer->offset)->name, node->valueOutput);
        node->value.values = c.values;
        node->value.mask = c.mask;

        for (int i = 0; i < 3; ++i)
            frame();
        EXPECT_EQ(consumer->offset.value[0], c.expected[0]);
        EXPECT_EQ(consumer->offset.value[1], c.expected[1]);
        EXPECT_EQ(consumer->offset.value[2], c.expected[2]);
        // Notified on every frame, changed or not.
        EXPECT_EQ(consumer->changed, (std::vector<Cvar*>{&consumer->offset, &consumer->offset, &consumer->offset}));
        EXPECT_TRUE(node->changed.empty());
    }
}

TEST_F(EvaluationTest, ParameterChangeGoesToTheOwnerOfTheTreeAboveWhenTheNodeHasNone)
{
    EvalComponent* consumer = add("consumer", true);
    EvalComponent* node = add("node");
    EvalComponent* owner = add("owner");
    link(consumer, consumer->expose(&consumer->offset)->name, node->valueOutput);
    node->value.values = {5.0f};
    node->value.mask = 1;
    // The consumer's tree hangs below a branch owned by another component.
    consumer->tree->owner = nullptr;
    consumer->tree->parent = owner->tree.get();

    frame();
    EXPECT_EQ(consumer->offset.value[0], 5.0f);
    EXPECT_TRUE(consumer->changed.empty());
    EXPECT_EQ(owner->changed, (std::vector<Cvar*>{&consumer->offset}));
    consumer->tree->parent = nullptr;
}

TEST_F(EvaluationTest, RelinkedTextureIsReplacedOnceWithTheOldRecordAndTheNewPayload)
{
    EvalComponent* consumer = add("consumer", true);
    EvalComponent* first = add("first");
    EvalComponent* second = add("second");
    ResourceManagerStorage::Insert(CurrentStorage, &first->textureRecord);
    ResourceManagerStorage::Insert(CurrentStorage, &second->textureRecord);
    consumer->texture.text = "first/Color";
    InputPin* pin = consumer->expose(&consumer->texture);
    ASSERT_EQ(pin->acceptedTypes, (std::vector<int32_t>{PinType::Texture}));
    link(consumer, pin->name, first->textureOutput);

    // The linked resource already is the named one: nothing happens.
    frame();
    EXPECT_TRUE(consumer->replaced.empty());
    EXPECT_TRUE(consumer->changed.empty());

    pin->connections = {second->textureOutput->id};
    for (int i = 0; i < 4; ++i)
        frame();
    ASSERT_EQ(consumer->replaced.size(), 1u);
    EXPECT_EQ(consumer->replaced[0].reference, &consumer->texture);
    EXPECT_EQ(consumer->replaced[0].previous, &first->textureRecord);
    EXPECT_EQ(consumer->replaced[0].replacement, &second->textureRecord);
    EXPECT_EQ(consumer->texture.text, "second/Color");
    EXPECT_EQ(consumer->changed, (std::vector<Cvar*>{&consumer->texture}));
}

TEST_F(EvaluationTest, ReplacedResourceWhoseOldNameIsNotStoredPassesNoPreviousRecord)
{
    EvalComponent* consumer = add("consumer", true);
    EvalComponent* source = add("source");
    link(consumer, consumer->expose(&consumer->texture)->name, source->textureOutput);

    LogCapture log;
    frame();
    ASSERT_EQ(consumer->replaced.size(), 1u);
    EXPECT_EQ(consumer->replaced[0].previous, nullptr);
    EXPECT_EQ(consumer->replaced[0].replacement, &source->textureRecord);
    EXPECT_EQ(log.count("Resource <txt_default> not found"), 1) << log.dump();
}

// ---- Faults: cycles and links of the wrong kind ----

TEST_F(EvaluationTest, CycleOfLinksIsBrokenAndReportedOnceAndTheFrameGoesOn)
{
    EvalComponent* a = add("A", true);
    EvalComponent* b = add("B");
    EvalComponent* other = add("other", true);
    link(a, "in", b->valueOutput);
    link(b, "in", a->valueOutput);
    other->emitsItem = true;

    LogCapture log;
    RenderList list;
    for (int i = 0; i < 3; ++i) {
        journal.clear();
        list = frame();
        EXPECT_EQ(journal, (std::vector<std::string>{"B", "A", "other"}));
    }
    EXPECT_EQ(log.count("Links form a cycle: component <A> is reached again from <B> while it is being evaluated; "
                        "that link is ignored"),
              1)
        << log.dump();
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].owner, other);
}

TEST_F(EvaluationTest, ComponentLinkedToItselfRunsOnce)
{
    EvalComponent* a = add("A", true);
    link(a, "in", a->valueOutput);
    LogCapture log;
    frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"A"}));
    EXPECT_EQ(log.count("component <A> is reached again from <A>"), 1) << log.dump();
}

TEST_F(EvaluationTest, LongChainIsEvaluatedWithoutDeepRecursion)
{
    // A bare link: one input, one output.
    class Link : public EngineComponent {
    public:
        Link() : EngineComponent(36, "link"), m_tree("link", nullptr)
        {
            AddInput("in", {PinType::Value}, false);
            AddOutput("value", PinType::Value);
        }
        CvarTreeNode* GetParameterTree() override { return &m_tree; }
        void OnInputConnected(int32_t) override {}
        void OnInputDisconnected(int32_t) override {}
        void Update(RenderList&, const Timestep&) override { ++updates; }
        int updates = 0;

    private:
        CvarTreeNode m_tree;
    };
    // Deep enough to overflow a call stack that recursed once per link.
    constexpr int kLength = 100000;
    EvalComponent* root = add("root", true);
    InputPin* input = root->FindInput("in");
    Link* last = nullptr;
    for (int i = 0; i < kLength; ++i) {
        last = new Link;
        CurrentProject->components->push_back(last);
        input->connections.push_back(last->outputs[0]->id);
        input = last->inputs[0];
    }
    frame();
    EXPECT_EQ(last->updates, 1);
    EXPECT_EQ(root->updates, 1);
}

TEST_F(EvaluationTest, PayloadOfAnotherKindIsNeverReadAsAParameterValue)
{
    struct Case {
        const char* parameter;
        bool valueIntoTexture;
        const char* warning;
    };
    const Case cases[] = {
        {"Offset", false,
         "Input <Offset> of component <consumer> is linked to an output of pin type 15, which it does not accept; "
         "the link is ignored"},
        {"Texture", true,
         "Input <Texture> of component <consumer> is linked to an output of pin type 8, which it does not accept; "
         "the link is ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        ResetEvaluationErrorCounters();
        ScopedProject project;
        EvalComponent* consumer = add("consumer", true);
        EvalComponent* source = add("source");
        consumer->emitsItem = true;
        consumer->offset.value[0] = 7.0f;
        if (c.valueIntoTexture)
            link(consumer, consumer->expose(&consumer->texture)->name, source->valueOutput);
        else
            link(consumer, consumer->expose(&consumer->offset)->name, source->textureOutput);
        source->value.values = {1.0f};
        source->value.mask = 1;

        LogCapture log;
        RenderList list;
        for (int i = 1; i <= 51; ++i) {
            list = frame();
            // The first occurrence, then every 50th.
            ASSERT_EQ(log.count(c.warning), i < 51 ? 1 : 2) << "frame " << i << "\n" << log.dump();
        }
        EXPECT_EQ(consumer->offset.value[0], 7.0f);
        EXPECT_EQ(consumer->texture.text, "txt_default");
        EXPECT_TRUE(consumer->changed.empty());
        EXPECT_TRUE(consumer->replaced.empty());
        // The rest of the frame runs.
        EXPECT_EQ(list.items.size(), 1u);
        EXPECT_EQ(source->updates, 51);
    }
}

// ---- Scene hierarchy ----

TEST_F(EvaluationTest, ChildItemsArePlacedInTheirParentsFramesFromTheTopDown)
{
    // Children first in the list: parents must be combined before them.
    EvalComponent* child = add("child", true, true);
    EvalComponent* null = add("null", true, true);
    EvalComponent* top = add("top", true, true);
    for (EvalComponent* c : {child, null, top})
        c->emitsItem = true;
    child->itemMatrix = translation(10.0f, 0.0f, 0.0f);
    null->itemMatrix = scaleAndTranslation(2.0f, 1.0f, 2.0f, 3.0f);
    top->itemMatrix = translation(100.0f, 0.0f, 0.0f);
    link(null, "child", child->entityPin);
    link(top, "child", null->entityPin);

    LogCapture log;
    RenderList list = frame();
    ASSERT_EQ(list.items.size(), 3u);
    expectMatrix(list.items[0].matrix, scaleAndTranslation(2.0f, 121.0f, 2.0f, 3.0f));
    expectMatrix(list.items[1].matrix, scaleAndTranslation(2.0f, 101.0f, 2.0f, 3.0f));
    expectMatrix(list.items[2].matrix, translation(100.0f, 0.0f, 0.0f));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST_F(EvaluationTest, OnlyAComponentsLastItemTakesPart)
{
    EvalComponent* child = add("child", true, true);
    EvalComponent* null = add("null", true, true);
    child->emitsItem = null->emitsItem = true;
    child->itemMatrix = translation(1.0f, 0.0f, 0.0f);
    null->itemMatrix = translation(0.0f, 5.0f, 0.0f);
    link(null, "child", child->entityPin);

    RenderList list;
    evaluate_project_graph(list, Timestep{});
    // A second item of the child, added after evaluation: the step is run again by hand.
    list.items[0].matrix = translation(1.0f, 0.0f, 0.0f);
    list.items.emplace_back(RenderItem::Callback{}, child, translation(2.0f, 0.0f, 0.0f));
    scene_hierarchy_apply(list.items);
    expectMatrix(list.items[0].matrix, translation(1.0f, 0.0f, 0.0f));
    expectMatrix(list.items[2].matrix, translation(2.0f, 5.0f, 0.0f));
}

TEST_F(EvaluationTest, MissingItemsInTheHierarchyAreReportedOnTheFirstAndEvery50thFrame)
{
    // leaf -> middle -> top, each a child of the next.
    struct Case {
        const char* name;
        bool middleHasItem;
        bool topHasItem;
        std::vector<std::pair<const char*, const char*>> messages;  // text, component it names
    };
    const Case cases[] = {
        {"middle without item",
         false,
         true,
         {{"This should not happen! Problematic ID : {} UUID:{} ({})", "middle"},
          {"This should not happen! Problematic Parent ID : {} UUID:{} ({})", "middle"}}},
        {"top without item", true, false, {{"This should not happen! Problematic Parent ID : {} UUID:{} ({})", "top"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEvaluationErrorCounters();
        ScopedProject project;
        EvalComponent* leaf = add("leaf", true, true);
        EvalComponent* middle = add("middle", true, true);
        EvalComponent* top = add("top", true, true);
        leaf->emitsItem = true;
        middle->emitsItem = c.middleHasItem;
        top->emitsItem = c.topHasItem;
        leaf->itemMatrix = translation(1.0f, 0.0f, 0.0f);
        middle->itemMatrix = translation(0.0f, 1.0f, 0.0f);
        link(middle, "child", leaf->entityPin);
        link(top, "child", middle->entityPin);
        // Printed unsigned, whatever the top bit.
        for (EvalComponent* component : {leaf, middle, top})
            component->uuid = 0x8000000000000000ull + uint64_t(component->id);
        std::vector<std::string> expected;
        for (const auto& [text, name] : c.messages) {
            EvalComponent* named = std::string(name) == "top" ? top : middle;
            expected.push_back(fmt::format(fmt::runtime(text), named->id, named->uuid, named->name));
            ASSERT_EQ(expected.back().find("UUID:-"), std::string::npos) << expected.back();
        }

        LogCapture log;
        RenderList list;
        for (int frameIndex = 1; frameIndex <= 101; ++frameIndex) {
            list = frame();
            const int expectedCount = frameIndex >= 101 ? 3 : frameIndex >= 51 ? 2 : 1;
            for (const std::string& text : expected)
                ASSERT_EQ(log.count(text), expectedCount) << "frame " << frameIndex << "\n" << log.dump();
        }
        EXPECT_EQ(log.count("This should not happen!"), int(3 * expected.size())) << log.dump();
        // The leaf keeps its own matrix when its parent has none to give.
        expectMatrix(list.items[0].matrix,
                     c.middleHasItem ? translation(1.0f, 1.0f, 0.0f) : translation(1.0f, 0.0f, 0.0f));
    }
}

TEST_F(EvaluationTest, HierarchyCycleIsBrokenAndReportedOnce)
{
    EvalComponent* a = add("A", true, true);
    EvalComponent* b = add("B", true, true);
    a->emitsItem = b->emitsItem = true;
    a->itemMatrix = translation(1.0f, 0.0f, 0.0f);
    b->itemMatrix = translation(0.0f, 1.0f, 0.0f);
    link(a, "child", b->entityPin);
    link(b, "child", a->entityPin);

    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        RenderList list = frame();
        // B runs first (A waits for its child B); B's parent A is met again
        // from A's parent B: A keeps its matrix and B goes under A.
        ASSERT_EQ(list.items.size(), 2u);
        EXPECT_EQ(list.items[0].owner, b);
        expectMatrix(list.items[0].matrix, translation(1.0f, 1.0f, 0.0f));
        expectMatrix(list.items[1].matrix, translation(1.0f, 0.0f, 0.0f));
    }
    EXPECT_EQ(log.count("Entity links form a cycle at component <B>; the link that closes it is ignored"), 1)
        << log.dump();
    EXPECT_EQ(log.count("Links form a cycle: component <A> is reached again from <B>"), 1) << log.dump();
}

// ---- Descriptions ----

TEST_F(EvaluationTest, DescriptionsListStagesAndItemsWithTheirTranslation)
{
    auto* player = new StagePlayer("Player", {Renderer::RenderBegin, Renderer::Lighting},
                                   {Renderer::Geometry, Renderer::Deferred});
    CurrentProject->components->push_back(player);
    EvalComponent* mesh = add("Mesh", true);
    EvalComponent* effect = add("Fx", true);
    mesh->emitsItem = true;
    mesh->itemMatrix = translation(1.0f, 2.5f, -3.0f);
    effect->emitsFunction = true;

    RenderList list = frame();
    std::vector<RenderItemPass> ordered;
    build_render_item_order(ordered, *CurrentComponents, list);
    RenderPassDescriptions = {"stale"};
    describe_render_item_passes(ordered);
    EXPECT_EQ(RenderPassDescriptions, (std::vector<std::string>{
                                          "RFI:Player / RenderBegin",
                                          "RFI:Player / Lighting",
                                          "RPI:Mesh / Geometry   1 2.5 -3",
                                          "RPI:Mesh / Deferred   1 2.5 -3",
                                          "RFI:Fx / Function",
                                      }));
}

}  // namespace
