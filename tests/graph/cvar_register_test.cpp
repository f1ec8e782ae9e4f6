/*
 * Tests the CvarTreeRegister* declarations, which place a caller-owned Cvar record into a branch
 * of the parameter tree. When the branch already holds a parameter of the same name, compared
 * without regard to case, the declaration takes over the old value as the two types allow. It then
 * drops the old entry and appends the new record at the end. Records made by the JSON loader are
 * mimicked by loaderRecord or built with CvarTreeLoadFromJson; claiming one also moves pin
 * bindings, the loaded uuid and exposure, and calls the registered claim callbacks. Some calls
 * read or set the global cvarTreeCurrent, so each such test restores it afterwards.
 */
#include "graph/cvar_register.h"

#include "graph/cvar_json.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Null-terminated choice lists. The enum cases compare the stored pointer, so the list a record
// ends with shows whose list was kept.
static const char* const kOldChoices[] = {"Old A", "Old B", nullptr};
static const char* const kNewChoices[] = {"New A", "New B", "New C", nullptr};

// A parameter record made as the JSON loader makes one: owned by the branch,
// loader-allocated, unclaimed.
Cvar* loaderRecord(CvarTreeNode* branch, const std::function<void(Cvar*)>& declare)
{
    // The branch takes ownership through AdoptCvar, so the test never frees this record; only the
    // returned raw pointer is kept.
    Cvar* cvar = branch->AdoptCvar(std::make_unique<Cvar>());
    // Set before the declaration runs, so the record is marked as loader-made while it is being
    // declared into the branch.
    cvar->loaderAllocated = 1;
    declare(cvar);
    // Set last, once the declaration has placed the record, so the record is left as an unclaimed
    // loaded entry.
    cvar->unclaimed = 1;
    return cvar;
}

// Moves the points into a fresh heap curve; the declaring call receives ownership through the
// unique_ptr.
std::unique_ptr<CvarCurve> curveOf(std::vector<std::pair<float, float>> points)
{
    auto curve = std::make_unique<CvarCurve>();
    curve->points = std::move(points);
    return curve;
}

// Copies all four slots so a case can check the unused components too, which must be zero.
std::vector<float> valueOf(const Cvar& cvar)
{
    return {cvar.value[0], cvar.value[1], cvar.value[2], cvar.value[3]};
}

// Filled by recordClaim. A plain function pointer cannot capture, so the arguments go to globals,
// and only the last claim is visible.
Cvar* g_claimedFrom = nullptr;
Cvar* g_claimedBy = nullptr;
void recordClaim(Cvar* loaded, Cvar* claiming)
{
    g_claimedFrom = loaded;
    g_claimedBy = claiming;
}

}  // namespace

