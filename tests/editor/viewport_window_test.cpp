/*
 * Tests the viewport window in two layers. First come its pure helpers: fitting the picture,
 * choosing the shown buffer, picking the gizmo operation and mode, decomposing matrices and
 * recomputing a local matrix, each checked against cases. Then comes the window itself, drawn in
 * headless ImGui. The window fixture swaps appWindow's mouse callbacks for recorders that fill
 * `g_buttons` and `g_moves`. It finds the picture in the frame's draw data by texture id 77 and
 * restores callbacks, view settings and wireframe entries when done. Gizmo tests add a selected
 * Movable and a camera 10 units back, submit a wireframe request each frame and drag through the
 * picture.
 */
#include "editor/viewport_window.h"

#include "app/window.h"
#include "engine/api/texture.h"
#include "graph/graph_fixtures.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "renderer/view_settings.h"
#include "renderer/wireframe.h"
#include "scene/camera.h"
#include "scene/scene_fixtures.h"
#include "support/imgui_headless.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Default tolerance for `expectNear` on vectors.
constexpr float kTolerance = 1e-3f;

void expectNear(const Vec3& actual, const Vec3& expected, float tolerance = kTolerance)
{
    expectVec3Near(actual, expected, {}, tolerance);
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected, float tolerance)
{
    // Compares all 16 elements and names the failing index in the message.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

Matrix translation(Vec3 t)
{
    Matrix m = Matrix::Identity();
    // With `m[4 * r + c]` indexing, elements 3, 7 and 11 are the last entry of rows 0 to 2, where
    // the translation goes.
    m.m[3] = t.x;
    m.m[7] = t.y;
    m.m[11] = t.z;
    return m;
}

// translation * rotation(degrees) * scale
Matrix transform(Vec3 t, Vec3 degrees, Vec3 s)
{
    Matrix m;
    Matrix::FromEulerDegrees(m, degrees.x, degrees.y, degrees.z);
    const float scale[3] = {s.x, s.y, s.z};
    // Multiplies column c of the 3 x 3 rotation by `scale[c]`, i.e. rotation times diag(s), so
    // scale applies before rotation; s = (2, 1, 1) doubles elements 0, 4 and 8.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] *= scale[c];
    // The translation overwrites the last column exactly as `translation()` does.
    m.m[3] = t.x;
    m.m[7] = t.y;
    m.m[11] = t.z;
    return m;
}

// ---- Pieces ----

TEST(ViewportFit, PictureFitsTheHeightAndIsCentred)
{
    struct Case {
        const char* name;
        ViewportRect area;
        ViewportRect expected;
    };
    // For a 2000 x 800 area the height limits: 800 * 1920 / 1080 = 1422.22 wide, centred at 1000 -
    // 711.11. For 3000 x 2000 the image keeps 1920 x 1080, offset by (3000 - 1920) / 2 = 540 and
    // (2000 - 1080) / 2 = 460. A 960-wide area still gets 1422.22, so x goes negative and the
    // sides spill over. A zero area gives a zero rectangle at its origin.
    const Case cases[] = {
        {"limited by the height", {0, 0, 2000, 800}, {1000 - 1422.2222f / 2, 0, 1422.2222f, 800}},
        {"room to spare: own size, centred", {10, 20, 3000, 2000}, {10 + 540, 20 + 460, 1920, 1080}},
        {"a narrow area cuts the sides", {0, 0, 960, 800}, {480 - 1422.2222f / 2, 0, 1422.2222f, 800}},
        {"no room", {5, 6, 0, 0}, {5, 6, 0, 0}},
    };
    for (const Case& c : cases) {
        const ViewportRect r = ViewportFitImage(1920, 1080, c.area);
        EXPECT_NEAR(r.x, c.expected.x, 0.01f) << c.name;
        EXPECT_NEAR(r.y, c.expected.y, 0.01f) << c.name;
        EXPECT_NEAR(r.width, c.expected.width, 0.01f) << c.name;
        EXPECT_NEAR(r.height, c.expected.height, 0.01f) << c.name;
    }
    // A zero image width yields a zero-sized rectangle even in a roomy area.
    const ViewportRect empty = ViewportFitImage(0, 1080, {3, 4, 800, 600});
    EXPECT_EQ(empty.width, 0.0f);
    EXPECT_EQ(empty.height, 0.0f);
}

TEST(ViewportShownBuffer, LastVisibleBuffer)
{
    ImageBuffer a("a");
    ImageBuffer b("b");
    // The last buffer not hidden is chosen; all hidden or an empty list gives nullptr.
    EXPECT_EQ(ViewportShownBuffer({&a, &b}), &b);
    b.hidden = true;
    EXPECT_EQ(ViewportShownBuffer({&a, &b}), &a);
    a.hidden = true;
    EXPECT_EQ(ViewportShownBuffer({&a, &b}), nullptr);
    EXPECT_EQ(ViewportShownBuffer({}), nullptr);
}

TEST(ViewportGizmoFor, OperationAndModeFromHandlesAndSpace)
{
    using namespace Gizmo;
    struct Case {
        bool translate, rotate, scale, worldSpace;
        uint32_t operation;
        Mode mode;
    };
    // The operation is the OR of the chosen handles, except that in world space Scale is dropped:
    // all three give Translate | Rotate, and scale alone gives 0. The mode follows worldSpace.
    const Case cases[] = {
        {true, true, true, true, Translate | Rotate, World},
        {true, true, true, false, Translate | Rotate | Scale, Local},
        {true, false, false, true, Translate, World},
        {true, false, false, false, Translate, Local},
        {false, true, false, true, Rotate, World},
        {false, false, true, false, Scale, Local},
        {false, false, true, true, 0, World},
        {false, false, false, false, 0, Local},
    };
    for (const Case& c : cases) {
        const ViewportGizmoChoice choice = ViewportGizmoFor(c.translate, c.rotate, c.scale, c.worldSpace);
        EXPECT_EQ(choice.operation, c.operation) << c.translate << c.rotate << c.scale << c.worldSpace;
        // The mode is compared only when some operation is chosen; with 0 it is left unchecked.
        if (choice.operation) {
            EXPECT_EQ(choice.mode, c.mode) << c.translate << c.rotate << c.scale << c.worldSpace;
        }
    }
}

TEST(ViewportDecompose, RoundTripsThroughEulerDegrees)
{
    struct Case {
        Vec3 degrees;
        Vec3 scale;
    };
    // Includes pitch at and near ±90 degrees, where the Euler angles are not unique.
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 1}},       {{30, -45, 60}, {2, 3, 4}},    {{-120, 170, -10}, {1, 1, 1}},
        {{89.9f, 10, 20}, {1, 2, 1}}, {{90, 0, 0}, {1, 1, 1}},       {{90, 20, 50}, {0.5f, 1, 2}},
        {{-90, 30, 15}, {3, 3, 3}},   {{-90, -140, 0}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees.x << ", " << c.degrees.y << ", " << c.degrees.z);
        const Matrix m = transform({1, -2, 3}, c.degrees, c.scale);
        const TransformParts parts = ViewportDecompose(m);
        expectNear(parts.translation, {1, -2, 3});
        expectNear(parts.scale, c.scale);
        // Rebuilding from the parts must reproduce the matrix even where the angles differ from
        // the input.
        expectMatrixNear(transform(parts.translation, parts.rotation, parts.scale), m, 2e-3f);
        // Angles are compared only away from the ±90 pitch singularity, where yaw and roll can
        // trade against each other.
        if (std::abs(c.degrees.x) < 89.0f)
            expectNear(parts.rotation, c.degrees, 2e-2f);
    }
}

