/*
 * Tests the timeline model: a Sequence's defaults, the project and component items it finds or
 * adds, which projects are active at a frame, the rows it lists for the editing widget, and what
 * the widget's callbacks read and change. Each test builds projects and components through the
 * TimelineTest fixture and calls RebuildRowList before any row query, so the rows reflect the
 * current items and keys. Clip moves read the Shift state through the SequencerShiftHeld hook,
 * which the tests point at a flag kept here. The last test checks that destroying a component
 * removes its item and row and moves the selection with it.
 */
#include "app/sequence.h"

#include "support/log_capture.h"
#include "timeline_fixtures.h"

#include <gtest/gtest.h>

#include <string>

using SequenceModel = TimelineTest;

namespace {

// Collects project names so a list of active projects compares as readable strings and prints
// legibly when a check fails.
std::vector<std::string> names(const std::vector<Project*>& projects)
{
    std::vector<std::string> out;
    for (const Project* project : projects)
        out.push_back(project->name);
    return out;
}

// Reads every row through the widget interface, RowCount then RowLabel, giving the "[NN] name"
// labels the row tests compare whole.
std::vector<std::string> rowLabels(Sequence& sequence)
{
    std::vector<std::string> out;
    for (int row = 0; row < sequence.RowCount(); ++row)
        out.push_back(sequence.RowLabel(row));
    return out;
}

// The Shift state the hook reports; each clip move case sets it before moving.
bool g_shift = false;
// A plain function, so it can be stored in SequencerShiftHeld; the last part of the clip test
// stores nullptr there instead.
bool shiftState()
{
    return g_shift;
}

}  // namespace

TEST_F(SequenceModel, NewSequenceAndItems)
{
    Project* project = addProject("p");
    // Type 36 is passed so the component item's type can be checked against it; RowTypeName maps
    // that type to "Primitive".
    KeyedComponent* component = addComponent(project, "c", 36);
    // A Sequence built directly rather than the global one, so these checks see only its own
    // defaults.
    Sequence sequence;
    EXPECT_EQ(sequence.frame_end, 300);
    EXPECT_EQ(sequence.fps, 100);
    EXPECT_EQ(sequence.frame_current, 0);
    EXPECT_EQ(sequence.selectedRow, -1);
    EXPECT_EQ(sequence.selectedClip, -1);
    EXPECT_EQ(sequence.view_frame_start, 0);
    EXPECT_FLOAT_EQ(sequence.view_frame_range, 0.3f);
    EXPECT_EQ(sequence.expanded, 1);
    EXPECT_EQ(sequence.export_time_to_global, 0);
    EXPECT_EQ(sequence.loop, 0);
    EXPECT_EQ(sequence.FirstFrame(), 0);
    // LastFrame follows frame_end, 300 here, and FirstFrame starts at 0.
    EXPECT_EQ(sequence.LastFrame(), 300);
    EXPECT_EQ(sequence.RowTypeCount(), 9);
    EXPECT_STREQ(sequence.RowTypeName(36), "Primitive");

    // A project item starts with one range over the whole default length, 0 to 300. A second call
    // finds the same object by its project rather than adding another.
    SequenceItem& projectItem = sequence.FindOrAddProjectItem(project);
    EXPECT_EQ(projectItem.type, 0);
    ASSERT_EQ(projectItem.ranges.size(), 1u);
    EXPECT_EQ(projectItem.ranges[0].start, 0);
    EXPECT_EQ(projectItem.ranges[0].end, 300);
    EXPECT_EQ(projectItem.expanded, 1);
    EXPECT_EQ(projectItem.project, project);
    EXPECT_EQ(projectItem.component, nullptr);
    EXPECT_EQ(&sequence.FindOrAddProjectItem(project), &projectItem);

    // A component item takes the component's type and one range, and refers to the component while
    // leaving its project pointer null.
    SequenceItem& componentItem = sequence.FindOrAddComponentItem(component);
    EXPECT_EQ(componentItem.type, 36);
    EXPECT_EQ(componentItem.ranges.size(), 1u);
    EXPECT_EQ(componentItem.component, component);
    EXPECT_EQ(componentItem.project, nullptr);
}

