/*
 * Tests the JSON form of the parameter (cvar) tree: writing a tree to text, loading text into a
 * branch, and saving and loading files under a temporary assets base. Trees are built with the
 * CvarTreeRegister* calls, either into cvarTreeCurrent or into an explicitly given node. They are
 * written with CvarTreeToJson and read back with CvarTreeLoadFromJson, whose mode argument picks
 * the target branch: 2 the given node, 1 the current branch, 0 the root. Loading can move the
 * shared cvarTreeCurrent pointer, so several tests save and restore it. Bad input is expected to
 * fail with one logged error and to leave the tree, the current branch and the file system as they
 * were.
 */
#include "graph/cvar_json.h"

#include "engine/data.h"
#include "graph/cvar_register.h"
#include "graph/held_files.h"
#include "graph/ids.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

namespace {

// Choice names for the enum parameters. The list ends with nullptr, which marks its end, so it has
// three choices, and index 7 at 560 lies outside them.
const char* const kModes[] = {"Add", "Multiply", "Replace", nullptr};

// Reads the file in binary mode so texts compare byte for byte. A file that cannot be opened
// yields an empty string, which the golden test asserts against.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The data directory comes from a build-time macro, pasted onto the file name as adjacent string
// literals.
std::string goldenPath()
{
    return std::string(DEMOTOOL_TEST_DATA_DIR "/data/cvar_tree_golden.json");
}

// Builds a curve from the given points and interpolation kind; the caller takes ownership through
// the unique_ptr.
std::unique_ptr<CvarCurve> curveOf(std::vector<std::pair<float, float>> points, int32_t interpolation)
{
    auto curve = std::make_unique<CvarCurve>();
    curve->points = std::move(points);
    curve->interpolation = interpolation;
    return curve;
}

// A component-like tree holding every parameter kind, a label-only row, a
// loaded parameter nobody claims, child branches (one not saved, one empty).
// Built with the golden values, or with plain defaults that a load must
// overwrite.
struct GoldenTree {
    // Sets cvarTreeCurrent to the new top branch first, because the Register calls without a node
    // argument add to the current branch, and PushBranch and PopBranch nest children under it.
    explicit GoldenTree(Material* flat, bool withValues)
    {
        // With withValues false, every picked float becomes 0. The load at 288 must then overwrite
        // each one for the text to match the golden file again.
        auto pick = [withValues](float golden) { return withValues ? golden : 0.0f; };
        top = std::make_unique<CvarTreeNode>("Golden", nullptr);
        cvarTreeCurrent = top.get();
        CvarTreeRegisterFloat(&gain, "Gain", pick(0.1f), 0.0f, 2.0f);
        CvarTreeRegisterInt(&count, "Count", withValues ? 3 : 0);
        CvarTreeRegisterButton(&press, "Press");
        CvarTreeRegisterColor(&tint, "Tint", {pick(0.5f), pick(0.25f), pick(1.0f), pick(0.75f)});
        CvarTreeRegisterVec3(&offset, "Offset", {pick(1.5f), pick(-2.0f), pick(0.1f)});
        CvarTreeRegisterEnum(&mode, "Mode", kModes, withValues ? 2 : 0);
        CvarTreeRegisterCurve(&ramp, "Ramp",
                              withValues ? curveOf({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.25f}}, CurveCubic)
                                         : curveOf({}, CurveLinear));
        CvarTreeRegisterMaterial(&surface, "Surface", flat);
        CvarTreeRegisterMaterial(&backup, "Backup", nullptr);
        CvarTreeRegisterBool(&enabled, "Enabled", pick(1.0f));
        // Two resources of different pin kinds, a texture and an object, so both resource forms
        // appear in the golden text.
        CvarTreeRegisterResource(&albedo, "Albedo", withValues ? "textures/rock.png" : "", PinType::Texture);
        CvarTreeRegisterResource(&mesh, "Mesh", withValues ? "models/rock" : "", PinType::Object);
        CvarTreeRegisterVec2(&scale, "Scale", {pick(2.0f), pick(0.5f)});
        CvarTreeRegisterText(&shader, "Shader",
                             withValues ? "vec4 f()\n{\n\treturn vec4(1.0); // \"\xc3\xa9\" \\ /\n}\n" : "");
        // The range 0..0 and the labelOnly flag set at 243 make this a display-only row, which the
        // writer leaves out.
        CvarTreeRegisterFloat(&info, "Info", 0.0f, 0.0f, 0.0f);
        CvarTreePushBranch("Slot 1");
        CvarTreeRegisterText(&overrideText, "Override", withValues ? "#define A 1" : "");
        CvarTreePushBranch("Deep");
        // 1e-7 checks that a small float survives writing and reading without being printed as
        // zero.
        CvarTreeRegisterFloat(&deep, "Depth", pick(1e-7f), 0.0f, 1.0f);
        CvarTreePopBranch();
        CvarTreePopBranch();
        CvarTreePushBranch("Hidden");
        // Not picked: 9.0 in both trees. The branch is marked unsaved at 245, so its value never
        // reaches the text, and a load leaves the copy's 9.0 alone (checked at 292).
        CvarTreeRegisterFloat(&hidden, "Secret", 9.0f, 0.0f, 1.0f);
        CvarTreePopBranch();
        // An empty child branch, pushed and popped with nothing registered, so the golden file
        // shows how a branch without variables is written.
        CvarTreePushBranch("Empty");
        CvarTreePopBranch();
        CvarTreePopBranch();

        info.labelOnly = 1;
        gain.keyframable = 1;
        // Children are stored in push order: 0 is "Slot 1", 1 is "Hidden", 2 is "Empty". This
        // marks "Hidden" as not saved.
        top->children[1]->save = 0;
        if (withValues) {
            gain.uuid = 1001;
            gain.graphExposed = 1;
            // The largest 64-bit value checks that ids go through JSON as unsigned integers
            // without rounding through a double.
            albedo.uuid = 18446744073709551615ull;
            albedo.clip01 = 1;
            albedo.remapFrom = 0.25f;
            albedo.remapTo = 0.75f;
            backup.materialName = "legacy";
            // Only the golden tree gives "Slot 1" a red channel and a closed state, so loading
            // must set both on the copy.
            top->children[0]->color[0] = 1.0f;
            top->children[0]->open = 0;
        }
    }

    std::unique_ptr<CvarTreeNode> top;
    Cvar gain, count, press, tint, offset, mode, ramp, surface, backup, enabled, albedo, mesh, scale,
        shader, info, overrideText, deep, hidden;
};

// Names a parameter that GoldenTree never registers. Loading it makes an unclaimed, loader-made
// parameter, which must still be written into the golden text.
const char* kOrphanText = R"({"branch_name": "Golden", "color": "#000000ff", "open": true,
    "variables": [{"name": "Orphan", "type": 0, "value": {"v": 0.75}}]})";

}  // namespace

// ---- The golden file: byte-exact text of every kind, and round trips ----

