/*
 * Reads and writes a parameter tree as JSON. A load parses the text and checks the whole document
 * with Validator before it changes anything. It then walks the document, updating branches and
 * parameters it finds by name and making missing branches as children. A missing parameter becomes
 * a loader-made record, declared into its branch and marked unclaimed until a declaration claims
 * it. Saving walks the tree the other way, skipping label-only rows and branches whose save flag
 * is cleared. All number conversions clamp, so a file may hold any value and still convert with
 * defined behaviour.
 */
#include "graph/cvar_json.h"

#include "graph/held_files.h"

#include "graph/json_check.h"
#include "graph/json_text.h"

#include "engine/data.h"
#include "engine/log.h"
#include "graph/cvar_register.h"
#include "graph/cvar_register_internal.h"
#include "graph/ids.h"
#include "graph/material_access.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

using nlohmann::json;

namespace {

// Resource type code whose values carry a "texture" block (clip and remap); the checker, the
// reader and the writer all test it.
constexpr int32_t kTextureResource = 15;
// Real trees nest a few levels; this only keeps a hostile file from
// exhausting the stack.
constexpr int kMaxBranchDepth = 256;

// ---- Number conversions: files may hold anything, casts must stay defined ----

float toFloat(const json& value)
{
    // Shared with the other readers, so a value converts the same way wherever it is read.
    return CvarFloatFromJson(value);
}

// Values beyond int32 clamp, null reads 0, and fractions are cut toward zero: 3000000000 gives
// 2147483647 and -7.9 gives -7.
int32_t toInt(const json& value)
{
    if (value.is_number_unsigned()) {
        uint64_t v = value.get<uint64_t>();
        return v > uint64_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                  : int32_t(v);
    }
    if (value.is_number_integer()) {
        int64_t v = value.get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();
        if (v > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        return int32_t(v);
    }
    if (value.is_null())
        return 0;
    return CvarToInt(std::trunc(value.get<double>()), std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max(), 0);
}

// Folds exactly as CvarNameEquals does, so index keys agree with the name comparison the tree's
// own lookup uses.
std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

// ---- Validation: the whole text is checked before anything is applied ----

class Validator : public JsonCheck {
public:
    // Checks stop at the first failure, with the error naming a path such as
    // "/children/0/variables/2". The depth test comes first, so a deeply nested file fails before
    // any recursion goes further.
    bool branch(const json& j, const std::string& where, int depth)
    {
        if (depth > kMaxBranchDepth) {
            error = fmt::format("branches nest deeper than {} levels", kMaxBranchDepth);
            return false;
        }
        if (!j.is_object())
            return fail(where, "a branch is not an object");
        if (!member(j, "branch_name", where, &json::is_string, "a string", true))
            return false;
        if (!member(j, "open", where, &json::is_boolean, "a boolean", false))
            return false;
        if (!member(j, "color", where, &json::is_string, "a string", false))
            return false;
        if (!member(j, "variables", where, &json::is_array, "an array", false))
            return false;
        if (!member(j, "children", where, &json::is_array, "an array", false))
            return false;
        if (j.contains("variables")) {
            const json& variables = j["variables"];
            for (size_t i = 0; i < variables.size(); ++i) {
                if (!parameter(variables[i], fmt::format("{}/variables/{}", where, i)))
                    return false;
            }
        }
        if (j.contains("children")) {
            const json& children = j["children"];
            for (size_t i = 0; i < children.size(); ++i) {
                if (!branch(children[i], fmt::format("{}/children/{}", where, i), depth + 1))
                    return false;
            }
        }
        return true;
    }

    // A curve without "keys" is accepted whole and later reads as the default curve;
    // "interpolation" is checked only beside keys, and only for being a whole number.
    bool curve(const json& c, const std::string& where)
    {
        if (!c.is_object())
            return fail(where, "a curve is not an object");
        if (!c.contains("keys"))
            return true;
        if (!member(c, "keys", where, &json::is_array, "an array", true))
            return false;
        if (!member(c, "interpolation", where, &jsonIsWholeNumber, "an integer", true))
            return false;
        const json& keys = c["keys"];
        for (size_t i = 0; i < keys.size(); ++i) {
            std::string at = fmt::format("{}/keys/{}", where, i);
            if (!keys[i].is_object())
                return fail(at, "a key is not an object");
            if (!numbers(keys[i], at, {"x", "y"}))
                return false;
        }
        return true;
    }

private:
    bool parameter(const json& p, const std::string& where)
    {
        if (!p.is_object())
            return fail(where, "a parameter is not an object");
        if (!member(p, "name", where, &json::is_string, "a string", true))
            return false;
        if (!member(p, "type", where, &jsonIsWholeNumber, "an integer", true))
            return false;
        if (!member(p, "graph_exposed", where, &json::is_boolean, "a boolean", false))
            return false;
        if (!member(p, "uuid", where, &json::is_number_unsigned, "an unsigned integer", false))
            return false;
        // Example: kind 2 (Button), kind 3 or kind 40 needs no "value"; every other kind from 0 to
        // 12 must have an object with its kind's members.
        int32_t kind = toInt(p["type"]);
        bool hasValue = kind >= 0 && kind <= 12 && kind != int32_t(CvarType::Button) &&
                        kind != int32_t(CvarType::Unused);
        if (!hasValue)
            return true;
        if (!member(p, "value", where, &json::is_object, "an object", true))
            return false;
        const json& v = p["value"];
        std::string at = where + "/value";
        switch (CvarType(kind)) {
        case CvarType::Float:
        case CvarType::Int:
        case CvarType::Enum:
        case CvarType::Bool:
            return numbers(v, at, {"v"});
        case CvarType::Color:
            return numbers(v, at, {"r", "g", "b", "a"});
        case CvarType::Vec3:
            return numbers(v, at, {"x", "y", "z"});
        case CvarType::Vec2:
            return numbers(v, at, {"x", "y"});
        case CvarType::Curve:
            return curve(v, at);
        case CvarType::Material:
            return member(v, "material_name", at, &json::is_string, "a string", true);
        case CvarType::Resource:
            if (!member(v, "resource_name", at, &json::is_string, "a string", true) ||
                !member(v, "resource_type", at, &jsonIsWholeNumber, "an integer", true))
                return false;
            // The texture block is checked only for texture resources; on other resource types a
            // "texture" member is ignored here and by the reader.
            if (toInt(v["resource_type"]) == kTextureResource && v.contains("texture")) {
                if (!member(v, "texture", at, &json::is_object, "an object", true))
                    return false;
                std::string texture = at + "/texture";
                if (!member(v["texture"], "clip_01", texture, &jsonIsWholeNumber, "an integer", true))
                    return false;
                return numbers(v["texture"], texture, {"remap_from", "remap_to"});
            }
            return true;
        case CvarType::Text:
            return member(v, "text", at, &json::is_string, "a string", true);
        default:
            return true;
        }
    }
};

// ---- Applying a checked text ----

// Case-folded names of a branch's parameters, first occurrence wins, as the
// linear search of a declaration would find them.
class NameIndex {
public:
    // emplace keeps the first entry for a folded name, as the first match of a linear search
    // would.
    explicit NameIndex(const CvarTreeNode* branch)
    {
        m_names.reserve(branch->cvars.size());
        for (Cvar* cvar : branch->cvars)
            m_names.emplace(lowerAscii(cvar->name), cvar);
    }
    Cvar* find(const std::string& lowerName) const
    {
        auto found = m_names.find(lowerName);
        return found == m_names.end() ? nullptr : found->second;
    }
    // Adding each new record lets a later entry with the same name in the same list update it,
    // rather than make a second record.
    void add(std::string lowerName, Cvar* cvar) { m_names.emplace(std::move(lowerName), cvar); }

private:
    std::unordered_map<std::string, Cvar*> m_names;
};

void applyTextureSettings(Cvar* cvar, const json& value)
{
    // Resetting first keeps old settings from surviving when the file has no texture block.
    cvar->clip01 = 0;
    cvar->remapFrom = 0.0f;
    cvar->remapTo = 1.0f;
    if (toInt(value["resource_type"]) == kTextureResource && value.contains("texture")) {
        const json& texture = value["texture"];
        cvar->clip01 = toInt(texture["clip_01"]);
        cvar->remapFrom = toFloat(texture["remap_from"]);
        cvar->remapTo = toFloat(texture["remap_to"]);
    }
}

// Reads the members of the file's kind, not the record's type, so after a mismatch the record gets
// what the file holds for that kind.
void applyToExisting(Cvar* cvar, CvarType kind, const json& v)
{
    switch (kind) {
    case CvarType::Float:
    case CvarType::Bool: {
        float x = toFloat(v["v"]);
        cvar->value[0] = x;
        // A scalar saved for a vector parameter fills every component: v = 0.5 gives (0.5, 0.5,
        // 0.5).
        if (cvar->type == CvarType::Vec3) {
            cvar->value[1] = x;
            cvar->value[2] = x;
        } else if (cvar->type == CvarType::Vec2) {
            cvar->value[1] = x;
        }
        break;
    }
    case CvarType::Int:
    case CvarType::Enum:
        cvar->value[0] = toFloat(v["v"]);
        break;
    case CvarType::Color:
        cvar->value[0] = toFloat(v["r"]);
        cvar->value[1] = toFloat(v["g"]);
        cvar->value[2] = toFloat(v["b"]);
        cvar->value[3] = toFloat(v["a"]);
        break;
    case CvarType::Vec3:
        cvar->value[0] = toFloat(v["x"]);
        cvar->value[1] = toFloat(v["y"]);
        cvar->value[2] = toFloat(v["z"]);
        break;
    case CvarType::Vec2:
        cvar->value[0] = toFloat(v["x"]);
        cvar->value[1] = toFloat(v["y"]);
        break;
    case CvarType::Curve:
        // Replaces the whole curve; the previous one is freed.
        cvar->curve = CvarCurveFromJson(v);
        break;
    case CvarType::Material: {
        std::string materialName = v["material_name"].get<std::string>();
        // Resolved only when the record has a default material; the name is kept either way, so it
        // can be written back.
        if (cvar->defaultMaterial)
            cvar->material = materialAccessFind(materialAccessName(cvar->defaultMaterial), materialName);
        cvar->materialName = std::move(materialName);
        break;
    }
    case CvarType::Resource:
        cvar->text = v["resource_name"].get<std::string>();
        applyTextureSettings(cvar, v);
        break;
    case CvarType::Text:
        cvar->text = v["text"].get<std::string>();
        break;
    default:
        break;
    }
}

// Declares a loader-made record into the branch; false for kinds that carry
// no value (the record is then discarded).
bool declareNew(Cvar* cvar, const std::string& name, CvarType kind, const json& v, CvarTreeNode* branch)
{
    CvarDeclareKnownAbsent knownAbsent;
    switch (kind) {
    case CvarType::Float:
        // The file stores no range, so a loaded float gets 0 to 1 until a declaration claims it.
        CvarTreeRegisterFloat(cvar, name, toFloat(v["v"]), 0.0f, 1.0f, 2, branch);
        return true;
    case CvarType::Bool:
        CvarTreeRegisterBool(cvar, name, toFloat(v["v"]), 2, branch);
        return true;
    case CvarType::Int:
        CvarTreeRegisterInt(cvar, name, toInt(v["v"]), 2, branch);
        return true;
    case CvarType::Enum:
        // No choice list: its count is 0 and its chosen entry is null until claimed.
        CvarTreeRegisterEnum(cvar, name, nullptr, toInt(v["v"]), 2, branch);
        return true;
    case CvarType::Color:
        CvarTreeRegisterColor(cvar, name, {toFloat(v["r"]), toFloat(v["g"]), toFloat(v["b"]), toFloat(v["a"])}, 2,
                              branch);
        return true;
    case CvarType::Vec3:
        CvarTreeRegisterVec3(cvar, name, {toFloat(v["x"]), toFloat(v["y"]), toFloat(v["z"])}, 2, branch);
        return true;
    case CvarType::Vec2:
        CvarTreeRegisterVec2(cvar, name, {toFloat(v["x"]), toFloat(v["y"])}, 2, branch);
        return true;
    case CvarType::Curve:
        CvarTreeRegisterCurve(cvar, name, CvarCurveFromJson(v), 2, branch);
        return true;
    case CvarType::Material:
        CvarTreeRegisterMaterial(cvar, name, nullptr, 2, branch);
        cvar->materialName = v["material_name"].get<std::string>();
        return true;
    case CvarType::Resource:
        CvarTreeRegisterResource(cvar, name, v["resource_name"].get<std::string>(), toInt(v["resource_type"]), 2,
                                 branch);
        applyTextureSettings(cvar, v);
        return true;
    case CvarType::Text:
        CvarTreeRegisterText(cvar, name, v["text"].get<std::string>(), 2, branch);
        return true;
    default:
        return false;
    }
}

// An existing record is updated in place. A missing one is made, adopted by the branch, declared
// into it and indexed. If its kind carries no value, it is released again at once.
void applyParameter(const json& p, CvarTreeNode* branch, NameIndex& index, CvarLoadIds ids)
{
    std::string name = p["name"].get<std::string>();
    int32_t kind = toInt(p["type"]);
    bool exposed = p.value("graph_exposed", false);
    uint64_t uuid = p.contains("uuid") ? p["uuid"].get<uint64_t>() : 0;
    static const json kNoValue = json::object();
    const json& value = p.contains("value") ? p["value"] : kNoValue;

    std::string lowerName = lowerAscii(name);
    Cvar* cvar = index.find(lowerName);
    // Only a warning: the existing record keeps its type.
    if (cvar && int32_t(cvar->type) != kind) {
        LOG_WARNING_AT("CvarTreeLoadFromJson", "Mismatch loaded variable type %d vs existing %d for variable %s", kind,
                       int32_t(cvar->type), name.c_str());
    }

    std::unique_ptr<Cvar> made;
    if (!cvar) {
        made = std::make_unique<Cvar>();
        made->loaderAllocated = 1;
        cvar = made.get();
    }
    // A missing id keeps the parameter's own: 0 never names anything.
    if (uuid != 0)
        cvar->uuid = ids == CvarLoadIds::Fresh ? nextUniqueId() : uuid;
    cvar->graphExposed = exposed ? 1 : 0;

    if (!made) {
        applyToExisting(cvar, CvarType(kind), value);
        return;
    }
    // Adopted before declaring, so the branch owns the record by the time the declaration lists
    // it.
    Cvar* adopted = branch->AdoptCvar(std::move(made));
    if (!declareNew(adopted, name, CvarType(kind), value, branch)) {
        // The handed-back pointer is dropped at once, destroying the record and running the
        // destroy callbacks.
        branch->ReleaseCvar(adopted);
        return;
    }
    // Set after declaring; CvarTreePrune later detaches every record that is still unclaimed.
    adopted->unclaimed = 1;
    index.add(std::move(lowerName), adopted);
}

void applyBranch(const json& j, CvarTreeNode* start, int depth, CvarLoadIds ids)
{
    const std::string& branchName = j["branch_name"].get_ref<const std::string&>();
    bool open = j.value("open", false);
    std::string color = j.contains("color") ? j["color"].get<std::string>() : "#00000000";

    CvarTreeNode* target = nullptr;
    bool madeCurrent = false;
    // Only the document's top branch, when its name matches, loads into the start node itself. Any
    // other branch goes into the child of that name, made when missing, and is current while its
    // contents load.
    if (depth == 0 && start->name == branchName) {
        target = start;
    } else {
        for (CvarTreeNode* child : start->children) {
            if (child->name == branchName) {
                target = child;
                break;
            }
        }
        if (!target)
            target = start->AdoptChild(std::make_unique<CvarTreeNode>(branchName, start));
        cvarTreeCurrent = target;
        madeCurrent = true;
    }

    target->open = open ? 1 : 0;
    // Channels it cannot read stay 0: "#ff8000" gives (1, 128/255 ≈ 0.502, 0, 0), so alpha is 0.
    unsigned channels[4] = {0, 0, 0, 0};
    // Text after the number sign; stops at the first channel it cannot read.
    std::sscanf(color.empty() ? "" : color.c_str() + 1, "%02x%02x%02x%02x", &channels[0], &channels[1], &channels[2],
                &channels[3]);
    for (int i = 0; i < 4; ++i)
        target->color[i] = float(channels[i]) / 255.0f;

    if (j.contains("variables")) {
        // Built once per branch from its current list, then extended as records are made.
        NameIndex index(target);
        for (const json& p : j["variables"])
            applyParameter(p, target, index, ids);
    }
    if (j.contains("children")) {
        for (const json& child : j["children"])
            applyBranch(child, target, depth + 1, ids);
    }
    // Pop moves the cursor to the target's parent, the node this call started from.
    if (madeCurrent)
        CvarTreePopBranch();
}

// ---- Writing ----

std::string colorText(const float color[4])
{
    int channels[4];
    for (int i = 0; i < 4; ++i) {
        // Cut toward zero, clamped; NaN reads as 0.
        channels[i] = CvarToInt(color[i] * 255.0f, 0, 255, 0);
    }
    // Room for the number sign, eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x%02x", channels[0], channels[1], channels[2], channels[3]);
    return text;
}

// Kinds without a value give null, which parameterToJson turns into a missing "value". Int and
// Enum are written as the stored float.
json valueToJson(const Cvar* cvar)
{
    const float* v = cvar->value;
    switch (cvar->type) {
    case CvarType::Float:
    case CvarType::Int:
    case CvarType::Enum:
    case CvarType::Bool:
        return {{"v", CvarFloatToJson(v[0])}};
    case CvarType::Color:
        return {{"r", CvarFloatToJson(v[0])}, {"g", CvarFloatToJson(v[1])}, {"b", CvarFloatToJson(v[2])},
                {"a", CvarFloatToJson(v[3])}};
    case CvarType::Vec3:
        return {{"x", CvarFloatToJson(v[0])}, {"y", CvarFloatToJson(v[1])}, {"z", CvarFloatToJson(v[2])}};
    case CvarType::Vec2:
        return {{"x", CvarFloatToJson(v[0])}, {"y", CvarFloatToJson(v[1])}};
    case CvarType::Curve:
        return CvarCurveToJson(cvar->curve.get());
    case CvarType::Material:
        // A chosen material's name wins; otherwise the name read from the file is written back
        // unchanged.
        return {{"material_name", cvar->material ? materialAccessName(cvar->material) : cvar->materialName}};
    case CvarType::Resource: {
        json value = {{"resource_name", cvar->text}, {"resource_type", cvar->resourceType}};
        // Mirrors the reader: only texture resources write the block.
        if (cvar->resourceType == kTextureResource) {
            value["texture"] = {{"clip_01", cvar->clip01},
                                {"remap_from", CvarFloatToJson(cvar->remapFrom)},
                                {"remap_to", CvarFloatToJson(cvar->remapTo)}};
        }
        return value;
    }
    case CvarType::Text:
        return {{"text", cvar->text}};
    default:
        return nullptr;
    }
}

json parameterToJson(const Cvar* cvar)
{
    json p = json::object();
    // Written only when set; the reader defaults them to false and 0.
    if (cvar->graphExposed)
        p["graph_exposed"] = true;
    p["name"] = cvar->name;
    p["type"] = int32_t(cvar->type);
    if (cvar->uuid != 0)
        p["uuid"] = cvar->uuid;
    json value = valueToJson(cvar);
    if (!value.is_null())
        p["value"] = std::move(value);
    return p;
}

json branchToJson(const CvarTreeNode* node)
{
    json j = json::object();
    j["branch_name"] = node->name;
    j["color"] = colorText(node->color);
    j["open"] = node->open != 0;
    json variables = json::array();
    for (const Cvar* cvar : node->cvars) {
        if (!cvar->labelOnly)
            variables.push_back(parameterToJson(cvar));
    }
    // Empty arrays are left out; the reader treats a missing array as empty.
    if (!variables.empty())
        j["variables"] = std::move(variables);
    json children = json::array();
    for (const CvarTreeNode* child : node->children) {
        if (child->save)
            children.push_back(branchToJson(child));
    }
    if (!children.empty())
        j["children"] = std::move(children);
    return j;
}

bool isAbsolutePath(std::string_view path)
{
    // A drive letter with either separator, or a leading slash, counts as absolute; anything else
    // is joined to the data directory.
    return path.find(":\\") != std::string_view::npos || path.find(":/") != std::string_view::npos ||
           (!path.empty() && path[0] == '/');
}

}  // namespace

// ---- Public operations ----

std::string CvarTreeToJson(const CvarTreeNode* node)
{
    // Empty text for a null node or one whose save flag is cleared.
    if (!node || !node->save)
        return {};
    // Invalid UTF-8 in a name or text is replaced rather than thrown, so one
    // bad string cannot stop the other files from being saved.
    return branchToJson(node).dump(4, ' ', false, json::error_handler_t::replace);
}

bool CvarTreeSave(const CvarTreeNode* node, std::string_view path)
{
    if (!node)
        return false;
    std::string fullPath = isAbsolutePath(path) ? std::string(path) : dataJoinPath(path);
    std::string text = CvarTreeToJson(node);
    LOG_INFO("Saving cvar tree node <%s> to <%s>", node->name.c_str(), fullPath.c_str());
    // The containment check applies only to relative paths and runs on the text as given, before
    // joining.
    if (!isAbsolutePath(path) && !dataCheckContainedPath(path))
        return false;
    if (!heldFileSave(fullPath, text, DataLink::Follow)) {
        LOG_ERROR("Failed to open file. Aborting");
        return false;
    }
    return true;
}

bool CvarTreeLoad(std::string_view path)
{
    LOG_INFO("Loading cvar tree from <%s>", dataJoinPath(path).c_str());
    DataBuffer buffer = heldFileLoad(path);
    if (!buffer) {
        LOG_ERROR("Failed to load cvar file <%.*s>", int(path.size()), path.data());
        return false;
    }
    std::string error;
    if (CvarTreeLoadFromJson(buffer.view(), 0, nullptr, CvarLoadIds::Keep, &error))
        return true;
    // The parameters are written back at close: keep what the user had.
    heldFileAdd(path, error);
    return false;
}

CvarTreeNode* CvarTreeLoadFromJson(std::string_view text, int32_t mode, CvarTreeNode* node, CvarLoadIds ids,
                                   std::string* error)
{
    std::string ignored;
    std::string& why = error ? *error : ignored;
    // Mode 0 loads into the root, mode 2 into the given node, and any other mode into the current
    // branch.
    CvarTreeNode* start = mode == 0 ? &cvarTreeRoot : mode == 2 ? node : cvarTreeCurrent;
    if (!start) {
        why = "no branch to load into";
        LOG_ERROR("No branch given to load a cvar tree into");
        return nullptr;
    }
    json document;
    // A text that fails to parse or check leaves the tree untouched.
    if (!jsonParseDocument(text, &document, &why)) {
        LOG_ERROR("Failed to parse cvar tree: %s", why.c_str());
        return nullptr;
    }
    Validator validator;
    if (!validator.branch(document, "", 0)) {
        why = validator.error;
        LOG_ERROR("Malformed cvar tree: %s", validator.error.c_str());
        return nullptr;
    }
    // If applying throws, changes made so far remain; only the cursor is restored.
    CvarTreeNode* previous = cvarTreeCurrent;
    try {
        applyBranch(document, start, 0, ids);
    } catch (const std::exception& e) {
        cvarTreeCurrent = previous;
        why = e.what();
        LOG_ERROR("Failed to load cvar tree: %s", e.what());
        return nullptr;
    }
    return start;
}

bool CvarTreeCheckJson(const nlohmann::json& value, std::string* error, const std::string& where)
{
    // Checks a branch value under a caller-given path prefix, without applying anything.
    Validator validator;
    if (validator.branch(value, where, 0))
        return true;
    if (error)
        *error = validator.error;
    return false;
}

nlohmann::json CvarCurveToJson(const CvarCurve* curve)
{
    static const CvarCurve kEmpty;
    // A null curve is written like a default one: linear interpolation and no keys, which reads
    // back as the default curve.
    if (!curve)
        curve = &kEmpty;
    json c = {{"interpolation", curve->interpolation}};
    if (!curve->points.empty()) {
        json keys = json::array();
        for (const auto& [x, y] : curve->points)
            keys.push_back({{"x", CvarFloatToJson(x)}, {"y", CvarFloatToJson(y)}});
        c["keys"] = std::move(keys);
    }
    return c;
}

json CvarFloatToJson(float value)
{
    // JSON has no infinity; ±1e39 lies beyond float range, so CvarFloatFromJson reads it back as
    // infinity.
    if (std::isinf(value))
        return value > 0 ? 1e39 : -1e39;
    // nlohmann writes NaN as null.
    return double(value);
}

float CvarFloatFromJson(const json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0f : 0.0f;
    // Null, which is how NaN was written, reads back as NaN, so NaN survives a save.
    if (!value.is_number())
        return std::numeric_limits<float>::quiet_NaN();
    const double number = value.get<double>();
    // 2^128 is the first power of two beyond float range: magnitudes below it convert, and larger
    // ones, such as 1e39, become infinity instead of an undefined cast.
    if (std::isnan(number) || std::fabs(number) < 0x1p128)
        return float(number);
    return number > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

std::unique_ptr<CvarCurve> CvarCurveFromJson(const nlohmann::json& value)
{
    Validator validator;
    // Checked again, since callers may pass a value the tree check never saw; a malformed curve
    // gives null.
    if (!validator.curve(value, "")) {
        LOG_ERROR("Malformed curve: %s", validator.error.c_str());
        return nullptr;
    }
    auto curve = std::make_unique<CvarCurve>();
    if (!value.contains("keys")) {
        // The default of a curve saved without keys: y is 0 at both ends.
        curve->points = {{0.0f, 0.0f}, {1.0f, 0.0f}};
        curve->interpolation = CurveLinear;
        return curve;
    }
    for (const json& key : value["keys"])
        curve->points.emplace_back(toFloat(key["x"]), toFloat(key["y"]));
    // Any whole number is kept; the interpolation code is not checked against the known codes.
    curve->interpolation = toInt(value["interpolation"]);
    return curve;
}
