// Projects loaded and rendered as the program does it: start-up's loading
// steps, then frames of the layer compositor.

#include "app/project_loading.h"

#include "../renderer/picture_check.h"
#include "app/compositor.h"
#include "app/sequence.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/data.h"
#include "graph/component.h"
#include "graph/project.h"
#include "renderer/deferred.h"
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
        static const bool started = (GFXAPI::gpuPoolsCreate(), deferredInit(), rendererComponentsRegister(), true);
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
