#pragma once
// Per-project storage of named, typed resources: textures, environment maps,
// models, glTF scenes, colour gradients, image buffers and whatever other
// layers register under a kind. Components find resources by name and kind;
// two listener lists hear when a record's content changes or a record is
// replaced by another of the same name.

#include "graph/component.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace GFXAPI {
struct Texture;
}
struct Object;
struct Camera;
class SceneAccess;

// Every record begins with its kind (a PinType value), so a record can also
// travel as an output pin's payload.
struct ResourceHead {
    int32_t kind = 0;
    std::string name;
};

// Kinds 2 (cube-map GFXAPI::Texture), 5 (Object), 15 (GFXAPI::Texture) and 17
// (the material component's records).
struct ResourceRecord : ResourceHead {
    void* object = nullptr;
    std::string path;  // relative to the assets folder; empty for records made at run time
};

// Kind 18: a glTF file.
struct SceneUriRecord : ResourceHead {
    std::string path;
    bool loadOnStartup = false;  // set once the scene was imported at start-up
};

struct GradientEntry {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;
    float position = 0.0f;
};

struct ColorGradient {
    std::vector<GradientEntry> entries;  // sorted by position when loaded
    int32_t interpolation = 0;           // 0 "Linear", 1 "LABSpline"
    int32_t textureRow = -1;             // row of the gradient texture, -1 until it has one
};

// Kind 19.
struct GradientRecord : ResourceHead {
    std::unique_ptr<ColorGradient> gradient;
};

// Kind 14: the image a component or a project rendered, with the camera it was
// rendered with. Its writers set the textures, point `activeCamera` at their
// camera and set `hidden`.
struct ImageBuffer : ResourceHead {
    explicit ImageBuffer(std::string name);
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    GFXAPI::Texture* color = nullptr;
    GFXAPI::Texture* depth = nullptr;
    Camera* camera = nullptr;  // embedded: made with the buffer by the scene layer, released with it
    Camera* activeCamera = nullptr;
    bool hidden = false;

private:
    SceneAccess* m_cameraMaker = nullptr;
};

class ResourceModifiedListener {
public:
    virtual void OnResourceModified(ResourceHead* record) = 0;
    virtual ~ResourceModifiedListener() = default;
};

class ResourceReplacedListener {
public:
    virtual void OnResourceReplaced(ResourceHead* previous, ResourceHead* replacement) = 0;

protected:
    ~ResourceReplacedListener() = default;
};

class ResourceManagerStorage {
public:
    ResourceManagerStorage();
    ~ResourceManagerStorage();
    ResourceManagerStorage(const ResourceManagerStorage&) = delete;
    ResourceManagerStorage& operator=(const ResourceManagerStorage&) = delete;

    // Not owned; nothing removes a listener.
    std::vector<ResourceModifiedListener*> modifiedListeners;
    std::vector<ResourceReplacedListener*> replacedListeners;
    // Byte-wise name order; every walk over the storage goes in this order.
    std::map<std::string, ResourceHead*, std::less<>> records;

    // ---- Makers ----
    // Each answers the record it made (null only without a storage), and the
    // storage owns it until the storage goes. The record is filed under its
    // name when the name is free; a taken name keeps its record, and the new
    // one is not held (see Holds) and is never found by name.
    static ResourceRecord* AddObject(ResourceManagerStorage* storage, const std::string& name, Object* object);
    static ResourceRecord* AddTexture(ResourceManagerStorage* storage, const std::string& name,
                                      GFXAPI::Texture* texture);
    static ResourceRecord* AddEnvmap(ResourceManagerStorage* storage, const std::string& name,
                                     GFXAPI::Texture* cube);
    static SceneUriRecord* AddSceneUri(ResourceManagerStorage* storage, const std::string& name,
                                       const std::string& path);
    static GradientRecord* AddGradient(ResourceManagerStorage* storage, const std::string& name,
                                       std::unique_ptr<ColorGradient> gradient);
    // Into the current storage.
    static ImageBuffer* AddImageBuffer(const std::string& name);

    // ---- Lookups on the current storage ----
    // Null after the warning "Resource <%s> not found".
    static ResourceHead* get_by_name(const std::string& name);
    // Null without a message when absent; null after a warning on a kind mismatch.
    static ResourceHead* get_by_name_type(const std::string& name, int32_t kind);
    static std::vector<ImageBuffer*> GetImageBuffers();
    // Moves the record to the new name; a record held under that name leaves
    // the storage (it is not destroyed). A record the storage does not hold
    // under its present name is left alone.
    static void Rename(ResourceHead* record, const std::string& newName);

    // ---- Any storage ----
    static std::vector<ResourceHead*> GetAllOfType(const ResourceManagerStorage* storage, int32_t kind);
    // Silent lookup.
    ResourceHead* Find(std::string_view name) const;
    // The record is the one filed under its name.
    bool Holds(const ResourceHead* record) const;
    // Lends a record the caller keeps owning; a taken name keeps its entry.
    static bool Insert(ResourceManagerStorage* storage, ResourceHead* record);
    // Removes the entry that holds this record, if any; the record survives.
    static void Remove(ResourceManagerStorage* storage, const ResourceHead* record);
    // A reloaded model: a new object record takes the name's entry and the
    // replaced listeners hear of it (with no previous record when the name was free).
    static ResourceRecord* ReplaceObject(ResourceManagerStorage* storage, const std::string& name, Object* object);

    // ---- "resources.json" ----
    // A project's file lists its models, glTF scenes, environment maps and
    // textures; the global project's file lists the colour gradients every
    // project shares. Paths are read relative to the assets folder and must
    // stay inside it; the writers take full paths and write whole files (JSON
    // null when there is nothing to list). A file that cannot be read loads
    // nothing and is kept beside itself before a save replaces it.
    //
    // The current storage's records of kinds 5, 18, 2 and 15 that have a path.
    static bool SaveJson(const std::string& fullPath);
    // The gradients of the global project's storage, their one owner.
    static bool SaveGradientsJson(const std::string& fullPath);
    // Into the current storage. Each texture and environment-map path is loaded
    // at most once per run and shared by every record that names it, failures
    // included.
    static bool LoadJson(const std::string& path);
    // Into the global project's storage, once per name; the current storage
    // then holds the same records, and the gradient texture is refreshed.
    static bool LoadGradientsJson(const std::string& path);

private:
    template <class Record>
    Record* own(std::unique_ptr<Record> record);
    template <class Record>
    static Record* addRecord(ResourceManagerStorage* storage, std::unique_ptr<Record> record);

    using OwnedRecord = std::unique_ptr<ResourceHead, void (*)(ResourceHead*)>;
    // Everything made here stays alive until the storage goes, also after it
    // left the map (renamed over, replaced) or when it never entered it (a
    // taken name): listeners and components may still hold it.
    std::vector<OwnedRecord> m_owned;
};

void NotifyResourceModified(ResourceManagerStorage* storage, ResourceHead* record);
void NotifyResourceReplaced(ResourceManagerStorage* storage, ResourceHead* previous, ResourceHead* replacement);
