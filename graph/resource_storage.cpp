/*
 * Owns and files the named resource records of one storage. Each maker builds a record, hands it
 * to `own`, which keeps it in `m_owned` until the storage is destroyed, and then files it in the
 * name-ordered map only when the name is free. Lookups, renames and removals touch the map alone,
 * so a record that leaves the map stays valid for anyone still holding it. Static members that use
 * the current storage go through `CurrentStorage`; the others take a storage explicitly and do
 * nothing when it is null. `ReplaceObject` and the two notify functions call the registered
 * listeners, and `ImageBuffer` ties a camera from the scene layer to its own lifetime.
 */
#include "graph/resource_storage.h"

#include "engine/log.h"
#include "graph/project.h"
#include "graph/scene_access.h"

// ---- Records ----

ImageBuffer::ImageBuffer(std::string name_)
{
    // The kind is set first, because `GetImageBuffers` and the kind-filtered lookups recognise
    // buffers by it.
    kind = PinType::ImageBuffer;
    name = std::move(name_);
    // Remembers which scene layer made the camera, so the destructor can check whether that layer
    // is still the current one; without a scene layer the buffer gets no camera.
    m_cameraMaker = sceneAccessGet();
    if (m_cameraMaker)
        camera = m_cameraMaker->CreateImageBufferCamera();
}

ImageBuffer::~ImageBuffer()
{
    // Buffers kept until the process ends may outlive the scene layer: a
    // camera whose maker has left is not handed back to it.
    if (camera && m_cameraMaker && m_cameraMaker == sceneAccessGet())
        m_cameraMaker->DestroyCamera(camera);
}

// ---- Storage ----

ResourceManagerStorage::ResourceManagerStorage() = default;
ResourceManagerStorage::~ResourceManagerStorage() = default;

// Ownership moves into `m_owned` with a deleter that captures `Record`. `ResourceHead` has no
// virtual destructor, so deleting through the base alone would skip the derived destructors, such
// as the `ImageBuffer` camera release or the `GradientRecord` gradient.
template <class Record>
Record* ResourceManagerStorage::own(std::unique_ptr<Record> record)
{
    Record* raw = record.release();
    m_owned.emplace_back(raw, [](ResourceHead* owned) { delete static_cast<Record*>(owned); });
    return raw;
}

template <class Record>
Record* ResourceManagerStorage::addRecord(ResourceManagerStorage* storage, std::unique_ptr<Record> record)
{
    if (!storage)
        return nullptr;
    // A taken name keeps its entry; the new record is the caller's all the
    // same, kept alive here though no lookup finds it.
    Record* made = storage->own(std::move(record));
    storage->records.emplace(made->name, made);
    return made;
}

namespace {

// Shared by the object, texture and environment-map makers. `path` stays empty, so records made at
// run time are left out when the file is saved.
std::unique_ptr<ResourceRecord> makeRecord(int32_t kind, const std::string& name, void* object)
{
    auto record = std::make_unique<ResourceRecord>();
    record->kind = kind;
    record->name = name;
    record->object = object;
    return record;
}

}  // namespace

ResourceRecord* ResourceManagerStorage::AddObject(ResourceManagerStorage* storage, const std::string& name,
                                                  Object* object)
{
    return addRecord(storage, makeRecord(PinType::Object, name, object));
}

ResourceRecord* ResourceManagerStorage::AddTexture(ResourceManagerStorage* storage, const std::string& name,
                                                   GFXAPI::Texture* texture)
{
    return addRecord(storage, makeRecord(PinType::Texture, name, texture));
}

ResourceRecord* ResourceManagerStorage::AddEnvmap(ResourceManagerStorage* storage, const std::string& name,
                                                  GFXAPI::Texture* cube)
{
    return addRecord(storage, makeRecord(PinType::EnvironmentMap, name, cube));
}

SceneUriRecord* ResourceManagerStorage::AddSceneUri(ResourceManagerStorage* storage, const std::string& name,
                                                    const std::string& path)
{
    auto record = std::make_unique<SceneUriRecord>();
    record->kind = PinType::SceneUri;
    record->name = name;
    record->path = path;
    return addRecord(storage, std::move(record));
}

GradientRecord* ResourceManagerStorage::AddGradient(ResourceManagerStorage* storage, const std::string& name,
                                                    std::unique_ptr<ColorGradient> gradient)
{
    auto record = std::make_unique<GradientRecord>();
    record->kind = PinType::Gradient;
    record->name = name;
    record->gradient = std::move(gradient);
    return addRecord(storage, std::move(record));
}

ImageBuffer* ResourceManagerStorage::AddImageBuffer(const std::string& name)
{
    // With no current storage, `addRecord` answers null and the unique_ptr destroys the new buffer
    // at once, which releases the camera its constructor asked for.
    return addRecord(CurrentStorage, std::make_unique<ImageBuffer>(name));
}