TEST(ViewportDecompose, PitchSinePastOneIsClampedAndReported)
{
    struct Case {
        float r12;
        float pitch;
        const char* line;
    };
    // Element 6 (row 1, column 2) is pushed just past ±1. Just below -1 must clamp to a pitch of
    // exactly 90 and print "error pos", and just above +1 to -90 with "error neg".
    const Case cases[] = {{-1.0000001f, 90.0f, "error pos\n"}, {1.0000001f, -90.0f, "error neg\n"}};
    for (const Case& c : cases) {
        Matrix r;
        // Starting from a real pitch rotation keeps the other elements consistent with the clamped
        // angle.
        Matrix::FromEulerDegrees(r, c.pitch, 0, 0);
        r.m[6] = c.r12;
        testing::internal::CaptureStdout();
        const Vec3 degrees = ViewportEulerDegrees(r);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(degrees.x, c.pitch);
        EXPECT_TRUE(std::isfinite(degrees.y) && std::isfinite(degrees.z));
    }
    // A zero column gives zero scale and finite angles.
    Matrix flat = Matrix::Identity();
    flat.m[0] = 0.0f;
    const TransformParts parts = ViewportDecompose(flat);
    EXPECT_EQ(parts.scale.x, 0.0f);
    EXPECT_TRUE(std::isfinite(parts.rotation.x) && std::isfinite(parts.rotation.y) && std::isfinite(parts.rotation.z));
}

