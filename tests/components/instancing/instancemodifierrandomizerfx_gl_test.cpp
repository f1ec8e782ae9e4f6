/*
 * Drives the instance modifier randomizer through its GL parameter block and through the
 * replicators it modifies. Each test builds components with make, sets their Cvars with parameter,
 * and calls Update. It then reads the 128-byte block back word by word, or reads the replicator's
 * instance transforms and colours from their GL buffers. SetUp resets curveTextureNextRow, the
 * shared counter that hands each Update its curve row. Tests that update several times reset it
 * again, so the curve row word stays comparable between runs. Links made with LinkProject decide
 * which randomizers a replicator applies, and in which order.
 */
#include "components/instancing/instancemodifierrandomizerfx.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/replicatorfx.h"

#include "../../renderer/deferred_fixture.h"
#include "engine/api/half_float.h"
#include "../../renderer/link_fixtures.h"
#include "../scene/buffer_label.h"
#include "../scene/scene_component_fixtures.h"
#include "graph/graph_evaluation.h"
#include "graph/component_types.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/modifier_injection.h"
#include "scene/curve_texture.h"
#include "support/log_capture.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace gl;

namespace {

// These index ComponentTypeTable in make; they are passed as the type argument when creating
// replicators and randomizers.
constexpr int32_t kReplicator = 30;
constexpr int32_t kRandomizer = 63;

// Reads the first count elements of type T from the start of a GL buffer, for example 2 × 12
// floats for two row-major 3 × 4 instance transforms.
template <class T>
std::vector<T> readBack(const GFXAPI::Buffer* buffer, size_t count)
{
    std::vector<T> values(count);
    glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(count * sizeof(T)), values.data());
    return values;
}

// The block as the GPU holds it, a word at a time.
struct Block {
    // The block is laid out std140: each vec3 takes 12 bytes and is followed by a 4-byte scalar in
    // the same 16-byte slot, such as the curve row at 12 after the vec3 at 0.
    uint8_t bytes[128];
    float f(size_t offset) const
    {
        float v;
        // memcpy rather than a pointer cast reads a word from any byte offset without breaking
        // aliasing or alignment rules.
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
    int32_t i(size_t offset) const
    {
        int32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
    std::vector<float> vec3(size_t offset) const { return {f(offset), f(offset + 4), f(offset + 8)}; }
};

class RandomizerGLTest : public DeferredTest {
protected:
    // instancingComponentsRegister is called before any make, and the curve row counter starts at
    // 0, so each test's first Update gets row 0.
    void SetUp() override
    {
        DeferredTest::SetUp();
        instancingComponentsRegister();
        curveTextureNextRow = 0;
    }

    EngineComponent* make(int32_t type, const std::string& name)
    {
        // The factory's component goes to the fixture's project through adopt, which also returns
        // it for the test to use.
        return project.adopt(ComponentTypeTable[type].factory(name));
    }
    static Cvar* parameter(EngineComponent* component, const std::string& name)
    {
        // Records a failure naming the missing parameter, so a misspelt Cvar name shows up in the
        // test output.
        Cvar* cvar = CvarTreeNode::FindCvar(name, component->GetParameterTree());
        EXPECT_NE(cvar, nullptr) << name;
        return cvar;
    }
    // One Update must add exactly one render list item. The block is read back only after it, so
    // the words hold what this Update uploaded.
    static Block update(EngineComponent* randomizer)
    {
        RenderList list;
        randomizer->Update(list, Timestep{});
        EXPECT_EQ(list.items.size(), 1u);
        Block block;
        const GFXAPI::Buffer* buffer = static_cast<instancemodifierrandomizerfx*>(randomizer)->Block();
        glGetNamedBufferSubData(buffer->glName, 0, 128, block.bytes);
        return block;
    }

    LinkProject project;
};

}  // namespace

TEST_F(RandomizerGLTest, DefaultBlockAndRecord)
{
    EngineComponent* randomizer = make(kRandomizer, "Rand1");
    const auto* record = static_cast<const ModifierInjection*>(randomizer->outputs.at(0)->payload);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pinType, PinType::InstanceModifier);
    EXPECT_EQ(record->name, "instancemodifierrandomizerfx/Rand1");
    EXPECT_EQ(record->applyTemplate, "\n\n{\n\tinstance_modifier_randomizer({Name}_params, instance, id);\n}\n\n");
    EXPECT_EQ(record->declarationTemplate,
              "\n\n#include <shaders/instance_modifiers/randomizer_inl.comp>\n\nlayout (std140, row_major) buffer "
              "{Name}\n{\n\tInstanceModifierRandomizer_Params {Name}_params;\n};\n\n");
    // No block in the record until the graph is loaded; the factory made the
    // block with its GL store, named after the node.
    EXPECT_EQ(record->parameterBlock, nullptr);
    EXPECT_EQ(bufferLabel(static_cast<instancemodifierrandomizerfx*>(randomizer)->Block()),
              "instancemodifierrandomizerfx/Rand1");
    // The record gets its parameter block only when the configuration is loaded, which the null
    // check above and the equality below pin down.
    randomizer->OnConfigurationLoaded();
    EXPECT_EQ(record->parameterBlock, static_cast<instancemodifierrandomizerfx*>(randomizer)->Block());

