#include "components/particles/particle_node.h"
#include "components/particles/particlemodifierprimitiveconstraintfx.h"

#include "engine/shader.h"
#include "particle_gl_fixture.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Every dead slot is born at (1, 0, 0) for ten seconds.
const char* const kSpawnAtX =
    "\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tp.pos = vec3(1.0, 0.0, 0.0);\n"
    "\t\tp.state = vec4(0.0, 10.0, 0.0, 0.0);\n\t}\n}\n";

// Every slot, kept alive, holds the shared helpers' values for its index:
// sine and cosine of an angle from -47 to 47 radians, and a cube root.
const char* const kHelpersOfId =
    "\n{\n\tfloat a = (float(id) - 128.0) * 0.37;\n\tvec2 turn = prt_sincos(a);\n"
    "\tp.pos = vec3(turn, prt_cbrt(float(id) / 255.0));\n\tp.state = vec4(0.0, 10.0, 0.0, 0.0);\n}\n";

class ParticleModifiersGLTest : public ParticleGLTest {
protected:
    particlecontainerfx* pool(float capacity)
    {
        particlecontainerfx* container = makeContainer();
        setCapacity(container, capacity);
        return container;
    }
    ParticleNodeComponent* node(int32_t typeId, const std::string& name)
    {
        return static_cast<ParticleNodeComponent*>(make(typeId, name));
    }
    // Configuration loaded, then one frame with the nodes updated first, as
    // the graph evaluates sources before the renderer's draw.
    void frame(particlecontainerfx* container, const std::vector<ParticleNodeComponent*>& nodes, float delta)
    {
        RenderList list;
        const Timestep timestep{1.0f, delta, 0};
        for (ParticleNodeComponent* n : nodes)
            n->Update(list, timestep);
        container->Update(list, timestep);
        container->UpdateForRendering();
    }
    static Vec3 positionOf(particlecontainerfx* container, size_t slot)
    {
        const std::vector<float> p = positions(container);
        return {p[slot * 4], p[slot * 4 + 1], p[slot * 4 + 2]};
    }
};

}  // namespace

TEST_F(ParticleModifiersGLTest, LifecycleCompilesWithEveryTemplateSpliced)
{
    particlecontainerfx* container = pool(256.0f);
    std::vector<ParticleNodeComponent*> nodes = {
        node(12, "emit"), node(24, "swirl a"), node(24, "swirl b"), node(19, "velocity"),
        node(20, "colour"), node(21, "curl"), node(22, "kill"), node(13, "surface"), node(14, "instances"),
    };
    for (ParticleNodeComponent* n : nodes) {
        link(container, "modifier", n, "modifier");
        n->OnConfigurationLoaded();
    }
    container->OnConfigurationLoaded();
    frame(container, nodes, 1.0f / 60.0f);
    ASSERT_NE(container->LifecycleProgram(), nullptr);
    EXPECT_EQ(container->LifecycleProgram()->error, 0);
    const std::string& transform = container->LifecycleProgram()->defines["INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK"];
    EXPECT_NE(transform.find("particle_modifier_swirl(VM1_params, p, id);"), std::string::npos);
    EXPECT_NE(transform.find("particle_modifier_swirl(VM2_params, p, id);"), std::string::npos);
    EXPECT_NE(transform.find("particle_modifier_noise_kill(VM6_params, p, id);"), std::string::npos);
    frame(container, nodes, 1.0f / 60.0f);
    EXPECT_GT(aliveCount(container), 0);
}

// The short series the swirl, the curl and the emitter use in place of the
// driver's sin, cos and pow, against the processor's.
TEST_F(ParticleModifiersGLTest, SharedSineCosineAndCubeRootMatchTheProcessors)
{
    particlecontainerfx* container = pool(256.0f);
    ModifierInjection helpers = modifierInjectionParticle("test/helpers", kHelpersOfId, "", nullptr);
    LinkProject::link(container->FindInput("modifier"),
                      project.source("helpers")->offer(PinType::ParticleModifier, &helpers));
    container->OnConfigurationLoaded();
    frame(container, {}, 0.1f);
    ASSERT_NE(container->LifecycleProgram(), nullptr);
    ASSERT_EQ(container->LifecycleProgram()->error, 0);
    const std::vector<float> p = positions(container);
    for (size_t id = 0; id < 256; ++id) {
        SCOPED_TRACE(id);
        const double a = double((float(id) - 128.0f) * 0.37f);
        EXPECT_NEAR(p[id * 4], std::sin(a), 4e-6);
        EXPECT_NEAR(p[id * 4 + 1], std::cos(a), 4e-6);
        const double x = double(float(id) / 255.0f);
        EXPECT_NEAR(p[id * 4 + 2], std::cbrt(x), 2e-6 * std::cbrt(x) + 1e-6);
    }
}

