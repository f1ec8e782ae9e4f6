// Projects loaded and rendered as the program does it: start-up's loading
// steps, then frames of the layer compositor.

#include "app/project_loading.h"

#include "support/picture_check.h"
#include "app/compositor.h"
#include "app/sequence.h"
#include "app/sequencer_file.h"
#include "components/instancing/instancing_components.h"
#include "components/particles/particle_components.h"
#include "components/particles/particlecontainerfx.h"
#include "components/post/post_components.h"
#include "components/scene/scene_components.h"
#include "components/texture/texture_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/gpu_memory.h"
#include "engine/api/image.h"
#include "engine/api/png_fixture.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/log.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "graph/scene_access.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/raytracer.h"
#include "renderer/sceneplayer.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/gltf_import.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/scene_access_impl.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "gltf_writer.h"
#include "support/bundled_assets.h"

#include <glbinding/gl/gl.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

class ProjectRendering : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_previousBase = dataGetBasePath();
        m_previousList = ProjectList;
        m_previousProject = CurrentProject;
        m_previousStorage = CurrentStorage;
        m_previousComponents = CurrentComponents;
        dataSetBasePath(bundledAssetsCopy());
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        // Every component class the program registers: a graph the load
        // cannot make whole would be kept beside itself in the source tree.
        static const bool started =
            (GFXAPI::gpuPoolsCreate(), deferredInit(), indirectBuildersInit(), rendererComponentsRegister(),
             sceneComponentsRegister(), instancingComponentsRegister(), particleComponentsRegister(),
             postComponentsRegister(), textureComponentsRegister(), true);
        (void)started;
        if (!GlobalProject)
            GlobalProject = CreateProject("global");
        // The program's scene layer, as start-up installs it.
        m_previousAccess = sceneAccessGet();
        sceneLayerAccessInstall();
        ResetFrameTime();
    }

    void TearDown() override
    {
        for (Project* project : ProjectList) {
            for (EngineComponent* component : *project->components)
                delete component;
            project->components->clear();
        }
        ProjectList = m_previousList;
        CurrentProject = m_previousProject;
        CurrentStorage = m_previousStorage;
        CurrentComponents = m_previousComponents;
        currentGBufferSet = nullptr;
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        dataSetBasePath(m_previousBase);
        sceneAccessInstall(m_previousAccess);
        GLTest::TearDown();
    }

    // Start-up's loading of one project, then `frames` frames 1/60 s apart.
    GlobalDemoContext loadAndRender(const std::string& name, int frames)
    {
        Project* project = CreateProject(name);
        ProjectList = {project};
        MakeProjectCurrent(project);
        static const bool global = (setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight), true);
        (void)global;
        const GlobalDemoContext context = fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
        for (int frame = 0; frame < frames; ++frame) {
            GFXAPI::gpuPoolsAdvanceFrame();
            CompositeProjectLayers(context, float(frame) / 60.0f);
        }
        return context;
    }

    // The process's copy of the assets, linked into `assets`, but for the
    // projects: a "global" project of its own.
    static void linkAssetsWithoutProjects(const TempDir& assets)
    {
        namespace fs = std::filesystem;
        for (const fs::directory_entry& entry : fs::directory_iterator(bundledAssetsCopy())) {
            if (entry.path().filename() != "projects")
                fs::create_directory_symlink(entry.path(), assets.path() + entry.path().filename().string());
        }
        fs::create_directories(assets.path() + "projects/global");
    }

    template <class T>
    static T* findComponent(const std::string& name)
    {
        for (EngineComponent* component : *CurrentComponents) {
            if (component->name == name)
                return dynamic_cast<T*>(component);
        }
        return nullptr;
    }

private:
    std::string m_previousBase;
    std::vector<Project*> m_previousList;
    Project* m_previousProject = nullptr;
    ResourceManagerStorage* m_previousStorage = nullptr;
    std::vector<EngineComponent*>* m_previousComponents = nullptr;
    SceneAccess* m_previousAccess = nullptr;
};

}  // namespace

