/*
 * Builds mesh records whose vertex attributes each sit in their own buffer and whose triangles sit
 * in per-slot index buffers, then sends them to GL. Creation adds the attributes first, sizing
 * each buffer to the vertex capacity, and each add keeps attributes, buffers and builtinIndex in
 * step. Growth replaces buffers with larger ones that copy the old contents. CPU writes set dirty
 * flags, which geomUpload clears when it sends the data, and it rewrites the information block on
 * each call. Built-in lookups go by attribute name, not by the semantic field.
 */
#include "scene/geometry.h"

#include "engine/api/binding.h"
#include "engine/api/buffer.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gl;

// Indexed by semantic, so geomBuiltinAttributes[GEOM_SEMANTIC_UV0] is the UV0 entry;
// updateBuiltinIndex and shaderSetBuiltinBuffersMask rely on this order.
const GeometryAttribute geomBuiltinAttributes[kGeometryBuiltinCount] = {
    {GEOM_SEMANTIC_COORDS, GEOM_COMPONENT_FLOAT, 3, "VTXCoords"},
    {GEOM_SEMANTIC_NORMALS, GEOM_COMPONENT_FLOAT, 3, "VTXNormals"},
    {GEOM_SEMANTIC_ALBEDO, GEOM_COMPONENT_FLOAT, 3, "VTXAlbedo"},
    {GEOM_SEMANTIC_UV0, GEOM_COMPONENT_FLOAT, 2, "VTXUV0"},
    {GEOM_SEMANTIC_UV1, GEOM_COMPONENT_FLOAT, 2, "VTXUV1"},
    {GEOM_SEMANTIC_BONES_WEIGHTS, GEOM_COMPONENT_16BIT, 8, "VTXBonesWeights"},
};
const GeometryAttribute& geomAttrCoords = geomBuiltinAttributes[GEOM_SEMANTIC_COORDS];
const GeometryAttribute& geomAttrNormals = geomBuiltinAttributes[GEOM_SEMANTIC_NORMALS];
const GeometryAttribute& geomAttrAlbedo = geomBuiltinAttributes[GEOM_SEMANTIC_ALBEDO];
const GeometryAttribute& geomAttrUV0 = geomBuiltinAttributes[GEOM_SEMANTIC_UV0];
const GeometryAttribute& geomAttrUV1 = geomBuiltinAttributes[GEOM_SEMANTIC_UV1];
const GeometryAttribute& geomAttrBonesWeights = geomBuiltinAttributes[GEOM_SEMANTIC_BONES_WEIGHTS];

namespace {

// Per-vertex face counts of geomComputeNormals, kept between calls.
std::vector<uint32_t> g_normalCounters;

void validateAttributes(Geometry* geometry)
{
    int seen[kGeometryBuiltinCount] = {};
    for (const GeometryAttribute& attribute : geometry->attributes) {
        if (attribute.semantic < 0 || attribute.semantic >= kGeometryBuiltinCount)
            continue;
        // Warns exactly when a built-in semantic's count reaches 2, so three copies still give one
        // warning; custom and out-of-range semantics are not counted.
        if (++seen[attribute.semantic] == 2)
            LOG_WARNING_AT("Geometry::ValidateAttributes", "Duplicate of builtin attribute found");
    }
}

void updateBuiltinIndex(Geometry* geometry)
{
    for (int builtin = 0; builtin < kGeometryBuiltinCount; ++builtin) {
        // Matched by name, so the first attribute called "VTXCoords" fills entry 0 whatever its
        // semantic field says.
        geometry->builtinIndex[builtin] =
            geomFindAttributeIndex(geometry, geomBuiltinAttributes[builtin].name);
    }
}

const float* coordsOf(const Geometry* geometry)
{
    return reinterpret_cast<const float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
}

}  // namespace

uint32_t geomComponentSize(int32_t componentType)
{
    switch (componentType) {
    case GEOM_COMPONENT_FLOAT: return 4;
    case GEOM_COMPONENT_32BIT: return 4;
    case GEOM_COMPONENT_16BIT: return 2;
    case GEOM_COMPONENT_8BIT: return 1;
    default: return 0;
    }
}

uint32_t geomElementSize(const GeometryAttribute& attribute)
{
    // A nonpositive count, like an unknown component type, gives 0 bytes, so such an attribute
    // gets an empty buffer.
    if (attribute.componentCount <= 0)
        return 0;
    return uint32_t(attribute.componentCount) * geomComponentSize(attribute.componentType);
}

