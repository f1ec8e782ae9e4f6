#pragma once
// Declaring parameters: each function gives a caller-owned Cvar its kind, name,
// value and bounds and appends it to a branch. When the branch already holds a
// parameter of the same name (ASCII case ignored), the declaration takes over
// its value (or text, curve, choice list, material choice) and replaces it;
// this is how values loaded from files reach parameters declared later.
//
// mode 0: cvarTreeRoot; mode 2: the node passed; any other value (components
// pass 1): cvarTreeCurrent.

#include "graph/cvar.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

struct Material;

void CvarTreeRegisterFloat(Cvar* cvar, std::string_view name, float value, float min, float max, int32_t mode = 1,
                           CvarTreeNode* node = nullptr);
void CvarTreeRegisterInt(Cvar* cvar, std::string_view name, int32_t value, int32_t mode = 1,
                         CvarTreeNode* node = nullptr);
// Always into cvarTreeCurrent.
void CvarTreeRegisterButton(Cvar* cvar, std::string_view name);
void CvarTreeRegisterColor(Cvar* cvar, std::string_view name, std::array<float, 4> rgba, int32_t mode = 1,
                           CvarTreeNode* node = nullptr);
void CvarTreeRegisterVec3(Cvar* cvar, std::string_view name, std::array<float, 3> value, int32_t mode = 1,
                          CvarTreeNode* node = nullptr);
// `names` is a constant list ended by a null entry (may be null).
void CvarTreeRegisterEnum(Cvar* cvar, std::string_view name, const char* const* names, int32_t index,
                          int32_t mode = 1, CvarTreeNode* node = nullptr);
// The parameter keeps the old parameter's curve when it had one; the curve
// passed in is released then.
void CvarTreeRegisterCurve(Cvar* cvar, std::string_view name, std::unique_ptr<CvarCurve> curve, int32_t mode = 1,
                           CvarTreeNode* node = nullptr);
void CvarTreeRegisterMaterial(Cvar* cvar, std::string_view name, Material* defaultMaterial, int32_t mode = 1,
                              CvarTreeNode* node = nullptr);
// 1.0 true, 0.0 false.
void CvarTreeRegisterBool(Cvar* cvar, std::string_view name, float value, int32_t mode = 1,
                          CvarTreeNode* node = nullptr);
void CvarTreeRegisterResource(Cvar* cvar, std::string_view name, std::string_view defaultName, int32_t resourceKind,
                              int32_t mode = 1, CvarTreeNode* node = nullptr);
void CvarTreeRegisterVec2(Cvar* cvar, std::string_view name, std::array<float, 2> value, int32_t mode = 1,
                          CvarTreeNode* node = nullptr);
void CvarTreeRegisterText(Cvar* cvar, std::string_view name, std::string_view text, int32_t mode = 1,
                          CvarTreeNode* node = nullptr);