// The default graph: the scene player, then the voxelizer and the ray tracer,
// each only when its class can be made.
TEST_F(ProjectRendering, TheDefaultGraphAppendsWhatCanBeMadeInOrder)
{
    constexpr int32_t kRaytracer = 4;
    constexpr int32_t kVoxelizer = 5;
    const ComponentFactory saved[2] = {ComponentTypeInfoFor(kRaytracer).factory,
                                       ComponentTypeInfoFor(kVoxelizer).factory};
    // A factory whose programs do not build answers null, like no factory.
    const auto names = [](int makeable) {
        Project* project = CreateProject("default graph");
        ProjectList = {project};
        MakeProjectCurrent(project);
        const ComponentFactory standIn = [](const std::string& name) -> EngineComponent* {
            return new raytracerfx(name);
        };
        const ComponentFactory failing = [](const std::string&) -> EngineComponent* { return nullptr; };
        const ComponentFactory factory = makeable == 1 ? standIn : makeable == 2 ? failing : nullptr;
        ComponentTypeSetFactory(kRaytracer, factory);
        ComponentTypeSetFactory(kVoxelizer, factory);
        BuildDefaultGraph(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
        std::vector<std::string> made;
        for (const EngineComponent* component : *CurrentComponents) {
            made.push_back(component->name);
            delete component;
        }
        CurrentComponents->clear();
        return made;
    };
    EXPECT_EQ(names(0), (std::vector<std::string>{"Sceneplayer"}));
    EXPECT_EQ(names(2), (std::vector<std::string>{"Sceneplayer"}));
    EXPECT_EQ(names(1), (std::vector<std::string>{"Sceneplayer", "Voxelizer", "Raytracer"}));
    ComponentTypeSetFactory(kRaytracer, saved[0]);
    ComponentTypeSetFactory(kVoxelizer, saved[1]);
}

// Four projects load behind the loading bar, drawn before each at 0, 1/4,
// 1/2 and 3/4; each reads the global project's gradients while it is
// current, so every project lists them; no project reads "variables.json".
TEST_F(ProjectRendering, EachProjectLoadsBehindItsShareOfTheBarWithTheGlobalGradients)
{
    TempDir assets;
    linkAssetsWithoutProjects(assets);
    assets.write("projects/global/resources.json",
                 R"({"gradient_resources": [{"name": "dawn", "interpolation": 1,
                     "entries": [{"color": "ff0000ff", "pos": 0.0}, {"color": "0000ffff", "pos": 1.0}]}]})");
    std::vector<Project*> projects;
    for (const char* name : {"p0", "p1", "p2", "p3"}) {
        assets.write(std::string("projects/") + name + "/graph.json", R"({"components": []})");
        // Its error is the last line of the project's load.
        assets.write(std::string("projects/") + name + "/sequencer.json", "{");
        projects.push_back(CreateProject(name));
    }
    ProjectList = projects;
    MakeProjectCurrent(projects.back());
    dataSetBasePath(assets.path());

    // The window: the bar is read back from here.
    using namespace gl;
    GLuint windowTexture = 0;
    GLuint window = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &windowTexture);
    glTextureStorage2D(windowTexture, 1, GL_RGBA8, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    glCreateFramebuffers(1, &window);
    glNamedFramebufferTexture(window, GL_COLOR_ATTACHMENT0, windowTexture, 0);
    const GLuint savedWindow = GFXAPI::fbWindowFramebuffer;
    GFXAPI::fbWindowFramebuffer = window;

    // Each project's load ends with its timeline file's error: then the bar
    // shown is the one drawn before it.
    struct Loaded {
        std::string project;
        float bar;
        bool gradient;
    };
    struct Heard {
        GLuint windowTexture;
        std::vector<Loaded> loaded;
        int variables = 0;
    } heard{windowTexture, {}};
    logSetListener(
        [](std::string_view line, void* user) {
            auto* heard = static_cast<Heard*>(user);
            if (line.find("variables.json") != std::string_view::npos)
                ++heard->variables;
            if (line.find("Timeline file <") == std::string_view::npos)
                return;
            const int width = int(GFXAPI::kRenderWidth);
            std::vector<uint32_t> row(static_cast<size_t>(width));
            glGetTextureSubImage(heard->windowTexture, 0, 0, 70, 0, width, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                 GLsizei(row.size() * 4), row.data());
            float bar = 1.0f;
            for (int x = 10; x < width - 10; ++x) {
                if ((row[size_t(x)] & 0xFFu) < 128) {
                    bar = float(x - 10) / float(width - 20);
                    break;
                }
            }
            const auto& records = CurrentStorage->records;
            heard->loaded.push_back({CurrentProject->name, bar, records.find("dawn") != records.end()});
        },
        &heard);
    fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    logSetListener(nullptr, nullptr);
    GFXAPI::fbWindowFramebuffer = savedWindow;
    glDeleteFramebuffers(1, &window);
    glDeleteTextures(1, &windowTexture);

    const std::vector<Loaded> expected = {
        {"p0", 0.0f, true}, {"p1", 0.25f, true}, {"p2", 0.5f, true}, {"p3", 0.75f, true}};
    ASSERT_EQ(heard.loaded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(heard.loaded[i].project, expected[i].project) << i;
        EXPECT_NEAR(heard.loaded[i].bar, expected[i].bar, 1.0f / 1900.0f) << i;
        EXPECT_TRUE(heard.loaded[i].gradient) << i;
    }
    EXPECT_EQ(heard.variables, 0);
    EXPECT_EQ(CurrentProject, projects.back());
}