// ---- Record ----

Geometry* geomCreate(uint32_t vertexCount, int32_t slotCount, const std::vector<GeometryAttribute>& layout)
{
    auto* geometry = new Geometry;
    geometry->vertexCount = vertexCount;
    // Capacity starts equal to the count, so the first reservation beyond it reallocates every
    // buffer.
    geometry->vertexCapacity = vertexCount;
    for (const GeometryAttribute& attribute : layout)
        geomAddAttribute(geometry, attribute);

    int32_t slots = std::max(slotCount, 1);
    // Excess slots are clamped after a warning; a slotCount of 0 or below still yields one slot.
    if (slots > kGeometryMaxSlots) {
        // The information block has room for the triangle counts of 64 slots.
        LOG_WARNING("Geometry with %d slots clamped to %d", slots, kGeometryMaxSlots);
        slots = kGeometryMaxSlots;
    }
    geometry->slots.reserve(size_t(slots));
    for (int32_t i = 0; i < slots; ++i) {
        // The name is made before the push, so each call sees the slots already added: "Unnamed",
        // then "Unnamed (2)", then "Unnamed (3)".
        std::string name = geomUniqueSlotName(geometry, "Unnamed");
        geometry->slots.push_back(std::make_unique<GeometrySlot>());
        geometry->slots.back()->name = std::move(name);
    }
    return geometry;
}

void geomAddAttribute(Geometry* geometry, const GeometryAttribute& attribute)
{
    if (!geometry)
        return;
    // Pushed together with its attribute so that buffers[i] matches attributes[i]; it is sized to
    // the current capacity, so a late attribute still covers every reserved vertex.
    geometry->buffers.push_back(geomBufferCreate(uint64_t(geomElementSize(attribute)) * geometry->vertexCapacity));
    geometry->attributes.push_back(attribute);
    validateAttributes(geometry);
    updateBuiltinIndex(geometry);
}

int32_t geomFindAttributeIndex(const Geometry* geometry, std::string_view name)
{
    if (!geometry)
        return -1;
    for (size_t i = 0; i < geometry->attributes.size(); ++i) {
        // Exact, case-sensitive comparison; with duplicate names the lowest index wins.
        if (geometry->attributes[i].name == name)
            return int32_t(i);
    }
    return -1;
}

GFXAPI::Buffer* geomFindAttribute(const Geometry* geometry, std::string_view name)
{
    int32_t index = geomFindAttributeIndex(geometry, name);
    if (index < 0 || size_t(index) >= geometry->buffers.size())
        return nullptr;
    return geometry->buffers[size_t(index)];
}

uint8_t* geomFindAttributeBuffer(const Geometry* geometry, std::string_view name)
{
    GFXAPI::Buffer* buffer = geomFindAttribute(geometry, name);
    return buffer ? buffer->cpu : nullptr;
}

uint32_t geomGrownCapacity(uint32_t count)
{
    // Small requests get 64 extra and large ones half again: 10 becomes 74, and 2000 becomes 3000.
    return count < 1024 ? count + 64 : count + count / 2;
}

uint32_t geomReserveVertices(Geometry* geometry, uint32_t count)
{
    if (!geometry)
        return 0;
    // Never shrinks; a request within capacity returns without touching any buffer.
    if (geometry->vertexCapacity >= count)
        return geometry->vertexCapacity;
    geometry->vertexCapacity = geomGrownCapacity(count);
    // Pads buffers with null up to the attribute count, so an attribute without a buffer gets a
    // fresh one below instead of a copy.
    geometry->buffers.resize(geometry->attributes.size(), nullptr);
    for (size_t i = 0; i < geometry->attributes.size(); ++i) {
        uint64_t bytes = uint64_t(geomElementSize(geometry->attributes[i])) * geometry->vertexCapacity;
        GFXAPI::Buffer* grown = geomBufferCreate(bytes);
        if (GFXAPI::Buffer* old = geometry->buffers[i]) {
            geomBufferCopy(old, grown);
            GFXAPI::bufDestroy(old);
        }
        geometry->buffers[i] = grown;
    }
    return geometry->vertexCapacity;
}