TEST(CvarJson, GoldenTreeIsWrittenByteExactAndRoundTrips)
{
    // A material family "flat" holding "shiny". Surface is registered with flat as its default,
    // and a loaded name is resolved against that family.
    FakeMaterials materials;
    Material* flat = materials.addRoot("flat");
    materials.addToFamily("flat", "shiny");

    GoldenTree source(flat, true);
    // Changes the material after registration, so the written text carries "shiny" rather than the
    // default.
    source.surface.material = materials.FindMaterial("flat", "shiny");
    // Mode 2 with a matching top name loads straight into the given node; any non-null return
    // means the load succeeded.
    ASSERT_NE(CvarTreeLoadFromJson(kOrphanText, 2, source.top.get()), nullptr);
    std::string golden = readFile(goldenPath());
    ASSERT_FALSE(golden.empty()) << goldenPath();
    std::string text = CvarTreeToJson(source.top.get());
    EXPECT_EQ(text, golden);
    // The writer ends the text without a newline, so the golden file must not end in one either.
    EXPECT_NE(text.back(), '\n');

    // Into a tree declared with other values: the text comes back unchanged.
    GoldenTree copy(flat, false);
    // The names match, so the return is the copy's own top branch, not a new child.
    ASSERT_EQ(CvarTreeLoadFromJson(golden, 2, copy.top.get()), copy.top.get());
    EXPECT_EQ(CvarTreeToJson(copy.top.get()), golden);
    // The copy resolves the saved material name through its own default family and reaches the
    // same material object.
    EXPECT_EQ(copy.surface.material, source.surface.material);
    EXPECT_EQ(copy.albedo.uuid, 18446744073709551615ull);
    EXPECT_EQ(copy.hidden.value[0], 9.0f);

    // Into an empty branch everything becomes a loader-made parameter and is
    // written again, except the button, which carries nothing to load.
    CvarTreeNode empty("Golden", nullptr);
    ASSERT_NE(CvarTreeLoadFromJson(golden, 2, &empty), nullptr);
    // The expected text is the golden file minus the "Press" entry. It is rebuilt through the JSON
    // library, which works because the writer's layout equals dump(4).
    nlohmann::json expected = nlohmann::json::parse(golden);
    auto& variables = expected["variables"];
    variables.erase(std::remove_if(variables.begin(), variables.end(),
                                   [](const nlohmann::json& p) { return p["name"] == "Press"; }),
                    variables.end());
    EXPECT_EQ(CvarTreeToJson(&empty), expected.dump(4));
    // Loaded parameters that no code registered are flagged unclaimed.
    EXPECT_EQ(CvarTreeNode::FindCvar("Gain", &empty)->unclaimed, 1);
}

// ---- Writing ----

TEST(CvarJson, WriterCases)
{
    // Each case builds on a fresh node named "B" and expects the whole written text.
    struct Case {
        const char* what;
        std::function<void(CvarTreeNode&)> build;
        std::string expected;
    };
    // Static so that the capture-less lambdas can use them. Each case re-registers them into its
    // own new node.
    static Cvar label, orphan, plain, pair;
    const Case cases[] = {
        {"save flag clear gives an empty text", [](CvarTreeNode& n) { n.save = 0; }, ""},
        {"label-only rows are left out, unclaimed ones written",
         [](CvarTreeNode& n) {
             // Passes the node explicitly, so cvarTreeCurrent is neither read nor changed.
             CvarTreeRegisterFloat(&label, "Label", 1.0f, 0.0f, 1.0f, 2, &n);
             // Written after registration: a label-only row is left out, while the unclaimed one
             // below is written.
             label.labelOnly = 1;
             CvarTreeRegisterFloat(&orphan, "Orphan", 3.0f, 0.0f, 1.0f, 2, &n);
             orphan.unclaimed = 1;
         },
         "{\n    \"branch_name\": \"B\",\n    \"color\": \"#000000ff\",\n    \"open\": true,\n    \"variables\": [\n"
         "        {\n            \"name\": \"Orphan\",\n            \"type\": 0,\n            \"value\": {\n"
         "                \"v\": 3.0\n            }\n        }\n    ]\n}"},
        {"only label-only rows and unsaved children: three members",
         [](CvarTreeNode& n) {
             CvarTreeRegisterFloat(&label, "Label", 1.0f, 0.0f, 1.0f, 2, &n);
             label.labelOnly = 1;
             // AdoptChild returns the adopted child, so its save flag can be cleared in the same
             // statement. An unsaved child leaves out "children" altogether.
             n.AdoptChild(std::make_unique<CvarTreeNode>("Child", &n))->save = 0;
         },
         "{\n    \"branch_name\": \"B\",\n    \"color\": \"#000000ff\",\n    \"open\": true\n}"},
        {"colour channels are cut toward zero and clamped",
         [](CvarTreeNode& n) {
             // Channels are scaled by 255, truncated and clamped: 0.5 gives 127.5, truncated to
             // 0x7f; 1.2 clamps to 0xff; -0.1 to 0x00; NaN to 0x00. The result is "#7fff0000".
             n.color[0] = 0.5f;
             n.color[1] = 1.2f;
             n.color[2] = -0.1f;
             n.color[3] = std::numeric_limits<float>::quiet_NaN();
             n.open = 0;
         },
         "{\n    \"branch_name\": \"B\",\n    \"color\": \"#7fff0000\",\n    \"open\": false\n}"},
        {"a value that is not a number is written as null",
         [](CvarTreeNode& n) {
             // JSON has no NaN, so the writer emits null, which the reader turns back into NaN.
             CvarTreeRegisterFloat(&plain, "Nan", std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 2, &n);
         },
         "{\n    \"branch_name\": \"B\",\n    \"color\": \"#000000ff\",\n    \"open\": true,\n    \"variables\": [\n"
         "        {\n            \"name\": \"Nan\",\n            \"type\": 0,\n            \"value\": {\n"
         "                \"v\": null\n            }\n        }\n    ]\n}"},
        {"infinities are written beyond every float, as the timeline writes them",
         [](CvarTreeNode& n) {
             // ±1e+39 lies beyond the largest float (about 3.4e38), so a reader that saturates
             // turns it back into an infinity instead of failing.
             CvarTreeRegisterVec2(&pair, "Far", {std::numeric_limits<float>::infinity(),
                                                 -std::numeric_limits<float>::infinity()}, 2, &n);
         },
         "{\n    \"branch_name\": \"B\",\n    \"color\": \"#000000ff\",\n    \"open\": true,\n    \"variables\": [\n"
         "        {\n            \"name\": \"Far\",\n            \"type\": 11,\n            \"value\": {\n"
         "                \"x\": 1e+39,\n                \"y\": -1e+39\n            }\n        }\n    ]\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CvarTreeNode node("B", nullptr);
        c.build(node);
        EXPECT_EQ(CvarTreeToJson(&node), c.expected);
    }
}

// NaN and the infinities come back as they were written; a number beyond the
// float range, as a hand-edited file may hold, reads as an infinity.
TEST(CvarJson, NonFiniteValuesReadBackAsWritten)
{
    const float inf = std::numeric_limits<float>::infinity();
    Cvar values;
    CvarTreeNode node("B", nullptr);
    // One colour holds +inf, -inf, NaN and an ordinary value, so one entry covers every non-finite
    // form next to a finite one.
    CvarTreeRegisterColor(&values, "Values", {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 0.5f}, 2, &node);
    const std::string written = CvarTreeToJson(&node);
    CvarTreeNode back("B", nullptr);
    ASSERT_NE(CvarTreeLoadFromJson(written, 2, &back), nullptr);
    const Cvar* read = CvarTreeNode::FindCvar("Values", &back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->value[0], inf);
    EXPECT_EQ(read->value[1], -inf);
    EXPECT_TRUE(std::isnan(read->value[2]));
    EXPECT_EQ(read->value[3], 0.5f);
    // Re-writing the loaded tree gives identical text, so the non-finite forms are stable across
    // round trips.
    EXPECT_EQ(CvarTreeToJson(&back), written);

    // Narrowing from double: 1e300 and -4e38 lie beyond float range and become ±inf, while 3e38 is
    // still a float and stays finite.
    for (auto [number, expected] : {std::pair{1e300, inf}, std::pair{-4e38, -inf}, std::pair{3e38, 3e38f}}) {
        EXPECT_EQ(CvarFloatFromJson(nlohmann::json(number)), expected) << number;
    }
    // Beyond even the double range, which the JSON library refuses to read.
    CvarTreeNode far("B", nullptr);
    // The r and g values exceed double range and b underflows it. The loader still succeeds,
    // reading them as inf, -inf and 0.
    ASSERT_NE(CvarTreeLoadFromJson(R"({"branch_name": "B", "variables": [{"name": "Values", "type": 4,
        "value": {"r": 1e400, "g": -1e400, "b": 1e-400, "a": 0.5}}]})", 2, &far), nullptr);
    const Cvar* farValues = CvarTreeNode::FindCvar("Values", &far);
    ASSERT_NE(farValues, nullptr);
    EXPECT_EQ(std::vector<float>(farValues->value, farValues->value + 4), (std::vector<float>{inf, -inf, 0.0f, 0.5f}));
}