// A quit request while a long timeline file is read ends loading there: the
// projects before are loaded, that one and the ones after are not, and none
// of them will be saved over.
TEST_F(ProjectRendering, AQuitWhileATimelineIsReadEndsLoadingThere)
{
    TempDir assets;
    linkAssetsWithoutProjects(assets);
    std::string keys;
    for (int frame = 70000; frame > 0; --frame)
        keys += (keys.empty() ? "" : ", ") + std::string("{\"frame\": ") + std::to_string(frame) +
                ", \"v0\": 1, \"v1\": 0, \"v2\": 0, \"v3\": 0}";
    const std::string timeline =
        R"({"components": [{"uuid": 5, "cvars": [{"uuid": 6, "keyframes": [)" + keys + "]}]}]}";
    std::vector<Project*> projects;
    for (const char* name : {"p0", "p1", "p2"}) {
        assets.write(std::string("projects/") + name + "/graph.json", R"({"components": []})");
        projects.push_back(CreateProject(name));
    }
    assets.write("projects/p1/sequencer.json", timeline);
    ProjectList = projects;
    MakeProjectCurrent(projects.back());
    dataSetBasePath(assets.path());

    const SequencerLoadStopQuery saved = SequencerLoadStop;
    SequencerLoadStop = [] { return true; };
    LogCapture log;
    fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    SequencerLoadStop = saved;

    EXPECT_FALSE(projects[0]->notLoaded);
    EXPECT_TRUE(projects[1]->notLoaded);
    EXPECT_TRUE(projects[2]->notLoaded);
    EXPECT_EQ(projects[1]->path, "projects/p1");
    EXPECT_TRUE(log.contains("\"Closing during loading: 1 of 3 projects loaded, the others are not saved\""))
        << log.dump();
    EXPECT_FALSE(log.contains("Loading Graph for projects/p2")) << log.dump();
    EXPECT_EQ(CurrentProject, projects.back());
    EXPECT_EQ(assets.read("projects/p1/sequencer.json"), timeline);
}

TEST_F(ProjectRendering, AProjectWithoutAGraphGetsTheDefaultGraphAndRenders)
{
    loadAndRender("no graph here", 2);
    auto* player = findComponent<sceneplayerfx>("Sceneplayer");
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(CurrentComponents->front(), player);
    // The default scene's camera: 90 degrees, the render size's aspect.
    const Camera* camera = player->scene()->cameras.front();
    EXPECT_EQ(camera->fov, 45.0f) << "the scene player's own settings reach its camera";
    EXPECT_FLOAT_EQ(camera->aspect, float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight));
    // The frame's image is the scene player's output.
    ASSERT_FALSE(LayerGBufferSets().empty());
    const GBufferSet* set = LayerGBufferSets().front();
    EXPECT_EQ(player->outputImage()->color, set->finalComposite[set->parity]);
    EXPECT_EQ(player->outputTexture(0)->object, set->depth[set->parity]);
}