TEST_F(SequenceModel, ReportingLookupsWarnOnceForNewEntries)
{
    Project* project = addProject("alpha");
    KeyedComponent* component = addComponent(project, "glow");
    LogCapture log;
    // The Sequencer lookup reports an item it had to add as a yellow warning naming the project.
    // The repeat call finds the item and stays silent, so exactly one line is expected.
    SequenceItem& projectItem = Sequencer::GetSequenceItemForProject(project);
    Sequencer::GetSequenceItemForProject(project);
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_NE(log.lines()[0].find("\033[33m[Sequencer::GetSequenceItemForProject : "), std::string::npos);
    EXPECT_NE(log.lines()[0].find("\"New project added to sequencer <alpha>\""), std::string::npos);
    EXPECT_EQ(projectItem.ranges.size(), 1u);

    log.clear();
    // The component lookup reports its first call the same way, naming the component.
    SequenceItem& plain = Sequencer::GetSequenceItemForComponent(component);
    Sequencer::GetSequenceItemForComponent(component);
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_NE(log.lines()[0].find("\033[33m[Sequencer::GetSequenceItemForComponent : "), std::string::npos);
    EXPECT_NE(log.lines()[0].find("\"Adding new component to the sequencer:glow\""), std::string::npos);
    // A plain item, which the silent lookup then returns unchanged.
    SequenceItem& found = globalSequence->FindOrAddComponentItem(component);
    EXPECT_EQ(&found, &plain);
    // Unlike an item FindOrAddComponentItem makes itself, this one has type 0, no ranges and no
    // component pointer.
    EXPECT_EQ(found.type, 0);
    EXPECT_TRUE(found.ranges.empty());
    EXPECT_EQ(found.component, nullptr);
}

