/*
 * Tests evaluate_project_graph and the steps that follow it, one frame at a time. Evaluation
 * starts only at root components and walks their input links depth-first, so sources update before
 * their consumers, once per frame, tracked by EvaluationStamp. Linked parameters are copied or
 * replaced and then notified, cycles and links of the wrong kind are broken and reported, and
 * entity links place items in their parents' frames. The second half builds random graphs and runs
 * every frame both through the engine and through the literal:: rules, starting from the same
 * saved state, and compares journals, item matrices and pass order. Warning counters survive
 * across frames and tests, so each test and each case resets them.
 */
#include "graph/graph_evaluation.h"

#include "engine/log.h"
#include "evaluation_fixtures.h"
#include "graph_fixtures.h"
#include "literal_graph_rules.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Elements 3, 7 and 11 hold x, y and z. The expected hierarchy products below are written in this
// layout.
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
    // Uniform scale on the diagonal elements 0, 5 and 10.
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

void expectMatrix(const Matrix& actual, const Matrix& expected)
{
    // Compares all 16 elements with float tolerance and names the element that differs.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(actual.m[i], expected.m[i]) << "element " << i;
}

class EvaluationTest : public ::testing::Test {
protected:
    // Reports are counted across frames (the first, then every 50th), so each test must start its
    // counts at zero.
    void SetUp() override { ResetEvaluationErrorCounters(); }

    EvalComponent* add(const std::string& name, bool root = false, bool transform = false)
    {
        // Every component shares the fixture's journal, so the journal holds the order of all
        // Updates.
        auto* component = new EvalComponent(name, &journal, root, transform);
        CurrentProject->components->push_back(component);
        return component;
    }

    static void link(EngineComponent* consumer, const std::string& pin, const OutputPin* output)
    {
        // ASSERT inside a void helper returns only from the helper. The test itself goes on after
        // a failed connection.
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
    // first reads middle, middle reads shared, and second reads both shared and middle. The walk
    // from first runs shared, then middle, then first. By the time second is reached, both of its
    // sources already carry this frame's stamp.
    EvalComponent* second = add("second", true);
    EvalComponent* middle = add("middle");
    EvalComponent* shared = add("shared");
    EvalComponent* unused = add("unused");
    link(first, "in", middle->valueOutput);
    link(middle, "in", shared->valueOutput);
    link(second, "in", shared->valueOutput);
    link(second, "in", middle->textureOutput);

    // A frame raises the stamp by exactly one. Each evaluated component stores the stamp in
    // lastEvaluated, which is how shared runs only once despite having two consumers.
    const uint32_t stampBefore = EvaluationStamp;
    frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"shared", "middle", "first", "second"}));
    EXPECT_EQ(EvaluationStamp, stampBefore + 1);
    for (EvalComponent* component : {first, second, middle, shared})
        EXPECT_EQ(component->lastEvaluated, EvaluationStamp) << component->name;
    // unused is neither a root nor read by one, so it never runs.
    EXPECT_EQ(unused->updates, 0);
    EXPECT_NE(unused->lastEvaluated, EvaluationStamp);

    journal.clear();
    frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"shared", "middle", "first", "second"}));
    // The second frame repeats the same order, so shared has now run once per frame, twice in all.
    EXPECT_EQ(shared->updates, 2);
}

TEST_F(EvaluationTest, LinksWhoseSourceIsGoneAreSkipped)
{
    EvalComponent* root = add("root", true);
    EvalComponent* source = add("source");
    link(root, "in", source->valueOutput);
    // Neither id names an output. Evaluation passes over both links without logging anything.
    root->FindInput("in")->connections.push_back(999999);
    root->FindInput("in")->connections.push_back(0);

    LogCapture log;
    frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"source", "root"}));
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