TEST(ViewportNewLocal, KeepsTheParentWhileTheWorldMatrixMoves)
{
    // Parent lifted 5 units and turned 90 degrees about y; the local matrix has its own
    // translation, rotation and uniform scale 2.
    const Matrix parent = transform({0, 5, 0}, {0, 90, 0}, {1, 1, 1});
    const Matrix local = transform({1, 2, 3}, {30, 0, 0}, {2, 2, 2});
    Matrix world;
    // `world` is the output, built from local and parent; the result below must rebuild `moved`
    // when combined with the same parent in the same way.
    Matrix::Multiply(local, world, parent);
    const Matrix moved = transform({4, 0, -1}, {0, 45, 10}, {1, 3, 1});

    const Matrix result = ViewportNewLocal(local, world, moved);
    Matrix again;
    Matrix::Multiply(result, again, parent);
    expectMatrixNear(again, moved, 1e-4f);

    // Without a parent the new local matrix is the moved one.
    expectMatrixNear(ViewportNewLocal(moved, moved, world), world, 1e-4f);
}

// ---- The window ----

struct ButtonCall {
    int32_t button, state, x, y;
    // Defaulted equality lets whole call sequences be compared with one EXPECT_EQ.
    bool operator==(const ButtonCall&) const = default;
};
struct MoveCall {
    int32_t x, y;
    bool operator==(const MoveCall&) const = default;
};
// Filled by the recorders the window fixture installs on appWindow; each fixture construction
// clears them.
std::vector<ButtonCall> g_buttons;
std::vector<MoveCall> g_moves;

void recordButton(int32_t button, int32_t state, int32_t x, int32_t y)
{
    g_buttons.push_back({button, state, x, y});
}

void recordMove(int32_t x, int32_t y)
{
    g_moves.push_back({x, y});
}

// A component with position, rotation and scale that records what it hears.
class Movable : public TestComponent {
public:
    // Constructed selected; its last constructor argument is true, unlike the "fixed" component
    // below that shows no gizmo.
    Movable() : TestComponent("movable", 36, true) { selected = true; }
    // Records each changed parameter, so tests can check that a drag notifies the position only.
    void OnParameterChanged(Cvar* parameter) override { notified.push_back(parameter); }
    std::vector<Cvar*> notified;
};

// The image drawn with a texture: its corners, their texture coordinates, and
// whether draw callbacks come right before and after it.
struct DrawnImage {
    bool found = false;
    // Start at opposite extremes so the first vertex replaces both.
    ImVec2 min{1e9f, 1e9f};
    ImVec2 max{-1e9f, -1e9f};
    ImVec2 uvAtMin;
    ImVec2 uvAtMax;
    bool callbacksAround = false;
};

