/*
 * Tests particle graph nodes against a live GL context. It checks which input changes a modifier
 * or emitter reports to the container it feeds, and how the emission helper turns a rate into
 * whole particles per frame. It also checks the byte layout of the primitive emitter's and
 * colorize modifier's parameter blocks, and how many 128-slot mesh instances a capacity yields.
 * The helpers read typed values out of raw block bytes and look up parameters by name, and a
 * Listener records every pin id it is told about.
 */
#include "components/particles/particle_draw.h"
#include "components/particles/particle_node.h"
#include "components/particles/particleemitterprimitivefx.h"
#include "components/particles/particlemodifiercolorizefx.h"
#include "components/particles/particlemodifierswirlfx.h"

#include "../../renderer/link_fixtures.h"
#include "../scene/buffer_label.h"
#include "graph/cvar.h"
#include "graph/resource_storage.h"
#include "support/gl_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

template <class T>
T at(const uint8_t* bytes, size_t offset)
{
    T value;
    // memcpy lets a value be read at any byte offset, even one not aligned for T.
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

Cvar* parameter(EngineComponent* component, const char* name)
{
    Cvar* cvar = CvarTreeNode::FindCvar(name, component->GetParameterTree());
    // A missing name fails the test with the name in the message, but null is still returned.
    EXPECT_NE(cvar, nullptr) << name;
    return cvar;
}

// Hears which of its inputs changed.
class Listener : public PayloadSource {
public:
    using PayloadSource::PayloadSource;
    // Ids are kept in arrival order, so a test can check both how many notifications came and
    // which pin came last.
    void OnInputChanged(int32_t pinId) override { changed.push_back(pinId); }
    std::vector<int32_t> changed;
};

using ParticleNodesGLTest = GLTest;

}  // namespace

