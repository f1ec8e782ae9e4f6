/*
 * Tests the resource storage: the maker for each record shape, taken names, lookups and their
 * warnings, walks in name order, and renaming. It also covers records lent to the storage,
 * listener calls, and the camera an image buffer gets from the installed scene access. Most tests
 * use the storage of a fresh ScopedProject and give records the addresses of plain ints as their
 * objects, so results are checked by comparing pointers and names.
 */
#include "graph/resource_storage.h"

#include "graph/scene_access.h"
#include "graph_fixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stand-ins for objects of other layers: only their addresses travel.
int g_things[4];
// Indexes g_things, so i must be 0 to 3. Each i gives a different address, so the record holding a
// given pointer can be told apart.
GFXAPI::Texture* fakeTexture(int i)
{
    return reinterpret_cast<GFXAPI::Texture*>(&g_things[i]);
}
Object* fakeObject(int i)
{
    return reinterpret_cast<Object*>(&g_things[i]);
}

std::vector<std::string> names(const std::vector<ResourceHead*>& records)
{
    std::vector<std::string> out;
    for (const ResourceHead* record : records)
        out.push_back(record->name);
    return out;
}

// Appends one tagged line per call to the shared event list, so calls to several listeners show
// their order.
class RecordingListener : public ResourceModifiedListener, public ResourceReplacedListener {
public:
    explicit RecordingListener(std::vector<std::string>* events, std::string tag) : m_events(events), m_tag(tag) {}
    void OnResourceModified(ResourceHead* record) override { m_events->push_back(m_tag + " modified " + record->name); }
    void OnResourceReplaced(ResourceHead* previous, ResourceHead* replacement) override
    {
        m_events->push_back(m_tag + " replaced " + (previous ? previous->name : "<none>") + " by " +
                            replacement->name);
    }

private:
    std::vector<std::string>* m_events;
    std::string m_tag;
};

}  // namespace

// Each maker registers a record under its name with its own kind. AddImageBuffer takes no storage
// and lands in the current one, as the Find below shows.
TEST(ResourceStorage, MakersGiveEachShapeItsKindAndAnEmptyPath)
{
    ScopedProject project;
    ResourceManagerStorage* storage = CurrentStorage;
    ResourceRecord* object = ResourceManagerStorage::AddObject(storage, "model", fakeObject(0));
    ResourceRecord* texture = ResourceManagerStorage::AddTexture(storage, "tex", fakeTexture(1));
    ResourceRecord* envmap = ResourceManagerStorage::AddEnvmap(storage, "sky", fakeTexture(2));
    SceneUriRecord* scene = ResourceManagerStorage::AddSceneUri(storage, "city", "scenes/city.gltf");
    GradientRecord* gradient = ResourceManagerStorage::AddGradient(storage, "fire", std::make_unique<ColorGradient>());
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("out");

    struct Case {
        ResourceHead* record;
        int32_t kind;
        const char* name;
    };
    for (const Case& c : {Case{object, 5, "model"}, Case{texture, 15, "tex"}, Case{envmap, 2, "sky"},
                          Case{scene, 18, "city"}, Case{gradient, 19, "fire"}, Case{image, 14, "out"}}) {
        ASSERT_NE(c.record, nullptr) << c.name;
        EXPECT_EQ(c.record->kind, c.kind) << c.name;
        EXPECT_EQ(c.record->name, c.name);
        EXPECT_EQ(storage->Find(c.name), c.record) << c.name;
        // Payload readers take the first 32 bits of a record as its pin type.
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(c.record), c.kind) << c.name;
    }
    EXPECT_EQ(object->object, fakeObject(0));
    // The object and texture makers take no path, so theirs stays empty. Only the scene maker
    // stores one, and it leaves startup loading off.
    EXPECT_TRUE(object->path.empty());
    EXPECT_TRUE(texture->path.empty());
    EXPECT_EQ(envmap->object, fakeTexture(2));
    EXPECT_EQ(scene->path, "scenes/city.gltf");
    EXPECT_FALSE(scene->loadOnStartup);
    // A new gradient starts with texture row -1 and interpolation 0.
    EXPECT_EQ(gradient->gradient->textureRow, -1);
    EXPECT_EQ(gradient->gradient->interpolation, 0);

    // A new image buffer has no color or depth target, no active camera, and is not hidden.
    EXPECT_EQ(image->color, nullptr);
    EXPECT_EQ(image->depth, nullptr);
    EXPECT_EQ(image->activeCamera, nullptr);
    EXPECT_FALSE(image->hidden);
}

