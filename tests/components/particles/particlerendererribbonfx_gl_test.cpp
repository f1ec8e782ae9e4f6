#include "components/particles/particlerendererribbonfx.h"

#include "../scene/scene_component_fixtures.h"
#include "graph/graph_evaluation.h"
#include "particle_gl_fixture.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/modifier_injection.h"
#include "renderer/material_table.h"
#include "scene/material.h"
#include "support/log_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float kFrame = 1.0f / 30.0f;

// One particle born at (-1, 0, 6) for a long life, pushed along +x by a
// velocity modifier, drawn by a ribbon renderer.
const char* const kSpawnOne =
    "\n{\n\tif (!prt_is_alive(p.state) && id == 0u)\n\t{\n\t\tp.pos = vec3(-1.0, 0.0, 6.0);\n\t\tp.size = 0.4;\n"
    "\t\tp.state = vec4(0.0, 100.0, 255.0 + 255.0 * 256.0 + 255.0 * 65536.0, 3.0);\n\t}\n}\n";

class RibbonGLTest : public ParticleGLTest {
protected:
    void SetUp() override
    {
        ParticleGLTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        container = makeContainer();
        setCapacity(container, 64.0f);
        spawn = modifierInjectionParticle("test/spawn", kSpawnOne, "", nullptr);
        LinkProject::link(container->FindInput("modifier"),
                          project.source("spawner")->offer(PinType::ParticleModifier, &spawn));
        velocity = make(19, "push");
        parameter(velocity, "Velocity")->SetVec3({2.0f, 0.0f, 0.0f});
        link(container, "modifier", velocity, "modifier");
        ribbon = static_cast<particlerendererribbonfx*>(make(17, "ribbon"));
        ribbon->AddChildPin();
        ribbon->AddEntityPin();
        link(ribbon, "particles", container, "particles");
        FrameRoot* root = project.adopt(new FrameRoot);
        LinkProject::link(root->fx, ribbon->entityPin->id);
        container->OnConfigurationLoaded();
        velocity->OnConfigurationLoaded();
        ribbon->OnConfigurationLoaded();
    }

    // One frame: the snapshot in the Geometry pass, then the Deferred draw.
    void frame(const Camera& camera)
    {
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        EXPECT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        RenderList list;
        time += kFrame;
        const Timestep timestep{time, kFrame, 0};
        evaluate_project_graph(list, timestep);
        materialTableUpload();
        std::vector<RenderItemPass> ordered;
        for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred}) {
            for (RenderItem& item : list.items) {
                if (item.owner != ribbon)
                    continue;
                RenderItemPass entry;
                entry.view = camera.view;
                entry.projection = camera.projection;
                entry.camera = const_cast<Camera*>(&camera);
                entry.item = &item;
                entry.pass = pass;
                ordered.push_back(entry);
            }
        }
        execute_render_item_passes(ordered, timestep);
        GFXAPI::fbPop();
    }

    // The longest run of lit texels along the picture's middle row, of the
    // albedo or another target.
    int longestLitRun(const GFXAPI::Texture* target = nullptr)
    {
        if (!target)
            target = set()->color[set()->parity];
        const std::vector<float> row = readRegion<float>(target, 0, 540, 1920, 1, gl::GL_RGBA, gl::GL_FLOAT, 4);
        int best = 0;
        int run = 0;
        for (size_t x = 0; x < 1920; ++x) {
            run = row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2] > 0.0f ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    }

    particlecontainerfx* container = nullptr;
    ModifierInjection spawn;
    EngineComponent* velocity = nullptr;
    particlerendererribbonfx* ribbon = nullptr;
    float time = 1.0f;
};

}  // namespace

TEST_F(RibbonGLTest, LeavesAContinuousTrailBehindTheParticle)
{
    EXPECT_EQ(ribbon->TotalCapacity(), 64);
    EXPECT_EQ(ribbon->Segments(), 16);
    for (float strips : {1.0f, 0.0f}) {
        SCOPED_TRACE(strips);
        parameter(ribbon, "render as strips (debug)")->value[0] = strips;
        ribbon->Rebuild();  // the ring starts over
        const Camera camera = frontCamera();
        for (int i = 0; i < 12; ++i)
            frame(camera);
        EXPECT_EQ(ribbon->Clock().samples, 12);
        EXPECT_EQ(ribbon->LastInstances(), strips > 0.5f ? 64u : 1u);  // a strip a slot, or one batch of 64
        // 11 snapshots 2/30 apart: 0.73 units at 6 units away, about 114 texels.
        EXPECT_GT(longestLitRun(), 90);
    }
    EXPECT_EQ(ribbon->IndexCount(), 5760u);
}

