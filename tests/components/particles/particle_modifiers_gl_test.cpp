#include "components/particles/particle_node.h"
#include "components/particles/particlemodifierprimitiveconstraintfx.h"

#include "engine/shader.h"
#include "graph/resource_storage.h"
#include "particle_gl_fixture.h"
#include "scene/global_resources.h"
#include "scene/gradient_texture.h"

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

    // The project's gradient "ramp": its texture row holds the linear ramp
    // from red (x = 0) to blue (x = 1), so that a colour is a formula of x.
    void rampGradient()
    {
        auto made = std::make_unique<ColorGradient>();
        ColorGradient* gradient = made.get();
        ResourceManagerStorage::AddGradient(project.project->resources.get(), "ramp", std::move(made));
        gradientTextureUpdate({gradient});
        std::vector<float> row(size_t(kGradientTextureWidth) * 4);
        for (int j = 0; j < kGradientTextureWidth; ++j) {
            const float x = float(j) / float(kGradientTextureWidth - 1);
            row[size_t(j) * 4 + 0] = 1.0f - x;
            row[size_t(j) * 4 + 2] = x;
            row[size_t(j) * 4 + 3] = 1.0f;
        }
        gl::glTextureSubImage2D(gradientTextureGet()->glName, 0, 0, gradient->textureRow, kGradientTextureWidth, 1,
                                gl::GL_RGBA, gl::GL_FLOAT, row.data());
    }
    static Vec3 ramp(double x) { return {float(1.0 - x), 0.0f, float(x)}; }

    // The colour a slot's code stands for.
    static Vec3 colourOf(const std::vector<float>& states, size_t slot)
    {
        const uint32_t code = uint32_t(states[slot * 4 + 2]);
        return {float(code & 255u) / 255.0f, float((code >> 8) & 255u) / 255.0f, float((code >> 16) & 255u) / 255.0f};
    }

    // The noise texture as the colorize reads it at a position: bilinear,
    // repeating, at (x, z) x 0.05 + y x 0.031.
    static double noiseAt(const NoiseTexels& noise, const Vec3& p)
    {
        const double u = double(p.x) * 0.05 + double(p.y) * 0.031;
        const double v = double(p.z) * 0.05 + double(p.y) * 0.031;
        const double tx = u * kNoiseSize - 0.5;
        const double ty = v * kNoiseSize - 0.5;
        const double fx = tx - std::floor(tx);
        const double fy = ty - std::floor(ty);
        const int x0 = int(std::floor(tx));
        const int y0 = int(std::floor(ty));
        auto texel = [&](int x, int y) {
            const size_t column = size_t(x & int(kNoiseSize - 1));
            const size_t row = size_t(y & int(kNoiseSize - 1));
            return noise.r[row * kNoiseSize + column] / 255.0;
        };
        const double low = texel(x0, y0) * (1.0 - fx) + texel(x0 + 1, y0) * fx;
        const double high = texel(x0, y0 + 1) * (1.0 - fx) + texel(x0 + 1, y0 + 1) * fx;
        return low * (1.0 - fy) + high * fy;
    }

    // A primitive emitter that fills a pool of 256 in its first frame (and
    // never again) in a colour of its own, off the origin and stretched.
    ParticleNodeComponent* burstEmitter(const std::string& name)
    {
        ParticleNodeComponent* emitter = node(12, name);
        parameter(emitter, "position")->SetVec3({2.0f, -1.0f, 3.0f});
        parameter(emitter, "radius")->SetVec3({6.0f, 1.5f, 4.0f});
        parameter(emitter, "emission rate")->value[0] = 3000.0f;
        parameter(emitter, "lifetime")->value[0] = 100.0f;
        parameter(emitter, "lifetime randomness")->value[0] = 0.0f;
        Cvar* colour = parameter(emitter, "color");
        colour->value[0] = 0.2f;
        colour->value[1] = 0.8f;
        colour->value[2] = 0.4f;
        return emitter;
    }
};

constexpr Vec3 kBurstColour{0.2f, 0.8f, 0.4f};
// A code channel holds 1/255 steps; a filtered noise read a little more.
constexpr float kColourTolerance = 2.5f / 255.0f;

void expectColour(const Vec3& got, const Vec3& expected, const std::string& what)
{
    EXPECT_NEAR(got.x, expected.x, kColourTolerance) << what;
    EXPECT_NEAR(got.y, expected.y, kColourTolerance) << what;
    EXPECT_NEAR(got.z, expected.z, kColourTolerance) << what;
}