TEST_F(ProjectRendering, TheSampleProductionShowsALitScene)
{
    LogCapture log;
    loadAndRender("sample", 5);
    const GBufferSet* set = LayerGBufferSets().front();
    const GFXAPI::Texture* image = set->finalComposite[set->parity];
    const uint32_t width = image->width;
    const uint32_t height = image->height;
    std::vector<float> texels(size_t(width) * height * 4);
    gl::glGetTextureImage(image->glName, 0, gl::GL_RGBA, gl::GL_FLOAT, gl::GLsizei(texels.size() * sizeof(float)),
                          texels.data());
    expectMatchesReference(pictureFromLinear(texels, width, height, 8), "sample_production", 16, 1.0);

    // Lit surfaces: drawn pixels that the light pass gave light.
    std::vector<float> lighting(texels.size());
    gl::glGetTextureImage(set->globalShadows->glName, 0, gl::GL_RGBA, gl::GL_FLOAT,
                          gl::GLsizei(lighting.size() * sizeof(float)), lighting.data());
    std::vector<float> depth(size_t(width) * height);
    gl::glGetTextureImage(set->depth[set->parity]->glName, 0, gl::GL_DEPTH_COMPONENT, gl::GL_FLOAT,
                          gl::GLsizei(depth.size() * sizeof(float)), depth.data());
    size_t lit = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
        const float luminance = 0.2126f * lighting[i * 4] + 0.7152f * lighting[i * 4 + 1] + 0.0722f * lighting[i * 4 + 2];
        if (depth[i] < 1.0f && luminance > 0.05f)
            ++lit;
    }
    EXPECT_GT(double(lit) / double(depth.size()), 0.01);
    // Nothing went wrong on the way: the one error line is the graph loader's
    // fixed report of the next id, and the graph loaded whole.
    EXPECT_EQ(log.count("\x1b[31m"), log.count("would assign ID")) << log.dump();
    EXPECT_FALSE(log.contains("Skipped component")) << log.dump();
}