ResourceHead* ResourceManagerStorage::get_by_name(const std::string& name)
{
    // A missing storage and a missing name both lead to the same warning.
    ResourceHead* record = CurrentStorage ? CurrentStorage->Find(name) : nullptr;
    if (!record)
        LOG_WARNING("Resource <%s> not found", name.c_str());
    return record;
}

ResourceHead* ResourceManagerStorage::get_by_name_type(const std::string& name, int32_t kind)
{
    // Unlike `get_by_name`, an absent storage or name returns null silently; only a kind mismatch
    // is logged.
    ResourceHead* record = CurrentStorage ? CurrentStorage->Find(name) : nullptr;
    if (!record)
        return nullptr;
    if (record->kind != kind) {
        LOG_WARNING("Resource <%s> found but with different type. Found: %d, requested: %d", name.c_str(),
                    record->kind, kind);
        return nullptr;
    }
    return record;
}

std::vector<ImageBuffer*> ResourceManagerStorage::GetImageBuffers()
{
    std::vector<ImageBuffer*> buffers;
    // The cast assumes every kind-14 record is an `ImageBuffer`. The buffers come back in name
    // order.
    for (ResourceHead* record : GetAllOfType(CurrentStorage, PinType::ImageBuffer))
        buffers.push_back(static_cast<ImageBuffer*>(record));
    return buffers;
}

void ResourceManagerStorage::Rename(ResourceHead* record, const std::string& newName)
{
    if (!record || !CurrentStorage)
        return;
    auto& records = CurrentStorage->records;
    // Looks the record up under its present name, so a record whose `name` was changed directly is
    // no longer found and is left alone.
    auto entry = records.find(record->name);
    // An entry of that name holding another record is not this record's.
    if (entry == records.end() || entry->second != record)
        return;
    records.erase(entry);
    record->name = newName;
    // `insert_or_assign` overwrites. For example, renaming "a" to "b" while "b" exists drops the
    // old "b" from the map, though `m_owned` still keeps it alive if it was made here. Renaming to
    // the same name erases and re-files the same record.
    records.insert_or_assign(newName, record);
}

std::vector<ResourceHead*> ResourceManagerStorage::GetAllOfType(const ResourceManagerStorage* storage,
                                                                int32_t kind)
{
    std::vector<ResourceHead*> found;
    if (!storage)
        return found;
    for (const auto& [name, record] : storage->records) {
        if (record->kind == kind)
            found.push_back(record);
    }
    return found;
}

ResourceHead* ResourceManagerStorage::Find(std::string_view name) const
{
    // The transparent `std::less<>` comparator lets a `string_view` be looked up without building
    // a `std::string`.
    auto entry = records.find(name);
    return entry == records.end() ? nullptr : entry->second;
}

bool ResourceManagerStorage::Insert(ResourceManagerStorage* storage, ResourceHead* record)
{
    if (!storage || !record)
        return false;
    // `.second` is false when the name is taken; the lent record is then not filed and stays the
    // caller's.
    return storage->records.emplace(record->name, record).second;
}

void ResourceManagerStorage::Remove(ResourceManagerStorage* storage, const ResourceHead* record)
{
    if (!storage || !record)
        return;
    auto entry = storage->records.find(record->name);
    // The identity check keeps this from erasing a different record that happens to be filed under
    // the same name.
    if (entry != storage->records.end() && entry->second == record)
        storage->records.erase(entry);
}

ResourceRecord* ResourceManagerStorage::ReplaceObject(ResourceManagerStorage* storage, const std::string& name,
                                                      Object* object)
{
    if (!storage)
        return nullptr;
    // `previous` is null when the name was free. A replaced record made here stays owned, so
    // listeners can still read it.
    ResourceHead* previous = storage->Find(name);
    ResourceRecord* replacement = storage->own(makeRecord(PinType::Object, name, object));
    storage->records.insert_or_assign(name, replacement);
    // Listeners are called after the map already points at the replacement, so a lookup inside a
    // listener finds the new record.
    NotifyResourceReplaced(storage, previous, replacement);
    return replacement;
}

// ---- Listeners ----

void NotifyResourceModified(ResourceManagerStorage* storage, ResourceHead* record)
{
    if (!storage)
        return;
    // By index: a listener may register another while it is told.
    for (size_t i = 0; i < storage->modifiedListeners.size(); ++i)
        storage->modifiedListeners[i]->OnResourceModified(record);
}

void NotifyResourceReplaced(ResourceManagerStorage* storage, ResourceHead* previous, ResourceHead* replacement)
{
    if (!storage)
        return;
    // The size is re-read on each pass, so a listener registered during this call is also told
    // about the same replacement.
    for (size_t i = 0; i < storage->replacedListeners.size(); ++i)
        storage->replacedListeners[i]->OnResourceReplaced(previous, replacement);
}