// FrameTagMap is built anew each frame, so the tags from the previous frame do not remain.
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
    // Bit i of the mask copies values[i] into component i of the 3-component offset. For example,
    // {1,2,3} with mask 0b101 gives (1, 8, 3): y keeps its 8. Four values, or none, leave the
    // parameter at (7, 8, 9) whatever the mask.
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
        // A fresh project per case, so components and links from the previous case do not carry
        // over.
        ScopedProject project;
        EvalComponent* consumer = add("consumer", true);
        EvalComponent* node = add("node");
        consumer->offset.value[0] = 7.0f;
        consumer->offset.value[1] = 8.0f;
        consumer->offset.value[2] = 9.0f;
        link(consumer, consumer->expose(&consumer->offset)->name, node->valueOutput);
        node->value.values = c.values;
        node->value.mask = c.mask;

        // Three frames give three notifications, because the change is sent even when the value is
        // unchanged.
        for (int i = 0; i < 3; ++i)
            frame();
        EXPECT_EQ(consumer->offset.value[0], c.expected[0]);
        EXPECT_EQ(consumer->offset.value[1], c.expected[1]);
        EXPECT_EQ(consumer->offset.value[2], c.expected[2]);
        // Notified on every frame, changed or not.
        EXPECT_EQ(consumer->changed, (std::vector<Cvar*>{&consumer->offset, &consumer->offset, &consumer->offset}));
        // The source is never notified; only the owner of the linked parameter is.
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
    // Unhooked before the project is torn down, so the consumer's tree no longer refers to the
    // owner's tree.
    consumer->tree->parent = nullptr;
}

TEST_F(EvaluationTest, RelinkedTextureIsReplacedOnceWithTheOldRecordAndTheNewPayload)
{
    EvalComponent* consumer = add("consumer", true);
    EvalComponent* first = add("first");
    EvalComponent* second = add("second");
    // Both records are stored so their names resolve, and the parameter starts by naming first's
    // record.
    ResourceManagerStorage::Insert(CurrentStorage, &first->textureRecord);
    ResourceManagerStorage::Insert(CurrentStorage, &second->textureRecord);
    consumer->texture.text = "first/Color";
    InputPin* pin = consumer->expose(&consumer->texture);
    // A texture parameter's pin accepts only textures.
    ASSERT_EQ(pin->acceptedTypes, (std::vector<int32_t>{PinType::Texture}));
    link(consumer, pin->name, first->textureOutput);

    // The linked resource already is the named one: nothing happens.
    frame();
    EXPECT_TRUE(consumer->replaced.empty());
    EXPECT_TRUE(consumer->changed.empty());

    // The link is changed directly. The first frame replaces the resource and sets the text to
    // "second/Color"; from then on the text matches the linked record, so the next three frames
    // change nothing.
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

// The default text "txt_default" names no stored record. The replacement therefore gets a null
// previous record, and the lookup miss is logged once.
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
    // A is a root, A reads B and B reads A. From A the walk reaches B, and from B it meets A,
    // which is still being evaluated. That link is dropped, so B runs and then A, and other still
    // emits its item.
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
    // Over three frames the cycle is reported only once. The message names the component met again
    // and the component it was reached from.
    EXPECT_EQ(log.count("Links form a cycle: component <A> is reached again from <B> while it is being evaluated; "
                        "that link is ignored"),
              1)
        << log.dump();
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].owner, other);
}

