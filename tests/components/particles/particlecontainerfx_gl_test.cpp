#include "components/particles/particlecontainerfx.h"

#include "components/particles/particle_injection.h"
#include "engine/event_log.h"
#include "engine/shader.h"
#include "particle_gl_fixture.h"
#include "support/log_capture.h"

#include <string>

namespace {

// Brings every dead slot to life for 2.5 seconds at its own index.
const char* const kSpawnAll =
    "\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tp.pos = vec3(float(id), 0.0, 0.0);\n"
    "\t\tp.state = vec4(0.0, 2.5, 0.0, 0.0);\n\t}\n}\n";

class ParticleContainerGLTest : public ParticleGLTest {
protected:
    // A node offering the record on a "modifier" output linked to the container.
    void linkRecord(particlecontainerfx* container, ModifierInjection* record)
    {
        const int32_t output = project.source("node")->offer(PinType::ParticleModifier, record);
        InputPin* input = container->FindInput("modifier");
        LinkProject::link(input, output);
        container->OnInputConnected(input->id);
    }
};

}  // namespace

TEST_F(ParticleContainerGLTest, NewPoolsHoldOnlyDeadSlots)
{
    particlecontainerfx* container = makeContainer();
    ASSERT_NE(container->LifecycleProgram(), nullptr);
    EXPECT_EQ(container->LifecycleProgram()->error, 0);
    EXPECT_EQ(container->Buffers().capacity, 30000);
    EXPECT_EQ(container->Buffers().positions->size, 30000u * 16u);
    EXPECT_EQ(container->Buffers().prefixSum->size, 30000u * 4u);
    const std::vector<float> s = states(container);
    for (float value : s)
        ASSERT_EQ(value, 0.0f);
}

// Whole groups of 64 only: the slots past the last whole group stay as they
// were (dead), and a pool below 64 slots is not processed at all.
TEST_F(ParticleContainerGLTest, OnlyWholeGroupsOfSlotsAreProcessed)
{
    particlecontainerfx* container = makeContainer();
    ModifierInjection spawn = modifierInjectionParticle("test/spawn", kSpawnAll, "", nullptr);
    linkRecord(container, &spawn);
    container->OnConfigurationLoaded();  // builds at the next drawn frame

    struct Case {
        float maxParticles;
        int32_t capacity;
        uint32_t groups;
        int processed;
    };
    const Case cases[] = {
        {50.0f, 50, 0, 0}, {130.0f, 130, 2, 128}, {64.0f, 64, 1, 64}, {0.0f, 0, 0, 0}, {-5.0f, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxParticles);
        setCapacity(container, c.maxParticles);
        EXPECT_EQ(parameter(container, "max particles")->value[0], float(c.capacity));
        ASSERT_EQ(container->Buffers().capacity, c.capacity);
        EXPECT_EQ(container->Buffers().states->size, particleBufferSlots(c.capacity) * 16u);
        step(container, 0.0f);
        EXPECT_EQ(container->LastGroupCount(), c.groups);
        EXPECT_EQ(aliveCount(container), c.processed);
        const std::vector<float> s = states(container);
        for (int i = 0; i < c.capacity; ++i)
            ASSERT_EQ(s[size_t(i) * 4 + 1] > 0.0f, i < c.processed) << "slot " << i;
        if (c.processed > 0) {
            // The last processed slot holds its own index.
            EXPECT_EQ(positions(container)[size_t(c.processed - 1) * 4], float(c.processed - 1));
        }
    }
}

TEST_F(ParticleContainerGLTest, ParticlesAgeAndDieAtTheirLifetimeOrTheMaximum)
{
    particlecontainerfx* container = makeContainer();
    setCapacity(container, 64.0f);
    // Spawns only in the first frame: a pending count of 1 per slot, used up.
    ModifierInjection spawnOnce = modifierInjectionParticle(
        "test/once", "\n{\n\tif (!prt_is_alive(p.state) && globals.frame_counter == 7u)\n\t\tp.state = vec4(0.0, 2.5, 0.0, 0.0);\n}\n",
        "", nullptr);
    linkRecord(container, &spawnOnce);
    container->OnConfigurationLoaded();
    setCapacity(container, 64.0f);
    FrameCounter = 7;
    step(container, 0.0f);
    EXPECT_EQ(aliveCount(container), 64);
    // Steps of 0.625 s: a life of 2.5 s ends at the fourth, when its age
    // reaches the lifetime.
    FrameCounter = 8;
    step(container, 0.625f);
    EXPECT_EQ(states(container)[0], 0.625f);  // age
    EXPECT_EQ(aliveCount(container), 64);
    step(container, 0.625f);
    step(container, 0.625f);
    EXPECT_EQ(states(container)[0], 1.875f);
    EXPECT_EQ(aliveCount(container), 64);
    step(container, 0.625f);
    EXPECT_EQ(aliveCount(container), 0);

    // "max lifetime" cuts shorter lives: 1.25 s, the second step.
    FrameCounter = 7;
    step(container, 0.0f);
    parameter(container, "max lifetime")->value[0] = 1.25f;
    FrameCounter = 9;
    step(container, 0.625f);
    EXPECT_EQ(aliveCount(container), 64);
    step(container, 0.625f);
    EXPECT_EQ(aliveCount(container), 0);
}