void geomReserveIndices(GeometrySlot* slot, uint32_t count)
{
    if (!slot)
        return;
    // The first call makes a buffer even for count 0, with room for 64 triangles. Capacity only
    // grows, but triangleCount is set to count even when that is smaller, so trailing triangles
    // stop being counted.
    if (!slot->indexBuffer || slot->triangleCapacity < count) {
        slot->triangleCapacity = geomGrownCapacity(count);
        GFXAPI::Buffer* grown = geomBufferCreate(uint64_t(kGeometryTriangleBytes) * slot->triangleCapacity);
        if (GFXAPI::Buffer* old = slot->indexBuffer) {
            geomBufferCopy(old, grown);
            GFXAPI::bufDestroy(old);
        }
        slot->indexBuffer = grown;
    }
    slot->triangleCount = count;
}

GFXAPI::Buffer* geomBufferCreate(uint64_t size)
{
    return GFXAPI::bufCreateDeferred(size);
}

bool geomBufferCopy(const GFXAPI::Buffer* source, GFXAPI::Buffer* destination)
{
    if (!source || !destination)
        return true;
    // Copies the smaller of the two sizes, so growing keeps everything and shrinking truncates.
    uint64_t bytes = std::min(source->size, destination->size);
    if (source->cpu && destination->cpu && bytes > 0)
        std::memcpy(destination->cpu, source->cpu, bytes);
    // The GL-side copy runs only when both stores exist and neither has pending CPU changes.
    // Otherwise a dirty source marks the destination dirty too, so the CPU copy made above reaches
    // GL at the next upload. Every path returns true, including null arguments.
    if (source->glName && destination->glName && !source->dirty && !destination->dirty && bytes > 0)
        glCopyNamedBufferSubData(source->glName, destination->glName, 0, 0, GLsizeiptr(bytes));
    destination->dirty |= source->dirty;
    return true;
}

std::string geomUniqueSlotName(const Geometry* geometry, std::string_view base)
{
    bool taken = false;
    int numbered = 0;
    const std::string prefix = fmt::format("{0} (", base);
    if (geometry) {
        for (const auto& slot : geometry->slots) {
            if (slot->name == base)
                taken = true;
            if (slot->name.compare(0, prefix.size(), prefix) == 0)
                ++numbered;
        }
    }
    if (!taken)
        return std::string(base);
    // Counts every slot whose name starts with "base (" and numbers past them. With "Unnamed" and
    // "Unnamed (2)" present, numbered is 1 and the result is "Unnamed (3)"; an unused base name is
    // returned as it is.
    return fmt::format("{0} ({1})", base, numbered + 2);
}

uint32_t* geomSlotTriangles(GeometrySlot* slot)
{
    // The index buffer's CPU bytes, read as three uint32_t per triangle; null before the first
    // reservation.
    return slot && slot->indexBuffer ? reinterpret_cast<uint32_t*>(slot->indexBuffer->cpu) : nullptr;
}

const uint32_t* geomSlotTriangles(const GeometrySlot* slot)
{
    return slot && slot->indexBuffer ? reinterpret_cast<const uint32_t*>(slot->indexBuffer->cpu) : nullptr;
}

void geomAppendTriangle(GeometrySlot* slot, uint32_t a, uint32_t b, uint32_t c)
{
    // The reservation raises triangleCount by one, so the new triangle goes at triangleCount - 1.
    // The slot must not be null, because it is read before the call.
    geomReserveIndices(slot, slot->triangleCount + 1);
    uint32_t* triangle = geomSlotTriangles(slot) + size_t(slot->triangleCount - 1) * 3;
    triangle[0] = a;
    triangle[1] = b;
    triangle[2] = c;
    slot->indexBuffer->dirty = 1;
}

bool geomIsDirty(const Geometry* geometry)
{
    if (!geometry)
        return false;
    for (const GFXAPI::Buffer* buffer : geometry->buffers) {
        if (buffer && buffer->dirty)
            return true;
    }
    for (const auto& slot : geometry->slots) {
        if (slot->indexBuffer && slot->indexBuffer->dirty)
            return true;
    }
    return false;
}

