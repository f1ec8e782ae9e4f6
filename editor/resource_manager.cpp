/*
 * Draws the Resource Manager window and carries out its actions on the current resource storage.
 * Each frame it lists objects, scenes, environment maps and images, then adds any files dropped
 * since the last frame. It also draws the separate "Replace..." browser window. The per-window
 * ResourceManagerState ties these together: the shared list of dropped files, the folder-opening
 * function, the browser's fields and the last save report. Dropped files are sorted into kinds by
 * extension and loaded into storage. Replacing an image loads the new file, points every component
 * parameter naming the old record at the new one, and only then removes the old record.
 */
#include "editor/resource_manager.h"

#include "app/seams.h"
#include "editor/gltf_scene_graph.h"
#include "editor/model_import_seam.h"
#include "editor/ui.h"
#include "engine/api/cubemap.h"
#include "engine/api/gl_debug.h"
#include "engine/api/image_file.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/event_log.h"
#include "engine/log.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "scene/geometry.h"
#include "scene/gltf_import.h"
#include "scene/model_import.h"
#include "scene/object.h"

#include <glbinding/gl/enum.h>
#include <fmt/format.h>
#include <imgui_stdlib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

// Handed to posix_spawnp so the opener inherits the editor's environment.
extern char** environ;

namespace {

// Longer joined paths are refused rather than cut.
constexpr size_t kMaxPathLength = 4095;
// Every thumbnail is this many pixels tall; its width follows the image's aspect.
constexpr float kThumbnailHeight = 64.0f;

// ---- Paths ----

// The assets folder joined with a relative path; empty after a logged error
// when the result would be too long.
std::string fullPathOf(const std::string& relativePath)
{
    std::string joined = dataJoinPath(relativePath);
    // For example, a joined path of 4096 characters is refused and one of 4095 is returned.
    if (joined.size() > kMaxPathLength) {
        LOG_ERROR("Path too long (%zu characters): <%s>", joined.size(), relativePath.c_str());
        return {};
    }
    return joined;
}

// The text after the last '/', or the whole path when there is none: "scenes/a.gltf" gives
// "a.gltf".
std::string afterLastSlash(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension includes its dot and is lowered byte by byte: "Wood.PNG" gives ".png", and a name
// without an extension gives an empty string.
std::string lowerExtension(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// ---- Opening a folder ----

bool spawnOpener(const std::vector<std::string>& arguments)
{
    // The first argument names the program, which posix_spawnp looks up on PATH. argv points into
    // the callers' strings, which live through the spawn call.
    if (arguments.empty())
        return false;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // exec-style argument arrays must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns its error number rather than setting errno, so that number is what
    // strerror reads.
    const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        LOG_ERROR("Cannot start %s: %s", argv[0], std::strerror(error));
        return false;
    }
    // Reaped out of the way: the opener may keep running as long as it likes.
    std::thread([pid] {
        int status = 0;
        // Only this detached thread blocks; the exit status is not looked at.
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

// ---- Textures ----

void labelTexture(GFXAPI::Texture* texture, const std::string& label)
{
    // A texture with no GL name has no GL object yet, so there is nothing to label.
    if (texture && texture->glName)
        GFXAPI::glLabelObject(gl::GL_TEXTURE, texture->glName, label);
}

// A file image, mip-mapped, on the GPU and labelled; null after a logged error.
GFXAPI::Texture* loadImage(const std::string& relativePath, const std::string& label)
{
    GFXAPI::Texture* texture = GFXAPI::txtLoad(relativePath);
    if (!texture) {
        LOG_ERROR("Could not load the image <%s>", relativePath.c_str());
        // The event log line is what the user sees; the LOG_ERROR line goes to the log.
        EventLog::AddLogLine("Could not load the image <%s>", relativePath.c_str());
        return nullptr;
    }
    GFXAPI::txtGenerateMipMaps(texture);
    // Uploaded only when loading did not already give it a GL name, so the label below has an
    // object to name.
    if (!texture->glName)
        GFXAPI::txtUpload(texture);
    labelTexture(texture, label);
    return texture;
}

// A reloaded image's previous texture is left alone, as components may still
// draw with it; it is held here for the rest of the run.
void retireTexture(GFXAPI::Texture* texture)
{
    // The list is heap-made and never destroyed, so the held textures outlive static destruction
    // at exit.
    static std::vector<GFXAPI::Texture*>& retired = *new std::vector<GFXAPI::Texture*>;
    if (texture)
        retired.push_back(texture);
}

// Loads the record's file again into a new texture that becomes its object.
bool reloadImage(ResourceRecord* record, const std::string& relativePath)
{
    // The new texture is labelled with the record's name, not the path. On failure the record
    // keeps its old texture.
    GFXAPI::Texture* reloaded = loadImage(relativePath, record->name);
    if (!reloaded)
        return false;
    // The old texture is retired only once the new one has loaded.
    retireTexture(static_cast<GFXAPI::Texture*>(record->object));
    record->object = reloaded;
    return true;
}

// A new texture record holding the texture, with the path as its name and
// file. A taken name keeps its record; the new one is made all the same.
ResourceRecord* addImageRecord(ResourceManagerStorage* storage, const std::string& relativePath,
                               GFXAPI::Texture* texture)
{
    ResourceRecord* record = ResourceManagerStorage::AddTexture(storage, relativePath, texture);
    // A non-empty path is what gives the record its Del, Reload, Open and Replace buttons in the
    // Images section.
    record->path = relativePath;
    return record;
}

bool saveProjectResources()
{
    // With no project loaded nothing is written. Otherwise the file is resources.json in the
    // project's folder, and a join that is too long also gives false.
    if (!CurrentProject)
        return false;
    const std::string path = fullPathOf(CurrentProject->path + "/resources.json");
    return !path.empty() && ResourceManagerStorage::SaveJson(path);
}

bool callImport(bool (*import)(const std::string&), const char* what, const std::string& path)
{
    // A seam member may be null; the warning names the operation by `what` and the refused path.
    if (!import) {
        LOG_WARNING("No %s for <%s>: the model importer is not available", what, path.c_str());
        return false;
    }
    return import(path);
}

// ---- Sections ----

void drawObjects()
{
    // Unlike the other sections, this header starts closed.
    if (!ImGui::CollapsingHeader("Objects"))
        return;
    // ImGui wants EndTable only after BeginTable returned true, so returning here is enough.
    if (!ImGui::BeginTable("Objects", 5, ImGuiTableFlags_RowBg))
        return;
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 100.0f);
    ImGui::TableSetupColumn("Faces", ImGuiTableColumnFlags_WidthStretch, 15.0f);
    ImGui::TableSetupColumn("Vectices", ImGuiTableColumnFlags_WidthStretch, 15.0f);
    ImGui::TableSetupColumn("Surfaces", ImGuiTableColumnFlags_WidthStretch, 5.0f);
    ImGui::TableSetupColumn("##Act", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableHeadersRow();
    for (ResourceHead* head : ResourceManagerStorage::GetAllOfType(CurrentStorage, PinType::Object)) {
        auto* record = static_cast<ResourceRecord*>(head);
        const auto* object = static_cast<const Object*>(record->object);
        // Keyed by the record's address, so each row's "Del" button has its own id.
        ImGui::PushID(record);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        if (object && object->geometry) {
            const Geometry& geometry = *object->geometry;
            // Three indices per triangle, summed over the slots: slots of 100 and 50 triangles
            // show 450. The 64-bit sum cannot overflow for 32-bit counts.
            uint64_t indices = 0;
            for (const auto& slot : geometry.slots)
                indices += uint64_t(slot->triangleCount) * 3;
            ImGui::Text("%s", record->name.c_str());
            ImGui::TableNextColumn();
            ImGui::Text("%7llu", static_cast<unsigned long long>(indices));
            ImGui::TableNextColumn();
            ImGui::Text("%7u", geometry.vertexCount);
            ImGui::TableNextColumn();
            ImGui::Text("%3zu", geometry.slots.size());
            ImGui::TableNextColumn();
        } else {
            ImGui::Text("%s (Failed to load)", record->name.c_str());
            // Jumps to the action column so "Del" lines up when the stat cells stay empty.
            ImGui::TableSetColumnIndex(4);
        }
        if (ImGui::Button("Del"))
            ResourceManagerStorage::Remove(CurrentStorage, record);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void drawScenes(const ResourceManagerState* state)
{
    if (!ImGui::CollapsingHeader("Scenes", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    if (!ImGui::BeginTable("Scenes", 3, ImGuiTableFlags_RowBg))
        return;
    ImGui::TableSetupColumn("Load On Startup", ImGuiTableColumnFlags_WidthStretch, 10.0f);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 100.0f);
    ImGui::TableSetupColumn("#Act", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableHeadersRow();
    const ModelImportSeam& import = modelImportSeam();
    for (ResourceHead* head : ResourceManagerStorage::GetAllOfType(CurrentStorage, PinType::SceneUri)) {
        auto* record = static_cast<SceneUriRecord*>(head);
        // Keyed by the record's name, so each row's buttons have their own ids.
        ImGui::PushID(record->name.c_str());
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Edits the record's flag directly; nothing else is written here.
        ImGui::Checkbox("##Auto", &record->loadOnStartup);
        ImGui::TableNextColumn();
        ImGui::Text("%s", record->path.c_str());
        ImGui::TableNextColumn();
        // Each of the first three buttons hands the scene's path to one seam function; a missing
        // one only logs a warning.
        if (ImGui::Button("Add"))
            callImport(import.addSceneToGraph, "scene import", record->path);
        ImGui::SameLine();
        if (ImGui::Button("Load Resources"))
            callImport(import.loadSceneResources, "resource import", record->path);
        ImGui::SameLine();
        if (ImGui::Button("Reload Objects"))
            callImport(import.reloadSceneObjects, "object reload", record->path);
        ImGui::SameLine();
        if (ImGui::Button("Open In Explorer"))
            resourceOpenInExplorer(state, record->path);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void drawEnvironmentMaps()
{
    if (!ImGui::CollapsingHeader("Enviroment maps", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    // Names only; this section has no actions.
    for (ResourceHead* head : ResourceManagerStorage::GetAllOfType(CurrentStorage, PinType::EnvironmentMap))
        ImGui::Text("%s", head->name.c_str());
}

// `storage` holds the name, so the returned pointer stays valid until `storage` changes. The
// caller reuses one string for the whole loop.
const char* formatName(const GFXAPI::Texture* texture, std::string& storage)
{
    if (!texture)
        return "NULL";
    const GFXAPI::ImageType type = GFXAPI::txtGetImageType(texture);
    if (type == GFXAPI::DEPTH32F_STENCIL8)
        return "d32_s8";
    storage = GFXAPI::imgGetInternalImageTypeName(type);
    return storage.c_str();
}

void drawThumbnails(GFXAPI::Texture* texture, uint32_t width, uint32_t height)
{
    // A texture not yet on the GPU is uploaded the first time it is drawn.
    if (!texture->glName)
        GFXAPI::txtUpload(texture);
    const ImVec2 size = resourceThumbnailSize(width, height);
    // File images store their top row first; render targets are upside down.
    const ImVec2 uv0 = texture->fromFile ? ImVec2(0.0f, 0.0f) : ImVec2(0.0f, 1.0f);
    const ImVec2 uv1 = texture->fromFile ? ImVec2(1.0f, 1.0f) : ImVec2(1.0f, 0.0f);
    // The renderer backend takes the GL texture name as the ImGui texture id.
    const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->glName));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The second thumbnail sits 10 pixels to the right of the first.
    const ImVec2 second(at.x + size.x + 10.0f, at.y);
    // Long lists: only the thumbnails on screen reach the draw list.
    if (ImGui::IsRectVisible(ImVec2(2.0f * size.x + 10.0f, size.y))) {
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        // The first without alpha, the second with it.
        drawList->AddCallback(DisableBlendCallback, nullptr);
        drawList->AddImage(id, at, ImVec2(at.x + size.x, at.y + size.y), uv0, uv1);
        drawList->AddCallback(EnableBlendCallback, nullptr);
        drawList->AddImage(id, second, ImVec2(second.x + size.x, second.y + size.y), uv0, uv1);
    }
    // Reserves the space even when nothing was drawn, so the layout and scroll height stay the
    // same.
    ImGui::Dummy(size);
}

void drawImages(ResourceManagerState* state)
{
    if (!ImGui::CollapsingHeader("Images", ImGuiTreeNodeFlags_DefaultOpen))
        return;
    if (!ImGui::BeginTable("Images", 1, ImGuiTableFlags_RowBg))
        return;
    ImGui::TableSetupColumn("##Image", ImGuiTableColumnFlags_WidthStretch, 100.0f);
    ImGui::TableHeadersRow();
    // A single row and cell holds every image entry.
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    std::string formatText;
    for (ResourceHead* head : ResourceManagerStorage::GetAllOfType(CurrentStorage, PinType::Texture)) {
        auto* record = static_cast<ResourceRecord*>(head);
        auto* texture = static_cast<GFXAPI::Texture*>(record->object);
        // The format is read before the buttons, from the texture the record had when the loop
        // reached it.
        const char* format = formatName(texture, formatText);
        // Only records with a file path get buttons.
        if (!record->path.empty()) {
            ImGui::PushID(record->name.c_str());
            if (ImGui::Button("Del"))
                record->path.clear();
            ImGui::SameLine();
            if (ImGui::Button("Reload")) {
                reloadImage(record, record->path);
            }
            ImGui::SameLine();
            if (ImGui::Button("Open In Explorer"))
                resourceOpenInExplorer(state, record->path);
            ImGui::SameLine();
            if (ImGui::Button("Replace...") && !record->path.empty()) {
                // The browser opens on the image's own folder with its file picked.
                // "textures/wood.png" gives folder "textures" and file "wood.png"; a top-level
                // file gives an empty folder, shown as ".".
                ReplaceImageBrowser& browser = state->browser;
                browser.open = true;
                browser.storage = CurrentStorage;
                browser.record = record;
                const std::filesystem::path current(record->path);
                browser.folder = current.parent_path().generic_string();
                browser.file = current.filename().string();
                browser.failure.clear();
            }
            ImGui::PopID();
            ImGui::SameLine();
            // Read again because Reload may have given the record a new texture this frame.
            texture = static_cast<GFXAPI::Texture*>(record->object);
        }
        if (texture) {
            // The size comes from the first image when there is one, otherwise from the texture
            // itself.
            const GFXAPI::Image* image = texture->images.empty() ? nullptr : texture->images[0];
            const uint32_t width = image ? image->width : texture->width;
            const uint32_t height = image ? image->height : texture->height;
            ImGui::Text("[%s][%u x %u]%s", format, width, height, record->name.c_str());
            drawThumbnails(texture, width, height);
        } else {
            ImGui::Text("[No Texture Attached]%s", record->name.c_str());
        }
    }
    ImGui::EndTable();
}

// ---- "Replace..." browser ----

void drawReplaceBrowser(ReplaceImageBrowser& browser)
{
    if (!browser.open)
        return;
    // Applies only when ImGui has no saved size for this window.
    ImGui::SetNextWindowSize(ImVec2(420.0f, 360.0f), ImGuiCond_FirstUseEver);
    // The title bar's close button clears `open`. ImGui wants End after every Begin, whichever way
    // Begin returned.
    if (ImGui::Begin("Replace Image", &browser.open)) {
        ImGui::Text("Folder: %s", browser.folder.empty() ? "." : browser.folder.c_str());
        // The negative height leaves room for two rows: the file field and the buttons.
        ImGui::BeginChild("Files", ImVec2(0.0f, -2.0f * ImGui::GetFrameHeightWithSpacing()), true);
        // ".." is offered only below the assets root. "textures/wood" goes up to "textures", and
        // "textures" goes up to the empty root.
        if (!browser.folder.empty() && ImGui::Selectable("..")) {
            browser.folder = std::filesystem::path(browser.folder).parent_path().generic_string();
        }
        std::error_code error;
        // The folder is listed again every frame.
        const std::string folder = fullPathOf(browser.folder);
        std::vector<std::filesystem::directory_entry> entries;
        if (!folder.empty()) {
            // An unreadable folder leaves the listing empty rather than throwing.
            for (const auto& entry : std::filesystem::directory_iterator(folder, error))
                entries.push_back(entry);
        }
        // Sorted by file name so the order stays put from frame to frame.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().string();
            // A failed check counts as not a directory.
            if (entry.is_directory(error)) {
                if (ImGui::Selectable((name + "/").c_str()))
                    browser.folder = browser.folder.empty() ? name : browser.folder + "/" + name;
            } else if (lowerExtension(name) == ".png") {
                if (ImGui::Selectable(name.c_str(), name == browser.file))
                    browser.file = name;
            }
        }
        ImGui::EndChild();
        ImGui::InputText("File", &browser.file);
        if (ImGui::Button("Replace") && !browser.file.empty()) {
            // On success the browser closes; on failure it stays open and shows the message.
            const std::string path = browser.folder.empty() ? browser.file : browser.folder + "/" + browser.file;
            browser.failure.clear();
            if (resourceReplaceImage(browser.storage, browser.record, path, &browser.failure))
                browser.open = false;
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            browser.open = false;
        DrawFailureText(browser.failure);
    }
    ImGui::End();
}

void handleDroppedFiles(ResourceManagerState* state)
{
    // A state with no dropped-file list takes no drops.
    if (!state->dropped)
        return;
    std::vector<std::string> dropped;
    // The shared list is emptied before the files are handled, so each file is processed once.
    dropped.swap(*state->dropped);
    for (const std::string& path : dropped)
        resourceAddDroppedFile(path);
}

}  // namespace

// ---- Seam and state ----

ModelImportSeam& modelImportSeam()
{
    // A function-local static, made on first use. The lambda adapts the LWO loader, which takes a
    // C string, to a std::string parameter. The reference returned is mutable.
    static ModelImportSeam seam{graph_load_scene, scene_load_gltf, scene_load_gltf_meshes,
                                [](const std::string& path) { return entLoadLWO(path.c_str()); }};
    return seam;
}

ResourceManagerState* ResourceManagerStateCreate()
{
    // The caller owns the state. It reads the global DroppedFiles list and opens folders with
    // spawnOpener.
    auto* state = new ResourceManagerState();
    state->dropped = &DroppedFiles;
    state->openFolder = spawnOpener;
    return state;
}

// ---- Pieces ----

DroppedFileKind resourceDroppedFileKind(const std::string& path)
{
    // Unlisted extensions, or none at all, count as models: "Scene.GLTF" is a scene, "mesh.glb" a
    // model.
    const std::string extension = lowerExtension(path);
    if (extension == ".png" || extension == ".jpg")
        return DroppedFileKind::Image;
    if (extension == ".hdr")
        return DroppedFileKind::EnvironmentMap;
    if (extension == ".gltf")
        return DroppedFileKind::Scene;
    return DroppedFileKind::Model;
}

ImVec2 resourceThumbnailSize(uint32_t width, uint32_t height)
{
    // The aspect is clamped to 1/4 through 4. 512x256 gives 128x64, 4096x64 clamps to 256x64, and
    // a height of 0 gives 64x64.
    const float aspect = height > 0 ? std::clamp(float(width) / float(height), 0.25f, 4.0f) : 1.0f;
    return ImVec2(kThumbnailHeight * aspect, kThumbnailHeight);
}

bool resourceOpenInExplorer(const ResourceManagerState* state, const std::string& relativePath)
{
    // Refused when the path is too long, there is no state, or there is no opener.
    const std::string file = fullPathOf(relativePath);
    if (file.empty() || !state || !state->openFolder)
        return false;
    std::filesystem::path parent = std::filesystem::path(file).parent_path();
    // A path with no parent opens the current folder.
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    std::error_code error;
    // A failed check counts as not a directory, so it is logged and refused.
    if (!std::filesystem::is_directory(folder, error)) {
        LOG_ERROR("Cannot open the folder <%s>: it does not exist", folder.c_str());
        return false;
    }
    // xdg-open receives the folder as its only argument.
    return state->openFolder({"xdg-open", folder});
}

bool resourceAddDroppedFile(const std::string& path)
{
    ResourceManagerStorage* storage = CurrentStorage;
    // Without a current storage a drop is ignored without a message.
    if (!storage)
        return false;
    // The one who dropped it sees why nothing came of it.
    auto refuse = [](const std::string& message) {
        LOG_ERROR("%s", message.c_str());
        EventLog::AddLogLine("%s", message.c_str());
        return false;
    };
    const std::string relative = dataGetRelativePath(path);
    // Files outside the assets folder are refused, so every record holds an assets-relative path.
    if (relative.empty() || !dataIsContainedPath(relative))
        return refuse(fmt::format("Refusing path outside the assets folder: <{0}>", path));
    const std::string full = fullPathOf(relative);
    std::error_code error;
    // The error's own message is used when the check failed; otherwise the generic reason is.
    if (full.empty() || !std::filesystem::is_regular_file(full, error))
        return refuse(fmt::format("Dropped file <{0}> cannot be read: {1}", path,
                                  error ? error.message() : std::string("not a readable file")));

    switch (resourceDroppedFileKind(relative)) {
    case DroppedFileKind::Image: {
        GFXAPI::Texture* texture = loadImage(relative, relative);
        // The record is named by the relative path, which also labels the texture.
        return texture && addImageRecord(storage, relative, texture);
    }
    case DroppedFileKind::EnvironmentMap: {
        GFXAPI::Image* image = GFXAPI::imgLoadTypeHDR(relative);
        if (!image) {
            LOG_ERROR("Could not load the environment map <%s>", relative.c_str());
            return false;
        }
        // The conversion reads image 0 of a texture that never reaches the GPU.
        auto* source = new GFXAPI::Texture;
        // The HDR image is wrapped as a 2D texture for the conversion.
        source->type = GFXAPI::TEXTURE_2D;
        source->images.push_back(image);
        GFXAPI::Texture* cube = txtConvertEquirectangularToCubemap(source);
        // The source is destroyed right after the conversion, whether or not it succeeded.
        GFXAPI::txtDestroy(source);
        if (!cube)
            return false;
        if (!cube->glName)
            GFXAPI::txtUpload(cube);
        labelTexture(cube, relative);
        // Named and pathed by the relative path.
        ResourceManagerStorage::AddEnvmap(storage, relative, cube)->path = relative;
        return true;
    }
    case DroppedFileKind::Scene:
        // Named by the file name. Nothing is loaded yet: the Scenes section's buttons do that.
        ResourceManagerStorage::AddSceneUri(storage, afterLastSlash(relative), relative);
        return true;
    case DroppedFileKind::Model: {
        const ModelImportSeam& import = modelImportSeam();
        if (!import.loadModel) {
            LOG_WARNING("Dropped file <%s> was not imported: the model importer is not available", path.c_str());
            return false;
        }
        Object* object = import.loadModel(relative);
        if (!object) {
            LOG_ERROR("Dropped file <%s> could not be imported as a model", path.c_str());
            return false;
        }
        // Named by the file name, with the relative path kept as its path.
        ResourceManagerStorage::AddObject(storage, afterLastSlash(relative), object)->path = relative;
        // Only an imported model reaches the project file.
        saveProjectResources();
        return true;
    }
    }
    // Reached only for a value outside the four kinds.
    return false;
}

bool resourceReplaceImage(ResourceManagerStorage* storage, ResourceRecord* previous, const std::string& relativePath,
                          std::string* failure)
{
    if (!storage || !previous)
        return false;
    // Each failure goes to the event log and, when a string was given, to `failure` for the
    // browser to show.
    auto fail = [&](const std::string& why) {
        const std::string message = fmt::format("Could not replace <{0}> with <{1}>: {2}", previous->name, relativePath, why);
        EventLog::AddLogLine("%s", message.c_str());
        if (failure)
            *failure = message;
        return false;
    };
    if (!dataCheckContainedPath(relativePath))
        return fail("the path leaves the assets folder");
    // The same name: the record keeps its identity, so no component needs rewriting.
    if (relativePath == previous->name) {
        // The same file again: a reload in place.
        return reloadImage(previous, relativePath) || fail("the image cannot be loaded");
    }
    // The components would be handed a name that gives them no image.
    if (const ResourceHead* taken = storage->Find(relativePath); taken && taken->kind != PinType::Texture)
        return fail("another resource has that name");
    // The texture is labelled with the path, which also becomes the new record's name.
    GFXAPI::Texture* texture = loadImage(relativePath, relativePath);
    if (!texture)
        return fail("the image cannot be loaded");
    // Components are rewritten before the old record is removed, since matching reads the old
    // record's name.
    replace_resource_in_components(previous, addImageRecord(storage, relativePath, texture));
    ResourceManagerStorage::Remove(storage, previous);
    return true;
}

void replace_resource_in_components(ResourceHead* previous, ResourceHead* replacement)
{
    if (!previous || !replacement || !CurrentComponents)
        return;
    // Reused for every component; it is cleared before each one.
    std::vector<Cvar*> parameters;
    for (EngineComponent* component : *CurrentComponents) {
        parameters.clear();
        // Only the resource-typed parameters of the component's tree are collected.
        CvarTreeCollect(parameters, component->GetParameterTree(), int32_t(CvarType::Resource));
        for (Cvar* parameter : parameters) {
            // A parameter refers to a resource by the resource's name.
            if (parameter->text != previous->name)
                continue;
            LOG_INFO("Replacing resource in <%s> : <%s>", component->name.c_str(), parameter->name.c_str());
            // A component that handles the swap itself returns true. Otherwise the text is
            // rewritten and the component is told the parameter changed.
            if (component->VariableResourceReplaced(parameter, previous, replacement))
                continue;
            parameter->text = replacement->name;
            component->OnParameterChanged(parameter);
        }
    }
}

// ---- Window ----

void DrawResourceManagerWindow(ResourceManagerState* state)
{
    if (!state)
        return;
    // ImGui wants End even when Begin returned false.
    if (!ImGui::Begin("Resource Manager")) {
        // Collapsed or behind another tab: the dropped files wait.
        ImGui::End();
        // Drawn whether or not the manager is visible, so an open browser stays up.
        drawReplaceBrowser(state->browser);
        return;
    }
    ImGui::BeginChild("Resources");
    if (ImGui::Button("Save Resources")) {
        // Writes the current project's resources, then the gradients to resources.json in the
        // global project's folder.
        SaveReportRun(state->saveReport, "Save Resources", [] {
            saveProjectResources();
            if (GlobalProject) {
                const std::string path = fullPathOf(GlobalProject->path + "/resources.json");
                if (!path.empty())
                    ResourceManagerStorage::SaveGradientsJson(path);
            }
        });
    }
    // Shows the failure recorded by the last save, if any.
    DrawFailureText(state->saveReport.failure);
    drawObjects();
    drawScenes(state);
    drawEnvironmentMaps();
    drawImages(state);
    // Handled after the sections are drawn, so new records show from the next frame.
    handleDroppedFiles(state);
    ImGui::EndChild();
    ImGui::End();
    drawReplaceBrowser(state->browser);
}
