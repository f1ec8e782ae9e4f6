/*
 * Gives caller-owned Cvar records their kind, name, value and bounds, then appends them to a
 * parameter branch, all through one shared routine, declare. declare picks the branch by mode and
 * looks the name up in that branch, unless a CvarDeclareKnownAbsent guard is alive. It lets a
 * per-kind lambda read the old record before anything changes, then unlinks the old record from
 * the branch. When the loader allocated the old record and it is not the declared one, its id,
 * exposure flag and links pass to the declared record, and the old record is released.
 */
#include "graph/cvar_register.h"

#include "engine/log.h"
#include "graph/component.h"
#include "graph/cvar_register_internal.h"
#include "graph/material_access.h"

#include <cmath>
#include <string>

namespace {

// Set only while a CvarDeclareKnownAbsent lives. Then declare treats every name as new and skips
// FindCvar, so the caller must already know the branch holds no parameter of that name.
bool g_knownAbsent = false;

// Mode 2 with a null node yields null, which declare logs and rejects. Mode 1 and mode 5 alike
// give cvarTreeCurrent.
CvarTreeNode* chooseBranch(int32_t mode, CvarTreeNode* node)
{
    if (mode == 0)
        return &cvarTreeRoot;
    if (mode == 2)
        return node;
    return cvarTreeCurrent;
}

// The claiming record inherits what the file said about the loader's record,
// and everything that points at the loader's record follows it, so nothing
// loaded is dropped at the next save.
void claim(CvarTreeNode* branch, Cvar* loaded, Cvar* claiming)
{
    // A uuid of 0 counts as none, so an id the declared record already carries wins over the
    // loaded one.
    if (claiming->uuid == 0)
        claiming->uuid = loaded->uuid;
    if (!claiming->graphExposed)
        claiming->graphExposed = loaded->graphExposed;
    // Inputs that point at the loaded record are moved before ReleaseCvar below; otherwise they
    // would keep pointing at a record that may be destroyed.
    if (EngineComponent* owner = CvarTreeNode::FindOwner(branch))
        owner->RetargetParameterInputs(loaded, claiming);
    CvarNotifyClaimed(loaded, claiming);
    // Destroyed here; a record some other node owns is left to that node.
    branch->ReleaseCvar(loaded);
}

// The one algorithm behind every declaration. `takeOver` reads the old
// parameter (null when none; it may be the declared record itself) and sets
// the kind's fields of the declared record.
template <class TakeOver>
void declare(const char* function, Cvar* cvar, std::string_view name, CvarType type, bool keepsText, int32_t mode,
             CvarTreeNode* node, TakeOver&& takeOver)
{
    // On failure nothing changes: the Cvar keeps whatever it held and joins no branch.
    CvarTreeNode* branch = chooseBranch(mode, node);
    if (!branch) {
        LOG_ERROR_AT(function, "No branch given to declare <%.*s> into", int(name.size()), name.data());
        return;
    }
    Cvar* old = g_knownAbsent ? nullptr : CvarTreeNode::FindCvar(name, branch);
    // takeOver runs before old is unlinked or claimed, because claim may release a
    // loader-allocated old record and the lambda must read its value, text or curve first.
    takeOver(old);
    if (old) {
        // Removes every entry of that pointer. When old is the declared record itself, it is
        // appended again below, so a redeclared parameter moves to the end of the branch's list.
        std::erase(branch->cvars, old);
        // A record the loader did not allocate is only unlinked, never claimed or released here.
        if (old->loaderAllocated && old != cvar)
            claim(branch, old, cvar);
    }
    cvar->type = type;
    // The stored spelling becomes the one passed to this declaration.
    cvar->name.assign(name);
    cvar->unclaimed = 0;
    // Only Resource and Text pass keepsText, so the text their lambdas set survives. Every other
    // kind ends with empty text.
    if (!keepsText)
        cvar->text.clear();
    branch->cvars.push_back(cvar);
}

void setValue(Cvar* cvar, float x, float y, float z, float w)
{
    cvar->value[0] = x;
    cvar->value[1] = y;
    cvar->value[2] = z;
    cvar->value[3] = w;
}

void setBounds(Cvar* cvar, float min, float max)
{
    cvar->min = min;
    cvar->max = max;
}

}  // namespace