TEST(CvarJson, InvalidUtf8IsReplacedInsteadOfStoppingTheSave)
{
    TempDir dir;
    // Relative save paths are resolved under the temporary directory while this guard lives.
    ScopedAssetsBase base(dir.path());
    // The branch name holds an invalid UTF-8 byte as well.
    CvarTreeNode node("Bad \xff name", nullptr);
    Cvar text, gain;
    // A valid multibyte sequence followed by two invalid bytes. The valid one must survive, and
    // each invalid byte must become one replacement character.
    CvarTreeRegisterText(&text, "Code", "ok \xc3\xa9 then \xfe\xff end", 2, &node);
    CvarTreeRegisterFloat(&gain, "Gain", 0.5f, 0.0f, 1.0f, 2, &node);
    std::string written;
    // nlohmann's dump throws on invalid UTF-8 with its default handler, so the writer must not use
    // that handler.
    ASSERT_NO_THROW(written = CvarTreeToJson(&node));
    EXPECT_NE(written.find("\"Bad \xef\xbf\xbd name\""), std::string::npos) << written;
    EXPECT_NE(written.find("ok \xc3\xa9 then \xef\xbf\xbd\xef\xbf\xbd end"), std::string::npos) << written;
    // A parameter after the bad text is still written, so the replacement does not cut the output
    // short.
    EXPECT_NE(written.find("\"v\": 0.5"), std::string::npos);
    EXPECT_TRUE(CvarTreeSave(&node, "bad.json"));
    // The file holds exactly the text CvarTreeToJson returns.
    EXPECT_EQ(dir.read("bad.json"), written);
    // What was written reads back.
    CvarTreeNode back("Bad \xef\xbf\xbd name", nullptr);
    EXPECT_NE(CvarTreeLoadFromJson(written, 2, &back), nullptr);
    // Both parameters come back as loader-made entries.
    EXPECT_EQ(back.cvars.size(), 2u);
}

// ---- Reading ----