DrawnImage findImage(ImTextureID texture)
{
    DrawnImage image;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            // Skips callback commands, other textures and empty commands; each matching command
            // overwrites `callbacksAround`, so the last one found decides it.
            if (cmd.UserCallback || cmd.TextureId != texture || cmd.ElemCount == 0)
                continue;
            image.found = true;
            // True only if the command sits directly between two callback commands in the same
            // list.
            image.callbacksAround = c > 0 && c + 1 < list->CmdBuffer.Size && list->CmdBuffer[c - 1].UserCallback &&
                                    list->CmdBuffer[c + 1].UserCallback;
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                // The command's index range picks vertices relative to its vertex offset.
                const ImDrawVert& v = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)])];
                // A vertex replaces min only if it is at or above-left of it on both axes, so for
                // an axis-aligned quad min ends at the top-left corner and max at the
                // bottom-right.
                if (v.pos.x <= image.min.x && v.pos.y <= image.min.y) {
                    image.min = v.pos;
                    image.uvAtMin = v.uv;
                }
                if (v.pos.x >= image.max.x && v.pos.y >= image.max.y) {
                    image.max = v.pos;
                    image.uvAtMax = v.uv;
                }
            }
        }
    }
    return image;
}

bool windowShows(const std::string& text)
{
    const ImDrawData* data = ImGui::GetDrawData();
    // The text counts if any draw list of the last frame holds it.
    for (int l = 0; data && l < data->CmdListsCount; ++l)
        if (HasDrawnText(*data->CmdLists[l], text))
            return true;
    return false;
}

// The same number as the `glName` the fixtures give the texture; the picture is found in the draw
// data by this id.
const ImTextureID kPictureTexture = reinterpret_cast<ImTextureID>(uintptr_t(77));

class ViewportWindowTest : public ::testing::Test {
protected:
    ViewportWindowTest()
    {
        // Saves and replaces appWindow's callbacks and clears recorders and wireframe entries so
        // each test starts empty; the destructor undoes this in the same spirit.
        m_savedButton = appWindow.onMouseButton;
        m_savedMove = appWindow.onMouseMove;
        m_savedSettings = rendererViewSettings;
        appWindow.onMouseButton = recordButton;
        appWindow.onMouseMove = recordMove;
        g_buttons.clear();
        g_moves.clear();
        wireframeClear();
        texture.glName = 77;
        texture.width = 1920;
        texture.height = 1080;
    }
    ~ViewportWindowTest() override
    {
        wireframeClear();
        appWindow.onMouseButton = m_savedButton;
        appWindow.onMouseMove = m_savedMove;
        rendererViewSettings = m_savedSettings;
    }

    ImageBuffer* addBuffer(const char* name)
    {
        ImageBuffer* buffer = ResourceManagerStorage::AddImageBuffer(name);
        buffer->color = &texture;
        return buffer;
    }

    Movable* addMovable()
    {
        // Pushed into the current project's components; a component outside the project gets no
        // gizmo (see the last test).
        auto* movable = new Movable();
        project.project->components->push_back(movable);
        return movable;
    }

    void frame()
    {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            DrawViewportWindow(&state);
        });
    }

    // The picture's rectangle as the last frame drew it.
    ViewportRect picture()
    {
        const DrawnImage image = findImage(kPictureTexture);
        // Fails the test when no image with the picture's texture was drawn; the returned
        // rectangle then has negative size.
        EXPECT_TRUE(image.found);
        return {image.min.x, image.min.y, image.max.x - image.min.x, image.max.y - image.min.y};
    }

    ScopedProject project;
    HeadlessImGui ui;
    ViewportState state;
    GFXAPI::Texture texture;

private:
    decltype(AppWindow::onMouseButton) m_savedButton;
    decltype(AppWindow::onMouseMove) m_savedMove;
    RendererViewSettings m_savedSettings;
};

TEST_F(ViewportWindowTest, WithoutImageBuffersTheWindowIsEmptyAndRequestsStay)
{
    Movable* movable = addMovable();
    const Vec3 corners[2] = {};
    // A request submitted before any image buffer exists must survive the frame; once a buffer
    // exists the frame consumes it.
    wireframeSubmit(*movable, nullptr, Matrix::Identity(), Matrix::Identity(), corners, WireframeBox);
    frame();
    EXPECT_FALSE(windowShows("Debug"));
    EXPECT_EQ(wireframeEntries().size(), 1u);

    addBuffer("a");
    frame();
    EXPECT_TRUE(windowShows("Debug"));
    EXPECT_TRUE(wireframeEntries().empty());
}

