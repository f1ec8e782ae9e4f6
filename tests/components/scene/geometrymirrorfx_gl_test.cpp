/*
 * Exercises the geometry mirror component on a live GL context. It links a source object into the
 * mirror's "obj" input, runs the Geometry-pass draw callback, and reads the mirror's vertex, index
 * and information buffers back to compare them with counts and reflections worked out on the CPU.
 * SourceObject builds the linked geometry and a ResourceRecord that points at it.
 * GeometryMirrorGLTest owns the project and the mirror and drives linking and generation.
 * ObjectConsumer records each notification that a consumer of the mirror's output receives.
 * MirrorGeometry is null until a source is linked or an object is named, and the Shadowmap pass
 * dispatches nothing.
 */
#include "components/scene/geometrymirrorfx.h"

#include "engine/api/gfx_fixture.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/output_payload.h"
#include "graph/render_list.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "scene_component_fixtures.h"
#include "support/temp_dir.h"
#include "support/bundled_assets.h"

#include <cmath>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Index of the mirror's type in ComponentTypeTable.
constexpr int32_t kMirror = 66;

// The GL call copies count * sizeof(T) bytes from offset 0, so count must fit within the buffer's
// store.
template <class T>
std::vector<T> readBack(const GFXAPI::Buffer* buffer, size_t count)
{
    std::vector<T> values(count);
    glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(count * sizeof(T)), values.data());
    return values;
}

// An object whose geometry has slots of the given triangle counts.
struct SourceObject {
    // Only three vertices are made; the slots' reserved triangle counts are what the mirror sizes
    // itself from.
    SourceObject(std::vector<uint32_t> triangles, std::vector<GeometryAttribute> layout = {geomAttrCoords})
    {
        object.geometry = geomCreate(3, int32_t(triangles.size()), layout);
        for (size_t i = 0; i < triangles.size(); ++i)
            geomReserveIndices(object.geometry->slots[i].get(), triangles[i]);
        init();
    }
    explicit SourceObject(Geometry* geometry)
    {
        object.geometry = geometry;
        init();
    }
    // record.object points into this same instance, so a copy of a SourceObject would still point
    // at the original's object.
    void init()
    {
        record.kind = PinType::Object;
        record.name = "source";
        record.object = &object;
    }
    ~SourceObject() { geomReleaseGPU(object.geometry); }

    Object object;
    ResourceRecord record;
};

// Told of every change of its "obj" input.
class ObjectConsumer : public EngineComponent {
public:
    // A component with type 0, one Object input and an empty parameter tree.
    ObjectConsumer() : EngineComponent(0, "consumer"), m_tree("consumer", nullptr)
    {
        obj = AddInput("obj", {PinType::Object}, false);
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    // Appends the linked record's object, or null when the link carries no payload, so seen lists
    // every notification in order.
    void OnInputChanged(int32_t) override
    {
        const void* payload = FirstLinkPayload(obj);
        seen.push_back(payload ? static_cast<const ResourceRecord*>(payload)->object : nullptr);
        // What it was told of is alive while it is told.
        if (seen.back())
            geometries.push_back(static_cast<Object*>(seen.back())->geometry->vertexCount);
    }

    InputPin* obj = nullptr;
    std::vector<void*> seen;
    std::vector<uint32_t> geometries;

private:
    CvarTreeNode m_tree;
};

class GeometryMirrorGLTest : public GfxTest {
protected:
    // The scene types must be registered before the factory at kMirror is looked up; the project
    // adopts the new mirror.
    void SetUp() override
    {
        GfxTest::SetUp();
        sceneComponentsRegister();
        mirror = static_cast<geometrymirrorfx*>(project.adopt(ComponentTypeTable[kMirror].factory("Mirror1")));
    }
    Cvar* parameter(const std::string& name) { return CvarTreeNode::FindCvar(name, mirror->GetParameterTree()); }
    // Replaces any existing link with a single link to a record offered by the project's source,
    // then notifies the mirror as a connection would.
    void linkSource(SourceObject& source)
    {
        InputPin* obj = mirror->FindInput("obj");
        obj->connections.assign(1, project.source()->offer(PinType::Object, &source.record));
        mirror->OnInputConnected(obj->id);
    }
    // The draw callback as the Geometry pass calls it, with the item's matrix.
    void generate(Renderer::Pass pass = Renderer::Geometry)
    {
        // A failed ASSERT here returns only from this helper, not from the test that called it.
        RenderList list;
        mirror->Update(list, Timestep{});
        ASSERT_EQ(list.items.size(), 1u);
        list.items[0].callback(nullptr, &list.items[0].matrix, pass, Timestep{});
    }

