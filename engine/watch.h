#pragma once
// File-change watching for hot reload: files and folders registered with a key
// are looked at a few per frame; a watch whose file changed and then stayed
// unchanged for two looks fires its callback.

#include <cstdint>
#include <string>
#include <string_view>

struct ResourceWatch;
using ResourceWatchCallback = void (*)(ResourceWatch* watch, void* key);

struct ResourceWatch {
    ResourceWatchCallback callback = nullptr;
    void* key = nullptr;
    std::string path;  // relative to the assets base folder
    int64_t modificationTime = 0;
    uint32_t size = 0;
    int32_t countdown = 0;
    bool isDirectory = false;
    uint32_t directoryHash = 0;
    uint64_t id = 0;  // stable identity; a removed watch is never reached again
};

// False when the same path, callback and key is already watched, or when the
// path does not exist ("Failed to register resource:<%s>").
bool resRegister(std::string_view path, void* key, ResourceWatchCallback callback);
void resUnregister(std::string_view path, void* key, ResourceWatchCallback callback);
// Removes every watch of that key and callback (an owner that goes away).
void resUnregisterKey(void* key, ResourceWatchCallback callback);
// Hands every watch of `oldKey` to `newKey`, keeping its state; a path that
// `newKey` already watches keeps that watch and drops the other.
void resRekey(void* oldKey, void* newKey, ResourceWatchCallback callback);
// One scan step: at most 32 distinct file-status reads per call.
void resUpdateAll();
// Sum of the sizes and modification times of a folder's files (not recursive).
uint32_t hashdirectory(const std::string& fullPath);

// Number of watches (tests and the editor's statistics).
size_t resWatchCount();
// Drops every watch (tests).
void resClearAll();