TEST_F(ViewportWindowTest, ShowsTheLastVisibleBufferFittedAndUpright)
{
    ImageBuffer* a = addBuffer("a");
    ImageBuffer* b = addBuffer("b");
    frame();
    EXPECT_TRUE(windowShows("Image Buffer:b"));
    const DrawnImage image = findImage(kPictureTexture);
    ASSERT_TRUE(image.found);
    // The fixture's callbacks around the image are what the message calls switching blending off.
    EXPECT_TRUE(image.callbacksAround) << "blending is switched off around the picture";
    // The v coordinate runs from 1 at the top-left to 0 at the bottom-right, flipping the texture
    // so GL's bottom-up rows show upright.
    EXPECT_EQ(image.uvAtMin.x, 0.0f);
    EXPECT_EQ(image.uvAtMin.y, 1.0f);
    EXPECT_EQ(image.uvAtMax.x, 1.0f);
    EXPECT_EQ(image.uvAtMax.y, 0.0f);
    const ViewportRect r = picture();
    EXPECT_NEAR(r.width / r.height, 1920.0f / 1080.0f, 0.01f);
    EXPECT_LE(r.y + r.height, 720.0f) << "the picture ends inside the window";
    const float window = 1280.0f;
    // The left margin must equal the right margin measured against a width of 1280.
    EXPECT_NEAR(r.x, window - (r.x + r.width), 1.0f) << "centred";

    b->hidden = true;
    frame();
    EXPECT_TRUE(windowShows("Image Buffer:a"));
    a->hidden = true;
    frame();
    EXPECT_TRUE(windowShows("Image Buffer:<None>"));
    EXPECT_FALSE(findImage(kPictureTexture).found);
}

TEST_F(ViewportWindowTest, ToolbarShowsKeysAndSettings)
{
    addBuffer("a");
    // With these values the toolbar labels read "None" and "Normals".
    rendererViewSettings.bboxMode = 0;
    rendererViewSettings.mainView = 2;
    frame();
    EXPECT_TRUE(windowShows("Qualifier:0 Ctrl:0"));
    EXPECT_TRUE(windowShows("None"));
    EXPECT_TRUE(windowShows("Normals"));
    // The first modifier flag shows as Ctrl:1, the third as Qualifier:1.
    ui.setModifiers(true, false, false);
    frame();
    EXPECT_TRUE(windowShows("Qualifier:0 Ctrl:1"));
    ui.setModifiers(false, false, true);
    frame();
    EXPECT_TRUE(windowShows("Qualifier:1 Ctrl:0"));
}

TEST_F(ViewportWindowTest, ClicksAndDragsGoToTheCameraHandlers)
{
    addBuffer("a");
    frame();
    const ViewportRect r = picture();
    // Fractional offsets show that the coordinates handed on are truncated to whole pixels.
    const float x = r.x + r.width / 2 + 0.7f;
    const float y = r.y + r.height / 2 + 0.2f;
    const int32_t px = int32_t(x);
    const int32_t py = int32_t(y);

    ui.mouseMove(x, y);
    ui.mouseDown(0);
    frame();
    // The left button is reported as 0 with state 4 on press; the release below uses state 3.
    EXPECT_EQ(g_buttons, (std::vector<ButtonCall>{{0, 4, px, py}}));
    EXPECT_TRUE(state.mouseCaptured);
    // Outside the window the drag goes on.
    ui.mouseMove(1500, 900);
    frame();
    ui.mouseUp(0);
    frame();
    EXPECT_EQ(g_buttons, (std::vector<ButtonCall>{{0, 4, px, py}, {0, 3, px, py}}));
    // Moves are reported from the press position and during the drag, even outside the window.
    EXPECT_EQ(g_moves, (std::vector<MoveCall>{{px, py}, {1500, 900}}));
    EXPECT_FALSE(state.mouseCaptured);

    // The right button; then a press beside the picture is not the picture's.
    g_buttons.clear();
    g_moves.clear();
    ui.mouseMove(x, y);
    ui.mouseDown(1);
    frame();
    ui.mouseUp(1);
    frame();
    // The right button is reported as 2.
    EXPECT_EQ(g_buttons, (std::vector<ButtonCall>{{2, 4, px, py}, {2, 3, px, py}}));
    g_buttons.clear();
    // Two pixels left of the picture: a press there sends no calls.
    ui.mouseMove(r.x - 2, y);
    ui.mouseDown(0);
    frame();
    ui.mouseUp(0);
    frame();
    EXPECT_TRUE(g_buttons.empty());

    // Without handlers only the capture changes.
    appWindow.onMouseButton = nullptr;
    appWindow.onMouseMove = nullptr;
    ui.mouseMove(x, y);
    ui.mouseDown(0);
    frame();
    EXPECT_TRUE(state.mouseCaptured);
    ui.mouseUp(0);
    frame();
    EXPECT_FALSE(state.mouseCaptured);
}