TEST(CvarJson, ReaderCases)
{
    // Each case gets this family, so a loaded "shiny" can resolve through Surface's default.
    FakeMaterials materials;
    Material* flat = materials.addRoot("flat");
    Material* shiny = materials.addToFamily("flat", "shiny");

    struct Case {
        const char* what;
        const char* text;
        std::function<void(CvarTreeNode&, TestComponent&, LogCapture&)> check;
    };
    const Case cases[] = {
        {"a branch read without colour or open is transparent black and closed",
         R"({"branch_name": "c"})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) {
             // A missing "open" reads as 0 and a missing "color" as all zero. Neither keeps the
             // branch's earlier state.
             EXPECT_EQ(n.open, 0);
             EXPECT_EQ((std::vector<float>(n.color, n.color + 4)), (std::vector<float>{0, 0, 0, 0}));
         }},
        {"colour text #ff reads the first channel only", R"({"branch_name": "c", "color": "#ff"})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) {
             // Pairs of hex digits fill the channels in order; "ff" is 255/255 = 1, and channels
             // with no digits are 0.
             EXPECT_EQ((std::vector<float>(n.color, n.color + 4)), (std::vector<float>{1, 0, 0, 0}));
         }},
        {"colour stops at the first channel it cannot read", R"({"branch_name": "c", "color": "#80zz40ff"})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) {
             // "80" gives 128/255. Parsing stops at "zz", so the trailing "40ff" is never read and
             // the last three channels stay 0.
             EXPECT_EQ((std::vector<float>(n.color, n.color + 4)), (std::vector<float>{128 / 255.0f, 0, 0, 0}));
         }},
        {"an empty colour text", R"({"branch_name": "c", "color": ""})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) { EXPECT_EQ(n.color[3], 0.0f); }},
        {"a float value onto an existing vec3 sets all three and warns",
         R"({"branch_name": "c", "children": [{"branch_name": "Transform",
             "variables": [{"name": "position", "type": 0, "value": {"v": 1.25}}]}]})",
         [](CvarTreeNode&, TestComponent& t, LogCapture& log) {
             // A type-0 float entry on the vec3 "position" (existing type 5 in the log) copies
             // 1.25 into the first three slots and leaves the fourth at 0.
             EXPECT_EQ(t.position.value[0], 1.25f);
             EXPECT_EQ(t.position.value[1], 1.25f);
             EXPECT_EQ(t.position.value[2], 1.25f);
             EXPECT_EQ(t.position.value[3], 0.0f);
             // The escape prefix is the warning colour; fatal load errors use the red prefix
             // checked at 865.
             EXPECT_EQ(log.count("\033[33m[CvarTreeLoadFromJson : "), 1) << log.dump();
             EXPECT_EQ(log.count("\"Mismatch loaded variable type 0 vs existing 5 for variable position\""), 1)
                 << log.dump();
         }},
        {"an existing int keeps a fraction until declared again; a new one is declared from the integer",
         R"({"branch_name": "c", "variables": [{"name": "Count", "type": 1, "value": {"v": 2.6}},
             {"name": "Count", "type": 1, "value": {"v": 3000000000.0}},
             {"name": "Gain", "type": 1, "value": {"v": 2.6}},
             {"name": "Fresh", "type": 1, "value": {"v": 2.6}}]})",
         [](CvarTreeNode& n, TestComponent& t, LogCapture&) {
             // Count was registered as Int at 624. Both entries land on it unrounded, so the later
             // 3e9 stays, and the parameter remains the registered one, not loader-made.
             Cvar* count = CvarTreeNode::FindCvar("Count", &n);
             EXPECT_EQ(count->loaderAllocated, 0);
             EXPECT_EQ(count->value[0], 3000000000.0f);
             // Gain is a float receiving a type-1 entry: it keeps 2.6 until re-registered as an
             // Int, which truncates it to 2.
             EXPECT_EQ(t.gain.value[0], 2.6f);
             CvarTreeRegisterInt(&t.gain, "Gain", 0, 2, t.tree.get());
             EXPECT_EQ(t.gain.value[0], 2.0f);
             // Fresh has no registration, so the loader makes an Int parameter; it stores 2.6
             // truncated to 2 and marks it unclaimed and loader-made.
             Cvar* fresh = CvarTreeNode::FindCvar("Fresh", &n);
             ASSERT_NE(fresh, nullptr);
             EXPECT_EQ(fresh->type, CvarType::Int);
             EXPECT_EQ(fresh->value[0], 2.0f);
             EXPECT_EQ(fresh->unclaimed, 1);
             EXPECT_EQ(fresh->loaderAllocated, 1);
         }},
        {"a float value onto an existing vec2 sets both",
         R"({"branch_name": "c", "variables": [{"name": "Pair", "type": 0, "value": {"v": 1.25}}]})",
         [](CvarTreeNode& n, TestComponent&, LogCapture& log) {
             // A float onto an existing vec2 (type 11) fills both slots, leaves the rest at 0, and
             // logs the type mismatch once.
             const Cvar* pair = CvarTreeNode::FindCvar("Pair", &n);
             EXPECT_EQ((std::vector<float>(pair->value, pair->value + 4)), (std::vector<float>{1.25f, 1.25f, 0, 0}));
             EXPECT_EQ(log.count("\"Mismatch loaded variable type 0 vs existing 11 for variable Pair\""), 1)
                 << log.dump();
         }},
        {"a texture reference read without \"texture\" resets the remap settings",
         R"({"branch_name": "c", "variables": [{"name": "Texture", "type": 10,
             "value": {"resource_name": "rock.png", "resource_type": 15}}]})",
         [](CvarTreeNode&, TestComponent& t, LogCapture&) {
             // Values 625-627 set clip 1 and remap 0.25..0.75 beforehand. A reference without
             // "texture" resets them to 0 and 0..1, and the text's resource_type 15 does not
             // replace the declared kind.
             EXPECT_EQ(t.texture.text, "rock.png");
             EXPECT_EQ(t.texture.resourceType, PinType::Texture);  // the declared kind stays
             EXPECT_EQ(t.texture.clip01, 0);
             EXPECT_EQ(t.texture.remapFrom, 0.0f);
             EXPECT_EQ(t.texture.remapTo, 1.0f);
         }},
        {"a texture reference with \"texture\"",
         R"({"branch_name": "c", "variables": [{"name": "Texture", "type": 10, "value": {"resource_name": "a",
             "resource_type": 15, "texture": {"clip_01": 1, "remap_from": -1.5, "remap_to": 3}}}]})",
         [](CvarTreeNode&, TestComponent& t, LogCapture&) {
             // With a "texture" object, all three settings are taken as written.
             EXPECT_EQ(t.texture.clip01, 1);
             EXPECT_EQ(t.texture.remapFrom, -1.5f);
             EXPECT_EQ(t.texture.remapTo, 3.0f);
         }},
        {"a missing uuid keeps the parameter's id; a present one replaces it",
         R"({"branch_name": "c", "variables": [{"name": "Gain", "type": 0, "value": {"v": 1}},
             {"name": "Texture", "type": 10, "uuid": 31337, "value": {"resource_name": "", "resource_type": 15}}]})",
         [](CvarTreeNode&, TestComponent& t, LogCapture&) {
             // The 555 set at 617 survives because Gain's entry has no "uuid".
             EXPECT_EQ(t.gain.uuid, 555u);
             EXPECT_EQ(t.texture.uuid, 31337u);
         }},
        {"graph_exposed is read; missing means false",
         R"({"branch_name": "c", "variables": [{"name": "Gain", "type": 0, "graph_exposed": true, "value": {"v": 1}},
             {"name": "Texture", "type": 10, "value": {"resource_name": "", "resource_type": 15}}]})",
         [](CvarTreeNode&, TestComponent& t, LogCapture&) {
             // A missing graph_exposed reads as 0 rather than keeping the old value.
             EXPECT_EQ(t.gain.graphExposed, 1);
             EXPECT_EQ(t.texture.graphExposed, 0);
         }},
        {"type 2 makes nothing for an unknown name, sets only id and exposure of an existing one",
         R"({"branch_name": "c", "variables": [{"name": "Nobody", "type": 2},
             {"name": "Gain", "type": 2, "uuid": 12, "graph_exposed": true},
             {"name": "Strange", "type": 99, "value": 5}, {"name": "Negative", "type": -4}]})",
         [](CvarTreeNode& n, TestComponent& t, LogCapture&) {
             // Type 2 makes no parameter for an unknown name. Type 99 and -4 make nothing either,
             // and Gain's value keeps its 0.5.
             EXPECT_EQ(CvarTreeNode::FindCvar("Nobody", &n), nullptr);
             EXPECT_EQ(CvarTreeNode::FindCvar("Strange", &n), nullptr);
             EXPECT_EQ(CvarTreeNode::FindCvar("Negative", &n), nullptr);
             EXPECT_EQ(t.gain.uuid, 12u);
             EXPECT_EQ(t.gain.graphExposed, 1);
             EXPECT_EQ(t.gain.value[0], 0.5f);
         }},
        {"a curve without keys reads as (0, 0), (1, 0), linear",
         R"({"branch_name": "c", "variables": [{"name": "Ramp", "type": 7, "value": {"interpolation": 2}}]})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) {
             // The keys array is missing, so the curve defaults to two points at (0,0) and (1,0).
             // The interpolation falls back to linear despite the text's 2, and textureRow is -1.
             Cvar* ramp = CvarTreeNode::FindCvar("Ramp", &n);
             ASSERT_NE(ramp, nullptr);
             ASSERT_NE(ramp->curve, nullptr);
             EXPECT_EQ(ramp->curve->points, (std::vector<std::pair<float, float>>{{0, 0}, {1, 0}}));
             EXPECT_EQ(ramp->curve->interpolation, CurveLinear);
             EXPECT_EQ(ramp->curve->textureRow, -1);
         }},
        {"a loaded material name resolves against the parameter's default family",
         R"({"branch_name": "c", "variables": [{"name": "Surface", "type": 8, "value": {"material_name": "shiny"}},
             {"name": "Gone", "type": 8, "value": {"material_name": "missing"}},
             {"name": "Loose", "type": 8, "value": {"material_name": "shiny"}}]})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) {
             // Surface resolves "shiny" through its registered default family. Gone names no
             // family member, and Loose is loader-made with no default family, so both get a null
             // material and keep the name.
             Cvar* surface = CvarTreeNode::FindCvar("Surface", &n);
             Cvar* gone = CvarTreeNode::FindCvar("Gone", &n);
             Cvar* loose = CvarTreeNode::FindCvar("Loose", &n);
             ASSERT_TRUE(surface && gone && loose);
             EXPECT_NE(surface->material, nullptr);
             EXPECT_EQ(surface->materialName, "shiny");
             EXPECT_EQ(gone->material, nullptr);  // not found: none, the name stays to be written back
             EXPECT_EQ(gone->materialName, "missing");
             EXPECT_EQ(loose->material, nullptr);
             EXPECT_EQ(loose->materialName, "shiny");
         }},
        {"an enum index outside the choices is kept and never indexes the list",
         R"({"branch_name": "c", "variables": [{"name": "Mode", "type": 6, "value": {"v": 7}}]})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) {
             // The index 7 is stored as read, and CvarEnumChoice returns null instead of indexing
             // past the three choices.
             Cvar* mode = CvarTreeNode::FindCvar("Mode", &n);
             EXPECT_EQ(mode->value[0], 7.0f);
             EXPECT_EQ(CvarEnumChoice(mode), nullptr);
         }},
        {"numbers beyond 32 bits saturate, null reads as not a number",
         R"({"branch_name": "c", "variables": [{"name": "Big", "type": 1, "value": {"v": 1e30}},
             {"name": "Small", "type": 6, "value": {"v": -1e300}},
             {"name": "Huge", "type": 1, "value": {"v": 18446744073709551615}},
             {"name": "Nan", "type": 0, "value": {"v": null}},
             {"name": "Kind", "type": 10, "value": {"resource_name": "", "resource_type": 99999999999}}]})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) {
             // Integers saturate to 32 bits and are stored as floats: 2147483647 rounds to
             // 2147483648.0f, the nearest float. -1e300 gives -2147483648, and the uint64 maximum
             // also reads as 2147483648.0f.
             EXPECT_EQ(CvarTreeNode::FindCvar("Big", &n)->value[0], 2147483648.0f);
             EXPECT_EQ(CvarTreeNode::FindCvar("Small", &n)->value[0], -2147483648.0f);
             EXPECT_EQ(CvarTreeNode::FindCvar("Huge", &n)->value[0], 2147483648.0f);
             EXPECT_TRUE(std::isnan(CvarTreeNode::FindCvar("Nan", &n)->value[0]));
             // resourceType is an int32, so 99999999999 saturates to exactly 2147483647.
             EXPECT_EQ(CvarTreeNode::FindCvar("Kind", &n)->resourceType, 2147483647);
         }},
        {"a whole number written with a point or an exponent is that number; beyond 32 bits the nearest end",
         R"({"branch_name": "c", "variables": [{"name": "Fresh", "type": 1.0, "value": {"v": 3}},
             {"name": "Ramp", "type": 7e0, "value": {"interpolation": 3.0, "keys": [{"x": 0, "y": 1}]}},
             {"name": "Texture", "type": 1e1, "value": {"resource_name": "a", "resource_type": 1.5e1,
                 "texture": {"clip_01": -0.0, "remap_from": -1, "remap_to": 2}}},
             {"name": "Low", "type": 10.0, "value": {"resource_name": "", "resource_type": -1e20}},
             {"name": "High", "type": 10, "value": {"resource_name": "", "resource_type": 1e400}},
             {"name": "Far", "type": -1e20}, {"name": "Farther", "type": 3e9}]})",
         [](CvarTreeNode& n, TestComponent& t, LogCapture&) {
             // An integer field accepts whole numbers written as 1.0, 7e0, 1e1 or -0.0. Only a
             // real fraction such as 1.5 is an error (see 822).
             Cvar* fresh = CvarTreeNode::FindCvar("Fresh", &n);
             ASSERT_NE(fresh, nullptr);
             EXPECT_EQ(fresh->type, CvarType::Int);
             EXPECT_EQ(fresh->value[0], 3.0f);
             Cvar* ramp = CvarTreeNode::FindCvar("Ramp", &n);
             ASSERT_TRUE(ramp && ramp->curve);
             EXPECT_EQ(ramp->curve->interpolation, 3);
             EXPECT_EQ(t.texture.clip01, 0);
             EXPECT_EQ(t.texture.remapFrom, -1.0f);
             // -1e20 and 1e400 saturate to the int32 minimum and maximum. A "type" of -1e20 or 3e9
             // saturates to a kind outside the table, so no parameter is made.
             EXPECT_EQ(CvarTreeNode::FindCvar("Low", &n)->resourceType, std::numeric_limits<int32_t>::min());
             EXPECT_EQ(CvarTreeNode::FindCvar("High", &n)->resourceType, std::numeric_limits<int32_t>::max());
             EXPECT_EQ(CvarTreeNode::FindCvar("Far", &n), nullptr);
             EXPECT_EQ(CvarTreeNode::FindCvar("Farther", &n), nullptr);
         }},
        {"the same name twice in the text fills one parameter",
         R"({"branch_name": "c", "variables": [{"name": "Twice", "type": 0, "value": {"v": 1}},
             {"name": "TWICE", "type": 0, "value": {"v": 2}}]})",
         [](CvarTreeNode& n, TestComponent&, LogCapture&) {
             // Parameter names are matched without regard to case. "TWICE" fills the parameter
             // "Twice" made by the first entry: the name stays as first read, the value is the
             // later one, and one entry exists.
             Cvar* twice = CvarTreeNode::FindCvar("twice", &n);
             EXPECT_EQ(twice->value[0], 2.0f);
             EXPECT_EQ(twice->name, "Twice");
             EXPECT_EQ(std::count(n.cvars.begin(), n.cvars.end(), twice), 1);
         }},
    };
    // A fresh project per case, so one case's loaded parameters cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedProject project;
        TestComponent* component = project.add("c");
        component->gain.uuid = 555;
        Cvar surface;
        // These locals register into the component's tree so the cases see a material, an enum, a
        // vec2 and an int already declared.
        CvarTreeRegisterMaterial(&surface, "Surface", flat, 2, component->tree.get());
        Cvar mode;
        CvarTreeRegisterEnum(&mode, "Mode", kModes, 0, 2, component->tree.get());
        Cvar pair, count;
        CvarTreeRegisterVec2(&pair, "Pair", {0.0f, 0.0f}, 2, component->tree.get());
        CvarTreeRegisterInt(&count, "Count", 1, 2, component->tree.get());
        component->texture.clip01 = 1;
        component->texture.remapFrom = 0.25f;
        component->texture.remapTo = 0.75f;
        LogCapture log;
        // The text's branch "c" matches the component's top branch, so the load returns that tree
        // itself.
        ASSERT_EQ(CvarTreeLoadFromJson(c.text, 2, component->tree.get()), component->tree.get()) << log.dump();
        c.check(*component->tree, *component, log);
        // Only the material case checks that the registered local received the resolved material,
        // not just the tree's entry.
        if (std::string(c.what).find("material name") != std::string::npos) {
            EXPECT_EQ(surface.material, shiny);
        }
    }
}

