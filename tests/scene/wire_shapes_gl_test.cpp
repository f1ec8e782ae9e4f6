/*
 * GL tests for the wire-frame helper shapes. Each builder must return a geometry uploaded as a
 * line list: one slot with no triangles, colours but no normals, not dirty, and a GL buffer for
 * VTXCoords. Exact positions and colours are then spot-checked per vertex through at().
 */
#include "scene/wire_shapes.h"

#include "engine/api/buffer.h"
#include "support/gl_fixture.h"

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

using Vec = std::array<float, 3>;

Vec at(const Geometry& geometry, const char* name, uint32_t vertex)
{
    // This reads the named attribute as packed three-float vertices, so vertex 5 reads floats 15
    // to 17.
    const auto* data = reinterpret_cast<const float*>(geomFindAttributeBuffer(&geometry, name));
    return {data[vertex * 3], data[vertex * 3 + 1], data[vertex * 3 + 2]};
}

void expectNear(const Vec& actual, const Vec& expected, float tolerance = 1e-6f)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << c;
}

}  // namespace

TEST_F(GLTest, WireShapesAreUploadedLineLists)
{
    struct Case {
        const char* name;
        Geometry* (*build)();
        uint32_t vertices;
    };
    const Case cases[] = {
        {"box", geomCreateWireBox, 24},
        {"pyramid", geomCreateWirePyramid, 16},
        {"cone", geomCreateWireCone, 60},
        {"sphere", geomCreateWireSphere, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryPtr shape(c.build());
        // A line list takes two vertices per segment. The box's 12 edges give 24 and the pyramid's
        // 8 edges give 16. The cone's 10 sectors of 3 segments give 60, and the sphere's 3 circles
        // of 64 segments give 384.
        EXPECT_EQ(shape->vertexCount, c.vertices);
        ASSERT_EQ(shape->slots.size(), 1u);
        EXPECT_EQ(shape->slots[0]->triangleCount, 0u);
        EXPECT_EQ(shape->builtinIndex[GEOM_SEMANTIC_NORMALS], -1);
        EXPECT_NE(shape->builtinIndex[GEOM_SEMANTIC_ALBEDO], -1);
        EXPECT_FALSE(geomIsDirty(shape.get()));
        // A non-zero GL name shows that the coordinates reached a buffer.
        EXPECT_NE(geomFindAttribute(shape.get(), "VTXCoords")->glName, 0u);
    }
}

TEST_F(GLTest, WireShapeVertices)
{
    GeometryPtr box(geomCreateWireBox());
    expectNear(at(*box, "VTXCoords", 0), {-0.5f, -0.5f, -0.5f});
    // Vertex 7 repeats vertex 0's corner, because edges restate their end points instead of
    // sharing them.
    expectNear(at(*box, "VTXCoords", 7), {-0.5f, -0.5f, -0.5f});
    expectNear(at(*box, "VTXCoords", 9), {0.5f, -0.5f, 0.5f});
    expectNear(at(*box, "VTXCoords", 23), {-0.5f, 0.5f, 0.5f});

    GeometryPtr pyramid(geomCreateWirePyramid());
    expectNear(at(*pyramid, "VTXCoords", 8), {-0.5f, -0.5f, 1.0f});
    expectNear(at(*pyramid, "VTXCoords", 15), {0.0f, 0.0f, 0.0f});
    // The box and the pyramid are white throughout.
    for (const auto& [shape, vertices] : {std::pair{box.get(), 24u}, std::pair{pyramid.get(), 16u}}) {
        for (uint32_t vertex = 0; vertex < vertices; ++vertex) {
            SCOPED_TRACE(vertex);
            expectNear(at(*shape, "VTXAlbedo", vertex), {1.0f, 1.0f, 1.0f});
        }
    }

    GeometryPtr cone(geomCreateWireCone());
    // Each of the 10 sectors spans 360°/10 = 36°.
    const float a = 36.0f * std::numbers::pi_v<float> / 180.0f;
    // The base circle has radius 0.5 at z=1, with angles measured from +y: x = 0.5 sin, y = 0.5
    // cos.
    expectNear(at(*cone, "VTXCoords", 0), {0.0f, 0.5f, 1.0f});
    expectNear(at(*cone, "VTXCoords", 1), {0.5f * std::sin(a), 0.5f * std::cos(a), 1.0f});
    expectNear(at(*cone, "VTXAlbedo", 0), {0.2f, 1.0f, 0.2f});
    expectNear(at(*cone, "VTXAlbedo", 2), {1.0f, 1.0f, 1.0f});
    for (uint32_t sector = 0; sector < 10; ++sector) {
        // The sixth vertex of each sector ends at z=0, 0.0005 from the axis rather than on it.
        const Vec apex = at(*cone, "VTXCoords", sector * 6 + 5);
        EXPECT_NEAR(std::sqrt(apex[0] * apex[0] + apex[1] * apex[1]), 0.0005f, 1e-7f) << sector;
        EXPECT_EQ(apex[2], 0.0f);
    }

    GeometryPtr sphere(geomCreateWireSphere());
    const struct {
        uint32_t vertex;
        Vec position;
        Vec colour;
    } sphereCases[] = {
        {0, {0.0f, 0.0f, 0.5f}, {0, 1, 0}},
        {128, {0.0f, 0.5f, 0.0f}, {0, 0, 1}},
        {256, {0.0f, 0.0f, 0.5f}, {1, 0, 0}},
        {127, {0.0f, 0.0f, 0.5f}, {0, 1, 0}},
        {255, {0.0f, 0.5f, 0.0f}, {0, 0, 1}},
        {383, {0.0f, 0.0f, 0.5f}, {1, 0, 0}},
    };
    // Each circle spans 128 vertices, and its first and last vertices coincide, closing it. The
    // colours run green, then blue, then red.
    for (const auto& c : sphereCases) {
        SCOPED_TRACE(c.vertex);
        expectNear(at(*sphere, "VTXCoords", c.vertex), c.position, 1e-6f);
        expectNear(at(*sphere, "VTXAlbedo", c.vertex), c.colour);
    }
}