// A project's first frame. A frame's draws read what earlier frames made: a
// texture node's texture, the voxel grids. On the frame where that is not yet
// the project's own (here its first, without a prewarm), a texture node makes
// its texture before the draws, and the voxel instancer reads the grids after
// that frame's voxelization: the models section's skinned strip shows its
// ramp, and the voxels section its copy of the boxes, as on the second frame.
// Only the copy's own shadow comes a frame later: the shadow maps are drawn
// before the instancer reads this frame's grids. Every frame keeps the order
// of its work: the instancer and the copy are drawn before the partition, the
// texture nodes work after the scene player's stages.
TEST_F(ProjectRendering, AProjectsFirstFrameShowsWhatItsSecondDoes)
{
    struct Case {
        const char* project;
        float seconds;  // on the demo's timeline, with its keyframes
        size_t unlitPixels;  // lit differently on the first frame, at most
        // Entries of the frame, in this order.
        std::vector<const char*> order;
    };
    const Case cases[] = {
        {"models", 217.3f, 0, {"RFI:Sceneplayer / ShadowmapCleanup", "RFI:Ramp / Function"}},
        // The copy's shadow on the floor and on its own cubes: about 0.5 % of
        // the picture, at most 1 %.
        {"voxels", 277.3f, 20736,
         {"RPI:Voxel Cubes / Geometry", "RPI:Voxel Copy / Geometry", "RFI:Sceneplayer / GeometryPartition",
          "RFI:Sceneplayer / Voxelization", "RPI:Voxel Cubes / Deferred", "RPI:Voxel Copy / Deferred"}},
    };
    static const bool global = (setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight), true);
    (void)global;
    const bool exportedBefore = export_variables;
    const auto timeBefore = EnsureGlobalSequence()->export_time_to_global;
    export_variables = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project);
        Project* project = CreateProject(c.project);
        ProjectList = {project};
        MakeProjectCurrent(project);
        const GlobalDemoContext context = fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
        EnsureGlobalSequence()->export_time_to_global = 1;
        // The G-buffer's albedo and the light pass's output.
        std::vector<std::vector<float>> frames[2];
        for (std::vector<std::vector<float>>& frame : frames) {
            GFXAPI::gpuPoolsAdvanceFrame();
            CompositeProjectLayers(context, c.seconds);
            const GBufferSet* set = LayerGBufferSets().front();
            for (const GFXAPI::Texture* texture : {set->color[set->parity], set->globalShadows}) {
                std::vector<float>& texels = frame.emplace_back(size_t(texture->width) * texture->height * 4);
                gl::glGetTextureImage(texture->glName, 0, gl::GL_RGBA, gl::GL_FLOAT,
                                      gl::GLsizei(texels.size() * sizeof(float)), texels.data());
            }
            // Both frames run their work in the same order.
            size_t at = 0;
            for (const char* entry : c.order) {
                const auto found = std::find_if(RenderPassDescriptions.begin() + std::ptrdiff_t(at),
                                                RenderPassDescriptions.end(),
                                                [&](const std::string& text) { return text.rfind(entry, 0) == 0; });
                ASSERT_NE(found, RenderPassDescriptions.end()) << entry << " in order";
                at = size_t(found - RenderPassDescriptions.begin()) + 1;
            }
        }
        for (size_t target = 0; target < 2; ++target) {
            size_t differing = 0;
            for (size_t i = 0; i < frames[0][target].size(); i += 4) {
                bool differs = false;
                for (size_t channel = 0; channel < 4; ++channel)
                    differs = differs || std::fabs(frames[0][target][i + channel] - frames[1][target][i + channel]) > 0.01f;
                differing += differs ? 1 : 0;
            }
            if (target == 0)
                EXPECT_EQ(differing, 0u) << "albedo";
            else
                EXPECT_LE(differing, c.unlitPixels) << "lighting";
        }
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
    }
    export_variables = exportedBefore;
    EnsureGlobalSequence()->export_time_to_global = timeBefore;
}

// A project's "resources.json" imports its model and its start-up glTF scene
// through the scene layer, and the scene player's image buffer carries the
// camera it rendered with (what depth of field and the G-buffer texture nodes
// read).
TEST_F(ProjectRendering, AProjectImportsItsModelsAndItsImageBuffersCarryACamera)
{
    TempDir assets;
    linkAssetsWithoutProjects(assets);
    assets.write("imported/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string glb = gltfw::twoPrimitiveScene().glb();
    assets.write("imported/pair.glb", glb);
    assets.write("projects/imports/resources.json", R"({
    "object_resources": [{"name": "tri", "path": "imported/tri.obj"}],
    "scene_uri_resources": [{"name": "pair", "path": "imported/pair.glb", "load_on_startup": true}]
})");
    dataSetBasePath(assets.path());

    LogCapture log;
    loadAndRender("imports", 2);

    const auto* model = static_cast<ResourceRecord*>(ResourceManagerStorage::get_by_name_type("tri", PinType::Object));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->object, nullptr) << log.dump();
    EXPECT_EQ(static_cast<Object*>(model->object)->geometry->vertexCount, 3u);
    // The glTF scene's mesh became an object resource with both primitives.
    const auto* mesh = static_cast<ResourceRecord*>(
        ResourceManagerStorage::get_by_name_type(gltfMeshResourceName("imported/pair.glb", 0, "Pair"), PinType::Object));
    ASSERT_NE(mesh, nullptr) << log.dump();
    ASSERT_NE(mesh->object, nullptr);
    EXPECT_EQ(static_cast<Object*>(mesh->object)->geometry->vertexCount, 7u);

    auto* player = findComponent<sceneplayerfx>("Sceneplayer");
    ASSERT_NE(player, nullptr);
    const ImageBuffer* image = player->outputImage();
    ASSERT_NE(image->camera, nullptr);
    EXPECT_EQ(image->activeCamera, image->camera);
    EXPECT_FLOAT_EQ(image->camera->aspect, float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight))
        << "a copy of the camera the frame was rendered with";
}