// Sets the file-global flag; the destructor clears it without regard to any other guard.
CvarDeclareKnownAbsent::CvarDeclareKnownAbsent()
{
    g_knownAbsent = true;
}

CvarDeclareKnownAbsent::~CvarDeclareKnownAbsent()
{
    g_knownAbsent = false;
}

void CvarTreeRegisterFloat(Cvar* cvar, std::string_view name, float value, float min, float max, int32_t mode,
                           CvarTreeNode* node)
{
    declare("CvarTreeRegisterFloat", cvar, name, CvarType::Float, false, mode, node, [&](const Cvar* old) {
        setValue(cvar, old ? old->value[0] : value, 0.0f, 0.0f, 0.0f);
        setBounds(cvar, min, max);
    });
}

void CvarTreeRegisterInt(Cvar* cvar, std::string_view name, int32_t value, int32_t mode, CvarTreeNode* node)
{
    declare("CvarTreeRegisterInt", cvar, name, CvarType::Int, false, mode, node, [&](const Cvar* old) {
        // A taken-over value is truncated toward zero: 2.7 becomes 2 and -2.7 becomes -2. A new
        // declaration uses value as given.
        setValue(cvar, old ? std::trunc(old->value[0]) : float(value), 0.0f, 0.0f, 0.0f);
        setBounds(cvar, 0.0f, 0.0f);
    });
}

void CvarTreeRegisterButton(Cvar* cvar, std::string_view name)
{
    // Mode 1 with no node, so always cvarTreeCurrent. Nothing is taken from an old record; the
    // value is reset to 0 at each declaration.
    declare("CvarTreeRegisterButton", cvar, name, CvarType::Button, false, 1, nullptr, [&](const Cvar*) {
        setValue(cvar, 0.0f, 0.0f, 0.0f, 0.0f);
        setBounds(cvar, 0.0f, 1.0f);
    });
}

void CvarTreeRegisterColor(Cvar* cvar, std::string_view name, std::array<float, 4> rgba, int32_t mode,
                           CvarTreeNode* node)
{
    declare("CvarTreeRegisterColor", cvar, name, CvarType::Color, false, mode, node, [&](const Cvar* old) {
        if (old)
            setValue(cvar, old->value[0], old->value[1], old->value[2], old->value[3]);
        else
            setValue(cvar, rgba[0], rgba[1], rgba[2], rgba[3]);
        setBounds(cvar, 0.0f, 0.0f);
    });
}

void CvarTreeRegisterVec3(Cvar* cvar, std::string_view name, std::array<float, 3> value, int32_t mode,
                          CvarTreeNode* node)
{
    declare("CvarTreeRegisterVec3", cvar, name, CvarType::Vec3, false, mode, node, [&](const Cvar* old) {
        if (old)
            setValue(cvar, old->value[0], old->value[1], old->value[2], 0.0f);
        else
            setValue(cvar, value[0], value[1], value[2], 0.0f);
        setBounds(cvar, 0.0f, 0.0f);
    });
}

void CvarTreeRegisterEnum(Cvar* cvar, std::string_view name, const char* const* names, int32_t index, int32_t mode,
                          CvarTreeNode* node)
{
    declare("CvarTreeRegisterEnum", cvar, name, CvarType::Enum, false, mode, node, [&](const Cvar* old) {
        setValue(cvar, old ? old->value[0] : float(index), 0.0f, 0.0f, 0.0f);
        setBounds(cvar, 0.0f, 1.0f);
        // The old record's choice list wins when it has one; otherwise names is used. The index is
        // taken from old as stored.
        cvar->enumNames = old && old->enumNames ? old->enumNames : names;
    });
}

void CvarTreeRegisterCurve(Cvar* cvar, std::string_view name, std::unique_ptr<CvarCurve> curve, int32_t mode,
                           CvarTreeNode* node)
{
    declare("CvarTreeRegisterCurve", cvar, name, CvarType::Curve, false, mode, node, [&](Cvar* old) {
        setValue(cvar, 0.0f, 0.0f, 0.0f, 0.0f);
        setBounds(cvar, 0.0f, 0.0f);
        // When old is the declared record and has a curve, it keeps that curve, and the curve
        // argument is freed on return. When old has no curve, the passed one is used even though
        // old exists.
        if (old && old->curve) {
            if (old != cvar)
                cvar->curve = std::move(old->curve);
        } else {
            cvar->curve = std::move(curve);
        }
        cvar->defaultMaterial = nullptr;
        cvar->material = nullptr;
    });
}

