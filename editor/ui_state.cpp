/*
 * Loads and saves the renderer's view settings (debug output, bounding-box mode, main view) as
 * ui_state.json in the current project's folder. Loading parses the file, checks the whole
 * document with UiStateCheck and only then applies it; a file that fails either step is logged and
 * handed to heldFileAdd with the error. Saving rebuilds the document from rendererViewSettings and
 * passes it to heldFileSave; loading registers the save as a shutdown callback.
 */
#include "editor/ui_state.h"

#include "app/shutdown.h"
#include "engine/data.h"
#include "engine/log.h"
#include "graph/held_files.h"
#include "graph/json_check.h"
#include "graph/json_text.h"
#include "graph/project.h"
#include "renderer/view_settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace {

using json = nlohmann::json;

std::string uiStatePath()
{
    // Dereferences CurrentProject, which both callers check first; a project at path p gives
    // p/ui_state.json.
    return fmt::format("{0}/ui_state.json", CurrentProject->path);
}

// The whole document is checked before any value is taken, so a bad file
// changes nothing.
class UiStateCheck : public JsonCheck {
public:
    bool check(const json& document)
    {
        if (!document.is_object())
            return fail("", "the document is not an object");
        // Either section may be absent; the contains checks below skip what is missing.
        if (!member(document, "opengl", "", &json::is_object, "an object", false) ||
            !member(document, "rendering", "", &json::is_object, "an object", false))
            return false;
        if (document.contains("opengl") &&
            !member(document["opengl"], "debug", "/opengl", &json::is_boolean, "a boolean", false))
            return false;
        if (document.contains("rendering")) {
            const json& rendering = document["rendering"];
            return integer(rendering, "bbox", "/rendering") && integer(rendering, "main", "/rendering");
        }
        return true;
    }

private:
    bool integer(const json& object, const char* key, const std::string& where)
    {
        if (!member(object, key, where, &jsonIsWholeNumber, "an integer", false))
            return false;
        if (!object.contains(key))
            return true;
        // Exact for every whole number within 32 bits, however it is written.
        const double value = object[key].get<double>();
        // Example: 3000000000 is a whole number but above 2147483647, so the check fails and the
        // document is ignored.
        bool fits = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
        return fits || fail(where, fmt::format("\"{}\" is out of range", key));
    }
};

void applyUiState(const json& document)
{
    RendererViewSettings& settings = rendererViewSettings;
    auto opengl = document.find("opengl");
    // Debug becomes false when the file lacks it, while a missing bbox or main keeps its current
    // value.
    settings.debug = opengl != document.end() && opengl->contains("debug") && (*opengl)["debug"].get<bool>();
    auto rendering = document.find("rendering");
    if (rendering == document.end())
        return;
    if (rendering->contains("bbox"))
        settings.bboxMode = (*rendering)["bbox"].get<int32_t>();
    if (rendering->contains("main"))
        settings.mainView = (*rendering)["main"].get<int32_t>();
}

void loadUiState(const std::string& path)
{
    const std::string fullPath = dataJoinPath(path);
    LOG_INFO_AT("ui_load_cvar_status", "Loading ui_state.json file from %s", fullPath.c_str());
    FileStat status;
    // A missing file is not an error: the settings keep their values.
    if (!dataFileStat(path, &status))
        return;
    DataBuffer file = heldFileLoad(path);
    if (!file)
        return;
    json document;
    std::string error;
    UiStateCheck check;
    if (!jsonParseDocument(file.view(), &document, &error)) {
        LOG_WARNING_AT("ui_load_cvar_status", "Ignoring %s: %s", fullPath.c_str(), error.c_str());
        heldFileAdd(path, error);
    } else if (!check.check(document)) {
        LOG_WARNING_AT("ui_load_cvar_status", "Ignoring %s: %s", fullPath.c_str(), check.error.c_str());
        heldFileAdd(path, check.error);
    } else {
        applyUiState(document);
    }
}

}  // namespace

void ui_load_cvar_status()
{
    if (CurrentProject)
        loadUiState(uiStatePath());
    // Registered even without a current project; the save then returns at once.
    RegisterShutdownCallback(ui_save_cvar_status);
}

void ui_save_cvar_status()
{
    if (!CurrentProject)
        return;
    const RendererViewSettings& settings = rendererViewSettings;
    json document;
    // nlohmann::json keeps object keys sorted, so the file lists opengl before rendering and bbox
    // before main.
    document["rendering"]["bbox"] = settings.bboxMode;
    document["rendering"]["main"] = settings.mainView;
    document["opengl"]["debug"] = settings.debug;
    heldFileSave(dataJoinPath(uiStatePath()), document.dump(4), DataLink::Follow);
}
