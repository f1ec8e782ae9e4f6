#pragma once
// "Raymarcher: Custom": a procedural surface that a user fragment program
// finds by ray marching inside a proxy box. The box's faces are rasterised
// with the component's own programs (built from "path" twice: for the
// G-buffer and for the shadow maps), which write the G-buffer, and the depth
// when "Output Depth" is on, at the surface they find. Drawn only while it
// hangs under a parent component; "inst" replicates the volume.

#include "components/scene/mesh_draw.h"
#include "engine/shader_preprocess.h"
#include "graph/component.h"
#include "graph/cvar.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct Object;
struct ShaderProgram;
class CvarTreeNode;

// "RaymarchParamsBuffer" (std140).
struct RaymarchParams {
    float functionScale[3] = {};
    int32_t showBoundingBox = 0;
    float functionOrigin[3] = {};
    int32_t clampToVolume = 0;
    float params[4] = {};
    int32_t useInstanceOrigin = 0;
    int32_t image1FromFile = 0;
    int32_t image2FromFile = 0;
    int32_t gradientRow = -1;
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
    float nearFarProduct = 0.0f;  // (near + near) * far
    float farMinusNear = 0.0f;
    int32_t traceInside = 0;
    uint32_t reserved[3] = {};
};
static_assert(sizeof(RaymarchParams) == 96);

// Lines of "NAME VALUE" (further words ignored) or "NAME" (value "1") into
// the map, later lines replacing earlier entries of the same name.
void raymarchParseDefines(std::string_view text, ShaderDefines& defines);
// The fixed defines of the pass's program, then the user's lines, then
// "RAYMARCH_OUTPUT_DEPTH" when asked.
ShaderDefines raymarchProgramDefines(bool deferred, std::string_view userLines, bool outputDepth);
// "rename <parameter> <label...>" notes relabel the node's own parameters
// (names compared without regard to case); other notes are ignored.
void raymarchApplyNotes(const std::vector<std::string>& notes, CvarTreeNode* node);
// False, with the error logged, for a path that is empty, absolute or
// leaves the assets folder.
bool raymarchPathAcceptable(const std::string& component, const std::string& path);

class raymarchproceduralfx : public EngineComponent {
public:
    static constexpr int32_t kTypeId = 47;
    static constexpr size_t kMaterialSlots = 16;

    static EngineComponent* create(const std::string& name);
    ~raymarchproceduralfx() override;

    CvarTreeNode* GetParameterTree() override { return m_tree.get(); }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    // Builds both programs and applies the label notes.
    void Rebuild() override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void RegisterPasses(RenderList&, std::vector<RenderItemPass>&) override {}
    void OnParameterChanged(Cvar* parameter) override;
    bool IsDependencyOnly() override { return true; }

    // The block of a draw seen by the camera (the frame camera or a light).
    RaymarchParams MakeParams(const Camera* camera) const;
    ShaderProgram* deferredProgram() const { return m_deferred; }
    ShaderProgram* shadowProgram() const { return m_shadow; }
    MeshDrawHost& host() { return m_host; }
    Object& proxy() const { return *m_proxy; }
    // The proxy matrix: translation * rotation * scale.
    Matrix ProxyMatrix() const;

    Cvar scale;
    Cvar rotation;
    Cvar position;
    Cvar functionOrigin;
    Cvar functionScale;
    Cvar param1;
    Cvar param2;
    Cvar param3;
    Cvar param4;
    Cvar texture1;
    Cvar texture2;
    Cvar gradient1;
    Cvar outputDepth;
    Cvar useInstanceOrigin;
    Cvar clampToVolume;
    Cvar shadowCast;
    Cvar shadowReceive;
    Cvar hidden;
    Cvar showBoundingBox;
    Cvar transparent;
    Cvar traceInside;
    Cvar path;
    Cvar definesDeferred;
    Cvar definesShadowmap;

private:
    explicit raymarchproceduralfx(const std::string& name);
    void Draw(Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep);

    std::unique_ptr<CvarTreeNode> m_tree;
    std::unique_ptr<Object> m_proxy;
    ShaderProgram* m_deferred = nullptr;
    ShaderProgram* m_shadow = nullptr;
    MeshDrawHost m_host;
    InputPin* m_instInput = nullptr;
};