void CvarTreeRegisterMaterial(Cvar* cvar, std::string_view name, Material* defaultMaterial, int32_t mode,
                              CvarTreeNode* node)
{
    declare("CvarTreeRegisterMaterial", cvar, name, CvarType::Material, false, mode, node, [&](const Cvar* old) {
        Material* chosen = defaultMaterial;
        // Kept when the record is redeclared with a material and either no name was loaded or the
        // loaded name matches that material.
        if (old == cvar && old->material &&
            (old->materialName.empty() || old->materialName == materialAccessName(old->material))) {
            // Declared again (slots resynchronised): the holder keeps its own
            // value; a name is only looked up when one was loaded for it.
            chosen = old->material;
        } else if (old && defaultMaterial) {
            const std::string& rootName = materialAccessName(defaultMaterial);
            // Otherwise the loaded name is looked up under the default's root name. When nothing
            // matches, the warning is logged and defaultMaterial stays chosen.
            if (Material* found = materialAccessFind(rootName, old->materialName)) {
                chosen = found;
            } else {
                LOG_WARNING_AT("CvarTreeRegisterMaterial",
                               "Loaded material <%s> for root_material <%s> does not exist, ignoring",
                               old->materialName.c_str(), rootName.c_str());
            }
        } else if (old) {
            // A loaded record with no default material ends with no material at all.
            chosen = nullptr;
        }
        // Unlike the other kinds, value is left as it was.
        setBounds(cvar, 0.0f, 0.0f);
        cvar->defaultMaterial = defaultMaterial;
        cvar->material = chosen;
    });
}

void CvarTreeRegisterBool(Cvar* cvar, std::string_view name, float value, int32_t mode, CvarTreeNode* node)
{
    declare("CvarTreeRegisterBool", cvar, name, CvarType::Bool, false, mode, node, [&](const Cvar* old) {
        setValue(cvar, old ? old->value[0] : value, 0.0f, 0.0f, 0.0f);
        setBounds(cvar, 0.0f, 1.0f);
    });
}

void CvarTreeRegisterResource(Cvar* cvar, std::string_view name, std::string_view defaultName, int32_t resourceKind,
                              int32_t mode, CvarTreeNode* node)
{
    declare("CvarTreeRegisterResource", cvar, name, CvarType::Resource, true, mode, node, [&](const Cvar* old) {
        setValue(cvar, 0.0f, 0.0f, 0.0f, 0.0f);
        setBounds(cvar, 0.0f, 0.0f);
        // With no old record the default name is used. A redeclared record keeps its own text,
        // which declare leaves alone because keepsText is true. A loaded record's text is copied.
        if (!old)
            cvar->text.assign(defaultName);
        else if (old != cvar)
            cvar->text = old->text;
        cvar->resourceType = resourceKind;
        cvar->defaultMaterial = nullptr;
        cvar->material = nullptr;
    });
}

void CvarTreeRegisterVec2(Cvar* cvar, std::string_view name, std::array<float, 2> value, int32_t mode,
                          CvarTreeNode* node)
{
    declare("CvarTreeRegisterVec2", cvar, name, CvarType::Vec2, false, mode, node, [&](const Cvar* old) {
        if (old)
            setValue(cvar, old->value[0], old->value[1], 0.0f, 0.0f);
        else
            setValue(cvar, value[0], value[1], 0.0f, 0.0f);
        setBounds(cvar, 0.0f, 0.0f);
    });
}

void CvarTreeRegisterText(Cvar* cvar, std::string_view name, std::string_view text, int32_t mode, CvarTreeNode* node)
{
    declare("CvarTreeRegisterText", cvar, name, CvarType::Text, true, mode, node, [&](const Cvar* old) {
        setValue(cvar, 0.0f, 0.0f, 0.0f, 0.0f);
        setBounds(cvar, 0.0f, 0.0f);
        // The same three cases as the resource text: the default when there is no old record, the
        // record's own text when it is redeclared, and a copy of the loaded text otherwise.
        if (!old)
            cvar->text.assign(text);
        else if (old != cvar)
            cvar->text = old->text;
        cvar->defaultMaterial = nullptr;
        cvar->material = nullptr;
    });
}