// A click on a window lying over the picture (the "Main" list open over it)
// is that window's, not the camera's.
TEST_F(ViewportWindowTest, AClickOnAWindowOverThePictureIsNotTheCameras)
{
    addBuffer("a");
    frame();
    const ViewportRect r = picture();
    const ImVec2 centre(r.x + r.width / 2, r.y + r.height / 2);
    // Draws a 100 x 100 undecorated window centred on the picture after the viewport, so it lies
    // on top under the mouse.
    auto covered = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        DrawViewportWindow(&state);
        ImGui::SetNextWindowPos(ImVec2(centre.x - 50, centre.y - 50));
        ImGui::SetNextWindowSize(ImVec2(100, 100));
        ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
    };
    ui.mouseMove(centre.x, centre.y);
    ui.frame(covered);
    ui.mouseDown(0);
    ui.frame(covered);
    ui.mouseUp(0);
    ui.frame(covered);
    EXPECT_TRUE(g_buttons.empty());
    EXPECT_FALSE(state.mouseCaptured);
}

class ViewportGizmoTest : public ViewportWindowTest {
protected:
    ViewportGizmoTest()
    {
        // One frame is drawn to learn the picture's rectangle. The camera then sits 10 units back
        // with the picture's aspect, and its view is the rigid inverse of its world matrix.
        addBuffer("a");
        movable = addMovable();
        frame();
        rect = picture();
        camera.position = {0, 0, -10};
        camera.aspect = rect.width / rect.height;
        entSetupTransformation(camera);
        Matrix::RigidInverse(camera.world, camera.view);
    }

    // What the graph evaluation of a selected component submits every frame.
    void submitAndDraw()
    {
        // The world matrix is only the component's position, so the box follows each drag step.
        const Matrix world = translation({movable->position.value[0], movable->position.value[1],
                                          movable->position.value[2]});
        const Vec3 corners[2] = {};
        wireframeSubmit(*movable, &camera, world, world, corners, WireframeBox);
        frame();
    }

    // A point of the plane z = 0 on the screen: the camera sees 10 units
    // from the centre to the picture's top edge.
    ImVec2 screenOf(float worldX, float worldY) const
    {
        // Half the picture height spans 10 units; a 720-pixel height gives 36 pixels per unit. y
        // is subtracted because screen y grows downwards.
        const float pixelsPerUnit = rect.height / 2 / 10;
        return ImVec2(rect.x + rect.width / 2 + worldX * pixelsPerUnit,
                      rect.y + rect.height / 2 - worldY * pixelsPerUnit);
    }

    Movable* movable = nullptr;
    ViewportRect rect;
    Camera camera;
};