// Each case: an old parameter of the same name (or none) in the branch, one
// declaration of the record R, and what R holds afterwards.
TEST(CvarDeclaration, TakeOverFromTheOldParameter)
{
    // One table row: an optional setup of an old parameter, the declaration of R, and the checks
    // on R.
    struct Case {
        const char* what;
        std::function<void(CvarTreeNode*)> old;  // may be empty: no old parameter
        std::function<void(Cvar*, CvarTreeNode*)> declare;
        std::function<void(const Cvar&)> check;
    };
    // Every case runs in its own fresh branch inside the loop below, so no case sees another's
    // records.
    const Case cases[] = {
        {"float into an empty branch", {},
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterFloat(r, "Gain", 0.5f, 0.0f, 2.0f, 2, b); },
         [](const Cvar& r) {
             EXPECT_EQ(r.type, CvarType::Float);
             // A fresh float fills only [0]; the other three slots stay zero.
             EXPECT_EQ(valueOf(r), (std::vector<float>{0.5f, 0, 0, 0}));
             EXPECT_EQ(r.min, 0.0f);
             EXPECT_EQ(r.max, 2.0f);
         }},
        {"float over a loaded 1.25",
         [](CvarTreeNode* b) {
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterFloat(o, "Gain", 1.25f, 0.0f, 1.0f, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterFloat(r, "Gain", 0.5f, 0.0f, 2.0f, 2, b); },
         [](const Cvar& r) {
             // The loaded 1.25 is kept even though it lay above the old max of 1.0. The range
             // itself comes from the new declaration, so max is 2.0.
             EXPECT_EQ(valueOf(r), (std::vector<float>{1.25f, 0, 0, 0}));
             EXPECT_EQ(r.max, 2.0f);
             EXPECT_EQ(r.unclaimed, 0);
         }},
        {"int over 2.7 cuts the fraction",
         [](CvarTreeNode* b) {
             // A Float taken into an Int is truncated, so 2.7 becomes 2.0 rather than being
             // rounded to 3.0.
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterFloat(o, "Count", 2.7f, 0.0f, 1.0f, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterInt(r, "Count", 3, 2, b); },
         [](const Cvar& r) {
             EXPECT_EQ(r.type, CvarType::Int);
             EXPECT_EQ(r.value[0], 2.0f);
         }},
        {"int over -2.7 cuts toward zero",
         [](CvarTreeNode* b) {
             // Truncation goes toward zero: -2.7 becomes -2.0, not the floor of -3.0.
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterFloat(o, "Count", -2.7f, 0.0f, 1.0f, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterInt(r, "Count", 3, 2, b); },
         [](const Cvar& r) { EXPECT_EQ(r.value[0], -2.0f); }},
        {"vec3 over a colour takes red, green, blue",
         [](CvarTreeNode* b) {
             // Colour to vec3 takes the first three components. The alpha of 0.4 is dropped and
             // [3] is left at zero.
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterColor(o, "Tint", {0.1f, 0.2f, 0.3f, 0.4f}, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterVec3(r, "Tint", {9, 9, 9}, 2, b); },
         [](const Cvar& r) { EXPECT_EQ(valueOf(r), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.0f})); }},
        {"vec2 over a vec3",
         [](CvarTreeNode* b) { loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterVec3(o, "Offset", {1, 2, 3}, 2, b); }); },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterVec2(r, "Offset", {9, 9}, 2, b); },
         [](const Cvar& r) { EXPECT_EQ(valueOf(r), (std::vector<float>{1, 2, 0, 0})); }},
        {"colour over a colour",
         [](CvarTreeNode* b) {
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterColor(o, "Tint", {0.1f, 0.2f, 0.3f, 0.4f}, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterColor(r, "Tint", {1, 1, 1, 1}, 2, b); },
         [](const Cvar& r) { EXPECT_EQ(valueOf(r), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f})); }},
        {"bool over a loaded value",
         [](CvarTreeNode* b) { loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterBool(o, "On", 0.0f, 2, b); }); },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterBool(r, "On", 1.0f, 2, b); },
         [](const Cvar& r) {
             // The loaded 0 wins over the declared default of 1.
             EXPECT_EQ(r.value[0], 0.0f);
             EXPECT_EQ(r.max, 1.0f);
         }},
        {"enum with a list over a loaded index keeps the given list",
         [](CvarTreeNode* b) {
             // The old enum had no list (nullptr) but held index 2. The new list is used, and the
             // loaded index is kept as it is.
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterEnum(o, "Mode", nullptr, 2, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterEnum(r, "Mode", kNewChoices, 0, 2, b); },
         [](const Cvar& r) {
             EXPECT_EQ(r.value[0], 2.0f);
             EXPECT_EQ(r.enumNames, kNewChoices);
             EXPECT_EQ(r.max, 1.0f);
         }},
        {"enum over a parameter with a list keeps the old list",
         [](CvarTreeNode* b) {
             // When the old parameter has a list, that list and its index of 1 stay. The declared
             // kNewChoices and default of 0 are ignored.
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterEnum(o, "Mode", kOldChoices, 1, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterEnum(r, "Mode", kNewChoices, 0, 2, b); },
         [](const Cvar& r) {
             EXPECT_EQ(r.value[0], 1.0f);
             EXPECT_EQ(r.enumNames, kOldChoices);
         }},
        {"curve over a curve uses the old key list",
         [](CvarTreeNode* b) {
             // The old curve's single key (0, 5) survives. The two-key curve passed in is not
             // used.
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterCurve(o, "Ramp", curveOf({{0, 5}}), 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterCurve(r, "Ramp", curveOf({{0, 1}, {1, 1}}), 2, b); },
         [](const Cvar& r) {
             ASSERT_NE(r.curve, nullptr);
             EXPECT_EQ(r.curve->points, (std::vector<std::pair<float, float>>{{0, 5}}));
         }},
        {"curve over a float uses the passed key list",
         [](CvarTreeNode* b) {
             // The old parameter is not a curve, so the passed curve is installed and no value is
             // carried; all four slots end at zero, not 1.0.
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterFloat(o, "Ramp", 1.0f, 0.0f, 1.0f, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterCurve(r, "Ramp", curveOf({{0, 1}, {1, 1}}), 2, b); },
         [](const Cvar& r) {
             ASSERT_NE(r.curve, nullptr);
             EXPECT_EQ(r.curve->points.size(), 2u);
             EXPECT_EQ(valueOf(r), (std::vector<float>{0, 0, 0, 0}));
         }},
        {"resource over a loaded one keeps the name, takes the given kind, no remap",
         [](CvarTreeNode* b) {
             // The loaded resource name, clip01 and remapFrom are set here. The checks show that
             // only the name survives the declaration.
             loaderRecord(b, [b](Cvar* o) {
                 CvarTreeRegisterResource(o, "Texture", "loaded.png", PinType::Object, 2, b);
                 o->clip01 = 1;
                 o->remapFrom = 0.25f;
             });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterResource(r, "Texture", "default.png", PinType::Texture, 2, b); },
         [](const Cvar& r) {
             EXPECT_EQ(r.text, "loaded.png");
             EXPECT_EQ(r.resourceType, PinType::Texture);
             EXPECT_EQ(r.clip01, 0);
             EXPECT_EQ(r.remapFrom, 0.0f);
         }},
        {"resource into an empty branch", {},
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterResource(r, "Texture", "default.png", PinType::Texture, 2, b); },
         [](const Cvar& r) { EXPECT_EQ(r.text, "default.png"); }},
        {"text over a text keeps the old text",
         [](CvarTreeNode* b) { loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterText(o, "Code", "old();", 2, b); }); },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterText(r, "Code", "new();", 2, b); },
         [](const Cvar& r) { EXPECT_EQ(r.text, "old();"); }},
        {"float over a text starts without text",
         [](CvarTreeNode* b) { loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterText(o, "Code", "old();", 2, b); }); },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterFloat(r, "Code", 0.5f, 0.0f, 1.0f, 2, b); },
         [](const Cvar& r) {
             EXPECT_EQ(r.text, "");
             EXPECT_EQ(r.value[0], 0.0f);  // a text holds no value; the old [0] is taken
         }},
        {"button takes nothing",
         [](CvarTreeNode* b) {
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterFloat(o, "Press", 0.75f, 0.0f, 1.0f, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) {
             // CvarTreeRegisterButton takes no branch, so it declares into cvarTreeCurrent. The
             // global is pointed at b and restored, so later cases and tests keep their branch.
             CvarTreeNode* previous = cvarTreeCurrent;
             cvarTreeCurrent = b;
             CvarTreeRegisterButton(r, "Press");
             cvarTreeCurrent = previous;
         },
         [](const Cvar& r) {
             EXPECT_EQ(r.type, CvarType::Button);
             // The loaded 0.75 is not taken: a button's value is all zeros.
             EXPECT_EQ(valueOf(r), (std::vector<float>{0, 0, 0, 0}));
             EXPECT_EQ(r.max, 1.0f);
         }},
        {"a name differing in case replaces the old entry",
         [](CvarTreeNode* b) {
             // The old lowercase "strength" is matched by "Strength". The new spelling replaces
             // the name, while the loaded 3.0 is kept under the new max of 5.0.
             loaderRecord(b, [b](Cvar* o) { CvarTreeRegisterFloat(o, "strength", 3.0f, 0.0f, 1.0f, 2, b); });
         },
         [](Cvar* r, CvarTreeNode* b) { CvarTreeRegisterFloat(r, "Strength", 1.0f, 0.0f, 5.0f, 2, b); },
         [](const Cvar& r) {
             EXPECT_EQ(r.name, "Strength");
             EXPECT_EQ(r.value[0], 3.0f);
         }},
    };
    // Before and After are declared around the old entry, so the order check below shows that the
    // old entry was removed from the middle and R appended.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CvarTreeNode branch("Component", nullptr);
        Cvar before;
        // These records live on the stack and are only pointed at by the branch, unlike the
        // branch-owned loader records.
        CvarTreeRegisterFloat(&before, "Before", 0.0f, 0.0f, 1.0f, 2, &branch);
        if (c.old)
            c.old(&branch);
        Cvar after;
        CvarTreeRegisterFloat(&after, "After", 0.0f, 0.0f, 1.0f, 2, &branch);
        Cvar r;
        c.declare(&r, &branch);
        c.check(r);
        // The old entry is gone (and destroyed: the sanitizer build sees it),
        // R is appended at the end, the others keep their order.
        EXPECT_EQ(branch.cvars, (std::vector<Cvar*>{&before, &after, &r}));
    }
}

