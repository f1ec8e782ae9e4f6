#pragma once
// Geometry: the one mesh record. Each named per-vertex attribute lives in its
// own tightly packed buffer that shaders pull by vertex index (a "VTXCoords"
// storage block of three floats per vertex, ...); triangles live in index
// slots, one per sub-mesh; a 272-byte "GeometryInformationBuffer" tells
// shaders the vertex count, the slot sizes and which attributes exist.
//
// The CPU side needs no GL context: buffers hold a CPU copy and get their GL
// store at the first geomUpload, which sends only what is dirty. Main thread
// only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace GFXAPI {
struct Buffer;
}

enum GeometrySemantic : int32_t {
    GEOM_SEMANTIC_COORDS = 0,
    GEOM_SEMANTIC_NORMALS = 1,
    GEOM_SEMANTIC_ALBEDO = 2,
    GEOM_SEMANTIC_UV0 = 3,
    GEOM_SEMANTIC_UV1 = 4,
    GEOM_SEMANTIC_BONES_WEIGHTS = 5,
    GEOM_SEMANTIC_CUSTOM = 6,
};
constexpr int kGeometryBuiltinCount = 6;

enum GeometryComponentType : int32_t {
    GEOM_COMPONENT_FLOAT = 0,
    GEOM_COMPONENT_32BIT = 1,
    GEOM_COMPONENT_16BIT = 2,
    GEOM_COMPONENT_8BIT = 3,
};

struct GeometryAttribute {
    int32_t semantic = GEOM_SEMANTIC_CUSTOM;
    int32_t componentType = GEOM_COMPONENT_FLOAT;
    int32_t componentCount = 0;
    std::string name;
};

// Bytes per component: 4, 4, 2, 1; 0 for any other type.
uint32_t geomComponentSize(int32_t componentType);
// Bytes per vertex.
uint32_t geomElementSize(const GeometryAttribute& attribute);

// The built-in descriptors, in semantic order: "VTXCoords", "VTXNormals",
// "VTXAlbedo", "VTXUV0", "VTXUV1", "VTXBonesWeights".
extern const GeometryAttribute geomBuiltinAttributes[kGeometryBuiltinCount];
extern const GeometryAttribute& geomAttrCoords;
extern const GeometryAttribute& geomAttrNormals;
extern const GeometryAttribute& geomAttrAlbedo;
extern const GeometryAttribute& geomAttrUV0;
extern const GeometryAttribute& geomAttrUV1;
extern const GeometryAttribute& geomAttrBonesWeights;

// The information block holds the triangle counts of this many slots.
constexpr int kGeometryMaxSlots = 64;
constexpr uint32_t kGeometryInfoBlockSize = 272;
constexpr uint32_t kGeometryTriangleBytes = 12;
// geomAppend maps at most this many source attributes.
constexpr size_t kGeometryMaxAppendAttributes = 128;

struct GeometrySlot {
    GeometrySlot() = default;
    GeometrySlot(const GeometrySlot&) = delete;
    GeometrySlot& operator=(const GeometrySlot&) = delete;