// A modifier tells its container only about its first input (an exposed
// parameter); an emitter about any.
TEST_F(ParticleNodesGLTest, ModifiersPassOnTheirFirstInputOnlyAndEmittersAny)
{
    LinkProject project;
    auto* container = project.adopt(new Listener("container"));
    InputPin* modifierInput = container->AddInput("modifier", {PinType::ParticleModifier}, true);
    struct Case {
        EngineComponent* (*create)(const std::string&);
        const char* first;
        const char* second;
        bool secondTells;
    };
    // The swirl modifier names its parameters in capitals and the emitter in lower case; only the
    // emitter passes on a change to its second input.
    const Case cases[] = {{particlemodifierswirlfx::create, "Position", "Radius", false},
                          {particleemitterprimitivefx::create, "position", "radius", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        EngineComponent* node = project.adopt(c.create("node"));
        for (const OutputPin* output : node->allOutputs) {
            // Wiring the node's "modifier" output into the container is what lets the node's
            // change notices reach the Listener.
            if (output->name == "modifier")
                modifierInput->connections = {output->id};
        }
        for (const char* name : {c.first, c.second}) {
            Cvar* exposed = parameter(node, name);
            exposed->graphExposed = 1;
            // Exposing each parameter adds an input for it, so allInputs holds at least the two
            // tested below.
            node->ToggleParameterInput(exposed);
        }
        ASSERT_GE(node->allInputs.size(), 2u);
        container->changed.clear();
        // The container is cleared first, so this count covers only the notice for the second
        // input.
        node->OnInputChanged(node->allInputs[1]->id);
        EXPECT_EQ(container->changed.size(), c.secondTells ? 1u : 0u);
        node->OnInputChanged(node->allInputs[0]->id);
        // Both node kinds must name the container's modifier input as the changed pin.
        EXPECT_EQ(container->changed.back(), modifierInput->id);
    }
}

TEST_F(ParticleNodesGLTest, PendingCarriesTheFractionToTheNextFrame)
{
    struct Case {
        const char* what;
        float delta;
        float rate;
        int frames;
        std::vector<int32_t> firstFrames;
        int32_t total;
    };
    const float nan = std::nanf("");
    // At 500 per second and 60 fps each frame owes 8.33 particles, so the frames give 8 (carry
    // .33), 8 (.67), then 9 (0), and the pattern repeats. At 50 per second the carried fraction
    // makes frame two emit 1 instead of 0. Huge rates are capped at 16777216 per frame.
    const Case cases[] = {
        {"500 at 60 fps", 1.0f / 60.0f, 500.0f, 60, {8, 8, 9, 8, 8, 9}, 500},
        {"500 at 30 fps", 1.0f / 30.0f, 500.0f, 30, {16, 17, 17}, 500},
        // Below the frame rate: dropping the fraction would emit nothing.
        {"50 at 60 fps", 1.0f / 60.0f, 50.0f, 60, {0, 1, 1, 1, 1, 1, 0}, 50},
        {"first frame", 0.0f, 500.0f, 3, {0, 0, 0}, 0},
        {"negative rate", 1.0f / 60.0f, -500.0f, 3, {0, 0, 0}, 0},
        {"NaN rate", 1.0f / 60.0f, nan, 3, {0, 0, 0}, 0},
        {"huge rate", 1.0f, 1e30f, 2, {16777216, 16777216}, 33554432},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The carry is reset for each case; the expected counts only come out if the call keeps
        // the unemitted fraction in it from frame to frame.
        double carry = 0.0;
        int32_t total = 0;
        for (int frame = 0; frame < c.frames; ++frame) {
            const int32_t pending = particleEmissionPending(carry, c.delta, c.rate);
            // Only the listed leading frames are checked one by one; all frames count toward the
            // total.
            if (size_t(frame) < c.firstFrames.size()) {
                EXPECT_EQ(pending, c.firstFrames[size_t(frame)]) << "frame " << frame;
            }
            total += pending;
        }
        EXPECT_EQ(total, c.total);
    }
}

TEST_F(ParticleNodesGLTest, BlockHoldsTheFieldsAtTheirOffsets)
{
    LinkProject project;
    std::unique_ptr<EngineComponent> owner(particleemitterprimitivefx::create("emitter"));
    auto* emitter = static_cast<particleemitterprimitivefx*>(owner.get());
    EXPECT_EQ(emitter->BlockSize(), 128u);
    // The factory makes the block with its GL store, named after the node.
    EXPECT_EQ(bufferLabel(emitter->Record().parameterBlock), "particleemitterprimitivefx/emitter");
    parameter(emitter, "position")->SetVec3({1.0f, 2.0f, 3.0f});
    parameter(emitter, "radius")->SetVec3({2.0f, 2.0f, 2.0f});
    parameter(emitter, "rotation")->SetVec3({0.0f, 90.0f, 0.0f});
    parameter(emitter, "size")->SetVec3({0.2f, 0.4f, 0.6f});
    parameter(emitter, "primitive")->value[0] = 1.0f;
    parameter(emitter, "perimeter only")->value[0] = 0.7f;
    parameter(emitter, "color")->value[0] = 0.25f;

    emitter->WriteBlock(Timestep{1.0f, 1.0f / 60.0f, 0});
    const uint8_t* block = emitter->BlockBytes();
    // Row-major transform, translation in the last column; 90 degrees about
    // y turns x into -z, scaled by the radius.
    EXPECT_FLOAT_EQ(at<float>(block, 3 * 4), 1.0f);
    EXPECT_FLOAT_EQ(at<float>(block, 7 * 4), 2.0f);
    EXPECT_FLOAT_EQ(at<float>(block, 11 * 4), 3.0f);
    EXPECT_NEAR(at<float>(block, 8 * 4), -2.0f, 1e-5f);
    EXPECT_NEAR(at<float>(block, 0), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(at<float>(block, 15 * 4), 1.0f);
    EXPECT_FLOAT_EQ(at<float>(block, 64), 0.25f);
    EXPECT_FLOAT_EQ(at<float>(block, 84), 0.2f);
    EXPECT_EQ(at<int32_t>(block, 92), 1);
    EXPECT_EQ(at<int32_t>(block, 96), 1);
    EXPECT_FLOAT_EQ(at<float>(block, 100), 10.0f);
    EXPECT_FLOAT_EQ(at<float>(block, 104), 0.2f);
    // 500 per second times 1/60 gives 8.33 particles owed this frame. Offset 116 holds the whole
    // part, 8, with the fraction left for a later frame.
    EXPECT_FLOAT_EQ(at<float>(block, 108), 500.0f / 60.0f);
    EXPECT_FLOAT_EQ(at<float>(block, 112), 50.0f);
    EXPECT_EQ(at<int32_t>(block, 116), 8);

    // The record carries text only once loaded or updated.
    EXPECT_TRUE(emitter->Record().applyTemplate.empty());
    emitter->OnConfigurationLoaded();
    EXPECT_NE(emitter->Record().applyTemplate.find("particle_emitter_primitive_emit({Name}_params, p, id);"),
              std::string::npos);
    EXPECT_EQ(emitter->Record().pinType, PinType::ParticleModifier);
    EXPECT_EQ(emitter->Record().name, "particleemitterprimitivefx/emitter");
}

// Whole GL instances of 128 slots: 30000 slots draw 29952, 100 draw nothing.
TEST(ParticleMeshes, WholeInstancesOfOneHundredAndTwentyEightSlots)
{
    struct Instances {
        int32_t capacity;
        uint32_t instances;
    };
    // 30000 / 128 = 234.375, which rounds down to 234 whole instances covering 29952 slots. Any
    // capacity below 128, including zero and negatives, gives none.
    for (const Instances& c : {Instances{30000, 234}, Instances{100, 0}, Instances{127, 0}, Instances{128, 1},
                               Instances{255, 1}, Instances{256, 2}, Instances{0, 0}, Instances{-3, 0}}) {
        EXPECT_EQ(particleMeshInstances(c.capacity), c.instances) << c.capacity;
    }
}

TEST_F(ParticleNodesGLTest, GradientIndexIsItsTextureRowOrMinusOne)
{
    LinkProject project;
    auto gradient = std::make_unique<ColorGradient>();
    gradient->textureRow = 7;
    // The gradient is registered in the project's resources under "sunset" with texture row 7, so
    // the block can point at that row.
    ResourceManagerStorage::AddGradient(project.project->resources.get(), "sunset", std::move(gradient));
    std::unique_ptr<EngineComponent> owner(particlemodifiercolorizefx::create("colour"));
    auto* colorize = static_cast<ParticleNodeComponent*>(owner.get());
    EXPECT_EQ(colorize->BlockSize(), 16u);
    struct Case {
        const char* name;
        int32_t row;
    };
    // An empty name and an unknown name both write -1 at offset 4; only a registered gradient
    // writes its row.
    for (const Case& c : {Case{"", -1}, Case{"no such gradient", -1}, Case{"sunset", 7}}) {
        parameter(colorize, "Color Gradient")->text = c.name;
        colorize->WriteBlock(Timestep{});
        EXPECT_EQ(at<int32_t>(colorize->BlockBytes(), 4), c.row) << c.name;
    }
    // The values at offsets 8 and 12 stay the same whatever gradient name is set.
    EXPECT_FLOAT_EQ(at<float>(colorize->BlockBytes(), 8), 0.1f);
    EXPECT_FLOAT_EQ(at<float>(colorize->BlockBytes(), 12), 1.0f);
}