// Redeclaring a record already in the branch reapplies the type rule to its own value but leaves
// its id and flags alone.
TEST(CvarDeclaration, RedeclaringTheSameRecordKeepsItsValueAndMovesItToTheEnd)
{
    CvarTreeNode branch("Component", nullptr);
    Cvar count, other;
    CvarTreeRegisterInt(&count, "Count", 1, 2, &branch);
    CvarTreeRegisterFloat(&other, "Other", 0.0f, 0.0f, 1.0f, 2, &branch);
    // Stored directly as a fraction; the Int redeclaration then truncates it to 2.0, just as it
    // would a loaded value.
    count.value[0] = 2.6f;
    count.uuid = 99;
    count.keyframable = 1;
    count.graphExposed = 1;
    CvarTreeRegisterInt(&count, "Count", 5, 2, &branch);
    EXPECT_EQ(count.value[0], 2.0f);
    EXPECT_EQ(count.uuid, 99u);
    EXPECT_EQ(count.keyframable, 1);
    EXPECT_EQ(count.graphExposed, 1);
    EXPECT_EQ(branch.cvars, (std::vector<Cvar*>{&other, &count}));

    // A text record redeclared over itself keeps its text; a curve keeps its curve.
    Cvar code, ramp;
    // Text redeclared over itself keeps "first"; the new default is ignored.
    CvarTreeRegisterText(&code, "Code", "first", 2, &branch);
    CvarTreeRegisterText(&code, "Code", "second", 2, &branch);
    EXPECT_EQ(code.text, "first");
    CvarTreeRegisterCurve(&ramp, "Ramp", curveOf({{0, 7}}), 2, &branch);
    // Keeping the raw pointer lets the check prove that the same curve object stays, not just
    // equal points.
    CvarCurve* kept = ramp.curve.get();
    CvarTreeRegisterCurve(&ramp, "Ramp", curveOf({{0, 1}}), 2, &branch);
    EXPECT_EQ(ramp.curve.get(), kept);
}

