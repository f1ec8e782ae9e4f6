/*
 * Checks the scene camera component through the Camera object it publishes on its first output.
 * The camera is created with the component and becomes the project camera controller's source. It
 * takes its name and projection from the parameters only at Update, follows Position and Rotation
 * edits at once, and loads its saved pose in OnConfigurationLoaded. cameraOf is the shared path
 * from a component to its Camera, through the output pin's ResourceRecord. Further tests cover the
 * parameter tree's order, the record name, the controller reference once the component is deleted,
 * and the wireframe gizmo, which is drawn only while the component is selected.
 */
#include "components/scene/camerafx.h"

#include "engine/api/framebuffer.h"
#include "graph/resource_storage.h"
#include "renderer/camera_controller.h"
#include "renderer/wireframe.h"
#include "scene/camera.h"
#include "scene_component_fixtures.h"

namespace {

// Component type id passed to make for every camera in these tests.
constexpr int32_t kCamera = 8;

class CameraComponentTest : public SceneComponentTest {
protected:
    // The EXPECTs on pin and record run on every call, so each test that uses this also checks
    // them; a failed check still returns the cast pointer.
    static Camera* cameraOf(EngineComponent* component)
    {
        const OutputPin* cmr = component->outputs.at(0);
        EXPECT_EQ(cmr->name, "cmr");
        EXPECT_EQ(cmr->type, PinType::Camera);
        const auto* record = static_cast<const ResourceRecord*>(cmr->payload);
        EXPECT_EQ(record->kind, PinType::Camera);
        return static_cast<Camera*>(record->object);
    }
};

}  // namespace

TEST_F(CameraComponentTest, TakesItsProjectionAtTheFirstUpdate)
{
    EngineComponent* component = make(kCamera, "Shot");
    Camera* camera = cameraOf(component);
    // The projection is still zero: the parameters reach the camera only at the first Update.
    EXPECT_EQ(camera->fov, 0.0f);
    EXPECT_EQ(camera->owner, component);
    EXPECT_EQ(project.project->cameraController->source, camera);

    RenderList list;
    component->Update(list, Timestep{});
    EXPECT_EQ(camera->name, "Shot");
    EXPECT_FLOAT_EQ(camera->fov, 45.0f);
    EXPECT_FLOAT_EQ(camera->nearPlane, 0.01f);
    EXPECT_FLOAT_EQ(camera->farPlane, 100.0f);
    EXPECT_FLOAT_EQ(camera->aspect, 1920.0f / 1080.0f);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].target, RenderItem::TargetGBuffer);

    // Parameters in their declared order, after the controller's branch.
    const CvarTreeNode* tree = component->GetParameterTree();
    // Six cvars sit on the node itself, and the controller's parameters sit in its single child
    // branch.
    ASSERT_EQ(tree->cvars.size(), 6u);
    const char* const names[] = {"Type", "FOV", "Near", "Far", "Position", "Rotation"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(tree->cvars[i]->name, names[i]);
    ASSERT_EQ(tree->children.size(), 1u);
    EXPECT_EQ(tree->children[0]->name, "controller");
    EXPECT_EQ(parameter(component, "FOV")->keyframable, 1);
    EXPECT_EQ(parameter(component, "Near")->keyframable, 0);
}