TEST(CvarJson, IntAndCurveRoundTrips)
{
    CvarTreeNode node("B", nullptr);
    Cvar count, ramp;
    CvarTreeRegisterInt(&count, "Count", 3, 2, &node);
    // A curve with no points and cubic interpolation.
    auto curve = std::make_unique<CvarCurve>();
    curve->interpolation = CurveCubic;
    CvarTreeRegisterCurve(&ramp, "Ramp", std::move(curve), 2, &node);
    std::string text = CvarTreeToJson(&node);
    // Ints are written as floats, hence "3.0".
    EXPECT_NE(text.find("\"v\": 3.0"), std::string::npos) << text;
    // An empty curve is written without "keys"; CurveCubic is written as 2.
    EXPECT_NE(text.find("\"value\": {\n                \"interpolation\": 2\n            }"), std::string::npos)
        << text;
    // A zero uuid is not written at all.
    EXPECT_EQ(text.find("\"uuid\""), std::string::npos);

    CvarTreeNode back("B", nullptr);
    ASSERT_NE(CvarTreeLoadFromJson(text, 2, &back), nullptr);
    EXPECT_EQ(CvarTreeNode::FindCvar("Count", &back)->value[0], 3.0f);
    const CvarCurve* loaded = CvarTreeNode::FindCvar("Ramp", &back)->curve.get();
    // Without keys, reading falls back to the default two points and linear interpolation, so the
    // cubic kind does not survive this round trip.
    EXPECT_EQ(loaded->points, (std::vector<std::pair<float, float>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(loaded->interpolation, CurveLinear);
}

// A name given twice: the second entry lands, as read, on the parameter the
// first one made; an int or a choice index keeps a fraction until it is
// declared again, which the next load does. From then on a save reads back
// to the same text.
TEST(CvarJson, ANameGivenTwiceKeepsTheLaterValueUntilItIsDeclaredAgain)
{
    // Each case names the value the first save must hold and the value after that save is loaded
    // and saved again.
    struct Case {
        const char* what;
        std::string text;
        const char* firstSave;   // the value the first save writes
        const char* secondSave;  // after loading that save
    };
    // The empty branch name matches the empty-named nodes below, so entries load into them
    // directly.
    const std::string entries = R"({"branch_name": "", "variables": [)";
    const Case cases[] = {
        {"an int beyond 32 bits twice (a fuzzer's find)",
         readFile(DEMOTOOL_SOURCE_DIR "/fuzz/regressions/variables_fuzz/huge_count_twice.json"),
         "\"v\": 3000000000.0", "\"v\": 2147483648.0"},
        {"an int with a fraction twice",
         entries + R"({"name": "n", "type": 1, "value": {"v": 2.6}}, {"name": "N", "type": 1, "value": {"v": 2.6}}]})",
         "\"v\": 2.5999999046325684", "\"v\": 2.0"},
        {"a float entry onto the int",
         entries + R"({"name": "n", "type": 1, "value": {"v": 1}}, {"name": "n", "type": 0, "value": {"v": -7.5}}]})",
         "\"v\": -7.5", "\"v\": -7.0"},
        {"a colour entry onto the int",
         entries +
             R"({"name": "n", "type": 1, "value": {"v": 1}},
                {"name": "n", "type": 4, "value": {"r": 9.5, "g": 0, "b": 0, "a": 0}}]})",
         "\"v\": 9.5", "\"v\": 9.0"},
        {"null onto the int", entries + R"({"name": "n", "type": 1, "value": {"v": 1}},
             {"name": "n", "type": 1, "value": {"v": null}}]})",
         "\"v\": null", "\"v\": 0.0"},
        {"an enum index beyond 32 bits twice",
         entries + R"({"name": "e", "type": 6, "value": {"v": 1}}, {"name": "e", "type": 6, "value": {"v": -1e20}}]})",
         "\"v\": -1.0000000200408773e+20", "\"v\": -2147483648.0"},
        {"a bool keeps its fraction",
         entries + R"({"name": "b", "type": 9, "value": {"v": 1}}, {"name": "b", "type": 1, "value": {"v": 0.75}}]})",
         "\"v\": 0.75", "\"v\": 0.75"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        // Two load-and-save rounds: the first keeps what the duplicate entry left, and the second
        // shows the value after being declared as a new parameter.
        for (const char* expected : {c.firstSave, c.secondSave}) {
            CvarTreeNode loaded("", nullptr);
            ASSERT_NE(CvarTreeLoadFromJson(text, 2, &loaded), nullptr);
            text = CvarTreeToJson(&loaded);
            // Restores the root as current after each load so later tests start from it.
            cvarTreeCurrent = &cvarTreeRoot;
            EXPECT_NE(text.find(expected), std::string::npos) << text;
            // Searching for "v" again after the first hit finds nothing, so the two same-named
            // entries became one parameter.
            EXPECT_EQ(text.find("\"v\"", text.find("\"v\"") + 1), std::string::npos) << "one entry: " << text;
        }
        CvarTreeNode again("", nullptr);
        ASSERT_NE(CvarTreeLoadFromJson(text, 2, &again), nullptr);
        // A third load and save gives the same text, so the value is stable from the second save
        // on.
        EXPECT_EQ(CvarTreeToJson(&again), text);
        cvarTreeCurrent = &cvarTreeRoot;
    }
}