// Two distinct stack records share one name; the later declaration takes the earlier one's value
// and displaces it.
TEST(CvarDeclaration, TwoRecordsOfOneNameLeaveOnlyTheSecondInTheBranch)
{
    CvarTreeNode branch("Component", nullptr);
    Cvar first, second;
    CvarTreeRegisterFloat(&first, "Gain", 0.25f, 0.0f, 1.0f, 2, &branch);
    CvarTreeRegisterFloat(&second, "Gain", 0.75f, 0.0f, 1.0f, 2, &branch);
    EXPECT_EQ(branch.cvars, std::vector<Cvar*>{&second});
    EXPECT_EQ(second.value[0], 0.25f);
    // The displaced record is only removed from the branch; its own fields are untouched.
    EXPECT_EQ(first.value[0], 0.25f);  // lives on in its component, out of the tree
    EXPECT_EQ(first.uuid, 0u);
    EXPECT_EQ(second.uuid, 0u);  // only a loader-made record hands its id over
}

TEST(CvarDeclaration, ModeChoosesTheBranch)
{
    CvarTreeNode node("Node", nullptr);
    CvarTreeNode current("Current", nullptr);
    // Saved so the global is restored even for later tests in the same process.
    CvarTreeNode* previous = cvarTreeCurrent;
    cvarTreeCurrent = &current;
    Cvar inCurrent, inNode, inOther;
    // Modes 1 and 7 ignore the given node and declare into cvarTreeCurrent.
    CvarTreeRegisterFloat(&inCurrent, "a", 0.0f, 0.0f, 1.0f, 1, &node);
    CvarTreeRegisterFloat(&inOther, "b", 0.0f, 0.0f, 1.0f, 7, &node);
    // Mode 2 uses the node that is passed in.
    CvarTreeRegisterFloat(&inNode, "c", 0.0f, 0.0f, 1.0f, 2, &node);
    cvarTreeCurrent = previous;
    EXPECT_EQ(current.cvars, (std::vector<Cvar*>{&inCurrent, &inOther}));
    EXPECT_EQ(node.cvars, std::vector<Cvar*>{&inNode});

    Cvar inRoot;
    // Mode 0 goes to the global cvarTreeRoot whatever node is passed in. The unusual name avoids
    // clashing with other root entries.
    CvarTreeRegisterFloat(&inRoot, "CvarDeclarationModeZero", 0.0f, 0.0f, 1.0f, 0, &node);
    EXPECT_EQ(CvarTreeNode::FindCvar("CvarDeclarationModeZero", &cvarTreeRoot), &inRoot);
    // Removed by hand so the shared root is not left pointing at a stack record that dies with
    // this test.
    std::erase(cvarTreeRoot.cvars, &inRoot);

    LogCapture log;
    Cvar lost;
    // Mode 2 with a null branch logs once and declares nothing; the type stays None.
    CvarTreeRegisterFloat(&lost, "Lost", 0.0f, 0.0f, 1.0f, 2, nullptr);
    EXPECT_EQ(log.count("No branch given to declare <Lost> into"), 1) << log.dump();
    EXPECT_EQ(lost.type, CvarType::None);
}

