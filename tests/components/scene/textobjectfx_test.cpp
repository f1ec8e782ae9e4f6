#include "components/scene/textobjectfx.h"

#include "components/scene/vectoriser.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "scene_component_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <malloc.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#endif
#endif

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int32_t kTextObject = 35;
constexpr const char* kInstalledFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr float kSize = 8.0f;

std::string installedFont()
{
    std::ifstream file(kInstalledFont, std::ios::binary);
    EXPECT_TRUE(file.good()) << kInstalledFont << " is missing: run scripts/install-deps";
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Vertex {
    float x, y, z;
};

std::vector<Vertex> verticesOf(const Geometry* geometry)
{
    const auto* coords = reinterpret_cast<const float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
    std::vector<Vertex> vertices;
    for (uint32_t v = 0; v < geometry->vertexCount; ++v)
        vertices.push_back({coords[v * 3], coords[v * 3 + 1], coords[v * 3 + 2]});
    return vertices;
}

bool isZero(const Vec3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// The installed font opened on its own, to lay text out independently.
class ReferenceFont {
public:
    ReferenceFont()
    {
        EXPECT_EQ(FT_Init_FreeType(&m_library), 0);
        EXPECT_EQ(FT_New_Face(m_library, kInstalledFont, 0, &m_face), 0);
        FT_Set_Char_Size(m_face, FT_F26Dot6(kSize * 64), FT_F26Dot6(kSize * 64), 96, 96);
    }
    ~ReferenceFont()
    {
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }

    FT_Face face() const { return m_face; }
    FT_UInt index(char c) const { return FT_Get_Char_Index(m_face, FT_ULong(uint8_t(c))); }
    void load(char c) const { ASSERT_EQ(FT_Load_Glyph(m_face, index(c), 0), 0); }
    float kerning(char left, char right) const
    {
        FT_Vector delta{};
        if (FT_HAS_KERNING(m_face))
            FT_Get_Kerning(m_face, index(left), index(right), FT_KERNING_DEFAULT, &delta);
        return float(delta.x >> 6);
    }
    // The x each glyph of the text starts at.
    std::vector<float> layout(const std::string& text, float spacing) const
    {
        std::vector<float> xs;
        float pen = 0.0f;
        FT_Pos rsb = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            load(text[i]);
            float x = pen + (i > 0 ? kerning(text[i - 1], text[i]) : 0.0f);
            const FT_Pos d = rsb - m_face->glyph->lsb_delta;
            x += d >= 32 ? -1.0f : d < -32 ? 1.0f : 0.0f;
            rsb = m_face->glyph->rsb_delta;
            xs.push_back(x);
            pen += float(m_face->glyph->advance.x >> 6) * spacing;
        }
        return xs;
    }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

// Text components in a project whose assets folder holds the installed font
// under the component's font name.
class TextObjectTest : public SceneComponentTest {
protected:
    TextObjectTest() : m_base(dir.path()) { dir.write("fonts/OCTICITY.TTF", installedFont()); }

    static Object* objectOf(EngineComponent* text)
    {
        const OutputPin* obj = text->outputs.at(0);
        EXPECT_EQ(obj->name, "obj");
        const auto* record = static_cast<const ResourceRecord*>(obj->payload);
        EXPECT_EQ(record->kind, PinType::Object);
        return static_cast<Object*>(record->object);
    }
    static Geometry* geometryOf(EngineComponent* text) { return objectOf(text)->geometry; }
    static void editText(EngineComponent* component, const std::string& text)
    {
        Cvar* cvar = parameter(component, "text");
        cvar->text = text;
        component->OnParameterChanged(cvar);
    }
    // A component showing `text` with the other parameters at their defaults
    // but for those given.
    EngineComponent* textObject(const std::string& text, float spacing = 1.0f, float depth = 1.0f)
    {
        EngineComponent* component = make(kTextObject, "Text " + std::to_string(++m_made));
        parameter(component, "spacing")->value[0] = spacing;
        parameter(component, "depth")->value[0] = depth;
        editText(component, text);
        return component;
    }

    TempDir dir;
    ReferenceFont reference;

private:
    ScopedAssetsBase m_base;
    int m_made = 0;
};

}  // namespace

TEST_F(TextObjectTest, DefaultTextIsAWhiteExtrudedObjectOfTwoSlots)
{
    LogCapture log;
    EngineComponent* text = make(kTextObject, "Title");
    EXPECT_TRUE(log.contains("Adding font font <" + dir.path() + "fonts/OCTICITY.TTF>")) << log.dump();
    EXPECT_EQ(parameter(text, "text")->text, "SampleText");
    EXPECT_EQ(static_cast<const ResourceRecord*>(text->outputs.at(0)->payload)->name, "Title/internal/output");

    const Object* object = objectOf(text);
    const Geometry* geometry = object->geometry;
    ASSERT_EQ(geometry->slots.size(), 2u);
    EXPECT_EQ(geometry->slots[0]->name, "Text");
    EXPECT_EQ(geometry->slots[1]->name, "Extrusion");
    ASSERT_GT(geometry->vertexCount, 0u);
    for (const auto& slot : geometry->slots) {
        ASSERT_GT(slot->triangleCount, 0u) << slot->name;
        const uint32_t* triangles = geomSlotTriangles(slot.get());
        for (uint32_t i = 0; i < slot->triangleCount * 3; ++i)
            ASSERT_LT(triangles[i], geometry->vertexCount);
    }
    const auto* albedo = reinterpret_cast<const float*>(geomFindAttributeBuffer(geometry, "VTXAlbedo"));
    const auto* normals = reinterpret_cast<const float*>(geomFindAttributeBuffer(geometry, "VTXNormals"));
    ASSERT_TRUE(albedo && normals);
    float minimum[3] = {1e9f, 1e9f, 1e9f};
    float maximum[3] = {-1e9f, -1e9f, -1e9f};
    const std::vector<Vertex> vertices = verticesOf(geometry);
    for (size_t v = 0; v < vertices.size(); ++v) {
        ASSERT_TRUE(vertices[v].z == 0.0f || vertices[v].z == 1.0f) << v;
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(albedo[v * 3 + c], 1.0f) << v;
            const float p = c == 0 ? vertices[v].x : c == 1 ? vertices[v].y : vertices[v].z;
            minimum[c] = std::min(minimum[c], p);
            maximum[c] = std::max(maximum[c], p);
        }
    }
    EXPECT_EQ(object->boundsMin.z, 0.0f);
    EXPECT_EQ(object->boundsMax.z, 1.0f);
    EXPECT_EQ(object->boundsMin.x, minimum[0]);
    EXPECT_EQ(object->boundsMax.y, maximum[1]);
    // Ten letters at size 8 (about 10.7 pixels per em) side by side.
    EXPECT_GT(maximum[0] - minimum[0], 50.0f);
    EXPECT_LT(maximum[1] - minimum[1], 15.0f);
}

