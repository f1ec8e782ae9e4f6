/*
 * Checks the CPU-side rules of instance sets and modifier chains without a GPU: capacity growth,
 * clamping of requested counts, naming of modifier links, and finding payloads and instance sets
 * through input pins. LinkProject and PayloadSource build small graphs whose source offers a
 * payload under a pin type. That lets lookups be tested against null payloads, wrong pin types and
 * a connection number no offer returned.
 */
#include "renderer/instance_buffers.h"

#include "link_fixtures.h"
#include "renderer/modifier_injection.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

TEST(InstanceBuffers, CapacityGrowsWithTenPercentHeadroom)
{
    struct Case {
        uint32_t capacity;
        uint32_t count;
        uint32_t grown;
    };
    // Growth happens only when the count exceeds the capacity, to count × 110 / 100 rounded down.
    // So 10 gives 11, 9 gives 9 (9.9 rounded down) and 105 gives 115, while counts at or below the
    // capacity keep it.
    const Case cases[] = {
        {100, 105, 115}, {100, 100, 100}, {100, 50, 100}, {0, 1, 1},    {0, 9, 9},
        {0, 10, 11},     {0, 1000, 1100}, {5, 0, 5},       {0, 0, 0},
        // The largest count a set takes: no overflow of count * 110.
        {0, kInstanceMaxCount, uint32_t(uint64_t(kInstanceMaxCount) * 110 / 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " -> " + std::to_string(c.count));
        EXPECT_EQ(instanceBuffersGrownCapacity(c.capacity, c.count), c.grown);
    }
}

TEST(InstanceBuffers, CountsFromParametersAreBounded)
{
    struct Case {
        double requested;
        uint32_t count;
        bool warned;
    };
    // Values are truncated toward zero, so 2.9 gives 2. Negatives and NaN give 0 without a
    // warning. Anything above kInstanceMaxCount, infinity included, gives the maximum and logs a
    // warning.
    const Case cases[] = {
        {0.0, 0, false},
        {1.0, 1, false},
        {2.9, 2, false},
        {-1.0, 0, false},
        {-1e30, 0, false},
        {std::nan(""), 0, false},
        {double(kInstanceMaxCount), kInstanceMaxCount, false},
        {double(kInstanceMaxCount) + 1.0, kInstanceMaxCount, true},
        {4294967295.0, kInstanceMaxCount, true},
        {std::numeric_limits<double>::infinity(), kInstanceMaxCount, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        LogCapture log;
        EXPECT_EQ(instanceCountClamp(c.requested), c.count);
        EXPECT_EQ(log.contains("lowered to 1048576"), c.warned) << log.dump();
    }
}

TEST(InstanceModifierChain, NullLinksKeepTheirPrefixes)
{
    ModifierInjection first;
    first.pinType = PinType::InstanceModifier;
    first.declarationTemplate = "decl({Name});";
    first.applyTemplate = "apply({Name}_params, instance, id);";
    ModifierInjection third = first;
    // Two blocks whose addresses tell the links apart; they are never used as GPU buffers.
    GFXAPI::Buffer blocks[2];
    first.parameterBlock = &blocks[0];
    third.parameterBlock = &blocks[1];

    InstanceModifierChain chain;
    // Stale text and four stale buffers must be replaced, not appended to.
    chain.paramsBlock = "stale";
    chain.buffers = {&blocks[1], &blocks[1], &blocks[1], &blocks[1]};
    instanceModifiersInjectParams({&first, nullptr, &third}, chain);
    // A null link emits no text but still takes its index, so the third link is VM2 and the buffer
    // list keeps a null in slot 1.
    EXPECT_EQ(chain.paramsBlock, "decl(VM0);decl(VM2);");
    EXPECT_EQ(chain.transformBlock, "apply(VM0_params, instance, id);apply(VM2_params, instance, id);");
    EXPECT_EQ(chain.buffers, (std::vector<GFXAPI::Buffer*>{&blocks[0], nullptr, &blocks[1]}));

    // An empty list clears all three outputs.
    instanceModifiersInjectParams({}, chain);
    EXPECT_EQ(chain.paramsBlock, "");
    EXPECT_EQ(chain.transformBlock, "");
    EXPECT_TRUE(chain.buffers.empty());
}

TEST(InstanceModifierChain, GatheringSkipsLinksWithoutPayload)
{
    LinkProject project;
    PayloadSource* generator = project.source("generator");
    InputPin* im = generator->AddInput("im", {PinType::InstanceModifier}, true);
    ModifierInjection records[2];
    for (ModifierInjection& record : records) {
        record.pinType = PinType::InstanceModifier;
        record.declarationTemplate = "decl({Name});";
    }
    ModifierInjection vertexForm;  // pin type 16: not an instance modifier
    // Only the first and fifth connections survive. The null payload, the vertex-modifier offer
    // and 12345678, which no offer returned, are all skipped.
    im->connections = {project.source()->offer(PinType::InstanceModifier, &records[0]),
                       project.source()->offer(PinType::InstanceModifier, nullptr),
                       project.source()->offer(PinType::VertexModifier, &vertexForm),
                       12345678,
                       project.source()->offer(PinType::InstanceModifier, &records[1])};
    const std::vector<ModifierInjection*> payloads = instanceModifierPayloads(im);
    EXPECT_EQ(payloads, (std::vector<ModifierInjection*>{&records[0], &records[1]}));

    // So the three-link chain whose middle source offers nothing names the
    // first and third modifiers VM0 and VM1.
    InstanceModifierChain chain;
    instanceModifiersInjectParams(payloads, chain);
    EXPECT_EQ(chain.paramsBlock, "decl(VM0);decl(VM1);");
}

TEST(InstanceBuffers, InstancesOfTheFirstLink)
{
    LinkProject project;
    PayloadSource* renderer = project.source("renderer");
    InputPin* inst = renderer->AddInput("inst", {PinType::Instances}, false);
    // An input with no connections yields null, and so does a null input.
    EXPECT_EQ(instanceBuffersFromInput(inst), nullptr);
    EXPECT_EQ(instanceBuffersFromInput(nullptr), nullptr);

    InstanceBuffers set;
    InstanceOutput output{PinType::Instances, "generator/internal", &set};
    inst->connections = {project.source()->offer(PinType::Instances, &output)};
    // An Instances payload yields the set its output points to.
    EXPECT_EQ(instanceBuffersFromInput(inst), &set);

    ResourceRecord object;
    object.kind = PinType::Object;
    inst->connections = {project.source()->offer(PinType::Object, &object)};
    // An Object payload on the same pin is not an instance set, so the lookup gives null.
    EXPECT_EQ(instanceBuffersFromInput(inst), nullptr);
}