TEST(CvarJson, BranchTargetsAndTheCurrentBranch)
{
    // Saved so the global current branch can be put back at the end.
    CvarTreeNode* previous = cvarTreeCurrent;
    CvarTreeNode start("B", nullptr);

    // Same top name, no children in the text: loaded into the start branch,
    // the current branch untouched.
    ASSERT_EQ(CvarTreeLoadFromJson(R"({"branch_name": "B", "open": true})", 2, &start), &start);
    EXPECT_TRUE(start.children.empty());
    EXPECT_EQ(cvarTreeCurrent, previous);

    // Another top name: a child of that name, found or made; the start branch
    // is current afterwards.
    ASSERT_EQ(CvarTreeLoadFromJson(R"({"branch_name": "A", "open": true})", 2, &start), &start);
    ASSERT_EQ(start.children.size(), 1u);
    EXPECT_EQ(start.children[0]->name, "A");
    EXPECT_EQ(start.children[0]->parent, &start);
    EXPECT_EQ(cvarTreeCurrent, &start);
    CvarTreeNode* a = start.children[0];
    // Loading "A" again finds the existing child instead of adding a second one.
    ASSERT_EQ(CvarTreeLoadFromJson(R"({"branch_name": "A"})", 2, &start), &start);
    EXPECT_EQ(start.children, std::vector<CvarTreeNode*>{a});
    EXPECT_EQ(a->open, 0);  // closed although it was open: "open" missing

    // Children of the same name twice use one child; a name differing in case
    // makes another; empty branches are kept.
    ASSERT_NE(CvarTreeLoadFromJson(R"({"branch_name": "B", "children": [{"branch_name": "x"},
        {"branch_name": "x"}, {"branch_name": "X"}]})",
                                   2, &start),
              nullptr);
    ASSERT_EQ(start.children.size(), 3u);
    EXPECT_EQ(start.children[1]->name, "x");
    EXPECT_EQ(start.children[2]->name, "X");
    EXPECT_EQ(cvarTreeCurrent, &start);

    // Mode 1 loads into the current branch, mode 0 into the root.
    CvarTreeNode current("Cur", nullptr);
    cvarTreeCurrent = &current;
    // Mode 1 passes no node; the current branch "Cur" is the target and matches the text's name.
    ASSERT_EQ(CvarTreeLoadFromJson(R"({"branch_name": "Cur", "open": true, "variables":
        [{"name": "v", "type": 0, "value": {"v": 1}}]})",
                                   1),
              &current);
    EXPECT_EQ(current.cvars.size(), 1u);
    // Mode 0 targets the root. The distinct name makes a new root child, which stays after this
    // test.
    ASSERT_EQ(CvarTreeLoadFromJson(R"({"branch_name": "CvarJsonModeZero"})", 0), &cvarTreeRoot);
    EXPECT_EQ(cvarTreeRoot.children.back()->name, "CvarJsonModeZero");
    cvarTreeCurrent = previous;
}

TEST(CvarJson, AClonesParametersGetFreshIdsWhileAGraphLoadKeepsThem)
{
    ScopedProject project;
    TestComponent* source = project.add("source");
    // A real id from the global counter, so the clone's fresh ids can be compared against it.
    source->gain.uuid = nextUniqueId();
    source->gain.graphExposed = 1;
    // Adds a loader-made parameter with a saved id, so both registered and loaded ids are cloned.
    ASSERT_NE(CvarTreeLoadFromJson(R"({"branch_name": "source", "open": true, "variables": [
        {"name": "Loose", "type": 0, "uuid": 1234, "value": {"v": 0.5}}]})",
                                   2, source->tree.get()),
              nullptr);
    std::string text = CvarTreeToJson(source->tree.get());

    // The editor's clone: the clone's top branch takes the source's name first.
    TestComponent* clone = project.add("clone");
    // Renaming first makes the top names match, so the load fills the clone's own tree instead of
    // a child named "source".
    clone->tree->name = source->tree->name;
    // Fresh ids are drawn at or after this counter value.
    uint64_t before = peekUniqueId();
    ASSERT_NE(CvarTreeLoadFromJson(text, 2, clone->tree.get(), CvarLoadIds::Fresh), nullptr);
    EXPECT_EQ(clone->gain.graphExposed, 1);
    EXPECT_EQ(clone->gain.value[0], source->gain.value[0]);
    EXPECT_GE(clone->gain.uuid, before);
    Cvar* loose = CvarTreeNode::FindCvar("Loose", clone->tree.get());
    ASSERT_NE(loose, nullptr);
    EXPECT_GE(loose->uuid, before);
    EXPECT_NE(loose->uuid, clone->gain.uuid);
    // Fresh replaces only ids the text carries; the texture had none and still has none.
    EXPECT_EQ(clone->texture.uuid, 0u);  // had none in the text, has none now

    // A graph load keeps the saved ids.
    TestComponent* loaded = project.add("source");
    ASSERT_NE(CvarTreeLoadFromJson(text, 2, loaded->tree.get()), nullptr);
    EXPECT_EQ(loaded->gain.uuid, source->gain.uuid);
    EXPECT_EQ(CvarTreeNode::FindCvar("Loose", loaded->tree.get())->uuid, 1234u);
}

// ---- Bad input: a clear error, nothing changed, nothing lost ----

