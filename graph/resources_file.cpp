// "resources.json": the file-backed resources of a project and the colour
// gradients of the global project.

#include "engine/api/cubemap.h"
#include "engine/api/gl_debug.h"
#include "engine/api/image_file.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/log.h"
#include "graph/cvar_json.h"
#include "graph/json_check.h"
#include "graph/json_text.h"
#include "graph/held_files.h"
#include "graph/kept_files.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "graph/scene_access.h"

#include <fmt/format.h>
#include <glbinding/gl/enum.h>
#include <nlohmann/json.hpp>
#include <tsl/robin_map.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>

using nlohmann::json;

namespace {

// ---- Process-wide caches: a path is loaded at most once per run ----

// Reachable until the process ends, like the textures they hold.
tsl::robin_map<std::string, GFXAPI::Texture*>& envmapCache()
{
    static auto* cache = new tsl::robin_map<std::string, GFXAPI::Texture*>();
    return *cache;
}

// Kept apart from the environment-map cache. A file named in both sections is loaded once as a
// plain texture and once converted to a cube map, and each section shares only its own result.
tsl::robin_map<std::string, GFXAPI::Texture*>& textureCache()
{
    static auto* cache = new tsl::robin_map<std::string, GFXAPI::Texture*>();
    return *cache;
}

// ---- Checking a parsed file: nothing is loaded before the whole file passes ----

struct Section {
    const char* key;
    int32_t kind;
};
// This order is the order of checking, loading and saving. Because a loaded name blocks later
// entries of that name, an object entry wins over a texture entry with the same name.
constexpr Section kPathSections[] = {
    {"object_resources", PinType::Object},
    {"scene_uri_resources", PinType::SceneUri},
    {"envmap_resources", PinType::EnvironmentMap},
    {"texture_resources", PinType::Texture},
};
constexpr const char* kGradientSection = "gradient_resources";

bool isHexColor(const std::string& text)
{
    // Accepts one to eight hexadecimal digits of either case; an empty string or a ninth digit
    // fails.
    if (text.empty() || text.size() > 8)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool isInt32(const json& value)
{
    if (!jsonIsWholeNumber(value))
        return false;
    // A whole number within the 32-bit range passes, for example 7 or -1, while 2147483648 fails.
    // This lets the reader later narrow the value to int32_t without losing bits.
    const double number = value.get<double>();
    return number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max();
}

class ResourcesFileCheck : public JsonCheck {
public:
    // The sections are checked only when the reader reads them.
    bool document(const json& d, bool pathSections, bool gradients)
    {
        // A file holding JSON null, which the writers produce when there is nothing to list, is
        // valid and loads nothing.
        if (d.is_null())
            return true;
        if (!d.is_object())
            return fail("", "the top level is not an object");
        if (pathSections) {
            for (const Section& section : kPathSections) {
                if (!entries(d, section.key, [&](const json& e, const std::string& at) {
                        // Each path-section entry is checked for its "name" and "path" fields.
                        // "load_on_startup" is checked, and must be a boolean when present, only
                        // in scene-URI entries.
                        return text(e, "name", at) && text(e, "path", at) &&
                               (section.kind != PinType::SceneUri || !e.contains("load_on_startup") ||
                                e["load_on_startup"].is_boolean() ||
                                fail(at, "\"load_on_startup\" is not a boolean"));
                    }))
                    return false;
            }
        }
        // The gradient section is checked last, so its result is the result for the whole
        // document.
        if (gradients)
            return entries(d, kGradientSection, [&](const json& e, const std::string& at) { return gradient(e, at); });
        return true;
    }

private:
    template <class Check>
    bool entries(const json& d, const char* key, Check check)
    {
        auto found = d.find(key);
        // A missing section passes. A present one must be an array of objects, and each object is
        // handed to `check` with a location such as "/texture_resources/2" for error messages.
        if (found == d.end())
            return true;
        std::string where = fmt::format("/{}", key);
        if (!found->is_array())
            return fail("", fmt::format("\"{}\" is not an array", key));
        for (size_t i = 0; i < found->size(); ++i) {
            std::string at = fmt::format("{}/{}", where, i);
            if (!(*found)[i].is_object())
                return fail(at, "an entry is not an object");
            if (!check((*found)[i], at))
                return false;
        }
        return true;
    }

    bool gradient(const json& e, const std::string& at)
    {
        if (!text(e, "name", at))
            return false;
        if (!e.contains("interpolation"))
            return fail(at, "\"interpolation\" is missing");
        if (!isInt32(e["interpolation"]))
            return fail(at, "\"interpolation\" is not a 32-bit integer");
        // When "entries" is absent the reader gives the gradient one default entry. When present,
        // every element needs a hex "color" and a numeric "pos".
        if (!e.contains("entries"))
            return true;
        const json& list = e["entries"];
        if (!list.is_array())
            return fail(at, "\"entries\" is not an array");
        for (size_t i = 0; i < list.size(); ++i) {
            std::string where = fmt::format("{}/entries/{}", at, i);
            const json& entry = list[i];
            if (!entry.is_object())
                return fail(where, "an entry is not an object");
            if (!text(entry, "color", where))
                return false;
            if (!isHexColor(entry["color"].get_ref<const std::string&>()))
                return fail(where, "\"color\" is not up to eight hexadecimal digits");
            if (!numbers(entry, where, {"pos"}))
                return false;
        }
        return true;
    }
};

// Parsed and checked, or a null value after the error and a kept copy.
bool readResourcesFile(const std::string& path, bool pathSections, bool gradients, json* document,
                       DataBuffer& buffer)
{
    // The buffer goes back to the caller so the file's original bytes can later be kept beside it.
    // A load that yields nothing returns false without a message here.
    buffer = heldFileLoad(path);
    if (!buffer)
        return false;
    std::string error;
    ResourcesFileCheck check;
    // The content check runs only on a parsed document. A parse failure leaves the parser's own
    // message in `error`.
    if (jsonParseDocument(buffer.view(), document, &error) && !check.document(*document, pathSections, gradients))
        error = check.error;
    if (error.empty())
        return true;
    LOG_ERROR("Unreadable resources file <%s>: %s", path.c_str(), error.c_str());
    // The failure is registered with the held-file layer together with its message, so the
    // unreadable file is kept beside itself before a save replaces it.
    heldFileAdd(path, error);
    *document = nullptr;
    // The document is reset to null so a caller never works with a partly checked document.
    return false;
}

bool writeResourcesFile(const std::string& fullPath, const json& document)
{
    // Indents by four spaces. Invalid UTF-8 in names or paths is replaced rather than making
    // `dump` throw.
    return heldFileSave(fullPath, document.dump(4, ' ', false, json::error_handler_t::replace), DataLink::Follow);
}

void labelTexture(GFXAPI::Texture* texture, const std::string& name)
{
    // A failed load, or a texture without a GL object, is left unlabelled.
    if (texture && texture->glName)
        GFXAPI::glLabelObject(gl::GL_TEXTURE, texture->glName, name);
}

GFXAPI::Texture* loadEnvmap(const std::string& path, const std::string& name)
{
    // Only HDR images are read here. Any failure gives a null cube map, which `cachedLoad` then
    // caches for the path.
    GFXAPI::Image* image = GFXAPI::imgLoadTypeHDR(path);
    if (!image)
        return nullptr;
    // The conversion reads image 0 of a texture that never reaches the GPU.
    auto* source = new GFXAPI::Texture;
    source->type = GFXAPI::TEXTURE_2D;
    source->images.push_back(image);
    GFXAPI::Texture* cube = txtConvertEquirectangularToCubemap(source);
    // The temporary equirectangular source is destroyed once the cube map exists. Only the cube
    // map is uploaded, and only when the conversion has not already given it a GL object.
    GFXAPI::txtDestroy(source);
    if (cube && !cube->glName)
        GFXAPI::txtUpload(cube);
    labelTexture(cube, name);
    return cube;
}

GFXAPI::Texture* loadTexture(const std::string& path, const std::string& name)
{
    GFXAPI::Texture* texture = GFXAPI::txtLoad(path);
    if (!texture)
        return nullptr;
    // Mip levels are generated before the upload so they reach the GPU with it.
    GFXAPI::txtGenerateMipMaps(texture);
    if (!texture->glName)
        GFXAPI::txtUpload(texture);
    labelTexture(texture, name);
    return texture;
}

using TextureLoader = GFXAPI::Texture* (*)(const std::string& path, const std::string& name);

GFXAPI::Texture* cachedLoad(tsl::robin_map<std::string, GFXAPI::Texture*>& cache, const std::string& path,
                            const std::string& name, TextureLoader load)
{
    auto found = cache.find(path);
    if (found != cache.end())
        return found->second;
    GFXAPI::Texture* texture = load(path, name);
    // The first request for a path loads and caches the result, null included. A missing file is
    // therefore tried once per run, and every later record naming that path gets the same texture;
    // `name` only labels the GL object of the first load.
    cache.emplace(path, texture);
    return texture;
}

uint32_t channelByte(float channel)
{
    // Maps a 0..1 channel to a byte by truncation. For example, 0.5 scales to 127.5 and gives 127,
    // and 1 or more gives 255.
    float scaled = channel * 255.0f;
    // Negative values and NaN give 0, because any comparison with NaN is false.
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return uint32_t(scaled);
}

// Null reads as not a number; a number beyond the float range as an infinity.
float positionValue(const json& value)
{
    return CvarFloatFromJson(value);
}

ResourceManagerStorage* gradientOwner()
{
    // Gradients belong to the global project's storage; when there is no global project, the
    // current storage owns them itself.
    return GlobalProject ? GlobalProject->resources.get() : CurrentStorage;
}

// The record under the name writes this entry back as it stands.
bool keepsEntry(const ResourceHead* taken, int32_t kind, const std::string& path, bool loadOnStartup)
{
    // For example, a texture entry "wood" with path "a.png" against a held texture record "wood"
    // with path "a.png" keeps the entry, so reading the same file twice is silent. A different
    // kind, path or start-up flag means the entry would vanish on save.
    if (taken->kind != kind)
        return false;
    if (kind == PinType::SceneUri) {
        const auto* scene = static_cast<const SceneUriRecord*>(taken);
        return scene->path == path && scene->loadOnStartup == loadOnStartup;
    }
    return static_cast<const ResourceRecord*>(taken)->path == path;
}

}  // namespace

// ---- Writing ----

bool ResourceManagerStorage::SaveJson(const std::string& fullPath)
{
    // The document starts as null, and each `push_back` turns a missing key into an array. Only
    // non-empty sections therefore appear, and a storage with nothing to save writes JSON null.
    // Entries follow the section order and, within a section, name order.
    json document;
    for (const Section& section : kPathSections) {
        for (ResourceHead* record : GetAllOfType(CurrentStorage, section.kind)) {
            json entry;
            if (section.kind == PinType::SceneUri) {
                const auto* scene = static_cast<const SceneUriRecord*>(record);
                // A scene URI without a path is left out as well.
                if (scene->path.empty())
                    continue;
                entry = {{"name", scene->name}, {"path", scene->path}, {"load_on_startup", scene->loadOnStartup}};
            } else {
                const auto* resource = static_cast<const ResourceRecord*>(record);
                // Records that components make at run time have no path and are never saved.
                if (resource->path.empty())
                    continue;
                entry = {{"name", resource->name}, {"path", resource->path}};
            }
            document[section.key].push_back(std::move(entry));
        }
    }
    return writeResourcesFile(fullPath, document);
}

bool ResourceManagerStorage::SaveGradientsJson(const std::string& fullPath)
{
    json document;
    ResourceManagerStorage* owner = gradientOwner();
    for (ResourceHead* record : GetAllOfType(owner, PinType::Gradient)) {
        const ColorGradient* gradient = static_cast<const GradientRecord*>(record)->gradient.get();
        if (!gradient)
            continue;
        // Always written as an array, even an empty one, so a gradient with no entries reloads
        // with none. Otherwise the reader would give it its default single entry.
        json entries = json::array();
        for (const GradientEntry& e : gradient->entries) {
            // Each channel becomes two lowercase hex digits, in r, g, b, a order; for example, (1,
            // 0.5, 0, 1) gives "ff7f00ff".
            std::string color = fmt::format("{:02x}{:02x}{:02x}{:02x}", channelByte(e.r), channelByte(e.g),
                                            channelByte(e.b), channelByte(e.a));
            entries.push_back({{"color", color}, {"pos", double(e.position)}});
        }
        document[kGradientSection].push_back(
            {{"name", record->name}, {"interpolation", gradient->interpolation}, {"entries", std::move(entries)}});
    }
    return writeResourcesFile(fullPath, document);
}

// ---- Reading ----

bool ResourceManagerStorage::LoadJson(const std::string& path)
{
    json document;
    DataBuffer buffer;
    // Only the path sections are checked and read here; a gradient section in the same file is
    // ignored.
    if (!readResourcesFile(path, true, false, &document, buffer))
        return false;
    ResourceManagerStorage* storage = CurrentStorage;
    // Without a current storage the file is still checked, but nothing is filled.
    if (!storage)
        return true;
    // A null document, which a save writes when it has nothing to list, loads nothing.
    if (!document.is_object())
        return true;
    SceneAccess* scene = sceneAccessGet();
    int skipped = 0;

    for (const Section& section : kPathSections) {
        if (!document.contains(section.key))
            continue;
        for (const json& entry : document[section.key]) {
            // The check has already shown each entry is an object with "name" and "path" strings,
            // so the fields are read without further tests.
            const std::string& name = entry["name"].get_ref<const std::string&>();
            const std::string& file = entry["path"].get_ref<const std::string&>();
            const bool loadOnStartup = entry.contains("load_on_startup") && entry["load_on_startup"].get<bool>();
            // A taken name keeps its record; nothing is loaded for it.
            if (const ResourceHead* taken = storage->Find(name)) {
                // Lost at the next save: reported, and the file is kept beside itself.
                if (!keepsEntry(taken, section.kind, file, loadOnStartup)) {
                    // A repeated entry in the same file that matches the record made from the
                    // first is skipped silently; one that differs is counted here.
                    LOG_WARNING("Skipped entry <%s> of \"%s\": the name is taken", name.c_str(), section.key);
                    ++skipped;
                }
                continue;
            }
            // An entry whose path leaves the assets folder loads nothing, yet it still gets a
            // record with its path, so a save writes it back unchanged.
            bool contained = dataCheckContainedPath(file);
            switch (section.kind) {
            case PinType::Object: {
                // A model that fails to import keeps its record without an
                // object, so that a save writes the entry back.
                Object* object = contained && scene ? scene->LoadModel(file) : nullptr;
                // `AddObject` returns null only without a storage, which was ruled out above. The
                // name is free, so the new record is filed and can take the path.
                AddObject(storage, name, object)->path = file;
                break;
            }
            case PinType::SceneUri: {
                SceneUriRecord* record = AddSceneUri(storage, name, file);
                if (loadOnStartup) {
                    if (contained && scene)
                        scene->LoadScene(file);
                    // The flag is kept even when nothing was loaded, so the entry is written back
                    // with it.
                    record->loadOnStartup = true;
                }
                break;
            }
            case PinType::EnvironmentMap: {
                // Identical paths share one cube map through the cache, so several records may
                // point at the same texture.
                GFXAPI::Texture* cube = contained ? cachedLoad(envmapCache(), file, name, loadEnvmap) : nullptr;
                AddEnvmap(storage, name, cube)->path = file;
                break;
            }
            case PinType::Texture: {
                GFXAPI::Texture* texture = contained ? cachedLoad(textureCache(), file, name, loadTexture) : nullptr;
                AddTexture(storage, name, texture)->path = file;
                break;
            }
            default:
                break;
            }
        }
    }
    // The original bytes, not a re-serialised document, are kept under the ".skipped" suffix, so
    // the skipped entries survive the next save that overwrites the file.
    if (skipped > 0)
        keepFileBeside(path, buffer.view(), ".skipped");
    return true;
}

bool ResourceManagerStorage::LoadGradientsJson(const std::string& path)
{
    json document;
    DataBuffer buffer;
    if (!readResourcesFile(path, false, true, &document, buffer))
        return false;
    ResourceManagerStorage* owner = gradientOwner();
    int skipped = 0;
    // Entries are read only when the file has a gradient section and there is an owner. The
    // sharing and the texture refresh below run either way.
    if (document.is_object() && document.contains(kGradientSection) && owner) {
        // The file is read once per project: a gradient read by an earlier
        // project's load is no duplicate, a second entry of this file is.
        std::set<std::string_view> names;
        const json& section = document[kGradientSection];
        for (const json& entry : section) {
            const std::string& name = entry["name"].get_ref<const std::string&>();
            // The views point into the parsed document, which outlives the set.
            const bool repeated = !names.insert(name).second;
            if (const ResourceHead* taken = owner->Find(name)) {
                // A name already held as a gradient and seen for the first time in this file was
                // read by an earlier project's load, and is skipped silently. A repeat within the
                // file, or a name held by another kind, is reported.
                if (repeated || taken->kind != PinType::Gradient) {
                    LOG_WARNING("Skipped entry <%s> of \"%s\": the name is taken", name.c_str(), kGradientSection);
                    ++skipped;
                }
                continue;
            }
            auto gradient = std::make_unique<ColorGradient>();
            // The check proved the value fits in 32 bits, so this narrowing is exact.
            gradient->interpolation = int32_t(entry["interpolation"].get<int64_t>());
            // Without "entries" the gradient holds one default entry: opaque white at position 0.
            // When "entries" is present, even an empty list replaces it.
            gradient->entries.push_back(GradientEntry{});
            if (entry.contains("entries")) {
                gradient->entries.clear();
                for (const json& e : entry["entries"]) {
                    // The digits are read as one number, with bytes taken from high to low as r,
                    // g, b, a. For example, "ff8000ff" gives r 1, g about 0.502, b 0 and a 1.
                    // Fewer than eight digits fill from alpha upward, so "ff" sets only alpha to
                    // 1.
                    uint32_t bits = uint32_t(std::stoul(e["color"].get_ref<const std::string&>(), nullptr, 16));
                    GradientEntry color;
                    color.r = float((bits >> 24) & 0xff) / 255.0f;
                    color.g = float((bits >> 16) & 0xff) / 255.0f;
                    color.b = float((bits >> 8) & 0xff) / 255.0f;
                    color.a = float(bits & 0xff) / 255.0f;
                    color.position = positionValue(e["pos"]);
                    gradient->entries.push_back(color);
                }
            }
            // Positions that are not numbers go last, so the order stays a strict one.
            std::stable_sort(gradient->entries.begin(), gradient->entries.end(),
                             [](const GradientEntry& a, const GradientEntry& b) {
                                 // The sort is stable, so equal positions keep their file order.
                                 // Any not-a-number position sorts after every number, and such
                                 // positions keep their relative order.
                                 bool aNaN = std::isnan(a.position);
                                 bool bNaN = std::isnan(b.position);
                                 if (aNaN || bNaN)
                                     return !aNaN && bNaN;
                                 return a.position < b.position;
                             });
            // The name is free in the owner at this point, so the record is filed there and owned
            // by it.
            AddGradient(owner, name, std::move(gradient));
        }
    }
    if (skipped > 0)
        keepFileBeside(path, buffer.view(), ".skipped");

    // Every project holds the owner's records themselves, so an edit made
    // through any project is the one that is saved.
    if (owner && CurrentStorage && owner != CurrentStorage) {
        // `Insert` keeps a name that is already taken in the current storage, so a current-storage
        // record of that name hides the shared gradient there.
        for (ResourceHead* record : GetAllOfType(owner, PinType::Gradient))
            Insert(CurrentStorage, record);
    }
    std::vector<ColorGradient*> gradients;
    // The texture is rebuilt from the current storage's gradients in name order, skipping records
    // without a gradient. This runs on every call, even when the file added nothing new.
    for (ResourceHead* record : GetAllOfType(CurrentStorage, PinType::Gradient)) {
        if (ColorGradient* gradient = static_cast<GradientRecord*>(record)->gradient.get())
            gradients.push_back(gradient);
    }
    // Without a scene layer the gradients are still loaded and shared, but no gradient texture is
    // made.
    if (SceneAccess* scene = sceneAccessGet())
        scene->UpdateGradientTexture(gradients);
    return true;
}