TEST_F(ViewportGizmoTest, DraggingTheArrowWritesAndNotifiesThePositionOnly)
{
    // A non-zero rotation that must survive a translation drag untouched.
    movable->rotation.value[1] = 12.5f;
    const float pixelsPerUnit = rect.height / 2 / 10;
    const ImVec2 press = screenOf(1, 0);
    ui.mouseMove(press.x, press.y);
    submitAndDraw();
    ui.mouseDown(0);
    submitAndDraw();
    for (float x : {1.5f, 2.0f}) {
        movable->notified.clear();
        const ImVec2 to = screenOf(x, 0);
        ui.mouseMove(to.x, to.y);
        submitAndDraw();
        // The mouse is at whole pixels.
        EXPECT_NEAR(movable->position.value[0], (std::floor(to.x) - std::floor(press.x)) / pixelsPerUnit, 2e-3f);
        EXPECT_EQ(movable->notified, std::vector<Cvar*>{&movable->position});
    }
    ui.mouseUp(0);
    submitAndDraw();
    EXPECT_NEAR(movable->position.value[0], 1.0f, 1.0f / pixelsPerUnit);
    EXPECT_EQ(movable->position.value[1], 0.0f);
    EXPECT_EQ(movable->rotation.value[1], 12.5f);
    EXPECT_EQ(movable->scale.value[0], 1.0f);
    // The camera heard no press and no drag.
    EXPECT_TRUE(std::none_of(g_buttons.begin(), g_buttons.end(), [](const ButtonCall& c) { return c.state == 4; }));
    EXPECT_TRUE(g_moves.empty());
    EXPECT_FALSE(state.mouseCaptured);
}

TEST_F(ViewportGizmoTest, ARequestWithoutACameraUsesTheFrameCameraOfTheCurrentProject)
{
    const Vec3 corners[2] = {};
    // Each request passes no camera and identity matrices; x is reset to 0, then the arrow is
    // dragged from screen x = 1 to x = 2.
    const auto dragArrow = [&] {
        movable->position.value[0] = 0.0f;
        const ImVec2 press = screenOf(1, 0);
        const ImVec2 to = screenOf(2, 0);
        ui.mouseMove(press.x, press.y);
        wireframeSubmit(*movable, nullptr, Matrix::Identity(), Matrix::Identity(), corners, WireframeBox);
        frame();
        ui.mouseDown(0);
        wireframeSubmit(*movable, nullptr, Matrix::Identity(), Matrix::Identity(), corners, WireframeBox);
        frame();
        ui.mouseMove(to.x, to.y);
        wireframeSubmit(*movable, nullptr, Matrix::Identity(), Matrix::Identity(), corners, WireframeBox);
        frame();
        ui.mouseUp(0);
        frame();
        return movable->position.value[0];
    };
    // Not rendered this frame: no camera, no gizmo.
    EXPECT_EQ(dragArrow(), 0.0f);

    GBufferSet set;
    Camera::CopyFrom(set.camera, camera);
    // The camera copied into this set stands in for the frame camera; a one-unit drag then moves
    // the component about 1.
    project.project->gbuffers = &set;
    EXPECT_NEAR(dragArrow(), 1.0f, 0.05f);
    // Cleared before `set` is destroyed at the end of the test, so the project keeps no pointer to
    // it.
    project.project->gbuffers = nullptr;
}

TEST_F(ViewportGizmoTest, RequestsWithoutAComponentOrHandlesShowNoGizmo)
{
    // The false last argument marks a component without handles.
    auto* fixed = new TestComponent("fixed", 36, false);
    fixed->selected = true;
    project.project->components->push_back(fixed);
    // Not in any project, so its request gets no gizmo either.
    Movable stray;  // in no project
    const Vec3 corners[2] = {};
    wireframeSubmit(*fixed, &camera, Matrix::Identity(), Matrix::Identity(), corners, WireframeBox);
    wireframeSubmit(stray, &camera, Matrix::Identity(), Matrix::Identity(), corners, WireframeBox);
    // A press where the arrow would be reaches the camera.
    const ImVec2 press = screenOf(1, 0);
    ui.mouseMove(press.x, press.y);
    ui.mouseDown(0);
    frame();
    ui.mouseUp(0);
    frame();
    // Press and release both reach the camera: two calls.
    EXPECT_EQ(g_buttons.size(), 2u);
    EXPECT_TRUE(wireframeEntries().empty());
}

}  // namespace
