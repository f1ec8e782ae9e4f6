// Projects loaded and rendered as the program does it: start-up's loading
// steps, then frames of the layer compositor.

#include "app/project_loading.h"

#include "support/picture_check.h"
#include "app/compositor.h"
#include "app/sequence.h"
#include "components/post/post_components.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/data.h"
#include "graph/component.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/sceneplayer.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
        dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        // Every component class the program registers: a graph the load
        // cannot make whole would be kept beside itself in the source tree.
        static const bool started = (GFXAPI::gpuPoolsCreate(), deferredInit(), indirectBuildersInit(), rendererComponentsRegister(),
                                           sceneComponentsRegister(), postComponentsRegister(), true);
        (void)started;
        if (!GlobalProject)
            GlobalProject = CreateProject("global");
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
};

}  // namespace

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