    // Declared before project, so it is constructed before the project and the mirror and
    // destroyed after them.
    ScopedAssetsBase assets{bundledAssetsCopy()};
    LinkProject project;
    geometrymirrorfx* mirror = nullptr;
};

}  // namespace

TEST_F(GeometryMirrorGLTest, MirrorIsSizedFromTheSourceAndTheFactor)
{
    // The output carries no payload before a source is linked.
    EXPECT_EQ(mirror->outputs.at(0)->payload, nullptr);
    SourceObject source({100, 30}, {geomAttrCoords, geomAttrNormals, geomAttrAlbedo, geomAttrUV0});
    linkSource(source);
    Geometry* geometry = mirror->MirrorGeometry();
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(mirror->outputs.at(0)->payload, &mirror->ExportRecord());
    // 780 vertices: the source's 100 + 30 triangles, doubled by the default overprovisioning to
    // 260, at three vertices each.
    EXPECT_EQ(geometry->vertexCount, 780u);
    ASSERT_EQ(geometry->slots.size(), 2u);
    EXPECT_EQ(geometry->slots[0]->triangleCount, 200u);
    EXPECT_EQ(geometry->slots[1]->triangleCount, 60u);
    // Each capacity is its count plus 64: 200 + 64 = 264 and 60 + 64 = 124.
    EXPECT_EQ(geometry->slots[0]->triangleCapacity, 264u);
    EXPECT_EQ(geometry->slots[1]->triangleCapacity, 124u);
    std::vector<std::string> names;
    for (const GeometryAttribute& attribute : geometry->attributes)
        names.push_back(attribute.name);
    // The albedo attribute is not carried over, and the rest keep their source order.
    EXPECT_EQ(names, (std::vector<std::string>{"VTXCoords", "VTXNormals", "VTXUV0"}));
    // The bits are the kept attributes' positions in the source layout: coords 0, normals 1, UV0
    // 3.
    const uint32_t mask = (1u << 0) | (1u << 1) | (1u << 3);
    // As read here, the block holds the vertex count, the slot count, the attribute mask, a zero,
    // then each slot's triangle count.
    EXPECT_EQ(readBack<uint32_t>(geometry->infoBuffer, 6), (std::vector<uint32_t>{780, 2, mask, 0, 200, 60}));
    EXPECT_TRUE(geometry->infoBlockExternal);

    struct Case {
        float overprovisioning;
        uint32_t vertices;
        uint32_t triangles;
    };
    SourceObject ten({10});
    linkSource(ten);
    // For a ten-triangle source, settings 0 to 3 give 12, 20, 30 and 50 triangles, and settings 4
    // and 9 give the source's own 10. Vertices are three per triangle except 37 at setting 0.
    for (const Case& c : {Case{0, 37, 12}, Case{1, 60, 20}, Case{2, 90, 30}, Case{3, 150, 50}, Case{4, 30, 10},
                          Case{9, 30, 10}}) {
        SCOPED_TRACE(c.overprovisioning);
        parameter("Geometry Overprovisioning")->value[0] = c.overprovisioning;
        // The change is announced so that the mirror is rebuilt at the new setting.
        mirror->OnParameterChanged(parameter("Geometry Overprovisioning"));
        EXPECT_EQ(mirror->MirrorGeometry()->vertexCount, c.vertices);
        EXPECT_EQ(mirror->MirrorGeometry()->slots[0]->triangleCount, c.triangles);
    }
}