// "transparent" draws additively into the blended-particles target in the
// "Deferred" pass only, without depth; opaque ribbons go to the G-buffer and,
// while "shadow casting" is on, the "Shadowmap" pass, which is also the
// record's shadow-cast flag.
TEST_F(RibbonGLTest, TransparencyAndShadowCastingChooseTargetPassesAndRecord)
{
    const GFXAPI::Texture* blended = deferredTargets().blendedParticles;
    struct Case {
        float transparent;
        float shadowCasting;
        RenderItem::Target target;
        uint32_t shadowDraws;
    };
    const Case cases[] = {{1.0f, 1.0f, RenderItem::TargetParticles, 0u},
                          {0.0f, 0.0f, RenderItem::TargetGBuffer, 0u},
                          {0.0f, 1.0f, RenderItem::TargetGBuffer, 1u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.transparent) + " " + std::to_string(c.shadowCasting));
        parameter(ribbon, "transparent")->value[0] = c.transparent;
        parameter(ribbon, "shadow casting")->value[0] = c.shadowCasting;
        ribbon->Rebuild();
        GFXAPI::txtClearColor(const_cast<GFXAPI::Texture*>(blended), GFXAPI::ClearColor{});
        const Camera camera = frontCamera();
        for (int i = 0; i < 12; ++i)
            frame(camera);
        if (c.transparent > 0.5f) {
            EXPECT_GT(longestLitRun(blended), 90);
            EXPECT_EQ(longestLitRun(), 0);
            for (int x = 0; x < 1920; x += 8)
                ASSERT_EQ(depthAt(set()->depth[set()->parity], x, 540), 1.0f) << x;
        } else {
            EXPECT_GT(longestLitRun(), 90);
            EXPECT_EQ(longestLitRun(blended), 0);
        }

        materialTableReset();
        RenderList list;
        ribbon->Update(list, Timestep{});
        ASSERT_EQ(list.items.size(), 1u);
        EXPECT_EQ(list.items[0].target, c.target);
        EXPECT_EQ(materialTable[1].shadowCast, c.shadowCasting > 0.5f ? 1 : 0);
        EXPECT_EQ(materialTable[1].ribbon, 1);
        const uint32_t before = ribbon->DrawCount();
        const Matrix identity = Matrix::Identity();
        list.items[0].callback(const_cast<Camera*>(&camera), &identity, Renderer::Shadowmap, Timestep{});
        EXPECT_EQ(ribbon->DrawCount() - before, c.shadowDraws);
    }
}

