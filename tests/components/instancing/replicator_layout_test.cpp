/*
 * Unit tests of the CPU replicator layout. replicatorPlace writes up to capacity instances as rows
 * 0 to 2 of a row-major matrix, with the translation in the fourth column, and returns how many it
 * placed; replicatorRequestedCount gives the count the settings ask for before any room limit.
 * Cases cover the grid (type 0) with centred cells and an exterior-only shell, the radial fan
 * (type 1), the circle (type 2), other types, and non-finite or huge counts. place() prefills its
 * buffer with -99 so any write past the returned count shows. A last test checks
 * instanceParameterInt and instanceCountFrom, which turn a float parameter into a 64-bit integer
 * and then a limited count.
 */
#include "components/instancing/replicator_layout.h"

#include "components/instancing/instance_generator.h"
#include "renderer/instance_buffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// Rows 0 to 2 of each placed instance.
struct Placed {
    // Twelve floats per instance, capacity instances in all.
    std::vector<float> rows;
    uint32_t count = 0;

    const float* at(uint32_t i) const { return &rows[size_t(i) * 12]; }
    // Elements 3, 7 and 11 are the fourth column of the three rows.
    Vec3 translation(uint32_t i) const { return {at(i)[3], at(i)[7], at(i)[11]}; }
    // Basis column c is elements c, 4 + c and 8 + c.
    Vec3 column(uint32_t i, int c) const { return {at(i)[c], at(i)[4 + c], at(i)[8 + c]}; }
};

Placed place(const ReplicatorSettings& settings, uint32_t capacity = 64)
{
    Placed placed;
    // -99 marks every slot, so untouched floats stay recognisable after the call.
    placed.rows.assign(size_t(capacity) * 12, -99.0f);
    placed.count = replicatorPlace(settings, placed.rows.data(), capacity);
    return placed;
}

ReplicatorSettings grid(Vec3 replicas)
{
    ReplicatorSettings settings;
    settings.replicas = replicas;
    return settings;
}

float length(Vec3 v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

}  // namespace