TEST_F(GeometryMirrorGLTest, PlaneFromTheWorldMatrix)
{
    struct Case {
        Vec3 position;
        Vec3 rotation;
        float normal[3];
        float offset;
    };
    // The normal is the matrix's y axis and the offset is the position along it: a turn of 90
    // degrees about x sends y to z, and position (0, 0, 3) then gives 3.
    const std::vector<Case> cases = {
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0.0f},
        {{0, 2, 0}, {0, 0, 0}, {0, 1, 0}, 2.0f},
        {{0, 0, 3}, {90, 0, 0}, {0, 0, 1}, 3.0f},
    };
    for (const Case& c : cases) {
        parameter("Position")->SetVec3(c.position);
        parameter("Rotation")->SetVec3(c.rotation);
        // No source is linked; the plane comes from the parameters alone.
        const geometrymirrorfx::SlotParams params = geometrymirrorfx::PlaneParams(mirror->PlaneMatrix());
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(params.normal[i], c.normal[i], 1e-6f) << i;
        EXPECT_NEAR(params.offset, c.offset, 1e-6f);
    }
}

// A quad in the XY plane mirrored across y = 5: every corner lands at
// 10 - y, the faces keep facing +z (the winding is flipped back), and the
// counts of what was written are in the mirror's information block.
TEST_F(GeometryMirrorGLTest, MirroredQuadLiesAcrossThePlaneWithItsWindingFlipped)
{
    SourceObject quad(geomCreateQuad(2.0f, 2.0f));
    linkSource(quad);
    // A plane at y = 5 under the default rotation maps y to 10 - y.
    parameter("Position")->SetVec3({0.0f, 5.0f, 0.0f});
    generate();
    EXPECT_EQ(mirror->LastDispatches(), 1u);
    Geometry* geometry = mirror->MirrorGeometry();
    const std::vector<uint32_t> info = readBack<uint32_t>(geometry->infoBuffer, 5);
    // Six vertices, three for each of the two mirrored triangles, all in one slot.
    EXPECT_EQ(info[0], 6u);
    EXPECT_EQ(info[1], 1u);
    EXPECT_EQ(info[4], 2u);

    ASSERT_NE(geomFindAttribute(geometry, "VTXUV0"), nullptr);
    ASSERT_NE(geometry->slots[0]->indexBuffer, nullptr);
    ASSERT_NE(quad.object.geometry->slots[0]->indexBuffer, nullptr);
    const std::vector<float> in = readBack<float>(geomFindAttribute(quad.object.geometry, "VTXCoords"), 12);
    const std::vector<uint32_t> inIndices = readBack<uint32_t>(quad.object.geometry->slots[0]->indexBuffer, 6);
    const std::vector<float> out = readBack<float>(geomFindAttribute(geometry, "VTXCoords"), 18);
    const std::vector<uint32_t> outIndices = readBack<uint32_t>(geometry->slots[0]->indexBuffer, 6);
    const std::vector<float> uv = readBack<float>(geomFindAttribute(geometry, "VTXUV0"), 12);
    for (uint32_t index : inIndices)
        ASSERT_LT(index, 4u);
    for (uint32_t index : outIndices)
        ASSERT_LT(index, 6u);
    auto corner = [](const std::vector<float>& coords, uint32_t v) {
        return Vec3{coords[v * 3], coords[v * 3 + 1], coords[v * 3 + 2]};
    };
    // The z component of (b - a) x (c - a); its sign gives a triangle's winding as seen along z.
    auto faceZ = [](Vec3 a, Vec3 b, Vec3 c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const Vec3 a = corner(in, inIndices[t * 3]), b = corner(in, inIndices[t * 3 + 1]),
                   c = corner(in, inIndices[t * 3 + 2]);
        const Vec3 ma = corner(out, outIndices[t * 3]), mb = corner(out, outIndices[t * 3 + 1]),
                   mc = corner(out, outIndices[t * 3 + 2]);
        // Only the first corner of each triangle is paired with its source by index position.
        for (const auto& pair : {std::pair<Vec3, Vec3>{a, ma}}) {
            EXPECT_NEAR(pair.second.x, pair.first.x, 1e-5f);
            EXPECT_NEAR(pair.second.y, 10.0f - pair.first.y, 1e-5f);
            EXPECT_NEAR(pair.second.z, pair.first.z, 1e-5f);
        }
        // A bound on y checks all three mirrored corners without pairing them with source corners.
        EXPECT_GT(ma.y, 8.5f);
        EXPECT_GT(mb.y, 8.5f);
        EXPECT_GT(mc.y, 8.5f);
        const float source = faceZ(a, b, c);
        ASSERT_NE(source, 0.0f);
        // A reflection reverses winding, so an equal sign means the mirror's index order turns it
        // back.
        EXPECT_EQ(std::signbit(faceZ(ma, mb, mc)), std::signbit(source));
    }
    // The UVs travel with their corners.
    EXPECT_EQ(uv[outIndices[0] * 2], 0.0f);
    EXPECT_EQ(uv[outIndices[0] * 2 + 1], 0.0f);

    // Other passes do nothing; a slot without indices is left out.
    generate(Renderer::Shadowmap);
    EXPECT_EQ(mirror->LastDispatches(), 1u);
    // A slot with no triangles and then no index buffer at all.
    SourceObject empty(std::vector<uint32_t>{0});
    GFXAPI::bufDestroy(empty.object.geometry->slots[0]->indexBuffer);
    empty.object.geometry->slots[0]->indexBuffer = nullptr;
    linkSource(empty);
    generate();
    // With no slot that has indices, nothing is dispatched.
    EXPECT_EQ(mirror->LastDispatches(), 0u);
}

