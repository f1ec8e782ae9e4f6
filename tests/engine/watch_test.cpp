#include "engine/watch.h"

#include "engine/data.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// ---- Counting the file-status reads the watcher makes ----

namespace {
std::map<std::string, int> g_statReads;
}  // namespace

extern "C" int stat(const char* path, struct stat* status)
{
    ++g_statReads[fs::path(path).filename().string()];
    return fstatat(AT_FDCWD, path, status, 0);
}

namespace {

struct Fired {
    std::vector<std::string> calls;  // "key:path"
};

class Watching : public ::testing::Test {
protected:
    void SetUp() override { resClearAll(); }
    void TearDown() override { resClearAll(); }

    // Gives the file a new modification time without waiting for the clock.
    void touch(const std::string& relative, int secondsAhead)
    {
        fs::last_write_time(dir.path() + relative, fs::file_time_type::clock::now() + std::chrono::seconds(secondsAhead));
    }

    static void record(ResourceWatch* watch, void* key)
    {
        auto* slot = static_cast<std::pair<Fired*, std::string>*>(key);
        slot->first->calls.push_back(slot->second + ":" + watch->path);
    }

    TempDir dir;
    ScopedAssetsBase base{dir.path()};
    Fired fired;
};

}  // namespace

TEST_F(Watching, FiresOnTheThirdLookAfterTheLastChange)
{
    dir.write("a.glsl", "one");
    std::pair<Fired*, std::string> key{&fired, "p"};
    ASSERT_TRUE(resRegister("a.glsl", &key, record));
    EXPECT_FALSE(resRegister("a.glsl", &key, record));

    resUpdateAll();  // unchanged: nothing pending
    dir.write("a.glsl", "changed");
    touch("a.glsl", 10);
    resUpdateAll();  // sees the change
    resUpdateAll();  // unchanged once
    EXPECT_TRUE(fired.calls.empty());
    // A change while pending restarts the countdown.
    dir.write("a.glsl", "changed again");
    touch("a.glsl", 20);
    resUpdateAll();
    resUpdateAll();
    EXPECT_TRUE(fired.calls.empty());
    LogCapture log;
    resUpdateAll();
    EXPECT_EQ(fired.calls, std::vector<std::string>{"p:a.glsl"});
    EXPECT_TRUE(log.contains("for path:<a.glsl>")) << log.dump();
    resUpdateAll();
    EXPECT_EQ(fired.calls.size(), 1u);
}

TEST_F(Watching, MissingFileIsNotRegistered)
{
    LogCapture log;
    std::pair<Fired*, std::string> key{&fired, "p"};
    EXPECT_FALSE(resRegister("missing.glsl", &key, record));
    EXPECT_FALSE(resRegister("", &key, record));
    EXPECT_TRUE(log.contains("Failed to register resource:<missing.glsl>"));
    EXPECT_EQ(resWatchCount(), 0u);
}

// A file several programs watch is read once per look for all of them.
TEST_F(Watching, ASharedFileIsReadOncePerLook)
{
    dir.write("shared.glsl", "x");
    dir.write("own.glsl", "y");
    std::pair<Fired*, std::string> a{&fired, "a"}, b{&fired, "b"}, c{&fired, "c"};
    ASSERT_TRUE(resRegister("shared.glsl", &a, record));
    ASSERT_TRUE(resRegister("own.glsl", &a, record));
    ASSERT_TRUE(resRegister("shared.glsl", &b, record));
    ASSERT_TRUE(resRegister("shared.glsl", &c, record));
    for (int look = 0; look < 3; ++look) {
        g_statReads.clear();
        resUpdateAll();
        EXPECT_EQ(g_statReads["shared.glsl"], 1) << look;
        EXPECT_EQ(g_statReads["own.glsl"], 1) << look;
    }
    // All three are told of a change, in list order.
    touch("shared.glsl", 5);
    for (int look = 0; look < 3; ++look)
        resUpdateAll();
    EXPECT_EQ(fired.calls, (std::vector<std::string>{"a:shared.glsl", "b:shared.glsl", "c:shared.glsl"}));
}

// A watched file that disappears is never reported as changed, however long
// it stays away; once it is back and stays unchanged, it fires.
TEST_F(Watching, ADeletedFileNeverFires)
{
    dir.write("gone.glsl", "x");
    dir.write("pending.glsl", "x");
    std::pair<Fired*, std::string> key{&fired, "k"};
    ASSERT_TRUE(resRegister("gone.glsl", &key, record));
    ASSERT_TRUE(resRegister("pending.glsl", &key, record));
    // A change seen, then the file removed before it fires.
    touch("pending.glsl", 5);
    resUpdateAll();
    resUpdateAll();
    fs::remove(dir.path() + "gone.glsl");
    fs::remove(dir.path() + "pending.glsl");
    for (int look = 0; look < 20; ++look)
        resUpdateAll();
    EXPECT_TRUE(fired.calls.empty()) << fired.calls.front();
    EXPECT_EQ(resWatchCount(), 2u);

    dir.write("gone.glsl", "back with other text");
    for (int look = 0; look < 8; ++look)
        resUpdateAll();
    EXPECT_EQ(fired.calls, std::vector<std::string>{"k:gone.glsl"});
}

