/*
 * Builds a procedural shape chosen by the "type" parameter, publishes it through the "obj" output
 * and draws it with sixteen material slots while the component has a parent. The constructor
 * registers the parameters, builds the first geometry, adds the pins and sizes the slots. After
 * that, only changes to the shape parameters or a configuration load rebuild the geometry, through
 * RebuildShape. Update runs each frame: it uploads dirty geometry, refreshes the material records,
 * splices the vertex modifiers from "vm" and queues Draw. Draw either submits the bounding-box
 * wireframe and the transformed surfaces (geometry pass) or draws the surfaces for the current
 * pass.
 */
#include "components/scene/primitivefx.h"

#include "components/scene/component_transform.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "graph/cvar.h"
#include "graph/cvar_register.h"
#include "renderer/instance_buffers.h"
#include "renderer/wireframe.h"
#include "scene/geometry.h"
#include "scene/object.h"
#include "scene/primitives.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kTypeId = 36;
// Matches the number of material slots the host is sized to in the constructor.
constexpr size_t kMaterialSlots = 16;
// The nullptr ends the list of names for the enum registration; the ten names are in the same
// order as PrimitiveType, so an enum index selects the matching case in BuildGeometry.
constexpr const char* const kTypeNames[] = {
    "Torus",    "Cube",     "Cube with Split Faces", "Sphere",          "Plane XY", "Doublesided Plane XY",
    "Plane XZ", "Doublesided Plane XZ", "Triangle Cloud", "IcoSphere", nullptr,
};

enum PrimitiveType : int32_t {
    TypeTorus = 0,
    TypeCube = 1,
    TypeCubeSplitFaces = 2,
    TypeSphere = 3,
    TypePlaneXY = 4,
    TypeDoublesidedPlaneXY = 5,
    TypePlaneXZ = 6,
    TypeDoublesidedPlaneXZ = 7,
    TypeTriangleCloud = 8,
    TypeIcoSphere = 9,
};

// A count parameter as the builders take it: at least `minimum`, at most
// `maximum` (a saved value may be any float). Past a maximum of ours
// (`capped`: the shape would not fit in memory), the cut is logged once, not
// at every rebuild: `reported` holds the last one logged, empty once within.
int32_t countOf(const Cvar& cvar, int32_t minimum, int32_t maximum, bool capped, const std::string& owner,
                const char* what, std::string& reported)
{
    const float value = cvar.value[0];
    const int32_t count = CvarToInt(value, minimum, maximum, minimum);
    // The cut is reported only when the saved value is at least one whole step past the maximum.
    // With a maximum of 64, a value of 64.5 stays silent, while 65.0 logs once and then stays
    // silent until the message text changes. A NaN fails the comparison, so it takes the quiet
    // path and clears the record.
    if (!capped || !(value >= float(maximum) + 1.0f)) {
        reported.clear();
        return count;
    }
    std::string message = fmt::format("Primitive <{0}> \"{1}\" {2} lowered to {3}", owner, what, value, count);
    // Rebuilds with the same clamped value give the same text, so the warning is not repeated. A
    // different value or count gives new text and logs again.
    if (message != reported) {
        LOG_WARNING("%s", message.c_str());
        reported = std::move(message);
    }
    return count;
}

// "type" as an index; anything outside the table builds the split-face cube.
int32_t typeOf(const Cvar& cvar)
{
    const float value = cvar.value[0];
    // The check is written negated so that NaN and negative values also fall back to TypeSphere,
    // which BuildGeometry builds through its default case.
    if (!(value >= 0.0f && value < 10.0f))
        return TypeSphere;
    // Values inside [0, 10) are turned into an index clamped to 0..9, the range of the enum.
    return CvarToInt(value, 0, 9, TypeSphere);
}

}  // namespace

EngineComponent* primitivefx::create(const std::string& name)
{
    return new primitivefx(name);
}

