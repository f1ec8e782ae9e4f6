/*
 * Tests the value components made through the scene fixture, and the shared Perlin noise table
 * behind the noise value. A formula case sets parameters by name, runs Update at a given time and
 * reads the three floats that the component's first output pin carries. Further tests cover the
 * output record's mask and read-only label, a value driving a primitive's parameter through a
 * link, the forwarding of an input change to downstream pins, and the noise table's permutation,
 * gradients and lattice behaviour.
 */
#include "components/scene/perlin_noise.h"
#include "components/scene/value_component.h"

#include "graph/cvar_json.h"
#include "scene_component_fixtures.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Type ids passed to the fixture's make; kPrimitive is only used as a link target.
constexpr int32_t kWave = 25;
constexpr int32_t kLinear = 26;
constexpr int32_t kManual = 27;
constexpr int32_t kNoise = 28;
constexpr int32_t kMultiplyAdd = 29;
constexpr int32_t kPrimitive = 36;

// Checks, without stopping the test, that pin 0 is the "value" pin of Value type, then reads its
// payload as the record holding the values.
const ValueOutput& outputOf(EngineComponent* component)
{
    const OutputPin* pin = component->outputs.at(0);
    EXPECT_EQ(pin->name, "value");
    EXPECT_EQ(pin->type, PinType::Value);
    return *static_cast<const ValueOutput*>(pin->payload);
}

// Each call runs a single Update with a fresh render list and a timestep whose only set field is
// the time, then copies out the values. Repeated calls on one component see whatever state earlier
// calls left.
std::vector<float> valuesAt(EngineComponent* component, float time)
{
    RenderList list;
    Timestep timestep;
    timestep.time = time;
    component->Update(list, timestep);
    return outputOf(component).values;
}

// Hears which of its inputs changed.
class Listener : public PayloadSource {
public:
    using PayloadSource::PayloadSource;
    // Every call is recorded in order, repeats included, so a test can compare the whole sequence.
    void OnInputChanged(int32_t pinId) override { changed.push_back(pinId); }
    std::vector<int32_t> changed;
};

}  // namespace