TEST(CvarDeclaration, MaterialChoiceIsResolvedThroughTheMaterialManager)
{
    // Fake material manager; its lookups counter shows whether a declaration asked it for a name.
    FakeMaterials materials;
    Material* flat = materials.addRoot("flat");
    Material* shiny = materials.addToFamily("flat", "shiny");
    CvarTreeNode branch("Component", nullptr);

    // Loaded name of the default's family: that material is chosen.
    Cvar* loaded = loaderRecord(&branch, [&](Cvar* o) { CvarTreeRegisterMaterial(o, "Material", nullptr, 2, &branch); });
    loaded->materialName = "shiny";
    Cvar slot;
    LogCapture log;
    // The loaded name "shiny" is looked up in the family of the default "flat" and found, so shiny
    // is chosen while flat stays the default.
    CvarTreeRegisterMaterial(&slot, "Material", flat, 2, &branch);
    EXPECT_EQ(slot.material, shiny);
    EXPECT_EQ(slot.defaultMaterial, flat);
    EXPECT_TRUE(slot.materialName.empty());  // not changed by a declaration
    EXPECT_EQ(log.count("does not exist"), 0);

    // A name that no material of the family has: the default, and one warning.
    Cvar* missing =
        loaderRecord(&branch, [&](Cvar* o) { CvarTreeRegisterMaterial(o, "Other", nullptr, 2, &branch); });
    missing->materialName = "gone";
    Cvar other;
    CvarTreeRegisterMaterial(&other, "Other", flat, 2, &branch);
    EXPECT_EQ(other.material, flat);
    // The warning carries a yellow ANSI escape and the function name as a prefix, and appears
    // exactly once.
    EXPECT_EQ(log.count("\033[33m[CvarTreeRegisterMaterial : "), 1) << log.dump();
    EXPECT_EQ(log.count("\"Loaded material <gone> for root_material <flat> does not exist, ignoring\""), 1)
        << log.dump();

    // A choice made in the inspector sets `material` only: declaring the
    // holder again (a component resynchronising its slots) keeps it, with no
    // lookup of the empty name and no message.
    slot.material = shiny;
    slot.materialName.clear();
    int before = materials.lookups;
    LogCapture quiet;
    // The redeclaration finds no loaded name, so it does no lookup and keeps shiny rather than
    // resetting to flat.
    CvarTreeRegisterMaterial(&slot, "Material", flat, 2, &branch);
    EXPECT_EQ(slot.material, shiny);
    EXPECT_EQ(materials.lookups, before);
    EXPECT_TRUE(quiet.lines().empty()) << quiet.dump();

    // Without a default material nothing is looked up and nothing is chosen.
    int lookups = materials.lookups;
    Cvar bare;
    // This redeclares "Other", which held flat. With a null default, the record ends with no
    // material and the manager is not asked.
    CvarTreeRegisterMaterial(&bare, "Other", nullptr, 2, &branch);
    EXPECT_EQ(bare.material, nullptr);
    EXPECT_EQ(materials.lookups, lookups);
    // Without an old parameter the default is chosen as it is.
    Cvar fresh;
    CvarTreeRegisterMaterial(&fresh, "Fresh", shiny, 2, &branch);
    EXPECT_EQ(fresh.material, shiny);
}