TEST(ResourceStorage, ATakenNameKeepsItsRecordAndTheSecondMakerGetsItsOwn)
{
    ScopedProject project;
    ResourceManagerStorage* storage = CurrentStorage;
    ResourceRecord* first = ResourceManagerStorage::AddTexture(storage, "t", fakeTexture(0));
    // Same kind or another: the stored record stays and answers lookups; each
    // maker hands back a record of its own that the storage does not hold.
    ResourceRecord* second = ResourceManagerStorage::AddTexture(storage, "t", fakeTexture(1));
    ResourceRecord* object = ResourceManagerStorage::AddObject(storage, "t", fakeObject(2));
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("t");
    for (ResourceHead* own : {static_cast<ResourceHead*>(second), static_cast<ResourceHead*>(object),
                              static_cast<ResourceHead*>(image)}) {
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, first);
        EXPECT_EQ(own->name, "t");
    }
    EXPECT_EQ(second->object, fakeTexture(1));
    EXPECT_EQ(object->kind, PinType::Object);
    EXPECT_EQ(first->object, fakeTexture(0));
    // Lookup by name goes through the current storage and still finds the first record.
    EXPECT_EQ(ResourceManagerStorage::get_by_name("t"), first);
    EXPECT_EQ(storage->records.size(), 1u);
    // Makers on no storage make nothing.
    EXPECT_EQ(ResourceManagerStorage::AddTexture(nullptr, "t", fakeTexture(0)), nullptr);
}

// get_by_name warns in yellow with its own name in the prefix. get_by_name_type is silent on a
// missing name and warns only when the name exists with another kind, quoting both kinds.
TEST(ResourceStorage, LookupsWarnWithTheirOwnText)
{
    ScopedProject project;
    ImageBuffer* image = ResourceManagerStorage::AddImageBuffer("img");
    LogCapture log;

    EXPECT_EQ(ResourceManagerStorage::get_by_name("missing"), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("\033[33m[ResourceManagerStorage::get_by_name : ", 0), 0u) << log.dump();
    EXPECT_NE(log.lines()[0].find("]\"Resource <missing> not found\""), std::string::npos) << log.dump();
    log.clear();

    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("missing", 15), nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("img", 14), image);
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("img", 15), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("\033[33m[ResourceManagerStorage::get_by_name_type : ", 0), 0u) << log.dump();
    EXPECT_NE(log.lines()[0].find("]\"Resource <img> found but with different type. Found: 14, requested: 15\""),
              std::string::npos)
        << log.dump();
}

// Names sort by bytes, so uppercase B comes before every lowercase name. The image-buffer walk
// leaves out the texture a/tex, and a kind with no records or a null storage gives an empty list.
TEST(ResourceStorage, WalksGoInByteOrderOfTheNames)
{
    ScopedProject project;
    for (const char* name : {"b", "a", "c", "B"})
        ResourceManagerStorage::AddImageBuffer(name);
    ResourceManagerStorage::AddTexture(CurrentStorage, "a/tex", fakeTexture(0));
    std::vector<std::string> buffers;
    for (ImageBuffer* buffer : ResourceManagerStorage::GetImageBuffers())
        buffers.push_back(buffer->name);
    EXPECT_EQ(buffers, (std::vector<std::string>{"B", "a", "b", "c"}));
    EXPECT_EQ(names(ResourceManagerStorage::GetAllOfType(CurrentStorage, 15)), (std::vector<std::string>{"a/tex"}));
    EXPECT_TRUE(ResourceManagerStorage::GetAllOfType(CurrentStorage, 19).empty());
    EXPECT_TRUE(ResourceManagerStorage::GetAllOfType(nullptr, 14).empty());
}

// Rename re-keys a record and changes its name only when the storage holds that very record under
// its current name.
TEST(ResourceStorage, RenameMovesOnlyARecordTheStorageHoldsUnderItsName)
{
    ScopedProject project;
    ResourceManagerStorage* storage = CurrentStorage;
    ResourceRecord* a = ResourceManagerStorage::AddTexture(storage, "a", fakeTexture(0));
    ResourceRecord* b = ResourceManagerStorage::AddTexture(storage, "b", fakeTexture(1));

    ResourceManagerStorage::Rename(a, "fx/a/Color");
    EXPECT_EQ(a->name, "fx/a/Color");
    EXPECT_EQ(storage->Find("a"), nullptr);
    EXPECT_EQ(storage->Find("fx/a/Color"), a);

    // Onto a taken name: the other record leaves the storage but stays alive.
    ResourceManagerStorage::Rename(a, "b");
    EXPECT_EQ(storage->Find("b"), a);
    EXPECT_EQ(storage->records.size(), 1u);
    EXPECT_EQ(b->name, "b");
    EXPECT_EQ(b->object, fakeTexture(1));

    // A record under no entry, and one whose name's entry holds another record.
    ResourceRecord stray;
    stray.kind = 15;
    stray.name = "nowhere";
    ResourceManagerStorage::Rename(&stray, "x");
    EXPECT_EQ(stray.name, "nowhere");
    ResourceManagerStorage::Rename(b, "y");
    EXPECT_EQ(b->name, "b");
    EXPECT_EQ(storage->Find("b"), a);
    EXPECT_EQ(storage->Find("y"), nullptr);
    ResourceManagerStorage::Rename(nullptr, "z");
    EXPECT_EQ(storage->records.size(), 1u);
}