    const Block block = update(randomizer);
    EXPECT_EQ(bufferLabel(record->parameterBlock), "instancemodifierrandomizerfx/Rand1");
    // Defaults word by word: position, falloff half extents, rotation and scale words, then
    // randomization input, gradient row at 108 (-1, none) and Randomness as the last float.
    EXPECT_EQ(block.vec3(0), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(block.i(12), 0);  // the frame's first curve row
    EXPECT_EQ(block.vec3(16), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(block.i(28), 0);
    EXPECT_EQ(block.vec3(32), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(block.i(44), 0);
    EXPECT_EQ(block.vec3(48), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(block.i(60), 0);
    EXPECT_EQ(block.vec3(64), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(block.i(76), 0);
    EXPECT_FLOAT_EQ(block.f(80), 0.017453292f);
    EXPECT_FLOAT_EQ(block.f(88), 0.017453292f);
    EXPECT_EQ(block.i(92), 0);
    EXPECT_EQ(block.vec3(96), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(block.i(108), -1);
    EXPECT_EQ(block.vec3(112), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(block.f(124), 1.0f);
}

TEST_F(RandomizerGLTest, ParametersReachTheirWords)
{
    EngineComponent* randomizer = make(kRandomizer, "Rand1");
    // Each parameter below goes to a distinct word, so a swapped offset fails one of the checks
    // that follow.
    parameter(randomizer, "Rotation Modifier Range")->SetVec3({90.0f, 180.0f, 45.0f});
    parameter(randomizer, "Randomization Input")->value[0] = 2.0f;
    parameter(randomizer, "Falloff Radius")->SetVec3({2.0f, 3.0f, 4.0f});
    parameter(randomizer, "Position")->SetVec3({1.0f, 0.0f, -1.0f});
    parameter(randomizer, "Replace Position")->value[0] = 1.0f;
    parameter(randomizer, "Inverse Falloff")->value[0] = 0.6f;

    auto gradient = std::make_unique<ColorGradient>();
    gradient->textureRow = 2;
    ResourceManagerStorage::AddGradient(CurrentStorage, "sunset", std::move(gradient));
    parameter(randomizer, "Color Gradient")->text = "sunset";

    Block block = update(randomizer);
    // Rotation ranges reach the block in radians: 90, 180 and 45 degrees become pi/2, pi and pi/4.
    EXPECT_EQ(block.vec3(80), (std::vector<float>{1.5707964f, 3.1415927f, 0.7853982f}));
    EXPECT_EQ(block.i(92), 2);
    // The falloff words hold half of "Falloff Radius": 2, 3, 4 become 1, 1.5, 2.
    EXPECT_EQ(block.vec3(16), (std::vector<float>{1.0f, 1.5f, 2.0f}));
    EXPECT_EQ(block.vec3(0), (std::vector<float>{1.0f, 0.0f, -1.0f}));
    // An "Inverse Falloff" of 0.6 reaches its word as 1.
    EXPECT_EQ(block.i(76), 1);
    EXPECT_EQ(block.i(28), 1);
    EXPECT_EQ(block.i(108), 2);
    // Each Update samples the curve into a row of its own.
    EXPECT_EQ(block.i(12), 0);

    // The falloff matrix is row-major with the translation in the last column: the diagonal holds
    // the full radius (2, 3, 4), and the fourth column holds "Position" (1, 0, -1).
    const Matrix f = static_cast<instancemodifierrandomizerfx*>(randomizer)->FalloffMatrix();
    EXPECT_EQ(std::vector<float>(f.m, f.m + 16),
              (std::vector<float>{2, 0, 0, 1, 0, 3, 0, 0, 0, 0, 4, -1, 0, 0, 0, 1}));

    // Cleared, unknown, or of another kind: no gradient.
    struct Case {
        std::string name;
        bool warns;
    };
    // A texture with this name exists, so looking it up as a gradient finds the wrong kind and
    // warns. An empty or unknown name gives -1 silently.
    ResourceManagerStorage::AddTexture(CurrentStorage, "stone", nullptr);
    for (const Case& c : {Case{"", false}, Case{"nowhere", false}, Case{"stone", true}}) {
        SCOPED_TRACE(c.name);
        parameter(randomizer, "Color Gradient")->text = c.name;
        LogCapture log;
        block = update(randomizer);
        EXPECT_EQ(block.i(108), -1);
        EXPECT_EQ(log.contains("found but with different type"), c.warns) << log.dump();
    }
    // Four Updates ran without a reset, taking curve rows 0, 1, 2 and 3, so the last block names
    // row 3.
    EXPECT_EQ(block.i(12), 3);
}

// "Randomization Input" reaches its word truncated toward zero; a value past
// the 32-bit range (a project file can hold one) as the nearest end.
TEST_F(RandomizerGLTest, RandomizationInputIsTruncated)
{
    EngineComponent* randomizer = make(kRandomizer, "Rand1");
    // Each float goes through Update to the integer word at offset 92; NaN must give 0, and
    // out-of-range values the nearest 32-bit limit.
    const struct {
        float value;
        int32_t word;
    } cases[] = {{1.9f, 1}, {2.0f, 2}, {-1.5f, -1}, {7.0f, 7}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN},
                 {std::nanf(""), 0}};
    // The same component is updated for every case, so each case also shows that the word follows
    // the latest value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        parameter(randomizer, "Randomization Input")->value[0] = c.value;
        EXPECT_EQ(update(randomizer).i(92), c.word);
    }
}

TEST_F(RandomizerGLTest, RandomnessChangesOnlyItsWord)
{
    EngineComponent* randomizer = make(kRandomizer, "Rand1");
    // Loading the configuration first gives both Updates the same attached block.
    randomizer->OnConfigurationLoaded();
    const Block before = update(randomizer);
    parameter(randomizer, "Randomness")->value[0] = 50.0f;
    // Without this reset the second Update would take curve row 1, and the word at offset 12 would
    // differ from the first block.
    curveTextureNextRow = 0;  // the next frame
    const Block after = update(randomizer);
    // Every word before offset 124 must stay identical bit for bit; only the Randomness float at
    // 124 may change.
    for (size_t offset = 0; offset < 124; offset += 4)
        EXPECT_EQ(after.i(offset), before.i(offset)) << offset;
    EXPECT_EQ(after.f(124), 50.0f);
}

// Two randomizers on one replicator run in link order, each reading its own
// block: the first puts every instance at its position base, the second adds
// its own to that. The second, linked to another replicator as well, adds
// its base there too.
TEST_F(RandomizerGLTest, ChainedRandomizersRunInLinkOrderWithTheirOwnBlocks)
{
    EngineComponent* place = make(kRandomizer, "Place");
    EngineComponent* shift = make(kRandomizer, "Shift");
    for (EngineComponent* randomizer : {place, shift}) {
        // Randomness 0, a huge falloff radius and a flat curve at 1 give every instance weight 1.
        // Each randomizer therefore applies exactly its base values.
        parameter(randomizer, "Randomness")->value[0] = 0.0f;
        parameter(randomizer, "Falloff Radius")->SetVec3({1000.0f, 1000.0f, 1000.0f});
        parameter(randomizer, "Falloff Curve")->curve->points = {{0.0f, 1.0f}, {1.0f, 1.0f}};
        randomizer->OnConfigurationLoaded();
    }
    parameter(place, "Replace Position")->value[0] = 1.0f;
    parameter(place, "Position Modifier Base")->SetVec3({1.0f, 2.0f, 3.0f});
    parameter(shift, "Position Modifier Base")->SetVec3({10.0f, 0.0f, 0.0f});

    EngineComponent* both = make(kReplicator, "Both");
    EngineComponent* alone = make(kReplicator, "Alone");
    for (EngineComponent* replicator : {both, alone}) {
        // Two replicas 4 apart, centred on the origin, sit at x = -2 and x = 2.
        parameter(replicator, "replicas")->SetVec3({2.0f, 1.0f, 1.0f});
        parameter(replicator, "instance position")->SetVec3({4.0f, 0.0f, 0.0f});
    }
    // place is linked before shift on "Both", and this link order is the order they run in.
    LinkProject::link(both->FindInput("im"), place->outputs.at(0)->id);
    LinkProject::link(both->FindInput("im"), shift->outputs.at(0)->id);
    LinkProject::link(alone->FindInput("im"), shift->outputs.at(0)->id);
    RenderList list;
    // Randomizers update before the replicators, so their blocks are uploaded before the
    // replicators apply them.
    for (EngineComponent* component : {place, shift, both, alone})
        component->Update(list, Timestep{});

    auto translations = [](EngineComponent* replicator) {
        const std::vector<float> rows =
            readBack<float>(static_cast<replicatorfx*>(replicator)->Instances()->transforms, 2 * 12);
        // Elements 3, 7 and 11 of each 12-float row-major transform are its x, y and z
        // translation.
        return std::vector<float>{rows[3], rows[7], rows[11], rows[15], rows[19], rows[23]};
    };
    // On "Both", place replaces each position with (1, 2, 3), and shift then adds 10 to x, giving
    // (11, 2, 3) for both replicas. "Alone" only gets shift's +10: -2 and 2 become 8 and 12.
    EXPECT_EQ(translations(both), (std::vector<float>{11, 2, 3, 11, 2, 3}));
    EXPECT_EQ(translations(alone), (std::vector<float>{8, 0, 0, 12, 0, 0}));
}

// Nothing that is evaluated links it: no Update, so its block keeps the last
// upload; a generator evaluated in a frame brings it in first.
TEST_F(RandomizerGLTest, OnlyAnEvaluatedGeneratorBringsItIn)
{
    EngineComponent* randomizer = make(kRandomizer, "Rand1");
    randomizer->OnConfigurationLoaded();
    const Block uploaded = update(randomizer);
    parameter(randomizer, "Randomness")->value[0] = 7.0f;
    RenderList alone;
    // The project graph has no root yet, so nothing reaches the randomizer and the list stays
    // empty.
    evaluate_project_graph(alone, Timestep{});
    EXPECT_TRUE(alone.items.empty());
    const GFXAPI::Buffer* block = static_cast<instancemodifierrandomizerfx*>(randomizer)->Block();
    float randomness = 0.0f;
    // Only the Randomness float at offset 124 is read back. It must still hold the upload from
    // before the edit to 7.
    glGetNamedBufferSubData(block->glName, 124, 4, &randomness);
    EXPECT_EQ(randomness, uploaded.f(124));

    EngineComponent* replicator = make(kReplicator, "Grid");
    LinkProject::link(replicator->FindInput("im"), randomizer->outputs.at(0)->id);
    // A FrameRoot linked to the replicator's output makes the evaluated graph reach the
    // replicator, and through its "im" input the randomizer. The randomizer updates and owns the
    // single list item.
    auto* root = project.adopt(new FrameRoot);
    LinkProject::link(root->fx, replicator->outputs.at(0)->id);
    RenderList linked;
    evaluate_project_graph(linked, Timestep{});
    ASSERT_EQ(linked.items.size(), 1u);
    EXPECT_EQ(linked.items[0].owner, randomizer);
    glGetNamedBufferSubData(block->glName, 124, 4, &randomness);
    EXPECT_EQ(randomness, 7.0f);
}

// A 4 x 4 grid moved by random offsets within the position range, with a
// falloff of 1 everywhere; rotation and scale stay as they were.
TEST_F(RandomizerGLTest, RandomisedGridStaysWithinItsRanges)
{
    EngineComponent* replicator = make(kReplicator, "Grid");
    EngineComponent* randomizer = make(kRandomizer, "Rand1");
    parameter(replicator, "replicas")->SetVec3({4.0f, 4.0f, 1.0f});
    parameter(replicator, "instance position")->SetVec3({10.0f, 10.0f, 0.0f});
    parameter(randomizer, "Falloff Radius")->SetVec3({1000.0f, 1000.0f, 1000.0f});
    parameter(randomizer, "Falloff Curve")->curve->points = {{0.0f, 1.0f}, {1.0f, 1.0f}};
    parameter(randomizer, "Position Modifier Base")->SetVec3({0.0f, 0.0f, 5.0f});
    parameter(randomizer, "Position Modifier Range")->SetVec3({1.0f, 2.0f, 3.0f});
    parameter(randomizer, "Rotation Modifier Range")->SetVec3({0.0f, 0.0f, 0.0f});
    parameter(randomizer, "Scale Modifier Range")->SetVec3({0.0f, 0.0f, 0.0f});
    randomizer->OnConfigurationLoaded();
    InputPin* im = replicator->FindInput("im");
    LinkProject::link(im, randomizer->outputs.at(0)->id);

    auto run = [&] {
        RenderList list;
        // Each run restarts at curve row 0, so repeated runs upload identical blocks and can be
        // compared exactly.
        curveTextureNextRow = 0;
        randomizer->Update(list, Timestep{});
        replicator->Update(list, Timestep{});
        return readBack<float>(static_cast<replicatorfx*>(replicator)->Instances()->transforms, 16 * 12);
    };
    const std::vector<float> first = run();
    const float range[3] = {1.0f, 2.0f, 3.0f};
    const float base[3] = {0.0f, 0.0f, 5.0f};
    float spread[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const float* rows = &first[size_t(i) * 12];
        // Four replicas spaced 10 apart and centred sit at -15, -5, 5 and 15. Column i % 4 gives
        // x, row i / 4 gives y, and z stays 0.
        const float placed[3] = {-15.0f + 10.0f * float(i % 4), -15.0f + 10.0f * float(i / 4), 0.0f};
        for (int axis = 0; axis < 3; ++axis) {
            // The random part of the offset is what remains after removing the grid position and
            // the base; it must lie within the range on that axis.
            const float moved = rows[4 * axis + 3] - placed[axis] - base[axis];
            EXPECT_LE(std::abs(moved), range[axis] + 1e-4f) << axis;
            spread[axis] = std::max(spread[axis], std::abs(moved));
            // With rotation and scale ranges of 0, the diagonal of each basis stays 1.
            EXPECT_NEAR(rows[4 * axis + axis], 1.0f, 1e-6f);
        }
    }
    // Random, not a shift: the offsets differ per instance and use the range.
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_GT(spread[axis], range[axis] * 0.3f) << axis;
    // A uniform shift would give instance 1 (10 further along x) the same x offset as instance 0;
    // the random offsets make them differ.
    EXPECT_NE(first[3], first[12 + 3] - 10.0f);

    // The same seeds give the same set; editing a value builds no program.
    const size_t programs = instanceModifierProgramCacheSize();
    EXPECT_EQ(run(), first);
    parameter(randomizer, "Randomness")->value[0] = 0.0f;
    const std::vector<float> still = run();
    EXPECT_EQ(instanceModifierProgramCacheSize(), programs);
    // With Randomness 0 each offset is exactly its base: instance 0 sits at x -15 plus base 0, and
    // at z 0 plus base 5.
    EXPECT_EQ(still[3], -15.0f);
    EXPECT_EQ(still[11], 5.0f);
}

// Outside the falloff volume an instance keeps its transform and colour to
// the bit, inside it is moved, turned and scaled; "Inverse Falloff" swaps
// the two sets. A row of four cubes at x -15, -5, 5, 15 and a volume of half
// extent 6 about the origin.
TEST_F(RandomizerGLTest, OnlyInstancesInsideTheFalloffChange)
{
    EngineComponent* replicator = make(kReplicator, "Row");
    EngineComponent* randomizer = make(kRandomizer, "Rand1");
    parameter(replicator, "replicas")->SetVec3({4.0f, 1.0f, 1.0f});
    parameter(replicator, "instance position")->SetVec3({10.0f, 0.0f, 0.0f});
    // A radius of 12 gives half extent 6, so only the cubes at x -5 and 5 lie inside the volume.
    parameter(randomizer, "Falloff Radius")->SetVec3({12.0f, 12.0f, 12.0f});
    parameter(randomizer, "Falloff Curve")->curve->points = {{0.0f, 1.0f}, {1.0f, 1.0f}};
    parameter(randomizer, "Rotation Modifier Range")->SetVec3({90.0f, 90.0f, 90.0f});
    parameter(randomizer, "Scale Modifier Range")->SetVec3({0.5f, 0.5f, 0.5f});
    randomizer->OnConfigurationLoaded();
    LinkProject::link(replicator->FindInput("im"), randomizer->outputs.at(0)->id);

    // Colours are stored as half floats; every channel of every instance must stay 1, inside the
    // volume or not.
    const uint16_t one = floatToHalf(1.0f);
    for (const bool inverse : {false, true}) {
        SCOPED_TRACE(inverse);
        parameter(randomizer, "Inverse Falloff")->value[0] = inverse ? 1.0f : 0.0f;
        RenderList list;
        curveTextureNextRow = 0;
        randomizer->Update(list, Timestep{});
        replicator->Update(list, Timestep{});
        const InstanceBuffers* set = static_cast<replicatorfx*>(replicator)->Instances();
        const std::vector<float> transforms = readBack<float>(set->transforms, 4 * 12);
        const std::vector<uint16_t> colours = readBack<uint16_t>(set->colors, 4 * 4);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const std::vector<float> rows(transforms.begin() + i * 12, transforms.begin() + (i + 1) * 12);
            const float x = -15.0f + 10.0f * float(i);
            const std::vector<float> placed = {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0};
            // Inverse Falloff flips which instances count as inside: the middle two normally, the
            // outer two when inverse.
            const bool inside = (i == 1 || i == 2) != inverse;
            if (inside)
                EXPECT_NE(rows, placed);
            else
                EXPECT_EQ(rows, placed);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(colours[size_t(i) * 4 + size_t(c)], one);
        }
    }
}

// With no randomness every amount is its base, so each instance's change is
// a formula of its falloff weight w (the linear default curve over the
// half extents about the volume's centre): moved by base x w (or towards the
// base by w), turned by Ry Rx Rz of the base angles x w after its own basis
// and scaled by 1 + (base - 1) x w (or its basis blended into those by w).
// The replicated row is turned and scaled unequally, the volume off-centre.
TEST_F(RandomizerGLTest, WithoutRandomnessEachInstanceMovesTurnsAndScalesByItsFalloffWeight)
{
    EngineComponent* replicator = make(kReplicator, "Row");
    EngineComponent* randomizer = make(kRandomizer, "Rand1");
    parameter(replicator, "replicas")->SetVec3({5.0f, 2.0f, 1.0f});
    parameter(replicator, "instance position")->SetVec3({3.0f, 2.0f, 0.0f});
    parameter(replicator, "instance rotation")->SetVec3({10.0f, 20.0f, 30.0f});
    parameter(replicator, "instance scale")->SetVec3({1.5f, 0.5f, 1.0f});
    parameter(randomizer, "Randomness")->value[0] = 0.0f;
    parameter(randomizer, "Position")->SetVec3({1.0f, 0.5f, 0.0f});
    parameter(randomizer, "Falloff Radius")->SetVec3({16.0f, 6.0f, 10.0f});
    parameter(randomizer, "Position Modifier Base")->SetVec3({1.0f, -2.0f, 0.5f});
    parameter(randomizer, "Rotation Modifier Base")->SetVec3({40.0f, -30.0f, 60.0f});
    parameter(randomizer, "Scale Modifier Base")->SetVec3({0.5f, 2.0f, 1.5f});
    randomizer->OnConfigurationLoaded();
    const InstanceBuffers* set = static_cast<replicatorfx*>(replicator)->Instances();

    auto run = [&](bool modified) {
        RenderList list;
        curveTextureNextRow = 0;
        if (modified)
            randomizer->Update(list, Timestep{});
        replicator->Update(list, Timestep{});
        return readBack<float>(set->transforms, 10 * 12);
    };
    // The baseline is taken before the link, so it holds the replicator's own transforms without
    // the randomizer.
    const std::vector<float> placed = run(false);
    LinkProject::link(replicator->FindInput("im"), randomizer->outputs.at(0)->id);
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        parameter(randomizer, "Replace Rotation/Scale")->value[0] = replace ? 1.0f : 0.0f;
        parameter(randomizer, "Replace Position")->value[0] = replace ? 1.0f : 0.0f;
        const std::vector<float> changed = run(true);
        int weighted = 0;
        for (size_t i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            const float* before = &placed[i * 12];
            const float* after = &changed[i * 12];
            const double at[3] = {before[3], before[7], before[11]};
            // d is the distance from the volume's centre (1, 0.5, 0), with each axis divided by
            // half of "Falloff Radius" (8, 3, 5). A translation of (5, 0.5, 0) gives d = 4/8 =
            // 0.5.
            const double d = std::sqrt(std::pow((at[0] - 1.0) / 8.0, 2) + std::pow((at[1] - 0.5) / 3.0, 2) +
                                       std::pow(at[2] / 5.0, 2));
            // The default curve is linear, so the weight is 1 - d inside and 0 outside: d = 0.5
            // gives w = 0.5 and an x scale of 1 + (0.5 - 1) × 0.5 = 0.75.
            const double w = d < 1.0 ? 1.0 - d : 0.0;
            // At least three instances must have a partial weight, so the formulas are checked
            // between the endpoints as well as at 0 and 1.
            weighted += w > 0.1 && w < 0.9 ? 1 : 0;
            Matrix turn;
            Matrix::FromEulerDegrees(turn, float(40.0 * w), float(-30.0 * w), float(60.0 * w));
            const double scale[3] = {1.0 + (0.5 - 1.0) * w, 1.0 + (2.0 - 1.0) * w, 1.0 + (1.5 - 1.0) * w};
            const double base[3] = {1.0, -2.0, 0.5};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) {
                    double expected = 0.0;
                    if (w <= 0.0) {
                        expected = before[r * 4 + k];
                    } else if (replace) {
                        // In replace mode the basis blends by w from its own value towards the
                        // turned and scaled one.
                        expected = (1 - w) * before[r * 4 + k] + w * turn.m[4 * r + k] * scale[k];
                    } else {
                        // Otherwise the instance's basis is multiplied by the turn, and each
                        // column k is scaled by scale[k].
                        for (int j = 0; j < 3; ++j)
                            expected += before[r * 4 + j] * turn.m[4 * j + k] * scale[k];
                    }
                    EXPECT_NEAR(after[r * 4 + k], expected, 2e-3) << r << "," << k;
                }
                // The translation is unchanged at w = 0. In replace mode it blends towards the
                // base by w; otherwise it moves by base × w.
                const double moved = w <= 0.0 ? at[r] : replace ? (1 - w) * at[r] + w * base[r] : at[r] + base[r] * w;
                EXPECT_NEAR(after[r * 4 + 3], moved, 2e-3) << r;
            }
        }
        EXPECT_GE(weighted, 3);
    }
}