TEST_F(ParticleContainerGLTest, InjectionWaitsForItsCountdownInDrawnFrames)
{
    particlecontainerfx* container = makeContainer();
    setCapacity(container, 64.0f);
    EXPECT_EQ(container->RebuildCountdown(), 0);
    container->OnConfigurationLoaded();
    EXPECT_EQ(container->RebuildCountdown(), 1);

    EventLog::Clear();
    ModifierInjection spawn = modifierInjectionParticle("test/spawn", kSpawnAll, "", nullptr);
    linkRecord(container, &spawn);
    EXPECT_NE(eventLog().text.find("Rebuild program initiated\n"), std::string::npos);
    EXPECT_EQ(container->RebuildCountdown(), 50);

    // Frames that nobody draws do not count.
    RenderList list;
    for (int i = 0; i < 10; ++i)
        container->Update(list, Timestep{});
    EXPECT_EQ(container->RebuildCountdown(), 50);

    // A second link within the wait starts the 50 drawn frames again.
    for (int frame = 0; frame < 10; ++frame)
        step(container, 0.0f);
    EXPECT_EQ(container->RebuildCountdown(), 40);
    ModifierInjection idle = modifierInjectionParticle("test/idle", "\n{\n}\n", "", nullptr);
    linkRecord(container, &idle);
    EXPECT_EQ(container->RebuildCountdown(), 50);
    EXPECT_EQ(eventLog().text.find("Rebuild shader. Inject particle modifiers\n"), std::string::npos);

    LogCapture log;
    for (int frame = 1; frame < 50; ++frame) {
        container->Update(list, Timestep{});
        container->UpdateForRendering();
        container->UpdateForRendering();  // a second renderer in the same frame
    }
    EXPECT_EQ(container->RebuildCountdown(), 1);
    EXPECT_EQ(container->DispatchCount(), 59u);
    EXPECT_EQ(aliveCount(container), 0);
    EXPECT_EQ(eventLog().text.find("Rebuild shader. Inject particle modifiers\n"), std::string::npos);

    step(container, 0.0f);
    EXPECT_EQ(container->RebuildCountdown(), 0);
    EXPECT_EQ(container->DispatchCount(), 60u);
    EXPECT_NE(eventLog().text.find("Rebuild shader. Inject particle modifiers\n"), std::string::npos);
    EXPECT_TRUE(log.contains("current modifier block:<")) << log.dump();
    EXPECT_EQ(aliveCount(container), 64);
}

// A count past the most one dispatch covers makes a pool of that most; the
// parameter keeps what was typed or loaded, also a negative loaded count
// (only an edit sets a negative count to 0).
TEST_F(ParticleContainerGLTest, HugeCountsAreClampedWhereUsedAndKeptInTheParameter)
{
    particlecontainerfx* container = makeContainer();
    Cvar* maxParticles = parameter(container, "max particles");
    setCapacity(container, 2e9f);
    EXPECT_EQ(container->Buffers().capacity, kParticleCapacityMax);
    EXPECT_EQ(maxParticles->value[0], 2e9f);
    EXPECT_EQ(container->Buffers().positions->size, uint64_t(kParticleCapacityMax) * 16u);
    step(container, 0.016f);
    EXPECT_EQ(container->LastGroupCount(), uint32_t(kParticleCapacityMax / 64));

    struct Case {
        float loaded;
        int32_t capacity;
    };
    for (const Case& c : {Case{-5.0f, 0}, Case{2e9f, kParticleCapacityMax}, Case{130.0f, 130}}) {
        SCOPED_TRACE(c.loaded);
        maxParticles->value[0] = c.loaded;
        container->OnConfigurationLoaded();
        EXPECT_EQ(container->Buffers().capacity, c.capacity);
        EXPECT_EQ(maxParticles->value[0], c.loaded);
    }
    setCapacity(container, 100.0f);
}