// Insert refuses a taken name and keeps the record already there; Remove clears an entry only when
// it holds that very record.
TEST(ResourceStorage, LentRecordsComeAndGoWithoutTouchingOthers)
{
    ScopedProject project;
    ResourceManagerStorage* storage = CurrentStorage;
    ResourceRecord* own = ResourceManagerStorage::AddTexture(storage, "layer/a/color", fakeTexture(0));
    ResourceRecord lent;
    lent.kind = 15;
    lent.name = "layer/a/color";
    EXPECT_FALSE(ResourceManagerStorage::Insert(storage, &lent));
    EXPECT_EQ(storage->Find("layer/a/color"), own);
    // Removing a record that is not the entry's leaves the entry.
    ResourceManagerStorage::Remove(storage, &lent);
    EXPECT_EQ(storage->Find("layer/a/color"), own);

    // A stack buffer can be lent because it is removed again before it goes out of scope, and
    // after Remove the name finds nothing.
    ImageBuffer layer("layer/a");
    EXPECT_TRUE(ResourceManagerStorage::Insert(storage, &layer));
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("layer/a", 14), &layer);
    ResourceManagerStorage::Remove(storage, &layer);
    EXPECT_EQ(storage->Find("layer/a"), nullptr);
}

// Each registration is called, so a listener listed twice hears twice, and calls follow list
// order.
TEST(ResourceStorage, ListenersAreToldInListOrderOncePerRegistration)
{
    ScopedProject project;
    ResourceManagerStorage* storage = CurrentStorage;
    std::vector<std::string> events;
    RecordingListener first(&events, "1");
    RecordingListener second(&events, "2");
    storage->modifiedListeners = {&first, &second, &first};
    storage->replacedListeners = {&second, &first};

    ResourceRecord* record = ResourceManagerStorage::AddTexture(storage, "tex", fakeTexture(0));
    NotifyResourceModified(storage, record);
    EXPECT_EQ(events, (std::vector<std::string>{"1 modified tex", "2 modified tex", "1 modified tex"}));

    events.clear();
    ResourceRecord* mesh = ResourceManagerStorage::AddObject(storage, "mesh", fakeObject(0));
    // On a taken name, ReplaceObject builds a new record, tells replaced listeners the old and new
    // records, and stores the new one. On a free name the old record is null.
    ResourceRecord* reloaded = ResourceManagerStorage::ReplaceObject(storage, "mesh", fakeObject(1));
    ResourceRecord* fresh = ResourceManagerStorage::ReplaceObject(storage, "other", fakeObject(2));
    EXPECT_EQ(events, (std::vector<std::string>{"2 replaced mesh by mesh", "1 replaced mesh by mesh",
                                                "2 replaced <none> by other", "1 replaced <none> by other"}));
    EXPECT_NE(reloaded, mesh);
    EXPECT_EQ(storage->Find("mesh"), reloaded);
    EXPECT_EQ(reloaded->object, fakeObject(1));
    EXPECT_EQ(reloaded->kind, 5);
    // The replaced record stays readable for whoever still holds it.
    EXPECT_EQ(mesh->object, fakeObject(0));
    EXPECT_EQ(storage->Find("other"), fresh);
}

// The scene layer's camera, as far as this test needs it.
struct Camera {
    float fov = 0.0f;
};

namespace {

// Installs itself as the scene access for its lifetime and counts the cameras it makes and
// destroys.
class CameraMaker : public SceneAccess {
public:
    CameraMaker() { sceneAccessInstall(this); }
    ~CameraMaker() override { sceneAccessInstall(nullptr); }
    Object* LoadModel(const std::string&) override { return nullptr; }
    bool LoadScene(const std::string&) override { return false; }
    void UpdateGradientTexture(const std::vector<ColorGradient*>&) override {}
    Camera* CreateImageBufferCamera() override
    {
        ++made;
        return new Camera{90.0f};
    }
    void DestroyCamera(Camera* camera) override
    {
        ++destroyed;
        delete camera;
    }
    int made = 0;
    int destroyed = 0;
};

}  // namespace

// Without an installed scene access an image buffer gets no camera. With one installed, each
// buffer asks for a camera on construction and hands it back on destruction. The inner scope
// closes before CameraMaker's, so the camera is returned while the access is still installed.
TEST(ResourceStorage, AnImageBufferEmbedsACameraOfTheSceneLayer)
{
    {
        ImageBuffer bare("bare");
        EXPECT_EQ(bare.camera, nullptr);
    }
    CameraMaker scene;
    {
        ImageBuffer buffer("layer/x");
        ASSERT_NE(buffer.camera, nullptr);
        EXPECT_EQ(buffer.camera->fov, 90.0f);
        EXPECT_EQ(buffer.activeCamera, nullptr);
        EXPECT_EQ(scene.made, 1);
    }
    EXPECT_EQ(scene.destroyed, 1);
}