TEST_F(CameraComponentTest, PoseFollowsOnlyPositionAndRotation)
{
    EngineComponent* component = make(kCamera, "Shot");
    Camera* camera = cameraOf(component);
    // SetVec3 does not notify the component, so this rotation stays off the camera until an edited
    // pose parameter copies it.
    parameter(component, "Rotation")->SetVec3({10.0f, 20.0f, 30.0f});
    // The camera's near plane starts at 0.1, not the parameter's 0.01, and an edit leaves it
    // there.
    edit(component, "Near", 2.0f);
    EXPECT_EQ(camera->rotation.x, 0.0f);
    EXPECT_EQ(camera->nearPlane, 0.1f);  // reaches the camera in Update

    // An edit to Position copies the whole pose, so the rotation that was set quietly earlier
    // arrives with it.
    edit(component, "Position", Vec3{1.0f, 2.0f, 3.0f});
    EXPECT_EQ(camera->position.z, 3.0f);
    EXPECT_EQ(camera->rotation.y, 20.0f);

    Cvar* position = nullptr;
    Cvar* rotation = nullptr;
    // A non-null sentinel, so the check below proves that GetTransformHandles writes null for
    // scale rather than leaving it untouched.
    Cvar* scale = reinterpret_cast<Cvar*>(1);
    EXPECT_TRUE(component->GetTransformHandles(&position, &rotation, &scale));
    EXPECT_EQ(position, parameter(component, "Position"));
    EXPECT_EQ(rotation, parameter(component, "Rotation"));
    EXPECT_EQ(scale, nullptr);
}

TEST_F(CameraComponentTest, LoadedCameraStartsAtItsSavedPose)
{
    EngineComponent* component = make(kCamera, "Shot");
    parameter(component, "Position")->SetVec3({0.0f, 5.0f, -10.0f});
    parameter(component, "Rotation")->SetVec3({15.0f, 0.0f, 0.0f});
    // The parameters were set without notification, and only OnConfigurationLoaded copies them
    // into the camera.
    component->OnConfigurationLoaded();
    EXPECT_EQ(cameraOf(component)->position.y, 5.0f);
    EXPECT_EQ(cameraOf(component)->rotation.x, 15.0f);
}

TEST_F(CameraComponentTest, EveryCameraOffersTheSameRecordName)
{
    EngineComponent* first = make(kCamera, "A");
    EngineComponent* second = make(kCamera, "B");
    const auto* a = static_cast<const ResourceRecord*>(first->outputs[0]->payload);
    const auto* b = static_cast<const ResourceRecord*>(second->outputs[0]->payload);
    // The record name is fixed whatever the component is called; only the object differs.
    EXPECT_EQ(a->name, "camerafx/Camera");
    EXPECT_EQ(b->name, "camerafx/Camera");
    EXPECT_NE(a->object, b->object);
}

TEST_F(CameraComponentTest, ControllerReferenceEndsWithTheComponent)
{
    EngineComponent* first = make(kCamera, "A");
    // Each new camera replaces the controller, so the first camera's controller is no longer
    // current once the second is made.
    CameraController* firstController = project.project->cameraController;
    EngineComponent* second = make(kCamera, "B");
    EXPECT_NE(project.project->cameraController, firstController);
    // Taken off the project's list before deletion; deleting the newest camera leaves no
    // controller at all.
    project.project->components->pop_back();
    delete second;
    EXPECT_EQ(project.project->cameraController, nullptr);
    (void)first;
}

TEST_F(CameraComponentTest, GizmoIsSubmittedWithoutCameraWhileSelected)
{
    // Clears entries left by other tests, because the first check expects none.
    wireframeClear();
    EngineComponent* component = make(kCamera, "Shot");
    edit(component, "Position", Vec3{4.0f, 0.0f, 0.0f});
    RenderList list;
    component->Update(list, Timestep{});
    Camera drawCamera;
    Matrix world = Matrix::Identity();
    // While unselected, the draw callback submits no gizmo.
    list.items[0].callback(&drawCamera, &world, Renderer::Deferred, Timestep{});
    EXPECT_TRUE(wireframeEntries().empty());

    component->selected = true;
    component->OnSelected(true);
    EXPECT_EQ(cameraOf(component)->selected, 1);
    // While selected, even the Shadowmap pass submits one request, keyed by component id, with no
    // camera and placed at the edited x of 4.
    list.items[0].callback(&drawCamera, &world, Renderer::Shadowmap, Timestep{});
    ASSERT_EQ(wireframeEntries().size(), 1u);
    const WireframeRequest& request = wireframeEntries().at(component->id);
    EXPECT_EQ(request.camera, nullptr);
    EXPECT_EQ(request.shape, 3);
    EXPECT_EQ(request.placement.m[3], 4.0f);
    wireframeClear();
}