TEST_F(EvaluationTest, ComponentLinkedToItselfRunsOnce)
{
    // A link to itself is the shortest cycle. A runs once, and the report names A on both sides.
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
    // Each new link's output feeds the previous input, so the last link made is the deepest
    // source, 100000 steps below the root.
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
    // The deepest source and the root each run exactly once.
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
    // The link is of the wrong kind both ways: a vector parameter linked to a texture output, and
    // a texture parameter linked to a value output. The message gives the pin type of the output
    // as a number.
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
        // Reset for each case, because the counters survive from the case before.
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
        // Frames 1 to 50 show the warning once, and frame 51 shows it a second time.
        for (int i = 1; i <= 51; ++i) {
            list = frame();
            // The first occurrence, then every 50th.
            ASSERT_EQ(log.count(c.warning), i < 51 ? 1 : 2) << "frame " << i << "\n" << log.dump();
        }
        // The parameter keeps its own value and nothing is notified or replaced, even though the
        // source runs every frame.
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
    // Each item is combined with its parent's, top first. child: 100 plus null's 2×10+1 gives x =
    // 121, with null's scale 2 and its y and z of 2 and 3. null: 100+1 = 101. top keeps its own
    // matrix. The items follow list order because all three are roots without value links.
    EvalComponent* null = add("null", true, true);
    EvalComponent* top = add("top", true, true);
    for (EvalComponent* c : {child, null, top})
        c->emitsItem = true;
    child->itemMatrix = translation(10.0f, 0.0f, 0.0f);
    null->itemMatrix = scaleAndTranslation(2.0f, 1.0f, 2.0f, 3.0f);
    top->itemMatrix = translation(100.0f, 0.0f, 0.0f);
    // The parent's "child" input takes the child's entity pin.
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

// Only a component's last item is placed in its parent's frame.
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
    // Only items[2], now the child's last item, gets null's offset: (1,0,0) and (0,5,0) give
    // (2,5,0). items[0] stays at (1,0,0).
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
    // Without middle's item, two messages name middle. Without top's item, only the parent message
    // appears, and it names top.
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
        // Printed as a signed 64-bit number: the top bit gives a minus sign.
        for (EvalComponent* component : {leaf, middle, top})
            component->uuid = 0x8000000000000000ull + uint64_t(component->id);
        std::vector<std::string> expected;
        for (const auto& [text, name] : c.messages) {
            EvalComponent* named = std::string(name) == "top" ? top : middle;
            // The expected lines are formatted from the same templates, with the uuid cast to long
            // long.
            expected.push_back(
                fmt::format(fmt::runtime(text), named->id, static_cast<long long>(named->uuid), named->name));
            ASSERT_NE(expected.back().find("UUID:-"), std::string::npos) << expected.back();
        }

        LogCapture log;
        RenderList list;
        for (int frameIndex = 1; frameIndex <= 101; ++frameIndex) {
            list = frame();
            // Traced: frames 1 to 50 give 1, frames 51 to 100 give 2, and frame 101 gives 3.
            const int expectedCount = frameIndex >= 101 ? 3 : frameIndex >= 51 ? 2 : 1;
            for (const std::string& text : expected)
                ASSERT_EQ(log.count(text), expectedCount) << "frame " << frameIndex << "\n" << log.dump();
        }
        // There is no report of this kind beyond the expected ones, three times each.
        EXPECT_EQ(log.count("This should not happen!"), int(3 * expected.size())) << log.dump();
        // The leaf keeps its own matrix when its parent has none to give.
        expectMatrix(list.items[0].matrix,
                     c.middleHasItem ? translation(1.0f, 1.0f, 0.0f) : translation(1.0f, 0.0f, 0.0f));
    }
}

// Each component is the other's parent.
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
    // The entity cycle and the evaluation cycle are each reported once over three frames.
    EXPECT_EQ(log.count("Entity links form a cycle at component <B>; the link that closes it is ignored"), 1)
        << log.dump();
    EXPECT_EQ(log.count("Links form a cycle: component <A> is reached again from <B>"), 1) << log.dump();
}

// ---- Descriptions ----

TEST_F(EvaluationTest, DescriptionsListStagesAndItemsWithTheirTranslation)
{
    // A player with two stage passes and two item passes. The mesh item appears once per item
    // pass, followed by its translation. The function of Fx comes last, after all the player's
    // entries.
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
    // describe_render_item_passes replaces the list, so the stale entry disappears.
    RenderPassDescriptions = {"stale"};
    describe_render_item_passes(ordered);
    EXPECT_EQ(RenderPassDescriptions, (std::vector<std::string>{
                                          "RFI:Player / RenderBegin",
                                          "RFI:Player / Lighting",
                                          "RPI:Mesh / Geometry   1 2.5 -3",
                                          "RPI:Mesh / Deferred   1 2.5 -3",
                                          "RFI:Fx / Function",
                                      }));

    // The next frames describe what changed: a renamed owner, a moved item,
    // an entry that is gone.
    mesh->name = "Renamed";
    // Only x moves. Since the function is gone, four lines remain.
    mesh->itemMatrix = translation(0.5f, 2.5f, -3.0f);
    effect->emitsFunction = false;
    list = frame();
    build_render_item_order(ordered, *CurrentComponents, list);
    describe_render_item_passes(ordered);
    EXPECT_EQ(RenderPassDescriptions, (std::vector<std::string>{
                                          "RFI:Player / RenderBegin",
                                          "RFI:Player / Lighting",
                                          "RPI:Renamed / Geometry   0.5 2.5 -3",
                                          "RPI:Renamed / Deferred   0.5 2.5 -3",
                                      }));
    // Renaming the player shows in the stage lines of the next frame.
    player->name = "P";
    list = frame();
    build_render_item_order(ordered, *CurrentComponents, list);
    describe_render_item_passes(ordered);
    EXPECT_EQ(RenderPassDescriptions[0], "RFI:P / RenderBegin");
    EXPECT_EQ(RenderPassDescriptions[1], "RFI:P / Lighting");
}

}  // namespace