// Containers of 1000 and 500 slots linked in that order share one ring of
// 1500 slots a point, the second's slots after the first's; each particle's
// history count is kept in its own entry of the states, the second's after
// the first's.
TEST_F(RibbonGLTest, LinkedContainersFollowOneAnotherInTheRing)
{
    // Every slot living at (its index, the container's number, 0); the
    // second container's die in a frame of half a second.
    const char* const place[2] = {
        "\n{\n\tp.pos = vec3(float(id), 1.0, 0.0);\n\tp.state = vec4(0.0, 100.0, 0.0, 1.0);\n}\n",
        "\n{\n\tp.pos = vec3(float(id), 2.0, 0.0);\n"
        "\tp.state = vec4(0.0, globals.delta_time < 0.25 ? 100.0 : 0.0, 0.0, 1.0);\n}\n"};
    ModifierInjection records[2];
    particlecontainerfx* pools[2] = {makeContainer("first"), makeContainer("second")};
    const float capacities[2] = {1000.0f, 500.0f};
    auto* pair = static_cast<particlerendererribbonfx*>(make(17, "pair"));
    InputPin* particles = pair->FindInput("particles");
    for (int k = 0; k < 2; ++k) {
        setCapacity(pools[k], capacities[k]);
        records[k] = modifierInjectionParticle("test/place", place[k], "", nullptr);
        LinkProject::link(pools[k]->FindInput("modifier"),
                          project.source("placer")->offer(PinType::ParticleModifier, &records[k]));
        pools[k]->OnConfigurationLoaded();
        step(pools[k], 0.0f);
        particles->connections.push_back(outputId(pools[k], "particles"));
    }
    pair->OnInputChanged(particles->id);
    ASSERT_EQ(pair->TotalCapacity(), 1500);
    pair->Snapshot(Timestep{1.0f, kFrame, 0});
    ASSERT_EQ(pair->Clock().samples, 1);

    std::vector<float> ring(size_t(1500) * 16 * 3);
    gl::glGetNamedBufferSubData(pair->SnapshotPositions()->glName, 0, gl::GLsizeiptr(ring.size() * 4), ring.data());
    struct Entry {
        size_t slot;  // in ring slot 1
        float index;
        float pool;
    };
    // Whole groups of 64: 960 of the first's slots and 448 of the second's live.
    for (const Entry& e : {Entry{0, 0, 1}, Entry{959, 959, 1}, Entry{1000, 0, 2}, Entry{1447, 447, 2}}) {
        const size_t at = (1500 + e.slot) * 3;
        EXPECT_EQ(ring[at], e.index) << e.slot;
        EXPECT_EQ(ring[at + 1], e.pool) << e.slot;
    }

    // The points of each particle's history, one entry per slot of the
    // whole ring: the first snapshot starts every living particle at one;
    // a second, in a new ring slot after the second container's particles
    // died, takes the first's to two and the second's back to none.
    ASSERT_EQ(pair->SnapshotStates()->size, uint64_t(1500) * 8);
    struct History {
        size_t slot;
        uint32_t points[2];  // after the first and the second snapshot
    };
    const History histories[] = {{0, {1, 2}},    {959, {1, 2}},  {960, {0, 0}},
                                 {1000, {1, 0}}, {1447, {1, 0}}, {1448, {0, 0}}};
    for (int snapshot = 0; snapshot < 2; ++snapshot) {
        SCOPED_TRACE(snapshot);
        if (snapshot == 1) {
            for (int k = 0; k < 2; ++k)
                step(pools[k], 0.5f);
            pair->Snapshot(Timestep{2.0f, kFrame, 0});
            ASSERT_EQ(pair->Clock().samples, 2);
        }
        std::vector<uint32_t> states(size_t(1500) * 2);
        gl::glGetNamedBufferSubData(pair->SnapshotStates()->glName, 0, gl::GLsizeiptr(states.size() * 4),
                                    states.data());
        for (const History& h : histories)
            EXPECT_EQ(states[h.slot * 2], h.points[snapshot]) << h.slot;
    }
}

TEST_F(RibbonGLTest, SegmentChangesReallocateAndHostileCountsAreClamped)
{
    struct Case {
        float segments;
        int32_t ring;
        uint32_t indices;
    };
    for (const Case& c : {Case{8.0f, 8, 2688u}, Case{0.0f, 1, 0u}, Case{-3.0f, 1, 0u}, Case{100000.0f, 256, 97920u}}) {
        SCOPED_TRACE(c.segments);
        Cvar* segments = parameter(ribbon, "segments");
        segments->value[0] = c.segments;
        ribbon->OnParameterChanged(segments);
        EXPECT_EQ(segments->value[0], c.segments);  // cut where used, kept as typed
        EXPECT_EQ(ribbon->Segments(), c.ring);
        EXPECT_EQ(ribbon->IndexCount(), c.indices);
        EXPECT_EQ(ribbon->Clock().samples, 0);
        const Camera camera = frontCamera();
        const uint32_t snapshots = ribbon->SnapshotCount();
        frame(camera);  // draws (or not) without a GL error
        EXPECT_EQ(ribbon->SnapshotCount(), snapshots + 1);  // a ring of one point still samples
    }
}

// A container that holds more slots than the ring was made for (its size
// changed without the ring hearing of it) is sampled and drawn only as far
// as the ring reaches: the slots past it have no place in the ring.
TEST_F(RibbonGLTest, AContainerLargerThanItsRingUsesOnlyTheRingsSlots)
{
    ribbon->AllocateSnapshotBuffers(32, 16);
    ASSERT_EQ(container->Buffers().capacity, 64);
    const float untouched = -7.0f;
    const gl::GLuint positions = ribbon->SnapshotPositions()->glName;
    gl::glClearNamedBufferData(positions, gl::GL_R32F, gl::GL_RED, gl::GL_FLOAT, &untouched);
    const uint32_t snapshots = ribbon->SnapshotCount();
    const uint32_t draws = ribbon->DrawCount();
    const Camera camera = frontCamera();
    frame(camera);
    EXPECT_EQ(ribbon->SnapshotCount(), snapshots + 1);
    EXPECT_EQ(ribbon->DrawCount(), draws + 1);
    EXPECT_EQ(ribbon->LastInstances(), 32u);

    // The snapshot wrote the 32 entries of the newest ring slot and no other.
    std::vector<float> ring(size_t(32) * 16 * 3);
    ASSERT_EQ(ribbon->SnapshotPositions()->size, ring.size() * 4);
    gl::glGetNamedBufferSubData(positions, 0, gl::GLsizeiptr(ring.size() * 4), ring.data());
    const size_t newest = size_t(ribbon->Clock().samples % 16);
    for (size_t entry = 0; entry < size_t(32) * 16; ++entry)
        ASSERT_EQ(ring[entry * 3] == untouched, entry / 32 != newest) << "entry " << entry;
}

