/*
 * Exercises the parameter helpers and the parameter tree: clamped conversion to an integer, branch
 * push and pop through the global cvarTreeCurrent pointer, name lookup, depth-first walks,
 * pruning, owner lookup, parameter defaults and enum choices. Registration calls that get no node
 * argument register under cvarTreeCurrent, so the order of pushes and pops decides where each
 * parameter lands. Tests that move cvarTreeCurrent put it back through ScopedCurrent, so every
 * later test starts from the node that was current before.
 */
#include "graph/cvar.h"

#include "graph/cvar_register.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Makes a parentless branch current for one test and restores the previous one.
class ScopedCurrent {
public:
    // Saves the current node before replacing it; the destructor puts it back. Declare the scope
    // after the node it makes current: it is then destroyed first, and the global never outlives
    // the node it points at.
    explicit ScopedCurrent(CvarTreeNode* node) : m_previous(cvarTreeCurrent) { cvarTreeCurrent = node; }
    ~ScopedCurrent() { cvarTreeCurrent = m_previous; }

private:
    CvarTreeNode* m_previous;
};

}  // namespace

// Each expectation is the value truncated toward zero, then clamped to minimum..maximum, with
// ifNaN for NaN. Traced: 2.9 gives 2, -3.7 gives -3, and -0.9 gives 0 even in -5..5. Values such
// as 3e9 or infinity lie outside int32_t, where a plain cast is undefined in C++, so they must
// land on the bounds.
TEST(CvarToInt, TruncatesAndClampsAnyValueWithoutUndefinedConversions)
{
    const double inf = std::numeric_limits<double>::infinity();
    const int32_t lowest = std::numeric_limits<int32_t>::min();
    const int32_t highest = std::numeric_limits<int32_t>::max();
    struct Case {
        double value;
        int32_t minimum, maximum, ifNaN, expected;
    };
    // The edge rows: 2147483647.5 truncates to exactly highest, -2147483648.5 truncates to exactly
    // lowest, and float's largest value (about 3.4e38) clamps to highest.
    const Case cases[] = {
        {2.9, 0, 5, 0, 2},           {-0.9, 0, 5, 0, 0},           {-0.9, -5, 5, 0, 0},
        {-3.7, -5, 5, 0, -3},        {5.0, 0, 5, 0, 5},            {7.0, 0, 5, 0, 5},
        {-1.0, 0, 5, 0, 0},          {std::nan(""), 0, 5, 3, 3},   {inf, 0, 5, 0, 5},
        {-inf, 0, 5, 0, 0},          {1e30, 0, 5, 0, 5},           {-1e30, 0, 5, 0, 0},
        {3e9, lowest, highest, 0, highest},                        {-3e9, lowest, highest, 0, lowest},
        {inf, lowest, highest, 0, highest},                        {-inf, lowest, highest, 0, lowest},
        {2147483647.5, lowest, highest, 0, highest},               {-2147483648.5, lowest, highest, 0, lowest},
        {double(std::numeric_limits<float>::max()), lowest, highest, 0, highest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CvarToInt(c.value, c.minimum, c.maximum, c.ifNaN), c.expected)
            << c.value << " in " << c.minimum << ".." << c.maximum;
}

// A node whose parent is null is left for cvarTreeRoot without a log line. At the root, every
// further pop logs the warning and stays put.
TEST(CvarTree, PopFromATopNodeGoesToTheRootSilentlyThenWarnsAtTheRoot)
{
    CvarTreeNode top("Component", nullptr);
    ScopedCurrent scope(&top);
    LogCapture log;
    CvarTreePopBranch();
    EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    // Both of these pops happen at the root, which is why the warning is counted twice.
    CvarTreePopBranch();
    CvarTreePopBranch();
    EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
    ASSERT_EQ(log.count("\"Reached tree root node. Can not go to parent\""), 2) << log.dump();
    // The warning line carries the prefix with the function's name, so a log reader can tell which
    // call reached the root.
    EXPECT_NE(log.lines()[0].find("\033[33m[CvarTreePopBranch : "), std::string::npos) << log.dump();
}

// A push reuses a child whose name matches exactly and otherwise appends a new child, in creation
// order. A pop returns to the parent.
TEST(CvarTree, PushFindsChildrenByExactName)
{
    CvarTreeNode top("Component", nullptr);
    ScopedCurrent scope(&top);
    CvarTreePushBranch("Material");
    CvarTreeNode* first = cvarTreeCurrent;
    EXPECT_EQ(first->parent, &top);
    CvarTreePopBranch();
    EXPECT_EQ(cvarTreeCurrent, &top);
    CvarTreePushBranch("Material");
    EXPECT_EQ(cvarTreeCurrent, first);
    CvarTreePopBranch();
    // A name that differs only in case makes a second child. Branch names do not fold case, unlike
    // parameter lookup by FindCvar.
    CvarTreePushBranch("material");
    EXPECT_NE(cvarTreeCurrent, first);
    CvarTreePopBranch();
    ASSERT_EQ(top.children.size(), 2u);
    EXPECT_EQ(top.children[0]->name, "Material");
    EXPECT_EQ(top.children[1]->name, "material");
}

// Destroying a node while it or one of its descendants is current leaves cvarTreeRoot current. For
// that reason the test sets the global directly and needs no ScopedCurrent.
TEST(CvarTree, DeletingTheCurrentBranchMakesTheRootCurrent)
{
    auto top = std::make_unique<CvarTreeNode>("Component", nullptr);
    cvarTreeCurrent = top.get();
    CvarTreePushBranch("Slot");
    ASSERT_NE(cvarTreeCurrent, top.get());
    // This destroys top and its child "Slot", which is the current node at this point.
    top.reset();
    EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
}

// FindCvar searches only the given node's own parameters and ignores its children. A null node
// finds nothing. Name matching folds ASCII letters only.
TEST(CvarTree, FindCvarIgnoresAsciiCaseAndSkipsChildren)
{
    CvarTreeNode top("Component", nullptr);
    Cvar noise, hidden, umlaut;
    // An explicit node argument registers there without touching cvarTreeCurrent.
    CvarTreeRegisterFloat(&noise, "Noise Scale", 1.0f, 0.0f, 1.0f, 2, &top);
    CvarTreeRegisterFloat(&umlaut, "\xc3\x84rger", 1.0f, 0.0f, 1.0f, 2, &top);
    {
        // The block restores the previous current node once "Deep" is registered in the child
        // branch.
        ScopedCurrent scope(&top);
        CvarTreePushBranch("Child");
        CvarTreeRegisterFloat(&hidden, "Deep", 1.0f, 0.0f, 1.0f);
    }
    EXPECT_EQ(CvarTreeNode::FindCvar("noise scale", &top), &noise);
    EXPECT_EQ(CvarTreeNode::FindCvar("NOISE SCALE", &top), &noise);
    EXPECT_EQ(CvarTreeNode::FindCvar("Deep", &top), nullptr);
    EXPECT_EQ(CvarTreeNode::FindCvar("Noise Scale", nullptr), nullptr);
    // Only ASCII letters fold: "\xc3\xa4" is a different name from "\xc3\x84".
    EXPECT_EQ(CvarTreeNode::FindCvar("\xc3\xa4rger", &top), nullptr);
    // Only the ASCII letters differ in case here, so the name matches.
    EXPECT_EQ(CvarTreeNode::FindCvar("\xc3\x84RGER", &top), &umlaut);
}

// Every walk visits a node's own parameters, then each child's subtree in turn, before moving to
// the next child.
TEST(CvarTree, WalksAreDepthFirstPreOrder)
{
    // top: a, b; child1: c; grandchild: d; child2: e
    CvarTreeNode top("Component", nullptr);
    Cvar a, b, c, d, e;
    ScopedCurrent scope(&top);
    CvarTreeRegisterResource(&a, "a", "", PinType::Texture);
    CvarTreeRegisterFloat(&b, "b", 0.0f, 0.0f, 1.0f);
    CvarTreePushBranch("child1");
    CvarTreeRegisterResource(&c, "c", "", PinType::Object);
    CvarTreePushBranch("grandchild");
    CvarTreeRegisterFloat(&d, "d", 0.0f, 0.0f, 1.0f);
    CvarTreePopBranch();
    CvarTreePopBranch();
    CvarTreePushBranch("child2");
    CvarTreeRegisterResource(&e, "e", "", PinType::Texture);
    CvarTreePopBranch();

    // out starts non-empty. Since d is absent from the first result, Collect replaces the vector's
    // contents rather than appending to them.
    std::vector<Cvar*> out = {&d};
    // The filter keeps only resource parameters, in pre-order: a from top, c from child1, nothing
    // from the grandchild, e from child2. Passing -1 keeps every type.
    EXPECT_EQ(CvarTreeCollect(out, &top, int32_t(CvarType::Resource)), (std::vector<Cvar*>{&a, &c, &e}));
    EXPECT_EQ(CvarTreeCollect(out, &top, -1), (std::vector<Cvar*>{&a, &b, &c, &d, &e}));

    // The same id in the top node and in a child: the top node's comes first;
    // a grandchild comes before a later child.
    a.uuid = 7;
    c.uuid = 7;
    d.uuid = 9;
    e.uuid = 9;
    EXPECT_EQ(CvarTreeFindByUuid(7, &top), &a);
    EXPECT_EQ(CvarTreeFindByUuid(9, &top), &d);
    EXPECT_EQ(CvarTreeFindByUuid(42, &top), nullptr);
    // 0 means "no id": it finds nothing, although b has none.
    EXPECT_EQ(CvarTreeFindByUuid(0, &top), nullptr);

    // Any offers the parameters in pre-order and stops at the first one for which the predicate
    // returns true, so d and e are never offered.
    std::vector<Cvar*> offered;
    EXPECT_TRUE(CvarTreeAny(&top, [&](Cvar* cvar) {
        offered.push_back(cvar);
        return cvar == &c;
    }));
    EXPECT_EQ(offered, (std::vector<Cvar*>{&a, &b, &c}));
    EXPECT_FALSE(CvarTreeAny(&top, [](Cvar*) { return false; }));
}

// Prune removes parameters whose unclaimed flag is set, and removes branches left with no
// parameter anywhere in their subtree. A branch that holds only a grandchild with a kept parameter
// therefore survives.
TEST(CvarTree, PruneDetachesUnclaimedParametersAndEmptyBranches)
{
    CvarTreeNode top("Component", nullptr);
    Cvar kept, loose1, loose2, deep;
    ScopedCurrent scope(&top);
    CvarTreeRegisterFloat(&kept, "kept", 0.0f, 0.0f, 1.0f);
    CvarTreeRegisterFloat(&loose1, "loose1", 0.0f, 0.0f, 1.0f);
    loose1.unclaimed = 1;
    CvarTreePushBranch("onlyUnclaimed");
    CvarTreeRegisterFloat(&loose2, "loose2", 0.0f, 0.0f, 1.0f);
    loose2.unclaimed = 1;
    CvarTreePopBranch();
    CvarTreePushBranch("keepsGrandchild");
    CvarTreePushBranch("grandchild");
    CvarTreeRegisterFloat(&deep, "deep", 0.0f, 0.0f, 1.0f);
    CvarTreePopBranch();
    CvarTreePopBranch();
    // The pointer is taken before pruning so that the detached node can still be inspected
    // afterwards.
    CvarTreeNode* onlyUnclaimed = top.children[0];

    CvarTreePrune(&top);
    EXPECT_EQ(top.cvars, std::vector<Cvar*>{&kept});
    ASSERT_EQ(top.children.size(), 1u);
    EXPECT_EQ(top.children[0]->name, "keepsGrandchild");
    EXPECT_EQ(top.children[0]->children[0]->cvars, std::vector<Cvar*>{&deep});
    // Detached, not destroyed: a pin or a keyframe track may still point at it.
    EXPECT_TRUE(onlyUnclaimed->cvars.empty());
    EXPECT_EQ(onlyUnclaimed->name, "onlyUnclaimed");
}

// FindOwner follows parent links up to a node with an owner. The root, which has none, and a null
// node both give null.
TEST(CvarTree, FindOwnerClimbsToTheComponentsTopNode)
{
    ScopedProject project;
    TestComponent* component = project.add("owner");
    ASSERT_EQ(component->tree->children.size(), 1u);
    EXPECT_EQ(CvarTreeNode::FindOwner(component->tree->children[0]), component);
    EXPECT_EQ(CvarTreeNode::FindOwner(component->tree.get()), component);
    EXPECT_EQ(CvarTreeNode::FindOwner(&cvarTreeRoot), nullptr);
    EXPECT_EQ(CvarTreeNode::FindOwner(nullptr), nullptr);
    // Setting up the fixture component leaves cvarTreeRoot current, so later registrations do not
    // fall into its tree.
    EXPECT_EQ(cvarTreeCurrent, &cvarTreeRoot);
}

TEST(Cvar, DefaultsAndBoolReading)
{
    Cvar cvar;
    EXPECT_EQ(cvar.uuid, 0u);
    EXPECT_EQ(cvar.type, CvarType::None);
    EXPECT_EQ(cvar.remapTo, 1.0f);
    EXPECT_EQ(cvar.hasAlpha, 1);
    EXPECT_EQ(cvar.textEditor, 1);
    struct Case {
        float value;
        bool expected;
    };
    for (const Case& c : {Case{0.7f, true}, Case{0.5f, false}, Case{1.0f, true}, Case{0.0f, false}}) {
        cvar.value[0] = c.value;
        EXPECT_EQ(cvar.GetBool(), c.expected) << c.value;
    }
}

// The names array ends with nullptr, and the count of 3 excludes that terminator. Any index
// outside 0..2, whether negative, huge or NaN, gives no choice.
TEST(Cvar, EnumChoiceIsRangeChecked)
{
    static const char* const kModes[] = {"Add", "Multiply", "Replace", nullptr};
    Cvar mode;
    CvarTreeNode top("Component", nullptr);
    CvarTreeRegisterEnum(&mode, "Mode", kModes, 1, 2, &top);
    EXPECT_EQ(CvarEnumCount(&mode), 3);
    struct Case {
        float index;
        const char* expected;
    };
    const Case cases[] = {
        {0.0f, "Add"},
        {2.0f, "Replace"},
        {3.0f, nullptr},
        {-1.0f, nullptr},
        {1e30f, nullptr},
        {std::numeric_limits<float>::quiet_NaN(), nullptr},
    };
    for (const Case& c : cases) {
        mode.value[0] = c.index;
        const char* choice = CvarEnumChoice(&mode);
        if (c.expected)
            EXPECT_STREQ(choice, c.expected) << c.index;
        else
            EXPECT_EQ(choice, nullptr) << c.index;
    }
    // Without a names array there is no choice, even for index 0.
    mode.enumNames = nullptr;
    mode.value[0] = 0.0f;
    EXPECT_EQ(CvarEnumChoice(&mode), nullptr);
}