TEST_F(Watching, ScanIsSpreadOverCallsWithABudgetOf32Files)
{
    std::vector<std::pair<Fired*, std::string>> keys;
    keys.reserve(40);
    for (int i = 0; i < 40; ++i) {
        std::string name = "f" + std::to_string(i) + ".glsl";
        dir.write(name, "x");
        keys.push_back({&fired, std::to_string(i)});
        ASSERT_TRUE(resRegister(name, &keys.back(), record));
    }
    // Change every file; with 40 files a call looks at 32, the next at the
    // remaining 8 and stops at the end of the list.
    for (int i = 0; i < 40; ++i)
        touch("f" + std::to_string(i) + ".glsl", 10);
    resUpdateAll();  // files 0..31 see the change
    resUpdateAll();  // files 32..39 see the change
    resUpdateAll();  // wraps to 0: files 0..31 unchanged once
    resUpdateAll();  // files 32..39 unchanged once
    EXPECT_TRUE(fired.calls.empty());
    resUpdateAll();  // files 0..31 fire
    EXPECT_EQ(fired.calls.size(), 32u);
    EXPECT_EQ(fired.calls.front(), "0:f0.glsl");
    resUpdateAll();
    EXPECT_EQ(fired.calls.size(), 40u);
    EXPECT_EQ(fired.calls.back(), "39:f39.glsl");
}

namespace {
struct Unregistering {
    std::vector<std::string>* calls;
    std::string other;  // the path whose watch this callback removes
    void* otherKey;
};
void unregisterOther(ResourceWatch* watch, void* key)
{
    auto* self = static_cast<Unregistering*>(key);
    self->calls->push_back(watch->path);
    resUnregister(self->other, self->otherKey, unregisterOther);
}
}  // namespace

TEST_F(Watching, CallbackThatUnregistersALaterWatchSkipsIt)
{
    dir.write("a.glsl", "a");
    dir.write("b.glsl", "b");
    std::vector<std::string> calls;
    Unregistering a{&calls, "b.glsl", nullptr}, b{&calls, "a.glsl", nullptr};
    a.otherKey = &b;
    b.otherKey = &a;
    ASSERT_TRUE(resRegister("a.glsl", &a, unregisterOther));
    ASSERT_TRUE(resRegister("b.glsl", &b, unregisterOther));
    touch("a.glsl", 5);
    touch("b.glsl", 5);
    LogCapture log;
    for (int i = 0; i < 3; ++i)
        resUpdateAll();
    EXPECT_EQ(calls, std::vector<std::string>{"a.glsl"});
    EXPECT_TRUE(log.contains("Resource already removed from the list. No callback called"));
    EXPECT_EQ(resWatchCount(), 1u);
}

TEST_F(Watching, FolderFiresWhenAFileInsideChanges)
{
    dir.write("textures/a.png", "1");
    std::pair<Fired*, std::string> key{&fired, "dir"};
    LogCapture log;
    ASSERT_TRUE(resRegister("textures", &key, record));
    EXPECT_TRUE(log.contains("Initial hash for directory <textures> : 0x"));
    uint32_t before = hashdirectory(dir.path() + "textures");
    dir.write("textures/b.png", "22");
    EXPECT_NE(hashdirectory(dir.path() + "textures"), before);
    for (int i = 0; i < 3; ++i)
        resUpdateAll();
    EXPECT_EQ(fired.calls, std::vector<std::string>{"dir:textures"});

    // An unreadable folder is named by its enumeration pattern.
    EXPECT_EQ(hashdirectory(dir.path() + "no-such-folder"), 0u);
    EXPECT_EQ(log.count("\"Failed to inspect directory:" + dir.path() + "no-such-folder\\*\""), 1) << log.dump();
    EXPECT_EQ(hashdirectory(dir.path() + "gone\\"), 0u);
    EXPECT_EQ(log.count("\"Failed to inspect directory:" + dir.path() + "gone\\*\""), 1) << log.dump();
}

TEST_F(Watching, RekeyHandsWatchesOverAndUnregisterKeyRemovesThem)
{
    dir.write("a.glsl", "a");
    dir.write("b.glsl", "b");
    std::pair<Fired*, std::string> oldKey{&fired, "old"}, newKey{&fired, "new"};
    ASSERT_TRUE(resRegister("a.glsl", &oldKey, record));
    ASSERT_TRUE(resRegister("b.glsl", &oldKey, record));
    ASSERT_TRUE(resRegister("b.glsl", &newKey, record));
    // A change seen before the hand-over still fires, under the new key.
    touch("a.glsl", 5);
    resUpdateAll();
    resRekey(&oldKey, &newKey, record);
    EXPECT_EQ(resWatchCount(), 2u);  // "b.glsl" was watched by the new key already
    EXPECT_FALSE(resRegister("a.glsl", &newKey, record));
    resUpdateAll();
    resUpdateAll();
    EXPECT_EQ(fired.calls, std::vector<std::string>{"new:a.glsl"});

    resUnregisterKey(&newKey, record);
    EXPECT_EQ(resWatchCount(), 0u);
}