// What a project's loading makes is charged to it: its picture, uploaded as
// it loads, is the first project's and not the second's nor the program's.
TEST_F(ProjectRendering, WhatAProjectsLoadingMakesIsChargedToIt)
{
    TempDir assets;
    linkAssetsWithoutProjects(assets);
    // A path no other load of this process has used: a picture is loaded once a run.
    const std::string picture =
        "projects/pictured/" + std::filesystem::path(assets.path()).parent_path().filename().string() + ".png";
    PngFixture png;
    png.width = 24;
    png.height = 16;
    png.colorType = PNG_COLOR_TYPE_RGBA;
    png.samples.assign(24 * 16 * 4, 200);
    assets.write(picture, encodePng(png));
    assets.write("projects/pictured/resources.json",
                 fmt::format(R"({{"texture_resources": [{{"name": "logo", "path": "{0}"}}]}})", picture));
    std::vector<Project*> projects;
    for (const char* name : {"pictured", "plain"}) {
        assets.write(std::string("projects/") + name + "/graph.json", R"({"components": []})");
        projects.push_back(CreateProject(name));
    }
    ProjectList = projects;
    MakeProjectCurrent(projects.back());
    dataSetBasePath(assets.path());
    const GFXAPI::GpuMemoryTally program = GFXAPI::gpuMemoryOf(nullptr);
    fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);

    const ResourceRecord* logo = nullptr;
    MakeProjectCurrent(projects[0]);
    if (auto found = CurrentStorage->records.find("logo");
        found != CurrentStorage->records.end() && found->second->kind == int32_t(PinType::Texture))
        logo = static_cast<const ResourceRecord*>(found->second);
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(logo->object, nullptr);
    EXPECT_GE(GFXAPI::gpuMemoryOf(projects[0]).bytes[GFXAPI::GpuMemoryTextures], 24u * 16 * 4);
    EXPECT_EQ(GFXAPI::gpuMemoryOf(projects[1]).bytes[GFXAPI::GpuMemoryTextures], 0u);
    EXPECT_EQ(GFXAPI::gpuMemoryOf(nullptr).bytes[GFXAPI::GpuMemoryTextures], program.bytes[GFXAPI::GpuMemoryTextures]);
}

// What each project's frames make is charged to it: the G-buffer set of its
// layer position, made by its first frame.
TEST_F(ProjectRendering, WhatAProjectsFramesMakeIsChargedToIt)
{
    Project* hidden = CreateProject("hidden");
    Project* shown = CreateProject("shown");
    ProjectList = {hidden, shown};
    MakeProjectCurrent(shown);
    static const bool global = (setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight), true);
    (void)global;
    const bool setMade = LayerGBufferSets().empty() || !LayerGBufferSets().front();
    const GlobalDemoContext context = fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);

    // Both are active on a new timeline; each renders, the first one although
    // only the last is shown.
    for (int frame = 0; frame < 3; ++frame) {
        GFXAPI::gpuPoolsAdvanceFrame();
        CompositeProjectLayers(context, float(frame) / 60.0f);
    }
    if (setMade) {
        const GBufferSet* set = LayerGBufferSets().front();
        uint64_t targets = 0;
        for (const GFXAPI::Texture* texture :
             {set->depth[0], set->depth[1], set->depthHalf[0], set->depthHalf[1], set->color[0], set->color[1],
              set->normalAttribute, set->materialTags, set->globalShadows, set->ambientOcclusion,
              set->finalComposite[0], set->finalComposite[1]})
            targets += uint64_t(texture->width) * texture->height * GFXAPI::imgBytesForImageType(texture->imageType);
        EXPECT_GE(GFXAPI::gpuMemoryOf(shown).bytes[GFXAPI::GpuMemoryTargets] +
                      GFXAPI::gpuMemoryOf(shown).bytes[GFXAPI::GpuMemoryTextures],
                  targets);
    }
}