TEST_F(ParticleModifiersGLTest, SwirlTurnsAboutItsAxisByVelocityTimesWeight)
{
    particlecontainerfx* container = pool(64.0f);
    ModifierInjection spawn = modifierInjectionParticle("test/spawn", kSpawnAtX, "", nullptr);
    LinkProject::link(container->FindInput("modifier"),
                      project.source("spawner")->offer(PinType::ParticleModifier, &spawn));
    ParticleNodeComponent* swirl = node(24, "swirl");
    link(container, "modifier", swirl, "modifier");
    parameter(swirl, "Radius")->SetVec3({2.0f, 2.0f, 2.0f});
    parameter(swirl, "Velocity")->value[0] = 180.0f;
    parameter(swirl, "Velocity Randomness")->value[0] = 0.0f;
    swirl->OnConfigurationLoaded();
    container->OnConfigurationLoaded();

    // Born at distance 0.5 radii, where the linear falloff curve gives 0.5:
    // half of pi in one second about +z takes x to y.
    frame(container, {swirl}, 1.0f);
    const Vec3 moved = positionOf(container, 0);
    EXPECT_NEAR(moved.x, 0.0f, 0.01f);
    EXPECT_NEAR(moved.y, 1.0f, 0.01f);
    EXPECT_NEAR(moved.z, 0.0f, 0.01f);

    // The block: degrees to radians in double precision; the axis is the
    // third column of the angle's rotation.
    float velocity = 0.0f;
    std::memcpy(&velocity, swirl->BlockBytes() + 32, 4);
    EXPECT_EQ(velocity, 3.14159274f);
    struct Case {
        Vec3 angle;
        Vec3 axis;
    };
    for (const Case& c : {Case{{90.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, Case{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
                          Case{{0.0f, 90.0f, 45.0f}, {1.0f, 0.0f, 0.0f}}}) {
        parameter(swirl, "Angle")->SetVec3(c.angle);
        swirl->WriteBlock(Timestep{});
        float axis[3];
        std::memcpy(axis, swirl->BlockBytes() + 48, sizeof axis);
        EXPECT_NEAR(axis[0], c.axis.x, 1e-6f);
        EXPECT_NEAR(axis[1], c.axis.y, 1e-6f);
        EXPECT_NEAR(axis[2], c.axis.z, 1e-6f);
    }
}

// Born at (1, 0, 0), a tenth of the way out of a region of radius 10 (linear
// weight 0.9), with the noise standing still: one step of 0.1 s along the
// curl (sin z - cos y, sin x - cos z, sin y - cos x), scaled per axis.
TEST_F(ParticleModifiersGLTest, CurlMovesAlongItsFieldByStrengthWeightAndStep)
{
    particlecontainerfx* container = pool(64.0f);
    ModifierInjection spawn = modifierInjectionParticle("test/spawn", kSpawnAtX, "", nullptr);
    LinkProject::link(container->FindInput("modifier"),
                      project.source("spawner")->offer(PinType::ParticleModifier, &spawn));
    ParticleNodeComponent* curl = node(21, "curl");
    link(container, "modifier", curl, "modifier");
    parameter(curl, "Radius")->SetVec3({10.0f, 10.0f, 10.0f});
    parameter(curl, "noise scale")->SetVec3({0.001f, 0.001f, 0.001f});
    parameter(curl, "noise speed")->value[0] = 0.0f;
    parameter(curl, "strength")->SetVec3({1.0f, 2.0f, 3.0f});
    curl->OnConfigurationLoaded();
    container->OnConfigurationLoaded();

    frame(container, {curl}, 0.1f);
    const double step = 0.9 * 0.1;
    const Vec3 moved = positionOf(container, 0);
    EXPECT_NEAR(moved.x, 1.0 + (std::sin(0.0) - std::cos(0.0)) * step, 1e-5);
    EXPECT_NEAR(moved.y, 2.0 * (std::sin(1.0) - std::cos(0.0)) * step, 1e-5);
    EXPECT_NEAR(moved.z, 3.0 * (std::sin(0.0) - std::cos(1.0)) * step, 1e-5);

    // "Inverse Falloff": the weight becomes 0.1.
    parameter(curl, "Inverse Falloff")->value[0] = 1.0f;
    setCapacity(container, 64.0f);
    frame(container, {curl}, 0.1f);
    EXPECT_NEAR(positionOf(container, 0).x, 1.0 - 0.1 * 0.1, 1e-5);
}

TEST_F(ParticleModifiersGLTest, VelocityMovesDeadSlotsToo)
{
    particlecontainerfx* container = pool(64.0f);
    ParticleNodeComponent* velocity = node(19, "velocity");
    link(container, "modifier", velocity, "modifier");
    parameter(velocity, "Velocity")->SetVec3({2.0f, 0.0f, -1.0f});
    velocity->OnConfigurationLoaded();
    container->OnConfigurationLoaded();
    frame(container, {velocity}, 0.5f);
    frame(container, {velocity}, 0.5f);
    EXPECT_EQ(aliveCount(container), 0);
    const Vec3 moved = positionOf(container, 63);
    EXPECT_FLOAT_EQ(moved.x, 2.0f);
    EXPECT_FLOAT_EQ(moved.z, -1.0f);
}

TEST_F(ParticleModifiersGLTest, NoiseKillEmptiesItsRegionAtFullRange)
{
    particlecontainerfx* container = pool(64.0f);
    ModifierInjection spawn = modifierInjectionParticle("test/spawn", kSpawnAtX, "", nullptr);
    const int32_t spawner = project.source("spawner")->offer(PinType::ParticleModifier, &spawn);
    LinkProject::link(container->FindInput("modifier"), spawner);
    ParticleNodeComponent* kill = node(22, "kill");
    link(container, "modifier", kill, "modifier");
    parameter(kill, "Position")->SetVec3({1.0f, 0.0f, 0.0f});
    kill->OnConfigurationLoaded();
    container->OnConfigurationLoaded();

    // Range 0: nothing dies; range 1 at the centre of the region: all die.
    parameter(kill, "noise kill range")->value[0] = 0.0f;
    frame(container, {kill}, 0.1f);
    EXPECT_EQ(aliveCount(container), 64);
    parameter(kill, "noise kill range")->value[0] = 1.0f;
    frame(container, {kill}, 0.1f);
    // Killed after the spawner ran: the slots stay dead until the next frame.
    EXPECT_EQ(aliveCount(container), 0);
}

TEST_F(ParticleModifiersGLTest, PrimitiveConstraintPullsEscapedParticlesBack)
{
    particlecontainerfx* container = pool(100.0f);
    const char* const spawnFar =
        "\n{\n\tif (!prt_is_alive(p.state))\n\t{\n\t\tp.pos = vec3(3.0, 0.0, 4.0);\n"
        "\t\tp.state = vec4(0.0, 10.0, 0.0, 0.0);\n\t}\n}\n";
    ModifierInjection spawn = modifierInjectionParticle("test/spawn", spawnFar, "", nullptr);
    LinkProject::link(container->FindInput("modifier"),
                      project.source("spawner")->offer(PinType::ParticleModifier, &spawn));
    EngineComponent* constraint = make(23, "keep");
    link(container, "modifier", constraint, "modifier");
    parameter(constraint, "size")->SetVec3({2.0f, 2.0f, 2.0f});
    parameter(constraint, "strength")->value[0] = 5.0f;
    container->OnConfigurationLoaded();

    // The constraint's link splices nothing; the spawner keeps VM0.
    frame(container, {}, 0.1f);
    EXPECT_EQ(container->LifecycleProgram()->error, 0);
    EXPECT_EQ(aliveCount(container), 100);

    // Distance 5, half way to the surface at radius 2 (strength x 0.1 s).
    RenderList list;
    constraint->Update(list, Timestep{1.0f, 0.1f, 0});
    EXPECT_EQ(static_cast<particlemodifierprimitiveconstraintfx*>(constraint)->PassCount(), 1u);
    for (size_t slot : {size_t(0), size_t(99)}) {
        const Vec3 pulled = positionOf(container, slot);
        EXPECT_NEAR(std::sqrt(pulled.x * pulled.x + pulled.y * pulled.y + pulled.z * pulled.z), 3.5f, 1e-4f) << slot;
    }
}
