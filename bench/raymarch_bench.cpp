// The ray-marcher's template (a signed-distance sphere, 64 steps) drawn into
// the G-buffer at the render size (1920 x 1080), its proxy box covering a
// quarter of the screen, against a lean march of the same sphere over the
// same pixels (64 steps, a six-sample normal, the G-buffer's four targets),
// interleaved, processor time of all threads around glFinish. Needs a GL context (run under Xvfb without a display).

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "components/scene/raymarchproceduralfx.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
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

// The sphere of the template (radius 0.4 in the box's space, distances scaled
// by the box's smallest scale) marched from the camera at the origin.
const char* const kLeanMarch = R"(#version 460
layout(location = 0) uniform vec3 boxScale;
layout(location = 1) uniform vec3 boxCentre;
layout(location = 2) uniform vec2 tanHalf;
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
float sdf(vec3 q)
{
    return (length(q) - 0.4) * min(boxScale.x, min(boxScale.y, boxScale.z));
}
void main()
{
    vec2 ndc = gl_FragCoord.xy / vec2(1920.0, 1080.0) * 2.0 - 1.0;
    vec3 rd = normalize(vec3(ndc * tanHalf, 1.0) / boxScale);
    vec3 ro = -boxCentre / boxScale;
    vec3 inverseRd = 1.0 / rd;
    vec3 t0 = (-0.5 - ro) * inverseRd;
    vec3 t1 = (0.5 - ro) * inverseRd;
    vec3 near = min(t0, t1);
    float t = max(max(max(near.x, near.y), near.z), 0.0);
    bool hit = false;
    for (int i = 0; i < 64; ++i) {
        float d = sdf(ro + rd * t);
        if (d < 0.001) {
            hit = true;
            break;
        }
        t += d;
    }
    if (!hit)
        discard;
    vec3 p = ro + rd * t;
    const vec2 e = vec2(0.0005, 0.0);
    vec3 n = normalize(vec3(sdf(p + e.xyy) - sdf(p - e.xyy), sdf(p + e.yxy) - sdf(p - e.yxy),
                            sdf(p + e.yyx) - sdf(p - e.yyx)));
    outAlbedo = vec4(0.8, 0.8, 0.8, 1.0);
    outNormal = packUnorm2x16(n.xy * 0.5 + 0.5);
    outMaterial = uvec4(128u, 1u, 0u, 0u);
    outEmissive = vec4(0.0, 0.0, 0.0, 1.0);
    gl_FragDepth = clamp(t * 0.01, 0.0, 1.0);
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
        const float scale[3] = {2.0f * halfHeight * camera.aspect, 2.0f * halfHeight, 1.0f};
        const float centre[3] = {0.0f, 0.0f, 6.0f};
        const float tanHalf[2] = {halfHeight / 5.75f * camera.aspect, halfHeight / 5.75f};
        glProgramUniform3fv(lean, 0, 1, scale);
        glProgramUniform3fv(lean, 1, 1, centre);
        glProgramUniform2fv(lean, 2, 1, tanHalf);
        // A frame begun and the graph evaluated before each pass and floor.
        bool begun = false;
        RenderList list;
        std::vector<RenderItemPass> ordered;
        const auto beginFrame = [&] {
            if (begun)
                GFXAPI::fbPop();
            GFXAPI::gpuPoolsAdvanceFrame();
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
        beginFrame();
        LeanTarget gbuffer = benchLeanTargetOver(set->deferredDeep);
        const BenchRatio ratio =
            benchInterleave([&] { leanRect(lean, gbuffer, 480, 270, 960, 540); },
                            [&] { execute_render_item_passes(ordered, Timestep{}); }, frames, beginFrame);
        GFXAPI::fbPop();
        benchPrintHeading("Ray-marcher template (64 steps), proxy over a quarter of 1920 x 1080", frames);
        benchPrintRatio("deferred draw", ratio, "lean march of the sphere over the same pixels", 2.0);
        leanTargetDestroy(gbuffer);
        glDeleteProgram(lean);
    }
    return 0;
}