// Each contour of n points adds a front and a back ring (2n vertices) and 2n
// wall triangles; the caps cover the outer contours minus their holes, with
// n + 2 h - 2 triangles per side for n points and h holes.
TEST_F(TextObjectTest, GlyphsGiveRingsWallsAndCapsWithTheirHolesCutOut)
{
    struct Case {
        char glyph;
        int contours;
        int holes;
    };
    const Case cases[] = {{'I', 1, 0}, {'O', 2, 1}, {'B', 3, 2}, {'i', 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.glyph));
        reference.load(c.glyph);
        const Vectoriser outline(reference.face()->glyph);
        ASSERT_EQ(outline.ContourCount(), c.contours);
        uint32_t ring = 0;
        double outlineArea = 0.0;  // square pixels
        for (int32_t i = 0; i < outline.ContourCount(); ++i) {
            const auto& points = outline.Contour(i)->points;
            ring += uint32_t(points.size());
            double twice = 0.0;
            for (size_t k = 0; k < points.size(); ++k) {
                const VectoriserPoint& a = points[k];
                const VectoriserPoint& b = points[(k + 1) % points.size()];
                twice += a.x * b.y - b.x * a.y;
            }
            outlineArea -= twice / 2.0 / (64.0 * 64.0);  // outer contours run clockwise
        }

        const Geometry* geometry = geometryOf(textObject(std::string(1, c.glyph)));
        EXPECT_EQ(geometry->slots[1]->triangleCount, 2 * ring);
        const uint32_t capTriangles = ring + 2 * uint32_t(c.holes) - 2 * uint32_t(c.contours - c.holes);
        EXPECT_EQ(geometry->slots[0]->triangleCount, 2 * capTriangles);
        // Every cap point of the outline is a front and a back vertex.
        EXPECT_EQ(geometry->vertexCount, 4 * ring);

        const std::vector<Vertex> vertices = verticesOf(geometry);
        const uint32_t* triangles = geomSlotTriangles(geometry->slots[0].get());
        double frontArea = 0.0;
        double backArea = 0.0;
        for (uint32_t t = 0; t < geometry->slots[0]->triangleCount; ++t) {
            const Vertex& a = vertices[triangles[t * 3]];
            const Vertex& b = vertices[triangles[t * 3 + 1]];
            const Vertex& d = vertices[triangles[t * 3 + 2]];
            ASSERT_TRUE(a.z == b.z && b.z == d.z);
            // Seen along +z: the front faces away from the viewer (towards -z).
            const double twice = double(b.x - a.x) * (d.y - a.y) - double(d.x - a.x) * (b.y - a.y);
            (a.z == 0.0f ? frontArea : backArea) += twice / 2.0;
        }
        EXPECT_NEAR(-frontArea, outlineArea, 1e-3);
        EXPECT_NEAR(backArea, outlineArea, 1e-3);
    }
}