TEST(CvarJson, MalformedTextStopsTheLoadAndChangesNothing)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Each text begins with a valid parameter that would change "Gain" and a
    // new child, so a partial load would show.
    const std::string prefix =
        R"({"branch_name": "c", "open": false, "color": "#ffffffff", "children": [{"branch_name": "New"}],
            "variables": [{"name": "Gain", "type": 0, "value": {"v": 1.75}}, )";
    const Case cases[] = {
        {"{\"branch_name\": ", "Failed to parse cvar tree: "},
        {"", "Failed to parse cvar tree: "},
        {"[1, 2]", "Malformed cvar tree: a branch is not an object at /"},
        {R"({"open": true})", "Malformed cvar tree: \"branch_name\" is missing at /"},
        {R"({"branch_name": 5})", "Malformed cvar tree: \"branch_name\" is not a string at /"},
        {R"({"branch_name": "c", "open": 1})", "Malformed cvar tree: \"open\" is not a boolean at /"},
        {R"({"branch_name": "c", "color": 255})", "Malformed cvar tree: \"color\" is not a string at /"},
        {R"({"branch_name": "c", "variables": {}})", "Malformed cvar tree: \"variables\" is not an array at /"},
        {R"({"branch_name": "c", "children": [{"branch_name": "ok"}, 3]})",
         "Malformed cvar tree: a branch is not an object at /children/1"},
        {"P {\"type\": 0, \"value\": {\"v\": 1}}]}", "\"name\" is missing at /variables/1"},
        {"P {\"name\": 7, \"type\": 0}]}", "\"name\" is not a string at /variables/1"},
        {"P {\"name\": \"x\"}]}", "\"type\" is missing at /variables/1"},
        {"P {\"name\": \"x\", \"type\": 1.5, \"value\": {\"v\": 1}}]}", "\"type\" is not an integer at /variables/1"},
        {"P {\"name\": \"x\", \"type\": 7, \"value\": {\"interpolation\": 1e-1, \"keys\": []}}]}",
         "\"interpolation\" is not an integer at /variables/1/value"},
        {"P {\"name\": \"x\", \"type\": 10, \"value\": {\"resource_name\": \"r\", \"resource_type\": 15, "
         "\"texture\": {\"clip_01\": 0.5, \"remap_from\": 0, \"remap_to\": 1}}}]}",
         "\"clip_01\" is not an integer at /variables/1/value/texture"},
        {"P {\"name\": \"x\", \"type\": 0, \"uuid\": -3, \"value\": {\"v\": 1}}]}",
         "\"uuid\" is not an unsigned integer at /variables/1"},
        {"P {\"name\": \"x\", \"type\": 0, \"graph_exposed\": \"yes\", \"value\": {\"v\": 1}}]}",
         "\"graph_exposed\" is not a boolean at /variables/1"},
        {"P {\"name\": \"x\", \"type\": 0}]}", "\"value\" is missing at /variables/1"},
        {"P {\"name\": \"x\", \"type\": 12, \"value\": \"text\"}]}", "\"value\" is not an object at /variables/1"},
        {"P {\"name\": \"x\", \"type\": 0, \"value\": {\"v\": \"1\"}}]}",
         "\"v\" is not a number at /variables/1/value"},
        {"P {\"name\": \"x\", \"type\": 4, \"value\": {\"r\": 1, \"g\": 1, \"b\": 1}}]}",
         "\"a\" is missing at /variables/1/value"},
        {"P {\"name\": \"x\", \"type\": 7, \"value\": {\"keys\": []}}]}",
         "\"interpolation\" is missing at /variables/1/value"},
        {"P {\"name\": \"x\", \"type\": 7, \"value\": {\"interpolation\": 1, \"keys\": [{\"x\": 0}]}}]}",
         "\"y\" is missing at /variables/1/value/keys/0"},
        {"P {\"name\": \"x\", \"type\": 8, \"value\": {}}]}", "\"material_name\" is missing at /variables/1/value"},
        {"P {\"name\": \"x\", \"type\": 10, \"value\": {\"resource_name\": \"r\"}}]}",
         "\"resource_type\" is missing at /variables/1/value"},
        {"P {\"name\": \"x\", \"type\": 10, \"value\": {\"resource_name\": \"r\", \"resource_type\": 15, "
         "\"texture\": {\"clip_01\": true, \"remap_from\": 0, \"remap_to\": 1}}}]}",
         "\"clip_01\" is not an integer at /variables/1/value/texture"},
        {"P {\"name\": \"x\", \"type\": 12, \"value\": {\"text\": null}}]}",
         "\"text\" is not a string at /variables/1/value"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // Texts starting with "P " get the prefix, so their bad entry is the second variable, at
        // path /variables/1.
        if (text.rfind("P ", 0) == 0)
            text = prefix + text.substr(2);
        SCOPED_TRACE(text);
        ScopedProject project;
        TestComponent* component = project.add("c");
        CvarTreeNode* tree = component->tree.get();
        CvarTreeNode* current = cvarTreeCurrent;
        // The tree's text and child count before the load, to prove nothing changed.
        std::string before = CvarTreeToJson(tree);
        size_t children = tree->children.size();

        LogCapture log;
        // Every case fails as a whole and returns null.
        EXPECT_EQ(CvarTreeLoadFromJson(text, 2, tree), nullptr);
        // Exactly one error line, carrying the error colour prefix.
        EXPECT_EQ(log.count("\033[31m[CvarTreeLoadFromJson : "), 1) << log.dump();
        EXPECT_EQ(log.count(c.error), 1) << log.dump();
        EXPECT_EQ(CvarTreeToJson(tree), before);
        EXPECT_EQ(tree->children.size(), children);
        // Gain stays at its registered 0.5, not the prefix's 1.75, so the valid entries were not
        // applied either.
        EXPECT_EQ(component->gain.value[0], 0.5f);
        EXPECT_EQ(cvarTreeCurrent, current);
    }
}

// Branches nest 256 levels at most, and no value nests deeper than any
// reader takes; the deepest tree that loads is saved and loads again.
TEST(CvarJson, HostileNestingIsRefused)
{
    // Wraps a leaf in the given number of branches, each with that one child, all named "n".
    auto branches = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "{\"branch_name\": \"n\", \"children\": [";
        text += "{\"branch_name\": \"leaf\"}";
        for (int i = 0; i < levels; ++i)
            text += "]}";
        return text;
    };
    // 100000 nested arrays under a key the reader never uses, so the depth limit applies to the
    // whole text, not just to branches.
    const std::string deepNote = R"({"branch_name": "n", "note": )" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}";
    struct Case {
        std::string text;
        const char* error;  // none: it loads
    };
    const Case cases[] = {
        {branches(256), nullptr},
        {branches(257), "\"Malformed cvar tree: branches nest deeper than 256 levels\""},
        {deepNote, "\"Failed to parse cvar tree: it nests deeper than 1000 levels\""},
    };
    for (const Case& c : cases) {
        CvarTreeNode start("n", nullptr);
        LogCapture log;
        std::string error;
        // The optional last argument receives the error text.
        CvarTreeNode* loaded = CvarTreeLoadFromJson(c.text, 2, &start, CvarLoadIds::Keep, &error);
        if (!c.error) {
            EXPECT_EQ(loaded, &start) << error;
            // The deepest accepted tree must write out and load again to the same text.
            const std::string saved = CvarTreeToJson(&start);
            CvarTreeNode again("n", nullptr);
            EXPECT_EQ(CvarTreeLoadFromJson(saved, 2, &again), &again) << log.dump();
            EXPECT_EQ(CvarTreeToJson(&again), saved);
            continue;
        }
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(log.count(c.error), 1) << log.dump();
        // A refused load adds no branches to the start node.
        EXPECT_TRUE(start.children.empty());
    }
}

TEST(CvarJson, MissingNodeOrCurveErrors)
{
    LogCapture log;
    // A null target fails with a logged message.
    EXPECT_EQ(CvarTreeLoadFromJson(R"({"branch_name": "x"})", 2, nullptr), nullptr);
    EXPECT_EQ(log.count("No branch given to load a cvar tree into"), 1) << log.dump();
    // A curve without "interpolation" is refused and logs its own "Malformed curve" message.
    EXPECT_EQ(CvarCurveFromJson(nlohmann::json::parse(R"({"keys": [{"x": 0, "y": 1}]})")), nullptr);
    EXPECT_EQ(log.count("Malformed curve: \"interpolation\" is missing at /"), 1) << log.dump();
    auto curve = CvarCurveFromJson(nlohmann::json::parse(R"({"interpolation": 2, "keys": [{"x": 0.5, "y": 1}]})"));
    ASSERT_NE(curve, nullptr);
    // A curve with keys keeps exactly the given points, so a single key is not padded to the
    // default two.
    EXPECT_EQ(curve->points, (std::vector<std::pair<float, float>>{{0.5f, 1.0f}}));
    EXPECT_EQ(curve->interpolation, CurveCubic);
}

