/*
 * Builds extruded 3D text. Each character's FreeType outline becomes side walls in the "Extrusion"
 * slot and front and back caps in the "Text" slot of one Geometry, which the component's Object
 * carries on its "obj" pin. The FreeType library and the opened faces are process-wide.
 * RebuildText runs on construction, after loading and on every parameter change. add_font empties
 * the geometry but keeps its buffers, appends each glyph at an advancing pen position, then
 * reverses every winding, fills white albedo and recomputes normals.
 */
#include "components/scene/textobjectfx.h"

#include "components/scene/text_caps.h"
#include "components/scene/vectoriser.h"
#include "engine/api/buffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "graph/cvar_register.h"
#include "scene/geometry.h"
#include "scene/object.h"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace {

constexpr int32_t kTypeId = 35;
constexpr const char* kFontPath = "fonts/OCTICITY.TTF";

// ---- Process-wide FreeType state ----

FT_Library g_library = nullptr;
bool g_libraryTried = false;
// Full font path -> its face, open for the whole run.
std::unordered_map<std::string, FT_Face> g_faces;

void initFreeType()
{
    // Only one attempt is made per process: after a failure g_library stays null and every face
    // lookup fails.
    if (g_libraryTried)
        return;
    g_libraryTried = true;
    if (FT_Init_FreeType(&g_library) != 0) {
        g_library = nullptr;
        LOG_ERROR_AT("initialize", "FT_Init_FreeType failed");
    }
}

FT_Face faceFor(const std::string& fullPath)
{
    const auto found = g_faces.find(fullPath);
    if (found != g_faces.end())
        return found->second;
    LOG_INFO("Adding font font <%s>", fullPath.c_str());
    FT_Face face = nullptr;
    if (!g_library || FT_New_Face(g_library, fullPath.c_str(), 0, &face) != 0) {
        // Not remembered: a later build tries again.
        LOG_ERROR("Error opening font %s", fullPath.c_str());
        return nullptr;
    }
    g_faces.emplace(fullPath, face);
    return face;
}

// A parameter as the builder takes it: NaN and values below the range give
// the minimum, values above it the maximum.
float clampParameter(float value, float minimum, float maximum)
{
    // The negated test also catches NaN, which fails every comparison. For example, with 0.1 to
    // 64, NaN gives 0.1 and 100 gives 64.
    if (!(value >= minimum))
        return minimum;
    return value > maximum ? maximum : value;
}

// ---- Building ----

// Kerning against the previous glyph of the same text only.
struct KerningState {
    // Glyph index 0 is FreeType's missing glyph, and here it also means there is no previous glyph
    // to kern against.
    FT_UInt previousIndex = 0;
    FT_Pos previousRsbDelta = 0;
};

// Counts back to zero; the buffers and their capacities stay for the next
// build, which mostly fits in them.
void emptyGeometry(Geometry* geometry)
{
    for (const auto& slot : geometry->slots)
        slot->triangleCount = 0;
    geometry->vertexCount = 0;
}

uint32_t appendVertex(Geometry* geometry, float x, float y, float z)
{
    const uint32_t index = geometry->vertexCount;
    // The buffers are grown before writing, so the three floats at index * 3 lie inside them.
    geomReserveVertices(geometry, index + 1);
    float* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXCoords")) + size_t(index) * 3;
    coords[0] = x;
    coords[1] = y;
    coords[2] = z;
    geometry->vertexCount = index + 1;
    return index;
}

// Caps the outer contour `outer` with the holes inside it; false when the
// triangulation failed.
bool capContour(Geometry* geometry, const Vectoriser& vectoriser, int32_t outer, float x, float top, float depth)
{
    const VectoriserContour& contour = *vectoriser.Contour(outer);
    const auto polyline = [x](const VectoriserContour& from) {
        TextCapPolyline line;
        line.reserve(from.points.size());
        for (const VectoriserPoint& p : from.points)
            line.push_back({p.x / 64.0 + x, p.y / 64.0});
        return line;
    };
    std::vector<TextCapPolyline> holes;
    for (int32_t i = 0; i < vectoriser.ContourCount(); ++i) {
        const VectoriserContour& hole = *vectoriser.Contour(i);
        // A hole is a counter-clockwise contour whose first two bounds lie strictly above the
        // outer contour's and whose last two lie strictly below them.
        if (i == outer || hole.clockwise)
            continue;
        if (hole.bounds[0] > contour.bounds[0] && hole.bounds[1] > contour.bounds[1] &&
            hole.bounds[2] < contour.bounds[2] && hole.bounds[3] < contour.bounds[3])
            holes.push_back(polyline(hole));
    }
    TextCapMesh mesh;
    if (!textCapTriangulate(polyline(contour), holes, mesh))
        return false;

    // Each point gets a front and a back vertex, in the order the triangles meet them.
    const uint32_t base = geometry->vertexCount;
    geomReserveVertices(geometry, base + uint32_t(mesh.points.size()) * 2);
    for (const TextCapPoint& p : mesh.points) {
        // y is flipped as top - y, which equals the walls' (h - y) / 64, so the caps meet the
        // walls.
        appendVertex(geometry, float(p.x), top - float(p.y), 0.0f);
        appendVertex(geometry, float(p.x), top - float(p.y), depth);
    }
    GeometrySlot* text = geometry->slots[0].get();
    geomReserveIndices(text, text->triangleCount + uint32_t(mesh.triangles.size() / 3) * 2);
    text->triangleCount -= uint32_t(mesh.triangles.size() / 3) * 2;
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        // Point i has its front vertex at base + 2i and its back vertex at base + 2i + 1; for
        // example, point 3 gives base + 6 and base + 7.
        const uint32_t f0 = base + mesh.triangles[t] * 2;
        const uint32_t f1 = base + mesh.triangles[t + 1] * 2;
        const uint32_t f2 = base + mesh.triangles[t + 2] * 2;
        // The front and back caps are wound in opposite directions, so each faces out of its own
        // side; add_font reverses all windings once more at the end.
        geomAppendTriangle(text, f2, f1, f0);
        geomAppendTriangle(text, f0 + 1, f1 + 1, f2 + 1);
    }
    return true;
}