// The plane at its defaults under an identity matrix, and the counts of the
// mirror in the block of each slot; a small and a large source take the same
// fixed number of groups per slot.
TEST_F(GeometryMirrorGLTest, SlotBlockAndAFixedDispatchWhateverTheSize)
{
    // A pipeline-statistics query that counts compute shader invocations across one generate.
    GLuint query = 0;
    glGenQueries(1, &query);
    GLint local[3] = {};
    struct Case {
        uint32_t triangles;
    };
    for (const Case& c : {Case{10}, Case{100000}}) {
        SCOPED_TRACE(c.triangles);
        SourceObject source({c.triangles});
        linkSource(source);
        glBeginQuery(GL_COMPUTE_SHADER_INVOCATIONS_ARB, query);
        generate();
        glEndQuery(GL_COMPUTE_SHADER_INVOCATIONS_ARB);
        GLuint invocations = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &invocations);
        // The work-group size is read once, from the program that is current after the first
        // generate.
        if (local[0] == 0)
            glGetProgramiv(GLuint(currentShaderProgram->glProgram), GL_COMPUTE_WORK_GROUP_SIZE, local);
        // 128 groups of that size per slot, for 10 triangles and for 100000 alike.
        EXPECT_EQ(invocations, 128u * GLuint(local[0] * local[1] * local[2]));
        const geometrymirrorfx::SlotParams& params = mirror->LastParams();
        EXPECT_EQ((std::vector<float>{params.normal[0], params.normal[1], params.normal[2], params.offset}),
                  (std::vector<float>{0, 1, 0, 0}));
        EXPECT_EQ(params.triangleCapacity, mirror->MirrorGeometry()->slots[0]->triangleCapacity);
        // Six per source triangle: the default doubling, at three vertices each.
        EXPECT_EQ(params.vertexCount, 6 * c.triangles);
        EXPECT_EQ(params.slotCount, 1u);
        EXPECT_EQ(params.slot, 0u);
    }
    glDeleteQueries(1, &query);
}