// ---- The engine against the rules as written ----

namespace {

// A component whose output depends on what it was given, so that the order of
// evaluation shows in the values; its state can be saved and put back, so
// that both implementations start every frame from the same state.
class RandomComponent : public EvalComponent {
public:
    // The public members root and journal are the ones this class uses. IsDependencyOnly reads
    // root, so a random edit can turn a component into a root or back.
    RandomComponent(std::string name, std::vector<std::string>* journal, bool root, bool transform)
        : EvalComponent(std::move(name), journal, root, transform)
    {
        value.values = {1.0f, 2.0f, 3.0f};
        value.mask = 0b111;
    }

    bool IsDependencyOnly() override { return !root; }
    // The outputs depend on the current parameters. Offset (3, 0, 0) gives values (4, 0, -1), and
    // texture text "t" gives record name "t+". A component that runs before its linked parameters
    // are copied therefore shows different values.
    void Update(RenderList& list, const Timestep& timestep) override
    {
        EvalComponent::Update(list, timestep);
        // A second item: only a component's last one takes part in the hierarchy.
        if (emitsItem && secondItem) {
            Matrix matrix = itemMatrix;
            // A second item, 2 higher in z than the first.
            matrix.m[11] += 2.0f;
            list.items.emplace_back([](Camera*, const Matrix*, Renderer::Pass, const Timestep&) {}, this, matrix);
        }
        value.values = {offset.value[0] + 1.0f, offset.value[1] * 0.5f, offset.value[2] - 1.0f};
        textureRecord.name = texture.text + "+";
    }
    void OnParameterChanged(Cvar* parameter) override
    {
        EvalComponent::OnParameterChanged(parameter);
        // Notices go into the journal, so the comparison sees them in order among the updates.
        journal->push_back(name + " changed " + parameter->name);
    }
    bool VariableResourceReplaced(Cvar* reference, ResourceHead* previous, ResourceHead* replacement) override
    {
        // A missing previous record shows as "-".
        journal->push_back(name + " replaced " + (previous ? previous->name : "-") + " by " + replacement->name);
        return EvalComponent::VariableResourceReplaced(reference, previous, replacement);
    }

    // Everything that updates and links change, so each implementation can start a frame from the
    // same values.
    struct State {
        float offset[4];
        std::string texture;
        std::vector<float> values;
        uint32_t mask;
        std::string record;
    };
    State save() const
    {
        State state{{}, texture.text, value.values, value.mask, textureRecord.name};
        std::copy(std::begin(offset.value), std::end(offset.value), state.offset);
        return state;
    }
    void restore(const State& state)
    {
        std::copy(std::begin(state.offset), std::end(state.offset), offset.value);
        texture.text = state.texture;
        value.values = state.values;
        value.mask = state.mask;
        textureRecord.name = state.record;
    }

    bool root = false;
    bool secondItem = false;
    std::vector<std::string>* journal = nullptr;
};

// The passes drawn for random dependencies.
const Renderer::Pass kRandomPasses[] = {Renderer::Deferred, Renderer::Shadowmap, Renderer::Geometry, Renderer::Alpha};

// Builds random graphs, changes them between frames, and runs each frame with
// the engine and with the rules as written, from the same state.
class RandomGraphs {
public:
    // Seeding makes each graph and each edit sequence repeatable from its seed.
    explicit RandomGraphs(uint32_t seed) : m_random(seed) {}
    ~RandomGraphs()
    {
        clear();
        // The storage holds raw pointers to records owned by m_records. They are removed here,
        // before the members free them.
        for (const auto& record : m_records)
            ResourceManagerStorage::Remove(CurrentStorage, record.get());
    }