TEST_F(SceneComponentTest, ValueFormulas)
{
    struct Setting {
        const char* name;
        std::vector<float> value;
    };
    struct Case {
        int32_t type;
        std::vector<Setting> settings;
        float time;
        std::vector<float> expected;
    };
    const float base = 0.5f;
    const float scale = 3.0f;
    // A setting's floats are copied from the cvar's first component, so a one-number setting
    // touches only value[0]. Example: a sine wave with frequency 2 at time 0.25 gives sin(0.5),
    // times scale 2, plus a base of 0, 1 and 2 per axis.
    const std::vector<Case> cases = {
        {kWave, {{"type", {1}}}, 0.5f, {0.5f, 0.5f, 0.5f}},
        {kWave, {{"type", {1}}}, 1.5f, {0.5f, 0.5f, 0.5f}},
        {kWave, {{"type", {1}}}, 2.0f, {0.0f, 0.0f, 0.0f}},
        {kWave, {{"type", {2}}}, 2.25f, {0.25f, 0.25f, 0.25f}},
        // fmod keeps the sign of a negative time.
        {kWave, {{"type", {2}}}, -0.25f, {-0.25f, -0.25f, -0.25f}},
        {kWave, {{"type", {0}}, {"frequency", {2}}, {"scale", {2}}, {"base", {0, 1, 2}}}, 0.25f,
         {2.0f * std::sin(0.5f), 2.0f * std::sin(0.5f) + 1.0f, 2.0f * std::sin(0.5f) + 2.0f}},
        // Outside the list, still a sine: nothing accumulates from frame to frame.
        {kWave, {{"type", {7}}, {"base", {1, 1, 1}}}, 0.0f, {1.0f, 1.0f, 1.0f}},
        {kWave, {{"type", {-1}}, {"base", {1, 1, 1}}}, 0.0f, {1.0f, 1.0f, 1.0f}},
        {kLinear, {{"scale", {2}}, {"wrap ar", {2}}, {"base", {0, 1, 2}}}, 5.0f, {2.0f, 3.0f, 4.0f}},
        {kLinear, {{"scale", {2}}, {"wrap ar", {0}}, {"base", {0, 1, 2}}}, 5.0f, {10.0f, 11.0f, 12.0f}},
        {kLinear, {{"frequency", {0.5f}}, {"wrap ar", {-3}}}, 5.0f, {2.5f, 2.5f, 2.5f}},
        {kManual, {{"value 1", {2}}, {"value 3", {1, 2, 3}}}, 9.0f, {3.0f, 4.0f, 5.0f}},
        {kMultiplyAdd, {{"Multiply A", {1, 2, 3}}, {"Multiply B", {2, 2, 2}}, {"Add", {1, 1, 1}}}, 0.0f,
         {3.0f, 5.0f, 7.0f}},
        // Noise is 0 at lattice points, whatever the time.
        {kNoise, {{"Base", {base}}, {"Scale", {scale}}}, 4.0f, {base * scale, base * scale, base * scale}},
        {kNoise, {{"Base", {-base}}, {"Scale", {scale}}, {"Phase", {3, -2, 7}}, {"Frequency", {2}}}, 0.0f,
         {-base * scale, -base * scale, -base * scale}},
        {kNoise, {{"Base", {-base}}, {"Scale", {scale}}, {"Absolute Value", {1}}}, 0.0f,
         {base * scale, base * scale, base * scale}},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The trace shows the index before it is incremented, while the component name uses it
        // after: case 0 is traced as 0 and named "Value1".
        SCOPED_TRACE(index++);
        EngineComponent* component = make(c.type, "Value" + std::to_string(index));
        for (const Setting& setting : c.settings) {
            Cvar* cvar = parameter(component, setting.name);
            // Only as many floats as the setting lists are written; the cvar's later components
            // keep their defaults.
            std::copy(setting.value.begin(), setting.value.end(), cvar->value);
        }
        // Twice: a value must not depend on the previous frame's.
        valuesAt(component, c.time);
        const std::vector<float> values = valuesAt(component, c.time);
        // Stops this test at the first case whose output does not hold three values, before the
        // loop indexes it.
        ASSERT_EQ(values.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(values[i], c.expected[i], 1e-6f) << i;
    }
}

TEST_F(SceneComponentTest, ValueOutputRecordMaskAndLabel)
{
    EngineComponent* wave = make(kWave, "Wave");
    const ValueOutput& output = outputOf(wave);
    EXPECT_EQ(output.name, "Wave/internal/output");
    EXPECT_EQ(output.values, (std::vector<float>{0.0f, 0.0f, 0.0f}));
    // The default mask has all three low bits set. Clearing OutputY below drops it to 5, so X and
    // Z stay set and Y's bit is cleared.
    EXPECT_EQ(output.mask, 7u);

    parameter(wave, "OutputY")->value[0] = 0.0f;
    parameter(wave, "base")->SetVec3({1.0f, -2.5f, 1234.5f});
    valuesAt(wave, 0.0f);
    EXPECT_EQ(output.mask, 5u);
    // The label's width is fixed, so 1234.5 is shown in exponent form as 1.23e+03.
    EXPECT_EQ(parameter(wave, "Values")->text, "X:    1 Y: -2.5 Z:1.23e+03");
    EXPECT_EQ(parameter(wave, "Values")->labelOnly, 1);

    // The label is never saved; the switches are.
    const std::string json = CvarTreeToJson(wave->GetParameterTree());
    EXPECT_EQ(json.find("Values"), std::string::npos) << json;
    EXPECT_NE(json.find("OutputY"), std::string::npos);

    // The manual value has no label.
    EngineComponent* manual = make(kManual, "Manual");
    EXPECT_EQ(CvarTreeNode::FindCvar("Values", manual->GetParameterTree()), nullptr);
    const std::vector<Cvar*>& cvars = manual->GetParameterTree()->cvars;
    // The manual value's tree holds exactly five cvars, from "value 1" through "OutputZ", with no
    // label among them.
    ASSERT_EQ(cvars.size(), 5u);
    EXPECT_EQ(cvars[0]->name, "value 1");
    EXPECT_EQ(cvars[4]->name, "OutputZ");
}

TEST_F(SceneComponentTest, ValueLinkedToAPrimitiveParameterDrivesItEveryFrame)
{
    ensureFlatRoot();
    auto* root = project.adopt(new FrameRoot);
    EngineComponent* primitive = make(kPrimitive, "Torus");
    EngineComponent* linear = make(kLinear, "Linear");
    // The primitive must hang under the root to be reached by evaluate_project_graph. Its position
    // is then exposed as an input and fed by the linear value, whose Z output is switched off.
    LinkProject::link(root->fx, primitive->entityPin->id);
    Cvar* position = parameter(primitive, "position");
    position->SetVec3({7.0f, 8.0f, 9.0f});
    InputPin* input = primitive->AddParameterInput(position);
    LinkProject::link(input, linear->outputs.at(0)->id);
    parameter(linear, "OutputZ")->value[0] = 0.0f;

    for (float time : {1.0f, 2.5f}) {
        RenderList list;
        Timestep timestep;
        timestep.time = time;
        evaluate_project_graph(list, timestep);
        EXPECT_EQ(position->GetVec3().x, time);
        EXPECT_EQ(position->GetVec3().y, time);
        EXPECT_EQ(position->GetVec3().z, 9.0f);  // masked out
    }
}

TEST_F(SceneComponentTest, ValueForwardsAChangeOfItsFirstInputDownTheChain)
{
    EngineComponent* first = make(kManual, "First");
    auto* listener = project.adopt(new Listener("listener"));
    InputPin* downstream = listener->AddInput("in", {PinType::Value}, false);
    LinkProject::link(downstream, first->outputs.at(0)->id);
    InputPin* own = first->AddParameterInput(parameter(first, "value 1"));

    // An id that is not the value's own input forwards nothing. Only its own input's id reaches
    // the listener, which hears it as its downstream pin.
    first->OnInputChanged(own->id + 1000);
    EXPECT_TRUE(listener->changed.empty());
    first->OnInputChanged(own->id);
    EXPECT_EQ(listener->changed, std::vector<int32_t>{downstream->id});
}

// ---- Noise table ----

namespace {

// 64-bit FNV-1a over raw bytes. Passing an earlier result as the seed chains several buffers into
// a single hash.
uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

// The table holds at least 512 entries, with the second half repeating the first so that an index
// up to 511 needs no wrap. Each of 0..255 occurs exactly once, and every gradient has unit length
// within 1e-5.
TEST(PerlinNoise, TableIsAShuffledPermutationOfUnitGradients)
{
    const PerlinNoise& noise = PerlinNoise::Instance();
    std::vector<int> seen(256, 0);
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_GE(noise.permutation[i], 0);
        ASSERT_LT(noise.permutation[i], 256);
        ++seen[size_t(noise.permutation[i])];
        EXPECT_EQ(noise.permutation[i + 256], noise.permutation[i]);
        const auto& g = noise.gradients[i];
        EXPECT_NEAR(g[0] * g[0] + g[1] * g[1] + g[2] * g[2], 1.0f, 1e-5f);
    }
    EXPECT_EQ(seen, std::vector<int>(256, 1));

    // The first swap of the shuffle is with entry (first MT19937 output of
    // seed 2016) AND 255; the draws of the gradients do not advance it.
    std::mt19937 generator(2016);
    // Masking with 255 keeps the drawn index inside the table. A draw of 0 makes no claim, so
    // nothing is checked for it.
    const uint32_t first = generator() & 255u;
    if (first != 0) {
        EXPECT_NE(noise.permutation[first], int32_t(first));
    }

    // Derived independently (a separate MT19937 and the same draws in a
    // scripting language): the first gradient, the first entries, the hash.
    EXPECT_FLOAT_EQ(noise.gradients[0][0], 0.4320591986179352f);
    EXPECT_FLOAT_EQ(noise.gradients[0][1], -0.7965497970581055f);
    EXPECT_FLOAT_EQ(noise.gradients[0][2], 0.42288675904273987f);
    EXPECT_EQ((std::vector<int32_t>(noise.permutation.begin(), noise.permutation.begin() + 8)),
              (std::vector<int32_t>{116, 68, 58, 187, 22, 93, 39, 16}));
    // The gradient bytes are hashed, then the permutation bytes, so any change in the contents or
    // size of either array changes the result.
    uint64_t hash = fnv1a(noise.gradients.data(), sizeof(noise.gradients));
    hash = fnv1a(noise.permutation.data(), sizeof(noise.permutation), hash);
    EXPECT_EQ(hash, 0xf8473e5200f96a1full) << std::hex << hash;
}

// Gradient noise is zero at every integer point, including negative points and points past 256.
TEST(PerlinNoise, NoiseIsZeroOnTheLatticeAndSmoothBetween)
{
    const PerlinNoise& noise = PerlinNoise::Instance();
    for (float x : {0.0f, 1.0f, -3.0f, 255.0f, 256.0f, 1000.0f})
        EXPECT_EQ(noise.noise(x, -x, 2.0f * x), 0.0f) << x;
    // Wraps every 256 cells.
    EXPECT_NEAR(noise.noise(0.3f, 0.6f, 0.2f), noise.noise(256.3f, 0.6f, -255.8f), 1e-4f);
    // Continuous across a cell face, not zero inside.
    EXPECT_NEAR(noise.noise(0.9999f, 0.5f, 0.5f), noise.noise(1.0001f, 0.5f, 0.5f), 1e-3f);
    EXPECT_NE(noise.noise(0.5f, 0.5f, 0.5f), 0.0f);
    // Inside a cell the value stays within 1.5 in magnitude, and a NaN coordinate yields 0.
    EXPECT_LE(std::fabs(noise.noise(0.37f, 0.71f, 0.13f)), 1.5f);
    EXPECT_EQ(noise.noise(NAN, 0.0f, 0.0f), 0.0f);
}