// A ring larger than the driver binds as one block is not made: the renderer
// says why and holds no particles until a smaller container is linked.
TEST_F(RibbonGLTest, RingPastTheStorageBlockLimitIsLeftEmptyWithAMessage)
{
    gl::GLint64 limit = 0;
    gl::glGetInteger64v(gl::GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &limit);
    if (uint64_t(kParticleCapacityMax) * 16 * 12 <= uint64_t(limit))
        GTEST_SKIP() << "the driver binds " << limit << " bytes";
    LogCapture log;
    setCapacity(container, float(kParticleCapacityMax));
    EXPECT_EQ(ribbon->TotalCapacity(), 0);
    EXPECT_TRUE(log.contains(fmt::format("Ribbon renderer <ribbon>: {0} particles of 16 segments need {1} bytes, "
                                         "the driver binds at most {2}",
                                         kParticleCapacityMax, uint64_t(kParticleCapacityMax) * 16 * 12, limit)))
        << log.dump();
    const Camera camera = frontCamera();
    const uint32_t draws = ribbon->DrawCount();
    frame(camera);
    EXPECT_EQ(ribbon->DrawCount(), draws);

    setCapacity(container, 64.0f);
    EXPECT_EQ(ribbon->TotalCapacity(), 64);
}

namespace {

struct Vec2d {
    double x, y;
};

// Which side of the edge a to b the point lies on, times the edge's length.
double edgeSide(const Vec2d& a, const Vec2d& b, const Vec2d& p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// The distance of p into the triangle: positive inside, negative outside
// (the distance to the nearest edge line it is beyond).
double insideBy(const Vec2d& a, const Vec2d& b, const Vec2d& c, const Vec2d& p)
{
    const double orientation = edgeSide(a, b, c) > 0.0 ? 1.0 : -1.0;
    double least = 1e9;
    for (const auto& [u, v] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
        const double length = std::hypot(v.x - u.x, v.y - u.y);
        least = std::min(least, orientation * edgeSide(u, v, p) / std::max(length, 1e-9));
    }
    return least;
}

}  // namespace

// The particle in slot 100 (the second batch of 64 ribbons) moves along a
// slanted line seen from a turned camera. Its ribbon runs through the ring's
// points of its own life, newest first (its place at the end of each earlier
// frame), facing the camera: at point k it is 0.5 x "thickness" x size x
// (1 - k / segments) to each side, across the line and the ray from the
// camera. The picture is compared with that band projected here, pixel by
// pixel, away from its edges. A short life is born again at the start: its
// ribbon starts over.
TEST_F(RibbonGLTest, RibbonCoversTheBandThroughItsHistoryFacingTheCamera)
{
    const Vec3 velocity{2.0f, 0.6f, 1.0f};
    const Vec3 start{-1.0f, 0.0f, 6.0f};
    parameter(this->velocity, "Velocity")->SetVec3(velocity);
    parameter(ribbon, "thickness")->value[0] = 1.0f;
    const Camera camera = turnedCamera();
    const Vec3 eye = camera.position;
    struct Case {
        float strips;
        int frames;  // 17: the ring of 16 wraps; 9: half of it holds history
        float lifetime;
    };
    for (const Case& c : {Case{1.0f, 17, 100.0f}, Case{0.0f, 17, 100.0f}, Case{1.0f, 9, 100.0f},
                          Case{0.0f, 17, 0.19f}}) {
        const int frames = c.frames;
        SCOPED_TRACE(std::to_string(c.strips) + " " + std::to_string(frames) + " " + std::to_string(c.lifetime));
        parameter(ribbon, "render as strips (debug)")->value[0] = c.strips;
        // A fresh pool, particle and ring; each life its own seed.
        spawn.applyTemplate = fmt::format(
            "\n{{\n\tif (!prt_is_alive(p.state) && id == 100u)\n\t{{\n\t\tp.pos = vec3(-1.0, 0.0, 6.0);\n"
            "\t\tp.size = 0.4;\n\t\tp.state = vec4(0.0, {0:.9g}, 16777215.0, globals.time);\n\t}}\n}}\n",
            c.lifetime);
        setCapacity(container, 128.0f);
        container->OnConfigurationLoaded();
        ribbon->Rebuild();
        for (int i = 0; i < frames; ++i)
            frame(camera);

        // The frames as the lifecycle and the snapshot run them: after frame
        // f the particle is at `after[f]`; the snapshot at the start of frame
        // f copies that of frame f - 1 into a new ring slot and counts the
        // points of the life it belongs to.
        const float step = kFrame;
        std::vector<Vec3> after(size_t(frames) + 1);
        Vec3 pos{};
        float age = 0.0f;
        bool alive = false;
        int life = 0, lifeBefore = 0, history = 0;
        for (int f = 1; f <= frames; ++f) {
            if (f >= 2)
                history = !alive ? 0 : history == 0 || life != lifeBefore ? 1 : history + 1;
            lifeBefore = life;
            if (alive) {
                age += step;
                alive = age < std::min(c.lifetime, 10.0f);
            }
            if (!alive) {
                alive = true;
                age = 0.0f;
                pos = start;
                ++life;
            }
            pos = {pos.x + velocity.x * step, pos.y + velocity.y * step, pos.z + velocity.z * step};
            after[size_t(f)] = pos;
        }
        const int points = std::min(history, 16);
        ASSERT_GE(points, 3);
        std::vector<Vec3> at;
        for (int k = 0; k < points; ++k)
            at.push_back(after[size_t(frames - 1 - k)]);
        std::vector<Vec2d> corners;  // side -1, side +1 per point
        for (int k = 0; k < points; ++k) {
            const Vec3& newer = at[std::max(k - 1, 0)];
            const Vec3& older = at[std::min(k + 1, points - 1)];
            const double along[3] = {newer.x - older.x, newer.y - older.y, newer.z - older.z};
            double to[3] = {eye.x - at[k].x, eye.y - at[k].y, eye.z - at[k].z};
            const double toLength = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
            for (double& v : to)
                v /= toLength;
            double across[3] = {along[1] * to[2] - along[2] * to[1], along[2] * to[0] - along[0] * to[2],
                                along[0] * to[1] - along[1] * to[0]};
            const double acrossLength = std::sqrt(across[0] * across[0] + across[1] * across[1] + across[2] * across[2]);
            const double width = 0.5 * 1.0 * 0.4 * (1.0 - double(k) / 16.0);
            for (const double side : {-1.0, 1.0}) {
                const double w = side * width / acrossLength;
                const std::array<double, 2> pixel =
                    pixelOf(camera, {float(at[k].x + across[0] * w), float(at[k].y + across[1] * w),
                                     float(at[k].z + across[2] * w)});
                corners.push_back({pixel[0], pixel[1]});
            }
        }

        PixelBox box;
        for (const Vec2d& c : corners)
            box.add(c.x, c.y);
        const int x0 = std::max(int(box.minX) - 8, 0), y0 = std::max(int(box.minY) - 8, 0);
        const int x1 = std::min(int(box.maxX) + 8, GFXAPI::kRenderWidth), y1 = std::min(int(box.maxY) + 8, GFXAPI::kRenderHeight);
        ASSERT_GT(x1 - x0, 40);
        const std::vector<float> albedo =
            readRegion<float>(set()->color[set()->parity], x0, y0, x1 - x0, y1 - y0, gl::GL_RGBA, gl::GL_FLOAT, 4);
        int wrong = 0, inside = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Vec2d p{x + 0.5, y + 0.5};
                double depth = -1e9;
                for (int k = 0; k + 1 < points; ++k) {
                    const Vec2d& a = corners[2 * k];
                    const Vec2d& b = corners[2 * k + 1];
                    const Vec2d& c = corners[2 * k + 2];
                    const Vec2d& d = corners[2 * k + 3];
                    depth = std::max({depth, insideBy(a, b, d, p), insideBy(a, d, c, p)});
                }
                if (std::abs(depth) < 1.0)
                    continue;  // at an edge
                const float* t = &albedo[(size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)) * 4];
                const bool lit = t[0] + t[1] + t[2] > 0.0f;
                inside += depth > 0.0 ? 1 : 0;
                wrong += lit != (depth > 0.0) ? 1 : 0;
            }
        EXPECT_GT(inside, 500);
        EXPECT_EQ(wrong, 0);
    }
}