void geomBuildInfoBlock(const Geometry* geometry, uint32_t (&words)[kGeometryInfoBlockSize / 4])
{
    // Word 0 holds the vertex count, word 1 the slot count (at most 64), word 2 one bit per
    // attribute semantic, and word 3 stays 0. Words 4 to 67 hold the triangle counts, giving 68
    // words or 272 bytes.
    std::memset(words, 0, sizeof words);
    words[0] = geometry->vertexCount;
    const size_t slots = std::min(geometry->slots.size(), size_t(kGeometryMaxSlots));
    words[1] = uint32_t(slots);
    for (const GeometryAttribute& attribute : geometry->attributes)
        words[2] |= 1u << (uint32_t(attribute.semantic) & 31u);
    for (size_t i = 0; i < slots; ++i)
        words[4 + i] = geometry->slots[i]->triangleCount;
}

// ---- GPU ----

GFXAPI::Buffer* geomInfoBuffer(Geometry* geometry)
{
    if (!geometry)
        return nullptr;
    if (!geometry->infoBuffer)
        geometry->infoBuffer = GFXAPI::bufCreateZeroed("", kGeometryInfoBlockSize);
    return geometry->infoBuffer;
}

void geomUpload(Geometry* geometry)
{
    if (!geometry)
        return;
    // With no vertices the attribute buffers are skipped and keep their dirty flags, so
    // geomIsDirty stays true until vertices exist.
    if (geometry->vertexCount > 0) {
        for (GFXAPI::Buffer* buffer : geometry->buffers) {
            if (buffer && buffer->dirty) {
                GFXAPI::bufUpload(buffer);
                buffer->dirty = 0;
            }
        }
    }
    for (const auto& slot : geometry->slots) {
        // Slots without triangles are skipped the same way, and their index buffers stay dirty.
        if (slot->triangleCount == 0 || !slot->indexBuffer)
            continue;
        if (slot->indexBuffer->dirty)
            GFXAPI::bufUpload(slot->indexBuffer);
        slot->indexBuffer->dirty = 0;
    }
    GFXAPI::Buffer* info = geomInfoBuffer(geometry);
    // The block is rewritten on every call, dirty or not, unless the owner writes it.
    if (!geometry->infoBlockExternal && info) {
        uint32_t words[kGeometryInfoBlockSize / 4];
        geomBuildInfoBlock(geometry, words);
        glNamedBufferSubData(info->glName, 0, GLsizeiptr(sizeof words), words);
    }
}

void geomReleaseGPU(Geometry* geometry)
{
    if (!geometry)
        return;
    // Frees the attribute, index and info buffers before deleting the record; GeometryDeleter also
    // ends here, so a GeometryPtr's record must not be released twice.
    for (GFXAPI::Buffer* buffer : geometry->buffers)
        GFXAPI::bufDestroy(buffer);
    for (const auto& slot : geometry->slots)
        GFXAPI::bufDestroy(slot->indexBuffer);
    GFXAPI::bufDestroy(geometry->infoBuffer);
    delete geometry;
}

void GeometryDeleter::operator()(Geometry* geometry) const
{
    geomReleaseGPU(geometry);
}

