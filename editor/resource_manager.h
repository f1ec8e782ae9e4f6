#pragma once
// The "Resource Manager" window: the current project's objects, glTF scenes,
// environment maps and images; saving "resources.json", deleting, reloading
// and replacing resources, opening their folder, and turning dropped files
// into resources.

#include "editor/save_report.h"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

struct ResourceHead;
struct ResourceRecord;
class ResourceManagerStorage;

// The in-editor file browser of "Replace...": folders and ".png" files under
// the assets folder.
struct ReplaceImageBrowser {
    bool open = false;
    ResourceManagerStorage* storage = nullptr;
    ResourceRecord* record = nullptr;  // the image being replaced
    std::string folder;                // relative to the assets folder, "" for the folder itself
    std::string file;
    std::string failure;  // why the last "Replace" did not happen
};

struct ResourceManagerState {
    // The paths dropped on the window (DroppedFiles), emptied once handled.
    std::vector<std::string>* dropped = nullptr;
    // Opens a folder in the system's file browser from an argument vector,
    // never a shell line; answers whether it started. Tests put a recorder here.
    bool (*openFolder)(const std::vector<std::string>& arguments) = nullptr;
    ReplaceImageBrowser browser;
    SaveReport saveReport;  // what the last "Save Resources" could not write
};

ResourceManagerState* ResourceManagerStateCreate();
void DrawResourceManagerWindow(ResourceManagerState* state);

// Every resource parameter of the current project's components that names the
// old record names the new one, unless its component handles the replacement.
void replace_resource_in_components(ResourceHead* previous, ResourceHead* replacement);

// ---- Pieces of the window, also used on their own ----
enum class DroppedFileKind { Image, EnvironmentMap, Scene, Model };
// By the file's extension, any case: ".png" and ".jpg" images, ".hdr"
// environment maps, ".gltf" scenes, anything else a model.
DroppedFileKind resourceDroppedFileKind(const std::string& path);
// One dropped file (an absolute path) into the current storage; false after a
// logged reason when nothing was added.
bool resourceAddDroppedFile(const std::string& path);
// 64 pixels high, 64 x the aspect wide, the aspect held to 0.25..4.
ImVec2 resourceThumbnailSize(uint32_t width, uint32_t height);
// The folder holding the file (relative to the assets folder), through the
// state's opener with "xdg-open" and the folder as one argument.
bool resourceOpenInExplorer(const ResourceManagerState* state, const std::string& relativePath);
// "Replace...": loads the image and puts it in the old record's place. When
// it cannot, the log and the Event log say why, and so does `failure`.
bool resourceReplaceImage(ResourceManagerStorage* storage, ResourceRecord* previous, const std::string& relativePath,
                          std::string* failure = nullptr);