TEST_F(SequenceModel, ActiveProjects)
{
    // With no projects there is nothing to fall back to, so the list is empty.
    EXPECT_TRUE(GetActiveProjects(0).empty());

    Project* a = addProject("a");
    Project* b = addProject("b");
    Project* c = addProject("c");
    // GetActiveProjects reads the global sequence, so the ranges are set on that one.
    Sequence& sequence = *EnsureGlobalSequence();
    sequence.FindOrAddProjectItem(a).ranges = {{0, 100}};
    // Ranges out of order: the project still comes in list order.
    sequence.FindOrAddProjectItem(b).ranges = {{300, 400}, {50, 150}};
    // An empty range list makes c active at no frame.
    sequence.FindOrAddProjectItem(c).ranges = {};

    struct Case {
        int32_t frame;
        std::vector<std::string> active;
    };
    // Each frame is tested against every range of each project. With these ranges, a holds 0 to
    // 100 and b holds 50 to 150 and 300 to 400.
    const Case cases[] = {
        {0, {"a"}},
        {49, {"a"}},
        {50, {"a", "b"}},
        {100, {"a", "b"}},  // both ends included
        {101, {"b"}},
        {150, {"b"}},
        {151, {"a"}},  // none active: the first project alone
        {-1, {"a"}},
        {400, {"b"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(names(GetActiveProjects(k.frame)), k.active) << "frame " << k.frame;

    // Once c has a range, several projects are active at once, listed in project order: frame 5
    // gives a and c.
    sequence.FindOrAddProjectItem(c).ranges = {{0, 10}};
    EXPECT_EQ(names(GetActiveProjects(5)), (std::vector<std::string>{"a", "c"}));
}

TEST_F(SequenceModel, RowsListTheSelectedProjectsKeyedComponents)
{
    Project* first = addProject("first");
    KeyedComponent* keyed = addComponent(first, "keyed");
    addComponent(first, "plain");
    KeyedComponent* branchKeyed = addComponent(first, "branch");
    Project* second = addProject("second");
    KeyedComponent* elsewhere = addComponent(second, "elsewhere");
    // Only components with keys get a row: "plain" has none, so it is never listed.
    setKeys(&keyed->gain, {{0, 1.0f}});
    setKeys(&branchKeyed->position, {{0, 1.0f}});
    setKeys(&elsewhere->gain, {{0, 1.0f}});

    Sequence sequence;
    // RebuildRowList lists every project row in project order. After the row of the given project
    // only, it lists that project's keyed components, and each label carries the row index in two
    // digits.
    sequence.RebuildRowList(first);
    EXPECT_EQ(rowLabels(sequence),
              (std::vector<std::string>{"[00] first", "[01] keyed", "[02] branch", "[03] second"}));
    EXPECT_EQ(sequence.rows[1]->project, first);
    EXPECT_EQ(sequence.rows[1]->component, keyed);

    // Selecting second moves its keyed component under it and drops first's components from the
    // list.
    sequence.RebuildRowList(second);
    EXPECT_EQ(rowLabels(sequence), (std::vector<std::string>{"[00] first", "[01] second", "[02] elsewhere"}));

    // The last key deleted: the row goes, the item stays.
    GetOrCreateKeyframeTrack(&branchKeyed->position).keys.clear();
    sequence.RebuildRowList(first);
    EXPECT_EQ(rowLabels(sequence), (std::vector<std::string>{"[00] first", "[01] keyed", "[02] second"}));
    EXPECT_NE(sequence.FindComponentItem(branchKeyed), nullptr);

    // With no project selected, only project rows remain.
    sequence.RebuildRowList(nullptr);
    EXPECT_EQ(rowLabels(sequence), (std::vector<std::string>{"[00] first", "[01] second"}));
}

TEST_F(SequenceModel, WidgetOperationsOnProjectAndComponentRows)
{
    Project* project = addProject("demo");
    KeyedComponent* component = addComponent(project, "noise", 36);  // an object component
    // Three keyed parameters on the component row; its extra height checked below is 45 while it
    // is expanded.
    setKeys(&component->gain, {{0, 1.0f}});
    setKeys(&component->color, {{0, 1.0f}});
    setKeys(&component->position, {{0, 1.0f}});
    Sequence sequence;
    // Two ranges, so the project row has two clips.
    sequence.FindOrAddProjectItem(project).ranges = {{10, 20}, {40, 90}};
    sequence.RebuildRowList(project);
    ASSERT_EQ(sequence.RowCount(), 2);

    // Project and component rows carry different label colours, compared here as the values the
    // code returns.
    EXPECT_EQ(sequence.RowLabelColour(0), 0xFF7399CCu);
    EXPECT_EQ(sequence.RowLabelColour(1), 0xFFB3F4FFu);
    EXPECT_EQ(sequence.RowIndent(1), 0);
    EXPECT_EQ(sequence.ClipCount(0), 2);
    EXPECT_EQ(sequence.ClipCount(1), 1);  // its own copy until GetClip

    int start = -1, end = -1, type = -1;
    uint32_t colour = 0;
    // On a project row, GetClip reads the project's own range: clip 1 is 40 to 90, with type 0.
    sequence.GetClip(0, 1, &start, &end, &type, &colour);
    EXPECT_EQ(std::vector<int>({start, end, type}), std::vector<int>({40, 90, 0}));
    EXPECT_EQ(colour, 0xFF7399CCu);
    // On a component row, GetClip first copies the project's ranges into the row. That is why the
    // count rises to 2 afterwards, and why the clip carries the component's type 36.
    sequence.GetClip(1, 1, &start, &end, &type, &colour);
    EXPECT_EQ(std::vector<int>({start, end, type}), std::vector<int>({40, 90, 36}));
    EXPECT_EQ(colour, 0xFF597A80u);
    EXPECT_EQ(sequence.ClipCount(1), 2);
    sequence.GetClip(1, 0, nullptr, nullptr, nullptr, nullptr);  // every out is optional

    // A change to a component row lasts until its next GetClip.
    sequence.SetClipStart(1, 0, 12);
    // The end change goes to the project row's range and the start change to the component row's
    // copy. The next GetClip on the component row recopies, so start comes back as 10 and end as
    // 25.
    sequence.SetClipEnd(0, 0, 25);
    sequence.GetClip(1, 0, &start, &end, nullptr, nullptr);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 25);

    // The project lost a range since the widget counted them: no stale read.
    sequence.FindOrAddProjectItem(project).ranges = {{5, 6}};
    // Reset, so the check sees what GetClip writes rather than values left from before.
    start = end = -1;
    // Clip 1 no longer exists: GetClip writes 0 and 0 rather than reading past the one remaining
    // range.
    sequence.GetClip(1, 1, &start, &end, nullptr, nullptr);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);

    // Only the component row has extra height, and only while expanded. ToggleRowExpanded returns
    // the new state, false then true.
    EXPECT_EQ(sequence.RowExtraHeight(0), 0);
    EXPECT_EQ(sequence.RowExtraHeight(1), 45);
    EXPECT_FALSE(sequence.ToggleRowExpanded(1));
    EXPECT_EQ(sequence.RowExtraHeight(1), 0);
    EXPECT_TRUE(sequence.ToggleRowExpanded(1));

    // A scene component's colours: another category, another hue.
    KeyedComponent* player = addComponent(project, "player", 0);
    setKeys(&player->gain, {{0, 1.0f}});
    // A rebuild is needed before the new keyed component gets its row, the third.
    sequence.RebuildRowList(project);
    sequence.GetClip(2, 0, nullptr, nullptr, nullptr, &colour);
    EXPECT_EQ(colour, 0xFF806F59u);
    EXPECT_EQ(sequence.RowLabelColour(2), 0xFFFFDEB3u);
}

TEST_F(SequenceModel, LongLabelsAreCutAtTheBuffer)
{
    // 600 characters, longer than a row label can hold.
    Project* project = addProject(std::string(600, 'x'));
    Sequence sequence;
    sequence.RebuildRowList(project);
    std::string label = sequence.RowLabel(0);
    // The label, index prefix included, is cut to 511 characters.
    EXPECT_EQ(label.size(), 511u);
    EXPECT_EQ(label.substr(0, 6), "[00] x");
}

TEST_F(SequenceModel, ClipMovesCarryKeysOnlyWithShift)
{
    struct Case {
        const char* what;
        bool shift;
        int row;
        int delta;
        std::vector<int32_t> frames;
        float valueAtZero;
    };
    // Third case traced: with Shift held and a delta of -50, keys 10, 20 and 80 go to -40, -30 and
    // 30. The first two both become 0, and the one from 20, with value 2, is kept, so frame 0
    // evaluates to 2.
    const Case cases[] = {
        {"no shift: keys stay", false, 0, -50, {10, 20, 80}, 0.0f},
        {"shift: keys follow the clip", true, 0, 30, {40, 50, 110}, 0.0f},
        {"shift: frames below 0 become 0, the latest key wins", true, 0, -50, {0, 30}, 2.0f},
        {"shift on a component row: keys stay", true, 1, -50, {10, 20, 80}, 0.0f},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh project list so keys moved in one case do not carry into
        // the next.
        ProjectList.clear();
        Project* project = addProject("p");
        KeyedComponent* component = addComponent(project, "c");
        Project* other = addProject("other");
        // A keyed component of another project, never listed under p's rows; its key at 20 must
        // stay put in every case.
        KeyedComponent* notListed = addComponent(other, "d");
        setKeys(&component->gain, {{10, 1.0f}, {20, 2.0f}, {80, 3.0f}});
        setKeys(&notListed->gain, {{20, 1.0f}});
        Sequence sequence;
        sequence.RebuildRowList(project);
        g_shift = c.shift;
        // Installed on every pass; the move reads the hook when it runs.
        SequencerShiftHeld = shiftState;

        // Row 0 is p's project row and row 1 its component row; clip 0 is the first range.
        sequence.OnClipMoved(c.row, 0, c.delta);
        EXPECT_EQ(keyFrames(&component->gain), c.frames) << c.what;
        EXPECT_EQ(keyFrames(&notListed->gain), (std::vector<int32_t>{20})) << c.what;
        if (c.frames.front() == 0) {
            EXPECT_EQ(EvaluateKeyframes(&component->gain, 0)[0], c.valueAtZero) << c.what;
        }
    }

    // Without a UI to ask, Shift is not held.
    Project* project = addProject("q");
    KeyedComponent* component = addComponent(project, "c");
    setKeys(&component->gain, {{10, 1.0f}});
    Sequence sequence;
    sequence.RebuildRowList(project);
    // With the hook null, the move is treated as one without Shift, so the key stays at 10.
    SequencerShiftHeld = nullptr;
    sequence.OnClipMoved(0, 0, 5);
    EXPECT_EQ(keyFrames(&component->gain), (std::vector<int32_t>{10}));
}

// ---- Items never outlive what they refer to ----

TEST_F(SequenceModel, ADestroyedComponentLeavesNoItemOrRow)
{
    Project* project = addProject("p");
    KeyedComponent* gone = addComponent(project, "gone");
    KeyedComponent* kept = addComponent(project, "kept");
    setKeys(&gone->gain, {{0, 1.0f}});
    setKeys(&kept->gain, {{5, 1.0f}});
    // The global sequence is used because destroying a component must reach the sequence that
    // holds its item.
    Sequence& sequence = *EnsureGlobalSequence();
    sequence.RebuildRowList(project);
    ASSERT_EQ(sequence.RowCount(), 3);
    // Selects the kept component's row, which moves up by one once the row above it goes.
    sequence.selectedRow = 2;
    sequence.selectedClip = 0;

    // The item and row go at once; no RebuildRowList call is made before the checks.
    destroyComponent(project, gone);
    EXPECT_EQ(sequence.FindComponentItem(gone), nullptr);
    EXPECT_EQ(rowLabels(sequence), (std::vector<std::string>{"[00] p", "[01] kept"}));
    EXPECT_EQ(sequence.selectedRow, 1) << "the selection follows its row";
    EXPECT_EQ(sequence.selectedClip, 0);

    // When the selected row itself goes, the row and clip selections both reset to -1.
    destroyComponent(project, kept);
    EXPECT_EQ(sequence.RowCount(), 1);
    EXPECT_EQ(sequence.selectedRow, -1);
    EXPECT_EQ(sequence.selectedClip, -1);
    EXPECT_TRUE(sequence.componentItems.empty());

    // A new component never inherits an earlier one's item or keys.
    for (int i = 0; i < 8; ++i) {
        // Each fresh component is checked for an item, and for keys on its gain, right after it is
        // added.
        KeyedComponent* fresh = addComponent(project, "fresh");
        EXPECT_EQ(sequence.FindComponentItem(fresh), nullptr);
        EXPECT_FALSE(HasKeyframes(&fresh->gain));
    }
}