// Every wall triangle, wound as drawn, faces away from the glyph: a point
// just outside the wall along its normal is outside the outline (even-odd,
// holes included) and one just behind it inside; its vertex normals lean
// the same way.
// The left side of an I faces -x, the walls of an O's hole face into it.
TEST_F(TextObjectTest, ExtrusionWallsFaceAwayFromTheGlyphsInside)
{
    for (const char glyph : {'I', 'O', 'B', 'g'}) {
        SCOPED_TRACE(std::string(1, glyph));
        reference.load(glyph);
        const float x0 = reference.layout(std::string(1, glyph), 1.0f)[0];
        const float h = float(reference.face()->height);
        std::vector<std::vector<std::pair<double, double>>> rings;
        {
            const Vectoriser outline(reference.face()->glyph);
            for (int32_t i = 0; i < outline.ContourCount(); ++i) {
                rings.emplace_back();
                for (const VectoriserPoint& p : outline.Contour(i)->points)
                    rings.back().push_back({p.x / 64.0 + x0, (h - p.y) / 64.0});
            }
        }
        const auto inside = [&](double x, double y) {
            bool in = false;
            for (const auto& ring : rings) {
                for (size_t k = 0, j = ring.size() - 1; k < ring.size(); j = k++) {
                    const auto [xk, yk] = ring[k];
                    const auto [xj, yj] = ring[j];
                    if ((yk > y) != (yj > y) && x < (xj - xk) * (y - yk) / (yj - yk) + xk)
                        in = !in;
                }
            }
            return in;
        };

        const Geometry* geometry = geometryOf(textObject(std::string(1, glyph)));
        const std::vector<Vertex> vertices = verticesOf(geometry);
        const auto* normals = reinterpret_cast<const float*>(geomFindAttributeBuffer(geometry, "VTXNormals"));
        ASSERT_NE(normals, nullptr);
        float left = 1e9f;
        for (const Vertex& v : vertices)
            left = std::min(left, v.x);
        const GeometrySlot& walls = *geometry->slots[1];
        const uint32_t* triangles = geomSlotTriangles(&walls);
        int checked = 0;
        int leftFaces = 0;
        for (uint32_t t = 0; t < walls.triangleCount; ++t) {
            const uint32_t* corner = triangles + size_t(t) * 3;
            const Vertex& a = vertices[corner[0]];
            const Vertex& b = vertices[corner[1]];
            const Vertex& c = vertices[corner[2]];
            // Right-handed face normal.
            const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
            const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
            const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const double length = std::sqrt(nx * nx + ny * ny);
            ASSERT_NEAR(nz, 0.0, 1e-6 + 1e-3 * length) << "wall " << t << " is not upright";
            const double edge = std::max({std::hypot(ux, uy), std::hypot(vx, vy), std::hypot(double(b.x - c.x), double(b.y - c.y))});
            if (length < 1e-9 || edge < 1e-3)
                continue;
            const double mx = (a.x + b.x + c.x) / 3.0, my = (a.y + b.y + c.y) / 3.0;
            const double step = std::min(0.05, 0.1 * edge);
            EXPECT_FALSE(inside(mx + step * nx / length, my + step * ny / length)) << "wall " << t << " faces in";
            EXPECT_TRUE(inside(mx - step * nx / length, my - step * ny / length)) << "wall " << t;
            // Smoothed over sharp corners, the corners' normals lean out on the whole.
            double along = 0.0;
            for (int k = 0; k < 3; ++k) {
                const float* n = normals + size_t(corner[k]) * 3;
                along += (n[0] * nx + n[1] * ny) / length;
            }
            EXPECT_GT(along, 0.5) << "wall " << t;
            ++checked;
            if (a.x == left && b.x == left && c.x == left) {
                ++leftFaces;
                EXPECT_LT(nx, 0.0);
            }
            if (HasFailure())
                return;
        }
        EXPECT_GT(checked, int(walls.triangleCount) / 2);
        if (glyph == 'I') {
            EXPECT_EQ(leftFaces, 2);
        }
    }
}