primitivefx::primitivefx(const std::string& name)
    : EngineComponent(kTypeId, name), m_object(std::make_unique<Object>())
{
    // Each Register call adds its parameter under cvarTreeCurrent, so that must point at this node
    // until CvarTreePopBranch runs.
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterInt(&m_subdivisions1, "subdivisions 1", 10);
    CvarTreeRegisterInt(&m_subdivisions2, "subdivisions 2", 10);
    CvarTreeRegisterFloat(&m_radius1, "radius 1", 10.0f, 0.01f, 100.0f);
    CvarTreeRegisterFloat(&m_radius2, "radius 2", 10.0f, 0.01f, 100.0f);
    CvarTreeRegisterFloat(&m_bevel, "bevel size", 0.01f, 0.0f, 1.0f);
    CvarTreeRegisterEnum(&m_type, "type", kTypeNames, TypeTorus);
    CvarTreeRegisterVec3(&m_scale, "scale", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterVec3(&m_rotation, "rotation", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_position, "position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterBool(&m_raytrace, "raytrace", 0.0f);
    CvarTreeRegisterBool(&m_voxelize, "voxelize", 0.0f);
    CvarTreeRegisterBool(&m_reflect, "reflect", 0.0f);
    CvarTreeRegisterBool(&m_shadowCast, "shadow cast", 1.0f);
    CvarTreeRegisterBool(&m_shadowReceive, "shadow receive", 1.0f);
    CvarTreeRegisterBool(&m_hidden, "hidden", 0.0f);
    CvarTreeRegisterBool(&m_transparent, "transparent", 0.0f);
    // Only the transform and these four switches can be keyframed; the shape parameters can only
    // be set.
    for (Cvar* keyframable :
         {&m_scale, &m_rotation, &m_position, &m_voxelize, &m_shadowCast, &m_shadowReceive, &m_hidden})
        keyframable->keyframable = 1;
    CvarTreePopBranch();
    m_parameterNode->owner = this;

    m_host.CreateMaterialsNode(this, m_parameterNode.get());
    m_host.materialsNode->owner = this;

    // The geometry and its bounds must exist before the output record points at m_object, so that
    // the first reader of "obj" sees a built shape.
    m_object->geometry = BuildGeometry();
    float bounds[6] = {};
    geomComputeBounds(m_object->geometry, bounds);
    m_object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    m_object->boundsMax = {bounds[3], bounds[4], bounds[5]};

    AddInput("target obj", {PinType::Component}, false);
    m_instInput = AddInput("inst", {PinType::Instances}, false);
    m_vmInput = AddInput("vm", {PinType::VertexModifier}, true);
    m_objectRecord.kind = PinType::Object;
    m_objectRecord.name = fmt::format("{0}/internal/output_obj", name);
    m_objectRecord.object = m_object.get();
    m_objOutput = AddOutput("obj", PinType::Object);
    // The output pin carries a pointer to the record, and the record points at the object, so
    // later rebuilds that replace m_object->geometry are seen through the same pin without it
    // being reset.
    m_objOutput->payload = &m_objectRecord;

    m_host.EnsureSlots(kMaterialSlots);
    m_host.Sync(m_object->geometry, true, false, false);
    m_host.Sync(m_object->geometry, false, false, false);
}

primitivefx::~primitivefx()
{
    geomReleaseGPU(m_object->geometry);
}

CvarTreeNode* primitivefx::GetParameterTree()
{
    return m_parameterNode.get();
}

bool primitivefx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = &m_scale;
    return true;
}

Geometry* primitivefx::BuildGeometry() const
{
    // Lambdas that bind each subdivision parameter to its own slot in m_subdivisionsReported. That
    // member is mutable, which is what lets this const method record the last warning. Only the
    // icosphere passes capped = false.
    auto countOf1 = [this](int32_t minimum, int32_t maximum, bool capped = true) {
        return countOf(m_subdivisions1, minimum, maximum, capped, name, "subdivisions 1", m_subdivisionsReported[0]);
    };
    auto countOf2 = [this](int32_t minimum, int32_t maximum) {
        return countOf(m_subdivisions2, minimum, maximum, true, name, "subdivisions 2", m_subdivisionsReported[1]);
    };
    // The cube, plane, cloud and icosphere builders take the edge length, which is twice "radius
    // 1". The default radius of 10 gives 20.
    const float size = 2.0f * m_radius1.value[0];
    switch (typeOf(m_type)) {
    case TypeTorus:
        return geomCreateTorus(m_radius1.value[0], m_radius2.value[0],
                               countOf1(3, kPrimitiveMaxTorusCount),
                               countOf2(3, kPrimitiveMaxTorusCount));
    case TypeCube: {
        const int32_t segments = countOf1(1, kPrimitiveMaxCubeSegments);
        if (m_bevel.value[0] > 0.0f)
            return geomCreateCubeBevel(size, m_bevel.value[0], segments);
        return geomCreateCube(size, segments);
    }
    case TypePlaneXY:
    case TypeDoublesidedPlaneXY:
    case TypePlaneXZ:
    case TypeDoublesidedPlaneXZ: {
        // Type 7 (double-sided XZ) sets both flags, type 4 (XY) sets neither, and types 5 and 6
        // set one flag each.
        const int32_t type = typeOf(m_type);
        return geomCreatePlane(size, countOf1(1, kPrimitiveMaxPlaneSegments),
                               type == TypeDoublesidedPlaneXY || type == TypeDoublesidedPlaneXZ,
                               type == TypePlaneXZ || type == TypeDoublesidedPlaneXZ);
    }
    case TypeTriangleCloud:
        return geomCreateTriangleCloud(size, m_radius2.value[0],
                                       countOf1(1, kPrimitiveMaxCloudTriangles));
    case TypeIcoSphere: {
        MeshData mesh = geomIcosphereMesh(
            countOf1(kIcosphereMinSubdivisions, kIcosphereMaxSubdivisions, false));
        // The icosphere mesh comes unscaled, so every coordinate is multiplied by the edge length
        // before the geometry is made from it.
        for (float& coordinate : mesh.points)
            coordinate *= size;
        return geomFromMeshData(mesh);
    }
    default:
        // "Sphere" (and any saved value outside the table) is the split-face cube.
        return geomCreateCubeSplitFaces(size, countOf1(1, kPrimitiveMaxCubeSegments));
    }
}

void primitivefx::RebuildShape()
{
    // The new geometry is built before the old one's GPU data is released. The pointer swap then
    // leaves no moment where m_object holds released geometry.
    Geometry* geometry = BuildGeometry();
    geomReleaseGPU(m_object->geometry);
    m_object->geometry = geometry;
    float bounds[6] = {};
    // The bounds are recomputed from the new shape, because the wireframe box in Draw reads
    // boundsMin and boundsMax.
    geomComputeBounds(geometry, bounds);
    m_object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    m_object->boundsMax = {bounds[3], bounds[4], bounds[5]};
    m_host.Sync(geometry, false, false, false);
}

void primitivefx::Rebuild()
{
    EventLog::AddLog("%s", "Rebuild program initiated\n");
    // The same countdown is set by a change on the "vm" pin. A configuration load sets it to 1
    // instead.
    m_host.vmRebuildCountdown = 50;
}

void primitivefx::OnConfigurationLoaded()
{
    // The shape is rebuilt from the loaded values before the host is asked to rebuild everything.
    RebuildShape();
    m_host.RequestRebuildAll();
    m_host.vmRebuildCountdown = 1;
}

void primitivefx::OnParameterChanged(Cvar* parameter)
{
    // Only these six parameters change the shape. A match rebuilds the geometry and signals a
    // change on "obj" so that downstream components reread it. Every other parameter, including
    // the transform and the switches, goes to the host.
    for (const Cvar* shape : {&m_type, &m_radius1, &m_radius2, &m_subdivisions1, &m_subdivisions2, &m_bevel}) {
        if (parameter == shape) {
            RebuildShape();
            NotifyInputChanged(m_objOutput->id);
            return;
        }
    }
    m_host.OnSlotParameterChanged(parameter);
}

void primitivefx::OnInputChanged(int32_t pinId)
{
    // The connect and disconnect overrides route here too, so only the vertex-modifier pin starts
    // a rebuild; "inst" and "target obj" are ignored.
    if (pinId != m_vmInput->id)
        return;
    EventLog::AddLog("%s", "Rebuild program initiated\n");
    m_host.vmRebuildCountdown = 50;
}

std::vector<int32_t> primitivefx::GetObjectIds()
{
    return m_host.ObjectIds();
}

Matrix primitivefx::LocalTransform() const
{
    return componentLocalTransform(m_position, m_rotation, &m_scale);
}

MeshRecordSwitches primitivefx::Switches() const
{
    return {m_raytrace.GetBool(), m_voxelize.GetBool(), m_reflect.GetBool(), m_shadowCast.GetBool(),
            m_shadowReceive.GetBool()};
}

void primitivefx::Update(RenderList& renderList, const Timestep&)
{
    // Without a parent component nothing is uploaded, recorded or queued for that frame.
    if (!FindParent())
        return;
    Geometry* geometry = m_object->geometry;
    if (geomIsDirty(geometry))
        geomUpload(geometry);
    m_host.AppendMaterialRecords(geometry, Switches());
    // Splice returns true when it changed the vertex modifiers, and only then is the shader
    // rebuild logged.
    if (m_host.Splice(geometry, m_vmInput))
        EventLog::AddLog("%s", "Rebuild shader. Inject vertex modifiers\n");
    componentAppendRenderItem(
        renderList, this,
        [this](Camera* camera, const Matrix* matrix, Renderer::Pass pass, const Timestep& timestep) {
            Draw(camera, *matrix, pass, timestep);
        },
        LocalTransform(), m_transparent.value[0] > 0.5f ? RenderItem::TargetParticles : RenderItem::TargetGBuffer);
}

void primitivefx::Draw(Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep)
{
    Geometry* geometry = m_object->geometry;
    if (!geometry)
        return;
    InstanceBuffers* instances = instanceBuffersFromInput(m_instInput);
    const GLDebugGroup group(fmt::format("PrimitiveFX:{0}:{1}", name, PassName(pass)));
    // The geometry pass only submits the bounding-box wireframe and the transformed surfaces, then
    // returns. All other passes draw the surfaces, honouring the hidden and shadow-cast switches.
    if (pass == Renderer::Geometry) {
        const Vec3 corners[2] = {m_object->boundsMin, m_object->boundsMax};
        wireframeSubmit(*this, camera, LocalTransform(), model, corners, WireframeBox);
        m_host.TransformSurfaces(*this, "PrimitiveFX", *m_object, instances, camera, model, Switches(),
                                 {.needVertices = false, .debugGroups = false, .scopePerSlot = true});
        return;
    }
    m_host.DrawSurfacePass(*this, "PrimitiveFX", *geometry, instances, camera, model, pass, timestep, m_hidden,
                           m_shadowCast, {.honourVisible = false, .debugGroup = false});
}