    // Replaces any previous graph. A player, three times in four, goes at a random position in the
    // list. Then 3×count random edits follow.
    void build(int count)
    {
        clear();
        for (int i = 0; i < count; ++i)
            addComponent();
        if (chance(3, 4)) {
            m_player = new StagePlayer("player", {Renderer::RenderBegin, Renderer::Lighting},
                                       {Renderer::Geometry, Renderer::Deferred, Renderer::Shadowmap});
            CurrentComponents->insert(CurrentComponents->begin() + long(pick(CurrentComponents->size() + 1)),
                                      m_player);
        }
        for (int i = 0; i < 3 * count; ++i)
            change();
    }

    // One random edit, as the editor would make between frames.
    void change()
    {
        // any() needs at least one component.
        if (m_components.empty())
            return;
        RandomComponent* c = any();
        // Cases 0 to 2 share one edit, so new links come three times as often as any other edit.
        switch (pick(12)) {
        case 0:
        case 1:
        case 2: {  // a link into "in" or an exposed parameter, rarely to nothing
            // If the chosen parameter is not exposed there is no pin, and nothing happens.
            // Otherwise the link goes to a random position. Nine times in ten it is a real output
            // (value twice as often as texture), and otherwise a random id that may name nothing.
            InputPin* pin = c->FindInput(chance(1, 3) ? "in" : (chance(2, 3) ? "Offset" : "Texture"));
            RandomComponent* source = any();
            if (pin)
                pin->connections.insert(pin->connections.begin() + long(pick(pin->connections.size() + 1)),
                                        chance(9, 10) ? (chance(2, 3) ? source->valueOutput->id : source->textureOutput->id)
                                                      : int32_t(pick(100000)));
            break;
        }
        case 3: {  // a link removed
            // Removes one link from the first input pin that has any.
            for (InputPin* pin : c->allInputs) {
                if (!pin->connections.empty()) {
                    pin->connections.erase(pin->connections.begin() + long(pick(pin->connections.size())));
                    break;
                }
            }
            break;
        }
        // Adds the Offset pin if it is missing. Otherwise it may add Texture, or else hides one of
        // the two parameters.
        case 4:  // parameters shown as inputs or hidden again: pins come and go
            if (!c->FindInput("Offset"))
                c->expose(&c->offset);
            else if (chance(1, 2) && !c->FindInput("Texture"))
                c->expose(&c->texture);
            else {
                Cvar* parameter = chance(1, 2) ? &c->offset : &c->texture;
                parameter->graphExposed = 0;
                c->ToggleParameterInput(parameter);
            }
            break;
        case 5:
            c->root = !c->root;
            break;
        case 6:
            c->emitsItem = !c->emitsItem;
            c->secondItem = chance(1, 3);
            c->itemMatrix = Matrix::Identity();
            c->itemMatrix.m[3] = float(pick(7));
            c->itemMatrix.m[7] = float(pick(5)) * 0.5f;
            break;
        case 7:
            c->emitsFunction = !c->emitsFunction;
            break;
        // Two times in three the owner is among the first four components, so dependencies often
        // share owners.
        case 8: {  // dependencies, often on the same few owners, sometimes on owners without items
            auto& dependencies = chance(1, 3) ? c->itemDependencies : c->functionDependencies;
            if (chance(1, 3))
                dependencies.clear();
            for (size_t n = 1 + pick(3); n > 0; --n) {
                RandomComponent* owner = chance(2, 3) ? m_components[pick(std::min<size_t>(4, m_components.size()))] : any();
                dependencies.push_back({owner, kRandomPasses[pick(std::size(kRandomPasses))]});
            }
            // Also turns functions on now and then, so that function dependencies have something
            // to act on.
            c->emitsFunction = c->emitsFunction || chance(1, 2);
            break;
        }
        case 9: {  // a parent
            RandomComponent* parent = any();
            // Only transform components have these pins. Repeated edits can give a component
            // several parents, or close a cycle.
            if (parent->childPin && c->entityPin)
                parent->childPin->connections.push_back(c->entityPin->id);
            break;
        }
        case 10:
            // At most 60 components.
            if (m_components.size() < 60)
                addComponent();
            break;
        case 11:
            if (chance(1, 3))
                removeComponent(c);
            break;
        }
    }

