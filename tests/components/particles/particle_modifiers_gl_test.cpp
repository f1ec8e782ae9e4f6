#include "components/particles/particle_node.h"
#include "components/particles/particlemodifierprimitiveconstraintfx.h"

#include "engine/shader.h"
#include "graph/resource_storage.h"
#include "../scene/buffer_label.h"
#include "particle_gl_fixture.h"
#include "scene/global_resources.h"
#include "scene/gradient_texture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <cstring>
#include <map>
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

    // A spawner bringing every dead slot i to life for 100 s at the lattice
    // point origin + spacing x (i mod 4, i / 4 mod 4, i / 16), linked first.
    void latticeSpawner(particlecontainerfx* container, const Vec3& origin, const Vec3& spacing)
    {
        const std::string apply = fmt::format(
            "\n{{\n\tif (!prt_is_alive(p.state))\n\t{{\n"
            "\t\tp.pos = vec3({0:.9g}, {1:.9g}, {2:.9g}) + vec3({3:.9g}, {4:.9g}, {5:.9g}) * "
            "vec3(float(id % 4u), float((id / 4u) % 4u), float(id / 16u));\n"
            "\t\tp.state = vec4(0.0, 100.0, 0.0, 0.0);\n\t}}\n}}\n",
            origin.x, origin.y, origin.z, spacing.x, spacing.y, spacing.z);
        records.push_back(std::make_unique<ModifierInjection>(modifierInjectionParticle("test/lattice", apply, "", nullptr)));
        LinkProject::link(container->FindInput("modifier"),
                          project.source("lattice")->offer(PinType::ParticleModifier, records.back().get()));
    }
    static Vec3 latticePoint(size_t i, const Vec3& origin, const Vec3& spacing)
    {
        return {origin.x + spacing.x * float(i % 4), origin.y + spacing.y * float((i / 4) % 4),
                origin.z + spacing.z * float(i / 16)};
    }

    std::vector<std::unique_ptr<ModifierInjection>> records;

    // A swirl linked to the container: about the axis of "Angle" (30, 20, 0)
    // through `centre`, at 90 degrees a second, loaded.
    ParticleNodeComponent* tiltedSwirl(particlecontainerfx* container, const Vec3& centre, const Vec3& radius,
                                       float randomness)
    {
        ParticleNodeComponent* swirl = node(24, "swirl");
        link(container, "modifier", swirl, "modifier");
        parameter(swirl, "Position")->SetVec3(centre);
        parameter(swirl, "Radius")->SetVec3(radius);
        parameter(swirl, "Angle")->SetVec3({30.0f, 20.0f, 0.0f});
        parameter(swirl, "Velocity")->value[0] = 90.0f;
        parameter(swirl, "Velocity Randomness")->value[0] = randomness;
        swirl->OnConfigurationLoaded();
        return swirl;
    }
    // That axis, (sin b cos a, -sin a, cos b cos a) for "Angle" (a, b, c).
    static Vec3 tiltedAxis()
    {
        const double a = 30.0 * M_PI / 180.0, b = 20.0 * M_PI / 180.0;
        return {float(std::sin(b) * std::cos(a)), float(-std::sin(a)), float(std::cos(b) * std::cos(a))};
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

    // The noise texture at (u, v): bilinear, repeating.
    static double noiseAt(const NoiseTexels& noise, double u, double v)
    {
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
    // Where the colorize reads it for a position: (x, z) x 0.05 + y x 0.031.
    static double colorizeNoise(const NoiseTexels& noise, const Vec3& p)
    {
        return noiseAt(noise, double(p.x) * 0.05 + double(p.y) * 0.031, double(p.z) * 0.05 + double(p.y) * 0.031);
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
        setColour(emitter, "color", {0.2f, 0.8f, 0.4f});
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

// The falloff of a region: 1 at the centre, 0 from one radius (per axis) out;
// squared (mode 1) or smoothed (mode 2); flipped when inverse.
double falloffWeight(const Vec3& p, const Vec3& centre, const Vec3& radius, int mode, bool inverse)
{
    const double dx = (p.x - centre.x) / radius.x, dy = (p.y - centre.y) / radius.y, dz = (p.z - centre.z) / radius.z;
    double t = std::clamp(1.0 - std::sqrt(dx * dx + dy * dy + dz * dz), 0.0, 1.0);
    if (mode == 1)
        t = t * t;
    else if (mode == 2)
        t = t * t * (3.0 - 2.0 * t);
    return inverse ? 1.0 - t : t;
}

// v turned by `angle` radians about the unit axis, right-handed, as the
// matrix c I + s [a]x + (1 - c) a a^T.
Vec3 turnAbout(const Vec3& v, const Vec3& a, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
    const double m[3][3] = {{c + k * a.x * a.x, k * a.x * a.y - s * a.z, k * a.x * a.z + s * a.y},
                            {k * a.y * a.x + s * a.z, c + k * a.y * a.y, k * a.y * a.z - s * a.x},
                            {k * a.z * a.x - s * a.y, k * a.z * a.y + s * a.x, c + k * a.z * a.z}};
    return {float(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z), float(m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z),
            float(m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z)};
}

void expectNearVec(const Vec3& got, const Vec3& expected, double tolerance, const std::string& what)
{
    EXPECT_NEAR(got.x, expected.x, tolerance) << what;
    EXPECT_NEAR(got.y, expected.y, tolerance) << what;
    EXPECT_NEAR(got.z, expected.z, tolerance) << what;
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
    // Each node's GL block bears its "{class}/{component}" name.
    const std::map<int32_t, const char*> classes = {
        {12, "particleemitterprimitivefx"}, {13, "particleemittergeometryfx"}, {14, "particleemitterinstancesfx"},
        {19, "particlemodifiervelocityfx"}, {20, "particlemodifiercolorizefx"}, {21, "particlemodifiercurlfx"},
        {22, "particlemodifiernoisekillfx"}, {24, "particlemodifierswirlfx"}};
    for (ParticleNodeComponent* n : nodes) {
        EXPECT_EQ(n->Record().name, fmt::format("{0}/{1}", classes.at(n->typeId), n->name));
        EXPECT_EQ(bufferLabel(n->Record().parameterBlock), n->Record().name);
    }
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

// A lattice around an off-centre, stretched region turned about a tilted
// axis: each particle inside turns about the axis through the centre by
// velocity x step x (1 - distance in radii) (the linear falloff curve) and
// its turned offset is stretched towards "Scale" by weight x step; those
// outside keep their place, and "Inverse Falloff" swaps the two.
TEST_F(ParticleModifiersGLTest, SwirlTurnsAboutItsAxisByVelocityTimesWeight)
{
    const Vec3 centre{0.5f, -0.25f, 1.0f}, radius{2.0f, 3.0f, 1.5f}, scale{1.5f, 0.5f, 2.0f};
    const Vec3 origin{-1.45f, -2.65f, -0.5f}, spacing{1.3f, 1.6f, 1.0f};
    const float delta = 0.5f;
    const Vec3 axis = tiltedAxis();
    for (const bool inverse : {false, true}) {
        SCOPED_TRACE(inverse);
        particlecontainerfx* container = pool(64.0f);
        latticeSpawner(container, origin, spacing);
        ParticleNodeComponent* swirl = tiltedSwirl(container, centre, radius, 0.0f);
        parameter(swirl, "Scale")->SetVec3(scale);
        parameter(swirl, "Inverse Falloff")->value[0] = inverse ? 1.0f : 0.0f;
        container->OnConfigurationLoaded();
        frame(container, {swirl}, delta);

        const std::vector<float> p = positions(container);
        int inside = 0, outside = 0;
        for (size_t i = 0; i < 64; ++i) {
            const Vec3 from = latticePoint(i, origin, spacing);
            const double weight = falloffWeight(from, centre, radius, 0, inverse);
            const Vec3 offset{from.x - centre.x, from.y - centre.y, from.z - centre.z};
            const Vec3 t = turnAbout(offset, axis, M_PI / 2.0 * delta * weight);
            const float stretch = float(std::clamp(weight * delta, 0.0, 1.0));
            const Vec3 expected{centre.x + t.x * (1.0f + (scale.x - 1.0f) * stretch),
                                centre.y + t.y * (1.0f + (scale.y - 1.0f) * stretch),
                                centre.z + t.z * (1.0f + (scale.z - 1.0f) * stretch)};
            expectNearVec({p[i * 4], p[i * 4 + 1], p[i * 4 + 2]}, expected, 2e-3, "slot " + std::to_string(i));
            (falloffWeight(from, centre, radius, 0, false) > 0.0 ? inside : outside) += 1;
        }
        EXPECT_GT(inside, 8);
        EXPECT_GT(outside, 8);
    }
}

// With "Velocity Randomness" 0.6 each particle turns about the axis by
// between 0.4 and 1 times velocity x step x weight, the factors spread over
// that range.
TEST_F(ParticleModifiersGLTest, SwirlSpeedVariesWithinItsRandomness)
{
    const Vec3 centre{0.5f, -0.25f, 1.0f}, radius{3.0f, 3.5f, 2.5f};
    const Vec3 origin{-0.7f, -1.45f, 0.1f}, spacing{0.8f, 0.8f, 0.6f};
    const float delta = 0.5f;
    const Vec3 tilted = tiltedAxis();
    const double axis[3] = {tilted.x, tilted.y, tilted.z};
    particlecontainerfx* container = pool(64.0f);
    latticeSpawner(container, origin, spacing);
    ParticleNodeComponent* swirl = tiltedSwirl(container, centre, radius, 0.6f);
    container->OnConfigurationLoaded();
    frame(container, {swirl}, delta);

    const std::vector<float> p = positions(container);
    double least = 2.0, most = 0.0;
    for (size_t i = 0; i < 64; ++i) {
        const Vec3 from = latticePoint(i, origin, spacing);
        const double weight = falloffWeight(from, centre, radius, 0, false);
        // The offsets before and after, without their part along the axis.
        double u[2][3];
        const Vec3 at[2] = {from, {p[i * 4], p[i * 4 + 1], p[i * 4 + 2]}};
        for (int k = 0; k < 2; ++k) {
            const double o[3] = {at[k].x - centre.x, at[k].y - centre.y, at[k].z - centre.z};
            const double along = o[0] * axis[0] + o[1] * axis[1] + o[2] * axis[2];
            for (int c = 0; c < 3; ++c)
                u[k][c] = o[c] - along * axis[c];
        }
        const double radial = std::sqrt(u[0][0] * u[0][0] + u[0][1] * u[0][1] + u[0][2] * u[0][2]);
        if (weight < 0.2 || radial < 0.2)
            continue;
        const double cross[3] = {u[0][1] * u[1][2] - u[0][2] * u[1][1], u[0][2] * u[1][0] - u[0][0] * u[1][2],
                                 u[0][0] * u[1][1] - u[0][1] * u[1][0]};
        const double angle = std::atan2(cross[0] * axis[0] + cross[1] * axis[1] + cross[2] * axis[2],
                                        u[0][0] * u[1][0] + u[0][1] * u[1][1] + u[0][2] * u[1][2]);
        const double factor = angle / (M_PI / 2.0 * delta * weight);
        EXPECT_GE(factor, 0.4 - 0.01) << i;
        EXPECT_LE(factor, 1.0 + 0.01) << i;
        least = std::min(least, factor);
        most = std::max(most, factor);
    }
    EXPECT_LT(least, 0.55);
    EXPECT_GT(most, 0.85);
}

TEST_F(ParticleModifiersGLTest, SwirlBlockHoldsRadiansAndTheTurnedAxis)
{
    ParticleNodeComponent* swirl = node(24, "swirl");
    parameter(swirl, "Velocity")->value[0] = 180.0f;
    swirl->WriteBlock(Timestep{});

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

// A lattice in an off-centre, stretched region, the noise drifting with
// time: each particle moves along the curl at (position x scale x 1000 +
// time x speed x 10) by strength x falloff weight x step, for each falloff.
TEST_F(ParticleModifiersGLTest, CurlFollowsItsFieldThroughEachFalloff)
{
    const Vec3 centre{1.0f, -0.5f, 2.0f}, radius{3.0f, 1.5f, 2.5f}, scale{0.0007f, 0.0013f, 0.0011f};
    const Vec3 strength{1.5f, -0.75f, 2.5f}, origin{-0.8f, -1.4f, 0.4f}, spacing{1.1f, 0.55f, 0.9f};
    const float delta = 0.25f, speed = 0.3f, time = 1.0f;
    struct Case {
        int mode;
        bool inverse;
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{2, true}}) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.inverse ? " inverse" : ""));
        particlecontainerfx* container = pool(64.0f);
        latticeSpawner(container, origin, spacing);
        ParticleNodeComponent* curl = node(21, "curl");
        link(container, "modifier", curl, "modifier");
        parameter(curl, "Position")->SetVec3(centre);
        parameter(curl, "Radius")->SetVec3(radius);
        parameter(curl, "Falloff")->value[0] = float(c.mode);
        parameter(curl, "Inverse Falloff")->value[0] = c.inverse ? 1.0f : 0.0f;
        parameter(curl, "noise scale")->SetVec3(scale);
        parameter(curl, "noise speed")->value[0] = speed;
        parameter(curl, "strength")->SetVec3(strength);
        curl->OnConfigurationLoaded();
        container->OnConfigurationLoaded();
        frame(container, {curl}, delta);

        const std::vector<float> p = positions(container);
        for (size_t i = 0; i < 64; ++i) {
            const Vec3 from = latticePoint(i, origin, spacing);
            const double weight = falloffWeight(from, centre, radius, c.mode, c.inverse);
            const double drift = time * speed * 10.0;
            const double ax = from.x * scale.x * 1000.0 + drift, ay = from.y * scale.y * 1000.0 + drift,
                         az = from.z * scale.z * 1000.0 + drift;
            const double step = weight * delta;
            const Vec3 expected{float(from.x + (std::sin(az) - std::cos(ay)) * strength.x * step),
                                float(from.y + (std::sin(ax) - std::cos(az)) * strength.y * step),
                                float(from.z + (std::sin(ay) - std::cos(ax)) * strength.z * step)};
            expectNearVec({p[i * 4], p[i * 4 + 1], p[i * 4 + 2]}, expected, 2e-5, "slot " + std::to_string(i));
        }
    }
}

// Particles of a lattice die where the noise at (position x scale x 1000),
// read at xy x 0.0039 + z x 0.0071, falls below the kill range x the
// region's weight; the others live on.
TEST_F(ParticleModifiersGLTest, NoiseKillKillsWhereTheNoiseIsBelowTheWeightedRange)
{
    const NoiseTexels noise = noiseGenerate();
    const Vec3 centre{0.5f, 1.0f, -0.5f}, radius{4.0f, 3.0f, 5.0f}, scale{0.011f, 0.007f, 0.013f};
    const Vec3 origin{-0.9f, 0.1f, -2.0f}, spacing{0.9f, 0.6f, 1.1f};
    const float range = 0.95f;
    particlecontainerfx* container = pool(64.0f);
    latticeSpawner(container, origin, spacing);
    ParticleNodeComponent* kill = node(22, "kill");
    link(container, "modifier", kill, "modifier");
    parameter(kill, "Position")->SetVec3(centre);
    parameter(kill, "Radius")->SetVec3(radius);
    parameter(kill, "Falloff")->value[0] = 1.0f;
    parameter(kill, "noise scale")->SetVec3(scale);
    parameter(kill, "noise kill range")->value[0] = range;
    kill->OnConfigurationLoaded();
    container->OnConfigurationLoaded();
    frame(container, {kill}, 0.1f);

    const std::vector<float> s = states(container);
    int died = 0, lived = 0;
    for (size_t i = 0; i < 64; ++i) {
        const Vec3 at = latticePoint(i, origin, spacing);
        const double ax = at.x * scale.x * 1000.0, ay = at.y * scale.y * 1000.0, az = at.z * scale.z * 1000.0;
        const double value = noiseAt(noise, ax * 0.0039 + az * 0.0071, ay * 0.0039 + az * 0.0071);
        const double threshold = range * falloffWeight(at, centre, radius, 1, false);
        if (std::abs(value - threshold) < 0.01)
            continue;  // too close to call through the filtering
        const bool alive = s[i * 4 + 1] > 0.0f;
        EXPECT_EQ(alive, value >= threshold) << i << ": noise " << value << ", threshold " << threshold;
        (alive ? lived : died) += 1;
    }
    EXPECT_GT(died, 4);
    EXPECT_GT(lived, 4);
}

// Every modifier but velocity acts on living particles only: dead slots keep
// their place and state to the bit, whatever region covers them.
TEST_F(ParticleModifiersGLTest, ModifiersLeaveDeadSlotsAlone)
{
    rampGradient();
    const Vec3 origin{-1.1f, -0.6f, -0.9f}, spacing{0.7f, 0.4f, 0.6f};
    struct Case {
        int32_t type;
        const char* name;
    };
    for (const Case& c : {Case{24, "swirl"}, Case{21, "curl"}, Case{20, "colorize"}, Case{22, "noise kill"}}) {
        SCOPED_TRACE(c.name);
        particlecontainerfx* container = pool(64.0f);
        // Every frame each slot is put on the lattice; slots 0 to 31 come to life.
        const std::string apply = fmt::format(
            "\n{{\n\tp.pos = vec3({0:.9g}, {1:.9g}, {2:.9g}) + vec3({3:.9g}, {4:.9g}, {5:.9g}) * "
            "vec3(float(id % 4u), float((id / 4u) % 4u), float(id / 16u));\n\tp.size = 0.25;\n"
            "\tif (!prt_is_alive(p.state) && id < 32u)\n\t\tp.state = vec4(0.0, 100.0, 65535.0, 3.0);\n}}\n",
            origin.x, origin.y, origin.z, spacing.x, spacing.y, spacing.z);
        records.push_back(std::make_unique<ModifierInjection>(modifierInjectionParticle("test/half", apply, "", nullptr)));
        LinkProject::link(container->FindInput("modifier"),
                          project.source("half")->offer(PinType::ParticleModifier, records.back().get()));
        ParticleNodeComponent* modifier = node(c.type, c.name);
        link(container, "modifier", modifier, "modifier");
        parameter(modifier, c.type == 20 ? "Randomness" : "Position")->value[0] = 0.0f;
        if (c.type == 20) {
            parameter(modifier, "Color Gradient")->text = "ramp";
        } else {
            parameter(modifier, "Radius")->SetVec3({5.0f, 5.0f, 5.0f});
        }
        if (c.type == 21)
            parameter(modifier, "noise scale")->SetVec3({0.3f, 0.2f, 0.4f});
        if (c.type == 22)
            parameter(modifier, "noise kill range")->value[0] = 1.0f;
        if (c.type == 24)
            parameter(modifier, "Velocity")->value[0] = 90.0f;
        modifier->OnConfigurationLoaded();
        container->OnConfigurationLoaded();
        std::vector<float> lattice(64 * 4);
        for (size_t i = 0; i < 64; ++i) {
            const Vec3 at = latticePoint(i, origin, spacing);
            lattice[i * 4] = at.x;
            lattice[i * 4 + 1] = at.y;
            lattice[i * 4 + 2] = at.z;
            lattice[i * 4 + 3] = 0.25f;
        }
        frame(container, {modifier}, 0.5f);

        const std::vector<float> p = positions(container);
        const std::vector<float> s = states(container);
        int changed = 0;
        for (size_t i = 0; i < 64; ++i) {
            bool same = true;
            for (size_t k = 0; k < 4; ++k)
                same = same && p[i * 4 + k] == lattice[i * 4 + k];
            if (i >= 32) {
                EXPECT_TRUE(same) << i;
                for (size_t k = 0; k < 4; ++k)
                    EXPECT_EQ(s[i * 4 + k], 0.0f) << i;
            } else {
                changed += !same || s[i * 4 + 2] != 65535.0f || s[i * 4 + 1] == 0.0f ? 1 : 0;
            }
        }
        EXPECT_GT(changed, 16);  // the living ones were acted on
    }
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

// A lattice of particles, half of them living, around an ellipsoid of radii
// "size": living ones outside are pulled towards the point of the surface on
// their ray from the centre by strength x step; those inside and the dead
// keep their place. The constraint's link splices nothing.
TEST_F(ParticleModifiersGLTest, PrimitiveConstraintPullsEscapedParticlesBack)
{
    particlecontainerfx* container = pool(128.0f);
    const Vec3 origin{-3.1f, -1.6f, -4.3f}, spacing{2.1f, 1.05f, 1.2f}, size{2.0f, 1.0f, 3.0f};
    latticeSpawner(container, origin, spacing);
    EngineComponent* constraint = make(23, "keep");
    link(container, "modifier", constraint, "modifier");
    parameter(constraint, "size")->SetVec3(size);
    parameter(constraint, "strength")->value[0] = 3.0f;
    container->OnConfigurationLoaded();
    frame(container, {}, 0.1f);
    EXPECT_EQ(container->LifecycleProgram()->error, 0);
    EXPECT_EQ(aliveCount(container), 128);
    // Slots 64 and up made dead.
    gl::glClearNamedBufferSubData(container->Buffers().states->glName, gl::GL_R32UI, 64 * 16, 64 * 16, gl::GL_RED_INTEGER,
                                  gl::GL_UNSIGNED_INT, nullptr);

    RenderList list;
    constraint->Update(list, Timestep{1.0f, 0.1f, 0});
    EXPECT_EQ(static_cast<particlemodifierprimitiveconstraintfx*>(constraint)->PassCount(), 1u);
    const std::vector<float> p = positions(container);
    int pulled = 0;
    for (size_t i = 0; i < 128; ++i) {
        const Vec3 from = latticePoint(i, origin, spacing);
        const double sx = from.x / size.x, sy = from.y / size.y, sz = from.z / size.z;
        const double d = std::sqrt(sx * sx + sy * sy + sz * sz);
        Vec3 expected = from;
        if (i < 64 && d > 1.0) {
            const double t = 3.0 * 0.1;
            expected = {float(from.x + (from.x / d - from.x) * t), float(from.y + (from.y / d - from.y) * t),
                        float(from.z + (from.z / d - from.z) * t)};
            ++pulled;
        }
        expectNearVec({p[i * 4], p[i * 4 + 1], p[i * 4 + 2]}, expected, 1e-5, "slot " + std::to_string(i));
    }
    EXPECT_GT(pulled, 20);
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
                    expectColour(got, mixColour(kBurstColour, ramp(colorizeNoise(noise, at)), c.blend),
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

// Two colorizes of blend 0.5 on the same ramp, in any order around the
// emitter: each colours a particle once, so a quarter of the emitter's
// colour is left (a colorize colouring twice would leave an eighth).
TEST_F(ParticleModifiersGLTest, TwoColorizesEachColourOnce)
{
    rampGradient();
    for (int arrangement = 0; arrangement < 3; ++arrangement) {
        SCOPED_TRACE(arrangement);
        particlecontainerfx* container = pool(256.0f);
        ParticleNodeComponent* emitter = burstEmitter("emit");
        ParticleNodeComponent* first = node(20, "first");
        ParticleNodeComponent* second = node(20, "second");
        for (ParticleNodeComponent* colorize : {first, second}) {
            parameter(colorize, "Blend From Previous")->value[0] = 0.5f;
            parameter(colorize, "Randomness")->value[0] = 0.0f;
            parameter(colorize, "Color Gradient")->text = "ramp";
        }
        const std::vector<std::vector<ParticleNodeComponent*>> orders = {
            {emitter, first, second}, {first, emitter, second}, {first, second, emitter}};
        for (ParticleNodeComponent* n : orders[size_t(arrangement)]) {
            link(container, "modifier", n, "modifier");
            n->OnConfigurationLoaded();
        }
        container->OnConfigurationLoaded();
        frame(container, {emitter, first, second}, 0.1f);
        parameter(emitter, "emission rate")->value[0] = 0.0f;
        for (int f = 0; f < 3; ++f)
            frame(container, {emitter, first, second}, 0.1f);
        const std::vector<float> s = states(container);
        for (size_t i = 0; i < 256; ++i) {
            const Vec3 got = colourOf(s, i);
            EXPECT_NEAR(got.y, kBurstColour.y * 0.25f, kColourTolerance) << i;
            EXPECT_NEAR(got.x + got.z, (kBurstColour.x + kBurstColour.z) * 0.25f + 0.75f, 2.0f * kColourTolerance) << i;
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
            const double nowX = colorizeNoise(noise, now);
            const double bornX = colorizeNoise(noise, born);
            changed += std::abs(nowX - bornX) > 0.05 ? 1 : 0;
            expectColour(colourOf(s, i), ramp(mode == 1 ? nowX : bornX), "slot " + std::to_string(i));
        }
        EXPECT_GT(changed, 128u);  // the noise did change along the way
    }
}
