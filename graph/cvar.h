#pragma once
// Typed parameters (Cvar) and the branches that group them (CvarTreeNode).
// Every component owns one tree whose top node points back to it; one
// process-wide root holds the project's "variables.json" and the "globals".

#include "engine/matrix.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class EngineComponent;
struct Material;

// Codes are stored in files: never renumber.
enum class CvarType : int32_t {
    None = -1,  // not declared yet
    Float = 0,
    Int = 1,
    Button = 2,
    Unused = 3,  // never produced; carries no value
    Color = 4,
    Vec3 = 5,
    Enum = 6,
    Curve = 7,
    Material = 8,
    Bool = 9,
    Resource = 10,
    Vec2 = 11,
    Text = 12,
};

// Interpolation codes of a curve; the texts are what the inspector shows.
enum CvarCurveInterpolation : int32_t {
    CurveDiscrete = 0,   // "Discreete"
    CurveLinear = 1,     // "Linear"
    CurveCubic = 2,      // "Cubic"
    CurvePredefinedLinear01 = 3,
    CurvePredefinedQuadratic01 = 4,
    CurvePredefinedSmoothstep01 = 5,
};

struct CvarCurve {
    std::vector<std::pair<float, float>> points;  // (x, y) in stored order
    int32_t interpolation = CurveLinear;
    int32_t textureRow = -1;  // row of the curve texture; -1 until sampled
};

struct Cvar {
    Cvar();
    ~Cvar();
    Cvar(const Cvar&) = delete;
    Cvar& operator=(const Cvar&) = delete;

    // Readers of a bool take anything above 0.5 as true.
    bool GetBool() const { return value[0] > 0.5f; }
    // The first three elements, as a three-float parameter holds them.
    Vec3 GetVec3() const { return {value[0], value[1], value[2]}; }
    void SetVec3(const Vec3& v)
    {
        value[0] = v.x;
        value[1] = v.y;
        value[2] = v.z;
    }

    uint64_t uuid = 0;  // 0 = no id
    std::string name;   // unique per branch, ASCII case ignored
    std::string text;   // resource name, text, or a label-only row's display text
    std::string label;  // shown instead of name when set
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float min = 0.0f;
    float max = 0.0f;
    CvarType type = CvarType::None;
    int32_t resourceType = 0;  // a PinType value
    int32_t clip01 = 0;
    float remapFrom = 0.0f;
    float remapTo = 1.0f;
    uint8_t hasAlpha = 1;
    uint8_t unclaimed = 0;        // made by the loader, no declaration has claimed it yet
    uint8_t labelOnly = 0;        // display-only row, never saved
    uint8_t loaderAllocated = 0;  // the loader's record: destroyed by the declaration that claims it
    uint8_t graphExposed = 0;
    uint8_t keyframable = 0;
    uint8_t textEditor = 1;
    uint8_t fineStep = 0;
    uint8_t showTextureRemap = 0;
    Material* defaultMaterial = nullptr;
    Material* material = nullptr;
    std::string materialName;  // as read from a file; written back when no material is chosen
    std::unique_ptr<CvarCurve> curve;
    const char* const* enumNames = nullptr;  // constant list ended by a null entry
};

// A project value (a parameter, a number from a project file: any float,
// NaN, infinite or huge) as an integer in [minimum, maximum]: truncated toward
// zero, clamped when beyond the range, `ifNaN` when it is not a number. Every
// conversion of a project value to an integer goes through here: the plain
// conversion of a value out of the integer's range is undefined.
int32_t CvarToInt(double value, int32_t minimum, int32_t maximum, int32_t ifNaN);

// Number of choices of an enum parameter (0 without a list).
int32_t CvarEnumCount(const Cvar* cvar);
// The chosen entry of the list, or null when the index (which may come from a
// file) is not a valid index into it.
const char* CvarEnumChoice(const Cvar* cvar);

class CvarTreeNode {
public:
    CvarTreeNode(std::string name, CvarTreeNode* parent);
    // Releases the branches and loader-made parameters this node created,
    // attached or pruned; parameters that components embed are theirs.
    ~CvarTreeNode();
    CvarTreeNode(const CvarTreeNode&) = delete;
    CvarTreeNode& operator=(const CvarTreeNode&) = delete;

    // First parameter of the node's own list with that name (ASCII case
    // ignored); children are not searched.
    static Cvar* FindCvar(std::string_view name, const CvarTreeNode* node);
    // The owner of the node or of its nearest ancestor that has one.
    static EngineComponent* FindOwner(const CvarTreeNode* node);

    std::string name;
    std::string label;  // shown with the name when set
    std::vector<Cvar*> cvars;
    std::vector<CvarTreeNode*> children;
    float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    EngineComponent* owner = nullptr;
    CvarTreeNode* parent = nullptr;
    uint8_t open = 1;
    uint8_t save = 1;
    uint8_t visible = 1;

    // ---- Ownership of what the tree code allocates ----
    CvarTreeNode* AdoptChild(std::unique_ptr<CvarTreeNode> child);
    Cvar* AdoptCvar(std::unique_ptr<Cvar> cvar);
    // Hands back a loader-made record this node owns (null when it owns none such).
    std::unique_ptr<Cvar> ReleaseCvar(Cvar* cvar);

private:
    std::vector<std::unique_ptr<CvarTreeNode>> m_ownedChildren;
    std::vector<std::unique_ptr<Cvar>> m_ownedCvars;
};

// The process-wide root and the branch that declarations without a node go to.
extern CvarTreeNode cvarTreeRoot;
extern CvarTreeNode* cvarTreeCurrent;

// Enters the current branch's child of that exact name, made when missing.
void CvarTreePushBranch(std::string_view name);
void CvarTreePopBranch();

// Walk order of the searches below: the node's own parameters, then each child
// walked the same way (pre-order, depth first).
// Unique id 0 means "no id" and finds nothing.
Cvar* CvarTreeFindByUuid(uint64_t uuid, const CvarTreeNode* node);
// Every parameter of that kind (-1: every parameter) in walk order.
std::vector<Cvar*>& CvarTreeCollect(std::vector<Cvar*>& out, const CvarTreeNode* node, int32_t kind);
// Stops at the first parameter for which the predicate answers true.
bool CvarTreeAny(const CvarTreeNode* node, const std::function<bool(Cvar*)>& predicate);
// Detaches unclaimed parameters and then branches left empty; detached records
// stay alive with the tree (pins and keyframe tracks may still point at them).
void CvarTreePrune(CvarTreeNode* node);

// Holders of Cvar pointers outside the tree (keyframe tracks) are told when a
// declaration claims a loader-made record, just before that record is destroyed.
using CvarClaimCallback = void (*)(Cvar* loaded, Cvar* claiming);
void CvarAddClaimCallback(CvarClaimCallback callback);
void CvarRemoveClaimCallback(CvarClaimCallback callback);
// Called by the declarations.
void CvarNotifyClaimed(Cvar* loaded, Cvar* claiming);

// Holders of Cvar pointers outside the tree are told when a parameter is
// destroyed, so nothing keyed by its address outlives it. Callbacks may run
// during static destruction.
using CvarDestroyCallback = void (*)(Cvar* cvar);
void CvarAddDestroyCallback(CvarDestroyCallback callback);
void CvarRemoveDestroyCallback(CvarDestroyCallback callback);

// ASCII-only case-insensitive equality of parameter names.
bool CvarNameEquals(std::string_view a, std::string_view b);