// ---- Files ----

TEST(CvarJson, SaveAndLoadFiles)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // The demo directory must exist, since the save does not create directories (see the
    // missing-directory case).
    std::filesystem::create_directories(dir.path() + "projects/demo");
    CvarTreeNode node("", nullptr);
    Cvar gain;
    CvarTreeRegisterFloat(&gain, "CvarJsonFileGain", 0.25f, 0.0f, 1.0f, 2, &node);
    std::string text = CvarTreeToJson(&node);

    struct Case {
        const char* path;
        std::string writtenTo;  // empty: nothing may be written
        bool ok;
    };
    // Makes a directory literally named "d:" in the working directory, so a drive-letter style
    // path can be written on any system.
    std::filesystem::create_directories("d:");
    const Case cases[] = {
        {"projects/demo/variables.json", dir.path() + "projects/demo/variables.json", true},
        {"d:/export.mat.json", "d:/export.mat.json", true},  // drive-letter form: used as given
        {nullptr, dir.path() + "abs.mat.json", true},       // leading "/": used as given
        {"../escape.json", "", false},
        {"projects/missing/variables.json", "", false},
    };
    for (const Case& c : cases) {
        // A null path stands for an absolute path inside the temp directory.
        std::string path = c.path ? c.path : dir.path() + "abs.mat.json";
        SCOPED_TRACE(path);
        LogCapture log;
        EXPECT_EQ(CvarTreeSave(&node, path), c.ok);
        // The logged path is used as given when it starts with '/' or contains ":/"; otherwise it
        // is prefixed with the assets base.
        std::string full = path[0] == '/' || path.find(":/") != std::string::npos ? path : dir.path() + path;
        // The saving line names the node (empty here) and the full path, even when the save then
        // fails.
        EXPECT_EQ(log.count("\"Saving cvar tree node <> to <" + full + ">\""), 1) << log.dump();
        if (c.ok) {
            EXPECT_EQ(readFile(c.writtenTo), text);
        } else {
            // A refused path ("..") or a directory that does not exist leaves no file behind and
            // logs an error.
            EXPECT_FALSE(std::filesystem::exists(full));
            EXPECT_GE(log.count("\033[31m"), 1) << log.dump();
        }
        if (path == "projects/missing/variables.json") {
            EXPECT_EQ(log.count("\"Failed to open file. Aborting\""), 1) << log.dump();
        }
    }

    // Unsaved node: an empty file after the saving line.
    node.save = 0;
    EXPECT_TRUE(CvarTreeSave(&node, "projects/demo/empty.json"));
    EXPECT_EQ(dir.read("projects/demo/empty.json"), "");

    // Loading goes into the root.
    LogCapture log;
    // CvarTreeLoad reads the path under the assets base into the root. The parameter is not
    // registered there, so it is unclaimed.
    EXPECT_TRUE(CvarTreeLoad("projects/demo/variables.json"));
    EXPECT_EQ(log.count("\"Loading cvar tree from <" + dir.path() + "projects/demo/variables.json>\""), 1)
        << log.dump();
    Cvar* loaded = CvarTreeNode::FindCvar("CvarJsonFileGain", &cvarTreeRoot);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->value[0], 0.25f);
    EXPECT_EQ(loaded->unclaimed, 1);

    // The root's text before the failed loads, to show that none of them changes it.
    std::string rootBefore = CvarTreeToJson(&cvarTreeRoot);
    EXPECT_FALSE(CvarTreeLoad("projects/demo/none.json"));
    EXPECT_EQ(log.count("\"Failed to load cvar file <projects/demo/none.json>\""), 1) << log.dump();
    dir.write("projects/demo/broken.json", "{\"branch_name\": \"\", \"variables\": [");
    EXPECT_FALSE(CvarTreeLoad("projects/demo/broken.json"));
    EXPECT_EQ(CvarTreeToJson(&cvarTreeRoot), rootBefore);
    // Text that does not parse and a well-formed wrong tree are held: the
    // save at close leaves them as they are. A missing file is not.
    dir.write("projects/demo/wrong.json", "{\"branch_name\": 7}");
    EXPECT_FALSE(CvarTreeLoad("projects/demo/wrong.json"));
    EXPECT_TRUE(log.contains("Could not read <" + dir.path() +
                             "projects/demo/wrong.json>: \"branch_name\" is not a string"))
        << log.dump();
    // Saving the root to each path: files that failed to load are held and left untouched, with no
    // ".unreadable" copy beside them, while the missing file is simply written.
    for (const char* name : {"broken.json", "wrong.json", "none.json"}) {
        const std::string path = std::string("projects/demo/") + name;
        EXPECT_TRUE(CvarTreeSave(&cvarTreeRoot, path)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.path() + path + ".unreadable")) << name;
    }
    EXPECT_EQ(dir.read("projects/demo/broken.json"), "{\"branch_name\": \"\", \"variables\": [");
    EXPECT_EQ(dir.read("projects/demo/wrong.json"), "{\"branch_name\": 7}");
    EXPECT_EQ(dir.read("projects/demo/none.json"), CvarTreeToJson(&cvarTreeRoot));
    // Clears the held-file list so later saves to these names are not blocked.
    heldFilesClear();
}

// "variables.json": keys a branch, a parameter or a value does not hold are
// not read, and the next save writes only what the tree holds; nothing is
// kept beside the file.
TEST(CvarJson, KeysTheParameterFileDoesNotHoldAreDroppedAtTheNextSave)
{
    TempDir dir;
    ScopedAssetsBase base(dir.path());
    // Every case loads this file into the root and saves the root back to it.
    const std::string path = "projects/demo/variables.json";
    struct Case {
        const char* text;
        const char* unread;  // the key, as it would be written
        const char* name;    // the parameter read beside it
    };
    const Case cases[] = {
        {R"({"branch_name": "", "comment": "mine", "variables": [{"name": "DroppedTop", "type": 0,
            "value": {"v": 1}}]})",
         "\"comment\"", "DroppedTop"},
        {R"({"branch_name": "", "variables": [{"name": "DroppedGain", "type": 0, "comment": "x",
            "value": {"v": 1}}]})",
         "\"comment\"", "DroppedGain"},
        {R"({"branch_name": "", "variables": [{"name": "DroppedColor", "type": 4,
            "value": {"r": 1, "g": 1, "b": 1, "a": 1, "h": 0}}]})",
         "\"h\"", "DroppedColor"},
        {R"({"branch_name": "", "variables": [{"name": "DroppedCurve", "type": 7,
            "value": {"interpolation": 1, "keys": [{"x": 0, "y": 1, "t": 2}]}}]})",
         "\"t\"", "DroppedCurve"},
        {R"({"branch_name": "", "children": [{"branch_name": "DroppedChild", "note": 1,
            "variables": [{"name": "DroppedInChild", "type": 0, "value": {"v": 1}}]}]})",
         "\"note\"", "DroppedInChild"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write(path, c.text);
        LogCapture log;
        // Loading and saving leave the unknown key unread, so it disappears from the saved file.
        ASSERT_TRUE(CvarTreeLoad(path));
        ASSERT_TRUE(CvarTreeSave(&cvarTreeRoot, path));
        const std::string saved = dir.read(path);
        EXPECT_NE(saved.find(c.name), std::string::npos) << saved;
        EXPECT_EQ(saved.find(c.unread), std::string::npos) << saved;
        // The saved file equals the writer's output, so nothing from the original text was copied
        // through.
        EXPECT_EQ(saved, CvarTreeToJson(&cvarTreeRoot));
        // Nothing beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "projects/demo"),
                                std::filesystem::directory_iterator()),
                  1);
        // Unread keys are dropped without any logged note.
        EXPECT_FALSE(log.contains("not read")) << log.dump();
    }
}
