// The ray-marcher's template (a signed-distance sphere, 64 steps) drawn into
// the G-buffer at the render size (1920 x 1080), its proxy box covering a
// quarter of the screen, against a lean march of the same sphere over the
// same pixels (64 steps, a six-sample normal, the G-buffer's four targets),
// interleaved, processor time of all threads around glFinish; the
// profiler's timestamps are off (gbuffer_bench times them). Needs a GL
// context (run under Xvfb without a display).

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "components/scene/raymarchproceduralfx.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/profiler.h"
#include "graph/component_types.h"
#include "graph/graph_evaluation.h"
#include "renderer/deferred.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/link_fixtures.h"
#include "renderer/material_table.h"
#include "scene/global_resources.h"
#include "scene/material.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <cstdio>

using namespace gl;

namespace {


// Evaluated every frame; pulls the linked components in.
class Root : public EngineComponent {
public:
    Root() : EngineComponent(0, "root"), m_tree("root", nullptr)
    {
        fx = AddInput("fx", {PinType::Component, PinType::Object, PinType::Entity}, true);
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return false; }
    InputPin* fx = nullptr;

private:
    CvarTreeNode m_tree;
};

// The template's march written plainly: the same sphere (radius 0.4 in the
// box's space, where the box spans -0.5 .. 0.5), the ray from the camera at
// the origin entering the box by the slab test, at most 64 steps of the
// sphere's distance in the box's units, leaving at the box's far side, a
// hit within 0.001; then the six-sample normal, the G-buffer's normal
// encoding, the four targets and the hit's depth through the projection.
const char* const kLeanMarch = R"(#version 460
layout(location = 0) uniform vec3 boxScale;
layout(location = 1) uniform vec3 boxCentre;
layout(location = 2) uniform vec2 tanHalf;
layout(location = 3) uniform mat4 localToClip;
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
float sdf(vec3 q)
{
    return length(q) - 0.4;
}
uint packNormal(vec3 n)
{
    n /= abs(n.x) + abs(n.y) + abs(n.z);
    vec2 f = n.z >= 0.0 ? n.xy : (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    uvec2 q = uvec2(round(clamp(f * 0.5 + 0.5, 0.0, 1.0) * 4095.0));
    return q.x | (q.y << 12);
}
void main()
{
    vec2 ndc = gl_FragCoord.xy / vec2(1920.0, 1080.0) * 2.0 - 1.0;
    vec3 rd = normalize(vec3(ndc * tanHalf, 1.0) / boxScale);
    vec3 ro = -boxCentre / boxScale;
    vec3 inverseRd = 1.0 / rd;
    vec3 t0 = (-0.5 - ro) * inverseRd;
    vec3 t1 = (0.5 - ro) * inverseRd;
    vec3 near = min(t0, t1), far = max(t0, t1);
    float t = max(max(max(near.x, near.y), near.z), 0.0);
    float tExit = min(min(far.x, far.y), far.z);
    bool hit = false;
    for (int i = 0; i < 64; ++i) {
        float d = sdf(ro + rd * t);
        if (d < 0.001) {
            hit = true;
            break;
        }
        t += d;
        if (t > tExit)
            break;
    }
    if (!hit)
        discard;
    vec3 p = ro + rd * t;
    const vec2 e = vec2(0.0005, 0.0);
    vec3 n = normalize(vec3(sdf(p + e.xyy) - sdf(p - e.xyy), sdf(p + e.yxy) - sdf(p - e.yxy),
                            sdf(p + e.yyx) - sdf(p - e.yyx)) / boxScale);
    vec4 clip = localToClip * vec4(p, 1.0);
    outAlbedo = vec4(0.5, 0.5, 0.5, 1.0);
    outNormal = packNormal(n);
    outMaterial = uvec4(128u, 1u, 0u, 0u);
    outEmissive = vec4(0.0, 0.0, 0.0, 1.0);
    gl_FragDepth = clip.z / clip.w;
})";

EngineComponent* makeLinkable(LinkProject& project, int32_t typeId, const char* name)
{
    EngineComponent* component = ComponentTypeTable[typeId].factory(name);
    component->AddChildPin();
    component->AddEntityPin();
    return project.adopt(component);
}

}  // namespace