// Glyph i of a text sits where FreeType's advances, scaled by the spacing,
// and its kerning put it: its vertices are those of the glyph alone, moved.
TEST_F(TextObjectTest, SpacingAndKerningPlaceEachGlyph)
{
    ASSERT_TRUE(FT_HAS_KERNING(reference.face()));
    ASSERT_NE(reference.kerning('L', 'T'), 0.0f);
    struct Case {
        std::string text;
        float spacing;
    };
    const Case cases[] = {{"LT", 1.0f}, {"LT", 0.0f}, {"LT", 2.0f}, {"I I", 1.0f}, {"To.", 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " spacing " + std::to_string(c.spacing));
        const std::vector<float> xs = reference.layout(c.text, c.spacing);
        const std::vector<Vertex> vertices = verticesOf(geometryOf(textObject(c.text, c.spacing)));
        size_t offset = 0;
        for (size_t i = 0; i < c.text.size(); ++i) {
            const std::vector<Vertex> alone = verticesOf(geometryOf(textObject(std::string(1, c.text[i]))));
            const float shift = xs[i] - reference.layout(std::string(1, c.text[i]), 1.0f)[0];
            ASSERT_LE(offset + alone.size(), vertices.size());
            for (size_t v = 0; v < alone.size(); ++v) {
                const Vertex& placed = vertices[offset + v];
                ASSERT_NEAR(placed.x, alone[v].x + shift, 1e-4) << "glyph " << i << " vertex " << v;
                ASSERT_EQ(placed.y, alone[v].y);
                ASSERT_EQ(placed.z, alone[v].z);
            }
            offset += alone.size();
        }
        EXPECT_EQ(offset, vertices.size());
    }
}

// The layout of a text never depends on the text built before it.
TEST_F(TextObjectTest, TextsBuiltInEitherOrderAreTheSame)
{
    ASSERT_NE(reference.kerning('L', 'T'), 0.0f);
    EngineComponent* second = textObject("TI");
    const std::vector<Vertex> fresh = verticesOf(geometryOf(second));
    EngineComponent* first = textObject("L");
    editText(first, "L");
    editText(second, "TI");
    const std::vector<Vertex> after = verticesOf(geometryOf(second));
    ASSERT_EQ(after.size(), fresh.size());
    for (size_t v = 0; v < fresh.size(); ++v)
        ASSERT_EQ(after[v].x, fresh[v].x) << v;
}