// Appends one glyph at pen position `pen`; answers its advance in pixels.
float AddCharacter(Geometry* geometry, FT_Face face, uint32_t code, float pen, float depth, KerningState& kerning)
{
    const FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, 0) != 0) {
        std::printf("FT_Load_Glyph failed\n");
        return 0.0f;
    }
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(face->glyph, &glyph) != 0) {
        LOG_ERROR_AT("AddCharacter", "FT_Get_Glyph failed");
        return 0.0f;
    }
    const bool outline = glyph->format == FT_GLYPH_FORMAT_OUTLINE;
    FT_Done_Glyph(glyph);
    if (!outline) {
        LOG_ERROR_AT("AddCharacter", "Invalid Glyph Format");
        return 0.0f;
    }

    float x = pen;
    // The kerning delta is 26.6, and shifting by 6 drops the fraction; for example, 200 gives 3
    // pixels.
    if (FT_HAS_KERNING(face) && kerning.previousIndex != 0) {
        FT_Vector delta{};
        FT_Get_Kerning(face, kerning.previousIndex, index, FT_KERNING_DEFAULT, &delta);
        x += float(delta.x >> 6);
    }
    // A drift of half a pixel or more (32 in 26.6) between the previous right and this left side
    // bearing moves the glyph one pixel; for example, 40 gives x - 1.
    const FT_Pos sideBearing = kerning.previousRsbDelta - face->glyph->lsb_delta;
    if (sideBearing >= 32)
        x -= 1.0f;
    else if (sideBearing < -32)
        x += 1.0f;
    kerning.previousRsbDelta = face->glyph->rsb_delta;

    geometry->slots[0]->name = "Text";
    geometry->slots[1]->name = "Extrusion";

    // A glyph that cannot be capped leaves nothing behind.
    const uint32_t vertexCount = geometry->vertexCount;
    const uint32_t triangleCounts[2] = {geometry->slots[0]->triangleCount, geometry->slots[1]->triangleCount};

    const float h = float(face->height);
    const Vectoriser vectoriser(face->glyph);
    GeometrySlot* walls = geometry->slots[1].get();
    bool capped = true;
    // The loop stops at the first cap that fails.
    for (int32_t c = 0; c < vectoriser.ContourCount() && capped; ++c) {
        const VectoriserContour& contour = *vectoriser.Contour(c);
        const uint32_t n = uint32_t(contour.points.size());
        if (n == 0)
            continue;
        const uint32_t b = geometry->vertexCount;
        // Each contour ring is written twice, the front at z 0 and then the back at depth, so
        // point l has its front vertex at b + l and its back at b + n + l.
        geomReserveVertices(geometry, b + 2 * n);
        for (const float z : {0.0f, depth}) {
            for (const VectoriserPoint& p : contour.points)
                appendVertex(geometry, float(p.x / 64.0) + x, (h - float(p.y)) / 64.0f, z);
        }
        geomReserveIndices(walls, walls->triangleCount + 2 * n);
        walls->triangleCount -= 2 * n;
        for (uint32_t l = 0; l < n; ++l) {
            const uint32_t o = (l + 1) % n;
            // Two triangles per outline edge form the quad between points l and o across both
            // rings; o wraps to 0 to close the ring.
            geomAppendTriangle(walls, b + n + o, b + o, b + l);
            geomAppendTriangle(walls, b + n + l, b + n + o, b + l);
        }
        // Only clockwise contours are outer ones and get caps; capContour finds their holes.
        if (contour.clockwise)
            capped = capContour(geometry, vectoriser, c, x, h / 64.0f, depth);
    }
    if (!capped) {
        LOG_WARNING_AT("AddCharacter", "Glyph of character %u cannot be triangulated: skipped", code);
        geometry->vertexCount = vertexCount;
        geometry->slots[0]->triangleCount = triangleCounts[0];
        geometry->slots[1]->triangleCount = triangleCounts[1];
    }
    kerning.previousIndex = index;
    // The advance is returned even when the glyph was skipped, so its space stays; the early
    // returns above give 0.
    return float(face->glyph->advance.x >> 6);
}

}  // namespace