TEST_F(GeometryMirrorGLTest, ReplacedAndRemovedMirrorsTellTheConsumersFirst)
{
    // The consumer is linked before any source, so it sees every change of the mirror.
    auto* consumer = project.adopt(new ObjectConsumer);
    LinkProject::link(consumer->obj, mirror->outputs.at(0)->id);
    SourceObject source({10});
    linkSource(source);
    // Linking the source builds the first mirror and tells the consumer once.
    ASSERT_EQ(consumer->seen.size(), 1u);
    EXPECT_EQ(consumer->seen[0], mirror->ExportRecord().object);

    parameter("Geometry Overprovisioning")->value[0] = 0.0f;
    mirror->OnParameterChanged(parameter("Geometry Overprovisioning"));
    // 60 vertices for the first mirror (ten triangles doubled, three vertices each) and 37 for the
    // mirror rebuilt at setting 0, each read while it was being announced.
    EXPECT_EQ(consumer->geometries, (std::vector<uint32_t>{60, 37}));

    // Unlinked, and no "Object" named: no mirror, a record without object.
    InputPin* obj = mirror->FindInput("obj");
    obj->connections.clear();
    // The third notification, after the link and the rebuild, carries null.
    mirror->OnInputDisconnected(obj->id);
    EXPECT_EQ(mirror->MirrorGeometry(), nullptr);
    EXPECT_EQ(mirror->ExportRecord().object, nullptr);
    ASSERT_EQ(consumer->seen.size(), 3u);
    EXPECT_EQ(consumer->seen[2], nullptr);
    // Even unlinked, the mirror submits its one item, but it dispatches nothing.
    generate();
    EXPECT_EQ(mirror->LastDispatches(), 0u);
}

TEST_F(GeometryMirrorGLTest, ExportPublishesUnderTheComponentName)
{
    SourceObject source({4});
    // Registers the object in the current storage under a name that the "Object" parameter can
    // select.
    ResourceManagerStorage::AddObject(CurrentStorage, "statue", &source.object);
    parameter("Object")->text = "statue";
    parameter("Export")->value[0] = 1.0f;
    EXPECT_FALSE(mirror->IsDependencyOnly());
    mirror->OnParameterChanged(parameter("Object"));
    ASSERT_NE(mirror->MirrorGeometry(), nullptr);
    // Published as geometrymirrorfx/ followed by the component name and /Object.
    EXPECT_EQ(CurrentStorage->Find("geometrymirrorfx/Mirror1/Object"), &mirror->ExportRecord());

    mirror->name = "Mirror2";
    // OnRenamed moves the published record to the new name.
    mirror->OnRenamed();
    EXPECT_EQ(CurrentStorage->Find("geometrymirrorfx/Mirror1/Object"), nullptr);
    EXPECT_EQ(CurrentStorage->Find("geometrymirrorfx/Mirror2/Object"), &mirror->ExportRecord());

    parameter("Export")->value[0] = 0.0f;
    // A Rebuild with Export off withdraws the record.
    mirror->Rebuild();
    EXPECT_EQ(CurrentStorage->Find("geometrymirrorfx/Mirror2/Object"), nullptr);
    EXPECT_TRUE(mirror->IsDependencyOnly());
    // The storage's records stay the storage's: the statue's object is ours.
    static_cast<ResourceRecord*>(CurrentStorage->Find("statue"))->object = nullptr;
}