    // Runs one frame both ways; answers what differs, empty when nothing does.
    std::string compareFrame()
    {
        // The engine runs first. Its results are saved and every component is restored to the
        // starting state, then the rules run. Parameters are compared before the recorded lines.
        std::vector<RandomComponent::State> states;
        for (RandomComponent* c : m_components)
            states.push_back(c->save());
        const std::vector<std::string> engine = runEngine();
        std::vector<RandomComponent::State> after;
        for (size_t i = 0; i < m_components.size(); ++i) {
            after.push_back(m_components[i]->save());
            m_components[i]->restore(states[i]);
        }
        const std::vector<std::string> rules = runRules();
        for (size_t i = 0; i < m_components.size(); ++i) {
            const RandomComponent::State& s = m_components[i]->save();
            // memcmp compares the offsets bit for bit, so even the sign of a zero counts.
            if (std::memcmp(s.offset, after[i].offset, sizeof s.offset) != 0 || s.texture != after[i].texture ||
                s.values != after[i].values || s.record != after[i].record)
                return "parameters of " + m_components[i]->name + " differ";
        }
        if (engine == rules)
            return {};
        std::string text = "engine | rules\n";
        // Side by side, with "-" where one list is shorter.
        for (size_t i = 0; i < std::max(engine.size(), rules.size()); ++i)
            text += (i < engine.size() ? engine[i] : "-") + " | " + (i < rules.size() ? rules[i] : "-") + "\n";
        return text;
    }

private:
    // Uniform over 0..n-1. chance(in, of) is true with probability in/of.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }
    bool chance(int in, int of) { return int(pick(size_t(of))) < in; }
    RandomComponent* any() { return m_components[pick(m_components.size())]; }

    void addComponent()
    {
        // The constructor's root flag feeds the base class. The public root picked just below is
        // the one IsDependencyOnly reads. The transform flag decides whether the hierarchy pins
        // exist.
        auto* c = new RandomComponent("c" + std::to_string(m_made++), &m_journal, chance(1, 3), chance(1, 2));
        c->journal = &m_journal;
        c->root = chance(1, 3);
        c->offset.value[0] = float(pick(10));
        // At this point the record already carries "<name>/Color" from the EvalComponent
        // constructor.
        c->texture.text = chance(1, 2) ? "txt_default" : c->textureRecord.name;
        c->textureRecord.name = c->name + "/Color";
        if (chance(2, 3))
            c->expose(&c->offset);
        if (chance(1, 3))
            c->expose(&c->texture);
        c->emitsItem = chance(1, 2);
        c->secondItem = chance(1, 4);
        c->itemMatrix.m[3] = float(pick(7));
        m_components.push_back(c);
        CurrentComponents->insert(CurrentComponents->begin() + long(pick(CurrentComponents->size() + 1)), c);
        // Every texture name resolves, so that replacements name their previous record.
        m_records.push_back(std::make_unique<ResourceRecord>());
        m_records.back()->kind = PinType::Texture;
        m_records.back()->name = c->textureRecord.name + "+";
        ResourceManagerStorage::Insert(CurrentStorage, m_records.back().get());
    }

    // Dependencies on c are removed before it is deleted. Links to its outputs stay behind as ids
    // that name nothing, which evaluation skips.
    void removeComponent(RandomComponent* c)
    {
        std::erase(*CurrentComponents, c);
        std::erase(m_components, c);
        for (RandomComponent* other : m_components) {
            std::erase_if(other->itemDependencies, [c](const RenderItemDependency& d) { return d.owner == c; });
            std::erase_if(other->functionDependencies, [c](const RenderItemDependency& d) { return d.owner == c; });
        }
        delete c;
    }