    std::string name;
    uint32_t triangleCount = 0;
    bool hidden = false;  // renderers skip it
    // Three unsigned 32-bit vertex indices per triangle; null until the first
    // geomReserveIndices.
    GFXAPI::Buffer* indexBuffer = nullptr;
    uint32_t triangleCapacity = 0;
    // Material values a renderer's material slot of the same position starts from.
    float transparency = 0.0f;
    float roughness = 0.5f;
    float metalness = 0.0f;
    float diffuse[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float emissive[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct Geometry {
    Geometry() = default;
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;

    uint32_t vertexCount = 0;
    uint32_t vertexCapacity = 0;
    std::vector<std::unique_ptr<GeometrySlot>> slots;  // never empty, at most kGeometryMaxSlots
    std::vector<GeometryAttribute> attributes;         // in the order they were added
    std::vector<GFXAPI::Buffer*> buffers;              // owned, one per attribute
    // Set by owners that write the information block themselves.
    bool infoBlockExternal = false;
    // The information block on the GPU; made by the first geomUpload (or
    // geomInfoBuffer).
    GFXAPI::Buffer* infoBuffer = nullptr;
    // Position in `attributes` of each built-in name, -1 when absent.
    int32_t builtinIndex[kGeometryBuiltinCount] = {-1, -1, -1, -1, -1, -1};
};

// ---- Record ----

// max(slotCount, 1) slots, at most kGeometryMaxSlots (more are refused with
// a warning), named "Unnamed", "Unnamed (2)", ...
Geometry* geomCreate(uint32_t vertexCount, int32_t slotCount, const std::vector<GeometryAttribute>& layout);
void geomAddAttribute(Geometry* geometry, const GeometryAttribute& attribute);
int32_t geomFindAttributeIndex(const Geometry* geometry, std::string_view name);
GFXAPI::Buffer* geomFindAttribute(const Geometry* geometry, std::string_view name);
uint8_t* geomFindAttributeBuffer(const Geometry* geometry, std::string_view name);
// Capacity after the call; 0 for null. Leaves vertexCount as it is.
uint32_t geomReserveVertices(Geometry* geometry, uint32_t count);
// Room for `count` triangles; the slot's triangleCount becomes `count`.
void geomReserveIndices(GeometrySlot* slot, uint32_t count);
// Zero-filled CPU copy, dirty; the GL store comes with the first upload.
GFXAPI::Buffer* geomBufferCreate(uint64_t size);
bool geomBufferCopy(const GFXAPI::Buffer* source, GFXAPI::Buffer* destination);
// The capacity a request for `count` elements grows to.
uint32_t geomGrownCapacity(uint32_t count);
std::string geomUniqueSlotName(const Geometry* geometry, std::string_view base);

// Index slot triangle `triangle` (three indices), for builders and readers.
uint32_t* geomSlotTriangles(GeometrySlot* slot);
const uint32_t* geomSlotTriangles(const GeometrySlot* slot);
// Appends one triangle to the slot and marks its index buffer dirty.
void geomAppendTriangle(GeometrySlot* slot, uint32_t a, uint32_t b, uint32_t c);
// True when any attribute buffer or slot index buffer waits for an upload.
bool geomIsDirty(const Geometry* geometry);

// The 68 words of the information block as geomUpload sends them.
void geomBuildInfoBlock(const Geometry* geometry, uint32_t (&words)[kGeometryInfoBlockSize / 4]);

// ---- GPU (need the GL context) ----

// Sends the dirty attribute buffers (when there are vertices) and the dirty
// index buffers of slots with triangles, then the information block. Null is ignored.
void geomUpload(Geometry* geometry);
// The information buffer, made (zero-filled) when it does not exist yet.
GFXAPI::Buffer* geomInfoBuffer(Geometry* geometry);
// Frees every buffer and the record. Null is ignored.
void geomReleaseGPU(Geometry* geometry);
// A width x height quad in the XY plane with "VTXCoords" and "VTXUV0", uploaded.
Geometry* geomCreateQuad(float width, float height);

// ---- Whole-geometry operations ----

Geometry* geomClone(const Geometry* source);
// Mean of the unit face normals around each vertex; needs "VTXCoords".
void geomComputeNormals(Geometry* geometry);
// box: min x, y, z, max x, y, z. Unchanged for a geometry without vertices.
void geomComputeBounds(const Geometry* geometry, float box[6]);
// Appends every vertex of `source` and the triangles of its first slot.
// Refused (logged, nothing changed) when the source has more than
// kGeometryMaxAppendAttributes attributes or a same-named attribute differs
// in element size. Answers whether it appended.
bool geomAppend(Geometry* destination, const Geometry* source);

// Owns a geometry in scopes that may leave early (tests, builders).
struct GeometryDeleter {
    void operator()(Geometry* geometry) const;
};
using GeometryPtr = std::unique_ptr<Geometry, GeometryDeleter>;