Geometry* geomCreateQuad(float width, float height)
{
    Geometry* geometry = geomCreate(4, 1, {geomAttrCoords, geomAttrUV0});
    const float w = width / 2.0f;
    const float h = height / 2.0f;
    // Corners run top-left, top-right, bottom-right, bottom-left around the origin. Width 2 and
    // height 1 span x from -1 to 1 and y from -0.5 to 0.5, and UV (0,0) sits at the top-left
    // corner.
    const float coords[12] = {-w, h, 0.0f, w, h, 0.0f, w, -h, 0.0f, -w, -h, 0.0f};
    const float uv[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    std::memcpy(geomFindAttributeBuffer(geometry, "VTXCoords"), coords, sizeof coords);
    std::memcpy(geomFindAttributeBuffer(geometry, "VTXUV0"), uv, sizeof uv);
    GeometrySlot* slot = geometry->slots[0].get();
    // For triangle 0, 1, 2 the edge cross product is (0, 0, -4wh), so geomComputeNormals gives
    // this quad (0, 0, -1).
    geomAppendTriangle(slot, 0, 1, 2);
    geomAppendTriangle(slot, 0, 2, 3);
    // Uploaded at once, so this call needs the GL context, unlike geomCreate.
    geomUpload(geometry);
    return geometry;
}

// ---- Whole-geometry operations ----

Geometry* geomClone(const Geometry* source)
{
    if (!source)
        return nullptr;
    // Buffers are sized to the source's vertex count, not its capacity, and the slots get
    // geomCreate's names and default material values. Only vertex bytes and triangle indices are
    // copied below.
    Geometry* copy = geomCreate(source->vertexCount, int32_t(source->slots.size()), source->attributes);
    for (size_t i = 0; i < source->buffers.size() && i < copy->buffers.size(); ++i)
        geomBufferCopy(source->buffers[i], copy->buffers[i]);
    for (size_t i = 0; i < source->slots.size() && i < copy->slots.size(); ++i) {
        const GeometrySlot& from = *source->slots[i];
        GeometrySlot* to = copy->slots[i].get();
        // Sets the copy's triangle count and room before the indices are copied; an empty source
        // slot still gets an index buffer here.
        geomReserveIndices(to, from.triangleCount);
        if (from.indexBuffer)
            geomBufferCopy(from.indexBuffer, to->indexBuffer);
    }
    return copy;
}

void geomComputeNormals(Geometry* geometry)
{
    float* normals = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXNormals"));
    const float* coords = coordsOf(geometry);
    if (!normals || !coords)
        return;
    const uint32_t vertexCount = geometry->vertexCount;
    // Only the first vertexCount entries are cleared, and the shared counters are reset the same
    // way because they persist between calls.
    std::memset(normals, 0, size_t(vertexCount) * 3 * sizeof(float));
    if (g_normalCounters.size() < vertexCount)
        g_normalCounters.resize(vertexCount);
    std::fill_n(g_normalCounters.begin(), vertexCount, 0u);

    for (const auto& slot : geometry->slots) {
        const uint32_t* triangles = geomSlotTriangles(slot.get());
        if (!triangles)
            continue;
        for (uint32_t t = 0; t < slot->triangleCount; ++t) {
            const uint32_t* index = triangles + size_t(t) * 3;
            // Triangles with any index at or past the vertex count are skipped instead of read.
            if (index[0] >= vertexCount || index[1] >= vertexCount || index[2] >= vertexCount)
                continue;
            const float* p0 = coords + size_t(index[0]) * 3;
            const float* p1 = coords + size_t(index[1]) * 3;
            const float* p2 = coords + size_t(index[2]) * 3;
            const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A zero-area triangle has no direction: it adds nothing.
            if (!(length > 0.0f))
                continue;
            for (float& component : n)
                component /= length;
            for (int corner = 0; corner < 3; ++corner) {
                float* normal = normals + size_t(index[corner]) * 3;
                normal[0] += n[0];
                normal[1] += n[1];
                normal[2] += n[2];
                ++g_normalCounters[index[corner]];
            }
        }
    }
    for (uint32_t v = 0; v < vertexCount; ++v) {
        if (g_normalCounters[v] == 0)
            continue;
        // Averages without renormalizing. Faces with normals (0,0,1) and (1,0,0) leave (0.5, 0,
        // 0.5), length about 0.71, and vertices that no triangle touched stay zero.
        const float scale = 1.0f / float(g_normalCounters[v]);
        for (int c = 0; c < 3; ++c)
            normals[size_t(v) * 3 + c] *= scale;
    }
    // The lookup succeeds here, because the same buffer's CPU copy was found above.
    geomFindAttribute(geometry, "VTXNormals")->dirty = 1;
}

void geomComputeBounds(const Geometry* geometry, float box[6])
{
    const float* coords = coordsOf(geometry);
    if (!coords || geometry->vertexCount == 0)
        return;
    // Seeded from vertex 0, so no sentinel values are needed and the caller's box is overwritten.
    for (int c = 0; c < 3; ++c)
        box[c] = box[3 + c] = coords[c];
    for (uint32_t v = 1; v < geometry->vertexCount; ++v) {
        const float* p = coords + size_t(v) * 3;
        for (int c = 0; c < 3; ++c) {
            if (p[c] < box[c])
                box[c] = p[c];
            if (p[c] > box[3 + c])
                box[3 + c] = p[c];
        }
    }
}

bool geomAppend(Geometry* destination, const Geometry* source)
{
    if (!destination || !source)
        return false;
    // All checks finish before anything is written, so a refusal leaves the destination unchanged.
    if (source->attributes.size() > kGeometryMaxAppendAttributes) {
        LOG_ERROR("Cannot append a geometry of %zu attributes (at most %zu)", source->attributes.size(),
                  kGeometryMaxAppendAttributes);
        return false;
    }
    // Source attribute -> destination attribute of the same name, or -1.
    int32_t map[kGeometryMaxAppendAttributes];
    for (size_t i = 0; i < source->attributes.size(); ++i) {
        map[i] = -1;
        // A source attribute without a buffer, or without a same-named destination attribute, maps
        // to -1 and its data is not copied.
        if (i >= source->buffers.size() || !source->buffers[i])
            continue;
        const GeometryAttribute& attribute = source->attributes[i];
        map[i] = geomFindAttributeIndex(destination, attribute.name);
        if (map[i] >= 0 && geomElementSize(destination->attributes[size_t(map[i])]) != geomElementSize(attribute)) {
            LOG_ERROR("Cannot append attribute <%s>: %u bytes per vertex onto %u", attribute.name.c_str(),
                      geomElementSize(attribute), geomElementSize(destination->attributes[size_t(map[i])]));
            return false;
        }
    }

    const uint32_t base = destination->vertexCount;
    const uint32_t added = source->vertexCount;
    // One vertex at a time, as the usual fill does: the capacity grows the same way.
    for (uint32_t v = 0; v < added; ++v)
        geomReserveVertices(destination, base + v + 1);
    // Set only after the buffers have grown. For base 0 and 100 added vertices, the reservations
    // raise the capacity to 65 at 1 and to 130 at 66.
    destination->vertexCount = base + added;
    // Destination attributes the source lacks keep whatever the grown buffers hold for the new
    // vertices.
    for (size_t i = 0; i < source->attributes.size() && added > 0; ++i) {
        if (map[i] < 0)
            continue;
        const uint32_t elementSize = geomElementSize(source->attributes[i]);
        GFXAPI::Buffer* to = destination->buffers[size_t(map[i])];
        std::memcpy(to->cpu + size_t(base) * elementSize, source->buffers[i]->cpu, size_t(added) * elementSize);
        to->dirty = 1;
    }

    // Only slot 0 of the source is read, and its triangles go to slot 0 of the destination, offset
    // by base so they point at the appended vertices.
    const GeometrySlot* from = source->slots.empty() ? nullptr : source->slots[0].get();
    const uint32_t* triangles = geomSlotTriangles(from);
    if (!triangles)
        return true;
    // Appending a geometry to itself grows the index buffer being read.
    std::vector<uint32_t> own;
    if (source == destination) {
        own.assign(triangles, triangles + size_t(from->triangleCount) * 3);
        triangles = own.data();
    }
    GeometrySlot* to = destination->slots[0].get();
    // Read once up front, because appending to the same slot raises triangleCount while the loop
    // runs.
    const uint32_t count = from->triangleCount;
    for (uint32_t t = 0; t < count; ++t) {
        const uint32_t* index = triangles + size_t(t) * 3;
        geomAppendTriangle(to, index[0] + base, index[1] + base, index[2] + base);
    }
    return true;
}

// ---- Program helpers declared by the shader layer ----

void shaderSetBuiltinBuffersMask(const Geometry* geometry, ShaderProgram* program)
{
    if (!geometry || !program)
        return;
    int32_t mask = 0;
    for (int builtin = 0; builtin < kGeometryBuiltinCount; ++builtin) {
        // Bit b is set when built-in b is present: coordinates and UV0 alone give binary 1001,
        // which is 9.
        if (geometry->builtinIndex[builtin] >= 0)
            mask |= 1 << builtin;
    }
    shaderSetUniformValue(program, "vtx_builtin_buffers", UniformInt, &mask, sizeof mask);
}

void shaderSetAttributesFromGeometry(ShaderProgram* program, Geometry* geometry)
{
    if (!program || !geometry)
        return;
    // Dirty data is uploaded here so the bindings below refer to current GL stores.
    if (geomIsDirty(geometry)) {
        LOG_WARNING("Geometry was marked as <dirty>. Allocating GPU buffers..\\n");
        geomUpload(geometry);
    }
    BufferBindings bindings;
    for (size_t i = 0; i < geometry->attributes.size() && i < geometry->buffers.size(); ++i)
        bindings[geometry->attributes[i].name] = GFXAPI::bindingFromBuffer(geometry->buffers[i]);
    GFXAPI::bindUniformBlocks(program, bindings);
}