    void clear()
    {
        for (RandomComponent* c : m_components) {
            std::erase(*CurrentComponents, c);
            delete c;
        }
        m_components.clear();
        if (m_player) {
            std::erase(*CurrentComponents, m_player);
            delete m_player;
            m_player = nullptr;
        }
    }

    // What a frame did: the updates and notices in order, every item with its
    // matrix, and the ordered sequence.
    std::vector<std::string> record(RenderList& list, const std::vector<RenderItemPass>& ordered)
    {
        // Takes the journal and clears it, so each frame's lines start empty.
        std::vector<std::string> lines = m_journal;
        m_journal.clear();
        for (const RenderItem& item : list.items) {
            std::string line = "item " + item.owner->name;
            for (float m : item.matrix.m)
                line += " " + std::to_string(m);
            lines.push_back(line);
        }
        for (const RenderItemPass& entry : ordered) {
            // Entries are given by index in their list rather than by address, because each run
            // has its own list. An entry whose address lies inside list.functions is a function;
            // any other entry without an item is a player stage.
            if (entry.item)
                lines.push_back(fmt::format("order item {} pass {}", entry.item - list.items.data(), int(entry.pass)));
            else if (entry.passEntry >= list.functions.data() &&
                     entry.passEntry < list.functions.data() + list.functions.size())
                lines.push_back(fmt::format("order function {}", entry.passEntry - list.functions.data()));
            else
                lines.push_back(fmt::format("order stage {} pass {}", entry.passEntry->owner->name, int(entry.pass)));
        }
        return lines;
    }

    std::vector<std::string> runEngine()
    {
        RenderList list;
        evaluate_project_graph(list, Timestep{1.0f, 0.016f, 0});
        std::vector<RenderItemPass> ordered;
        build_render_item_order(ordered, *CurrentComponents, list);
        return record(list, ordered);
    }

    std::vector<std::string> runRules()
    {
        RenderList list;
        // The stamp is raised by hand, as evaluate_project_graph does once per frame. The passes
        // are then gathered in list order, one Function entry per pass entry, and Order answers
        // the indices of the working entries in their run order.
        literal::Evaluation evaluation(++EvaluationStamp);
        evaluation.evaluateRoots(list, Timestep{1.0f, 0.016f, 0});
        literal::Hierarchy().apply(list.items);
        std::vector<RenderItemPass> working;
        for (EngineComponent* component : *CurrentComponents)
            component->RegisterPasses(list, working);
        for (PassEntry& function : list.functions) {
            RenderItemPass entry;
            entry.passEntry = &function;
            entry.pass = Renderer::Function;
            working.push_back(entry);
        }
        std::vector<RenderItemPass> ordered;
        for (size_t index : literal::Order(working).run())
            ordered.push_back(working[index]);
        return record(list, ordered);
    }

    std::mt19937 m_random;
    std::vector<RandomComponent*> m_components;
    StagePlayer* m_player = nullptr;
    std::vector<std::string> m_journal;
    std::vector<std::unique_ptr<ResourceRecord>> m_records;
    int m_made = 0;
};

}  // namespace

// Thousands of random graphs (cycles, dangling links, pins that come and go,
// dependencies on owners without items), each over several frames with edits
// between them: evaluation, hierarchy and order agree with the rules as
// written, entry for entry and value for value.
TEST_F(EvaluationTest, TheEngineDoesWhatTheRulesAsWrittenDoOnRandomGraphs)
{
    const bool console = logConsoleEnabled();
    // The previous console setting is restored after the loop.
    logSetConsole(false);  // cycles and odd links are reported; their lines are not the point here
    int frames = 0;
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        RandomGraphs graphs(seed);
        // 1 to 40 components, depending on the seed, with 1 to 4 edits between frames.
        graphs.build(1 + int(seed % 40));
        for (int frame = 0; frame < 4; ++frame, ++frames) {
            const std::string difference = graphs.compareFrame();
            ASSERT_TRUE(difference.empty()) << "seed " << seed << " frame " << frame << "\n" << difference;
            for (int edit = int(seed % 4); edit >= 0; --edit)
                graphs.change();
        }
    }
    logSetConsole(console);
    // 1500 seeds × 4 frames gives 6000, so every frame of every seed was compared.
    EXPECT_EQ(frames, 6000);
}