// A declaration that claims a loader-made record moves everything that points
// at it: the parameter input bound to it, holders told through the claim
// callback; and it takes the loaded id and exposure when it has none.
TEST(CvarDeclaration, ClaimingMovesReferencesAndKeepsTheLoadedIdAndExposure)
{
    // Provides a project whose component owns a tree for the loader to fill.
    ScopedProject project;
    TestComponent* component = project.add("claimer");
    CvarTreeNode* tree = component->tree.get();
    // Loads two records with saved ids 4242 and 5151, both exposed to the graph.
    ASSERT_NE(CvarTreeLoadFromJson(R"({"branch_name": "claimer", "open": true, "variables": [
        {"name": "Extra", "type": 0, "uuid": 4242, "graph_exposed": true, "value": {"v": 0.25}},
        {"name": "Own", "type": 0, "uuid": 5151, "graph_exposed": true, "value": {"v": 0.5}}]})",
                                   2, tree),
              nullptr);
    Cvar* loaded = CvarTreeNode::FindCvar("Extra", tree);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->loaderAllocated, 1);
    // What the graph loader does for a saved link into a parameter input.
    InputPin* pin = component->AddParameterInput(nullptr);
    pin->parameter = CvarTreeFindByUuid(4242, tree);
    ASSERT_EQ(pin->parameter, loaded);

    // Registered so the claim below reports which loaded record was taken over and by whom.
    CvarAddClaimCallback(recordClaim);
    Cvar extra;
    // The lowercase "extra" still claims "Extra". Having uuid 0, it takes 4242, the exposure and
    // the loaded 0.25 over its default of 1.0.
    CvarTreeRegisterFloat(&extra, "extra", 1.0f, 0.0f, 1.0f, 2, tree);
    EXPECT_EQ(pin->parameter, &extra);
    EXPECT_EQ(g_claimedFrom, loaded);
    EXPECT_EQ(g_claimedBy, &extra);
    EXPECT_EQ(extra.uuid, 4242u);
    EXPECT_EQ(extra.graphExposed, 1);
    EXPECT_EQ(extra.value[0], 0.25f);
    EXPECT_EQ(CvarTreeFindByUuid(4242, tree), &extra);

    // A record with an id of its own keeps it.
    Cvar own;
    // A non-zero id is kept, so the loaded 5151 is dropped, while the exposure is still taken.
    own.uuid = 777;
    CvarTreeRegisterFloat(&own, "Own", 1.0f, 0.0f, 1.0f, 2, tree);
    // Removed here so declarations in later tests do not write to the globals.
    CvarRemoveClaimCallback(recordClaim);
    EXPECT_EQ(own.uuid, 777u);
    EXPECT_EQ(own.graphExposed, 1);
    EXPECT_EQ(g_claimedBy, &own);

    // Nothing of what was loaded is lost at the next save.
    std::string text = CvarTreeToJson(tree);
    // The save carries 4242 through the claiming record and no longer has 5151, since Own kept
    // 777.
    EXPECT_NE(text.find("\"uuid\": 4242"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"uuid\": 5151"), std::string::npos) << text;
    // The claimed records are not in the tree any more.
    std::vector<Cvar*> all;
    // Every record collected from the tree must be a declared one; the loader-made ones left when
    // they were claimed.
    for (Cvar* cvar : CvarTreeCollect(all, tree, -1))
        EXPECT_EQ(cvar->loaderAllocated, 0) << cvar->name;
}