// A project active under a later one, shown by nothing and read by nothing,
// still runs: its particles are as many after some frames as when it plays
// alone. Its graph is the bundled particles project's first pool, with its
// emitter, renderer, camera and scene player.
TEST_F(ProjectRendering, AHiddenActiveProjectAdvancesAsWhenAlone)
{
    TempDir assets;
    linkAssetsWithoutProjects(assets);
    std::ifstream bundled(DEMOTOOL_SOURCE_DIR "/assets/projects/particles/graph.json");
    nlohmann::json graph = nlohmann::json::parse(bundled);
    const std::set<std::string> kept = {"Sceneplayer", "Camera", "Particles", "Emitter", "Particle Renderer"};
    std::set<int64_t> keptOutputs;
    nlohmann::json components = nlohmann::json::array();
    for (const nlohmann::json& component : graph["components"]) {
        if (!kept.count(component["name"].get<std::string>()))
            continue;
        components.push_back(component);
        for (const nlohmann::json& output : component["outputs"])
            keptOutputs.insert(output["id"].get<int64_t>());
    }
    for (nlohmann::json& component : components) {
        for (nlohmann::json& input : component["inputs"]) {
            if (!input.contains("outputs"))
                continue;
            nlohmann::json links = nlohmann::json::array();
            for (const nlohmann::json& link : input["outputs"])
                if (keptOutputs.count(link.get<int64_t>()))
                    links.push_back(link);
            input["outputs"] = links;
        }
    }
    graph["components"] = components;
    assets.write("projects/sparks/graph.json", graph.dump());
    assets.write("projects/shown/graph.json", R"({"components": []})");
    dataSetBasePath(assets.path());
    static const bool global = (setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight), true);
    (void)global;
    Sequence* sequence = EnsureGlobalSequence();
    const uint8_t exportTime = sequence->export_time_to_global;
    sequence->export_time_to_global = 1;

    // Live particles in the first project's pool after four frames 0.1 s apart.
    const auto particlesAfterFrames = [&](const std::vector<std::string>& names) {
        for (Project* project : ProjectList) {
            for (EngineComponent* component : *project->components)
                delete component;
            project->components->clear();
        }
        ProjectList.clear();
        for (const std::string& name : names) {
            ProjectList.push_back(CreateProject(name));
            MakeProjectCurrent(ProjectList.back());
        }
        const GlobalDemoContext context = fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
        for (Project* project : ProjectList)
            EnsureGlobalSequence()->FindOrAddProjectItem(project).ranges = {{0, 1000}};
        ResetFrameTime();
        for (int frame = 0; frame < 4; ++frame) {
            GFXAPI::gpuPoolsAdvanceFrame();
            CompositeProjectLayers(context, float(frame) * 0.1f);
        }
        MakeProjectCurrent(ProjectList.front());
        auto* pool = findComponent<particlecontainerfx>("Particles");
        EXPECT_NE(ProjectList.front()->gbuffers, nullptr) << names.size();
        if (!pool)
            return -1;
        const ParticleBufferSet& buffers = pool->Buffers();
        std::vector<float> states(particleBufferSlots(buffers.capacity) * 4);
        gl::glGetNamedBufferSubData(buffers.states->glName, 0, gl::GLsizeiptr(states.size() * sizeof(float)),
                                    states.data());
        int alive = 0;
        for (size_t i = 0; i < size_t(buffers.capacity); ++i)
            alive += states[i * 4 + 1] > 0.0f ? 1 : 0;
        return alive;
    };
    const int alone = particlesAfterFrames({"sparks"});
    const int hidden = particlesAfterFrames({"sparks", "shown"});
    sequence->export_time_to_global = exportTime;
    // The emitter's 1500 a second over the three frames after the first.
    EXPECT_GT(alone, 400);
    EXPECT_EQ(hidden, alone);
}