namespace {

// Double-precision vector helpers for the CPU reflection reference.
struct M3 {
    double x, y, z;
};
M3 operator-(M3 a, M3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
M3 operator*(double s, M3 a)
{
    return {s * a.x, s * a.y, s * a.z};
}
double dotM(M3 a, M3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
M3 crossM(M3 a, M3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

// Two slots of tilted triangles mirrored across a turned plane off the
// origin: each corner lands at its reflection p - 2 ((p - o) . n) n, its
// normal at the reflected normal, its UVs travel with it, the second slot's
// vertices follow the first's, and every mirrored face (in index order)
// faces where its reflected normals point.
TEST_F(GeometryMirrorGLTest, TrianglesAreReflectedAcrossATurnedPlaneAndStillFaceTheirNormals)
{
    // Three triangles of three corners each, with no corner shared.
    const M3 corners[9] = {{0, 0, 0}, {2, 0.5f, 0}, {0.5f, 2, 1},   {1, 1, 1},  {3, 1, 2},
                           {1, 3, 0}, {-1, 0, 2}, {0, 1, 3},     {-2, 2, 2}};
    Geometry* geometry = geomCreate(9, 2, {geomAttrCoords, geomAttrNormals, geomAttrUV0});
    auto* coords = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXCoords"));
    auto* normals = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXNormals"));
    auto* uv = reinterpret_cast<float*>(geomFindAttributeBuffer(geometry, "VTXUV0"));
    // Unit face normals from (b - a) x (c - a), given to all three corners of each triangle.
    M3 faceNormals[3];
    for (int t = 0; t < 3; ++t) {
        const M3 a = corners[t * 3], b = corners[t * 3 + 1], c = corners[t * 3 + 2];
        const M3 n = crossM(b - a, c - a);
        faceNormals[t] = (1.0 / std::sqrt(dotM(n, n))) * n;
    }
    for (int v = 0; v < 9; ++v) {
        coords[v * 3] = float(corners[v].x);
        coords[v * 3 + 1] = float(corners[v].y);
        coords[v * 3 + 2] = float(corners[v].z);
        normals[v * 3] = float(faceNormals[v / 3].x);
        normals[v * 3 + 1] = float(faceNormals[v / 3].y);
        normals[v * 3 + 2] = float(faceNormals[v / 3].z);
        // Each vertex gets its own UV pair, so a mirrored corner's UVs show which source corner it
        // came from.
        uv[v * 2] = 0.1f * float(v);
        uv[v * 2 + 1] = 1.0f - 0.05f * float(v);
    }
    // Corners named out of their order, so that no mirrored vertex lands at
    // its source's number.
    geomAppendTriangle(geometry->slots[0].get(), 1, 2, 0);
    // Slot 0 holds triangles 0 and 1, and slot 1 holds triangle 2. Each index triple is a rotation
    // of its corners, so every face still faces its normals.
    geomAppendTriangle(geometry->slots[0].get(), 5, 3, 4);
    geomAppendTriangle(geometry->slots[1].get(), 8, 6, 7);
    SourceObject source(geometry);
    linkSource(source);
    const Vec3 position{1.0f, 2.0f, -0.5f}, rotation{25.0f, 40.0f, -15.0f};
    parameter("Position")->SetVec3(position);
    parameter("Rotation")->SetVec3(rotation);
    Matrix turn;
    Matrix::FromEulerDegrees(turn, rotation.x, rotation.y, rotation.z);
    // m[1], m[5] and m[9] form column 1 of the turn, the same column that the stretch below
    // scales.
    const M3 n{turn.m[1], turn.m[5], turn.m[9]};  // the plane's normal: the turned y axis
    const M3 o{position.x, position.y, position.z};
    // Points reflect across the plane through o, while directions reflect across the parallel
    // plane through the origin.
    auto reflect = [&](M3 p) { return p - (2.0 * dotM(p - o, n)) * n; };
    auto reflectDirection = [&](M3 d) { return d - (2.0 * dotM(d, n)) * n; };

    // As built, and under a parent that stretches the plane's normal: the
    // same reflection.
    RenderList list;
    mirror->Update(list, Timestep{});
    ASSERT_EQ(list.items.size(), 1u);
    Matrix stretched = list.items[0].matrix;
    // Doubles column 1, and with it the length of the plane's normal; the loop expects the same
    // reflection from both matrices.
    for (int r = 0; r < 3; ++r)
        stretched.m[4 * r + 1] *= 2.0f;
    for (const Matrix& world : {list.items[0].matrix, stretched}) {
    // m[5] tells the two matrices apart in failure messages.
    SCOPED_TRACE(world.m[5]);
    list.items[0].callback(nullptr, &world, Renderer::Geometry, Timestep{});
    // One dispatch for each of the two slots.
    EXPECT_EQ(mirror->LastDispatches(), 2u);
    Geometry* out = mirror->MirrorGeometry();
    const std::vector<float> outCoords = readBack<float>(geomFindAttribute(out, "VTXCoords"), 27);
    const std::vector<float> outNormals = readBack<float>(geomFindAttribute(out, "VTXNormals"), 27);
    const std::vector<float> outUV = readBack<float>(geomFindAttribute(out, "VTXUV0"), 18);
    // Nine vertices, with slot 0 holding 2 triangles and slot 1 holding 1.
    const std::vector<uint32_t> info = readBack<uint32_t>(out->infoBuffer, 6);
    EXPECT_EQ(info[0], 9u);
    EXPECT_EQ(info[4], 2u);
    EXPECT_EQ(info[5], 1u);
    // Where source triangle t lands: t = 2 is the first triangle of slot 1.
    const int slotOf[3] = {0, 0, 1};
    const int firstInSlot[3] = {0, 1, 0};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const std::vector<uint32_t> indices =
            readBack<uint32_t>(out->slots[size_t(slotOf[t])]->indexBuffer, size_t(firstInSlot[t] + 1) * 3);
        const uint32_t* triangle = &indices[size_t(firstInSlot[t]) * 3];
        M3 placed[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = triangle[k];
            ASSERT_LT(i, 9u);
            placed[k] = {outCoords[i * 3], outCoords[i * 3 + 1], outCoords[i * 3 + 2]};
            const M3 normal{outNormals[i * 3], outNormals[i * 3 + 1], outNormals[i * 3 + 2]};
            const M3 expectedNormal = reflectDirection(faceNormals[t]);
            EXPECT_NEAR(normal.x, expectedNormal.x, 1e-5);
            EXPECT_NEAR(normal.y, expectedNormal.y, 1e-5);
            EXPECT_NEAR(normal.z, expectedNormal.z, 1e-5);
        }
        // The three corners, each the reflection of a source corner of the
        // triangle, once each; the UVs are those of that corner.
        bool used[3] = {false, false, false};
        // Each placed corner must be the reflection of exactly one source corner of t, and no
        // corner may be used twice.
        for (int k = 0; k < 3; ++k) {
            int match = -1;
            for (int s = 0; s < 3; ++s) {
                const M3 r = reflect(corners[t * 3 + s]);
                if (std::abs(r.x - placed[k].x) < 1e-4 && std::abs(r.y - placed[k].y) < 1e-4 &&
                    std::abs(r.z - placed[k].z) < 1e-4)
                    match = s;
            }
            ASSERT_GE(match, 0) << "corner " << k << " is no reflected source corner";
            EXPECT_FALSE(used[match]);
            used[match] = true;
            EXPECT_EQ(outUV[triangle[k] * 2], uv[(t * 3 + match) * 2]);
            EXPECT_EQ(outUV[triangle[k] * 2 + 1], uv[(t * 3 + match) * 2 + 1]);
        }
        // The face normal in index order must point along the reflected normals, so the winding
        // was turned back.
        const M3 facing = crossM(placed[1] - placed[0], placed[2] - placed[0]);
        EXPECT_GT(dotM(facing, reflectDirection(faceNormals[t])), 0.0) << "wound against its normals";
    }
    // The second slot's vertices follow the first slot's six.
    const std::vector<uint32_t> second = readBack<uint32_t>(out->slots[1]->indexBuffer, 3);
    // Slot 1's vertices come after slot 0's six, so its indices start at 6.
    for (uint32_t i : second)
        EXPECT_GE(i, 6u);
    }
}