TEST_F(TextObjectTest, DepthZeroPutsBothCapsInOnePlane)
{
    const Geometry* flat = geometryOf(textObject("O", 1.0f, 0.0f));
    const Geometry* deep = geometryOf(textObject("O", 1.0f, 3.0f));
    EXPECT_EQ(flat->vertexCount, deep->vertexCount);
    for (size_t s = 0; s < 2; ++s)
        EXPECT_EQ(flat->slots[s]->triangleCount, deep->slots[s]->triangleCount);
    for (const Vertex& v : verticesOf(flat))
        ASSERT_EQ(v.z, 0.0f);
    for (const Vertex& v : verticesOf(deep))
        ASSERT_TRUE(v.z == 0.0f || v.z == 3.0f);
}

// Bytes without a glyph in the font (a line feed, each byte of UTF-8 text)
// give the font's missing-glyph shape, one per byte; a space gives nothing
// but its advance.
TEST_F(TextObjectTest, BytesWithoutGlyphAndSpaces)
{
    const uint32_t missing = geometryOf(textObject("\x01"))->vertexCount;
    struct Case {
        std::string text;
        uint32_t vertices;
    };
    const Case cases[] = {
        {" ", 0}, {"   ", 0}, {"\n", missing}, {"\xC3\xA9", 2 * missing}, {"\xFF", missing}, {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EngineComponent* text = textObject(c.text);
        EXPECT_EQ(geometryOf(text)->vertexCount, c.vertices);
        if (c.vertices == 0) {
            EXPECT_TRUE(isZero(objectOf(text)->boundsMin));
            EXPECT_TRUE(isZero(objectOf(text)->boundsMax));
        }
    }
}

// Any parameter change rebuilds the same geometry, its bounds and tells the
// components linked to "obj"; so does a loaded configuration.
TEST_F(TextObjectTest, ParameterChangesRebuildInPlace)
{
    EngineComponent* text = make(kTextObject, "Title");
    struct Listener : PayloadSource {
        using PayloadSource::PayloadSource;
        void OnInputChanged(int32_t pinId) override { heard.push_back(pinId); }
        std::vector<int32_t> heard;
    };
    auto* listener = project.adopt(new Listener("renderer"));
    InputPin* obj = listener->AddInput("obj", {PinType::Object}, false);
    LinkProject::link(obj, text->outputs[0]->id);

    Object* object = objectOf(text);
    const Geometry* geometry = object->geometry;
    const float width = object->boundsMax.x - object->boundsMin.x;
    edit(text, "size", 16.0f);
    EXPECT_EQ(object->geometry, geometry);
    EXPECT_NEAR(object->boundsMax.x - object->boundsMin.x, 2.0f * width, 0.1f * width);
    EXPECT_EQ(listener->heard, std::vector<int32_t>{obj->id});
    edit(text, "depth", 4.0f);
    EXPECT_EQ(object->boundsMax.z, 4.0f);
    EXPECT_EQ(listener->heard.size(), 2u);

    parameter(text, "text")->text = "I";
    text->OnConfigurationLoaded();
    EXPECT_EQ(object->geometry, geometry);
    EXPECT_LT(object->boundsMax.x - object->boundsMin.x, width);
}

// Saved values out of range are built clamped.
TEST_F(TextObjectTest, ParametersOutOfRangeAreClamped)
{
    const std::vector<Vertex> largest = [&] {
        EngineComponent* text = textObject("I");
        edit(text, "size", 64.0f);
        return verticesOf(geometryOf(text));
    }();
    EngineComponent* text = textObject("I", 1.0f, 1e9f);
    edit(text, "size", 1e9f);
    EXPECT_EQ(objectOf(text)->boundsMax.z, 10.0f);
    const std::vector<Vertex> vertices = verticesOf(geometryOf(text));
    ASSERT_EQ(vertices.size(), largest.size());
    EXPECT_EQ(vertices[0].x, largest[0].x);
    edit(text, "size", std::nanf(""));
    edit(text, "depth", -5.0f);
    EXPECT_GT(geometryOf(text)->vertexCount, 0u);
    EXPECT_EQ(objectOf(text)->boundsMax.z, 0.0f);
}

// A font that is missing or no font: the error names the full path under the
// assets folder, the text stays as it was and a later build tries again.
TEST_F(TextObjectTest, AMissingOrBrokenFontLeavesTheTextAsItWas)
{
    TempDir other;
    ScopedAssetsBase base(other.path());
    const std::string path = other.path() + "fonts/OCTICITY.TTF";
    {
        LogCapture log;
        EngineComponent* text = make(kTextObject, "Title");
        EXPECT_TRUE(log.contains("Error opening font " + path)) << log.dump();
        EXPECT_EQ(geometryOf(text)->vertexCount, 0u);
        EXPECT_EQ(geometryOf(text)->slots.size(), 2u);
        EXPECT_TRUE(isZero(objectOf(text)->boundsMax));

        other.write("fonts/OCTICITY.TTF", "not a font at all");
        log.clear();
        editText(text, "I");
        EXPECT_TRUE(log.contains("Error opening font " + path)) << log.dump();
        EXPECT_EQ(geometryOf(text)->vertexCount, 0u);

        other.write("fonts/OCTICITY.TTF", installedFont());
        log.clear();
        editText(text, "I");
        EXPECT_TRUE(log.contains("Adding font font <" + path + ">")) << log.dump();
        EXPECT_GT(geometryOf(text)->vertexCount, 0u);
    }
    {
        // Once open, a face stays: a text built later keeps it.
        LogCapture log;
        EngineComponent* text = textObject("II");
        EXPECT_FALSE(log.contains("font")) << log.dump();
        EXPECT_GT(geometryOf(text)->vertexCount, 0u);
    }
}

TEST_F(TextObjectTest, ATooLongTextIsCut)
{
    const uint32_t one = geometryOf(textObject("I"))->vertexCount;
    LogCapture log;
    EngineComponent* text = textObject(std::string(kTextObjectMaxLength + 100, 'I'));
    EXPECT_TRUE(log.contains("Text of 4196 characters cut to its first 4096")) << log.dump();
    EXPECT_EQ(geometryOf(text)->vertexCount, one * kTextObjectMaxLength);
}

namespace {

// Bytes the allocator has handed out and not had back: the sanitizer build's
// allocator stands in for glibc's, whose own figures would not move there.
size_t heapInUse()
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    return __sanitizer_get_current_allocated_bytes();
#endif
#endif
    return mallinfo2().uordblks;
}

}  // namespace

// Rebuilding keeps its storage: no glyph, buffer or triangle is left behind
// (the sanitizer build's leak check covers what the heap figures cannot see).
TEST_F(TextObjectTest, RebuildingDoesNotGrowMemory)
{
    EngineComponent* text = textObject("Rebuilt on every key");
    Cvar* size = parameter(text, "size");
    for (int i = 0; i < 20; ++i)
        text->OnParameterChanged(size);
    const Geometry* geometry = geometryOf(text);
    const uint32_t vertices = geometry->vertexCapacity;
    // A rebuild costs 75 ms in the sanitizer build: a hundred of them, and
    // under a quarter of a kilobyte kept by each shows.
    constexpr size_t kRebuilds = 100;
    const size_t before = heapInUse();
    for (size_t i = 0; i < kRebuilds; ++i)
        text->OnParameterChanged(size);
    const size_t after = heapInUse();
    EXPECT_EQ(geometry->vertexCapacity, vertices);
    EXPECT_LT(after, before + kRebuilds * 256) << "heap grew from " << before << " to " << after;
}