TEST(ReplicatorLayout, DefaultIsOneIdentityInstance)
{
    const Placed placed = place(ReplicatorSettings{});
    ASSERT_EQ(placed.count, 1u);
    EXPECT_EQ(std::vector<float>(placed.at(0), placed.at(0) + 12),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    // Nothing is written past the placed instances.
    EXPECT_EQ(placed.rows[12], -99.0f);
}

TEST(ReplicatorLayout, GridCellsAreCentredAndCountedInPlacementOrder)
{
    struct Case {
        Vec3 replicas;
        Vec3 position;
        bool exterior;
        uint32_t count;
        std::vector<Vec3> translations;  // of the first instances
    };
    // Cells are centred: translation is (index - (n - 1) / 2) * position per axis, so 3 cells at
    // spacing 2 give -2, 0, 2. Exterior-only removes the (nx-2)(ny-2)(nz-2) interior cells: 27 - 1
    // = 26, while 3 x 3 x 2 and 3 x 3 x 1 keep all 18 and 9. NaN counts as one cell.
    const std::vector<Case> cases = {
        {{3, 1, 1}, {2, 0, 0}, false, 3, {{-2, 0, 0}, {0, 0, 0}, {2, 0, 0}}},
        // Counts below one and fractions: (1, 1, 2).
        {{0.5f, -3, 2}, {0, 0, 4}, false, 2, {{0, 0, -2}, {0, 0, 2}}},
        // The centre cell (13 of 27) is left out: the cell after it takes index 13.
        {{3, 3, 3}, {1, 1, 1}, true, 26, {{-1, -1, -1}}},
        // No cell is inside along z.
        {{3, 3, 2}, {1, 1, 1}, true, 18, {}},
        {{3, 3, 1}, {1, 1, 1}, true, 9, {}},
        {{kNaN, 2, 1}, {1, 1, 1}, false, 2, {{0, -0.5f, 0}, {0, 0.5f, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.replicas.x << " " << c.replicas.y << " " << c.replicas.z);
        ReplicatorSettings settings = grid(c.replicas);
        settings.position = c.position;
        settings.exteriorOnly = c.exterior;
        EXPECT_EQ(replicatorRequestedCount(settings), int64_t(c.count));
        const Placed placed = place(settings);
        ASSERT_EQ(placed.count, c.count);
        for (size_t i = 0; i < c.translations.size(); ++i) {
            const Vec3 t = placed.translation(uint32_t(i));
            EXPECT_EQ(t.x, c.translations[i].x) << i;
            EXPECT_EQ(t.y, c.translations[i].y) << i;
            EXPECT_EQ(t.z, c.translations[i].z) << i;
            // With the default scale 1 and no rotation the x column keeps x = 1.
            EXPECT_EQ(placed.column(uint32_t(i), 0).x, 1.0f);
        }
    }

    ReplicatorSettings cube = grid({3, 3, 3});
    cube.position = {1, 1, 1};
    cube.exteriorOnly = true;
    const Placed hollow = place(cube);
    // Cells run x fastest, so full-grid index 13 is the centre (1, 1, 1); with it removed, index
    // 13 is the next cell, at x = 1, y = 0, z = 0.
    const Vec3 thirteen = hollow.translation(13);
    EXPECT_EQ(thirteen.x, 1.0f);
    EXPECT_EQ(thirteen.y, 0.0f);
    EXPECT_EQ(thirteen.z, 0.0f);
    for (uint32_t i = 0; i < hollow.count; ++i) {
        const Vec3 t = hollow.translation(i);
        EXPECT_FALSE(t.x == 0.0f && t.y == 0.0f && t.z == 0.0f) << "centre placed at " << i;
    }
}

TEST(ReplicatorLayout, GridRotationsFanOutAroundTheMiddleCell)
{
    ReplicatorSettings settings = grid({3, 1, 1});
    settings.rotation = {30, 0, 0};
    settings.scale = {2, 2, 2};
    const Placed placed = place(settings);
    ASSERT_EQ(placed.count, 3u);
    // Angles are centred like positions: 30 * k - (3 - 1) * 30 / 2 gives -30, 0, 30.
    const float angles[3] = {-30.0f, 0.0f, 30.0f};
    for (uint32_t i = 0; i < 3; ++i) {
        // Rx: the y column turns towards z, scaled by 2.
        const Vec3 y = placed.column(i, 1);
        const double a = angles[i] * kPi / 180.0;
        EXPECT_NEAR(y.y, 2.0 * std::cos(a), 1e-5) << i;
        EXPECT_NEAR(y.z, 2.0 * std::sin(a), 1e-5) << i;
        EXPECT_NEAR(length(placed.column(i, 0)), 2.0f, 1e-5f);
    }
}

// Each cell's matrix is exactly FromEulerDegrees of its angles times the scale,
// also for the cells whose angles are all zero (odd counts, an axis that
// does not turn), which take the identity.
TEST(ReplicatorLayout, GridRotationsAreTheEulerMatricesOfEachCell)
{
    const struct {
        Vec3 replicas, rotation;
    } cases[] = {
        {{3, 4, 2}, {10, -20, 0.5f}},
        {{3, 3, 3}, {10, 0, -5}},
        {{5, 1, 3}, {0, 7, 0}},
    };
    for (const auto& c : cases) {
        ReplicatorSettings settings = grid(c.replicas);
        settings.rotation = c.rotation;
        settings.scale = {2, 3, 0.25f};
        const Placed placed = place(settings);
        const uint32_t nx = uint32_t(c.replicas.x), ny = uint32_t(c.replicas.y), nz = uint32_t(c.replicas.z);
        ASSERT_EQ(placed.count, nx * ny * nz);
        const Vec3& r = c.rotation;
        uint32_t n = 0;
        for (uint32_t i = 0; i < nz; ++i)
            for (uint32_t j = 0; j < ny; ++j)
                for (uint32_t k = 0; k < nx; ++k, ++n) {
                    Matrix rotation;
                    // Same centred-angle formula per axis; the z angle uses the outermost loop
                    // index i and the x angle the innermost k.
                    Matrix::FromEulerDegrees(rotation, r.x * float(k) - float(nx - 1) * r.x * 0.5f,
                                             r.y * float(j) - float(ny - 1) * r.y * 0.5f,
                                             r.z * float(i) - float(nz - 1) * r.z * 0.5f);
                    Matrix s;
                    s.m[0] = 2;
                    s.m[5] = 3;
                    s.m[10] = 0.25f;
                    s.m[15] = 1;
                    Matrix m;
                    // The expected basis is built from the scale and rotation matrices and
                    // compared with exact equality, so the layout must produce the same floats,
                    // including the identity for cells with all angles zero.
                    Matrix::Multiply(s, m, rotation);
                    for (int e : {0, 1, 2, 4, 5, 6, 8, 9, 10})
                        EXPECT_EQ(placed.at(n)[e], m.m[e]) << n << " " << e;
                }
    }
}

TEST(ReplicatorLayout, RadialFanGrowsAndTurnsAtTheOrigin)
{
    ReplicatorSettings settings;
    settings.type = 1.0f;
    settings.replicas = {4, 9, 9};  // y and z are not used
    settings.scale = {0.5f, 0.5f, 0.5f};
    settings.rotation = {0, 90, 0};
    settings.position = {5, 5, 5};  // not used
    const Placed placed = place(settings);
    ASSERT_EQ(placed.count, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Each step adds the scale setting to a base of 1: 1, 1.5, 2, 2.5; the turn is 90 degrees
        // about y per step, so the x column's z is -sin.
        const float scale = 1.0f + 0.5f * float(i);
        const double angle = 90.0 * i * kPi / 180.0;
        const Vec3 x = placed.column(i, 0);
        EXPECT_NEAR(x.x, scale * std::cos(angle), 1e-5);
        EXPECT_NEAR(x.z, -scale * std::sin(angle), 1e-5);
        EXPECT_NEAR(length(placed.column(i, 1)), scale, 1e-5f);
        const Vec3 t = placed.translation(i);
        EXPECT_EQ(t.x, 0.0f);
        EXPECT_EQ(t.y, 0.0f);
        EXPECT_EQ(t.z, 0.0f);
    }
}

TEST(ReplicatorLayout, CircleCopiesTurnWithTheirAngle)
{
    ReplicatorSettings settings;
    settings.type = 2.0f;
    settings.replicas = {4, 1, 1};
    settings.radius = 10.0f;
    const Placed four = place(settings);
    ASSERT_EQ(four.count, 4u);
    // Copy j sits at angle 360 / 4 * j in the XY plane at the radius.
    const Vec3 expected[4] = {{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}, {0, -10, 0}};
    for (uint32_t j = 0; j < 4; ++j) {
        const Vec3 t = four.translation(j);
        EXPECT_NEAR(t.x, expected[j].x, 1e-5f) << j;
        EXPECT_NEAR(t.y, expected[j].y, 1e-5f) << j;
        EXPECT_NEAR(t.z, 0.0f, 1e-5f) << j;
    }
    // The second copy maps its x axis onto y.
    const Vec3 x1 = four.column(1, 0);
    EXPECT_NEAR(x1.x, 0.0f, 1e-6f);
    EXPECT_NEAR(x1.y, 1.0f, 1e-6f);

    // Radius 0 with an offset: the offset turns with each copy.
    settings.radius = 0.0f;
    // At radius 0 the translation is the offset turned with the copy: copy 1 lands at (0, 5).
    settings.position = {5, 0, 0};
    const Placed offset = place(settings);
    for (uint32_t j = 0; j < 4; ++j) {
        const Vec3 t = offset.translation(j);
        EXPECT_NEAR(t.x, 5.0f * expected[j].x / 10.0f, 1e-5f) << j;
        EXPECT_NEAR(t.y, 5.0f * expected[j].y / 10.0f, 1e-5f) << j;
    }

    // Seven copies: the single-precision step, times j.
    settings.replicas = {7, 1, 1};
    settings.radius = 1.0f;
    settings.position = {0, 0, 0};
    const Placed seven = place(settings);
    ASSERT_EQ(seven.count, 7u);
    // The step is rounded to float, multiplied by j and divided by 180 in float, then widened and
    // multiplied by pi; exact equality needs the layout to follow this same order.
    const float step = float(360.0 / 7.0);
    EXPECT_FLOAT_EQ(step, 51.42857f);
    for (uint32_t j = 0; j < 7; ++j) {
        const double phi = double(float(j) * step / 180.0f) * kPi;
        EXPECT_EQ(seven.translation(j).x, float(std::cos(phi))) << j;
        EXPECT_EQ(seven.translation(j).y, float(std::sin(phi))) << j;
    }
}

TEST(ReplicatorLayout, TypeThreeOrMorePlacesNothing)
{
    for (float type : {3.0f, 7.5f, kNaN}) {
        ReplicatorSettings settings;
        settings.type = type;
        EXPECT_EQ(replicatorRequestedCount(settings), -1);
        EXPECT_EQ(place(settings).count, 0u);
    }
}

// Counts from a project file: whatever they say, nothing is written past the
// room given, and the work stays bounded by that room.
TEST(ReplicatorLayout, HostileCountsStayWithinTheRoomGiven)
{
    struct Case {
        float type;
        Vec3 replicas;
        bool exterior;
        int64_t requested;
    };
    const int64_t max = kInstanceMaxCount;
    // Negative and NaN counts read as 1, and values past the limit (2e9, 1e30, infinity) as the
    // max per axis; the product is kept in 64 bits, so 1e5 cubed asks for 1e15, and exterior-only
    // subtracts the interior, such as (max - 2) * 1 * 1 for an infinite x.
    const std::vector<Case> cases = {
        {0, {-5, -5, -5}, false, 1},
        {0, {kNaN, kNaN, kNaN}, false, 1},
        {0, {2e9f, 1, 1}, false, max},
        {0, {1e5f, 1e5f, 1e5f}, false, int64_t(1e15)},
        {0, {1e5f, 1e5f, 1e5f}, true, int64_t(1e15) - int64_t(99998) * 99998 * 99998},
        {0, {std::numeric_limits<float>::infinity(), 3, 3}, true, max * 9 - (max - 2)},
        {1, {2e9f, 1, 1}, false, max},
        {2, {-1e30f, 1, 1}, false, 1},
        {2, {1e30f, 1, 1}, false, max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.replicas.x << " " << c.exterior);
        ReplicatorSettings settings = grid(c.replicas);
        settings.type = c.type;
        settings.exteriorOnly = c.exterior;
        settings.radius = 1.0f;
        EXPECT_EQ(replicatorRequestedCount(settings), c.requested);
        const Placed placed = place(settings, 8);
        // Placement stops at the room given, 8, whatever the request.
        EXPECT_EQ(placed.count, std::min<int64_t>(c.requested, 8));
        EXPECT_EQ(placed.rows.size(), size_t(8 * 12));
    }
}

TEST(InstanceCounts, ProjectValuesAreReadIn64BitsAndLimited)
{
    struct Case {
        float value;
        int64_t integer;
        uint32_t count;
    };
    // Values truncate toward zero into 64 bits, NaN gives 0, and 1e30 and -1e30 saturate at
    // INT64_MAX and INT64_MIN; the count is then clamped to 0 through kInstanceMaxCount, which
    // 1048576 already reaches.
    const std::vector<Case> cases = {
        {1000.9f, 1000, 1000},         {-5.0f, -5, 0},
        {kNaN, 0, 0},                  {0.5f, 0, 0},
        {2e9f, 2000000000, kInstanceMaxCount}, {1e30f, INT64_MAX, kInstanceMaxCount},
        {-1e30f, INT64_MIN, 0},        {1048576.0f, 1048576, kInstanceMaxCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(instanceParameterInt(c.value), c.integer);
        EXPECT_EQ(instanceCountFrom(instanceParameterInt(c.value)), c.count);
    }
}