// ---- Component ----

EngineComponent* textobjectfx::create(const std::string& name)
{
    return new textobjectfx(name);
}

textobjectfx::textobjectfx(const std::string& name)
    : EngineComponent(kTypeId, name), m_object(std::make_unique<Object>())
{
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterFloat(&m_size, "size", 8.0f, 0.1f, 64.0f);
    CvarTreeRegisterFloat(&m_spacing, "spacing", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&m_depth, "depth", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterText(&m_text, "text", "SampleText");
    CvarTreePopBranch();
    m_parameterNode->owner = this;

    // The library must exist before the first build, which opens the font.
    initFreeType();
    RebuildText();

    m_objectRecord.kind = PinType::Object;
    m_objectRecord.name = fmt::format("{0}/internal/output", name);
    m_objectRecord.object = m_object.get();
    m_objOutput = AddOutput("obj", PinType::Object);
    m_objOutput->payload = &m_objectRecord;
}

textobjectfx::~textobjectfx()
{
    geomReleaseGPU(m_object->geometry);
}

CvarTreeNode* textobjectfx::GetParameterTree()
{
    return m_parameterNode.get();
}

void textobjectfx::RebuildText()
{
    // The values are clamped to the registered ranges, so a value outside them, or NaN, never
    // reaches FreeType.
    m_object->geometry = add_font(m_object->geometry, m_text.text, kFontPath,
                                  clampParameter(m_size.value[0], 0.1f, 64.0f),
                                  clampParameter(m_depth.value[0], 0.0f, 10.0f),
                                  clampParameter(m_spacing.value[0], 0.0f, 10.0f));
    // Filled as min x, y, z followed by max x, y, z.
    float bounds[6] = {};
    geomComputeBounds(m_object->geometry, bounds);
    m_object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    m_object->boundsMax = {bounds[3], bounds[4], bounds[5]};
}

void textobjectfx::OnConfigurationLoaded()
{
    RebuildText();
}

void textobjectfx::OnParameterChanged(Cvar*)
{
    RebuildText();
    // Linked components are told the object output changed only after the rebuild.
    NotifyInputChanged(m_objOutput->id);
}

Geometry* textobjectfx::add_font(Geometry* geometry, const std::string& text, const std::string& fontPath,
                                 float size, float depth, float spacing)
{
    if (!geometry) {
        // The new geometry has the two slots that AddCharacter writes to, named here.
        geometry = geomCreate(0, 2, {geomAttrCoords, geomAttrAlbedo, geomAttrNormals});
        geometry->slots[0]->name = "Text";
        geometry->slots[1]->name = "Extrusion";
    }
    initFreeType();
    FT_Face face = faceFor(dataJoinPath(fontPath));
    // Without a face the geometry comes back untouched, so the previous text stays.
    if (!face)
        return geometry;
    // The character size is in 26.6 points at 96 dpi; for example, size 8 gives 512.
    const auto charSize = FT_F26Dot6(size * 64.0f);
    FT_Set_Char_Size(face, charSize, charSize, 96, 96);
    // Emptied only once a face is known, so a failed lookup loses nothing.
    emptyGeometry(geometry);

    size_t length = text.size();
    if (length > kTextObjectMaxLength) {
        LOG_WARNING("Text of %zu characters cut to its first %zu", length, kTextObjectMaxLength);
        length = kTextObjectMaxLength;
    }
    KerningState kerning;
    float pen = 0.0f;
    for (size_t i = 0; i < length; ++i) {
        // Bytes above 127 become codes the font has no glyph for.
        const auto code = uint32_t(int32_t(static_cast<signed char>(text[i])));
        // spacing scales only the advance, not the kerning applied inside; with spacing 0, every
        // glyph starts at pen 0.
        pen += AddCharacter(geometry, face, code, pen, depth, kerning) * spacing;
    }

    for (const auto& slot : geometry->slots) {
        uint32_t* triangles = geomSlotTriangles(slot.get());
        if (!triangles)
            continue;
        // Swapping the first and third index of each triangle reverses every winding once, in
        // every slot.
        for (uint32_t t = 0; t < slot->triangleCount; ++t)
            std::swap(triangles[size_t(t) * 3], triangles[size_t(t) * 3 + 2]);
        slot->indexBuffer->dirty = 1;
    }
    if (float* albedo = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXAlbedo"))) {
        // Three floats per vertex, all set to 1 for white.
        std::fill_n(albedo, size_t(geometry->vertexCount) * 3, 1.0f);
        geomFindAttribute(geometry, "VTXAlbedo")->dirty = 1;
    }
    if (GFXAPI::Buffer* coords = geomFindAttribute(geometry, "VTXCoords"))
        coords->dirty = 1;
    geomComputeNormals(geometry);
    return geometry;
}