Vec3 mixColour(const Vec3& a, const Vec3& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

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

// A colorize drawn above its emitter sees a particle only in the frame after
// its birth, one drawn below it in the birth frame; either way each particle
// is coloured, and "Instance Based" and "Noise Based On Spawn" colour it once
// (a blend of 0.5 applied twice would show). The particles stand still here,
// so both noise modes read the noise at their one position.
TEST_F(ParticleModifiersGLTest, ColorizeColoursEveryParticleWhereverItsNodeIsDrawn)
{
    rampGradient();
    const NoiseTexels noise = noiseGenerate();
    struct Case {
        int mode;
        float blend;
    };
    for (const Case& c : {Case{0, 0.5f}, Case{1, 1.0f}, Case{2, 0.5f}}) {
        std::vector<float> firstOrder;
        for (const bool above : {true, false}) {
            const std::string what = "mode " + std::to_string(c.mode) + (above ? ", above" : ", below");
            SCOPED_TRACE(what);
            particlecontainerfx* container = pool(256.0f);
            ParticleNodeComponent* emitter = burstEmitter("emit " + what);
            ParticleNodeComponent* colorize = node(20, "colour " + what);
            parameter(colorize, "Operation Mode")->value[0] = float(c.mode);
            parameter(colorize, "Randomness")->value[0] = 0.0f;
            parameter(colorize, "Blend From Previous")->value[0] = c.blend;
            parameter(colorize, "Color Gradient")->text = "ramp";
            for (ParticleNodeComponent* n : above ? std::vector{colorize, emitter} : std::vector{emitter, colorize}) {
                link(container, "modifier", n, "modifier");
                n->OnConfigurationLoaded();
            }
            container->OnConfigurationLoaded();

            frame(container, {emitter, colorize}, 0.1f);
            ASSERT_EQ(container->LifecycleProgram()->error, 0);
            ASSERT_EQ(aliveCount(container), 256);
            std::vector<float> s = states(container);
            size_t coloured = 0;
            for (size_t i = 0; i < 256; ++i)
                coloured += colourOf(s, i).y < 0.7f ? 1 : 0;
            EXPECT_EQ(coloured, above ? 0u : 256u) << "in the birth frame";

            parameter(emitter, "emission rate")->value[0] = 0.0f;
            for (int f = 0; f < 3; ++f)
                frame(container, {emitter, colorize}, 0.1f);
            s = states(container);
            const std::vector<float> p = positions(container);
            for (size_t i = 0; i < 256; ++i) {
                const Vec3 got = colourOf(s, i);
                if (c.mode == 0) {
                    // Half way from the emitter's colour to a point of the ramp.
                    EXPECT_NEAR(got.y, kBurstColour.y * 0.5f, kColourTolerance) << i;
                    EXPECT_NEAR(got.x + got.z, (kBurstColour.x + kBurstColour.z) * 0.5f + 0.5f, kColourTolerance) << i;
                } else {
                    const Vec3 at{p[i * 4], p[i * 4 + 1], p[i * 4 + 2]};
                    expectColour(got, mixColour(kBurstColour, ramp(noiseAt(noise, at)), c.blend),
                                 "slot " + std::to_string(i));
                }
            }
            // The same particles in the same colours in both orders.
            if (above) {
                firstOrder = s;
            } else {
                for (size_t i = 0; i < 256; ++i)
                    ASSERT_EQ(s[i * 4 + 2], firstOrder[i * 4 + 2]) << i;
            }
        }
    }
}

// Moved through the noise by a velocity modifier, "Noise Based" colours a
// particle from the noise where it is now, "Noise Based On Spawn" from where
// it was born.
TEST_F(ParticleModifiersGLTest, ColorizeNoiseFollowsTheParticleUnlessOnSpawn)
{
    rampGradient();
    const NoiseTexels noise = noiseGenerate();
    const Vec3 velocity{3.0f, 1.0f, -2.0f};
    const float delta = 0.1f;
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        particlecontainerfx* container = pool(256.0f);
        ParticleNodeComponent* push = node(19, "push");
        parameter(push, "Velocity")->SetVec3(velocity);
        ParticleNodeComponent* emitter = burstEmitter("emit");
        ParticleNodeComponent* colorize = node(20, "colour");
        parameter(colorize, "Operation Mode")->value[0] = float(mode);
        parameter(colorize, "Randomness")->value[0] = 0.0f;
        parameter(colorize, "Color Gradient")->text = "ramp";
        const std::vector<ParticleNodeComponent*> nodes = {push, emitter, colorize};
        for (ParticleNodeComponent* n : nodes) {
            link(container, "modifier", n, "modifier");
            n->OnConfigurationLoaded();
        }
        container->OnConfigurationLoaded();
        frame(container, nodes, delta);
        parameter(emitter, "emission rate")->value[0] = 0.0f;
        for (int f = 1; f < 4; ++f)
            frame(container, nodes, delta);

        // Born where they were before three pushes.
        const std::vector<float> s = states(container);
        const std::vector<float> p = positions(container);
        size_t changed = 0;
        for (size_t i = 0; i < 256; ++i) {
            const Vec3 now{p[i * 4], p[i * 4 + 1], p[i * 4 + 2]};
            const Vec3 born{now.x - 3.0f * delta * velocity.x, now.y - 3.0f * delta * velocity.y,
                            now.z - 3.0f * delta * velocity.z};
            const double nowX = noiseAt(noise, now);
            const double bornX = noiseAt(noise, born);
            changed += std::abs(nowX - bornX) > 0.05 ? 1 : 0;
            expectColour(colourOf(s, i), ramp(mode == 1 ? nowX : bornX), "slot " + std::to_string(i));
        }
        EXPECT_GT(changed, 128u);  // the noise did change along the way
    }
}
