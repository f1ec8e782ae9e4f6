#pragma once
// Parameter trees as JSON: one object per branch, nested through "children".
// The same form is "variables.json", the "variables" member of every component
// in "graph.json", the "*.mat.json" material exports and the editor's clones.

#include "graph/cvar.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// What loading does with the unique ids in the text: the graph loader keeps
// them (links and keyframes refer to them); a clone takes fresh ones so no two
// parameters of a project share an id.
enum class CvarLoadIds {
    Keep,
    Fresh,
};

// Indent 4, keys in byte order, shortest round-trip numbers, no final newline.
// Empty when the node's save flag is clear.
std::string CvarTreeToJson(const CvarTreeNode* node);
// A path holding ":\" or ":/" or starting with "/" is used as given; any other
// is joined to the assets base folder and must stay inside it. Written whole
// (temporary file, then rename).
bool CvarTreeSave(const CvarTreeNode* node, std::string_view path);
// Loads a file under the assets base folder into cvarTreeRoot.
bool CvarTreeLoad(std::string_view path);
// mode 0: into cvarTreeRoot; 2: into `node`; any other: into cvarTreeCurrent.
// Answers the start branch, or null after a logged error (also given in
// `error`), having changed nothing: malformed text is checked whole before
// anything is applied.
CvarTreeNode* CvarTreeLoadFromJson(std::string_view text, int32_t mode, CvarTreeNode* node = nullptr,
                                   CvarLoadIds ids = CvarLoadIds::Keep, std::string* error = nullptr);

// The checks CvarTreeLoadFromJson makes before it applies anything: false,
// with the reason, when the value is not a well-formed branch. `where` names
// the value's place in a larger document in the reason.
bool CvarTreeCheckJson(const nlohmann::json& value, std::string* error, const std::string& where = {});

// A parameter value in every project file ("graph.json", "variables.json",
// "sequencer.json"). JSON has no NaN or infinity: NaN is written as null and
// read back as NaN; an infinity is written as +-1e39, beyond every float, and
// any number beyond the float range reads back as that infinity.
nlohmann::json CvarFloatToJson(float value);
// NaN for null; the caller checks that the value is a number or null.
float CvarFloatFromJson(const nlohmann::json& value);

nlohmann::json CvarCurveToJson(const CvarCurve* curve);
// Without "keys": the keys (0, 0) and (1, 0), linear. Null after a logged error
// when the value is malformed.
std::unique_ptr<CvarCurve> CvarCurveFromJson(const nlohmann::json& value);