int main()
{
    const int frames = benchRounds(benchEnvInt("RAYMARCH_BENCH_FRAMES", 5));
    if (!benchOpenGL("raymarch bench"))
        return 1;
    globalResourcesCreate();
    deferredInit();
    materialsInstallDrawServices();
    deferredInstallDrawServices();
    materialsCreateRootMaterials();
    indirectBuildersInit();
    sceneComponentsRegister();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;

    Camera camera = benchCamera();

    {
        LinkProject project;
        Root* root = project.adopt(new Root);
        EngineComponent* group = makeLinkable(project, 62, "Group");
        auto* march =
            static_cast<raymarchproceduralfx*>(makeLinkable(project, raymarchproceduralfx::kTypeId, "March"));
        LinkProject::link(group->childPin, march->entityPin->id);
        LinkProject::link(root->fx, group->entityPin->id);
        march->OnConfigurationLoaded();
        // The front face at distance 5.75 spans half the screen's width and height.
        const float halfHeight = 5.75f * std::tan(30.0f * 3.14159265f / 180.0f);
        march->scale.SetVec3({halfHeight * camera.aspect, halfHeight, 0.5f});
        march->position.SetVec3({0.0f, 0.0f, 6.0f});

        const GLuint lean = benchProgram(kBenchFullScreenVertex, kLeanMarch);
        if (!lean)
            return 1;
        const float scale[3] = {halfHeight * camera.aspect, halfHeight, 0.5f};
        const float centre[3] = {0.0f, 0.0f, 6.0f};
        const float tanHalf[2] = {halfHeight / 5.75f * camera.aspect, halfHeight / 5.75f};
        glProgramUniform3fv(lean, 0, 1, scale);
        glProgramUniform3fv(lean, 1, 1, centre);
        glProgramUniform2fv(lean, 2, 1, tanHalf);
        // The box's space to clip space: P V M, the box placed at its centre and scaled.
        Matrix box = Matrix::Identity();
        for (int axis = 0; axis < 3; ++axis) {
            box.m[axis * 5] = scale[axis];
            box.m[axis * 4 + 3] = centre[axis];
        }
        Matrix viewBox, localToClip;
        Matrix::Multiply(box, viewBox, camera.view);
        Matrix::Multiply(viewBox, localToClip, camera.projection);
        glProgramUniformMatrix4fv(lean, 3, 1, GL_TRUE, localToClip.m);
        // A frame begun and the graph evaluated before each pass and floor.
        bool begun = false;
        RenderList list;
        std::vector<RenderItemPass> ordered;
        const auto beginFrame = [&] {
            if (begun)
                GFXAPI::fbPop();
            GFXAPI::gpuPoolsAdvanceFrame();
            gpuQueryEndFrame();
            materialTableReset();
            deferredRenderBegin(set->deferredDeepShadow);
            deferredClearTargets();
            deferredSetCamera(camera);
            list = RenderList{};
            evaluate_project_graph(list, Timestep{});
            materialTableUpload();
            ordered.clear();
            for (RenderItem& item : list.items) {
                if (item.owner != march)
                    continue;
                RenderItemPass entry;
                entry.view = camera.view;
                entry.projection = camera.projection;
                entry.camera = &camera;
                entry.item = &item;
                entry.pass = Renderer::Deferred;
                ordered.push_back(entry);
            }
            begun = true;
        };
        // The G-buffer's targets are attached by the first frame.
        gpuQuerySetBackend(benchSilentProfilerBackend());
        beginFrame();
        LeanTarget gbuffer = benchLeanTargetOver(set->deferredDeep);
        const BenchRatio ratio =
            benchInterleave([&] { leanRect(lean, gbuffer, 480, 270, 960, 540); },
                            [&] { execute_render_item_passes(ordered, Timestep{}); }, frames, beginFrame);
        GFXAPI::fbPop();
        gpuQuerySetBackend(gpuQueryGLBackend());
        benchPrintHeading("Ray-marcher template (64 steps), proxy over a quarter of 1920 x 1080", frames);
        benchPrintRatio("deferred draw", ratio, "lean march of the sphere over the same pixels", 2.0);
        leanTargetDestroy(gbuffer);
        glDeleteProgram(lean);
    }
    return 0;
}
